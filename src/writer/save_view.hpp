// SaveView: the narrow read-only view of a workbook through which the writer reads it. The
// writer never reaches the workbook model itself; the model implements this interface (and a
// fixture view implements it for tests and for kvtool write-workbook).
//
// What a view gives: the sheet keys (lower-cased names) in tab order; the origin of every
// sheet key the workbook ever had (sheetId, source part and display name); per sheet the
// stored cells (visited in any order, texts borrowed), hidden row and column intervals, row
// heights, column widths, row and column grouping, merged ranges, the standalone autofilter and the validation rules
// with their edited marks, the loaded cell, row and column styles and the pending style edits
// (number formats, cell style edits, style copies, row and column style edits); and the
// cancellation flag.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "reader/reader.hpp"
#include "types/variant.hpp"

namespace korvane::writer {

// A borrowed callable: a view visits its maps through one of these, so no map is copied.
template <class Sig>
class FnRef;
template <class R, class... A>
class FnRef<R(A...)> {
public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FnRef>>>
    FnRef(F&& f) noexcept  // NOLINT: implicit on purpose
        : obj_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); }) {}
    R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

private:
    void* obj_;
    R (*call_)(void*, A...);
};

// Where a sheet came from in the loaded package. A sheet added after loading has only the
// display name.
struct SheetOrigin {
    std::optional<std::string> sheet_id;
    std::optional<std::string> part_name;
    std::optional<std::string> display_name;
};

struct PendingPartEdits;

// One row or column edit the workbook went through: `count` rows or columns inserted before
// `at`, or deleted from `at` on, on the sheet whose key in the source package is `sheet_key`
// (the carried parts name sheets so): sheet renames before or after the edit leave it as it
// is, and an edit of a sheet that the source did not hold, or that was removed, names no
// sheet of the source.
struct RowColumnEdit {
    std::string sheet_key;
    bool rows = true;
    bool deletes = false;
    uint32_t at = 1;
    uint32_t count = 0;
};
// A rectangle of cells moved (cut and paste) from the sheet `sheet_key` to `to_key` (the same
// sheet, or another): within one sheet its notes and hyperlinks go with it and replace those
// on the destination's cells. `after_edits` row and column edits came before it; the sheets
// are named as the row and column edits name them, and `from_name` and `to_name` are their
// names as loaded.
struct RangeMove {
    std::string sheet_key;
    size_t after_edits = 0;
    uint32_t first_row = 1, first_col = 1, last_row = 1, last_col = 1;
    uint32_t dest_row = 1, dest_col = 1;
    std::string to_key, from_name, to_name;
    bool within_sheet() const { return to_key == sheet_key; }
};
// A copy of a sheet written from the model, made after `after_moves` moves of cut cells and
// `after_edits` row and column edits (model::Workbook::SheetCopy), the sheets named as the
// edits name them.
struct SheetCopy {
    std::string from_key, to_key;
    size_t after_moves = 0, after_edits = 0;
};
// A part of a loaded conditional format that cut cells carried off its element, or the part
// of such an element left behind (model::ConditionalFormatPiece).
struct FormatPieceCarry {
    size_t move = 0;
    int64_t shift_rows = 0, shift_cols = 0;
    bool carried = false;
};
struct ConditionalFormatPiece {
    std::string source_key;
    size_t element = 0;
    std::vector<reader::CellRect> areas;
    std::vector<FormatPieceCarry> carries;
    std::vector<size_t> copies;  // the sheet copies (SaveView::sheet_copies) that made the piece
    // A whole element of the loaded sheet `source_key` that copies written from the model hold
    // as their own: its rule formulas go through every edit from loading on (on the source
    // until the first copy, then on each copy in turn), and it is written over `areas`, the
    // areas the model holds for it on the copy.
    bool whole_element = false;
};

// An inclusive interval of rows or columns.
struct Interval {
    uint32_t first = 0;
    uint32_t last = 0;
    bool operator==(const Interval&) const = default;
};

struct ColumnWidth {
    uint32_t first = 0;
    uint32_t last = 0;
    double width = 0;
};

