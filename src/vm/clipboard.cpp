// Copy and paste: the clipboard snapshot (values of the copied areas) and the paste into the
// active sheet, with its shape and merged-range checks. Every check runs before the first
// write, so a refused paste leaves the workbook as it was; the refusals that diagnosis
// explains record their resolution failure just before the paste returns its message.
#include <algorithm>
#include <map>
#include <tuple>

#include "base/numtext.hpp"
#include "formula/rewrite.hpp"
#include "model/range_edits.hpp"
#include "model/recalc.hpp"
#include "model/workbook.hpp"
#include "types/a1.hpp"
#include "vm/interpreter.hpp"
#include "vm/workbook_features.hpp"

namespace korvane::vm {

using types::CellContent;
using types::Variant;

namespace {

// The stored cells of an area, row-major, at their offsets from its first cell.
std::vector<ClipboardCell> read_area(const model::CellStore* cells, const Rect& r) {
    std::vector<ClipboardCell> out;
    if (r.empty() || !cells) return out;
    cells->visit_rect(r.first_row, r.first_col, r.last_row, r.last_col,
                      [&](uint32_t row, uint32_t col, const CellContent& cell) {
                          out.push_back(ClipboardCell{row - r.first_row, col - r.first_col, cell, std::nullopt});
                          return true;
                      });
    std::sort(out.begin(), out.end(), [](const ClipboardCell& a, const ClipboardCell& b) {
        return std::tie(a.row, a.col) < std::tie(b.row, b.col);
    });
    return out;
}

// Calls f(position, value) for every entry of a cell-keyed map that lies inside the rectangle.
template <class Map, class F>
void each_entry_in(const Map& m, const Rect& r, F&& f) {
    if (r.empty()) return;
    for (auto it = m.lower_bound(types::CellCoord{r.first_row, r.first_col}); it != m.end(); ++it) {
        if (it->first.row > r.last_row) break;
        if (it->first.col < r.first_col || it->first.col > r.last_col) continue;
        f(it->first, it->second);
    }
}

// The formats of an area's cells: every cell that one of the sheet's per-cell format tables
// names, row-major, at its offset from the area's first cell.
std::vector<ClipboardFormat> read_formats(const model::Sheet* s, const Rect& r) {
    std::map<types::CellCoord, ClipboardFormat> found;
    if (!s) return {};
    auto at = [&](types::CellCoord p) -> ClipboardFormat& {
        ClipboardFormat& f = found[p];
        f.row = p.row - r.first_row;
        f.col = p.col - r.first_col;
        return f;
    };
    each_entry_in(s->source_styles, r, [&](types::CellCoord p, uint32_t v) { at(p).source_style = v; });
    each_entry_in(s->number_formats, r, [&](types::CellCoord p, const std::string& v) { at(p).number_format = v; });
    each_entry_in(s->number_format_edits, r, [&](types::CellCoord p, const std::string& v) { at(p).number_format_edit = v; });
    each_entry_in(s->cell_style_edits, r, [&](types::CellCoord p, const model::StyleAttrEdit& v) { at(p).style_edit = v; });
    each_entry_in(s->style_copies, r, [&](types::CellCoord p, types::CellCoord v) { at(p).style_copy = v; });
    std::vector<ClipboardFormat> out;
    out.reserve(found.size());
    for (auto& [p, f] : found) out.push_back(std::move(f));
    return out;
}

// Removes every per-cell format entry of the rectangle (a pasted format replaces the whole
// format of its cell).
void erase_formats(model::Sheet& s, const Rect& r) {
    auto erase_in = [&](auto& m) {
        std::vector<types::CellCoord> gone;
        each_entry_in(m, r, [&](types::CellCoord p, const auto&) { gone.push_back(p); });
        for (const auto& p : gone) m.erase(p);
    };
    erase_in(s.source_styles);
    erase_in(s.number_formats);
    erase_in(s.number_format_edits);
    erase_in(s.cell_style_edits);
    erase_in(s.style_copies);
}

// Writes one copied format onto a cell. A pending style copy names a cell of the source
// sheet: on that sheet it stays a pending copy, on another the source cell's format is taken.
void put_format(model::Sheet& dest, const model::Sheet* source, bool same_sheet, types::CellCoord at,
                const ClipboardFormat& f) {
    ClipboardFormat g = f;
    if (f.style_copy && !same_sheet) {
        g.style_copy.reset();
        if (source) {
            const types::CellCoord from = *f.style_copy;
            auto pick = [&](const auto& m, auto& slot) {
                if (slot) return;
                if (auto it = m.find(from); it != m.end()) slot = it->second;
            };
            pick(source->source_styles, g.source_style);
            pick(source->number_formats, g.number_format);
            pick(source->number_format_edits, g.number_format_edit);
            pick(source->cell_style_edits, g.style_edit);
        }
    }
    if (g.source_style) dest.source_styles[at] = *g.source_style;
    if (g.number_format) dest.number_formats[at] = *g.number_format;
    if (g.number_format_edit) dest.number_format_edits[at] = *g.number_format_edit;
    if (g.style_edit) dest.cell_style_edits[at] = *g.style_edit;
    if (g.style_copy) dest.style_copies[at] = *g.style_copy;
}

// Removes the cells and formulas of an area of a sheet, each marked as changed for recalculation.
void clear_area(model::Sheet& s, const Rect& r) {
    std::vector<types::CellCoord> gone;
    s.content.cells.visit_rect(r.first_row, r.first_col, r.last_row, r.last_col,
                               [&](uint32_t row, uint32_t col, const CellContent&) {
                                   gone.push_back(types::CellCoord{row, col});
                                   return true;
                               });
    for (const auto& p : gone) {
        s.content.cells.erase(p.row, p.col);
        s.content.formulas.erase(p.row, p.col);
        s.content.changed.set(p.row, p.col, model::Present{});
    }
}

Rect to_rect(const reader::CellRect& m) { return Rect{m.first_row, m.first_col, m.last_row, m.last_col}; }

bool intersects(const Rect& a, const Rect& b) {
    return a.first_row <= b.last_row && b.first_row <= a.last_row && a.first_col <= b.last_col &&
           b.first_col <= a.last_col;
}

bool inside(const Rect& inner, const Rect& outer) {
    return inner.first_row >= outer.first_row && inner.last_row <= outer.last_row &&
           inner.first_col >= outer.first_col && inner.last_col <= outer.last_col;
}

std::string without_dollars(std::string_view text) {
    std::string s;
    for (char c : text)
        if (c != '$') s.push_back(c);
    return s;
}

// The single-cell bounds message for the first cell (row-major) of a rectangle of h rows and
// w columns at (row, col) that lies outside the grid; none when all of it is inside.
std::optional<std::string> outside_grid(uint64_t row, uint64_t col, uint64_t h, uint64_t w) {
    if (h == 0 || w == 0) return std::nullopt;
    auto msg = [](uint64_t r, uint64_t c) { return model::check_cell_bounds(r, c).error(); };
    if (row < 1 || row > model::kMaxRows || col < 1 || col > model::kMaxCols) return msg(row, col);
    if (col + w - 1 > model::kMaxCols) return msg(row, uint64_t(model::kMaxCols) + 1);
    if (row + h - 1 > model::kMaxRows) return msg(uint64_t(model::kMaxRows) + 1, col);
    return std::nullopt;
}

std::string shape_text(uint64_t rows, uint64_t cols) {
    std::string s;
    append_uint(s, rows);
    s += 'x';
    append_uint(s, cols);
    return s;
}

const char kMultiAreaUnsupported[] =
    "Paste error: multi-area paste is not yet supported by korvane (diagnosed, not executed)";

const char kCutMultipleAreas[] = "Paste error: cut cells are moved as one block; a cut of several areas cannot be pasted";

// One copied area placed on the destination: its first cell lands on dest's first cell; a
// single copied cell fills the whole of dest; a transposed area swaps its rows and columns.
struct Placement {
    Rect dest;
    size_t area = 0;
    bool fill = false;
    bool transpose = false;
};

bool pastes_contents(PasteWhat w) { return w != PasteWhat::Formats; }
bool pastes_formulas(PasteWhat w) {
    return w == PasteWhat::All || w == PasteWhat::Formulas || w == PasteWhat::FormulasAndNumberFormats;
}
bool pastes_formats(PasteWhat w) { return w == PasteWhat::All || w == PasteWhat::Formats; }
bool pastes_number_formats(PasteWhat w) {
    return w == PasteWhat::ValuesAndNumberFormats || w == PasteWhat::FormulasAndNumberFormats;
}

// A formula moved `drow` rows and `dcol` columns: relative parts follow, absolute ones stay,
// and a reference pushed off the grid becomes #REF!, as a spreadsheet program pastes it.
std::string moved_formula(const std::string& text, int64_t drow, int64_t dcol) {
    if (drow == 0 && dcol == 0) return text;
    if (auto moved = formula::rewrite::translate_formula(text, drow, dcol))
        return formula::rewrite::with_original_surroundings(text, *moved);
    return formula::rewrite::with_original_surroundings(text,
                                                         formula::rewrite::translate_formula_lexically(text, drow, dcol));
}

// Writes the placed areas of the clipboard into the active sheet, as the options ask. Every
// formula is prepared before the first write, so a refusal leaves the workbook as it was.
Status write_pasted(Interpreter& vm, const ClipboardState& clip, const std::vector<Placement>& places,
                    const PasteOptions& o) {
    struct ValueWrite {
        uint32_t row, col;
        Variant value;
        std::optional<uint32_t> picture;
    };
    std::vector<ValueWrite> values;
    std::vector<model::PreparedFormula> formulas;
    std::vector<Rect> cleared;
    const std::string key = vm.wb.active();

    if (pastes_contents(o.what)) {
        for (const Placement& pl : places) {
            const Rect& src = clip.areas[pl.area];
            if (!o.skip_blanks) cleared.push_back(pl.dest);
            auto put = [&](const ClipboardCell& cell, uint32_t row, uint32_t col) -> Status {
                const CellContent& c = cell.content;
                if (pastes_formulas(o.what) && c.has_formula()) {
                    if (pl.transpose)
                        return fail("PasteSpecial with Transpose:=True pastes values only here: the copied cells hold "
                                    "formulas (paste them with Paste:=xlPasteValues)");
                    const int64_t drow = int64_t(row) - (int64_t(src.first_row) + cell.row);
                    const int64_t dcol = int64_t(col) - (int64_t(src.first_col) + cell.col);
                    // A pasted formula keeps its kind: a legacy one stays one value.
                    KV_ASSIGN(prepared, model::prepare_cell_formula(vm.wb, row, col, moved_formula(c.formula(), drow, dcol),
                                                                    c.formula_kind()));
                    formulas.push_back(std::move(prepared));
                    return {};
                }
                if (o.skip_blanks && c.value.is_empty()) return {};
                // A picture placed in the cell is its value, and goes where the value goes.
                values.push_back(ValueWrite{row, col, c.value, cell.picture});
                return {};
            };
            const std::vector<ClipboardCell>& cells = clip.area_cells[pl.area];
            if (pl.fill) {
                if (cells.empty() || cells.front().row != 0 || cells.front().col != 0) continue;
                for (uint32_t r = pl.dest.first_row;; ++r) {
                    for (uint32_t c = pl.dest.first_col;; ++c) {
                        KV_TRY(put(cells.front(), r, c));
                        if (c == pl.dest.last_col) break;
                    }
                    if (r == pl.dest.last_row) break;
                }
                continue;
            }
            for (const ClipboardCell& cell : cells) {
                const uint32_t r = pl.dest.first_row + (pl.transpose ? cell.col : cell.row);
                const uint32_t c = pl.dest.first_col + (pl.transpose ? cell.row : cell.col);
                KV_TRY(put(cell, r, c));
            }
        }
    }

    // Nothing fails from here on.
    bool wrote_cells = false;
    if (!cleared.empty() || !values.empty() || !formulas.empty()) {
        model::Sheet& sheet = *vm.wb.sheet_mut(key);
        model::CellStore& store = vm.wb.cells_mut();
        for (const Rect& r : cleared) {
            std::vector<types::CellCoord> gone;
            store.visit_rect(r.first_row, r.first_col, r.last_row, r.last_col,
                             [&](uint32_t row, uint32_t col, const CellContent&) {
                                 gone.push_back(types::CellCoord{row, col});
                                 return true;
                             });
            // A pasted cell replaces a picture placed in it: its value metadata goes too.
            for (const auto& p : gone) {
                store.erase(p.row, p.col);
                sheet.content.formulas.erase(p.row, p.col);
                sheet.content.value_metadata.erase(p);
            }
        }
        for (ValueWrite& v : values) {
            store.set(v.row, v.col, CellContent(std::move(v.value)));
            sheet.content.formulas.erase(v.row, v.col);
            if (v.picture) sheet.content.value_metadata[types::CellCoord{v.row, v.col}] = *v.picture;
            else sheet.content.value_metadata.erase(types::CellCoord{v.row, v.col});
        }
        wrote_cells = true;
    }
    for (model::PreparedFormula& f : formulas) model::commit_cell_formula(vm.wb, std::move(f));

    if (pastes_formats(o.what) || pastes_number_formats(o.what)) {
        model::Sheet& dest = *vm.wb.sheet_mut(key);
        const model::Sheet* source = vm.wb.sheet(clip.sheet);
        const bool same_sheet = clip.sheet == key;
        for (const Placement& pl : places) {
            const std::vector<ClipboardFormat>& formats = clip.area_formats[pl.area];
            auto target = [&](const ClipboardFormat& f, uint32_t row, uint32_t col) {
                const types::CellCoord at{row, col};
                if (pastes_formats(o.what)) {
                    put_format(dest, source, same_sheet, at, f);
                } else if (f.number_format) {
                    dest.number_formats[at] = *f.number_format;
                    dest.number_format_edits[at] = *f.number_format;
                }
            };
            if (pastes_formats(o.what)) {
                erase_formats(dest, pl.dest);
            } else {
                // A cell the copy gives no number format of its own gets the General format.
                std::vector<types::CellCoord> general;
                each_entry_in(dest.number_formats, pl.dest, [&](types::CellCoord p, const std::string&) { general.push_back(p); });
                for (const auto& p : general) {
                    dest.number_formats[p] = "General";
                    dest.number_format_edits[p] = "General";
                }
            }
            if (pl.fill) {
                if (formats.empty() || formats.front().row != 0 || formats.front().col != 0) continue;
                for (uint32_t r = pl.dest.first_row;; ++r) {
                    for (uint32_t c = pl.dest.first_col;; ++c) {
                        target(formats.front(), r, c);
                        if (c == pl.dest.last_col) break;
                    }
                    if (r == pl.dest.last_row) break;
                }
                continue;
            }
            for (const ClipboardFormat& f : formats)
                target(f, pl.dest.first_row + (pl.transpose ? f.col : f.row), pl.dest.first_col + (pl.transpose ? f.row : f.col));
        }
    }
    // Pasted formulas are computed against everything the paste wrote, as in automatic
    // calculation; in manual calculation they wait for the next Calculate.
    if (!formulas.empty() && !vm.modes.manual_calculation) return vm.recalculate_all();
    (void)wrote_cells;
    return {};
}


// The paste of a cut onto another sheet (the active one): the cut cells leave their sheet with
// their formats and merges and replace the destination's cells and formats; formulas anywhere
// that read the moved cells follow them onto the new sheet, and the moved formulas keep reading
// the cells they read (a reference left behind gets its sheet's prefix). Every check runs before
// the first change.
Status paste_cut_to_sheet(Interpreter& vm, const ClipboardState& clip, const Rect& dest) {
    const std::string to_key = vm.wb.active();
    const std::string& from_key = clip.sheet;
    const model::Sheet* from_sheet = vm.wb.sheet(from_key);
    if (!from_sheet) return fail("Paste error: the sheet the cells were cut from no longer exists");
    const Rect& from = clip.areas.front();
    formula::rewrite::SheetMove move;
    move.move = formula::rewrite::CellMove{from.first_row, from.first_col, from.last_row, from.last_col,
                                           int64_t(dest.first_row) - from.first_row,
                                           int64_t(dest.first_col) - from.first_col};
    move.from_key = from_key;
    move.from_name = vm.wb.sheet_display_name(from_key);
    move.to_key = to_key;
    move.to_name = vm.wb.sheet_display_name(to_key);

    // Merged cells: those inside the cut cells move along; one that straddles them, or one on the
    // destination sheet that shares a cell with the destination, refuses the paste.
    std::vector<reader::CellRect> moved_merges, kept_merges;
    for (const reader::CellRect& m : from_sheet->merged) {
        const Rect mr = to_rect(m);
        if (inside(mr, from)) {
            moved_merges.push_back(reader::CellRect{mr.first_row - from.first_row + dest.first_row,
                                                    mr.first_col - from.first_col + dest.first_col,
                                                    mr.last_row - from.first_row + dest.first_row,
                                                    mr.last_col - from.first_col + dest.first_col});
        } else {
            if (intersects(mr, from)) return fail("Paste error: a merged range lies partly inside the cut cells");
            kept_merges.push_back(m);
        }
    }
    if (const model::Sheet* to_sheet = vm.wb.sheet(to_key))
        for (const reader::CellRect& m : to_sheet->merged)
            if (intersects(to_rect(m), dest))
                return fail("Paste error: the destination of the cut cells overlaps a merged range");

    // Formula texts after the move, by sheet and cell: the moved cells' own formulas at their new
    // places, every other formula that reads the moved cells where it stands. The destination's
    // own cells are replaced and need none.
    struct Rewrite {
        std::string sheet;
        uint32_t row, col;
        std::string text;
    };
    std::vector<Rewrite> rewrites;
    std::vector<std::pair<types::CellCoord, CellContent>> moved_cells;
    for (const std::string& sheet_key : vm.wb.order()) {
        const model::CellStore* cells = vm.wb.get_sheet_cells(sheet_key);
        if (!cells) continue;
        std::optional<std::string> straddle;
        cells->for_each([&](uint32_t r, uint32_t c, const CellContent& cell) {
            if (straddle) return;
            const bool moves = sheet_key == from_key && from.contains(r, c);
            if (moves) {
                const types::CellCoord at{r - from.first_row + dest.first_row, c - from.first_col + dest.first_col};
                moved_cells.emplace_back(at, cell);
            } else if (sheet_key == to_key && dest.contains(r, c)) {
                return;
            }
            if (!cell.has_formula()) return;
            auto change = formula::rewrite::translate_references_for_sheet_move(cell.formula(), sheet_key, move, moves);
            if (!change) return;  // a text that does not parse stays as it is
            if (change->outcome == formula::rewrite::MoveOutcome::StraddlingRange) {
                straddle = types::cell_name(r, c);
                return;
            }
            if (change->outcome != formula::rewrite::MoveOutcome::Rewritten) return;
            std::string text = formula::rewrite::with_original_surroundings(cell.formula(), change->text);
            if (moves) moved_cells.back().second.set_formula(std::move(text));
            else rewrites.push_back(Rewrite{sheet_key, r, c, std::move(text)});
        });
        if (straddle)
            return fail("Paste error: the formula in " + *straddle + " on sheet '" + vm.wb.sheet_display_name(sheet_key) +
                        "' reads a range with exactly one corner inside the cut cells");
    }
    const std::vector<ClipboardFormat> formats = read_formats(from_sheet, from);

    // Nothing fails from here on. The snapshot recorded here is taken back whole by an undo: the
    // formats, merges, names and notes that follow the cells go back with them.
    vm.wb.record_edit_history();
    vm.wb.keep_structure_for_history();
    {
        model::Sheet& src = *vm.wb.sheet_mut(from_key);
        clear_area(src, from);
        erase_formats(src, from);
        if (!moved_merges.empty()) src.merged = std::move(kept_merges);
        src.content.append_cursor.reset();
        vm.wb.drop_sheet_tiles(from_key);
    }
    {
        model::Sheet& to = *vm.wb.sheet_mut(to_key);
        clear_area(to, dest);
        for (auto& [at, cell] : moved_cells) {
            to.content.cells.set(at.row, at.col, std::move(cell));
            to.content.changed.set(at.row, at.col, model::Present{});
        }
        erase_formats(to, dest);
        const model::Sheet* source = vm.wb.sheet(from_key);
        for (const ClipboardFormat& f : formats)
            put_format(to, source, false, types::CellCoord{dest.first_row + f.row, dest.first_col + f.col}, f);
        to.merged.insert(to.merged.end(), moved_merges.begin(), moved_merges.end());
        to.content.append_cursor.reset();
        vm.wb.drop_sheet_tiles(to_key);
    }
    for (Rewrite& w : rewrites) {
        vm.wb.drop_sheet_tiles(w.sheet);
        if (CellContent* cell = vm.wb.sheet_cells_mut(w.sheet)->find_mut(w.row, w.col)) cell->set_formula(std::move(w.text));
    }
    model::carry_names_and_validations(vm.wb, from_key, from, to_key, dest);
    model::carry_cut_cell_features(vm.wb, from_key, from, to_key, dest);
    vm.wb.full_recalc_required = true;
    vm.wb.formulas_stale = true;
    vm.clipboard.reset();
    if (!vm.modes.manual_calculation) return vm.recalculate_all();
    return {};
}

// The paste of a cut: the cut cells move (contents, formats and merges) so that their first cell
// lands on the destination's first cell, the formulas of the sheet that read them follow them,
// and the clipboard is emptied, as a spreadsheet program does.
Status paste_cut(Interpreter& vm, const ClipboardState& clip, const Rect& dest, const PasteOptions& o) {
    if (o.what != PasteWhat::All || o.transpose || o.skip_blanks)
        return fail("PasteSpecial method of Range class failed: cut cells are pasted with Paste (Error 1004)");
    if (clip.areas.size() != 1) return fail(kCutMultipleAreas);
    const std::string key = vm.wb.active();
    if (clip.sheet != key) return paste_cut_to_sheet(vm, clip, dest);
    // The formulas of other sheets that read the moved cells follow them too, as do names and
    // validations over them.
    const Rect& from = clip.areas.front();
    KV_TRY(model::move_range_with_references(vm.wb, key, from, dest.first_row, dest.first_col));
    vm.wb.full_recalc_required = true;
    vm.clipboard.reset();
    vm.wb.formulas_stale = true;
    return {};
}

}  // namespace

Status Interpreter::copy_areas_to_clipboard(std::string_view sheet_key, const std::vector<Rect>& areas,
                                            std::string_view address, bool cut) {
    // The snapshot holds the stored cells and the formatted cells of the copied areas, and a
    // paste writes those alone, so they are what the cell budget counts: a whole column copied
    // counts the cells it holds, not the 1,048,576 it spans. A refused copy keeps the previous
    // clipboard.
    const model::Sheet* sheet = wb.sheet(sheet_key);
    const model::CellStore* cells = sheet ? &sheet->content.cells : nullptr;
    ClipboardState clip;
    clip.address = std::string(address);
    clip.sheet = std::string(sheet_key);
    clip.areas = areas;
    clip.cut = cut;
    uint64_t total = 0;
    for (const Rect& a : areas) {
        clip.area_cells.push_back(read_area(cells, a));
        if (sheet && !sheet->content.value_metadata.empty())
            for (ClipboardCell& c : clip.area_cells.back())
                if (auto it = sheet->content.value_metadata.find(types::CellCoord{a.first_row + c.row, a.first_col + c.col});
                    it != sheet->content.value_metadata.end())
                    c.picture = it->second;
        clip.area_formats.push_back(read_formats(sheet, a));
        total += clip.area_cells.back().size() + clip.area_formats.back().size();
        KV_TRY(wb.check_rect_cells(total));
    }
    if (calls.current_span) clip.copy_position = {calls.current_span->start, calls.current_span->end};
    if (!areas.empty()) {
        const Rect& a = areas.front();
        clip.rows = static_cast<uint32_t>(std::min<uint64_t>(a.rows(), UINT32_MAX));
        clip.cols = static_cast<uint32_t>(std::min<uint64_t>(a.cols(), UINT32_MAX));
    }
    clipboard = std::move(clip);
    return {};
}

std::optional<HiddenCellsObservation> Interpreter::hidden_cells_observation() const {
    if (!clipboard || clipboard->areas.size() != 1) return std::nullopt;
    return vm::hidden_cells_observation(wb, clipboard->sheet, clipboard->address, clipboard->areas.front());
}

Status Interpreter::do_paste(std::string_view destination, bool transpose) {
    return paste_clipboard(destination, PasteOptions{PasteWhat::Values, transpose, false});
}

Status Interpreter::paste_clipboard(std::string_view destination, const PasteOptions& options) {
    using K = ResolutionFailureKind;
    const bool transpose = options.transpose;
    const std::string active = wb.active();
    KV_TRY(check_sheet_not_protected(active, wb.sheet_display_name(active)));
    if (!clipboard) {
        err.resolution_failure = K{K::PasteWithoutCopy{std::string(destination)}};
        return fail("Paste error: Clipboard is empty");
    }
    // The paste works on its own copy, so the snapshot stays intact whatever happens below.
    const ClipboardState clip = *clipboard;
    const std::string dest_text(destination);
    auto dest_areas = wb.resolve_multi_area_addr(destination);
    const size_t n = clip.areas.size();

    if (n > 1 || (dest_areas && dest_areas->size() > 1)) {
        if (n > 1 && !transpose && dest_areas && dest_areas->size() == n) {
            bool same = true;
            for (size_t i = 0; i < n && same; ++i)
                same = clip.areas[i].rows() == (*dest_areas)[i].rows() && clip.areas[i].cols() == (*dest_areas)[i].cols();
            if (same) {
                uint64_t total = 0;
                for (const Rect& d : *dest_areas) {
                    if (d.empty()) continue;
                    if (auto m = outside_grid(d.first_row, d.first_col, d.rows(), d.cols())) return fail(*m);
                    total += d.cells();
                }
                KV_TRY(wb.check_rect_cells(total));
                if (clip.cut) return fail(kCutMultipleAreas);
                std::vector<Placement> places;
                for (size_t i = 0; i < n; ++i) places.push_back(Placement{(*dest_areas)[i], i, false, false});
                return write_pasted(*this, clip, places, options);
            }
        }
        if (!dest_areas) return fail("Paste error: invalid destination range '" + dest_text + "'");
        const size_t u = dest_areas->size();
        if (n <= 1) {
            err.resolution_failure = K{K::MultiAreaPasteUnsupported{clip.areas, *dest_areas}};
            return fail(kMultiAreaUnsupported);
        }
        if (u == 1) {
            err.resolution_failure = K{K::MultiAreaToSingleAreaPaste{clip.areas, *dest_areas}};
            std::string m = "Paste error: source has ";
            append_uint(m, n);
            m += " disjoint areas but the destination is a single area";
            return fail(std::move(m));
        }
        if (u == 0) {
            err.resolution_failure = K{K::MultiAreaPasteUnsupported{clip.areas, *dest_areas}};
            return fail(kMultiAreaUnsupported);
        }
        if (u != n) {
            err.resolution_failure = K{K::MultiAreaCountMismatch{clip.areas, *dest_areas}};
            std::string m = "Paste error: source has ";
            append_uint(m, n);
            m += " areas but destination has ";
            append_uint(m, u);
            m += " areas";
            return fail(std::move(m));
        }
        for (size_t i = 0; i < n; ++i) {
            const Rect& s = clip.areas[i];
            const Rect& d = (*dest_areas)[i];
            if (s.rows() == d.rows() && s.cols() == d.cols()) continue;
            err.resolution_failure = K{K::MultiAreaShapeMismatch{i + 1, s, d}};
            std::string m = "Paste error: area ";
            append_uint(m, i + 1);
            m += " shape mismatch (source " + shape_text(s.rows(), s.cols()) + ", destination " +
                 shape_text(d.rows(), d.cols()) + ")";
            return fail(std::move(m));
        }
        err.resolution_failure = K{K::MultiAreaPasteUnsupported{clip.areas, *dest_areas}};
        return fail(kMultiAreaUnsupported);
    }

    // Single-area path.
    const uint64_t R = clip.rows, C = clip.cols;
    const bool single_source = R == 1 && C == 1;
    const uint64_t want_rows = transpose ? C : R, want_cols = transpose ? R : C;
    uint64_t row0 = 0, col0 = 0, h = 0, w = 0;
    if (dest_text.find(':') == std::string::npos) {
        auto cell = types::parse_cell_addr(without_dollars(dest_text));
        if (!cell) return fail("Paste error: invalid destination address '" + dest_text + "'");
        row0 = cell->row;
        col0 = cell->col;
        h = want_rows;
        w = want_cols;
    } else {
        auto rr = wb.resolve_range_addr(dest_text);
        if (!rr) return fail("Paste error: invalid destination range '" + dest_text + "'");
        row0 = rr->first.row;
        col0 = rr->first.col;
        h = uint64_t(rr->second.row) - rr->first.row + 1;
        w = uint64_t(rr->second.col) - rr->first.col + 1;
        if (!single_source && (h != want_rows || w != want_cols)) {
            K::PasteShapeMismatch rec;
            rec.source_addr = clip.address;
            rec.dest_addr = dest_text;
            rec.source_rows = R;
            rec.source_cols = C;
            rec.dest_rows = h;
            rec.dest_cols = w;
            rec.dest_first_row = uint32_t(row0);
            rec.dest_first_col = uint32_t(col0);
            rec.transpose = transpose;
            rec.copy_position = clip.copy_position;
            err.resolution_failure = K{std::move(rec)};
            return fail("Paste error: shape mismatch (source " + shape_text(want_rows, want_cols) + ", destination " +
                        shape_text(h, w) + ")");
        }
    }
    // Cells never leave the grid, and what the paste writes is held to the cell budget before any
    // write: every cell of the destination for a single copied cell, which fills it, else the
    // copied cells (a copied whole column writes the cells it holds).
    if (auto m = outside_grid(row0, col0, h, w)) return fail(*m);
    if (single_source) {
        KV_TRY(wb.check_rect_cells(h * w));
    } else {
        uint64_t written = clip.area_cells.front().size() + clip.area_formats.front().size();
        KV_TRY(wb.check_rect_cells(written));
    }
    const Rect dest{uint32_t(row0), uint32_t(col0), uint32_t(row0 + h - 1), uint32_t(col0 + w - 1)};
    if (clip.cut) return paste_cut(*this, clip, dest, options);

    const model::Sheet* dsheet = wb.sheet(active);
    static const std::vector<reader::CellRect> kNoMerges;
    const std::vector<reader::CellRect>& dmerged = dsheet ? dsheet->merged : kNoMerges;
    for (const reader::CellRect& m : dmerged) {
        Rect mr = to_rect(m);
        if (mr.contains(dest.first_row, dest.first_col) &&
            !(mr.first_row == dest.first_row && mr.first_col == dest.first_col)) {
            err.resolution_failure =
                K{K::PasteIntoNonAnchorMergedCell{dest_text, active, mr, clip.copy_position}};
            return fail("Paste error: destination cell is inside a merged range but isn't its top-left cell");
        }
    }
    if (dest.cells() > 1) {
        std::vector<Rect> conflicts;
        for (const reader::CellRect& m : dmerged) {
            Rect mr = to_rect(m);
            if (intersects(mr, dest) && !inside(mr, dest)) conflicts.push_back(mr);
        }
        if (!conflicts.empty()) {
            err.resolution_failure =
                K{K::PastePartialMergedRange{dest_text, active, std::move(conflicts), clip.copy_position}};
            return fail("Paste error: destination partially overlaps a merged range");
        }
    }
    if (!single_source) {
        if (auto src = wb.resolve_range_addr(clip.address)) {
            const Rect srect{src->first.row, src->first.col, src->second.row, src->second.col};
            using Key = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;
            std::vector<Key> source_layout, dest_layout;
            std::vector<Rect> dest_inside;
            if (const model::Sheet* ssheet = wb.sheet(clip.sheet)) {
                for (const reader::CellRect& m : ssheet->merged) {
                    Rect mr = to_rect(m);
                    if (!inside(mr, srect)) continue;
                    source_layout.emplace_back(mr.first_row - srect.first_row, mr.first_col - srect.first_col,
                                               mr.last_row - srect.first_row, mr.last_col - srect.first_col);
                }
            }
            for (const reader::CellRect& m : dmerged) {
                Rect mr = to_rect(m);
                if (!inside(mr, dest)) continue;
                dest_inside.push_back(mr);
                uint32_t a = mr.first_row - dest.first_row, b = mr.first_col - dest.first_col;
                uint32_t c = mr.last_row - dest.first_row, d = mr.last_col - dest.first_col;
                if (transpose) dest_layout.emplace_back(b, a, d, c);
                else dest_layout.emplace_back(a, b, c, d);
            }
            std::sort(source_layout.begin(), source_layout.end());
            std::sort(dest_layout.begin(), dest_layout.end());
            if (source_layout != dest_layout) {
                err.resolution_failure = K{K::PasteMergeLayoutMismatch{clip.address, clip.sheet, dest_text, active,
                                                                       std::move(dest_inside), clip.copy_position}};
                return fail("Paste error: source and destination merge layouts differ");
            }
        }
    }

    return write_pasted(*this, clip, {Placement{dest, 0, single_source, transpose}}, options);
}

}  // namespace korvane::vm
