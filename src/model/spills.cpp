// Dynamic-array spills: the spill run recalculates every sheet and writes each formula's array
// value out into the rectangle right of and below the formula's cell. A rectangle that is not
// free leaves its formula showing #SPILL! (the array waits for a later run); a legacy array
// formula of a loaded file fills its fixed rectangle. Only a failure of the run itself
// (cancellation, a budget) ends it, and then the snapshot taken before it is put back.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "base/numtext.hpp"
#include "formula/parser.hpp"
#include "model/recalc.hpp"

namespace korvane::model {

namespace {

// Rounds of recalculating and spilling after the first pass over the sheets: a spill changes
// cells that other formulas read, which may give them arrays of their own to spill.
constexpr int kMaxSpillRounds = 8;

uint64_t last_row_of(const SpillRect& r) { return uint64_t(r.anchor_row) + r.rows - 1; }
uint64_t last_col_of(const SpillRect& r) { return uint64_t(r.anchor_col) + r.cols - 1; }
bool is_empty_rect(const SpillRect& r) { return r.rows == 0 || r.cols == 0; }

std::string coord_text(uint64_t row, uint64_t col) {
    std::string t;
    append_uint(t, row);
    t += ':';
    append_uint(t, col);
    return t;
}

// Formula cells evaluated since their sheet last spilled, by sheet key.
using FreshCells = std::map<std::string, std::set<CellCoord>, std::less<>>;

void note_fresh(FreshCells& fresh, const EvaluatedCells& evaluated) {
    for (const auto& [key, cell] : evaluated) fresh[key].insert(cell);
}

// A formula cell whose result is written out now.
struct Candidate {
    CellCoord cell;
    std::string text;
    std::shared_ptr<const FormulaExpr> formula;  // none when the text does not parse
    Variant value;                               // the array (a legacy formula's result may be a scalar)
    std::optional<ArrayFormula> record;          // the file's record, kept across the clearing
    bool waiting = false;                        // the value waits in blocked_spills, not in the cell
    bool fixed() const { return record && !record->dynamic; }
};

// The element of a legacy array formula's result for the cell (i, j) of its rectangle: a
// scalar fills the rectangle, a single row repeats down and a single column across, cells past
// the array show #N/A, and an element that is nothing (an empty cell read) shows 0.
Variant fitted_element(const Variant& v, uint64_t i, uint64_t j) {
    if (!v.is_array()) return v.is_empty() ? Variant::integer(0) : v;
    const uint64_t rows = v.array_rows(), cols = v.array_cols();
    if (rows == 0 || cols == 0) return Variant::error(types::ExcelError::NA);
    const uint64_t r = rows == 1 ? 0 : i, c = cols == 1 ? 0 : j;
    if (r >= rows || c >= cols) return Variant::error(types::ExcelError::NA);
    const Variant& e = v.as_array()[r * cols + c];
    return e.is_empty() ? Variant::integer(0) : e;
}

// The shape of a candidate's array (one row when no rule gives one). A text that the plain
// parser refuses still made a shaped array: a sheet-prefixed sheet name (Data!Units) is
// rewritten before a recalculation parses it, and its range keeps its rows and columns.
std::pair<uint64_t, uint64_t> array_shape(const Workbook& wb, const CellStore& cells, const Candidate& c) {
    const size_t n = c.value.is_array() ? c.value.as_array().size() : 0;
    std::optional<std::pair<uint64_t, uint64_t>> shape;
    const SheetCellsLookup sheets = [&wb](std::string_view name) -> const formula::eval::CellSource* {
        return wb.get_sheet_cells(name);
    };
    if (c.formula && n) shape = formula_spill_shape(*c.formula, cells, c.value, sheets);
    else if (n) shape = std::pair<uint64_t, uint64_t>{c.value.array_rows(), c.value.array_cols()};
    if (!shape) shape = n == 0 ? std::pair<uint64_t, uint64_t>{0, 0} : std::pair<uint64_t, uint64_t>{1, n};
    return *shape;
}

// The rectangle a candidate fills: a legacy formula's recorded rectangle, else the shape of
// its array.
Result<SpillRect> candidate_rect(const Workbook& wb, const CellStore& cells, const Candidate& c) {
    if (c.fixed()) return SpillRect::make(c.cell.row, c.cell.col, c.record->ref.rows(), c.record->ref.cols());
    const auto shape = array_shape(wb, cells, c);
    return SpillRect::make(c.cell.row, c.cell.col, shape.first, shape.second);
}

// Whether every cell of the rectangle but the anchor is free on the sheet (no cell, or one
// without a formula whose value is Empty); else the failure that names the first cell that is
// not. The anchor's own previous spill counts as free.
Status check_spill_rect(const Workbook& wb, std::string_view key, const SpillRect& rect) {
    if (is_empty_rect(rect)) return {};
    // A spill must stay inside the sheet: the first cell outside it, row-major, is named.
    if (last_col_of(rect) > kMaxCols) {
        KV_TRY(check_cell_bounds(rect.anchor_row, std::max<uint64_t>(rect.anchor_col, kMaxCols + 1)));
    }
    if (last_row_of(rect) > kMaxRows) {
        KV_TRY(check_cell_bounds(std::max<uint64_t>(rect.anchor_row, kMaxRows + 1), rect.anchor_col));
    }
    const Sheet* s = wb.sheet(key);
    if (!s) return {};
    const SheetContent& content = s->content;
    const CellCoord anchor{rect.anchor_row, rect.anchor_col};
    const SpillRect* own = nullptr;
    if (auto it = content.spills.find(anchor); it != content.spills.end()) own = &it->second;
    std::optional<CellCoord> occupied;
    content.cells.visit_rect(rect.anchor_row, rect.anchor_col, uint32_t(last_row_of(rect)), uint32_t(last_col_of(rect)),
                             [&](uint32_t r, uint32_t c, const CellContent& cell) {
                                 if (r == anchor.row && c == anchor.col) return true;
                                 if (own && !is_empty_rect(*own) && r >= own->anchor_row && c >= own->anchor_col &&
                                     r <= last_row_of(*own) && c <= last_col_of(*own))
                                     return true;
                                 if (!cell.has_formula() && cell.value.is_empty()) return true;
                                 occupied = CellCoord{r, c};
                                 return false;
                             });
    if (occupied)
        return fail(FailureCode::Spill, "#SPILL!: target cell " + coord_text(occupied->row, occupied->col) + " is occupied");
    return {};
}

// Whether the rectangle stays clear of every other anchor's spill (cells a spill holds count as
// taken even where its element is Empty); else the failure naming both anchors. No spill of the
// sheet is more than `tallest` rows high, so only anchors from that many rows above the
// rectangle down to its last row can reach it: the walk over the anchors, ordered by row, starts
// and ends there instead of visiting every spill of the sheet for every new one.
Status check_spill_overlap(const SheetContent& content, const SpillRect& rect, uint64_t tallest) {
    if (is_empty_rect(rect)) return {};
    const CellCoord anchor{rect.anchor_row, rect.anchor_col};
    const uint64_t first_row = tallest < rect.anchor_row ? rect.anchor_row - tallest + 1 : 0;
    for (auto it = content.spills.lower_bound(CellCoord{uint32_t(first_row), 0});
         it != content.spills.end() && it->first.row <= last_row_of(rect); ++it) {
        const auto& [other, r] = *it;
        if (other == anchor || is_empty_rect(r)) continue;
        if (r.anchor_row <= last_row_of(rect) && rect.anchor_row <= last_row_of(r) && r.anchor_col <= last_col_of(rect) &&
            rect.anchor_col <= last_col_of(r)) {
            const CellCoord first = std::min(other, anchor), second = std::max(other, anchor);
            return fail(FailureCode::Spill, "#SPILL!: array anchors " + coord_text(first.row, first.col) + " and " +
                                                coord_text(second.row, second.col) + " overlap");
        }
    }
    return {};
}

// The parsed tree of an anchor's formula text, through the sheet's formula map.
std::shared_ptr<const FormulaExpr> parsed_formula(SheetContent& content, CellCoord cell, const std::string& text) {
    if (const FormulaEntry* e = content.formulas.find(cell.row, cell.col); e && e->text == text) return e->parsed;
    std::shared_ptr<const FormulaExpr> tree;
    if (auto parsed = formula::parser::parse(text)) tree = std::make_shared<const FormulaExpr>(std::move(*parsed));
    content.formulas.set(cell.row, cell.col, FormulaEntry{text, tree});
    return tree;
}

// Writes out the results of the sheet's formulas that need it: every formula cell holding an
// array, every blocked formula waiting with its array, and every legacy array formula that was
// evaluated since the sheet last spilled (`fresh`, consumed here). A spilled anchor that was
// evaluated and no longer holds an array loses its spill. Returns whether any cell changed.
bool materialize_sheet_spills(Workbook& wb, const std::string& key, std::set<CellCoord>& fresh,
                              FormulaFailures* failures) {
    Sheet* s = wb.sheet_mut(key);
    if (!s) return false;
    SheetContent& content = s->content;

    std::vector<Candidate> candidates;
    std::vector<CellCoord> stale_spills;  // evaluated anchors whose value is no longer an array
    content.cells.for_each_formula([&](uint32_t r, uint32_t c, const CellContent& cell) {
        const CellCoord at{r, c};
        const bool evaluated = fresh.count(at) != 0;
        std::optional<ArrayFormula> record;
        if (auto it = content.array_formulas.find(at); it != content.array_formulas.end()) record = it->second;
        if (cell.value.is_array()) {
            candidates.push_back({at, cell.formula(), nullptr, Variant(), std::move(record)});
            return;
        }
        if (!evaluated) {
            auto b = content.blocked_spills.find(at);
            if (b != content.blocked_spills.end() && b->second.formula == cell.formula() && cell.value.is_error() &&
                cell.value.as_error() == types::ExcelError::Spill)
                candidates.push_back({at, cell.formula(), nullptr, Variant(), std::move(record), true});
            return;
        }
        if (record && !record->dynamic) {
            candidates.push_back({at, cell.formula(), nullptr, Variant(), std::move(record)});
            return;
        }
        if (content.spills.count(at)) stale_spills.push_back(at);
    });
    // Each result is moved out of where it waits rather than copied: every candidate's anchor
    // cell is written below (its first element, #SPILL! or Empty), and a waiting array is either
    // stored again or dropped. The walk above only reads, so the values are taken here.
    for (Candidate& c : candidates) {
        if (c.waiting) c.value = std::move(content.blocked_spills.find(c.cell)->second.value);
        else c.value = std::move(content.cells.find_mut(c.cell.row, c.cell.col)->value);
    }
    for (const CellCoord& c : fresh) content.blocked_spills.erase(c);
    fresh.clear();
    if (candidates.empty() && stale_spills.empty()) return false;
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.cell < b.cell; });
    for (Candidate& c : candidates) c.formula = parsed_formula(content, c.cell, c.text);

