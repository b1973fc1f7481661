// The workbook part: its sheet declarations and their validation, the sheet-count limit, the
// 1904 date-system flag, and the key under which per-sheet state is filed.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "reader/records.hpp"

namespace korvane::reader {

inline constexpr uint64_t kMaxWorkbookSheets = 4096;
inline constexpr size_t kMaxSheetNameChars = 31;

// Every sheet element must be self-closing and carry a name and a relationship id.
Status validate_workbook_sheet_elements(std::string_view workbook_xml);

// The self-closing sheet elements with a name and an id, in document order, values as the
// scanner decodes them. Never fails.
std::vector<SheetDecl> xlsx_workbook_sheets(std::string_view workbook_xml);

// Names (non-empty, at most 31 characters, none of * / : ? [ \ ], unique after Unicode
// lower-casing), relationship ids (non-empty, unique), sheetIds (unsigned 32-bit above 0,
// unique as written) and states (visible, hidden, veryHidden). The first failure wins.
Status validate_workbook_sheets(std::span<const SheetDecl> sheets);

// More than 4096 sheets fails.
Status validate_workbook_model_count(uint64_t sheet_count);

// The date1904 attribute of the first workbookPr element; false without one or when the
// text turns malformed before it. No XML limits are applied.
bool xlsx_workbook_date1904(std::string_view workbook_xml);

// The key of a sheet name: its full Unicode lower-casing, so "Ä" and "ä" share a key.
std::string sheet_key(std::string_view sheet_name);

}  // namespace korvane::reader
