// The shared text steps of the part rewriters (see splice.hpp).
#include "xml/splice.hpp"

#include "base/numtext.hpp"

namespace korvane::reader::splice {

// A position at or past the end of the text is no boundary, so an opening that the text is cut off
// after does not count as found.
bool boundary_at(std::string_view text, size_t at, bool allow_slash) {
    if (at >= text.size()) return false;
    char c = text[at];
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '>' || (allow_slash && c == '/');
}

// Tests the first occurrence alone: with opening "<c", the text "<cols><c>" gives npos, because
// 'o' follows the first hit. The opening must lie wholly before `to`, but the byte after it is
// read from the full text and may stand at `to` itself.
size_t find_bounded(std::string_view text, std::string_view opening, size_t from, size_t to, bool allow_slash) {
    if (to > text.size()) to = text.size();
    if (from > to) return npos;
    size_t p = text.substr(0, to).find(opening, from);
    if (p == npos) return npos;
    return boundary_at(text, p + opening.size(), allow_slash) ? p : npos;
}

// Unlike find_bounded, this goes on past a longer name: "<c" in "<cols><c>" fails at 0 and is
// found at 6.
size_t find_named(std::string_view text, std::string_view opening, size_t from, size_t to) {
    if (to > text.size()) to = text.size();
    std::string_view window = text.substr(0, to);
    while (from <= to) {
        size_t p = window.find(opening, from);
        if (p == npos) return npos;
        size_t after = p + opening.size();
        if (after < text.size() && (is_xml_space(text[after]) || text[after] == '>' || text[after] == '/')) return p;
        from = p + 1;
    }
    return npos;
}

// The scan starts outside quotes, so `lt` must not lie inside a quoted value. In <c a="x>y"> from
// 0 the '>' at 7 is passed over and 10 is returned.
size_t tag_end(std::string_view text, size_t lt, size_t limit) {
    if (limit > text.size()) limit = text.size();
    char quote = 0;
    for (size_t i = lt; i < limit; ++i) {
        char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return npos;
}

// The tag must be cut right after its '>', and "/ >" does not count as self-closing.
bool tag_self_closing(std::string_view tag) { return tag.size() >= 2 && tag.substr(tag.size() - 2) == "/>"; }

// Walks the attributes one by one, so text inside another attribute's value is never taken for the
// name. The name is compared whole, prefix included. begin and end are offsets into `tag` that
// leave out the quotes: r in <c r="A1"> gives 6 and 8.
AttrValue find_attr(std::string_view tag, std::string_view name) {
    AttrValue r;
    size_t i = 1;  // past '<'
    const size_t n = tag.size();
    auto name_char = [](char c) { return !is_xml_space(c) && c != '=' && c != '>' && c != '/' && c != '"' && c != '\''; };
    while (i < n && name_char(tag[i])) ++i;  // element name
    for (;;) {
        while (i < n && is_xml_space(tag[i])) ++i;
        if (i >= n || tag[i] == '>' || tag[i] == '/') return r;  // Missing
        size_t name_begin = i;
        while (i < n && name_char(tag[i])) ++i;
        if (i == name_begin) {
            // A stray quote or '=' where a name should stand: skip the byte and read on.
            ++i;
            continue;
        }
        const bool wanted = tag.substr(name_begin, i - name_begin) == name;
        size_t j = i;
        while (j < n && is_xml_space(tag[j])) ++j;
        // Only the wanted attribute makes the tag Malformed; a defect in any other one is stepped
        // over.
        if (j >= n || tag[j] != '=') {
            if (wanted) {
                r.status = AttrStatus::Malformed;
                return r;
            }
            continue;  // a name without a value: read the next attribute from here
        }
        ++j;
        while (j < n && is_xml_space(tag[j])) ++j;
        if (j >= n || (tag[j] != '"' && tag[j] != '\'')) {
            if (wanted) {
                r.status = AttrStatus::Malformed;
                return r;
            }
            while (j < n && !is_xml_space(tag[j]) && tag[j] != '>') ++j;  // an unquoted value
            i = j;
            continue;
        }
        char q = tag[j];
        size_t close = tag.find(q, j + 1);
        // An open quote swallows the rest of the tag, so no later name can be read. The status
        // changes only when the value belongs to the wanted attribute.
        if (close == npos) {
            if (wanted) r.status = AttrStatus::Unterminated;
            return r;
        }
        if (wanted) {
            r.status = AttrStatus::Found;
            r.begin = j + 1;
            r.end = close;
            r.quote = q;
            return r;
        }
        i = close + 1;
    }
}

// The new attribute goes in just before the final "/>" or '>', so <c/> is split at 2. The value is
// copied as given, without escaping.
std::string insert_attr(std::string_view tag, std::string_view name, std::string_view value) {
    size_t at = tag_self_closing(tag) ? tag.size() - 2 : (tag.empty() ? 0 : tag.size() - 1);
    std::string out;
    out.reserve(tag.size() + name.size() + value.size() + 4);
    out.append(tag.substr(0, at));
    out += ' ';
    out.append(name);
    out += "=\"";
    out.append(value);
    out += '"';
    out.append(tag.substr(at));
    return out;
}

Result<std::string> set_attr(std::string_view tag, std::string_view name, std::string_view value,
                             const AttrMessages& messages, bool insert_missing) {
    AttrValue a = find_attr(tag, name);
    switch (a.status) {
        case AttrStatus::Found:
            // Only the bytes between the quotes change, so the tag keeps its own quote character
            // and `value` must suit it.
            return replace_range(tag, a.begin, a.end, value);
        case AttrStatus::Malformed:
            return fail(messages.malformed);
        case AttrStatus::Unterminated:
            return fail(messages.unterminated);
        case AttrStatus::Missing:
            break;
    }
    if (!insert_missing) return fail(messages.missing);
    return insert_attr(tag, name, value);
}

// Needs begin <= end <= text.size(). Equal offsets insert, and an empty replacement deletes.
std::string replace_range(std::string_view text, size_t begin, size_t end, std::string_view replacement) {
    std::string out;
    out.reserve(text.size() - (end - begin) + replacement.size());
    out.append(text.substr(0, begin));
    out.append(replacement);
    out.append(text.substr(end));
    return out;
}

// Collects the spans in text order without overlap. The first kind that fits at a '<' wins, so the
// order of `kinds` matters when openings are alike.
CountScan scan_counted(std::string_view text, const std::vector<CountedKind>& kinds) {
    CountScan scan;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lt = text.find('<', pos);
        if (lt == npos) break;
        const CountedKind* hit = nullptr;
        for (const CountedKind& k : kinds) {
            if (text.compare(lt, k.opening.size(), k.opening) != 0) continue;
            size_t after = lt + k.opening.size();
            // '/' is not accepted here, so <c/> is no hit for the opening "<c".
            if (after < text.size() && (is_xml_space(text[after]) || text[after] == '>')) {
                hit = &k;
                break;
            }
        }
        if (!hit) {
            pos = lt + 1;
            continue;
        }
        size_t close = text.find(hit->closing, lt + hit->opening.size());
        if (close == npos) {
            // Spans found before the unclosed element stay in the result.
            scan.unterminated = true;
            break;
        }
        size_t end = close + hit->closing.size();
        scan.found.push_back(Span{lt, end});
        // Going on after the closing text means that elements nested in a hit are not counted
        // separately.
        pos = end;
    }
    return scan;
}

std::string with_number(std::string_view prefix, uint64_t n, std::string_view suffix) {
    std::string out(prefix);
    append_uint(out, n);
    out.append(suffix);
    return out;
}

// Looks through the whole text, not just the root tag, and compares the raw value with `uri`
// without decoding it. A default declaration, xmlns="...", adds the empty string as its prefix.
std::set<std::string> namespace_prefixes(std::string_view text, std::string_view uri) {
    std::set<std::string> prefixes;
    size_t pos = 0;
    while ((pos = text.find("xmlns", pos)) != npos) {
        size_t i = pos + 5;
        // Moving on before any check lets each `continue` below resume past this "xmlns" instead
        // of finding it again.
        pos = i;
        std::string prefix;
        if (i < text.size() && text[i] == ':') {
            size_t b = ++i;
            while (i < text.size() && !is_xml_space(text[i]) && text[i] != '=' && text[i] != '>' && text[i] != '/') ++i;
            prefix.assign(text.substr(b, i - b));
            // Without this, "xmlns:=" would pass for a default declaration.
            if (prefix.empty()) continue;
        }
        while (i < text.size() && is_xml_space(text[i])) ++i;
        if (i >= text.size() || text[i] != '=') continue;
        ++i;
        while (i < text.size() && is_xml_space(text[i])) ++i;
        if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) continue;
        size_t close = text.find(text[i], i + 1);
        if (close == npos) break;
        if (text.substr(i + 1, close - i - 1) == uri) prefixes.insert(prefix);
        pos = close + 1;
    }
    return prefixes;
}

}  // namespace korvane::reader::splice
