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
#include <utility>
#include <vector>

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

}  // namespace korvane::model
