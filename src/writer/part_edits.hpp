// The pending edits of carried chart, drawing and pivot-cache parts, and the charts to create,
// as the save reads them from a workbook view: one map per kind of edit, keyed by the exact
// part name that it edits, holding the plain arguments of the part rewriters.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "writer/part_rewriters.hpp"

namespace korvane::writer {

// Data labels of a chart: three optional texts and seven optional flags, in the order of
// kDataLabelFlagNames.
struct ChartDataLabelsArgs {
    std::optional<std::string> position{};
    std::optional<std::string> number_format{};
    std::optional<std::string> separator{};
    std::array<std::optional<bool>, 7> flags{};
};
inline constexpr std::array<const char*, 7> kDataLabelFlagNames = {
    "showVal", "showCatName", "showSerName", "showPercent", "showLeaderLines", "showBubbleSize", "showLegendKey"};

// The worksheet source of a pivot cache: sheet, reference, field captions, refresh on load.
struct PivotSourceArgs {
    std::optional<std::string> sheet{};
    std::optional<std::string> reference{};
    std::map<uint64_t, std::string> captions{};
    std::optional<bool> refresh_on_load{};
};

// A chart to create in the drawing part `drawing_part`.
struct ChartCreationArgs {
    std::string drawing_part{};
    CreatedChart chart{};
};

struct PendingPartEdits {
    template <class T>
    using ByPart = std::map<std::string, T, std::less<>>;
    using ByAnchor = std::map<uint64_t, std::string>;

    ByPart<ChartSeriesEdits> chart_series;
    ByPart<ChartSeriesColors> chart_line_colors;
    ByPart<ChartSeriesColors> chart_fill_colors;
    ByPart<std::string> chart_titles;
    ByPart<std::string> chart_legend_positions;
    ByPart<uint32_t> chart_styles;
    ByPart<std::map<uint64_t, std::string>> chart_axis_titles;
    ByPart<bool> chart_legend_overlays;
    ByPart<ChartDataLabelsArgs> chart_data_labels;
    ByPart<PivotSourceArgs> pivot_sources;
    ByPart<std::map<uint64_t, DrawingAnchorArgs>> drawing_anchors;
    ByPart<ByAnchor> shape_names;
    ByPart<ByAnchor> shape_descriptions;
    ByPart<ByAnchor> shape_titles;
    ByPart<ByAnchor> shape_texts;
    ByPart<std::map<std::pair<uint64_t, uint64_t>, std::string>> shape_text_runs;
    ByPart<std::map<uint64_t, bool>> shape_hidden;
    ByPart<std::map<uint64_t, int32_t>> shape_rotations;
    ByPart<std::map<uint64_t, DrawingFlipArgs>> shape_flips;
    ByPart<ByAnchor> shape_fills;
    ByPart<ByAnchor> shape_line_colors;
    ByPart<std::map<uint64_t, uint32_t>> shape_line_widths;  // EMU
    ByPart<ByAnchor> shape_line_dashes;
    ByPart<ByAnchor> shape_geometries;
    std::vector<ChartCreationArgs> chart_creations;

    bool chart_edits_pending() const;
    bool drawing_edits_pending() const;
    bool pivot_edits_pending() const { return !pivot_sources.empty(); }
    // Whether some drawing map or chart creation names the part.
    bool names_drawing(std::string_view part) const;
};

}  // namespace korvane::writer
