// The cells a formula is evaluated against. The evaluator and every worksheet function read
// cells only through CellSource, so that recalculation, the interpreter and the tools can
// evaluate against their own stores without copying them into one map.
#pragma once
#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "types/a1.hpp"
#include "types/variant.hpp"

namespace korvane::formula::eval {

using types::CellContent;
using types::Variant;

// The map every subsystem keeps one sheet's cells in: 1-based (row, column) to CellContent.
using CellMap = std::unordered_map<types::CellCoord, CellContent, types::CellCoordHash>;

// A rectangle of cells, inclusive, corners already ordered (top <= bottom, left <= right).
struct CellBlock {
    uint32_t top = 1;
    uint32_t left = 1;
    uint32_t bottom = 1;
    uint32_t right = 1;

    uint64_t rows() const noexcept { return uint64_t(bottom) - top + 1; }
    uint64_t cols() const noexcept { return uint64_t(right) - left + 1; }
    uint64_t area() const noexcept { return rows() * cols(); }
    // The block between two corners given in any order.
    static CellBlock spanning(uint32_t row1, uint32_t col1, uint32_t row2, uint32_t col2) noexcept {
        return {row1 < row2 ? row1 : row2, col1 < col2 ? col1 : col2, row1 < row2 ? row2 : row1,
                col1 < col2 ? col2 : col1};
    }
};

// A non-owning callable reference (the visitor of a block); cheap to pass by value.
template <class Sig>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
public:
    // A FunctionRef itself is copied (the constraint), never wrapped: a wrapper would point
    // at the copied object, which may die first (a by-value parameter kept by a callee).
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef>)
    FunctionRef(F&& f) noexcept  // NOLINT: implicit by design
        : obj_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); }) {}
    R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

private:
    void* obj_;
    R (*call_)(void*, A...);
};

// Visitor of stored cells: (row, column, value); returns false to stop the walk.
using CellVisitor = FunctionRef<bool(uint32_t, uint32_t, const Variant&)>;

// Stored cells handed over together: `count` cells (at least one) at consecutive positions of
// the visited block in its row-major order, the first at (row, col); a run may go on from the
// block's right edge to its left edge one row down. The values are either laid out at a fixed
// distance of `stride` bytes from `first`, or listed one pointer each in `table` (stores whose
// cells are not evenly spaced gather them). A run holds exactly the cells visit_block would
// visit at those positions, in the same order; a cell visit_block would skip ends the run.
//
// A store that also keeps a run's values packed as doubles may hand them over in `numbers`:
// then every value of the run is an Integer or a Float and numbers[i] is the double value of
// run[i] (number_unchecked). Folds over numbers read them there, eight bytes a value instead
// of a whole cell; every other reader ignores them.
struct CellRun {
    uint32_t row = 0;
    uint32_t col = 0;
    uint32_t count = 0;
    size_t stride = sizeof(Variant);
    const Variant* first = nullptr;
    const Variant* const* table = nullptr;
    const double* numbers = nullptr;

    const Variant& operator[](size_t i) const noexcept {
        return table ? *table[i] : *reinterpret_cast<const Variant*>(reinterpret_cast<const char*>(first) + i * stride);
    }
};

// Visitor of runs; returns false to stop the walk.
using RunVisitor = FunctionRef<bool(const CellRun&)>;

// Whether a loop over a run asks for its values from memory ahead of use (see for_each_in_run).
enum class ReadAhead : bool { No, Yes };

