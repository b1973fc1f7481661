// Row and column insertion and deletion: argument checks, the order of the shifting steps, the
// formula texts and defined names of the whole workbook, and the cells of the edited sheet.
//
// The edited sheet's cells are rewritten and moved in one pass that builds a new cell store; the
// other sheets' formula texts are rewritten in place (blocks without a changed formula stay
// shared), and a formula on another sheet is parsed only when its text can name the edited
// sheet.
#include "model/replay_keys.hpp"
#include "model/structural_edits.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "formula/rewrite.hpp"
#include "model/model_internal.hpp"
#include "model/structural_internal.hpp"
#include "reader/reader.hpp"

namespace korvane::model {

uint32_t axis_limit(Axis axis) noexcept { return axis == Axis::Rows ? kMaxRows : kMaxCols; }

std::optional<uint32_t> shift_point(uint32_t x, Axis axis, const StructuralEdit& edit) noexcept {
    if (edit.count == 0 || x < edit.at) return x;
    if (edit.kind == StructuralEdit::Kind::Insert) {
        uint64_t to = uint64_t(x) + edit.count;
        if (to > axis_limit(axis)) return std::nullopt;
        return uint32_t(to);
    }
    uint64_t band_end = uint64_t(edit.at) + edit.count;  // first number after the band
    if (x < band_end) return std::nullopt;
    return uint32_t(x - edit.count);
}

std::optional<std::pair<uint32_t, uint32_t>> shift_span(uint32_t near, uint32_t far, Axis axis,
                                                        const StructuralEdit& edit) noexcept {
    if (edit.count == 0) return std::pair{near, far};
    if (edit.kind == StructuralEdit::Kind::Insert) {
        const uint64_t limit = axis_limit(axis);
        uint64_t n = near >= edit.at ? uint64_t(near) + edit.count : near;
        uint64_t f = far >= edit.at ? uint64_t(far) + edit.count : far;
        if (n > limit) return std::nullopt;
        return std::pair{uint32_t(n), uint32_t(std::min(f, limit))};
    }
    const uint64_t band_end = uint64_t(edit.at) + edit.count;
    uint64_t n = near < edit.at ? near : (near < band_end ? edit.at : near - edit.count);
    int64_t f = far < edit.at ? int64_t(far) : (far < band_end ? int64_t(edit.at) - 1 : int64_t(far) - edit.count);
    if (f < int64_t(n)) return std::nullopt;
    return std::pair{uint32_t(n), uint32_t(f)};
}

std::optional<std::pair<uint32_t, uint32_t>> shift_area_span(uint32_t near, uint32_t far, Axis axis,
                                                             const StructuralEdit& edit) noexcept {
    const uint32_t limit = axis_limit(axis);
    if (edit.count == 0) return std::pair{near, far};
    if (near == 1 && far == limit) {
        // Deleting every row (or column) deletes the area.
        if (edit.kind == StructuralEdit::Kind::Delete && edit.at == 1 && edit.count >= limit) return std::nullopt;
        return std::pair{near, far};
    }
    if (edit.kind == StructuralEdit::Kind::Insert && near <= far && uint64_t(edit.at) == uint64_t(far) + 1)
        return std::pair{near, uint32_t(std::min<uint64_t>(uint64_t(far) + edit.count, limit))};
    return shift_span(near, far, axis, edit);
}

namespace detail {

formula::rewrite::StructuralEdit to_rewrite_edit(Axis axis, const StructuralEdit& edit) {
    formula::rewrite::StructuralEdit e;
    e.rows = axis == Axis::Rows;
    e.deletes = edit.kind == StructuralEdit::Kind::Delete;
    e.at = edit.at;
    e.count = edit.count;
    e.cross_first = edit.cross_first;
    e.cross_last = edit.cross_last;
    return e;
}

// The rewritten text of a formula; with keep_equals (a cell formula) everything around the
// references as it was, else the rewriter's trimmed text without '='. None when nothing
// changed or the text does not parse.
std::optional<std::string> shifted_formula(const std::string& text, std::string_view formula_sheet,
                                           std::string_view edited_sheet, const formula::rewrite::StructuralEdit& e,
                                           bool keep_equals) {
    auto r = formula::rewrite::shift_references(text, formula_sheet, edited_sheet, e);
    if (!r || !r->has_value()) return std::nullopt;
    // A cell formula changes only in its references: its blanks and '=' stay as they were.
    if (keep_equals) return formula::rewrite::with_original_surroundings(text, **r);
    return std::move(**r);
}

}  // namespace detail

namespace {

constexpr std::string_view kInvalidCall = "Invalid procedure call or argument";

// Whether a formula on another sheet can name the edited sheet: it holds a '!' and, when the
// key is ASCII, the key's letters in any case. Anything else is parsed to be sure.
class QualifierFilter {
public:
    explicit QualifierFilter(std::string_view key) : key_(key) {
        ascii_ = std::all_of(key_.begin(), key_.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    }
    bool may_name(const std::string& text) const {
        if (text.find('!') == std::string::npos) return false;
        if (!ascii_ || key_.empty()) return true;
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        auto it = std::search(text.begin(), text.end(), key_.begin(), key_.end(),
                              [&](char a, char b) { return lower(a) == b; });
        return it != text.end();
    }

private:
    std::string_view key_;
    bool ascii_ = true;
};

// Whether a row edit at `at` can change the formula: a reference moves only when one of its row
// numbers is at least `at`, and every row number is written as a run of digits, so a text whose
// digit runs all stay below `at` (numbers and texts included) has nothing to shift. Column edits
// are always parsed: function names read like column letters.
bool may_reach(const std::string& text, Axis axis, uint32_t at) {
    if (axis != Axis::Rows) return true;
    uint64_t run = 0;
    bool in_run = false;
    for (char ch : text) {
        if (ch >= '0' && ch <= '9') {
            run = std::min<uint64_t>(run * 10 + uint64_t(ch - '0'), uint64_t(1) << 40);
            in_run = true;
        } else {
            if (in_run && run >= at) return true;
            run = 0;
            in_run = false;
        }
    }
    return in_run && run >= at;
}

// Formula texts of every sheet but `skip` (the edited sheet, whose cells the move rewrites).
// The new texts are gathered first and then stored in place, so only the lines holding a
// changed formula are written (and copied first when an undo snapshot shares them).
void rewrite_other_sheets(Workbook& wb, std::string_view key, Axis axis, const StructuralEdit& edit,
                          std::optional<std::string_view> skip) {
    if (edit.count == 0) return;  // a zero count leaves every formula as it is
    const auto e = detail::to_rewrite_edit(axis, edit);
    const QualifierFilter filter(key);
    struct Change {
        uint32_t row, col;
        std::string text;
    };
    std::vector<Change> changes;
    for (const auto& [k, sheet] : wb.sheets()) {
        if (skip && k == *skip) continue;
        const bool own = k == key;
        changes.clear();
        sheet.content.cells.for_each([&](uint32_t r, uint32_t c, const CellContent& cell) {
            if (!cell.has_formula()) return;
            if (!own && !filter.may_name(cell.formula())) return;
            if (!may_reach(cell.formula(), axis, edit.at)) return;
            if (auto t = detail::shifted_formula(cell.formula(), k, key, e, true)) changes.push_back({r, c, std::move(*t)});
        });
        if (changes.empty()) continue;
        Sheet* s = wb.sheet_mut(k);
        for (Change& ch : changes)
            if (CellContent* cell = s->content.cells.find_mut(ch.row, ch.col)) cell->set_formula(std::move(ch.text));
        // The sheet's cached plan holds the old trees; recalculation re-parses the changed texts.
        s->content.plan.reset();
    }
}

uint32_t coord(const types::CellCoord& c, Axis axis) { return axis == Axis::Rows ? c.row : c.col; }
Axis cross(Axis axis) { return axis == Axis::Rows ? Axis::Columns : Axis::Rows; }

// The first cell (row-major) holding a value or a formula that the insertion would push off
// the grid, with where it would land.
std::optional<std::pair<uint64_t, uint64_t>> first_pushed_off(const CellStore& cells, Axis axis, uint32_t at,
                                                              uint64_t count, const StructuralEdit& band) {
    const uint64_t limit = axis_limit(axis);
    if (count == 0) return std::nullopt;
    // Cells at or after `first` land past the edge.
    const uint64_t first64 = count >= limit ? 1 : limit - count + 1;
    const uint32_t first = uint32_t(std::max<uint64_t>(first64, at));
    std::optional<std::pair<uint64_t, uint64_t>> found;
    auto visit = [&](uint32_t r, uint32_t c, const CellContent& cell) {
        if (cell.value.is_empty() && !cell.has_formula()) return true;
        if (axis == Axis::Rows) found = std::pair{uint64_t(r) + count, uint64_t(c)};
        else found = std::pair{uint64_t(r), uint64_t(c) + count};
        return false;
    };
    const uint32_t cross_first = band.cross_first;
    if (axis == Axis::Rows) cells.visit_rect(first, cross_first, kMaxRows, std::min<uint32_t>(band.cross_last, kMaxCols), visit);
    else cells.visit_rect(cross_first, first, std::min<uint32_t>(band.cross_last, kMaxRows), kMaxCols, visit);
    return found;
}

// Spill records of the edited sheet: anchors by the point rule, extents by the span rule.
void shift_spills(SheetContent& content, Axis axis, const StructuralEdit& edit) {
    if (content.spills.empty() || edit.count == 0) return;
    std::map<CellCoord, SpillRect> out;
    for (const auto& [anchor, rect] : content.spills) {
        if (!edit.covers(coord(anchor, cross(axis)), uint32_t(std::min<uint64_t>(
                                                         uint64_t(coord(anchor, cross(axis))) +
                                                             (axis == Axis::Rows ? rect.cols : rect.rows) - 1,
                                                         UINT32_MAX)))) {
            out.emplace(anchor, rect);
            continue;
        }
        const uint32_t a = coord(anchor, axis);
        const uint64_t extent = axis == Axis::Rows ? rect.rows : rect.cols;
        if (extent == 0) continue;
        const uint64_t far64 = std::min<uint64_t>(uint64_t(a) + extent - 1, axis_limit(axis));
        auto moved_anchor = shift_point(a, axis, edit);
        auto span = shift_span(a, uint32_t(far64), axis, edit);
        if (!moved_anchor || !span || span->first != *moved_anchor) continue;
        SpillRect r = rect;
        CellCoord at = anchor;
        if (axis == Axis::Rows) {
            at.row = *moved_anchor;
            r.anchor_row = *moved_anchor;
            r.rows = uint64_t(span->second) - span->first + 1;
        } else {
            at.col = *moved_anchor;
            r.anchor_col = *moved_anchor;
            r.cols = uint64_t(span->second) - span->first + 1;
        }
        out.emplace(at, r);
    }
    content.spills = std::move(out);
}

// Array-formula records, by the same rules: a record whose anchor is deleted, or whose
// rectangle no longer starts at the anchor, goes.
void shift_array_formulas(SheetContent& content, Axis axis, const StructuralEdit& edit) {
    if (content.array_formulas.empty() || edit.count == 0) return;
    std::map<CellCoord, ArrayFormula> out;
    for (const auto& [anchor, f] : content.array_formulas) {
        const bool rows = axis == Axis::Rows;
        if (!(rows ? edit.covers(f.ref.first_col, f.ref.last_col) : edit.covers(f.ref.first_row, f.ref.last_row))) {
            out.emplace(anchor, f);
            continue;
        }
        auto moved_anchor = shift_point(coord(anchor, axis), axis, edit);
        auto span = rows ? shift_span(f.ref.first_row, f.ref.last_row, axis, edit)
                         : shift_span(f.ref.first_col, f.ref.last_col, axis, edit);
        if (!moved_anchor || !span || span->first != *moved_anchor) continue;
        ArrayFormula moved = f;
        CellCoord at = anchor;
        if (rows) {
            at.row = *moved_anchor;
            moved.ref.first_row = span->first;
            moved.ref.last_row = span->second;
        } else {
            at.col = *moved_anchor;
            moved.ref.first_col = span->first;
            moved.ref.last_col = span->second;
        }
        out.emplace(at, moved);
    }
    content.array_formulas = std::move(out);
}

// Step 13 with the edited sheet's formula rewrite: one pass building the new cell store.
void move_cells(Workbook& wb, std::string_view key, Axis axis, const StructuralEdit& edit) {
    Sheet* s = wb.sheet_mut(key);
    if (!s) return;
    const auto e = detail::to_rewrite_edit(axis, edit);
    // The cells a spill fills go with the formula that spills them: once its anchor is deleted
    // no formula fills them (they would stay behind as constants).
    std::vector<Rect> orphaned;
    for (const auto& [anchor, rect] : s->content.spills)
        if (rect.rows > 0 && rect.cols > 0 && edit.covers(coord(anchor, cross(axis)), coord(anchor, cross(axis))) &&
            !shift_point(coord(anchor, axis), axis, edit))
            orphaned.push_back(Rect{rect.anchor_row, rect.anchor_col,
                                    uint32_t(std::min<uint64_t>(uint64_t(rect.anchor_row) + rect.rows - 1, kMaxRows)),
                                    uint32_t(std::min<uint64_t>(uint64_t(rect.anchor_col) + rect.cols - 1, kMaxCols))});
    const CellStore old = s->content.cells;  // shares blocks; released at the end
    CellStore* cells = wb.sheet_cells_mut(key);
    CellStore fresh;
    {
        auto add = fresh.appender();
        old.for_each([&](uint32_t r, uint32_t c, const CellContent& cell) {
            const uint32_t x = axis == Axis::Rows ? r : c;
            // A shift of cells moves only the cells of its band.
            auto to = edit.covers(axis == Axis::Rows ? c : r, axis == Axis::Rows ? c : r) ? shift_point(x, axis, edit)
                                                                                           : std::optional<uint32_t>(x);
            if (!to) return;  // deleted, or an Empty cell pushed off (checked before)
            if (!orphaned.empty() && !cell.has_formula() &&
                std::any_of(orphaned.begin(), orphaned.end(), [&](const Rect& o) { return o.contains(r, c); }))
                return;
            const uint32_t nr = axis == Axis::Rows ? *to : r;
            const uint32_t nc = axis == Axis::Rows ? c : *to;
            if (cell.has_formula() && edit.count > 0 && may_reach(cell.formula(), axis, edit.at)) {
                if (auto t = detail::shifted_formula(cell.formula(), key, key, e, true)) {
                    add.add(nr, nc, CellContent(cell.value, std::move(*t), cell.formula_kind()));
                    return;
                }
            }
            add.add(nr, nc, cell);
        });
    }
    *cells = std::move(fresh);
    SheetContent& content = s->content;
    // The cached plan, formula map and position sets describe the old positions.
    content.plan.reset();
    content.formulas.clear();
    content.dirty.clear();
    content.changed.clear();
    shift_spills(content, axis, edit);
    shift_array_formulas(content, axis, edit);
    // Value metadata (a picture in a cell) moves with its cell and goes with a deleted one.
    if (!content.value_metadata.empty())
        content.value_metadata = shift_keyed_cell_map(content.value_metadata, axis, edit);
}

// The columns that a column deletion took out of the sheet's tables, per table: its names
// (name and display name), its range after the edit and the names of the columns gone.
struct GoneColumns {
    std::vector<std::string> table_names;
    reader::CellRect ref;
    std::vector<std::string> columns;
    bool whole_table = false;  // the table itself was deleted
};

std::vector<GoneColumns> gone_table_columns(const std::vector<reader::TableDef>& before,
                                            const std::vector<reader::TableDef>& after) {
    std::vector<GoneColumns> out;
    for (const reader::TableDef& t : after) {
        const reader::TableDef* old = nullptr;
        for (const reader::TableDef& b : before)
            if (b.name == t.name) old = &b;
        if (!old) continue;
        GoneColumns g{{t.name, t.display_name}, t.ref, {}, false};
        for (const auto& c : old->columns) {
            bool kept = false;
            for (const auto& n : t.columns) kept = kept || n.name == c.name;
            if (!kept) g.columns.push_back(c.name);
        }
        if (!g.columns.empty()) out.push_back(std::move(g));
    }
    // A table deleted whole (its header row or every row or column went): every reference to
    // it goes, as a spreadsheet program leaves them.
    for (const reader::TableDef& b : before) {
        bool kept = false;
        for (const reader::TableDef& t : after) kept = kept || t.name == b.name;
        if (!kept) out.push_back(GoneColumns{{b.name, b.display_name}, b.ref, {}, true});
    }
    return out;
}

// Structured references to deleted table columns, and to deleted tables, become #REF! in every
// formula and defined name of the workbook, as a spreadsheet program leaves them: a text naming
// a column or table the workbook no longer has is neither computed nor opened by one. References without a table name
// ([@Total]) are those of the edited sheet's cells inside the table.
void drop_gone_column_refs(Workbook& wb, std::string_view key, const std::vector<GoneColumns>& gone) {
    if (gone.empty()) return;
    const auto dropped = [&](const std::string& text, bool own, uint32_t r, uint32_t c) {
        std::optional<std::string> out;
        for (const GoneColumns& g : gone) {
            const bool inside = own && g.ref.first_row <= r && r <= g.ref.last_row && g.ref.first_col <= c &&
                                c <= g.ref.last_col;
            auto t = g.whole_table ? reader::drop_table_refs(out ? *out : text, g.table_names)
                                   : reader::drop_table_column_refs(out ? *out : text, g.table_names, g.columns, inside);
            if (t) out = std::move(*t);
        }
        return out;
    };
    struct Change {
        uint32_t row, col;
        std::string text;
    };
    for (const auto& [k, sheet] : wb.sheets()) {
        std::vector<Change> changes;
        sheet.content.cells.for_each([&](uint32_t r, uint32_t c, const CellContent& cell) {
            if (!cell.has_formula() || cell.formula().find('[') == std::string::npos) return;
            if (auto t = dropped(cell.formula(), k == key, r, c)) changes.push_back({r, c, std::move(*t)});
        });
        if (changes.empty()) continue;
        Sheet* s = wb.sheet_mut(k);
        for (Change& ch : changes)
            if (CellContent* cell = s->content.cells.find_mut(ch.row, ch.col)) cell->set_formula(std::move(ch.text));
        s->content.plan.reset();
        wb.drop_sheet_tiles(k);
    }
    for (auto& [name, text] : wb.workbook_names)
        if (auto t = dropped(text, false, 0, 0)) text = std::move(*t);
    for (const auto& [k, sheet] : wb.sheets()) {
        if (sheet.scope_names.empty()) continue;
        for (auto& [name, text] : wb.sheet_mut(k)->scope_names)
            if (auto t = dropped(text, false, 0, 0)) text = std::move(*t);
    }
}

}  // namespace

std::string table_formula_moved(const std::string& text, int64_t drow) {
    std::string moved;
    if (auto m = formula::rewrite::translate_formula(text, drow, 0)) moved = std::move(*m);
    else moved = formula::rewrite::translate_formula_lexically(text, drow, 0);
    return formula::rewrite::with_original_surroundings(text, moved);
}

std::vector<std::pair<CellCoord, std::string>> calculated_column_fills(const Workbook& wb, std::string_view key,
                                                                       const reader::TableDef& t, uint32_t first,
                                                                       uint32_t last) {
    std::vector<std::pair<CellCoord, std::string>> out;
    const CellStore* cells = wb.get_sheet_cells(key);
    if (!cells || first > last) return out;
    const int64_t data_first = int64_t(t.ref.first_row) + t.header_row_count;
    const int64_t data_last = int64_t(t.ref.last_row) - t.totals_row_count;
    auto formula_at = [&](int64_t row, uint32_t col) -> const std::string* {
        if (row < data_first || row > data_last || (row >= first && row <= last)) return nullptr;
        const CellContent* c = cells->find(uint32_t(row), col);
        return c && c->has_formula() ? &c->formula() : nullptr;
    };
    const int64_t up = int64_t(first) - 1, down = int64_t(last) + 1;
    for (uint32_t c = t.ref.first_col, i = 0;; ++c, ++i) {
        const std::string* above = formula_at(up, c);
        const std::string* below = formula_at(down, c);
        // Where the rows above and below both hold formulas, they must read alike.
        if (above && below && table_formula_moved(*above, down - up) != *below) above = below = nullptr;
        std::string text;
        int64_t from = 0;
        if (above) {
            text = *above;
            from = up;
        } else if (below) {
            text = *below;
            from = down;
        } else if (i < t.columns.size() && t.columns[i].calculated_column_formula && data_first <= data_last) {
            // Written against the table's first data row.
            text = *t.columns[i].calculated_column_formula;
            from = data_first;
        }
        if (!text.empty())
            for (uint32_t r = first; r <= last; ++r)
                out.emplace_back(CellCoord{r, c}, table_formula_moved(text, int64_t(r) - from));
        if (c == t.ref.last_col) break;
    }
    return out;
}

namespace {

// Rows inserted inside a table (one that grew under the insertion) take the formulas of its
// calculated columns, as spreadsheet programs fill them.
void fill_grown_tables(Workbook& wb, std::string_view key, const std::vector<reader::TableDef>& before,
                       const StructuralEdit& edit) {
    const Sheet* s = wb.sheet(key);
    if (!s || edit.count == 0) return;
    std::vector<std::pair<CellCoord, std::string>> fills;
    for (const reader::TableDef& t : s->tables) {
        const reader::TableDef* old = nullptr;
        for (const reader::TableDef& b : before)
            if (b.name == t.name) old = &b;
        if (!old || uint64_t(t.ref.last_row) - t.ref.first_row <= uint64_t(old->ref.last_row) - old->ref.first_row)
            continue;
        const uint32_t last = uint32_t(std::min<uint64_t>(uint64_t(edit.at) + edit.count - 1, t.ref.last_row));
        for (auto& f : calculated_column_fills(wb, key, t, edit.at, last)) fills.push_back(std::move(f));
    }
    if (fills.empty()) return;
    CellStore* cells = wb.sheet_cells_mut(key);
    for (auto& [pos, text] : fills) cells->set(pos.row, pos.col, CellContent(Variant(), std::move(text)));
}

struct Checked {
    StructuralEdit edit;
    uint64_t requested_count = 0;
};

// The first array formula (entered over a block of cells, not a spill) that the edit would cut
// through: rows or columns inserted after its first row or column and up to its last, or a
// deleted band that takes some of its rows or columns but not all. Such a block computes one
// array into all its cells, so spreadsheet programs refuse to change part of it; an edit before
// it moves it whole and one that takes it whole deletes it.
const ArrayFormula* array_cut_by(const SheetContent& content, Axis axis, const StructuralEdit& edit) {
    if (edit.count == 0) return nullptr;
    const uint64_t at = edit.at, band_last = uint64_t(edit.at) + edit.count - 1;
    for (const auto& [anchor, f] : content.array_formulas) {
        if (f.dynamic) continue;
        const uint64_t first = axis == Axis::Rows ? f.ref.first_row : f.ref.first_col;
        const uint64_t last = axis == Axis::Rows ? f.ref.last_row : f.ref.last_col;
        const bool cut = edit.kind == StructuralEdit::Kind::Insert
                             ? first < at && at <= last
                             : at <= last && band_last >= first && (at > first || band_last < last);
        if (cut) return &f;
    }
    return nullptr;
}

std::string rect_a1(uint32_t r1, uint32_t c1, uint32_t r2, uint32_t c2) {
    std::string out = types::cell_name(r1, c1);
    if (r1 != r2 || c1 != c2) out += ":" + types::cell_name(r2, c2);
    return out;
}

const char* insert_dir(bool insert, bool rows) {
    return rows ? (insert ? "down" : "up") : (insert ? "right" : "left");
}

// A shift of cells refuses, as spreadsheet programs do, to move part of something that must move
// whole: a merged range, a table, an array formula or a spill that reaches into the cells that
// move (or go) but also lies beside them, or one that the inserted cells would split or the
// deleted ones take only in part. A table lying wholly in the band's columns (rows) grows or
// shrinks as it does under a whole-row edit. A note among the cells that move is refused too.
// The reason names the first such thing.
std::optional<std::string> block_cut_by(const Sheet& s, Axis axis, const StructuralEdit& edit) {
    if (!edit.banded() || edit.count == 0) return std::nullopt;
    const bool rows = axis == Axis::Rows;
    const uint64_t at = edit.at, band_last = uint64_t(edit.at) + edit.count - 1;
    const bool insert = edit.kind == StructuralEdit::Kind::Insert;
    const auto split = [](const std::string& what) {
        return "it would move part of " + what + " and leave the rest, which cannot be split";
    };
    // The verdict on one rectangle; `grows` for tables, which take rows inserted inside them.
    auto cut = [&](uint32_t r1, uint32_t c1, uint32_t r2, uint32_t c2, bool grows) {
        const uint64_t first = rows ? r1 : c1, last = rows ? r2 : c2;
        const uint32_t xf = rows ? c1 : r1, xl = rows ? c2 : r2;
        const bool reaches = last >= at && xl >= edit.cross_first && xf <= edit.cross_last;
        if (!reaches) return false;
        if (!edit.covers(xf, xl)) return true;
        if (grows) return false;
        return insert ? first < at && at <= last : at <= last && band_last >= first && (at > first || band_last < last);
    };
    for (const reader::CellRect& m : s.merged)
        if (cut(m.first_row, m.first_col, m.last_row, m.last_col, false))
            return split("the merged cells " + rect_a1(m.first_row, m.first_col, m.last_row, m.last_col));
    for (const reader::TableDef& t : s.tables)
        if (cut(t.ref.first_row, t.ref.first_col, t.ref.last_row, t.ref.last_col, true))
            return split("the table '" + t.display_name + "' (" +
                         rect_a1(t.ref.first_row, t.ref.first_col, t.ref.last_row, t.ref.last_col) + ")");
    for (const auto& [anchor, f] : s.content.array_formulas)
        if (cut(f.ref.first_row, f.ref.first_col, f.ref.last_row, f.ref.last_col, false))
            return split("the array formula in " + rect_a1(f.ref.first_row, f.ref.first_col, f.ref.last_row, f.ref.last_col));
    // A note is saved where the file had it, moved only by whole-row and whole-column edits: one
    // among the cells that move or go would stay behind, attached to another cell.
    for (const CellCoord& c : s.comment_cells)
        if ((rows ? c.row : c.col) >= at && edit.covers(rows ? c.col : c.row, rows ? c.col : c.row))
            return "the note in " + types::cell_name(c.row, c.col) + " would not move with its cell";
    for (const auto& [anchor, sp] : s.content.spills) {
        if (sp.rows == 0 || sp.cols == 0) continue;
        const uint32_t r2 = uint32_t(std::min<uint64_t>(uint64_t(sp.anchor_row) + sp.rows - 1, kMaxRows));
        const uint32_t c2 = uint32_t(std::min<uint64_t>(uint64_t(sp.anchor_col) + sp.cols - 1, kMaxCols));
        if (cut(sp.anchor_row, sp.anchor_col, r2, c2, false))
            return split("the spilled range " + rect_a1(sp.anchor_row, sp.anchor_col, r2, c2));
    }
    return std::nullopt;
}

Result<Checked> check_arguments(const Workbook& wb, std::string_view key, Axis axis, StructuralEdit::Kind kind,
                                uint64_t at, uint64_t count, const StructuralEdit& band) {
    const uint64_t limit = axis_limit(axis);
    if (at == 0 || at > limit) return fail(FailureCode::Vba, std::string(kInvalidCall), 5);  // VBA error 5
    Checked c;
    c.requested_count = count;
    c.edit.kind = kind;
    c.edit.at = uint32_t(at);
    c.edit.cross_first = band.cross_first;
    c.edit.cross_last = band.cross_last;
    // A deletion band past the grid is clipped; an insertion count past it pushes everything
    // after `at` off, which the same count as the grid does.
    c.edit.count = uint32_t(kind == StructuralEdit::Kind::Delete ? std::min(count, limit - at + 1)
                                                                 : std::min(count, limit));
    if (const Sheet* s = wb.sheet(key); s && !c.edit.banded())
        if (const ArrayFormula* f = array_cut_by(s->content, axis, c.edit))
            return fail(std::string("cannot change part of an array: the ") +
                        (axis == Axis::Rows ? "rows" : "columns") + " " +
                        (kind == StructuralEdit::Kind::Insert ? "inserted" : "deleted") +
                        " cut through the array formula in " + types::cell_name(f->ref.first_row, f->ref.first_col) +
                        ":" + types::cell_name(f->ref.last_row, f->ref.last_col));
    if (const Sheet* s = wb.sheet(key))
        if (auto what = block_cut_by(*s, axis, c.edit)) {
            const bool rows = axis == Axis::Rows;
            const uint32_t last = uint32_t(std::min<uint64_t>(uint64_t(c.edit.at) + c.edit.count - 1, axis_limit(axis)));
            const std::string block = rows ? rect_a1(c.edit.at, c.edit.cross_first, last, c.edit.cross_last)
                                           : rect_a1(c.edit.cross_first, c.edit.at, c.edit.cross_last, last);
            const char* dir = insert_dir(kind == StructuralEdit::Kind::Insert, rows);
            return fail("cannot " + std::string(kind == StructuralEdit::Kind::Insert ? "insert" : "delete") +
                        " the cells " + block + " shifting " + dir + ": " + *what);
        }
    if (kind == StructuralEdit::Kind::Insert) {
        if (const Sheet* s = wb.sheet(key)) {
            if (auto off = first_pushed_off(s->content.cells, axis, c.edit.at, count, c.edit))
                return fail(detail::bounds_message(off->first, off->second));
        }
    }
    return c;
}

Status run_edit(Workbook& wb, std::string_view key_in, Axis axis, StructuralEdit::Kind kind, uint64_t at,
                uint64_t count, const StructuralEdit& band = {}) {
    const std::string key(key_in);
    KV_ASSIGN(checked, check_arguments(wb, key, axis, kind, at, count, band));
    const StructuralEdit& edit = checked.edit;
    wb.keep_structure_for_history();

    // 1. The save pipeline's structural-edit flags.
    wb.structural_edit_made = true;
    wb.structural_edit_waiver = false;
    wb.structural_edit_nonrename = true;
    // The save replays whole-row and whole-column edits on the parts it carries from the file
    // (and on what cut cells took from them to other sheets); a shift of cells is not one of them.
    if (!edit.banded())
        wb.row_column_edits.push_back(Workbook::RowColumnEdit{replay_sheet_key(wb, key), axis == Axis::Rows,
                                                              edit.kind == StructuralEdit::Kind::Delete, edit.at, edit.count});
    // 2-3. Names and formula texts (the edited sheet's own cells are rewritten as they move).
    rewrite_loaded_named_ranges_for_structural_edit(wb, key, axis, edit);
    rewrite_other_sheets(wb, key, axis, edit, std::string_view(key));
    rewrite_validation_formulas_for_structural_edit(wb, key, axis, edit);
    // 4-12. The positioned families of the sheet.
    shift_merged_ranges_for_structural_edit(wb, key, axis, edit);
    std::vector<std::pair<CellCoord, std::string>> header_names;
    std::vector<reader::TableDef> tables_before;
    const bool row_insert = axis == Axis::Rows && edit.kind == StructuralEdit::Kind::Insert;
    if (edit.kind == StructuralEdit::Kind::Delete || row_insert)
        if (const Sheet* s = wb.sheet(key)) tables_before = s->tables;
    detail::shift_tables(wb, key, axis, edit, header_names);
    shift_data_validations_for_structural_edit(wb, key, axis, edit);
    shift_special_cells_metadata_for_structural_edit(wb, key, axis, edit);
    shift_autofilters_for_structural_edit(wb, key, axis, edit);
    // The rows' and columns' own properties stay under a shift of cells.
    if (Sheet* s = wb.sheet_mut(key); s && s->visibility && !edit.banded()) {
        auto& list = axis == Axis::Rows ? s->visibility->hidden_rows : s->visibility->hidden_cols;
        list = shift_hidden_intervals_for_structural_edit(list, axis, edit);
    }
    shift_cell_metadata_for_structural_edit(wb, key, axis, edit);
    if (!edit.banded()) {
        shift_outline_for_structural_edit(wb, key, axis, edit);
        if (axis == Axis::Rows) {
            shift_row_heights_for_structural_edit(wb, key, edit);
            shift_row_styles_for_structural_edit(wb, key, edit);
        } else {
            shift_column_widths_for_structural_edit(wb, key, edit);
            shift_column_styles_for_structural_edit(wb, key, edit);
        }
    }
    // 13. The cells.
    move_cells(wb, key, axis, edit);
    if (!tables_before.empty() && row_insert) fill_grown_tables(wb, key, tables_before, edit);
    if (!tables_before.empty() && !row_insert)
        if (const Sheet* s = wb.sheet(key)) drop_gone_column_refs(wb, key, gone_table_columns(tables_before, s->tables));
    // Columns inserted inside a table carry their new names in its header row.
    if (!header_names.empty()) {
        if (CellStore* cells = wb.sheet_cells_mut(key))
            for (auto& [pos, name] : header_names) cells->set(pos.row, pos.col, CellContent(Variant::str(std::move(name))));
    }
    // Cached values stay until the next recalculation, which must start afresh: the per-sheet
    // plans and change sets of the moved sheet no longer match its cells.
    wb.dirty_tracking_valid = false;
    wb.full_recalc_required = true;
    wb.formulas_stale = true;
    wb.cell_index_stale = true;
    return {};
}

}  // namespace

void rewrite_formulas_for_structural_edit(Workbook& wb, std::string_view key, Axis axis, const StructuralEdit& edit) {
    rewrite_other_sheets(wb, key, axis, edit, std::nullopt);
}

void rewrite_loaded_named_ranges_for_structural_edit(Workbook& wb, std::string_view key, Axis axis,
                                                     const StructuralEdit& edit) {
    const auto e = detail::to_rewrite_edit(axis, edit);
    for (auto& [name, text] : wb.workbook_names) {
        if (text.find('!') == std::string::npos) continue;
        if (auto t = detail::shifted_formula(text, key, key, e, false)) text = std::move(*t);
    }
    for (const auto& [k, sheet] : wb.sheets()) {
        if (sheet.scope_names.empty()) continue;
        for (auto& [name, text] : wb.sheet_mut(k)->scope_names)
            if (auto t = detail::shifted_formula(text, k, key, e, false)) text = std::move(*t);
    }
}

Status insert_rows_on_sheet(Workbook& wb, std::string_view key, uint64_t at, uint64_t count) {
    return run_edit(wb, key, Axis::Rows, StructuralEdit::Kind::Insert, at, count);
}
Status delete_rows_on_sheet(Workbook& wb, std::string_view key, uint64_t at, uint64_t count) {
    return run_edit(wb, key, Axis::Rows, StructuralEdit::Kind::Delete, at, count);
}
Status insert_cols_on_sheet(Workbook& wb, std::string_view key, uint64_t at, uint64_t count) {
    return run_edit(wb, key, Axis::Columns, StructuralEdit::Kind::Insert, at, count);
}
Status delete_cols_on_sheet(Workbook& wb, std::string_view key, uint64_t at, uint64_t count) {
    return run_edit(wb, key, Axis::Columns, StructuralEdit::Kind::Delete, at, count);
}
Status shift_cells_on_sheet(Workbook& wb, std::string_view key, const Rect& block, Axis axis,
                           StructuralEdit::Kind kind) {
    if (!wb.sheet(key)) return fail("unknown sheet: " + std::string(key));
    if (block.empty() || block.first_row < 1 || block.first_col < 1 || block.last_row > kMaxRows ||
        block.last_col > kMaxCols)
        return fail(FailureCode::Vba, std::string(kInvalidCall), 5);
    const bool rows = axis == Axis::Rows;
    StructuralEdit band;
    band.cross_first = rows ? block.first_col : block.first_row;
    band.cross_last = rows ? block.last_col : block.last_row;
    // A band over the whole grid is a whole-row (column) edit.
    if (band.cross_first == 1 && band.cross_last == (rows ? kMaxCols : kMaxRows)) band = StructuralEdit{};
    const uint64_t at = rows ? block.first_row : block.first_col;
    const uint64_t count = rows ? block.rows() : block.cols();
    return run_edit(wb, key, axis, kind, at, count, band);
}

Status insert_rows(Workbook& wb, uint64_t at, uint64_t count) { return insert_rows_on_sheet(wb, std::string(wb.active()), at, count); }
Status delete_rows(Workbook& wb, uint64_t at, uint64_t count) { return delete_rows_on_sheet(wb, std::string(wb.active()), at, count); }
Status insert_cols(Workbook& wb, uint64_t at, uint64_t count) { return insert_cols_on_sheet(wb, std::string(wb.active()), at, count); }
Status delete_cols(Workbook& wb, uint64_t at, uint64_t count) { return delete_cols_on_sheet(wb, std::string(wb.active()), at, count); }

}  // namespace korvane::model
