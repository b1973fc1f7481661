// Moving a rectangle's contents within one sheet: its cells, the merged ranges inside it, its
// per-cell styles and number formats, and the references of this sheet's formulas that point
// into it. Rows and columns keep their own properties (hidden state, heights, widths, row and
// column styles), as do the sheet-level records (tables, filters, validations).
//
// All or nothing: every check that can refuse the move runs before the first change. Two
// shapes are refused rather than guessed at, because how they should follow a move is not
// settled: a range reference of a formula with exactly one corner inside the moved area (is
// the range stretched, shrunk or left alone?), and a merged range with exactly one corner
// inside (a merge cannot be split). Both refusals name the shape and say so.
#include <algorithm>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "base/numtext.hpp"
#include "formula/parser.hpp"
#include "formula/rewrite.hpp"
#include "model/range_edits.hpp"
#include "model/replay_keys.hpp"
#include "model/structural_edits.hpp"
#include "model/workbook.hpp"
#include "reader/reader.hpp"

namespace korvane::model {

namespace {

const char kUnsettled[] =
    "; how that shape should follow a move is unconfirmed, so the move is rejected rather than guessed at "
    "(see the note on refused shapes in src/model/move_range.cpp)";

std::string a1(const Rect& r) {
    return reader::merge_rect_to_a1(reader::CellRect{r.first_row, r.first_col, r.last_row, r.last_col});
}

bool shares_cell(const reader::CellRect& a, const reader::CellRect& b) {
    return a.first_row <= b.last_row && b.first_row <= a.last_row && a.first_col <= b.last_col &&
           b.first_col <= a.last_col;
}

}  // namespace

Status move_range_on_sheet(Workbook& wb, std::string_view key_in, const Rect& rect, uint32_t dest_row,
                           uint32_t dest_col) {
    if (dest_row == rect.first_row && dest_col == rect.first_col) return {};
    const std::string key(key_in);
    Sheet* s = wb.sheet_mut(key);
    if (s) s->content.append_cursor.reset();
    if (!s) return fail("unknown sheet: " + key);
    // Cells never leave the grid: a destination reaching past it is refused with the
    // single-cell bounds message for the first cell (row-major) that would land outside.
    if (!rect.empty()) {
        const uint64_t last_row = uint64_t(dest_row) + rect.rows() - 1, last_col = uint64_t(dest_col) + rect.cols() - 1;
        if (dest_row < 1 || dest_row > kMaxRows || dest_col < 1 || dest_col > kMaxCols) return check_cell_bounds(dest_row, dest_col);
        if (last_col > kMaxCols) return check_cell_bounds(dest_row, uint64_t(kMaxCols) + 1);
        if (last_row > kMaxRows) return check_cell_bounds(uint64_t(kMaxRows) + 1, dest_col);
    }
    // Offsets as 32-bit wrapping additions (negative offsets move up and left) and as signed
    // numbers for the formula rewrite and the keyed maps.
    const uint32_t dr = dest_row - rect.first_row, dc = dest_col - rect.first_col;
    const int64_t drow = int64_t(dest_row) - int64_t(rect.first_row), dcol = int64_t(dest_col) - int64_t(rect.first_col);
    auto inside = [&](uint32_t r, uint32_t c) { return rect.contains(r, c); };

    // Formulas of this sheet whose references point into the rectangle.
    formula::rewrite::CellMove move{rect.first_row, rect.first_col, rect.last_row, rect.last_col, drow, dcol};
    std::vector<std::pair<CellCoord, std::string>> rewritten;
    bool straddles = false;
    s->content.cells.for_each([&](uint32_t r, uint32_t c, const CellContent& cell) {
        if (straddles || !cell.has_formula()) return;
        auto change = formula::rewrite::translate_references_for_move(cell.formula(), key, move);
        if (!change) return;  // a text that does not parse stays as it is
        if (change->outcome == formula::rewrite::MoveOutcome::StraddlingRange) {
            straddles = true;
            return;
        }
        if (change->outcome != formula::rewrite::MoveOutcome::Rewritten) return;
        std::string text = formula::rewrite::with_original_surroundings(cell.formula(), change->text);
        rewritten.emplace_back(CellCoord{r, c}, std::move(text));
    });
    if (straddles)
        return fail("cannot move " + a1(rect) + ": a range reference has exactly one corner inside the moved area" +
                    kUnsettled);

    // Merged ranges: inside ones move, straddling ones refuse, the rest stay.
    std::vector<reader::CellRect> kept, moved;
    for (const reader::CellRect& m : s->merged) {
        const bool a = inside(m.first_row, m.first_col), b = inside(m.last_row, m.last_col);
        if (a != b)
            return fail("cannot move: merge " + reader::merge_rect_to_a1(m) + " partially overlaps the moved area" +
                        kUnsettled);
        if (a) moved.push_back({m.first_row + dr, m.first_col + dc, m.last_row + dr, m.last_col + dc});
        else kept.push_back(m);
    }
    for (const reader::CellRect& m : moved)
        for (const reader::CellRect& k : kept)
            if (shares_cell(m, k))
                return fail("cannot move: relocating merge " + reader::merge_rect_to_a1(m) +
                            " would overlap an existing merge");

    // Nothing fails from here on.
    wb.keep_structure_for_history();
    wb.drop_sheet_tiles(key);
    CellStore& cells = *wb.sheet_cells_mut(key);
    for (auto& [pos, text] : rewritten)
        if (CellContent* cell = cells.find_mut(pos.row, pos.col)) cell->set_formula(std::move(text));
    if (!moved.empty()) {
        kept.insert(kept.end(), moved.begin(), moved.end());
        s->merged = std::move(kept);
    }
    s->source_styles = translate_keyed_cell_map(s->source_styles, rect, drow, dcol);
    s->number_formats = translate_keyed_cell_map(s->number_formats, rect, drow, dcol);
    s->number_format_edits = translate_keyed_cell_map(s->number_format_edits, rect, drow, dcol);
    s->cell_style_edits = translate_keyed_cell_map(s->cell_style_edits, rect, drow, dcol);
    if (!s->content.value_metadata.empty())
        s->content.value_metadata = translate_keyed_cell_map(s->content.value_metadata, rect, drow, dcol);
    {
        // Target and source of each style copy each follow the rectangle on their own; of two
        // copies landing on one target, the one whose target moved wins, as in the maps above.
        std::map<CellCoord, CellCoord> out, moved_copies;
        auto follow = [&](CellCoord p) { return inside(p.row, p.col) ? CellCoord{p.row + dr, p.col + dc} : p; };
        for (const auto& [target, source] : s->style_copies) {
            if (inside(target.row, target.col)) moved_copies[follow(target)] = follow(source);
            else out[target] = follow(source);
        }
        for (auto& [t, src] : moved_copies) out[t] = src;
        s->style_copies = std::move(out);
    }

    // Cells: every removal before any insertion, so overlapping areas need no order.
    std::vector<std::pair<CellCoord, CellContent>> taken;
    cells.visit_rect(rect.first_row, rect.first_col, rect.last_row, rect.last_col,
                     [&](uint32_t r, uint32_t c, const CellContent& cell) {
                         taken.emplace_back(CellCoord{r, c}, cell);
                         return true;
                     });
    for (const auto& [pos, cell] : taken) cells.erase(pos.row, pos.col);
    for (auto& [pos, cell] : taken) cells.set(pos.row + dr, pos.col + dc, std::move(cell));
    return {};
}

// What else follows cut cells, as in Excel: defined names (workbook and sheet scope) whose
// reference lies inside the cut cells (a name equal to the cut range, or within it) move with
// them, and so do the data validations over them; a validation already on the destination's
// cells gives way to the arriving one. A name reaching outside the cut cells keeps its text.
// Called once the cells have moved; nothing here fails.
void carry_names_and_validations(Workbook& wb, const std::string& from_key, const Rect& from,
                                 const std::string& to_key, const Rect& dest) {
    const int64_t dr = int64_t(dest.first_row) - from.first_row, dc = int64_t(dest.first_col) - from.first_col;
    const formula::rewrite::CellMove move{from.first_row, from.first_col, from.last_row, from.last_col, dr, dc};
    formula::rewrite::SheetMove sheet_move;
    sheet_move.move = move;
    sheet_move.from_key = from_key;
    sheet_move.from_name = wb.sheet_display_name(from_key);
    sheet_move.to_key = to_key;
    sheet_move.to_name = wb.sheet_display_name(to_key);
    // `scope`: the sheet a sheet-scope name belongs to (its unprefixed references lie there),
    // empty for a workbook name.
    auto follow = [&](std::string& text, const std::string& scope) {
        Result<formula::rewrite::MoveChange> change =
            from_key == to_key ? formula::rewrite::translate_references_for_move(text, from_key, move, scope == from_key)
                               : formula::rewrite::translate_references_for_sheet_move(text, scope, sheet_move, false);
        if (!change || change->outcome != formula::rewrite::MoveOutcome::Rewritten) return false;
        text = std::move(change->text);
        return true;
    };
    // A workbook name that moved is saved with its new text, as one a macro redefined.
    for (auto& [name, text] : wb.workbook_names)
        if (follow(text, std::string())) wb.names_defined_since_load.try_emplace(name, name);
    // So is a sheet-scope name: the save writes its new text in place of the file's.
    for (const std::string& key : wb.order())
        if (Sheet* s = wb.sheet_mut(key))
            for (auto& [name, text] : s->scope_names)
                if (follow(text, key)) s->scope_names_defined_since_load.insert(name);

    Sheet* src = wb.sheet_mut(from_key);
    Sheet* to = wb.sheet_mut(to_key);
    if (!src || !to) return;
    auto within = [](const reader::CellRect& r, const Rect& area) {
        return area.contains(r.first_row, r.first_col) && area.contains(r.last_row, r.last_col);
    };
    const bool same_sheet = from_key == to_key;
    auto moves = [&](const reader::CellRect& r) { return within(r, from); };
    if (!std::any_of(src->data_validations.begin(), src->data_validations.end(), [&](const auto& rule) {
            return std::any_of(rule.sqref.begin(), rule.sqref.end(), moves);
        }))
        return;
    // The destination's own validations over the pasted cells give way (on one sheet, not
    // those that are themselves moving).
    for (auto& rule : to->data_validations) {
        const size_t before = rule.sqref.size();
        std::erase_if(rule.sqref, [&](const reader::CellRect& r) { return within(r, dest) && !(same_sheet && moves(r)); });
        if (rule.sqref.size() != before) rule.sqref_moved = true;
    }
    auto shifted = [&](const reader::CellRect& r) {
        return reader::CellRect{uint32_t(r.first_row + dr), uint32_t(r.first_col + dc), uint32_t(r.last_row + dr),
                                uint32_t(r.last_col + dc)};
    };
    std::vector<reader::DataValidationRule> arriving;
    for (auto& rule : src->data_validations) {
        if (!std::any_of(rule.sqref.begin(), rule.sqref.end(), moves)) continue;
        std::vector<reader::CellRect> stay, go;
        for (const reader::CellRect& r : rule.sqref) {
            if (moves(r)) go.push_back(shifted(r));
            else stay.push_back(r);
        }
        if (same_sheet) {
            stay.insert(stay.end(), go.begin(), go.end());
            rule.sqref = std::move(stay);
        } else {
            reader::DataValidationRule moved = rule;
            moved.sqref = std::move(go);
            moved.sqref_moved = true;
            arriving.push_back(std::move(moved));
            rule.sqref = std::move(stay);
        }
        rule.sqref_moved = true;
    }
    for (auto& r : arriving) to->data_validations.push_back(std::move(r));
    for (Sheet* s : {src, to}) {
        std::erase_if(s->data_validations, [](const reader::DataValidationRule& r) { return r.sqref.empty(); });
        s->validations_edited = true;
    }
}

namespace {

bool within(const reader::CellRect& r, const Rect& area) {
    return area.contains(r.first_row, r.first_col) && area.contains(r.last_row, r.last_col);
}

bool meets(const reader::CellRect& r, const Rect& area) {
    return r.first_row <= area.last_row && area.first_row <= r.last_row && r.first_col <= area.last_col &&
           area.first_col <= r.last_col;
}

// The cells of `r` outside `cut`, as up to four rectangles (the rows above, the rows below,
// then the columns left and right between them), in that order.
std::vector<reader::CellRect> outside(const reader::CellRect& r, const Rect& cut) {
    std::vector<reader::CellRect> out;
    uint32_t top = r.first_row, bottom = r.last_row;
    if (cut.first_row > top) out.push_back({top, r.first_col, cut.first_row - 1, r.last_col}), top = cut.first_row;
    if (cut.last_row < bottom) out.push_back({cut.last_row + 1, r.first_col, bottom, r.last_col}), bottom = cut.last_row;
    if (cut.first_col > r.first_col) out.push_back({top, r.first_col, bottom, cut.first_col - 1});
    if (cut.last_col < r.last_col) out.push_back({top, cut.last_col + 1, bottom, r.last_col});
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return std::pair(a.first_row, a.first_col) < std::pair(b.first_row, b.first_col);
    });
    return out;
}

