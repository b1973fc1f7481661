// The package assembly: turns an opened .xlsx or .xlsm archive into the reader's workbook
// result under one read budget (workbook part, relationships, shared strings, styles, every
// declared worksheet with its feature parts, and the defined names).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "reader/read_options.hpp"
#include "reader/records.hpp"

namespace korvane::zip {
class ZipArchive;
}

namespace korvane::reader {

inline constexpr std::string_view kExternalLinksRejected =
    "external workbook links are present and external_links policy is reject";

// Everything a package read produces.
struct WorkbookReadResult {
    std::vector<BufferSheet> sheets;                        // workbook-part order
    std::vector<OtherSheetDecl> other_sheets;               // chart, dialog and macro sheets, in order
    std::vector<XlsxDefinedName> defined_names;             // document order
    std::map<uint32_t, std::string> custom_number_formats;  // numFmtId -> format code
    bool date1904 = false;
};

// Reads the whole package. A declared sheet whose relationship is a chart sheet, dialog sheet
// or macro sheet is not read; its declaration goes to other_sheets. The archive is taken over and closed on return. A failure is one
// message text and nothing of the result survives it. Missing, unreadable or unparsable
// table, drawing and chart parts are left out; a cancellation or a passed deadline met while
// reading them still fails the read.
Result<WorkbookReadResult> read_workbook_from_archive(zip::ZipArchive archive, const ReadOptions& options);

}  // namespace korvane::reader
