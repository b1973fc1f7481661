// The workbook reader's public interface: the one header that the other libraries, the tools and
// the tests outside the reader include. The headers beside it are the reader's own; each says
// what it holds, and only the reader and its own tests include them directly.
//
// The reader reads a package whole (read_workbook) or one fact of it, and lends the writer, the
// model and row streaming the pieces they share with it: the guarded archive and its entry
// readers, the part parsers and renderers that a save reuses to carry parts over, and the records
// a read produces.
#pragma once

// Reading a workbook: entry points, options and budget, the records a read produces.
#include "reader/budget.hpp"
#include "reader/ods_reader.hpp"
#include "reader/package_assembly.hpp"
#include "reader/read_options.hpp"
#include "reader/read_workbook.hpp"
#include "reader/records.hpp"

// The archive: its guard, entry readers, part names, relationships and content types.
#include "reader/content_types.hpp"
#include "reader/entry_reader.hpp"
#include "reader/package_paths.hpp"
#include "reader/relationships.hpp"
#include "reader/zip_guard.hpp"

// Parts: the workbook part, worksheets, shared strings, styles and the features of a sheet.
#include "reader/autofilter.hpp"
#include "reader/autofilter_records.hpp"
#include "reader/autofilter_xml.hpp"
#include "reader/charts.hpp"
#include "reader/comments.hpp"
#include "reader/conditional_formats.hpp"
#include "reader/defined_names.hpp"
#include "reader/drawings.hpp"
#include "reader/shared_strings.hpp"
#include "reader/sheet_cells.hpp"
#include "reader/styles.hpp"
#include "reader/tables.hpp"
#include "reader/validations.hpp"
#include "reader/workbook_part.hpp"

// Edits applied to carried part text, and the texts of references the parts write.
#include "reader/merge_ref.hpp"
#include "reader/structured_refs.hpp"
#include "reader/style_edits.hpp"
#include "reader/style_spans.hpp"
#include "reader/table_edits.hpp"
