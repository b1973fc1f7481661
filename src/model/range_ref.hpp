// The rectangle and range values of the workbook model: a 1-based inclusive area and a range
// (a sheet key with its areas). Light on purpose: the interpreter's object references carry
// ranges, so this is included widely.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvane::model {

// One area: first row, first column, last row, last column (1-based, inclusive). Walks go
// from first to last, so a reversed rectangle covers no cell.
struct Rect {
    uint32_t first_row = 0;
    uint32_t first_col = 0;
    uint32_t last_row = 0;
    uint32_t last_col = 0;
    bool operator==(const Rect&) const = default;
    bool empty() const noexcept { return last_row < first_row || last_col < first_col; }
    uint64_t rows() const noexcept { return empty() ? 0 : uint64_t(last_row) - first_row + 1; }
    uint64_t cols() const noexcept { return empty() ? 0 : uint64_t(last_col) - first_col + 1; }
    uint64_t cells() const noexcept { return rows() * cols(); }
    bool contains(uint32_t r, uint32_t c) const noexcept {
        return r >= first_row && r <= last_row && c >= first_col && c <= last_col;
    }
};

// A range: a sheet key and its areas.
struct RangeRef {
    std::string sheet;
    std::vector<Rect> areas;
    static RangeRef single(std::string sheet_key, Rect r) { return RangeRef{std::move(sheet_key), {r}}; }
    bool operator==(const RangeRef&) const = default;
};

}  // namespace korvane::model
