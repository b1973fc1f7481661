// Legacy formulas and @: a range in a place that takes one value is the cell of the range in the
// formula's row or column; functions that read ranges read them whole; an array result gives
// its top-left element.
#include <gtest/gtest.h>

#include "eval_support.hpp"
#include "formula/eval/sheet_context.hpp"

namespace korvane::formula::eval {
namespace {

using testing::make_cells;
using testing::render;
using types::FormulaKind;

// A1:A5 holds 1 to 5, B1:E1 holds 10, 20, 30, 40, B2:C3 a block, L3:Q8 nothing.
CellMap sheet() {
    return make_cells({{"A1", Variant::integer(1)}, {"A2", Variant::integer(2)}, {"A3", Variant::integer(3)},
                       {"A4", Variant::integer(4)}, {"A5", Variant::integer(5)}, {"B1", Variant::integer(10)},
                       {"C1", Variant::integer(20)}, {"D1", Variant::integer(30)}, {"E1", Variant::integer(40)},
                       {"B2", Variant::str("b2")}, {"C2", Variant::str("c2")}, {"B3", Variant::str("b3")},
                       {"C3", Variant::str("c3")}, {"H2", Variant::float_(2.5)}});
}

struct Case {
    const char* cell;  // where the formula stands
    const char* formula;
    const char* want;
};

// Each formula evaluated as a formula of the kind in its cell.
void check(std::initializer_list<Case> cases, FormulaKind kind) {
    const CellMap cells = sheet();
    for (const Case& c : cases) {
        const auto at = types::parse_cell_addr(c.cell);
        auto tree = parser::parse(c.formula);
        ASSERT_TRUE(tree.has_value()) << c.formula;
        FormulaCellScope scope(at->row, at->col);
        EXPECT_EQ(render(evaluate_formula(*tree, CellMapSource(cells), kind)), c.want) << c.cell << " " << c.formula;
    }
}

TEST(ImplicitIntersection, RangesInPlacesThatTakeOneValue) {
    check({
        // The whole formula: a column's cell in the formula's row, a row's in its column, a
        // block's at both, #VALUE! outside; a one-cell range is its cell anywhere.
        {"G3", "=A1:A5", "Integer:3"},
        {"G7", "=A1:A5", "Error:#VALUE!"},
        {"C9", "=$B$1:$E$1", "Integer:20"},
        {"F9", "=$B$1:$E$1", "Error:#VALUE!"},
        {"C3", "=B2:C3", "Str:c3"},
        {"D3", "=B2:C3", "Error:#VALUE!"},
        {"Z9", "=A4:A4", "Integer:4"},
        {"G2", "=A:A", "Integer:2"},
        {"C5", "=2:2", "Str:c2"},
        // Operands, arguments of functions of single values, a lookup's sought value, IF.
        {"G4", "=A1:A5*10", "Integer:40"},
        {"G4", "=-A1:A5", "Integer:-4"},
        {"G2", "=EXP(H:H)", "Float:12.182493960703473"},
        {"D7", "=FLOOR(A4*10+7,B1:E1)", "Integer:30"},
        {"F7", "=FLOOR(47,B1:E1)", "!#VALUE!"},  // the function's failure: #VALUE! in its cell
        {"G2", "=IF(A1:A5>1,\"big\",\"small\")", "Str:big"},
        {"G1", "=IF(A1:A5>1,\"big\",\"small\")", "Str:small"},
        {"G4", "=MATCH(A1:A5,A1:A5,0)", "Integer:4"},
        {"G2", "=COUNTIF(A1:A5,\">\"&A1:A5)", "Integer:3"},
        // Functions that read ranges read them whole, and so does what stands inside them.
        {"G2", "=SUM(A1:A5)", "Integer:15"},
        {"G2", "=SUMPRODUCT((A1:A5>2)*A1:A5)", "Integer:12"},
        {"G2", "=SUM(IF(TRUE,A1:A5,0))", "Integer:15"},
        {"G2", "=INDEX(A1:A5,4)", "Integer:4"},
        {"G2", "=ROWS(A1:A5)+COUNT(B1:E1)", "Integer:9"},
        // An array result shows its top-left element.
        {"A1", "=ROW(L3:Q8)", "Integer:3"},
        {"A1", "=COLUMN(L3:Q8)", "Integer:12"},
        {"G2", "=SEQUENCE(3)", "Integer:1"},
        {"G2", "={7,8;9,10}", "Integer:7"},
        {"G2", "=INDEX(A1:A5,0)", "Integer:1"},
    }, FormulaKind::Legacy);
}

TEST(ImplicitIntersection, DynamicFormulasAndAt) {
    check({
        // A dynamic formula keeps its arrays.
        {"G3", "=A1:A3", "Array:[1, 2, 3]"},
        {"G3", "=A1:A2*2", "Array:[2, 4]"},
        {"A1", "=ROW(L3:L4)", "Array:[3, 4]"},
        // @ (SINGLE, as files write it) is the same intersection in any formula.
        {"G3", "=@A1:A5", "Integer:3"},
        {"G3", "=@A1:A5*2", "Integer:6"},
        {"G3", "=SINGLE(A1:A5)", "Integer:3"},
        {"G7", "=@A1:A5", "Error:#VALUE!"},
        {"G3", "=@SEQUENCE(3)+1", "Integer:2"},
        {"G3", "=SUM(@A1:A5,A1:A2)", "Integer:6"},
    }, FormulaKind::Dynamic);
    // Without a formula cell there is no row or column to meet.
    const CellMap cells = sheet();
    auto tree = parser::parse("=@A1:A5");
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(render(evaluate_formula(*tree, CellMapSource(cells), FormulaKind::Legacy)), "Error:#VALUE!");
}

}  // namespace
}  // namespace korvane::formula::eval
