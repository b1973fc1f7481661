// Rendering autofilter records as SpreadsheetML: one filterColumn element, and the
// autoFilter container that keeps the source element's other attributes.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "reader/autofilter_records.hpp"

namespace korvane::reader {

// <filterColumn colId="N"[ hiddenButton="1"][ showButton="0"]>criteria</filterColumn>, the
// criteria rendered from the column's fields (raw_xml is not consulted).
std::string build_filter_column_xml(const FilterColumn& column);

// A new autoFilter element: the attributes of the old element (when it begins with
// "<autoFilter"), ref set to `ref` (moved last), self-closing when `children` is empty.
std::string rebuild_autofilter_container(const std::optional<std::string_view>& old_element,
                                         std::string_view ref, std::string_view children);

}  // namespace korvane::reader
