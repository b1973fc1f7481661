// How a worksheet function lifts over arrays: which of its arguments it takes element by
// element. Each function's row (registry.hpp) carries its rule; the dispatcher and the
// element-wise caller (elementwise.hpp) read it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace korvane::formula::eval {

// Which arguments of a function are taken element by element over arrays: none, all (the
// functions of single values), or the criteria or the k of functions that otherwise read ranges.
enum class Lifted : uint8_t {
    None,
    All,        // ABS, LEN, ISNUMBER, ...
    Second,     // COUNTIF, SUMIF, AVERAGEIF criteria; LARGE, SMALL, PERCENTILE, QUARTILE k
    First,      // RANK's number
    OddFrom1,   // COUNTIFS criteria (arguments 1, 3, 5, ...)
    EvenFrom2,  // SUMIFS, AVERAGEIFS, MAXIFS, MINIFS criteria (arguments 2, 4, 6, ...)
    FirstTwo,   // WORKDAY's and NETWORKDAYS's dates and counts (not the holidays)
    FirstThree, // WORKDAY.INTL's and NETWORKDAYS.INTL's, with the weekend
};
// The rule of the function at a name-table index (function_index), read from its row; None
// for an index outside the table.
Lifted lift_rule(int function_idx) noexcept;

// Whether argument i (from 0) is taken element by element under the rule.
constexpr bool is_lifted(Lifted rule, size_t i) noexcept {
    switch (rule) {
        case Lifted::None: return false;
        case Lifted::All: return true;
        case Lifted::Second: return i == 1;
        case Lifted::First: return i == 0;
        case Lifted::OddFrom1: return i % 2 == 1;
        case Lifted::EvenFrom2: return i >= 2 && i % 2 == 0;
        case Lifted::FirstTwo: return i < 2;
        case Lifted::FirstThree: return i < 3;
    }
    return false;
}

}  // namespace korvane::formula::eval
