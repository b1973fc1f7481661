// Drawing parts: the anchors that place charts on a sheet.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::reader {

// One anchor that holds a chart: the chart part's relationship id and the chart's size on
// the sheet in columns and rows (each at least 1).
struct ChartAnchor {
    std::string relationship_id;
    uint32_t width_cols = 1;
    uint32_t height_rows = 1;
    bool operator==(const ChartAnchor&) const = default;
};

// The chart anchors of a drawing part: two-cell anchors first, then one-cell anchors, each
// group in document order. Anchors without a chart or without usable corners are left out.
std::vector<ChartAnchor> drawing_chart_anchors(std::string_view drawing_text);

// The size of a one-cell anchor from its extent in EMU: columns of 771,428 and rows of
// 168,750 EMU, rounded to nearest, between 1 and 255. Missing extents give 1.
uint32_t one_cell_anchor_cols(std::optional<uint32_t> cx);
uint32_t one_cell_anchor_rows(std::optional<uint32_t> cy);

}  // namespace korvane::reader