    // Every old rectangle goes first, so that anchors whose spills change places do not block
    // each other with their previous results; then the arrays are written in row-major order,
    // each onto cells that are free at its turn.
    //
    // The cells written are recorded as changed and their dependent formulas marked dirty a
    // batch at a time (one anchor's rectangle), so that the list of positions and the marking's
    // own bookkeeping stay the size of one spill rather than of every spill of the sheet; the
    // dirty set that results is the same as marking them all at once.
    std::vector<CellCoord> changed;
    bool any_changed = false;
    auto flush_changed = [&]() {
        if (changed.empty()) return;
        any_changed = true;
        for (const CellCoord& p : changed) content.changed.set(p.row, p.col, Present{});
        wb.mark_formula_dependents(key, changed);
        changed.clear();
    };
    for (const CellCoord& at : stale_spills) {
        std::optional<ArrayFormula> record;
        if (auto it = content.array_formulas.find(at); it != content.array_formulas.end()) record = it->second;
        wb.clear_spill_for_anchor(key, at.row, at.col, changed);
        if (record) content.array_formulas[at] = *record;
        // The anchor itself changed too: formulas that read its spill (A1#) now read no area,
        // and only the anchor's cell ties them to it.
        changed.push_back(at);
        flush_changed();
    }
    for (const Candidate& c : candidates) {
        wb.clear_spill_for_anchor(key, c.cell.row, c.cell.col, changed);
        flush_changed();
    }
    uint64_t tallest = 0;  // the most rows of any spill on the sheet
    for (const auto& [at, r] : content.spills) tallest = std::max(tallest, r.rows);

