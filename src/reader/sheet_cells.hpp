// The worksheet-part reader: cell values, formulas, cell formats, merges, dimension, row and
// column tables, in one forward pass of the XML scanner.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "reader/records.hpp"
#include "xml/limits.hpp"

namespace korvane::reader {

struct Ev;
struct ReadBudget;

inline constexpr uint64_t kMaxSheetCells = 5'000'000;
inline constexpr uint64_t kMaxSheetMergedRanges = 1'000'000;

// The event-level parser behind xlsx_sheet_cells_impl. It keeps the coordinate, type and
// text-buffer state from element to element, so it can be fed a whole part, or one row
// fragment after another (row streaming reuses one parser and its buffers for every row).
class SheetCellParser {
public:
    // shared_strings and number_format_ids must outlive the parser. With check_shared_refs,
    // a shared-string cell whose v is empty, not a number or out of range fails the parse;
    // without it such a cell is simply left out.
    SheetCellParser(std::span<const std::string> shared_strings,
                    std::span<const std::optional<uint32_t>> number_format_ids,
                    bool check_shared_refs);

    // One scanner event, in document order.
    Status on_event(const Ev& ev);
    // Closes an open hidden-row run and puts every per-cell map in row-major order.
    void finish();

    // Parses a fragment (a whole part, or one or more row elements) with no XML limits: a
    // malformed place ends the fragment quietly. Failures only come from the shared-string
    // checks.
    Status feed_fragment(std::string_view xml);

    // Sizes the cell map for a declared dimension, bounded by what a part of part_bytes
    // bytes can hold.
    void reserve_for(const CellRect& dimension, size_t part_bytes);
    // The size of the part about to be fed, which bounds the reservation above.
    void set_part_bytes(size_t n) { part_bytes_ = n; }
    // The part's name: once it is set, a cell whose reference lies past the grid's last row or
    // column fails the parse with a text that names the part and the reference (a whole part
    // being loaded; row streaming has its own column limit).
    void set_part_name(std::string_view name) { part_name_ = name; }

    XlsxSheetData& data() { return data_; }
    // Reads one whole row element of the plain form most writers produce, faster than the
    // event scan: "<row ...>", cells "<c r=.. t=.. s=..>" with at most a "<v>" holding a
    // number, a shared-string index or a Boolean, in column order within the row's own number,
    // blanks between tags, "</row>". It fills what feed_fragment would fill of the cells, their
    // formats, first_row and last_row (not the row's height, hidden or outline attributes, which
    // row streaming does not read) and returns true; it returns false, with the results left
    // in any state, for any text outside that form, which the caller then resets and feeds.
    bool parse_plain_stream_row(std::string_view row_xml);
    // Empties the results and the parse state; keeps the buffers' storage.
    void reset();
    // The number of the last row element read (0 before any, or when its r was invalid),
    // and the same set from outside: a caller that feeds one row at a time after reset()
    // tells the parser which row came before, so that a row without r follows it.
    uint32_t last_row() const { return row_elem_; }
    void continue_after_row(uint32_t row) { row_elem_ = row; }

private:
    Status on_tag(const Ev& ev, bool empty);
    Status on_end(const Ev& ev);
    void on_text(const Ev& ev);
    void record_value(std::string_view text);
    void record_empty_value();
    // The s attribute of the cell at row_, col_: its cell format and number format.
    void record_cell_format(std::string_view s_value);
    ArrayFormulaRecord array_record(CellCoord anchor) const;
    void flush_hidden_run();
    // The outlineLevel and collapsed attributes of a row (first == last) or col element.
    static void record_outline(const Ev& ev, uint32_t first, uint32_t last, std::vector<OutlineSpan>& levels,
                               std::vector<IndexSpan>& collapsed);
    bool at_cell() const { return row_ != 0 && col_ != 0; }

    std::span<const std::string> shared_;
    std::span<const std::optional<uint32_t>> nf_ids_;
    bool check_shared_;
    std::string part_name_;
    size_t part_bytes_ = 0;

    XlsxSheetData data_;
    uint32_t row_ = 0;
    uint32_t col_ = 0;
    uint32_t row_elem_ = 0;  // the last row element's number
    // The cell's t attribute as written, and what it selects.
    enum class CellKind : uint8_t { Number, Str, Bool, Error, Shared, Date, InlineStr };
    static CellKind classify_type(std::string_view t);
    std::string type_;
    CellKind kind_ = CellKind::Number;
    std::string value_buf_;
    std::string formula_buf_;
    std::string inline_buf_;
    bool in_c_ = false;  // inside a c element's start and end tags
    bool in_v_ = false;
    bool in_f_ = false;
    bool in_t_ = false;
    bool collecting_index_ = false;
    bool preserve_ = false;
    bool hidden_open_ = false;
    IndexSpan hidden_run_;
    // The open f element of a shared formula: its si and ref.
    bool f_shared_ = false;
    uint32_t f_si_ = 0;
    std::optional<CellRect> f_ref_;
    // The open f element of an array formula (t="array") and its ref; the cm attribute of the
    // current c element.
    bool f_array_ = false;
    std::optional<CellRect> f_array_ref_;
    bool f_always_calculate_ = false;  // the array formula's aca attribute
    bool f_calculate_ = false;         // the open f element's ca attribute
    std::optional<uint32_t> cell_metadata_;
};

// Reads one worksheet part. With a part name the XML limits of a sheet part apply
// (kSheetXmlLimits, lowered by the budget's; their messages name the part) and shared-string
// indices are checked; with a budget its cancellation flag and
// deadline are checked while scanning. With neither it cannot fail. `checks`, when given, are
// the whole-text XML checks already made on text (as the text was read).
Result<XlsxSheetData> xlsx_sheet_cells_impl(std::string_view text,
                                            std::span<const std::string> shared_strings,
                                            std::span<const std::optional<uint32_t>> number_format_ids,
                                            std::optional<std::string_view> part_name,
                                            ReadBudget* budget, const XmlTextChecks* checks = nullptr);

// Reads one row element (or several) on its own, as row streaming does: no XML limits, no
// budget, an invalid shared-string index leaves the cell out. Only cells and first_row are
// of interest to the caller, but every field is filled.
XlsxSheetData xlsx_sheet_row_cells(std::string_view row_xml, std::span<const std::string> shared_strings);

// Limits of one loaded sheet, cells first.
Status validate_sheet_model(std::string_view sheet_name, uint64_t cell_count, uint64_t merged_count);
// The cell limit alone: "sheet has too many cells: {name} ({count}; maximum is 5000000)", code
// Limit. The workbook model refuses an edit that would take a sheet past it, so that every
// sheet it saves loads again.
Status validate_sheet_cell_count(std::string_view sheet_name, uint64_t cell_count);

// The frozen pane of a sheet part as (frozen rows, frozen columns): the first pane element,
// with state "frozen", ySplit at most 1,048,575 and xSplit at most 16,383, not both 0. A
// split attribute that is absent counts as 0; one that is not an unsigned number gives no
// pane.
std::optional<std::pair<uint32_t, uint32_t>> xlsx_freeze_pane(std::string_view sheet_xml);

// The day serial of an ISO 8601 date or date-time ("2024-03-01", "2024-03-01T12:30:00.5",
// an optional "Z"), or of a time of day alone ("12:30:00"), in the 1900 date system; nothing
// for text of another shape, an impossible date, or a date before 1900-01-01.
std::optional<double> iso8601_day_serial(std::string_view text);

}  // namespace korvane::reader
