/*
 * Works out how many rows and columns a value or expression has, and gathers an argument's
 * elements along with that shape. The central path is collect_shaped: it reads a range or an
 * OFFSET block directly, evaluates other expressions and measures the result with value_shape;
 * array_shape_for_expr and expression_shape build on it. By contrast, formula_array_dimensions
 * answers from the syntax tree, evaluating little more than SEQUENCE's size arguments. A range
 * operator without a sheet reference is resolved first, so the later branches meet a plain range
 * or an error value.
 */
#include "formula/eval/shapes.hpp"

#include <cmath>
#include <string_view>

#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/offset.hpp"
#include "formula/eval/range_span.hpp"
#include "formula/eval/value_rules.hpp"
#include "types/vba_array.hpp"

namespace korvane::formula::eval {

namespace {

using ast::ExprKind;

bool is_call(const FormulaExpr& e, std::string_view upper) {
    return e.kind == ExprKind::Call && e.name().size() == upper.size() && text_eq_ascii_ci(e.name(), upper);
}

// Looks one level deep and counts only Array elements; a VbaArray held as an element does not
// cause spreading.
bool has_nested_array(const VariantList& items) {
    for (const Variant& v : items)
        if (v.is_array()) return true;
    return false;
}

// The values collected from a value (an Array's or VbaArray's elements, else the value alone)
// with the value's shape.
ShapedValues values_of(Variant v) {
    ShapedValues out;
    // Measured before the elements are moved out below: a VbaArray's shape depends on its element
    // count, which the move takes away.
    const Shape s = value_shape(v);
    out.rows = s.rows;
    out.cols = s.cols;
    if (v.is_array()) out.values = std::move(v.as_array());
    else if (v.is_vba_array()) out.values = std::move(v.as_vba_array().elements);
    else out.values.push_back(std::move(v));
    return out;
}

Result<uint32_t> dimension_rule(const FormulaExpr& arg, const CellSource& cells) {
    auto v = evaluate(arg, cells);
    if (!v) return fail(std::move(v.error()));
    auto d = to_float(*v);
    if (!d) return fail(std::move(d.error()));
    // Cut toward zero, as SEQUENCE itself counts (SEQUENCE(2.5) has two rows).
    const double x = std::trunc(*d);
    // The finite test also catches NaN, which would pass x < 1. Since the cut comes first, 0.9
    // becomes 0 and fails here.
    if (!std::isfinite(x) || x < 1) return fail("SEQUENCE dimensions must be positive integers");
    // The limit is UINT32_MAX, beyond which the cast below would be undefined.
    if (x > 4294967295.0) return fail("SEQUENCE dimension is too large");
    return static_cast<uint32_t>(x);
}

uint32_t sat_u32_count(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n); }

}  // namespace

// An extent of 1 yields even to 0, so 1 against 0 gives 0, while 3 against 0 gives 3.
uint64_t broadcast_extent(uint64_t a, uint64_t b) noexcept {
    if (a == 1) return b;
    if (b == 1) return a;
    return a > b ? a : b;
}

const Variant* broadcast_at(const Variant& scalar, const VariantList* list, const Shape& s, uint64_t i, uint64_t j) noexcept {
    if (!list) return &scalar;
    // An extent of 1 pins its index to 0, which is what repeats the single row or column. For a 1
    // x 2 value, (5, 1) reads element 1, while (0, 2) lies past its columns and gives nullptr. The
    // list must hold rows x cols elements in row order, as the indexing is unchecked.
    const uint64_t r = s.rows == 1 ? 0 : i, c = s.cols == 1 ? 0 : j;
    if (r >= s.rows || c >= s.cols) return nullptr;
    return &(*list)[static_cast<size_t>(r * s.cols + c)];
}

Shape value_shape(const Variant& v) {
    if (v.is_array()) return {v.array_rows(), v.array_cols()};
    if (v.is_vba_array()) {
        const types::VbaArray& a = v.as_vba_array();
        const uint64_t n = a.elements.size();
        if (a.bounds.size() == 2 && n > 0) {
            // Bounds are inclusive: 0 to 2 is three rows, and six elements then make two columns.
            // Columns come from the element count, not from the second bound, so the shape always
            // matches the elements held; a count that rows does not divide falls through to one
            // row.
            const uint64_t rows = uint64_t(a.bounds[0].upper - a.bounds[0].lower) + 1;
            if (rows > 0 && n % rows == 0) return {rows, n / rows};
        }
        return {n == 0 ? uint64_t(0) : uint64_t(1), n};
    }
    return {1, 1};
}

Variant array_like(VariantList items, const Variant& model) {
    const Shape s = value_shape(model);
    Variant out = Variant::array(std::move(items));
    // Counted through the new array because items has already been moved from. The model must
    // still hold its own elements when this is called, or a VbaArray would measure as empty.
    if (s.holds(out.as_array().size())) out.set_array_shape(s.rows, s.cols);
    return out;
}

