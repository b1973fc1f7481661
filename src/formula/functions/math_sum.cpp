// SUM.
#include "formula/functions/math_sum.hpp"

#include <algorithm>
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
// without a branch on the kind, which a column mixes at random); the sums stay in registers.
// A Date, an Error and every other kind leave it for a branch of their own. Past the fold's
// first NumberFold::kInOrder numbers, cells are taken four at a time into the four lanes,
// straight from the run's packed doubles when the store keeps them.
bool fold_run_numbers(const CellRun& run, NumberFold& fold, std::optional<ExcelError>& error) {
    static_assert(uint8_t(types::Tag::Integer) == 0 && uint8_t(types::Tag::Float) == 1);
    NumberFold f = fold;
    const uint32_t n = run.count;
    uint32_t i = 0;
    bool go_on = true;
    auto take = [&](const Variant& v) __attribute__((always_inline)) {
        if (uint8_t(v.tag()) <= 1 || v.is_number()) [[likely]] {  // a date: its serial
            f.add(v.number_unchecked());
        } else if (v.is_error()) {
            error = v.as_error();
            return false;
        }
        return true;
    };
    if (run.numbers) {
        const double* x = run.numbers;
        for (; i < n && f.count < NumberFold::kInOrder; ++i) f.add(x[i]);
        // Lanes 1 and 2 (s0, s1) side by side in one register, lanes 3 and 4 in another: the
        // same additions in the same order, two numbers an instruction.
        typedef double Pair __attribute__((vector_size(16)));
        Pair low = {f.s0, f.s1}, high = {f.s2, f.s3};
        const uint32_t from = i;
        for (; i + 4 <= n; i += 4) {
            Pair a, b;
            __builtin_memcpy(&a, x + i, sizeof a);
            __builtin_memcpy(&b, x + i + 2, sizeof b);
            low += a;
            high += b;
        }
        f.s0 = low[0];
        f.s1 = low[1];
        f.s2 = high[0];
        f.s3 = high[1];
        f.count += i - from;
        for (; i < n; ++i) f.add(x[i]);
        fold = f;
        return true;
    }
    if (run.table) {
        for (; i < n && go_on; ++i) go_on = take(run[i]);
        fold = f;
        return go_on;
    }
    const size_t stride = run.stride;
    const char* p = reinterpret_cast<const char*>(run.first);
    auto at = [&](uint32_t k) -> const Variant& { return *reinterpret_cast<const Variant*>(p + k * stride); };
    for (; i < n && go_on && f.count < NumberFold::kInOrder; ++i) go_on = take(at(i));
    // Four cells a step: when all four are Integers or Floats they go straight into the four
    // lanes, else one at a time. Values are asked for a few kilobytes ahead: the loop does
    // little per value and would otherwise leave memory idle between its loads.
    const size_t ahead = std::max<size_t>(4096, size_t(32) * stride);
    for (; i + 4 <= n && go_on; i += 4) {
        __builtin_prefetch(p + i * stride + ahead);
        const Variant &a = at(i), &b = at(i + 1), &c = at(i + 2), &d = at(i + 3);
        if ((uint8_t(a.tag()) | uint8_t(b.tag()) | uint8_t(c.tag()) | uint8_t(d.tag())) <= 1) [[likely]] {
            f.s0 += a.number_unchecked();
            f.s1 += b.number_unchecked();
            f.s2 += c.number_unchecked();
            f.s3 += d.number_unchecked();
            f.count += 4;
            continue;
        }
        go_on = take(a) && take(b) && take(c) && take(d);
    }
    for (; i < n && go_on; ++i) go_on = take(at(i));
    fold = f;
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
        NumberFold fold{0.0};
        std::optional<ExcelError> error;
    };
    std::map<Key, Kept> blocks;
};

std::optional<ExcelError> fold_unkept(const CellSource& cells, const CellBlock& block, NumberFold& fold) {
    std::optional<ExcelError> error;
    cells.visit_runs(block, [&](const CellRun& run) { return fold_run_numbers(run, fold, error); });
    return error;
}

}  // namespace

std::optional<ExcelError> fold_block_numbers(const CellSource& cells, const CellBlock& block, NumberFold& fold) {
    FoldMemo* memo = fold.count == 0 ? family_cache<FoldMemo>(cells) : nullptr;
    if (!memo) return fold_unkept(cells, block, fold);
    FoldMemo::Kept& kept =
        memo->blocks[FoldMemo::Key{block.top, block.left, block.bottom, block.right, std::bit_cast<uint64_t>(fold.s0)}];
    if (kept.constant) {
        fold = kept.fold;
        return kept.error;
    }
    auto error = fold_unkept(cells, block, fold);
    if (++kept.folds == 2 && !block_holds_formula(cells, block)) {
        kept.constant = true;
        kept.fold = fold;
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
        return number_value(fold.sum());
    }
    auto nums = collect_direct_numeric_args(args, cells);
    if (!nums) return Variant::error(nums.error());
    NumberFold fold{-0.0};
    for (double d : *nums) fold.add(d);
    return number_value(fold.sum());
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
        {"SUM", 0, kAnyCount, sum_entry, vba(VbaForm::Sum)},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
