/*
 * Reads a package in the order its parts depend on each other. The archive is checked first, the
 * workbook part then gives the sheet declarations, the workbook relationships turn their ids into
 * part paths, and shared strings and styles are loaded once and lent to each worksheet. read_sheet
 * parses one worksheet and builds a SheetContext, through which the table, comment and chart
 * readers follow that sheet's own relationships. One ReadBudget is passed through all these steps,
 * so its limits span the read as a whole. A failure in a required part travels up and ends the
 * read.
 */
#include "reader/package_assembly.hpp"

#include <set>
#include <string_view>
#include <utility>

#include "reader/autofilter.hpp"
#include "reader/budget.hpp"
#include "reader/charts.hpp"
#include "reader/comments.hpp"
#include "reader/conditional_formats.hpp"
#include "reader/defined_names.hpp"
#include "reader/drawings.hpp"
#include "reader/entry_reader.hpp"
#include "reader/package_paths.hpp"
#include "reader/relationships.hpp"
#include "reader/shared_strings.hpp"
#include "reader/sheet_cells.hpp"
#include "reader/styles.hpp"
#include "reader/tables.hpp"
#include "reader/validations.hpp"
#include "reader/workbook_part.hpp"
#include "xml/limits.hpp"
#include "reader/zip_guard.hpp"
#include "zip/zip_reader.hpp"

