#include "formula/eval/range_span.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/numtext.hpp"
#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/offset.hpp"
#include "formula/eval/sheet_context.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/reference.hpp"
#include "types/a1.hpp"
#include "types/excel_error.hpp"

namespace korvane::formula::eval {

namespace {

using ast::ExprKind;
using types::ExcelError;

// Bound on nested sides (a hand-built or rewritten tree); parsed trees stay far below it.
constexpr uint32_t kMaxSideDepth = 1024;

// What one side designates: a block, or the error that stands for it.
struct Side {
    CellBlock block;
    std::optional<ExcelError> error;
    // The error is the value the call itself gives (INDEX's index out of its range, INDIRECT's
    // unknown sheet), so that a reader takes it without evaluating the call again.
    bool own_value = false;
};

Side side_error(ExcelError e) { return Side{CellBlock{}, e}; }

// An index argument of INDEX: a whole number, or the error it gives. An error value is
// passed on; a number is truncated toward zero (INDEX(A1:A9, 2.7) is A2) and must stay within
// 2^63; Empty (a blank cell, an argument left empty) is 0; anything else is #VALUE!.
struct WholeNumber {
    int64_t value = 0;
    std::optional<ExcelError> error;
    bool array = false;  // the index was an array (error is #VALUE!)
};

Result<WholeNumber> index_number(const FormulaExpr& arg, const CellSource& cells) {
    if (arg.kind == ExprKind::EmptyArg) return WholeNumber{0, std::nullopt};
    KV_ASSIGN(evaluated, evaluate(arg, cells));
    const Variant v = number_if_text(std::move(evaluated));
    if (v.is_error()) return WholeNumber{0, v.as_error()};
    if (v.is_empty()) return WholeNumber{0, std::nullopt};
    if (v.is_array() || v.is_vba_array()) return WholeNumber{0, ExcelError::Value, true};
    if (v.is_integer()) return WholeNumber{v.as_integer(), std::nullopt};
    if (v.is_float()) {
        const double x = std::trunc(v.as_float());
        if (std::isfinite(x) && std::fabs(x) <= kTwoPow63) return WholeNumber{sat_i64(x), std::nullopt};
    }
    return WholeNumber{0, ExcelError::Value};
}

// The first row of the sheet band that holds `row` minus one: 0 per sheet.
int64_t band_start_of(uint32_t row) noexcept { return moved_row_bounds(row).first - 1; }

Result<Side> side_of(const FormulaExpr& e, const CellSource& cells, uint32_t depth);

// A reference node for a block: the cell, or the range between its corners. A block that spans
// all rows of its sheet is a whole-column range, one that spans all columns a whole-row range,
// as "A:A" and "1:1" would be, so that readers fold over its stored cells only.
FormulaExpr reference_to(const CellBlock& b) {
    const ast::CellCorner first{b.left, b.top, false, false};
    if (b.rows() == 1 && b.cols() == 1) return FormulaExpr::make_cell_ref(std::nullopt, first);
    const int64_t band_start = band_start_of(b.top);
    ast::RefExtent extent = ast::RefExtent::Cells;
    if (int64_t(b.top) == band_start + 1 && int64_t(b.bottom) == band_start + int64_t(types::kMaxRows))
        extent = ast::RefExtent::Columns;
    else if (b.left == 1 && b.right == types::kMaxCols)
        extent = ast::RefExtent::Rows;
    return FormulaExpr::make_whole_range_ref(std::nullopt, first, ast::CellCorner{b.right, b.bottom, false, false},
                                             extent);
}

// INDEX(reference, row, [column], [area]): the cell it selects inside its reference, or the
// whole column (row 0) or whole row (column 0) of it, by the rules of INDEX's value form.
Result<Side> index_side(std::span<const FormulaExpr> args, const CellSource& cells, uint32_t depth) {
    if (args.size() < 2 || args.size() > 4) return fail("INDEX requires 2 to 4 arguments");
    KV_ASSIGN(picked_area, index_union_args(args, cells));
    if (picked_area) {
        if (picked_area->error) return side_error(*picked_area->error);
        return index_side(picked_area->args, cells, depth);
    }
    KV_ASSIGN(source, side_of(args[0], cells, depth + 1));
    if (source.error) return side_error(*source.error);
    const CellBlock& b = source.block;
    KV_ASSIGN(pick, index_pick(args, b.rows(), b.cols(), cells));
    if (pick.error) {
        // INDEX's value is the same error, unless an index was an array (INDEX then gives one
        // element per index).
        Side out = side_error(*pick.error);
        out.own_value = !pick.array_index;
        return out;
    }
    return Side{CellBlock{uint32_t(b.top + pick.top), uint32_t(b.left + pick.left), uint32_t(b.top + pick.bottom),
                          uint32_t(b.left + pick.right)},
                std::nullopt};
}

// OFFSET(reference, rows, columns, [height], [width]): the block it moves to. A block that
// leaves the sheet (past its last row or column) is #REF!.
Result<Side> offset_side(std::span<const FormulaExpr> args, const CellSource& cells, uint32_t depth) {
    if (args.size() < 3 || args.size() > 5) return fail("OFFSET requires 3 to 5 arguments");
    // A computed first argument (INDEX, CHOOSE, another span) is replaced by the reference it
    // designates; a written one is passed as it stands, as OFFSET itself reads it.
    std::vector<FormulaExpr> own;
    std::span<const FormulaExpr> call_args = args;
    if (!args[0].is_ref()) {
        KV_ASSIGN(base, side_of(args[0], cells, depth + 1));
        if (base.error) return side_error(*base.error);
        own.reserve(args.size());
        own.push_back(reference_to(base.block));
        for (size_t i = 1; i < args.size(); ++i) own.push_back(args[i].clone());
        call_args = own;
    }
    auto place = offset_place(call_args, cells);
    if (!place) {
        if (place.error().is(FailureCode::Worksheet) && place.error().detail == static_cast<int32_t>(ExcelError::Ref))
            return side_error(ExcelError::Ref);
        return fail(std::move(place.error()));
    }
    const int64_t band_start = place->rows_allowed.first - 1;
    if (place->height > int64_t(types::kMaxRows) || place->width > int64_t(types::kMaxCols))
        return side_error(ExcelError::Ref);
    const int64_t bottom = place->top + place->height - 1, right = place->left + place->width - 1;
    if (bottom - band_start > int64_t(types::kMaxRows) || right > int64_t(types::kMaxCols)) return side_error(ExcelError::Ref);
    return Side{CellBlock{uint32_t(place->top), uint32_t(place->left), uint32_t(bottom), uint32_t(right)}, std::nullopt};
}

// CHOOSE(index, value1, ...): the side its index selects.
Result<Side> choose_side(std::span<const FormulaExpr> args, const CellSource& cells, uint32_t depth) {
    if (args.size() < 2) return fail("CHOOSE requires at least 2 arguments");
    KV_ASSIGN(index, evaluate(args[0], cells));
    if (index.is_error()) return side_error(index.as_error());
    std::optional<double> x = index.is_array() || index.is_vba_array() ? std::nullopt : to_float_opt(index);
    if (x) x = std::trunc(*x);
    if (!x || !std::isfinite(*x) || *x < 1 || *x >= double(args.size())) return side_error(ExcelError::Value);
    return side_of(args[size_t(*x)], cells, depth + 1);
}

// IF(condition, then, [else]): the side of the branch taken; an omitted else is FALSE, which
// designates nothing.
Result<Side> if_side(std::span<const FormulaExpr> args, const CellSource& cells, uint32_t depth) {
    if (args.size() < 2 || args.size() > 3) return fail("IF requires 2 to 3 arguments");
    KV_ASSIGN(cond, evaluate(args[0], cells));
    if (cond.is_error()) return side_error(cond.as_error());
    if (cond.is_array() || cond.is_vba_array()) return side_error(ExcelError::Value);
    if (is_truthy(cond)) return side_of(args[1], cells, depth + 1);
    if (args.size() == 3) return side_of(args[2], cells, depth + 1);
    return side_error(ExcelError::Value);
}

// The block INDIRECT's target names in the cells being read: the formula's own sheet, or any
// sheet in a combined map. A block off the sheet is #REF!.
Side target_side(const IndirectTarget& target) {
    if (target.error) {
        Side out = side_error(*target.error);
        out.own_value = true;
        return out;
    }
    const CellBlock& b = target.block;
    if (b.top < 1 || b.bottom > types::kMaxRows || b.left < 1 || b.right > types::kMaxCols) return side_error(ExcelError::Ref);
    const uint64_t top = uint64_t(b.top) + target.row_offset, bottom = uint64_t(b.bottom) + target.row_offset;
    if (bottom > UINT32_MAX) return side_error(ExcelError::Ref);
    return Side{CellBlock{uint32_t(top), b.left, uint32_t(bottom), b.right}, std::nullopt};
}

bool reads_elsewhere(const IndirectTarget& target, const CellSource& cells) {
    return !target.error && target.source && target.source != &cells;
}

// INDIRECT(ref_text, [a1]): the block its text names. Another sheet's own cells (a sheet's
// formula evaluated on that sheet alone) cannot be a side: the range would read this sheet.
Result<Side> indirect_side(std::span<const FormulaExpr> args, const CellSource& cells) {
    if (args.empty() || args.size() > 2) return fail("INDIRECT requires 1 or 2 arguments");
    KV_ASSIGN(target, indirect_target(args, cells));
    if (reads_elsewhere(target, cells))
        return fail("INDIRECT's reference to another sheet cannot be a side of the range operator here");
    return target_side(target);
}

// Two sides joined: the smallest block covering both, on one sheet.
Side join(const Side& a, const Side& b) {
    if (a.error) return a;
    if (b.error) return b;
    if (band_start_of(a.block.top) != band_start_of(b.block.top)) return side_error(ExcelError::Value);
    return Side{CellBlock{std::min(a.block.top, b.block.top), std::min(a.block.left, b.block.left),
                          std::max(a.block.bottom, b.block.bottom), std::max(a.block.right, b.block.right)},
                std::nullopt};
}

Result<Side> side_of(const FormulaExpr& e, const CellSource& cells, uint32_t depth) {
    if (depth > kMaxSideDepth) return fail("Formula is nested too deeply to evaluate");
    if (e.has_sheet_ref) return fail("cross-sheet formula evaluation requires a workbook context");
    switch (e.kind) {
        case ExprKind::CellRef: return Side{CellBlock{e.start.row, e.start.col, e.start.row, e.start.col}, std::nullopt};
        case ExprKind::RangeRef: return Side{written_block(e), std::nullopt};
        case ExprKind::RangeSpan: {
            KV_ASSIGN(left, side_of(e.left(), cells, depth + 1));
            if (left.error) return left;
            KV_ASSIGN(right, side_of(e.right(), cells, depth + 1));
            return join(left, right);
        }
        case ExprKind::Call: {
            const std::string& name = e.name();
            if (name == "INDEX") return index_side(e.children, cells, depth);
            if (name == "OFFSET") return offset_side(e.children, cells, depth);
            if (name == "CHOOSE") return choose_side(e.children, cells, depth);
            if (name == "IF") return if_side(e.children, cells, depth);
            if (name == "INDIRECT") return indirect_side(e.children, cells);
            return side_error(ExcelError::Value);
        }
        case ExprKind::Error:
            // A reference a row or column deletion took (#REF!) designates no cells: its error.
            if (auto error = types::error_from_str(e.text)) return side_error(*error);
            return side_error(ExcelError::Value);
        default: return side_error(ExcelError::Value);
    }
}

}  // namespace

std::vector<const FormulaExpr*> union_areas(const FormulaExpr& u) {
    std::vector<const FormulaExpr*> out;
    // Unions nest only as deep as the parser's bound on parentheses; an explicit stack keeps
    // the walk off the native one all the same.
    std::vector<std::pair<const FormulaExpr*, size_t>> stack{{&u, 0}};
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next == node->children.size()) {
            stack.pop_back();
            continue;
        }
        const FormulaExpr& area = node->children[next++];
        if (area.kind == ExprKind::Call && area.name() == ast::kReferenceUnion) stack.push_back({&area, 0});
        else out.push_back(&area);
    }
    return out;
}

