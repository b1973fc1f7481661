// Logical, information and dispatcher-served functions, one table of formulas per family.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formula/eval/cells.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/sheet_context.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/weekend_mask.hpp"
#include "formula/parser.hpp"
#include "types/a1.hpp"

namespace korvane::formula {
namespace {

using eval::CellMap;
using types::CellContent;
using types::ExcelError;
using types::Variant;

struct Case {
    const char* formula;
    const char* expected;  // "Tag:display" or "!failure"
};

std::string render(const Result<Variant>& r) {
    if (!r) return "!" + r.error().text();
    return std::string(types::tag_name(r->tag())) + ":" + eval::to_str(*r);
}

Variant arr(std::initializer_list<Variant> items) { return Variant::array(types::VariantList(items)); }
const Variant T = Variant::boolean(true), F = Variant::boolean(false);
Variant I(int64_t v) { return Variant::integer(v); }
Variant E(ExcelError e) { return Variant::error(e); }

Result<Variant> run(std::string_view formula, const CellMap& cells) {
    auto tree = parser::parse(formula);
    if (!tree) return fail("parse: " + tree.error().text());
    return eval::evaluate(*tree, cells);
}

void put(CellMap& m, const char* addr, Variant v, const char* formula = nullptr) {
    auto c = types::parse_cell_addr(addr);
    ASSERT_TRUE(c.has_value()) << addr;
    m[*c] = formula ? CellContent(std::move(v), formula) : CellContent(std::move(v));
}

void check_table(const std::vector<Case>& cases, const CellMap& cells) {
    for (const Case& c : cases) EXPECT_EQ(render(run(c.formula, cells)), c.expected) << c.formula;
}

TEST(Logical, Table) {
    CellMap cells;
    put(cells, "A1", Variant::integer(1));
    put(cells, "A2", Variant::integer(2));
    put(cells, "A3", Variant::error(ExcelError::NA));
    put(cells, "A4", Variant::error(ExcelError::DivZero));
    put(cells, "B1", Variant::boolean(true));
    put(cells, "B2", Variant::str("x"));
    put(cells, "B4", Variant::boolean(false));
    check_table(
        {
            {"=IF(TRUE, 1, NOT())", "Integer:1"},
            {"=IF(FALSE, 1)", "Boolean:FALSE"},
            {"=IF(NA(), 1, 2)", "Error:#N/A"},
            {"=IF(\"abc\", 1, 2)", "Integer:1"},
            {"=IF(\"\", 1, 2)", "Integer:2"},
            {"=IF(1)", "!IF requires 2 or 3 arguments"},
            // A condition that is an error value, met before one that passes, is the result,
            // as is an error value to switch on: no later pair or default hides it.
            {"=IFS(FALSE, 1, NA(), 2)", "Error:#N/A"},
            {"=IFS(1/0, 1, TRUE, 2)", "Error:#DIV/0!"},
            {"=IFS(TRUE, 1, 1/0, 2)", "Integer:1"},
            {"=IFS(FALSE, 1, 1 > 2, 2)", "!IFS: no condition matched"},
            // A text condition is #VALUE! unless it reads as a logical value.
            {"=IFS(\"abc\", 1, TRUE, 2)", "Error:#VALUE!"},
            {"=IFS(FALSE, 1, B2, 2)", "Error:#VALUE!"},
            {"=IFS(\"true\", 1, TRUE, 2)", "Integer:1"},
            {"=IFS(\"FALSE\", 1, TRUE, 2)", "Integer:2"},
            {"=IFS(\"\", 1, TRUE, 2)", "Error:#VALUE!"},
            {"=IFS({TRUE,\"x\",FALSE}, 1, TRUE, 2)", "Array:1, #VALUE!, 2"},
            {"=SWITCH(1/0, 1, \"a\", \"z\")", "Error:#DIV/0!"},
            {"=SWITCH(A3, 1, \"a\", \"z\")", "Error:#N/A"},
            {"=IFS(TRUE, 1, NOT(), 2)", "!NOT requires 1 argument"},
            {"=IFS(1, 2, 3)", "!IFS requires an even number of arguments"},
            {"=IFS(FALSE, 1, 2, NOT(1, 2))", "!NOT requires 1 argument"},
            {"=IFS(FALSE, NOT(), TRUE, 7)", "Integer:7"},
            {"=IFERROR(NOT(), 5)", "Integer:5"},
            {"=IFERROR(7, NOT())", "Integer:7"},
            // A range as a value reads as its cells, whichever argument gives it (the refusal of
            // a range as a single value is not an error to catch).
            {"=IFERROR(A1:A2, 0)", "Array:1, 2"},
            {"=IFERROR(1/0, A1:A2)", "Array:1, 2"},
            {"=IF(TRUE, A1:A2)", "Array:1, 2"},
            {"=IF(FALSE, 1, A1:A1)", "Array:1"},
            {"=IFS(FALSE, 1, TRUE, A1:A2)", "Array:1, 2"},
            {"=SWITCH(2, 1, 0, 2, A1:A2)", "Array:1, 2"},
            {"=SUM(IFERROR(A1:A3, 10))", "Integer:13"},
            {"=IFERROR(A1:A3, \"e\")", "Array:1, 2, e"},
            {"=SUM(IFNA(A1:A4, 10))", "Error:#DIV/0!"},
            {"=IFERROR(1/0, \"x\")", "Str:x"},
            {"=IFNA(NOT(), 5)", "Error:#VALUE!"},
            // A failing value is the error value a cell shows for it.
            {"=IFNA(RANK.AVG(9, {1, 2, 3}), 5)", "Integer:5"},
            {"=IFNA(MOD(5, 0), 5)", "Error:#DIV/0!"},
            {"=IFERROR(MOD(5, 0), \"c\")", "Str:c"},
            {"=IFNA(1/0, 5)", "Error:#DIV/0!"},
            {"=IFNA(NA(), 5)", "Integer:5"},
            {"=IFERROR(1)", "!IFERROR requires 2 arguments"},
            {"=SWITCH(2, 1, \"a\", 2, \"b\")", "Str:b"},
            {"=SWITCH(3, 1, \"a\")", "!SWITCH: no match found"},
            {"=SWITCH(3, 1, \"a\", \"z\")", "Str:z"},
            // No condition or case that matches is #N/A in the cell, as in the array forms.
            {"=IFNA(SWITCH(3, 1, \"a\"), \"none\")", "Str:none"},
            {"=IFNA(IFS(FALSE, 1, 0, 2), \"none\")", "Str:none"},
            {"=ISNA(IFS(1 > 2, 1))", "Boolean:TRUE"},
            {"=SWITCH(\"A\", \"a\", 1)", "Integer:1"},
            {"=SWITCH(NA(), NA(), 1, 0)", "Error:#N/A"},
            {"=SWITCH(1, 1, 2, NOT())", "Integer:2"},
            {"=SWITCH(1, 2)", "!SWITCH requires at least 3 arguments"},
            {"=AND()", "Boolean:TRUE"},
            {"=OR()", "Boolean:FALSE"},
            {"=XOR()", "!XOR requires at least 1 argument"},
            {"=AND(TRUE, NA(), 1/0)", "Error:#N/A"},
            {"=OR(TRUE, NA())", "Error:#N/A"},
            {"=AND(\"x\")", "Error:#VALUE!"},  // a typed text that spells no truth value
            {"=AND(\"true\", TRUE)", "Boolean:TRUE"},
            {"=OR({\"x\", FALSE})", "Boolean:FALSE"},  // an array's texts are skipped
            {"=AND({\"x\"})", "Error:#VALUE!"},
            // An empty text is passed over as a range's texts are; alone it leaves nothing to test.
            {"=AND(\"\")", "Error:#VALUE!"},
            {"=OR(\"\", TRUE)", "Boolean:TRUE"},
            {"=OR(\"\", FALSE)", "Boolean:FALSE"},
            {"=AND(\"\", TRUE)", "Boolean:TRUE"},
            {"=AND(\"\", FALSE, \"\")", "Boolean:FALSE"},
            {"=XOR(\"\", TRUE)", "Boolean:TRUE"},
            {"=XOR(\"\", \"\")", "Error:#VALUE!"},
            {"=OR(\"\", NA())", "Error:#N/A"},
            {"=XOR(TRUE, TRUE, TRUE)", "Boolean:TRUE"},
            {"=XOR(1, 0)", "Boolean:TRUE"},
            // A range's logical values and numbers count, its texts and empty cells do not; a
            // range with nothing to test is #VALUE!.
            {"=AND(A1:A2)", "Boolean:TRUE"},
            {"=AND(B1:B4)", "Boolean:FALSE"},
            {"=OR(B1:B4)", "Boolean:TRUE"},
            {"=XOR(B1:B4, A1)", "Boolean:FALSE"},
            {"=AND(B2:B3)", "Error:#VALUE!"},
            {"=OR(B2:B3, FALSE)", "Boolean:FALSE"},
            {"=OR(A1:A4)", "Error:#N/A"},
            // So in a single cell and in the cell INDEX, OFFSET or INDIRECT builds: a blank or a
            // text there is skipped, and alone it leaves nothing to test (B3 is blank).
            {"=AND(TRUE, B3)", "Boolean:TRUE"},
            {"=AND(B3)", "Error:#VALUE!"},
            {"=AND(B3, B2)", "Error:#VALUE!"},
            {"=AND(TRUE, B2)", "Boolean:TRUE"},
            {"=OR(FALSE, B3)", "Boolean:FALSE"},
            {"=OR(B3)", "Error:#VALUE!"},
            {"=XOR(TRUE, B3, B2)", "Boolean:TRUE"},
            {"=XOR(B2)", "Error:#VALUE!"},
            {"=AND(B4, B3)", "Boolean:FALSE"},
            {"=AND(TRUE, INDEX(B1:B4, 3))", "Boolean:TRUE"},
            {"=AND(TRUE, OFFSET(B1, 2, 0))", "Boolean:TRUE"},
            {"=AND(TRUE, INDIRECT(\"B3\"))", "Boolean:TRUE"},
            {"=OR(FALSE, INDEX(B1:B4, 2))", "Boolean:FALSE"},
            {"=AND(TRUE, INDEX(B1:B4, 4))", "Boolean:FALSE"},
            {"=AND(TRUE, INDEX(B1:B4, 9))", "Error:#REF!"},
            {"=AND(TRUE, B1:INDEX(B1:B4, 3))", "Boolean:TRUE"},
            {"=OR(NOT(1, 2), TRUE)", "!NOT requires 1 argument"},
            {"=NOT(0)", "Boolean:TRUE"},
            {"=NOT(\"\")", "Boolean:TRUE"},
            {"=NOT(NA())", "Error:#N/A"},
            {"=TRUE()", "Boolean:TRUE"},
            {"=FALSE()", "Boolean:FALSE"},
            {"=TRUE(1)", "!TRUE takes no arguments"},
            {"=FALSE(1)", "!FALSE takes no arguments"},
        },
        cells);
}

TEST(Logical, ArrayFormsWorkElementByElement) {
    // Arrays reach these functions as values; cells holding arrays stand in for array formulas.
    CellMap cells;
    put(cells, "A1", arr({T, E(ExcelError::DivZero), F}));
    put(cells, "A2", arr({I(10), I(20), I(30)}));
    put(cells, "A3", arr({T, F}));
    put(cells, "A4", arr({I(1), I(2), I(3)}));
    put(cells, "A5", arr({I(1), I(0)}));
    put(cells, "A6", arr({I(1), E(ExcelError::NA), I(0)}));
    put(cells, "A7", arr({F, T, F}));
    check_table(
        {
            {"=IF(A1, 1)", "Array:1, #DIV/0!, FALSE"},
            {"=IF(A1, A2, -1)", "Array:10, #DIV/0!, -1"},
            // A condition and a branch of different lengths: #N/A past the shorter one.
            {"=IF(A3, A4, 0)", "Array:1, 0, #N/A"},
            {"=IF(A3, 1, A4)", "Array:1, 2, #N/A"},
            {"=IF(A5, 1, NOT())", "!NOT requires 1 argument"},
            {"=IFS(A1, 1, A7, 2)", "Array:1, #DIV/0!, #N/A"},
            {"=IFS(A7, 1, A1, 2)", "Array:2, 1, #N/A"},
            {"=IFS(A1, 1, A7 = 5, 2)", "Array:1, #DIV/0!, #N/A"},
            {"=IFS(A3, A4, TRUE, 0)", "Error:#VALUE!"},
            {"=IFS(A7, 5, TRUE, 0)", "Array:0, 5, 0"},
            {"=IFERROR(A1, 9)", "Array:TRUE, 9, FALSE"},
            {"=IFERROR(A1, A4)", "Array:TRUE, 2, FALSE"},
            {"=IFERROR(A4, A3)", "Error:#VALUE!"},
            {"=IFERROR(A4, NOT())", "!NOT requires 1 argument"},
            {"=IFNA(A6, 9)", "Array:1, 9, 0"},
            {"=IFNA(A1, 9)", "Array:TRUE, #DIV/0!, FALSE"},
            {"=SWITCH(A4, 1, \"a\", 2, \"b\")", "Array:a, b, #N/A"},
            {"=SWITCH(A4, 1, \"a\", \"z\")", "Array:a, z, z"},
            {"=SWITCH(A6, 1, \"a\", \"z\")", "Array:a, #N/A, z"},
            {"=SWITCH(A4, A3, \"a\")", "Error:#VALUE!"},
            {"=SWITCH(A4, 9, NOT(), 0)", "Array:0, 0, 0"},
            {"=AND(A5, TRUE)", "Boolean:FALSE"},
            {"=OR(A5)", "Boolean:TRUE"},
            {"=XOR(A2)", "Boolean:TRUE"},
            {"=AND(A6)", "Error:#N/A"},
            {"=NOT(A6)", "Array:FALSE, #N/A, TRUE"},
        },
        cells);
}

TEST(Elementwise, AnElementAFunctionFailsOnShowsTheErrorOfThatCall) {
    // A function of single values over a range: an element holding an error value keeps its
    // error, an element outside the function's domain gets the error a cell shows for that
    // call (SQRT(-1) is #NUM!), a text that is no number #VALUE!.
    CellMap cells;
    put(cells, "A1", Variant::integer(9));
    put(cells, "A2", Variant::error(ExcelError::NA));
    put(cells, "A3", Variant::str("x"));
    put(cells, "A4", Variant::integer(-4));
    put(cells, "A5", Variant::error(ExcelError::DivZero));
    check_table(
        {
            {"=ROUND(A1:A5, 1)", "Array:9, #N/A, #VALUE!, -4, #DIV/0!"},
            {"=ABS(A1:A5)", "Array:9, #N/A, #VALUE!, 4, #DIV/0!"},
            {"=SQRT(A1:A4)", "Array:3, #N/A, #VALUE!, #NUM!"},
            {"=LN({1, 0})", "Array:0, #NUM!"},
            {"=SUM(ROUND(A1:A2, 0))", "Error:#N/A"},
            {"=INDEX(ROUND(A1:A5, 0), 5)", "Error:#DIV/0!"},
            {"=ISNA(ROUND(A1:A4, 0))", "Array:FALSE, TRUE, FALSE, FALSE"},
            {"=SUM(IFERROR(SQRT(A1:A4), 0))", "Integer:3"},
            // Distributions, payments, date differences and bases of single values go element
            // by element as the math functions do.
            {"=STANDARDIZE({1, 2}, 5, 2)", "Array:-2, -1.5"},
            {"=NORMSDIST({0, 0})", "Array:0.5, 0.5"},
            {"=PMT({0, 0}, 2, -100)", "Array:50, 50"},
            {"=DATEDIF(45000, {45100, 45200}, \"d\")", "Array:100, 200"},
            {"=BASE({5, 6}, 2)", "Array:101, 110"},
            {"=SUM(SLN(A1:A4, 0, 1))", "Error:#N/A"},
        },
        cells);
}

TEST(SumFamily, AFailingArgumentGivesTheErrorItsCellShows) {
    // A function that fails on an error value or outside its domain hands SUM, AVERAGE, MAX
    // and the like the error a cell shows for it, not #VALUE!.
    CellMap cells;
    put(cells, "A1", Variant::error(ExcelError::NA));
    put(cells, "A2", Variant::integer(3));
    check_table(
        {
            {"=SUM(ODD(A1))", "Error:#N/A"},
            {"=SUM(A2, MOD(1, 0))", "Error:#DIV/0!"},
            {"=AVERAGE(ODD(A1), A2)", "Error:#N/A"},
            {"=MAX({1, 2} / ODD(A1))", "Error:#N/A"},
            {"=SUM(ODD(A2), 1)", "Integer:4"},
            {"=SUM(\"x\" + 1)", "Error:#VALUE!"},
        },
        cells);
}

TEST(Info, Table) {
    CellMap cells;
    put(cells, "A1", Variant::integer(1));
    put(cells, "A2", Variant::str(""));
    put(cells, "A3", Variant::date(45000));
    put(cells, "B1", Variant::integer(3), "=1+2");
    put(cells, "F3", Variant::integer(3), "SUM(B1)");  // as a file holds it, without "="
    // As files hold newer functions, LET names and spill references.
    put(cells, "F4", Variant::float_(0.5), "_xlfn.ERF.PRECISE($A1)+_XLFN._XLWS.SORT(A1:A2)");
    put(cells, "F5", Variant::integer(2), "_xlfn.LET(_xlpm.x,2,_xlpm.x&\"_xlfn.\"&'_xlpm.a'!A1)");
    put(cells, "F6", Variant::integer(2), "SUM(_xlfn.ANCHORARRAY(Data!$B$2))+_xlfn.ANCHORARRAY(A1:B2)");
    put(cells, "F7", Variant::integer(1), "_xlfn.LAMBDA(_xlpm.x,_xlop.y,_xlfn.ISOMITTED(_xlpm.y))(1)");
    put(cells, "C7", Variant::str("seven"));
    put(cells, "E1", arr({I(1), I(2)}));
    check_table(
        {
            {"=ISERR(NA())", "Boolean:FALSE"},  // ISERR is ISERROR without #N/A
            {"=ISERR(VLOOKUP(9, {1,2}, 1, FALSE))", "Boolean:FALSE"},
            {"=ISERR({1,#N/A,#DIV/0!})", "Array:FALSE, FALSE, TRUE"},
            {"=ISERR(1/0)", "Boolean:TRUE"},
            {"=ISERR(#REF!)", "Boolean:TRUE"},
            {"=ISERROR(NA())", "Boolean:TRUE"},
            {"=ISERROR(NOT())", "Boolean:TRUE"},
            {"=ISERR(NOT())", "Boolean:TRUE"},
            {"=ISERROR(1)", "Boolean:FALSE"},
            {"=ISNA(NOT())", "Boolean:FALSE"},
            {"=ISNA(NA())", "Boolean:TRUE"},
            {"=ISNA(1/0)", "Boolean:FALSE"},
            {"=ISNONTEXT(NOT())", "Boolean:TRUE"},
            {"=ISNONTEXT(\"a\")", "Boolean:FALSE"},
            {"=ISTEXT(NOT())", "Boolean:FALSE"},
            {"=ISNUMBER(NOT())", "Boolean:FALSE"},
            // A failing argument is the error value a cell shows for that failure.
            {"=ISNA(RANK.AVG(9, {1, 2, 3}))", "Boolean:TRUE"},
            {"=ISNA(MOD(5, 0))", "Boolean:FALSE"},
            {"=ISNUMBER(\"x\" + 1)", "Boolean:FALSE"},
            {"=ISBLANK(\"x\" + 1)", "Boolean:FALSE"},
            {"=ISLOGICAL(MOD(5, 0))", "Boolean:FALSE"},
            {"=ISNONTEXT(\"x\" + 1)", "Boolean:TRUE"},
            {"=TYPE(MOD(5, 0))", "Integer:16"},
            {"=ERROR.TYPE(MOD(5, 0))", "Integer:2"},
            {"=ERROR.TYPE(RANK.AVG(9, {1, 2, 3}))", "Integer:7"},
            {"=N(MOD(5, 0))", "Error:#DIV/0!"},
            {"=ISBLANK(D9)", "Boolean:TRUE"},
            {"=ISBLANK(A2)", "Boolean:FALSE"},
            // A date is a number, as in every spreadsheet (a macro writes dates as such).
            {"=ISNUMBER(A3)", "Boolean:TRUE"},
            {"=ISNUMBER(A1)", "Boolean:TRUE"},
            {"=ISTEXT(E1)", "Boolean:FALSE"},
            {"=ISLOGICAL(TRUE)", "Boolean:TRUE"},
            {"=ISREF(A1)", "Boolean:TRUE"},
            {"=ISREF(A1:B2)", "Boolean:TRUE"},
            {"=ISREF(OFFSET(A1, 1, 1))", "Boolean:TRUE"},
            {"=ISREF(1)", "Boolean:FALSE"},
            {"=ISREF(\"A1\")", "Boolean:FALSE"},
            {"=ISODD(-3)", "Boolean:TRUE"},
            {"=ISEVEN(2.9)", "Boolean:TRUE"},
            {"=ISEVEN(10000000000 * 1000000000)", "Error:#NUM!"},
            {"=ISODD(\"x\")", "!Cannot convert 'x' to a number"},
            {"=ISEVEN(NA())", "Error:#N/A"},  // an error value is passed on
            {"=ISODD(1/0)", "Error:#DIV/0!"},
            {"=ISEVEN()", "!ISEVEN requires 1 argument"},
            {"=ISODD(1, 2)", "!ISODD requires 1 argument"},
            {"=TYPE(\"x\")", "Integer:2"},
            {"=TYPE(TRUE)", "Integer:4"},
            {"=TYPE(NA())", "Integer:16"},
            {"=TYPE(D9)", "Integer:1"},
            {"=TYPE(E1)", "Integer:64"},
            // A reference to several cells is an array; one to a single cell is its value.
            {"=TYPE(A1:A2)", "Integer:64"},
            {"=TYPE(C7:C7)", "Integer:2"},
            {"=TYPE(Z1:Z1)", "Integer:1"},
            {"=TYPE(A:A)", "Integer:64"},
            {"=TYPE({1})", "Integer:64"},
            {"=ERROR.TYPE(1/0)", "Integer:2"},
            {"=ERROR.TYPE(NOT())", "Integer:3"},
            {"=ERROR.TYPE(NA())", "Integer:7"},
            {"=ERROR.TYPE(5)", "Error:#N/A"},
            {"=N(TRUE)", "Integer:1"},
            {"=N(\"7\")", "Integer:0"},
            {"=N(NA())", "Error:#N/A"},
            {"=N(A3)", "Integer:45000"},
            {"=NA(1)", "!NA takes no arguments"},
            {"=ISFORMULA(A1:B2)", "Array:FALSE, TRUE, FALSE, FALSE"},
            {"=ISFORMULA(B1)", "Boolean:TRUE"},
            {"=ISFORMULA(1/0)", "Boolean:FALSE"},
            {"=FORMULATEXT(B1)", "Str:=1+2"},
            {"=FORMULATEXT(F3)", "Str:=SUM(B1)"},
            {"=FORMULATEXT(A1)", "Error:#N/A"},
            {"=FORMULATEXT(D9)", "Error:#N/A"},
            {"=FORMULATEXT(1)", "Error:#VALUE!"},
            // Shown as the user reads it, the file's prefixes left out.
            {"=FORMULATEXT(F4)", "Str:=ERF.PRECISE($A1)+SORT(A1:A2)"},
            {"=FORMULATEXT(F5)", "Str:=LET(x,2,x&\"_xlfn.\"&'_xlpm.a'!A1)"},
            {"=FORMULATEXT(F6)", "Str:=SUM(Data!$B$2#)+ANCHORARRAY(A1:B2)"},
            {"=FORMULATEXT(F7)", "Str:=LAMBDA(x,[y],ISOMITTED(y))(1)"},  // an optional parameter in brackets
            // A reference OFFSET, INDEX or INDIRECT builds is read as a written one.
            {"=FORMULATEXT(OFFSET(A1, 3, 5))", "Str:=ERF.PRECISE($A1)+SORT(A1:A2)"},
            {"=FORMULATEXT(INDIRECT(\"B\" & 1))", "Str:=1+2"},
            {"=FORMULATEXT(INDEX(F1:F9, 3))", "Str:=SUM(B1)"},
            {"=FORMULATEXT(INDIRECT(\"no such cell\"))", "Error:#REF!"},
            {"=FORMULATEXT(OFFSET(A1, 1, 0))", "Error:#N/A"},
            {"=CELL(\"address\")", "Str:$A$1"},
            {"=CELL(\"ADDRESS\", C7)", "Str:$C$7"},
            {"=CELL(\"row\", C7)", "Integer:7"},
            {"=CELL(\"col\", C7)", "Integer:3"},
            {"=CELL(\"contents\", C7)", "Str:seven"},
            {"=CELL(\"type\", D9)", "Str:b"},
            {"=CELL(\"type\", C7)", "Str:l"},
            {"=CELL(\"type\", A1)", "Str:v"},
            {"=CELL(\"width\")", "Integer:8"},
            {"=CELL(\"format\")", "Str:"},
            {"=CELL(\"nonsense\")", "Error:#VALUE!"},  // a kind no spreadsheet knows
            {"=CELL(\"parentheses\")", "Integer:0"},
            {"=CELL()", "!CELL requires 1 or 2 arguments"},
            {"=INFO(\"OsVersion\")", "Str:linux"},
            {"=INFO(\"release\")", "Str:1.0.14"},
            {"=INFO(\"directory\")", "Error:#N/A"},
            {"=SHEET()", "Integer:1"},
            {"=SHEETS()", "Integer:1"},
            {"=SHEET(\"x\")", "Error:#N/A"},  // no sheet of that name
            // A value that is no text and no reference names no sheet; a name naming nothing is
            // #NAME?.
            {"=SHEET(1)", "Error:#N/A"},
            {"=SHEET(0)", "Error:#N/A"},
            {"=SHEET(TRUE)", "Error:#N/A"},
            {"=SHEET(nosuchname)", "Error:#NAME?"},
            {"=SHEET(1/0)", "Error:#DIV/0!"},
            {"=LET(s, \"x\", SHEET(s))", "Error:#N/A"},
            {"=SHEET(NOT())", "Integer:1"},
            {"=SHEETS(A1)", "Integer:1"},
            {"=SHEET(1, 2)", "!SHEET requires 0 or 1 argument"},
        },
        cells);
}

TEST(Info, SheetContextNestsAndRestores) {
    const CellMap none;
    auto sheet_and_count = [&] { return render(run("=SHEET()", none)) + " " + render(run("=SHEETS()", none)); };
    EXPECT_EQ(sheet_and_count(), "Integer:1 Integer:1");
    eval::with_sheet_context(3, 5, [&] {
        EXPECT_EQ(sheet_and_count(), "Integer:3 Integer:5");
        eval::with_sheet_context(0, 0, [&] { EXPECT_EQ(sheet_and_count(), "Integer:1 Integer:1"); });
        EXPECT_EQ(sheet_and_count(), "Integer:3 Integer:5");
    });
    // Rows of a combined map: bands of 2,000,000 rows; the formula's sheet in the second band.
    {
        eval::SheetContextScope band(2, 3, 2'000'000, 2'000'000);
        EXPECT_EQ(eval::sheet_row(2'000'005), 5u);
        EXPECT_EQ(eval::sheet_row(5), 5u);
        EXPECT_EQ(eval::current_sheet_context().row_offset, 2'000'000u);
        EXPECT_EQ(eval::moved_row_bounds(2'000'005).first, 2'000'001);
        EXPECT_EQ(eval::moved_row_bounds(2'000'005).last, 3'048'576);
        EXPECT_EQ(render(run("=SHEET()", none)), "Integer:2");
    }
    EXPECT_EQ(eval::sheet_row(2'000'005), 2'000'005u);
    EXPECT_EQ(eval::current_sheet_context().row_offset, 0u);
    EXPECT_EQ(eval::moved_row_bounds(7).last, int64_t(UINT32_MAX));
    // Restored after a failing evaluation too.
    auto r = eval::with_sheet_context(4, 4, [&] { return run("=NOT()", none); });
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(sheet_and_count(), "Integer:1 Integer:1");
}

TEST(DispatcherServed, Table) {
    CellMap cells;
    put(cells, "A1", Variant::integer(1));
    put(cells, "A3", Variant::error(ExcelError::NA));
    for (int i = 1; i <= 4; ++i) put(cells, ("B" + std::to_string(i)).c_str(), Variant::integer(i));
    put(cells, "C1", Variant::str("x"));
    put(cells, "C2", Variant::str("y"));
    put(cells, "D1", Variant::integer(5));
    // AVERAGEIFS data: E values, F keys.
    put(cells, "E1", Variant::integer(10));
    put(cells, "F1", Variant::str("a"));
    put(cells, "F2", Variant::str("a"));  // E2 empty: counts 0
    put(cells, "E3", Variant::integer(30));
    put(cells, "F3", Variant::str("b"));
    put(cells, "E4", Variant::error(ExcelError::NA));
    put(cells, "F4", Variant::str("c"));
    put(cells, "G1", arr({I(1), Variant(), I(3)}));
    put(cells, "G2", arr({I(3), I(7), I(100), I(3)}));
    check_table(
        {
            {"=T(5)", "Str:"},
            {"=T(TRUE)", "Str:"},
            {"=T(NA())", "Error:#N/A"},
            {"=T(\"a\")", "Str:a"},
            {"=T(C1:D1)", "Array:x, "},
            {"=N(C1:D1)", "Array:0, 5"},
            {"=T()", "!T requires 1 argument"},
            {"=COUNTA(A1:A3)", "Integer:2"},
            {"=COUNTA()", "Integer:0"},
            {"=COUNTA(G1, \"a\")", "Integer:3"},
            {"=ROUNDDOWN(-2.567, 2)", "Float:-2.56"},
            {"=ROUNDDOWN(1234, -2)", "Integer:1200"},
            {"=ROUNDDOWN(2.5, 0)", "Integer:2"},
            {"=ROUNDDOWN(NA(), 0)", "!#N/A"},
            {"=ROUNDDOWN(1)", "!ROUNDDOWN requires 2 arguments"},
            {"=PERCENTILE(B1:B4, 0.5)", "Float:2.5"},
            {"=PERCENTILE(B1:B4, 1)", "Integer:4"},
            {"=PERCENTILE.INC(B1:B4, 0.25)", "Float:1.75"},
            {"=PERCENTILE(C1:C2, 1.5)", "!PERCENTILE: k must be 0 to 1"},
            {"=PERCENTILE(C1:C2, 0.5)", "!PERCENTILE: no numeric values"},
            {"=PERCENTILE.INC(B1:B4)", "!PERCENTILE requires 2 arguments"},
            {"=PERCENTRANK(B1:B4, 3)", "Float:0.666"},
            {"=PERCENTRANK(B1:B4, 3, 1)", "Float:0.6"},
            // Between two numbers the rank is interpolated; outside them there is none.
            {"=PERCENTRANK(B1:B4, 2.5)", "Float:0.5"},
            {"=PERCENTRANK(B1:B4, 1.25)", "Float:0.083"},
            {"=PERCENTRANK(B1:B4, 3.9, 2)", "Float:0.96"},
            {"=PERCENTRANK(B1:B4, 0.5)", "!PERCENTRANK: value not in array"},
            {"=PERCENTRANK(B1:B4, 4.5)", "!PERCENTRANK: value not in array"},
            {"=PERCENTRANK(D1, 5)", "Float:1"},
            {"=PERCENTRANK(C1:C2, 1)", "!PERCENTRANK: no values"},
            {"=ISNUMBER(PERCENTRANK(D1, 5))", "Boolean:TRUE"},
            {"=PERCENTRANK.INC(B1:B4)", "!PERCENTRANK requires 2 or 3 arguments"},
            {"=NEGBINOMDIST(1, 2, 0.5)", "Float:0.25"},
            {"=NEGBINOM.DIST(1.5, 2, 0.5, FALSE)", "Float:0.25"},  // the count cut to 1
            {"=NEGBINOM.DIST(0, 1, 0.5, FALSE)", "Float:0.5"},
            {"=NEGBINOM.DIST(1, 2, 0.5, FALSE)", "Float:0.25"},
            {"=NEGBINOM.DIST(1, 2, 0.5, TRUE)", "Float:0.5"},
            {"=NEGBINOM.DIST(2, 0, 0.5, TRUE)", "Error:#NUM!"},
            // Far tails: the sum settles long before F and answers at once.
            {"=NEGBINOM.DIST(100000000000, 2, 0.5, TRUE)", "Float:0.9999999999999999"},
            // Too many terms to add, past the mode where the terms leave no digit of 1.
            {"=NEGBINOM.DIST(100000000000, 1, 0.000001, TRUE)", "Float:1"},
            // A matching row whose averaged cell holds nothing adds nothing, as spreadsheets average.
            {"=AVERAGEIFS(E1:E4, F1:F4, \"a\")", "Float:10"},
            {"=AVERAGEIFS(E1:E4, F1:F4, \"<>b\")", "Error:#N/A"},
            {"=AVERAGEIFS(E1:E4, F1:F3, \"a\")", "Error:#VALUE!"},
            {"=AVERAGEIFS(E1:E4, F1:F4, \"z\")", "Error:#DIV/0!"},
            {"=AVERAGEIFS(E1:E4, F1:F4)", "!AVERAGEIFS requires avg_range then pairs"},
            {"=AVERAGEIFS(E1:E4, F1:F4, \"?\", E1:E4, \">5\")", "Float:20"},
            // Blocks read through OFFSET take the list-building path: same answers.
            {"=AVERAGEIFS(OFFSET(E1, 0, 0, 4, 1), F1:F4, \"a\")", "Float:10"},
            {"=AVERAGEIFS(OFFSET(E1, 0, 0, 4, 1), OFFSET(F1, 0, 0, 4, 1), \"<>b\")", "Error:#N/A"},
            {"=AVERAGEIFS(OFFSET(E1, 0, 0, 4, 1), F1:F4, \"z\")", "Error:#DIV/0!"},
            {"=AVERAGEIFS(E1:E4, F1:F4, NOT())", "!NOT requires 1 argument"},
            {"=AVERAGEIFS(E1:E4, F1:G4, NOT())", "Error:#VALUE!"},
            {"=AVERAGEIFS(G1:G1, G1:G1, \">0\")", "Float:2"},
            // One criterion on the averaged range itself, absent cells included.
            {"=AVERAGEIFS(E1:E5, E1:E5, \">=10\")", "Float:20"},
            {"=AVERAGEIFS(E1:E5, E1:E5, \"#N/A\")", "Error:#N/A"},
            {"=AVERAGEIFS(OFFSET(E1, 0, 0, 5, 1), E1:E5, \"#N/A\")", "Error:#N/A"},
            {"=AVERAGEIFS(E1:E3, E1:E3, \">=10\")", "Float:20"},
            {"=AVERAGEIFS(E1:E3, E1:E3, \"\")", "Error:#DIV/0!"},
            {"=AVERAGEIFS(OFFSET(E1, 0, 0, 3, 1), E1:E3, \"\")", "Error:#DIV/0!"},
            {"=AVERAGEIFS(E1:E3, E1:E3, \"<0\")", "Error:#DIV/0!"},
            {"=NETWORKDAYS.INTL(2, 8)", "Integer:5"},
            {"=NETWORKDAYS.INTL(8, 2)", "Integer:-5"},
            {"=NETWORKDAYS.INTL(2, 8, 11)", "Integer:6"},
            {"=NETWORKDAYS.INTL(2, 8, \"0000011\", G2)", "Integer:4"},
            {"=NETWORKDAYS.INTL(2, 8, \"1111111\")", "Integer:0"},
            {"=NETWORKDAYS.INTL(2, 8, \"000001\")", "!NETWORKDAYS.INTL: weekend mask must contain seven 0/1 characters"},
            {"=NETWORKDAYS.INTL(2, 8, 8)", "!NETWORKDAYS.INTL: invalid weekend 8"},
            {"=NETWORKDAYS.INTL(2, 8, -3)", "!NETWORKDAYS.INTL: invalid weekend 0"},
            {"=NETWORKDAYS.INTL(2, 8, 1.5)", "!NETWORKDAYS.INTL: weekend code must be an integer"},
            {"=NETWORKDAYS.INTL(2)", "!NETWORKDAYS.INTL requires 2 to 4 arguments"},
            // 10^9 days answer at once: 142,857,142 whole weeks and six more days.
            {"=NETWORKDAYS.INTL(2, 1000000001)", "Integer:714285715"},
            {"=NETWORKDAYS.INTL(-1000000, 1000000)", "Integer:1428571"},
        },
        cells);
}

// The closed-form count agrees with walking every day, over every weekend code and holiday
// placement in a few small intervals, negative serials included.
TEST(DispatcherServed, NetworkdaysMatchesDayByDayWalk) {
    const int codes[] = {1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 14, 15, 16, 17};
    for (int code : codes) {
        auto mask = functions::parse_weekend_mask(Variant::integer(code));
        ASSERT_TRUE(mask.has_value());
        for (int64_t s = -9; s <= 9; s += 3) {
            for (int64_t e = s - 12; e <= s + 20; e += 5) {
                const int64_t holidays[] = {s, s + 2, e - 1, 3};
                int64_t expected = 0;
                for (int64_t d = std::min(s, e); d <= std::max(s, e); ++d) {
                    bool holiday = false;
                    for (int64_t h : holidays) holiday = holiday || h == d;
                    if (!(*mask)[functions::weekday_monday_first(d)] && !holiday) ++expected;
                }
                if (s > e) expected = -expected;
                CellMap cells;
                put(cells, "H1", arr({I(s), I(s + 2), I(e - 1), I(3), I(3)}));
                const std::string f = "=NETWORKDAYS.INTL(" + std::to_string(s) + ", " + std::to_string(e) + ", " +
                                      std::to_string(code) + ", H1)";
                EXPECT_EQ(render(run(f, cells)), "Integer:" + std::to_string(expected)) << f;
            }
        }
    }
}

TEST(DispatcherServed, WeekendCodesNameTheirDays) {
    // Monday-first flags written as text.
    const std::pair<int, const char*> table[] = {{1, "0000011"},  {2, "1000001"},  {3, "1100000"},  {4, "0110000"},
                                                 {5, "0011000"},  {6, "0001100"},  {7, "0000110"},  {11, "0000001"},
                                                 {12, "1000000"}, {13, "0100000"}, {14, "0010000"}, {15, "0001000"},
                                                 {16, "0000100"}, {17, "0000010"}};
    for (auto [code, text] : table) {
        auto a = functions::parse_weekend_mask(Variant::integer(code));
        auto b = functions::parse_weekend_mask(Variant::str(text));
        ASSERT_TRUE(a && b) << code;
        EXPECT_EQ(*a, *b) << code;
    }
    EXPECT_EQ(functions::parse_weekend_mask(Variant::error(ExcelError::NA)).error(), "#N/A");
}

}  // namespace
}  // namespace korvane::formula
