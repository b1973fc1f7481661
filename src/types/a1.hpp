// A1 addresses and column letters.
#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::types {

inline constexpr uint32_t kMaxRows = 1'048'576;
inline constexpr uint32_t kMaxCols = 16'384;

// A 1-based (row, column) coordinate.
struct CellCoord {
    uint32_t row = 0;
    uint32_t col = 0;
    auto operator<=>(const CellCoord&) const = default;
    // Row-major ordering key; also a cheap hash key.
    uint64_t key() const noexcept { return (static_cast<uint64_t>(row) << 32) | col; }
    static CellCoord from_key(uint64_t k) noexcept { return {static_cast<uint32_t>(k >> 32), static_cast<uint32_t>(k)}; }
};

struct CellCoordHash {
    size_t operator()(const CellCoord& c) const noexcept {
        uint64_t x = c.key() * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(x ^ (x >> 29));
    }
};

// Two corners in the order the text names them.
struct RangeCoords {
    CellCoord first;
    CellCoord second;
    bool operator==(const RangeCoords&) const = default;
};

// Lenient readers: the text's shape is checked, not the sheet's limits (see a1.cpp).
std::optional<CellCoord> parse_cell_addr(std::string_view text);
std::optional<RangeCoords> parse_range_addr(std::string_view text);
std::vector<RangeCoords> parse_sqref(std::string_view text);

// Bijective base-26 column letters: 1 -> "A", 27 -> "AA", 16384 -> "XFD"; 0 gives "".
std::string col_letters(uint32_t col);
void append_col_letters(std::string& out, uint32_t col);
// "B3" from (3, 2).
std::string cell_name(uint32_t row, uint32_t col);

}  // namespace korvane::types
