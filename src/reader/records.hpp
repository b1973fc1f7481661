// The records a workbook read produces: cell values and per-cell maps, the worksheet
// content of one part, style tables, defined names, sheet declarations, and the loaded
// sheet records that the workbook model takes over.
#pragma once
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "reader/autofilter_records.hpp"
#include "reader/merge_ref.hpp"
#include "types/a1.hpp"
#include "types/variant.hpp"

namespace korvane::reader {

using types::CellCoord;

// One cell value read from a part. Only five cases occur: Integer, Float, Str, Boolean and
// Error; each maps onto the Variant case of the same kind.
using SheetCell = types::Variant;

// A map from (row, column) to a value, stored as one flat vector of entries so that the
// cell parser pays no allocation per cell beyond the value itself.
//
// Entries that arrive in row-major order (the normal case) are appended; a write to the
// same cell as the previous write replaces it in place. An entry that arrives out of order
// marks the map unsorted; normalize() then sorts stably and keeps the last write of each
// cell. The parsers normalize before returning, so readers always see each cell once, in
// row-major order.
template <class V>
class CoordMap {
public:
    struct Entry {
        uint64_t key;
        V value;
        CellCoord coord() const noexcept { return CellCoord::from_key(key); }
    };

    void reserve(size_t n) { items_.reserve(n); }
    void clear() noexcept { items_.clear(); sorted_ = true; }

    // Sets the value of a cell; a later write to the same cell wins.
    void set(CellCoord c, V value) {
        uint64_t k = c.key();
        if (!items_.empty()) {
            uint64_t last = items_.back().key;
            if (last == k) {
                items_.back().value = std::move(value);
                return;
            }
            if (k < last) sorted_ = false;
        }
        items_.push_back(Entry{k, std::move(value)});
    }

    // Sorts by (row, column) and drops every write but the last of each cell.
    void normalize() {
        if (sorted_) return;
        std::stable_sort(items_.begin(), items_.end(),
                         [](const Entry& a, const Entry& b) { return a.key < b.key; });
        size_t out = 0;
        for (size_t i = 0; i < items_.size(); ++i) {
            if (i + 1 < items_.size() && items_[i + 1].key == items_[i].key) continue;
            if (out != i) items_[out] = std::move(items_[i]);
            ++out;
        }
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(out), items_.end());
        sorted_ = true;
    }

    // The value of a cell, or null. Works before normalize() too (the last write wins).
    const V* find(CellCoord c) const {
        uint64_t k = c.key();
        if (sorted_) {
            auto it = std::lower_bound(items_.begin(), items_.end(), k,
                                       [](const Entry& e, uint64_t key) { return e.key < key; });
            return (it != items_.end() && it->key == k) ? &it->value : nullptr;
        }
        for (auto it = items_.rbegin(); it != items_.rend(); ++it)
            if (it->key == k) return &it->value;
        return nullptr;
    }
    V* find(CellCoord c) { return const_cast<V*>(std::as_const(*this).find(c)); }
    bool contains(CellCoord c) const { return find(c) != nullptr; }

    // Number of entries; the number of distinct cells once normalized.
    size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    bool normalized() const noexcept { return sorted_; }

    auto begin() const noexcept { return items_.begin(); }
    auto end() const noexcept { return items_.end(); }
    auto begin() noexcept { return items_.begin(); }
    auto end() noexcept { return items_.end(); }

private:
    std::vector<Entry> items_;
    bool sorted_ = true;
};

// (first, last) run of rows, or (min, max) span of columns.
struct IndexSpan {
    uint32_t first = 0;
    uint32_t last = 0;
    bool operator==(const IndexSpan&) const = default;
};

// A run of consecutive rows or columns at one outline (grouping) level, 1 to 7.
struct OutlineSpan {
    uint32_t first = 0;
    uint32_t last = 0;
    uint8_t level = 0;
    bool operator==(const OutlineSpan&) const = default;
};

// The row and column grouping of a sheet: the outlineLevel of its row and col elements as
// runs of one level, and the rows and columns marked collapsed (the summary row or column
// beside a collapsed group). Adjacent runs of the same level may stay separate.
struct SheetOutline {
    std::vector<OutlineSpan> rows;
    std::vector<OutlineSpan> columns;
    std::vector<IndexSpan> collapsed_rows;
    std::vector<IndexSpan> collapsed_columns;
    bool empty() const noexcept {
        return rows.empty() && columns.empty() && collapsed_rows.empty() && collapsed_columns.empty();
    }
    bool operator==(const SheetOutline&) const = default;
};

