// TAKE, DROP, TOCOL, TOROW, TRIMRANGE, HSTACK, VSTACK, EXPAND, WRAPCOLS and WRAPROWS.
#include <gtest/gtest.h>

#include "support.hpp"

namespace korvane::formula::testing {
namespace {

using types::ExcelError;

// Checks the functions that cut, flatten, trim, join, pad and wrap arrays, by comparing the text
// form of each result with a literal. Two tests draw on the grid from twelve, the other two build
// cells of their own, and all of them pass their tables to check_table, which evaluates each
// formula by run and by run_cross_sheet. Many rows concern the edges: counts past the data,
// fractions, empty arguments, results with nothing left, and sizes over the element limit.
struct Case {
    const char* formula;
    const char* expected;
};

void check_table(const CellMap& cells, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(show(run(c.formula, cells)), c.expected) << c.formula;
        // This comparison runs even if the one before it failed, so the output shows whether one
        // route or both went wrong.
        EXPECT_EQ(run_cross_sheet(c.formula, cells), c.expected) << c.formula << " (cross-sheet)";
    }
}

// Builds a fresh map on each call, so a test may change its copy without touching another's. A1:C4
// holds 1 to 12 row by row, which lets an expected value be read back to its cell.
CellMap twelve() {
    // E descends so that SORT visibly changes it. G1:I2 mixes the cases the ignore modes must tell
    // apart: H1 is left empty, H2 is an error value and I2 is an empty text.
    CellMap m = make_cells({{"E1", I(5)}, {"E2", I(4)}, {"E3", I(3)}, {"E4", I(2)}, {"E5", I(1)},
                            {"G1", I(1)}, {"I1", I(3)}, {"G2", I(1)}, {"H2", E(ExcelError::NA)}, {"I2", S("")}});
    for (uint32_t r = 1; r <= 4; ++r)
        for (uint32_t c = 1; c <= 3; ++c) m[types::CellCoord{r, c}] = types::CellContent(I((r - 1) * 3 + c));
    return m;
}

// A negative count works from the end: TAKE with -1, -2 keeps the last row and the last two
// columns, 11 and 12, and DROP with -3, 2 leaves row 1 of column C, 3. TAKE with more rows than
// there are returns them all, but a DROP of everything is #CALC!.
TEST(TakeDrop, CountsClampsAndFailures) {
    check_table(twelve(), {
        {"=TAKE(A1:C4, 2)", "[I1 I2 I3; I4 I5 I6]"},
        {"=TAKE(A1:C4, -1, -2)", "[I11 I12]"},
        {"=TAKE({1,2,3;4,5,6}, -1)", "[I4 I5 I6]"},
        {"=TAKE(A1:C4, 10)", "[I1 I2 I3; I4 I5 I6; I7 I8 I9; I10 I11 I12]"},
        {"=TAKE(C4:A1, 1, 1)", "I1"},
        {"=DROP(A1:C4, 1)", "[I4 I5 I6; I7 I8 I9; I10 I11 I12]"},
        {"=DROP(A1:C4, -3, 2)", "I3"},
        // Counts are cut toward zero; a result with nothing left in it is #CALC!.
        {"=DROP(A1:C4, 1.7)", "[I4 I5 I6; I7 I8 I9; I10 I11 I12]"},
        {"=DROP(A1:C4, -3.9, 2.2)", "I3"},
        {"=TAKE(A1:C4, 1.5)", "[I1 I2 I3]"},
        {"=TAKE(A1:C4, -1.5, -2.9)", "[I11 I12]"},
        {"=DROP(A1:C4, 4)", "E#CALC!"},
        {"=DROP(A1:C4, -9)", "E#CALC!"},
        {"=DROP(A1:C4, 1, 3)", "E#CALC!"},
        {"=TAKE(A1:C4, 0)", "E#CALC!"},
        {"=TAKE(A1:C4, 0.5)", "E#CALC!"},
        {"=DROP(A1:C4, 0)", "[I1 I2 I3; I4 I5 I6; I7 I8 I9; I10 I11 I12]"},
        {"=DROP(A1:C4, 1, 0)", "[I4 I5 I6; I7 I8 I9; I10 I11 I12]"},
        {"=TAKE(A1:C4, 1, 0)", "E#CALC!"},
        {"=TAKE(A1:C4, , 2)", "!TAKE/DROP row or column count must be an integer"},
        // An error value as a count is the answer.
        {"=TAKE(A1:C4, 1/0)", "E#DIV/0!"},
        {"=DROP(A1:C4, 1, NA())", "E#N/A"},
        {"=TAKE(A1:C4, \" 1 \")", "[I1 I2 I3]"},
        {"=TAKE(A1:C4, \"one\")", "!TAKE/DROP row or column count must be an integer"},
        // A nested array function's result keeps its shape: SORT of a column is a column.
        {"=TAKE(SORT(E1:E5), 2)", "[I1; I2]"},
        {"=TAKE(SORT(E1:E5), 1, 2)", "I1"},
        // An error operand makes the whole operation one #VALUE!, a single value here.
        {"=TAKE(SEQUENCE(3, 2)+#VALUE!, 1)", "E#VALUE!"},
        {"=DROP(SEQUENCE(3, 2)+#VALUE!, 1)", "E#CALC!"},
        {"=TAKE(A1:C4)", "!TAKE requires 2 or 3 arguments"},
        {"=DROP(A1:C4, 1, 1, 1)", "!DROP requires 2 or 3 arguments"},
    });
}

// Mode 1 skips blanks, 2 skips errors and 3 skips both. An empty text is not a blank, so I2
// survives mode 3 as S. The third argument switches the scan from rows to columns: A1:B2 reads 1,
// 2, 4, 5 or 1, 4, 2, 5.
TEST(ToColToRow, ScanOrderAndIgnoreModes) {
    check_table(twelve(), {
        {"=TOCOL(A1:B2)", "[I1; I2; I4; I5]"},
        {"=TOCOL(A1:B2, 0, TRUE)", "[I1; I4; I2; I5]"},
        {"=TOROW(A1:B2, 0, TRUE)", "[I1 I4 I2 I5]"},
        {"=TOCOL(G1:I1, 1)", "[I1; I3]"},
        {"=TOCOL(G2:I2, 2)", "[I1; S]"},
        {"=TOCOL(G1:I2, 3)", "[I1; I3; I1; S]"},
        {"=TOCOL(G1:I2, , TRUE)", "[I1; I1; _; E#N/A; I3; S]"},
        {"=TOCOL(A1:B2, 4)", "E#VALUE!"},
        {"=TOCOL(A1:B2, 1.5)", "E#VALUE!"},
        {"=TOCOL(A1:B2, \"x\")", "!Cannot convert 'x' to a number"},
        {"=TOROW()", "!TOROW requires 1 to 3 arguments"},
    });
}

TEST(TrimRange, LeadingAndTrailingBlanks) {
    // The two cells lie on a diagonal, so the trimmed block B2:C3 keeps blanks inside it, and each
    // side of A1:D5 has something to trim.
    const CellMap cells = make_cells({{"B2", I(1)}, {"C3", I(2)}});
    // Mode 1 trims the leading side, 2 the trailing side, 0 neither, and both sides are trimmed
    // when the argument is left out. An empty argument is not the same as one left out: it acts as
    // 0, so the row with ", , 0" keeps all five rows.
    check_table(cells, {
        {"=TRIMRANGE(A1:D5)", "[I1 _; _ I2]"},
        {"=TRIMRANGE(A1:D5, 1)", "[I1 _; _ I2; _ _; _ _]"},
        {"=TRIMRANGE(A1:D5, 2, 1)", "[_ _ _; I1 _ _; _ I2 _]"},
        {"=TRIMRANGE(A1:D5, , 0)", "[_ _ _ _; _ I1 _ _; _ _ I2 _; _ _ _ _; _ _ _ _]"},
        {"=TRIMRANGE(F10:G12)", "_"},
        {"=TRIMRANGE(A1:D5, 4)", "!TRIMRANGE trim_rows must be an integer from 0 to 3"},
        {"=TRIMRANGE(A1:D5, 3, 0.5)", "!TRIMRANGE trim_cols must be an integer from 0 to 3"},
    });
}

// HSTACK and VSTACK fill short inputs with #N/A, and so does EXPAND unless given a pad value,
// while WRAPROWS and WRAPCOLS leave the missing places empty. EXPAND cannot shrink: a size below
// the data's is #NUM!.
TEST(Stacking, PaddingShapesAndSizeBound) {
    const CellMap cells = make_cells({{"A1", I(1)}, {"A2", I(2)}, {"A3", I(3)}, {"B1", I(10)}, {"B2", I(20)},
                                      {"C1", I(30)}, {"C2", I(10)}, {"C3", I(20)}, {"D1", I(40)},
                                      {"E1", I(1)}, {"E2", I(2)}, {"E3", I(3)}, {"E4", I(4)}, {"E5", I(5)}});
    // Wrapping 5 values by 2 needs three lines, the last one padded. The wrap count is cut toward
    // zero before it is tested, so 2.9 acts as 2 and 0.5 becomes 0 and is refused. The size
    // messages show how shapes combine: HSTACK takes the larger row count and adds the columns,
    // 1000000 x (1+11), while VSTACK adds the rows and takes the larger column count, 1000001 x
    // 11.
    check_table(cells, {
        {"=HSTACK(A1:A3, B1:B2)", "[I1 I10; I2 I20; I3 E#N/A]"},
        {"=HSTACK(A1:B1, C1)", "[I1 I10 I30]"},
        {"=HSTACK(A1:A2, SORT(C1:C3))", "[I1 I10; I2 I20; E#N/A I30]"},
        {"=VSTACK(A1:B1, C1)", "[I1 I10; I30 E#N/A]"},
        {"=VSTACK(A1:A2, C1:D1)", "[I1 E#N/A; I2 E#N/A; I30 I40]"},
        {"=VSTACK({1,2}, {3;4})", "[I1 I2; I3 E#N/A; I4 E#N/A]"},
        {"=VSTACK(SEQUENCE(3, 2)+#VALUE!, A1)", "[E#VALUE!; I1]"},
        {"=EXPAND(A1:B2, 3)", "[I1 I10; I2 I20; E#N/A E#N/A]"},
        {"=EXPAND(A1:B2, 3, 3, 0)", "[I1 I10 I0; I2 I20 I0; I0 I0 I0]"},
        {"=EXPAND(A1:B2, 1)", "E#NUM!"},
        {"=EXPAND(A1:B2, 2, 1)", "E#NUM!"},
        {"=EXPAND(A1:B2, 0)", "!EXPAND rows must be a positive integer"},
        {"=EXPAND(A1:B2, 3, , 0)", "!EXPAND columns must be a positive integer"},
        {"=EXPAND(SEQUENCE(3, 2)+#VALUE!, 5)", "[E#VALUE!; E#N/A; E#N/A; E#N/A; E#N/A]"},
        {"=WRAPROWS(E1:E5, 2)", "[I1 I2; I3 I4; I5 _]"},
        {"=WRAPCOLS(E1:E5, 2)", "[I1 I3 I5; I2 I4 _]"},
        {"=WRAPCOLS(E1:E5, 2, 0)", "[I1 I3 I5; I2 I4 I0]"},
        {"=WRAPROWS(E1:E5, 2.9)", "[I1 I2; I3 I4; I5 _]"},
        {"=WRAPROWS(E1:E4, 2)", "[I1 I2; I3 I4]"},
        {"=WRAPROWS(E1:E5, 0.5)", "!WRAPROWS: wrap_count must be > 0"},
        {"=WRAPCOLS(E1:E5, -3)", "!WRAPCOLS: wrap_count must be > 0"},
        {"=WRAPCOLS(E1:E5, \"x\")", "!Cannot convert 'x' to a number"},
        // Sizes are refused before anything is allocated.
        {"=WRAPCOLS(E1:E5, 1000000000000)", "!Array result too large (1000000000000 x 1 elements); maximum is 10,000,000"},
        {"=WRAPROWS(E1:E5, 1000000000000)", "!Array result too large (1 x 1000000000000 elements); maximum is 10,000,000"},
        {"=EXPAND(A1:B2, 100000, 1000)", "!Array result too large (100000 x 1000 elements); maximum is 10,000,000"},
        {"=HSTACK(A1:A1000000, A1:K1)", "!Array result too large (1000000 x 12 elements); maximum is 10,000,000"},
        {"=VSTACK(A1:A1000000, A1:K1)", "!Array result too large (1000001 x 11 elements); maximum is 10,000,000"},
        {"=HSTACK()", "!HSTACK requires at least 1 argument"},
        {"=EXPAND(A1:B2)", "!EXPAND requires 2 to 4 arguments"},
        {"=WRAPROWS(E1:E5)", "!WRAPROWS requires 2 arguments"},
    });
}

}  // namespace
}  // namespace korvane::formula::testing
