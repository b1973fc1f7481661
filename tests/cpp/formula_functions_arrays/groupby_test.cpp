// GROUPBY and PIVOTBY.
#include <gtest/gtest.h>

#include "support.hpp"

namespace korvane::formula::testing {
namespace {

// Runs tables of GROUPBY and PIVOTBY formulas over small in-memory sheets and compares the text
// form of each result with a literal. check_table sends each table row down two routes, run with
// show and run_cross_sheet, and holds both to the same string. The tests share no state: each
// builds its own cells, and no row depends on an earlier one. In the expected strings semicolons
// part rows and spaces part columns, _ is an empty place, E# opens an error value that sits in the
// result, and a leading ! opens the message of a call that failed as a whole.
struct Case {
    const char* formula;
    const char* expected;
};

void check_table(const CellMap& cells, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        // A mismatch in EXPECT_EQ does not end the test, so one run reports each wrong row of the
        // table, and the streamed formula tells which row it was.
        EXPECT_EQ(show(run(c.formula, cells)), c.expected) << c.formula;
        // The second route is compared without show, and the suffix tells its failures from those
        // of the first. A change that reaches only one route therefore fails here.
        EXPECT_EQ(run_cross_sheet(c.formula, cells), c.expected) << c.formula << " (cross-sheet)";
    }
}

// Groups come out in the order in which their keys are first met unless a sort is given, and text
// keys match without regard to case under the spelling met first. Rows 1 and 3 hold b and B, so
// SUM gives Sb I4 from 1+3, ahead of Sa I11 from 2+4+5. With the sort {1,-1} the first key ascends
// and the second descends, which puts a/y before a/w.
TEST(GroupBy, GroupsTotalsSortsAndFunctions) {
    // Column C holds a text in row 5, the only row of group c. That leaves the group without a
    // number: SUM gives 0, AVERAGE gives #DIV/0!, COUNTA gives 1, and MAX fails the whole call.
    const CellMap cells = make_cells({
        {"A1", S("b")}, {"B1", S("x")}, {"C1", I(1)}, {"D1", I(10)},
        {"A2", S("a")}, {"B2", S("y")}, {"C2", I(2)}, {"D2", I(20)},
        {"A3", S("B")}, {"B3", S("x")}, {"C3", I(3)}, {"D3", I(30)},
        {"A4", S("a")}, {"B4", S("y")}, {"C4", I(4)}, {"D4", I(40)},
        {"A5", S("c")}, {"B5", S("z")}, {"C5", S("t")}, {"D5", I(50)},
        {"A6", S("a")}, {"B6", S("w")}, {"C6", I(5)}, {"D6", I(60)},
    });
    // An HSTACK list puts the functions side by side, function by function and then column by
    // column: for b that is SUM 4 and 40, then AVERAGE 2 and 20. A two-parameter LAMBDA gets the
    // group's values and then the whole value column, so COUNTA(t) is 6 for each group. At depth 2
    // the subtotal of a, 11, covers both of its separated rows and is written once, after the last
    // of them, or before the first when the depth is negative. An empty fourth argument is
    // #VALUE!, while leaving it out is accepted.
    check_table(cells, {
        {"=GROUPBY(A1:A6, C1:C6, SUM)", "[Sb I4; Sa I11; Sc I0]"},
        {"=GROUPBY(A1:A6, C1:C6, \"sum\", 0, 0, 1)", "[Sa I11; Sb I4; Sc I0]"},
        {"=GROUPBY(A1:A6, C1:C6, SUM, 0, 0, -1)", "[Sc I0; Sb I4; Sa I11]"},
        {"=GROUPBY(A1:A6, C1:C6, SUM, 0, 0, 2)", "E#VALUE!"},
        {"=GROUPBY(A1:B6, C1:C6, SUM, 0, 0, {1,-1})", "[Sa Sy I6; Sa Sw I5; Sb Sx I4; Sc Sz I0]"},
        {"=GROUPBY(A1:B6, C1:C6, SUM, 0, 0, {1,-1,1})", "E#VALUE!"},
        {"=GROUPBY(A1:A6, C1:C6, SUM, 0, 1)", "[Sb I4; Sa I11; Sc I0; STotal I15]"},
        {"=GROUPBY(A1:A6, C1:C6, SUM, 0, -1)", "[STotal I15; Sb I4; Sa I11; Sc I0]"},
        {"=GROUPBY(A1:A6, C1:C6, SUM, , 1)", "E#VALUE!"},
        {"=GROUPBY(A1:A6, C1:C6, SUM, 4)", "E#VALUE!"},
        {"=GROUPBY(A1:A6, C1:C6, SUM, 0, 3)", "E#VALUE!"},
        {"=GROUPBY(A1:A6, C1:C6, SUM, 2)", "[SField1 SValues; Sb I4; Sa I11; Sc I0]"},
        {"=GROUPBY(A1:A6, C1:C6, SUM, 1)", "[Sb I1; Sa I11; SB I3; Sc I0]"},
        {"=GROUPBY(A1:A6, C1:D6, HSTACK(SUM, AVERAGE), 2)",
         "[SField1 SValue1-1 SValue1-2 SValue2-1 SValue2-2; Sb I4 I40 F2 F20; Sa I11 I120 F3.6666666666666665 F40; "
         "Sc I0 I50 E#DIV/0! F50]"},
        // A VSTACK list writes each row once per function.
        {"=GROUPBY(A1:A6, C1:D6, VSTACK(SUM, COUNT), 2, 1)",
         "[SField1 SValue1 SValue2; Sb I4 I40; Sb I2 I2; Sa I11 I120; Sa I3 I3; Sc I0 I50; Sc I0 I1; STotal I15 I210; STotal I5 I6]"},
        {"=GROUPBY(A1:A6, C1:C6, MAX)", "!GROUPBY: MAX has no numeric values"},
        {"=GROUPBY(A1:A6, C1:C6, AVERAGE)", "[Sb F2; Sa F3.6666666666666665; Sc E#DIV/0!]"},
        {"=GROUPBY(A1:A6, C1:C6, COUNTA)", "[Sb I2; Sa I3; Sc I1]"},
        {"=GROUPBY(A1:A6, D1:D6, PRODUCT)", "[Sb I300; Sa I48000; Sc I50]"},
        {"=GROUPBY(A1:A6, C1:C6, \"nonsense\", 0, 0, 1, A1:A6=\"zz\")", "_"},
        {"=GROUPBY(A1:A6, C1:C6, SUM, 0, 0, 1, A1:A6=\"a\")", "[Sa I11]"},
        {"=GROUPBY(A1:A6, C1:C6, SUM, 0, 0, 1, A1:A5=\"a\")", "E#VALUE!"},
        {"=GROUPBY(A1:A6, C1:C6, LAMBDA(x, COUNTA(x)))", "[Sb I2; Sa I3; Sc I1]"},
        {"=GROUPBY(A1:A6, C1:C6, LAMBDA(x, t, COUNTA(t)))", "[Sb I6; Sa I6; Sc I6]"},
        {"=GROUPBY(A1:A6, C1:C6, PERCENTOF)", "!GROUPBY: unsupported aggregate PERCENTOF"},
        {"=LET(f, LAMBDA(x, 1), GROUPBY(A1:A6, C1:C6, f))", "!GROUPBY: unsupported aggregate F"},
        {"=GROUPBY(A1:A6, C1:C6, SUM(1))", "E#VALUE!"},
        {"=GROUPBY(A1:A6, C1:C6, 5)", "E#VALUE!"},
        {"=GROUPBY(A1:A6, C1:C6, HSTACK())", "E#VALUE!"},
        {"=GROUPBY(A1:A6, C1:C5, SUM)", "E#VALUE!"},
        // Keys whose shape promises more values than they hold.
        {"=GROUPBY(SEQUENCE(3, 2)+#VALUE!, C1:C3, SUM)", "E#VALUE!"},
        {"=GROUPBY(A1:B6, C1:C6, SUM, 0, 2)",
         "[Sb Sx I4; Sb SSubtotal I4; Sa Sy I6; Sc Sz I0; Sc SSubtotal I0; Sa Sw I5; Sa SSubtotal I11; STotal _ I15]"},
        {"=GROUPBY(A1:B6, C1:C6, SUM, 0, -2)",
         "[STotal _ I15; Sb SSubtotal I4; Sb Sx I4; Sa SSubtotal I11; Sa Sy I6; Sc SSubtotal I0; Sc Sz I0; Sa Sw I5]"},
        {"=GROUPBY(A1:A6, C1:C6)", "!GROUPBY requires 3 to 8 arguments"},
    });
}

// Each body cell aggregates the rows that match its row key and its column key: r1 with x takes
// rows 1 and 5, so 1+5 = 6. A pair without rows still gets a cell, and under SUM it shows 0. With
// two column fields the label row shows only the last one, which is why the same label can stand
// there twice.
TEST(PivotBy, LayoutTotalsSortsAndRelativeTotals) {
    // The three blocks serve different cases. G to J have no header and repeat both keys, K to M
    // start with a text header over numbers, and in Q to T the key a returns after b, so its rows
    // are not adjacent.
    const CellMap cells = make_cells({
        {"G1", S("r1")}, {"H1", S("x")}, {"I1", S("p")}, {"J1", I(1)},
        {"G2", S("r2")}, {"H2", S("x")}, {"I2", S("q")}, {"J2", I(2)},
        {"G3", S("r1")}, {"H3", S("y")}, {"I3", S("p")}, {"J3", I(3)},
        {"G4", S("r2")}, {"H4", S("y")}, {"I4", S("p")}, {"J4", I(4)},
        {"G5", S("r1")}, {"H5", S("x")}, {"I5", S("q")}, {"J5", I(5)},
        {"K1", S("Region")}, {"L1", S("Kind")}, {"M1", S("Amt")},
        {"K2", S("e")}, {"L2", S("p")}, {"M2", I(10)},
        {"K3", S("w")}, {"L3", S("p")}, {"M3", I(20)},
        {"K4", S("e")}, {"L4", S("q")}, {"M4", I(30)},
        {"Q1", S("a")}, {"R1", S("x")}, {"S1", S("c")}, {"T1", I(1)},
        {"Q2", S("b")}, {"R2", S("y")}, {"S2", S("c")}, {"T2", I(2)},
        {"Q3", S("a")}, {"R3", S("z")}, {"S3", S("c")}, {"T3", I(3)},
    });
    // A sort index past the last field means the value: with one row field, 2 orders by the row
    // sums 9 and 6 and puts r2 first, and 3 is #VALUE!. PERCENTOF divides by the column total
    // unless told otherwise, so r1 with x is 6/8 = 0.75; a last argument of 2 divides by the whole
    // data instead, 2 of 5 rows being 0.4. Unlike GROUPBY, a subtotal here follows each run of a
    // key, so a shows its full 4 twice. The size case counts the label row and column: 3200+1 each
    // way.
    check_table(cells, {
        {"=PIVOTBY(G1:G5, H1:H5, J1:J5, SUM)", "[_ Sx Sy; Sr1 I6 I3; Sr2 I2 I4]"},
        {"=PIVOTBY(G1:G5, H1:H5, J1:J5, SUM, 2, 1)", "[_ Sx Sy STotal; Sr1 I6 I3 I9; Sr2 I2 I4 I6]"},
        {"=PIVOTBY(G1:G5, H1:H5, J1:J5, SUM, 2, 0, 1, 1)", "[_ Sx Sy STotal; Sr1 I6 I3 _; Sr2 I2 I4 _; STotal I8 I7 I15]"},
        {"=PIVOTBY(G1:G5, H1:H5, J1:J5, SUM, 2, 0, 1, -1)", "[_ Sx Sy STotal; STotal I8 I7 I15; Sr1 I6 I3 _; Sr2 I2 I4 _]"},
        {"=PIVOTBY(G1:G5, H1:H5, J1:J5, SUM, 0, 0, 1, 1)", "[Sr1 I6 I3 _; Sr2 I2 I4 _; _ I8 I7 I15]"},
        {"=PIVOTBY(G1:G5, H1:H5, J1:J5, SUM, 2, 0, 2)", "[_ Sx Sy; Sr2 I2 I4; Sr1 I6 I3]"},
        {"=PIVOTBY(G1:G5, H1:H5, J1:J5, SUM, 2, 0, -1, 0, -2)", "[_ Sx Sy; Sr2 I2 I4; Sr1 I6 I3]"},
        {"=PIVOTBY(G1:G5, H1:H5, J1:J5, SUM, 2, 0, 0)", "E#VALUE!"},
        {"=PIVOTBY(G1:G5, H1:H5, J1:J5, SUM, 2, 0, 3)", "E#VALUE!"},
        {"=PIVOTBY(G1:G5, H1:H5, J1:J5, SUM, 2, 0, {1,2})", "E#VALUE!"},
        {"=PIVOTBY(G1:G5, H1:I5, J1:J5, SUM, 2, 0, 1, 0, {-1,2})", "[_ Sp Sp Sq; Sr1 I3 I1 I5; Sr2 I4 I0 I2]"},
        {"=PIVOTBY(G1:G5, H1:H5, J1:J5, SUM, )", "E#VALUE!"},
        {"=PIVOTBY(G1:G5, H1:H5, J1:J5, SUM, 2, 0, 1, 0, 1, G1:G5<>\"\", )", "[_ Sx Sy; Sr1 I6 I3; Sr2 I2 I4]"},
        {"=PIVOTBY(G1:G5, H1:H5, J1:J5, SUM, 2, 0, 1, 0, 1, G1:G5=\"r2\")", "[_ Sx Sy; Sr2 I2 I4]"},
        {"=PIVOTBY(G1:G5, H1:H5, J1:J5, SUM, 2, 0, 1, 0, 1, G1:G4=\"r2\")", "E#VALUE!"},
        {"=PIVOTBY(G1:G5, H1:H5, J1:J5, SUM, 2, 2)", "E#VALUE!"},  // depth 2 needs a second row field
        {"=PIVOTBY(G1:G5, H1:H5, J1:J5, PERCENTOF)", "[_ Sx Sy; Sr1 F0.75 F0.42857142857142855; Sr2 F0.25 F0.5714285714285714]"},
        {"=PIVOTBY(G1:G5, H1:H5, J1:J5, LAMBDA(x, t, COUNTA(x)/COUNTA(t)), 2, 0, 1, 0, 1, G1:G5<>\"\", 2)",
         "[_ Sx Sy; Sr1 F0.4 F0.2; Sr2 F0.2 F0.2]"},
        {"=PIVOTBY(G1:G5, H1:H5, J1:J5, SUM, 2, 0, 1, 0, 1, G1:G5<>\"\", 5)", "E#VALUE!"},
        // Totals one level up: with one field per axis, every row of the data, totals included.
        {"=PIVOTBY(G1:G5, H1:H5, J1:J5, LAMBDA(x, t, COUNTA(t)), 2, 1, 1, 1, 1, G1:G5<>\"\", 4)",
         "[_ Sx Sy STotal; Sr1 I5 I5 I5; Sr2 I5 I5 I5; STotal I5 I5 I5]"},
        {"=PIVOTBY(G1:G5, H1:H5, J1:J5, LAMBDA(x, t, COUNTA(t)), 2, 1, 1, 1, 1, G1:G5<>\"\", 3)",
         "[_ Sx Sy STotal; Sr1 I5 I5 I5; Sr2 I5 I5 I5; STotal I5 I5 I5]"},
        {"=PIVOTBY(G1:G5, H1:H5, J1:J5, LAMBDA(x, t, COUNTA(t)), 2, 1, 1, 1, 1, G1:G5<>\"\", 1)",
         "[_ Sx Sy STotal; Sr1 I3 I3 I3; Sr2 I2 I2 I2; STotal I5 I5 I5]"},
        // A header row is detected (text over a number) and dropped; one field each: no label row.
        {"=PIVOTBY(K1:K4, L1:L4, M1:M4, SUM)", "[Se I10 I30; Sw I20 I0]"},
        {"=PIVOTBY(G1:G5, H1:I5, J1:J5, SUM, 2, 0, 1, 2)",
         "[_ Sp Sq SSubtotal Sp SSubtotal STotal; Sr1 I1 I5 I6 I3 I3 _; Sr2 I0 I2 I2 I4 I4 _; STotal I1 I7 I8 I7 I7 I15]"},
        {"=PIVOTBY(Q1:R3, S1:S3, T1:T3, SUM, 2, 2)",
         "[_ _ Sc STotal; Sa Sx I1 I1; Sa SSubtotal I4 I4; Sb Sy I2 I2; Sb SSubtotal I2 I2; Sa Sz I3 I3; Sa SSubtotal I4 I4]"},
        {"=PIVOTBY(G1:G5, H1:H5, J1:J5, VSTACK(SUM, COUNT), 2, 0, 1, -1)",
         "[_ Sx Sy STotal; _ I8 I7 I15; _ I3 I2 I5; Sr1 I6 I3 _; Sr1 I2 I1 _; Sr2 I2 I4 _; Sr2 I1 I1 _]"},
        // Sorting by value with a list as the function: every entry is #VALUE!, the order stays.
        {"=PIVOTBY(G1:G5, H1:H5, J1:J5, HSTACK(SUM, COUNT), 2, 0, -2)", "[_ Sx Sx Sy Sy; Sr1 I6 I2 I3 I1; Sr2 I2 I1 I4 I1]"},
        {"=PIVOTBY(SEQUENCE(3, 2)+#VALUE!, H1:H3, J1:J3, SUM)", "E#VALUE!"},
        {"=PIVOTBY(G1:G5, H1:H4, J1:J5, SUM)", "E#VALUE!"},
        {"=PIVOTBY(G1:G5, H1:H5, J1:J5)", "!PIVOTBY requires 4 to 11 arguments"},
        // A table past the array bound is refused before any cell is aggregated.
        {"=PIVOTBY(SEQUENCE(3200), SEQUENCE(3200), SEQUENCE(3200), SUM)",
         "!Array result too large (3201 x 3201 elements); maximum is 10,000,000"},
    });
}

}  // namespace
}  // namespace korvane::formula::testing
