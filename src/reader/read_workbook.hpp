// The reader's entry points: read a workbook file chosen by its extension (.xlsx, .xlsm,
// .ods), and the two queries that read one fact from a package without loading it.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "reader/package_assembly.hpp"
#include "reader/read_options.hpp"
#include "reader/records.hpp"

namespace korvane::reader {

inline constexpr std::string_view kUnsupportedExtension = "unsupported input extension; use .xlsx, .xlsm, or .ods";

enum class InputFormat : uint8_t { Unsupported, Package, OpenDocument };

// By the extension of the path's final component (the text after its last '.', none when
// the component's only '.' is its first character), ASCII case ignored.
InputFormat input_format(std::string_view path);

// The loaded sheets of an .xlsx, .xlsm or .ods file, in workbook order, with the followers of
// shared formulas still WITHOUT their formulas: their translation needs the formula parser.
// The complete read is model::read_workbook (model/workbook_read.hpp).
Result<std::vector<WorkbookSheet>> read_workbook_unexpanded(const std::string& path, const ReadOptions& options);

// The whole package-assembly result of an .xlsx or .xlsm file, followers of shared formulas
// without their formulas; the complete read is model::read_workbook_buffer.
Result<WorkbookReadResult> read_workbook_buffer_unexpanded(const std::string& path, const ReadOptions& options);

// The loaded sheets of package records, in order, moved.
std::vector<WorkbookSheet> to_loaded_sheets(std::vector<BufferSheet>&& sheets);

// The 1904-date flag of a package: false when it has no workbook part or the part is not
// UTF-8.
Result<bool> xlsx_date1904_for_path(const std::string& path);

// The defined names of a package as (name, formula text) in document order; empty when it
// has no workbook part or the part is not UTF-8.
Result<std::vector<std::pair<std::string, std::string>>> xlsx_defined_names(const std::string& path);

}  // namespace korvane::reader
