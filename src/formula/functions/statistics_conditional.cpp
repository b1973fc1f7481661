// Conditional aggregation: SUMIF, COUNTIF, AVERAGEIF, SUMIFS, COUNTIFS, AVERAGEIFS, MAXIFS
// and MINIFS.
//
// Every function reads its arguments as value lists paired by position and tests criteria
// with parse_criteria and matches_parsed. When every range argument is a plain range
// reference of one shape, the lists are never built: the criteria ranges are visited over
// their stored cells, marking the positions they refuse, and the aggregated range is then
// visited over the positions left. Absent cells are Empty, tested and aggregated as such.
// Any other argument (arrays, OFFSET calls, ranges of other shapes, cells holding arrays,
// whose elements would shift the positions) takes the general path over the lists.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <optional>
#include <vector>

#include "formula/eval/collect.hpp"
#include "formula/eval/criteria.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/shapes.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::functions {

namespace {

using eval::CellBlock;
using eval::CellSource;
using eval::FormulaExpr;
using eval::ParsedCriteria;
using types::ExcelError;
using types::Variant;
using types::VariantList;
using Args = std::span<const FormulaExpr>;

// What the matching positions become.
enum class Fold : uint8_t { Sum, Count, Average, Max, Min };

// The number a value adds to a conditional sum or average: a number, a date as its serial
// with its time of day.
// Texts (numeric ones too), Booleans and empty cells are passed over, as spreadsheets pass
// them over: an average of 120 and a blank cell is 120.
std::optional<double> summed_number(const Variant& v) {
    if (v.is_number()) return v.number_unchecked();
    return std::nullopt;
}

// The running result of a fold over the values at matching positions, in position order.
struct Aggregate {
    explicit Aggregate(Fold f) : fold(f) {}
    Fold fold;
    double sum = 0.0;
    uint64_t count = 0;
    std::optional<double> extreme;
    std::optional<Variant> error;  // the first error value met ends the fold

    // One value at a matching position; false once an error value ended the fold.
    bool take(const Variant& v) {
        if (fold == Fold::Count) {
            ++count;
            return true;
        }
        if (v.is_error()) {
            error = v;
            return false;
        }
        if (fold == Fold::Max || fold == Fold::Min) {
            if (!v.is_number()) return true;  // text, Boolean, Empty
            const double d = v.number_unchecked();  // a date as its serial
            // A comparison with NaN keeps the other number.
            if (!extreme || std::isnan(*extreme)) extreme = d;
            else if (!std::isnan(d) && (fold == Fold::Max ? d > *extreme : d < *extreme)) extreme = d;
            return true;
        }
        if (auto d = summed_number(v)) {
            sum += *d;
            ++count;
        }
        return true;
    }

    // `empties` matching positions that hold nothing (Empty): counted by COUNT, passed over by
    // the sums, averages and extremes.
    void take_empties(uint64_t empties) {
        if (fold == Fold::Count) count += empties;
    }