    for (Candidate& c : candidates) {
        if (c.fixed() && c.value.is_array()) {
            // The array is fitted into the fixed rectangle by its own rows and columns.
            const auto shape = array_shape(wb, content.cells, c);
            if (shape.first * shape.second == c.value.as_array().size()) c.value.set_array_shape(shape.first, shape.second);
        }
        Result<SpillRect> rect = candidate_rect(wb, content.cells, c);
        Status free = rect ? check_spill_rect(wb, key, *rect) : Status(fail(std::move(rect.error())));
        if (free) free = check_spill_overlap(content, *rect, tallest);
        if (!free) {
            // Blocked: the formula shows #SPILL! and keeps its array for a later run.
            content.cells.set(c.cell.row, c.cell.col, CellContent(Variant::error(types::ExcelError::Spill), c.text));
            changed.push_back(c.cell);
            flush_changed();
            if (c.record) {
                if (c.record->dynamic) c.record->ref = Rect{c.cell.row, c.cell.col, c.cell.row, c.cell.col};
                content.array_formulas[c.cell] = *c.record;
            }
            if (failures) (*failures)[{key, c.cell}] = Failure(std::move(free.error().text()), FailureCode::Spill);
            content.blocked_spills[c.cell] = BlockedSpill{std::move(c.text), std::move(c.value)};
            continue;
        }
        content.blocked_spills.erase(c.cell);
        if (failures) {
            auto f = failures->find({key, c.cell});
            if (f != failures->end() && f->second.is(FailureCode::Spill)) failures->erase(f);
        }
        if (!is_empty_rect(*rect)) {
            // The candidate owns its array, so a dynamic spill moves the elements into the cells.
            types::VariantList* items = c.value.is_array() ? &c.value.as_array() : nullptr;
            const size_t count = items ? items->size() : 0;
            size_t k = 0;
            for (uint64_t i = 0; i < rect->rows; ++i)
                for (uint64_t j = 0; j < rect->cols; ++j, ++k) {
                    const uint32_t r = uint32_t(rect->anchor_row + i), col = uint32_t(rect->anchor_col + j);
                    Variant v = c.fixed() ? fitted_element(c.value, i, j) : k < count ? std::move((*items)[k]) : Variant();
                    if (i == 0 && j == 0) content.cells.set(r, col, CellContent(std::move(v), c.text));
                    else content.cells.set(r, col, CellContent(std::move(v)));
                    changed.push_back({r, col});
                }
            content.spills[c.cell] = *rect;
            tallest = std::max(tallest, rect->rows);
            c.value = Variant();  // its elements are in the cells now: the list goes at once
        } else {
            content.cells.set(c.cell.row, c.cell.col, CellContent(Variant(), c.text));
            changed.push_back(c.cell);
        }
        flush_changed();
        if (c.record) {
            if (c.record->dynamic && !is_empty_rect(*rect))
                c.record->ref = Rect{rect->anchor_row, rect->anchor_col, uint32_t(last_row_of(*rect)),
                                     uint32_t(last_col_of(*rect))};
            content.array_formulas[c.cell] = *c.record;
        }
    }
    wb.cell_index_stale = true;
    content.append_cursor.reset();
    wb.dirty_tracking_valid = true;
    wb.drop_sheet_tiles(key);
    return any_changed;
}

}  // namespace

