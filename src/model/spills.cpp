// Dynamic-array spills: the spill run recalculates every sheet and writes each formula's array
// value out into the rectangle right of and below the formula's cell, after checking that
// every rectangle is free and that no two overlap. The run is all or nothing: a failure puts
// back the snapshot taken before it.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "base/numtext.hpp"
#include "formula/parser.hpp"
#include "model/recalc.hpp"

namespace korvane::model {

namespace {

bool canceled(CancelFlag cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

uint64_t last_row_of(const SpillRect& r) { return uint64_t(r.anchor_row) + r.rows - 1; }
uint64_t last_col_of(const SpillRect& r) { return uint64_t(r.anchor_col) + r.cols - 1; }
bool is_empty_rect(const SpillRect& r) { return r.rows == 0 || r.cols == 0; }

bool rects_overlap(const SpillRect& a, const SpillRect& b) {
    return a.anchor_row <= last_row_of(b) && b.anchor_row <= last_row_of(a) && a.anchor_col <= last_col_of(b) &&
           b.anchor_col <= last_col_of(a);
}

std::string coord_text(uint64_t row, uint64_t col) {
    std::string t;
    append_uint(t, row);
    t += ':';
    append_uint(t, col);
    return t;
}

struct Candidate {
    CellCoord cell;
    std::shared_ptr<const FormulaExpr> formula;  // none when the text does not parse
};

// The rectangle of a candidate's current value.
Result<SpillRect> candidate_rect(const Workbook& wb, const CellStore& cells, const Candidate& c) {
    const CellContent* cell = cells.find(c.cell.row, c.cell.col);
    const size_t n = cell && cell->value.is_array() ? cell->value.as_array().size() : 0;
    std::optional<std::pair<uint64_t, uint64_t>> shape;
    const SheetCellsLookup sheets = [&wb](std::string_view name) -> const formula::eval::CellSource* {
        return wb.get_sheet_cells(name);
    };
    if (c.formula && cell) shape = formula_spill_shape(*c.formula, cells, cell->value, sheets);
    if (!shape) shape = n == 0 ? std::pair<uint64_t, uint64_t>{0, 0} : std::pair<uint64_t, uint64_t>{1, n};
    return SpillRect::make(c.cell.row, c.cell.col, shape->first, shape->second);
}

// Writes the spills of the active sheet; `spilled` receives the anchors whose spill it recorded.
Status materialize_active_sheet_spills(Workbook& wb, std::set<CellCoord>& spilled) {
    const std::string key = wb.active();
    Sheet* s = wb.sheet_mut(key);
    if (!s) return {};
    SheetContent& content = s->content;

    // Candidates, row-major: formula cells holding an Array.
    std::vector<Candidate> candidates;
    content.cells.for_each([&](uint32_t r, uint32_t c, const CellContent& cell) {
        if (cell.has_formula() && cell.value.is_array()) candidates.push_back({{r, c}, nullptr});
    });
    if (candidates.empty()) return {};
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.cell < b.cell; });
    for (Candidate& c : candidates) {
        const std::string& text = content.cells.find(c.cell.row, c.cell.col)->formula();
        if (const FormulaEntry* e = content.formulas.find(c.cell.row, c.cell.col); e && e->text == text) {
            c.formula = e->parsed;
        } else if (auto tree = formula::parser::parse(text)) {
            c.formula = std::make_shared<const FormulaExpr>(std::move(*tree));
            content.formulas.set(c.cell.row, c.cell.col, FormulaEntry{text, c.formula});
        } else {
            content.formulas.set(c.cell.row, c.cell.col, FormulaEntry{text, nullptr});
        }
    }

    // Plan every rectangle before writing anything.
    std::vector<SpillRect> planned;
    planned.reserve(candidates.size());
    for (const Candidate& c : candidates) {
        KV_ASSIGN(rect, candidate_rect(wb, content.cells, c));
        KV_TRY(plan_spill_rect(wb, rect));
        planned.push_back(rect);
    }
    for (size_t i = 0; i < planned.size(); ++i) {
        if (is_empty_rect(planned[i])) continue;
        for (size_t j = i + 1; j < planned.size(); ++j) {
            if (is_empty_rect(planned[j])) continue;
            if (rects_overlap(planned[i], planned[j]))
                return fail("#SPILL!: array anchors " + coord_text(planned[i].anchor_row, planned[i].anchor_col) + " and " +
                            coord_text(planned[j].anchor_row, planned[j].anchor_col) + " overlap");
        }
    }

