// A sheet's cells as formulas read them together with the sheet's hidden rows: the one
// source both recalculation passes and a formula's first evaluation read, so that SUBTOTAL and
// AGGREGATE can leave hidden rows out. It forwards every read to the sheet's own store, and its
// walks over blocks of cells stop when the work on the thread must stop.
//
// The model keeps one set of hidden rows per sheet and does not record who hid a row. A hidden
// row inside the data rows of a filter that has criteria (the sheet's autofilter or a table's)
// counts as hidden by that filter: applying or clearing the filter rewrites the hidden state of
// exactly those rows. Every other hidden row counts as hidden by hand.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "formula/eval/cells.hpp"
#include "model/cell_store.hpp"

namespace korvane::model {

struct Sheet;

// The hidden rows of one sheet, merged and sorted, with the row runs its active filters cover.
class HiddenRowIndex {
public:
    HiddenRowIndex() = default;
    explicit HiddenRowIndex(const Sheet& sheet);
    formula::eval::RowHidden state(uint32_t row) const;

private:
    struct Run {
        uint32_t first, last;
    };
    static std::vector<Run> merged(std::vector<Run> runs);
    static bool covers(const std::vector<Run>& runs, uint32_t row);
    std::vector<Run> hidden_;
    std::vector<Run> filtered_;  // data rows of filters with criteria
};

class SheetRowsView final : public formula::eval::CellSource {
public:
    // Both must outlive the view; the store may receive values while the view is used. A view
    // made for one recalculation pass (`one_pass`: only formula cells receive values while it
    // lives) offers the functions a cache of their own for the pass, where what they derive
    // from constant cells (lookup indexes, folds of a range) stays true.
    SheetRowsView(const CellStore& cells, const Sheet& sheet, bool one_pass = false)
        : cells_(cells), hidden_(sheet), one_pass_(one_pass) {}

    const types::Variant* value_at(uint32_t row, uint32_t col) const override { return cells_.value_at(row, col); }
    const std::string* formula_at(uint32_t row, uint32_t col) const override { return cells_.formula_at(row, col); }
    size_t stored_count() const override { return cells_.stored_count(); }
    // The walks charge the thread's stop signal as they go (base/stop_signal.hpp) and end early
    // once it trips: whoever evaluated the formula finds the signal tripped and drops its value.
    bool visit_block(const formula::eval::CellBlock& block, formula::eval::CellVisitor visit) const override;
    bool visit_runs(const formula::eval::CellBlock& block, formula::eval::RunVisitor visit) const override;
    uint32_t last_stored_row(uint32_t top, uint32_t bottom) const override { return cells_.last_stored_row(top, bottom); }
    std::unique_ptr<formula::eval::FunctionCache>* function_cache() const override {
        return one_pass_ ? &pass_cache_ : cells_.function_cache();
    }
    formula::eval::RowHidden row_hidden(uint32_t row) const override { return hidden_.state(row); }
    void expect_reads(const std::vector<formula::eval::CellBlock>& blocks) const override { cells_.expect_reads(blocks); }
    formula::eval::KeptColumn kept_column(uint32_t col, uint32_t top, uint32_t bottom) const override {
        return cells_.kept_column(col, top, bottom);
    }
    std::optional<bool> holds_formula_in(const formula::eval::CellBlock& block) const override {
        return cells_.holds_formula_in(block);
    }

private:
    const CellStore& cells_;
    HiddenRowIndex hidden_;
    bool one_pass_ = false;
    mutable std::unique_ptr<formula::eval::FunctionCache> pass_cache_;
};

}  // namespace korvane::model