// Calls f(const Variant&) -> bool for each value of the run in order, stopping when it returns
// false; returns false when it stopped. The loop is chosen once per run, so f is inlined into
// a plain loop over the values.
//
// ReadAhead::Yes suits folds that do little per value and wait on their own previous step (a
// running sum): they leave the processor too few loads in flight to keep memory busy, so the
// values are asked for a few kilobytes ahead of the loop. Folds that do more per value, or
// write as much as they read, keep up without it and only pay for the extra requests.
template <ReadAhead kAhead = ReadAhead::No, class F>
inline bool for_each_in_run(const CellRun& run, F&& f) {
    if (run.table) {
        for (uint32_t i = 0; i < run.count; ++i)
            if (!f(*run.table[i])) return false;
        return true;
    }
    // The bounds are read once: f writes through references the compiler cannot tell apart
    // from the run, and would otherwise reload them at every value.
    const size_t stride = run.stride;
    const uint32_t count = run.count;
    const char* p = reinterpret_cast<const char*>(run.first);
    if constexpr (kAhead == ReadAhead::Yes) {
        // One request per cache line: for every value when values are a line or more apart,
        // else for every 64 / stride values (rounded down to a power of two). A request past
        // the run's end is harmless: a prefetch never faults.
        const size_t ahead = std::max<size_t>(4096, size_t(32) * stride);
        const uint32_t line_mask =
            stride >= 64 || stride == 0 ? 0 : std::bit_floor(static_cast<uint32_t>(64 / stride)) - 1;
        for (uint32_t i = 0; i < count; ++i, p += stride) {
            if ((i & line_mask) == 0)
                __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + ahead));
            if (!f(*reinterpret_cast<const Variant*>(p))) return false;
        }
    } else {
        for (uint32_t i = 0; i < count; ++i, p += stride)
            if (!f(*reinterpret_cast<const Variant*>(p))) return false;
    }
    return true;
}

// Asks the processor to fetch the text of a Str value (kept apart from the cell) ahead of its
// use; nothing for any other kind. A loop over many text cells calls it a few cells ahead.
inline void prefetch_text(const Variant& v) noexcept {
    if (v.is_str()) __builtin_prefetch(&v.as_str());
}

// Collects cells met one at a time in a block's row-major order into table runs: consecutive
// positions join the open run, anything else (a gap, a full table) hands it to the visitor
// first. The stores' walks feed it; the pointers must stay valid until finish().
class RunGatherer {
public:
    RunGatherer(const CellBlock& block, RunVisitor visit) noexcept;
    // False when the visitor stopped the walk.
    bool add(uint32_t row, uint32_t col, const Variant& v) {
        if (run_.count == kTableSize || (run_.count != 0 && (row != next_row_ || col != next_col_))) {
            if (!flush()) return false;
        }
        if (run_.count == 0) {
            run_.row = row;
            run_.col = col;
        }
        table_[run_.count++] = &v;
        if (col == right_) {
            next_row_ = uint64_t(row) + 1;
            next_col_ = left_;
        } else {
            next_row_ = row;
            next_col_ = col + 1;
        }
        return true;
    }
    // Hands over the open run; false when the visitor stopped.
    bool finish() { return run_.count == 0 || flush(); }

private:
    static constexpr uint32_t kTableSize = 512;
    bool flush() {
        const bool go_on = visit_(run_);
        run_.count = 0;
        return go_on;
    }
    RunVisitor visit_;
    uint32_t left_, right_;
    uint64_t next_row_ = 0;
    uint32_t next_col_ = 0;
    CellRun run_;
    const Variant* table_[kTableSize];
};

// What worksheet functions derive from cells and keep for the life of one source (indexes of
// lookup tables); each family defines its own kind.
struct FunctionCache {
    virtual ~FunctionCache() = default;
};

// What functions derive from the constant cells of one column of a store and keep past one
// recalculation pass: the store hands the same object out until a cell of the column changes,
// then a new one (see CellSource::kept_column). Defined in formula/eval/column_keep.hpp.
struct ColumnKeep;
// A column's keep and where the store's rows lie: the store's row = row - shift.
struct KeptColumn {
    std::shared_ptr<ColumnKeep> keep;
    int64_t shift = 0;
};

// Why a row is hidden, for the functions that leave hidden rows out (SUBTOTAL, AGGREGATE).
// A row a filter hides is left out by every SUBTOTAL; one hidden by hand only by 101 to 111.
enum class RowHidden : uint8_t { No, ByHand, ByFilter };

class CellSource {
public:
    virtual ~CellSource() = default;

    // The stored value at (row, column), or nullptr for a cell that holds nothing. The pointer
    // stays valid while the source is not modified.
    virtual const Variant* value_at(uint32_t row, uint32_t col) const = 0;
    // The stored formula text of the cell, or nullptr for a constant or absent cell.
    virtual const std::string* formula_at(uint32_t row, uint32_t col) const = 0;
    // Number of stored cells (used to pick a walking strategy; may be an upper bound).
    virtual size_t stored_count() const = 0;

