// SUM.
#include "formula/functions/math_sum.hpp"

#include <bit>
#include <cstdint>
#include <map>
#include <optional>

#include "formula/eval/collect.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::eval {

namespace {

// The loop of fold_block_numbers over one run; false where an Error cell ended it.
//
// Integer and Float cells, what numeric columns hold, take the short path, tested with one
// comparison of the tag (number_unchecked makes both readings of the payload and keeps one
// without a branch on the kind, which a column mixes at random); the running sum stays in a
// register. A Date, an Error and every other kind leave it for a branch of their own.
bool fold_run_numbers(const CellRun& run, double& sum, uint64_t& count, std::optional<ExcelError>& error) {
    static_assert(uint8_t(types::Tag::Integer) == 0 && uint8_t(types::Tag::Float) == 1);
    double s = sum;
    uint64_t k = count;
    bool go_on = true;
    auto take = [&](const Variant& v) __attribute__((always_inline)) {
        const uint8_t tag = uint8_t(v.tag());
        if (tag <= 1) [[likely]] {
            s += v.number_unchecked();
            ++k;
            return true;
        }
        if (v.is_number()) {  // a date: its serial
            s += v.number_unchecked();
            ++k;
        } else if (v.is_error()) {
            error = v.as_error();
            return false;
        }
        return true;
    };
    if (run.table) {
        for (uint32_t i = 0; i < run.count && go_on; ++i) go_on = take(run[i]);
    } else {
        go_on = for_each_in_run<ReadAhead::Yes>(run, take);
    }
    sum = s;
    count = k;
    return go_on;
}

// The folds of blocks of constant cells, kept for one recalculation pass: a sheet whose rows
// each divide by the total of one column (=B2/SUM($B$2:$B$50001)) adds the column once rather
// than once per row. A block is checked for formulas at its second fold, so that a pass whose
// blocks all differ (running totals) pays nothing for the check; from the third fold on, a
// block of constants answers from here. Each entry is the fold of the block from an empty fold
// with a given starting sum (SUM starts at 0, AVERAGE at -0), so every answer is bit for bit
// the one the loop gives.
struct FoldMemo final : FunctionCache {
    struct Key {
        uint32_t top, left, bottom, right;
        uint64_t start;  // the starting sum's bits
        auto operator<=>(const Key&) const = default;
    };
    struct Kept {
        uint32_t folds = 0;   // how often the block was folded in this pass
        bool constant = false;
        double sum = 0;
        uint64_t count = 0;
        std::optional<ExcelError> error;
    };
    std::map<Key, Kept> blocks;
};

std::optional<ExcelError> fold_unkept(const CellSource& cells, const CellBlock& block, NumberFold& fold) {
    std::optional<ExcelError> error;
    cells.visit_runs(block, [&](const CellRun& run) { return fold_run_numbers(run, fold.sum, fold.count, error); });
    return error;
}

}  // namespace

std::optional<ExcelError> fold_block_numbers(const CellSource& cells, const CellBlock& block, NumberFold& fold) {
    FoldMemo* memo = fold.count == 0 ? family_cache<FoldMemo>(cells) : nullptr;
    if (!memo) return fold_unkept(cells, block, fold);
    FoldMemo::Kept& kept =
        memo->blocks[FoldMemo::Key{block.top, block.left, block.bottom, block.right, std::bit_cast<uint64_t>(fold.sum)}];
    if (kept.constant) {
        fold.sum = kept.sum;
        fold.count = kept.count;
        return kept.error;
    }
    auto error = fold_unkept(cells, block, fold);
    if (++kept.folds == 2 && !block_holds_formula(cells, block)) {
        kept.constant = true;
        kept.sum = fold.sum;
        kept.count = fold.count;
        kept.error = error;
    }
    return error;
}

Result<Variant> func_sum(std::span<const FormulaExpr> args, const CellSource& cells) {
    if (args.size() == 1 && args[0].kind == ast::ExprKind::RangeRef) {
        const FormulaExpr& r = args[0];
        NumberFold fold{0.0};
        if (auto error = fold_block_numbers(cells, CellBlock::spanning(r.start.row, r.start.col, r.end.row, r.end.col), fold))
            return Variant::error(*error);
        return number_value(fold.sum);
    }
    auto nums = collect_direct_numeric_args(args, cells);
    if (!nums) return Variant::error(nums.error());
    double sum = -0.0;
    for (double d : *nums) sum += d;
    return number_value(sum);
}

}  // namespace korvane::formula::eval

namespace korvane::formula::functions {

namespace {

Result<types::Variant> sum_entry(std::string_view, std::span<const eval::FormulaExpr> args, const eval::CellSource& cells) {
    return eval::func_sum(args, cells);
}

}  // namespace

void install_math_sum_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"SUM", 0, kAnyCount, sum_entry},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
