// Conditional statistics: AVERAGEIFS.
#include <optional>
#include <vector>

#include "formula/eval/collect.hpp"
#include "formula/eval/criteria.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/operators.hpp"
#include "formula/eval/shapes.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::functions {

namespace {

using eval::CellBlock;
using eval::CellSource;
using eval::FormulaExpr;
using types::ExcelError;
using types::Variant;
using types::VariantList;
using Args = std::span<const FormulaExpr>;

// AVERAGEIFS over plain ranges of one shape, read cell by cell without lists: positions are
// the block's row-major offsets, an absent cell is Empty. Nothing when some stored cell holds
// an array (whose elements would shift the positions) or an argument is not a plain range;
// the general path then answers.
std::optional<Result<Variant>> averageifs_over_ranges(Args args, const CellSource& cells) {
    // The averaged range, then every criteria range (the criteria between them are values).
    for (size_t p = 0; p < args.size(); p += p == 0 ? 1 : 2)
        if (args[p].kind != ast::ExprKind::RangeRef) return std::nullopt;
    auto avg_block = eval::range_block(args[0]);
    if (!avg_block) return std::nullopt;
    const uint64_t n = avg_block->area();
    if (args.size() == 3) {
        // One criterion on the averaged range itself: a single pass.
        auto block = eval::range_block(args[1]);
        if (block && block->top == avg_block->top && block->left == avg_block->left && block->bottom == avg_block->bottom &&
            block->right == avg_block->right) {
            auto criterion = eval::evaluate(args[2], cells);
            if (!criterion) return Result<Variant>(fail(std::move(criterion.error())));
            const eval::ParsedCriteria parsed = eval::parse_criteria(*criterion);
            double sum = 0.0;
            uint64_t count = 0, stored = 0;
            bool nested = false;
            std::optional<Variant> first_error;
            cells.visit_block(*avg_block, [&](uint32_t, uint32_t, const Variant& v) {
                if (v.is_array() || v.is_vba_array()) {
                    nested = true;
                    return false;
                }
                ++stored;
                if (!eval::matches_parsed(v, parsed)) return true;
                if (v.is_error()) {
                    first_error = v;
                    return false;
                }
                if (auto d = eval::to_float_opt(v)) {
                    sum += *d;
                    ++count;
                }
                return true;
            });
            if (nested) return std::nullopt;
            if (first_error) return Result<Variant>(*first_error);
            // Absent cells are Empty: selected when Empty meets the criterion, each adding 0.
            if (eval::matches_parsed(Variant(), parsed)) count += n - stored;
            if (count == 0) return Result<Variant>(fail("AVERAGEIFS: no matching values"));
            return Result<Variant>(Variant::float_(sum / double(count)));
        }
    }
    std::vector<uint8_t> selected(n, 1), matched;
    bool nested_array = false;
    for (size_t p = 1; p + 1 < args.size(); p += 2) {
        auto block = eval::range_block(args[p]);
        if (!block) return std::nullopt;
        if (block->rows() != avg_block->rows() || block->cols() != avg_block->cols())
            return Result<Variant>(Variant::error(ExcelError::Value));
        auto criterion = eval::evaluate(args[p + 1], cells);
        if (!criterion) return Result<Variant>(fail(std::move(criterion.error())));
        const eval::ParsedCriteria parsed = eval::parse_criteria(*criterion);
        matched.assign(n, eval::matches_parsed(Variant(), parsed) ? 1 : 0);
        const CellBlock b = *block;
        cells.visit_block(b, [&](uint32_t r, uint32_t c, const Variant& v) {
            if (v.is_array() || v.is_vba_array()) {
                nested_array = true;
                return false;
            }
            matched[(uint64_t(r) - b.top) * b.cols() + (c - b.left)] = eval::matches_parsed(v, parsed) ? 1 : 0;
            return true;
        });
        if (nested_array) return std::nullopt;
        for (uint64_t j = 0; j < n; ++j) selected[j] &= matched[j];
    }
    // Absent cells read as Empty, which converts to 0: every selected position counts unless
    // its stored value does not convert.
    uint64_t count = 0;
    for (uint8_t s : selected) count += s;
    double sum = 0.0;
    std::optional<Variant> first_error;
    const CellBlock b = *avg_block;
    cells.visit_block(b, [&](uint32_t r, uint32_t c, const Variant& v) {
        if (v.is_array() || v.is_vba_array()) {
            nested_array = true;
            return false;
        }
        if (!selected[(uint64_t(r) - b.top) * b.cols() + (c - b.left)]) return true;
        if (v.is_error()) {
            first_error = v;
            return false;
        }
        if (auto d = eval::to_float_opt(v)) sum += *d;
        else --count;
        return true;
    });
    if (nested_array) return std::nullopt;
    if (first_error) return Result<Variant>(*first_error);
    if (count == 0) return Result<Variant>(fail("AVERAGEIFS: no matching values"));
    return Result<Variant>(Variant::float_(sum / double(count)));
}

Result<Variant> func_averageifs(std::string_view, Args args, const CellSource& cells) {
    if (args.size() < 3 || args.size() % 2 == 0) return fail("AVERAGEIFS requires avg_range then pairs");
    if (auto fast = averageifs_over_ranges(args, cells)) return std::move(*fast);
    auto collected = eval::collect_values(args[0], cells);
    if (!collected) return fail(std::move(collected.error()));
    const VariantList values = eval::flatten_variant_values(*collected);
    const size_t n = values.size();
    auto shape = eval::expression_shape(args[0], cells);
    if (!shape) return fail(std::move(shape.error()));
    std::vector<bool> selected(n, true);
    for (size_t p = 1; p + 1 < args.size(); p += 2) {
        if (!eval::ensure_same_shape(shape->rows, shape->cols, args[p], cells)) return Variant::error(ExcelError::Value);
        auto crit_values = eval::collect_values(args[p], cells);
        if (!crit_values) return fail(std::move(crit_values.error()));
        const VariantList v = eval::flatten_variant_values(*crit_values);
        auto criterion = eval::evaluate(args[p + 1], cells);
        if (!criterion) return criterion;
        const eval::ParsedCriteria parsed = eval::parse_criteria(*criterion);
        const size_t m = std::min(n, v.size());
        for (size_t j = 0; j < m; ++j)
            if (selected[j] && !eval::matches_parsed(v[j], parsed)) selected[j] = false;
    }
    double sum = 0.0;
    uint64_t count = 0;
    for (size_t j = 0; j < n; ++j) {
        if (!selected[j]) continue;
        if (values[j].is_error()) return values[j];
        if (auto d = eval::to_float_opt(values[j])) {
            sum += *d;
            ++count;
        }
    }
    if (count == 0) return fail("AVERAGEIFS: no matching values");
    return Variant::float_(sum / double(count));
}

}  // namespace

void install_statistics_conditional_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"AVERAGEIFS", 0, kAnyCount, func_averageifs}  // avg_range then pairs, tested by AVERAGEIFS,
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