    // Calls the visitor for every stored cell inside the block, in row-major order (top row
    // first, left to right); a stored cell may hold Empty. Returns false when the visitor
    // stopped the walk. The default
    // probes every coordinate of the block; stores override it with something cheaper.
    virtual bool visit_block(const CellBlock& block, CellVisitor visit) const;

    // The cells visit_block visits, in the same order, handed over in runs (see CellRun), so
    // that a fold over a range costs one call per run rather than one per cell. Returns false
    // when the visitor stopped the walk. The default gathers what visit_block visits; stores
    // override it to hand over their own memory.
    virtual bool visit_runs(const CellBlock& block, RunVisitor visit) const;

    // The largest row in [top, bottom] that holds a stored cell in any column, or 0 when none
    // does. Whole-column references are read up to it. The default walks the rows' blocks;
    // stores override it with something cheaper.
    virtual uint32_t last_stored_row(uint32_t top, uint32_t bottom) const;

    // Memory for FunctionCache objects, or nullptr. A source offers it only while its cells
    // change in no other way than by formula cells receiving their results (one recalculation
    // pass), so that what was derived from constant cells stays true.
    virtual std::unique_ptr<FunctionCache>* function_cache() const { return nullptr; }

    // Blocks that the formulas about to be evaluated read: a store may get ready to walk them
    // (make the copies its long walks read, in one pass over its cells rather than one per
    // column). A hint only: what the walks give is the same without it.
    virtual void expect_reads(const std::vector<CellBlock>&) const {}

    // The keep of column `col` for rows [top, bottom] (see ColumnKeep), or no keep when the
    // store keeps none or the rows do not lie in one store.
    virtual KeptColumn kept_column(uint32_t, uint32_t, uint32_t) const { return {}; }

    // Whether a cell of the block holds a formula, when the store can tell without walking the
    // block's cells (it keeps the positions of its formula cells); nothing when it cannot.
    virtual std::optional<bool> holds_formula_in(const CellBlock&) const { return std::nullopt; }

    // Whether the row is hidden on the sheet the cells belong to, and why. Sources that know no
    // sheet (plain maps, the tools) hide nothing.
    virtual RowHidden row_hidden(uint32_t) const { return RowHidden::No; }

    // A copy of the value at (row, column), Empty for an absent cell.
    Variant value_copy(uint32_t row, uint32_t col) const {
        const Variant* v = value_at(row, col);
        return v ? *v : Variant();
    }
};

// CellSource over the shared CellMap (not owned; it must outlive the source).
class CellMapSource final : public CellSource {
public:
    explicit CellMapSource(const CellMap& map) noexcept : map_(&map) {}
    const Variant* value_at(uint32_t row, uint32_t col) const override;
    const std::string* formula_at(uint32_t row, uint32_t col) const override;
    size_t stored_count() const override { return map_->size(); }
    bool visit_block(const CellBlock& block, CellVisitor visit) const override;
    uint32_t last_stored_row(uint32_t top, uint32_t bottom) const override;
    const CellMap& map() const noexcept { return *map_; }

private:
    const CellMap* map_;
};

// A dense rectangle of values anchored at (top, left), row-major, owned; cells outside it and
// Empty values inside it count as absent. For large constant inputs (tools, benchmarks) and
// for stores that keep dense tiles. A column that holds only Integers and Floats is also kept
// packed as doubles, and its runs hand them over (CellRun::numbers).
class DenseBlockSource final : public CellSource {
public:
    DenseBlockSource(uint32_t top, uint32_t left, uint32_t rows, uint32_t cols, std::vector<Variant> values);
    const Variant* value_at(uint32_t row, uint32_t col) const override;
    const std::string* formula_at(uint32_t, uint32_t) const override { return nullptr; }
    size_t stored_count() const override { return stored_; }
    bool visit_block(const CellBlock& block, CellVisitor visit) const override;
    // Strided runs over the values themselves: down a column, along a row, or through whole
    // rows when the block spans the source's width; cut at Empty values, which are looked for
    // only in columns that hold some.
    bool visit_runs(const CellBlock& block, RunVisitor visit) const override;

private:
    uint32_t top_, left_, rows_, cols_;
    std::vector<Variant> values_;
    size_t stored_ = 0;
    std::vector<uint32_t> empty_in_col_;  // Empty values per column
    std::vector<std::vector<double>> packed_;  // per column: its values as doubles, or empty
};

}  // namespace korvane::formula::eval
