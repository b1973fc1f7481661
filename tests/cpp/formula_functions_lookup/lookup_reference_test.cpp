// The lookup, reference, reference-information, selection and pivot-reading families and SUM.
//
// Every case runs twice: per sheet (the formula evaluated against one sheet's cells) and in the
// cross-sheet recalculation, with the cells on a sheet whose key sorts after another's (so its
// rows sit in a later band of the combined map) and different values at the same addresses on
// the sheets before and after it. Both passes must give the expected answer.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "formula/eval/evaluator.hpp"
#include "formula/eval/sheet_context.hpp"
#include "formula/functions/lookup.hpp"
#include "formula/parser.hpp"
#include "formula/workbook/workbook.hpp"
#include "types/a1.hpp"

namespace korvane::formula {
namespace {

using eval::CellMap;
using types::ExcelError;
using types::Variant;

using Cells = std::vector<std::pair<const char*, Variant>>;

Variant I(int64_t v) { return Variant::integer(v); }
Variant F(double v) { return Variant::float_(v); }
Variant S(const char* v) { return Variant::str(v); }
Variant B(bool v) { return Variant::boolean(v); }

std::string render(const Result<Variant>& r) {
    if (!r) return "!" + r.error().text();
    return std::string(types::tag_name(r->tag())) + ":" + r->to_string();
}

CellMap map_of(const Cells& cells) {
    CellMap m;
    for (const auto& [addr, v] : cells) m[*types::parse_cell_addr(addr)] = types::CellContent(v);
    return m;
}

std::string per_sheet(const char* formula, const Cells& cells) {
    const CellMap m = map_of(cells);
    auto tree = parser::parse(formula);
    if (!tree) return "parse: " + tree.error().text();
    return render(eval::evaluate(*tree, m));
}

// The formula at ZZ1 of sheet "b" (its row stays below the cases' whole columns' last rows); sheets "a" (an earlier band) and "c" (a later one) hold
// other values at the case's addresses and in the first rows, which no answer may show.
std::string cross_sheet(const char* formula, const Cells& cells) {
    CellMap a = map_of(cells), b = map_of(cells), c = map_of(cells);
    for (auto* other : {&a, &c}) {
        for (auto& [coord, content] : *other) content = types::CellContent(Variant::str("other sheet"));
        for (uint32_t r = 1; r <= 12; ++r)
            for (uint32_t col = 1; col <= 12; ++col)
                (*other)[types::CellCoord{r, col}] = types::CellContent(Variant::str("other sheet"));
    }
    b[*types::parse_cell_addr("ZZ1")] = types::CellContent(Variant(), formula);
    // A reference to another sheet makes the recalculation take the cross-sheet pass.
    b[*types::parse_cell_addr("ZZ2")] = types::CellContent(Variant(), "=a!A1");
    const workbook::WorkbookCells book{{"a", &a}, {"b", &b}, {"c", &c}};
    std::vector<workbook::FailedCell> failed;
    auto done = workbook::recalculate(book, {}, {}, {}, nullptr, true, nullptr, &failed);
    if (!done) return "!" + done.error().text();
    if (!*done) return "cross-sheet pass not taken";
    // A failing formula holds its error value; the failure's text is what the cases name.
    for (const auto& f : failed)
        if (f.sheet == "b" && f.row == 1 && f.col == 702) return "!" + f.failure.text();
    return render(b.at(*types::parse_cell_addr("ZZ1")).value);
}

struct Case {
    const char* formula;
    const char* want;
    Cells cells;
};

void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(per_sheet(c.formula, c.cells), c.want) << c.formula << " (per sheet)";
        // A lookup that lands on nothing shows 0 in its cell, as in every spreadsheet.
        const std::string shown = std::string(c.want) == "Empty:" ? "Integer:0" : c.want;
        EXPECT_EQ(cross_sheet(c.formula, c.cells), shown) << c.formula << " (cross-sheet)";
    }
}

// Keys 1, 3, 3, 5 in A1:A4 and values 10 to 40 beside them.
const Cells kKeys = {{"A1", I(1)}, {"A2", I(3)}, {"A3", I(3)}, {"A4", I(5)},
                     {"B1", I(10)}, {"B2", I(20)}, {"B3", I(30)}, {"B4", I(40)}};
// 1 to 9 in A1:C3, row by row.
const Cells kGrid = {{"A1", I(1)}, {"B1", I(2)}, {"C1", I(3)}, {"A2", I(4)}, {"B2", I(5)},
                     {"C2", I(6)}, {"A3", I(7)}, {"B3", I(8)}, {"C3", I(9)}};
// One row of keys (A6:D6) above a row of texts (A7:D7).
const Cells kRows = {{"A6", I(1)}, {"B6", I(2)}, {"C6", I(3)}, {"D6", I(4)},
                     {"A7", S("a")}, {"B7", S("b")}, {"C7", S("c")}, {"D7", S("d")}};