reader::CellRect inside_part(const reader::CellRect& r, const Rect& cut) {
    return {std::max(r.first_row, cut.first_row), std::max(r.first_col, cut.first_col),
            std::min(r.last_row, cut.last_row), std::min(r.last_col, cut.last_col)};
}

// The loaded file's conditional formats follow cut cells as in Excel. An element lying
// wholly in the cut cells of its own sheet moves as it is; any other element that the cut
// cells meet is split: the part inside goes with the cells (to their sheet), the rest stays,
// each rectangle keeping the element's rules as a piece of it (ConditionalFormatPiece). An area lying
// wholly on the destination's cells gives way to what arrives. A sheet added since loading
// has no elements of its own, but takes the pieces that cut cells bring it and passes them on
// with its cells: the save follows the moves by the keys they were recorded under
// (model/replay_keys.hpp). A sheet that no key names (a copy written from its source's part)
// keeps its formats, and takes none.
void carry_conditional_formats(Workbook& wb, const std::string& from_key, const Rect& from, const std::string& to_key,
                               const Rect& dest, size_t move) {
    Sheet* src = wb.sheet_mut(from_key);
    Sheet* to = wb.sheet_mut(to_key);
    if (!src || !to) return;
    const bool same = from_key == to_key;
    const std::string source_key = recorded_sheet_key(*src);
    const std::string dest_key = recorded_sheet_key(*to);
    if (source_key == Workbook::kNoSourceSheetKey || dest_key == Workbook::kNoSourceSheetKey) return;
    // A loaded sheet's own formats are elements of its part; a copy written from the model of a
    // loaded sheet (or of such a copy) holds that sheet's elements, which the save writes from
    // the loaded part and follows through the copies: a piece cut off one names them too.
    const auto copied = copied_loaded_sheet(std::span<const Workbook::SheetCopy>(wb.sheet_copies), source_key);
    const bool has_elements = names_loaded_sheet(source_key) || copied;
    const std::string element_key = copied ? copied->loaded_key : source_key;
    const std::vector<size_t> element_copies = copied ? copied->copies : std::vector<size_t>{};
    const int64_t dr = int64_t(dest.first_row) - from.first_row, dc = int64_t(dest.first_col) - from.first_col;
    auto shifted = [&](const reader::CellRect& r) {
        return reader::CellRect{uint32_t(r.first_row + dr), uint32_t(r.first_col + dc), uint32_t(r.last_row + dr),
                                uint32_t(r.last_col + dc)};
    };
    // Pieces are copied from the file's elements as loaded: once rows or columns of either
    // sheet were inserted or deleted, the loaded texts no longer match the model's areas, and
    // the formats are not split. Within the sheet an element lying wholly in the cut cells
    // still moves and one wholly on the destination's cells gives way; onto another sheet the
    // formats stay. A copy's pieces stand where they stood on the sheet it copied, whose edits
    // count too.
    std::set<std::string> keys{source_key, dest_key};
    for (auto c = wb.sheet_copies.rbegin(); c != wb.sheet_copies.rend(); ++c)
        if (keys.contains(c->to_key)) keys.insert(c->from_key);
    if (std::any_of(wb.row_column_edits.begin(), wb.row_column_edits.end(),
                    [&](const Workbook::RowColumnEdit& e) { return keys.contains(e.sheet_key); })) {
        if (!same || !has_elements) return;
        for (auto& areas : src->conditional_format_areas) {
            std::vector<reader::CellRect> out;
            for (const reader::CellRect& r : areas) {
                if (within(r, from)) out.push_back(shifted(r));
                else if (!within(r, dest)) out.push_back(r);
            }
            areas = std::move(out);
        }
        return;
    }
    auto shift_between = [](const std::vector<reader::CellRect>& before, const std::vector<reader::CellRect>& now) {
        return std::pair(int64_t(now.front().first_row) - before.front().first_row,
                         int64_t(now.front().first_col) - before.front().first_col);
    };
    std::vector<ConditionalFormatPiece> staying, arriving;
    // Splits a piece (or an element, as a piece with no carries yet) that the cut cells meet.
    auto split = [&](const ConditionalFormatPiece& p) {
        std::vector<reader::CellRect> stay, go;
        for (const reader::CellRect& r : p.areas) {
            if (within(r, from)) go.push_back(r);
            else if (!meets(r, from)) stay.push_back(r);
            else {
                go.push_back(inside_part(r, from));
                for (const auto& o : outside(r, from)) stay.push_back(o);
            }
        }
        // One piece per rectangle, each written against its own first cell: with a single
        // area there is no doubt which cell a rule's relative references are written against.
        for (const reader::CellRect& r : stay) {
            ConditionalFormatPiece kept = p;
            const auto [sr, sc] = shift_between(p.areas, {r});
            kept.areas = {r};
            kept.carries.push_back(FormatCarry{move, sr, sc, false});
            staying.push_back(std::move(kept));
        }
        for (const reader::CellRect& r : go) {
            ConditionalFormatPiece moved = p;
            const auto [gr, gc] = shift_between(p.areas, {r});
            moved.areas = {shifted(r)};
            moved.carries.push_back(FormatCarry{move, gr, gc, true});
            arriving.push_back(std::move(moved));
        }
    };
    auto touched = [&](const std::vector<reader::CellRect>& areas) {
        return std::any_of(areas.begin(), areas.end(), [&](const auto& r) { return meets(r, from); });
    };
    auto all_inside = [&](const std::vector<reader::CellRect>& areas) {
        return std::all_of(areas.begin(), areas.end(), [&](const auto& r) { return within(r, from); });
    };
    std::set<size_t> moved_whole;
    for (size_t k = 0; has_elements && k < src->conditional_format_areas.size(); ++k) {
        auto& areas = src->conditional_format_areas[k];
        if (areas.empty() || !touched(areas)) continue;
        if (same && all_inside(areas)) {
            for (auto& r : areas) r = shifted(r);
            moved_whole.insert(k);
            continue;
        }
        split(ConditionalFormatPiece{element_key, k, areas, {}, element_copies});
        areas.clear();  // the element is written as its pieces
    }
    std::vector<ConditionalFormatPiece> untouched;
    for (auto& p : src->conditional_format_pieces) {
        if (!touched(p.areas)) untouched.push_back(std::move(p));
        else if (same && all_inside(p.areas)) {
            for (auto& r : p.areas) r = shifted(r);
            p.carries.push_back(FormatCarry{move, 0, 0, true});
            untouched.push_back(std::move(p));
        } else {
            split(p);
        }
    }
    untouched.insert(untouched.end(), staying.begin(), staying.end());
    src->conditional_format_pieces = std::move(untouched);
    // What lies wholly on the destination's cells gives way (on one sheet, not what moved there).
    for (size_t k = 0; k < to->conditional_format_areas.size(); ++k)
        if (!moved_whole.contains(k))
            std::erase_if(to->conditional_format_areas[k], [&](const reader::CellRect& r) { return within(r, dest); });
    std::erase_if(to->conditional_format_pieces, [&](ConditionalFormatPiece& p) {
        if (same && !p.carries.empty() && p.carries.back().move == move && p.carries.back().carried) return false;
        std::erase_if(p.areas, [&](const reader::CellRect& r) { return within(r, dest); });
        return p.areas.empty();
    });
    for (auto& p : arriving) to->conditional_format_pieces.push_back(std::move(p));
}

