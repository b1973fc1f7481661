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

// The areas of one conditionalFormatting element: its sqref attribute or, in the form of a
// worksheet's extension list (x14:conditionalFormatting, whose areas are the text of an
// xm:sqref child), that child's text. Entries that cannot be read are left out.
std::vector<CellRect> conditional_format_element_areas(std::string_view element);

// The areas of every conditionalFormatting element that has at least one, in document order,
// whatever its rules are: the worksheet's own elements, then those of its extension list.
std::vector<std::vector<CellRect>> xlsx_conditional_format_ranges(std::string_view sheet_text);

}  // namespace korvane::reader
