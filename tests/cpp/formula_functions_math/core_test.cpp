// The elementary functions, the hyperbolic and reciprocal family, the list functions and the
// counting and gamma functions.
#include <gtest/gtest.h>

#include <cmath>

#include "support.hpp"

namespace korvane::formula::testing {
namespace {

// The letter before each value is part of the check: a whole result is an integer for some
// functions (SIN(0) is I0) and a Float for others (EXP(0) is F1.0). Moving a function from one
// group to the other fails here even though the number is the same.
TEST(MathCore, ElementaryFunctions) {
    // One cell for each kind of non-number: SIN passes the error on, refuses the text, and counts
    // TRUE as 1, giving sin(1) = 0.841.
    const CellMap cells = make_cells({{"A1", E(ExcelError::NA)}, {"A2", S("abc")}, {"A3", B(true)}});
    // ATAN2 takes x before y, so ATAN2(0, 1) is pi/2 and ATAN2(-1, 0) is pi. MOD takes the sign of
    // the divisor: -7 - 3 x INT(-7/3) = -7 + 9 = 2, and 7 + 3 x INT(7/-3) = 7 - 9 = -2. LOG(125,
    // 5) keeps its last-digit error, unlike LOG(1000). MOD by zero is a failure that carries an
    // error code, and IFERROR catches it.
    for (const Case& c : std::initializer_list<Case>{
             {"=SIN(0)", "I0"},
             {"=DEGREES(0.5)", "F28.64788975654116"},
             {"=RADIANS(180)", "F3.141592653589793"},
             {"=ACOS(2)", "E#NUM!"},
             {"=ASIN(2)", "E#NUM!"},
             {"=SIN(A3)", "F0.8414709848078965"},
             {"=SIN(A2)", "!Cannot convert 'abc' to a number"},
             {"=SIN(A1)", "!#N/A (#N/A)"},
             {"=SIN()", "!Trig function requires 1 argument"},
             {"=RADIANS(1, 2)", "!Trig function requires 1 argument"},
             {"=ATAN2(1, 1)", "F0.7853981633974483"},
             {"=ATAN2(0, 0)", "E#DIV/0!"},
             {"=ATAN2(0, 1)", "F1.5707963267948966"},
             {"=ATAN2(-1, 0)", "F3.141592653589793"},
             {"=ATAN2(1, 0)", "F0.0"},  // always a Float
             {"=LOG10(1000)", "F3.0"},
             {"=LOG10(0)", "E#NUM!"},
             {"=LOG10(-1)", "E#NUM!"},
             {"=POWER(2, 10)", "I1024"},
             {"=POWER(2, 0.5)", "F1.4142135623730951"},
             {"=POWER(0, -1)", "E#DIV/0!"},
             {"=POWER(-8, 1/3)", "E#NUM!"},
             {"=POWER(2, 64)", "F1.8446744073709552e19"},
             {"=POWER(2, 63)", "I9223372036854775807"},
             {"=SQRTPI(0)", "I0"},
             {"=SQRTPI(-1)", "E#NUM!"},
             {"=SQRTPI(\"1e999\")", "E#NUM!"},
             {"=SQRTPI(1)", "F1.7724538509055159"},
             {"=ABS(-3)", "I3"},
             {"=SIGN(-0.5)", "I-1"},
             {"=SIGN(0)", "I0"},
             {"=SQRT(16)", "I4"},
             {"=SQRT(-1)", "E#NUM!"},
             {"=EXP(0)", "F1.0"},
             {"=LN(1)", "F0.0"},
             {"=LN(0)", "E#NUM!"},
             {"=LOG(100)", "F2.0"},
             {"=LOG(1000)", "F3.0"},       // ln 1000 / ln 10 would be 2.9999999999999996
             {"=INT(LOG(1000))", "I3"},
             {"=LOG(8, 2)", "F3.0"},
             {"=LOG(2^29, 2)", "F29.0"},
             {"=LOG(125, 5)", "F3.0000000000000004"},
             {"=LOG(0, \"x\")", "E#NUM!"},  // the base is never read
             {"=LOG(8, 1)", "E#DIV/0!"},
             {"=LOG(8, -2)", "E#NUM!"},
             {"=LOG(8, 2, A2)", "F3.0"},
             {"=LOG()", "!LOG requires at least 1 argument"},
             {"=INT(-2.5)", "I-3"},
             {"=MOD(-7, 3)", "I2"},
             {"=MOD(7, -3)", "I-2"},
             {"=MOD(5.5, 2)", "F1.5"},
             {"=MOD(5, 0)", "!MOD: division by zero (#DIV/0!)"},
             {"=IFERROR(MOD(5, 0), \"caught\")", "Scaught"},
             {"=PI()", "F3.141592653589793"},
             {"=PI(1)", "!PI takes no arguments"},
         }) {
        // The comparison is on the shown text, so every printed digit of a Float counts; there is
        // no tolerance.
        EXPECT_EQ(show(run(c.formula, cells)), c.expected) << c.formula;
    }
}

// Three kinds of edge are kept apart: a reciprocal at its pole is #DIV/0!, as in CSCH(0), an
// argument outside the domain is #NUM!, as in ACOSH(0.5), and so is an overflowing result, as in
// SINH(1000).
TEST(MathCore, HyperbolicAndReciprocalFunctions) {
    // ACOT gives angles between 0 and pi, so ACOT(-1) is 3 pi/4 = 2.356 and not -pi/4. ACOTH(2)
    // and ATANH(0.5) are equal in mathematics but differ here in the last digit, so computing one
    // through the other could break a row.
    for (const Case& c : std::initializer_list<Case>{
             {"=SINH(0)", "I0"},
             {"=COSH(0)", "I1"},
             {"=TANH(0.5)", "F0.46211715726000974"},
             {"=SINH(1000)", "E#NUM!"},
             {"=SINH(\"1e999\")", "E#NUM!"},
             {"=SECH(0)", "I1"},
             {"=CSCH(0)", "E#DIV/0!"},
             {"=COTH(0)", "E#DIV/0!"},
             {"=COT(0)", "E#DIV/0!"},
             {"=CSC(0)", "E#DIV/0!"},
             {"=SEC(0)", "I1"},
             {"=COT(1)", "F0.6420926159343306"},
             {"=ASINH(1)", "F0.881373587019543"},
             {"=ACOSH(1)", "I0"},
             {"=ACOSH(0.5)", "E#NUM!"},
             {"=ATANH(0.5)", "F0.5493061443340548"},
             {"=ATANH(1)", "E#NUM!"},
             {"=ACOTH(2)", "F0.5493061443340549"},
             {"=ACOTH(1)", "E#NUM!"},
             {"=ACOT(0)", "F1.5707963267948966"},
             {"=ACOT(-1)", "F2.356194490192345"},
             {"=ACOT(1)", "F0.7853981633974483"},
             {"=SINH()", "!SINH requires 1 argument"},
             {"=ACOTH(1, 2)", "!ACOTH requires 1 argument"},
         }) {
        EXPECT_EQ(show(run(c.formula)), c.expected) << c.formula;
    }
}

// Covers how each function treats values in ranges that are not numbers, and how each reports an
// error found there: PRODUCT returns the error value itself, while SUMSQ fails with its own
// message that carries the code.
TEST(MathCore, ListFunctions) {
    // The gaps matter as much as the values. Column F has nothing stored and serves as the empty
    // range, E4 is missing between E3 and E5, and H1 is empty beside the infinity in G1. Filling
    // any of them changes expected results.
    const CellMap cells = make_cells({{"A1", I(5)}, {"A2", S("7")}, {"A3", B(true)},
                                      {"B1", I(2)}, {"B2", I(3)},
                                      {"C1", I(1)}, {"C2", E(ExcelError::NA)}, {"C3", I(3)},
                                      {"D1", I(2)}, {"D2", S("x")}, {"D3", I(4)},
                                      {"E1", I(2)}, {"E2", I(3)}, {"E3", I(4)}, {"E5", I(10)},
                                      {"G1", F(HUGE_VAL)}, {"G2", I(1)}, {"H2", I(5)}});
    // Some sums traced: SUMSQ(F1:F3, D1:D3) is 2^2 + 4^2 = 20, since the text in D2 is skipped.
    // SUMPRODUCT(A1:A3*1) is 5 + 7 + 1 = 13, and SUMPRODUCT(E:E, E:E) is 4 + 9 + 16 + 100 = 129.
    // SERIESSUM(10, 307, 1, E1:E3) overflows at its second term, 3 x 10^308, which is beyond the
    // largest double.
    for (const Case& c : std::initializer_list<Case>{
             {"=PRODUCT(2, 3)", "I6"},
             {"=PRODUCT(F1:F3)", "I0"},                  // no number at all: 0, not 1
             {"=PRODUCT(A1:A3)", "I5"},
             {"=PRODUCT(A1, A2, A3)", "I5"},                // "7" and TRUE in cells are skipped
             {"=PRODUCT(C1:C3)", "E#N/A"},
             {"=PRODUCT()", "!PRODUCT requires at least 1 argument"},
             {"=SUMSQ(3, 4)", "I25"},
             {"=SUMSQ(C1:C3)", "!SUMSQ: error argument (#N/A)"},
             {"=SUMSQ(F1:F3)", "I0"},
             {"=SUMSQ(F1:F3, D1:D3)", "I20"},
             // Texts ("7" too) and logical values in the arrays count 0.
             {"=SUMPRODUCT(A1:A3, D1:D3)", "I10"},
             {"=SUMPRODUCT(A1:A3)", "I5"},
             {"=SUMPRODUCT(A1:A3*1)", "I13"},              // converted by the product first
             {"=SUMPRODUCT({TRUE,\"2\",3})", "I3"},
             {"=SUMPRODUCT(E1:E3, B1:B2)", "I13"},         // B pads with 0 at row 3
             {"=SUMPRODUCT(B1:B2, E1:E3)", "I13"},         // E3 is ignored
             {"=SUMPRODUCT(E1:E3, {1;2})", "I8"},
             {"=SUMPRODUCT(E1:E3, {1;2;3})", "I20"},
             {"=SUMPRODUCT(E1:E3, E1:E3, E1:E3)", "I99"},
             {"=SUMPRODUCT(C1:C3, C1:C3)", "E#N/A"},       // an error value is the result
             {"=SUMPRODUCT(A1:A3, {1;#DIV/0!;#N/A})", "E#DIV/0!"},  // the first one met
             {"=SUMPRODUCT(E:E, E:E)", "I129"},            // whole columns stop at the last stored row
             {"=SUMPRODUCT(G1:G2, H1:H2)", "E#NUM!"},        // inf x an empty cell (0) is NaN
             {"=SUMPRODUCT(H1:H2, G1:G2, E1:E2)", "E#NUM!"},
             {"=SUMPRODUCT({1,2,3}, {4,5,6})", "I32"},
             {"=SUMPRODUCT(0.1, 0.2)", "F0.020000000000000004"},
             {"=SUMPRODUCT(A1:A1000001)", "!Range too large (1000001 cells); maximum is 1,000,000"},
             {"=SUMPRODUCT()", "!SUMPRODUCT requires at least 1 argument"},
             {"=SERIESSUM(2, 1, 2, E1:E3)", "I156"},         // 2 x 2 + 3 x 2^3 + 4 x 2^5
             {"=SERIESSUM(1, 0, 1, D1:D3)", "I6"},          // the text drops out
             {"=SERIESSUM(1, 0, 1, F1:F3)", "E#NUM!"},
             {"=SERIESSUM(\"1e999\", 0, 1, E1:E3)", "E#NUM!"},
             {"=SERIESSUM(10, 307, 1, E1:E3)", "E#NUM!"},
             {"=SERIESSUM(1, 2, 3)", "!SERIESSUM requires 4 arguments"},
         }) {
        // All rows share one set of cells, so a cell added for one formula can alter another that
        // reads the same column, whole-column ranges above all.
        EXPECT_EQ(show(run(c.formula, cells)), c.expected) << c.formula;
    }
}

// Most rows probe a limit: the last argument that still gives a number next to the first that does
// not, as with FACT(170) and FACT(171), or FACTDOUBLE(300) and FACTDOUBLE(301).
TEST(MathCore, CountingAndGamma) {
    // B2 makes a range fail on its text, and column C stays unstored for the rows about empty
    // cells.
    const CellMap cells = make_cells({{"A1", I(6)}, {"A2", I(4)}, {"B1", I(4)}, {"B2", S("x")}});
    // Whether the sign is judged before or after the fraction is cut differs by function:
    // FACT(-0.5) is cut to 0 and gives 1, while FACTDOUBLE, GCD and COMBINA refuse -0.5. A zero
    // does not let LCM skip a later negative argument. Worked values: COMBINA(4, 3) is COMBIN(6,
    // 3) = 20, MULTINOMIAL(2, 3, 4) is 9!/(2! 3! 4!) = 362880/288 = 1260, and FACTDOUBLE(7) is 7 x
    // 5 x 3 x 1 = 105.
    for (const Case& c : std::initializer_list<Case>{
             {"=FACT(5)", "I120"},
             {"=FACT(20)", "I2432902008176640000"},
             {"=FACT(170)", "F7.257415615307994e306"},
             {"=FACT(171)", "E#NUM!"},
             {"=FACT(-0.5)", "I1"},
             {"=FACT(-1)", "E#NUM!"},
             {"=FACTDOUBLE(7)", "I105"},
             {"=FACTDOUBLE(8)", "I384"},
             {"=FACTDOUBLE(7.5)", "I105"},  // a fraction is cut toward zero
             {"=FACTDOUBLE(6.9)", "I48"},
             {"=FACTDOUBLE(300.5)", "F8.154414069380598e307"},
             {"=FACTDOUBLE(-0.5)", "E#NUM!"},
             {"=FACTDOUBLE(-0)", "I1"},
             {"=FACTDOUBLE(301)", "E#NUM!"},
             {"=FACTDOUBLE(300)", "F8.154414069380598e307"},
             {"=GCD(24, 36)", "I12"},
             {"=GCD(24, -6)", "E#NUM!"},
             {"=GCD(0, 0)", "I0"},
             {"=GCD(A1:A2, 9.9)", "I1"},
             {"=GCD(B1:B2)", "!Cannot convert 'x' to a number"},
             {"=LCM(4, 6)", "I12"},
             {"=LCM(0, 0, -1)", "E#NUM!"},
             {"=LCM(0, -1)", "E#NUM!"},
             {"=LCM(0, 5)", "I0"},
             {"=LCM(4294967296, 4294967297)", "E#NUM!"},
             {"=LCM(2^52, 2^52 - 1)", "E#NUM!"},
             // Empty cells are skipped; an omitted argument is 0; no value at all is #VALUE!.
             {"=LCM(10, 3, C1)", "I30"},
             {"=LCM(A1:A2, C1)", "I12"},
             {"=GCD(A1:A2, C1:C3)", "I2"},
             {"=GCD(, A1, A2)", "I2"},
             {"=LCM(, A1, A2)", "I0"},
             {"=GCD(C1:C3)", "!GCD: no values"},
             {"=LCM(C1, C2)", "!LCM: no values"},
             // A value past 2^53, where a double stops holding every whole number, is #NUM!.
             {"=GCD(1E100, 1E50)", "E#NUM!"},
             {"=GCD(2^53, 2)", "E#NUM!"},
             {"=GCD(2^53 - 1, 3)", "I1"},
             {"=GCD(-0.5, 2)", "E#NUM!"},
             {"=GCD(NA(), 2)", "!#N/A (#N/A)"},
             {"=MULTINOMIAL(2, 3, 4)", "I1260"},
             {"=MULTINOMIAL(100, 71)", "E#NUM!"},
             {"=MULTINOMIAL(1.5)", "I1"},
             {"=MULTINOMIAL(B1:B2)", "!Cannot convert 'x' to a number"},
             {"=MULTINOMIAL(10, 10, 10)", "I5550996791340"},
             {"=COMBIN(5, 2)", "I10"},
             {"=COMBIN(5.9, 2.9)", "I10"},
             {"=COMBIN(2, 3)", "E#NUM!"},
             {"=COMBIN(5, 0)", "I1"},
             {"=COMBIN(60, 30)", "I118264581564861424"},
             {"=COMBIN(1E18, 5E17)", "E#NUM!"},    // once infinite, the loop ends
             {"=COMBIN(1E15, 1E15 - 1)", "I1000000000000000"},  // by C(n, n - k)
             {"=COMBINA(4, 3)", "I20"},
             {"=COMBINA(0, 0)", "I1"},
             {"=COMBINA(0, 2)", "E#NUM!"},
             {"=COMBINA(4.5, 3)", "I20"},  // fractions are cut toward zero
             {"=COMBINA(4.9, 3.7)", "I20"},
             {"=COMBINA(0.5, 0.2)", "I1"},
             {"=COMBINA(-0.5, 2)", "E#NUM!"},
             {"=COMBINA(1E9, 1E9)", "E#NUM!"},
             {"=PERMUT(5, 2)", "I20"},
             {"=PERMUT(3, 0)", "I1"},
             {"=PERMUT(2, 3)", "E#NUM!"},
             {"=PERMUT(1E18, 1E18)", "E#NUM!"},
             {"=PERMUT(30, 10)", "I109027350432000"},
             {"=GAMMA(0)", "E#NUM!"},
             {"=GAMMA(-0.5)", "F-3.5449077018110318"},
             {"=GAMMA(-1)", "E#NUM!"},
             {"=GAMMA(172)", "E#NUM!"},
             {"=GAMMALN(0)", "E#NUM!"},
             {"=GAMMALN(-1)", "E#NUM!"},
             {"=GAMMALN(1)", "F0.0"},
             {"=GAMMALN.PRECISE()", "!GAMMALN requires 1 argument"},
             {"=GAMMA()", "!GAMMA requires 1 argument"},
             {"=COMBIN(1)", "!COMBIN requires 2 arguments"},
         }) {
        // The gamma values checked further down are kept out of this table because they need a
        // type check with an exact comparison, or a tolerance, which a shown text cannot give.
        EXPECT_EQ(show(run(c.formula, cells)), c.expected) << c.formula;
    }
    // GAMMA is always a Float: the exact factorial at whole numbers up to 23 (exp of ln Gamma
    // would miss 24 and 2432902008176640000 by a unit in the last place), else exp of the
    // accurate ln Gamma.
    for (const auto& [formula, want] : {std::pair{"=GAMMA(5)", 24.0}, std::pair{"=GAMMA(1)", 1.0},
                                        std::pair{"=GAMMA(21)", 2432902008176640000.0},
                                        std::pair{"=GAMMA(23)", 1124000727777607680000.0}}) {
        const auto g = run(formula);
        // The type is asserted before the value is read as a Float; an integer 24 would stop the
        // test here and be shown in the message.
        ASSERT_TRUE(g && g->is_float()) << formula << " " << show(g);
        // Exact equality is intended: these arguments lie in the range served by exact factorials,
        // and GAMMA(n) is (n - 1)!, so GAMMA(5) is 4! = 24.
        EXPECT_EQ(g->as_float(), want) << formula;
    }
    // 24 is the first whole number beyond the exact range, so its result, 23!, comes from the
    // exponential and is not expected to match to the last bit.
    const auto g24 = run("=GAMMA(24)");
    ASSERT_TRUE(g24 && g24->is_float()) << show(g24);
    // The tolerance is relative, one part in 10^14 of the expected value. An absolute 1e-14 would
    // demand an exact match, as neighbouring doubles near 2.6E+22 lie millions apart.
    EXPECT_NEAR(g24->as_float(), 25852016738884976640000.0, 25852016738884976640000.0 * 1e-14);
    // Checks the sign as well as the size on the negative side: Gamma(-0.5) is about -3.545, and
    // dividing it by -1.5 gives the positive 2.363.
    const auto g = run("=GAMMA(-1.5)");
    ASSERT_TRUE(g && g->is_float()) << show(g);
    EXPECT_NEAR(g->as_float(), 2.3632718012073548, 1e-14);
    // GAMMALN(10) is the natural logarithm of 9! = 362880, about 12.80.
    const auto gl = run("=GAMMALN(10)");
    ASSERT_TRUE(gl && gl->is_float());
    // An absolute tolerance is enough here because the expected value is of ordinary size.
    EXPECT_NEAR(gl->as_float(), 12.801827480081469, 1e-13);
}

}  // namespace
}  // namespace korvane::formula::testing
