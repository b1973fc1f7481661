// COUNT, COUNTA, COUNTBLANK, AVERAGE, AVERAGEA, MAX, MIN, MAXA, MINA, the A rule and the reading
// of whole columns and rows.
#include <gtest/gtest.h>

#include "formula/eval/collect.hpp"
#include "stat_support.hpp"

namespace korvane::formula::testing {
namespace {

using types::ExcelError;

TEST(StatCount, CountTakesTypedValuesUnlikeReferences) {
    const CellMap cells = make_cells({{"A1", I(1)}, {"A2", S("2")}, {"A3", B(true)}, {"A4", E(ExcelError::NA)}, {"A5", I(5)},
                                      {"B1", Variant::date(45000)}, {"C1", Variant::array({I(1), S("2"), B(true), Variant::date(3)})}});
    run_stat_cases(cells, {
        {"=COUNT(1, \"2\", TRUE, \"x\")", "I3"},
        {"=COUNT()", "I0"},
        {"=COUNT(A1:A3)", "I1"},
        // A text or a logical value in a cell is not counted, however the reference to it is
        // written or built; only a typed value is converted.
        {"=COUNT(A2)", "I0"},
        {"=COUNT(A3)", "I0"},
        {"=COUNT(A1)", "I1"},
        {"=COUNT(INDEX(A1:A5, 2))", "I0"},
        {"=COUNT(INDEX(A1:A5, 3))", "I0"},
        {"=COUNT(INDEX(A1:A5, 5))", "I1"},
        {"=COUNT(OFFSET(A1, 1, 0))", "I0"},
        {"=COUNT(INDIRECT(\"A2\"))", "I0"},
        {"=COUNT(INDIRECT(\"B1\"))", "I1"},
        {"=COUNT(A1:INDEX(A1:A5, 2))", "I1"},
        {"=COUNT(INDEX(A1:A5, 9), INDIRECT(\"bad\"), A4, 1)", "I1"},  // error values count nothing
        {"=COUNT(INDIRECT(\"A:A\"))", "I2"},
        {"=COUNTA(INDEX(A1:A5, 2), INDEX(A1:A5, 6), A6)", "I2"},  // the text and the #REF! of INDEX past A5
        {"=SUM(INDEX(A1:A5, 2), OFFSET(A1, 2, 0), 1)", "I1"},
        {"=SUM(INDIRECT(\"bad\"))", "E#REF!"},
        {"=AVERAGE(INDEX(A1:A5, 2))", "E#DIV/0!"},
        {"=COUNT(A4:A5)", "I1"},
        {"=COUNT(C1)", "I2"},
        {"=COUNT(A1:C1)", "I4"},   // a range cell holding an array counts its number elements
        {"=COUNTA(A1:C1)", "I6"},  // and its elements that are not empty
        {"=COUNT(B1, OFFSET(A1, 0, 0, 5, 1))", "I3"},
        // An argument that fails to evaluate is an error value, which counts nothing; a range
        // past the reading limit still ends the formula.
        {"=COUNT(1, \"a\"+1, 2)", "I2"},
        {"=COUNT(1, A1:A2000000)", "!Range too large (2000000 cells); maximum is 1,000,000"},
        {"=COUNT(A:A)", "I2"},
        {"=COUNTA(A1:A6)", "I5"},
        {"=COUNTA()", "I0"},
        {"=COUNTBLANK(A1:A6, B1:B3, \"\", 0)", "I4"},
        // COUNTA counts an error value, also one an argument fails with: a reference that names
        // no cells, a conversion that fails.
        {"=COUNTA(INDIRECT(\"bad\"))", "I1"},
        {"=COUNTA(\"a\"+1, 1/0, NA(), A4)", "I4"},
        {"=COUNTA(A4:A5, INDIRECT(\"A1:A3\"))", "I5"},
        {"=COUNTBLANK(A4:A7)", "I2"},
    });
}

TEST(StatCount, WholeColumnsAndRowsFoldOverStoredCells) {
    const CellMap cells = make_cells({{"A1", I(1)}, {"A3", S("")}, {"C2", I(4)}, {"F1", I(2)}});
    run_stat_cases(cells, {
        // The whole column holds 1,048,576 cells: two stored, one of them blank.
        {"=COUNTBLANK(A:A)", "I1048575"},
        {"=COUNTBLANK(1:1)", "I16382"},
        {"=COUNTA(1:100)", "I4"},
        {"=SUM(1:100)", "I7"},
        {"=COUNT(A:C)", "I2"},
        {"=AVERAGE(1:2)", "F2.3333333333333335"},
    });
    // The block a whole row is read over stops at its rightmost stored cell.
    auto rows = parser::parse("=SUM(2:3)");
    ASSERT_TRUE(rows);
    eval::CellMapSource source(cells);
    auto block = eval::range_block(rows->children[0], source);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->right, 3u);
    EXPECT_EQ(block->left, 1u);
}

TEST(StatCount, AveragesAndTheARule) {
    const CellMap cells = make_cells({{"A1", I(1)}, {"A2", I(2)}, {"A3", S("x")}, {"A4", B(true)}, {"B1", I(1)}, {"B2", E(ExcelError::NA)},
                                      {"C1", I(1)}, {"C2", S("x")}, {"C3", B(true)}, {"D1", E(ExcelError::DivZero)}});
    run_stat_cases(cells, {
        {"=AVERAGE(2, 4)", "F3"},
        {"=AVERAGE(A1:A4)", "F1.5"},
        // A single cell is read as a reference: a blank, a text or a logical value there is no
        // number.
        {"=AVERAGE(E1)", "E#DIV/0!"},
        {"=AVERAGE(A3)", "E#DIV/0!"},
        {"=AVERAGE(A4, A2)", "F2"},
        {"=AVERAGE(B1, E1)", "F1"},
        {"=AVERAGE(B2, B1)", "E#N/A"},
        {"=AVERAGE(E1:E2)", "E#DIV/0!"},
        {"=AVERAGE(\"x\")", "E#VALUE!"},
        {"=AVERAGE(\"3\")", "F3"},
        {"=AVERAGE(TRUE)", "F1"},
        {"=AVERAGE(B1:B2)", "E#N/A"},
        {"=AVERAGEA(C1:C4)", "F0.6666666666666666"},
        // Nothing to average is #DIV/0!, as AVERAGE gives it.
        {"=AVERAGEA(E1:E3)", "E#DIV/0!"},
        {"=AVERAGEA(D1)", "E#DIV/0!"},
        // A text inside an array counts 0 as one in a cell does, a number written as text
        // too; only a single text given directly counts its number.
        {"=AVERAGEA({1,\"2\",TRUE}, \"0\")", "F0.5"},
        {"=AVERAGEA({2,\"a\",4,\"5\"})", "F1.5"},
        {"=AVERAGEA(\"5\", 1)", "F3"},
        {"=AVERAGEA(IF(A1:A2 > 1, \"4\", 2))", "F1"},
    });
    std::vector<double> out;
    const Variant nested = Variant::array({I(1), Variant::array({S("2"), B(true)}), E(ExcelError::NA), I(7)});
    EXPECT_EQ(eval::append_a_value(nested, out), ExcelError::NA);
    EXPECT_EQ(out, (std::vector<double>{1, 2, 1}));
}

TEST(StatCount, ExtremesOfNothingAreZero) {
    const CellMap cells = make_cells({{"A1", S("abc")}, {"A2", S("def")}, {"B1", I(3)}, {"B2", E(ExcelError::NA)}, {"B3", I(9)},
                                      {"C1", F(std::nan(""))}, {"C2", I(-2)}, {"D1", Variant::date(40000)}, {"D2", B(true)},
                                      {"F1", S("7")}, {"F2", I(-1)}});
    run_stat_cases(cells, {
        {"=MAX(A1:A2)", "I0"},
        {"=MIN(E1:E5)", "I0"},
        {"=MAXA(A1:A2)", "I0"},
        {"=MINA(E1:E5)", "I0"},
        {"=MAX(A1)", "I0"},  // a text in a referenced cell is skipped
        {"=MAX(TRUE, 0.5)", "I1"},
        {"=MAX(\"7\", 2)", "I7"},
        {"=MAX(B1:B3)", "E#N/A"},
        {"=MIN(C1:C2)", "I-2"},  // a NaN never replaces a number
        {"=MAX(D1:D2)", "I40000"},  // the date counts, the logical value not
        {"=MAXA(D1:D2)", "I40000"},
        // A number written as text in a referenced cell counts 0, as any text there does.
        {"=MAXA(B1, E1:E2, F1:F2)", "I3"},
        {"=MAXA(F1:F2)", "I0"},
        {"=MAXA(F1)", "I0"},
        {"=MAXA(\"7\", 2)", "I7"},
        {"=MAXA({2,\"7\"})", "I2"},
        {"=MAXA(INDEX(F1:F2, 1))", "I0"},
        {"=MINA(A1:A2, 5)", "I0"},
        {"=MIN(2.5, 7)", "F2.5"},
    });
}

// A reference argument that an edit deleted (#REF! in its place) gives #REF! in the functions
// that read its cells, where it read as one value: SUBTOTAL(3, #REF!) counted it, COUNTBLANK
// found no blank, CELL("row", #REF!) was row 1, AGGREGATE's error-ignoring options passed over
// it and FREQUENCY counted it as no data. An error held in a cell is still read as before.
TEST(StatCount, ADeletedReferenceArgumentIsRefError) {
    const CellMap cells = make_cells({{"A1", I(1)}, {"A2", E(ExcelError::Ref)}, {"A3", I(3)}});
    run_stat_cases(cells, {
        {"=SUBTOTAL(3, #REF!)", "E#REF!"},
        {"=SUBTOTAL(2, #REF!)", "E#REF!"},
        {"=SUBTOTAL(103, A1:A3, #REF!)", "E#REF!"},
        {"=COUNTBLANK(#REF!)", "E#REF!"},
        {"=COUNTBLANK(A1:A4, #REF!)", "E#REF!"},
        {"=CELL(\"row\", #REF!)", "E#REF!"},
        {"=CELL(\"address\", #REF!)", "E#REF!"},
        {"=AGGREGATE(9, 6, #REF!)", "E#REF!"},
        {"=AGGREGATE(3, 6, A1:A3, #REF!)", "E#REF!"},
        {"=AGGREGATE(14, 6, #REF!, 1)", "E#REF!"},
        {"=AGGREGATE(9, 0, #REF!)", "E#REF!"},
        {"=FREQUENCY(#REF!, {1, 2})", "E#REF!"},
        {"=FREQUENCY(A1:A3, #REF!)", "E#REF!"},
        // The order statistics too: LARGE and SMALL gave #NUM!, RANK 1, PERCENTILE, QUARTILE and
        // PERCENTRANK failed or gave #NUM! as if given no numbers, MODE gave #NUM!.
        {"=LARGE(#REF!, 1)", "E#REF!"},
        {"=SMALL(#REF!, 1)", "E#REF!"},
        {"=RANK(3, #REF!)", "E#REF!"},
        {"=RANK.EQ(3, #REF!)", "E#REF!"},
        {"=RANK.AVG(3, #REF!)", "E#REF!"},
        {"=PERCENTILE(#REF!, 0.5)", "E#REF!"},
        {"=PERCENTILE.EXC(#REF!, 0.5)", "E#REF!"},
        {"=QUARTILE(#REF!, 1)", "E#REF!"},
        {"=PERCENTRANK(#REF!, 3)", "E#REF!"},
        {"=PERCENTRANK.EXC(#REF!, 3)", "E#REF!"},
        {"=MODE(A1:A3, #REF!)", "E#REF!"},
        {"=IFERROR(COUNTBLANK(#REF!), -1)", "I-1"},
        {"=LARGE(A1:A3, 1)", "I3"},
        {"=RANK(3, A1:A3)", "I1"},
        // Errors in cells: counted, skipped or given as each function has it.
        {"=SUBTOTAL(3, A1:A3)", "I3"},
        {"=AGGREGATE(9, 6, A1:A3)", "I4"},
        {"=AGGREGATE(14, 6, A1:A3, 1)", "I3"},
        {"=COUNTBLANK(A1:A4)", "I1"},
        {"=CELL(\"row\", A3)", "I3"},
    });
}

// The variance family, the paired statistics, the regressions and the tests read a reference
// argument that an edit deleted (#REF! in its place) as #REF!, as spreadsheets give it after the
// deletion: VAR and STDEV gave #DIV/0! as if given no numbers, CORREL, COVAR, SLOPE and the
// SUMX2MY2 family #DIV/0! or #N/A, LINEST #NUM!. Error values in the cells of a range are still
// skipped. COUNT and COUNTA keep reading #REF! as an error value given to them (0 and 1), as
// Excel documents them and as LibreOffice reads the formula a deletion stored in a file.
TEST(StatCount, DeletedReferencesInDispersionAndPairs) {
    const CellMap cells = make_cells({{"A1", I(1)}, {"A2", E(ExcelError::Ref)}, {"A3", I(3)},
                                      {"B1", I(2)}, {"B2", I(5)}, {"B3", I(7)}});
    run_stat_cases(cells, {
        {"=VAR(#REF!)", "E#REF!"},
        {"=VAR.S(A1:A3, #REF!)", "E#REF!"},
        {"=VAR.P(#REF!)", "E#REF!"},
        {"=VARP(#REF!)", "E#REF!"},
        {"=STDEV(#REF!)", "E#REF!"},
        {"=STDEV.S(#REF!)", "E#REF!"},
        {"=STDEV.P(#REF!)", "E#REF!"},
        {"=STDEVP(#REF!)", "E#REF!"},
        {"=CORREL(#REF!, B1:B3)", "E#REF!"},
        {"=PEARSON(B1:B3, #REF!)", "E#REF!"},
        {"=COVAR(#REF!, B1:B3)", "E#REF!"},
        {"=COVARIANCE.P(#REF!, B1:B3)", "E#REF!"},
        {"=COVARIANCE.S(B1:B3, #REF!)", "E#REF!"},
        {"=SLOPE(#REF!, B1:B3)", "E#REF!"},
        {"=INTERCEPT(B1:B3, #REF!)", "E#REF!"},
        {"=RSQ(#REF!, B1:B3)", "E#REF!"},
        {"=STEYX(#REF!, B1:B3)", "E#REF!"},
        {"=FORECAST(2, #REF!, B1:B3)", "E#REF!"},
        {"=FORECAST.LINEAR(2, B1:B3, #REF!)", "E#REF!"},
        {"=SUMXMY2(#REF!, B1:B3)", "E#REF!"},
        {"=SUMX2MY2(#REF!, {1,2,3})", "E#REF!"},
        {"=SUMX2PY2(B1:B3, #REF!)", "E#REF!"},
        {"=LINEST(#REF!)", "E#REF!"},
        {"=LOGEST(B1:B3, #REF!)", "E#REF!"},
        {"=T.TEST(#REF!, B1:B3, 2, 1)", "E#REF!"},
        {"=F.TEST(B1:B3, #REF!)", "E#REF!"},
        {"=Z.TEST(#REF!, 2)", "E#REF!"},
        {"=CHISQ.TEST(#REF!, B1:B3)", "E#REF!"},
        {"=PROB(#REF!, {0.5,0.5}, 1)", "E#REF!"},
        // A cell's error is skipped by VAR; COUNT and COUNTA read #REF! as any error value.
        {"=VAR(A1:A3)", "F2"},
        {"=COUNT(A1:A3, #REF!)", "I2"},
        {"=COUNTA(1, #REF!)", "I2"},
        {"=IFERROR(VAR(#REF!), -1)", "I-1"},
    });
}

}  // namespace
}  // namespace korvane::formula::testing