    for (const Candidate& c : candidates) {
        KV_ASSIGN(rect, candidate_rect(wb, content.cells, c));
        KV_TRY(plan_spill_rect(wb, rect));
        std::vector<CellCoord> changed;
        wb.clear_spill_for_anchor(key, c.cell.row, c.cell.col, changed);
        const CellContent* anchor = content.cells.find(c.cell.row, c.cell.col);
        std::string text = anchor && anchor->has_formula() ? anchor->formula() : std::string();
        Variant value = anchor ? anchor->value : Variant();
        if (!is_empty_rect(rect)) {
            const types::VariantList items = value.is_array() ? value.as_array() : types::VariantList{};
            size_t k = 0;
            for (uint64_t i = 0; i < rect.rows; ++i)
                for (uint64_t j = 0; j < rect.cols; ++j, ++k) {
                    const uint32_t r = uint32_t(rect.anchor_row + i), col = uint32_t(rect.anchor_col + j);
                    Variant v = k < items.size() ? items[k] : Variant();
                    if (i == 0 && j == 0) content.cells.set(r, col, CellContent(std::move(v), text));
                    else content.cells.set(r, col, CellContent(std::move(v)));
                    changed.push_back({r, col});
                }
        } else {
            content.cells.set(c.cell.row, c.cell.col, CellContent(Variant(), text));
            changed.push_back(c.cell);
        }
        wb.cell_index_stale = true;
        content.append_cursor.reset();
        for (const CellCoord& p : changed) content.changed.set(p.row, p.col, Present{});
        wb.dirty_tracking_valid = true;
        wb.mark_formula_dependents(key, changed);
        wb.drop_sheet_tiles(key);
        if (is_empty_rect(rect)) {
            content.spills.erase(c.cell);
        } else {
            content.spills[c.cell] = rect;
            spilled.insert(c.cell);
        }
    }
    return {};
}

}  // namespace

Status plan_spill_rect(const Workbook& wb, const SpillRect& rect) {
    if (is_empty_rect(rect)) return {};
    // A spill must stay inside the sheet: the first cell outside it, row-major, is named.
    if (last_col_of(rect) > kMaxCols) return check_cell_bounds(rect.anchor_row, std::max<uint64_t>(rect.anchor_col, kMaxCols + 1));
    if (last_row_of(rect) > kMaxRows) return check_cell_bounds(std::max<uint64_t>(rect.anchor_row, kMaxRows + 1), rect.anchor_col);
    const Sheet* s = wb.sheet(wb.active());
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
    if (occupied) return fail("#SPILL!: target cell " + coord_text(occupied->row, occupied->col) + " is occupied");
    return {};
}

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

Status recalculate_all_with_spills(Workbook& wb, CancelFlag cancel) {
    EditHistoryState snapshot = wb.capture_edit_history();
    const std::string remembered = wb.active();
    std::map<std::string, std::set<CellCoord>> spilled;  // anchors spilled by this run
    auto run = [&]() -> Status {
        const std::vector<std::string> order = wb.order();
        for (const std::string& key : order) {
            if (canceled(cancel)) return fail(std::string(kRecalcCanceled));
            if (!wb.has_sheet(key)) continue;
            KV_TRY(wb.set_active_sheet(key));
            KV_TRY(recalculate_all(wb, cancel));
            KV_TRY(materialize_active_sheet_spills(wb, spilled[key]));
        }
        EvaluatedCells evaluated;
        KV_TRY(recalculate_all(wb, cancel, &evaluated));
        // A formula that read an anchor before the anchor spilled saw the whole array and may
        // have spilled an array of its own; once the last pass gives it a plain value, that
        // spill is not its result: its cells go, and what reads them is brought up to date.
        bool cleared = false;
        for (const auto& [key, cell] : evaluated) {
            auto it = spilled.find(key);
            if (it == spilled.end() || !it->second.count(cell)) continue;
            const CellStore* cells = wb.get_sheet_cells(key);
            const CellContent* anchor = cells ? cells->find(cell.row, cell.col) : nullptr;
            if (!anchor || anchor->value.is_array()) continue;
            std::vector<CellCoord> gone;
            wb.clear_spill_for_anchor(key, cell.row, cell.col, gone);
            Sheet& s = *wb.sheet_mut(key);
            for (const CellCoord& p : gone) s.content.changed.set(p.row, p.col, Present{});
            wb.cell_index_stale = true;
            wb.mark_formula_dependents(key, gone);
            cleared = true;
        }
        if (cleared) KV_TRY(recalculate_all(wb, cancel));
        return {};
    };
    Status st = run();
    if (!st) {
        (void)wb.set_active_sheet(remembered);
        wb.restore_edit_history(std::move(snapshot));
        return st;
    }
    (void)wb.set_active_sheet(remembered);
    return {};
}

}  // namespace korvane::model
