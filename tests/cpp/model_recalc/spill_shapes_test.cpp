// Spill shapes: an array spills into the rows and columns its value carries, whatever function
// made it; a value made without a shape is one row.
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

std::string shape_of(const CellStore& cells, const char* formula) {
    auto tree = formula::parser::parse(formula);
    if (!tree) return "parse: " + tree.error().text();
    auto v = formula::eval::evaluate(*tree, cells);
    if (!v) return "eval: " + v.error().text();
    auto s = formula_spill_shape(*tree, cells, *v);
    return s ? std::to_string(s->first) + "x" + std::to_string(s->second) : "none";
}

}  // namespace

// The rectangles of the spill-shape rules' own cases, now read from the values: every one the
// rules knew, and those they could not know (a nested result's shape, one that depends on the
// data).
TEST(SpillShapes, TheValueGivesTheRectangle) {
    const CellStore cells = sheet();
    const struct {
        const char* formula;
        const char* shape;
    } cases[] = {
        {"=SEQUENCE(3, 2)", "3x2"},
        {"=sequence(2,2)", "2x2"},
        {"=RANDARRAY(2, 3)", "2x3"},
        {"=TRANSPOSE(SEQUENCE(1, 5))", "5x1"},
        {"=TRANSPOSE(A1:C1)", "3x1"},
        {"=TRANSPOSE(SORT(B1:D1))", "3x1"},
        {"=SORT(A1:A5)", "5x1"},
        {"=SORTBY(A1:A5, B1:B5)", "5x1"},
        {"=SORT(A1:E1)", "1x5"},
        {"=SORT(A1:B5)", "5x2"},
        {"=UNIQUE(H1:I4)", "3x2"},
        {"=UNIQUE(H1:I4, , TRUE)", "2x2"},  // the rows that occur once
        {"=UNIQUE(H1:I4, TRUE)", "4x2"},     // by columns: both differ
        {"=UNIQUE(M1:N3)", "2x2"},  // texts differing in case are one row
        {"=TAKE(A1:C10, -2)", "2x3"},
        {"=TAKE(A1:C10, 4, -1)", "4x1"},
        {"=DROP(A1:C10, 8)", "2x3"},
        {"=WRAPROWS(A1:A7, 3)", "3x3"},
        {"=WRAPCOLS(A1:A7, 3)", "3x3"},
        {"=INDEX(A1:C5, 0, 2)", "5x1"},
        {"=INDEX(A1:C5, 2, 0)", "1x3"},
        {"=INDEX(SEQUENCE(3, 3), 0, 1)", "3x1"},
        {"=FILTER(A1:C10, B1:B10 > 6)", "4x3"},
        {"=FILTER(SORT(A1:C10), E1:G1)", "10x2"},
        {"=FILTER(SEQUENCE(4, 2), {TRUE; FALSE; TRUE; TRUE})", "3x2"},
        {"=FILTER(UNIQUE(J1:J4), UNIQUE(J1:J4)<>\"b\")", "none"},  // one value kept
        {"=VSTACK(A1:B2, A5:C5)", "3x3"},
        {"=HSTACK(1, A1:A3)", "3x2"},
        {"=HSTACK(UNIQUE(J1:J4), UNIQUE(K1:K4))", "2x2"},
        {"=CHOOSECOLS(A1:C10, 1, 3)", "10x2"},
        {"=CHOOSEROWS(A1:C10, -1)", "1x3"},
        {"=TOCOL(A1:C3)", "9x1"},
        {"=TOROW(A1:C3)", "1x9"},
        {"=MAKEARRAY(2, 3, LAMBDA(r, c, r))", "2x3"},
        {"=MAP(H1:I2, LAMBDA(v, v))", "2x2"},
        {"=SCAN(0, A1:A4, LAMBDA(a, v, a+v))", "4x1"},
        {"=GROUPBY(H1:H4, L1:L4, SUM, 0, 0)", "3x2"},
        {"=PIVOTBY(J1:J4, K1:K4, L1:L4, SUM)", "3x3"},  // a and A are one key
        {"=SEQUENCE(3)*{1,2}", "3x2"},
        {"=-SEQUENCE(2, 2)", "2x2"},
        {"=SUM(A1:A3)+{1,2}", "1x2"},
        {"=SUM(A1:A3)", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(shape_of(cells, c.formula), c.shape) << c.formula;
}

// Values made elsewhere: without a shape an array is one row, an empty one has no cells, and a
// single value does not spill.
TEST(SpillShapes, ValuesWithoutAShape) {
    const CellStore cells;
    const auto tree = formula::parser::parse("=1");
    ASSERT_TRUE(tree);
    const Variant row = Variant::array({Variant::integer(1), Variant::integer(2), Variant::integer(3)});
    const Variant block = Variant::array({Variant::integer(1), Variant::integer(2), Variant::integer(3), Variant::integer(4)}, 2, 2);
    EXPECT_EQ(formula_spill_shape(*tree, cells, row), (std::pair<uint64_t, uint64_t>{1, 3}));
    EXPECT_EQ(formula_spill_shape(*tree, cells, block), (std::pair<uint64_t, uint64_t>{2, 2}));
    EXPECT_EQ(formula_spill_shape(*tree, cells, Variant::array({})), (std::pair<uint64_t, uint64_t>{0, 0}));
    EXPECT_FALSE(formula_spill_shape(*tree, cells, Variant::integer(5)));
}
