// The interpreter's workbook until the workbook model library takes its place: one record per
// sheet key (lower-cased name), the tab order and the active sheet. Only the cell accessors of
// vm::Vm read it, so the model can replace it behind them.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "types/variant.hpp"

namespace korvane::vm {

using CellPos = std::pair<uint32_t, uint32_t>;  // 1-based (row, column)
using CellMap = std::map<CellPos, types::CellContent>;

struct SheetRecord {
    CellMap cells;
};

struct InterimWorkbook {
    std::map<std::string, SheetRecord> sheets{{"sheet1", SheetRecord{}}};
    std::vector<std::string> order{"sheet1"};
    std::string active = "sheet1";

    // Stored cells over all sheets (a stored Empty counts).
    uint64_t stored_cell_total() const {
        uint64_t n = 0;
        for (const auto& [key, sheet] : sheets) n += sheet.cells.size();
        return n;
    }
};

}  // namespace korvane::vm
