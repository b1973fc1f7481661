// Data validations of a worksheet part.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reader/records.hpp"

namespace korvane::reader {

// The rectangles of an sqref attribute: white-space separated cells and two-corner ranges,
// a single cell as a rectangle with equal corners; entries that do not read are left out.
std::vector<CellRect> sqref_rects(std::string_view sqref);

// The dataValidation records of the sheet's first dataValidations element, in document
// order, each with its exact text in raw_xml. Never fails.
std::vector<DataValidationRule> xlsx_data_validations(std::string_view sheet_text);

// The text a rule read from a part is saved as: raw_xml unchanged, or, when its ranges were
// moved, raw_xml with only the sqref attribute replaced by the current ranges, so attributes
// and children that the record does not model survive.
std::string data_validation_xml_for_save(const DataValidationRule& rule);

// The dataValidation element of a new rule from its settings (type, operator, the flags, the
// error and prompt texts, formula1 and formula2; raw_xml and sqref are not read) over the
// given ranges: attributes in a fixed order with escaped values, sqref last, formula1 and
// formula2 as children (self-closing without either).
std::string build_data_validation_span(const DataValidationRule& settings, std::span<const CellRect> ranges);

}  // namespace korvane::reader
