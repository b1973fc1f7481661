// The shared text steps of the package part rewriters: finding an element's start tag by its
// opening text, the boundary test after a name, counting repeated elements, the end of a start
// tag, reading and setting one attribute inside a tag, and splicing edited element copies back.
//
// Nothing here parses a part as XML: every step is a byte search over the part text, so every
// byte outside the ranges a rewriter replaces stays as it was. Tags are still read the way an
// XML reader reads them where that matters for safety: a tag ends at the first '>' outside a
// quoted value, and an attribute is found by its whole name at an attribute position, with
// white space allowed around '='. All searched patterns are ASCII, so every offset lies on a
// character boundary of the UTF-8 text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <set>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "xml/scanner.hpp"

namespace korvane::reader::splice {

inline constexpr size_t npos = std::string_view::npos;

using reader::is_xml_space;

// The byte at `at` exists and is TAB, LF, FF, CR, space or '>' (and '/' when allow_slash).
bool boundary_at(std::string_view text, size_t at, bool allow_slash = false);

// The first occurrence of `opening` in [from, to) when the byte after it passes the boundary
// test; npos when there is none or the first occurrence fails the test (later occurrences are
// not looked at).
size_t find_bounded(std::string_view text, std::string_view opening, size_t from = 0, size_t to = npos,
                    bool allow_slash = false);

// The first occurrence of `opening` in [from, to) whose next byte is XML white space, '>' or
// '/': the element of that whole name, never a longer name that begins the same way.
size_t find_named(std::string_view text, std::string_view opening, size_t from = 0, size_t to = npos);

// Offset of the '>' that ends the start tag whose '<' is at `lt`: the first '>' outside a
// quoted value, before `limit`; npos when there is none.
size_t tag_end(std::string_view text, size_t lt, size_t limit = npos);

// Whether a tag text (from '<' to its '>') ends with "/>".
bool tag_self_closing(std::string_view tag);

// Where an attribute value lies inside a tag text.
enum class AttrStatus { Found, Missing, Malformed, Unterminated };
struct AttrValue {
    AttrStatus status = AttrStatus::Missing;
    size_t begin = 0;  // first byte of the value
    size_t end = 0;    // offset of the closing quote
    char quote = '"';
};

// The attribute `name` of a tag text, matched by its whole name after the element name, white
// space allowed around '='. Malformed: no '=' or no quote after it; Unterminated: no closing
// quote of the same kind inside the tag text.
AttrValue find_attr(std::string_view tag, std::string_view name);

// The three message texts of one attribute lookup.
struct AttrMessages {
    std::string missing;
    std::string malformed;
    std::string unterminated;
};

// The tag text with the value of `name` replaced by `value` (quotes kept as found); when the
// attribute is absent and insert_missing is set, ` name="value"` goes before the tag's "/>" or
// its final '>'; absent otherwise: the missing message.
Result<std::string> set_attr(std::string_view tag, std::string_view name, std::string_view value,
                             const AttrMessages& messages, bool insert_missing);

// The tag text with ` name="value"` inserted before its "/>" or, when not self-closing, before
// its final '>'.
std::string insert_attr(std::string_view tag, std::string_view name, std::string_view value);

// text[0, begin) + replacement + text[end, ...).
std::string replace_range(std::string_view text, size_t begin, size_t end, std::string_view replacement);

// A byte range [begin, end) of a text.
struct Span {
    size_t begin = 0;
    size_t end = 0;
};

// One kind of counted element: its opening ("<c:ser") and closing tag ("</c:ser>").
struct CountedKind {
    std::string_view opening;
    std::string_view closing;
};

// The counted elements of a text in document order. From the current position the nearest
// opening of any kind whose next byte is XML white space or '>' starts an element, which ends
// after the first closing tag of its kind found after it; the next search starts there. An
// opening without its closing tag ends the scan with `unterminated` set.
struct CountScan {
    std::vector<Span> found;
    bool unterminated = false;
};
CountScan scan_counted(std::string_view text, const std::vector<CountedKind>& kinds);

// Applies edits keyed by the ordinal of a counted element. `edits` holds (ordinal, edit) pairs in
// descending ordinal order; each is applied to its element's text with `fn(ordinal, edit,
// element)`. The first failure ends the rewrite: an ordinal beyond the found elements fails with
// the unterminated message when the scan stopped at an unterminated element, else with
// out_of_range(ordinal). The result equals applying the edits one by one in that order, each
// locating its element again: an edit changes nothing outside its own element.
template <class Edits, class Fn, class OutOfRange>
Result<std::string> rewrite_counted(std::string_view text, const CountScan& scan, const Edits& edits,
                                    std::string_view unterminated, OutOfRange&& out_of_range, Fn&& fn) {
    std::vector<std::pair<size_t, std::string>> replaced;  // element number -> new text
    replaced.reserve(edits.size());
    for (const auto& [ordinal, edit] : edits) {
        if (ordinal >= scan.found.size()) {
            if (scan.unterminated) return fail(std::string(unterminated));
            return fail(out_of_range(ordinal));
        }
        const Span s = scan.found[ordinal];
        auto changed = fn(ordinal, edit, text.substr(s.begin, s.end - s.begin));
        if (!changed) return fail(std::move(changed.error()));
        replaced.emplace_back(static_cast<size_t>(ordinal), std::move(*changed));
    }
    std::string out;
    size_t extra = 0;
    for (const auto& r : replaced) extra += r.second.size();
    out.reserve(text.size() + extra);
    size_t pos = 0;
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
        const Span s = scan.found[it->first];
        out.append(text.substr(pos, s.begin - pos));
        out.append(it->second);
        pos = s.end;
    }
    out.append(text.substr(pos));
    return out;
}

// The entries of an ordered map in descending key order, as a vector of (key, value) pairs.
template <class Map>
auto descending(const Map& map) {
    std::vector<std::pair<typename Map::key_type, typename Map::mapped_type>> v(map.rbegin(), map.rend());
    return v;
}

// The prefixes that the text binds to the namespace `uri` ("" for the default namespace),
// from every xmlns or xmlns:p attribute anywhere in the text whose value equals uri exactly.
std::set<std::string> namespace_prefixes(std::string_view text, std::string_view uri);

// "{prefix}{n}{suffix}" with n in decimal.
std::string with_number(std::string_view prefix, uint64_t n, std::string_view suffix);

}  // namespace korvane::reader::splice
