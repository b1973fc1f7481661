// The package part rewriters: pure functions from the text of one carried part (a chart, a
// drawing, a drawing's relationships, a pivot cache definition, a workbook-part fragment) and the
// pending edits of one kind to the new part text or a message text. The save pipeline is their
// only caller; it applies them one carried part at a time, in memory, before any output is
// written, and fails the save with the first message.
//
// The rewriters take plain arguments (texts, numbers, flags, maps keyed by the 0-based ordinal
// of the element they address) and never read files or the workbook model. They splice rendered
// text into a copy of the part; every byte outside the replaced ranges stays as it was.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "formula/rewrite.hpp"
#include "types/variant.hpp"

namespace korvane::writer {

// Old sheet key (the name a sheet had before its first rename, lower-cased with the full
// Unicode mapping) -> current sheet name.
using SheetRenames = formula::rewrite::SheetRenames;

// ---- chart series -------------------------------------------------------------------------

// The edits of one series of an existing chart; an absent field leaves its setting unchanged.
struct ChartSeriesEditArgs {
    std::optional<std::string> name_formula{};
    std::optional<std::string> categories_formula{};
    std::optional<std::string> values_formula{};
    std::optional<std::string> marker_symbol{};
    std::optional<uint32_t> marker_size{};
    std::optional<bool> smooth{};
    std::optional<bool> invert_if_negative{};
    std::optional<bool> deleted{};
    std::optional<std::vector<std::string>> category_cache{};  // point texts
    std::optional<std::vector<std::string>> value_cache{};
};
using ChartSeriesEdits = std::map<uint64_t, ChartSeriesEditArgs>;
// Series index -> six hexadecimal digits.
using ChartSeriesColors = std::map<uint64_t, std::string>;

// Every reference of every <c:f> element follows the renames (one simultaneous substitution).
Result<std::string> rewrite_chart_sheet_refs(std::string_view part_text, const SheetRenames& renames);
// One row or column edit of a sheet, as the chart formulas follow it.
struct ChartRowColumnEdit {
    std::string sheet_key;
    formula::rewrite::StructuralEdit edit;
};
// Every reference of every <c:f> element follows the row and column edits, in their order, as
// cell formulas do (Data!$B$2:$B$9 reads Data!$B$4:$B$11 once two rows are inserted above it).
Result<std::string> shift_chart_refs(std::string_view part_text, std::span<const ChartRowColumnEdit> edits);
Result<std::string> rewrite_chart_series_formulas(std::string_view part_text, const ChartSeriesEdits& edits);
// container: "<c:tx>", "<c:cat>" or "<c:val>".
Result<std::string> replace_reference(std::string_view series_text, std::string_view container,
                                      std::string_view reference);
Result<std::string> replace_marker_attr(std::string_view series_text, std::string_view element_opening,
                                        std::string_view value, std::string_view missing_value_message);

Result<std::string> rewrite_chart_series_caches(std::string_view part_text, const ChartSeriesEdits& edits);
// container: "<c:cat>" or "<c:val>".
Result<std::string> replace_cache(std::string_view series_text, std::string_view container,
                                  const std::vector<std::string>& points);
// The reference element with its cache, for a series of a created chart.
std::string render_chart_reference(std::string_view reference, const std::vector<types::Variant>& values,
                                   bool numeric);
std::string chart_cache_value(const types::Variant& value);
std::string chart_numeric_cache_value(const types::Variant& value);

Result<std::string> rewrite_chart_series_line_colors(std::string_view part_text, const ChartSeriesColors& colors);
Result<std::string> rewrite_chart_series_fill_colors(std::string_view part_text, const ChartSeriesColors& colors);

// ---- chart settings -----------------------------------------------------------------------

Result<std::string> rewrite_chart_title(std::string_view text, std::string_view title);
Result<std::string> rewrite_chart_legend_position(std::string_view part_text, std::string_view position);
Result<std::string> rewrite_chart_style(std::string_view part_text, uint32_t style);
// Axis ordinal (catAx, valAx, dateAx and serAx numbered together in document order) -> title.
Result<std::string> rewrite_chart_axis_titles(std::string_view part_text,
                                              const std::map<uint64_t, std::string>& axis_titles);
Result<std::string> rewrite_chart_legend_overlay(std::string_view part_text, bool overlay);
// The rendered title element, shared by chart titles, axis titles and created charts.
std::string render_chart_title_element(std::string_view title);

// ---- chart data labels --------------------------------------------------------------------

// attribute_name: showVal, showCatName, showSerName, showPercent, showLeaderLines,
// showBubbleSize or showLegendKey.
Result<std::string> rewrite_chart_data_labels_flag(std::string_view part_text, std::string_view attribute_name,
                                                   bool flag);
Result<std::string> rewrite_chart_data_labels_position(std::string_view part_text, std::string_view position);
Result<std::string> rewrite_chart_data_labels_number_format(std::string_view part_text,
                                                            std::string_view number_format);
Result<std::string> rewrite_chart_data_labels_separator(std::string_view part_text, std::string_view separator);

// ---- created charts -----------------------------------------------------------------------

struct CreatedChartSeries {
    std::string categories{};
    std::string values{};
    std::vector<types::Variant> category_cache{};
    std::vector<types::Variant> value_cache{};
    std::optional<std::string> title{};
};

// A chart created since the workbook was loaded: its type (line, bar, area, pie), the first
// series' references and caches, further series, an optional title and the first and last cell
// covered (1-based).
struct CreatedChart {
    std::string chart_type{};
    std::string categories{};
    std::string values{};
    std::vector<types::Variant> category_cache{};
    std::vector<types::Variant> value_cache{};
    std::vector<CreatedChartSeries> series{};
    std::optional<std::string> title{};
    uint32_t from_row = 1;
    uint32_t from_col = 1;
    uint32_t to_row = 1;
    uint32_t to_col = 1;
};

// The chart part of the i-th creation (0-based): axis ids 10000 + 2i and 10001 + 2i.
std::string render_created_chart_xml(const CreatedChart& creation, uint64_t i);
// The created chart's own relationships: the shared chart style and colour parts.
std::string render_created_chart_relationships();
Result<std::string> append_created_chart_relationship(std::string_view drawing_rels_text, std::string_view id,
                                                      std::string_view chart_part);
Result<std::string> append_created_chart_to_drawing(std::string_view drawing_text, std::string_view id,
                                                    std::string_view chart_part, const CreatedChart& creation,
                                                    uint64_t i);

// ---- drawings -----------------------------------------------------------------------------

// New cells of a two-cell anchor, 1-based.
// Where a marker's cell (1-based row, column) goes; see moved_drawing_markers.
using DrawingMarkerMove = std::function<std::pair<uint32_t, uint32_t>(uint32_t row, uint32_t col)>;
// Every from and to marker (xdr:from, or unprefixed under a default namespace) of a drawing part moved to the cell `move` gives for its
// cell; the offsets within the cells stay. A marker without a readable col or row stays.
std::string moved_drawing_markers(std::string_view part_text, const DrawingMarkerMove& move);
// The objects of a sheet's drawing part after that sheet's row and column edits (`edits`, in
// their order, already picked for the sheet), as spreadsheet programs move them by their
// placement. A two-cell anchor that moves and sizes with its cells (editAs absent or "twoCell")
// has each marker moved with its cell, so rows or columns inserted or deleted inside the object
// stretch or shrink it, and the object is deleted with the rows (columns) once an edit deletes
// every one it covers. One that moves but keeps its size (editAs "oneCell", and a one-cell
// anchor) moves its from marker and keeps its extent; an absolute one stays. A marker whose
// cell is deleted goes to the top (left) edge of the first row (column) after the deleted band.
// `dropped` receives the ordinals of the deleted objects, counting the three anchor kinds
// together as shape edits do.
std::string moved_drawing_anchors(std::string_view part_text, std::span<const formula::rewrite::StructuralEdit> edits,
                                  std::vector<uint64_t>& dropped);
// The drawing part without the objects of the given ordinals (counted as above), except those
// among its two-cell anchors (`placed`: their indexes among the two-cell anchors, as anchor
// edits count them) that an edit placed anew.
std::string without_drawing_anchors(std::string_view part_text, std::span<const uint64_t> ordinals,
                                    std::span<const uint64_t> placed = {});
// The same over any text, with the markers' prefix (<{marker_prefix}from>) and that of their
// numbers (<{number_prefix}col>) given: a worksheet's object anchors are <from> holding <xdr:col>.
std::string moved_markers(std::string_view text, std::string_view marker_prefix, std::string_view number_prefix,
                          const DrawingMarkerMove& move);

struct DrawingAnchorArgs {
    uint32_t from_row = 1;
    uint32_t from_col = 1;
    uint32_t to_row = 1;
    uint32_t to_col = 1;
};
// Horizontal and vertical flip; an absent flag leaves its attribute unchanged.
struct DrawingFlipArgs {
    std::optional<bool> horizontal{};
    std::optional<bool> vertical{};
};

// Byte range [begin, end) of one anchor element.
struct AnchorRange {
    size_t begin = 0;
    size_t end = 0;
};

// Two-cell anchor index -> new cells.
Result<std::string> rewrite_drawing_anchors(std::string_view part_text,
                                            const std::map<uint64_t, DrawingAnchorArgs>& edits);
// The anchor of the object with that index, two-cell, one-cell and absolute anchors counted
// together in document order.
Result<AnchorRange> find_shape_anchor(std::string_view text, uint64_t anchor_index);

// Anchor index -> value of the cNvPr attribute (name, descr, title or hidden).
Result<std::string> rewrite_drawing_shape_attribute(std::string_view part_text,
                                                    const std::map<uint64_t, std::string>& edits,
                                                    std::string_view attribute_name);
Result<std::string> rewrite_drawing_shape_text(std::string_view part_text,
                                               const std::map<uint64_t, std::string>& edits);
// (anchor index, run index) -> run text.
Result<std::string> rewrite_drawing_shape_text_runs(
    std::string_view part_text, const std::map<std::pair<uint64_t, uint64_t>, std::string>& edits);
// Anchor index -> eight hexadecimal digits, alpha first (the alpha pair is not written).
Result<std::string> rewrite_drawing_shape_fill(std::string_view part_text,
                                               const std::map<uint64_t, std::string>& edits);
Result<std::string> rewrite_drawing_shape_line_color(std::string_view part_text,
                                                     const std::map<uint64_t, std::string>& edits);
// Anchor index -> width in EMU.
Result<std::string> rewrite_drawing_shape_line_width(std::string_view part_text,
                                                     const std::map<uint64_t, uint32_t>& edits);
// Anchor index -> preset dash name.
Result<std::string> rewrite_drawing_shape_line_dash(std::string_view part_text,
                                                    const std::map<uint64_t, std::string>& edits);
// Anchor index -> whole degrees.
Result<std::string> rewrite_drawing_shape_rotation(std::string_view part_text,
                                                   const std::map<uint64_t, int32_t>& edits);
Result<std::string> rewrite_drawing_shape_flip(std::string_view part_text,
                                               const std::map<uint64_t, DrawingFlipArgs>& edits);
// Anchor index -> preset shape name.
Result<std::string> rewrite_drawing_shape_geometry(std::string_view part_text,
                                                   const std::map<uint64_t, std::string>& edits);

// ---- pivot caches -------------------------------------------------------------------------

Result<std::string> rewrite_pivot_cache_sheet_refs(std::string_view part_text, const SheetRenames& renames);
// Sets the sheet and/or the ref of the cache's worksheet source.
Result<std::string> rewrite_pivot_worksheet_source(std::string_view part_text,
                                                   const std::optional<std::string>& sheet,
                                                   const std::optional<std::string>& reference);
Result<std::string> rewrite_pivot_cache_refresh_on_load(std::string_view part_text, bool refresh_on_load);
// Cache field index -> caption.
Result<std::string> rewrite_pivot_cache_field_captions(std::string_view part_text,
                                                       const std::map<uint64_t, std::string>& captions);
// A pivot cache definition whose worksheet source (a ref on a named sheet) follows the rows
// and columns inserted or deleted on that sheet, in their order, as a spreadsheet program
// moves it: rows inserted or deleted above it move it, rows inserted or deleted inside its
// data rows grow or shrink it, and column edits before or after it move it or leave it. The
// cache records stay as they are (a program refreshes them). Fails with the structural-edit
// refusal when an edit would change the cache's fields: one that deletes the source's header
// row or inserts or deletes columns inside it, or when the source names no sheet. A source
// given by a name or table, or in another workbook, is left as it is.
Result<std::string> shift_pivot_cache_source(std::string_view part_text, std::span<const ChartRowColumnEdit> edits);
// A pivot table definition whose location follows the row and column edits of its own sheet
// (`sheet_key`, as the edits name it): edits before the table move it, edits after it leave
// it. Fails with the structural-edit refusal when an edit cuts through the table or through
// the report filters above it, as spreadsheet programs refuse to change part of a pivot table.
Result<std::string> shift_pivot_table_location(std::string_view part_text, std::string_view sheet_key,
                                               std::span<const ChartRowColumnEdit> edits);

// ---- cell notes ----------------------------------------------------------------------------

// Where a cell (1-based row and column) went through the sheet's row and column edits; none
// when they deleted it.
using NoteCellMove = std::function<std::optional<std::pair<uint32_t, uint32_t>>(uint32_t row, uint32_t col)>;

// A comments part with each comment's ref following its cell, and the comments whose cells
// were deleted left out (their list may end empty). `element` is the local name of one
// comment: "comment" in a comments part, "threadedComment" in a threaded comments part (a
// thread's replies name the same cell as its first comment and go with it).
std::string moved_comments_part(std::string_view part_text, const NoteCellMove& move,
                                std::string_view element = "comment");

// A VML drawing with each note shape's Row and Column following its cell and its Anchor's row
// and column fields moved by as much, and the shapes of deleted cells left out. `notes_only`
// tells whether every client-data record of the drawing is a note (so that all it places
// followed the edits).
struct MovedNotes {
    std::string text;
    bool notes_only = true;
};
// The form controls of a sheet after its rows or columns were inserted or deleted. `marker`
// takes the cell (1-based) of an anchor corner where the edits put it (a corner in deleted rows
// or columns goes to the first one after them); `link` takes a control's cell link or list
// range ("$A$1", "Data!$B$2:$B$9") to its text after the edits, none when the edits deleted
// its cells.
struct ControlMoves {
    std::function<std::pair<uint32_t, uint32_t>(uint32_t row, uint32_t col)> marker;
    std::function<std::optional<std::string>(std::string_view link)> link;
};
// With `controls`, the drawing's other shapes (check boxes, list boxes, buttons) follow too:
// the row and column fields of their Anchor, and their FmlaLink and FmlaRange, an element
// whose cells were deleted left out (the control then links to no cell).
MovedNotes moved_vml_notes(std::string_view part_text, const NoteCellMove& move,
                           const ControlMoves* controls = nullptr);
// A form control's properties part (formControlPr) with its fmlaLink and fmlaRange following
// the edits through `link`; an attribute whose cells were deleted is left out.
std::string moved_control_props(std::string_view part_text, const ControlMoves& controls);

// ---- notes of cells cut onto another sheet ------------------------------------------------

// Whether a part's text holds an element of local name `element` ("comment",
// "threadedComment", "shape").
bool part_holds(std::string_view part_text, std::string_view element);
// The receiving sheet's comments part with the comments of `arriving` (a comments part of the
// sheet they came from, holding just the arriving notes at their new cells) appended to its
// comment list, each naming its author in the receiving part's authors (an author it lacks is
// added) and keeping the namespaces its own part declared.
std::string comments_with_arrivals(std::string_view target, std::string_view arriving);
// The receiving sheet's threaded comments part with the comment threads of `arriving` appended.
std::string threads_with_arrivals(std::string_view target, std::string_view arriving);
// The receiving sheet's VML drawing with the note shapes of `arriving` appended (the shape
// types they draw with added where the drawing lacks them); a shape id the drawing already uses
// is given the next free one.
std::string vml_with_arrivals(std::string_view target, std::string_view arriving);
// A VML drawing with its notes alone: every shape that is not a note's left out.
std::string vml_notes_alone(std::string_view part_text);

// ---- workbook relationship renumbering ----------------------------------------------------

// The externalReferences or pivotCaches element of the source workbook part with its
// relationship ids renumbered for the new package, or nothing when it refers to a relationship
// that the new package does not carry. `carried` lists the (Type, Target) pairs that the new
// relationships part declares after its fixed entries; the first gets "rId{first_id}".
std::optional<std::string> rewrite_external_references_xml(
    std::string_view fragment, std::string_view source_rels_text,
    const std::vector<std::pair<std::string, std::string>>& carried, uint64_t first_id);

}  // namespace korvane::writer