// Notes go with their cells and replace those on the destination's cells, as in Excel, onto
// another sheet too, whether or not it came from the loaded file: the save follows the move
// by the keys it was recorded under (model/replay_keys.hpp) and writes each note where its
// cell went. A sheet that no key names (a copy written from its source's part) keeps its
// notes, and takes none.
void carry_notes(Workbook& wb, const std::string& from_key, const Rect& from, const std::string& to_key,
                 const Rect& dest) {
    Sheet* src = wb.sheet_mut(from_key);
    Sheet* to = wb.sheet_mut(to_key);
    if (!src || !to) return;
    auto unnamed = [](const Sheet& s) { return recorded_sheet_key(s) == Workbook::kNoSourceSheetKey; };
    if (src != to && (unnamed(*src) || unnamed(*to))) return;
    std::set<CellCoord> kept, moved;
    for (const CellCoord& c : src->comment_cells) {
        if (from.contains(c.row, c.col))
            moved.insert(CellCoord{c.row + (dest.first_row - from.first_row), c.col + (dest.first_col - from.first_col)});
        else if (src != to || !dest.contains(c.row, c.col))
            kept.insert(c);
    }
    if (src != to) {
        src->comment_cells = std::move(kept);
        std::erase_if(to->comment_cells, [&](const CellCoord& c) { return dest.contains(c.row, c.col); });
        to->comment_cells.insert(moved.begin(), moved.end());
        return;
    }
    kept.insert(moved.begin(), moved.end());
    src->comment_cells = std::move(kept);
}

