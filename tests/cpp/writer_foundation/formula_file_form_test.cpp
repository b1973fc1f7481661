// Formulas entered as text take the form files give them: prefixes before newer functions
// and before the names LET and LAMBDA declare; what already has the form stays.
#include <gtest/gtest.h>

#include <string>

#include "writer/formula_file_form.hpp"

using korvane::writer::formula_file_form;

TEST(FormulaFileForm, PrefixesNewerFunctionsAndDeclaredNames) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"SUM(A1:A3)+1", "SUM(A1:A3)+1"},
        {"SEQUENCE(3, 2)", "_xlfn.SEQUENCE(3, 2)"},
        {"sort(unique(A1:A9))", "_xlfn._xlws.sort(_xlfn.unique(A1:A9))"},
        {"IFERROR(XLOOKUP(1,A:A,B:B),NORM.S.DIST(0,TRUE))", "IFERROR(_xlfn.XLOOKUP(1,A:A,B:B),_xlfn.NORM.S.DIST(0,TRUE))"},
        // Already in file form: unchanged.
        {"_xlfn._xlws.FILTER(A1:A9,_xlfn.ISOMITTED(B1))", "_xlfn._xlws.FILTER(A1:A9,_xlfn.ISOMITTED(B1))"},
        {"_xlfn.LET(_xlpm.x,1,_xlpm.x+1)", "_xlfn.LET(_xlpm.x,1,_xlpm.x+1)"},
        // An optional LAMBDA parameter keeps its own prefix; where it is used it is a parameter.
        {"LAMBDA(x, _xlop.y, IF(ISOMITTED(y), x, y))", "_xlfn.LAMBDA(_xlpm.x, _xlop.y, IF(_xlfn.ISOMITTED(_xlpm.y), _xlpm.x, _xlpm.y))"},
        // Texts, quoted sheet names and brackets are not names.
        {"\"UNIQUE(\"&'SEQUENCE(1)'!A1&T[SORT]", "\"UNIQUE(\"&'SEQUENCE(1)'!A1&T[SORT]"},
        // LET names, where declared and where used, inside the call only; LAMBDA parameters,
        // also when called.
        {"LET(x, 2, y, x*3, x+y)+x", "_xlfn.LET(_xlpm.x, 2, _xlpm.y, _xlpm.x*3, _xlpm.x+_xlpm.y)+x"},
        {"MAP(A1:A3, LAMBDA(v, v*2))", "_xlfn.MAP(A1:A3, _xlfn.LAMBDA(_xlpm.v, _xlpm.v*2))"},
        {"LAMBDA(f, f(2))(LAMBDA(n, n+1))", "_xlfn.LAMBDA(_xlpm.f, _xlpm.f(2))(_xlfn.LAMBDA(_xlpm.n, _xlpm.n+1))"},
        // A sheet named like a function, and a name on another sheet.
        {"XOR!A1+Sheet2!x", "XOR!A1+Sheet2!x"},
        // Spill references, with and without a sheet prefix; error values keep their '#'.
        {"SUM(C1#)+ROWS($AB$12#)", "SUM(_xlfn.ANCHORARRAY(C1))+ROWS(_xlfn.ANCHORARRAY($AB$12))"},
        {"Data!B2#*'It''s'!C3#", "_xlfn.ANCHORARRAY(Data!B2)*_xlfn.ANCHORARRAY('It''s'!C3)"},
        {"IFERROR(A1#,#N/A)&\"A1#\"", "IFERROR(_xlfn.ANCHORARRAY(A1),#N/A)&\"A1#\""},
        // "@" before a reference, a name or a call is SINGLE of it; inside texts and table
        // references it stays.
        {"@A1:A9*2", "_xlfn.SINGLE(A1:A9)*2"},
        {"SUM(@$B$2:$B$9,@'My Data'!C:C)", "SUM(_xlfn.SINGLE($B$2:$B$9),_xlfn.SINGLE('My Data'!C:C))"},
        {"@SEQUENCE(3)+@Rates", "_xlfn.SINGLE(_xlfn.SEQUENCE(3))+_xlfn.SINGLE(Rates)"},
        {"\"a@b\"&Sales[@Qty]", "\"a@b\"&Sales[@Qty]"},
    };
    for (const auto& c : cases) EXPECT_EQ(formula_file_form(c.in), c.out) << c.in;
}
