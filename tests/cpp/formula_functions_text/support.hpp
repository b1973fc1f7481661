// Helpers of the text-function tests, on those of the array-function tests (cells from A1
// addresses, a formula run against them): a rendering that also shows each array's shape, [2x2
// Sa Sb Sc Sd], and the worksheet error a failure shows as, !#N/A!message; long texts are cut.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formula_functions_arrays/support.hpp"

namespace korvane::formula::testing {

inline void show_shaped_into(std::string& out, const Variant& v) {
    if (!v.is_array()) {
        show_into(out, v);
        return;
    }
    out += "[" + std::to_string(v.array_rows()) + "x" + std::to_string(v.array_cols());
    for (const Variant& e : v.as_array()) {
        out += " ";
        show_shaped_into(out, e);
    }
    out += "]";
}

// Texts longer than this show their start and their size, so that a failing case never prints
// a huge value.
inline constexpr size_t kShownBytes = 2000;

inline std::string text_show(const Result<Variant>& r) {
    std::string out;
    if (!r) {
        out = "!";
        if (r.error().is(FailureCode::Worksheet))
            out += std::string(types::error_text(static_cast<types::ExcelError>(r.error().detail))) + "!";
        out += r.error();
    } else {
        show_shaped_into(out, *r);
    }
    if (out.size() <= kShownBytes) return out;
    return out.substr(0, kShownBytes) + "...(" + std::to_string(out.size()) + " bytes)";
}

struct Case {
    std::string formula;
    std::string want;
};

// Every case of the table, each reported with its formula.
inline void check_all(const std::vector<Case>& cases, const CellMap& cells = {}) {
    for (const Case& c : cases) EXPECT_EQ(text_show(run(c.formula, cells)), c.want) << c.formula;
}

}  // namespace korvane::formula::testing