// Cut cells pasted onto another sheet take their value metadata (a picture in a cell) along:
// the metadata part is the workbook's, so the index stays valid there, and the destination's
// cells, replaced by the cut ones, lose theirs. Within one sheet move_range_on_sheet has moved
// it with the cells already.
void carry_value_metadata(Workbook& wb, const std::string& from_key, const Rect& from, const std::string& to_key,
                          const Rect& dest) {
    Sheet* src = wb.sheet_mut(from_key);
    Sheet* to = wb.sheet_mut(to_key);
    if (!src || !to || src == to) return;
    auto& source = src->content.value_metadata;
    auto& target = to->content.value_metadata;
    std::erase_if(target, [&](const auto& e) { return dest.contains(e.first.row, e.first.col); });
    for (auto it = source.begin(); it != source.end();) {
        if (!from.contains(it->first.row, it->first.col)) {
            ++it;
            continue;
        }
        target[CellCoord{it->first.row - from.first_row + dest.first_row,
                         it->first.col - from.first_col + dest.first_col}] = it->second;
        it = source.erase(it);
    }
}

}  // namespace

std::string recorded_sheet_key(const Sheet& sheet) {
    if (sheet.origin.part_path && sheet.origin.loaded_name) return Workbook::sheet_key(*sheet.origin.loaded_name);
    if (sheet.added_serial == 0) return std::string(Workbook::kNoSourceSheetKey);
    std::string key = "[added]";
    append_uint(key, sheet.added_serial);
    return key;
}

