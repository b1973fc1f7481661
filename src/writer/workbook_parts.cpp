// Worksheet output plan and the workbook, relationship and content-types parts (see
// workbook_parts.hpp). Part names and sheetIds are escaped wherever they enter markup, so an
// unusual name in a source package cannot inject markup into the regenerated parts.
#include "writer/workbook_parts.hpp"

#include <algorithm>

#include "base/numtext.hpp"
#include "reader/reader.hpp"
#include "xml/spans.hpp"
#include "xml/text.hpp"
#include "writer/save_view.hpp"

namespace korvane::writer {
namespace {

// Plans where each worksheet goes in the package and renders the workbook, relationship and
// content-types parts from that plan. plan_worksheet_output settles part name, sheetId and
// relationship id per sheet key. The workbook, its relationships and the content types must then
// be built from the same plan list, since that is what makes an r:id match its relationship and a
// part name match its override. The builders only append to a string and keep no state between
// calls.
constexpr std::string_view kRelsHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n";

void append_relationship(std::string& out, uint64_t id, std::string_view type, std::string_view target) {
    out += "<Relationship Id=\"rId";
    append_uint(out, id);
    out += "\" Type=\"";
    reader::append_xml_escaped(out, type);
    out += "\" Target=\"";
    reader::append_xml_escaped(out, target);
    out += "\"/>\n";
}

// An absent piece leaves no trace, not even an empty line.
void append_piece(std::string& out, const std::optional<std::string>& piece) {
    if (piece) {
        out += *piece;
        out += '\n';
    }
}

}  // namespace

std::optional<uint32_t> parse_sheet_part_number(std::string_view part_name) {
    constexpr std::string_view kPrefix = "xl/worksheets/sheet";
    constexpr std::string_view kSuffix = ".xml";
    // The length is tested first so that prefix and suffix cannot overlap; without it the
    // subtraction below could wrap around. For "xl/worksheets/sheet12.xml" the middle passed on is
    // "12".
    if (part_name.size() < kPrefix.size() + kSuffix.size() || part_name.substr(0, kPrefix.size()) != kPrefix ||
        part_name.substr(part_name.size() - kSuffix.size()) != kSuffix)
        return std::nullopt;
    return parse_u32(part_name.substr(kPrefix.size(), part_name.size() - kPrefix.size() - kSuffix.size()));
}

// Sheets that have a source part, sheetId or display name keep it, and the rest is filled in. The
// two highest numbers must cover those in use in the source, since new ones simply count on from
// them: with 3 and 7, the first new sheet becomes sheet4.xml with sheetId 8.
std::vector<WorksheetOutputPlan> plan_worksheet_output(const SaveView& view, std::span<const std::string> sheet_keys,
                                                       uint32_t highest_part_number, uint32_t highest_sheet_id) {
    std::vector<WorksheetOutputPlan> plans;
    // The counters are 64 bits wide so that counting on from the largest 32-bit value does not
    // wrap to 0.
    uint64_t part_counter = highest_part_number;
    uint64_t id_counter = highest_sheet_id;
    for (size_t i = 0; i < sheet_keys.size(); ++i) {
        const SheetOrigin* origin = view.origin(sheet_keys[i]);
        WorksheetOutputPlan p;
        p.sheet_key = sheet_keys[i];
        if (origin && origin->part_name) {
            p.part_name = *origin->part_name;
            p.part_from_source = true;
        } else {
            p.part_name = "xl/worksheets/sheet" + std::to_string(++part_counter) + ".xml";
        }
        // This is decided apart from the part name: a sheet can keep its source part and still
        // receive a new sheetId when the origin has none.
        p.sheet_id = origin && origin->sheet_id ? *origin->sheet_id : std::to_string(++id_counter);
        p.sheet_name = origin && origin->display_name ? *origin->display_name : sheet_keys[i];
        // Ids follow the position in the list, so n sheets take rId1 to rIdn.
        // build_xlsx_workbook_rels depends on this when it numbers its other relationships from n
        // + 1.
        p.relationship_id = "rId" + std::to_string(i + 1);
        // A part's relationships sit in a _rels folder beside it: "xl/worksheets/sheet4.xml" gives
        // "xl/worksheets/_rels/sheet4.xml.rels". A name without a slash gets "_rels/" at the
        // package root.
        size_t slash = p.part_name.rfind('/');
        p.rels_part_name = slash == std::string::npos
                               ? "_rels/" + p.part_name + ".rels"
                               : p.part_name.substr(0, slash) + "/_rels/" + p.part_name.substr(slash + 1) + ".rels";
        p.state = std::string(view.sheet_state(sheet_keys[i]));
        plans.push_back(std::move(p));
    }
    // Hidden sheets stay hidden, but a workbook keeps one visible worksheet: the first one in
    // tab order shows when every one is hidden.
    if (!plans.empty() && std::all_of(plans.begin(), plans.end(), [](const auto& p) { return !p.state.empty(); }))
        plans.front().state.clear();
    return plans;
}

std::string calc_pr_recalculating_on_load(const std::optional<std::string>& calc_pr) {
    if (!calc_pr) return "<calcPr fullCalcOnLoad=\"1\"/>";
    // Setting the attribute on the source element keeps its other calculation settings.
    return reader::with_attr(*calc_pr, "fullCalcOnLoad", "1");
}

// The pieces are appended in the order the schema fixes for children of workbook, so a new piece
// has to be put at its own place in the sequence and not just at the end.
std::string build_xlsx_workbook(std::span<const WorksheetOutputPlan> plans, const WorkbookPieces& pieces) {
    std::string out;
    if (pieces.root_attributes) {
        // The attributes are inserted as raw markup, and they replace both default namespace
        // declarations. They must therefore declare the main namespace and bind the r prefix,
        // which the sheet elements below use for r:id.
        out += "<workbook ";
        out += *pieces.root_attributes;
        out += ">\n";
    } else {
        out += "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
               "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">\n";
    }
    append_piece(out, pieces.file_sharing);
    append_piece(out, pieces.workbook_pr);
    append_piece(out, pieces.workbook_protection);
    append_piece(out, pieces.book_views);
    out += "<sheets>\n";
    for (const auto& p : plans) {
        out += "<sheet name=\"";
        reader::append_xml_escaped(out, p.sheet_name);
        out += "\" sheetId=\"";
        reader::append_xml_escaped(out, p.sheet_id);
        // An empty state stands for a visible sheet, for which the attribute is left out.
        if (!p.state.empty()) {
            out += "\" state=\"";
            out += p.state;
        }
        out += "\" r:id=\"";
        reader::append_xml_escaped(out, p.relationship_id);
        out += "\"/>\n";
    }
    out += "</sheets>\n";
    append_piece(out, pieces.external_references);
    append_piece(out, pieces.defined_names);
    append_piece(out, pieces.calc_pr);
    append_piece(out, pieces.pivot_caches);
    append_piece(out, pieces.ext_lst);
    out += "</workbook>\n";
    return out;
}

std::string build_xlsx_workbook_rels(std::span<const WorksheetOutputPlan> plans, bool has_vba_project,
                                     std::span<const CarriedRelationship> carried) {
    std::string out(kRelsHead);
    for (const auto& p : plans) {
        std::string_view target = p.part_name;
        // Targets are resolved relative to the folder of workbook.xml, so
        // "xl/worksheets/sheet1.xml" is written as "worksheets/sheet1.xml".
        if (target.substr(0, 3) == "xl/") target.remove_prefix(3);
        out += "<Relationship Id=\"";
        reader::append_xml_escaped(out, p.relationship_id);
        out += "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"";
        reader::append_xml_escaped(out, target);
        out += "\"/>\n";
    }
    // Numbering goes on after the sheets. With 3 sheets, sharedStrings is rId4 and styles is rId5;
    // the macro project, if there is one, takes rId6 and the carried relationships follow from
    // rId7, or from rId6 without it.
    uint64_t n = plans.size();
    append_relationship(out, n + 1, "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings",
                        "sharedStrings.xml");
    append_relationship(out, n + 2, "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles",
                        "styles.xml");
    uint64_t next = n + 3;
    if (has_vba_project)
        append_relationship(out, next++, "http://schemas.microsoft.com/office/2006/relationships/vbaProject",
                            "vbaProject.bin");
    for (const auto& [type, target] : carried) append_relationship(out, next++, type, target);
    out += "</Relationships>\n";
    return out;
}

std::string build_xlsx_root_rels(std::span<const CarriedRelationship> carried) {
    std::string out(kRelsHead);
    out += "<Relationship Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
           "Target=\"xl/workbook.xml\"/>\n";
    // rId1 is taken by the workbook above, so the carried relationships start at 2.
    uint64_t next = 2;
    for (const auto& [type, target] : carried) append_relationship(out, next++, type, target);
    out += "</Relationships>\n";
    return out;
}

std::string build_content_types(std::span<const WorksheetOutputPlan> plans, bool macro_output,
                                std::span<const CarriedOverride> carried) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>\n";
    out += "<Override PartName=\"/xl/workbook.xml\" ContentType=\"";
    // The macro flag changes only the workbook's own type here; a type for the macro project part
    // has to come in through the carried overrides.
    out += macro_output ? "application/vnd.ms-excel.sheet.macroEnabled.main+xml"
                        : "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
    out += "\"/>\n";
    // Each sheet needs its own override, because the default for the xml extension would type it
    // as plain application/xml. Plan names have no leading slash, so it is added here.
    for (const auto& p : plans) {
        out += "<Override PartName=\"/";
        reader::append_xml_escaped(out, p.part_name);
        out += "\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>\n";
    }
    out += "<Override PartName=\"/xl/sharedStrings.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>\n"
           "<Override PartName=\"/xl/styles.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>\n";
    for (const auto& [part, type] : carried) {
        // Carried part names are written without an added slash, so they must already begin with
        // one.
        out += "<Override PartName=\"";
        reader::append_xml_escaped(out, part);
        out += "\" ContentType=\"";
        reader::append_xml_escaped(out, type);
        out += "\"/>\n";
    }
    out += "</Types>\n";
    return out;
}

}  // namespace korvane::writer
