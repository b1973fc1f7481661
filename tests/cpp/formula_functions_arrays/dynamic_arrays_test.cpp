// FILTER, SORT, SORTBY, UNIQUE, SEQUENCE and RANDARRAY.
#include <gtest/gtest.h>

#include <cmath>

#include "formula/functions/random.hpp"
#include "support.hpp"

namespace korvane::formula::testing {
namespace {

using types::ExcelError;

struct Case {
    const char* formula;
    const char* expected;
};

void check_table(const CellMap& cells, std::initializer_list<Case> cases, bool cross_sheet = true) {
    for (const Case& c : cases) {
        EXPECT_EQ(show(run(c.formula, cells)), c.expected) << c.formula;
        if (cross_sheet) {
            EXPECT_EQ(run_cross_sheet(c.formula, cells), c.expected) << c.formula << " (cross-sheet)";
        }
    }
}

TEST(Filter, RowsColumnsAndFallbacks) {
    const CellMap cells = make_cells({{"A1", I(1)}, {"B1", I(10)}, {"A2", I(2)}, {"B2", I(20)}, {"A3", I(3)}, {"B3", I(30)},
                                      {"C1", B(true)}, {"C2", B(false)}, {"C3", B(true)},
                                      {"D1", I(5)}, {"D2", S("x")}, {"D3", I(1)},
                                      {"E1", B(true)}, {"F1", B(false)}, {"G1", B(true)},
                                      {"A7", I(1)}, {"A8", I(2)}, {"A9", I(3)}, {"A10", I(4)}});
    check_table(cells, {
        {"=FILTER(A1:B3, C1:C3)", "[I1 I10; I3 I30]"},
        {"=FILTER(B3:A1, C1:C3)", "[I1 I10; I3 I30]"},
        {"=FILTER(A:B, C:C)", "[I1 I10; I3 I30]"},  // whole columns end at their last stored row
        {"=FILTER({1,2;3,4}, {TRUE;FALSE})", "[I1 I2]"},
        {"=FILTER({1,2;3,4}, {FALSE,TRUE})", "[I2; I4]"},
        {"=FILTER(A1:B3, E1:G1)", "[I1 I10; I3 I30]"},  // a range is filtered by rows whatever the include's shape
        {"=FILTER(A1:B3, C1:C2)", "!FILTER: data has 3 rows but include has 2 elements"},
        {"=FILTER(A1:A3, D1:D3>2)", "[I1; I2]"},  // the text in D2 orders after every number
        // Nothing kept is #CALC!, the value of an empty array, unless if_empty says otherwise.
        {"=FILTER(A1:A3, D1:D3<0)", "E#CALC!"},
        {"=FILTER({1,2;3,4}, {FALSE;FALSE})", "E#CALC!"},
        {"=IFERROR(FILTER(A1:A3, D1:D3<0), \"caught\")", "Scaught"},
        {"=FILTER(A1:A3, D1:D3<0, \"none\")", "Snone"},
        {"=FILTER(A1:A3, D1:D3<0, 1/0)", "E#DIV/0!"},
        {"=FILTER(A1:A3, C1:C3+(D1:D3>4))", "[I1; I2; I3]"},
        {"=FILTER(SEQUENCE(3, 2), C1:C3)", "[I1 I2; I5 I6]"},
        {"=FILTER(SEQUENCE(3, 2), E1:F1)", "[I1; I3; I5]"},
        {"=FILTER(SEQUENCE(3, 2), E1:G1)", "!FILTER: 2D data requires a 3-row or 2-column include vector"},
        // Single-line data that is not a range: a column include selects rows, a row include columns.
        {"=FILTER(SEQUENCE(3), C1:C3)", "[I1; I3]"},
        {"=FILTER(SEQUENCE(3), E1:F1)", "!FILTER: 2D data requires a 3-row or 1-column include vector"},
        // A shape that promises more values than the data holds (an operation with an error operand gives
        // one #VALUE!) is not read past its end.
        // An error operand makes the whole operation one #VALUE!: one value against three conditions.
        {"=FILTER(SEQUENCE(3, 2)+#VALUE!, C1:C3)", "!FILTER: 2D data requires a 1-row or 1-column include vector"},
        {"=FILTER(A1:A3)", "!FILTER requires at least 2 arguments"},
    });
}

TEST(Sort, SingleLineAndRectangular) {
    const CellMap cells = make_cells({{"A1", I(3)}, {"A2", S("b")}, {"A3", I(1)}, {"A4", S("a")}, {"A5", I(2)},
                                      {"A7", I(1)}, {"B7", S("x")}, {"A8", I(2)}, {"B8", S("y")},
                                      {"A9", I(3)}, {"B9", S("x")}, {"A10", I(4)}, {"B10", S("z")},
                                      {"D1", I(3)}, {"E1", I(1)}, {"F1", I(2)}, {"D2", S("c")}, {"E2", S("a")}, {"F2", S("b")},
                                      {"H1", I(10)}, {"H2", S("9")}, {"H3", S("apple")}, {"H4", S("Banana")},
                                      {"I1", I(1)}, {"I2", I(2)}, {"I3", I(3)}, {"I4", I(4)},
                                      {"J1", I(5)}, {"J3", I(2)}, {"K1", I(1)}, {"K3", I(3)}});
    check_table(cells, {
        {"=SORT(A1:A5)", "[I1; I2; I3; Sa; Sb]"},
        // Numbers, texts ignoring case, Booleans, error values: ascending and descending.
        {"=SORT({\"pear\";TRUE;\"Apple\";#N/A;3;\"banana\";FALSE})", "[I3; SApple; Sbanana; Spear; B0; B1; E#N/A]"},
        {"=SORT({\"pear\",TRUE,\"Apple\",3}, , -1)", "[B1 Spear SApple I3]"},
        {"=SORTBY({\"a\";\"b\";\"c\"}, {\"Z\";\"y\";\"X\"})", "[Sc; Sb; Sa]"},
        {"=SORT(A1:A5, 1, -1)", "[Sb; Sa; I3; I2; I1]"},
        {"=SORT(A1:A5, \"ignored\", -1.0)", "[Sb; Sa; I3; I2; I1]"},
        {"=SORT(A1:A5, 1, 0)", "E#VALUE!"},
        {"=SORT(A7:B10, 2, -1)", "[I4 Sz; I2 Sy; I1 Sx; I3 Sx]"},
        {"=SORT(A7:B10, 2)", "[I1 Sx; I3 Sx; I2 Sy; I4 Sz]"},
        {"=SORT(A7:B10, 3)", "E#VALUE!"},
        {"=SORT(A7:B10, 0)", "E#VALUE!"},
        {"=SORT(A7:B10, , -1)", "E#VALUE!"},
        {"=SORT(A7:B10, 1.5)", "E#VALUE!"},
        {"=SORT(A7:B10, 1, TRUE)", "E#VALUE!"},
        {"=SORT(D1:F2, 1, 1, TRUE)", "[I1 I2 I3; Sa Sb Sc]"},
        {"=SORT({2,1;3,4}, 1, -1)", "[I3 I4; I2 I1]"},
        {"=SORT(D1:F2, 3, 1, TRUE)", "E#VALUE!"},
        // Numbers, then texts ignoring case (the text 9 is a text).
        {"=SORT(H1:I4)", "[I10 I1; S9 I2; Sapple I3; SBanana I4]"},
        {"=SORT(SEQUENCE(3, 2)+#VALUE!)", "E#VALUE!"},
        // A blank cell sorts as 0 and is shown as 0, in a line and in a block, by SORTBY too.
        {"=SORT(J1:J3)", "[I0; I2; I5]"},
        {"=SORT(J1:J3, 1, -1)", "[I5; I2; I0]"},
        {"=SORT(J1:K3, 2)", "[I0 I0; I5 I1; I2 I3]"},
        {"=SORTBY(J1:J3, K1:K3, -1)", "[I2; I5; I0]"},
        {"=SORTBY(J1:K3, J1:J3)", "[I0 I0; I2 I3; I5 I1]"},
        {"=SORT()", "!SORT requires 1 argument"},
    });
}

TEST(SortBy, KeysOrdersAndShapes) {
    const CellMap cells = make_cells({{"A1", S("p")}, {"A2", S("q")}, {"A3", S("r")},
                                      {"B1", I(2)}, {"B2", I(1)}, {"B3", I(2)},
                                      {"C1", I(1)}, {"C2", I(5)}, {"C3", I(9)}});
    check_table(cells, {
        {"=SORTBY(A1:A3, B1:B3, 1, C1:C3, -1)", "[Sq; Sr; Sp]"},
        {"=SORTBY(A1:A3, B1:B3)", "[Sq; Sp; Sr]"},
        {"=SORTBY(A1:B3, C1:C3, -1)", "[Sr I2; Sq I1; Sp I2]"},
        {"=SORTBY(A1:A3, B1:B3, 2)", "E#VALUE!"},
        {"=SORTBY(A1:A3, B1:B3, TRUE)", "E#VALUE!"},
        {"=SORTBY(A1:A3, B1:B3, , C1:C3)", "E#VALUE!"},
        {"=SORTBY(A1:B3, D1:E3)", "!SORTBY: 2D data requires one-column sort-by arrays with equal rows"},
        {"=SORTBY(A1:A3, D1:D4)", "!SORTBY: data and sort-by arrays must have equal length"},
        // The first key's failure wins over a later one's.
        {"=SORTBY(A1:A3, D1:D4, 1, B1:B3, 7)", "!SORTBY: data and sort-by arrays must have equal length"},
        {"=SORTBY(A1:A3)", "!SORTBY requires at least 2 arguments"},
    });
}

TEST(Unique, SingleLineAndRectangular) {
    const CellMap cells = make_cells({{"A1", S("a")}, {"A3", S("A")}, {"A4", I(1)}, {"A5", F(1.0)}, {"A6", S("b")},
                                      {"B1", I(1)}, {"B2", S("1")}, {"B3", I(1)},
                                      {"D1", I(1)}, {"E1", S("x")}, {"D2", I(2)}, {"E2", S("y")},
                                      {"D3", I(1)}, {"E3", S("X")}, {"D4", I(3)}, {"E4", S("z")},
                                      {"G1", I(1)}, {"H1", I(1)}, {"I1", I(3)}, {"G2", I(2)}, {"H2", I(2)}, {"I2", I(4)},
                                      {"J1", E(ExcelError::NA)}, {"K1", I(1)}, {"J2", E(ExcelError::NA)}, {"K2", I(1)},
                                      {"L1", I(1)}, {"M1", I(1)}, {"L2", I(1)}, {"M2", I(1)},
                                      {"N1", F(1.0)}, {"N2", Variant::date(1)}, {"N3", I(1)}, {"N4", S("B")}, {"N5", B(true)},
                                      {"N6", S("b")}, {"N7", B(true)}, {"N8", E(ExcelError::NA)}, {"N9", E(ExcelError::NA)}});
    check_table(cells, {
        {"=UNIQUE(A1:A6)", "[Sa; I1; Sb]"},
        {"=UNIQUE(B1:B3)", "[I1; S1]"},
        // A Date equals an Integer of its serial but never a Float; errors equal nothing.
        {"=UNIQUE(N1:N9)", "[F1; Date(1); SB; B1; E#N/A; E#N/A]"},
        {"=UNIQUE(D1:E4)", "[I1 Sx; I2 Sy; I3 Sz]"},
        // UNIQUE(array, by_col, exactly_once).
        {"=UNIQUE(D1:E4, , TRUE)", "[I2 Sy; I3 Sz]"},
        {"=UNIQUE(D1:E4, FALSE, TRUE)", "[I2 Sy; I3 Sz]"},
        {"=UNIQUE({1,2;1,2;3,4})", "[I1 I2; I3 I4]"},
        {"=UNIQUE(G1:I2, TRUE)", "[I1 I3; I2 I4]"},
        {"=UNIQUE(G1:I2, TRUE, TRUE)", "[I3; I4]"},
        {"=UNIQUE(J1:K2)", "[E#N/A I1; E#N/A I1]"},
        {"=UNIQUE(L1:M2, , TRUE)", "_"},
        // A single column's values once only; a single row is one row unless compared by columns.
        {"=UNIQUE(A1:A6, , TRUE)", "Sb"},
        {"=UNIQUE(B1:B3, FALSE, TRUE)", "S1"},
        {"=UNIQUE(G1:I1)", "[I1 I1 I3]"},
        {"=UNIQUE(G1:I1, TRUE)", "[I1 I3]"},
        {"=UNIQUE(G1:I1, TRUE, TRUE)", "I3"},
        {"=UNIQUE({1,2,1}, 1)", "[I1 I2]"},
        {"=UNIQUE(SEQUENCE(3, 2)+#VALUE!)", "E#VALUE!"},
        {"=UNIQUE()", "!UNIQUE requires 1 argument"},
    });
}

TEST(Sequence, ValuesKindsAndLimits) {
    const CellMap cells = make_cells({{"A1", S("x")}});
    check_table(cells, {
        {"=SEQUENCE(3)", "[I1; I2; I3]"},
        {"=SEQUENCE(2, 3)", "[I1 I2 I3; I4 I5 I6]"},
        {"=SEQUENCE(1)", "I1"},
        {"=SEQUENCE(2, 2, 0, 0.5)", "[I0 F0.5; I1 F1.5]"},
        {"=SEQUENCE(3, 1, 10, -5)", "[I10; I5; I0]"},
        {"=SEQUENCE(3, 1, 0.1, 0.2)", "[F0.1; F0.30000000000000004; F0.5]"},
        {"=SEQUENCE(3, 1, , 2)", "[I0; I2; I4]"},
        {"=SEQUENCE(2.0)", "[I1; I2]"},
        {"=SEQUENCE(0)", "!SEQUENCE dimensions must be positive integers"},
        {"=SEQUENCE(-1)", "!SEQUENCE dimensions must be positive integers"},
        // Dimensions are cut toward zero; an error value given for one is the answer.
        {"=SEQUENCE(2.5)", "[I1; I2]"},
        {"=SEQUENCE(2.3, 4, 7)", "[I7 I8 I9 I10; I11 I12 I13 I14]"},
        {"=SEQUENCE(0.9)", "!SEQUENCE dimensions must be positive integers"},
        {"=SEQUENCE(1/0)", "E#DIV/0!"},
        {"=SEQUENCE(2, NA())", "E#N/A"},
        {"=ISERROR(SEQUENCE(#REF!, 2))", "B1"},
        {"=SEQUENCE(2, 2, 1/0)", "!#DIV/0!"},
        {"=SEQUENCE(TRUE)", "!SEQUENCE dimensions must be positive integers"},
        {"=SEQUENCE(\" 3 \")", "[I1; I2; I3]"},
        {"=SEQUENCE(\"x\")", "!SEQUENCE dimensions must be positive integers"},
        {"=SEQUENCE(3, , 5)", "!SEQUENCE dimensions must be positive integers"},
        {"=SEQUENCE(2, 2, A1)", "!Cannot convert 'x' to a number"},
        {"=SEQUENCE(100000000000000000000000000000)", "!SEQUENCE dimension is too large"},
        // Refused before anything is allocated.
        {"=SEQUENCE(1000000, 1000000)", "!SEQUENCE dimensions are too large"},
        {"=SEQUENCE(10000001)", "!SEQUENCE dimensions are too large"},
        {"=SEQUENCE()", "!SEQUENCE requires at least 1 argument"},
    });
}

TEST(RandArray, DrawsKindsAndFailures) {
    const CellMap cells = make_cells({{"A1", S("FALSE")}});
    check_table(cells, {
        {"=RANDARRAY(1, 1, 5)", "!RANDARRAY: max must be >= min"},
        {"=RANDARRAY(1, 1, 5, 5)", "F5"},
        {"=RANDARRAY(0)", "!RANDARRAY dimensions must be positive integers"},
        {"=ROWS(RANDARRAY(2.7, 1.2))", "I2"},
        {"=RANDARRAY(NA())", "E#N/A"},
        {"=RANDARRAY(100000, 1000)", "!RANDARRAY dimensions are too large"},
        {"=RANDARRAY(1, 1, \"a\")", "!Cannot convert 'a' to a number"},
    });
    auto one = run("=RANDARRAY()", cells);
    ASSERT_TRUE(one && one->is_float());
    EXPECT_TRUE(one->as_float() >= 0.0 && one->as_float() < 1.0);
    auto dice = run("=RANDARRAY(2, 3, 1, 6, TRUE)", cells);
    ASSERT_TRUE(dice && dice->is_array());
    ASSERT_EQ(dice->as_array().size(), 6u);
    for (const Variant& v : dice->as_array()) {
        ASSERT_TRUE(v.is_integer());
        EXPECT_TRUE(v.as_integer() >= 1 && v.as_integer() <= 5);
    }
    // Any non-empty text switches whole numbers on, even FALSE.
    auto text_switch = run("=RANDARRAY(1, 1, 0, 10, A1)", cells);
    ASSERT_TRUE(text_switch);
    EXPECT_TRUE(text_switch->is_integer());
}

TEST(RandomGenerator, XorshiftStepFromAKnownState) {
    eval::set_rand_state(1);
    EXPECT_EQ(eval::next_rand_f64(), 528452.0 * std::ldexp(1.0, -53));
    EXPECT_EQ(eval::rand_state(), 1082269761u);
    // A fresh thread state is seeded from the clock and never stays 0.
    eval::set_rand_state(0);
    const double r = eval::next_rand_f64();
    EXPECT_NE(eval::rand_state(), 0u);
    EXPECT_TRUE(r >= 0.0 && r < 1.0);
}

}  // namespace
}  // namespace korvane::formula::testing
