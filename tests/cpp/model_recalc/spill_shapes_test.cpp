// Spill shapes: one row per rule case, names in any letter case, and the rules of functions
// whose values are given directly (their own families compute them elsewhere).
#include <gtest/gtest.h>

#include "formula/eval/evaluator.hpp"
#include "formula/parser.hpp"
#include "support.hpp"

using namespace korvane;
using namespace korvane::model;
using namespace recalc_test;

namespace {

// A sheet: A1:C10 numbers, B1:B10 = 1..10, E1:G1 TRUE, FALSE, TRUE, H1:I4 the rows (1, x),
// (1, x), (2, y), (3, z), J1:J4 a, A, b, b with K1:K4 x, y, x, y and L1:L4 numbers, M1:N3 the
// rows (a, 1), (A, 1), (b, 2).
CellStore sheet() {
    CellStore s;
    for (uint32_t r = 1; r <= 10; ++r) {
        s.set(r, 1, CellContent(Variant::integer(11 - r)));
        s.set(r, 2, CellContent(Variant::integer(r)));
        s.set(r, 3, CellContent(Variant::integer(r * 3 % 7)));
    }
    s.set(1, 5, CellContent(Variant::boolean(true)));
    s.set(1, 6, CellContent(Variant::boolean(false)));
    s.set(1, 7, CellContent(Variant::boolean(true)));
    const char* xs[] = {"x", "x", "y", "z"};
    const int ns[] = {1, 1, 2, 3};
    const char* js[] = {"a", "A", "b", "b"};
    const char* ks[] = {"x", "y", "x", "y"};
    for (uint32_t r = 1; r <= 4; ++r) {
        s.set(r, 8, CellContent(Variant::integer(ns[r - 1])));
        s.set(r, 9, CellContent(Variant::str(xs[r - 1])));
        s.set(r, 10, CellContent(Variant::str(js[r - 1])));
        s.set(r, 11, CellContent(Variant::str(ks[r - 1])));
        s.set(r, 12, CellContent(Variant::integer(r * 10)));
    }
    const char* ms[] = {"a", "A", "b"};
    const int m2[] = {1, 1, 2};
    for (uint32_t r = 1; r <= 3; ++r) {
        s.set(r, 13, CellContent(Variant::str(ms[r - 1])));
        s.set(r, 14, CellContent(Variant::integer(m2[r - 1])));
    }
    return s;
}

struct Case {
    const char* formula;
    int given;  // elements of a given value; -1: the formula's own value
    const char* shape;
};

std::string shape_text(const CellStore& cells, const Case& c) {
    auto tree = formula::parser::parse(c.formula);
    if (!tree) return "parse: " + tree.error();
    Variant value;
    if (c.given >= 0) {
        value = Variant::array(types::VariantList(size_t(c.given), Variant::integer(1)));
    } else {
        auto v = formula::eval::evaluate(*tree, cells);
        if (!v) return "eval: " + v.error();
        if (!v->is_array()) return "not an array: " + show(*v);
        value = *v;
    }
    auto s = formula_spill_shape(*tree, cells, value);
    return s ? std::to_string(s->first) + "x" + std::to_string(s->second) : "none";
}

}  // namespace