struct ColumnWidth {
    uint32_t min = 0;
    uint32_t max = 0;
    double width = 0.0;
    bool operator==(const ColumnWidth&) const = default;
};

struct ColumnStyle {
    uint32_t min = 0;
    uint32_t max = 0;
    uint32_t style = 0;
    bool operator==(const ColumnStyle&) const = default;
};

// A shared-formula group of a worksheet: the master cell carries the formula text, every
// other cell of the group refers to it by `si` only. The package assembly turns each
// follower into the master's text translated by the follower's offset from the master.
struct SharedFormulaGroup {
    uint32_t si = 0;
    CellCoord master;
    std::string formula;
    std::optional<CellRect> ref;  // the master's ref attribute (a single cell as a 1x1 rect)
};

// An array formula as a worksheet part records it, under its anchor (the cell whose f element
// carries t="array" and the formula text): the rectangle of the f element's ref attribute, which
// the formula's results fill, and the cell-metadata index of the c element's cm attribute. A
// desktop application writes a dynamic-array formula this way with cm set (its rectangle is
// the spill) and a legacy array formula without it (its rectangle is fixed); the cells of the
// rectangle other than the anchor hold plain values.
struct ArrayFormulaRecord {
    CellRect ref;
    std::optional<uint32_t> cell_metadata;  // the cm attribute, when present and a number
    // The f element's aca and ca attributes: a volatile array formula (one that reads TODAY(),
    // say) is calculated again whenever its workbook is.
    bool always_calculate = false;
    bool calculate = false;
    bool dynamic() const noexcept { return cell_metadata.has_value(); }
    bool operator==(const ArrayFormulaRecord&) const = default;
};

// The content of one worksheet part.
struct XlsxSheetData {
    CoordMap<SheetCell> cells;
    CoordMap<std::string> formulas;            // as written, no leading '='
    CoordMap<uint32_t> xf_indices;             // the c element's s attribute
    CoordMap<uint32_t> number_format_ids;      // numFmtId of that format, when known and not 0
    std::vector<CellRect> merged;              // document order, corners as written
    std::vector<IndexSpan> hidden_rows;        // runs of consecutive hidden rows
    std::map<uint32_t, double> row_heights;    // rows with a custom height
    std::map<uint32_t, uint32_t> row_styles;   // rows with a custom format
    std::vector<IndexSpan> hidden_columns;     // document order
    std::vector<ColumnWidth> column_widths;    // document order
    std::vector<ColumnStyle> column_styles;    // document order
    SheetOutline outline;                      // document order
    std::optional<CellRect> dimension;
    std::optional<uint32_t> first_row;         // first row element with a valid non-zero r
    std::vector<SharedFormulaGroup> shared_formulas;  // first master of each si, document order
    CoordMap<uint32_t> shared_formula_cells;          // follower cell -> si
    CoordMap<ArrayFormulaRecord> array_formulas;      // anchor -> its array formula
    // The cm attribute of a cell whose formula is not an array formula: the cell metadata marks
    // it as a dynamic-array formula all the same. Every other formula without t="array" is a
    // legacy formula, which a spreadsheet program shows as one value.
    CoordMap<uint32_t> plain_formula_metadata;
    // The cells that carry an empty f element with ca="1" and no formula: the cells of a
    // volatile array formula's rectangle other than its anchor.
    CoordMap<bool> calculate_markers;
    // The formula cells whose f element carries ca="1" (a volatile formula, calculated whenever
    // its workbook is), other than array formulas, whose records keep it; shared-formula
    // followers included.
    CoordMap<bool> calculated_formulas;
    // The cells whose value the c element keeps as a text of its own (t="str"), as a formula's
    // text result is written, rather than as an index into the shared strings.
    CoordMap<bool> texts_in_cell;
    // The c element's vm attribute (1-based) where it is a positive number: the cell's value is
    // a rich value of the workbook's metadata part (a picture placed in the cell, say).
    CoordMap<uint32_t> value_metadata;
};

// One resolved cellXfs record. Texts are as the scanner decodes them; colours are rgb
// values as written.
struct CellStyleDef {
    std::optional<std::string> font_color;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    std::optional<std::string> fill_color;
    std::optional<std::string> border_left_style;
    std::optional<std::string> border_left_color;
    std::optional<std::string> border_right_style;
    std::optional<std::string> border_right_color;
    std::optional<std::string> border_top_style;
    std::optional<std::string> border_top_color;
    std::optional<std::string> border_bottom_style;
    std::optional<std::string> border_bottom_color;
    std::optional<std::string> horizontal_alignment;
    std::optional<std::string> vertical_alignment;
    std::optional<bool> wrap_text;
    bool operator==(const CellStyleDef&) const = default;
};

