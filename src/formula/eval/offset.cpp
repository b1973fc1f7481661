#include "formula/eval/offset.hpp"

#include <cmath>
#include <string>

#include "base/numtext.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/range_span.hpp"
#include "formula/eval/sheet_context.hpp"
#include "formula/eval/value_rules.hpp"
#include "types/excel_error.hpp"

namespace korvane::formula::eval {

namespace {

// An offset, height or width: a fraction is cut toward zero (OFFSET(K33, -2.3, -2.8) is I31),
// as spreadsheets read these counts.
Result<int64_t> read_whole(const ast::FormulaExpr& arg, const CellSource& cells, const char* what) {
    auto v = evaluate(arg, cells);
    if (!v) return fail(std::move(v.error()));
    auto d = to_float(*v);
    if (!d) return fail(std::move(d.error()));
    const double x = std::trunc(*d);
    if (!std::isfinite(x) || x < -kTwoPow63) return fail(std::string("OFFSET: ") + what + " must be an integer");
    if (x > kTwoPow63) return fail(std::string("OFFSET: ") + what + " is out of range");
    return sat_i64(x);
}

}  // namespace

Result<OffsetPlace> offset_place(std::span<const ast::FormulaExpr> args, const CellSource& cells) {
    if (args.size() < 3 || args.size() > 5) return fail("OFFSET requires 3 to 5 arguments");
    // A range operator (OFFSET(A1:INDEX(A:A, n), 1, 0)) moves the range it denotes; callers that
    // read an OFFSET call's block directly meet it unresolved. A reference that INDIRECT, INDEX or
    // another OFFSET builds (OFFSET(INDIRECT("A1"), 1, 0)) is moved as the reference it is.
    ast::FormulaExpr resolved;
    if (args[0].kind == ast::ExprKind::RangeSpan && !args[0].has_sheet_ref) {
        KV_ASSIGN(range, resolve_range_span(args[0], cells));
        if (range.kind == ast::ExprKind::Value && range.value && range.value->is_error())
            return types::fail_error(range.value->as_error(), "OFFSET: the reference is an error");
        resolved = std::move(range);
    } else if (args[0].kind == ast::ExprKind::Call) {
        KV_ASSIGN(built, built_reference(args[0], cells));
        if (built && built->kind == ast::ExprKind::Value && built->value && built->value->is_error())
            return types::fail_error(built->value->as_error(), "OFFSET: the reference is an error");
        if (built) resolved = std::move(*built);
    }
    const ast::FormulaExpr& ref = resolved.is_ref() ? resolved : args[0];
    // A reference that a row or column deletion took (OFFSET(#REF!, 3, 0)) gives its error.
    if (ref.kind == ast::ExprKind::Error)
        if (auto e = types::error_from_str(ref.text)) return types::fail_error(*e, "OFFSET: the reference is an error");
    if (!ref.is_ref()) return fail("OFFSET: first argument must be a cell or range reference");
    const int64_t base_row = ref.start.row, base_col = ref.start.col;
    int64_t height = 1, width = 1;
    if (ref.kind == ast::ExprKind::RangeRef) {
        height = std::llabs(int64_t(ref.end.row) - int64_t(ref.start.row)) + 1;
        width = std::llabs(int64_t(ref.end.col) - int64_t(ref.start.col)) + 1;
    }
    auto rows = read_whole(args[1], cells, "row offset");
    if (!rows) return fail(std::move(rows.error()));
    auto cols = read_whole(args[2], cells, "column offset");
    if (!cols) return fail(std::move(cols.error()));
    // An omitted height or width keeps the reference's own.
    if (args.size() >= 4 && args[3].kind != ast::ExprKind::EmptyArg) {
        auto h = read_whole(args[3], cells, "height");
        if (!h) return fail(std::move(h.error()));
        height = *h;
    }
    if (args.size() >= 5 && args[4].kind != ast::ExprKind::EmptyArg) {
        auto w = read_whole(args[4], cells, "width");
        if (!w) return fail(std::move(w.error()));
        width = *w;
    }
    // A height or width below 1 (0.9 is cut to 0) designates no cells: #REF!.
    if (height < 1 || width < 1) return types::fail_error(types::ExcelError::Ref, "OFFSET: height and width must be positive");
    auto top = checked_add(base_row, *rows);
    if (!top) return fail("OFFSET: row overflow");
    auto left = checked_add(base_col, *cols);
    if (!left) return fail("OFFSET: column overflow");
    // Under the cross-sheet recalculation the rows are those of a combined map; the bounds keep
    // the moved block on the reference's own sheet, whose rows are counted from its band's start
    // so that both passes fail and succeed alike. Rows past the sheet's last row hold nothing in
    // either pass: in a combined map they are not read (another sheet's band follows).
    const RowBounds rows_allowed = moved_row_bounds(ref.start.row);
    const int64_t band_start = rows_allowed.first - 1;
    if (*top - band_start < 1 || *left < 1) return types::fail_error(types::ExcelError::Ref, "OFFSET: reference is outside the worksheet");
    return OffsetPlace{*top, *left, height, width, rows_allowed};
}

Result<OffsetBlock> offset_block(std::span<const ast::FormulaExpr> args, const CellSource& cells) {
    KV_ASSIGN(place, offset_place(args, cells));
    const int64_t height = place.height, width = place.width, top = place.top, left = place.left;
    const RowBounds rows_allowed = place.rows_allowed;
    const int64_t band_start = rows_allowed.first - 1;
    auto count = checked_mul(height, width);
    if (!count) return fail("OFFSET: range is too large");
    if (*count > 1'000'000) return fail("OFFSET: range too large (maximum is 1,000,000 cells)");
    // Both extents are at most 1,000,000 here, so the last row and column cannot overflow.
    const int64_t bottom = top + height - 1, right = left + width - 1;
    if (bottom - band_start > int64_t(UINT32_MAX) || right > int64_t(UINT32_MAX))
        return types::fail_error(types::ExcelError::Ref, "OFFSET: reference is outside the worksheet");
    OffsetBlock out{types::VariantList(static_cast<size_t>(*count)), uint64_t(height), uint64_t(width)};
    const int64_t last_read = bottom < rows_allowed.last ? bottom : rows_allowed.last;
    if (top > last_read) return out;
    const CellBlock block{static_cast<uint32_t>(top), static_cast<uint32_t>(left), static_cast<uint32_t>(last_read),
                          static_cast<uint32_t>(right)};
    cells.visit_block(block, [&](uint32_t r, uint32_t c, const types::Variant& v) {
        out.values[(uint64_t(r) - block.top) * uint64_t(width) + (c - block.left)] = v;
        return true;
    });
    return out;
}

Result<types::VariantList> offset_values(std::span<const ast::FormulaExpr> args, const CellSource& cells) {
    KV_ASSIGN(block, offset_block(args, cells));
    return std::move(block.values);
}

}  // namespace korvane::formula::eval
