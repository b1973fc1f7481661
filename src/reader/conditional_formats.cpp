/*
 * Reads conditional formatting from worksheet XML in two independent ways: one flattens each
 * element into a single rule with up to two formulas, the other gathers only the areas. Both cut
 * the raw elements out of the sheet text first and scan each one separately, so nothing carries
 * over between elements. The rule reader takes areas from the sqref attribute alone, while the
 * area reader also accepts an sqref child.
 */
#include "reader/conditional_formats.hpp"

#include <utility>

#include "base/numtext.hpp"
#include "reader/validations.hpp"
#include "xml/attrs.hpp"
#include "xml/scanner.hpp"
#include "xml/spans.hpp"

namespace korvane::reader {

std::vector<ConditionalFormatDef> xlsx_conditional_formats(std::string_view sheet_text) {
    std::vector<ConditionalFormatDef> out;
    for (const std::string& element : extract_all_raw_elements(sheet_text, "conditionalFormatting")) {
        std::vector<CellRect> ranges;
        std::optional<std::string> type;
        std::optional<std::string> op;
        std::optional<uint32_t> priority;
        std::optional<uint32_t> dxf_id;
        bool stop = false;
        // Shared by the whole element and not reset at a cfRule: formula texts A, B and C end up
        // as A in formula1 and BC in formula2.
        std::vector<std::string> formulas;
        bool collecting = false;

        XmlIter it(element);
        while (const Ev* ev = it.next_ev()) {
            std::string_view name = ev->local();
            if (ev->is_tag()) {
                if (name == "conditionalFormatting") {
                    ranges = sqref_rects(attr_string(*ev, "sqref").value_or(std::string()));
                } else if (name == "cfRule") {
                    // The last rule's attributes describe the element.
                    type = attr_string(*ev, "type");
                    // Plain assignment also clears what an earlier rule set when this rule lacks
                    // the attribute.
                    op = attr_string(*ev, "operator");
                    priority = attr_u32(*ev, "priority");
                    dxf_id = attr_u32(*ev, "dxfId");
                    const Attr* s = ev->attr("stopIfTrue");
                    stop = s != nullptr && (s->value() == "true" || s->value() == "1");
                } else if (name == "formula") {
                    // The texts of a third and later formula join the second one.
                    if (formulas.size() < 2) formulas.emplace_back();
                    collecting = true;
                }
            } else if (ev->kind == Ev::Text) {
                // back() needs a non-empty list, which holds because collecting is set only after
                // an entry exists.
                if (collecting) ev->append_text(formulas.back());
            } else if (name == "formula") {
                collecting = false;
            }
        }
        // The dereference of type and the access to formulas[0] below rely on this check.
        if (!type || formulas.empty() || ranges.empty()) continue;
        ConditionalFormatDef def;
        def.ranges = std::move(ranges);
        def.rule_type = std::move(*type);
        def.operator_ = std::move(op);
        def.formula1 = std::move(formulas[0]);
        if (formulas.size() > 1) def.formula2 = std::move(formulas[1]);
        def.priority = priority;
        def.dxf_id = dxf_id;
        def.stop_if_true = stop;
        out.push_back(std::move(def));
    }
    return out;
}

std::vector<CellRect> conditional_format_element_areas(std::string_view element) {
    XmlIter it(element);
    bool in_sqref = false;
    std::string sqref;
    while (const Ev* ev = it.next_ev()) {
        if (ev->is_tag()) {
            if (ev->is("conditionalFormatting") && ev->depth == 1) {
                // The attribute wins: when it is present, the scan ends here and no sqref child is
                // looked at.
                if (const Attr* a = ev->attr("sqref")) return sqref_rects(a->value().view());
                if (ev->kind == Ev::Empty) return {};
            } else if (ev->is("sqref") && ev->depth == 2) {
                // A self-closing sqref has no text to collect, so the scan goes on as if it were
                // absent.
                in_sqref = ev->kind == Ev::Start;
            }
        } else if (ev->kind == Ev::Text) {
            if (in_sqref) ev->append_text(sqref);
        } else if (in_sqref) {
            // The first end tag after the sqref start finishes the list, by which time all its
            // text pieces have been joined.
            return sqref_rects(sqref);
        }
    }
    return {};
}

std::vector<std::vector<CellRect>> xlsx_conditional_format_ranges(std::string_view sheet_text) {
    std::vector<std::vector<CellRect>> out;
    for (const std::string& element : extract_all_raw_elements(sheet_text, "conditionalFormatting")) {
        auto ranges = conditional_format_element_areas(element);
        // Elements without areas leave no empty entry, so a position in the result is not the
        // element's position in the sheet.
        if (!ranges.empty()) out.push_back(std::move(ranges));
    }
    return out;
}

}  // namespace korvane::reader
