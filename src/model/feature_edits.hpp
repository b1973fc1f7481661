// Queued edits of package parts the model does not represent (existing charts, drawing
// shapes, pivot caches) and the charts created since loading. The setters validate and store
// them (model/feature_edits.cpp); the save hands them, part by part, to the part rewriters.
// Every map is ordered (part path, then index) so that dumps and saves see a fixed order.
// Part paths are kept exactly as the caller wrote them.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "types/variant.hpp"

namespace korvane::model {

// ---- existing charts ----
struct ChartTitleEdit {
    std::string text;  // 0..=16384 bytes
    bool operator==(const ChartTitleEdit&) const = default;
};
struct ChartStyleEdit {
    uint32_t style = 1;  // 1..=48
    bool operator==(const ChartStyleEdit&) const = default;
};
struct ChartLegendPositionEdit {
    std::string position;  // b, tr, r, l, t
    bool operator==(const ChartLegendPositionEdit&) const = default;
};
struct ChartLegendOverlayEdit {
    bool overlay = false;
    bool operator==(const ChartLegendOverlayEdit&) const = default;
};
// One series of one chart part; an absent field leaves that property as the part has it.
struct ChartSeriesEdit {
    std::optional<std::string> name_formula;
    std::optional<std::string> categories_formula;
    std::optional<std::string> values_formula;
    std::optional<std::string> marker_symbol;
    std::optional<std::vector<std::string>> category_cache;
    std::optional<std::vector<std::string>> value_cache;
    std::optional<uint32_t> marker_size;
    std::optional<bool> smooth;
    std::optional<bool> invert_if_negative;
    std::optional<bool> deleted;
    bool operator==(const ChartSeriesEdit&) const = default;
};
struct ChartDataLabelsEdit {
    std::optional<std::string> position;
    std::optional<std::string> number_format;
    std::optional<std::string> separator;
    std::optional<bool> show_value;
    std::optional<bool> show_category;
    std::optional<bool> show_series_name;
    std::optional<bool> show_percent;
    std::optional<bool> show_leader_lines;
    std::optional<bool> show_bubble_size;
    std::optional<bool> show_legend_key;
    bool operator==(const ChartDataLabelsEdit&) const = default;
};

template <class T>
using PartMap = std::map<std::string, T, std::less<>>;
template <class T>
using IndexedPartMap = std::map<std::string, std::map<uint64_t, T>, std::less<>>;

struct ChartEdits {
    PartMap<ChartTitleEdit> chart_title_edits;
    PartMap<ChartStyleEdit> chart_style_edits;
    PartMap<ChartLegendPositionEdit> chart_legend_position_edits;
    PartMap<ChartLegendOverlayEdit> chart_legend_overlay_edits;
    IndexedPartMap<std::string> chart_axis_title_edits;  // by axis index
    IndexedPartMap<ChartSeriesEdit> chart_series_edits;  // by series index
    IndexedPartMap<std::string> chart_series_fill_colors;  // six upper-case hex digits
    IndexedPartMap<std::string> chart_series_line_colors;
    PartMap<ChartDataLabelsEdit> chart_data_labels_edits;
    bool operator==(const ChartEdits&) const = default;
};

// ---- drawing shapes (by drawing part, then anchor index) ----
struct DrawingAnchorEdit {
    uint32_t from_row = 1;
    uint32_t from_col = 1;
    uint32_t to_row = 1;
    uint32_t to_col = 1;
    bool operator==(const DrawingAnchorEdit&) const = default;
};
struct DrawingFlip {
    std::optional<bool> horizontal;
    std::optional<bool> vertical;
    bool operator==(const DrawingFlip&) const = default;
};
struct DrawingEdits {
    IndexedPartMap<DrawingAnchorEdit> drawing_anchor_edits;
    IndexedPartMap<std::string> drawing_shape_names;
    IndexedPartMap<std::string> drawing_shape_descriptions;
    IndexedPartMap<std::string> drawing_shape_titles;
    IndexedPartMap<std::string> drawing_shape_texts;
    // Keyed by (anchor index, run index).
    PartMap<std::map<std::pair<uint64_t, uint64_t>, std::string>> drawing_shape_text_runs;
    IndexedPartMap<bool> drawing_shape_hidden;
    IndexedPartMap<uint32_t> drawing_shape_rotations;  // whole degrees 0..=359
    IndexedPartMap<DrawingFlip> drawing_shape_flips;
    IndexedPartMap<std::string> drawing_shape_fills;        // AARRGGBB
    IndexedPartMap<std::string> drawing_shape_line_colors;  // AARRGGBB
    IndexedPartMap<double> drawing_shape_line_widths;       // points (the save converts to EMU)
    IndexedPartMap<std::string> drawing_shape_line_dashes;
    IndexedPartMap<std::string> drawing_shape_geometries;
    bool operator==(const DrawingEdits&) const = default;
};

// ---- pivot caches (by cache part) ----
struct PivotWorksheetSourceEdit {
    std::optional<std::string> sheet;      // as the caller wrote it
    std::optional<std::string> reference;  // A1 text as written
    std::map<uint64_t, std::string> field_captions;
    std::optional<bool> refresh_on_load;
    bool operator==(const PivotWorksheetSourceEdit&) const = default;
};
using PivotCacheEdits = PartMap<PivotWorksheetSourceEdit>;

// ---- created charts ----
struct ChartCreationSeries {
    std::string categories_formula;
    std::string values_formula;
    std::vector<types::Variant> category_cache;
    std::vector<types::Variant> value_cache;
    std::optional<std::string> title;
};
struct ChartCreation {
    std::string drawing_part;
    std::string chart_type;  // line, bar, area, pie
    std::string categories_formula;
    std::string values_formula;
    std::vector<types::Variant> category_cache;
    std::vector<types::Variant> value_cache;
    std::vector<ChartCreationSeries> series;  // at most 64 further series
    std::optional<std::string> title;
    uint32_t from_row = 1;
    uint32_t from_col = 1;
    uint32_t to_row = 15;
    uint32_t to_col = 8;
};

class Workbook;

// ---- shared checks of the setters ----
// Whether any code point is a control character (U+0000..U+001F, U+007F..U+009F).
bool has_control_char(std::string_view text);
// A text of min..=max bytes without control characters.
bool text_ok(std::string_view text, size_t min_bytes, size_t max_bytes);
// A recorded source path from an .xlsx/.xlsm package (a workbook loaded from .ods has no
// package whose parts these edits could go to, so it is refused like a workbook never loaded).
bool has_package_source(const Workbook& wb);
// "#"? + exactly six hex digits -> upper-cased digits; none otherwise.
std::optional<std::string> rgb_hex_color(std::string_view text);
// "#"? + six hex digits -> "FF" + the digits as written; eight digits -> upper-cased; none otherwise.
std::optional<std::string> argb_hex_color(std::string_view text);

// ---- existing charts: each returns its refusal message or nothing ----
Status set_chart_title(Workbook& wb, std::string_view chart_part, std::string_view text);
Status set_chart_style(Workbook& wb, std::string_view chart_part, uint32_t style);
Status set_chart_legend_position(Workbook& wb, std::string_view chart_part, std::string_view position);
Status set_chart_legend_overlay(Workbook& wb, std::string_view chart_part, bool overlay);
Status set_chart_axis_title(Workbook& wb, std::string_view chart_part, uint64_t axis_index, std::string_view text);
Status set_chart_series_formulas(Workbook& wb, std::string_view chart_part, uint64_t series_index,
                                 const std::optional<std::string>& categories, const std::optional<std::string>& values);
Status set_chart_series_name_formula(Workbook& wb, std::string_view chart_part, uint64_t series_index,
                                     std::string_view name_formula);
Status set_chart_series_cache(Workbook& wb, std::string_view chart_part, uint64_t series_index,
                              const std::optional<std::vector<std::string>>& categories,
                              const std::optional<std::vector<std::string>>& values);
Status set_chart_series_marker_symbol(Workbook& wb, std::string_view chart_part, uint64_t series_index,
                                      std::string_view symbol);
Status set_chart_series_marker_size(Workbook& wb, std::string_view chart_part, uint64_t series_index, uint32_t size);
Status set_chart_series_smooth(Workbook& wb, std::string_view chart_part, uint64_t series_index, bool smooth);
Status set_chart_series_invert_if_negative(Workbook& wb, std::string_view chart_part, uint64_t series_index,
                                           bool enabled);
Status set_chart_series_deleted(Workbook& wb, std::string_view chart_part, uint64_t series_index, bool deleted);
Status set_chart_series_fill_color(Workbook& wb, std::string_view chart_part, uint64_t series_index,
                                   std::string_view color);
Status set_chart_series_line_color(Workbook& wb, std::string_view chart_part, uint64_t series_index,
                                   std::string_view color);
Status set_chart_data_labels_position(Workbook& wb, std::string_view chart_part, std::string_view position);
Status set_chart_data_labels_number_format(Workbook& wb, std::string_view chart_part, std::string_view number_format);
Status set_chart_data_labels_separator(Workbook& wb, std::string_view chart_part, std::string_view separator);
// flag: show_value, show_category, show_series_name, show_percent, show_leader_lines,
// show_bubble_size or show_legend_key (any other name is a defect of the caller).
Status set_chart_data_labels_flag(Workbook& wb, std::string_view chart_part, std::string_view flag, bool value);

// ---- drawing shapes ----
Status set_drawing_anchor(Workbook& wb, std::string_view drawing_part, uint64_t anchor_index, uint32_t from_row,
                          uint32_t from_col, uint32_t to_row, uint32_t to_col);
Status set_drawing_shape_name(Workbook& wb, std::string_view drawing_part, uint64_t anchor_index, std::string_view name);
Status set_drawing_shape_description(Workbook& wb, std::string_view drawing_part, uint64_t anchor_index,
                                     std::string_view description);
Status set_drawing_shape_title(Workbook& wb, std::string_view drawing_part, uint64_t anchor_index, std::string_view title);
Status set_drawing_shape_text(Workbook& wb, std::string_view drawing_part, uint64_t anchor_index, std::string_view text);
Status set_drawing_shape_text_run(Workbook& wb, std::string_view drawing_part, uint64_t anchor_index,
                                  uint64_t run_index, std::string_view text);
Status set_drawing_shape_hidden(Workbook& wb, std::string_view drawing_part, uint64_t anchor_index, bool hidden);
Status set_drawing_shape_rotation(Workbook& wb, std::string_view drawing_part, uint64_t anchor_index, int64_t degrees);
Status set_drawing_shape_flip(Workbook& wb, std::string_view drawing_part, uint64_t anchor_index,
                              std::optional<bool> flip_horizontal, std::optional<bool> flip_vertical);
Status set_drawing_shape_fill(Workbook& wb, std::string_view drawing_part, uint64_t anchor_index, std::string_view color);
Status set_drawing_shape_line_color(Workbook& wb, std::string_view drawing_part, uint64_t anchor_index,
                                    std::string_view color);
Status set_drawing_shape_line_width(Workbook& wb, std::string_view drawing_part, uint64_t anchor_index,
                                    double width_points);
Status set_drawing_shape_line_dash(Workbook& wb, std::string_view drawing_part, uint64_t anchor_index,
                                   std::string_view dash);
Status set_drawing_shape_geometry(Workbook& wb, std::string_view drawing_part, uint64_t anchor_index,
                                  std::string_view preset);
// The preset names the setters accept, as they are stored.
const std::vector<std::string_view>& preset_line_dashes();
const std::vector<std::string_view>& preset_geometries();

// ---- pivot caches ----
Status set_pivot_worksheet_source(Workbook& wb, std::string_view cache_part, const std::optional<std::string>& sheet,
                                  const std::optional<std::string>& reference);
Status set_pivot_cache_field_caption(Workbook& wb, std::string_view cache_part, uint64_t field_index,
                                     std::string_view caption);
Status set_pivot_cache_refresh_on_load(Workbook& wb, std::string_view cache_part, bool enabled);

// ---- created charts ----
// The cell values a reference names ('Sheet'!A1:B3), row by row; empty for an unusable reference
// or a rectangle of more than kMaxChartCachePoints cells.
inline constexpr uint64_t kMaxChartCachePoints = 16384;
std::vector<types::Variant> chart_cache_values(const Workbook& wb, std::string_view reference);
// Returns the new chart's part path.
Result<std::string> add_chart(Workbook& wb, std::string_view drawing_part, std::string_view chart_type,
                              std::string_view categories, std::string_view values,
                              const std::optional<std::string>& title, uint32_t from_row = 1, uint32_t from_col = 1,
                              uint32_t to_row = 15, uint32_t to_col = 8);
Status add_chart_series(Workbook& wb, std::string_view chart_part, std::string_view categories,
                        std::string_view values, const std::optional<std::string>& title);
// The largest N of the archive's xl/charts/chart-new-N.xml entry names, 0 without one.
uint64_t largest_created_chart_number(const std::vector<std::string>& entry_names);

}  // namespace korvane::model
