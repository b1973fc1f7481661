// The in-memory workbook that the interpreter works on: sheets and their identity (keys, tab
// order, active sheet, origins, states, protection, code names), per-sheet cell stores with
// their recalculation bookkeeping, metadata tables (merges, styles, number formats, heights,
// widths, hidden rows and columns, tables, validations, filters, comments), defined names,
// the tile cache for large reads, and undo and redo snapshots.
//
// The model knows nothing of the interpreter: what needs the interpreter (budgets on values,
// trace records, Worksheet_Change events, resolution evidence) stays in src/vm, whose `Vm`
// holds one Workbook and wraps these operations. The writer, row streaming and the Python
// layer read a Workbook directly.
//
// Sheet keys: the sheet name lower-cased by full Unicode rules, untrimmed. Every per-sheet
// datum lives in one `Sheet` record under its key; a sheet exists exactly when its key has a
// record. Operations that take a "name" lower-case it; those that take a "key" use it as given.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "model/cell_store.hpp"
#include "model/feature_edits.hpp"
#include "model/range_ref.hpp"
#include "reader/reader.hpp"
#include "types/variant.hpp"
#include "types/vba_array.hpp"

namespace korvane::reader {
struct ReadOptions;
}

namespace korvane::model {

using types::CellCoord;
using types::CellCoordHash;
using types::CellContent;
using types::SpillRect;
using types::Variant;

inline constexpr uint32_t kMaxRows = 1048576;
inline constexpr uint32_t kMaxCols = 16384;
inline constexpr size_t kMaxUndo = 128;

// Where a sheet came from: all four texts for a sheet loaded from an .xlsx/.xlsm package,
// only the display name for one loaded from .ods, created or copied.
struct WorksheetOrigin {
    std::optional<std::string> sheet_id;
    std::optional<std::string> relationship_id;
    std::optional<std::string> part_path;
    std::optional<std::string> display_name;
    // The name the sheet had in the package it was loaded from (renames leave it as it was).
    std::optional<std::string> loaded_name;
    bool operator==(const WorksheetOrigin&) const = default;
};

enum class SheetState : uint8_t { Visible = 0, Hidden = 1, VeryHidden = 2 };

// An inclusive run of hidden rows or columns.
struct Interval {
    uint32_t first = 0;
    uint32_t last = 0;
    bool operator==(const Interval&) const = default;
};
struct SheetVisibility {
    std::vector<Interval> hidden_rows;
    std::vector<Interval> hidden_cols;
    bool operator==(const SheetVisibility&) const = default;
};

// The intervals left when n is taken out of the interval (zero, one or two).
std::vector<Interval> remove_unit_from_intervals(Interval iv, uint32_t n);

// Rows 1..1,048,576 and columns 1..16,384, else "cell coordinates must be within row
// 1..=1048576 and column 1..=16384; got row {}, column {}".
Status check_cell_bounds(uint64_t row, uint64_t col);

// Range addressing without the named-range fallback: pieces split at every comma, '$'
// removed, corners put in order; none when a piece does not parse.
std::optional<std::vector<Rect>> parse_multi_area_addr(std::string_view text);
// "$A$1:$C$4", areas joined by ","; a one-cell area is one corner.
// The areas' address as a spreadsheet writes it ($A$1:$B$2,$D$4); without the row or column
// marks when they are not asked for (A1:B2 for Address(False, False)).
std::string range_address(const std::vector<Rect>& areas, bool row_absolute = true, bool column_absolute = true);
std::string column_letters(uint32_t col);
// Cells(row, column) of a range (indices already converted, 1-based).
Result<RangeRef> relative_cell_ref(const RangeRef& range, uint32_t row, uint32_t col);
// Range(text) of a range.
Result<RangeRef> relative_address_ref(const RangeRef& range, std::string_view text);
// The one-index default member of a range (index already converted).
Result<RangeRef> range_default_item(const RangeRef& range, uint32_t index);

// A pending style change; an absent member leaves that part of the style alone.
struct ProtectionEdit {
    std::optional<bool> locked;
    std::optional<bool> hidden;
    bool operator==(const ProtectionEdit&) const = default;
};
struct StyleAttrEdit {
    std::optional<reader::FontEdit> font;
    std::optional<std::string> fill;
    std::optional<reader::BorderEdit> border;
    std::optional<reader::AlignmentEdit> alignment;
    std::optional<ProtectionEdit> protection;
    std::optional<std::string> named_style;
    bool operator==(const StyleAttrEdit&) const = default;
};
// Merges the later delta into the target, member by member.
void merge_style_attr_edit(StyleAttrEdit& target, const StyleAttrEdit& later);

// The recalculation driver's cached plan of one sheet. The model only keeps it (shared by
// undo snapshots) and asks it the two questions the cell writes need.
class FormulaPlan {
public:
    virtual ~FormulaPlan() = default;
    // Whether the plan has a formula entry at the position.
    virtual bool has_entry_at(uint32_t row, uint32_t col) const = 0;
    // Adds to `dirty` every formula cell that depends, directly or through other formulas,
    // on one of the positions.
    virtual void collect_dependents(const std::vector<CellCoord>& positions, PositionSet& dirty) const = 0;
};

// An array formula that a loaded file records, by its anchor (the formula's cell): the
// rectangle its results fill, whether it is a dynamic-array formula (the file marks it with
// cell metadata) and the file's cell-metadata index. Loading records the rectangle as the
// anchor's spill too, so that the values the file wrote into it belong to the formula: a
// dynamic formula's rectangle then follows its spill, a legacy array formula's rectangle stays
// fixed and recalculation fits the formula's results into it. A write that clears the anchor's
// spill (the anchor itself, or a cell of the rectangle) drops the record with it.
struct ArrayFormula {
    Rect ref;  // corners ordered; the anchor is its top-left cell
    bool dynamic = false;
    std::optional<uint32_t> cell_metadata;  // the file's cm attribute
    // A volatile array formula as the file marks it: the anchor's aca and ca attributes, and
    // whether the other cells of its rectangle carry the empty calculate marker (f ca="1").
    bool always_calculate = false;
    bool calculate = false;
    bool marked_cells = false;
    // Whether the file kept the texts of the rectangle's other cells in the cells (t="str"), as
    // formula results are written, rather than in the shared strings.
    bool texts_in_cell = false;
    bool operator==(const ArrayFormula&) const = default;
};

// A dynamic-array formula whose rectangle was not free at the last spill run: its cell shows
// #SPILL!, and its array waits here (with the formula text it came from) for a later run to
// spill it once the cells are free, even when no recalculation evaluates the formula again.
struct BlockedSpill {
    std::string formula;
    Variant value;
};

// The failures behind the error values of formula cells, by (sheet key, cell), for whoever asks
// why a cell shows its error (the command-line tools print them). A recalculation records the
// failure of each formula it evaluates and that fails (a blocked spill included), and forgets
// the failure of one that evaluates.
using FormulaFailures = std::map<std::pair<std::string, CellCoord>, Failure>;

// The part of a sheet that undo snapshots cover: its cells and recalculation bookkeeping.
// Copying it is cheap (the cell store, the formula map and the position sets share blocks).
struct SheetContent {
    CellStore cells;
    std::optional<uint32_t> append_cursor;
    FormulaMap formulas;
    std::shared_ptr<const FormulaPlan> plan;
    PositionSet dirty;    // dirty formula cells
    PositionSet changed;  // cells written since the last recalculation
    std::map<CellCoord, SpillRect> spills;  // by anchor
    std::map<CellCoord, ArrayFormula> array_formulas;  // by anchor
    std::map<CellCoord, BlockedSpill> blocked_spills;  // by anchor
    // The loaded file's value-metadata index (the c element's vm attribute, 1-based) per cell: a
    // value the workbook's metadata part describes, such as a picture placed in the cell. It
    // follows its cell through row, column and cell moves and goes when the cell's content is
    // written or cleared, as the picture is replaced then.
    std::map<CellCoord, uint32_t> value_metadata;
};

// Everything the model keeps about one sheet. Code that changes `content.cells` directly
// (rather than through the Workbook's writes, sheet_cells_mut or cells_mut) drops the sheet's
// cached tiles itself (Workbook::drop_sheet_tiles) and marks the cell index stale.
// A part of one of the loaded file's conditional formats that a cut carried off its element
// (an area partly inside the cut cells, or cells cut to another sheet), or the part of such
// an element left behind: the writer copies the element of the sheet it was loaded with
// (`source_key` as loaded; `element` counts that sheet's elements with areas, as
// conditional_format_areas does) over `areas` on the sheet holding the piece, keeping its
// rules. Its rule formulas go through every move of cut cells (Workbook::range_moves) as
// formulas standing where the piece stood; at each move in `carries` they are first shifted
// by the offset given (the piece's first cell against its element's, as relative references
// are written against it) and then follow the cells the move carried. A piece on a copy of a
// sheet lists the copies that made it (`copies`, indices into Workbook::sheet_copies, in the
// order made): from each on it stands on the copy, and only the copy's edits move it.
struct FormatCarry {
    size_t move = 0;
    int64_t shift_rows = 0, shift_cols = 0;
    bool carried = false;
};
struct ConditionalFormatPiece {
    std::string source_key;
    size_t element = 0;
    std::vector<reader::CellRect> areas;
    std::vector<FormatCarry> carries;
    std::vector<size_t> copies;
};

struct Sheet {
    SheetContent content;

