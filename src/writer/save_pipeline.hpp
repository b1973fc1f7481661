// The workbook save: the check of the output name, the choice between the .ods and the
// .xlsx/.xlsm writers, and the .xlsx/.xlsm pipeline that regenerates the parts the view
// describes, carries every other part of the source package (raw copies of unchanged parts,
// rewritten text of edited ones), writes the content types and publishes the file atomically.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "reader/reader.hpp"
#include "writer/package_relationships.hpp"
#include "writer/save_view.hpp"
#include "writer/workbook_parts.hpp"
#include "writer/worksheet_part.hpp"

namespace korvane::writer {

class SaveView;

inline constexpr std::string_view kUnsupportedOutputExtension =
    "unsupported output extension; use .xlsx, .xlsm, or .ods";

// The extension (text after the last '.' of the final path component; none when that
// component has no '.' or only a leading one) must be xlsx, xlsm or ods, ASCII case-insensitive.
Status validate_output_extension(std::string_view path);

// validate_output_extension, then .ods names go to the .ods writer (always synced), every
// other name to save_xlsx_impl without readback.
Status save_workbook_impl_with_sync(const SaveView& view, const std::string& output_path, bool sync);

// The .xlsx/.xlsm pipeline. With `readback` the finished temporary file is loaded into a fresh
// workbook model before it is published.
Status save_xlsx_impl(const SaveView& view, const std::string& output_path, bool sync, bool readback);

// The cells of every sheet against the most one sheet holds when it is loaded
// (reader::validate_sheet_cell_count, with the load's text). Every save checks them before it
// writes, so that no save writes a file that a load refuses, whatever edit made the sheet.
Status check_sheet_cell_counts(const SaveView& view);

// ---- Pieces of the pipeline, exposed for the tests ----

using RelationshipTexts = std::map<std::string, std::string, std::less<>>;
using EditedEntries = std::vector<std::pair<std::string, std::string>>;

// Whether the new package keeps a source entry.
bool keeps_source_entry(std::string_view name, bool macro_output, const PartSet& prune, bool drop_external_links);

// The content type a carried entry declares by override, or none (it relies on the defaults).
std::optional<std::string> carried_content_type(std::string_view name, const reader::ContentTypeDecls& decls);

// What the carried parts contribute to the new package.
struct CarriedParts {
    PartSet kept;
    std::vector<CarriedRelationship> workbook_rels;
    std::vector<CarriedRelationship> root_rels;
    RelationshipTexts rels_texts;
    EditedEntries edited;
    std::vector<std::string> raw_copies;
    std::vector<CarriedOverride> overrides;
    // The VML drawings of notes that followed row and column edits, notes only in them.
    PartSet moved_note_drawings;
    // Per sheet key, the tablePart elements of the tables the save creates.
    std::map<std::string, std::vector<std::string>, std::less<>> new_table_parts;
    // Per sheet key, the relationship ids of the tables that row or column deletions removed.
    std::map<std::string, std::vector<std::string>, std::less<>> removed_table_ids;
    // Per key of a copied sheet, its source's hyperlink relationship ids -> the copy's; per
    // key of a copied sheet or of one that notes were cut onto, the legacyDrawing element
    // naming the sheet's new drawing of notes.
    std::map<std::string, std::map<std::string, std::string>, std::less<>> copied_link_ids;
    std::map<std::string, std::string, std::less<>> new_legacy_drawing;
    // Per key of a copied sheet, the drawing element naming the copy's own drawing.
    std::map<std::string, std::string, std::less<>> copied_drawing;
    // Per sheet key, the hyperlink elements of cells cut onto it from another sheet, at their
    // new places, naming the sheet's own relationships for their outside targets.
    std::map<std::string, std::vector<std::string>, std::less<>> arrived_links;
};

// The relationship part of a part: "{dir}/_rels/{file}.rels".
std::string part_rels_name(std::string_view part);

// The relationships of removed tables taken out of their sheets' relationship parts; new
// tables (those without a part), numbered after `highest_table`, written with their
// relationships; then the tidy-up of sheet relationship parts that no new table touched.
// A copied table is written from the part it copies (SaveView's reader::TableDef::copied_from_part,
// read through `read`) with its own id and names, while its range and columns are the source's.
using SourceEntryReader = std::function<Result<std::string>(const std::string&)>;
void add_new_tables(const SaveView& view, std::span<const WorksheetOutputPlan> plans, uint32_t highest_table,
                    CarriedParts& carried, const SourceEntryReader* read = nullptr);

// The relationships and parts a copied sheet takes from its source (SaveView::copied_from):
// the external targets of its hyperlinks, and its notes (the comments part and the VML
// drawing that shows them, written as new parts of the copy) while the drawing shows notes
// only and the copy still has a note on every cell the comments part lists; and its drawing
// with the charts and pictures on it (new drawing and chart parts, the pictures shared). `copied_texts`
// holds the source part's text per copied sheet key (lower case), `copied_rels` the text of its
// relationship part (read before a removed source's parts leave the package); `read` reads a
// source entry.
Status add_copied_sheet_parts(const SaveView& view, std::span<const WorksheetOutputPlan> plans,
                              const std::map<std::string, std::string, std::less<>>& copied_texts,
                              const std::map<std::string, std::string, std::less<>>& copied_rels,
                              const SourceEntryReader& read, CarriedParts& carried);

// The hyperlinks of loaded sheets whose cells were cut to another sheet (a loaded one, or one
// added since loading, also by way of other sheets) go with them (CarriedParts::arrived_links),
// each outside target getting a relationship in the receiving sheet's relationship part (a new
// part where it had none); a relationship that only links gone from a sheet named leaves its
// part. `sheet_texts` holds the source part's text per sheet key (lower
// case). Run after add_new_tables.
void add_moved_hyperlinks(const SaveView& view, std::span<const WorksheetOutputPlan> plans,
                          const std::map<std::string, std::string, std::less<>>& sheet_texts, CarriedParts& carried);

// The notes of loaded sheets whose cells were cut to another sheet (a loaded one, or one added
// since loading) go with them: the receiving sheet's comments part, VML drawing and threaded
// comments part take them (parts and relationships of its own where it had none, as an added
// sheet never has, CarriedParts::new_legacy_drawing naming the new drawing), and a sheet the cuts left with no note loses those parts and their
// relationships. The notes on the cells a cut landed on left with the save's note moves.
// `read` reads a source entry. Run after add_moved_hyperlinks.
void add_moved_notes(const SaveView& view, std::span<const WorksheetOutputPlan> plans,
                     const std::map<std::string, std::string, std::less<>>& sheet_texts, const SourceEntryReader& read,
                     CarriedParts& carried);

// Inputs of the carried workbook and worksheet elements.
struct CarriedElementInputs {
    const std::optional<std::string>* workbook_text = nullptr;
    const std::optional<std::string>* workbook_rels_text = nullptr;
    const CarriedParts* carried = nullptr;
    bool carries_vba = false;
    bool source_sheet_removed = false;
    // The source worksheet texts, by the ASCII-lower key of the sheet now holding them: pieces
    // of a conditional format that cut cells carried to another sheet are copied from them.
    const std::map<std::string, std::string, std::less<>>* sheet_texts = nullptr;
};

WorkbookPieces carried_workbook_pieces(const SaveView& view, std::span<const WorksheetOutputPlan> plans,
                                       const CarriedElementInputs& in);

// The carried elements of one worksheet. Fails with the structural-edit refusal when, after
// row or column edits, the model's conditional-format areas do not pair with the source's
// elements, or the extension list holds content naming cells that cannot be moved.
Result<WorksheetSourcePieces> carried_worksheet_pieces(const SaveView& view, const WorksheetOutputPlan& plan,
                                                       const std::string* sheet_text,
                                                       const CarriedElementInputs& in);

// The built workbook part with the source's chart, dialog and macro sheets placed among the
// worksheets: each right after the worksheet that preceded it in the source, or the nearest
// earlier one still there (first when none), with the id of its carried relationship. A sheet
// whose part is not carried is left out.
std::string place_other_sheets(std::string workbook_xml, const SaveView& view,
                               std::span<const WorksheetOutputPlan> plans, const CarriedElementInputs& in);

// ---- Chart, drawing and pivot-cache part edits ----

struct PendingPartEdits;

// The state the part edits keep over one save.
struct PartEditContext {
    const PendingPartEdits* edits = nullptr;
    const SheetRenameMap* renames = nullptr;
    const std::string* source = nullptr;
    // The largest N of the source's xl/charts/chart-new-N.xml: created charts are numbered after it.
    uint32_t chart_base = 0;
    // Drawing relationship part -> the largest rId number it held in the source.
    std::map<std::string, uint32_t, std::less<>> rid_bases;
    // The comments parts and VML drawings of the workbook's sheets, each with its sheet's key:
    // their notes follow the row and column edits, and those of cells that no longer carry a
    // note are left out. `kept` is the model's list of cells with a note (nullptr: keep every
    // note); `listed` the cells the sheet's comments parts name in the source, so that a VML
    // shape or a comment thread is dropped only with its note. `moved_note_drawings` collects
    // the drawings found to hold notes only. The threaded comments part holds the threads whose
    // notes (their legacy twins, authored "tc={id}") the comments part holds: each thread
    // follows its note.
    struct NotePart {
        enum class Kind : uint8_t { Comments, VmlDrawing, Threaded };
        std::string sheet_key;  // as the row and column edits name the sheet
        Kind kind = Kind::Comments;
        const std::set<types::CellCoord>* kept = nullptr;
        const std::set<types::CellCoord>* listed = nullptr;
    };
    std::map<std::string, std::set<types::CellCoord>, std::less<>> listed_comment_cells;  // by sheet key
    std::map<std::string, NotePart, std::less<>> note_parts;
    // The drawing parts (pictures, charts, shapes) of the sheets, each with its sheet's key:
    // their anchors follow the row and column edits.
    std::map<std::string, std::string, std::less<>> drawing_sheets;
    // The form control properties parts (ctrlProps) of the sheets, each with its sheet's key:
    // the cells they link follow the row and column edits.
    std::map<std::string, std::string, std::less<>> control_sheets;
    // The pivot table parts of the sheets, each with its sheet's key as the edits name it:
    // their locations follow the row and column edits.
    std::map<std::string, std::string, std::less<>> pivot_table_sheets;
    std::span<const RowColumnEdit> row_column_edits;
    // The moves of cut cells: the notes follow them as they follow the row and column edits.
    std::span<const RangeMove> range_moves;
    PartSet moved_note_drawings;
};

// The key by which the row and column edits name the view's sheet `key`: the key of the name
// it had in the source package, its current key for a view that does not say.
std::string edit_sheet_key(const SaveView& view, std::string_view key);

// A table part of the sheet with its column formulas (calculatedColumnFormula,
// totalsRowFormula) moved through the row and column edits as the cells they read moved, the
// part's ref being the table's range before the edits: a calculated column B2*C2 reads C2*D2
// once a column is inserted at B. A formula the rewriter does not parse stays as it is.
std::string table_formulas_after_row_column_edits(std::string_view part, std::string_view sheet_key,
                                                  std::span<const RowColumnEdit> edits);

// The row and column edits a copied sheet's source part follows for the copy: the source's
// before the copy, and every other sheet's.
std::vector<RowColumnEdit> copied_sheet_edits(const SaveView& view, const SaveView::CopiedSheet& copied);

// Where a cell (1-based) of a sheet went through the row and column edits, as the model moved
// its cells; none when they deleted it.
std::optional<std::pair<uint32_t, uint32_t>> cell_after_row_column_edits(std::string_view sheet_key,
                                                                         std::span<const RowColumnEdit> edits,
                                                                         uint32_t row, uint32_t col);

// Where an area of a sheet went through the row and column edits and the moves of cut cells,
// replayed in the order made: an area wholly inside moved cells goes with them (none when
// they went to another sheet); one wholly inside the cells they landed on (and not moving
// itself) is replaced, and so is none; so is an area the edits deleted. Any other area stays
// where the edits put it.
std::optional<reader::CellRect> area_after_edits(std::string_view sheet_key, std::span<const RowColumnEdit> edits,
                                                 std::span<const RangeMove> moves, reader::CellRect area);
// The same replay following, when `across_sheets`, moves of cut cells to another sheet as
// well: the key of the sheet (as loaded) the area ends on, and its place there.
std::optional<std::pair<std::string, reader::CellRect>> placed_after_edits(std::string_view sheet_key,
                                                                          std::span<const RowColumnEdit> edits,
                                                                          std::span<const RangeMove> moves,
                                                                          reader::CellRect area, bool across_sheets);
// The same replay following the copies of sheets as well: every sheet the area ends on (the
// sheet it went to, then each copy of a sheet it stood on, copied with it), each with its
// place there; none when it was deleted or replaced.
std::vector<std::pair<std::string, reader::CellRect>> placements_after_edits(std::string_view sheet_key,
                                                                            std::span<const RowColumnEdit> edits,
                                                                            std::span<const RangeMove> moves,
                                                                            std::span<const SheetCopy> copies,
                                                                            reader::CellRect area, bool across_sheets);
// One cell through the same replay.
std::optional<std::pair<uint32_t, uint32_t>> cell_after_edits(std::string_view sheet_key,
                                                              std::span<const RowColumnEdit> edits,
                                                              std::span<const RangeMove> moves, uint32_t row,
                                                              uint32_t col);

// Where a drawing marker's cell (1-based) of a sheet goes through the row and column edits: as
// its cell moves, and to the first row or column after a deleted band when the edits deleted it
// (an object over deleted rows shrinks, as spreadsheet programs move and size them with cells).
std::pair<uint32_t, uint32_t> marker_after_row_column_edits(std::string_view sheet_key,
                                                            std::span<const RowColumnEdit> edits, uint32_t row,
                                                            uint32_t col);

// Every pending edit and chart creation names a part of the source package.
Status check_pending_part_edits(const PendingPartEdits& edits, const SourceEntries& raw);
uint32_t created_chart_base(const SourceEntries& raw);
// The part of the i-th created chart.
std::string created_chart_part(const PartEditContext& ctx, size_t i);
// Rewrites a carried chart, pivot-cache or drawing part that has pending edits (or, for charts
// and pivot caches, when sheets were renamed), and moves the notes of a comments part or VML
// drawing of `note_parts`; true when the part is to be written from memory.
Result<bool> rewrite_carried_part(std::string_view name, std::string& bytes, PartEditContext& ctx,
                                  const RelationshipTexts& rels_texts);
// The parts of the created charts and their links in the drawings' relationship parts.
Status add_created_charts(PartEditContext& ctx, CarriedParts& carried);

// The sheetIds of the output's sheets in tab order, carried chart, dialog and macro sheets
// included.
std::vector<std::string> output_sheet_ids(const SaveView& view, std::span<const WorksheetOutputPlan> plans,
                                          const CarriedElementInputs& in);

// Whether every cell that a calculation chain lists still holds a formula.
bool calc_chain_is_current(std::string_view chain, const SaveView& view);

inline constexpr std::string_view kSheetNameTaken = "sheet name '{}' is already used by another sheet of the workbook";

}  // namespace korvane::writer