Result<ShapedValues> collect_shaped(const FormulaExpr& expr, const CellSource& cells, bool spread) {
    if (expr.kind == ExprKind::RangeSpan && !expr.has_sheet_ref) {
        KV_ASSIGN(range, resolve_range_span(expr, cells));
        // The resolved node is a plain range or an error value, so this recursion goes one level
        // deep.
        return collect_shaped(range, cells, spread);
    }
    ShapedValues out;
    if (expr.kind == ExprKind::RangeRef) {
        KV_ASSIGN(block, range_block(expr, cells));
        out.rows = block.rows();
        out.cols = block.cols();
        // Every position starts as Empty and the visit fills in cells by offset, so one it does
        // not report keeps its place. In B2:C4, cell C3 is row 1, column 1 of the block and lands
        // at 1 * 2 + 1 = 3.
        out.values.resize(block.area());
        cells.visit_block(block, [&](uint32_t r, uint32_t c, const Variant& v) {
            out.values[(uint64_t(r) - block.top) * out.cols + (c - block.left)] = v;
            return true;
        });
    } else if (is_offset_call(expr) && expr.children.size() >= 3) {
        KV_ASSIGN(block, offset_block(expr.children, cells));
        out.values = std::move(block.values);
        out.rows = block.rows;
        out.cols = block.cols;
    } else {
        KV_ASSIGN(v, evaluate(expr, cells));
        out = values_of(std::move(v));
    }
    // Spreading gives up the rectangle: a 2 x 1 list that flattens to three values becomes 1 x 3,
    // and one that flattens to nothing becomes 0 x 0.
    if (spread && has_nested_array(out.values)) {
        out.values = flatten_array_vals(out.values);
        out.rows = out.values.empty() ? 0 : 1;
        out.cols = out.values.size();
    }
    return out;
}

Shape array_shape_for_expr(const FormulaExpr& expr, const CellSource& cells, uint64_t n) {
    const Shape one_row{1, n};
    if (expr.kind == ExprKind::RangeSpan && !expr.has_sheet_ref) {
        auto range = resolve_range_span(expr, cells);
        if (!range) return one_row;
        return array_shape_for_expr(*range, cells, n);
    }
    if (expr.kind == ExprKind::RangeRef) {
        auto block = range_block(expr, cells);
        // With no readable block, the rectangle as written still gives a shape, which keeps this
        // function free of failures.
        if (!block) {
            const CellBlock b = CellBlock::spanning(expr.start.row, expr.start.col, expr.end.row, expr.end.col);
            return {b.rows(), b.cols()};
        }
        return {block->rows(), block->cols()};
    }
    // Collected with spreading on, because n counts the elements after spreading.
    auto shaped = collect_shaped(expr, cells);
    if (!shaped || !shaped->shape().holds(n)) return one_row;
    return shaped->shape();
}

Result<std::optional<Dimensions>> formula_array_dimensions(const FormulaExpr& expr, const CellSource& cells) {
    // TRANSPOSE(TRANSPOSE(...)) is unwound in a loop: each level swaps rows and columns.
    const FormulaExpr* e = &expr;
    // Only the parity of the nesting matters: three TRANSPOSE levels swap once, two not at all.
    bool swapped = false;
    while (is_call(*e, "TRANSPOSE") && e->children.size() == 1) {
        e = &e->children[0];
        swapped = !swapped;
    }
    std::optional<Dimensions> dims;
    // A range operator measures as the range it denotes.
    FormulaExpr resolved;
    if (e->kind == ExprKind::RangeSpan && !e->has_sheet_ref) {
        KV_ASSIGN(range, resolve_range_span(*e, cells));
        // Kept in a variable of the whole function because e points to it in the branches below.
        // An error value matches none of them, so the caller gets no dimensions and measures the
        // value itself.
        resolved = std::move(range);
        e = &resolved;
    }
    if (e->kind == ExprKind::CellRef) {
        dims = Dimensions{1, 1};
    } else if (e->kind == ExprKind::RangeRef) {
        // The reference's own size: a whole column is 1,048,576 rows here (ROWS(A:A)), even
        // though evaluation reads it only up to its last stored row.
        const CellBlock b = CellBlock::spanning(e->start.row, e->start.col, e->end.row, e->end.col);
        dims = Dimensions{sat_u32_count(b.rows()), sat_u32_count(b.cols())};
    } else if (e->kind == ExprKind::Array && e->array_cols > 0) {
        // Children are the elements of all rows, so {1,2,3;4,5,6} has 6 / 3 = 2 rows.
        dims = Dimensions{sat_u32_count(e->children.size() / e->array_cols), e->array_cols};
    } else if (is_call(*e, "SEQUENCE")) {
        const auto args = e->args();
        if (args.empty() || args.size() > 4) return fail("SEQUENCE requires 1 to 4 arguments");
        // Rows are checked before columns, so when both are bad the rows' failure is the one
        // reported. The third and fourth arguments do not affect the size and are not evaluated.
        auto rows = dimension_rule(args[0], cells);
        if (!rows) return fail(std::move(rows.error()));
        uint32_t cols = 1;
        if (args.size() >= 2) {
            auto c = dimension_rule(args[1], cells);
            if (!c) return fail(std::move(c.error()));
            cols = *c;
        }
        dims = Dimensions{*rows, cols};
    }
    if (dims && swapped) std::swap(dims->rows, dims->cols);
    return dims;
}

Result<Shape> expression_shape(const FormulaExpr& expr, const CellSource& cells) {
    if (expr.kind == ExprKind::RangeSpan && !expr.has_sheet_ref) {
        KV_ASSIGN(range, resolve_range_span(expr, cells));
        return expression_shape(range, cells);
    }
    // The count of 0 is unused, since a range is measured by its rectangle.
    if (expr.kind == ExprKind::RangeRef) return array_shape_for_expr(expr, cells, 0);
    // Without spreading, a nested array counts as one element.
    KV_ASSIGN(shaped, collect_shaped(expr, cells, false));
    if (shaped.exact()) return shaped.shape();
    return Shape{shaped.values.size(), 1};
}

}  // namespace korvane::formula::eval