namespace korvane::reader {

namespace {

// Part names are written without a leading '/', the form that normalize_part_path also produces.
constexpr std::string_view kWorkbookPart = "xl/workbook.xml";
constexpr std::string_view kWorkbookRels = "xl/_rels/workbook.xml.rels";
constexpr std::string_view kSharedStringsPart = "xl/sharedStrings.xml";
constexpr std::string_view kStylesPart = "xl/styles.xml";

bool has_entry(const zip::ZipArchive& archive, std::string_view name) {
    return archive.index_of(name).has_value();
}

// The context one sheet's feature parts are read in.
struct SheetContext {
    // The context owns nothing: it borrows the archive, the budget and strings local to
    // read_sheet, so it must not outlive that call.
    const zip::ZipArchive& archive;
    const ReadBudget& budget;
    const std::string* rels = nullptr;  // the sheet's relationships part, when it has one
    // A view into the name of the relationships part, so that string must stay alive and unchanged
    // while the context is in use.
    std::string_view folder;            // where its targets resolve
};

// A best-effort part that could not be read is left out; but when the reason is the read's
// own cancellation or deadline, the read ends with that.
Status skipped(const ReadBudget& budget) { return budget.check(); }

// Tables come out in the order of the ids in the sheet text, not in the order of the relationship
// map. An id without a relationship, or one whose part cannot be read or parsed, is dropped, so
// the result can be shorter than the list of ids.
Result<std::vector<TableDef>> read_tables(const SheetContext& ctx, std::string_view sheet_text) {
    std::vector<TableDef> tables;
    std::vector<std::string> rids = xlsx_table_part_rids(sheet_text);
    // Without a relationships part no id can be resolved, so the answer is an empty list and not a
    // failure.
    if (ctx.rels == nullptr || rids.empty()) return tables;
    KV_TRY(ctx.budget.check());
    std::map<std::string, std::string> rels = xlsx_rels(*ctx.rels, "/table");
    for (const auto& id : rids) {
        auto it = rels.find(id);
        if (it == rels.end()) continue;
        std::string path = resolve_part_target(ctx.folder, it->second);
        auto text = zip_read_text_with_budget(ctx.archive, path, ctx.budget);
        if (!text) {
            KV_TRY(skipped(ctx.budget));
            continue;
        }
        std::optional<TableDef> table = parse_table_xml(*text);
        if (!table) continue;
        table->part_path = std::move(path);
        tables.push_back(std::move(*table));
    }
    return tables;
}

// Stricter than the table and chart readers: a comments part that the archive holds but that
// cannot be read fails the sheet. The two outputs differ as well: cell coordinates pass through a
// set, so a cell commented in two parts is listed once and in CellCoord order, while notes are
// appended as found, duplicates included.
Status read_comments(const SheetContext& ctx, BufferSheet& out) {
    if (ctx.rels == nullptr) return {};
    std::set<CellCoord> cells;
    for (const auto& [id, target] : xlsx_rels(*ctx.rels, "/comments")) {
        std::string path = resolve_part_target(ctx.folder, target);
        // Looking for the entry first separates a part that is absent, which is tolerated, from
        // one that fails to read, which is an error.
        if (!has_entry(ctx.archive, path)) continue;
        auto text = zip_read_text_with_budget(ctx.archive, path, ctx.budget);
        if (!text) return std::unexpected(std::move(text.error()));
        for (CellCoord c : xlsx_comment_cells(*text)) cells.insert(c);
        for (auto& note : xlsx_comment_notes(*text)) out.comment_notes.push_back(std::move(note));
    }
    out.sheet.comment_cells.assign(cells.begin(), cells.end());
    return {};
}

// Charts are two steps away from the sheet: its relationships name a drawing, and the drawing's
// own relationships name the charts. Charts are appended to the caller's vector as they are found,
// so after a failure it may hold some of them.
Status read_charts(const SheetContext& ctx, std::vector<ChartDef>& charts) {
    if (ctx.rels == nullptr) return {};
    for (const auto& [id, target] : xlsx_rels(*ctx.rels, "/drawing")) {
        std::string drawing_path = resolve_part_target(ctx.folder, target);
        auto drawing = zip_read_text_with_budget(ctx.archive, drawing_path, ctx.budget);
        if (!drawing) {
            KV_TRY(skipped(ctx.budget));
            continue;
        }
        std::string drawing_rels_name = part_rels_name(drawing_path);
        auto drawing_rels = zip_read_text_with_budget(ctx.archive, drawing_rels_name, ctx.budget);
        if (!drawing_rels) {
            KV_TRY(skipped(ctx.budget));
            continue;
        }
        std::map<std::string, std::string> chart_rels = xlsx_rels(*drawing_rels, "/chart");
        // Chart targets resolve against the drawing's folder, not the sheet's. For
        // "xl/drawings/drawing1.xml" the relationships part is
        // "xl/drawings/_rels/drawing1.xml.rels" and this folder is "xl/drawings/". It is a view
        // into drawing_rels_name, which must therefore live through the loop.
        std::string_view chart_folder = rels_target_dir(drawing_rels_name);
        for (const auto& anchor : drawing_chart_anchors(*drawing)) {
            // The lookup is made for each anchor, so two anchors with the same id give two charts,
            // each with its own size.
            auto it = chart_rels.find(anchor.relationship_id);
            if (it == chart_rels.end()) continue;
            std::string chart_path = resolve_part_target(chart_folder, it->second);
            auto chart_text = zip_read_text_with_budget(ctx.archive, chart_path, ctx.budget);
            if (!chart_text) {
                KV_TRY(skipped(ctx.budget));
                continue;
            }
            std::optional<ChartDef> chart = parse_chart_xml(*chart_text);
            if (!chart) continue;
            // The size belongs to the anchor in the drawing and parse_chart_xml sees only the
            // chart part, so the two are joined here.
            chart->width_cols = anchor.width_cols;
            chart->height_rows = anchor.height_rows;
            charts.push_back(std::move(*chart));
        }
    }
    return {};
}

// Builds one sheet in two stages: the cell parser's output is moved into the result, then the
// feature readers add to it, guided by what the survey saw in the text. A missing relationship, a
// bad target or an absent worksheet part is a failure here, unlike a missing table or chart.
Result<BufferSheet> read_sheet(const zip::ZipArchive& archive, ReadBudget& budget, const SheetDecl& decl,
                               const std::map<std::string, std::string>& sheet_rels,
                               const std::vector<std::string>& shared_strings, const StyleTables& styles) {
    auto rel = sheet_rels.find(decl.relationship_id);
    if (rel == sheet_rels.end())
        return fail("worksheet relationship is missing for " + decl.name + " (" + decl.relationship_id + ")");
    auto resolved = resolve_xlsx_target(rel->second);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    std::string path = std::move(*resolved);
    if (!has_entry(archive, path)) return fail("worksheet part is missing: " + path);

    // The whole-text XML checks and the look for the sheet-level features' elements run while
    // the part is read, so the text is scanned once more only by the cell parser.
    static constexpr std::string_view kMarkers[] = {"tableParts", "dataValidations", "conditionalFormatting",
                                                    "autoFilter", "pane"};
    // These values are indexes into kMarkers, so both lists must keep the same order: "pane" is
    // the fifth marker and kPane is 4. Inserting a marker in one list only would make the tests
    // below run the wrong readers.
    enum { kTables, kValidations, kConditional, kAutoFilter, kPane };
    TextSurvey survey;
    auto text = zip_read_text_surveyed(archive, path, budget, kMarkers, survey);
    if (!text) return std::unexpected(std::move(text.error()));
    KV_TRY(budget.check());
    // A reference, not a copy: text must not be moved from while the feature readers below still
    // scan it.
    const std::string& sheet_text = *text;

    auto data = xlsx_sheet_cells_impl(sheet_text, shared_strings, styles.number_format_ids,
                                      std::string_view(path), &budget, &survey.xml);
    if (!data) return std::unexpected(std::move(data.error()));
    // The counts are taken here because the containers are moved out of data a few lines below,
    // after which their sizes no longer mean anything.
    KV_TRY(validate_sheet_model(decl.name, data->cells.size(), data->merged.size()));

    BufferSheet out;
    WorkbookSheet& sheet = out.sheet;
    sheet.name = decl.name;
    sheet.relationship_id = decl.relationship_id;
    sheet.sheet_id = decl.sheet_id;
    sheet.state = decl.state;
    // Copied rather than moved, since path is needed again to name the sheet's relationships part.
    sheet.part_path = path;
    sheet.cells = std::move(data->cells);
    sheet.xf_indices = std::move(data->xf_indices);
    // Both records need the formulas, so this line copies and the next one moves. In the opposite
    // order the sheet would copy from a moved-from container.
    sheet.formulas = data->formulas;
    out.formula_texts = std::move(data->formulas);
    sheet.merged = std::move(data->merged);
    sheet.hidden_rows = std::move(data->hidden_rows);
    sheet.hidden_columns = std::move(data->hidden_columns);
    sheet.column_widths = std::move(data->column_widths);
    sheet.column_styles = std::move(data->column_styles);
    sheet.row_heights = std::move(data->row_heights);
    sheet.row_styles = std::move(data->row_styles);
    sheet.outline = std::move(data->outline);
    out.number_format_ids = std::move(data->number_format_ids);
    out.dimension = data->dimension;
    out.shared_formulas = std::move(data->shared_formulas);
    out.shared_formula_cells = std::move(data->shared_formula_cells);
    sheet.array_formulas = std::move(data->array_formulas);
    sheet.value_metadata = std::move(data->value_metadata);
    sheet.plain_formula_metadata = std::move(data->plain_formula_metadata);
    sheet.calculate_markers = std::move(data->calculate_markers);
    sheet.calculated_formulas = std::move(data->calculated_formulas);
    sheet.texts_in_cell = std::move(data->texts_in_cell);

    // Number-format codes of the cells whose format names one.
    for (const auto& e : out.number_format_ids)
        if (auto code = resolve_number_format(e.value, styles.custom_number_formats))
            sheet.number_formats.set(e.coord(), std::move(*code));

    // The sheet's relationships part and the folder its targets resolve against.
    std::string rels_name = part_rels_name(path);
    // Declared outside the block below because ctx keeps a pointer to this string until the charts
    // are read.
    std::optional<std::string> rels_text;
    // A sheet need not have a relationships part; ctx.rels is then null and the three feature
    // readers return at once. A part that is present but unreadable fails the sheet.
    if (has_entry(archive, rels_name)) {
        auto r = zip_read_text_with_budget(archive, rels_name, budget);
        if (!r) return std::unexpected(std::move(r.error()));
        rels_text = std::move(*r);
    }
    SheetContext ctx{archive, budget, rels_text ? &*rels_text : nullptr, rels_target_dir(rels_name)};

    // The sheet-level readers run only on sheets that hold their element.
    if (survey.has(kTables)) {
        auto tables = read_tables(ctx, sheet_text);
        if (!tables) return std::unexpected(std::move(tables.error()));
        sheet.tables = std::move(*tables);
    }
    if (survey.has(kValidations)) sheet.data_validations = xlsx_data_validations(sheet_text);
    if (survey.has(kConditional)) {
        sheet.conditional_format_ranges = xlsx_conditional_format_ranges(sheet_text);
        out.conditional_formats = xlsx_conditional_formats(sheet_text);
        // A rule takes its style only when its index lies inside the table: with three dxf styles,
        // ids 0 to 2 are looked up and id 3 leaves the rule as it was parsed.
        for (auto& rule : out.conditional_formats)
            if (rule.dxf_id && *rule.dxf_id < styles.dxf_styles.size()) rule.style = styles.dxf_styles[*rule.dxf_id];
    }
    // Reads sheet.xf_indices because data's copy was moved away above. A cell whose index lies
    // past the end of the format table gets no style entry.
    for (const auto& e : sheet.xf_indices)
        if (e.value < styles.cell_formats.size()) out.cell_styles.set(e.coord(), styles.cell_formats[e.value]);
    // Comments and charts have no marker in the survey, so these two run for every sheet and rely
    // on the relationships to find nothing.
    KV_TRY(read_comments(ctx, out));
    KV_TRY(read_charts(ctx, out.charts));
    if (survey.has(kAutoFilter)) sheet.autofilter = xlsx_autofilter(sheet_text);
    if (survey.has(kPane)) out.freeze_pane = xlsx_freeze_pane(sheet_text);
    return out;
}

}  // namespace

Result<WorkbookReadResult> read_workbook_from_archive(zip::ZipArchive archive_in, const ReadOptions& options) {
    // Owned here, so the archive and its file close whatever way this returns.
    const zip::ZipArchive archive = std::move(archive_in);
    KV_TRY(options.validate());
    // Built only after the options passed validation, and once: a new budget for each sheet would
    // start the limits again every time.
    ReadBudget budget = ReadBudget::from_options(options);
    KV_TRY(validate_zip_archive_with_budget(archive, budget));
    KV_TRY(budget.check());

    // This variant leaves out the XML check, so the validate_xml_budget call below must come
    // before anything parses the text.
    auto workbook = zip_read_text_unvalidated_with_budget(archive, kWorkbookPart, budget);
    if (!workbook) return std::unexpected(std::move(workbook.error()));
    KV_TRY(validate_xml_budget(kWorkbookPart, *workbook, xml_limits_under(&budget), &budget));
    KV_TRY(budget.check());

    // Two checks surround the parse: this one looks at the raw text, and validate_workbook_sheets
    // looks at the declarations taken from it.
    KV_TRY(validate_workbook_sheet_elements(*workbook));
    std::vector<SheetDecl> decls = xlsx_workbook_sheets(*workbook);
    KV_TRY(validate_workbook_sheets(decls));
    KV_TRY(validate_workbook_model_count(decls.size()));
    WorkbookReadResult result;
    result.date1904 = xlsx_workbook_date1904(*workbook);

    auto rels = zip_read_text_with_budget(archive, kWorkbookRels, budget);
    if (!rels) return std::unexpected(std::move(rels.error()));
    KV_TRY(budget.check());
    KV_TRY(validate_workbook_rels_targets(*rels));
    // Decided before any worksheet is read, so a rejected workbook costs no cell parsing. Only
    // Reject matters in this function; Preserve and Drop take the same path through it.
    if (options.external_links == ExternalLinkPolicy::Reject && workbook_has_external_link_relationship(*rels))
        return fail(std::string(kExternalLinksRejected));
    auto sheet_rels = xlsx_worksheet_rels(*rels);
    if (!sheet_rels) return std::unexpected(std::move(sheet_rels.error()));

    std::vector<std::string> shared_strings;
    // A package may lack this part; the vector then stays empty. It is read under the sheet limits
    // because the table can hold the texts of all the sheets.
    if (has_entry(archive, kSharedStringsPart)) {
        auto sst = zip_read_text_with_budget(archive, kSharedStringsPart, budget, kSheetXmlLimits);
        if (!sst) return std::unexpected(std::move(sst.error()));
        KV_TRY(budget.check());
        shared_strings = xlsx_shared_strings(*sst);
        KV_TRY(validate_shared_strings(shared_strings));
    }
    StyleTables styles;
    if (has_entry(archive, kStylesPart)) {
        auto st = zip_read_text_with_budget(archive, kStylesPart, budget);
        if (!st) return std::unexpected(std::move(st.error()));
        KV_TRY(budget.check());
        styles = xlsx_styles(*st);
    }

    // Sheets that are not worksheets keep their declaration only. A declaration whose id names
    // neither kind of relationship fails in read_sheet.
    std::map<std::string, std::pair<std::string, std::string>> other_rels;
    if (sheet_rels->size() < decls.size()) other_rels = xlsx_other_sheet_rels(*rels);

    result.sheets.reserve(decls.size());
    for (size_t position = 0; position < decls.size(); ++position) {
        const SheetDecl& decl = decls[position];
        if (!sheet_rels->contains(decl.relationship_id)) {
            if (auto other = other_rels.find(decl.relationship_id); other != other_rels.end()) {
                auto path = resolve_xlsx_target(other->second.second);
                if (!path) return std::unexpected(std::move(path.error()));
                // The position counts all declarations, not just the ones of this kind. For a
                // worksheet, a chart sheet and a worksheet, the chart sheet gets position 1 while
                // result.sheets holds two entries, so the original order can be rebuilt. The path
                // is resolved but not looked up in the archive.
                result.other_sheets.push_back(OtherSheetDecl{decl, other->second.first, std::move(*path), position});
                continue;
            }
        }
        auto sheet = read_sheet(archive, budget, decl, *sheet_rels, shared_strings, styles);
        if (!sheet) return std::unexpected(std::move(sheet.error()));
        result.sheets.push_back(std::move(*sheet));
    }
    // The feature parts of the last sheet are read without a check after them; a
    // cancellation or deadline that came while they were read ends the read here.
    KV_TRY(budget.check());

    // A plain text search spares the parse for workbooks where the word does not occur;
    // defined_names then stays empty.
    if (workbook->find("definedName") != std::string::npos) {
        auto names = xlsx_defined_name_decls(*workbook);
        if (!names) return std::unexpected(std::move(names.error()));
        result.defined_names = std::move(*names);
    }
    // Moved only now, because read_sheet borrows styles for every worksheet in the loop above.
    result.custom_number_formats = std::move(styles.custom_number_formats);
    return result;
}

}  // namespace korvane::reader