std::string replay_sheet_key(Workbook& wb, std::string_view key) {
    Sheet* s = wb.sheet_mut(key);
    if (!s) return std::string(Workbook::kNoSourceSheetKey);
    // A copy whose source's part still describes it is written from that part, on which the
    // save replays no edit of the copy: it keeps naming no sheet.
    if (!(s->origin.part_path && s->origin.loaded_name) && !s->copied_from && s->added_serial == 0)
        s->added_serial = ++wb.added_sheet_serials;
    return recorded_sheet_key(*s);
}

bool names_loaded_sheet(std::string_view recorded_key) {
    return !recorded_key.empty() && recorded_key.front() != '[';
}

void carry_cut_cell_features(Workbook& wb, const std::string& from_key, const Rect& from, const std::string& to_key,
                             const Rect& dest) {
    // The move is recorded for the writer, which moves the loaded parts' notes, hyperlinks and
    // conditional formats the same way, onto sheets added since loading as well.
    auto loaded_name = [&](const std::string& key) {
        const Sheet* s = wb.sheet(key);
        return s && s->origin.loaded_name ? *s->origin.loaded_name : wb.sheet_display_name(key);
    };
    const size_t index = wb.range_moves.size();
    wb.range_moves.push_back(Workbook::RangeMove{replay_sheet_key(wb, from_key), wb.row_column_edits.size(),
                                                 from.first_row, from.first_col, from.last_row, from.last_col,
                                                 dest.first_row, dest.first_col, replay_sheet_key(wb, to_key),
                                                 loaded_name(from_key), loaded_name(to_key)});
    carry_notes(wb, from_key, from, to_key, dest);
    carry_value_metadata(wb, from_key, from, to_key, dest);
    carry_conditional_formats(wb, from_key, from, to_key, dest, index);
}

