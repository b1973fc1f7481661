// Cell access: the active sheet's cells, writable access that keeps the caches honest, the
// single-cell write, the index of non-empty cells behind the End-style searches, used range,
// row and column iteration, appending rows, and the spill clearers the writes call.
#include <algorithm>

#include "model/model_internal.hpp"
#include "model/table_headers.hpp"
#include "model/workbook.hpp"

namespace korvane::model {

const CellStore& Workbook::cells() const {
    const Sheet* s = sheet(active_);
    if (!s) throw InternalFailure("active sheet must exist");
    return s->content.cells;
}

const CellStore* Workbook::get_sheet_cells(std::string_view name) const {
    const Sheet* s = sheet(sheet_key(name));
    return s ? &s->content.cells : nullptr;
}

CellStore* Workbook::sheet_cells_mut(std::string_view name) {
    std::string key = sheet_key(name);
    cell_index_stale = true;
    formulas_stale = true;
    tiles_.drop_sheet(key);
    Sheet* s = sheet_mut(key);
    if (!s) return nullptr;
    s->content.append_cursor.reset();
    return &s->content.cells;
}

CellStore& Workbook::cells_mut() {
    cell_index_stale = true;
    formulas_stale = true;
    dirty_tracking_valid = false;
    tiles_.drop_sheet(active_);
    Sheet* s = sheet_mut(active_);
    if (!s) throw InternalFailure("active sheet must exist");
    s->content.append_cursor.reset();
    return s->content.cells;
}

Variant Workbook::get_cell(uint32_t row, uint32_t col) const { return cells().value_copy(row, col); }

uint64_t Workbook::stored_cell_total() const {
    uint64_t n = 0;
    for (const auto& [k, s] : sheets_) n += s.content.cells.size();
    return n;
}

bool Workbook::stored_cells_within(uint64_t limit, uint64_t& total) const {
    // The epoch is read before counting: any growth during or after the count moves it on.
    const uint64_t epoch = CellStore::growth_epoch();
    if (cell_total_pass_ && cell_total_pass_->epoch == epoch && cell_total_pass_->limit == limit) return true;
    total = stored_cell_total();
    if (total > limit) {
        cell_total_pass_.reset();
        return false;
    }
    cell_total_pass_ = CellTotalPass{limit, epoch};
    return true;
}

Status check_cell_bounds(uint64_t row, uint64_t col) {
    if (row < 1 || row > kMaxRows || col < 1 || col > kMaxCols) return fail(detail::bounds_message(row, col));
    return {};
}

Status detail::check_sheet_cell_room(const Workbook& wb, std::string_view key, uint64_t stored, uint64_t added) {
    if (stored + added <= reader::kMaxSheetCells) return {};
    return reader::validate_sheet_cell_count(wb.sheet_display_name(key), stored + added);
}

Result<Sheet*> Workbook::cell_write_sheet(std::string_view key, uint32_t row, uint32_t col) {
    KV_TRY(check_cell_bounds(row, col));
    Sheet* found = sheet_mut(key);
    if (found && found->is_protected) {
        KV_TRY(check_sheet_not_protected(key, key));
    }
    // The sheet must exist before anything is recorded: a failed write leaves no history.
    if (!found) return fail(detail::sheet_key_not_found(key));
    const CellStore& cells = found->content.cells;
    if (cells.size() >= reader::kMaxSheetCells && !cells.find(row, col))
        KV_TRY(detail::check_sheet_cell_room(*this, key, cells.size(), 1));
    return found;
}

Status Workbook::set_cell_value_on_sheet(std::string_view key_in, uint32_t row, uint32_t col, Variant value) {
    KV_ASSIGN(found, cell_write_sheet(key_in, row, col));
    record_edit_history();
    Sheet& s = *found;
    // The cell's own spill, then any other spill the cell lies in: a value typed into a spill's
    // area blocks it, and the next spill run must not write the array over the value. A sheet
    // without spills or array formulas has neither to clear.
    std::vector<CellCoord> emptied;
    const bool spills_present = !s.content.spills.empty() || !s.content.array_formulas.empty();
    if (spills_present) {
        clear_spill_for_anchor(key_in, row, col, emptied);
        emptied.push_back(CellCoord{row, col});
        clear_spills_overlapping_changes(key_in, emptied);
    }
    s.content.plan.reset();
    s.content.dirty.clear();
    // The key is used as given (a sheet key), so the writable access is taken directly.
    cell_index_stale = true;
    tiles_.drop_sheet(std::string(key_in));
    s.content.append_cursor.reset();
    if (!value.is_empty()) detail::take_line_style(s, row, col);
    s.content.cells.set(row, col, CellContent(std::move(value)));
    if (s.content.formulas.contains(row, col)) s.content.formulas.erase(row, col);
    if (!s.content.value_metadata.empty()) s.content.value_metadata.erase(CellCoord{row, col});
    // A position already marked stays marked: marking it again would only copy a block that an
    // undo snapshot shares.
    auto mark_changed = [&](const CellCoord& c) {
        if (!s.content.changed.contains(c.row, c.col)) s.content.changed.set(c.row, c.col, Present{});
    };
    for (const CellCoord& c : emptied) mark_changed(c);
    mark_changed(CellCoord{row, col});
    dirty_tracking_valid = true;
    full_recalc_required = true;
    formulas_stale = true;
    if (!s.tables.empty()) follow_table_headers(*this, key_in, row, col, row, col);
    return {};
}

// ---- Index of non-empty cells ----

void Workbook::rebuild_cell_index() {
    const CellStore& c = cells();
    index_by_row_.clear();
    index_by_col_.clear();
    c.for_each([&](uint32_t r, uint32_t col, const CellContent& cell) {
        if (cell.value.is_empty()) return;
        index_by_row_[r].insert(col);
        index_by_col_[col].insert(r);
    });
    cell_index_stale = false;
}

namespace {

uint32_t first_gap(const std::unordered_map<uint32_t, std::set<uint32_t>>& index, uint32_t line, uint32_t start) {
    auto it = index.find(line);
    if (index.empty() || it == index.end()) return start;
    uint32_t expected = start == 0 ? 0 : start - 1;
    for (auto c = it->second.lower_bound(start); c != it->second.end(); ++c) {
        if (*c != expected + 1) break;
        expected = *c;
    }
    return expected + 1;
}

uint32_t last_at_or_before(const std::unordered_map<uint32_t, std::set<uint32_t>>& index, uint32_t line, uint32_t limit) {
    auto it = index.find(line);
    if (it == index.end()) return 1;
    auto c = it->second.upper_bound(limit);
    if (c == it->second.begin()) return 1;
    return *std::prev(c);
}

}  // namespace

uint32_t Workbook::first_empty_col(uint32_t row, uint32_t start) {
    if (cell_index_stale) rebuild_cell_index();
    return first_gap(index_by_row_, row, start);
}
uint32_t Workbook::first_empty_row(uint32_t col, uint32_t start) {
    if (cell_index_stale) rebuild_cell_index();
    return first_gap(index_by_col_, col, start);
}
uint32_t Workbook::last_nonempty_col(uint32_t row, uint32_t limit) {
    if (cell_index_stale) rebuild_cell_index();
    return last_at_or_before(index_by_row_, row, limit);
}
uint32_t Workbook::last_nonempty_row(uint32_t col, uint32_t limit) {
    if (cell_index_stale) rebuild_cell_index();
    return last_at_or_before(index_by_col_, col, limit);
}

namespace {

// Where Ctrl and an arrow key go from `from` along a line whose non-empty positions are `filled`
// (null: none), up to `last`: from a filled cell whose neighbour in that direction is filled too,
// to the far end of that run; otherwise to the next filled cell, or to the line's end when
// there is none.
uint32_t ctrl_arrow(const std::set<uint32_t>* filled, uint32_t from, bool forward, uint32_t last) {
    const auto has = [&](uint32_t k) { return filled && filled->contains(k); };
    if (forward) {
        if (from >= last) return last;
        if (has(from) && has(from + 1)) {
            uint32_t k = from + 1;
            while (k < last && has(k + 1)) ++k;
            return k;
        }
        if (!filled) return last;
        auto next = filled->upper_bound(from);
        return next == filled->end() ? last : *next;
    }
    if (from <= 1) return 1;
    if (has(from) && has(from - 1)) {
        uint32_t k = from - 1;
        while (k > 1 && has(k - 1)) --k;
        return k;
    }
    if (!filled) return 1;
    auto at = filled->lower_bound(from);
    return at == filled->begin() ? 1 : *std::prev(at);
}

}  // namespace

uint32_t Workbook::line_end(std::string_view key, bool down_column, bool forward, uint32_t line, uint32_t from) {
    const uint32_t last = down_column ? kMaxRows : kMaxCols;
    if (key == active_) {
        if (cell_index_stale) rebuild_cell_index();
        const auto& index = down_column ? index_by_col_ : index_by_row_;
        auto it = index.find(line);
        return ctrl_arrow(it == index.end() ? nullptr : &it->second, from, forward, last);
    }
    // The line's non-empty positions, as the index would hold them for this sheet.
    std::set<uint32_t> filled;
    if (const CellStore* cs = get_sheet_cells(key)) {
        const formula::eval::CellBlock block = down_column ? formula::eval::CellBlock{1, line, kMaxRows, line}
                                                           : formula::eval::CellBlock{line, 1, line, kMaxCols};
        cs->visit_block(block, [&](uint32_t r, uint32_t c, const Variant& v) {
            if (!v.is_empty()) filled.insert(down_column ? r : c);
            return true;
        });
    }
    return ctrl_arrow(&filled, from, forward, last);
}

std::optional<Rect> Workbook::sheet_used_range(std::string_view name) const {
    const CellStore* c = get_sheet_cells(name);
    if (!c) return std::nullopt;
    std::optional<Rect> r;
    c->for_each([&](uint32_t row, uint32_t col, const CellContent& cell) {
        if (cell.value.is_empty()) return;
        if (!r) {
            r = Rect{row, col, row, col};
            return;
        }
        r->first_row = std::min(r->first_row, row);
        r->first_col = std::min(r->first_col, col);
        r->last_row = std::max(r->last_row, row);
        r->last_col = std::max(r->last_col, col);
    });
    return r;
}

namespace {

using Grid = std::vector<std::vector<Variant>>;

Grid transpose(Grid rows) {
    Grid cols;
    if (rows.empty()) return cols;
    size_t n = rows.front().size();
    cols.resize(n);
    for (auto& c : cols) c.reserve(rows.size());
    for (auto& r : rows)
        for (size_t k = 0; k < n; ++k) cols[k].push_back(std::move(r[k]));
    return cols;
}

}  // namespace

std::optional<Rect> Workbook::iteration_rect(std::string_view name, uint32_t first_row,
                                             std::optional<uint32_t> last_row, uint32_t first_col,
                                             std::optional<uint32_t> last_col, bool by_rows) const {
    auto used = sheet_used_range(name);
    if (!used && !(by_rows ? last_row : last_col)) return std::nullopt;
    uint32_t lr = last_row ? *last_row : used ? used->last_row : first_row;
    uint32_t lc = last_col ? *last_col : used ? used->last_col : first_col;
    if (lr < first_row || lc < first_col) return std::nullopt;
    return Rect{first_row, first_col, lr, lc};
}

Result<Grid> Workbook::iter_rows_values(std::string_view name, uint32_t first_row, std::optional<uint32_t> last_row,
                                        uint32_t first_col, std::optional<uint32_t> last_col) {
    auto r = iteration_rect(name, first_row, last_row, first_col, last_col, true);
    if (!r) return Grid{};
    return read_rect(name, r->first_row, r->first_col, r->last_row, r->last_col);
}

Result<Grid> Workbook::iter_cols_values(std::string_view name, uint32_t first_row, std::optional<uint32_t> last_row,
                                        uint32_t first_col, std::optional<uint32_t> last_col) {
    auto r = iteration_rect(name, first_row, last_row, first_col, last_col, false);
    if (!r) return Grid{};
    auto rows = read_rect(name, r->first_row, r->first_col, r->last_row, r->last_col);
    if (!rows) return rows;
    return transpose(std::move(*rows));
}

Result<uint32_t> Workbook::append_row_values(std::string_view key, const std::vector<Variant>& values) {
    const Sheet* s = sheet(key);
    if (!s) return fail(detail::sheet_key_not_found(key));
    uint32_t target;
    if (s->content.append_cursor) {
        target = *s->content.append_cursor;
    } else {
        uint32_t last = 0;
        s->content.cells.for_each([&](uint32_t r, uint32_t, const CellContent& c) {
            if (!c.value.is_empty()) last = std::max(last, r);
        });
        target = last + 1;
    }
    bool any = std::any_of(values.begin(), values.end(), [](const Variant& v) { return !v.is_empty(); });
    KV_TRY(write_rect(key, target, 1, Grid{values}));
    sheet_mut(key)->content.append_cursor = any ? target + 1 : target;
    return target;
}

// ---- Spills ----

void Workbook::clear_spill_for_anchor(std::string_view key, uint32_t row, uint32_t col, std::vector<CellCoord>& out) {
    Sheet* s = sheet_mut(key);
    if (!s) return;
    // The file's array-formula record describes the rectangle being cleared: it goes too (the
    // spill run keeps it across its own clearing).
    s->content.array_formulas.erase(CellCoord{row, col});
    auto it = s->content.spills.find(CellCoord{row, col});
    if (it == s->content.spills.end()) return;
    SpillRect rect = it->second;
    s->content.spills.erase(it);
    if (rect.rows > 0 && rect.cols > 0) {
        uint64_t last_row = std::min<uint64_t>(uint64_t(rect.anchor_row) + rect.rows - 1, UINT32_MAX);
        uint64_t last_col = std::min<uint64_t>(uint64_t(rect.anchor_col) + rect.cols - 1, UINT32_MAX);
        std::vector<CellCoord> present;
        s->content.cells.visit_rect(rect.anchor_row, rect.anchor_col, static_cast<uint32_t>(last_row),
                                    static_cast<uint32_t>(last_col), [&](uint32_t r, uint32_t c, const CellContent&) {
                                        if (r != rect.anchor_row || c != rect.anchor_col) present.push_back({r, c});
                                        return true;
                                    });
        for (const CellCoord& p : present) {
            s->content.cells.erase(p.row, p.col);
            out.push_back(p);
        }
    }
    tiles_.drop_sheet(std::string(key));
}

namespace {

bool spill_contains(const SpillRect& s, const CellCoord& c) {
    return s.rows > 0 && s.cols > 0 && c.row >= s.anchor_row && c.col >= s.anchor_col &&
           uint64_t(c.row) < uint64_t(s.anchor_row) + s.rows && uint64_t(c.col) < uint64_t(s.anchor_col) + s.cols;
}

}  // namespace

void Workbook::clear_spills_overlapping_changes(std::string_view key, std::vector<CellCoord>& positions) {
    const Sheet* s = sheet(key);
    if (!s || s->content.spills.empty()) return;
    std::vector<CellCoord> anchors;
    size_t n = positions.size();
    for (const auto& [anchor, rect] : s->content.spills) {
        for (size_t i = 0; i < n; ++i)
            if (spill_contains(rect, positions[i])) {
                anchors.push_back(anchor);
                break;
            }
    }
    if (anchors.empty()) return;
    Sheet* own = sheet_mut(key);
    for (const CellCoord& a : anchors) {
        // An anchor the write leaves in place keeps its file's dynamic-array record (over the
        // anchor alone, as a blocked spill is stored), so that it is saved as a dynamic array
        // and spills again once its area is free. A written anchor loses it with its formula.
        std::optional<ArrayFormula> kept;
        if (auto it = own->content.array_formulas.find(a); it != own->content.array_formulas.end() && it->second.dynamic &&
                                                           std::find(positions.begin(), positions.begin() + n, a) ==
                                                               positions.begin() + n)
            kept = it->second;
        clear_spill_for_anchor(key, a.row, a.col, positions);
        if (kept) {
            kept->ref = Rect{a.row, a.col, a.row, a.col};
            own->content.array_formulas[a] = *kept;
        }
    }
    // Each anchor still holds its first element but no longer spills: the next recalculation
    // evaluates every formula, so that the anchor spills again or, where the written cell now
    // blocks its area, shows #SPILL!. A changed cell only marks the formulas that read it, and
    // nothing reads the anchor's own spill cells on its behalf.
    own->content.plan.reset();
    own->content.dirty.clear();
    full_recalc_required = true;
}

void Workbook::mark_formula_dependents(std::string_view key, const std::vector<CellCoord>& positions) {
    Sheet* s = sheet_mut(key);
    if (!s || !s->content.plan) return;
    s->content.plan->collect_dependents(positions, s->content.dirty);
}

}  // namespace korvane::model
