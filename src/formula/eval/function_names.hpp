// The table of worksheet-function names: upper-case ASCII letters, digits and '.', 1 to 24
// bytes. Lookup is by exact bytes and allocates nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvane::formula::eval {

inline constexpr size_t kFunctionNameCount = 535;
inline constexpr size_t kMaxFunctionNameBytes = 24;

// Every known name, sorted by length and then by bytes; a name's position is its index.
std::span<const std::string_view> function_names() noexcept;
// The index of the name in function_names(), or -1 for an unknown name (exact bytes: a
// lower-case name is unknown).
int function_index(std::string_view name) noexcept;

}  // namespace korvane::formula::eval
