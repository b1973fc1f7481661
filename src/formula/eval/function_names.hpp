// The table of worksheet-function names: upper-case ASCII letters, digits and '.', 1 to 24
// bytes, built from the functions' rows (formula/functions/registry.hpp). Lookup is by exact
// bytes and allocates nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace korvane::formula::eval {

inline constexpr size_t kMaxFunctionNameBytes = 24;

// A set of names, sorted by length and then by bytes (a name's position is its index), found
// through an open-addressing hash table over their first and last eight bytes. Each slot holds
// those keys, the length and the index by value, so a probe compares without reading the name
// (only a name longer than 16 bytes compares its middle bytes too).
class FunctionNameTable {
public:
    FunctionNameTable() = default;
    // The names in any order. A malformed name or one given twice is a defect (InternalFailure).
    explicit FunctionNameTable(std::vector<std::string_view> names);

    std::span<const std::string_view> names() const noexcept { return names_; }
    size_t size() const noexcept { return names_.size(); }
    // The index of the name, or -1 for an unknown name (exact bytes: a lower-case name is
    // unknown).
    int index(std::string_view name) const noexcept;

private:
    struct Slot {
        uint64_t prefix = 0;  // the first eight bytes, zero-padded, big-endian
        uint64_t tail = 0;    // the last eight bytes of a name longer than eight bytes, else 0
        uint32_t length = 0;  // 0 for an empty slot
        int32_t index = -1;
    };
    std::vector<std::string_view> names_;
    std::vector<Slot> slots_;
    size_t mask_ = 0;    // slots_.size() - 1
    unsigned bits_ = 0;  // slots_.size() is 1 << bits_
};

// The names of the built-in functions, sorted by length and then by bytes.
std::span<const std::string_view> function_names() noexcept;
// The index of the name in function_names(), or -1 for an unknown name.
int function_index(std::string_view name) noexcept;

}  // namespace korvane::formula::eval