Status plan_spill_rect(const Workbook& wb, const SpillRect& rect) { return check_spill_rect(wb, wb.active(), rect); }

std::optional<std::string> spill_text_scalar(const Variant& v) {
    switch (v.tag()) {
        case types::Tag::Integer: {
            std::string t;
            append_int(t, v.as_integer());
            return t;
        }
        case types::Tag::Float:
            if (!std::isfinite(v.as_float())) return std::nullopt;
            return float_display(v.as_float());
        case types::Tag::Str: return v.as_str();
        case types::Tag::Boolean: return std::string(v.as_boolean() ? "TRUE" : "FALSE");
        case types::Tag::Empty: return std::string();
        default: return std::nullopt;
    }
}

Status recalculate_all_with_spills(Workbook& wb, CancelFlag cancel, FormulaFailures* failures) {
    EditHistoryState snapshot = wb.capture_edit_history();
    const std::string remembered = wb.active();
    const FormulaFailures failures_before = failures ? *failures : FormulaFailures{};
    FreshCells fresh;
    auto run = [&]() -> Status {
        const std::vector<std::string> order = wb.order();
        for (const std::string& key : order) {
            KV_TRY(recalc_stop_check(cancel));
            if (!wb.has_sheet(key)) continue;
            KV_TRY(wb.set_active_sheet(key));
            EvaluatedCells evaluated;
            KV_TRY(recalculate_all(wb, cancel, &evaluated, failures));
            note_fresh(fresh, evaluated);
            materialize_sheet_spills(wb, key, fresh[key], failures);
        }
        // What the spills changed is recalculated; formulas that read them may spill in turn,
        // and an anchor that now gives a plain value loses its spill. The cells written here are
        // spilled values only: formulas that build references are not evaluated again for them
        // (each round would give their arrays again and never settle).
        for (int round = 0;; ++round) {
            EvaluatedCells evaluated;
            KV_TRY(recalculate_all(wb, cancel, &evaluated, failures, false));
            note_fresh(fresh, evaluated);
            if (round == kMaxSpillRounds) break;
            bool changed = false;
            for (const std::string& key : order) {
                KV_TRY(recalc_stop_check(cancel));
                if (!wb.has_sheet(key)) continue;
                changed = materialize_sheet_spills(wb, key, fresh[key], failures) || changed;
            }
            if (!changed) break;
        }
        return {};
    };
    Status st = run();
    (void)wb.set_active_sheet(remembered);
    if (!st) {
        wb.restore_edit_history(std::move(snapshot));
        if (failures) *failures = failures_before;
    }
    return st;
}

}  // namespace korvane::model
