// Helpers of the array-function tests: cells from A1 addresses, a formula run against them on
// its own sheet and in the cross-sheet pass (on a sheet whose band lies after another's), and a
// compact rendering that shows each value's kind: I3, F0.5, Sabc, B1, E#N/A, _ for Empty,
// [a b c] for an Array of one row, [a b; c d] for one of two rows, !message for a failure.
#pragma once
#include <initializer_list>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "formula/eval/cells.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/parser.hpp"
#include "formula/workbook/workbook.hpp"
#include "types/a1.hpp"
#include "types/variant.hpp"

namespace korvane::formula::testing {

using eval::CellMap;
using types::Variant;

// A cell: a constant, or a formula with its stored value.
struct CellInit {
    const char* addr;
    Variant value;
    const char* formula = nullptr;
};

inline CellMap make_cells(std::initializer_list<CellInit> items) {
    CellMap map;
    for (const CellInit& c : items) {
        auto at = types::parse_cell_addr(c.addr);
        if (!at) throw InternalFailure(std::string("bad test address ") + c.addr);
        map[*at] = c.formula ? types::CellContent(c.value, c.formula) : types::CellContent(c.value);
    }
    return map;
}

inline Variant I(int64_t v) { return Variant::integer(v); }
inline Variant F(double v) { return Variant::float_(v); }
inline Variant S(const char* s) { return Variant::str(s); }
inline Variant B(bool b) { return Variant::boolean(b); }
inline Variant E(types::ExcelError e) { return Variant::error(e); }

inline void show_into(std::string& out, const Variant& v) {
    switch (v.tag()) {
        case types::Tag::Integer: out += "I" + v.to_string(); break;
        case types::Tag::Float: out += "F" + v.to_string(); break;
        case types::Tag::Str: out += "S" + v.as_str(); break;
        case types::Tag::Boolean: out += v.as_boolean() ? "B1" : "B0"; break;
        case types::Tag::Error: out += "E" + v.to_string(); break;
        case types::Tag::Empty: out += "_"; break;
        case types::Tag::Array: {
            out += "[";
            const auto& items = v.as_array();
            const uint64_t cols = v.array_cols();
            for (size_t i = 0; i < items.size(); ++i) {
                if (i) out += cols != 0 && i % cols == 0 ? "; " : " ";
                show_into(out, items[i]);
            }
            out += "]";
            break;
        }
        default: out += v.debug();
    }
}

inline std::string show(const Result<Variant>& r) {
    if (!r) return "!" + r.error().text();
    std::string out;
    show_into(out, *r);
    return out;
}

inline Result<Variant> run(const std::string& formula, const CellMap& cells) {
    auto tree = parser::parse(formula);
    if (!tree) return fail("parse: " + tree.error().text());
    return eval::evaluate(*tree, cells);
}

// The formula evaluated by the cross-sheet recalculation on sheet "z", which sorts after the
// sheet "a" and so lies in a later band of rows; the formula cell sits at AX900.
inline std::string run_cross_sheet(const std::string& formula, const CellMap& cells) {
    CellMap a, z = cells;
    a[types::CellCoord{1, 1}] = types::CellContent(Variant::integer(1));
    z[types::CellCoord{901, 50}] = types::CellContent(Variant(), "=a!A1");  // makes the pass cross-sheet
    const types::CellCoord at{900, 50};
    z[at] = types::CellContent(Variant(), formula);
    workbook::WorkbookCells book{{"a", &a}, {"z", &z}};
    std::vector<workbook::FailedCell> failed;
    auto done = workbook::recalculate(book, {}, {}, {}, nullptr, true, nullptr, &failed);
    if (!done) return "!" + done.error().text();
    if (!*done) return "!not recalculated";
    // A failing formula holds its error value; the failure's text is what the cases name.
    for (const auto& f : failed)
        if (f.row == at.row && f.col == at.col) return "!" + f.failure.text();
    return show(z.at(at).value);
}

}  // namespace korvane::formula::testing