    WorksheetOrigin origin;
    SheetState state = SheetState::Visible;
    bool is_protected = false;
    std::optional<std::string> code_name;
    std::map<std::string, std::string> scope_names;  // sheet-scope defined names, ASCII-lower name -> text
    // The letter case each sheet-scope name was loaded or defined in (ASCII-lower -> as written):
    // a saved copy of the sheet writes its names as the source wrote them.
    std::map<std::string, std::string> scope_names_written_as;
    // The sheet-scope names (ASCII-lower) whose text changed since loading (a moved range took
    // them along, a renamed table was renamed in them): saving writes the model's text for them.
    std::set<std::string> scope_names_defined_since_load;

    std::vector<reader::CellRect> merged;
    std::optional<SheetVisibility> visibility;
    // Style index per cell in the source stylesheet: as loaded, or a styled row's or column's
    // where a format of a crossing line made the cell (set_line_style_on_sheet).
    std::map<CellCoord, uint32_t> source_styles;
    std::map<CellCoord, std::string> number_formats;
    std::map<CellCoord, std::string> number_format_edits;
    std::map<CellCoord, StyleAttrEdit> cell_style_edits;
    std::map<CellCoord, CellCoord> style_copies;  // target -> source
    std::map<uint32_t, StyleAttrEdit> row_style_edits;
    std::map<uint32_t, StyleAttrEdit> column_style_edits;
    std::map<uint32_t, double> row_heights;
    std::vector<reader::ColumnWidth> column_widths;  // file order
    std::map<uint32_t, uint32_t> row_styles;  // as loaded, or the style all columns shared when the row was formatted
    std::vector<reader::ColumnStyle> column_styles;
    reader::SheetOutline outline;  // row and column grouping as loaded, moved by row and column edits
    std::vector<reader::TableDef> tables;
    // The parts of loaded tables that row or column deletions removed: the save leaves them
    // (and their relationships and tablePart entries) out.
    std::vector<std::string> removed_table_parts;
    std::vector<reader::DataValidationRule> data_validations;
    bool validations_edited = false;
    std::vector<std::vector<reader::CellRect>> conditional_format_areas;
    std::vector<ConditionalFormatPiece> conditional_format_pieces;
    std::set<CellCoord> comment_cells;
    std::optional<reader::AutoFilterDef> autofilter;
    bool autofilter_edited = false;
    // A copy of a sheet loaded from a package: the source's part still describes what the model
    // does not hold of the copy (its conditional formats, notes, links, window and print
    // settings, the sheet-scope names the model did not read), and the save takes them from it.
    // Set only when no cut cells had left or reached the source before the copy; the counts are
    // the lengths of the workbook's edit lists then: the source's row and column edits before
    // them moved what the copy took (the save replays them on the part for the copy), and a
    // later edit of a sheet without a source part (the copy among them) is seen.
    struct CopiedLayout {
        std::string part_path;    // the source's worksheet part
        std::string sheet_id;     // its sheetId in the package
        std::string loaded_name;  // its name in the package
        size_t edits_at_copy = 0;
        size_t moves_at_copy = 0;
    };
    std::optional<CopiedLayout> copied_from;
    // A sheet that did not come from the loaded package: the number of its key in the edit
    // lists ("[added]<n>", model/replay_keys.hpp), given when an edit first names it or when it
    // is made as a copy of a sheet they name; 0 until then. Never copied to another sheet.
    uint64_t added_serial = 0;
};

// What a write to a table's header cell changes in the table: its column names and
// calculated-column formulas and the part edits queued for it. Undo snapshots keep it so that
// undoing the write renames the columns back.
struct TableColumnsState {
    std::string name;
    std::vector<std::string> column_names;
    std::vector<std::optional<std::string>> calculated_formulas;
    std::vector<reader::TableEditOp> pending_edits;
};

// The model outside the cells (every sheet's positioned metadata, the defined names and the
// edit lists the save replays) as it stood before a row, column or cell-move edit; defined in
// history.cpp.
struct StructureState;

// One undo snapshot: per sheet key the undoable content and the column state of the sheet's
// tables (sheets without tables have none), the active sheet and three flags. `structure` is
// set once a row or column edit or a move of cells comes after the snapshot was taken: the
// model outside the cells as it stood before the first such edit, which restoring the snapshot
// puts back as well, so that the cells and everything positioned over them (and what the save
// replays on the file's parts) go back together.
struct EditHistoryState {
    std::map<std::string, SheetContent, std::less<>> sheets;
    std::map<std::string, std::vector<TableColumnsState>, std::less<>> tables;
    std::string active;
    bool dirty_tracking_valid = false;
    bool full_recalc_required = false;
    bool structural_edit_made = false;
    std::shared_ptr<const StructureState> structure;
};
struct EditTransaction {
    EditHistoryState snapshot;
    size_t undo_depth = 0;
};

// Limits that the interpreter's budgets put on operations over rectangles; none: no limit.
struct RectLimits {
    std::optional<uint64_t> max_cells;
    std::optional<uint64_t> max_array_elements;
    // Whether a macro run is making the edits: its budget refusals name VBA, those of a
    // caller's own call (a Python method) do not.
    bool in_run = false;
};

// The refusal of a budget: "BUDGET: VBA {what} limit exceeded ({value}{unit}; maximum is
// {limit})" in a macro run, the same without "VBA " for a caller's own call; code Budget.
Failure budget_failure(std::string_view what, uint64_t value, std::string_view unit, uint64_t limit, bool in_run);

// Values of a tile of the large-read cache: all 1,024 values (Dense) or the stored ones.
struct CellTileValues {
    bool dense = false;
    std::vector<Variant> values;                       // Dense: 1,024 values
    std::unordered_map<uint16_t, Variant> entries;     // Sparse: cell index -> value
};
struct CachedTile {
    std::optional<CellTileValues> values;  // none: cached, no stored cell
    uint64_t stamp = 0;
};

// The tile cache of one workbook (never shared with a copy: copying a Workbook starts the
// copy with an empty cache).
class TileCache {
public:
    TileCache() = default;
    TileCache(const TileCache&) {}
    TileCache& operator=(const TileCache&) { clear(); return *this; }
    TileCache(TileCache&&) noexcept = default;
    TileCache& operator=(TileCache&&) noexcept = default;

