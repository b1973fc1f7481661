// Chart parts: a summary of a line or bar chart (kind, source block, titles, legend and
// series colours).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "reader/records.hpp"

namespace korvane::reader {

// The chart of a chart part, sized 7 columns by 16 rows (the package reader replaces the
// size with the anchor's). None for other chart kinds, or when the series' range references
// are missing or do not cover the same rows.
std::optional<ChartDef> parse_chart_xml(std::string_view chart_text);

// The text of every t element of the fragment, concatenated.
std::string chart_text(std::string_view fragment);

// The title of the first axis element named `axis_tag` ("catAx", "valAx"); none when the
// axis or its title is missing or the title has no text.
std::optional<std::string> axis_title(std::string_view chart_text, std::string_view axis_tag);

}  // namespace korvane::reader
