#include "reader/validations.hpp"

#include <utility>

#include "xml/attrs.hpp"
#include "xml/scanner.hpp"
#include "xml/root_children.hpp"
#include "xml/spans.hpp"
#include "reader/merge_ref.hpp"
#include "xml/text.hpp"

namespace korvane::reader {

std::vector<CellRect> sqref_rects(std::string_view sqref) {
    std::vector<CellRect> out;
    for (const types::RangeCoords& r : types::parse_sqref(sqref))
        out.push_back(CellRect{r.first.row, r.first.col, r.second.row, r.second.col});
    return out;
}

std::vector<DataValidationRule> xlsx_data_validations(std::string_view sheet_text) {
    std::vector<DataValidationRule> rules;
    // The worksheet's own dataValidations (or the text itself when that is the element): an
    // extension list's x14:dataValidations has another form (its areas in xm:sqref children)
    // and stays with the list.
    std::optional<std::string_view> own;
    if (auto root = find_next_open_tag(sheet_text, 0); root && local_name(root->name) == "dataValidations")
        own = sheet_text;
    else
        own = first_child(root_children(sheet_text), "dataValidations");
    if (!own) return rules;
    for (const std::string& record : extract_records(*own, "dataValidations", "dataValidation")) {
        std::optional<DataValidationRule> rule;
        std::string buffers[2];
        int collecting = 0;  // 1 or 2 while inside formula1 or formula2
        XmlIter it(record);
        while (const Ev* ev = it.next_ev()) {
            std::string_view name = ev->local();
            if (ev->is_tag()) {
                if (name == "dataValidation") {
                    DataValidationRule r;
                    r.validation_type = attr_string(*ev, "type").value_or("none");
                    r.operator_ = attr_string(*ev, "operator");
                    r.allow_blank = attr_is_true(ev->attrs, "allowBlank");
                    r.show_input_message = attr_is_true(ev->attrs, "showInputMessage");
                    r.show_error_message = attr_is_true(ev->attrs, "showErrorMessage");
                    r.prompt_title = attr_string(*ev, "promptTitle");
                    r.prompt = attr_string(*ev, "prompt");
                    r.error_style = attr_string(*ev, "errorStyle");
                    r.error_title = attr_string(*ev, "errorTitle");
                    r.error = attr_string(*ev, "error");
                    if (auto s = attr_string(*ev, "sqref")) r.sqref = sqref_rects(*s);
                    r.raw_xml = record;
                    rule = std::move(r);
                } else if (ev->kind == Ev::Start && (name == "formula1" || name == "formula2")) {
                    collecting = name == "formula1" ? 1 : 2;
                    buffers[collecting - 1].clear();
                }
            } else if (ev->kind == Ev::Text) {
                if (collecting != 0) ev->append_text(buffers[collecting - 1]);
            } else if (name == "formula1" || name == "formula2") {
                int which = name == "formula1" ? 1 : 2;
                if (collecting == which) {
                    if (rule) (which == 1 ? rule->formula1 : rule->formula2) = buffers[which - 1];
                    collecting = 0;
                }
            }
        }
        if (rule) rules.push_back(std::move(*rule));
    }
    return rules;
}

std::string data_validation_xml_for_save(const DataValidationRule& rule) {
    if (!rule.sqref_moved) return rule.raw_xml;
    return with_attr(rule.raw_xml, "sqref", format_sqref(rule.sqref));
}

std::string build_data_validation_span(const DataValidationRule& settings, std::span<const CellRect> ranges) {
    std::string attrs;
    auto attr = [&](std::string_view name, std::string_view value) {
        attrs += ' ';
        attrs += name;
        attrs += "=\"";
        // Tabs and line breaks as character references: raw, a reader would turn them into
        // blanks (attribute-value normalisation), losing a prompt's line breaks.
        append_xml_escaped_attr(attrs, value);
        attrs += '"';
    };
    attr("type", settings.validation_type);
    if (settings.operator_) attr("operator", *settings.operator_);
    if (settings.allow_blank) attrs += " allowBlank=\"1\"";
    if (settings.show_input_message) attrs += " showInputMessage=\"1\"";
    if (settings.show_error_message) attrs += " showErrorMessage=\"1\"";
    if (settings.error_style) attr("errorStyle", *settings.error_style);
    if (settings.error_title) attr("errorTitle", *settings.error_title);
    if (settings.error) attr("error", *settings.error);
    if (settings.prompt_title) attr("promptTitle", *settings.prompt_title);
    if (settings.prompt) attr("prompt", *settings.prompt);
    attr("sqref", format_sqref(ranges));
    if (!settings.formula1 && !settings.formula2) return "<dataValidation" + attrs + "/>";
    std::string out = "<dataValidation" + attrs + ">";
    if (settings.formula1) {
        out += "<formula1>";
        append_xml_escaped(out, *settings.formula1);
        out += "</formula1>";
    }
    if (settings.formula2) {
        out += "<formula2>";
        append_xml_escaped(out, *settings.formula2);
        out += "</formula2>";
    }
    return out + "</dataValidation>";
}

}  // namespace korvane::reader
