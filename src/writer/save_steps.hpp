// The .xlsx/.xlsm save as named steps over one SaveContext. save_xlsx_impl runs them all:
// it reads the source package (when the workbook came from one), decides which of its
// entries the new package carries and how, plans the worksheets, gathers what each worksheet
// carries, resolves the pending styles, and writes and publishes the package. The package
// writer (a workbook without a source package) runs the planning and the writing steps alone.
//
// Each step reads what the steps before it put into the context and adds its own part; a step
// that fails returns its failure unchanged, and the caller stops there. Nothing touches the
// file system before open_output; from then on the context holds the temporary output, which
// is removed when the context goes unless publish_output published it.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "reader/reader.hpp"
#include "writer/atomic_output.hpp"
#include "writer/pending_styles.hpp"
#include "writer/save_pipeline.hpp"
#include "writer/shared_strings_part.hpp"
#include "zip/zip_reader.hpp"
#include "zip/zip_writer.hpp"

namespace korvane::writer {

using TextsByKey = std::map<std::string, std::string, std::less<>>;

struct SaveContext {
    SaveContext(const SaveView& view, const std::string& output_path, bool sync, bool readback);

    const SaveView& view;
    const std::string& output_path;
    const bool sync;
    // The finished temporary file is loaded into a fresh workbook model before it is published.
    const bool readback;
    const bool macro_output;  // the output is .xlsm
    SharedStringIndex strings;

    // ---- The source package (empty without one) ----
    // The .xlsx/.xlsm file the workbook was loaded from.
    std::optional<std::string> source;
    std::optional<zip::ZipArchive> archive;
    // A second handle on the source, for the table parts whose bytes the raw entry map lacks.
    std::optional<zip::ZipArchive> second;
    // The source's entries by name; the steps take out the entries they handle themselves.
    SourceEntries raw;
    PartEditContext part_ctx;
    CarriedParts carried;
    // The source's string table matches the new one: its part is copied raw.
    bool strings_match = false;
    std::vector<std::string> source_texts;  // the source's string table, when it has one
    CarriedStringItems carried_strings;      // rich-text items of the source, when the table is rewritten
    bool carries_vba = false;
    std::optional<std::string> source_styles, workbook_text, workbook_rels_text;
    reader::ContentTypeDecls decls;
    TextsByKey sheet_texts;   // the source's worksheet texts by lower-case sheet key
    TextsByKey copied_texts;  // copied sheets: their source's part
    TextsByKey copied_rels;   // and its relationships
    uint32_t highest_part = 0;
    bool any_part_number = false;
    uint32_t highest_table = 0;
    bool source_sheet_removed = false;
    // Source entries the new package leaves out.
    PartSet prune;
    // Table parts with pending edits, and the sheet key (as the edits name it) of each.
    std::map<std::string, std::span<const reader::TableEditOp>, std::less<>> table_edits;
    std::map<std::string, std::string, std::less<>> table_sheets;
    // The source's cell-metadata part (the records of dynamic-array formulas): its name, its
    // text, and whether the workbook relationships name it.
    struct SourceMetadata {
        std::string name;
        std::string text;
        bool related = false;
    };
    std::optional<SourceMetadata> source_metadata;

    // ---- The plan of the new package ----
    std::vector<WorksheetOutputPlan> plans;
    std::vector<WorksheetSourcePieces> sheet_pieces;  // one per plan; empty without a source
    uint32_t dynamic_array_cm = 1;
    bool source_cell_metadata = false;
    uint32_t value_metadata_records = 0;
    StyleResolution styles;
    std::string_view start_styles;
    bool keep_source_styles = false;  // the source's styles part is copied raw

    // ---- The output ----
    std::optional<TemporaryOutput> temp;
    std::optional<zip::ZipWriter> zip;

    // What the carried workbook and worksheet elements are made from.
    CarriedElementInputs elements() const;
};

// ---- Reading the source package (save_pipeline.cpp) ----

// Cancellation at entry, and no worksheet named like a carried chart, dialog or macro sheet.
Status check_save_start(const SaveContext& ctx);
// The source archive, checked by the guard, and its raw entry map.
Status open_source(SaveContext& ctx);
// Every pending part edit names a part of the source.
Status check_part_edits(SaveContext& ctx);
// Whether the source's string table matches the new one, else its rich items to carry.
Status match_shared_strings(SaveContext& ctx);
// Refuses structural edits the package's charts, drawings or pivots cannot follow.
Status check_structural_edits(SaveContext& ctx);
// The VBA project, styles, workbook, part numbers and content types of the source.
void take_workbook_entries(SaveContext& ctx);
// The parts that leave with removed sheets, a stale calculation chain and removed tables.
Status prune_removed_parts(SaveContext& ctx);
// The source texts of the sheets and of the sheets copied.
Status take_sheet_texts(SaveContext& ctx);
// The table parts with pending edits, and the second handle that reads them.
Status gather_table_edits(SaveContext& ctx);
// The carried part set, relationships, relationship texts and the cell-metadata part.
Status carry_relationships(SaveContext& ctx);
// The note, drawing, control and pivot parts of each sheet, for the part edits to follow
// the row and column edits.
Status locate_sheet_parts(SaveContext& ctx);
// Every carried entry edited or routed as a raw copy, with its content type.
Status route_carried_entries(SaveContext& ctx);

// ---- Planning ----

// New sheet parts and sheetIds numbered after those in use; sheet names XML can carry.
Status plan_worksheets(SaveContext& ctx);
// New tables, moved links and notes, and the parts of copied sheets.
Status add_created_parts(SaveContext& ctx);
// The cell metadata dynamic-array formulas and in-cell pictures need.
void plan_cell_metadata(SaveContext& ctx);
// The carried elements of every worksheet, gathered before anything is created.
Status gather_sheet_pieces(SaveContext& ctx);
// The pending style edits resolved into the stylesheet.
Status resolve_styles(SaveContext& ctx);

// ---- Writing (save_output.cpp) ----

// The temporary file beside the output and the ZIP writer over it.
Status open_output(SaveContext& ctx);
// Content types, package relationships, the workbook part and its relationships.
Status write_package_head(SaveContext& ctx, std::string_view workbook_xml);
// Every worksheet, streamed.
Status write_worksheets(SaveContext& ctx);
// The string table and the stylesheet, where they are written anew.
Status write_strings_and_styles(SaveContext& ctx);
// The edited and new parts, then the raw copies of the source's entries.
Status write_carried_entries(SaveContext& ctx);
// The central directory, the sync, the last cancellation test, the archive check, the
// readback, and the publish.
Status publish_output(SaveContext& ctx);

}  // namespace korvane::writer
