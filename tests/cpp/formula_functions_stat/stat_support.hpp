// Helpers of the statistics tests: the cells and runners of the array-function tests, and a
// rendering that also shows an array's rows and columns and the error value a failure is
// shown as: [I1 I2]{2x1}, !VAR requires at least 2 values{#DIV/0!}.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "formula_functions_arrays/support.hpp"
#include "types/excel_error.hpp"

namespace korvane::formula::testing {

inline std::string show_stat(const Result<Variant>& r) {
    if (!r) {
        std::string out = "!" + r.error().text();
        if (r.error().is(FailureCode::Worksheet))
            out += "{" + std::string(types::error_text(static_cast<types::ExcelError>(r.error().detail))) + "}";
        return out;
    }
    std::string out;
    show_into(out, *r);
    if (r->is_array()) out += "{" + std::to_string(r->array_rows()) + "x" + std::to_string(r->array_cols()) + "}";
    return out;
}

inline std::string eval_stat(const std::string& formula, const CellMap& cells) { return show_stat(run(formula, cells)); }

// The number a formula gives (NaN for anything else).
inline double number_of_formula(const std::string& formula, const CellMap& cells) {
    auto r = run(formula, cells);
    if (!r) return std::nan("");
    if (r->is_integer()) return double(r->as_integer());
    if (r->is_float()) return r->as_float();
    return std::nan("");
}

struct StatCase {
    std::string formula;
    std::string want;
};

// Every case against the cells, on its own sheet; and, unless `cross` is false, also in the
// cross-sheet recalculation, where a failure shows as its text too.
inline void run_stat_cases(const CellMap& cells, const std::vector<StatCase>& cases, bool cross = true) {
    for (const StatCase& c : cases) {
        EXPECT_EQ(eval_stat(c.formula, cells), c.want) << c.formula;
        if (cross && c.want.rfind("!", 0) != 0 && c.want.find('{') == std::string::npos) {
            // A cell stores an infinite or NaN result as #NUM!, as a spreadsheet shows it.
            const bool non_finite = c.want == "Finf" || c.want == "F-inf" || c.want == "Fnan" || c.want == "F-nan";
            EXPECT_EQ(run_cross_sheet(c.formula, cells), non_finite ? "E#NUM!" : c.want) << c.formula << " (cross-sheet)";
        }
    }
}

// A formula whose number must lie within `tolerance` of `want`, scaled by |want| past 1.
struct NearCase {
    const char* formula;
    double want;
    double tolerance;
};

inline void run_near_cases(const CellMap& cells, const std::vector<NearCase>& cases) {
    for (const NearCase& c : cases)
        EXPECT_NEAR(number_of_formula(c.formula, cells), c.want, c.tolerance * std::max(1.0, std::fabs(c.want))) << c.formula;
}

}  // namespace korvane::formula::testing