    Variant result() const {
        if (error) return *error;
        switch (fold) {
            case Fold::Sum: return eval::number_value(sum);
            case Fold::Count: return Variant::integer(static_cast<int64_t>(count));
            case Fold::Average:
                // Nothing to average is #DIV/0!, as every spreadsheet answers.
                if (count == 0) return Variant::error(ExcelError::DivZero);
                return Variant::float_(sum / static_cast<double>(count));
            case Fold::Max:
            case Fold::Min:
                // No number to take is 0.
                return extreme ? eval::number_value(*extreme) : Variant::integer(0);
        }
        return Variant();
    }
};

Result<ParsedCriteria> criterion_of(const FormulaExpr& e, const CellSource& cells) {
    auto v = eval::evaluate(e, cells);
    if (!v) return fail(std::move(v.error()));
    // A criterion read from an empty cell is the number 0, as spreadsheets read it.
    if (v->is_empty() && e.kind != ast::ExprKind::EmptyArg) return eval::parse_criteria(Variant::integer(0));
    return eval::parse_criteria(*v);
}

// An argument's value list: its collected values, array values opened one level.
Result<VariantList> value_list(const FormulaExpr& e, const CellSource& cells) {
    auto values = eval::collect_values(e, cells);
    if (!values) return fail(std::move(values.error()));
    return eval::flatten_variant_values(*values);
}

// The shape the *IFS functions compare: a range's corners as written, an array literal's rows
// and columns, any other argument one column of its value count.
Result<eval::Shape> ifs_shape(const FormulaExpr& e, const CellSource& cells) {
    if (e.kind == ast::ExprKind::RangeRef) {
        const CellBlock b = eval::written_block(e);
        return eval::Shape{b.rows(), b.cols()};
    }
    return eval::expression_shape(e, cells);
}

// A criteria pair of a call: the range and the criterion expression.
struct Pair {
    const FormulaExpr* range;
    const FormulaExpr* criterion;
};

// ---- Running prefixes over one column ------------------------------------------------------

// For one criterion on one column (from a fixed top row) and one aggregated column beside it,
// the fold of every prefix of rows: a recalculation pass full of running totals such as
// SUMIFS(A$1:A{n}, B$1:B{n}, c) answers each formula from the prefix that the previous ones
// built, extending it only by the new rows. Kept in the source's function cache, so only for
// cells that hold no formula (formula cells receive their results during the pass), and each
// prefix is the very fold a walk over the rows makes, in the same order.
struct PrefixKey {
    uint32_t top, crit_col, target_col;
    std::string criterion;
    auto operator<=>(const PrefixKey&) const = default;
};

struct Prefix {
    bool usable = true;
    uint32_t next_row = 0;          // the first row not folded yet
    std::vector<double> sum{0.0};   // sum[j]: the sum over the first j rows
    std::vector<uint32_t> selected{0}, converted{0};
    uint64_t first_error = UINT64_MAX;  // position of the first error value at a matching row
    Variant error;
};

struct CriteriaPrefixes final : eval::FunctionCache {
    std::map<PrefixKey, Prefix> prefixes;
    uint64_t budget_used = 0;
};

// Rows folded into prefixes per pass, over all of them.
constexpr uint64_t kPrefixBudgetRows = 4'000'000;

// A criterion as a key: its kind, operator, number, text and value.
std::string criterion_key(const ParsedCriteria& c) {
    std::string key;
    key += char('0' + int(c.kind));
    key += char('0' + int(c.op));
    key += c.negated ? '!' : '=';
    key.append(reinterpret_cast<const char*>(&c.number), sizeof c.number);
    key += c.text;
    key += '\x1f';
    key += c.value.debug();
    return key;
}

// Folds rows [next_row, bottom] of the two columns into the prefix; false when a cell holds a
// formula or an array, or the budget is spent.
bool extend(Prefix& p, CriteriaPrefixes& all, const CellSource& cells, const PrefixKey& key, uint32_t bottom,
            const ParsedCriteria& criterion) {
    const uint64_t rows = uint64_t(bottom) - p.next_row + 1;
    if (all.budget_used + rows > kPrefixBudgetRows) return false;
    all.budget_used += rows;
    const bool empty_matches = eval::matches_parsed(Variant(), criterion);
    const Variant empty;
    for (uint32_t r = p.next_row; r <= bottom; ++r) {
        const Variant* c = cells.value_at(r, key.crit_col);
        const Variant* t = cells.value_at(r, key.target_col);
        if ((c && cells.formula_at(r, key.crit_col)) || (t && cells.formula_at(r, key.target_col))) return false;
        if ((c && (c->is_array() || c->is_vba_array())) || (t && (t->is_array() || t->is_vba_array()))) return false;
        const bool match = c ? eval::matches_parsed(*c, criterion) : empty_matches;
        double sum = p.sum.back();
        uint32_t selected = p.selected.back(), converted = p.converted.back();
        if (match) {
            ++selected;
            const Variant& v = t ? *t : empty;
            if (v.is_error()) {
                if (p.first_error == UINT64_MAX) {
                    p.first_error = p.sum.size() - 1;
                    p.error = v;
                }
            } else if (auto d = summed_number(v)) {
                sum += *d;
                ++converted;
            }
        }
        p.sum.push_back(sum);
        p.selected.push_back(selected);
        p.converted.push_back(converted);
    }
    p.next_row = bottom + 1;
    return true;
}

// The prefix answer for one pair over single columns of the same rows; nothing when it does
// not apply (no pass cache, another shape, formula cells).
std::optional<Result<Variant>> from_prefix(const FormulaExpr& target, const Pair& pair, Fold fold, const CellSource& cells) {
    if (fold != Fold::Sum && fold != Fold::Count && fold != Fold::Average) return std::nullopt;
    const FormulaExpr& range = *pair.range;
    if (target.kind != ast::ExprKind::RangeRef || range.kind != ast::ExprKind::RangeRef) return std::nullopt;
    if (target.extent != ast::RefExtent::Cells || range.extent != ast::RefExtent::Cells) return std::nullopt;
    const CellBlock t = eval::written_block(target), c = eval::written_block(range);
    if (t.cols() != 1 || c.cols() != 1 || t.top != c.top || t.bottom != c.bottom || t.top == 0) return std::nullopt;
    CriteriaPrefixes* all = eval::family_cache<CriteriaPrefixes>(cells);
    if (!all) return std::nullopt;
    auto criterion = criterion_of(*pair.criterion, cells);
    if (!criterion) return Result<Variant>(fail(std::move(criterion.error())));
    const PrefixKey key{t.top, c.left, t.left, criterion_key(*criterion)};
    auto [it, fresh] = all->prefixes.try_emplace(key);
    Prefix& p = it->second;
    if (fresh) p.next_row = t.top;
    if (!p.usable) return std::nullopt;
    if (p.next_row <= t.bottom && !extend(p, *all, cells, key, t.bottom, *criterion)) {
        p.usable = false;
        return std::nullopt;
    }
    const uint64_t n = t.rows();
    if (fold != Fold::Count && p.first_error < n) return Result<Variant>(p.error);
    switch (fold) {
        case Fold::Count: return Result<Variant>(Variant::integer(p.selected[n]));
        case Fold::Sum: return Result<Variant>(eval::number_value(p.sum[n]));
        default:
            if (p.converted[n] == 0) return Result<Variant>(Variant::error(ExcelError::DivZero));
            return Result<Variant>(Variant::float_(p.sum[n] / static_cast<double>(p.converted[n])));
    }
}

// ---- Plain ranges ---------------------------------------------------------------------------

// The loops over the cells of a run whose positions are consecutive (from j on), from cell i
// on; each returns the index of the cell it stopped at (run.count when none), which the
// caller then handles one at a time. Functions of their own, without calls in the common
// cases, so that their running state stays in registers (in the caller it lives across calls
// and would be kept in memory, with a store and a load in the path of every addition).

// A criterion's marks: a position it refuses is dead (a criterion Empty meets) or one it
// meets gets a hit (a criterion Empty does not meet), added without a branch: criteria refuse
// positions at random. Stops at a cell holding an array. The texts of cells a little ahead
// are fetched while the loop works on the current ones, for a test that reads them.
//
// Runs at a fixed stride (every dense store's) are walked by pointer with the run's fields
// read once, and the cells themselves asked for from memory a few kilobytes ahead, as
// for_each_in_run's ReadAhead does: the test does little per cell, and without it the loop
// waits on every cache line it meets.
// prefetch_text for the string object's last byte as well: a short text sits inside the
// object, and one that the allocator placed across two cache lines keeps its text in the
// second.
inline void prefetch_whole_text(const Variant& v) noexcept {
    if (v.is_str()) {
        const char* s = reinterpret_cast<const char*>(&v.as_str());
        __builtin_prefetch(s);
        __builtin_prefetch(s + sizeof(std::string) - 1);
    }
}

template <bool kEmptyMatches, class Test>
[[gnu::noinline]] uint32_t mark_run(const eval::CellRun& run, uint32_t i, uint64_t j, const Test test, uint8_t* dead,
                                    uint16_t* hits) {
    constexpr uint32_t kAhead = 48;
    const bool prefetch = test.reads_text();
    const uint32_t count = run.count;
    auto mark = [&](const Variant& v, uint64_t at) __attribute__((always_inline)) {
        const bool m = test(v);
        if constexpr (kEmptyMatches) dead[at] |= uint8_t(!m);
        else hits[at] = uint16_t(hits[at] + uint16_t(m));
    };
    if (run.table) {
        for (; i < count; ++i, ++j) {
            if (prefetch && i + kAhead < count) eval::prefetch_text(run[i + kAhead]);
            const Variant& v = run[i];
            if (v.is_array() || v.is_vba_array()) break;
            mark(v, j);
        }
        return i;
    }
    const size_t stride = run.stride;
    const size_t ahead = std::max<size_t>(4096, size_t(32) * stride);
    const char* p = reinterpret_cast<const char*>(run.first) + size_t(i) * stride;
    for (; i < count; ++i, ++j, p += stride) {
        __builtin_prefetch(p + ahead);
        if (prefetch && i + kAhead < count) prefetch_whole_text(*reinterpret_cast<const Variant*>(p + kAhead * stride));
        const Variant& v = *reinterpret_cast<const Variant*>(p);
        if (v.is_array() || v.is_vba_array()) break;
        mark(v, j);
    }
    return i;
}

// A comparison with a number (">500"), its operator fixed: the loop over a column of numbers
// decides each cell with one comparison, without looking at the criterion's kind. Any other
// value takes the criterion's own test.
template <eval::ParsedCriteria::CmpOp kOp>
struct NumberCompare {
    const eval::CriterionTest* other;
    double operand;
    bool reads_text() const noexcept { return false; }
    [[gnu::always_inline]] bool operator()(const Variant& v) const {
        if (v.is_number()) [[likely]]
            return eval::compare_number(kOp, v.number_unchecked(), operand);
        return (*other)(v);
    }
};

// The running sum and count of SUMIFS and AVERAGEIFS.
struct RunningSum {
    double sum;
    uint64_t count;
};

// Adds the numbers at selected positions in position order; an unselected number adds -0,
// which leaves every sum as it is, so that the loop does not branch on the selection. Stops at
// a selected value that is not a number and at a cell holding an array.
[[gnu::noinline]] uint32_t sum_run(const eval::CellRun& run, uint32_t i, uint64_t j, const uint8_t* dead, const uint16_t* hits,
                                   uint16_t needed, RunningSum& running) {
    double sum = running.sum;
    uint64_t count = running.count;
    const uint32_t n = run.count;
    // One cell: false where the loop stops at it.
    auto take = [&](const Variant& v, uint64_t at) __attribute__((always_inline)) {
        const bool sel = needed == 0 ? dead[at] == 0 : (dead[at] == 0) & (hits[at] == needed);
        if (v.is_number()) [[likely]] {
            sum += sel ? v.number_unchecked() : -0.0;
            count += sel;
            return true;
        }
        return !(sel || v.is_array() || v.is_vba_array());
    };
    if (run.table) {
        for (; i < n; ++i, ++j)
            if (!take(run[i], j)) break;
    } else {
        // As mark_run walks a run at a fixed stride.
        const size_t stride = run.stride;
        const size_t ahead = std::max<size_t>(4096, size_t(32) * stride);
        const char* p = reinterpret_cast<const char*>(run.first) + size_t(i) * stride;
        for (; i < n; ++i, ++j, p += stride) {
            __builtin_prefetch(p + ahead);
            if (!take(*reinterpret_cast<const Variant*>(p), j)) break;
        }
    }
    running = {sum, count};
    return i;
}

// The positions of plain ranges of one written shape, laid over each range from its top-left
// corner: `rows` x `cols` covers every range's stored cells; the written area past it holds
// nothing in any range.
//
// The criteria are applied and the aggregated range folded a window of position rows at a
// time (set_window), every range over one window before the next: the ranges of a table lie
// side by side in memory, so the later ones read the window's cells from the cache where the
// first brought them in, not from memory again. The fold still meets the positions in order.
class PlainSelection {
public:
    PlainSelection(uint64_t rows, uint64_t cols, uint64_t written_area)
        : rows_(rows), cols_(cols), tail_(written_area - rows * cols), dead_(rows * cols, 0), window_end_(rows) {}

