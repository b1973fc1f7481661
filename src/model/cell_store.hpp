// One sheet's cells as the model keeps them: a copy-on-write tiled map from (row, column) to
// CellContent that formula evaluation reads directly (it is a formula::eval::CellSource), plus
// the two other tiled per-sheet tables of recalculation: the formula map and position sets.
// Copies share blocks, so undo snapshots and interpreter copies cost little.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formula/eval/cells.hpp"
#include "model/tiled_map.hpp"
#include "types/variant.hpp"

namespace korvane::formula::ast {
class FormulaExpr;
}

namespace korvane::model {

// A set of positions (dirty formula cells, changed cells).
struct Present {};
using PositionSet = TiledMap<Present>;

class CellStore final : public formula::eval::CellSource {
public:
    CellStore() = default;
    // Copies and moves may put cells where there were fewer: each counts as a possible growth.
    // The cells a store holds after one are other cells: it takes a new identity.
    CellStore(const CellStore& o) : formula::eval::CellSource(), map_(o.map_), formula_cells_(o.formula_cells_) {
        note_growth();
    }
    CellStore(CellStore&& o) noexcept
        : formula::eval::CellSource(), map_(std::move(o.map_)), formula_cells_(std::move(o.formula_cells_)) {
        note_growth();
        o.formula_cells_.clear();
        o.note_wide_change();
    }
    CellStore& operator=(const CellStore& o) {
        map_ = o.map_;
        formula_cells_ = o.formula_cells_;
        note_growth();
        note_wide_change();
        return *this;
    }
    CellStore& operator=(CellStore&& o) noexcept {
        map_ = std::move(o.map_);
        formula_cells_ = std::move(o.formula_cells_);
        o.formula_cells_.clear();
        note_growth();
        note_wide_change();
        o.note_wide_change();
        return *this;
    }
    ~CellStore() override = default;

    // What was derived from a store's cells stays true while the store's identity is the same
    // and none of the columns it came from changed since. Every write moves the store's change
    // stamp on and records it for the written column; a change that may touch any column (an
    // appender, a rewrite of the cells, a clear, new contents assigned) records it for all.
    // Identities are unique in the process: a store destroyed and another made at its address
    // never pass for one another.
    uint64_t identity() const noexcept { return identity_; }
    uint64_t change_stamp() const noexcept { return stamp_; }
    bool columns_unchanged_since(uint64_t stamp, uint32_t first_col, uint32_t last_col) const noexcept {
        if (wide_stamp_ > stamp) return false;
        const size_t end = std::min<size_t>(size_t(last_col) + 1, column_stamps_.size());
        for (size_t c = first_col; c < end; ++c)
            if (column_stamps_[c] > stamp) return false;
        return true;
    }

    // A process-wide count of the events that may have added cells to some store: a new cell,
    // an appender handed out, a copy or a move. While it stays the same, no store holds more
    // cells than before, so a total found within a limit is still within it.
    static uint64_t growth_epoch() noexcept { return growth_epoch_.load(std::memory_order_relaxed); }

    const types::CellContent* find(uint32_t row, uint32_t col) const { return map_.find(row, col); }
    // The caller may give the cell a formula through the pointer: its position joins the
    // formula positions (see for_each_formula).
    types::CellContent* find_mut(uint32_t row, uint32_t col) {
        note_change(col);
        types::CellContent* cell = map_.find_mut(row, col);
        if (cell) formula_cells_.set(row, col, Present{});
        return cell;
    }
    bool set(uint32_t row, uint32_t col, types::CellContent c) {
        note_change(col);
        if (c.has_formula()) formula_cells_.set(row, col, Present{});
        else formula_cells_.erase(row, col);
        bool added = map_.set(row, col, std::move(c));
        if (added) note_growth();
        return added;
    }
    bool erase(uint32_t row, uint32_t col) {
        note_change(col);
        formula_cells_.erase(row, col);
        return map_.erase(row, col);
    }
    size_t size() const noexcept { return map_.size(); }
    bool empty() const noexcept { return map_.empty(); }
    void clear() noexcept {
        map_.clear();
        formula_cells_.clear();
        note_wide_change();
    }