// A column range carrying a style index (loaded, or resolved by the save).
struct ColumnStyleRange {
    uint32_t first = 0;
    uint32_t last = 0;
    uint32_t style = 0;
    bool operator==(const ColumnStyleRange&) const = default;
};

using reader::StyleAttrEdit;

// Sheet renames: old sheet key -> current display name (the formula rewriters' map type).
using SheetRenameMap = std::map<std::string, std::string, std::less<>>;

// An array formula at its anchor cell: the rectangle its results fill (the anchor its top-left
// cell), and whether it is a dynamic-array formula (its rectangle follows its result: a spill,
// or one the file marked with cell metadata) with the cell-metadata index the source gave it
// (none for one spilled since loading).
struct ArrayFormulaOut {
    reader::CellRect ref;
    bool dynamic = false;
    std::optional<uint32_t> cell_metadata;
    // A volatile array formula as the source marked it: the anchor's aca and ca attributes, and
    // the empty calculate marker (f ca="1") in the rectangle's other cells.
    bool always_calculate = false;
    bool calculate = false;
    bool marked_cells = false;
    // The texts of the rectangle's other cells kept in the cells (t="str") in the source.
    bool texts_in_cell = false;
};

using CellVisitor = FnRef<void(uint32_t row, uint32_t col, const types::CellContent& cell)>;
using ArrayFormulaVisitor = FnRef<void(uint32_t row, uint32_t col, const ArrayFormulaOut& formula)>;
using CellStyleVisitor = FnRef<void(uint32_t row, uint32_t col, uint32_t style)>;
using ValueMetadataVisitor = FnRef<void(uint32_t row, uint32_t col, uint32_t index)>;
using IndexStyleVisitor = FnRef<void(uint32_t index, uint32_t style)>;
using NumberFormatVisitor = FnRef<void(uint32_t row, uint32_t col, std::string_view code)>;
using CellEditVisitor = FnRef<void(uint32_t row, uint32_t col, const StyleAttrEdit& edit)>;
using IndexEditVisitor = FnRef<void(uint32_t index, const StyleAttrEdit& edit)>;
using StyleCopyVisitor = FnRef<void(uint32_t row, uint32_t col, uint32_t src_row, uint32_t src_col)>;
using RowHeightVisitor = FnRef<void(uint32_t row, double height)>;

class SaveView {
public:
    virtual ~SaveView() = default;

    // Sheet keys in tab order.
    virtual std::span<const std::string> sheet_keys() const = 0;
    // Every key that has an origin (current and removed sheets), in any order.
    virtual std::vector<std::string> origin_keys() const = 0;
    virtual const SheetOrigin* origin(std::string_view key) const = 0;
    // The sheet's tab state as the workbook part writes it: "hidden", "veryHidden", or empty
    // for a visible sheet.
    virtual std::string_view sheet_state(std::string_view) const { return {}; }

    // Cells. A sheet without a cell map has no cells and reports has_cells false.
    virtual bool has_cells(std::string_view key) const = 0;
    virtual size_t cell_count(std::string_view key) const = 0;
    virtual void visit_cells(std::string_view key, CellVisitor visit) const = 0;

    virtual std::span<const Interval> hidden_rows(std::string_view key) const = 0;
    virtual std::span<const Interval> hidden_columns(std::string_view key) const = 0;
    virtual void visit_row_heights(std::string_view key, RowHeightVisitor visit) const = 0;
    virtual std::span<const ColumnWidth> column_widths(std::string_view key) const = 0;
    virtual std::span<const reader::CellRect> merges(std::string_view key) const = 0;

    // The standalone autofilter (nullptr when none) and whether it was edited.
    virtual const reader::AutoFilterDef* autofilter(std::string_view key) const = 0;
    virtual bool autofilter_edited(std::string_view key) const = 0;
    // The validation rules (nullptr when the sheet never had a list) and whether edited.
    virtual const std::vector<reader::DataValidationRule>* validations(std::string_view key) const = 0;
    virtual bool validations_edited(std::string_view key) const = 0;