    // Position rows [begin, end) are the ones apply and fold_stored visit.
    void set_window(uint64_t begin, uint64_t end) {
        window_begin_ = begin;
        window_end_ = end;
    }

    // Counts a criterion in, before any window is applied; returns whether it meets Empty.
    bool add_criterion(const ParsedCriteria& criterion) {
        const bool empty_matches = eval::matches_parsed(Variant(), criterion);
        if (!empty_matches) {
            if (hits_.empty()) hits_.assign(dead_.size(), 0);
            ++needed_;
            tail_counts_ = false;
        }
        return empty_matches;
    }

    // Applies a criterion added before (add_criterion) over the window, on the range whose
    // stored cells are read from `read` (top-left at the written corner). False when a stored
    // cell holds an array (the lists would differ).
    bool apply(const CellSource& cells, const CellBlock& read, const ParsedCriteria& criterion, bool empty_matches) {
        const eval::CriterionTest test(criterion);
        if (criterion.kind == ParsedCriteria::Kind::Compare && criterion.text.empty()) {
            using Op = ParsedCriteria::CmpOp;
            switch (criterion.op) {
                case Op::Gt: return mark(cells, read, empty_matches, NumberCompare<Op::Gt>{&test, criterion.number});
                case Op::Ge: return mark(cells, read, empty_matches, NumberCompare<Op::Ge>{&test, criterion.number});
                case Op::Lt: return mark(cells, read, empty_matches, NumberCompare<Op::Lt>{&test, criterion.number});
                case Op::Le: return mark(cells, read, empty_matches, NumberCompare<Op::Le>{&test, criterion.number});
                case Op::Ne: return mark(cells, read, empty_matches, NumberCompare<Op::Ne>{&test, criterion.number});
            }
        }
        return mark(cells, read, empty_matches, test);
    }