Cells with(Cells base, const Cells& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

TEST(LookupFamily, VlookupAndHlookup) {
    run_cases({
        {"=VLOOKUP(3, A1:B4, 2, FALSE)", "Integer:20", kKeys},
        {"=VLOOKUP(3, A1:B4, 2, TRUE)", "Integer:30", kKeys},  // the last row of the run of 3s
        {"=VLOOKUP(4, A1:B4, 2)", "Integer:30", kKeys},
        {"=VLOOKUP(9, A1:B4, 2)", "Integer:40", kKeys},
        {"=VLOOKUP(0, A1:B4, 2)", "Error:#N/A", kKeys},
        {"=VLOOKUP(3, A1:B4, 2.5, FALSE)", "Error:#VALUE!", kKeys},
        {"=VLOOKUP(3, A1:B4, 0)", "Error:#VALUE!", kKeys},
        {"=VLOOKUP(3, A1:B4, 3)", "Error:#REF!", kKeys},
        {"=VLOOKUP(7, A1:B4, 3, FALSE)", "Error:#REF!", kKeys},
        {"=VLOOKUP(\"5\", A1:B4, 2)", "Error:#N/A", kKeys},  // a text finds no number
        {"=VLOOKUP(\"x\", A1:B4, 2)", "Error:#N/A", kKeys},
        // Non-empty text is true: the text FALSE searches approximately.
        {"=VLOOKUP(4, A1:B4, 2, C1)", "Integer:30", with(kKeys, {{"C1", S("FALSE")}})},
        {"=VLOOKUP(4, A1:B4, 2, FALSE)", "Error:#N/A", kKeys},
        {"=VLOOKUP(5, A1:B4, 2)", "Error:#N/A", {{"A1", I(1)}, {"A2", I(7)}, {"A3", I(3)}, {"A4", I(9)}}},
        // A text among the numbers is passed over: 1, 3, 9 are in order and 3 is the key.
        {"=VLOOKUP(5, A1:B4, 2)", "Empty:", {{"A1", I(1)}, {"A2", S("x")}, {"A3", I(3)}, {"A4", I(9)}}},
        // Sorted texts are searched as texts, ignoring case; a match is of the value's kind.
        {"=VLOOKUP(\"Cherry\", A1:B3, 2)", "Integer:20",
         {{"A1", S("apple")}, {"A2", S("banana")}, {"A3", S("date")}, {"B1", I(10)}, {"B2", I(20)}, {"B3", I(30)}}},
        {"=VLOOKUP(\"aa\", A1:B3, 2)", "Error:#N/A", {{"A1", S("b")}, {"A2", S("c")}, {"B1", I(10)}}},
        {"=VLOOKUP(\"x\", A1:B3, 2)", "Error:#N/A", {{"A1", I(1)}, {"A2", I(2)}, {"B1", I(10)}}},
        {"=VLOOKUP(5, A1:B3, 2)", "Integer:20", {{"A1", I(1)}, {"A2", I(2)}, {"A3", S("a")}, {"B2", I(20)}}},
        {"=VLOOKUP(\"5\", A1:B3, 2)", "Error:#N/A", {{"A1", I(1)}, {"A2", I(9)}, {"B1", I(10)}}},
        // The exact search reads * and ? as patterns, ignoring case, and ~ makes them literal.
        {"=VLOOKUP(C1, A1:B2, 2, FALSE)", "Integer:1",
         {{"A1", S("abc")}, {"A2", S("A*")}, {"B1", I(1)}, {"B2", I(2)}, {"C1", S("a*")}}},
        {"=VLOOKUP(\"a~*\", A1:B2, 2, FALSE)", "Integer:2",
         {{"A1", S("abc")}, {"A2", S("A*")}, {"B1", I(1)}, {"B2", I(2)}}},
        {"=VLOOKUP(\"?B?\", A1:B2, 2, FALSE)", "Integer:1", {{"A1", S("abc")}, {"A2", I(7)}, {"B1", I(1)}}},
        {"=VLOOKUP(\"x*\", A1:B2, 2, FALSE)", "Error:#N/A", {{"A1", S("abc")}, {"A2", I(7)}, {"B1", I(1)}}},
        {"=HLOOKUP(\"p-2*\", A1:C2, 2, FALSE)", "Integer:7",
         {{"A1", S("P-100")}, {"B1", S("P-210")}, {"C1", S("P-2")}, {"A2", I(5)}, {"B2", I(7)}, {"C2", I(9)}}},
        {"=HLOOKUP(\"b*\", {\"a\",\"bc\";1,2}, 2, FALSE)", "Integer:2", {}},
        // An empty key is passed over in the approximate search: nothing lies below 1.
        {"=VLOOKUP(0.5, A1:B3, 2)", "Error:#N/A", {{"A2", I(1)}, {"A3", I(2)}, {"B1", S("zero")}}},
        {"=VLOOKUP(3, A1, 2)", "!VLOOKUP: table argument must be a range", kKeys},
        // A table that is an array is searched as a range is.
        {"=VLOOKUP(\"b\", {\"a\",1;\"b\",2;\"c\",3}, 2, FALSE)", "Integer:2", {}},
        {"=VLOOKUP(\"BZ\", {\"a\",1;\"b\",2;\"c\",3}, 2)", "Integer:2", {}},
        {"=VLOOKUP(0, {\"a\",1;\"b\",2}, 2)", "Error:#N/A", {}},
        {"=VLOOKUP(2, {3,1;1,2}, 2)", "Error:#N/A", {}},  // keys out of order
        {"=VLOOKUP(20, CHOOSE({1,2}, B1:B4, A1:A4), 2, FALSE)", "Integer:3", kKeys},
        {"=VLOOKUP(1, {1,2}, 3, FALSE)", "Error:#REF!", {}},
        {"=VLOOKUP(1, {1,2}, 0, FALSE)", "Error:#VALUE!", {}},
        {"=HLOOKUP(2, {1,2,3;\"x\",\"y\",\"z\"}, 2, FALSE)", "Str:y", {}},
        {"=VLOOKUP(3, A1:B4)", "!VLOOKUP requires 3 or 4 arguments", kKeys},
        {"=VLOOKUP(3, A1:B4, 3, A1:A2)", "!Range cannot be used as a scalar value", kKeys},
        // Searches go from the first corner to the second: a range written bottom up finds
        // nothing, and positions are signed (a search from row 0 ends).
        {"=VLOOKUP(3, A4:B1, 2, FALSE)", "Error:#N/A", kKeys},
        {"=VLOOKUP(3, A4:B1, 2)", "Error:#N/A", kKeys},
        {"=VLOOKUP(0, A0:B3, 2)", "Error:#N/A", kKeys},
        {"=VLOOKUP(1, A0:B3, 2)", "Integer:10", kKeys},
        {"=HLOOKUP(3, A6:D7, 2, FALSE)", "Str:c", kRows},
        {"=HLOOKUP(2.5, A6:D7, 2)", "Str:b", kRows},
        {"=HLOOKUP(3, A6:D7, 3)", "Error:#REF!", kRows},
        // HLOOKUP tests the index before reading range_lookup, on the rectangle in order.
        {"=HLOOKUP(3, A6:D7, 3, A1:A2)", "Error:#REF!", kRows},
        {"=HLOOKUP(3, A7:D6, 3)", "Error:#REF!", kRows},
        // Written bottom up: the first row is row 7, and the result row counts toward row 6.
        {"=HLOOKUP(\"c\", A7:D6, 2, FALSE)", "Integer:3", kRows},
        {"=HLOOKUP(3, A6, 2)", "!HLOOKUP: table argument must be a range", kRows},
    });
}

TEST(LookupFamily, LookupAndMatch) {
    const Cells vec = {{"A1", I(1)}, {"A2", I(2)}, {"A3", I(3)}, {"E1", S("x")}, {"E2", S("y")}, {"E3", S("z")}};
    run_cases({
        {"=LOOKUP(0, A1:A3)", "Error:#N/A", vec},
        {"=LOOKUP(9, A1:A3)", "Integer:3", vec},
        {"=LOOKUP(2.5, A1:A3)", "Integer:2", vec},
        {"=LOOKUP(2.5, A1:A3, E1:E3)", "Str:y", vec},
        // A result row may serve a column of keys of the same length; a block of several rows
        // and columns is the array form: searched in its first row when wider than tall, else
        // in its first column, the result taken from the last row or column.
        {"=LOOKUP(2, A1:A3, G1:I1)", "Str:q", {{"A1", I(1)}, {"A2", I(2)}, {"A3", I(3)}, {"G1", S("p")}, {"H1", S("q")}, {"I1", S("r")}}},
        {"=LOOKUP(2, A1:A3, G1:H1)", "Error:#VALUE!", vec},
        {"=LOOKUP(2.5, A1:B3)", "Str:y", {{"A1", I(1)}, {"A2", I(2)}, {"A3", I(3)}, {"B1", S("x")}, {"B2", S("y")}, {"B3", S("z")}}},
        {"=LOOKUP(\"b\", A5:C6)", "Integer:20", {{"A5", S("a")}, {"B5", S("b")}, {"C5", S("c")}, {"A6", I(10)}, {"B6", I(20)}, {"C6", I(30)}}},
        {"=LOOKUP(4, {1,\"a\";3,\"b\";5,\"c\"})", "Str:b", {}},
        {"=LOOKUP(3, {1,3,5;\"a\",\"b\",\"c\"})", "Str:b", {}},
        {"=LOOKUP(0, {1,3,5;\"a\",\"b\",\"c\"})", "Error:#N/A", {}},
        {"=LOOKUP(2, A1:B3, E1:E3)", "Error:#VALUE!", vec},
        {"=LOOKUP(2, A1:A3, E1:E2)", "Error:#VALUE!", vec},
        {"=LOOKUP(\"q\", A1:A3)", "Error:#N/A", vec},
        {"=LOOKUP(\"Y\", E1:E3, A1:A3)", "Integer:2", vec},
        {"=LOOKUP(\"yy\", E1:E3)", "Str:y", vec},
        {"=LOOKUP(\"a\", E1:E3)", "Error:#N/A", vec},
        {"=LOOKUP(2, A1:A3)", "Error:#N/A", {{"A1", I(3)}, {"A2", I(1)}, {"A3", I(2)}}},
        // Keys that are error values are passed over: the last-match idiom.
        {"=LOOKUP(2, 1/(A1:A3=1), E1:E3)", "Str:z", {{"A1", I(1)}, {"A2", I(2)}, {"A3", I(1)}, {"E1", S("x")}, {"E2", S("y")}, {"E3", S("z")}}},
        {"=LOOKUP(2, 1/(A1:A3=5), E1:E3)", "Error:#N/A", {{"A1", I(1)}, {"E1", S("x")}}},
        {"=LOOKUP(2, {1,#N/A,1})", "Integer:1", {}},
        {"=MATCH(2, A1:A4)", "Integer:3", {{"A1", I(1)}, {"A2", I(2)}, {"A3", I(2)}, {"A4", I(3)}}},
        {"=MATCH(2, A1:A4)", "Error:#N/A", {{"A1", I(3)}, {"A2", I(1)}, {"A3", I(2)}, {"A4", I(4)}}},
        {"=MATCH(2, A1:A4, -1)", "Integer:3", {{"A1", I(4)}, {"A2", I(2)}, {"A3", I(2)}, {"A4", I(1)}}},
        {"=MATCH(2, A1:A3, TRUE)", "Error:#VALUE!", vec},
        {"=MATCH(2, A1:A3, )", "Error:#VALUE!", vec},
        {"=MATCH(2, A1:A3, 0.0)", "Integer:2", vec},
        // An array of values sought gives an array of answers, in its shape.
        {"=MATCH({3;1;7}, A1:A3, 0)", "Array:[3, 1, #N/A]", vec},
        {"=LOOKUP({2.5,9}, A1:A3, E1:E3)", "Array:[y, z]", vec},
        {"=MATCH(2, A1:B3)", "Error:#VALUE!", vec},
        {"=MATCH(2, A1:A3, 0.5)", "Error:#VALUE!", vec},
        {"=MATCH(C1, A1:A2, 0)", "Integer:2", {{"A1", S("ab")}, {"A2", S("bc")}, {"C1", S("B?")}}},
        {"=MATCH(C1, A1:A2, 0)", "Integer:2", {{"A1", S("ab")}, {"A2", S("bc")}, {"C1", S("BC")}}},
        {"=MATCH(\"y\", E1:E3, 0)", "Integer:2", vec},
        {"=MATCH(\"yz\", E1:E3)", "Integer:2", vec},
        {"=MATCH(\"yz\", A1:A3)", "Error:#N/A", vec},
        {"=MATCH(2, A1:A4)", "Integer:2", {{"A1", I(1)}, {"A2", I(2)}, {"A3", S("a")}, {"A4", S("b")}}},
        {"=MATCH(9, A1:A3, 0)", "Error:#N/A", vec},
        {"=MATCH(2)", "!MATCH requires 2 or 3 arguments", vec},
    });
}

TEST(LookupFamily, XlookupAndXmatch) {
    // Keys a, b, c in A1:A3 with (1, x), (2, y), (3, z) beside them; keys p, q, r in E1:G1 with
    // the rows 10, 20, 30 and 100, 200, 300 below them.
    const Cells kTable = {{"A1", S("a")}, {"A2", S("b")}, {"A3", S("c")}, {"B1", I(1)}, {"B2", I(2)}, {"B3", I(3)},
                          {"C1", S("x")}, {"C2", S("y")}, {"C3", S("z")}, {"E1", S("p")}, {"F1", S("q")}, {"G1", S("r")},
                          {"E2", I(10)}, {"F2", I(20)}, {"G2", I(30)}, {"E3", I(100)}, {"F3", I(200)}, {"G3", I(300)}};
    const Cells asc = {{"A1", I(1)}, {"A2", I(2)}, {"A3", I(3)}};
    const Cells desc = {{"A1", I(3)}, {"A2", I(2)}, {"A3", I(1)}};
    run_cases({
        {"=XLOOKUP(3, A1:A4, B1:B3)", "Error:#VALUE!", kKeys},
        // A return array with a row per key of a searched column gives the row found, one with
        // a column per key of a searched row the column found; other sizes are #VALUE!.
        {"=XLOOKUP(\"b\", A1:A3, B1:C3)", "Array:[2, y]", kTable},
        {"=COLUMNS(XLOOKUP(\"b\", A1:A3, B1:C3))", "Integer:2", kTable},
        {"=XLOOKUP(\"c\", A1:A3, {1,2;3,4;5,6}, , , -1)", "Array:[5, 6]", kTable},
        {"=XLOOKUP(\"q\", E1:G1, E2:G3)", "Array:[20, 200]", kTable},
        {"=ROWS(XLOOKUP(\"q\", E1:G1, E2:G3))", "Integer:2", kTable},
        {"=XLOOKUP(\"zz\", A1:A3, B1:C3, \"none\")", "Str:none", kTable},
        {"=XLOOKUP(\"b\", A1:A3, B1:C2)", "Error:#VALUE!", kTable},
        {"=XLOOKUP(\"q\", E1:G1, E2:F3)", "Error:#VALUE!", kTable},
        {"=XLOOKUP(3, A1:A4, B1:B4)", "Integer:20", kKeys},
        {"=XLOOKUP(3, A1:A4, B1:B4, , , -1)", "Integer:30", kKeys},
        {"=XLOOKUP(4, A1:A4, B1:B4, , -1)", "Integer:20", kKeys},  // equal keys: the first met
        {"=XLOOKUP(4, A1:A4, B1:B4, , -1, -1)", "Integer:30", kKeys},  // ... from the end, the last
        {"=XLOOKUP(4, A1:A4, B1:B4, , 1)", "Integer:40", kKeys},
        // An if_not_found left empty is missing: no match is #N/A.
        {"=XLOOKUP(9, A1:A4, B1:B4, , 0)", "Error:#N/A", kKeys},
        {"=XLOOKUP(9, A1:A4, B1:B4, , 0, -1)", "Error:#N/A", kKeys},
        {"=XLOOKUP(9, A1:A4, B1:B4, , 0, 2)", "Error:#N/A", kKeys},
        {"=XLOOKUP(9, A1:A4, B1:B4, \"\", 0)", "Str:", kKeys},
        {"=XLOOKUP(9, A1:A4, B1:B4)", "Error:#N/A", kKeys},
        {"=XLOOKUP(9, A1:A4, B1:B4, \"none\")", "Str:none", kKeys},
        {"=XLOOKUP(5, A1:A3, B1:B3, 0, 0, 2)", "Error:#N/A", {{"A1", I(3)}, {"A2", I(1)}, {"A3", I(2)}}},
        {"=XLOOKUP(3, A1:A4, B1:B4, 0, 0, 2)", "Integer:20", kKeys},  // the 3 the halving lands on
        {"=XLOOKUP(5, A1:A3, B1:B3, , 3)", "!XLOOKUP: unsupported match_mode 3", kKeys},
        {"=XLOOKUP(5, A1:A3, B1:B3, , 0, 0)", "!XLOOKUP: unsupported search_mode 0", kKeys},
        {"=XLOOKUP(5, A1:A3, B1:B3, , 2, 2)", "!XLOOKUP: wildcard match_mode is incompatible with binary search", kKeys},
        {"=XLOOKUP(5, A1:A3, B1:B3, , 1.5)", "Error:#VALUE!", kKeys},
        // A text finds no number; an if_not_found left empty is missing.
        {"=XLOOKUP(\"x\", A1:A4, B1:B4, , 1)", "Error:#N/A", kKeys},
        {"=XLOOKUP(\"c\", A1:A3, B1:B3, \"none\", -1)", "Integer:20", {{"A1", S("a")}, {"A2", S("B")}, {"A3", S("d")}, {"B1", I(10)}, {"B2", I(20)}, {"B3", I(30)}}},
        {"=XLOOKUP(\"c\", A1:A3, B1:B3, \"none\", 1, 2)", "Integer:30", {{"A1", S("a")}, {"A2", S("B")}, {"A3", S("d")}, {"B1", I(10)}, {"B2", I(20)}, {"B3", I(30)}}},
        // Numbers come before texts: the next smaller below the text 0 is the number 2.
        {"=XLOOKUP(\"0\", A1:A3, B1:B3, \"none\", -1, 2)", "Integer:20", {{"A1", I(1)}, {"A2", I(2)}, {"A3", S("d")}, {"B2", I(20)}}},
        {"=XLOOKUP(\"b*\", A1:A3, B1:B3, , 2)", "Integer:2", {{"A1", S("Bob")}, {"A2", S("bob")}, {"B1", I(1)}, {"B2", I(2)}}},
        {"=XLOOKUP(\"1?\", A1:A3, B1:B3, , 2)", "Integer:3", {{"A1", S("x")}, {"A2", I(1)}, {"A3", I(12)}, {"B3", I(3)}}},
        {"=XLOOKUP(1, A1)", "!XLOOKUP requires 3 to 6 arguments", kKeys},
        // Of equal keys the binary search takes the one its halving lands on, the middle here.
        {"=XMATCH(2, A1:A5, 0, 2)", "Integer:3", {{"A1", I(1)}, {"A2", I(2)}, {"A3", I(2)}, {"A4", I(2)}, {"A5", I(3)}}},
        {"=XMATCH(2.5, A1:A3, -1, 2)", "Integer:2", asc},
        {"=XMATCH(2.5, A1:A3, 1, 2)", "Integer:3", asc},
        {"=XMATCH(0.5, A1:A3, -1, 2)", "Error:#N/A", asc},
        {"=XMATCH(4, A1:A3, -1, 2)", "Integer:3", asc},
        {"=XMATCH(2, A1:A3, -1, -2)", "Integer:2", desc},
        {"=XMATCH(2.5, A1:A3, 1, -2)", "Integer:1", desc},
        {"=XMATCH(2, A1:B2)", "Error:#VALUE!", asc},
        {"=XMATCH(2, A1:A3, 0, 2)", "Error:#N/A", {{"A1", I(1)}, {"A2", S("x")}, {"A3", I(3)}}},  // out of order
        {"=XMATCH(\"BB\", A1:A3, -1)", "Integer:2", {{"A1", S("a")}, {"A2", S("b")}, {"A3", I(3)}}},
        {"=XMATCH(2, A1:A3, 7, 2)", "Error:#N/A", {{"A1", I(3)}, {"A2", I(1)}, {"A3", I(2)}}},
        {"=XMATCH(2, A1:A3, 7, 2)", "!XLOOKUP: unsupported match_mode 7", asc},
        {"=XMATCH(2, A1:A3, 7)", "!XMATCH: unsupported match_mode 7", asc},
        {"=XMATCH(2, A1:A3, 2, -2)", "!XMATCH: wildcard match_mode is incompatible with binary search", asc},
        {"=XMATCH(2, A1:A3, 0, 5)", "!XMATCH: unsupported search_mode 5", asc},
        {"=XMATCH(2, A1:A3, \"x\")", "Error:#VALUE!", asc},
        {"=XMATCH(3, A1:A3, 0, -1)", "Integer:1", desc},
    });
}

// The nearest-key modes among numbers, texts and logical values (compared across kinds:
// numbers, then texts, then logical values), over equal keys in both search directions and in
// both binary orders, and an omitted lookup value, which looks for a blank cell.
TEST(LookupFamily, XlookupNearestKeysAndDuplicates) {
    const Cells mixed = {{"A1", I(2)}, {"A2", B(true)}, {"A3", I(5)}, {"A4", S("five")}, {"A5", I(4)}, {"A6", I(5)},
                         {"A7", B(false)}, {"B1", I(10)}, {"B2", I(20)}, {"B3", I(30)}, {"B4", I(40)}, {"B5", I(50)},
                         {"B6", I(60)}, {"B7", I(70)}, {"B8", I(80)}};
    const Cells desc = {{"A1", I(5)}, {"A2", I(3)}, {"A3", I(3)}, {"A4", I(1)},
                        {"B1", I(10)}, {"B2", I(20)}, {"B3", I(30)}, {"B4", I(40)}};
    run_cases({
        {"=XLOOKUP(5, A1:A7, B1:B7, , -1, -1)", "Integer:60", mixed},
        {"=XLOOKUP(5, A1:A7, B1:B7, , -1)", "Integer:30", mixed},
        {"=XLOOKUP(5, A1:A7, B1:B7, , 1, -1)", "Integer:60", mixed},
        {"=XLOOKUP(4.5, A1:A7, B1:B7, , -1, -1)", "Integer:50", mixed},
        {"=XLOOKUP(4.5, A1:A7, B1:B7, , 1, -1)", "Integer:60", mixed},
        {"=XLOOKUP(4.5, A1:A7, B1:B7, , 1, 1)", "Integer:30", mixed},
        {"=XLOOKUP(6, A1:A7, B1:B7, , 1, -1)", "Integer:40", mixed},  // the text five is above every number
        {"=XLOOKUP(1, A1:A7, B1:B7, \"none\", -1, -1)", "Str:none", mixed},
        {"=XLOOKUP(TRUE, A1:A7, B1:B7, , -1, -1)", "Integer:20", mixed},
        {"=XLOOKUP(\"g\", A1:A7, B1:B7, , -1, -1)", "Integer:40", mixed},
        {"=XMATCH(5, A1:A7, -1, -1)", "Integer:6", mixed},
        {"=XLOOKUP(, A1:A8, B1:B8)", "Integer:80", mixed},
        {"=XLOOKUP(, A1:A8, B1:B8, , -1, -1)", "Integer:80", mixed},
        {"=XMATCH(, A1:A8, 1)", "Integer:8", mixed},
        {"=XLOOKUP(, A1:A7, B1:B7, \"none\", 1)", "Str:none", mixed},
        // Binary searches end on the equal key the halving lands on (the first 3 of 1, 3, 3, 5),
        // else on the neighbour last met on the asked side.
        {"=XLOOKUP(3, A1:A4, B1:B4, , -1, 2)", "Integer:20", kKeys},
        {"=XLOOKUP(4, A1:A4, B1:B4, , -1, 2)", "Integer:30", kKeys},
        {"=XLOOKUP(3, A1:A4, B1:B4, , 1, 2)", "Integer:20", kKeys},
        {"=XLOOKUP(2, A1:A4, B1:B4, , 1, 2)", "Integer:20", kKeys},
        {"=XLOOKUP(3, A1:A4, B1:B4, , 1, -2)", "Integer:20", desc},
        {"=XLOOKUP(2, A1:A4, B1:B4, , 1, -2)", "Integer:30", desc},
        {"=XLOOKUP(4, A1:A4, B1:B4, , 1, -2)", "Integer:10", desc},
        {"=XLOOKUP(3, A1:A4, B1:B4, , -1, -2)", "Integer:20", desc},
        {"=XLOOKUP(2, A1:A4, B1:B4, , -1, -2)", "Integer:40", desc},
        {"=XLOOKUP(6, A1:A4, B1:B4, \"none\", 1, -2)", "Str:none", desc},
        {"=XMATCH(3, A1:A4, -1, 2)", "Integer:2", kKeys},
        {"=XMATCH(3, A1:A4, 1, -2)", "Integer:2", desc},
    });
}

// Argument and edge rules as the spreadsheet applies them: an error value as range_lookup is the
// answer; a text where VLOOKUP's or HLOOKUP's table belongs is #VALUE!; MATCH of a blank is #N/A;
// XLOOKUP's nearest-key modes compare across kinds (numbers, texts, logical values), linear and
// binary; a binary search takes the key its halving lands on, passing blanks over to the right.
TEST(LookupFamily, ApplicationArgumentAndEdgeRules) {
    // 1, two blanks, 5, 7 in A1:A5 with 10 to 50 beside them; 1, 3, 5 and six blanks in D1:D9.
    const Cells gaps = {{"A1", I(1)}, {"A4", I(5)}, {"A5", I(7)}, {"B1", I(10)}, {"B2", I(20)},
                        {"B3", I(30)}, {"B4", I(40)}, {"B5", I(50)}, {"D1", I(1)}, {"D2", I(3)}, {"D3", I(5)},
                        {"E1", S("x")}, {"F1", I(1)}, {"F3", I(2)}};
    run_cases({
        {"=VLOOKUP(3, A1:B4, 2, NA())", "Error:#N/A", kKeys},
        {"=VLOOKUP(3, A1:B4, 2, 1/0)", "Error:#DIV/0!", kKeys},
        {"=VLOOKUP(3, {1,2;3,4}, 2, 1/0)", "Error:#DIV/0!", kKeys},
        {"=HLOOKUP(3, A1:D2, 2, #REF!)", "Error:#REF!", kKeys},
        {"=VLOOKUP(3, A1:B4, 2, FALSE)", "Integer:20", kKeys},
        {"=VLOOKUP(1, \"abc\", 1)", "Error:#VALUE!", kKeys},
        {"=VLOOKUP(\"a\", \"a\", 1, FALSE)", "Error:#VALUE!", kKeys},
        {"=HLOOKUP(1, E1&\"y\", 1)", "Error:#VALUE!", gaps},
        {"=VLOOKUP(\"x\", INDIRECT(\"E1\"), 1, FALSE)", "Str:x", gaps},  // a reference is a table
        {"=VLOOKUP(3, {1,2;3,4}, 2)", "Integer:4", kKeys},
        {"=MATCH(Z9, F1:F3, 0)", "Error:#N/A", gaps},
        {"=MATCH(Z9, F1:F3)", "Error:#N/A", gaps},
        {"=MATCH(, F1:F3, 0)", "Error:#N/A", gaps},
        {"=XLOOKUP(FALSE, {2,5,\"ala\"}, {\"a\",\"b\",\"g\"}, , -1)", "Str:g", kKeys},
        {"=XLOOKUP(FALSE, {2,5,\"ala\"}, {\"a\",\"b\",\"g\"}, , -1, 2)", "Str:g", kKeys},
        {"=XLOOKUP(7, {1,\"a\",TRUE}, {10,20,30}, , 1)", "Integer:20", kKeys},
        {"=XLOOKUP(\"b\", {1,\"a\",TRUE}, {10,20,30}, , 1)", "Integer:30", kKeys},
        {"=XLOOKUP(\"b\", {1,\"a\",TRUE}, {10,20,30}, , -1)", "Integer:20", kKeys},
        {"=XMATCH(TRUE, {3,\"z\"}, -1)", "Integer:2", kKeys},
        // Blanks the halving lands on are passed over to the next key on their right.
        {"=XLOOKUP(5, A1:A5, B1:B5, , 0, 2)", "Integer:40", gaps},
        {"=XLOOKUP(6, A1:A5, B1:B5, , -1, 2)", "Integer:40", gaps},
        {"=XLOOKUP(6, A1:A5, B1:B5, , 1, 2)", "Integer:50", gaps},
        {"=XLOOKUP(0, A1:A5, B1:B5, \"none\", -1, 2)", "Str:none", gaps},
        {"=XMATCH(3, D1:D9, 0, 2)", "Integer:2", gaps},
        {"=XMATCH(4, D1:D9, -1, 2)", "Integer:2", gaps},
        {"=XMATCH(4, D1:D9, 1, 2)", "Integer:3", gaps},
        {"=XMATCH(9, D1:D9, 1, 2)", "Error:#N/A", gaps},
        {"=XMATCH(2, {1,1,1,1}, 0, 2)", "Error:#N/A", kKeys},
        {"=XMATCH(1, {1,1,1,1}, 0, 2)", "Integer:2", kKeys},
        {"=XMATCH(1, {1,1,1,1,1}, 0, 2)", "Integer:3", kKeys},
    });
}

// Approximate searches over columns as sheets hold them: blank cells below the last key (a
// range or whole column reaching past the data), blanks and error values between keys, texts
// among numbers. Each compares the value with the keys of its own kind and passes the rest
// over, as LibreOffice and Excel do; a blank lookup value finds nothing.
// A lookup value that is an error value is the result, in every search mode: a #DIV/0! is no
// missing key that IFNA or XLOOKUP's if_not_found would replace (they gave #N/A).
TEST(LookupFamily, AnErrorLookupValueIsTheResult) {
    const Cells keys = {{"A1", I(1)}, {"A2", I(2)}, {"B1", S("x")}, {"B2", S("y")}, {"C1", Variant::error(types::ExcelError::DivZero)}};
    run_cases({
        {"=VLOOKUP(1/0, A1:B2, 2, FALSE)", "Error:#DIV/0!", keys},
        {"=VLOOKUP(C1, A1:B2, 2)", "Error:#DIV/0!", keys},
        {"=HLOOKUP(#REF!, A1:B2, 1, FALSE)", "Error:#REF!", keys},
        {"=VLOOKUP(#N/A, {1,2}, 2, FALSE)", "Error:#N/A", keys},
        {"=LOOKUP(#VALUE!, A1:A2, B1:B2)", "Error:#VALUE!", keys},
        {"=MATCH(1/0, A1:A2, 0)", "Error:#DIV/0!", keys},
        {"=MATCH(#NUM!, {1,2})", "Error:#NUM!", keys},
        {"=XMATCH(#REF!, A1:A2)", "Error:#REF!", keys},
        {"=XLOOKUP(1/0, A1:A2, B1:B2, \"none\")", "Error:#DIV/0!", keys},
        {"=IFNA(VLOOKUP(1/0, A1:B2, 2, FALSE), \"missing\")", "Error:#DIV/0!", keys},
        {"=IFNA(VLOOKUP(3, A1:B2, 2, FALSE), \"missing\")", "Str:missing", keys},
        {"=MATCH({1,#N/A,2}, A1:A2, 0)", "Array:[1, #N/A, 2]", keys},
    });
}

// A table or list that an edit deleted (#REF! in its place, as a row, column or sheet deletion
// writes it) is #REF!, where it was searched as one value (#N/A), AREAS found no reference
// (#VALUE!), SHEETS no sheet, a database function no range and SERIESSUM no coefficients. The
// lookup value's own error still comes first.
TEST(LookupFamily, ADeletedTableOrListIsRefError) {
    const Cells keys = with(kKeys, {{"D1", S("Key")}, {"D2", I(3)}, {"E1", S("Key")}, {"E2", S(">1")}});
    run_cases({
        {"=MATCH(3, #REF!, 0)", "Error:#REF!", keys},
        {"=MATCH(3, #REF!)", "Error:#REF!", keys},
        {"=VLOOKUP(1, #REF!, 1, FALSE)", "Error:#REF!", keys},
        {"=HLOOKUP(1, #REF!, 1, FALSE)", "Error:#REF!", keys},
        {"=LOOKUP(3, #REF!)", "Error:#REF!", keys},
        {"=LOOKUP(3, A1:A4, #REF!)", "Error:#REF!", keys},
        {"=XLOOKUP(3, #REF!, B1:B4)", "Error:#REF!", keys},
        {"=XLOOKUP(3, A1:A4, #REF!, \"none\")", "Error:#REF!", keys},
        {"=XMATCH(3, #REF!)", "Error:#REF!", keys},
        {"=IFNA(MATCH(3, #REF!, 0), \"missing\")", "Error:#REF!", keys},
        {"=MATCH(1/0, #REF!, 0)", "Error:#DIV/0!", keys},
        {"=AREAS(#REF!)", "Error:#REF!", keys},
        {"=SHEETS(#REF!)", "Error:#REF!", keys},
        {"=DSUM(#REF!, 1, E1:E2)", "Error:#REF!", keys},
        {"=DCOUNT(A1:B4, 1, #REF!)", "Error:#REF!", keys},
        {"=DGET(#REF!, 1, E1:E2)", "Error:#REF!", keys},
        {"=SERIESSUM(1, 1, 1, #REF!)", "Error:#REF!", keys},
        // The same calls over the cells still answer.
        {"=MATCH(3, A1:A4, 0)", "Integer:2", keys},
        {"=AREAS(A1:A4)", "Integer:1", keys},
    });
}

TEST(LookupFamily, ApproximateSearchesPassBlanksErrorsAndOtherKindsOver) {
    // Tiers 0, 100, 500, 1000 in A1:A4 with names in B, C4 holding #DIV/0! and a blank tail.
    const Cells tiers = {{"A1", I(0)},   {"A2", I(100)},  {"A3", I(500)},  {"A4", I(1000)},    {"B1", S("none")},
                         {"B2", S("bronze")}, {"B3", S("silver")}, {"B4", S("gold")}, {"C4", Variant::error(ExcelError::DivZero)},
                         {"A20", S("")}, {"E1", I(5000)}, {"E2", I(1000)}, {"E3", I(500)}};
    // 10, blank, 20, "apple", #N/A, 30, "kiwi", blank in G1:G8, names in H.
    const Cells mixed = {{"G1", I(10)},   {"G3", I(20)},   {"G4", S("apple")}, {"G5", Variant::error(ExcelError::NA)},
                         {"G6", I(30)},   {"G7", S("kiwi")}, {"H1", S("ten")}, {"H3", S("twenty")},
                         {"H4", S("A")},  {"H6", S("thirty")}, {"H7", S("K")}};
    run_cases({
        {"=MATCH(499, A1:A19, 1)", "Integer:2", tiers},
        {"=MATCH(1E+6, A1:A19)", "Integer:4", tiers},
        {"=MATCH(-1, A1:A19, 1)", "Error:#N/A", tiers},
        {"=MATCH(999, A:A, 1)", "Integer:3", tiers},
        {"=VLOOKUP(750, A1:B19, 2)", "Str:silver", tiers},
        {"=VLOOKUP(1E+6, A:C, 2, TRUE)", "Str:gold", tiers},
        {"=VLOOKUP(1000, A1:C19, 2)", "Str:gold", tiers},
        {"=LOOKUP(120, A1:A19, B1:B19)", "Str:bronze", tiers},
        {"=INDEX(B1:B19, MATCH(5000, A1:A19))", "Str:gold", tiers},
        {"=VLOOKUP(150, CHOOSE({1,2}, A1:A19, B1:B19), 2)", "Str:bronze", tiers},
        {"=MATCH(700, E1:E19, -1)", "Integer:2", tiers},
        {"=MATCH(0, E1:E19, -1)", "Integer:3", tiers},
        {"=MATCH(6000, E1:E19, -1)", "Error:#N/A", tiers},
        {"=XMATCH(1E+6, A1:A19, -1, 2)", "Integer:4", tiers},
        {"=XMATCH(600, A1:A19, 1, 2)", "Integer:4", tiers},
        {"=XLOOKUP(600, A1:A19, B1:B19, , -1, 2)", "Str:silver", tiers},
        {"=XLOOKUP(6000, A1:A19, B1:B19, \"over\", 1, 2)", "Str:over", tiers},
        {"=XMATCH(700, E1:E19, 1, -2)", "Integer:2", tiers},
        {"=XMATCH(700, E1:E19, -1, -2)", "Integer:3", tiers},
        {"=XLOOKUP(-5, A1:A19, B1:B19, , -1)", "Error:#N/A", tiers},
        // A blank lookup value finds nothing.
        {"=MATCH(Z1, A1:A4, 1)", "Error:#N/A", tiers},
        {"=VLOOKUP(Z1, A1:B4, 2)", "Error:#N/A", tiers},
        {"=HLOOKUP(7000, A1:D2, 2)", "Integer:100", tiers},
        // Blanks, a text and an error value between the numbers; the texts in order among themselves.
        {"=MATCH(15, G1:G8, 1)", "Integer:1", mixed},
        {"=MATCH(25, G1:G8, 1)", "Integer:3", mixed},
        {"=MATCH(100, G1:G8, 1)", "Integer:6", mixed},
        {"=LOOKUP(35, G1:G8)", "Integer:30", mixed},
        {"=LOOKUP(35, G1:G8, H1:H8)", "Str:thirty", mixed},
        {"=VLOOKUP(25, G1:H8, 2)", "Str:twenty", mixed},
        {"=VLOOKUP(\"m\", G1:H8, 2)", "Str:K", mixed},
        {"=MATCH(\"b\", G1:G8, 1)", "Integer:4", mixed},
        {"=MATCH(\"A\", G1:G8, 1)", "Error:#N/A", mixed},
        {"=MATCH(5, G1:G8, 1)", "Error:#N/A", mixed},
        // Out of order among the numbers is still no answer.
        {"=MATCH(25, G1:G8, 1)", "Error:#N/A", with(mixed, {{"G2", I(99)}})},
        // Error values in columns the lookup does not read change nothing.
        {"=VLOOKUP(1000, A1:C4, 2, FALSE)", "Str:gold", tiers},
        {"=VLOOKUP(600, A1:C4, 2)", "Str:silver", tiers},
        {"=INDEX(A1:C4, MATCH(\"gold\", B1:B4, 0), 1)", "Integer:1000", tiers},
        {"=VLOOKUP(1000, A1:C4, 3, FALSE)", "Error:#DIV/0!", tiers},
    });
}

TEST(LookupFamily, BinaryIndexOnEmptyListsAndNaN) {
    const types::VariantList none;
    for (int32_t mode : {0, -1, 1, 2, 7}) {
        for (bool ascending : {true, false}) {
            auto hit = eval::xlookup_binary_index(none, 0, Variant::integer(1), ascending, mode);
            ASSERT_TRUE(hit.has_value()) << mode;
            EXPECT_FALSE(hit->found) << mode;
        }
    }
    const types::VariantList nan{Variant::float_(std::nan(""))};
    EXPECT_EQ(eval::xlookup_binary_index(nan, 1, Variant::integer(1), true, 0).error(), "Cannot compare NaN values");
    EXPECT_EQ(eval::validate_lookup_sorted(nan, 1, true), true);
    const types::VariantList two{Variant::integer(1), Variant::float_(std::nan(""))};
    EXPECT_EQ(eval::validate_lookup_sorted(two, 2, true).error(), "Cannot compare NaN values");
    EXPECT_EQ(eval::lookup_mode(Variant::float_(3e9)).error(), "lookup mode must be an integer");
    EXPECT_EQ(eval::lookup_mode(Variant::str("-2")), -2);
}

TEST(ReferenceFamily, Index) {
    run_cases({
        {"=INDEX(A1:C3, 2, 3)", "Integer:6", kGrid},
        {"=INDEX(A1:C3, 0, 2)", "Array:[2, 5, 8]", kGrid},
        {"=INDEX(A1:C3, 2, 0)", "Array:[4, 5, 6]", kGrid},
        {"=INDEX(A1:C3, 0, 0)", "Array:[1, 2, 3, 4, 5, 6, 7, 8, 9]", kGrid},
        // Arrays of indexes select one element each, in the indexes' shape (array formulas'
        // INDEX(r, SMALL(IF(...), ROW(1:3)))); an index past the edge is #REF! at its place.
        {"=INDEX(A1:A3, {3;1})", "Array:[7, 1]", kGrid},
        {"=INDEX(A1:C3, {1,3}, {3,1})", "Array:[3, 7]", kGrid},
        {"=INDEX(A1:C3, {1;2}, 2)", "Array:[2, 5]", kGrid},
        {"=INDEX(A1:C3, 2, {1,3})", "Array:[4, 6]", kGrid},
        {"=INDEX(A1:A3, {2;9})", "Array:[4, #REF!]", kGrid},
        {"=INDEX(A1:C3, {1;2}, 0)", "Array:[#VALUE!, #VALUE!]", kGrid},
        {"=INDEX({10,20,30}, {3,1})", "Array:[30, 10]", kGrid},
        {"=INDEX(A1:A3, SMALL(IF(A1:A3>1, ROW(A1:A3)), {1;2}))", "Array:[4, 7]", kGrid},
        {"=INDEX(A1:A3, {1;2}, , 2)", "Error:#REF!", kGrid},
        {"=INDEX(A1:A1, 0)", "Array:[1]", kGrid},
        {"=INDEX(A1:C3, 4, 1)", "Error:#REF!", kGrid},
        {"=INDEX(A1:C3, 1, 1, 2)", "Error:#REF!", kGrid},
        {"=INDEX(A1:C3, -1, 1)", "Error:#VALUE!", kGrid},
        {"=INDEX(A1:C3, TRUE, 1)", "Error:#VALUE!", kGrid},
        {"=INDEX(A1:C3, 1, \" 2 \")", "Integer:2", kGrid},
        {"=INDEX(A1:C3, 1, \"two\")", "Error:#VALUE!", kGrid},
        // One index into one row counts its columns; into one column, its rows; into several
        // rows and columns it takes the whole row.
        {"=INDEX(A1:E1, 3)", "Integer:3", with(kGrid, {{"D1", I(10)}, {"E1", I(11)}})},
        {"=INDEX(A1:E1, 5)", "Integer:11", with(kGrid, {{"D1", I(10)}, {"E1", I(11)}})},
        {"=INDEX(A1:E1, 6)", "Error:#REF!", kGrid},
        {"=INDEX(A1:E1, 0)", "Array:[1, 2, 3, 10, 11]", with(kGrid, {{"D1", I(10)}, {"E1", I(11)}})},
        {"=INDEX(A1:A3, 2)", "Integer:4", kGrid},
        {"=INDEX(A1:C3, 2)", "Array:[4, 5, 6]", kGrid},
        {"=SUM(INDEX(A1:C3, 3))", "Integer:24", kGrid},
        {"=INDEX({1,2,3}, 2)", "Integer:2", kGrid},
        {"=INDEX({1;2;3}, 3)", "Integer:3", kGrid},
        {"=INDEX({1,2;3,4}, 2)", "Array:[3, 4]", kGrid},
        {"=INDEX({1,2,3}, 1, 2)", "Integer:2", kGrid},
        {"=INDEX({1,2,3}, 2, 1)", "Error:#REF!", kGrid},
        // An index left empty, or a blank cell, is 0: the whole column or row.
        {"=INDEX(A1:C3, , 2)", "Array:[2, 5, 8]", kGrid},
        {"=INDEX(A1:C3, 2, )", "Array:[4, 5, 6]", kGrid},
        {"=INDEX(A1:C3, Z9, 1)", "Array:[1, 4, 7]", kGrid},
        // A fractional index is truncated, as a spreadsheet does.
        {"=INDEX(A1:C3, 1.5, 1)", "Integer:1", kGrid},
        {"=INDEX(A1:C3, 2.9, 3.2)", "Integer:6", kGrid},
        {"=INDEX(A1:C3, 0.5, 1)", "Array:[1, 4, 7]", kGrid},
        {"=INDEX(A1:C3, -0.5, 1)", "Array:[1, 4, 7]", kGrid},
        {"=INDEX(A1:C3, 2, 2, 1.7)", "Integer:5", kGrid},
        // An error value as an index is the answer, whichever index it is.
        {"=INDEX(A1:A5, NA())", "Error:#N/A", kGrid},
        {"=INDEX(A1:A5, E5)", "Error:#DIV/0!", with(kGrid, {{"E5", Variant::error(ExcelError::DivZero)}})},
        {"=INDEX(A1:C3, 1, 1/0)", "Error:#DIV/0!", kGrid},
        {"=INDEX(A1:C3, 1, 1, NA())", "Error:#N/A", kGrid},
        {"=INDEX({1,2;3,4}, #REF!, 1)", "Error:#REF!", kGrid},
        {"=INDEX(A1:C3, \"x\", 1)", "Error:#VALUE!", kGrid},
        // The cell INDEX or INDIRECT selects is read as a cell by SUM: a text in it is skipped.
        {"=SUM(INDEX(E1:E2, 1))", "Integer:0", with(kGrid, {{"E1", S("t")}})},
        {"=SUM(INDIRECT(\"E1\"), 5)", "Integer:5", with(kGrid, {{"E1", S("t")}})},
        {"=SUM(INDEX(A1:C3, 2, 2), INDIRECT(\"E\" & 1))", "Integer:5", with(kGrid, {{"E1", S("t")}})},
        {"=PRODUCT(INDIRECT(\"E1:E2\"), 3)", "Integer:3", with(kGrid, {{"E1", S("t")}})},
        {"=SUM(INDEX({1,\"2\"}, 2))", "Integer:2", kGrid},
        {"=SUM(INDEX(A1:A3, NA()))", "Error:#N/A", kGrid},
        // A range written with reversed corners is its rectangle with the corners in order.
        {"=INDEX(C3:A1, 1, 1)", "Integer:1", kGrid},
        {"=INDEX(C3:A1, 0, 1)", "Array:[1, 4, 7]", kGrid},
        {"=INDEX(C3:A1, 4, 1)", "Error:#REF!", kGrid},
        // An array's shape comes from its expression.
        {"=INDEX(TRANSPOSE(A1:C2), 3, 2)", "Integer:6", kGrid},
        {"=INDEX(TRANSPOSE(A1:C2), 0, 2)", "Array:[4, 5, 6]", kGrid},
        {"=INDEX(A1:XFD1048576, 0, 0)", "!Range too large (17179869184 cells); maximum is 1,000,000", kGrid},
        {"=INDEX(A1:C3)", "!INDEX requires 2 to 4 arguments", kGrid},
    });
}

// A union of references: AREAS counts its areas, INDEX's area number picks one, and the
// functions that read references as cells read every area.
TEST(ReferenceFamily, UnionsOfAreas) {
    run_cases({
        {"=INDEX((A1:A3,B1:C2),1,2,2)", "Integer:3", kGrid},
        {"=INDEX((A1:A3,B1:C2),2,1,1)", "Integer:4", kGrid},
        {"=INDEX((A1:A3,B1:C2),2,1)", "Integer:4", kGrid},
        {"=INDEX((A1:A3,B1:C2),2,2,2.9)", "Integer:6", kGrid},
        {"=INDEX((A1:A3,B1:C2),0,2,2)", "Array:[3, 6]", kGrid},
        {"=INDEX((A1:A3,(B1:C2,C3)),1,1,3)", "Integer:9", kGrid},
        {"=INDEX((A1:A3,B1:C2),1,1,3)", "Error:#REF!", kGrid},
        {"=INDEX((A1:A3,B1:C2),1,1,0)", "Error:#REF!", kGrid},
        {"=INDEX((A1:A3,B1:C2),3,1,2)", "Error:#REF!", kGrid},
        {"=INDEX((A1:A3,B1:C2),1,1,\"x\")", "Error:#VALUE!", kGrid},
        {"=INDEX((A1:A3,B1:C2),1,1,NA())", "Error:#N/A", kGrid},
        {"=SUM(INDEX((A1:A3,B1:C2),0,2,2))", "Integer:9", kGrid},
        {"=SUM(A1:INDEX((A1:A3,B1:C2),2,2,2))", "Integer:21", kGrid},
        {"=AREAS((A1:A3,B1:C2))", "Integer:2", kGrid},
        {"=AREAS((A1,(B1:C2,C3)))", "Integer:3", kGrid},
        {"=AREAS((A1:A3))", "Integer:1", kGrid},
        {"=SUM((A1:A3,B1:C2))", "Integer:28", kGrid},
        {"=COUNT((A1,B1,E9))", "Integer:2", kGrid},
        {"=LARGE((A1,C3),1)", "Integer:9", kGrid},
        {"=(A1,B1)", "Error:#VALUE!", kGrid},
        {"=(A1,B1)+1", "Error:#VALUE!", kGrid},
        {"=ISREF((A1,B1))", "Boolean:True", kGrid},
        {"=ISREF(INDEX((A1,B1:C2),1,1,2))", "Boolean:True", kGrid},
        {"=SUBTOTAL(9,(A1:A3,C1))", "Integer:15", kGrid},
        {"=MAX((A1,C3))+MIN((B2,C3))", "Integer:14", kGrid},
        // A function that takes no union gives #VALUE! for one.
        {"=SUMPRODUCT((A1:A3,B1:C2))", "Error:#VALUE!", kGrid},
        {"=COUNTIF((A1:A3,B1:C2),\">1\")", "Error:#VALUE!", kGrid},
        {"=SUMIF((A1,B1),\">0\")", "Error:#VALUE!", kGrid},
        {"=VLOOKUP(1,(A1:C1,A2:C2),2,0)", "Error:#VALUE!", kGrid},
        {"=IFERROR(COUNTIF((A1,B1),1),\"none\")", "Str:none", kGrid},
    });
}

// OFFSET and INDIRECT over an array designate one reference per element: SUBTOTAL, the COUNTIF
// and SUMIF family and N give one result per reference, in the array's shape; the functions
// that read lists of cells read every reference.
TEST(ReferenceFamily, ArraysOfReferences) {
    run_cases({
        {"=SUBTOTAL(9,OFFSET(A1,{0,1,2},0))", "Array:[1, 4, 7]", kGrid},
        {"=SUBTOTAL(9,OFFSET(A1,{0,1},0,2))", "Array:[5, 11]", kGrid},
        {"=SUMPRODUCT(SUBTOTAL(3,OFFSET(A1,ROW(A1:A3)-1,0)))", "Integer:3", kGrid},
        {"=COUNTIF(OFFSET(A1:C1,{0;1;2},0),\">4\")", "Array:[0, 2, 3]", kGrid},
        {"=ROWS(COUNTIF(OFFSET(A1:C1,{0;1;2},0),\">4\"))", "Integer:3", kGrid},
        {"=SUMIF(OFFSET(A1:C1,{0;1},0),\">2\")", "Array:[3, 15]", kGrid},
        {"=AVERAGEIF(OFFSET(A1:C1,{0;1},0),\">1\")", "Array:[2.5, 5]", kGrid},
        {"=SUMIFS(OFFSET(A1:C1,{0,1},0),OFFSET(A1:C1,{0,1},0),\">2\")", "Array:[3, 15]", kGrid},
        {"=COUNTIFS(INDIRECT({\"A1:C1\",\"A3:C3\"}),\">5\")", "Array:[0, 3]", kGrid},
        {"=N(OFFSET(A1,{0,2},{0,2}))", "Array:[1, 9]", kGrid},
        {"=SUMPRODUCT(N(OFFSET(A1,{0,1,2},0)))", "Integer:12", kGrid},
        {"=SUM(OFFSET(A1,{0,1,2},0))", "Integer:12", kGrid},
        {"=SUM(INDIRECT({\"A1\",\"C3\"}))", "Integer:10", kGrid},
        {"=MAX(OFFSET(A1,{0,1},1,1,2))", "Integer:6", kGrid},
        // A reference off the sheet is that element's error.
        {"=SUBTOTAL(9,OFFSET(A1,{0,-1},0))", "Array:[1, #REF!]", kGrid},
        // Reference arrays of different shapes do not combine.
        {"=SUMIF(OFFSET(A1,{0,1},0),\">0\",OFFSET(A1,{0,1,2},0))", "Error:#VALUE!", kGrid},
    });
}

TEST(ReferenceFamily, Offset) {
    run_cases({
        {"=OFFSET(B2, -1, -1)", "Integer:1", kGrid},
        {"=OFFSET(A1:B2, 1, 1)", "Array:[5, 6, 8, 9]", kGrid},
        {"=OFFSET(A1, 1, 1, 2, 1)", "Array:[5, 8]", kGrid},
        // An omitted height or width keeps the reference's own.
        {"=OFFSET(A1:B3, 0, 1, , 1)", "Array:[2, 5, 8]", kGrid},
        {"=OFFSET(A1:B2, 1, 0, 1, )", "Array:[4, 5]", kGrid},
        {"=SUM(OFFSET(A1:C3, 0, 0, , 2))", "Integer:27", kGrid},
        {"=OFFSET(B2, -2, 0)", "Error:#REF!", kGrid},
        {"=OFFSET(B2, 0, -2)", "Error:#REF!", kGrid},
        {"=OFFSET(A1, 0, 20000)", "Empty:", kGrid},
        // A height or width below 1, after cutting, designates no cells: #REF!.
        {"=OFFSET(A1, 0, 0, 0, 1)", "Error:#REF!", kGrid},
        {"=OFFSET(A1, 0, 0, 1, 0)", "Error:#REF!", kGrid},
        {"=OFFSET(A1, 0, 0, 0.9, 1)", "Error:#REF!", kGrid},
        {"=OFFSET(A1, 0, 0, 1, -2)", "Error:#REF!", kGrid},
        {"=OFFSET(A1, 0, 0, 1.9, 1)", "Integer:1", kGrid},
        // A reference that INDIRECT, INDEX or OFFSET builds is moved as written ones are.
        {"=OFFSET(INDIRECT(\"A1\"), 0, 0)", "Integer:1", kGrid},
        {"=OFFSET(INDIRECT(\"A1\"), 1, 2)", "Integer:6", kGrid},
        {"=SUM(OFFSET(INDIRECT(\"B1:B2\"), 1, 0))", "Integer:13", kGrid},
        {"=OFFSET(INDEX(A1:C3, 2, 2), -1, 1)", "Integer:3", kGrid},
        {"=OFFSET(OFFSET(A1, 1, 0), 1, 1)", "Integer:8", kGrid},
        {"=OFFSET(INDIRECT(\"nowhere\"), 0, 0)", "Error:#REF!", kGrid},
        {"=OFFSET(A1, 0, 0, 1001, 1000)", "!OFFSET: range too large (maximum is 1,000,000 cells)", kGrid},
        {"=OFFSET(A1, 1.5, 0)", "Integer:4", kGrid},  // fractions are cut toward zero
        {"=OFFSET(C3, -2.3, -1.8)", "Integer:2", kGrid},
        {"=SUM(OFFSET(A1, 0.9, 0.2, 2.7, 1.99))", "Integer:5", kGrid},  // A1:A2
        {"=OFFSET(A1, 0, 0, 0.5, 1)", "Error:#REF!", kGrid},
        {"=OFFSET(A1, 0, E9)", "!OFFSET: column offset is out of range", with(kGrid, {{"E9", F(1e300)}})},
        {"=OFFSET(A1, 1/0, 0)", "!#DIV/0!", kGrid},
        {"=OFFSET(5, 0, 0)", "!OFFSET: first argument must be a cell or range reference", kGrid},
        {"=OFFSET(A1, 0)", "!OFFSET requires 3 to 5 arguments", kGrid},
        // Inside SUM a block leaving the sheet gives #VALUE!; COUNTA counts the #REF! a cell
        // would show for it; other collectors abort.
        {"=SUM(OFFSET(B2, -2, 0))", "Error:#VALUE!", kGrid},
        {"=COUNTA(OFFSET(B2, -2, 0))", "Integer:1", kGrid},
        {"=MEDIAN(OFFSET(B2, -2, 0))", "!OFFSET: reference is outside the worksheet", kGrid},
        {"=SUM(OFFSET(A1, 1, 1, 2, 2))", "Integer:28", kGrid},
        // Rows past the sheet's last row read Empty in both passes, never another sheet's.
        {"=COUNTA(OFFSET(A1, 1048576, 0))", "Integer:0", kGrid},
        {"=OFFSET(A1, 1048576, 0)", "Empty:", kGrid},
        {"=COUNTA(OFFSET(A1048570, 0, 0, 20, 1))", "Integer:0", kGrid},
        {"=COUNTA(OFFSET(A1, 4294967294, 0))", "Integer:0", kGrid},
        {"=OFFSET(A1, 4294967295, 0)", "Error:#REF!", kGrid},
    });
}

TEST(ReferenceFamily, RangeOperatorBetweenComputedReferences) {
    run_cases({
        // The rectangle covering both sides, read as the range it is wherever a range is read.
        {"=SUM(A1:INDEX(A:A, 3))", "Integer:12", kGrid},
        {"=SUM(A1:INDEX(A:A, COUNTA(A:A)))", "Integer:12", kGrid},
        {"=SUM(INDEX(A1:C3, 2, 2):C3)", "Integer:28", kGrid},
        {"=SUM(A1:INDEX(C:C, 2))", "Integer:21", kGrid},
        {"=SUM(OFFSET(A1, 1, 0):C3)", "Integer:39", kGrid},
        {"=SUM(INDEX(A1:C3, 2, 2):A1)", "Integer:12", kGrid},
        {"=SUM(A1:INDEX(A:A, 0))", "Integer:12", kGrid},
        {"=SUM(A3:INDEX(3:3, 1, 0))", "Integer:24", kGrid},
        {"=SUM(A1:CHOOSE(2, A1, B2, C3))", "Integer:12", kGrid},
        {"=SUM(A1:IF(B1>1, C3, A1))", "Integer:45", kGrid},
        {"=SUM(A1:INDEX(A:A, 2):C1)", "Integer:21", kGrid},
        {"=SUM(A1:B1:INDEX(A:A, 2))", "Integer:12", kGrid},
        {"=ROWS(A1:INDEX(A:A, 3))*10+COLUMNS(A1:INDEX(C:C, 1))", "Integer:33", kGrid},
        {"=SUMPRODUCT((A1:INDEX(A:A, 3)>1)*B1:B3)", "Integer:13", kGrid},
        {"=COUNTIF(A1:INDEX(C:C, 3), \">4\")", "Integer:5", kGrid},
        {"=INDEX(A1:INDEX(C:C, 3), 2, 2)", "Integer:5", kGrid},
        {"=SUM(OFFSET(A1:INDEX(A:A, 2), 1, 1))", "Integer:13", kGrid},
        {"=MAX(A1:INDEX(C1:C3, 2)*2)", "Integer:12", kGrid},
        // A side that designates no reference, an index that selects nothing, a block off the sheet.
        {"=SUM(A1:INDEX(A1:A3, 4))", "Error:#REF!", kGrid},
        {"=SUM(A1:INDEX(A:A, -1))", "Error:#VALUE!", kGrid},
        {"=SUM(A1:INDEX(A:A, NA()))", "Error:#N/A", kGrid},
        {"=SUM(A1:INDEX({1,2}, 1))", "Error:#VALUE!", kGrid},
        {"=SUM(A1:IF(FALSE, B2))", "Error:#VALUE!", kGrid},
        {"=SUM(A1:CHOOSE(3, B1, B2))", "Error:#VALUE!", kGrid},
        {"=SUM(OFFSET(B2, -2, 0):C3)", "Error:#REF!", kGrid},
        {"=SUM(A1:OFFSET(A1, 1048576, 0))", "Error:#REF!", kGrid},
        {"=IFERROR(SUM(A1:INDEX(A1:A3, 4)), -1)", "Integer:-1", kGrid},
        // INDIRECT's reference is a side as any other: the rectangle covering both.
        {"=SUM(A1:INDIRECT(\"B2\"))", "Integer:12", kGrid},
        {"=SUM(INDIRECT(\"B2\"):C3)", "Integer:28", kGrid},
        {"=SUM(INDIRECT(\"A1\"):INDIRECT(\"C\" & 2))", "Integer:21", kGrid},
        {"=SUM(A1:INDIRECT(\"R3C2\", FALSE))", "Integer:27", kGrid},
        {"=SUM(A1:INDIRECT(\"B1:B2\"))", "Integer:12", kGrid},
        {"=ROWS(A1:INDIRECT(\"A3\"))", "Integer:3", kGrid},
        {"=SUM(A1:INDIRECT(\"A0\"))", "Error:#REF!", kGrid},
        {"=SUM(A1:INDIRECT(\"A1048577\"))", "Error:#REF!", kGrid},
        {"=SUM(A1:INDIRECT(\"A1 B\"))", "!INDIRECT: invalid reference 'A1 B'", kGrid},
        {"=SUM(A1:INDIRECT(5))", "!INDIRECT: invalid reference '5'", kGrid},
    });
}

TEST(ReferenceFamily, RangeOperatorSidesOnSheets) {
    // Prefixed sides read their own sheet's band; sides on two sheets make no rectangle.
    EXPECT_EQ(cross_sheet("=SUM(b!A1:INDEX(b!A:A, 3))", kGrid), "Integer:12");
    EXPECT_EQ(cross_sheet("=SUM(b!A1:b!B2)", kGrid), "Integer:12");
    EXPECT_EQ(cross_sheet("=SUM(A1:b!B2)", kGrid), "Integer:12");
    EXPECT_EQ(cross_sheet("=COUNTA(c!A1:INDEX(c!A:A, 2))", kGrid), "Integer:2");
    EXPECT_EQ(cross_sheet("=SUM(a!A1:INDEX(b!A:A, 3))", kGrid), "Error:#VALUE!");
    EXPECT_EQ(cross_sheet("=SUM(a!A1:b!B2)", kGrid), "Error:#VALUE!");
    EXPECT_EQ(per_sheet("=SUM(b!A1:INDEX(b!A:A, 3))", kGrid), "!cross-sheet formula evaluation requires a workbook context");
}

TEST(ReferenceFamily, Indirect) {
    const Cells grid = with(kGrid, {{"E1", S("B2")}});
    run_cases({
        {"=INDIRECT(\"B2\")", "Integer:5", grid},
        {"=INDIRECT(\"b2\")", "Integer:5", grid},
        {"=INDIRECT(\"  B2 \")", "Integer:5", grid},
        {"=INDIRECT(E1)", "Integer:5", grid},
        {"=INDIRECT(\"B2:A1\")", "Array:[1, 2, 4, 5]", grid},
        {"=INDIRECT(\"R2C3\", FALSE)", "Integer:6", grid},
        {"=INDIRECT(\"r1c1:R2C2\", 0)", "Array:[1, 2, 4, 5]", grid},
        {"=INDIRECT(\"R0C1\", FALSE)", "!INDIRECT: invalid reference 'R0C1'", grid},
        {"=INDIRECT(\"A1\", FALSE)", "!INDIRECT: invalid reference 'A1'", grid},
        // A value that is no text names no reference either (#REF! in a cell); an error
        // value is the answer.
        {"=INDIRECT(5)", "!INDIRECT: invalid reference '5'", grid},
        {"=INDIRECT(Z9)", "!INDIRECT: invalid reference ''", grid},
        {"=INDIRECT(NA())", "Error:#N/A", grid},
        // Any other non-letter before the row is no column.
        {"=INDIRECT(\"B-2\")", "!INDIRECT: invalid reference 'B-2'", grid},
        {"=INDIRECT(\"B_2\")", "!INDIRECT: invalid reference 'B_2'", grid},
        {"=INDIRECT(\"\")", "!INDIRECT: invalid reference ''", grid},
        // One "$" before the letters and one before the digits of each corner are dropped.
        {"=INDIRECT(\"$A$1\")", "Integer:1", grid},
        {"=INDIRECT(\"$B2\")", "Integer:5", grid},
        {"=INDIRECT(\"B$2\")", "Integer:5", grid},
        {"=INDIRECT(\"$A$1:$B$2\")", "Array:[1, 2, 4, 5]", grid},
        // Sizes are checked before anything is read or allocated.
        {"=INDIRECT(\"A1:Z100000\")", "!Range too large (2600000 cells); maximum is 1,000,000", grid},
        {"=COUNTA(INDIRECT(\"A1:A1000000\"))", "Integer:3", grid},
        // Rows past the sheet's last row name no cell in both passes: #REF!, not the next
        // sheet's A5; so does a column past XFD.
        {"=INDIRECT(\"A2000005\")", "Error:#REF!", grid},
        {"=INDIRECT(\"ZZZZ1\")", "Error:#REF!", grid},
        {"=INDIRECT(\"XFD1\")", "Empty:", grid},
        {"=COUNTA(INDIRECT(\"A1048570:C2000010\"))", "Integer:1", grid},
        {"=COUNTA(INDIRECT(\"A1048000:A2000000\"))", "Integer:1", grid},
        {"=INDIRECT(\"A0\")", "Error:#REF!", grid},  // row 0 names no cell
    });
}

// The formula evaluated for the cell at (row, col) of one sheet's cells.
std::string per_sheet_at(const char* formula, const Cells& cells, uint32_t row, uint32_t col) {
    eval::FormulaCellScope at(row, col);
    return per_sheet(formula, cells);
}

TEST(ReferenceFamily, RelativeR1C1AndOwnCell) {
    // Relative R1C1 texts count from the formula's cell, here B2 per sheet and ZZ1 (row 1,
    // column 702) of the cross-sheet pass; ROW() and COLUMN() are that cell's.
    const struct {
        const char* formula;
        const char* per_sheet_b2;
        const char* cross_sheet_zz1;
    } cases[] = {
        {"=INDIRECT(\"R[-1]C\", FALSE)", "Integer:2", "!INDIRECT: invalid reference 'R[-1]C'"},
        {"=INDIRECT(\"RC[1]\", FALSE)", "Integer:6", "Integer:0"},
        {"=INDIRECT(\"R[1]C[-1]\", FALSE)", "Integer:7", "Integer:0"},
        {"=INDIRECT(\"r[+1]c[-700]\", FALSE)", "!INDIRECT: invalid reference 'r[+1]c[-700]'", "Integer:5"},
        {"=INDIRECT(\"R[2]C[-701]\", FALSE)", "!INDIRECT: invalid reference 'R[2]C[-701]'", "Integer:7"},
        {"=INDIRECT(\"R3C[-701]\", FALSE)", "!INDIRECT: invalid reference 'R3C[-701]'", "Integer:7"},
        {"=SUM(INDIRECT(\"R[-1]C[-1]:R[1]C[1]\", FALSE))", "Integer:45", "Error:#REF!"},
        {"=SUM(INDIRECT(\"R1C1\", FALSE):INDIRECT(\"R[1]C[-1]\", FALSE))", "Integer:12", "Integer:21"},
        {"=INDIRECT(\"R[-2]C\", FALSE)", "!INDIRECT: invalid reference 'R[-2]C'", "!INDIRECT: invalid reference 'R[-2]C'"},
        {"=INDIRECT(\"R[]C\", FALSE)", "!INDIRECT: invalid reference 'R[]C'", "!INDIRECT: invalid reference 'R[]C'"},
        {"=INDIRECT(\"R[1C\", FALSE)", "!INDIRECT: invalid reference 'R[1C'", "!INDIRECT: invalid reference 'R[1C'"},
        {"=INDIRECT(\"R[x]C\", FALSE)", "!INDIRECT: invalid reference 'R[x]C'", "!INDIRECT: invalid reference 'R[x]C'"},
        {"=ROW()", "Integer:2", "Integer:1"},
        {"=COLUMN()", "Integer:2", "Integer:702"},
        {"=ROW()*1000+COLUMN(C5)", "Integer:2003", "Integer:1003"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(per_sheet_at(c.formula, kGrid, 2, 2), c.per_sheet_b2) << c.formula;
        EXPECT_EQ(cross_sheet(c.formula, kGrid), c.cross_sheet_zz1) << c.formula << " (cross-sheet)";
    }
    // Where no cell is known, a relative text is no reference and ROW() is 1.
    EXPECT_EQ(per_sheet("=INDIRECT(\"R[1]C1\", FALSE)", kGrid), "!INDIRECT: invalid reference 'R[1]C1'");
    EXPECT_EQ(per_sheet("=INDIRECT(\"RC\", FALSE)", kGrid), "!INDIRECT: invalid reference 'RC'");
    EXPECT_EQ(per_sheet("=ROW()+COLUMN()", kGrid), "Integer:2");
}

TEST(ReferenceFamily, R1C1WholeRowsAndColumns) {
    // Evaluated for B2 of kGrid (A1:C3 holding 1 to 9 row by row); a line's text holds one
    // letter, R or C, and a number, a relative number in brackets or nothing (the formula's own
    // row or column).
    const std::pair<const char*, const char*> cases[] = {
        {"=SUM(INDIRECT(\"C2\", FALSE))", "Integer:15"},
        {"=SUM(INDIRECT(\"c1:C2\", FALSE))", "Integer:27"},
        {"=SUM(INDIRECT(\"C3:C1\", FALSE))", "Integer:45"},
        {"=SUM(INDIRECT(\"R3\", FALSE))", "Integer:24"},
        {"=SUM(INDIRECT(\"R1:R2\", FALSE))", "Integer:21"},
        {"=SUM(INDIRECT(\"R[1]\", FALSE))", "Integer:24"},
        {"=SUM(INDIRECT(\"C[-1]\", FALSE))", "Integer:12"},
        {"=SUM(INDIRECT(\"R[-1]:R[1]\", FALSE))", "Integer:45"},
        {"=SUM(INDIRECT(\"R\", FALSE))", "Integer:15"},
        {"=SUM(INDIRECT(\"C\", FALSE))", "Integer:15"},
        {"=SUM(INDIRECT(\"C+2\", FALSE))", "Integer:15"},
        {"=INDIRECT(\"R2C\", FALSE)", "Integer:5"},
        {"=ROWS(INDIRECT(\"C2\", FALSE))", "Integer:1048576"},
        {"=COLUMNS(INDIRECT(\"R2:R3\", FALSE))", "Integer:16384"},
        {"=ROWS(INDIRECT(\"R2:R3\", FALSE))", "Integer:2"},
        {"=SUM(INDIRECT(\"C16384\", FALSE))", "Integer:0"},
        {"=SUM(INDIRECT(\"R1048576\", FALSE))", "Integer:0"},
        // Off the sheet, lines of two kinds, a line joined to a cell, and "$": no reference.
        {"=INDIRECT(\"C0\", FALSE)", "!INDIRECT: invalid reference 'C0'"},
        {"=INDIRECT(\"C16385\", FALSE)", "!INDIRECT: invalid reference 'C16385'"},
        {"=INDIRECT(\"R1048577\", FALSE)", "!INDIRECT: invalid reference 'R1048577'"},
        {"=INDIRECT(\"C[-2]\", FALSE)", "!INDIRECT: invalid reference 'C[-2]'"},
        {"=INDIRECT(\"R1:C3\", FALSE)", "!INDIRECT: invalid reference 'R1:C3'"},
        {"=INDIRECT(\"R1C1:C3\", FALSE)", "!INDIRECT: invalid reference 'R1C1:C3'"},
        {"=INDIRECT(\"C$2\", FALSE)", "!INDIRECT: invalid reference 'C$2'"},
        // In the A1 style the same texts are cells.
        {"=INDIRECT(\"C2\")", "Integer:6"},
    };
    for (const auto& [formula, want] : cases) EXPECT_EQ(per_sheet_at(formula, kGrid, 2, 2), want) << formula;
    // Absolute lines need no known cell, relative ones do; the cross-sheet pass reads the
    // formula's own sheet.
    EXPECT_EQ(per_sheet("=SUM(INDIRECT(\"R2\", FALSE))", kGrid), "Integer:15");
    EXPECT_EQ(per_sheet("=SUM(INDIRECT(\"R[1]\", FALSE))", kGrid), "Error:#REF!");
    EXPECT_EQ(cross_sheet("=SUM(INDIRECT(\"C1:C2\", FALSE))", kGrid), "Integer:27");
    EXPECT_EQ(cross_sheet("=SUM(INDIRECT(\"R3\", FALSE))", kGrid), "Integer:24");
}

// A workbook of four sheets: "Summary" holds the formula at Z1 (and sheet names in its own
// cells), "Data", "My Data" and "It's" hold values at the same addresses, so that an answer
// shows which sheet it read. Returns the formula's value, or "!" and its failure.
std::string in_workbook(const char* formula) {
    CellMap summary = map_of({{"A1", S("Data")}, {"A2", S("My Data")}, {"B2", I(500)}});
    CellMap data = map_of({{"A1", I(1)}, {"A2", I(2)}, {"A3", I(3)}, {"B2", I(20)}, {"C2", I(30)}, {"B5", S("five")}});
    CellMap my_data = map_of({{"A1", I(100)}, {"A2", I(200)}, {"B2", I(2000)}, {"B5", I(42)}});
    CellMap quoted = map_of({{"A1", I(9)}, {"B2", I(99)}});
    summary[*types::parse_cell_addr("Z1")] = types::CellContent(Variant(), formula);
    // A formula on Data that a built reference reads: its current value must be seen.
    data[*types::parse_cell_addr("D1")] = types::CellContent(Variant(), "=A1+A2+A3");
    const workbook::WorkbookCells book{{"Summary", &summary}, {"Data", &data}, {"My Data", &my_data}, {"It's", &quoted}};
    std::vector<workbook::FailedCell> failed;
    auto done = workbook::recalculate(book, {}, {}, {}, nullptr, true, nullptr, &failed);
    if (!done) return "!" + done.error().text();
    if (!*done) return "cross-sheet pass not taken";
    for (const auto& f : failed)
        if (f.sheet == "summary" && f.row == 1 && f.col == 26) return "!" + f.failure.text();
    return render(summary.at(*types::parse_cell_addr("Z1")).value);
}

TEST(ReferenceFamily, IndirectNamesASheet) {
    const struct {
        const char* formula;
        const char* want;
    } cases[] = {
        {"=INDIRECT(\"Data!B2\")", "Integer:20"},
        {"=INDIRECT(\"data!b2\")", "Integer:20"},  // sheet names match as sheet keys do
        {"=INDIRECT(\" Data!$B$2 \")", "Integer:20"},
        {"=INDIRECT(\"'My Data'!B2\")", "Integer:2000"},
        {"=INDIRECT(\"'It''s'!B2\")", "Integer:99"},
        {"=INDIRECT(\"'\" & A2 & \"'!B5\")", "Integer:42"},
        {"=INDIRECT(A1 & \"!C\" & ROW(B2))", "Integer:30"},
        {"=INDIRECT(\"Data!A1:A3\")", "Array:[1, 2, 3]"},
        {"=SUM(INDIRECT(\"Data!A1:B2\"))", "Integer:23"},
        {"=SUM(INDIRECT(\"'My Data'!A1:A2\"), INDIRECT(\"Data!A1:A2\"))", "Integer:303"},
        {"=COUNTA(INDIRECT(\"Data!A1:C5\"))", "Integer:6"},
        {"=INDIRECT(\"Data!R2C3\", FALSE)", "Integer:30"},
        {"=INDIRECT(\"'My Data'!R1C1:R2C1\", FALSE)", "Array:[100, 200]"},
        {"=INDIRECT(\"Data!D1\")", "Integer:6"},  // another sheet's formula, computed
        {"=INDIRECT(ADDRESS(2, 2, 1, TRUE, \"My Data\"))", "Integer:2000"},
        {"=INDIRECT(ADDRESS(2, 3, 1, FALSE, \"Data\"), FALSE)", "Integer:30"},
        // The formula's own sheet by name reads its own cells; no prefix reads them too.
        {"=INDIRECT(\"Summary!B2\")", "Integer:500"},
        {"=INDIRECT(\"B2\")", "Integer:500"},
        // Rows past the sheet's last row name no cell: #REF!, not the next sheet's cells.
        {"=INDIRECT(\"Data!A2000001\")", "Error:#REF!"},
        // A sheet the workbook lacks is #REF!; a malformed prefix is no reference.
        {"=INDIRECT(\"Nope!A1\")", "Error:#REF!"},
        {"=INDIRECT(\"'Nope'!A1:B2\")", "Error:#REF!"},
        {"=INDIRECT(\"!A1\")", "!INDIRECT: invalid reference '!A1'"},
        {"=INDIRECT(\"'Data!A1\")", "!INDIRECT: invalid reference ''Data!A1'"},
        {"=INDIRECT(\"''!A1\")", "!INDIRECT: invalid reference '''!A1'"},
        {"=INDIRECT(\"'Data'A1\")", "!INDIRECT: invalid reference ''Data'A1'"},
        {"=INDIRECT(\"Data!\")", "!INDIRECT: invalid reference 'Data!'"},
        {"=INDIRECT(\"Data!A1:Data!A2\")", "!INDIRECT: invalid reference 'Data!A1:Data!A2'"},
        {"=INDIRECT(\"Data!A1\", FALSE)", "!INDIRECT: invalid reference 'Data!A1'"},
        // A name with a blank or a sign needs its quotes, as in a formula.
        {"=INDIRECT(\"My Data!B2\")", "!INDIRECT: invalid reference 'My Data!B2'"},
        {"=INDIRECT(\"It's!B2\")", "!INDIRECT: invalid reference 'It's!B2'"},
        {"=IFERROR(INDIRECT(\"My Data!B2\"), \"none\")", "Str:none"},
    };
    for (const auto& c : cases) {
        const std::string shown = std::string(c.want) == "Empty:" ? "Integer:0" : c.want;
        EXPECT_EQ(in_workbook(c.formula), shown) << c.formula;
    }
    // Without a workbook a sheet name cannot be looked up: the text is no reference.
    for (const char* text : {"Data!B2", "'My Data'!B2:C3", "Sheet1!A1"}) {
        const std::string formula = std::string("=INDIRECT(\"") + text + "\")";
        EXPECT_EQ(per_sheet(formula.c_str(), kGrid), std::string("!INDIRECT: invalid reference '") + text + "'");
    }
}

TEST(SelectionFamily, Choose) {
    const Cells cells = with(kGrid, {{"E1", I(1)}, {"E2", I(2)}, {"E3", I(3)}});
    Cells ones = cells;
    for (const char* a : {"K1", "K2", "K3", "K4", "K5", "K6", "K7", "K8", "K9", "K10", "K11"}) ones.push_back({a, I(1)});
    run_cases({
        {"=CHOOSE(2, 10, 20, 30)", "Integer:20", cells},
        {"=CHOOSE(0, 10, 20)", "Error:#VALUE!", cells},
        {"=CHOOSE(4, 10, 20, 30)", "Error:#VALUE!", cells},
        // A fractional index is truncated; an error value as index is the answer.
        {"=CHOOSE(1.5, 10, 20)", "Integer:10", cells},
        {"=CHOOSE(2.9, 10, 20, 30)", "Integer:20", cells},
        {"=CHOOSE(0.5, 10, 20)", "Error:#VALUE!", cells},
        {"=CHOOSE(NA(), 10, 20)", "Error:#N/A", cells},
        {"=CHOOSE(1/0, 10, 20)", "Error:#DIV/0!", cells},
        {"=SUM(CHOOSE(NA(), A1:A3, B1:B3))", "Error:#N/A", cells},
        {"=SUM(CHOOSE(1.9, A1:A3, B1:B3))", "Integer:12", cells},
        {"=SUM(A1:CHOOSE(2.5, A1, B2))", "Integer:12", cells},
        {"=CHOOSE({1,2,3}/{1,1,0}, 10, 20)", "Array:[10, 20, #DIV/0!]", cells},
        {"=CHOOSE(TRUE, 10, 20)", "Integer:10", cells},
        {"=CHOOSE(\"2\", 10, 20)", "Integer:20", cells},
        {"=CHOOSE(\"abc\", 10, 20)", "!Cannot convert 'abc' to a number", cells},
        {"=CHOOSE(1, A1:A3, 5)", "Array:[1, 4, 7]", cells},
        {"=CHOOSE(1, A1:A1, 5)", "Array:[1]", cells},
        {"=CHOOSE(1, A1, 5)", "Integer:1", cells},
        {"=CHOOSE(1, 5, 1/0)", "Integer:5", cells},  // only the chosen argument is evaluated
        {"=CHOOSE(2, 5, TRANSPOSE(A1:B1))", "Array:[1, 2]", cells},
        {"=CHOOSE(1)", "!CHOOSE requires at least 2 arguments", cells},
        // An array of indexes chooses element by element: the index and the chosen values laid
        // over one another, #VALUE! where an index names no argument, #N/A past an extent.
        {"=CHOOSE(INDIRECT(\"E1:E3\"), 10, 20, 30)", "Array:[10, 20, 30]", cells},
        {"=CHOOSE(INDIRECT(\"E1:E2\"), A1:A2, 5)", "Array:[1, 5]", cells},
        {"=CHOOSE(INDIRECT(\"E1:E3\"), 10, 20)", "Array:[10, 20, #VALUE!]", cells},
        // A range written as the index reads as its cells, as an array formula over a column
        // of indexes does: CHOOSE(E1:E3, ...).
        {"=CHOOSE(E1:E3, \"one\", \"two\", \"three\")", "Array:[one, two, three]", cells},
        {"=SUM(CHOOSE(E1:E2, A1, B1:B2, 100))", "Integer:6", cells},
        {"=CHOOSE(E2:E2, 10, 20)", "Array:[20]", cells},
        {"=CHOOSE({1,2}, B1:B3, A1:A3)", "Array:[2, 1, 5, 4, 8, 7]", cells},
        {"=ROWS(CHOOSE({1,2}, B1:B3, A1:A3))", "Integer:3", cells},
        {"=CHOOSE({1,2}, {1,2,3}, {4,5,6})", "Array:[1, 5, #N/A]", cells},
        // The result's size is checked before it is built: 1,000,000 x 11 elements.
        {"=CHOOSE(TRANSPOSE(INDIRECT(\"K1:K11\")), A1:A1000000)",
         "!Array result too large (1000000 x 11 elements); maximum is 10,000,000", ones},
        {"=COUNTA(CHOOSE(INDIRECT(\"K1:K10\"), A1:A10))", "Integer:3", ones},
    });
}

TEST(SelectionFamily, ChooseRowsColumnsAndTranspose) {
    const Cells column = {{"A1", I(1)}, {"A2", I(4)}, {"A3", I(7)}, {"A4", I(8)}, {"A5", I(9)}};
    run_cases({
        {"=CHOOSEROWS(A1:C3, 3, 1)", "Array:[7, 8, 9, 1, 2, 3]", kGrid},
        {"=CHOOSEROWS(A1:C3, -1)", "Array:[7, 8, 9]", kGrid},
        {"=CHOOSEROWS(A1:C3, 0)", "Error:#VALUE!", kGrid},
        {"=CHOOSEROWS(A1:C3, 4)", "Error:#VALUE!", kGrid},
        {"=CHOOSEROWS(A1:C3, -4)", "Error:#VALUE!", kGrid},
        {"=CHOOSEROWS(A1:C3, 1.5)", "Error:#VALUE!", kGrid},
        {"=CHOOSEROWS(A1:C3, 1, \"x\")", "Error:#VALUE!", kGrid},
        {"=CHOOSECOLS(A1:C3, 3, 1)", "Array:[3, 1, 6, 4, 9, 7]", kGrid},
        {"=CHOOSECOLS(A1:C3, 2)", "Array:[2, 5, 8]", kGrid},
        {"=CHOOSECOLS(A1:C3, 2, 2)", "Array:[2, 2, 5, 5, 8, 8]", kGrid},
        {"=CHOOSEROWS(A1:A5, 2, 9)", "Array:[4, #VALUE!]", column},
        {"=CHOOSECOLS(A1:A5, 2)", "Integer:4", column},
        {"=CHOOSEROWS(A1:A5, -1, -5)", "Array:[9, 1]", column},
        {"=CHOOSEROWS(A1:C1, 2)", "Integer:2", kGrid},
        {"=CHOOSEROWS(TRANSPOSE(A1:C2), 3)", "Array:[3, 6]", kGrid},
        {"=CHOOSEROWS(A1:C3)", "!CHOOSEROWS requires at least 2 arguments", kGrid},
        {"=CHOOSECOLS(A1:C3)", "!CHOOSECOLS requires at least 2 arguments", kGrid},
        {"=TRANSPOSE(A1:C2)", "Array:[1, 4, 2, 5, 3, 6]", kGrid},
        {"=TRANSPOSE(C2:A1)", "Array:[1, 4, 2, 5, 3, 6]", kGrid},
        {"=TRANSPOSE(A1:C2, 9)", "Array:[1, 4, 2, 5, 3, 6]", kGrid},
        {"=TRANSPOSE(TRANSPOSE(A1:C2))", "Array:[1, 2, 3, 4, 5, 6]", kGrid},
        {"=TRANSPOSE(A1)", "Integer:1", kGrid},
        {"=TRANSPOSE(A1:A1)", "Integer:1", kGrid},
        {"=TRANSPOSE(5)", "Integer:5", kGrid},
        {"=TRANSPOSE()", "!TRANSPOSE requires 1 argument", kGrid},
        {"=TRANSPOSE(A1:XFD1048576)", "!Range too large (17179869184 cells); maximum is 1,000,000", kGrid},
    });
}

TEST(ReferenceInfoFamily, AddressRowColumnAndFriends) {
    run_cases({
        {"=ADDRESS(5, 3)", "Str:$C$5", {}},
        {"=ADDRESS(5, 3, 2)", "Str:C$5", {}},
        {"=ADDRESS(5, 3, 3)", "Str:$C5", {}},
        {"=ADDRESS(5, 3, 4)", "Str:C5", {}},
        {"=ADDRESS(5, 28)", "Str:$AB$5", {}},
        {"=ADDRESS(5, 16384)", "Str:$XFD$5", {}},
        {"=ADDRESS(1048576, 1, 4)", "Str:A1048576", {}},
        {"=ADDRESS(2.9, 1)", "Str:$A$2", {}},
        {"=ADDRESS(2, 3, 4.7)", "Str:C2", {}},  // abs_num is cut toward zero
        // An abs_num past 1..4, and a row or column that names none of the sheet's, is #VALUE!.
        {"=ADDRESS(2, 3, 5)", "Error:#VALUE!", {}},
        {"=ADDRESS(5, 3, 9)", "Error:#VALUE!", {}},
        {"=ADDRESS(5, 3, 0)", "Error:#VALUE!", {}},
        {"=ADDRESS(5, 3, -1)", "Error:#VALUE!", {}},
        {"=ADDRESS(0, 1)", "Error:#VALUE!", {}},
        {"=ADDRESS(-1, 1)", "Error:#VALUE!", {}},
        {"=ADDRESS(0.9, 1, 4)", "Error:#VALUE!", {}},
        {"=ADDRESS(5, 0)", "Error:#VALUE!", {}},
        {"=ADDRESS(1048577, 1)", "Error:#VALUE!", {}},
        {"=ADDRESS(1, 16385, 4)", "Error:#VALUE!", {}},
        {"=ADDRESS(0, 1, 1, FALSE)", "Error:#VALUE!", {}},
        {"=ADDRESS(1/0, 1)", "!#DIV/0!", {}},
        // R1C1 style: the absolute parts are numbers, the relative ones offsets in brackets,
        // which may be zero or negative.
        {"=ADDRESS(-2, 0, 4, FALSE)", "Str:R[-2]C[0]", {}},
        {"=ADDRESS(-2, 3, 2, FALSE)", "Error:#VALUE!", {}},
        {"=ADDRESS(5, 3, 1, FALSE)", "Str:R5C3", {}},
        {"=ADDRESS(5, 3, 2, FALSE)", "Str:R5C[3]", {}},
        {"=ADDRESS(5, 3, 3, FALSE)", "Str:R[5]C3", {}},
        {"=ADDRESS(5, 4, 4, 0)", "Str:R[5]C[4]", {}},
        {"=ADDRESS(5, 3, 1, TRUE)", "Str:$C$5", {}},
        {"=ADDRESS(5, 3, 1, )", "Str:$C$5", {}},
        {"=ADDRESS(5, 3, 1, 1/0)", "Error:#DIV/0!", {}},
        {"=ADDRESS(5, 3, 1, \"no\")", "Error:#VALUE!", {}},
        // The sheet prefix, quoted where a reader could not take the name as it stands.
        {"=ADDRESS(5, 3, 1, TRUE, \"Data\")", "Str:Data!$C$5", {}},
        {"=ADDRESS(5, 3, 1, , \"Data\")", "Str:Data!$C$5", {}},
        {"=ADDRESS(5, 3, 4, FALSE, \"Data\")", "Str:Data!R[5]C[3]", {}},
        {"=ADDRESS(5, 3, 1, TRUE, \"My Data\")", "Str:'My Data'!$C$5", {}},
        {"=ADDRESS(5, 3, 1, TRUE, \"It's\")", "Str:'It''s'!$C$5", {}},
        {"=ADDRESS(5, 3, 1, TRUE, \"a-b\")", "Str:'a-b'!$C$5", {}},
        {"=ADDRESS(5, 3, 1, TRUE, \"2024\")", "Str:'2024'!$C$5", {}},
        {"=ADDRESS(5, 3, 1, TRUE, \"A1\")", "Str:'A1'!$C$5", {}},
        {"=ADDRESS(5, 3, 1, TRUE, \"xfd1048576\")", "Str:'xfd1048576'!$C$5", {}},
        {"=ADDRESS(5, 3, 1, TRUE, \"R1C1\")", "Str:'R1C1'!$C$5", {}},
        {"=ADDRESS(5, 3, 1, TRUE, \"c\")", "Str:'c'!$C$5", {}},
        {"=ADDRESS(5, 3, 1, TRUE, \"XFE1\")", "Str:XFE1!$C$5", {}},
        {"=ADDRESS(5, 3, 1, TRUE, \"A1048577\")", "Str:A1048577!$C$5", {}},
        {"=ADDRESS(5, 3, 1, TRUE, \"Rows\")", "Str:Rows!$C$5", {}},
        {"=ADDRESS(5, 3, 1, TRUE, \"Data_2\")", "Str:Data_2!$C$5", {}},
        {"=ADDRESS(5, 3, 1, TRUE, \"Données\")", "Str:Données!$C$5", {}},
        {"=ADDRESS(5, 3, 1, TRUE, \"\")", "Str:!$C$5", {}},
        {"=ADDRESS(5, 3, 1, TRUE, 7)", "Str:'7'!$C$5", {}},
        {"=ADDRESS(5, 3, 1, FALSE, 1/0)", "Error:#DIV/0!", {}},
        {"=ADDRESS(\"x\", 3)", "!Cannot convert 'x' to a number", {}},
        {"=ADDRESS(1)", "!ADDRESS requires at least 2 arguments", {}},
        {"=ROW()", "Integer:1", {}},  // the formula's own cell: see RelativeR1C1AndOwnCell
        // A reference of several rows or columns gives the array of their numbers.
        {"=ROW(B3:D9)", "Array:[3, 4, 5, 6, 7, 8, 9]", {}},
        {"=ROW(B3:D3)", "Integer:3", {}},
        {"=SUM(ROW(A1:A4))", "Integer:10", {}},
        {"=SUMPRODUCT((ROW(A2:A5)-ROW(A2)+1)*1)", "Integer:10", {}},
        {"=COLUMN(B3:B9)", "Integer:2", {}},
        {"=COLUMN(B3:D3)", "Array:[2, 3, 4]", {}},
        {"=ROWS(ROW(A1:A6))", "Integer:6", {}},
        // Whole columns and rows give all their numbers.
        {"=SUMPRODUCT(ROW(A:A))", "Integer:549756338176", {}},
        {"=ROWS(ROW(B:C))", "Integer:1048576", {}},
        {"=SUMPRODUCT(COLUMN(1:1))", "Integer:134225920", {}},
        {"=MAX(ROW(INDIRECT(\"C:C\")))", "Integer:1048576", {}},
        {"=SUMPRODUCT(ROW(1:1))", "Integer:1", {}},
        // INDEX past its range builds no reference: its error.
        {"=ROW(INDEX(A1:A3, 9))", "Error:#REF!", {}},
        {"=COLUMNS(INDEX(A1:A3, 1, 2))", "Error:#REF!", {}},
        // The reference OFFSET, INDIRECT or INDEX builds.
        {"=ROW(INDIRECT(\"C7\"))", "Integer:7", {}},
        {"=COLUMN(OFFSET(A1, 0, 3))", "Integer:4", {}},
        {"=ROW(INDEX(A:A, 5))", "Integer:5", {}},
        {"=SUM(ROW(OFFSET(A1, 1, 0, 3)))", "Integer:9", {}},
        {"=ROW(INDEX({1,2}, 1))", "Integer:1", {}},
        {"=ROW(B1048576)", "Integer:1048576", {}},
        {"=COLUMN(B3:D9)", "Array:[2, 3, 4]", {}},
        // Whole rows and columns named by INDIRECT's text, measured without reading their cells.
        {"=ROW(INDIRECT(\"1:5\"))", "Array:[1, 2, 3, 4, 5]", {}},
        {"=SUMPRODUCT(LARGE({5,4,3,2,1,9}, ROW(INDIRECT(\"1:3\"))))", "Integer:18", {}},
        {"=COLUMN(INDIRECT(\"$B:$D\"))", "Array:[2, 3, 4]", {}},
        {"=COLUMNS(INDIRECT(\"A:C\"))", "Integer:3", {}},
        {"=ROWS(INDIRECT(\"$2:$4\"))", "Integer:3", {}},
        {"=ROWS(OFFSET(A1, 0, 0, 3, 2))", "Integer:3", {}},
        {"=INDIRECT(\"1:A\")", "!INDIRECT: invalid reference '1:A'", {}},
        {"=INDIRECT(\"XFE:XFE\")", "!INDIRECT: invalid reference 'XFE:XFE'", {}},
        // Aggregates fold over a whole column INDIRECT or OFFSET builds as over "A:A" itself.
        {"=SUM(INDIRECT(\"A:A\"))", "Integer:12", kGrid},
        {"=COUNT(INDIRECT(\"A:A\"))", "Integer:3", kGrid},
        {"=COUNTA(INDIRECT(\"A:A\"))", "Integer:3", kGrid},
        {"=MAX(INDIRECT(\"$A:$A\"))", "Integer:7", kGrid},
        {"=AVERAGE(OFFSET(A1, 0, 0, 1048576, 1))", "Float:4", kGrid},
        {"=COUNT(INDIRECT(\"bad\"))", "Integer:0", kGrid},
        {"=ROW(5)", "Integer:1", {}},
        {"=ROW(B3, 1/0)", "Integer:3", {}},
        {"=ROW(TRANSPOSE(A1:B1))", "Integer:1", {}},
        {"=ROW(A1:A2 + 1)", "Integer:1", {}},  // a value, as ROW(5)
        {"=ROWS(A1:C5)", "Integer:5", {}},
        {"=COLUMNS(A1:C5)", "Integer:3", {}},
        {"=ROWS(C5:A1)", "Integer:5", {}},
        {"=ROWS(TRANSPOSE(A1:C5))", "Integer:3", {}},
        {"=ROWS(5)", "Integer:1", {}},
        {"=ROWS(A1, A2)", "!ROWS requires 1 argument", {}},
        {"=AREAS(A1:B2)", "Integer:1", {}},
        {"=AREAS(INDIRECT(x))", "Integer:1", {}},
        {"=AREAS(5)", "Error:#VALUE!", {}},
        // The friendly name shows as the value it is; an empty cell as 0.
        {"=HYPERLINK(\"http://example.org\", 5)", "Integer:5", {}},
        {"=HYPERLINK(\"http://example.org\", B9)", "Integer:0", {}},
        {"=HYPERLINK(\"http://example.org\", \"Site\")", "Str:Site", {}},
        {"=HYPERLINK(\"http://example.org\", NA())", "Error:#N/A", {}},
        {"=HYPERLINK(NA(), \"Site\")", "Error:#N/A", {}},
        {"=HYPERLINK(TRUE)", "Str:TRUE", {}},
        // @ intersects a range with the formula's row: none here (no cell, or row 1 at ZZ1).
        {"=SINGLE(A2:A3)", "Error:#VALUE!", {{"A2", I(5)}}},
        {"=SINGLE(TRANSPOSE(A1:C1))", "Integer:1", {{"A1", I(1)}, {"B1", I(2)}}},
        {"=SINGLE(7)", "Integer:7", {}},
    });
}

TEST(PivotFamily, GetPivotData) {
    const Cells pivot = {{"A1", S("Product")}, {"B1", S("Region")}, {"C1", S(" Sum of Sales ")},
                         {"A2", S("Apples")},  {"B2", S("East")},   {"C2", I(10)},
                         {"A3", S("Apples")},  {"B3", S("West")},   {"C3", I(20)},
                         {"A4", S("Pears")},   {"B4", S("East")},   {"C4", I(5)},
                         {"A5", S("Grand Total")}, {"C5", I(35)},   {"D1", S(" Year")},
                         {"D2", F(2024.0)}};
    Cells no_total = pivot;
    std::erase_if(no_total, [](const auto& c) { return std::string(c.first) == "A5"; });
    run_cases({
        {"=GETPIVOTDATA(\"Sales\", A1)", "Integer:35", pivot},
        {"=GETPIVOTDATA(\"sales\", A1:C5, \"product\", \"APPLES\")", "Integer:10", pivot},
        {"=GETPIVOTDATA(\"Sales\", A1, \"Product\", \"Pears\")", "Integer:5", pivot},
        {"=GETPIVOTDATA(\"Sales\", A1, \"Product\", \"Apples\", \"Region\", \"West\")", "Error:#REF!", pivot},
        {"=GETPIVOTDATA(\"Sales\", A1, \"Product\", \"Plums\")", "Error:#REF!", pivot},
        {"=GETPIVOTDATA(\"Sales\", A1, \"Colour\", \"Red\")", "Error:#REF!", pivot},
        {"=GETPIVOTDATA(\"Profit\", A1)", "Error:#REF!", pivot},
        {"=GETPIVOTDATA(\"Sales\", A1, \"Product\")", "!GETPIVOTDATA requires 2 to 254 arguments with field/item pairs", pivot},
        {"=GETPIVOTDATA(\"Sales\")", "!GETPIVOTDATA requires 2 to 254 arguments with field/item pairs", pivot},
        {"=GETPIVOTDATA(5, A1)", "Error:#VALUE!", pivot},
        {"=GETPIVOTDATA(\" \", A1)", "Error:#VALUE!", pivot},
        {"=GETPIVOTDATA(\"Sales\", 5)", "Error:#REF!", pivot},
        {"=GETPIVOTDATA(\"Sales\", A1, \"Product\", 5)", "Error:#REF!", pivot},
        {"=GETPIVOTDATA(\"Sales\", A1)", "!GETPIVOTDATA: Grand Total is not visible", no_total},
        {"=GETPIVOTDATA(\"Sales\", A1, \"Product\", \"Pears\")", "Integer:5", no_total},
        // A header with a leading space is not found for a field; numbers match by value.
        {"=GETPIVOTDATA(\"Sales\", A1, \"Year\", 2024)", "Error:#REF!", pivot},
        {"=GETPIVOTDATA(\"Sales\", A1, \" Year\", 2024)", "Integer:10", pivot},
    });
}

// Whole columns read up to their last stored row; array constants and SEQUENCE carry shapes.
TEST(ReferenceFamily, WholeColumnsArrayConstantsAndSequences) {
    run_cases({
        {"=VLOOKUP(4, A:B, 2)", "Integer:30", kKeys},
        {"=VLOOKUP(5, A:B, 2, FALSE)", "Integer:40", kKeys},
        {"=MATCH(5, A:A, 0)", "Integer:4", kKeys},
        {"=MATCH(4, A:A)", "Integer:3", kKeys},
        {"=XLOOKUP(5, A:A, B:B)", "Integer:40", kKeys},
        {"=LOOKUP(4, A:A, B:B)", "Integer:30", kKeys},
        {"=COUNTA(INDEX(A:C, 0, 1))", "Integer:3", kGrid},
        {"=INDEX(A:C, 3, 2)", "Integer:8", kGrid},
        {"=TRANSPOSE(A:A)", "Array:[1, 4, 7]", kGrid},
        {"=INDEX({1,2;3,4}, 2, 1)", "Integer:3", {}},
        {"=INDEX({1,2;3,4}, 0, 2)", "Array:[2, 4]", {}},
        {"=CHOOSEROWS({1,2;3,4;5,6}, -1, 1)", "Array:[5, 6, 1, 2]", {}},
        {"=TRANSPOSE({1,2,3;4,5,6})", "Array:[1, 4, 2, 5, 3, 6]", {}},
        {"=INDEX(SEQUENCE(3, 2), 2, 1)", "Integer:3", {}},
        {"=CHOOSE(SEQUENCE(3), 10, 20, 30)", "Array:[10, 20, 30]", {}},
        {"=CHOOSE(SEQUENCE(2), A1:A2, 5)", "Array:[1, 5]", kGrid},
        {"=CHOOSE(SEQUENCE(3), 10, 20)", "Array:[10, 20, #VALUE!]", {}},
        {"=CHOOSE(SEQUENCE(1, 11, 1, 0), A1:A1000000)", "!Array result too large (1000000 x 11 elements); maximum is 10,000,000", {}},
        {"=TRANSPOSE(SEQUENCE(2, 3))", "Array:[1, 4, 2, 5, 3, 6]", {}},
        {"=ROWS(SEQUENCE(4, 2))", "Integer:4", {}},
        {"=COLUMNS(SEQUENCE(4))", "Integer:1", {}},
        {"=ROWS(SEQUENCE(4.9, 2.2))", "Integer:4", {}},
        {"=COLUMNS(SEQUENCE(4.9, 2.2))", "Integer:2", {}},
        {"=SINGLE(SEQUENCE(3))", "Integer:1", {}},
    });
}

TEST(SumFamily, BothPathsInBothPasses) {
    run_cases({
        {"=SUM(A1:C3)", "Integer:45", kGrid},
        {"=SUM(C3:A1)", "Integer:45", kGrid},
        {"=SUM(A1:A3, 0.5)", "Float:12.5", kGrid},
        {"=SUM(A1:A3)", "Error:#N/A", {{"A1", I(1)}, {"A2", Variant::error(ExcelError::NA)}, {"A3", Variant::error(ExcelError::DivZero)}}},
        {"=SUM(A1:B2)", "Integer:8", {{"A1", I(5)}, {"A2", S("7")}, {"B1", B(true)}, {"B2", Variant::date(3)}}},  // the date is 3
        {"=SUM(A2, B1)", "Integer:0", {{"A1", I(5)}, {"A2", S("7")}, {"B1", B(true)}}},  // as in a range
        {"=SUM()", "Integer:0", {}},
    });
}

}  // namespace
}  // namespace korvane::formula

