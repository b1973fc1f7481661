// The cells that WorksheetFunction calls read through range arguments, and what the worksheet
// functions derive from them, kept from one call of a run to the next.
//
// A macro that calls WorksheetFunction.VLookup(k, Range("A:B"), 2, False) in a loop asks one table
// again and again. The bridge hands range arguments to the functions as references, so that a
// whole column costs the rows the sheet uses, as it does in a cell; and what the functions
// derive from a table (the exact-match index of a lookup column, a range's collected values, a
// fold, the bridge's own indexes) is kept per sheet in the function cache the formula engine's
// families share, for as long as none of the columns it came from changes.
//
// Validity rests on the cell store's change stamps (model/cell_store.hpp): each sheet's cache
// remembers the store's identity, the stamp of its last call and the columns its calls read,
// and the sheet's last stored row (where whole-column references end, whatever column holds
// it). A read outside those columns (which no function of the bridge makes) drops the cache
// after the call, so nothing kept can come from a column that is not watched.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "formula/eval/cells.hpp"
#include "model/sheet_rows_view.hpp"

namespace korvane::model {
struct Sheet;
}

namespace korvane::vm {

// The kept function caches of an interpreter's sheets. A copy starts empty: what was derived
// belongs to the workbook it was derived from.
class WsfCaches {
public:
    WsfCaches() = default;
    WsfCaches(const WsfCaches&) {}
    WsfCaches& operator=(const WsfCaches&) {
        clear();
        return *this;
    }
    WsfCaches(WsfCaches&&) noexcept = default;
    WsfCaches& operator=(WsfCaches&&) noexcept = default;

    void clear() { sheets_.clear(); }
    // The cache slot of sheet `key` (its cells `store`) for a call that reads columns
    // [first_col, last_col] of it: emptied first when the store is another one or any column
    // the slot covers changed since its last call; then it covers these columns too.
    std::unique_ptr<formula::eval::FunctionCache>* slot(std::string_view key, const model::CellStore& store,
                                                        uint32_t first_col, uint32_t last_col);
    // Empties the slot of sheet `key` (a call read where the slot does not watch).
    void drop(std::string_view key);

private:
    struct Entry {
        uint64_t identity = 0;
        uint64_t stamp = 0;
        uint32_t first_col = 0;
        uint32_t last_col = 0;
        uint32_t last_row = 0;
        std::unique_ptr<formula::eval::FunctionCache> cache;
    };
    std::map<std::string, Entry, std::less<>> sheets_;
};

// The cells of one sheet as a WorksheetFunction call reads them: every read goes to a
// SheetRowsView of the sheet (its hidden rows for SUBTOTAL; walks that stop with the run), and
// the function cache is the sheet's kept slot. A read of a column outside [first_col, last_col]
// sets strayed().
class WsfCellSource final : public formula::eval::CellSource {
public:
    WsfCellSource(const model::CellStore& cells, const model::Sheet& sheet,
                  std::unique_ptr<formula::eval::FunctionCache>* slot, uint32_t first_col, uint32_t last_col)
        : view_(cells, sheet), slot_(slot), first_col_(first_col), last_col_(last_col) {}

    const types::Variant* value_at(uint32_t row, uint32_t col) const override {
        note(col, col);
        return view_.value_at(row, col);
    }
    const std::string* formula_at(uint32_t row, uint32_t col) const override {
        note(col, col);
        return view_.formula_at(row, col);
    }
    size_t stored_count() const override { return view_.stored_count(); }
    bool visit_block(const formula::eval::CellBlock& block, formula::eval::CellVisitor visit) const override {
        note(block.left, block.right);
        return view_.visit_block(block, visit);
    }
    bool visit_runs(const formula::eval::CellBlock& block, formula::eval::RunVisitor visit) const override {
        note(block.left, block.right);
        return view_.visit_runs(block, visit);
    }
    // Whole-column references end at the sheet's last stored row, which the slot watches.
    uint32_t last_stored_row(uint32_t top, uint32_t bottom) const override { return view_.last_stored_row(top, bottom); }
    std::unique_ptr<formula::eval::FunctionCache>* function_cache() const override { return slot_; }
    formula::eval::RowHidden row_hidden(uint32_t row) const override { return view_.row_hidden(row); }

    bool strayed() const noexcept { return strayed_; }

private:
    void note(uint32_t first, uint32_t last) const noexcept {
        if (first < first_col_ || last > last_col_) strayed_ = true;
    }
    model::SheetRowsView view_;
    std::unique_ptr<formula::eval::FunctionCache>* slot_;
    uint32_t first_col_, last_col_;
    mutable bool strayed_ = false;
};

}  // namespace korvane::vm
