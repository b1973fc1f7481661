// The argument and edge rules of the mathematical and engineering functions, each as the value a
// cell shows (a failure as the error value it becomes): numbers written as text, logical values
// where a number is wanted, whole-number arguments, the error kinds of edge cases, and numbers
// written into text in the General style.
#include <gtest/gtest.h>

#include "formula/workbook/failure_values.hpp"
#include "support.hpp"

namespace korvane::formula::testing {
namespace {

// The value a cell holding the formula shows.
std::string shown(const char* formula, const CellMap& cells) {
    return show(workbook::as_error_value(run(formula, cells)));
}

void expect_table(std::initializer_list<Case> cases, const CellMap& cells = {}) {
    for (const Case& c : cases) EXPECT_EQ(shown(c.formula, cells), c.expected) << c.formula;
}

// A date or a time written as text with blanks around it is no number; a plain number with
// blanks still is, and so is a date without them. The text is judged before the other
// arguments are (FLOOR's zero significance alone would be #DIV/0!, GCD's -1 #NUM!).
TEST(MathArgumentRules, DateTextWithBlanksIsNoNumber) {
    const CellMap cells = make_cells({{"A1", S(" 2024-01-10 ")}, {"A2", S(" 10 ")}, {"A3", S("2024-01-10")}});
    expect_table(
        {
            {"=INT(\" 2024-01-10 \")", "E#VALUE!"},
            {"=INT(\" 10 \")", "I10"},
            {"=INT(\"2024-01-10\")", "I45301"},
            {"=INT(\"2024-01-10 \")", "E#VALUE!"},
            {"=INT(\" 10:30 \")", "E#VALUE!"},
            {"=INT(\" 1/10/2024 \")", "E#VALUE!"},
            {"=INT(\" $1,000 \")", "I1000"},
            {"=INT(A1)", "E#VALUE!"},
            {"=INT(A2)", "I10"},
            {"=INT(A3)", "I45301"},
            {"=TRUNC(A1)", "E#VALUE!"},
            {"=EXP(A1)", "E#VALUE!"},
            {"=SIGN(A1)", "E#VALUE!"},
            {"=SIGN(A2)", "I1"},
            {"=COS(A1)", "E#VALUE!"},
            {"=TAN(\" 0 \")", "I0"},
            {"=MROUND(A1, -1)", "E#VALUE!"},
            {"=FLOOR(A1, 0)", "E#VALUE!"},
            {"=FLOOR(A2, 0)", "E#DIV/0!"},
            {"=CEILING.MATH(A1)", "E#VALUE!"},
            {"=FLOOR.PRECISE(A2, 3)", "I9"},
            {"=GCD(-1, A1)", "E#VALUE!"},
            {"=LCM(A2, 4)", "I20"},
            {"=A1+0", "E#VALUE!"},
            {"=A3+1", "I45302"},
        },
        cells);
}

// A logical value is no number to these functions, whether written, from a cell or in an
// array constant; the same functions over numbers are unchanged.
TEST(MathArgumentRules, LogicalValueIsNoNumber) {
    const CellMap cells = make_cells({{"A1", B(true)}, {"A2", I(4)}, {"A3", B(false)}, {"B1", I(1)}, {"B2", I(1)}});
    expect_table(
        {
            {"=LCM({4,TRUE,12})", "E#VALUE!"},
            {"=LCM({4,6,12})", "I12"},
            {"=GCD(A1:A2)", "E#VALUE!"},
            {"=GCD(A2, 6)", "I2"},
            {"=MROUND(TRUE, 1)", "E#VALUE!"},
            {"=MROUND(7, A1)", "E#VALUE!"},
            {"=ERF(A1)", "E#VALUE!"},
            {"=ERF(0, TRUE)", "E#VALUE!"},
            {"=ERFC(FALSE)", "E#VALUE!"},
            {"=GESTEP(TRUE)", "E#VALUE!"},
            {"=DELTA(1, A1)", "E#VALUE!"},
            {"=DELTA(4, A2)", "I1"},
            {"=ISODD(TRUE)", "E#VALUE!"},
            {"=ISEVEN(A3)", "E#VALUE!"},
            {"=ISODD({1,TRUE})", "[B1 E#VALUE!]"},
            {"=QUOTIENT(A1, 1)", "E#VALUE!"},
            {"=MULTINOMIAL({1,TRUE})", "E#VALUE!"},
            {"=MULTINOMIAL(A2, 1)", "I5"},
            {"=SERIESSUM(TRUE, 0, 1, {1})", "E#VALUE!"},
            {"=SERIESSUM(2, 0, 1, {1,TRUE})", "E#VALUE!"},
            {"=SERIESSUM(2, 0, 1, {1,3})", "I7"},
            {"=MMULT({1,TRUE}, B1:B2)", "E#VALUE!"},
            {"=BESSELJ(TRUE, 0)", "E#VALUE!"},
            {"=BESSELI(1, A3)", "E#VALUE!"},
            {"=BESSELK(A1, 1)", "E#VALUE!"},
            {"=BESSELY(1, TRUE)", "E#VALUE!"},
        },
        cells);
}

// Whole-number arguments: a fraction is #NUM! where the function requires an integer, and
// dropped where the count is truncated.
TEST(MathArgumentRules, WholeNumberArguments) {
    expect_table({
        {"=BITAND(12.5, 3)", "E#NUM!"},
        {"=BITOR(1, 2.5)", "E#NUM!"},
        {"=BITXOR(1.5, 1)", "E#NUM!"},
        {"=BITLSHIFT(1.5, 1)", "E#NUM!"},
        {"=BITRSHIFT(4.5, 1)", "E#NUM!"},
        {"=BITAND(12, 10)", "I8"},
        {"=BITLSHIFT(1, 2.9)", "I4"},
        {"=BITLSHIFT(4, -1.9)", "I2"},
        {"=BITRSHIFT(8, 1.9)", "I4"},
        {"=BITLSHIFT(1, 54)", "E#NUM!"},
        {"=BIN2HEX(\"1111111111\", 0)", "E#NUM!"},
        {"=BIN2OCT(\"1111111111\", 11)", "E#NUM!"},
        {"=BIN2OCT(\"1\", -1)", "E#NUM!"},
        {"=BIN2HEX(\"1\", 0.5)", "E#NUM!"},
        {"=BIN2HEX(\"1111111111\", 3)", "SFFFFFFFFFF"},
        {"=BIN2HEX(\"1010\", 4)", "S000A"},
        {"=DEC2BIN(-1, 0)", "E#NUM!"},
        {"=LCM(4503599627370496, 3)", "E#NUM!"},
        {"=LCM(4503599627370496, 2)", "I4503599627370496"},
        {"=LCM(9007199254740991, 1)", "I9007199254740991"},
        {"=COMBINA(0, 0)", "I1"},
        {"=COMBINA(0, 3)", "E#NUM!"},
        {"=COMBINA(0.5, 2)", "E#NUM!"},
        {"=COMBINA(4, 3)", "I20"},
        {"=MUNIT(2.5)", "[I1 I0; I0 I1]"},
        {"=MUNIT(1.9)", "I1"},
        {"=DECIMAL(\"11\", 2.5)", "I3"},
        {"=DECIMAL(\"11\", 1.9)", "E#NUM!"},
        {"=MULTINOMIAL(2.7, 1)", "I3"},
        {"=MULTINOMIAL(-0.5, 1)", "E#NUM!"},
    });
}

// The error kind where the function gives an error: an error argument of a bit function
// passes through, and the edge cases give the error spreadsheets give.
TEST(MathArgumentRules, ErrorKinds) {
    const CellMap cells = make_cells({{"A1", E(ExcelError::NA)}});
    expect_table(
        {
            {"=BITAND(1/0, 1)", "E#DIV/0!"},
            {"=BITOR(1, A1)", "E#N/A"},
            {"=BITXOR(\"x\", 1)", "E#VALUE!"},
            {"=BITLSHIFT(4, 1/0)", "E#DIV/0!"},
            {"=BITRSHIFT(A1, 1)", "E#N/A"},
            {"=LOG(10, 1)", "E#DIV/0!"},
            {"=LOG(10, 0)", "E#NUM!"},
            {"=LOG(0, 1)", "E#NUM!"},
            {"=IMARGUMENT(0)", "E#DIV/0!"},
            {"=IMARGUMENT(\"0+0i\")", "E#DIV/0!"},
            {"=IMCOT(0)", "E#NUM!"},
            {"=IMCSC(\"0\")", "E#NUM!"},
            {"=IMCSCH(0)", "E#NUM!"},
            {"=IMSEC(0)", "S1"},
            {"=MUNIT(0)", "E#VALUE!"},
            {"=MUNIT(-2)", "E#VALUE!"},
            {"=MUNIT(0.9)", "E#VALUE!"},
            {"=MUNIT(4097)", "E#NUM!"},
            {"=CEILING(709, 1E-307)", "E#NUM!"},
            {"=CEILING.MATH(709, 1E-307)", "E#NUM!"},
            {"=FLOOR(709, 1E-307)", "I709"},
            {"=CEILING(709, 1E-300)", "I709"},
            {"=POWER(0, 0)", "E#NUM!"},
            {"=0^0", "E#NUM!"},
            {"={0,1}^0", "[E#NUM! I1]"},
            {"=POWER(0, 1)", "I0"},
            {"=POWER(0, -1)", "E#DIV/0!"},
            {"=SERIESSUM(0, 0, 1, {1,2})", "E#NUM!"},
            {"=SERIESSUM(0, 1, 1, {1,2})", "I0"},
        },
        cells);
}

// MMULT takes numbers only: a blank, a text (even one that reads as a number) or a logical
// value in either matrix is #VALUE!; an error value is passed on.
TEST(MathArgumentRules, MmultOverNonNumbers) {
    const CellMap cells = make_cells({{"A1", I(2)},
                                      {"A2", I(3)},
                                      {"B1", I(2)},
                                      {"B2", S("3")},
                                      {"C1", I(2)},
                                      {"D1", I(2)},
                                      {"D2", E(ExcelError::NA)},
                                      {"E1", I(4)},
                                      {"E2", I(5)}});
    expect_table(
        {
            {"=MMULT(TRANSPOSE(A1:A2), E1:E2)", "I23"},
            {"=MMULT(TRANSPOSE(B1:B2), E1:E2)", "E#VALUE!"},
            {"=MMULT(TRANSPOSE(C1:C2), E1:E2)", "E#VALUE!"},  // C2 is blank
            {"=MMULT(TRANSPOSE(D1:D2), E1:E2)", "E#N/A"},
            {"=MMULT({1,\"x\"}, {1;1})", "E#VALUE!"},
        },
        cells);
}

// Numbers written into text in the General style: COMPLEX and the IM functions write each part
// as the & operator and the text functions write a number, with 15 significant digits,
// positionally from 1E-9 below 1E15 and in exponent form beyond; the IM functions read that
// exponent form back.
TEST(MathArgumentRules, GeneralNumberText) {
    expect_table({
        {"=COMPLEX(1.2E-45, -3)", "S1.2E-45-3i"},
        {"=COMPLEX(1E-20, 1)", "S1E-20+i"},
        {"=COMPLEX(-0.00000001, 0)", "S-0.00000001"},
        {"=COMPLEX(0.1+0.2, 0.000000001)", "S0.3+0.000000001i"},
        {"=COMPLEX(2^60, 2)", "S1.15292150460685E+18+2i"},
        {"=COMPLEX(1/3, -2/3, \"j\")", "S0.333333333333333-0.666666666666667j"},
        {"=COMPLEX(0.0001, 123456789012345)", "S0.0001+123456789012345i"},
        {"=IMSUM(\"0.1\", \"0.2\")", "S0.3"},
        {"=IMPOWER(\"i\", 2)", "S-1+1.22464679914735E-16i"},
        {"=IMREAL(COMPLEX(1.2E-45, -3))", "F1.2e-45"},
        {"=IMAGINARY(\"-2.5E+3-1E-20j\")", "F-1e-20"},
        {"=IMSUB(COMPLEX(1E-20, 5), \"1E-20+2i\")", "S3i"},
        {"=COMPLEX(-0.00000001, 1E-20)&\"|\"&-0.00000001&\"|\"&1E-20", "S-0.00000001+1E-20i|-0.00000001|1E-20"},
        {"=(0.1*3-0.3)&\"\"", "S5.55111512312578E-17"},
        {"=999999999999999&\"|\"&10^15", "S999999999999999|1E+15"},
        {"=1.5E+300&\"|\"&1E-300", "S1.5E+300|1E-300"},
        {"=LEN(1E-10)", "I5"},
        {"=UPPER(1E-20)", "S1E-20"},
    });
}

// MOD as x - y INT(x / y); CONVERT's millimetre of mercury is 133.322 pascals.
TEST(MathArgumentRules, ModAndMillimetreOfMercury) {
    expect_table({
        {"=MOD(5, 1E-10)", "I0"},
        {"=MOD(5.5, 2)", "F1.5"},
        {"=CONVERT(1, \"mmHg\", \"Pa\")", "F133.322"},
        {"=CONVERT(2, \"kmmHg\", \"Pa\")", "I266644"},
    });
}

}  // namespace
}  // namespace korvane::formula::testing