namespace korvane::formula {
namespace {

// In the cross-sheet pass the lookup family keeps indexes of constant table lines and ranges
// for the pass. Many lookups over one table must answer as the plain walk does: formula
// equality across kinds, the first of equal keys, and a formula cell inside a table whose
// result arrives during the pass (its stale stored value must never be found).
TEST(LookupFamily, PassIndexesAnswerAsTheWalk) {
    CellMap a, b;
    const Cells table = {{"A1", I(3)},  {"A2", S("x")}, {"A3", F(2.0)}, {"A4", B(true)}, {"A5", S("X")},
                         {"A6", Variant::date(2)}, {"A7", I(2)}, {"A8", F(-0.0)},
                         {"B1", I(1)}, {"B2", I(2)}, {"B3", I(3)}, {"B4", I(4)}, {"B5", I(5)},
                         {"B6", I(6)}, {"B7", I(7)}, {"B8", I(8)},
                         // Ascending keys in D, one of them a formula (stored value stale).
                         {"D1", I(1)}, {"D3", I(5)}, {"D4", I(7)}, {"E1", S("one")}, {"E2", S("two")},
                         {"E3", S("five")}, {"E4", S("seven")}};
    a = map_of(table);
    a[*types::parse_cell_addr("D2")] = types::CellContent(I(99), "=b!A1 - 2");
    const std::vector<std::pair<const char*, const char*>> formulas = {
        // Read before D2 receives its result (D2 depends on it), over a line without D2.
        {"A1", "=VLOOKUP(5, a!D3:E4, 1, FALSE)"},
        {"A2", "=VLOOKUP(2, a!A1:B8, 2, FALSE)"},
        {"A3", "=VLOOKUP(\"X\", a!A1:B8, 2, FALSE)"},
        {"A4", "=VLOOKUP(TRUE, a!A1:B8, 2, FALSE)"},
        {"A5", "=VLOOKUP(a!A6, a!A1:B8, 2, FALSE)"},
        {"A6", "=VLOOKUP(0, a!A1:B8, 2, FALSE)"},
        {"A7", "=VLOOKUP(\"y\", a!A1:B8, 2, FALSE)"},
        {"A8", "=VLOOKUP(3, a!D1:E4, 2, FALSE)"},
        {"A9", "=VLOOKUP(99, a!D1:E4, 2, FALSE)"},
        {"A10", "=VLOOKUP(4.5, a!D1:E4, 2)"},
        {"A11", "=VLOOKUP(3, a!D1:E4, 2)"},
        {"A12", "=VLOOKUP(6, a!D3:E4, 2)"},
        {"A13", "=XLOOKUP(6, a!D3:D4, a!E3:E4, \"none\", -1, 2)"},
        {"A14", "=XLOOKUP(4, a!D3:D4, a!E3:E4, \"none\", -1, 2)"},
        {"A15", "=XLOOKUP(9, a!D1:D4, a!E1:E4, \"none\", -1, 2)"},
        {"A16", "=HLOOKUP(\"x\", a!A2:B2, 1, FALSE)"},
    };
    for (const auto& [addr, text] : formulas) b[*types::parse_cell_addr(addr)] = types::CellContent(Variant(), text);
    const workbook::WorkbookCells book{{"a", &a}, {"b", &b}};
    auto done = workbook::recalculate(book, {}, {}, {}, nullptr, true);
    ASSERT_TRUE(done.has_value()) << done.error();
    const auto at = [&](const CellMap& m, const char* addr) { return render(m.at(*types::parse_cell_addr(addr)).value); };
    EXPECT_EQ(at(a, "D2"), "Integer:3");
    const std::vector<std::pair<const char*, const char*>> want = {
        {"A1", "Integer:5"},  {"A2", "Integer:3"},      {"A3", "Integer:2"},   {"A4", "Integer:4"},
        {"A5", "Integer:6"},  {"A6", "Integer:8"},      {"A7", "Error:#N/A"},  {"A8", "Str:two"},
        {"A9", "Error:#N/A"}, {"A10", "Str:two"},       {"A11", "Str:two"},    {"A12", "Str:five"},
        {"A13", "Str:five"},  {"A14", "Str:none"},      {"A15", "Str:seven"},  {"A16", "Str:x"},
    };
    for (const auto& [addr, expected] : want) EXPECT_EQ(at(b, addr), expected) << addr;
}

}  // namespace
}  // namespace korvane::formula