    using TileMap = std::map<std::pair<uint32_t, uint32_t>, CachedTile>;
    void clear() { sheets_.clear(); clock_ = 0; }
    void drop_sheet(const std::string& key) { sheets_.erase(key); }
    void move_sheet(const std::string& from, const std::string& to);
    // Drops the sheet's tiles that meet the rectangle.
    void drop_rect(const std::string& key, uint32_t top, uint32_t left, uint32_t bottom, uint32_t right);
    const TileMap* tiles(const std::string& key) const;
    TileMap& tiles_mut(const std::string& key) { return sheets_[key]; }
    TileMap* find_tiles(const std::string& key);
    uint64_t next_stamp() noexcept { return clock_++; }
    uint64_t clock() const noexcept { return clock_; }

private:
    std::map<std::string, TileMap, std::less<>> sheets_;
    uint64_t clock_ = 0;
};

class Workbook {
public:
    // One empty sheet named "sheet1", in the order and active.
    Workbook();

    // ---- Sheet identity ----
    static std::string sheet_key(std::string_view name);
    const std::map<std::string, Sheet, std::less<>>& sheets() const noexcept { return sheets_; }
    const Sheet* sheet(std::string_view key) const;
    Sheet* sheet_mut(std::string_view key);
    bool has_sheet(std::string_view key) const { return sheet(key) != nullptr; }
    const std::vector<std::string>& order() const noexcept { return order_; }
    const std::string& active() const noexcept { return active_; }