Result<std::optional<UnionIndex>> index_union_args(std::span<const FormulaExpr> args, const CellSource& cells) {
    if (args.empty() || args[0].kind != ExprKind::Call || args[0].name() != ast::kReferenceUnion)
        return std::optional<UnionIndex>();
    const auto areas = union_areas(args[0]);
    UnionIndex out;
    double number = 1;
    if (args.size() == 4 && args[3].kind != ExprKind::EmptyArg) {
        KV_ASSIGN(v, evaluate(args[3], cells));
        if (v.is_error()) {
            out.error = v.as_error();
            return std::optional<UnionIndex>(std::move(out));
        }
        const auto n = v.is_array() ? std::nullopt : to_float_opt(v);
        if (!n) {
            out.error = ExcelError::Value;
            return std::optional<UnionIndex>(std::move(out));
        }
        number = std::trunc(*n);
    }
    if (!(number >= 1 && number <= double(areas.size()))) {
        out.error = ExcelError::Ref;
        return std::optional<UnionIndex>(std::move(out));
    }
    out.args.push_back(*areas[size_t(number) - 1]);
    for (size_t i = 1; i < args.size() && i < 3; ++i) out.args.push_back(args[i]);
    return std::optional<UnionIndex>(std::move(out));
}

Result<IndexPick> index_pick(std::span<const FormulaExpr> args, uint64_t rows, uint64_t cols, const CellSource& cells) {
    const auto error = [](ExcelError e, bool array = false) {
        IndexPick p;
        p.error = e;
        p.array_index = array;
        return p;
    };
    if (args.size() < 2) return fail("INDEX requires 2 to 4 arguments");
    KV_ASSIGN(row, index_number(args[1], cells));
    if (row.error) return error(*row.error, row.array);
    WholeNumber col{0, std::nullopt};
    if (args.size() >= 3) {
        KV_ASSIGN(c, index_number(args[2], cells));
        if (c.error) return error(*c.error, c.array);
        col = c;
    } else if (rows == 1) {
        // One index into one row: it counts the columns.
        col = row;
        row = WholeNumber{1, std::nullopt};
    } else if (cols == 1) {
        col = WholeNumber{1, std::nullopt};
    }
    if (args.size() == 4) {
        KV_ASSIGN(area, index_number(args[3], cells));
        if (area.error) return error(*area.error);
        if (area.value != 1) return error(ExcelError::Ref);
    }
    if (row.value < 0 || col.value < 0) return error(ExcelError::Value);
    if (uint64_t(row.value) > rows || uint64_t(col.value) > cols) return error(ExcelError::Ref);
    IndexPick pick;
    pick.whole = row.value == 0 || col.value == 0;
    if (row.value == 0) {
        if (rows == 0) return error(ExcelError::Ref);
        pick.top = 0;
        pick.bottom = rows - 1;
    } else {
        pick.top = pick.bottom = uint64_t(row.value) - 1;
    }
    if (col.value == 0) {
        if (cols == 0) return error(ExcelError::Ref);
        pick.left = 0;
        pick.right = cols - 1;
    } else {
        pick.left = pick.right = uint64_t(col.value) - 1;
    }
    return pick;
}

