// Chart data labels: the show flags, label position, number format and separator of the first
// data-labels element of a chart part. Each setting is a child element of the data-labels
// element (the chart schema has no attributes for them; the separator is the text of its
// element): an existing child gets its value replaced, a missing one is inserted at its schema
// position.
#include <algorithm>
#include <array>

#include "xml/text.hpp"
#include "writer/part_rewriters.hpp"
#include "xml/splice.hpp"

namespace korvane::writer {

using namespace reader::splice;

namespace {

// The children of a data-labels group in schema order.
constexpr std::array<std::string_view, 14> kChildOrder{
    "numFmt", "spPr", "txPr", "dLblPos", "showLegendKey", "showVal", "showCatName", "showSerName", "showPercent",
    "showBubbleSize", "separator", "showLeaderLines", "leaderLines", "extLst"};

// The located data-labels element: its start tag and content.
struct Labels {
    size_t start;        // '<' of the start tag
    size_t tag_gt;       // its '>'
    bool self_closing;
    size_t content_end;  // '<' of "</c:dLbls>" (tag_gt + 1 when self-closing)
    size_t children;     // where the group's own children begin (after any individual labels)
};

Result<Labels> locate(std::string_view text) {
    size_t start = find_bounded(text, "<c:dLbls");
    if (start == npos) return fail("chart data-labels element is missing");
    size_t gt = tag_end(text, start);
    if (gt == npos) return fail("chart data-labels element is unterminated");
    Labels l{start, gt, tag_self_closing(text.substr(start, gt + 1 - start)), gt + 1, gt + 1};
    if (!l.self_closing) {
        size_t close = text.find("</c:dLbls>", gt + 1);
        if (close == npos) return fail("chart data-labels element is malformed");
        l.content_end = close;
        // Individual labels (<c:dLbl>) come first and hold children of the same names.
        size_t last = text.substr(0, close).rfind("</c:dLbl>");
        if (last != npos && last > gt) l.children = last + 9;
    }
    return l;
}

// Inserts a rendered child at its schema position: before the first existing later sibling,
// else at the end of the content; a self-closing data-labels element is opened for it.
std::string insert_child(std::string_view text, const Labels& l, std::string_view child_name,
                         std::string_view rendered) {
    if (l.self_closing) {
        std::string opened(text.substr(l.start, l.tag_gt - 1 - l.start));
        opened += '>';
        opened.append(rendered);
        opened += "</c:dLbls>";
        return replace_range(text, l.start, l.tag_gt + 1, opened);
    }
    auto it = std::find(kChildOrder.begin(), kChildOrder.end(), child_name);
    size_t at = l.content_end;
    if (it != kChildOrder.end()) {
        for (++it; it != kChildOrder.end(); ++it)
            at = std::min(at, find_named(text, "<c:" + std::string(*it), l.children, l.content_end));
        if (at == npos) at = l.content_end;
    }
    return replace_range(text, at, at, rendered);
}

// The existing child of that name among the group's own children; npos when absent.
size_t find_child(std::string_view text, const Labels& l, std::string_view child_name) {
    if (l.self_closing) return npos;
    return find_named(text, "<c:" + std::string(child_name), l.children, l.content_end);
}

bool has_control(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < s.size()) {
            unsigned char d = static_cast<unsigned char>(s[i + 1]);
            if (d >= 0x80 && d <= 0x9F) return true;
        }
    }
    return false;
}

struct ChildSpec {
    std::string_view name;       // child element name
    std::string_view attr;       // attribute holding the value
    std::string_view subject;    // message subject
    std::string_view attr_word;  // "val attribute" or "attribute"
};

