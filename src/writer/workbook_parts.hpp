// The regenerated package parts around the worksheets: the worksheet output plan (sheetId,
// relationship id and part name of every sheet), xl/workbook.xml, xl/_rels/workbook.xml.rels,
// _rels/.rels and [Content_Types].xml. Everything the source package fixed (sheetIds, part
// names) is kept; only new sheets are numbered.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::writer {

class SaveView;

struct WorksheetOutputPlan {
    std::string sheet_key;
    std::string sheet_name;
    std::string sheet_id;
    std::string relationship_id;
    std::string part_name;
    std::string rels_part_name;
    std::string state;  // "hidden" or "veryHidden"; empty for a visible sheet
    bool part_from_source = false;
};

// One plan per sheet key in tab order. The counters are the highest worksheet part number
// and the highest numeric sheetId already in use; new sheets advance them in sheet order.
std::vector<WorksheetOutputPlan> plan_worksheet_output(const SaveView& view, std::span<const std::string> sheet_keys,
                                                       uint32_t highest_part_number, uint32_t highest_sheet_id);

// N of "xl/worksheets/sheet{N}.xml" (unsigned 32-bit decimal, optional leading '+').
std::optional<uint32_t> parse_sheet_part_number(std::string_view part_name);

// The pieces of the source workbook part that are carried over.
struct WorkbookPieces {
    std::optional<std::string> root_attributes;
    std::optional<std::string> file_sharing;
    std::optional<std::string> workbook_pr;
    std::optional<std::string> workbook_protection;
    std::optional<std::string> book_views;
    std::optional<std::string> external_references;
    std::optional<std::string> defined_names;
    std::optional<std::string> calc_pr;
    std::optional<std::string> pivot_caches;
    std::optional<std::string> ext_lst;
};

// A carried relationship: (type, target).
using CarriedRelationship = std::pair<std::string, std::string>;
// A carried content-type override: (part name with a leading '/', content type).
using CarriedOverride = std::pair<std::string, std::string>;

// The calcPr element asking the program that opens the file to recalculate every formula
// (fullCalcOnLoad="1"): the source's element with the attribute set, its other attributes and
// children kept, or a new element when there is none.
std::string calc_pr_recalculating_on_load(const std::optional<std::string>& calc_pr);

std::string build_xlsx_workbook(std::span<const WorksheetOutputPlan> plans, const WorkbookPieces& pieces);
std::string build_xlsx_workbook_rels(std::span<const WorksheetOutputPlan> plans, bool has_vba_project,
                                     std::span<const CarriedRelationship> carried);
std::string build_xlsx_root_rels(std::span<const CarriedRelationship> carried);
// [Content_Types].xml: the defaults, the workbook (macro-enabled type for a macro output),
// each worksheet, shared strings and styles, then the carried overrides in the order given
// (the caller sorts them by part name).
std::string build_content_types(std::span<const WorksheetOutputPlan> plans, bool macro_output,
                                std::span<const CarriedOverride> carried);

}  // namespace korvane::writer
