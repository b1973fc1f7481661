// Reading autofilters: a worksheet's own autoFilter element and single filterColumn
// elements (also those of table parts), into the records of reader/autofilter_records.hpp.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/autofilter_records.hpp"

namespace korvane::reader {

// The sheet's autofilter: the first autoFilter element with a two-corner ref and the filter
// columns that yield criteria, in document order. None when there is no such element.
std::optional<AutoFilterDef> xlsx_autofilter(std::string_view sheet_text);

// One filterColumn element: none without a valid colId or when it holds no criteria that
// the records model (colour, icon and dynamic filters). raw_xml is a copy of the input.
std::optional<FilterColumn> parse_filter_column_xml(std::string_view filter_column_text);

// The filter columns of an autoFilter element, parsed one by one; those that give no column
// are left out.
std::vector<FilterColumn> autofilter_columns(std::string_view autofilter_element);

// The text a filter column is saved as: the element as read, unchanged; when its offset was
// moved, the element as read with only colId replaced; rendered from the fields only for a
// column that the system made.
std::string filter_column_xml_for_save(const FilterColumn& column);

}  // namespace korvane::reader