    // Loaded styles.
    virtual void visit_cell_styles(std::string_view key, CellStyleVisitor visit) const = 0;
    virtual void visit_row_styles(std::string_view key, IndexStyleVisitor visit) const = 0;
    virtual std::span<const ColumnStyleRange> column_styles(std::string_view key) const = 0;

    // Pending style edits; the counts tell whether a sheet holds a non-empty map.
    virtual size_t pending_number_format_count(std::string_view key) const = 0;
    virtual void visit_pending_number_formats(std::string_view key, NumberFormatVisitor visit) const = 0;
    virtual size_t pending_cell_edit_count(std::string_view key) const = 0;
    virtual void visit_pending_cell_edits(std::string_view key, CellEditVisitor visit) const = 0;
    virtual size_t pending_style_copy_count(std::string_view key) const = 0;
    virtual void visit_pending_style_copies(std::string_view key, StyleCopyVisitor visit) const = 0;
    virtual size_t pending_row_edit_count(std::string_view key) const = 0;
    virtual void visit_pending_row_edits(std::string_view key, IndexEditVisitor visit) const = 0;
    virtual size_t pending_column_edit_count(std::string_view key) const = 0;
    virtual void visit_pending_column_edits(std::string_view key, IndexEditVisitor visit) const = 0;

    // The cancellation flag, nullptr when the workbook has none.
    virtual const std::atomic<bool>* cancel_flag() const = 0;

    // ---- What a save over a loaded package reads besides the sheets ----
    // Defaults describe a workbook created in memory with no edits since.