    // Marks the positions the test refuses (empty_matches) or meets (otherwise).
    template <class Test>
    bool mark(const CellSource& cells, const CellBlock& read, bool empty_matches, const Test& test) {
        uint8_t* const dead = dead_.data();
        uint16_t* const hits = hits_.data();
        if (empty_matches)
            return visit_positions(
                cells, read, [&](const eval::CellRun& run, uint32_t i, uint64_t j) { return mark_run<true>(run, i, j, test, dead, hits); },
                [&](uint64_t j, const Variant& v) {
                    dead[j] |= uint8_t(!test(v));
                    return true;
                });
        return visit_positions(
            cells, read, [&](const eval::CellRun& run, uint32_t i, uint64_t j) { return mark_run<false>(run, i, j, test, dead, hits); },
            [&](uint64_t j, const Variant& v) {
                hits[j] = uint16_t(hits[j] + uint16_t(test(v)));
                return true;
            });
    }

    bool selected(uint64_t j) const { return !dead_[j] && (needed_ == 0 || hits_[j] == needed_); }

    // The number of selected positions, stored or not.
    uint64_t selected_count() const {
        uint64_t n = 0;
        const uint8_t* dead = dead_.data();
        if (needed_ == 0) {
            for (uint64_t j = 0; j < dead_.size(); ++j) n += dead[j] == 0;
        } else {
            const uint16_t* hits = hits_.data();
            const uint16_t needed = needed_;
            for (uint64_t j = 0; j < dead_.size(); ++j) n += (dead[j] == 0) & (hits[j] == needed);
        }
        return n;
    }

