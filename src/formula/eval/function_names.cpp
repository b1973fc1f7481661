// The worksheet-function names the dispatcher knows, sorted by length and then by bytes, and
// found through a hash table built with them when the functions are installed (every call of a
// worksheet function looks its name up).
#include "formula/eval/function_names.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "base/result.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::eval {

namespace {

// The first eight bytes of a name, zero-padded, as a big-endian number.
constexpr uint64_t prefix_key(std::string_view s) {
    uint64_t k = 0;
    for (size_t i = 0; i < 8; ++i) k = (k << 8) | (i < s.size() ? static_cast<unsigned char>(s[i]) : 0u);
    return k;
}

// prefix_key at run time: one load where the name has eight bytes or more; a shorter one is
// put together from a four-, a two- and a one-byte load as its length asks (a partial copy
// through memory would stall the load that follows).
uint64_t prefix_key_of(std::string_view s) noexcept {
    if constexpr (std::endian::native != std::endian::little) return prefix_key(s);
    const char* const p = s.data();
    if (s.size() >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        return __builtin_bswap64(word);
    }
    uint64_t word = 0;
    size_t at = 0;
    if (s.size() & 4) {
        uint32_t four;
        std::memcpy(&four, p, 4);
        word = four;
        at = 4;
    }
    if (s.size() & 2) {
        uint16_t two;
        std::memcpy(&two, p + at, 2);
        word |= uint64_t(two) << (8 * at);
        at += 2;
    }
    if (s.size() & 1) word |= uint64_t(static_cast<unsigned char>(p[at])) << (8 * at);
    return __builtin_bswap64(word);
}

// The last eight bytes of a name longer than eight bytes, as a big-endian number; 0 for a
// shorter name, whose prefix key holds all of it. With the prefix key and the length it tells
// apart every two names of up to 16 bytes.
constexpr uint64_t tail_key(std::string_view s) {
    if (s.size() <= 8) return 0;
    uint64_t k = 0;
    for (size_t i = s.size() - 8; i < s.size(); ++i) k = (k << 8) | static_cast<unsigned char>(s[i]);
    return k;
}

uint64_t tail_key_of(std::string_view s) noexcept {
    if (std::endian::native == std::endian::little && s.size() > 8) {
        uint64_t word;
        std::memcpy(&word, s.data() + s.size() - 8, 8);
        return __builtin_bswap64(word);
    }
    return tail_key(s);
}

// Open addressing over a power-of-two table at least four times the names, probed linearly;
// `bits` is the table's size as a power of two.
size_t slot_of(uint64_t prefix, uint64_t tail, size_t n, unsigned bits) noexcept {
    const uint64_t h = (prefix ^ (tail * 0x9E3779B97F4A7C15ULL) ^ n) * 0xBF58476D1CE4E5B9ULL;
    return static_cast<size_t>(h >> (64 - bits));  // the top bits
}

bool well_formed(std::string_view name) noexcept {
    if (name.empty() || name.size() > kMaxFunctionNameBytes) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'; });
}

// Whether two names of the same length above 16 bytes agree between their first and last eight
// bytes (the keys compare the rest). Kept out of line: few names are that long.
[[gnu::noinline, gnu::cold]] bool same_middle(std::string_view a, std::string_view b) noexcept {
    return std::memcmp(a.data() + 8, b.data() + 8, a.size() - 16) == 0;
}

unsigned slot_bits(size_t names) noexcept {
    unsigned bits = 4;
    while ((size_t(1) << bits) < 4 * names) ++bits;
    return bits;
}

}  // namespace

FunctionNameTable::FunctionNameTable(std::vector<std::string_view> names) : names_(std::move(names)) {
    for (std::string_view n : names_)
        if (!well_formed(n)) throw InternalFailure("malformed worksheet function name: " + std::string(n));
    std::sort(names_.begin(), names_.end(), [](std::string_view a, std::string_view b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    const auto twice = std::adjacent_find(names_.begin(), names_.end());
    if (twice != names_.end()) throw InternalFailure("worksheet function installed twice: " + std::string(*twice));
    if (names_.size() > size_t(INT16_MAX)) throw InternalFailure("too many worksheet function names");
    bits_ = slot_bits(names_.size());
    slots_.assign(size_t(1) << bits_, Slot{});
    mask_ = slots_.size() - 1;
    for (size_t i = 0; i < names_.size(); ++i) {
        const std::string_view name = names_[i];
        const Slot slot{prefix_key(name), tail_key(name), static_cast<uint32_t>(name.size()), static_cast<int32_t>(i)};
        size_t at = slot_of(slot.prefix, slot.tail, name.size(), bits_);
        while (slots_[at].length != 0) at = (at + 1) & mask_;
        slots_[at] = slot;
    }
}

int FunctionNameTable::index(std::string_view name) const noexcept {
    const size_t n = name.size();
    if (n == 0 || n > kMaxFunctionNameBytes || slots_.empty()) return -1;
    const uint64_t key = prefix_key_of(name);
    const uint64_t tail = tail_key_of(name);
    for (size_t at = slot_of(key, tail, n, bits_);; at = (at + 1) & mask_) {
        const Slot& slot = slots_[at];
        if (slot.length == 0) return -1;
        // The two keys and the length hold every byte of a name of up to 16 bytes.
        if (slot.prefix == key && slot.tail == tail && slot.length == n &&
            (n <= 16 || same_middle(names_[size_t(slot.index)], name)))
            return slot.index;
    }
}

std::span<const std::string_view> function_names() noexcept { return functions::builtin_functions().names().names(); }

int function_index(std::string_view name) noexcept { return functions::builtin_functions().names().index(name); }

}  // namespace korvane::formula::eval
