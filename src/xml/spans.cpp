#include "xml/spans.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "base/unicode.hpp"
#include "xml/scanner.hpp"
#include "xml/splice.hpp"
#include "xml/text.hpp"

namespace korvane::reader {
namespace {

std::string close_tag(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 3);
    out += "</";
    out.append(name);
    out += '>';
    return out;
}

// local_name(name) == tag without scanning the whole name for ':' (names of malformed parts
// can be very long, and the search tests one per candidate '<').
bool local_name_is(std::string_view name, std::string_view tag) {
    if (!name.ends_with(tag) || tag.find(':') != std::string_view::npos) return false;
    return name.size() == tag.size() || name[name.size() - tag.size() - 1] == ':';
}

}  // namespace

bool OpenTag::self_closing(std::string_view text) const {
    std::string_view a = unicode::trim_end(attrs(text));
    return !a.empty() && a.back() == '/';
}

std::string_view OpenTag::attrs_without_slash(std::string_view text) const {
    std::string_view a = attrs(text);
    std::string_view t = unicode::trim_end(a);
    if (!t.empty() && t.back() == '/') return t.substr(0, t.size() - 1);
    return a;
}

namespace {

// Finds open tags for a search that moves forward through one text, as find_raw_element does
// when it passes over a tag of another name and goes on from that tag's start + 1. Every '<'
// is then a candidate, also those inside a tag's name or attribute text (comments and
// malformed parts can hold millions of them), and scanning each candidate's name and quoted
// runs afresh would take quadratic time. Two facts keep the search linear with the same
// results: candidates inside one name share its terminator, and a quote scan that starts at
// a position where an earlier scan was outside quotes follows that scan's path to the same
// '>'. Scans that start in different quote states never meet again, so at most three paths
// (outside quotes, in '"', in '\'') are worth remembering.
class TagFinder {
public:
    explicit TagFinder(std::string_view text) : text_(text) {}

    std::optional<OpenTag> next(size_t from) {
        size_t pos = from;
        while (pos < text_.size()) {
            size_t lt = text_.find('<', pos);
            if (lt == std::string_view::npos || lt + 1 >= text_.size()) return std::nullopt;
            char c = text_[lt + 1];
            if (c == '/' || c == '?' || c == '!') {
                pos = lt + 1;
                continue;
            }
            size_t i = name_terminator(lt + 1);
            if (i == text_.size()) return std::nullopt;
            size_t gt = closing_gt(i);
            if (gt == text_.size()) return std::nullopt;
            return OpenTag{lt, gt - i, text_.substr(lt + 1, i - lt - 1)};
        }
        return std::nullopt;
    }

private:
    static bool ends_name(char c) {
        return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '/' || c == '>';
    }

    // First name terminator at or after `from` (text size when none).
    size_t name_terminator(size_t from) {
        if (from >= last_name_from_ && from <= last_terminator_ && last_terminator_ != kNone) return last_terminator_;
        size_t i = from;
        while (i < text_.size() && !ends_name(text_[i])) ++i;
        last_name_from_ = from;
        last_terminator_ = i;
        return i;
    }

    // A remembered quote scan: it started outside quotes at `start` and found its '>' at
    // `gt`; `toggles` lists where its quote state changed and the state after the change.
    struct Path {
        size_t start = kNone;
        size_t gt = kNone;
        std::vector<std::pair<size_t, char>> toggles;

        bool covers(size_t s) const { return start != kNone && start <= s && s <= gt; }
        char state_before(size_t s) const {
            auto it = std::lower_bound(toggles.begin(), toggles.end(), std::pair<size_t, char>{s, '\0'});
            return it == toggles.begin() ? '\0' : std::prev(it)->second;
        }
    };

