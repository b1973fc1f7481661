// Helpers of the mathematical-function tests: cells from A1 addresses, a formula evaluated
// against them, and a compact rendering that shows each value's kind and exact digits: I3,
// F0.5 (shortest round-trip digits), Sabc, B1, E#N/A, _ for Empty, [a b; c d] for an array
// (rows separated by ";"), !text for a failure and !text (#DIV/0!) for one that a
// recalculation shows as an error value.
#pragma once
#include <initializer_list>
#include <string>

#include "base/numtext.hpp"
#include "base/result.hpp"
#include "formula/eval/cells.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/parser.hpp"
#include "types/a1.hpp"
#include "types/excel_error.hpp"
#include "types/variant.hpp"

namespace korvane::formula::testing {

using eval::CellMap;
using types::ExcelError;
using types::Variant;

struct CellInit {
    const char* addr;
    Variant value;
};

inline CellMap make_cells(std::initializer_list<CellInit> items) {
    CellMap map;
    for (const CellInit& c : items) {
        auto at = types::parse_cell_addr(c.addr);
        if (!at) throw InternalFailure(std::string("bad test address ") + c.addr);
        map[*at] = types::CellContent(c.value);
    }
    return map;
}

inline Variant I(int64_t v) { return Variant::integer(v); }
inline Variant F(double v) { return Variant::float_(v); }
inline Variant S(const char* s) { return Variant::str(s); }
inline Variant B(bool b) { return Variant::boolean(b); }
inline Variant E(ExcelError e) { return Variant::error(e); }

inline void show_into(std::string& out, const Variant& v) {
    switch (v.tag()) {
        case types::Tag::Integer: out += "I" + std::to_string(v.as_integer()); break;
        case types::Tag::Float: out += "F" + float_debug(v.as_float()); break;
        case types::Tag::Str: out += "S" + v.as_str(); break;
        case types::Tag::Boolean: out += v.as_boolean() ? "B1" : "B0"; break;
        case types::Tag::Error: out += "E" + std::string(types::error_text(v.as_error())); break;
        case types::Tag::Empty: out += "_"; break;
        case types::Tag::Array: {
            out += "[";
            const auto& items = v.as_array();
            const uint64_t cols = v.array_cols();
            for (size_t i = 0; i < items.size(); ++i) {
                if (i > 0) out += cols && i % cols == 0 ? "; " : " ";
                show_into(out, items[i]);
            }
            out += "]";
            break;
        }
        default: out += v.debug();
    }
}

inline std::string show(const Result<Variant>& r) {
    if (!r) {
        std::string out = "!" + r.error().text();
        if (r.error().is(FailureCode::Worksheet))
            out += " (" + std::string(types::error_text(static_cast<ExcelError>(r.error().detail))) + ")";
        return out;
    }
    std::string out;
    show_into(out, *r);
    return out;
}

inline Result<Variant> run(const std::string& formula, const CellMap& cells = {}) {
    auto tree = parser::parse(formula);
    if (!tree) return fail("parse: " + tree.error().text());
    return eval::evaluate(*tree, cells);
}

struct Case {
    const char* formula;
    const char* expected;
};

}  // namespace korvane::formula::testing