    Result<std::string> resolve_sheet_key(const std::optional<std::string>& name) const;
    std::vector<std::string> sheet_names() const;  // keys in ascending byte order
    Result<SheetState> sheet_state(std::string_view name) const;
    Status set_active_sheet(std::string_view name);
    // Activate: the sheet must exist ("Sheet '{}' not found", the display text) and be visible
    // ("Cannot activate hidden worksheet '{}'").
    Status activate_sheet(std::string_view display, std::string_view key);
    std::string sheet_display_name(std::string_view key) const;
    Result<std::optional<std::string>> sheet_id(std::string_view name) const;
    Result<std::string> sheet_name_for_id(std::string_view id) const;
    // Tab order index (Sheets(n), Worksheets(n)): "Sheet index {} not found" past it.
    Result<std::string> sheet_key_at_index(int64_t n) const;
    // "Cannot edit: sheet '{}' is protected" ({} the display text) when protected.
    Status check_sheet_not_protected(std::string_view key, std::string_view display) const;
    void set_protected(std::string_view key, bool on);
    // Worksheet.Visible with an evaluated state: the Part's order of checks.
    Status set_sheet_visibility(std::string_view key, SheetState state);
    // Worksheet.Index: 1-based tab position.
    Result<int64_t> sheet_index(std::string_view key, std::string_view display) const;

    // ---- Sheet operations ----
    void ensure_sheet_at(std::string_view name, std::optional<size_t> position);
    // The name Worksheets.Add gives a new sheet: "Sheet{n}", n from the number of sheets plus
    // one upwards until no sheet (nor a sheet the model does not hold) has that key.
    std::string next_added_sheet_name() const;
    // ensure_sheet_at for new names with the name checks of a created sheet.
    Status add_sheet(std::string_view name, std::optional<size_t> position);
    // A copy of the sheet `source` named `new_name`, placed at the 0-based `position` in the tab
    // order as ensure_sheet_at places a sheet (none: after the last one).
    Status copy_sheet(std::string_view source, std::string_view new_name,
                      std::optional<size_t> position = std::nullopt);
    // What a copy of `src` made now takes from the source's part (none: nothing).
    std::optional<Sheet::CopiedLayout> copied_layout_of(const Sheet& src) const;
    // Whether a copy's source part still describes the copy: no edit of a sheet without a
    // source part came after it.
    bool copied_layout_current(const Sheet::CopiedLayout& c) const;
    // The name a spreadsheet program gives a copy of the sheet shown as `source`: the name
    // followed by " (2)", " (3)", ... the first one no sheet takes (letter case ignored), the
    // name shortened to keep within the 31-character limit.
    std::string next_copy_name(std::string_view source) const;
    Status move_sheet(std::string_view name, size_t position);
    Status rename_sheet(std::string_view old_name, std::string_view new_name);
    Status remove_sheet(std::string_view key, std::string_view display);
    Status delete_sheet(std::string_view name);
    // Keys of the sheets the reader keeps but the model does not hold (chart, dialog and macro
    // sheets): taken for new, copied and renamed sheets.
    std::set<std::string, std::less<>>& unmodelled_sheet_keys() noexcept { return unmodelled_keys_; }
    // Their declarations as loaded from a package (the writer carries their parts).
    std::vector<reader::OtherSheetDecl> other_sheets;

