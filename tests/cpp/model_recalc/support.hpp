// Small helpers of the formula-cell, recalculation and spill tests: A1 addressing of a
// model workbook's cells and values shown as "Tag:value" texts.
#pragma once
#include <string>
#include <vector>

#include "model/recalc.hpp"
#include "types/a1.hpp"

namespace recalc_test {

using korvane::types::CellCoord;
using korvane::types::Variant;

inline CellCoord at(const std::string& a1) {
    auto c = korvane::types::parse_cell_addr(a1);
    if (!c) throw std::runtime_error("bad address " + a1);
    return *c;
}

inline std::string show(const Variant& v) {
    if (v.is_empty()) return "Empty";
    if (v.is_array()) {
        std::string out = "[";
        for (size_t i = 0; i < v.as_array().size(); ++i) out += (i ? "," : "") + show(v.as_array()[i]);
        return out + "]";
    }
    return v.to_string();
}

// The value of a cell of a sheet ("Empty" for an absent cell).
inline std::string value(const korvane::model::Workbook& wb, const std::string& sheet, const std::string& a1) {
    const auto* cells = wb.get_sheet_cells(sheet);
    CellCoord c = at(a1);
    const auto* cell = cells ? cells->find(c.row, c.col) : nullptr;
    return cell ? show(cell->value) : "Empty";
}

inline void put(korvane::model::Workbook& wb, const std::string& a1, Variant v) {
    CellCoord c = at(a1);
    if (!wb.write_rect(wb.active(), c.row, c.col, {{std::move(v)}})) throw std::runtime_error("write failed");
}

inline void set_f(korvane::model::Workbook& wb, const std::string& a1, const std::string& text) {
    CellCoord c = at(a1);
    auto st = korvane::model::set_cell_formula(wb, c.row, c.col, text);
    if (!st) throw std::runtime_error("formula " + text + ": " + st.error().text());
}

// The A1 names of a position set, row-major.
inline std::vector<std::string> names(const korvane::model::PositionSet& set) {
    std::vector<CellCoord> all;
    set.for_each([&](uint32_t r, uint32_t c, const korvane::model::Present&) { all.push_back({r, c}); });
    std::sort(all.begin(), all.end());
    std::vector<std::string> out;
    for (const CellCoord& c : all) out.push_back(korvane::types::cell_name(c.row, c.col));
    return out;
}

inline const korvane::model::SheetContent& content(const korvane::model::Workbook& wb, const std::string& key) {
    return wb.sheet(key)->content;
}

}  // namespace recalc_test
