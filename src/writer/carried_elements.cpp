// The carried elements of the source workbook and worksheet parts: cut out as raw XML, kept
// only where what they refer to is still in the package, and adjusted where the save changed
// relationship ids, sheet names or the list of table parts.
#include <algorithm>

#include "base/unicode.hpp"
#include "formula/rewrite.hpp"
#include "model/workbook.hpp"
#include "reader/defined_names.hpp"
#include "reader/relationships.hpp"
#include "reader/xml_spans.hpp"
#include "reader/xml_text.hpp"
#include "reader/xml_unescape.hpp"
#include "writer/part_rewriters.hpp"
#include "writer/save_pipeline.hpp"
#include "writer/save_view.hpp"

namespace korvane::writer {
namespace {

std::optional<std::string> root_attributes(std::string_view text, std::string_view root) {
    auto attrs = reader::extract_root_attrs(text, root);
    if (!attrs) return std::nullopt;
    return reader::ensure_r_prefix_bound(*attrs);
}

// definedNames with every formula rewritten for the sheet renames; none without a name.
std::optional<std::string> renamed_defined_names(std::string_view element,
                                                 const SheetRenameMap& renames) {
    const auto names = reader::extract_defined_name_elements(element);
    if (names.empty()) return std::nullopt;
    std::string out = "<definedNames>";
    for (const auto& n : names) {
        const size_t begin = std::min(n.open_tag_len, n.text.size());
        const size_t end = std::clamp(n.close_tag_offset, begin, n.text.size());
        const auto formula = reader::xml_unescape_cow(std::string_view(n.text).substr(begin, end - begin));
        const auto change = formula::rewrite::rewrite_defined_name_for_renames(formula.view(), renames);
        if (change.outcome != formula::rewrite::DefinedNameOutcome::Rewritten) {
            out += n.text;
            continue;
        }
        out.append(n.text, 0, begin);
        out += reader::xml_escape(change.text);
        out.append(n.text, end);
    }
    out += "</definedNames>";
    return out;
}

}  // namespace

WorkbookPieces carried_workbook_pieces(const SaveView& view, std::span<const WorksheetOutputPlan> plans,
                                       const CarriedElementInputs& in) {
    WorkbookPieces pieces;
    if (!in.workbook_text || !*in.workbook_text) return pieces;
    const std::string& text = **in.workbook_text;
    const std::optional<std::string>* rels = in.workbook_rels_text;
    const bool have_rels = rels && *rels;
    const CarriedParts& carried = *in.carried;
    // The id that the regenerated workbook relationships give the first carried one.
    const uint64_t first_carried_id = plans.size() + 3 + (in.carries_vba ? 1 : 0);

    pieces.root_attributes = root_attributes(text, "workbook");
    pieces.workbook_pr = reader::extract_raw_element(text, "workbookPr");
    pieces.book_views = reader::extract_raw_element(text, "bookViews");
    pieces.calc_pr = reader::extract_raw_element(text, "calcPr");
    pieces.ext_lst = reader::extract_raw_element(text, "extLst");

    if (view.external_links_policy() != SaveView::ExternalLinks::Drop)
        if (auto ext = reader::extract_raw_element(text, "externalReferences"); ext && have_rels)
            pieces.external_references =
                rewrite_external_references_xml(*ext, **rels, carried.workbook_rels, first_carried_id);

    if (!view.structural_edit() || view.rename_only())
        if (auto pc = reader::extract_raw_element(text, "pivotCaches"); pc && have_rels)
            if (relationship_owner_graph_is_connected(*pc, **rels, "xl/_rels/workbook.xml.rels", carried.rels_texts,
                                                      carried.kept))
                pieces.pivot_caches = rewrite_external_references_xml(*pc, **rels, carried.workbook_rels,
                                                                      first_carried_id);

    if (!in.source_sheet_removed && !view.sheet_moved())
        if (auto dn = reader::extract_raw_element(text, "definedNames")) {
            if (view.sheet_renames().empty()) pieces.defined_names = std::move(dn);
            else pieces.defined_names = renamed_defined_names(*dn, view.sheet_renames());
        }
    return pieces;
}

WorksheetSourcePieces carried_worksheet_pieces(const SaveView& view, const WorksheetOutputPlan& plan,
                                               const std::string* sheet_text, const CarriedElementInputs& in) {
    WorksheetSourcePieces pieces;
    const CarriedParts& carried = *in.carried;
    std::optional<std::string> carried_table_parts;
    if (sheet_text) {
        const std::string& text = *sheet_text;
        // The sheet's relationship part is in the new package.
        bool carry_rels = false;
        if (plan.part_from_source && !plan.rels_part_name.empty()) {
            const auto& rn = plan.rels_part_name;
            carry_rels = std::any_of(carried.edited.begin(), carried.edited.end(),
                                     [&](const auto& e) { return e.first == rn; }) ||
                         (rn.ends_with(".rels") &&
                          std::find(carried.raw_copies.begin(), carried.raw_copies.end(), rn) != carried.raw_copies.end());
        }
        const bool carry_drawings = carry_rels && (!view.structural_edit() || view.rename_only());

        pieces.root_attributes = root_attributes(text, "worksheet");
        pieces.sheet_pr = reader::extract_raw_element(text, "sheetPr");
        pieces.sheet_views = reader::extract_raw_element(text, "sheetViews");
        pieces.sheet_format_pr = reader::extract_raw_element(text, "sheetFormatPr");
        pieces.auto_filter = reader::extract_raw_element(text, "autoFilter");
        pieces.phonetic_pr = reader::extract_raw_element(text, "phoneticPr");
        pieces.data_validations = reader::extract_raw_element(text, "dataValidations");
        pieces.page_margins = reader::extract_raw_element(text, "pageMargins");
        pieces.conditional_formattings = reader::extract_all_raw_elements(text, "conditionalFormatting");
        // A pageSetup that points at printer settings through r:id is left out.
        if (auto ps = reader::extract_raw_element(text, "pageSetup"); ps && !reader::root_tag_has_rid(*ps))
            pieces.page_setup = std::move(ps);
        pieces.hyperlinks = reader::extract_hyperlinks(text, carry_rels);
        if (carry_rels) {
            carried_table_parts = reader::extract_raw_element(text, "tableParts");
            auto rels_it = carried.rels_texts.find(plan.rels_part_name);
            auto connected = [&](const std::optional<std::string>& el) {
                return el && carry_drawings && rels_it != carried.rels_texts.end() &&
                       relationship_owner_graph_is_connected(*el, rels_it->second, plan.rels_part_name,
                                                             carried.rels_texts, carried.kept);
            };
            if (auto d = reader::extract_raw_element(text, "drawing"); connected(d)) pieces.drawing = std::move(d);
            if (auto d = reader::extract_raw_element(text, "legacyDrawing"); connected(d))
                pieces.legacy_drawing = std::move(d);
        }
    }
    auto fresh = carried.new_table_parts.find(plan.sheet_key);
    if (fresh != carried.new_table_parts.end() && !fresh->second.empty()) {
        std::vector<std::string> records;
        if (carried_table_parts) records = reader::extract_records(*carried_table_parts, "tableParts", "tablePart");
        records.insert(records.end(), fresh->second.begin(), fresh->second.end());
        std::string out = "<tableParts count=\"" + std::to_string(records.size()) + "\">";
        for (const auto& r : records) out += r;
        out += "</tableParts>";
        pieces.table_parts = std::move(out);
    } else {
        pieces.table_parts = std::move(carried_table_parts);
    }
    return pieces;
}


namespace {

std::string other_sheet_entry(const reader::OtherSheetDecl& o, uint64_t rid) {
    std::string out = "<sheet name=\"";
    reader::append_xml_escaped(out, o.decl.name);
    out += "\"";
    if (o.decl.sheet_id) {
        out += " sheetId=\"";
        reader::append_xml_escaped(out, *o.decl.sheet_id);
        out += "\"";
    }
    if (o.decl.state) {
        out += " state=\"";
        reader::append_xml_escaped(out, *o.decl.state);
        out += "\"";
    }
    out += " r:id=\"rId" + std::to_string(rid) + "\"/>";
    return out;
}

}  // namespace

std::string place_other_sheets(std::string workbook_xml, const SaveView& view,
                               std::span<const WorksheetOutputPlan> plans, const CarriedElementInputs& in) {
    const auto others = view.other_sheets();
    if (others.empty() || !in.workbook_text || !*in.workbook_text) return workbook_xml;
    const CarriedParts& carried = *in.carried;
    const uint64_t first_carried_id = plans.size() + 3 + (in.carries_vba ? 1 : 0);
    // The source's sheet entries, for the sheetIds of the worksheets around each carried sheet.
    const auto records = reader::extract_records(**in.workbook_text, "sheets", "sheet");
    std::vector<std::optional<std::string>> record_ids;
    for (const auto& r : records) record_ids.push_back(model::xml_attr_value(r, "sheetId"));

    // anchors[k + 1]: the carried sheets placed right after plan k (k = -1: before the first).
    std::vector<std::vector<std::string>> anchors(plans.size() + 1);
    for (const auto& o : others) {
        std::optional<uint64_t> rid;
        for (size_t j = 0; j < carried.workbook_rels.size(); ++j)
            if (resolve_relationship_target("xl/", carried.workbook_rels[j].second) == o.part_path) {
                rid = first_carried_id + j;
                break;
            }
        if (!rid) continue;  // its part did not make it into the package
        size_t slot = 0;
        for (size_t q = std::min(o.position, record_ids.size()); q-- > 0 && slot == 0;) {
            if (!record_ids[q]) continue;
            for (size_t k = 0; k < plans.size(); ++k)
                if (plans[k].part_from_source && plans[k].sheet_id == *record_ids[q]) {
                    slot = k + 1;
                    break;
                }
        }
        anchors[slot].push_back(other_sheet_entry(o, *rid));
    }
    const std::string open = "<sheets>\n", close = "</sheets>\n";
    const size_t begin = workbook_xml.find(open);
    const size_t end = begin == std::string::npos ? begin : workbook_xml.find(close, begin);
    if (end == std::string::npos) return workbook_xml;
    std::vector<std::string> lines;
    for (size_t at = begin + open.size(); at < end;) {
        size_t nl = workbook_xml.find('\n', at);
        lines.push_back(workbook_xml.substr(at, nl - at + 1));
        at = nl + 1;
    }
    if (lines.size() != plans.size()) return workbook_xml;
    std::string block;
    for (size_t k = 0; k <= plans.size(); ++k) {
        if (k > 0) block += lines[k - 1];
        for (const auto& e : anchors[k]) block += e + "\n";
    }
    workbook_xml.replace(begin + open.size(), end - begin - open.size(), block);
    return workbook_xml;
}

}  // namespace korvane::writer