    // Folds the stored cells of the aggregated range at the selected positions of the window.
    // Nothing for COUNTIFS and COUNTIF: every selected position counts, stored or not, and no
    // cell needs reading (their aggregated range is their first criteria range, already read:
    // an array in it was found there). False when a stored cell holds an array.
    bool fold_stored(const CellSource& cells, const CellBlock& read, Aggregate& agg) const {
        if (agg.fold == Fold::Count || agg.error) return true;
        if (agg.fold == Fold::Max || agg.fold == Fold::Min)
            return visit_positions(
                cells, read, [](const eval::CellRun&, uint32_t i, uint64_t) { return i; },
                [&](uint64_t j, const Variant& v) { return !selected(j) || agg.take(v); });
        const uint8_t* const dead = dead_.data();
        const uint16_t* const hits = hits_.data();
        const uint16_t needed = needed_;
        RunningSum running{agg.sum, agg.count};
        const bool flat = visit_positions(
            cells, read, [&](const eval::CellRun& run, uint32_t i, uint64_t j) { return sum_run(run, i, j, dead, hits, needed, running); },
            [&](uint64_t j, const Variant& v) {
                if (!selected(j)) return true;
                agg.sum = running.sum;
                agg.count = running.count;
                const bool go_on = agg.take(v);
                running.sum = agg.sum;
                running.count = agg.count;
                return go_on;
            });
        agg.sum = running.sum;
        agg.count = running.count;
        return flat;
    }