// One differential style (dxf record), also used for a single font or fill record.
struct ConditionalFormatStyle {
    std::optional<std::string> font_color;
    std::optional<std::string> fill_color;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool operator==(const ConditionalFormatStyle&) const = default;
};

// The tables of the style part.
struct StyleTables {
    std::vector<std::optional<uint32_t>> number_format_ids;  // one per cellXfs xf
    std::vector<ConditionalFormatStyle> dxf_styles;          // one per dxf
    std::vector<CellStyleDef> cell_formats;                  // one per cellXfs xf
    std::map<uint32_t, std::string> custom_number_formats;   // numFmtId -> format code
};

// One definedName of the workbook part.
struct XlsxDefinedName {
    std::string name;
    std::optional<uint64_t> local_sheet_id;  // absent: a workbook-level name
    std::string formula;                     // character data as the part holds it
    bool operator==(const XlsxDefinedName&) const = default;
};

// One sheet element of the workbook part.
struct SheetDecl {
    std::string name;
    std::string relationship_id;
    std::optional<std::string> sheet_id;  // as written
    std::optional<std::string> state;     // as written
    bool operator==(const SheetDecl&) const = default;
};

// A sheet of the workbook part that is not a worksheet (a chart sheet, dialog sheet or macro
// sheet). The read skips its content and keeps its declaration, so that a save can carry its
// part and its entry unchanged.
struct OtherSheetDecl {
    SheetDecl decl;
    std::string kind;       // "chartsheet", "dialogsheet" or "macrosheet"
    std::string part_path;  // the target of its relationship, resolved in the package
    size_t position = 0;    // index among all sheets of the workbook part, worksheets included
    bool operator==(const OtherSheetDecl&) const = default;
};

// One Relationship element.
struct RelationshipDecl {
    std::string id;
    std::string type;
    std::string target;
    bool operator==(const RelationshipDecl&) const = default;
};

// The Default and Override declarations of the content-types part, in document order.
struct ContentTypeDecls {
    std::vector<std::pair<std::string, std::string>> defaults;   // (Extension, ContentType)
    std::vector<std::pair<std::string, std::string>> overrides;  // (PartName, ContentType)
    bool operator==(const ContentTypeDecls&) const = default;
};

// ---- Records of the sheet-level feature parts (filled by their readers) ----

struct TableColumn {
    std::optional<std::string> id;
    std::string name;
    std::optional<std::string> totals_row_function;
    std::optional<std::string> totals_row_label;
    std::optional<std::string> calculated_column_formula;
    bool operator==(const TableColumn&) const = default;
};

// A queued edit of an existing table part, applied as text when the workbook is saved.
struct TableEditOp {
    struct SetDisplayName { std::string name; };
    // The table's own name attribute (a table renamed as a whole carries one name in both).
    struct SetName { std::string name; };
    struct SetRef { CellRect ref; };
    struct SetAutoFilterRef { CellRect ref; };
    struct SetStyleName { std::optional<std::string> name; };
    struct SetTotalsRowShown { bool shown = false; };
    // `position`: the 0-based place in the column list; none appends.
    struct AddColumn { std::string name; std::optional<uint32_t> position = std::nullopt; };
    struct RemoveColumn { std::string name; };
    // The column `from` takes the name `to` (its header cell was written); the structured
    // references of the part's column formulas follow.
    struct RenameColumn { std::string from; std::string to; };
    struct SetFilterColumn { FilterCriteria criteria; uint32_t column_offset = 0; };
    struct ClearFilterColumn { uint32_t column_offset = 0; };
    // The totals row is gone (its rows were deleted): the table declares none, and its
    // columns lose their totals functions, labels and formulas.
    struct DropTotalsRow {};
    std::variant<SetDisplayName, SetName, SetRef, SetAutoFilterRef, SetStyleName, SetTotalsRowShown,
                 AddColumn, RemoveColumn, SetFilterColumn, ClearFilterColumn, RenameColumn, DropTotalsRow>
        op;
};