Status move_range_with_references(Workbook& wb, std::string_view key_in, const Rect& rect, uint32_t dest_row,
                                  uint32_t dest_col) {
    if (dest_row == rect.first_row && dest_col == rect.first_col) return {};
    const std::string key(key_in);
    if (!wb.has_sheet(key)) return fail("unknown sheet: " + key);
    // The formulas of other sheets that name the moved cells (Sheet1!A1) follow them too; a range
    // with one corner inside refuses the move, as on the moved sheet itself.
    formula::rewrite::CellMove move{rect.first_row, rect.first_col, rect.last_row, rect.last_col,
                                    int64_t(dest_row) - rect.first_row, int64_t(dest_col) - rect.first_col};
    std::vector<std::tuple<std::string, uint32_t, uint32_t, std::string>> elsewhere;
    for (const std::string& other : wb.order()) {
        if (other == key) continue;
        const CellStore* cells = wb.get_sheet_cells(other);
        if (!cells) continue;
        bool straddles = false;
        cells->for_each([&](uint32_t r, uint32_t c, const CellContent& cell) {
            if (straddles || !cell.has_formula()) return;
            auto change = formula::rewrite::translate_references_for_move(cell.formula(), key, move, false);
            if (!change) return;
            if (change->outcome == formula::rewrite::MoveOutcome::StraddlingRange) straddles = true;
            else if (change->outcome == formula::rewrite::MoveOutcome::Rewritten)
                elsewhere.emplace_back(other, r, c, formula::rewrite::with_original_surroundings(cell.formula(), change->text));
        });
        if (straddles)
            return fail("Paste error: a formula on sheet '" + wb.sheet_display_name(other) +
                        "' reads a range with exactly one corner inside the cut cells");
    }
    KV_TRY(move_range_on_sheet(wb, key, rect, dest_row, dest_col));
    const Rect dest{dest_row, dest_col, dest_row + (rect.last_row - rect.first_row),
                    dest_col + (rect.last_col - rect.first_col)};
    carry_names_and_validations(wb, key, rect, key, dest);
    carry_cut_cell_features(wb, key, rect, key, dest);
    for (auto& [other, r, c, text] : elsewhere) {
        wb.drop_sheet_tiles(other);
        if (CellContent* cell = wb.sheet_cells_mut(other)->find_mut(r, c)) cell->set_formula(std::move(text));
    }
    wb.full_recalc_required = true;
    wb.formulas_stale = true;
    return {};
}

}  // namespace korvane::model
