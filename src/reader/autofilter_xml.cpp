/*
 * Renders filter columns, and the autoFilter element around them, as XML text. A column is written
 * from its fields: a visitor picks the markup for the kind of criteria and appends to the same
 * string as the code around it. The container is built from text instead: the attributes are cut
 * out of the old opening tag, ref is set on a temporary tag, and that tag is then closed or
 * wrapped around the children. The children must already be finished XML, since they are inserted
 * without escaping.
 */
#include "reader/autofilter_xml.hpp"

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "xml/spans.hpp"
#include "xml/text.hpp"

namespace korvane::reader {
namespace {

std::string_view flag(bool v) { return v ? "1" : "0"; }

// Only the value is escaped; the name goes out as given. The leading space lets calls follow a tag
// name or another attribute directly.
void put_attr(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out.append(name);
    out += "=\"";
    append_xml_escaped_attr(out, value);
    out += '"';
}

void put_uint_attr(std::string& out, std::string_view name, uint64_t value) {
    out += ' ';
    out.append(name);
    out += "=\"";
    append_uint(out, value);
    out += '"';
}

// Has one overload for each alternative of FilterCriteria; std::visit does not compile if a new
// alternative has none. It appends through a reference, so the string must outlive the visitor.
struct CriteriaWriter {
    std::string& out;

    void operator()(const FilterValues& c) const {
        out += "<filters>";
        for (const std::string& v : c.values) {
            out += "<filter";
            put_attr(out, "val", v);
            out += "/>";
        }
        out += "</filters>";
    }
    void operator()(const FilterCustom& c) const {
        out += "<customFilters and=\"";
        out += flag(c.and_);
        out += "\"><customFilter";
        put_attr(out, "operator", c.operator_);
        put_attr(out, "val", c.value);
        out += "/>";
        if (c.operator2 && c.value2) {
            out += "<customFilter";
            put_attr(out, "operator", *c.operator2);
            put_attr(out, "val", *c.value2);
            out += "/>";
        }
        out += "</customFilters>";
    }
    void operator()(const FilterBlank&) const { out += "<filters blank=\"1\"/>"; }
    void operator()(const FilterTop10& c) const {
        out += "<top10 top=\"";
        out += flag(c.top);
        out += "\" percent=\"";
        out += flag(c.percent);
        out += "\" val=\"";
        append_float_display(out, c.val);
        out += "\"/>";
    }
    void operator()(const FilterDateGroup& c) const {
        out += "<filters calendarType=\"gregorian\">";
        for (const DateGroupItem& g : c.groups) {
            out += "<dateGroupItem";
            // Absent parts are left out rather than written as 0, so they read back as absent. The
            // year is signed and therefore cannot go through put_uint_attr.
            if (g.year) {
                out += " year=\"";
                append_int(out, *g.year);
                out += '"';
            }
            if (g.month) put_uint_attr(out, "month", *g.month);
            if (g.day) put_uint_attr(out, "day", *g.day);
            if (g.hour) put_uint_attr(out, "hour", *g.hour);
            if (g.minute) put_uint_attr(out, "minute", *g.minute);
            if (g.second) put_uint_attr(out, "second", *g.second);
            put_attr(out, "dateTimeGrouping", g.grouping);
            out += "/>";
        }
        out += "</filters>";
    }
};

}  // namespace

std::string build_filter_column_xml(const FilterColumn& column) {
    std::string out = "<filterColumn";
    put_uint_attr(out, "colId", column.col_offset);
    // A button attribute is written only when it differs from the value the parser assumes for a
    // missing one.
    if (column.hidden_button) out += " hiddenButton=\"1\"";
    if (!column.show_button) out += " showButton=\"0\"";
    out += '>';
    std::visit(CriteriaWriter{out}, column.criteria);
    out += "</filterColumn>";
    return out;
}

std::string rebuild_autofilter_container(const std::optional<std::string_view>& old_element,
                                         std::string_view ref, std::string_view children) {
    constexpr std::string_view kOpen = "<autoFilter";
    std::string_view old_attrs;
    // With no old element, or one that begins differently (a prefixed name, for instance),
    // old_attrs stays empty and the new tag carries ref alone.
    if (old_element && old_element->starts_with(kOpen)) {
        // The tag ends at the first '>' outside quoted values: a '>' inside a value (legal
        // XML) must not cut the attributes short.
        size_t gt = std::string_view::npos;
        // Holds the quote character that opened the current value, or 0 outside values. Only the
        // same character closes it, so an apostrophe inside double quotes changes nothing.
        char quote = 0;
        for (size_t i = kOpen.size(); i < old_element->size(); ++i) {
            char ch = (*old_element)[i];
            if (quote) {
                if (ch == quote) quote = 0;
            } else if (ch == '"' || ch == '\'') {
                quote = ch;
            } else if (ch == '>') {
                gt = i;
                break;
            }
        }
        // In a tag without attributes the '>' sits at index 11, exactly kOpen.size(), and there is
        // nothing to copy.
        if (gt != std::string_view::npos && gt > kOpen.size()) {
            old_attrs = old_element->substr(kOpen.size(), gt - kOpen.size());
            std::string_view t = unicode::trim_end(old_attrs);
            // The slash of a self-closing tag is not an attribute. It has to go because the shell
            // below adds its own ending.
            if (!t.empty() && t.back() == '/') old_attrs = unicode::trim_end(t.substr(0, t.size() - 1));
        }
    }
    std::string shell(kOpen);
    shell.append(old_attrs);
    shell += "/>";
    std::string tag = with_attr(shell, "ref", ref);
    // with_attr writes a self-closing tag as "<autoFilter ... ref=\"...\"/>".
    std::string_view open = unicode::trim_end(tag);
    // Removing the ending leaves an open tag that can take either form: closed at once when there
    // are no children, or followed by them and a separate close tag.
    if (open.ends_with("/>")) open.remove_suffix(2);
    open = unicode::trim_end(open);
    std::string out(open);
    if (children.empty()) {
        out += "/>";
    } else {
        out += '>';
        out.append(children);
        out += "</autoFilter>";
    }
    return out;
}

}  // namespace korvane::reader
