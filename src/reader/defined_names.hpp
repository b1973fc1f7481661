// The defined names of the workbook part: parsed declarations, and the raw elements that the
// writer carries over.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "reader/records.hpp"

namespace korvane::reader {

inline constexpr size_t kMaxDefinedNameFormulaBytes = 1'048'576;
inline constexpr size_t kMaxDefinedNames = 100'000;

// Every definedName element with a name attribute and a close tag, in document order. A
// localSheetId that is not an unsigned number fails the whole read; so do a formula above
// 1,048,576 bytes and more than 100,000 names.
Result<std::vector<XlsxDefinedName>> xlsx_defined_name_decls(std::string_view workbook_xml);

// The worksheet that a sheet-scoped name's localSheetId names, as an index among the
// worksheets: the id counts every sheet of the workbook part in tab order, chart, dialog and
// macro sheets (`others`, each with its tab position) included. None for an id that names one of
// those or lies past the last of `worksheet_count` worksheets.
std::optional<size_t> worksheet_index_of_local_sheet(uint64_t local_sheet_id, std::span<const OtherSheetDecl> others,
                                                     size_t worksheet_count);

// One definedName element as written: the text from its '<' to the end of its close tag (or
// of its self-closing tag), the length of its open tag, and the offset of its close tag
// (both equal to the text's length for a self-closing element). The formula text of an
// element with a close tag is text[open_tag_len, close_tag_offset).
struct DefinedNameElement {
    std::string text;
    size_t open_tag_len = 0;
    size_t close_tag_offset = 0;
    bool operator==(const DefinedNameElement&) const = default;
};

// The definedName elements inside the first definedNames element. Never fails.
std::vector<DefinedNameElement> extract_defined_name_elements(std::string_view workbook_xml);

}  // namespace korvane::reader