    // The first '>' at or after `from` outside quoted runs ('"' or '\'' opens a run that the
    // same character ends), scanning from outside quotes; text size when none.
    size_t closing_gt(size_t from) {
        for (const Path& p : paths_)
            if (p.covers(from) && p.state_before(from) == '\0') return p.gt;
        Path* slot = &paths_[0];
        for (Path& p : paths_)
            if (!p.covers(from)) {
                slot = &p;
                break;
            }
        slot->toggles.clear();
        char quote = 0;
        size_t j = from;
        for (; j < text_.size(); ++j) {
            char ch = text_[j];
            if (quote) {
                if (ch == quote) {
                    quote = 0;
                    slot->toggles.emplace_back(j, '\0');
                }
            } else if (ch == '"' || ch == '\'') {
                quote = ch;
                slot->toggles.emplace_back(j, ch);
            } else if (ch == '>') {
                break;
            }
        }
        if (j == text_.size()) {
            slot->start = kNone;  // no '>': the search ends here, nothing to remember
            return j;
        }
        slot->start = from;
        slot->gt = j;
        return j;
    }

    static constexpr size_t kNone = static_cast<size_t>(-1);
    std::string_view text_;
    size_t last_name_from_ = kNone;
    size_t last_terminator_ = kNone;
    std::array<Path, 3> paths_;
};

}  // namespace

std::optional<OpenTag> find_next_open_tag(std::string_view text, size_t from) {
    return TagFinder(text).next(from);
}

std::optional<ElementSpan> find_raw_element(std::string_view text, std::string_view tag, size_t from) {
    TagFinder finder(text);
    size_t pos = from;
    while (auto t = finder.next(pos)) {
        if (!local_name_is(t->name, tag)) {
            pos = t->start + 1;
            continue;
        }
        size_t after = t->gt() + 1;
        if (t->self_closing(text)) return ElementSpan{t->start, after};
        std::string close = close_tag(t->name);
        size_t c = text.find(close, after);
        if (c == std::string_view::npos) return std::nullopt;
        return ElementSpan{t->start, c + close.size()};
    }
    return std::nullopt;
}

std::optional<std::string> extract_raw_element(std::string_view text, std::string_view tag) {
    if (text.find(tag) == std::string_view::npos) return std::nullopt;
    if (auto span = find_raw_element(text, tag)) return std::string(span->in(text));
    return std::nullopt;
}

namespace {

std::vector<std::string> all_elements(std::string_view text, std::string_view tag) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (auto span = find_raw_element(text, tag, pos)) {
        out.emplace_back(span->in(text));
        pos = span->end;
    }
    return out;
}

}  // namespace

std::vector<std::string> extract_all_raw_elements(std::string_view text, std::string_view tag) {
    if (text.find(tag) == std::string_view::npos) return {};
    return all_elements(text, tag);
}

std::vector<std::string> extract_records(std::string_view text, std::string_view container,
                                         std::string_view record) {
    auto c = extract_raw_element(text, container);
    if (!c) return {};
    return all_elements(*c, record);
}

std::optional<std::string> extract_root_attrs(std::string_view text, std::string_view root) {
    auto t = find_next_open_tag(text, 0);
    if (!t || local_name(t->name) != root) return std::nullopt;
    std::string_view a = unicode::trim(t->attrs(text));
    if (!a.empty() && a.back() == '/') a = unicode::trim_end(a.substr(0, a.size() - 1));
    if (a.empty()) return std::nullopt;
    return std::string(a);
}

bool root_tag_has_rid(std::string_view text) {
    auto t = find_next_open_tag(text, 0);
    if (!t) return false;
    for (const Attr& a : parse_attrs(t->attrs(text)))
        if (a.matches("id")) return true;
    return false;
}

std::vector<std::string> relationship_ids(std::string_view rels_text) {
    std::vector<std::string> ids;
    XmlIter it(rels_text);
    while (const Ev* ev = it.next_ev()) {
        if (!ev->is_tag() || !ev->is("Relationship")) continue;
        if (const Attr* id = ev->attr("Id")) ids.push_back(id->value_string());
    }
    return ids;
}

