// ROUND, ROUNDUP, ROUNDDOWN, TRUNC, MROUND, FLOOR, CEILING and their forms, EVEN, ODD, QUOTIENT.
#include <gtest/gtest.h>

#include "support.hpp"

namespace korvane::formula::testing {
namespace {

TEST(Rounding, DigitsActOnTheShownDecimal) {
    for (const Case& c : std::initializer_list<Case>{
             // Scaling the binary value gives 4.34, 1.11, 1 and 5 here.
             {"=TRUNC(4.35, 2)", "F4.35"},
             {"=ROUNDUP(1.1, 2)", "F1.1"},
             {"=ROUND(1.005, 2)", "F1.01"},
             {"=ROUND(-1.005, 2)", "F-1.01"},
             {"=ROUNDDOWN(0.1*3, 1)", "F0.3"},
             {"=ROUND(2.5, 0)", "I3"},
             {"=ROUND(-2.5, 0)", "I-3"},
             {"=ROUND(1234.5, -2)", "I1200"},
             {"=ROUND(15, -1)", "I20"},
             {"=ROUND(3.14159, 2.9)", "F3.14"},  // digits truncated toward zero
             {"=ROUNDUP(-1.21, 1)", "F-1.3"},
             {"=ROUNDUP(0, 2)", "I0"},
             {"=ROUNDUP(3.2, 0)", "I4"},
             {"=ROUNDDOWN(-2.567, 2)", "F-2.56"},
             {"=TRUNC(-8.9)", "I-8"},
             {"=TRUNC(3.14159, 2)", "F3.14"},
             {"=TRUNC(5)", "I5"},
             // Extreme positions: the shown value, or 0, never NaN or an infinity.
             {"=ROUND(1.5, 400)", "F1.5"},
             {"=TRUNC(1E300, 10)", "F1e300"},
             {"=ROUND(5, -400)", "I0"},
             {"=ROUNDUP(5, -400)", "I0"},
             {"=ROUNDUP(5, -308)", "F1e308"},
             {"=ROUND(POWER(2, 70), -20)", "F1.2e21"},
             {"=ROUND(\"1e999\", 2)", "E#NUM!"},
             {"=TRUNC()", "!TRUNC requires 1 or 2 arguments"},
             {"=TRUNC(1, 2, 3)", "!TRUNC requires 1 or 2 arguments"},
             {"=ROUND(1)", "!ROUND requires 2 arguments"},
             {"=ROUNDUP(1)", "!ROUNDUP requires 2 arguments"},
             {"=ROUND(\"x\", 1)", "!Cannot convert 'x' to a number"},
         }) {
        EXPECT_EQ(show(run(c.formula)), c.expected) << c.formula;
    }
}

TEST(Rounding, MultiplesAreExactDecimals) {
    for (const Case& c : std::initializer_list<Case>{
             {"=FLOOR(7)", "I7"},
             {"=FLOOR(7.9)", "I7"},
             // A significance of 0: FLOOR divides by it, CEILING and the .MATH forms give 0.
             {"=FLOOR(10, 0)", "E#DIV/0!"},
             {"=FLOOR(-7, 0)", "E#DIV/0!"},
             {"=FLOOR(0, 0)", "I0"},
             {"=CEILING(10, 0)", "I0"},
             {"=FLOOR.MATH(10, 0)", "I0"},
             {"=CEILING.MATH(-10, 0)", "I0"},
             // Every argument is read first: a mode that does not read as a number is #VALUE!.
             {"=FLOOR.MATH(10, 0, \"x\")", "!Cannot convert 'x' to a number"},
             {"=CEILING.MATH(-10, 3, \"up\")", "!Cannot convert 'up' to a number"},
             {"=CEILING.MATH(10, 3, \"1\")", "I12"},
             // A result past the double range is #NUM!.
             {"=CEILING(1.7E308, 1E308)", "E#NUM!"},
             {"=FLOOR(-1.7E308, 1E308)", "E#NUM!"},
             {"=CEILING.MATH(1.7E308, 1E308)", "E#NUM!"},
             {"=FLOOR(2.7, 0.5)", "F2.5"},
             {"=FLOOR(0.3, 0.1)", "F0.3"},      // floor(0.3 / 0.1) on binaries is 2
             {"=CEILING(0.7, 0.1)", "F0.7"},
             {"=FLOOR(-2.5, 2)", "I-4"},
             {"=FLOOR(-2.5, -2)", "I-2"},
             {"=CEILING(2.1)", "I3"},
             {"=CEILING(-2.5, 2)", "I-2"},
             {"=CEILING(-2.5, -2)", "I-4"},
             // A positive number with a negative significance has no floor there.
             {"=FLOOR(5, -2)", "E#NUM!"},
             {"=CEILING(5, -2)", "E#NUM!"},
             {"=FLOOR(1E300, 1E-10)", "F1e300"},
             {"=FLOOR.MATH(7.5, 2, 1)", "I6"},      // the mode turns only negative numbers
             {"=FLOOR.MATH(7.5, 2, 1/0)", "!#DIV/0! (#DIV/0!)"},
             // A mode other than 0 rounds negative numbers the other way: CEILING.MATH away
             // from zero, FLOOR.MATH toward it.
             {"=CEILING.MATH(-10, 3, 1)", "I-12"},
             {"=CEILING.MATH(-10, -3, 1)", "I-12"},
             {"=CEILING.MATH(-10, 3, 0)", "I-9"},
             {"=CEILING.MATH(-10, 3)", "I-9"},
             {"=CEILING.MATH(-2.5, 1, -1)", "I-3"},
             {"=CEILING.MATH(10, 3, 1)", "I12"},
             {"=FLOOR.MATH(-10, 3, 1)", "I-9"},
             {"=FLOOR.MATH(-10, 3, 0)", "I-12"},
             {"=FLOOR.MATH(-7.5, -2, 1)", "I-6"},
             {"=FLOOR.MATH(10, 3, 1)", "I9"},
             {"=FLOOR.MATH(5, -2)", "I4"},
             {"=FLOOR.MATH(-5, -2)", "I-6"},
             {"=CEILING.MATH(5, -2)", "I6"},
             {"=CEILING.MATH(-5.5)", "I-5"},
             {"=CEILING.PRECISE(-4.5, -2)", "I-4"},
             {"=FLOOR.PRECISE(4.5, 0)", "I0"},
             {"=ISO.CEILING(4.1)", "I5"},
             {"=ECMA.CEILING(-4.1, 2)", "I-4"},
             {"=ISO.FLOOR(-4.1, 2)", "I-6"},
             {"=FLOOR.PRECISE(1/0)", "!#DIV/0! (#DIV/0!)"},
             {"=FLOOR.PRECISE(\"1e999\")", "E#NUM!"},
             {"=MROUND(10, 3)", "I9"},
             {"=MROUND(-10, -3)", "I-9"},
             {"=MROUND(5, -2)", "E#NUM!"},
             {"=MROUND(0, 5)", "I0"},
             {"=MROUND(0, -5)", "E#NUM!"},
             {"=MROUND(7, 0)", "I0"},
             {"=MROUND(1.3, 0.2)", "F1.4"},       // a tie on the decimals goes away from zero
             {"=MROUND(6.05, 0.1)", "F6.1"},
             {"=FLOOR()", "!FLOOR requires at least 1 argument"},
             {"=FLOOR.MATH()", "!FLOOR requires at least 1 argument"},
             {"=CEILING.MATH()", "!CEILING requires at least 1 argument"},
             {"=ISO.CEILING(1, 2, 3)", "!CEILING.PRECISE requires 1 or 2 arguments"},
             {"=ISO.FLOOR()", "!FLOOR.PRECISE requires 1 or 2 arguments"},
             {"=MROUND(1)", "!MROUND requires 2 arguments"},
         }) {
        EXPECT_EQ(show(run(c.formula)), c.expected) << c.formula;
    }
}

TEST(Rounding, EvenOddAndQuotient) {
    const CellMap cells = make_cells({{"A1", F(1e300)}, {"A2", S("x")}});
    for (const Case& c : std::initializer_list<Case>{
             {"=EVEN(1.5)", "I2"},
             {"=EVEN(3)", "I4"},
             {"=EVEN(0)", "I0"},
             {"=EVEN(2)", "I2"},
             {"=EVEN(-1)", "I-2"},
             {"=ODD(0)", "I1"},
             {"=ODD(1)", "I1"},
             {"=ODD(2)", "I3"},
             {"=ODD(-1.5)", "I-3"},
             {"=ODD(0.1*3*10)", "I3"},     // 3.0000000000000004 shows as 3
             {"=EVEN(A1)", "F1e300"},
             {"=ODD(\"1e999\")", "E#NUM!"},
             {"=EVEN()", "!EVEN requires 1 argument"},
             {"=ODD(1, 2)", "!ODD requires 1 argument"},
             {"=QUOTIENT(-7, 2)", "I-3"},
             {"=QUOTIENT(0.3, 0.1)", "I2"},  // on the binary values
             {"=QUOTIENT(5, 0)", "E#DIV/0!"},
             {"=QUOTIENT(A1, 1)", "I9223372036854775807"},
             {"=QUOTIENT(A2, 1)", "!Cannot convert 'x' to a number"},
         }) {
        EXPECT_EQ(show(run(c.formula, cells)), c.expected) << c.formula;
    }
}

}  // namespace
}  // namespace korvane::formula::testing
