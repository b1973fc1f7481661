// Cell accessors of the interpreter over its workbook.
#include "vm/vm.hpp"

namespace korvane::vm {

// The pointer refers to the workbook's own map, not a copy; an unknown key gives null.
const CellMap* Vm::sheet_cells(std::string_view key) const {
    auto it = wb.sheets.find(std::string(key));
    return it == wb.sheets.end() ? nullptr : &it->second.cells;
}

// Looks the key up with find, so an unknown key gives null and no sheet is created.
CellMap* Vm::sheet_cells_mut(std::string_view key) {
    auto it = wb.sheets.find(std::string(key));
    return it == wb.sheets.end() ? nullptr : &it->second.cells;
}

// A cell without an entry reads as a default Variant, and reading adds no entry.
types::Variant Vm::get_cell(uint32_t row, uint32_t col) const {
    const CellMap& m = cells();
    auto it = m.find({row, col});
    return it == m.end() ? types::Variant() : it->second.value;
}

}  // namespace korvane::vm
