// Reading a workbook with its shared formulas expanded: every follower cell of a
// shared-formula group gets the master's formula text moved by the follower's offset from
// the master. The reader records the groups; the translation needs the formula parser,
// which sits above the reader, so the model's load does it as part of its read.
#pragma once
#include <string>
#include <vector>

#include "base/result.hpp"
#include "reader/reader.hpp"

namespace korvane::model {

// Gives every follower of the sheet's shared-formula groups its translated formula, in both
// the loaded sheet's formula map and the formula texts. A master text the parser refuses is
// translated lexically (rewrite::translate_formula_lexically). A follower whose group has no
// master keeps no formula. Followers that already
// carry a formula of their own keep it. Returns the number of formulas added.
size_t expand_shared_formulas(reader::BufferSheet& sheet);

// The complete read of a package: the whole package-assembly result, with every follower of a
// shared formula given its formula (read_workbook_buffer_unexpanded, then
// expand_shared_formulas on every sheet).
Result<reader::WorkbookReadResult> read_workbook_buffer(const std::string& path,
                                                                 const reader::ReadOptions& options);

// The complete read of an .xlsx, .xlsm or .ods file: its loaded sheets in workbook order, with
// the shared formulas of a package expanded.
Result<std::vector<reader::WorkbookSheet>> read_workbook(const std::string& path,
                                                                  const reader::ReadOptions& options);

}  // namespace korvane::model
