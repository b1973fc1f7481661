// The database functions over a small table of records and criteria ranges beside it.
#include <gtest/gtest.h>

#include "support.hpp"

namespace korvane::formula::testing {
namespace {

struct Case {
    const char* formula;
    const char* expected;
};

// The records of A1:C7 (Region, Sales, Units) with the cells beside them.
CellMap records_and(std::initializer_list<CellInit> beside) {
    CellMap cells = make_cells({
        {"A1", S("Region")}, {"B1", S("Sales")}, {"C1", S("Units")},
        {"A2", S("East")}, {"B2", I(150)}, {"C2", I(3)},
        {"A3", S("west")}, {"B3", I(80)}, {"C3", I(2)},
        {"A4", S("EAST")}, {"B4", I(90)}, {"C4", I(5)},
        {"A5", S("East")}, {"B5", I(200)}, {"C5", S("n/a")},
        {"A6", S("West")}, {"B6", I(120)}, {"C6", I(4)},
        {"B7", I(50)}, {"C7", I(1)},
    });
    cells.merge(make_cells(beside));
    return cells;
}

TEST(Database, CriteriaFieldsAndAggregates) {
    const CellMap cells = records_and({
        {"E1", S("Region")}, {"F1", S("Sales")}, {"E2", S("East")}, {"F2", S(">100")}, {"E3", S("West")},
        {"H1", S("Nope")}, {"H2", S("x")},
        {"J1", S("Region")}, {"J2", S("North")},
        {"K1", S("Sales")}, {"K2", S(">190")},
        {"L1", S("Region")}, {"L2", S("<>East")},
        {"M1", S("region")}, {"M2", S(""), "=\"\""},
        {"P1", S("Region")}, {"P2", S("w*")},
        {"R1", S("Sales")}, {"R2", S("200")},
        {"T1", S("Units")}, {"T2", S("=5")}, {"U1", S("Region")}, {"U2", S("=")},
    });
    for (const Case& c : std::initializer_list<Case>{
             {"=DSUM(A1:C7, \"Sales\", E1:F2)", "I350"},
             {"=DSUM(A:C, \"Sales\", E1:F2)", "I350"},  // whole columns end at the last stored row
             {"=DSUM(A1:C7, 2, E1:F3)", "I550"},  // rows are alternatives
             {"=DSUM(A1:C7, 2, E1:F1)", "I690"},  // a header-only criteria range keeps every record
             {"=DSUM(A1:C7, 2, H1:H2)", "I0"},    // a text under a header naming no field lets none pass
             {"=DSUM(A1:C7, 2, H1:H3)", "I690"},  // ... unless the cell under it is empty
             {"=DSUM(A1:C7, 3, E1:F2)", "I3"},
             {"=DSUM(A1:C7, \"units\", E1:F2)", "I3"},
             {"=DSUM(A1:C7, 2.9, E1:F2)", "I350"},
             {"=DSUM(A1:C7, 4, E1:F2)", "E#VALUE!"},  // a field past the last column
             {"=DSUM(A1:C7, 0, E1:F2)", "!DGET: field index must be >= 1"},
             {"=DSUM(A1:C7, TRUE, E1:F2)", "!DGET: field argument must be a column number or field name string"},
             {"=DSUM(A1:C7, \"Price\", E1:F2)", "!DGET: field 'Price' not found in database header"},
             {"=DSUM(A1:C7, 2, 5)", "!DSUM: table argument must be a range"},
             {"=DAVERAGE(SEQUENCE(3), 2, E1:F2)", "!DAVERAGE: table argument must be a range"},
             {"=DSUM(A1:C7, 2)", "!DSUM requires 3 arguments"},
             {"=DCOUNT(A1:C7, 3, E1:E1)", "I5"},
             {"=DCOUNTA(A1:C7, 3, E1:E1)", "I6"},
             {"=DCOUNTA(A1:C7, 1, E1:E1)", "I5"},
             // Without a field they count the matching records.
             {"=DCOUNT(A1:C7, , E1:E2)", "I3"},
             {"=DCOUNTA(A1:C7, , E1:E3)", "I5"},
             {"=DCOUNT(A1:C7, , E1:E1)", "I6"},
             {"=DAVERAGE(A1:C7, 2, E1:F2)", "F175"},
             {"=DMAX(A1:C7, 2, E1:F2)", "I200"},
             {"=DMIN(A1:C7, 2, E1:F2)", "I150"},
             {"=DPRODUCT(A1:C7, 2, E1:F2)", "I30000"},
             {"=DSTDEV(A1:C7, 2, E1:F2)", "F35.35533905932738"},
             {"=DVAR(A1:C7, 2, E1:F2)", "F1250"},
             {"=DSTDEVP(A1:C7, 2, E1:F2)", "F25"},
             {"=DVARP(A1:C7, 2, E1:F2)", "F625"},
             {"=DAVERAGE(A1:C7, 2, J1:J2)", "E#DIV/0!"},
             {"=DMAX(A1:C7, 2, J1:J2)", "I0"},
             {"=DMIN(A1:C7, 2, J1:J2)", "I0"},
             {"=DPRODUCT(A1:C7, 2, J1:J2)", "I0"},  // nothing to multiply, as DSUM
             {"=DSUM(A1:C7, 2, J1:J2)", "I0"},
             {"=DVARP(A1:C7, 2, J1:J2)", "E#DIV/0!"},
             {"=DSTDEV(A1:C7, 2, K1:K2)", "E#DIV/0!"},
             {"=DSTDEVP(A1:C7, 2, K1:K2)", "F0"},
             {"=DSUM(A1:C7, 2, L1:L2)", "I250"},  // not East, blank regions included
             {"=DSUM(A1:C7, 2, M1:M2)", "I50"},   // the empty text keeps blank regions
             {"=DSUM(A1:C7, 2, P1:P2)", "I200"},
             {"=DGET(A1:C7, \"Region\", K1:K2)", "SEast"},
             {"=DGET(A:C, \"Region\", K1:K2)", "SEast"},
             {"=DGET(A1:C7, \"Units\", R1:R2)", "Sn/a"},
             {"=DGET(A1:C7, 2, E1:F2)", "E#NUM!"},
             {"=DGET(A1:C7, 2, J1:J2)", "E#VALUE!"},
             {"=DGET(A1:C7, 2, L1:L2)", "E#NUM!"},  // DGET reads criteria as the others: three records
             {"=DGET(A1:C7, 2, P1:P2)", "E#NUM!"},
             {"=DGET(A1:C7, 2, T1:T2)", "I90"},  // "=5" asks for the value 5
             {"=DGET(A1:C7, 2, U1:U2)", "I50"},  // "=" alone for an empty cell
             {"=DSUM(A1:C7, 2, T1:T2)", "I90"},
             {"=DGET(A1:C1, 2, E1:F2)", "E#VALUE!"},  // no record rows
             {"=DGET(A1:C7, 9, E1:F2)", "E#VALUE!"},
             {"=DGET(A1:C7, 2, 5)", "!DGET: table argument must be a range"},
             {"=DGET(A1:C7, 2)", "!DGET requires 3 arguments"},
         }) {
        EXPECT_EQ(show(run(c.formula, cells)), c.expected) << c.formula;
        EXPECT_EQ(run_cross_sheet(c.formula, cells), c.expected) << c.formula << " (cross-sheet)";
    }
}

// A criteria cell under a heading that names no field (a blank one, a logical value, another
// text) is a computed criterion: its formula is evaluated for each record with its relative
// references moved down to that record, and a record passes on TRUE; a constant holds for every
// record alike. A database written as its header row alone holds no record: #VALUE!.
TEST(Database, ComputedCriteriaAndHeaderOnlyDatabases) {
    const CellMap cells = records_and({
        // W: a blank heading over a formula; X: a heading naming no field; Y: a logical heading.
        {"W2", B(true), "=B2>100"},
        {"X1", S("Check")}, {"X2", B(true), "=B2>=$B$4"},
        {"Y1", B(true)}, {"Y2", B(false), "=C2>=4"},
        // Z:AA a field condition beside a computed one; AB, AC constants under blank headings.
        {"Z1", S("Region")}, {"Z2", S("East")}, {"AA2", B(false), "=B2>160"},
        {"AB2", B(true)}, {"AC2", S("East")}, {"AD2", B(true), "=$B$2>100"},
        {"AE2", B(false), "=B2>190"},
        // AF: a computed criterion as one alternative, a field row as the other.
        {"AF1", S("Region")}, {"AG2", B(true), "=C2=1"}, {"AF3", S("west")},
    });
    for (const Case& c : std::initializer_list<Case>{
             {"=DSUM(A1:C7, \"Sales\", W1:W2)", "I470"},  // 150, 200 and 120 exceed 100
             {"=DCOUNT(A1:C7, 2, W1:W2)", "I3"},
             {"=DSUM(A:C, 2, W1:W2)", "I470"},
             {"=DSUM(A1:C7, 2, X1:X2)", "I560"},  // the absolute $B$4 stays put
             {"=DSUM(A1:C7, 2, Y1:Y2)", "I410"},  // units 5, 4 and the text n/a (texts sort after numbers)
             {"=DSUM(A1:C7, 2, Z1:AA2)", "I200"},
             {"=DSUM(A1:C7, 2, AB1:AB2)", "I690"},
             {"=DSUM(A1:C7, 2, AC1:AC2)", "I0"},
             {"=DSUM(A1:C7, 2, AD1:AD2)", "I690"},
             {"=DGET(A1:C7, \"Region\", AE1:AE2)", "SEast"},
             {"=DSUM(A1:C7, 2, AF1:AG3)", "I250"},  // 50 (one unit), west 80 and West 120
             {"=DSUM(A1:C1, 2, E1:F2)", "E#VALUE!"},
             {"=DCOUNT(A1:C1, 2, W1:W2)", "E#VALUE!"},
             {"=DPRODUCT(A1:C1, 2, W1:W2)", "E#VALUE!"},
             {"=DAVERAGE(A1:C1, 2, W1:W2)", "E#VALUE!"},
         }) {
        EXPECT_EQ(show(run(c.formula, cells)), c.expected) << c.formula;
        EXPECT_EQ(run_cross_sheet(c.formula, cells), c.expected) << c.formula << " (cross-sheet)";
    }
}

// A plain text criterion takes the texts it begins, as spreadsheets filter records ("=" before it
// asks for the text alone); a criteria heading holding TRUE or 1 names the field headed by that
// text, whichever kind either heading holds.
TEST(Database, TextCriteriaBeginAndHeadingsMatchByText) {
    const CellMap cells = make_cells({
        {"A1", S("City")}, {"B1", B(true)}, {"C1", I(1)}, {"D1", S("2")},
        {"A2", S("Berlin")}, {"B2", I(1)}, {"C2", I(10)}, {"D2", I(100)},
        {"A3", S("Berlino")}, {"B3", I(2)}, {"C3", I(20)}, {"D3", I(200)},
        {"A4", S("Bern")}, {"B4", I(4)}, {"C4", I(30)}, {"D4", I(300)},
        {"A5", S("berlin")}, {"B5", I(8)}, {"C5", I(40)}, {"D5", I(400)},
        {"A6", I(7)}, {"B6", I(16)}, {"C6", I(50)}, {"D6", I(500)},
        {"A7", S("a~b")}, {"B7", I(32)},
        {"F1", S("City")}, {"F2", S("Berlin")}, {"G1", S("City")}, {"G2", S("=Berlin")},
        {"H1", S("City")}, {"H2", S("B?rl")}, {"I1", S("City")}, {"I2", S("<>Berlin")},
        {"J1", S("City")}, {"J2", S("Ber*n")}, {"K1", S("City")}, {"K2", S("a~")},
        {"L1", S("TRUE")}, {"L2", S(">2")}, {"M1", B(true)}, {"M2", I(4)},
        {"N1", S("1")}, {"N2", I(30)}, {"O1", I(2)}, {"O2", S(">=400")},
    });
    for (const Case& c : std::initializer_list<Case>{
             {"=DSUM(A1:D7, 2, F1:F2)", "I11"},   // Berlin, Berlino and berlin
             {"=DCOUNT(A1:D7, 2, F1:F2)", "I3"},
             {"=DSUM(A1:D7, 2, G1:G2)", "I9"},    // Berlin and berlin alone
             {"=DGET(A1:D7, 2, G1:G2)", "E#NUM!"},
             {"=DSUM(A1:D7, 2, H1:H2)", "I11"},
             {"=DSUM(A1:D7, 2, I1:I2)", "I54"},   // everything but Berlin and berlin
             {"=DSUM(A1:D7, 2, J1:J2)", "I15"},   // Berlin, Berlino, Bern and berlin
             {"=DSUM(A1:D7, 2, K1:K2)", "I32"},   // a~ ends in a tilde standing for itself
             {"=DGET(A1:D7, 1, K1:K2)", "Sa~b"},
             {"=DSUM(A1:D7, 3, L1:L2)", "I120"},  // the field headed TRUE: 4, 8 and 16
             {"=DSUM(A1:D7, 3, M1:M2)", "I30"},
             {"=DSUM(A1:D7, 2, N1:N2)", "I4"},    // the field headed 1
             {"=DSUM(A1:D7, 2, O1:O2)", "I24"},   // the field headed by the text 2
         }) {
        EXPECT_EQ(show(run(c.formula, cells)), c.expected) << c.formula;
        EXPECT_EQ(run_cross_sheet(c.formula, cells), c.expected) << c.formula << " (cross-sheet)";
    }
}

// A number in a criteria cell meets a record holding it as text, in DGET as in the others.
TEST(Database, NumbersKeptAsText) {
    const CellMap cells = make_cells({{"A1", S("Code")}, {"B1", S("Qty")}, {"A2", I(7)}, {"B2", I(1)},
                                      {"A3", S("7")}, {"B3", I(2)}, {"A4", S("8")}, {"B4", I(4)},
                                      {"D1", S("Code")}, {"D2", S("7")}, {"E1", S("Code")}, {"E2", S("=8")}});
    for (const Case& c : std::initializer_list<Case>{
             {"=DSUM(A1:B4, 2, D1:D2)", "I3"},
             {"=DGET(A1:B4, 2, D1:D2)", "E#NUM!"},
             {"=DGET(A1:B4, 2, E1:E2)", "I4"},
         }) {
        EXPECT_EQ(show(run(c.formula, cells)), c.expected) << c.formula;
        EXPECT_EQ(run_cross_sheet(c.formula, cells), c.expected) << c.formula << " (cross-sheet)";
    }
}

}  // namespace
}  // namespace korvane::formula::testing