    // f(row, column, const CellContent&) for every cell that holds a formula, in the order of
    // for_each, without walking the constants: the store keeps the positions of its formula
    // cells (and of cells written through find_mut, which are looked at and skipped).
    template <class F>
    void for_each_formula(F&& f) const {
        formula_cells_.for_each([&](uint32_t r, uint32_t c, const Present&) {
            const types::CellContent* cell = map_.find(r, c);
            if (cell && cell->has_formula()) f(r, c, *cell);
        });
    }
    // Whether some cell holds a formula.
    bool holds_formula() const {
        bool found = false;
        formula_cells_.visit_rect(1, 1, UINT32_MAX, UINT32_MAX, [&](uint32_t r, uint32_t c, const Present&) {
            const types::CellContent* cell = map_.find(r, c);
            found = cell && cell->has_formula();
            return !found;
        });
        return found;
    }
    bool shares_with(const CellStore& o) const noexcept { return map_.shares_with(o.map_); }

    // Bulk filling in row-major order (see TiledMap::Appender); formula cells are noted as
    // they come.
    class Appender {
    public:
        void expect(uint32_t tr, uint32_t tc, size_t n) { cells_.expect(tr, tc, n); }
        void add(uint32_t row, uint32_t col, types::CellContent value) {
            if (value.has_formula()) formulas_.set(row, col, Present{});
            cells_.add(row, col, std::move(value));
        }

    private:
        friend class CellStore;
        Appender(TiledMap<types::CellContent>& cells, TiledMap<Present>& formulas) : cells_(cells), formulas_(formulas) {}
        TiledMap<types::CellContent>::Appender cells_;
        TiledMap<Present>& formulas_;
    };
    using RewriteMemo = TiledMap<types::CellContent>::RewriteMemo;
    // f(row, column, cell) -> optional replacement; see TiledMap::rewrite_entries. The formula
    // positions are found again afterwards (a rewrite shared with another store does not call
    // f for the cells it shares).
    template <class F>
    void rewrite_cells(F&& f, RewriteMemo& memo) {
        note_wide_change();
        map_.rewrite_entries(std::forward<F>(f), memo);
        formula_cells_.clear();
        map_.for_each([&](uint32_t r, uint32_t c, const types::CellContent& cell) {
            if (cell.has_formula()) formula_cells_.set(r, c, Present{});
        });
    }
    Appender appender() {
        note_growth();
        note_wide_change();
        return Appender(map_, formula_cells_);
    }

    // f(row, column, const CellContent&) for every stored cell, tile by tile.
    template <class F>
    void for_each(F&& f) const { map_.for_each(std::forward<F>(f)); }
    // Row-major walk of the stored cells in a rectangle; f returns false to stop.
    template <class F>
    bool visit_rect(uint32_t top, uint32_t left, uint32_t bottom, uint32_t right, F&& f) const {
        return map_.visit_rect(top, left, bottom, right, std::forward<F>(f));
    }

    // CellSource
    const types::Variant* value_at(uint32_t row, uint32_t col) const override {
        const types::CellContent* c = map_.find(row, col);
        return c ? &c->value : nullptr;
    }
    const std::string* formula_at(uint32_t row, uint32_t col) const override {
        const types::CellContent* c = map_.find(row, col);
        return c ? c->formula_ptr() : nullptr;
    }
    size_t stored_count() const override { return map_.size(); }
    // A long stretch of one column is read from the column's packed copy (see PackedColumn).
    bool visit_block(const formula::eval::CellBlock& block, formula::eval::CellVisitor visit) const override;
    uint32_t last_stored_row(uint32_t top, uint32_t bottom) const override { return map_.last_row(top, bottom); }
    // The same walk, its cells gathered into runs without a call per cell; a long stretch of
    // one column is handed over in runs over the column's packed copy.
    bool visit_runs(const formula::eval::CellBlock& block, formula::eval::RunVisitor visit) const override;

    // Makes the packed copies of the long single-column blocks among them that are not
    // current, in one walk over the rows they span.
    void expect_reads(const std::vector<formula::eval::CellBlock>& blocks) const override;

