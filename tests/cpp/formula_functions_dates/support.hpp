// Helpers of the date-function tests: the array tests' cells, runner and compact rendering
// (a Date shows as Date(serial)), plus a date literal for expectations.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "formula_functions_arrays/support.hpp"
#include "types/dates.hpp"

namespace korvane::formula::testing {

// The rendering of a Date value of a real calendar day: "Date(44270)" for D(2021, 3, 15).
inline std::string D(int32_t y, uint32_t m, uint32_t d) {
    return "Date(" + std::to_string(types::ymd_to_serial(y, m, d)) + ")";
}

// The serial of a real calendar day, as formula text.
inline std::string N(int32_t y, uint32_t m, uint32_t d) { return std::to_string(types::ymd_to_serial(y, m, d)); }

struct Case {
    std::string formula;
    std::string expected;
};

// Runs every case against the cells and compares the rendering.
inline void expect_cases(std::initializer_list<Case> cases, const eval::CellMap& cells = {}) {
    for (const Case& c : cases) EXPECT_EQ(show(run(c.formula, cells)), c.expected) << c.formula;
}

}  // namespace korvane::formula::testing
