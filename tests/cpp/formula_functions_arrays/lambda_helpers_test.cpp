// MAP, REDUCE, SCAN, BYROW, BYCOL and MAKEARRAY.
#include <gtest/gtest.h>

#include "support.hpp"

namespace korvane::formula::testing {
namespace {

using types::ExcelError;

// Evaluates formulas that hand a LAMBDA to MAP, REDUCE, SCAN, BYROW, BYCOL or MAKEARRAY, or call
// one through a LET name, and compares the text form of each result with a literal. The first test
// covers how cells are bound to parameters and how results are packed into an array; the second
// covers named LAMBDAs and optional parameters. Both loop over their own table and check each
// formula through run and through run_cross_sheet, with no state carried between rows.
struct Case {
    const char* formula;
    const char* expected;
};

// MAP pairs its arrays by position, row by row, and needs equal lengths but not equal shapes; the
// result takes the shape of the first. A1:B2 with D1:D4 gives 1+1, 2+2, 3+3 and 4 plus the empty
// D4, laid out as 2 by 2. A parameter with no array behind it counts as omitted.
TEST(LambdaHelpers, CallsOrderAndPackaging) {
    // D4, C2 and G2 are left out on purpose of the tables below: they show an empty cell reaching
    // a LAMBDA as a blank, which adds as 0 and has length 0.
    const CellMap cells = make_cells({{"A1", I(1)}, {"B1", I(2)}, {"A2", I(3)}, {"B2", I(4)}, {"C1", I(5)},
                                      {"D1", I(1)}, {"D2", I(2)}, {"D3", I(3)}, {"F1", E(ExcelError::NA)}, {"G1", S("x")}});
    // In BYROW and BYCOL several parameters take the cells of a line one by one, so LAMBDA(a, b,
    // a+b) over A1:B2 gives 3 and 7. MAKEARRAY counts rows and columns from 1, hence 11 to 23, and
    // refuses 2.5 where SEQUENCE would cut it to 2. Its two size messages differ: 10000*1001 is
    // 10,010,000 elements, over the limit, while 4294967296 squared is 2^64, which no 64-bit count
    // can hold.
    for (const Case& c : std::initializer_list<Case>{
             {"=MAP(A1:B2, LAMBDA(x, x*2))", "[I2 I4; I6 I8]"},
             {"=MAP(A1:B2, D1:D4, LAMBDA(x, y, x+y))", "[I2 I4; I6 I4]"},
             {"=MAP(D1:D3, A1:B2, LAMBDA(x, y, x))", "!MAP: all array arguments must have equal length"},
             {"=MAP(A1:A2, LAMBDA(x, y, ISOMITTED(y)))", "[B1; B1]"},
             {"=MAP(A1, LAMBDA(x, x+1))", "I2"},
             // Cells are bound where they are stored: an empty one reads as Empty, and an
             // inner call over the same cells sees its own binding beside the outer one.
             {"=MAP(G1:G2, LAMBDA(x, LEN(x)&UPPER(x)&N(ISBLANK(x))))", "[S1X0; S01]"},
             {"=MAP(D1:D2, LAMBDA(x, SUM(MAP(D1:D3, LAMBDA(y, x*y)))))", "[I6; I12]"},
             {"=MAP(D1:D2, {10;20}, LAMBDA(x, y, LET(x, x+y, x)))", "[I11; I22]"},
             {"=BYROW(A1:C2, LAMBDA(a, b, c, ISBLANK(c)))", "[B0; B1]"},
             {"=MAP(A1:A2, LAMBDA(x, X*2))", "[I2; I6]"},
             {"=MAP(F1, LAMBDA(x, ISNA(x)))", "B1"},
             {"=MAP(D1:D2, LAMBDA(x, x/0))", "[E#DIV/0!; E#DIV/0!]"},
             {"=MAP(D1:D2, LAMBDA(x, -G1))", "[E#VALUE!; E#VALUE!]"},
             {"=REDUCE(0, D1:D4, LAMBDA(a, x, a+x))", "I6"},
             {"=REDUCE(10, D1, LAMBDA(a, x, a*x))", "I10"},
             {"=SCAN(0, D1:D3, LAMBDA(a, x, a+x))", "[I1; I3; I6]"},
             {"=SCAN(0, D2, LAMBDA(a, x, a+x))", "I2"},
             {"=BYROW(A1:B2, LAMBDA(a, b, a+b))", "[I3; I7]"},
             {"=BYCOL(A1:B2, LAMBDA(a, b, a+b))", "[I4 I6]"},
             {"=BYROW(D1:D3, LAMBDA(r, r+1))", "[I2; I3; I4]"},
             {"=SUM(BYROW(D:D, LAMBDA(r, r*2)))", "I12"},
             // A LAMBDA of one parameter takes the whole line as one array; one that gives an
             // array of several values back makes the result #CALC!.
             {"=BYROW(A1:B2, LAMBDA(r, SUM(r)))", "[I3; I7]"},
             {"=BYCOL(A1:B2, LAMBDA(c, SUM(c)))", "[I4 I6]"},
             {"=BYROW(A1:C2, LAMBDA(r, COUNTA(r)))", "[I3; I2]"},
             {"=BYROW({1,2;3,4}, LAMBDA(r, MAX(r)))", "[I2; I4]"},
             {"=BYCOL({1,2;3,4}, LAMBDA(c, SUM(c)))", "[I4 I6]"},
             {"=BYROW(A1:C1, LAMBDA(r, r))", "E#CALC!"},
             {"=BYROW(D3:D1, LAMBDA(r, r))", "_"},
             {"=BYCOL(C1:A1, LAMBDA(r, r))", "_"},
             {"=BYROW(5, LAMBDA(v, v*2))", "I10"},
             {"=MAKEARRAY(2, 3, LAMBDA(r, c, r*10+c))", "[I11 I12 I13; I21 I22 I23]"},
             {"=MAKEARRAY(1, 1, LAMBDA(r, c, r+c))", "I2"},
             {"=MAKEARRAY(TRUE, \"2\", LAMBDA(r, c, c))", "[I1 I2]"},
             {"=MAKEARRAY(0, 5, LAMBDA(r, c, r))", "!MAKEARRAY dimensions must be positive integers"},
             {"=MAKEARRAY(2.5, 2, LAMBDA(r, c, r))", "!MAKEARRAY dimensions must be positive integers"},
             {"=MAKEARRAY(\"x\", 2, LAMBDA(r, c, r))", "!Cannot convert 'x' to a number"},
             {"=MAKEARRAY(10000, 1001, LAMBDA(r, c, r))", "!MAKEARRAY dimensions exceed the element limit"},
             {"=MAKEARRAY(4294967296, 4294967296, LAMBDA(r, c, r))", "!MAKEARRAY dimensions are too large"},
             {"=MAKEARRAY(1, 2, 5)", "!expected a LAMBDA expression"},
             {"=LET(f, 5, MAP(D1:D2, f))", "!expected a LAMBDA expression"},
             {"=MAP(A1)", "!MAP requires at least 2 arguments"},
             {"=REDUCE(0, A1)", "!REDUCE requires 3 arguments: REDUCE(initial, array, LAMBDA(acc,x,body))"},
             {"=SCAN(0, A1)", "!SCAN requires 3 arguments: SCAN(initial, array, LAMBDA(acc,x,body))"},
             {"=BYROW(A1)", "!BYROW requires 2 arguments"},
             {"=BYCOL(A1)", "!BYCOL requires 2 arguments"},
             {"=MAKEARRAY(1, 1)", "!MAKEARRAY requires 3 arguments"},
         }) {
        // An error inside the body stays in its own element, as in [E#DIV/0!; E#DIV/0!], but a
        // failed call yields only its message.
        EXPECT_EQ(show(run(c.formula, cells)), c.expected) << c.formula;
        EXPECT_EQ(run_cross_sheet(c.formula, cells), c.expected) << c.formula << " (cross-sheet)";
    }
}

// A LAMBDA bound to a name by LET is called by that name and handed to the helpers by it;
// optional parameters (written _xlop. in files) that a call leaves out are omitted, as
// ISOMITTED reports.
TEST(LambdaHelpers, LambdasBoundByLetAndOptionalParameters) {
    // D1 and D2 repeat the first column's role with other values, so a MAP over them cannot be
    // confused with one over A1:B2.
    const CellMap cells = make_cells({{"A1", I(1)}, {"B1", I(2)}, {"A2", I(3)}, {"B2", I(4)}, {"D1", I(1)}, {"D2", I(2)}});
    // An optional parameter does not count when a line is handed over: LAMBDA(r, _xlop.k, ...)
    // still gets the whole row in r, giving 3 and 7, whereas two plain parameters would split it
    // into cells. A blank argument, as in (1, ), counts as omitted too. In the IF case f(3)
    // returns 3 and f(3, 5) returns 15, together 18. Passing more arguments than there are
    // parameters fails the call.
    for (const Case& c : std::initializer_list<Case>{
             {"=LET(f,LAMBDA(x,y,x*y),f(6,7))", "I42"},
             {"=_xlfn.LET(_xlpm.f,_xlfn.LAMBDA(_xlpm.x,_xlpm.y,_xlpm.x*_xlpm.y),_xlpm.f(6,7))", "I42"},
             {"=LET(f, LAMBDA(x, x+1), g, f, g(f(1)))", "I3"},
             {"=LET(f, LAMBDA(x, x*2), SUM(f(A1:B2)))", "I20"},
             {"=LET(seven, LAMBDA(7), seven()+seven)", "I14"},
             {"=LET(f, LAMBDA(x, x), f(1, 2))", "!LAMBDA: expected at most 1 args, got 2"},
             {"=LET(f, LAMBDA(r, SUM(r)), BYROW(A1:B2, f))", "[I3; I7]"},
             {"=LET(f, LAMBDA(c, MAX(c)), BYCOL(A1:B2, f))", "[I3 I4]"},
             {"=LET(f, LAMBDA(x, x*10), MAP(D1:D2, f))", "[I10; I20]"},
             {"=LET(f, LAMBDA(a, x, a+x), REDUCE(0, A1:B2, f))", "I10"},
             // A name the LAMBDA does not bind is no call: an unknown function stays #NAME?.
             {"=LET(f, 5, g(1))", "E#NAME?"},
             {"=_xlfn.LET(_xlpm.f, _xlfn.LAMBDA(_xlpm.x, _xlop.y, IF(_xlfn.ISOMITTED(_xlpm.y), _xlpm.x, _xlpm.x*_xlpm.y)), _xlpm.f(3) + _xlpm.f(3, 5))", "I18"},
             {"=LAMBDA(x, _xlop.y, ISOMITTED(y))(1)", "B1"},
             {"=LAMBDA(x, _xlop.y, ISOMITTED(y))(1, 2)", "B0"},
             {"=LAMBDA(x, _xlop.y, ISOMITTED(y))(1, )", "B1"},
             {"=BYROW(A1:B2, LAMBDA(r, _xlop.k, IF(ISOMITTED(k), SUM(r), 0)))", "[I3; I7]"},
             {"=LET(f, LAMBDA(c, _xlop.k, IF(ISOMITTED(k), MIN(c), k)), BYCOL(A1:B2, f))", "[I1 I2]"},
         }) {
        EXPECT_EQ(show(run(c.formula, cells)), c.expected) << c.formula;
        EXPECT_EQ(run_cross_sheet(c.formula, cells), c.expected) << c.formula << " (cross-sheet)";
    }
}

}  // namespace
}  // namespace korvane::formula::testing