    // ---- Loading ----
    // The one load sequence: reads the file (.xlsx and .xlsm as packages, .ods, by the
    // extension in any letter case) under the read options; takes over its sheets with their
    // tables and array formulas, its defined names, the 1904-date flag, the declarations of
    // the sheets the model does not hold and, for a package, the sheet code names; records the
    // source path, the file name (invalid UTF-8 bytes as U+FFFD) and the external-link policy,
    // and selects the first sheet. Returns the sheet keys in tab order. Failures: the
    // unsupported-extension text (code Io), "Workbook has no sheets", and any other read
    // failure as "cannot read '{path}': {reader's text}" (code Io, or the reader's own code for
    // a cancellation, a deadline or an exhausted work budget).
    Result<std::vector<std::string>> load_workbook_file(const std::string& path, const reader::ReadOptions& options);
    // The same with the default read options (2,147,483,648 work units, no deadline, no
    // cancellation, external links preserved) ...
    Result<std::vector<std::string>> load_workbook_file(const std::string& path);
    // ... under an external-link policy (0 preserve, 1 reject, 2 drop).
    Result<std::vector<std::string>> load_workbook_file(const std::string& path, uint8_t external_links);
    std::vector<std::string> populate_from_sheets(std::vector<reader::WorkbookSheet> sheets);
    Status load_sheet_code_names(const std::string& path);
    Status load_simple_defined_names(const std::string& path);
    void load_simple_defined_names_from_decls(const std::vector<reader::XlsxDefinedName>& decls);
    Result<std::map<std::string, std::string>> defined_names() const;
    Status set_sheet_named_range(std::string_view sheet, std::string_view name, std::string_view address);

    // ---- Cells ----
    const CellStore& cells() const;  // the active sheet's
    const CellStore* get_sheet_cells(std::string_view name) const;
    // Writable cells of a sheet: marks the index stale, drops its tiles and append cursor.
    CellStore* sheet_cells_mut(std::string_view name);
    CellStore& cells_mut();  // the active sheet's; also clears dirty tracking
    Variant get_cell(uint32_t row, uint32_t col) const;
    // Total stored cells of all sheets (the interpreter's cell budget reads it).
    uint64_t stored_cell_total() const;
    // Whether the stored cells of all sheets number at most `limit`; when not, `total` gets
    // their number. A passing answer is remembered with the cell stores' growth epoch, so that
    // checks repeated while no store can have grown (a loop adding sheets, say) cost nothing
    // instead of a walk over every sheet.
    bool stored_cells_within(uint64_t limit, uint64_t& total) const;
    // Whether the last passing stored_cells_within, for the same limit, still holds because no
    // cell store can have grown since: the check the interpreter makes after every statement.
    bool stored_cells_known_within(uint64_t limit) const noexcept {
        return cell_total_pass_ && cell_total_pass_->limit == limit &&
               cell_total_pass_->epoch == CellStore::growth_epoch();
    }
    // Single-cell value write without its interpreter steps (budget, trace, event).
    // The sheet a single-cell write goes to, after its checks (bounds, protection, the sheet's
    // existence, room for one more cell when the position is new) and before anything
    // changes; one lookup of the sheet.
    Result<Sheet*> cell_write_sheet(std::string_view key, uint32_t row, uint32_t col);
    Status set_cell_value_on_sheet(std::string_view key, uint32_t row, uint32_t col, Variant value);
    Status set_cell_value(uint32_t row, uint32_t col, Variant value) {
        return set_cell_value_on_sheet(std::string(active_), row, col, std::move(value));
    }
    void rebuild_cell_index();
    uint32_t first_empty_col(uint32_t row, uint32_t start);
    uint32_t first_empty_row(uint32_t col, uint32_t start);
    uint32_t last_nonempty_col(uint32_t row, uint32_t limit);
    uint32_t last_nonempty_row(uint32_t col, uint32_t limit);
    // Where Range.End (Ctrl and an arrow key) goes on any sheet from position `from`: along
    // column `line` (rows) when `down_column`, else along row `line` (columns), forward (down,
    // right) or back. From a non-empty cell whose neighbour that way is non-empty too, to the far
    // end of that run; otherwise to the next non-empty cell, or the sheet's first or last row or
    // column when there is none. The active sheet is answered from the index, another sheet
    // from its stored cells along the line.
    uint32_t line_end(std::string_view key, bool down_column, bool forward, uint32_t line, uint32_t from);
    std::optional<Rect> sheet_used_range(std::string_view name) const;
    // The rectangle that iter_rows_values (by_rows) or iter_cols_values reads: the bounds given,
    // the sheet's used range for the open ones; none when it holds no cell.
    std::optional<Rect> iteration_rect(std::string_view name, uint32_t first_row, std::optional<uint32_t> last_row,
                                       uint32_t first_col, std::optional<uint32_t> last_col, bool by_rows) const;
    Result<std::vector<std::vector<Variant>>> iter_rows_values(std::string_view name, uint32_t first_row,
                                                               std::optional<uint32_t> last_row, uint32_t first_col,
                                                               std::optional<uint32_t> last_col);
    Result<std::vector<std::vector<Variant>>> iter_cols_values(std::string_view name, uint32_t first_row,
                                                               std::optional<uint32_t> last_row, uint32_t first_col,
                                                               std::optional<uint32_t> last_col);
    Result<uint32_t> append_row_values(std::string_view key, const std::vector<Variant>& values);