struct TableDef {
    std::string name;
    std::string display_name;
    CellRect ref;
    uint32_t header_row_count = 1;
    uint32_t totals_row_count = 0;
    bool totals_row_shown = true;
    std::optional<std::string> style_name;
    std::optional<CellRect> auto_filter_ref;
    std::vector<FilterColumn> autofilter_columns;
    std::vector<TableColumn> columns;
    std::string part_path;
    std::vector<TableEditOp> pending_edits;
    // A table of a copied sheet: the part of the table it copies, whose settings (totals row,
    // calculated columns, style options) the save writes for it while the copy keeps the
    // source's range and columns.
    std::string copied_from_part;
};

struct DataValidationRule {
    std::string validation_type = "none";
    std::optional<std::string> operator_;
    std::optional<std::string> formula1;
    std::optional<std::string> formula2;
    bool allow_blank = false;
    bool show_input_message = false;
    bool show_error_message = false;
    std::optional<std::string> prompt_title;
    std::optional<std::string> prompt;
    std::optional<std::string> error_style;
    std::optional<std::string> error_title;
    std::optional<std::string> error;
    std::vector<CellRect> sqref;
    std::string raw_xml;
    bool sqref_moved = false;
};

struct ConditionalFormatDef {
    std::vector<CellRect> ranges;
    std::string rule_type;
    std::optional<std::string> operator_;
    std::string formula1;
    std::optional<std::string> formula2;
    std::optional<ConditionalFormatStyle> style;
    std::optional<uint32_t> priority;
    std::optional<uint32_t> dxf_id;
    bool stop_if_true = false;
};

struct CommentNote {
    std::string author;
    std::string text;
    CellCoord cell;
    bool operator==(const CommentNote&) const = default;
};

struct ChartDef {
    std::string kind;  // "line" or "bar"
    std::string title;
    std::vector<std::string> series_colors;
    std::optional<std::string> x_axis_title;
    std::optional<std::string> y_axis_title;
    uint32_t header_row = 0;
    uint32_t first_col = 0;
    uint32_t last_row = 0;
    uint32_t last_col = 0;
    uint32_t width_cols = 7;
    uint32_t height_rows = 16;
    bool has_legend = false;
};

// ---- Loaded sheets ----

// One loaded sheet. On the OpenDocument path only name, cells and merged are filled.
struct WorkbookSheet {
    std::string name;
    std::optional<std::string> sheet_id;
    std::optional<std::string> relationship_id;
    std::optional<std::string> part_path;
    std::optional<std::string> state;
    CoordMap<SheetCell> cells;
    CoordMap<uint32_t> xf_indices;
    CoordMap<std::string> formulas;
    CoordMap<std::string> number_formats;
    std::vector<CellRect> merged;
    std::vector<IndexSpan> hidden_rows;
    std::vector<IndexSpan> hidden_columns;
    std::vector<ColumnWidth> column_widths;
    std::vector<ColumnStyle> column_styles;
    std::map<uint32_t, double> row_heights;
    std::map<uint32_t, uint32_t> row_styles;
    SheetOutline outline;
    std::vector<TableDef> tables;
    std::vector<DataValidationRule> data_validations;
    std::vector<std::vector<CellRect>> conditional_format_ranges;
    std::vector<CellCoord> comment_cells;  // ascending
    std::optional<AutoFilterDef> autofilter;
    CoordMap<ArrayFormulaRecord> array_formulas;  // anchor -> its array formula (packages only)
    CoordMap<uint32_t> value_metadata;            // cell -> its vm attribute (packages only)
    CoordMap<uint32_t> plain_formula_metadata;    // as in XlsxSheetData (packages only)
    CoordMap<bool> calculate_markers;             // as in XlsxSheetData (packages only)
    CoordMap<bool> calculated_formulas;           // as in XlsxSheetData (packages only)
    CoordMap<bool> texts_in_cell;                 // as in XlsxSheetData (packages only)
};

// The package assembly's per-sheet record: a loaded sheet plus what only the package path
// produces.
struct BufferSheet {
    WorkbookSheet sheet;
    std::vector<ChartDef> charts;
    std::vector<CommentNote> comment_notes;
    std::vector<ConditionalFormatDef> conditional_formats;
    CoordMap<std::string> formula_texts;
    CoordMap<uint32_t> number_format_ids;
    CoordMap<CellStyleDef> cell_styles;
    std::optional<CellRect> dimension;
    std::optional<std::pair<uint32_t, uint32_t>> freeze_pane;  // (frozen rows, frozen columns)
    std::vector<SharedFormulaGroup> shared_formulas;
    CoordMap<uint32_t> shared_formula_cells;
};

}  // namespace korvane::reader
