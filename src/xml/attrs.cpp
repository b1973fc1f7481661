/*
 * Looks up single attributes in two kinds of source: the attribute list of a scanner event, and an
 * element's raw text. For raw text, one route searches for the name and returns a view into the
 * caller's buffer, and the other parses the first open tag into a list. Decoding and number
 * parsing sit on top of these lookups.
 */
#include "xml/attrs.hpp"

#include "base/numtext.hpp"
#include "xml/spans.hpp"

namespace korvane::reader {
namespace {

bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_';
}

}  // namespace

std::optional<std::string> attr_string(const Ev& ev, std::string_view name) {
    if (const Attr* a = ev.attr(name)) return a->value_string();
    return std::nullopt;
}

std::optional<uint32_t> attr_u32(const Ev& ev, std::string_view name) {
    const Attr* a = ev.attr(name);
    if (a == nullptr) return std::nullopt;
    return parse_u32(a->value().view());
}

std::optional<std::string_view> xml_attr_raw(std::string_view text, std::string_view name) {
    // An empty name would be found at every position, so it is refused before the search.
    if (name.empty()) return std::nullopt;
    size_t from = 0;
    while (true) {
        size_t at = text.find(name, from);
        if (at == std::string_view::npos) return std::nullopt;
        from = at + 1;
        size_t end = at + name.size();
        // With name "id", the text r:id="a" id="b" is hit first inside r:id; the ':' before that
        // hit is a name byte, so the search goes on and returns b.
        if (at > 0 && is_name_byte(text[at - 1])) continue;
        if (end >= text.size() || is_name_byte(text[end])) continue;
        size_t i = end;
        while (i < text.size() && is_xml_space(text[i])) ++i;
        if (i >= text.size() || text[i] != '=') continue;
        ++i;
        while (i < text.size() && is_xml_space(text[i])) ++i;
        if (i >= text.size()) return std::nullopt;
        char q = text[i];
        if (q != '"' && q != '\'') continue;
        size_t close = text.find(q, i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        return text.substr(i + 1, close - i - 1);
    }
}

std::optional<std::string> xml_attr_value(std::string_view text, std::string_view name) {
    std::optional<std::string_view> raw = xml_attr_raw(text, name);
    if (!raw) return std::nullopt;
    return xml_unescape(*raw);
}

std::optional<std::string> span_attr_str(std::string_view fragment, std::string_view attribute) {
    auto t = find_next_open_tag(fragment, 0);
    if (!t) return std::nullopt;
    std::string_view attrs = t->self_closing(fragment) ? t->attrs_without_slash(fragment) : t->attrs(fragment);
    for (const Attr& a : parse_attrs(attrs))
        if (a.matches(attribute)) return a.value_string();
    return std::nullopt;
}

// A result of 0 may be a stored 0 or no usable value; a caller that must tell them apart needs
// span_attr_str.
uint32_t span_attr_u32(std::string_view fragment, std::string_view attribute) {
    auto v = span_attr_str(fragment, attribute);
    if (!v) return 0;
    return parse_u32(*v).value_or(0);
}

}  // namespace korvane::reader