namespace korvane::formula {
namespace {

// A source that keeps function caches, like one recalculation pass, over a map whose formula
// cells receive results between evaluations.
class PassCells final : public eval::CellSource {
public:
    explicit PassCells(CellMap& map) : map_(map), plain_(map) {}
    const Variant* value_at(uint32_t r, uint32_t c) const override { return plain_.value_at(r, c); }
    const std::string* formula_at(uint32_t r, uint32_t c) const override { return plain_.formula_at(r, c); }
    size_t stored_count() const override { return map_.size(); }
    std::unique_ptr<eval::FunctionCache>* function_cache() const override { return &cache_; }
    void store(const char* addr, Variant v) { map_.at(*types::parse_cell_addr(addr)).value = std::move(v); }

private:
    CellMap& map_;
    eval::CellMapSource plain_;
    mutable std::unique_ptr<eval::FunctionCache> cache_;
};

TEST(LookupFamily, FormulaCellsInsideATableAreReadAsTheyStandNow) {
    CellMap map = map_of({{"A1", I(1)}, {"A3", I(5)}, {"B1", S("one")}, {"B2", S("two")}, {"B3", S("five")}});
    map[*types::parse_cell_addr("A2")] = types::CellContent(I(9), "=1+2");
    PassCells cells(map);
    const auto run = [&](const char* formula) { return render(eval::evaluate(*parser::parse(formula), cells)); };
    // Before the formula's result arrives the stored 9 is what the walk sees.
    EXPECT_EQ(run("=VLOOKUP(9, A1:B3, 2, FALSE)"), "Str:two");
    EXPECT_EQ(run("=VLOOKUP(6, A1:B3, 2)"), "Error:#N/A");
    EXPECT_EQ(run("=XLOOKUP(6, A1:A3, B1:B3, \"none\", -1, 2)"), "Error:#N/A");
    cells.store("A2", I(3));
    EXPECT_EQ(run("=VLOOKUP(9, A1:B3, 2, FALSE)"), "Error:#N/A");
    EXPECT_EQ(run("=VLOOKUP(3, A1:B3, 2, FALSE)"), "Str:two");
    EXPECT_EQ(run("=VLOOKUP(6, A1:B3, 2)"), "Str:five");
    EXPECT_EQ(run("=XLOOKUP(4, A1:A3, B1:B3, \"none\", -1, 2)"), "Str:two");
    // Constant lines are indexed once and keep answering.
    EXPECT_EQ(run("=VLOOKUP(5, A3:B3, 2, FALSE)"), "Str:five");
    EXPECT_EQ(run("=XLOOKUP(\"five\", B1:B3, A1:A3)"), "Integer:5");
}

}  // namespace
}  // namespace korvane::formula