Result<FormulaExpr> resolve_range_span(const FormulaExpr& span, const CellSource& cells) {
    KV_ASSIGN(side, side_of(span, cells, 0));
    if (side.error) return FormulaExpr::make_value(Variant::error(*side.error));
    const CellBlock& b = side.block;
    // A one-cell rectangle stays a range reference: the range operator's result is a range.
    if (b.rows() == 1 && b.cols() == 1)
        return FormulaExpr::make_range_ref(std::nullopt, ast::CellCorner{b.left, b.top, false, false},
                                           ast::CellCorner{b.right, b.bottom, false, false});
    return reference_to(b);
}

Result<std::optional<FormulaExpr>> built_reference(const FormulaExpr& call, const CellSource& cells) {
    if (call.kind != ExprKind::Call || call.has_sheet_ref) return std::optional<FormulaExpr>();
    const std::string& name = call.name();
    Side side;
    if (name == "OFFSET") {
        KV_ASSIGN(moved, offset_side(call.children, cells, 0));
        side = moved;
    } else if (name == "INDEX") {
        KV_ASSIGN(picked, index_side(call.children, cells, 0));
        side = picked;
    } else if (name == "INDIRECT" && !call.children.empty() && call.children.size() <= 2) {
        KV_ASSIGN(target, indirect_target(call.children, cells));
        if (reads_elsewhere(target, cells)) return std::optional<FormulaExpr>();
        side = target_side(target);
    } else {
        return std::optional<FormulaExpr>();
    }
    if (side.error) {
        if (!side.own_value) return std::optional<FormulaExpr>();
        return std::optional<FormulaExpr>(FormulaExpr::make_value(Variant::error(*side.error)));
    }
    return std::optional<FormulaExpr>(reference_to(side.block));
}

bool is_reference_argument(const FormulaExpr& a) {
    switch (a.kind) {
        case ExprKind::RangeRef:
        case ExprKind::CellRef:
        case ExprKind::RangeSpan: return true;
        case ExprKind::Call:
            return is_offset_call(a) || a.name() == "INDEX" || a.name() == "INDIRECT" || a.is_area_list();
        default: return false;
    }
}

Result<std::optional<std::vector<FormulaExpr>>> resolve_range_span_args(std::span<const FormulaExpr> args,
                                                                       const CellSource& cells) {
    const bool any = std::any_of(args.begin(), args.end(), [](const FormulaExpr& a) { return a.kind == ExprKind::RangeSpan; });
    if (!any) return std::optional<std::vector<FormulaExpr>>();
    std::vector<FormulaExpr> out;
    out.reserve(args.size());
    for (const FormulaExpr& a : args) {
        if (a.kind != ExprKind::RangeSpan) {
            out.push_back(a.clone());
            continue;
        }
        KV_ASSIGN(resolved, resolve_range_span(a, cells));
        out.push_back(std::move(resolved));
    }
    return std::optional<std::vector<FormulaExpr>>(std::move(out));
}

}  // namespace korvane::formula::eval
