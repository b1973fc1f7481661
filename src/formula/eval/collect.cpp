#include "formula/eval/collect.hpp"

#include <cmath>

#include "formula/eval/evaluator.hpp"
#include "formula/eval/offset.hpp"
#include "formula/eval/value_rules.hpp"
#include "types/vba_array.hpp"

namespace korvane::formula::eval {

using ast::ExprKind;

Result<CellBlock> range_block(const FormulaExpr& range) {
    const CellBlock block = CellBlock::spanning(range.start.row, range.start.col, range.end.row, range.end.col);
    const uint64_t count = block.area();
    if (count > kMaxCollectedCells) return fail("Range too large (" + std::to_string(count) + " cells); maximum is 1,000,000");
    return block;
}

Result<CellBlock> range_block(const FormulaExpr& range, const CellSource& cells) {
    if (range.extent != ast::RefExtent::Columns) return range_block(range);
    CellBlock block = CellBlock::spanning(range.start.row, range.start.col, range.end.row, range.end.col);
    const uint32_t last = cells.last_stored_row(block.top, block.bottom);
    block.bottom = last > block.top ? last : block.top;
    const uint64_t count = block.area();
    if (count > kMaxCollectedCells) return fail("Range too large (" + std::to_string(count) + " cells); maximum is 1,000,000");
    return block;
}

bool is_offset_call(const FormulaExpr& expr) noexcept {
    return expr.kind == ExprKind::Call && expr.name().size() == 6 && text_eq_ascii_ci(expr.name(), "OFFSET");
}

namespace {

void append_elements(VariantList& out, Variant&& v) {
    if (v.is_array()) {
        VariantList& items = v.as_array();
        out.insert(out.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    } else if (v.is_vba_array()) {
        VariantList& items = v.as_vba_array().elements;
        out.insert(out.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    } else {
        out.push_back(std::move(v));
    }
}

Status collect_into(VariantList& out, const FormulaExpr& expr, const CellSource& cells) {
    if (expr.kind == ExprKind::RangeRef) {
        auto block = range_block(expr, cells);
        if (!block) return fail(std::move(block.error()));
        const size_t base = out.size();
        const uint64_t cols = block->cols();
        out.resize(base + block->area());
        cells.visit_block(*block, [&](uint32_t r, uint32_t c, const Variant& v) {
            out[base + (uint64_t(r) - block->top) * cols + (c - block->left)] = v;
            return true;
        });
        return {};
    }
    if (is_offset_call(expr) && expr.children.size() >= 3) {
        auto values = offset_values(expr.children, cells);
        if (!values) return fail(std::move(values.error()));
        if (out.empty()) {
            out = std::move(*values);
        } else {
            out.insert(out.end(), std::make_move_iterator(values->begin()), std::make_move_iterator(values->end()));
        }
        return {};
    }
    auto v = evaluate(expr, cells);
    if (!v) return fail(std::move(v.error()));
    append_elements(out, std::move(*v));
    return {};
}

}  // namespace

Result<VariantList> collect_values(const FormulaExpr& expr, const CellSource& cells) {
    VariantList out;
    if (auto st = collect_into(out, expr, cells); !st) return fail(std::move(st.error()));
    return out;
}

Result<VariantList> collect_all(std::span<const FormulaExpr> args, const CellSource& cells) {
    VariantList out;
    for (const FormulaExpr& a : args)
        if (auto st = collect_into(out, a, cells); !st) return fail(std::move(st.error()));
    return out;
}

Result<VisitOutcome> visit_values(const FormulaExpr& expr, const CellSource& cells, ValueVisitor visit) {
    VisitOutcome outcome;
    if (expr.kind == ExprKind::RangeRef) {
        auto block = range_block(expr, cells);
        if (!block) return fail(std::move(block.error()));
        uint64_t seen = 0;
        bool completed = cells.visit_block(*block, [&](uint32_t, uint32_t, const Variant& v) {
            ++seen;
            return visit(v);
        });
        outcome.stopped = !completed;
        if (completed) outcome.absent_cells = block->area() - seen;
        return outcome;
    }
    auto values = collect_values(expr, cells);
    if (!values) return fail(std::move(values.error()));
    for (const Variant& v : *values) {
        if (!visit(v)) {
            outcome.stopped = true;
            break;
        }
    }
    return outcome;
}

Result<std::vector<double>> numeric_args(std::span<const FormulaExpr> args, const CellSource& cells, std::string_view name) {
    auto values = collect_all(args, cells);
    if (!values) return fail(std::move(values.error()));
    std::vector<double> out;
    for (const Variant& v : *values) {
        if (v.is_integer()) {
            out.push_back(static_cast<double>(v.as_integer()));
        } else if (v.is_float()) {
            out.push_back(v.as_float());
        } else if (v.is_error()) {
            // An error among the inputs makes the statistic meaningless: reported like a NaN.
            return fail(std::string(name) + ": error argument");
        }
    }
    for (double d : out)
        if (std::isnan(d)) return fail(std::string(name) + ": error argument");
    if (out.empty()) return fail(std::string(name) + ": no numeric values");
    return out;
}

std::expected<std::vector<double>, ExcelError> collect_direct_numeric_args(std::span<const FormulaExpr> args,
                                                                           const CellSource& cells) {
    std::vector<double> out;
    std::optional<ExcelError> error;
    // Numbers kept, the first Error ends the walk, everything else skipped.
    auto take = [&](const Variant& v) {
        if (v.is_integer()) {
            out.push_back(static_cast<double>(v.as_integer()));
        } else if (v.is_float()) {
            out.push_back(v.as_float());
        } else if (v.is_error()) {
            error = v.as_error();
            return false;
        }
        return true;
    };
    for (const FormulaExpr& a : args) {
        if (a.kind == ExprKind::RangeRef || is_offset_call(a)) {
            auto r = visit_values(a, cells, take);
            if (!r) return std::unexpected(ExcelError::Value);
            if (error) return std::unexpected(*error);
            continue;
        }
        auto v = evaluate(a, cells);
        if (!v) return std::unexpected(ExcelError::Value);
        if (v->is_array() || v->is_vba_array()) {
            const VariantList& items = v->is_array() ? v->as_array() : v->as_vba_array().elements;
            for (const Variant& e : items)
                if (!take(e)) return std::unexpected(*error);
            continue;
        }
        if (v->is_error()) return std::unexpected(v->as_error());
        auto d = to_float_opt(*v);
        if (!d) return std::unexpected(ExcelError::Value);
        out.push_back(*d);
    }
    return out;
}

VariantList variant_values(const Variant& v) {
    if (v.is_array()) return v.as_array();
    if (v.is_vba_array()) return v.as_vba_array().elements;
    return VariantList{v};
}

VariantList flatten_variant_values(const VariantList& values) {
    VariantList out;
    out.reserve(values.size());
    for (const Variant& v : values) {
        if (v.is_array()) {
            out.insert(out.end(), v.as_array().begin(), v.as_array().end());
        } else if (v.is_vba_array()) {
            out.insert(out.end(), v.as_vba_array().elements.begin(), v.as_vba_array().elements.end());
        } else {
            out.push_back(v);
        }
    }
    return out;
}

VariantList flatten_array_vals(const VariantList& values) {
    VariantList out;
    out.reserve(values.size());
    for (const Variant& v : values) {
        if (v.is_array()) {
            out.insert(out.end(), v.as_array().begin(), v.as_array().end());
        } else {
            out.push_back(v);
        }
    }
    return out;
}

std::optional<double> as_f64(const Variant& v) noexcept {
    if (v.is_integer()) return static_cast<double>(v.as_integer());
    if (v.is_float()) return v.as_float();
    return std::nullopt;
}

std::vector<double> as_f64_list(std::span<const Variant> values) {
    std::vector<double> out;
    out.reserve(values.size());
    for (const Variant& v : values)
        if (auto d = as_f64(v)) out.push_back(*d);
    return out;
}

std::vector<double> as_f64_list(VariantList&& values) {
    VariantList taken = std::move(values);
    return as_f64_list(std::span<const Variant>(taken));
}

std::string col_to_letter(uint32_t n) { return types::col_letters(n); }

}  // namespace korvane::formula::eval
