#include "reader/tables.hpp"

#include <utility>

#include "base/numtext.hpp"
#include "reader/autofilter.hpp"
#include "reader/autofilter_xml.hpp"
#include "xml/attrs.hpp"
#include "xml/scanner.hpp"
#include "xml/spans.hpp"
#include "xml/text.hpp"

namespace korvane::reader {

std::optional<uint32_t> parse_attr_u32(std::string_view text) {
    // parse_u32 accepts an optional '+' and digits only, and refuses overflow.
    return parse_u32(text);
}

std::optional<TableDef> parse_table_xml(std::string_view part_text) {
    std::optional<TableDef> table;
    std::optional<TableColumn> column;  // the open tableColumn start element
    std::string formula;
    bool collecting = false;

    XmlIter it(part_text);
    while (const Ev* ev = it.next_ev()) {
        switch (ev->kind) {
            case Ev::Start:
            case Ev::Empty: {
                std::string_view name = ev->local();
                bool empty = ev->kind == Ev::Empty;
                if (name == "table") {
                    auto ref_text = attr_string(*ev, "ref");
                    if (!ref_text) break;
                    auto ref = parse_merge_ref(*ref_text);
                    if (!ref) break;
                    TableDef t;
                    t.name = attr_string(*ev, "name").value_or(std::string());
                    auto display = attr_string(*ev, "displayName");
                    t.display_name = display ? std::move(*display) : t.name;
                    t.ref = *ref;
                    t.header_row_count = 1;
                    if (auto v = attr_string(*ev, "headerRowCount"))
                        t.header_row_count = parse_attr_u32(*v).value_or(1);
                    t.totals_row_count = 0;
                    if (auto v = attr_string(*ev, "totalsRowCount"))
                        t.totals_row_count = parse_attr_u32(*v).value_or(0);
                    t.totals_row_shown = ev->attr("totalsRowShown") == nullptr ||
                                         attr_is_true(ev->attrs, "totalsRowShown");
                    table = std::move(t);
                } else if (name == "autoFilter") {
                    if (!table) break;
                    table->auto_filter_ref.reset();
                    if (auto v = attr_string(*ev, "ref")) table->auto_filter_ref = parse_merge_ref(*v);
                } else if (name == "tableColumn") {
                    column.reset();
                    // A column outside any table is dropped.
                    if (!table) break;
                    TableColumn c;
                    c.id = attr_string(*ev, "id");
                    c.name = attr_string(*ev, "name").value_or(std::string());
                    c.totals_row_function = attr_string(*ev, "totalsRowFunction");
                    c.totals_row_label = attr_string(*ev, "totalsRowLabel");
                    if (empty) table->columns.push_back(std::move(c));
                    else column = std::move(c);
                } else if (name == "tableStyleInfo") {
                    if (!table) break;
                    table->style_name = attr_string(*ev, "name");
                } else if (name == "calculatedColumnFormula" && !empty) {
                    formula.clear();
                    collecting = true;
                }
                break;
            }
            case Ev::Text:
                if (collecting) ev->append_text(formula);
                break;
            case Ev::End: {
                std::string_view name = ev->local();
                if (name == "calculatedColumnFormula") {
                    if (collecting && column) column->calculated_column_formula = formula;
                    collecting = false;
                } else if (name == "tableColumn") {
                    if (column && table) table->columns.push_back(std::move(*column));
                    column.reset();
                }
                break;
            }
        }
    }

    if (table && table->auto_filter_ref) {
        if (auto element = extract_raw_element(part_text, "autoFilter"))
            table->autofilter_columns = autofilter_columns(*element);
    }
    return table;
}

std::string render_table_xml(const TableDef& table, uint32_t id) {
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    out += "<table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" id=\"";
    append_uint(out, id);
    // Attribute values go through the attribute escape, so that a TAB or line break in a
    // name reads back as written instead of being folded into a blank.
    out += "\" name=\"";
    append_xml_escaped_attr(out, table.name);
    out += "\" displayName=\"";
    append_xml_escaped_attr(out, table.display_name);
    out += "\" ref=\"";
    std::string ref = format_merge_ref(table.ref);
    out += ref;
    out += "\" headerRowCount=\"1\" totalsRowShown=\"0\">";

    if (table.autofilter_columns.empty()) {
        out += "<autoFilter ref=\"" + ref + "\"/>";
    } else {
        out += "<autoFilter ref=\"" + ref + "\">";
        for (const FilterColumn& c : table.autofilter_columns) out += build_filter_column_xml(c);
        out += "</autoFilter>";
    }

    out += "<tableColumns count=\"";
    append_uint(out, table.columns.size());
    out += "\">";
    uint64_t n = 0;
    for (const TableColumn& c : table.columns) {
        out += "<tableColumn id=\"";
        append_uint(out, ++n);
        out += "\" name=\"";
        append_xml_escaped_attr(out, c.name);
        out += "\"/>";
    }
    out += "</tableColumns>";

    if (table.style_name) {
        out += "<tableStyleInfo name=\"";
        append_xml_escaped_attr(out, *table.style_name);
        out += "\" showFirstColumn=\"0\" showLastColumn=\"0\" showRowStripes=\"1\" showColumnStripes=\"0\"/>";
    }
    out += "</table>\n";
    return out;
}

}  // namespace korvane::reader
