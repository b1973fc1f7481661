// Evaluating one formula against a few cells, and comparing its result, for the financial
// function tests.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "formula/eval/evaluator.hpp"
#include "formula/parser.hpp"
#include "formula/workbook/failure_values.hpp"
#include "types/a1.hpp"

namespace korvane::formula::financial_test {

using eval::CellMap;
using types::ExcelError;
using types::Variant;

using Cells = std::vector<std::pair<const char*, Variant>>;

inline CellMap map_of(const Cells& cells) {
    CellMap m;
    for (const auto& [addr, v] : cells) m[*types::parse_cell_addr(addr)] = types::CellContent(v);
    return m;
}

inline Result<Variant> eval_formula(const std::string& formula, const Cells& cells = {}) {
    const CellMap m = map_of(cells);
    auto tree = parser::parse(formula);
    if (!tree) throw std::runtime_error("does not parse: " + formula);
    return eval::evaluate(*tree, m);
}

// "Tag:display" for a value, "!" and the text for a failure.
inline std::string show(const Result<Variant>& r) {
    if (!r) return "!" + r.error().text();
    return std::string(types::tag_name(r->tag())) + ":" + r->to_string();
}

inline std::string show(const std::string& formula, const Cells& cells = {}) { return show(eval_formula(formula, cells)); }

// What a cell holding the formula shows: "Tag:display" for a value, "Error:#X!" for an error
// value or for a failure (the error value a recalculation shows for it).
inline std::string cell_shows(const std::string& formula, const Cells& cells = {}) {
    const auto r = eval_formula(formula, cells);
    if (r) return show(r);
    return "Error:" + std::string(types::error_text(workbook::error_value_of(r.error())));
}

inline void expect_cells_show(const std::vector<std::pair<std::string, std::string>>& cases, const Cells& cells = {}) {
    for (const auto& [formula, want] : cases) EXPECT_EQ(cell_shows(formula, cells), want) << formula;
}

// A Float result within `rel` (relative) of the expectation.
inline void expect_float(const std::string& formula, double want, double rel = 1e-12, const Cells& cells = {}) {
    const auto r = eval_formula(formula, cells);
    ASSERT_TRUE(r.has_value()) << formula << ": " << r.error();
    ASSERT_TRUE(r->is_float()) << formula << ": " << show(r);
    EXPECT_NEAR(r->as_float(), want, std::fabs(want) * rel + 1e-300) << formula;
}

// The number of a Float result (NaN when the result is anything else).
inline double float_of(const std::string& formula, const Cells& cells = {}) {
    const auto r = eval_formula(formula, cells);
    return r && r->is_float() ? r->as_float() : std::nan("");
}

// A failure whose text is `text` and which a recalculation shows as the error `shown`.
inline void expect_failure(const std::string& formula, const std::string& text, ExcelError shown,
                           const Cells& cells = {}) {
    const auto r = eval_formula(formula, cells);
    ASSERT_FALSE(r.has_value()) << formula << " gave " << show(r);
    EXPECT_EQ(r.error().text(), text) << formula;
    EXPECT_TRUE(r.error().is(FailureCode::Worksheet)) << formula;
    EXPECT_EQ(r.error().detail, static_cast<int32_t>(shown)) << formula;
}

struct TextCase {
    std::string formula;
    std::string want;
};

inline void expect_shows(const std::vector<TextCase>& cases, const Cells& cells = {}) {
    for (const auto& c : cases) EXPECT_EQ(show(c.formula, cells), c.want) << c.formula;
}

struct FloatCase {
    std::string formula;
    double want;
    double rel = 1e-12;
};

inline void expect_floats(const std::vector<FloatCase>& cases, const Cells& cells = {}) {
    for (const auto& c : cases) expect_float(c.formula, c.want, c.rel, cells);
}

}  // namespace korvane::formula::financial_test