std::optional<std::string> ensure_r_prefix_bound(std::string_view root_attrs) {
    for (const Attr& a : parse_attrs(root_attrs)) {
        if (a.key != "xmlns:r") continue;
        if (a.value() == kRelationshipsNamespace) return std::string(root_attrs);
        return std::nullopt;
    }
    std::string out(root_attrs);
    out += " xmlns:r=\"";
    out.append(kRelationshipsNamespace);
    out += '"';
    return out;
}

std::string without_attr(std::string_view el, std::string_view local) {
    const auto tag = find_next_open_tag(el, 0);
    if (!tag) return std::string(el);
    const bool self_closing = tag->self_closing(el);
    std::string out = "<";
    out += tag->name;
    for (const auto& a : parse_attrs(self_closing ? tag->attrs_without_slash(el) : tag->attrs(el))) {
        if (a.local() == local) continue;
        out += ' ';
        out += a.key;
        out += "=\"";
        append_xml_escaped_attr(out, a.value().view());
        out += '"';
    }
    if (self_closing) out += "/>";
    else out += el.substr(tag->gt());
    return out;
}

std::string with_attr(std::string_view element, std::string_view attr, std::string_view value) {
    auto t = find_next_open_tag(element, 0);
    if (!t) return std::string(element);
    bool self_closing = t->self_closing(element);
    std::string_view attr_text = self_closing ? t->attrs_without_slash(element) : t->attrs(element);
    // An attribute of the same local name is replaced whatever its prefix; comparing local
    // names on both sides keeps a prefixed `attr` ("r:id") from being written twice.
    std::string_view wanted = local_name(attr);
    std::string out;
    out.reserve(element.size() + attr.size() + value.size() + 8);
    out += '<';
    out.append(t->name);
    for (const Attr& a : parse_attrs(attr_text)) {
        if (a.local() == wanted) continue;
        out += ' ';
        out.append(a.key);
        out += "=\"";
        append_xml_escaped_attr(out, a.value());
        out += '"';
    }
    out += ' ';
    out.append(attr);
    out += "=\"";
    append_xml_escaped_attr(out, value);
    out += '"';
    if (self_closing) {
        out += "/>";
    } else {
        out.append(element.substr(t->gt()));
    }
    return out;
}

std::string insert_before_close(std::string_view text, std::string_view insert) {
    auto t = find_next_open_tag(text, 0);
    if (!t) return std::string(text);
    if (t->self_closing(text)) {
        std::string out;
        out += '<';
        out.append(t->name);
        out.append(t->attrs_without_slash(text));
        out += '>';
        out.append(insert);
        out += close_tag(t->name);
        return out;
    }
    size_t at = text.rfind(close_tag(t->name));
    if (at == std::string_view::npos) return std::string(text);
    return splice::replace_range(text, at, at, insert);
}

std::string with_child(std::string_view text, std::string_view tag, const std::optional<std::string_view>& child) {
    std::optional<ElementSpan> old;
    if (text.find(tag) != std::string_view::npos) old = find_raw_element(text, tag);
    if (old) return splice::replace_range(text, old->begin, old->end, child ? *child : std::string_view{});
    if (child) return insert_before_close(text, *child);
    return std::string(text);
}

std::string with_ordered_child(std::string_view text, std::string_view tag,
                               std::span<const std::string_view> order,
                               const std::optional<std::string_view>& child) {
    if (!child) return with_child(text, tag, child);
    if (text.find(tag) != std::string_view::npos) {
        if (auto old = find_raw_element(text, tag)) return splice::replace_range(text, old->begin, old->end, *child);
    }
    size_t k = 0;
    while (k < order.size() && order[k] != tag) ++k;
    if (k == order.size()) return insert_before_close(text, *child);
    for (++k; k < order.size(); ++k) {
        if (text.find(order[k]) == std::string_view::npos) continue;
        if (auto next = find_raw_element(text, order[k])) return splice::replace_range(text, next->begin, next->begin, *child);
    }
    return insert_before_close(text, *child);
}

}  // namespace korvane::reader
