// A complete .xlsx/.xlsm package written from a view alone (a workbook without a source
// package): the regenerated parts in the package's entry order, through the temporary file,
// the archive check and the publish.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::writer {

class SaveView;

inline constexpr std::string_view kSaveCanceledBeforePublish = "CANCELED: workbook save was canceled before publish";

// Entries, in order: [Content_Types].xml, _rels/.rels, xl/workbook.xml,
// xl/_rels/workbook.xml.rels, each worksheet, xl/sharedStrings.xml, xl/styles.xml. The
// stylesheet is the source stylesheet (or the default one) with the pending style edits
// resolved into it. With `sync` the file and its directory are synced before and after the
// rename.
Status write_xlsx_package(const SaveView& view, const std::string& output_path, bool sync,
                          const std::optional<std::string>& source_stylesheet);

}  // namespace korvane::writer
