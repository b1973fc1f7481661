// How worksheet-function arguments become lists: values of one argument (a range cell by cell,
// an OFFSET call through its block, an array through its elements), of an argument list, and
// the three numeric collectors. Also the visiting form, which folds over a range without
// building its list.
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"
#include "types/variant.hpp"

namespace korvane::formula::eval {

using ast::FormulaExpr;
using types::ExcelError;
using types::Variant;
using types::VariantList;

inline constexpr uint64_t kMaxCollectedCells = 1'000'000;

// The block a range reference covers, corners ordered; "Range too large ({} cells); maximum
// is 1,000,000" above the limit. The sheet prefix is not consulted.
Result<CellBlock> range_block(const FormulaExpr& range);

// The block of a range reference as evaluation reads it: a whole-column reference ("A:C")
// stops at the last row that holds a stored cell in any column within its rows (at least its
// first row), so that folds over it visit only stored cells and two whole columns of one sheet
// give blocks of one height; a whole-row reference ("1:3") stops at the last column that holds
// a stored cell within its rows (at least its first column); everything else as range_block.
Result<CellBlock> range_block(const FormulaExpr& range, const CellSource& cells);

// The block between a range reference's corners as written, whole rows and columns included;
// never fails. Shape tests compare these; reading goes through range_block.
CellBlock written_block(const FormulaExpr& range) noexcept;

// Whether the node is a call named OFFSET in any letter case.
bool is_offset_call(const FormulaExpr& expr) noexcept;

Result<VariantList> collect_values(const FormulaExpr& expr, const CellSource& cells);
Result<VariantList> collect_all(std::span<const FormulaExpr> args, const CellSource& cells);

// Visitor of collected values; returns false to stop.
using ValueVisitor = FunctionRef<bool(const Variant&)>;
struct VisitOutcome {
    bool stopped = false;       // the visitor returned false
    uint64_t absent_cells = 0;  // cells of a range that hold nothing and were not visited
};
namespace detail {
// The elements of an Array or a VbaArray (row-major).
const VariantList& elements_of(const Variant& array);
// visit_values for every argument but a range reference: over collect_values.
Result<VisitOutcome> visit_collected_values(const FormulaExpr& expr, const CellSource& cells, ValueVisitor visit);
}  // namespace detail

// The values collect_values would give, in the same order, except that the cells of a range
// that hold nothing are not visited but counted (the SUM and criteria families skip or count
// them without a list). Failures are those of collect_values. `visit` is any callable
// (const Variant&) -> bool; a range is read in runs (CellSource::visit_runs) with `visit`
// inlined into the loop over each run.
template <class F>
Result<VisitOutcome> visit_values(const FormulaExpr& expr, const CellSource& cells, F&& visit) {
    if (expr.kind != ast::ExprKind::RangeRef) return detail::visit_collected_values(expr, cells, visit);
    auto block = range_block(expr, cells);
    if (!block) return fail(std::move(block.error()));
    VisitOutcome outcome;
    uint64_t seen = 0;
    const bool completed = cells.visit_runs(*block, [&](const CellRun& run) {
        seen += run.count;
        return for_each_in_run(run, visit);
    });
    outcome.stopped = !completed;
    if (completed) outcome.absent_cells = block->area() - seen;
    return outcome;
}

// The statistics rule: numbers only (Integer, Float, and Date as its serial: Variant::is_number),
// from ranges and direct arguments alike, a text typed as an argument read as its number
// (visit_statistic_values); "{name}: error argument" for a NaN or an Error value,
// "{name}: no numeric values" for none.
// `none` is the error value the failure for no number shows: #NUM! as DEVSQ, GEOMEAN and
// HARMEAN give it, #DIV/0! for the moments SKEW, SKEW.P and KURT, which divide by the count.
Result<std::vector<double>> numeric_args(std::span<const FormulaExpr> args, const CellSource& cells, std::string_view name,
                                         ExcelError none = ExcelError::Num);

// The SUM-family rule; a failure of its own reading gives #VALUE!, the first Error value met
// is the result. References (ranges, OFFSET calls) give their numbers (Integer, Float, and
// Date as its serial); every other argument is evaluated: an array gives its numbers (its first error
// is the result), a single value is converted with to_float (#VALUE! when it does not convert).
// The visiting form hands the numbers to `take` in order, a span of them at a time (a range's
// numbers in batches, so that a fold keeps its running state in registers through a batch),
// and returns the error, if any.
namespace detail {
// visit_direct_numbers for one argument that is not a range reference; `error` receives the
// first Error value; false when the walk ends there (with `error` set, or #VALUE! when unset).
bool direct_numbers_of(const FormulaExpr& arg, const CellSource& cells, FunctionRef<void(double)> take,
                       std::optional<ExcelError>& error);
}  // namespace detail

template <class Take>
std::optional<ExcelError> visit_direct_numbers(std::span<const FormulaExpr> args, const CellSource& cells, Take&& take) {
    std::optional<ExcelError> error;
    for (const FormulaExpr& a : args) {
        if (a.kind != ast::ExprKind::RangeRef) {
            auto one = [&](double d) { take(std::span<const double>(&d, 1)); };
            if (!detail::direct_numbers_of(a, cells, one, error)) return error ? error : ExcelError::Value;
            continue;
        }
        // Numbers kept, the first Error ends the walk, everything else skipped.
        double batch[256];
        size_t held = 0;
        auto r = visit_values(a, cells, [&](const Variant& v) {
            if (v.is_number()) [[likely]] {
                batch[held++] = v.number_unchecked();
                if (held == std::size(batch)) {
                    take(std::span<const double>(batch, held));
                    held = 0;
                }
            } else if (v.is_error()) {
                error = v.as_error();
                return false;
            }
            return true;
        });
        if (!r) return ExcelError::Value;
        if (held) take(std::span<const double>(batch, held));
        if (error) return error;
    }
    return std::nullopt;
}
std::expected<std::vector<double>, ExcelError> collect_direct_numeric_args(std::span<const FormulaExpr> args,
                                                                           const CellSource& cells);

// An Array's elements, a VbaArray's elements (row-major), or the value alone.
VariantList variant_values(const Variant& v);
// Each element replaced by variant_values of it (one level).
VariantList flatten_variant_values(const VariantList& values);
// Each Array element replaced by its elements (one level); VbaArrays stay whole.
VariantList flatten_array_vals(const VariantList& values);

// The values of one argument with array values opened one level (collect_values, then each
// value through variant_values), visited without building a range's list; the cells of a
// range that hold nothing are counted, not visited, as in visit_values.
template <class F>
Result<VisitOutcome> visit_flat_values(const FormulaExpr& expr, const CellSource& cells, F&& visit) {
    return visit_values(expr, cells, [&](const Variant& v) {
        if (v.is_array() || v.is_vba_array()) [[unlikely]] {
            for (const Variant& e : detail::elements_of(v))
                if (!visit(e)) return false;
            return true;
        }
        return visit(v);
    });
}

// How the statistics functions read one argument: a reference (is_reference_argument) and
// an array give their values as visit_values does (with `open_cells`, an array a cell holds
// gives its elements, as visit_flat_values), and a text or a logical value given directly as
// the whole argument is visited as its number (to_float, a text through number_from_text), as
// spreadsheets count a number typed as text and a typed TRUE or FALSE among these arguments,
// as SUM does: GEOMEAN("47") is 47, MEDIAN("3", 1) 2 and DEVSQ(TRUE, "4") 4.5, while the texts
// and logical values of ranges and arrays stay skipped. A text given so that reads as no
// number fails with to_float's message (#VALUE! in a cell).
enum class CellArrays { Whole, Open };
namespace detail {
bool is_typed_argument(const FormulaExpr& expr);
Result<VisitOutcome> visit_typed_argument(const FormulaExpr& expr, const CellSource& cells, ValueVisitor visit);
}  // namespace detail
template <class F>
Result<VisitOutcome> visit_statistic_values(const FormulaExpr& expr, const CellSource& cells, CellArrays open_cells,
                                            F&& visit) {
    if (expr.kind != ast::ExprKind::RangeRef && detail::is_typed_argument(expr))
        return detail::visit_typed_argument(expr, cells, visit);
    if (open_cells == CellArrays::Open) return visit_flat_values(expr, cells, visit);
    return visit_values(expr, cells, visit);
}

// The statistics number list of one argument: its values opened one level, Integer and Float
// kept in order and a Date as its serial, everything else (text, Boolean, Empty, error values)
// dropped.
Result<std::vector<double>> collect_numbers(const FormulaExpr& expr, const CellSource& cells);

// The A rule of AVERAGEA, VARA, MAXA and the like: Integer, Float and Date append their
// number, Boolean 1 or 0, text its number when it reads as one (number_from_text) and 0 otherwise;
// Empty, Null and Record nothing; arrays append their elements by the same rule, to any
// depth. An error value stops the walk and is returned (numbers appended before it stay).
std::optional<ExcelError> append_a_value(const Variant& v, std::vector<double>& out);
// Every argument's values through append_a_value, in order, except that a text in a
// referenced cell (a range, a cell, the reference OFFSET, INDEX or INDIRECT gives) or in an
// array counts 0, as spreadsheets count it, so that only a single text given directly counts
// its number, and such a text that reads as no number is #VALUE!; a reading failure is
// #VALUE! (its text dropped), the first error value met is the result.
std::expected<std::vector<double>, ExcelError> collect_a_values(std::span<const FormulaExpr> args, const CellSource& cells);

// Two number lists read position by position from exactly two arguments (first, second): a
// position holding a non-number in either is dropped from both, so pairs stay aligned. Fails
// with "{name} requires 2 arguments" for another count, and with "{name}: arrays must have
// equal length" when the arguments give different numbers of values (#N/A, whatever the
// values are) or no pair is left (#DIV/0!).
struct PairedLists {
    std::vector<double> first, second;
};
Result<PairedLists> collect_paired(std::span<const FormulaExpr> args, const CellSource& cells, std::string_view name);
// The same pairing on two already collected (flattened) value lists of one length (lists of
// different lengths are a defect of the caller).
PairedLists pair_numbers(const VariantList& first, const VariantList& second);

// Integer and Float as numbers, a Date as its serial (with its time of day), nothing for every
// other kind.
std::optional<double> as_f64(const Variant& v) noexcept;
std::vector<double> as_f64_list(std::span<const Variant> values);
std::vector<double> as_f64_list(VariantList&& values);

namespace detail {
struct FamilyCaches final : FunctionCache {
    std::vector<std::unique_ptr<FunctionCache>> caches;
};
}  // namespace detail

// Whether a stored cell of the block holds a formula: what a family derives from a block for
// the life of its function cache must come from constant cells only, since formula cells
// receive their results during the pass.
bool block_holds_formula(const CellSource& cells, const CellBlock& block);

// The cache of one family kind T in a function-cache slot (see the overload below); nullptr for
// no slot.
template <class T>
T* family_cache(std::unique_ptr<FunctionCache>* slot) {
    if (!slot) return nullptr;
    if (!*slot) *slot = std::make_unique<detail::FamilyCaches>();
    auto* all = dynamic_cast<detail::FamilyCaches*>(slot->get());
    if (!all) return nullptr;
    for (const auto& c : all->caches)
        if (auto* mine = dynamic_cast<T*>(c.get())) return mine;
    all->caches.push_back(std::make_unique<T>());
    return static_cast<T*>(all->caches.back().get());
}
// The cache of one family kind T (default-constructible, derived from FunctionCache) among the
// families' caches that share the source's one function-cache slot, created at first use;
// nullptr when the source offers no function cache.
template <class T>
T* family_cache(const CellSource& cells) {
    return family_cache<T>(cells.function_cache());
}

// Bijective base-26 column letters (1 A, 27 AA, 0 the empty text).
std::string col_to_letter(uint32_t n);

}  // namespace korvane::formula::eval