    // After every window: the selected positions that hold nothing, which only a count takes
    // (the sums, averages and extremes pass over them).
    void finish(Aggregate& agg, bool count_tail) const {
        if (agg.fold != Fold::Count || agg.error) return;
        agg.take_empties(selected_count());
        // Past the stored cells of a whole column or row every range holds nothing: those
        // cells count as blank cells do (COUNTIF and COUNTIFS only).
        if (count_tail && tail_counts_) agg.take_empties(tail_);
    }

private:
    // Calls f(position, value) for each stored cell of the range read from `read` (top-left at
    // the written corner), in row-major order; f returns false to stop. A run's positions are
    // consecutive in the block, whose width may be less than the positions' (the reads of the
    // ranges differ): the position moves on one cell at a time, to the next line of positions
    // at the block's right edge. False when a stored cell holds an array.
    //
    // Where the block spans the positions' width, a run's positions are consecutive, and
    // run_loop(run, i, position) takes the run's cells from i on first (one of the loops
    // above), returning the cell it stopped at; f then takes that one, and run_loop the rest.
    template <class RunLoop, class F>
    bool visit_positions(const CellSource& cells, const CellBlock& read, RunLoop&& run_loop, F&& f) const {
        if (read.top + window_begin_ > read.bottom) return true;  // the range stores nothing in the window
        const CellBlock block{uint32_t(read.top + window_begin_), read.left,
                              uint32_t(std::min<uint64_t>(read.bottom, read.top + window_end_ - 1)),
                              uint32_t(std::min<uint64_t>(read.right, read.left + cols_ - 1))};
        bool nested = false;
        const uint64_t width = block.cols(), skip = cols_ - width;
        cells.visit_runs(block, [&](const eval::CellRun& run) {
            uint64_t j = (uint64_t(run.row) - read.top) * cols_ + (run.col - read.left);
            if (skip == 0) {
                for (uint32_t i = 0;; ++i) {
                    i = run_loop(run, i, j + i);
                    if (i >= run.count) return true;
                    const Variant& v = run[i];
                    if (v.is_array() || v.is_vba_array()) {
                        nested = true;
                        return false;
                    }
                    if (!f(j + i, v)) return false;
                }
            }
            uint64_t c = run.col - block.left;
            return eval::for_each_in_run(run, [&](const Variant& v) {
                if (v.is_array() || v.is_vba_array()) [[unlikely]] {
                    nested = true;
                    return false;
                }
                const uint64_t at = j++;
                if (++c == width) {
                    c = 0;
                    j += skip;
                }
                return f(at, v);
            });
        });
        return !nested;
    }