TEST(SpillShapes, OneCasePerRule) {
    const CellStore cells = sheet();
    const Case cases[] = {
        {"=SEQUENCE(3, 2)", -1, "3x2"},
        {"=sequence(2,2)", -1, "2x2"},
        {"=SEQUENCE(0, 2)", 2, "1x2"},
        {"=SEQUENCE(-1)", 1, "none"},
        {"=SEQUENCE(\"a\")", 1, "none"},
        {"=RANDARRAY(2, 3)", -1, "2x3"},
        {"=A1:B3", 6, "3x2"},
        {"=A1:B3", 5, "none"},
        {"=A1:A3*2", 3, "1x3"},
        {"=TRANSPOSE(SEQUENCE(1, 5))", -1, "5x1"},
        {"=TRANSPOSE(A1:C1)", -1, "3x1"},
        {"=TRANSPOSE(SORT(B1:D1))", 3, "3x1"},
        {"=SORT(A1:A5)", -1, "5x1"},
        {"=SORTBY(A1:A5, B1:B5)", -1, "5x1"},
        {"=SORT(A1:E1)", 5, "1x5"},
        {"=SORT(A1:B5)", -1, "5x2"},
        {"=UNIQUE(H1:I4)", -1, "3x2"},
        {"=UNIQUE(H1:I4, TRUE)", -1, "2x2"},
        {"=UNIQUE(M1:N3)", -1, "2x2"},  // texts differing in case are one row
        {"=TAKE(A1:C10, -2)", -1, "2x3"},
        {"=TAKE(A1:C10, 0)", 3, "none"},
        {"=TAKE(A1:C10, 4, -1)", -1, "4x1"},
        {"=DROP(A1:C10, 20)", 0, "0x3"},
        {"=DROP(A1:C10, 20)", 3, "1x3"},
        {"=DROP(A1:C10, 8)", -1, "2x3"},
        {"=WRAPROWS(A1:A7, 3)", -1, "3x3"},
        {"=WRAPCOLS(A1:A7, 3)", -1, "3x3"},
        {"=INDEX(A1:C5, 0, 2)", -1, "5x1"},
        {"=INDEX(A1:C5, 2, 0)", -1, "1x3"},
        {"=INDEX(A1:C5, 2)", 3, "1x3"},
        {"=INDEX(SEQUENCE(3,3), 0, 1)", 3, "1x3"},
        {"=FILTER(A1:C10, B1:B10 > 6)", -1, "4x3"},
        {"=FILTER(A1:C10, B1:B10 > 6)", 20, "1x20"},
        {"=FILTER(SORT(A1:C10), E1:G1)", 20, "10x2"},
        {"=FILTER(SEQUENCE(4, 2), {TRUE; FALSE; TRUE; TRUE})", -1, "3x2"},
        {"=VSTACK(A1:B2, A5:C5)", -1, "3x3"},
        {"=HSTACK(1, A1:A3)", -1, "3x2"},
        {"=VSTACK()", 0, "0x0"},
        {"=CHOOSECOLS(A1:C10, 1, 3)", -1, "10x2"},
        {"=CHOOSEROWS(A1:C10, -1)", -1, "1x3"},
        {"=CHOOSECOLS(A1:C10, 4)", 10, "1x10"},
        {"=GROUPBY(A2:A20, C2:D20, HSTACK(SUM, AVERAGE))", 25, "5x5"},
        {"=GROUPBY(A2:A20, C2:D20, SUM)", 9, "3x3"},
        {"=PIVOTBY(J1:J4, K1:K4, L1:L4, SUM)", 9, "3x3"},  // a and A are one key
        {"=PIVOTBY(J1:J4, K1:K4, L1:L4, SUM, 0, 1, , 1)", 12, "3x4"},
        {"=PIVOTBY(J1:J4, K1:K4, L1:L4)", 9, "1x9"},
        {"=TOCOL(A1:C3)", -1, "9x1"},
        {"=TOROW(A1:C3)", -1, "1x9"},
        {"=TOROW(A1:C3)", 0, "1x0"},
        {"=MAKEARRAY(2, 3, LAMBDA(r, c, r))", -1, "2x3"},
        {"=SUM(A1:A3)+{1,2}", 2, "1x2"},
    };
    for (const Case& c : cases) EXPECT_EQ(shape_text(cells, c), c.shape) << c.formula << " given " << c.given;
}

