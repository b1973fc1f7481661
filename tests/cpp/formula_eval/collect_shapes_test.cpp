// Argument collection, OFFSET blocks, shape rules and FILTER-style conditions.
#include <gtest/gtest.h>

#include "eval_support.hpp"
#include "formula/eval/collect.hpp"
#include "formula/eval/offset.hpp"
#include "formula/eval/operators.hpp"
#include "formula/eval/shapes.hpp"
#include "types/vba_array.hpp"

namespace korvane::formula::eval {
namespace {

using testing::make_cells;
using testing::tree_of;
using types::ExcelError;

// Evaluates formula fragments over small hand-made cell maps and checks the values, shapes and
// truth lists that come out. tree_of turns the text of an expression into a tree, CellMapSource
// supplies the cells, and the function under test gets both. Results are mostly flattened to short
// strings so that a table can hold successes and failures side by side; a leading "!" marks a
// failure and is followed by its message. Cells left out of a map matter as much as those in it,
// since many cases check how absent cells are read or counted.
std::string listing(const Result<VariantList>& r) {
    if (!r) return "!" + r.error().text();
    return Variant::array(*r).to_string();
}

TEST(Collect, RangesOffsetsAndValues) {
    // A3 is left out on purpose, and B3 holds a whole array in one cell.
    const CellMap cells = make_cells({{"A1", Variant::integer(1)}, {"B1", Variant::str("b")}, {"A2", Variant::boolean(true)},
                                      {"B2", Variant::integer(4)}, {"B3", Variant::array({Variant::integer(7), Variant::integer(8)})}});
    const CellMapSource src(cells);
    // Ranges are read row by row from the top left, whichever corner is written first, and the
    // absent A3 shows as a blank element. The array in B3 stays one nested element inside a range,
    // but a reference to B3 alone yields its items. OFFSET on a range keeps the size of that
    // range: A1:B2 moved down one row reads A2:B3.
    const struct {
        const char* expr;
        const char* listing;
    } cases[] = {
        {"A1:B3", "[1, b, True, 4, , [7, 8]]"},
        {"B3:A1", "[1, b, True, 4, , [7, 8]]"},
        {"A1", "[1]"},
        {"C9", "[]"},  // an absent cell evaluates to Empty: one element
        {"OFFSET(A1, 1, 1)", "[4]"},
        {"offset(A1, 0, 0, 2, 2)", "[1, b, True, 4]"},
        {"OFFSET(A1:B2, 1, 0)", "[True, 4, , [7, 8]]"},
        {"OFFSET(B2, -2, 0)", "!OFFSET: reference is outside the worksheet"},
        {"OFFSET(A1, 1)", "!OFFSET requires 3 to 5 arguments"},  // two arguments: an ordinary call of OFFSET
        {"1+1", "[2]"},
        {"-TRUE", "[-1]"},
        {"A1:A1000001", "!Range too large (1000001 cells); maximum is 1,000,000"},
        {"B3", "[7, 8]"},
    };
    for (const auto& c : cases) EXPECT_EQ(listing(collect_values(tree_of(c.expr), src)), c.listing) << c.expr;

    const auto call = tree_of("F(A1:A2, B1, A1:A1000001, B2)");
    // The first two arguments stop short of the oversized range, so their values are joined in
    // argument order.
    EXPECT_EQ(listing(collect_all(call.args().first(2), src)), "[1, True, b]");
    // One failing argument fails the whole collection; the values gathered before it are not
    // returned.
    EXPECT_EQ(listing(collect_all(call.args(), src)), "!Range too large (1000001 cells); maximum is 1,000,000");
}

TEST(Collect, MillionCellLimitAndEmptyMap) {
    const CellMap none;
    const CellMapSource src(none);
    // ALL is column 1*676 + 12*26 + 12 = 1000, so the block has exactly 1000 * 1000 cells. The
    // limit itself is allowed, and one more row is refused.
    auto exact = collect_values(tree_of("A1:ALL1000"), src);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->size(), 1'000'000u);
    EXPECT_TRUE(exact->back().is_empty());
    EXPECT_EQ(collect_values(tree_of("A1:ALL1001"), src).error(), "Range too large (1001000 cells); maximum is 1,000,000");
}

TEST(Collect, VisitingSkipsAbsentCellsButCountsThem) {
    const CellMap cells = make_cells({{"A2", Variant::integer(2)}, {"A5", Variant::error(ExcelError::NA)}, {"A7", Variant::integer(3)}});
    const CellMapSource src(cells);
    std::vector<std::string> seen;
    // The range is written bottom up, yet the visit goes from A2 down to A7. Returning true asks
    // for the next value.
    auto r = visit_values(tree_of("A10:A1"), src, [&](const Variant& v) {
        seen.push_back(v.to_string());
        return true;
    });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(seen, (std::vector<std::string>{"2", "#N/A", "3"}));
    // Ten cells less the three present ones. A caller that needs the blanks has to take them from
    // this count, as the callback does not see them.
    EXPECT_EQ(r->absent_cells, 7u);
    EXPECT_FALSE(r->stopped);
    seen.clear();
    r = visit_values(tree_of("A1:A10"), src, [&](const Variant& v) {
        seen.push_back(v.to_string());
        // Returning false ends the visit after the current value, so the error in A5 is recorded
        // as the second entry and A7 is not reached.
        return !v.is_error();
    });
    EXPECT_TRUE(r->stopped);
    EXPECT_EQ(seen.size(), 2u);
}

TEST(Collect, NumericHelpers) {
    EXPECT_EQ(as_f64(Variant::integer(3)), 3.0);
    EXPECT_EQ(as_f64(Variant::float_(2.5)), 2.5);
    EXPECT_EQ(as_f64(Variant::date(3.5)), 3.5);  // a date is its serial
    // Text is not converted, even when it spells a number.
    EXPECT_FALSE(as_f64(Variant::str("3")).has_value());
    const VariantList mixed = {Variant::integer(1), Variant::str("2"), Variant::boolean(true), Variant::float_(0.5),
                               Variant(), Variant::error(ExcelError::NA)};
    // Only the integer and the float survive. Text, logical, empty and error values are dropped
    // without a failure, so positions in the result do not match those in the input.
    EXPECT_EQ(as_f64_list(mixed), (std::vector<double>{1.0, 0.5}));
    const VariantList nested = {Variant::array({Variant::integer(1), Variant::array({Variant::integer(2)})}),
                                Variant::vba_array(types::VbaArray::from_vec({Variant::integer(3)})), Variant::integer(4)};
    // Both helpers open one level only, which is why the inner [2] stays nested. They differ on
    // the VbaArray: the first leaves it as an element, the second opens it as well.
    EXPECT_EQ(Variant::array(flatten_array_vals(nested)).to_string(), "[1, [2], [3], 4]");
    EXPECT_EQ(Variant::array(flatten_variant_values(nested)).to_string(), "[1, [2], 3, 4]");
    EXPECT_EQ(Variant::array(variant_values(Variant::integer(9))).to_string(), "[9]");
    for (auto [n, letters] : {std::pair{1u, "A"}, {26u, "Z"}, {27u, "AA"}, {702u, "ZZ"}, {703u, "AAA"}, {16384u, "XFD"}, {0u, ""}})
        EXPECT_EQ(col_to_letter(n), letters);
}

TEST(Offset, BlockAndFailures) {
    const CellMap cells = make_cells({{"A1", Variant::integer(1)}, {"B2", Variant::integer(5)}, {"C3", Variant::str("z")}});
    const CellMapSource src(cells);
    // The called name F is arbitrary, since offset_values is given the arguments alone. A row
    // offset of 4294967294 from row 1 reaches row 4294967295, the last one accepted; one more row,
    // by offset or by height, is outside. The large numbers hit separate checks:
    // 10000000000000000000 does not fit a signed 64-bit integer, 9223372036854775807 fits but
    // overflows when added to the base, and as a height it overflows when multiplied by the width.
    const struct {
        const char* call;
        const char* listing;
    } cases[] = {
        {"F(B2, -1, -1)", "[1]"},
        {"F(A1:B2, 1, 1)", "[5, , , z]"},
        {"F(B2:A1, 1, 1)", "[z, , , ]"},  // the first corner as written is the base
        {"F(A1, 0, 20000)", "[]"},
        {"F(A1, \"1\", 1.0)", "[5]"},
        {"F(A1, 0, 0, 1000, 1000)", "size 1000000"},
        {"F(A1, 1)", "!OFFSET requires 3 to 5 arguments"},
        {"F(A1, 1, 1, 1, 1, 1)", "!OFFSET requires 3 to 5 arguments"},
        {"F(5, 1, 1)", "!OFFSET: first argument must be a cell or range reference"},
        // Fractions are cut toward zero: offsets, heights and widths alike.
        {"F(A1, 1.5, 0)", "[]"},
        {"F(B2, -1.9, -0.5)", "[]"},
        {"F(C3, -1.5, -1.7)", "[5]"},
        {"F(A1, 0, \"x\")", "!Cannot convert 'x' to a number"},
        {"F(A1, 0, 1/0)", "!#DIV/0!"},
        {"F(A1, 0, 0, 2.5)", "[1, ]"},
        {"F(A1, 0, 0, 1.9, 2.9)", "[1, ]"},
        {"F(A1, 0, 0, 0.5, 1)", "!OFFSET: height and width must be positive"},
        {"F(A1, 0, 0, 1, \"1e999\")", "!OFFSET: width must be an integer"},
        {"F(A1, 0, 10000000000000000000)", "!OFFSET: column offset is out of range"},
        {"F(A1, 0, 0, 0, 1)", "!OFFSET: height and width must be positive"},
        {"F(A1, 0, 0, 1, -1)", "!OFFSET: height and width must be positive"},
        {"F(B2, -2, 0)", "!OFFSET: reference is outside the worksheet"},
        {"F(B2, 0, -2)", "!OFFSET: reference is outside the worksheet"},
        {"F(A1, 9223372036854775807, 0)", "!OFFSET: row overflow"},
        {"F(A1, 0, 9223372036854775807)", "!OFFSET: column overflow"},
        {"F(A1, 0, 0, 1001, 1000)", "!OFFSET: range too large (maximum is 1,000,000 cells)"},
        {"F(A1, 0, 0, 9223372036854775807, 2)", "!OFFSET: range is too large"},
        {"F(A1, 4294967295, 0)", "!OFFSET: reference is outside the worksheet"},
        {"F(A1, 4294967294, 0)", "[]"},
        {"F(A1, 4294967294, 0, 2)", "!OFFSET: reference is outside the worksheet"},
    };
    for (const auto& c : cases) {
        const auto call = tree_of(c.call);
        auto r = offset_values(call.args(), src);
        // Long results are reduced to their size, so the million-cell case does not build a huge
        // string.
        std::string got = r && r->size() > 100 ? "size " + std::to_string(r->size()) : listing(r);
        // In this table "[]" stands for one Empty cell: F(A1, 1.5, 0) moves down one row and lands
        // on the absent A2.
        if (r && r->size() == 1 && r->front().is_empty()) got = "[]";
        EXPECT_EQ(got, c.listing) << c.call;
    }
}

// An array value carries its shape; array_shape_for_expr reads it from the value (a range from
// its rectangle), and falls back to one row of n only where the value does not describe n
// elements.
TEST(Shapes, ReadFromTheValue) {
    const CellMap cells = make_cells({{"A1", Variant::integer(3)},
                                      {"C1", Variant::str("x")}, {"C2", Variant::str("y")}, {"C3", Variant::str("X")},
                                      {"E1", Variant::array({Variant::integer(1), Variant::integer(2), Variant::integer(3),
                                                             Variant::integer(4)}, 2, 2)}});
    const CellMapSource src(cells);
    // Here n is the element count the caller claims to have. B2:A1 keeps its 2 by 2 rectangle even
    // with n = 99, while the single cell A1 holds one number, cannot account for 4 elements and
    // becomes one row of 4. Adding a 3 by 1 column to a 1 by 2 row spreads both to 3 by 2. UNIQUE
    // ignores case, so x, y and X leave two rows.
    const struct {
        const char* expr;
        uint64_t n;
        Shape shape;
    } cases[] = {
        {"SEQUENCE(3, 2)", 6, {3, 2}},
        {"SEQUENCE(3)", 3, {3, 1}},
        {"sequence(2, 2)", 4, {2, 2}},
        {"{1,2;3,4;5,6}", 6, {3, 2}},
        {"TRANSPOSE(B1:D2)", 6, {3, 2}},
        {"TRANSPOSE(SEQUENCE(2, 5))", 10, {5, 2}},
        {"HSTACK(A1:A3, B1:C2)", 9, {3, 3}},
        {"VSTACK(A1:B1, A2:C3)", 9, {3, 3}},
        // Shapes that depend on the data, which no rule about the formula could know.
        {"FILTER(SEQUENCE(9), SEQUENCE(9)>3)", 6, {6, 1}},
        {"UNIQUE(C1:C3)", 2, {2, 1}},
        {"SEQUENCE(3) + 10", 3, {3, 1}},
        {"SEQUENCE(3) + SEQUENCE(1, 2)", 6, {3, 2}},
        {"E1", 4, {2, 2}},
        {"LET(m, SEQUENCE(2, 3), m)", 6, {2, 3}},
        {"B2:A1", 99, {2, 2}},
        // A value that does not describe n elements, or a failure: one row of n.
        {"10 + 5", 7, {1, 7}},
        {"A1", 4, {1, 4}},
        {"SEQUENCE(0.7)", 2, {1, 2}},
        {"SEQUENCE(2.7)", 2, {2, 1}},  // cut to two rows
        {"-C1", 2, {1, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(array_shape_for_expr(tree_of(c.expr), src, c.n), c.shape) << c.expr;
    // An empty array has neither rows nor columns, whereas a plain value counts as one cell.
    EXPECT_EQ(value_shape(Variant::array({})), (Shape{0, 0}));
    EXPECT_EQ(value_shape(Variant::str("x")), (Shape{1, 1}));
}

TEST(Shapes, ExactDimensionsAndExpressionShape) {
    const CellMap none;
    const CellMapSource src(none);
    // Keeps three outcomes apart: a failure, a success without dimensions ("none"), and known
    // dimensions as rows x columns.
    auto dims = [&](const char* e) -> std::string {
        auto r = formula_array_dimensions(tree_of(e), src);
        if (!r) return "!" + r.error().text();
        if (!*r) return "none";
        return std::to_string((*r)->rows) + "x" + std::to_string((*r)->cols);
    };
    EXPECT_EQ(dims("A1"), "1x1");
    EXPECT_EQ(dims("C5:A1"), "5x3");
    EXPECT_EQ(dims("SEQUENCE(4, 2)"), "4x2");
    EXPECT_EQ(dims("SEQUENCE(4)"), "4x1");
    EXPECT_EQ(dims("TRANSPOSE(A1:C1)"), "3x1");
    EXPECT_EQ(dims("TRANSPOSE(TRANSPOSE(A1:C1))"), "1x3");
    // SORT gives no dimensions here, and TRANSPOSE passes that answer on instead of failing.
    EXPECT_EQ(dims("TRANSPOSE(SORT(A1:A3))"), "none");
    EXPECT_EQ(dims("SORT(A1:A3)"), "none");
    EXPECT_EQ(dims("SEQUENCE(0)"), "!SEQUENCE dimensions must be positive integers");
    EXPECT_EQ(dims("SEQUENCE(0.5)"), "!SEQUENCE dimensions must be positive integers");
    EXPECT_EQ(dims("SEQUENCE(2.5, 3.9)"), "2x3");  // cut toward zero, as SEQUENCE counts
    EXPECT_EQ(dims("SEQUENCE(4294967296)"), "!SEQUENCE dimension is too large");
    // The million-cell limit on collected ranges does not apply to this answer. The bound here is
    // 4294967295 for a dimension, and 4294967296 is refused.
    EXPECT_EQ(dims("SEQUENCE(4294967295)"), "4294967295x1");
    EXPECT_EQ(dims("SEQUENCE(1,2,3,4,5)"), "!SEQUENCE requires 1 to 4 arguments");
    EXPECT_EQ(dims("SEQUENCE(\"x\")"), "!Cannot convert 'x' to a number");
    EXPECT_EQ(dims("SEQUENCE(1, 1/0)"), "!#DIV/0!");

    EXPECT_EQ(expression_shape(tree_of("B2:A1"), src).value(), (Shape{2, 2}));
    const CellMap one = make_cells({{"A1", Variant::array({Variant::integer(1), Variant::integer(2), Variant::integer(3)})}});
    const CellMapSource one_src(one);
    // A collected value has its own shape: an Array made without one is a row.
    EXPECT_EQ(expression_shape(tree_of("A1"), one_src).value(), (Shape{1, 3}));
    EXPECT_EQ(expression_shape(tree_of("SEQUENCE(3, 2)"), src).value(), (Shape{3, 2}));
    // The failure inside the operand comes through the minus sign with its message unchanged.
    EXPECT_EQ(expression_shape(tree_of("-SEQUENCE(0)"), one_src).error(), "SEQUENCE dimensions must be positive integers");
    EXPECT_TRUE(ensure_same_shape(2, 2, tree_of("C3:D4"), src).has_value());
    EXPECT_EQ(ensure_same_shape(2, 2, tree_of("C3:D5"), src).error(), "AVERAGEIFS: ranges must have the same shape");
    EXPECT_TRUE(ensure_same_shape(1, 3, tree_of("A1"), one_src).has_value());
    // Three elements on both sides are not enough: the value in A1 is 1 by 3, so asking for 3 by 1
    // fails.
    EXPECT_EQ(ensure_same_shape(3, 1, tree_of("A1"), one_src).error(), "AVERAGEIFS: ranges must have the same shape");
}

TEST(Conditions, FilterStyleBooleanLists) {
    const CellMap cells = make_cells({{"A1", Variant::integer(1)}, {"A2", Variant::integer(2)}, {"A3", Variant::integer(3)},
                                      {"B1", Variant::integer(9)}, {"B2", Variant::integer(4)}, {"B3", Variant::integer(1)},
                                      {"C1", Variant::str("x")}});
    const CellMapSource src(cells);
    // Writes one digit per element, so "011" means that the first row is rejected and the other
    // two are kept.
    auto bools = [&](const char* e) -> std::string {
        auto r = eval_as_bool_array(tree_of(e), src);
        if (!r) return "!" + r.error().text();
        std::string s;
        for (bool b : *r) s += b ? '1' : '0';
        return s;
    };
    // Multiplication acts as a logical and: 0,1,1 from column A times 0,1,1 from column B.
    // Addition in the next case acts as a logical or: 0,1,1 plus 1,0,0 accepts all three rows.
    EXPECT_EQ(bools("(A1:A3>1)*(B1:B3<5)"), "011");
    EXPECT_EQ(bools("(A1:A3>1)+(B1:B3>5)"), "111");
    EXPECT_EQ(bools("(A1:A3>1)+(B1:B2<5)"), "!composite FILTER conditions must have equal length");
    // A comparison of unequal ranges has its own message, separate from the one for combined
    // conditions above.
    EXPECT_EQ(bools("A1:A3>B1:B2"), "!array comparison operands must have equal length");
    EXPECT_EQ(bools("A1:A3>\"x\""), "000");  // every text orders after every number
    EXPECT_EQ(bools("A1:A3=2"), "010");
    EXPECT_EQ(bools("A1>\"x\""), "0");
    EXPECT_EQ(bools("A1:A1>1"), "1");
    EXPECT_EQ(bools("A1>0"), "1");
    EXPECT_EQ(bools("A1:B2"), "1111");
    // Text that is not empty counts as true, and the absent C2 and C3 count as false.
    EXPECT_EQ(bools("C1:C3"), "100");
    // An error value counts as false and does not fail the list, unlike a length mismatch.
    EXPECT_EQ(bools("1/0"), "0");
    EXPECT_EQ(bools("-TRUE"), "1");
    // Any nonzero number is true, negative ones included: the differences are -8, -2 and 2.
    EXPECT_EQ(bools("A1:A3-B1:B3"), "111");
    // Joining gives the texts 19, 24 and 31, which are true because they are not empty.
    EXPECT_EQ(bools("A1:A3&B1:B3"), "111");
}

}  // namespace
}  // namespace korvane::formula::eval
