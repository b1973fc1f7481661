// Row and column insertion and deletion, and the shifting of everything the model positions on
// a sheet: cells, formula texts of the whole workbook, defined names, merged ranges, tables,
// validations, the SpecialCells metadata, autofilters, hidden rows and columns, row and column
// grouping, per-cell styles and number formats, row heights, column widths, row and column styles.
//
// Every family follows one of two rules. The point rule moves one row or column number: an
// insertion pushes numbers at or after the band by its count, a deletion removes the numbers
// inside the band and pulls the later ones back. The span rule moves an inclusive run: an
// insertion inside the run grows it, a deletion clips it to what remains and drops it when
// nothing does. Nothing leaves the grid: a number pushed past the last row or column is
// removed, a run is clipped at the edge and dropped when wholly past it (as the formula
// rewriter treats references).
//
// The operations check their arguments (a band starting at 0 or past the grid is refused, a
// deletion band running past the grid is clipped) and refuse, before changing anything, an
// insertion that would push a cell holding a value or a formula off the grid. They do not check
// sheet protection: that is the caller's (the macro statements check it, the Python API does
// not). They record no undo snapshot and queue no Worksheet_Change event.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "model/range_ref.hpp"
#include "model/workbook.hpp"
#include "types/a1.hpp"

namespace korvane::model {

enum class Axis : uint8_t { Rows = 0, Columns = 1 };

// One insertion or deletion: `count` rows or columns inserted before `at`, or deleted from
// `at` on (at to at + count - 1). A band (`cross_first`..`cross_last`: the columns of a row
// edit, the rows of a column edit) narrows it to a shift of cells: only what lies wholly inside
// the band moves, as when cells are inserted with the cells below shifting down; the default
// band covers the grid and is a whole-row or whole-column edit.
struct StructuralEdit {
    enum class Kind : uint8_t { Insert, Delete };
    Kind kind = Kind::Insert;
    uint32_t at = 1;
    uint32_t count = 0;
    uint32_t cross_first = 1;
    uint32_t cross_last = UINT32_MAX;
    bool operator==(const StructuralEdit&) const = default;
    bool banded() const noexcept { return cross_first > 1 || cross_last < UINT32_MAX; }
    // Whether a run across the edit (columns of a row edit) lies wholly inside the band.
    bool covers(uint32_t first, uint32_t last) const noexcept { return cross_first <= first && last <= cross_last; }
};

// The last row (1,048,576) or column (16,384).
uint32_t axis_limit(Axis axis) noexcept;

// The point rule; none when the number lies in a deleted band or is pushed off the grid.
std::optional<uint32_t> shift_point(uint32_t x, Axis axis, const StructuralEdit& edit) noexcept;
// The span rule on an inclusive run near..far (near <= far); none when the run is dropped.
std::optional<std::pair<uint32_t, uint32_t>> shift_span(uint32_t near, uint32_t far, Axis axis,
                                                        const StructuralEdit& edit) noexcept;

// The area rule, for the areas of conditional formats and data validations: the span rule,
// except that an area over a whole column (rows 1 to the last) stays whole under row edits,
// as a whole row does under column edits, and that rows or columns inserted right after an
// area's last row or column join it, as the inserted rows take the formats of the row above
// in spreadsheet programs (B2:B20 reads B2:B21 once a row is inserted at 21).
std::optional<std::pair<uint32_t, uint32_t>> shift_area_span(uint32_t near, uint32_t far, Axis axis,
                                                             const StructuralEdit& edit) noexcept;

// The formulas of a conditional format or a validation rule are written against the top-left
// cell of its first area. When an edit deletes that cell's row or column, the first cell left
// of the first area that stays takes its place, and the formulas are carried there (relative
// references move, as a fill moves them) before the edit moves them: a rule $A1>5 over B1:B12
// still reads its own row once rows 1 and 2 are deleted, rather than #REF!. Returns that carry
// as (rows, columns); zero when the cell stays or no area does.
std::pair<int64_t, int64_t> formula_anchor_carry(std::span<const reader::CellRect> areas, Axis axis,
                                                 const StructuralEdit& edit) noexcept;

// A map keyed by cell position with every key moved by the point rule on the axis; entries
// whose coordinate is removed are left out. With count 0 a plain copy.
template <class V>
std::map<types::CellCoord, V> shift_keyed_cell_map(const std::map<types::CellCoord, V>& map, Axis axis,
                                                   const StructuralEdit& edit) {
    if (edit.count == 0) return map;
    std::map<types::CellCoord, V> out;
    for (const auto& [pos, value] : map) {
        const uint32_t cross = axis == Axis::Rows ? pos.col : pos.row;
        if (!edit.covers(cross, cross)) {
            out.insert_or_assign(pos, value);
            continue;
        }
        uint32_t x = axis == Axis::Rows ? pos.row : pos.col;
        auto moved = shift_point(x, axis, edit);
        if (!moved) continue;
        types::CellCoord to = axis == Axis::Rows ? types::CellCoord{*moved, pos.col} : types::CellCoord{pos.row, *moved};
        out.insert_or_assign(to, value);
    }
    return out;
}

// A map keyed by cell position whose entries inside the rectangle (inclusive on all sides)
// move by the offsets; every other entry is copied unchanged. The moved entries are put in
// after the others, so a moved entry replaces an unmoved one at its destination. An entry that
// would land outside the grid is dropped (callers refuse such moves before they get here).
template <class V>
std::map<types::CellCoord, V> translate_keyed_cell_map(const std::map<types::CellCoord, V>& map, const Rect& rect,
                                                       int64_t row_offset, int64_t col_offset) {
    std::map<types::CellCoord, V> out;
    std::vector<std::pair<types::CellCoord, const V*>> moved;
    for (const auto& [pos, value] : map) {
        if (rect.contains(pos.row, pos.col)) moved.push_back({pos, &value});
        else out.emplace_hint(out.end(), pos, value);
    }
    for (const auto& [pos, value] : moved) {
        int64_t r = int64_t(pos.row) + row_offset, c = int64_t(pos.col) + col_offset;
        if (r < 1 || c < 1 || r > int64_t(kMaxRows) || c > int64_t(kMaxCols)) continue;
        out.insert_or_assign(types::CellCoord{uint32_t(r), uint32_t(c)}, *value);
    }
    return out;
}

// ---- The operations -------------------------------------------------------------------------
// `key` is a sheet key as given (the lower-cased name). `at` and `count` arrive as the caller
// computed them (64-bit): `at` 0 or past the last row or column fails with "Invalid procedure
// call or argument"; a deletion band that runs past the grid is clipped to it; an insertion
// that would push a cell holding a value or a formula off the grid fails with the single-cell
// bounds message naming where the first such cell (row-major) would land. Stored Empty cells
// pushed off are dropped. A count of 0 moves nothing but still sets the flags and re-queues
// the tables' ranges.
Status insert_rows_on_sheet(Workbook& wb, std::string_view key, uint64_t at, uint64_t count);
Status delete_rows_on_sheet(Workbook& wb, std::string_view key, uint64_t at, uint64_t count);
Status insert_cols_on_sheet(Workbook& wb, std::string_view key, uint64_t at, uint64_t count);
Status delete_cols_on_sheet(Workbook& wb, std::string_view key, uint64_t at, uint64_t count);
// A shift of cells: `block` inserted with the cells below it (Axis::Rows) or to its right
// (Axis::Columns) moving down or right, or deleted with them moving up or left. Only the cells
// in the block's columns (rows) move, with their styles, comments and the merged ranges, tables,
// array formulas, validations and conditional-format areas lying wholly among them; every
// formula and defined name that refers to moved cells follows them, and a reference to a
// deleted cell becomes #REF!. Row heights, hidden rows, grouping and row styles stay. A shift
// that would move part of a merged range, a table, an array formula or a spill, or split one,
// is refused before anything changes, as is one pushing a cell off the grid.
Status shift_cells_on_sheet(Workbook& wb, std::string_view key, const Rect& block, Axis axis,
                            StructuralEdit::Kind kind);
// The same on the active sheet.
Status insert_rows(Workbook& wb, uint64_t at, uint64_t count);
Status delete_rows(Workbook& wb, uint64_t at, uint64_t count);
Status insert_cols(Workbook& wb, uint64_t at, uint64_t count);
Status delete_cols(Workbook& wb, uint64_t at, uint64_t count);

// ---- Tables' calculated columns --------------------------------------------------------------
// A table formula carried `drow` rows down (up when negative): relative references move, as a
// fill moves them, and structured references stay; a leading '=' stays as it was.
std::string table_formula_moved(const std::string& text, int64_t drow);
// The formulas that rows first..last of table `t` (already inside its data rows) take from its
// calculated columns, as (cell, formula) pairs: a column whose data row above the new rows, or
// else below them, holds a formula gives it to them, carried to each row, unless the rows above
// and below hold formulas that do not read alike; a column with neither takes the calculated
// formula its definition declares (written against the first data row). Other columns give none.
std::vector<std::pair<types::CellCoord, std::string>> calculated_column_fills(const Workbook& wb, std::string_view key,
                                                                              const reader::TableDef& t,
                                                                              uint32_t first, uint32_t last);

// ---- The shifting steps, in the order the operations run them -----------------------------
// Each works on the one sheet `key` (formula texts and names: the whole workbook); a sheet
// without the family does nothing. Exposed for tests and for the range move.
void rewrite_loaded_named_ranges_for_structural_edit(Workbook& wb, std::string_view key, Axis axis,
                                                     const StructuralEdit& edit);
void rewrite_formulas_for_structural_edit(Workbook& wb, std::string_view key, Axis axis, const StructuralEdit& edit);
void shift_merged_ranges_for_structural_edit(Workbook& wb, std::string_view key, Axis axis, const StructuralEdit& edit);
void shift_tables_for_structural_edit(Workbook& wb, std::string_view key, Axis axis, const StructuralEdit& edit);
void shift_data_validations_for_structural_edit(Workbook& wb, std::string_view key, Axis axis,
                                                const StructuralEdit& edit);
// The formula1 and formula2 of every sheet's validation rules follow the cells they name, as
// cell formulas do (a list source $D$1:$D$5 reads $D$2:$D$6 once a row is inserted above it);
// the rule's element is rewritten with them, so that a save writes what the model holds.
void rewrite_validation_formulas_for_structural_edit(Workbook& wb, std::string_view key, Axis axis,
                                                     const StructuralEdit& edit);
// The same after a sheet rename: formula1 and formula2 that name the sheet name it by its new
// name (a list source Lists!$A$1:$A$3 reads 'My Lists'!$A$1:$A$3), and the sheets holding such
// rules have their validations written anew.
void rewrite_validation_formulas_for_rename(Workbook& wb, std::string_view old_key, std::string_view new_name);
void shift_special_cells_metadata_for_structural_edit(Workbook& wb, std::string_view key, Axis axis,
                                                      const StructuralEdit& edit);
void shift_autofilters_for_structural_edit(Workbook& wb, std::string_view key, Axis axis, const StructuralEdit& edit);
std::vector<Interval> shift_hidden_intervals_for_structural_edit(const std::vector<Interval>& intervals, Axis axis,
                                                                 const StructuralEdit& edit);
void shift_cell_metadata_for_structural_edit(Workbook& wb, std::string_view key, Axis axis, const StructuralEdit& edit);
// Row or column grouping: each group (a run of rows or columns at a level or deeper) follows the
// span rule, so rows inserted inside a group join it at its level and a group loses the rows
// deleted from it; the levels are rebuilt from the moved groups. The collapsed marks follow the
// span rule as hidden intervals do.
std::vector<reader::OutlineSpan> shift_outline_spans(std::span<const reader::OutlineSpan> spans, Axis axis,
                                                     const StructuralEdit& edit);
void shift_outline_for_structural_edit(Workbook& wb, std::string_view key, Axis axis, const StructuralEdit& edit);
void shift_row_heights_for_structural_edit(Workbook& wb, std::string_view key, const StructuralEdit& edit);
void shift_row_styles_for_structural_edit(Workbook& wb, std::string_view key, const StructuralEdit& edit);
void shift_column_widths_for_structural_edit(Workbook& wb, std::string_view key, const StructuralEdit& edit);
void shift_column_styles_for_structural_edit(Workbook& wb, std::string_view key, const StructuralEdit& edit);

}  // namespace korvane::model