    // ---- Rectangle reads and writes ----
    Result<std::vector<std::vector<Variant>>> read_rect(std::string_view name, uint32_t first_row, uint32_t first_col,
                                                        uint32_t last_row, uint32_t last_col);
    std::vector<std::vector<Variant>> read_rect_uncached(std::string_view name, uint32_t first_row,
                                                         uint32_t first_col, uint32_t last_row,
                                                         uint32_t last_col) const;
    // The grid write: refuses a grid reaching outside the sheet; a missing sheet does nothing.
    Status write_rect(std::string_view name, uint32_t row, uint32_t col, const std::vector<std::vector<Variant>>& grid);
    // Range assignment: checks (protection, shape, bounds, rectangle limits) then writes.
    // The interpreter runs its value budget check and trace before, and the event after.
    Status check_scalar_range(std::string_view key, const Rect& rect, const Variant& value) const;
    Status set_scalar_range_on_sheet(std::string_view key, const Rect& rect, const Variant& value);
    Result<Variant> read_range_ref_value(const RangeRef& range) const;
    Status clear_range_on_sheet(std::string_view key, const Rect& rect, bool contents_only);
    // The notes of the cells in rect go (Range.ClearComments); values and formats stay.
    Status clear_notes_on_sheet(std::string_view key, const Rect& rect);
    // Rectangle-size limit: the cell-count budget refusal (budget_failure) past max_cells.
    Status check_rect_cells(uint64_t cells) const;
    // The array-element budget refusal past max_array_elements, or, with that budget off, past
    // the 10,000,000 elements that one array holds at most.
    Status check_array_elements(uint64_t elements) const;
    RectLimits& limits() noexcept { return limits_; }
    const RectLimits& limits() const noexcept { return limits_; }

    // ---- Spills and recalculation bookkeeping ----
    void clear_spill_for_anchor(std::string_view key, uint32_t row, uint32_t col, std::vector<CellCoord>& out);
    void clear_spills_overlapping_changes(std::string_view key, std::vector<CellCoord>& positions);
    void mark_formula_dependents(std::string_view key, const std::vector<CellCoord>& positions);
    bool dirty_tracking_valid = false;
    bool full_recalc_required = true;  // a new workbook's first recalculation is full
    bool cell_index_stale = true;
    // Cells were written since formulas were last computed (loading sets nothing; a
    // recalculation clears it): a macro reading a formula cell in automatic calculation
    // recalculates first.
    bool formulas_stale = false;
    // Marks every formula for the next recalculation after a sheet is added, renamed, moved or
    // removed (SHEET, SHEETS and texts naming sheets depend on the list and its order).
    void sheet_names_changed();
    // Marks every formula for the next recalculation after rows of the sheet were hidden or
    // shown (SUBTOTAL and AGGREGATE leave hidden rows out).
    void rows_hidden_changed(std::string_view key);

    // ---- Range addressing ----
    // A1 text ("B2", "A1:C3,E5", "$3:$5") on the active sheet, or a defined name (the active
    // sheet's own names first, then the workbook's) whose definition is a reference: the sheet
    // it names and its areas. None for any other text, a name that is not a reference, or a
    // name on a sheet the workbook does not have.
    std::optional<RangeRef> resolve_range_ref(std::string_view text) const;
    // The same, answered only when the rectangles lie on the active sheet.
    std::optional<std::pair<CellCoord, CellCoord>> resolve_range_addr(std::string_view text) const;
    std::optional<std::vector<Rect>> resolve_multi_area_addr(std::string_view text) const;