Result<std::string> set_child_value(std::string_view text, const ChildSpec& spec, std::string_view value,
                                    std::string_view rendered) {
    auto l = locate(text);
    if (!l) return fail(std::move(l.error()));
    size_t child = find_child(text, *l, spec.name);
    if (child == npos) return insert_child(text, *l, spec.name, rendered);
    const std::string s(spec.subject), w(spec.attr_word);
    size_t gt = tag_end(text, child, l->content_end);
    if (gt == npos) return fail(s + " is unterminated");
    auto tag = set_attr(text.substr(child, gt + 1 - child), spec.attr, value,
                        AttrMessages{s + " " + w + " is missing", s + " " + w + " is malformed", s + " " + w + " is unterminated"},
                        false);
    if (!tag) return fail(std::move(tag.error()));
    return replace_range(text, child, gt + 1, *tag);
}

}  // namespace

Result<std::string> rewrite_chart_data_labels_flag(std::string_view part_text, std::string_view attribute_name,
                                                   bool flag) {
    auto l = locate(part_text);
    if (!l) return fail(std::move(l.error()));
    const std::string_view value = flag ? "1" : "0";
    size_t child = find_child(part_text, *l, attribute_name);
    if (child == npos) {
        std::string rendered = "<c:" + std::string(attribute_name) + " val=\"" + std::string(value) + "\"/>";
        return insert_child(part_text, *l, attribute_name, rendered);
    }
    size_t gt = tag_end(part_text, child, l->content_end);
    if (gt == npos) return fail("chart data-labels element is malformed");
    auto tag = set_attr(part_text.substr(child, gt + 1 - child), "val", value,
                        AttrMessages{"", "chart data-labels showVal attribute is malformed",
                                     "chart data-labels " + std::string(attribute_name) + " attribute is unterminated"},
                        true);
    if (!tag) return fail(std::move(tag.error()));
    return replace_range(part_text, child, gt + 1, *tag);
}

Result<std::string> rewrite_chart_data_labels_position(std::string_view part_text, std::string_view position) {
    static constexpr std::array<std::string_view, 9> kPositions{"bestFit", "b", "ctr", "inBase", "inEnd",
                                                                "l",       "outEnd", "r", "t"};
    if (std::find(kPositions.begin(), kPositions.end(), position) == kPositions.end())
        return fail("chart data-label position is outside the OOXML vocabulary");
    return set_child_value(part_text, ChildSpec{"dLblPos", "val", "chart data-label position", "val attribute"},
                           position, "<c:dLblPos val=\"" + std::string(position) + "\"/>");
}

Result<std::string> rewrite_chart_data_labels_number_format(std::string_view part_text,
                                                            std::string_view number_format) {
    if (number_format.empty() || number_format.size() > 4096 || has_control(number_format))
        return fail("chart data-label number format is invalid");
    const std::string escaped = reader::xml_escape(number_format);
    return set_child_value(part_text, ChildSpec{"numFmt", "formatCode", "chart data-label number format", "attribute"},
                           escaped, "<c:numFmt formatCode=\"" + escaped + "\" sourceLinked=\"0\"/>");
}

Result<std::string> rewrite_chart_data_labels_separator(std::string_view part_text, std::string_view separator) {
    if (separator.empty() || separator.size() > 1024 || has_control(separator))
        return fail("chart data-label separator is invalid");
    // The separator is the element's text content (the chart schema gives it no attribute).
    const std::string element = "<c:separator>" + reader::xml_escape(separator) + "</c:separator>";
    auto l = locate(part_text);
    if (!l) return fail(std::move(l.error()));
    size_t child = find_child(part_text, *l, "separator");
    if (child == npos) return insert_child(part_text, *l, "separator", element);
    size_t gt = tag_end(part_text, child, l->content_end);
    if (gt == npos) return fail("chart data-label separator is unterminated");
    if (tag_self_closing(part_text.substr(child, gt + 1 - child))) return replace_range(part_text, child, gt + 1, element);
    size_t close = part_text.substr(0, l->content_end).find("</c:separator>", gt + 1);
    if (close == npos) return fail("chart data-label separator is unterminated");
    return replace_range(part_text, child, close + 14, element);
}

}  // namespace korvane::writer
