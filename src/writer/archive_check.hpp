// The last check of a finished package before it is published: the file opens as a ZIP
// archive and holds a non-empty, readable [Content_Types].xml and xl/workbook.xml.
#pragma once
#include <string>

#include "base/result.hpp"

namespace korvane::writer {

// Messages: the operating-system or archive reader's text alone, "missing {part}: {reason}",
// "cannot read {part}: {reason}", "required part {part} is empty".
Status validate_xlsx_archive_before_publish(const std::string& path);

}  // namespace korvane::writer