    // ---- Styles and number formats ----
    // The rectangle setters refuse a rectangle of more cells than max_cells before looping;
    // set_style_on_sheet hands whole rows or whole columns to set_line_style_on_sheet instead.
    Status set_style_on_sheet(std::string_view key, const Rect& r, const StyleAttrEdit& edit);
    Status copy_style_on_sheet(std::string_view key, CellCoord source, const Rect& target);
    // A style edit for whole rows (`rows`) or whole columns first..last: their own styles, the
    // cells of them that exist, and cells at their crossings with styled lines of the other kind
    // (sheet_format.cpp says which).
    void set_line_style_on_sheet(std::string_view key, bool rows, uint32_t first, uint32_t last,
                                 const StyleAttrEdit& edit);
    void set_row_style_on_sheet(std::string_view key, uint32_t row, const StyleAttrEdit& edit);
    void set_column_style_on_sheet(std::string_view key, uint32_t col, const StyleAttrEdit& edit);
    Status set_number_format_on_sheet(std::string_view key, const Rect& r, const std::string& code);
    std::optional<std::string> get_cell_number_format(uint32_t row, uint32_t col) const;

    // ---- Heights, widths, hidden rows and columns ----
    std::optional<double> row_height_on_sheet(std::string_view key, uint32_t row) const;
    std::optional<double> column_width_on_sheet(std::string_view key, uint32_t col) const;
    std::vector<uint32_t> hidden_rows_on_sheet(std::string_view key) const;
    std::vector<uint32_t> hidden_columns_on_sheet(std::string_view key) const;
    void set_row_hidden_on_sheet(std::string_view key, uint32_t row, bool hidden);
    // A custom width (in the file's unit) for columns first..last, or none (the default width).
    void set_column_width_on_sheet(std::string_view key, uint32_t first, uint32_t last, std::optional<double> width);
    // A custom height in points for a row, or none (the height its contents give).
    void set_row_height_on_sheet(std::string_view key, uint32_t row, std::optional<double> height);
    void set_column_hidden_on_sheet(std::string_view key, uint32_t col, bool hidden);

    // ---- Undo, redo and transactions ----
    EditHistoryState capture_edit_history() const;
    void restore_edit_history(EditHistoryState state);
    void record_edit_history();
    // Called by a row or column edit or a move of cells once its checks have passed and before
    // it changes anything: every snapshot (undo, redo, the open transaction's) taken since the
    // last such edit keeps the model's state outside the cells as it is now, so that restoring
    // it takes the edit back whole.
    void keep_structure_for_history();
    Status begin_edit_transaction();  // "an edit transaction is already active"
    bool commit_edit_transaction();
    // Abort, undo and redo answer false when there is nothing to restore. A snapshot that must
    // take back a row, column or cell-move edit cannot be restored once sheets were added,
    // removed, renamed or reordered after that edit: they fail with a message, change nothing
    // and (abort) leave the transaction open.
    Result<bool> abort_edit_transaction();
    Result<bool> undo_edit();
    Result<bool> redo_edit();
    const std::deque<EditHistoryState>& undo_stack() const noexcept { return undo_; }
    const std::vector<EditHistoryState>& redo_stack() const noexcept { return redo_; }
    bool transaction_open() const noexcept { return transaction_.has_value(); }

    // ---- Tile cache ----
    TileCache& tile_cache() noexcept { return tiles_; }
    // Drops one sheet's cached tiles (recalculation calls it for the sheets it changes).
    void drop_sheet_tiles(std::string_view key) { tiles_.drop_sheet(std::string(key)); }