    // The file the workbook was loaded from, if any.
    virtual std::optional<std::string_view> source_path() const { return std::nullopt; }
    // How the load treated external links; a save under Drop leaves them out.
    enum class ExternalLinks : uint8_t { Preserve = 0, Reject = 1, Drop = 2 };
    virtual ExternalLinks external_links_policy() const { return ExternalLinks::Preserve; }
    // Formula results are pending: cells were written since formulas were last computed and
    // the workbook holds formulas, so the cached values the save writes may be stale.
    virtual bool results_pending() const { return false; }
    // The key by which the row and column edits and the moves of cut cells name the sheet `key`:
    // the key of the name it had in the source package, or for a sheet added since loading the
    // key of its own they recorded it under ("[added]<n>"); none for a view that does not say
    // (the edits then use current keys).
    virtual std::optional<std::string> source_sheet_key(std::string_view /*key*/) const { return std::nullopt; }
    // Rows or columns inserted or deleted, or a sheet removed, moved or renamed since loading.
    virtual bool structural_edit() const { return false; }
    // Structural edits since loading were renames only.
    virtual bool rename_only() const { return false; }
    // A sheet was moved since loading.
    virtual bool sheet_moved() const { return false; }
    // Sheet renames since loading: key before the first rename -> current name.
    virtual const SheetRenameMap& sheet_renames() const {
        static const SheetRenameMap none;
        return none;
    }
    // The sheet's tables: a table without a part name is new; one with a part name and
    // pending edits is edited.
    virtual std::span<const reader::TableDef> tables(std::string_view) const { return {}; }
    // The part names of the sheet's loaded tables that row or column deletions removed.
    virtual std::span<const std::string> removed_table_parts(std::string_view) const { return {}; }
    // Pending edits of carried chart, drawing and pivot-cache parts and the charts to create;
    // nullptr when there are none.
    virtual const PendingPartEdits* part_edits() const { return nullptr; }
    // The columns of the source's tables renamed since loading (by writes to their header
    // cells), in the order made for each table: the defined names the source carries follow
    // them, as the workbook's formulas do.
    struct TableColumnRename {
        std::vector<std::string> table_names;  // the table's name and display name
        std::string from;
        std::string to;
    };
    virtual std::vector<TableColumnRename> table_column_renames() const { return {}; }
    // The tables renamed since loading, in the order made: former names -> new name. The
    // defined names the source carries follow them, as the workbook's formulas do.
    struct TableRename {
        std::vector<std::string> from;
        std::string to;
    };
    virtual std::vector<TableRename> table_renames() const { return {}; }
    // The model's text of a defined name (workbook-level when `sheet` is empty), looked up by
    // its ASCII-lower-cased name; nullptr when the model does not hold the name.
    virtual const std::string* model_defined_name(std::string_view /*sheet*/, std::string_view /*name*/) const {
        return nullptr;
    }
    // The sheet-scope names the model holds for the sheet, ASCII-lower name -> text; nullptr
    // when it holds none.
    virtual const std::map<std::string, std::string>* sheet_scope_names(std::string_view /*sheet*/) const {
        return nullptr;
    }
    // The letter case a sheet-scope name (ASCII-lower) of the sheet was loaded or defined in;
    // none when the model keeps no case for it.
    virtual std::optional<std::string> sheet_scope_name_as_written(std::string_view /*sheet*/,
                                                                   std::string_view /*lower*/) const {
        return std::nullopt;
    }
    // Whether the sheet-scope name (ASCII-lower) of the sheet changed its text since loading.
    virtual bool scope_name_defined_since_load(std::string_view /*sheet*/, std::string_view /*name*/) const {
        return false;
    }
    // A workbook-level name the model holds: the name as written (ASCII-lower-cased when the
    // model does not know how it was written), its text without "=", and whether it was defined
    // or redefined since loading.
    struct WorkbookName {
        std::string name;
        std::string text;
        bool defined_since_load = false;
    };
    // Every workbook-level name the model holds, in ASCII-lower name order. Saving writes those
    // the source did not define and the new text of those defined since loading.
    virtual std::vector<WorkbookName> workbook_level_names() const { return {}; }
    // The sheet's conditional-format areas as the model holds them, one list per
    // conditionalFormatting element of the source part in document order; nullptr when none.
    virtual const std::vector<std::vector<reader::CellRect>>* conditional_format_areas(std::string_view) const {
        return nullptr;
    }
    // The cells of the sheet that still carry a note, as the model holds them (after its row and
    // column edits); nullptr for a view that does not track notes, whose saves keep every note
    // of the source.
    virtual const std::set<types::CellCoord>* comment_cells(std::string_view) const { return nullptr; }
    // The sheet's row and column grouping (outline levels and collapsed marks); nullptr when
    // it has none.
    virtual const reader::SheetOutline* outline(std::string_view) const { return nullptr; }
    // The row and column edits made since loading, in order (none for a view that does not
    // record them).
    virtual std::span<const RowColumnEdit> row_column_edits() const { return {}; }
    virtual std::span<const RangeMove> range_moves() const { return {}; }
    // The copies of sheets that take what the moves above brought to their source, in the
    // order made.
    virtual std::span<const SheetCopy> sheet_copies() const { return {}; }
    // The pieces of loaded conditional formats that lie on the sheet, in the order made.
    virtual std::span<const ConditionalFormatPiece> conditional_format_pieces(std::string_view) const { return {}; }
    // The sheet's array formulas, each at its anchor (a cell holding the formula).
    virtual void visit_array_formulas(std::string_view, ArrayFormulaVisitor) const {}
    // The sheet's cells whose value the source's metadata part describes (a picture placed in
    // the cell), with their value-metadata index as loaded (the c element's vm attribute).
    virtual void visit_value_metadata(std::string_view, ValueMetadataVisitor) const {}
    // Chart, dialog and macro sheets declared by the source workbook part, carried unchanged.
    virtual std::span<const reader::OtherSheetDecl> other_sheets() const { return {}; }
    // A sheet copied (since loading) from a worksheet of the source package whose part still
    // describes the copy's layout: that part, the sheetId and the name it has there. The save
    // carries what the part holds beyond the model's cells into the copy, as it does for the
    // source. None for every other sheet.
    struct CopiedSheet {
        std::string part_name;
        std::string sheet_id;
        std::string loaded_name;
        // How many of the row and column edits (row_column_edits) came before the copy: the
        // source's among them moved what the copy took, those after it did not.
        size_t edits_before = 0;
    };
    virtual std::optional<CopiedSheet> copied_from(std::string_view) const { return std::nullopt; }
};

}  // namespace korvane::writer