    // The column's keep (see formula::eval::ColumnKeep): the same one until a cell of the
    // column changes.
    formula::eval::KeptColumn kept_column(uint32_t col, uint32_t top, uint32_t bottom) const override;
    // Read from the formula positions the store keeps.
    std::optional<bool> holds_formula_in(const formula::eval::CellBlock& block) const override;

    // A column's stored values copied side by side, for walks down long stretches of it: the
    // tiled map costs a few lookups a row, a packed copy is read at memory speed. It is made at
    // the first such walk, over the rows walked (and those of the copy it replaces), and kept
    // while no cell of the column changes (a write to the column drops it; a change to the
    // whole store outdates it by the stamps), so a column that changes between reads costs
    // each read about one walk of its rows.
    struct PackedColumn {
        struct Stretch {
            uint32_t row;    // the first row of consecutive stored cells
            uint32_t at;     // the index of its value
            uint32_t count;
        };
        uint64_t stamp = 0;  // the store's change stamp when it was made
        uint32_t top = 0, bottom = 0;        // the rows it copies (inclusive)
        std::vector<types::Variant> values;  // the stored cells' values in row order
        std::vector<Stretch> stretches;      // in row order
    };
    // A packed copy of the column covering rows [top, bottom], current with the store; made
    // now when there is none.
    std::shared_ptr<const PackedColumn> packed_column(uint32_t col, uint32_t top, uint32_t bottom) const;
    // Walks shorter than this many rows read the tiled map.
    static constexpr uint64_t kPackedMinRows = 256;

private:
    static void note_growth() noexcept { growth_epoch_.fetch_add(1, std::memory_order_relaxed); }
    inline static std::atomic<uint64_t> growth_epoch_{0};
    static uint64_t next_identity() noexcept { return identities_.fetch_add(1, std::memory_order_relaxed) + 1; }
    inline static std::atomic<uint64_t> identities_{0};

    void note_change(uint32_t col) {
        ++stamp_;
        if (col >= column_stamps_.size()) column_stamps_.resize(size_t(col) + 1, 0);
        column_stamps_[col] = stamp_;
        if (col < packed_.size()) packed_[col].reset();
        if (col < keeps_.size()) keeps_[col].reset();
    }
    // New contents, or a change whose columns are not known.
    void note_wide_change() noexcept {
        wide_stamp_ = ++stamp_;
        packed_.clear();
        keeps_.clear();
    }

    TiledMap<types::CellContent> map_;
    PositionSet formula_cells_;  // a position of every formula cell, and maybe of a few other cells
    uint64_t identity_ = next_identity();
    uint64_t stamp_ = 0;
    uint64_t wide_stamp_ = 0;
    std::vector<uint64_t> column_stamps_;  // per column: the stamp of its last change
    // A lock that blocks in the kernel (atomic wait) rather than spinning; it keeps <mutex> and
    // the headers it brings out of this header, which most of the code includes.
    class CopyLock {
    public:
        void lock() noexcept {
            while (flag_.test_and_set(std::memory_order_acquire)) flag_.wait(true, std::memory_order_relaxed);
        }
        void unlock() noexcept {
            flag_.clear(std::memory_order_release);
            flag_.notify_one();
        }

    private:
        std::atomic_flag flag_;
    };
    // Packed copies by column (see PackedColumn); reads of one store from several threads
    // take the lock to make or find one.
    mutable CopyLock packed_lock_;
    mutable std::vector<std::shared_ptr<const PackedColumn>> packed_;
    // Column keeps by column, under the same lock.
    struct Keep {
        uint64_t stamp = 0;  // the store's change stamp when it was made
        std::shared_ptr<formula::eval::ColumnKeep> keep;
        void reset() noexcept { keep.reset(); }
    };
    mutable std::vector<Keep> keeps_;
};

// A formula-map entry: the formula text and its parsed tree when it parsed.
struct FormulaEntry {
    std::string text;
    std::shared_ptr<const formula::ast::FormulaExpr> parsed;
};
using FormulaMap = TiledMap<FormulaEntry>;


}  // namespace korvane::model