TEST(SpillShapes, RulesOfFunctionsWithGivenValues) {
    const CellStore cells = sheet();
    const Case cases[] = {
        {"=TEXTSPLIT(\"a,b;c,d\", \",\", \";\")", 4, "2x2"},
        {"=TEXTSPLIT(\"a,b;;c,d\", \",\", \";\")", 6, "3x2"},
        {"=TEXTSPLIT(\"a,b;;c,d\", \",\", \";\", TRUE)", 4, "2x2"},
        {"=TEXTSPLIT(\"a;bb;c\", \",\", {\";\", \";b\"})", 3, "3x1"},  // longest delimiter at one place
        {"=TEXTSPLIT(\"abc\", \",\")", 1, "1x1"},
        {"=TEXTSPLIT(1/0, \",\")", 1, "none"},
        {"=LINEST(B1:B10, C1:D10, TRUE, TRUE)", 15, "5x3"},
        {"=LINEST(B1:B10)", 2, "1x2"},
        {"=LINEST(B1:B10, C1:C10, FALSE)", 1, "1x1"},
        {"=LOGEST(B1:B10, SEQUENCE(10, 3))", 4, "1x4"},
        {"=TREND(B1:B10, C1:D10, E1:F4)", 4, "4x1"},
        {"=TREND(B1:B10, C1:C10, E1:E4)", 4, "1x4"},
        {"=GROWTH(B1:B10, C1:D10)", 4, "none"},
        {"=MODE.MULT(A1:A9)", 3, "3x1"},
        {"=mode.mult(A1:A9)", 2, "2x1"},
        {"=FREQUENCY(A1:A9, C1:C3)", 4, "4x1"},
        {"=FREQUENCY(A1:A9, {2, 5})", 3, "3x1"},
        {"=FREQUENCY(A1:A9, C1:C3)", 3, "1x3"},
    };
    for (const Case& c : cases) EXPECT_EQ(shape_text(cells, c), c.shape) << c.formula << " given " << c.given;
}

// A range with a sheet prefix is read from the sheet it names: the rows (1, x), (1, x), (2, y)
// live on Data, while the formula's own sheet holds nothing there (read from it, the three
// empty rows would count as one).
TEST(SpillShapes, RangesOfAnotherSheetAreReadFromThatSheet) {
    CellStore own, data;
    const int ns[] = {1, 1, 2};
    const char* xs[] = {"x", "x", "y"};
    for (uint32_t r = 1; r <= 3; ++r) {
        data.set(r, 26, CellContent(Variant::integer(ns[r - 1])));
        data.set(r, 27, CellContent(Variant::str(xs[r - 1])));
    }
    const SheetCellsLookup sheets = [&](std::string_view name) -> const formula::eval::CellSource* {
        if (name == "Data") return &data;
        if (name == "Here") return &own;
        return nullptr;
    };
    const Variant value = Variant::array(types::VariantList(4, Variant::integer(1)));
    struct Row {
        const char* formula;
        bool with_lookup;
        const char* shape;
    } rows[] = {
        {"=UNIQUE(Data!Z1:AA3)", true, "2x2"},
        {"=UNIQUE('Data'!Z1:AA3, FALSE, FALSE)", true, "2x2"},
        // The rule's fallback, one row, wherever the rows cannot give the shape: the own sheet's
        // three empty rows are one entry (1 x 2 holds 2 values, not 4); Data cannot be read
        // without a lookup; a sheet that does not exist.
        {"=UNIQUE(Here!Z1:AA3)", true, "1x4"},
        {"=UNIQUE(Data!Z1:AA3)", false, "1x4"},
        {"=UNIQUE(Other!Z1:AA3)", true, "1x4"},
    };
    for (const Row& r : rows) {
        auto tree = formula::parser::parse(r.formula);
        ASSERT_TRUE(tree) << r.formula;
        auto s = r.with_lookup ? formula_spill_shape(*tree, own, value, sheets) : formula_spill_shape(*tree, own, value);
        EXPECT_EQ(s ? std::to_string(s->first) + "x" + std::to_string(s->second) : "none", r.shape) << r.formula;
    }
}
