// The .ods writer: a values-only OpenDocument spreadsheet of every sheet (tables in tab order,
// named as the sheets are spelled), assembled in memory and written atomically.
#pragma once
#include <string>

#include "base/result.hpp"

namespace korvane::writer {

class SaveView;

// The three entries (mimetype, META-INF/manifest.xml, content.xml) of the package, as bytes.
Result<std::string> build_ods_package(const SaveView& view);

// build_ods_package, then write_output_atomically (always synced).
Status save_ods_impl(const SaveView& view, const std::string& output_path);

}  // namespace korvane::writer
