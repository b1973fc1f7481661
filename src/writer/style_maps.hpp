// The style-index maps that the style resolution produces and the worksheet writer reads:
// per cell, per row and per column range, keyed by sheet key.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "writer/save_view.hpp"

namespace korvane::writer {

inline uint64_t cell_key(uint32_t row, uint32_t col) { return (uint64_t(row) << 32) | col; }
inline uint32_t key_row(uint64_t key) { return static_cast<uint32_t>(key >> 32); }
inline uint32_t key_col(uint64_t key) { return static_cast<uint32_t>(key); }

// (row, column) -> style index of one sheet.
using CellStyleMap = std::unordered_map<uint64_t, uint32_t>;
// row -> style index of one sheet.
using RowStyleMap = std::map<uint32_t, uint32_t>;
// Column ranges of one sheet, in list order.
using ColumnRanges = std::vector<ColumnStyleRange>;

// The same, for every sheet that the resolution touched (sheet key -> map).
using SheetCellStyles = std::map<std::string, CellStyleMap, std::less<>>;
using SheetRowStyles = std::map<std::string, RowStyleMap, std::less<>>;
using SheetColumnRanges = std::map<std::string, ColumnRanges, std::less<>>;

}  // namespace korvane::writer