    uint64_t rows_, cols_, tail_;
    std::vector<uint8_t> dead_;    // a criterion refused the position
    std::vector<uint16_t> hits_;   // criteria that Empty does not meet, met by a stored cell
    uint16_t needed_ = 0;          // the number of those criteria
    uint64_t window_begin_ = 0, window_end_;  // the position rows visited
    bool tail_counts_ = true;      // every criterion meets Empty
};

// The plain-range path; nothing when some argument is not a plain range of the target's
// shape or a stored cell holds an array (the general path then answers, reading the same
// arguments again).
std::optional<Result<Variant>> over_plain_ranges(const FormulaExpr& target, std::span<const Pair> pairs, Fold fold,
                                                 bool count_tail, const CellSource& cells) {
    if (target.kind != ast::ExprKind::RangeRef) return std::nullopt;
    if (pairs.size() == 1)
        if (auto answer = from_prefix(target, pairs[0], fold, cells)) return answer;
    const CellBlock written = eval::written_block(target);
    for (const Pair& p : pairs) {
        if (p.range->kind != ast::ExprKind::RangeRef) return std::nullopt;
        const CellBlock w = eval::written_block(*p.range);
        if (w.rows() != written.rows() || w.cols() != written.cols()) return std::nullopt;
    }
    auto target_read = eval::range_block(target, cells);
    if (!target_read) return std::nullopt;
    std::vector<CellBlock> reads;
    uint64_t rows = target_read->rows(), cols = target_read->cols();
    for (const Pair& p : pairs) {
        auto read = eval::range_block(*p.range, cells);
        if (!read) return std::nullopt;
        rows = std::max(rows, read->rows());
        cols = std::max(cols, read->cols());
        reads.push_back(*read);
    }
    if (rows * cols > eval::kMaxCollectedCells) return std::nullopt;
    PlainSelection selection(rows, cols, written.area());
    std::vector<ParsedCriteria> criteria;
    std::vector<uint8_t> empty_matches;
    criteria.reserve(pairs.size());
    for (const Pair& p : pairs) {
        auto criterion = criterion_of(*p.criterion, cells);
        if (!criterion) return Result<Variant>(fail(std::move(criterion.error())));
        empty_matches.push_back(selection.add_criterion(*criterion));
        criteria.push_back(std::move(*criterion));
    }
    // Windows of about kWindowPositions positions: the cells, texts and marks of one stay in
    // the processor's cache while every range is read over it.
    constexpr uint64_t kWindowPositions = 4096;
    const uint64_t step = std::max<uint64_t>(1, kWindowPositions / cols);
    Aggregate agg(fold);
    for (uint64_t begin = 0; begin < rows; begin += step) {
        selection.set_window(begin, std::min(rows, begin + step));
        for (size_t i = 0; i < pairs.size(); ++i)
            if (!selection.apply(cells, reads[i], criteria[i], empty_matches[i])) return std::nullopt;
        // Once an error value ended the fold, the criteria ranges are still read to their end:
        // an array in one of them sends the call to the general path, wherever it lies.
        if (!selection.fold_stored(cells, *target_read, agg)) return std::nullopt;
    }
    selection.finish(agg, count_tail);
    return Result<Variant>(agg.result());
}

// ---- The general path -----------------------------------------------------------------------

// SUMIF, COUNTIF and AVERAGEIF over lists: the positions of the criteria list up to the
// shorter of it and the aggregated list, no resizing.
Result<Variant> single_over_lists(const FormulaExpr& range, const FormulaExpr& criteria, const FormulaExpr* aggregated,
                                  Fold fold, const CellSource& cells) {
    auto tested = value_list(range, cells);
    if (!tested) return fail(std::move(tested.error()));
    auto criterion = criterion_of(criteria, cells);
    if (!criterion) return fail(std::move(criterion.error()));
    VariantList own;
    const VariantList* values = &*tested;
    if (aggregated) {
        auto read = value_list(*aggregated, cells);
        if (!read) return fail(std::move(read.error()));
        own = std::move(*read);
        values = &own;
    }
    Aggregate agg(fold);
    const size_t n = std::min(tested->size(), values->size());
    for (size_t j = 0; j < n; ++j)
        if (eval::matches_parsed((*tested)[j], *criterion) && !agg.take((*values)[j])) break;
    return agg.result();
}

// The *IFS functions over lists: the target's positions, a pair of another shape #VALUE!.
Result<Variant> ifs_over_lists(const FormulaExpr& target, std::span<const Pair> pairs, Fold fold, const CellSource& cells) {
    auto values = value_list(target, cells);
    if (!values) return fail(std::move(values.error()));
    auto shape = ifs_shape(target, cells);
    if (!shape) return fail(std::move(shape.error()));
    std::vector<uint8_t> selected(values->size(), 1);
    for (const Pair& p : pairs) {
        auto pair_shape = ifs_shape(*p.range, cells);
        if (!pair_shape) return fail(std::move(pair_shape.error()));
        if (!(*pair_shape == *shape)) return Variant::error(ExcelError::Value);
        auto tested = value_list(*p.range, cells);
        if (!tested) return fail(std::move(tested.error()));
        auto criterion = criterion_of(*p.criterion, cells);
        if (!criterion) return fail(std::move(criterion.error()));
        const size_t n = std::min(values->size(), tested->size());
        for (size_t j = 0; j < n; ++j)
            if (selected[j] && !eval::matches_parsed((*tested)[j], *criterion)) selected[j] = 0;
    }
    Aggregate agg(fold);
    for (size_t j = 0; j < values->size(); ++j)
        if (selected[j] && !agg.take((*values)[j])) break;
    return agg.result();
}

// ---- The functions --------------------------------------------------------------------------

// A range argument that an edit deleted (#REF!, also through a name whose cells were deleted) is
// the result, as spreadsheets give it, where it read as one cell that matches nothing
// (COUNTIF(#REF!, 1) was 0, SUMIF(#REF!, ">0") 0).
Result<std::optional<Variant>> deleted_range(const FormulaExpr& range, const FormulaExpr* aggregated, const CellSource& cells) {
    KV_ASSIGN(deleted, deleted_reference(range, cells));
    if (deleted || aggregated == nullptr) return deleted;
    return deleted_reference(*aggregated, cells);
}

// SUMIF, COUNTIF, AVERAGEIF: range, criteria and (SUMIF, AVERAGEIF) the aggregated range.
Result<Variant> single_criterion(Args args, Fold fold, const CellSource& cells) {
    const FormulaExpr* aggregated = args.size() == 3 ? &args[2] : nullptr;
    const FormulaExpr& target = aggregated ? *aggregated : args[0];
    const Pair pair{&args[0], &args[1]};
    KV_ASSIGN(deleted, deleted_range(args[0], aggregated, cells));
    if (deleted) return std::move(*deleted);
    // A range and an aggregated range of one shape meet position by position; of different
    // shapes they pair by list position, which the general path does.
    if (auto plain = over_plain_ranges(target, std::span(&pair, 1), fold, fold == Fold::Count, cells)) return std::move(*plain);
    return single_over_lists(args[0], args[1], aggregated, fold, cells);
}

Result<Variant> func_sumif(std::string_view, Args args, const CellSource& cells) { return single_criterion(args, Fold::Sum, cells); }
Result<Variant> func_countif(std::string_view, Args args, const CellSource& cells) {
    return single_criterion(args, Fold::Count, cells);
}
Result<Variant> func_averageif(std::string_view, Args args, const CellSource& cells) {
    return single_criterion(args, Fold::Average, cells);
}

// SUMIFS, AVERAGEIFS, MAXIFS, MINIFS: the aggregated range, then pairs; COUNTIFS: pairs only,
// the first pair's range being the positions.
Result<Variant> multiple_criteria(Args args, Fold fold, const CellSource& cells) {
    const bool counting = fold == Fold::Count;
    std::vector<Pair> pairs;
    for (size_t p = counting ? 0 : 1; p + 1 < args.size(); p += 2) pairs.push_back({&args[p], &args[p + 1]});
    for (size_t p = 0; p < args.size(); p += (p == 0 && !counting) ? 1 : 2) {
        KV_ASSIGN(deleted, deleted_reference(args[p], cells));
        if (deleted) return std::move(*deleted);
    }
    if (auto plain = over_plain_ranges(args[0], pairs, fold, counting, cells)) return std::move(*plain);
    // COUNTIFS's first pair tests the target itself, whose shape it shares.
    return ifs_over_lists(args[0], pairs, fold, cells);
}

Result<Variant> func_sumifs(std::string_view, Args args, const CellSource& cells) {
    if (args.size() < 3 || args.size() % 2 == 0) return fail("SUMIFS requires sum_range then pairs of (range,criteria)");
    return multiple_criteria(args, Fold::Sum, cells);
}

Result<Variant> func_averageifs(std::string_view, Args args, const CellSource& cells) {
    if (args.size() < 3 || args.size() % 2 == 0) return fail("AVERAGEIFS requires avg_range then pairs");
    return multiple_criteria(args, Fold::Average, cells);
}

Result<Variant> func_maxifs(std::string_view, Args args, const CellSource& cells) {
    if (args.size() < 3 || args.size() % 2 == 0) return fail("MAXIFS requires max_range then pairs");
    return multiple_criteria(args, Fold::Max, cells);
}

Result<Variant> func_minifs(std::string_view, Args args, const CellSource& cells) {
    if (args.size() < 3 || args.size() % 2 == 0) return fail("MINIFS requires min_range then pairs");
    return multiple_criteria(args, Fold::Min, cells);
}

Result<Variant> func_countifs(std::string_view, Args args, const CellSource& cells) {
    if (args.size() < 2 || args.size() % 2 == 1) return fail("COUNTIFS requires pairs of (range,criteria)");
    return multiple_criteria(args, Fold::Count, cells);
}

}  // namespace

void install_statistics_conditional_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"SUMIF", 2, 3, func_sumif, lifts(Lifted::Second) | vba(VbaForm::SumIf)},
        {"COUNTIF", 2, 2, func_countif, lifts(Lifted::Second) | vba(VbaForm::CountIf)},
        {"AVERAGEIF", 2, 3, func_averageif, lifts(Lifted::Second)},
        // The pair rules are tested by each function with its own text.
        {"SUMIFS", 0, kAnyCount, func_sumifs, lifts(Lifted::EvenFrom2)},
        {"COUNTIFS", 0, kAnyCount, func_countifs, lifts(Lifted::OddFrom1)},
        {"AVERAGEIFS", 0, kAnyCount, func_averageifs, lifts(Lifted::EvenFrom2)},
        {"MAXIFS", 0, kAnyCount, func_maxifs, lifts(Lifted::EvenFrom2) | kXlfn},
        {"MINIFS", 0, kAnyCount, func_minifs, lifts(Lifted::EvenFrom2) | kXlfn},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
