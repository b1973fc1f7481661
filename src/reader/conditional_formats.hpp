// Conditional formats of a worksheet part.
#pragma once
#include <string_view>
#include <vector>

#include "reader/records.hpp"

namespace korvane::reader {

// One rule per conditionalFormatting element that has a typed cfRule with at least one
// formula and a non-empty range list, in document order. style is left empty (the package
// reader attaches the differential style). Never fails.
std::vector<ConditionalFormatDef> xlsx_conditional_formats(std::string_view sheet_text);

// The ranges of every conditionalFormatting element whose sqref yields at least one
// rectangle, in document order, whatever its rules are.
std::vector<std::vector<CellRect>> xlsx_conditional_format_ranges(std::string_view sheet_text);

}  // namespace korvane::reader