    // ---- Workbook records ----
    std::optional<std::string> workbook_file_name;
    std::optional<std::string> source_path;
    uint8_t external_links_policy = 0;  // 0 preserve, 1 reject, 2 drop
    bool date1904 = false;
    std::map<std::string, std::string> workbook_names;  // ASCII-lower name -> text
    // The workbook-level names defined or redefined since the workbook was loaded (by a macro
    // or a caller), ASCII-lower name -> the name as written: saving writes them, as new
    // definedName elements or in place of the file's own definition.
    std::map<std::string, std::string> names_defined_since_load;
    // The tables renamed since loading, in the order made: the former names (name and display
    // name) and the new one. The names the model does not hold (the file's own text is carried)
    // follow them when saved.
    struct TableRename {
        std::vector<std::string> from;
        std::string to;
    };
    std::vector<TableRename> table_renames;
    // Defines (or redefines) a workbook-level name. `refers_to` is formula text with or without
    // its leading "="; the name must be a valid defined name: "Invalid name '{name}'" otherwise,
    // "Invalid definition for name '{name}'" for a definition that is empty or does not parse.
    Status define_workbook_name(std::string_view name, std::string_view refers_to);
    // Defines a workbook-level name for a range: its sheet-qualified absolute address, as
    // 'My Sheet'!$A$2:$B$2 (every area qualified).
    Status define_workbook_name_for_range(std::string_view name, const RangeRef& range);
    bool structural_edit_made = false;
    bool structural_edit_waiver = false;
    // Set by row/column edits, sheet moves and removals; a rename sets the waiver only when
    // this is clear.
    bool structural_edit_nonrename = false;
    bool sheet_order_changed = false;
    std::map<std::string, std::string> sheet_rename_map;  // first key -> current name
    // Every row and column edit in the order made, as run after its argument checks: the
    // writer moves what it carries of the source parts (an extension list's areas and
    // formulas) by replaying them. An undo or abort that takes back such an edit (see
    // EditHistoryState::structure) takes back its entry with it.
    // Each edit names its sheet by the key of the name the sheet had when loaded, as the
    // carried parts name it, whatever renames came before or after; an edit of a sheet that
    // did not come from the loaded package names it by a key of its own ("[added]<n>",
    // model/replay_keys.hpp), which follows it through renames and is never given again; an
    // edit of a loaded sheet removed since names no sheet (kNoSourceSheetKey). Sheet names
    // cannot hold '[' or ']', so neither key meets the key of a loaded sheet.
    static constexpr std::string_view kNoSourceSheetKey = "[no source sheet]";
    struct RowColumnEdit {
        std::string sheet_key;  // the edited sheet's key as loaded, its added key, or kNoSourceSheetKey
        bool rows = true;       // rows, else columns
        bool deletes = false;   // deletion, else insertion
        uint32_t at = 1;
        uint32_t count = 0;
    };
    std::vector<RowColumnEdit> row_column_edits;
    // Every move of a rectangle of cells (a cut and paste, move_range), in the order made, as
    // run after its checks: the writer moves the notes and hyperlinks it carries of the source
    // parts with the cells by replaying them, interleaved with the row and column edits
    // (`after_edits` of those came before it). The sheets are named as in row_column_edits:
    // `sheet_key` the one the cells left, `to_key` the one they landed on (the same for a move
    // within a sheet); `from_name` and `to_name` are their names as loaded, as the carried
    // parts' formulas write them.
    struct RangeMove {
        std::string sheet_key;
        size_t after_edits = 0;
        uint32_t first_row = 1, first_col = 1, last_row = 1, last_col = 1;
        uint32_t dest_row = 1, dest_col = 1;
        std::string to_key, from_name, to_name;
    };
    std::vector<RangeMove> range_moves;
    // Every copy of a sheet that the save writes from the model (copy_sheet of a sheet whose
    // source part no longer describes it, or that has none) while the edit lists name its
    // source: the writer gives the copy what it follows of the loaded parts onto the source (the
    // notes and links of cells cut onto it, or moved on it, and the pieces of conditional
    // formats: ConditionalFormatPiece::copies) as they stood at the copy, and then follows the
    // copy's own edits. Named as in row_column_edits; `after_moves` and
    // `after_edits` are the lengths of range_moves and row_column_edits at the copy.
    struct SheetCopy {
        std::string from_key, to_key;
        size_t after_moves = 0, after_edits = 0;
    };
    std::vector<SheetCopy> sheet_copies;
    // The last number given to a sheet's added key (Sheet::added_serial).
    uint64_t added_sheet_serials = 0;

    // ---- Queued part edits and created charts (model/feature_edits.hpp) ----
    ChartEdits chart_edits;
    DrawingEdits drawing_edits;
    PivotCacheEdits pivot_cache_edits;
    std::vector<ChartCreation> chart_creations;
    // Created chart i (1-based) is xl/charts/chart-new-{chart_creation_base + i}.xml: the base
    // is the largest N of the source package's chart-new-N.xml entries (0 without one), taken
    // when the first chart is created.
    uint64_t chart_creation_base = 0;

private:
    // Rewrites the sheet qualifiers of every formula in the content.
    static void rewrite_sheet_formulas(SheetContent& content, std::string_view old_key, std::string_view new_name,
                                       CellStore::RewriteMemo& memo);
    void follow_rename_in_history(const std::string& old_key, const std::string& new_key, std::string_view new_name,
                                  CellStore::RewriteMemo& memo);
    void follow_removal_in_history(const std::string& key);
    static void rename_in_state(EditHistoryState& s, const std::string& old_key, const std::string& new_key,
                                std::string_view new_name, CellStore::RewriteMemo& memo);
    Status check_new_sheet_name(std::string_view name) const;
    void write_through_tiles(const std::string& key, uint32_t row, uint32_t col,
                             const std::vector<std::vector<Variant>>& grid, size_t total, size_t longest);
    StructureState capture_structure() const;
    Status check_structure_restorable(const EditHistoryState& st) const;
    void restore_structure(const StructureState& st);

    std::map<std::string, Sheet, std::less<>> sheets_;
    std::vector<std::string> order_;
    std::string active_;
    std::set<std::string, std::less<>> unmodelled_keys_;
    RectLimits limits_;

    // Non-empty cells of the active sheet: row -> columns and column -> rows.
    std::unordered_map<uint32_t, std::set<uint32_t>> index_by_row_;
    std::unordered_map<uint32_t, std::set<uint32_t>> index_by_col_;

    std::deque<EditHistoryState> undo_;  // oldest first, at most kMaxUndo
    std::vector<EditHistoryState> redo_;
    std::optional<EditTransaction> transaction_;

    TileCache tiles_;
    // The last passing stored_cells_within: its limit and the growth epoch it was taken at.
    struct CellTotalPass {
        uint64_t limit = 0;
        uint64_t epoch = 0;
    };
    mutable std::optional<CellTotalPass> cell_total_pass_;
};

}  // namespace korvane::model
