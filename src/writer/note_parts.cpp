// The cell notes of a sheet after its rows or columns were inserted or deleted: the comments
// part names each note's cell in a ref attribute, the VML drawing that shows the notes
// names it again (0-based x:Row and x:Column) with the box's place in x:Anchor, and a
// threaded comments part names the cell of each comment of a thread (whose note is its
// legacy twin) in a ref attribute too. All follow the cells; a note whose cell was deleted
// leaves every part. The form controls that the same VML drawing places (check boxes, list
// boxes) follow too, with the cells they link in the drawing and in their properties parts.
// Every byte outside the changed values stays as it was. Notes of cells cut onto another sheet
// join that sheet's parts: their elements are appended to its comments part, its VML drawing
// and its threaded comments part.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

#include "reader/reader.hpp"
#include "xml/scanner.hpp"
#include "xml/spans.hpp"
#include "xml/text.hpp"
#include "xml/unescape.hpp"
#include "types/a1.hpp"
#include "writer/part_rewriters.hpp"

namespace korvane::writer {
namespace {

// The byte span of an attribute's value (between its quotes) in the tag at `tag` of `text`.
std::optional<std::pair<size_t, size_t>> attr_value_span(std::string_view text, const reader::OpenTag& tag,
                                                         std::string_view local) {
    for (const auto& a : reader::parse_attrs(tag.attrs_without_slash(text)))
        if (a.local() == local) return std::pair{size_t(a.raw.data() - text.data()), a.raw.size()};
    return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal element value with white space around it.
std::optional<int64_t> number_in(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    int64_t v = 0;
    if (s.empty() || !is_digit(s.front())) return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// The content span of the first element of local name `name` in `text` (none when absent or
// self-closing).
std::optional<std::pair<size_t, size_t>> content_span(std::string_view text, std::string_view name) {
    const auto el = reader::find_raw_element(text, name);
    if (!el) return std::nullopt;
    const auto tag = reader::find_next_open_tag(text, el->begin);
    if (!tag || tag->self_closing(text)) return std::nullopt;
    const size_t begin = tag->gt() + 1;
    const size_t end = text.rfind("</", el->end - 1);
    if (end == std::string_view::npos || end < begin) return std::nullopt;
    return std::pair{begin, end - begin};
}

// The anchor's eight numbers (left column, its offset, top row, its offset, right column, its
// offset, bottom row, its offset) with the columns moved by `d_col` and the rows by `d_row`;
// the separators stay as written. None when the text does not hold eight numbers.
std::optional<std::string> moved_anchor(std::string_view anchor, int64_t d_row, int64_t d_col) {
    std::string out;
    int field = 0;
    for (size_t i = 0; i < anchor.size();) {
        if (!is_digit(anchor[i])) {
            out += anchor[i++];
            continue;
        }
        size_t j = i;
        while (j < anchor.size() && is_digit(anchor[j])) ++j;
        auto v = number_in(anchor.substr(i, j - i));
        if (!v || field >= 8) return std::nullopt;
        if (field == 0 || field == 4) *v += d_col;
        if (field == 2 || field == 6) *v += d_row;
        out += std::to_string(std::max<int64_t>(*v, 0));
        ++field;
        i = j;
    }
    if (field != 8) return std::nullopt;
    return out;
}

// Replaces spans of `text` (sorted, not overlapping) by new texts.
std::string spliced(std::string_view text, const std::vector<std::tuple<size_t, size_t, std::string>>& edits) {
    std::string out;
    size_t at = 0;
    for (const auto& [begin, len, with] : edits) {
        out += text.substr(at, begin - at);
        out += with;
        at = begin + len;
    }
    out += text.substr(at);
    return out;
}

// Whether a VML shape is a note's (its client data of object type Note).
bool is_note(std::string_view shape) {
    const auto data = reader::find_raw_element(shape, "ClientData");
    if (!data) return false;
    const auto tag = reader::find_next_open_tag(shape, data->begin);
    const auto type = tag ? attr_value_span(shape, *tag, "ObjectType") : std::nullopt;
    return type && shape.substr(type->first, type->second) == "Note";
}

// One note shape of a VML drawing after the edits: none when its cell was deleted; the shape
// unchanged when it is not a note or does not say its cell.
std::optional<std::string> moved_note_shape(std::string_view shape, const NoteCellMove& move) {
    const auto data = reader::find_raw_element(shape, "ClientData");
    if (!data) return std::string(shape);
    const auto data_tag = reader::find_next_open_tag(shape, data->begin);
    const auto type = data_tag ? attr_value_span(shape, *data_tag, "ObjectType") : std::nullopt;
    if (!type || shape.substr(type->first, type->second) != "Note") return std::string(shape);
    const std::string_view client = data->in(shape);
    const auto row_span = content_span(client, "Row");
    const auto col_span = content_span(client, "Column");
    if (!row_span || !col_span) return std::string(shape);
    const auto row = number_in(client.substr(row_span->first, row_span->second));
    const auto col = number_in(client.substr(col_span->first, col_span->second));
    if (!row || !col || *row >= UINT32_MAX || *col >= UINT32_MAX) return std::string(shape);
    const auto to = move(uint32_t(*row + 1), uint32_t(*col + 1));
    if (!to) return std::nullopt;
    const int64_t d_row = int64_t(to->first) - 1 - *row, d_col = int64_t(to->second) - 1 - *col;
    if (d_row == 0 && d_col == 0) return std::string(shape);
    std::vector<std::tuple<size_t, size_t, std::string>> edits;
    const size_t base = data->begin;
    edits.emplace_back(base + row_span->first, row_span->second, std::to_string(to->first - 1));
    edits.emplace_back(base + col_span->first, col_span->second, std::to_string(to->second - 1));
    if (const auto anchor_span = content_span(client, "Anchor"))
        if (auto anchor = moved_anchor(client.substr(anchor_span->first, anchor_span->second), d_row, d_col))
            edits.emplace_back(base + anchor_span->first, anchor_span->second, std::move(*anchor));
    std::sort(edits.begin(), edits.end(),
              [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    return spliced(shape, edits);
}

// The anchor's eight numbers with each corner (0-based column and row, fields 0 and 2, 4 and
// 6) placed by `marker`; the offsets and separators stay as written. None when the text does
// not hold eight numbers.
std::optional<std::string> placed_anchor(std::string_view anchor, const ControlMoves& controls) {
    std::vector<std::pair<size_t, size_t>> spans;
    std::vector<int64_t> values;
    for (size_t i = 0; i < anchor.size();) {
        if (!is_digit(anchor[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < anchor.size() && is_digit(anchor[j])) ++j;
        auto v = number_in(anchor.substr(i, j - i));
        if (!v || values.size() >= 8 || *v >= int64_t(UINT32_MAX)) return std::nullopt;
        spans.emplace_back(i, j - i);
        values.push_back(*v);
        i = j;
    }
    if (values.size() != 8) return std::nullopt;
    for (size_t corner : {size_t(0), size_t(4)}) {
        const auto [row, col] = controls.marker(uint32_t(values[corner + 2] + 1), uint32_t(values[corner] + 1));
        values[corner] = int64_t(col) - 1;
        values[corner + 2] = int64_t(row) - 1;
    }
    std::vector<std::tuple<size_t, size_t, std::string>> edits;
    for (size_t k = 0; k < 8; ++k) edits.emplace_back(spans[k].first, spans[k].second, std::to_string(values[k]));
    return spliced(anchor, edits);
}

// One control shape of a VML drawing (any client data but a note's) after the edits: its
// anchor placed by the markers, its cell link and list range moved, or left out when their
// cells were deleted.
std::string moved_control_shape(std::string_view shape, const ControlMoves& controls) {
    const auto data = reader::find_raw_element(shape, "ClientData");
    if (!data) return std::string(shape);
    const std::string_view client = data->in(shape);
    const size_t base = data->begin;
    std::vector<std::tuple<size_t, size_t, std::string>> edits;
    if (const auto span = content_span(client, "Anchor"))
        if (auto anchor = placed_anchor(client.substr(span->first, span->second), controls))
            edits.emplace_back(base + span->first, span->second, std::move(*anchor));
    for (std::string_view name : {"FmlaLink", "FmlaRange"}) {
        const auto el = reader::find_raw_element(client, name);
        const auto span = content_span(client, name);
        if (!el || !span) continue;
        const std::string link = reader::xml_unescape(client.substr(span->first, span->second));
        auto moved = controls.link(link);
        if (!moved) edits.emplace_back(base + el->begin, el->end - el->begin, std::string());
        else if (*moved != link) edits.emplace_back(base + span->first, span->second, reader::xml_escape(*moved));
    }
    std::sort(edits.begin(), edits.end(),
              [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    return spliced(shape, edits);
}

}  // namespace

std::string moved_comments_part(std::string_view text, const NoteCellMove& move, std::string_view element) {
    std::vector<std::tuple<size_t, size_t, std::string>> edits;
    for (size_t pos = 0;;) {
        const auto el = reader::find_raw_element(text, element, pos);
        if (!el) break;
        pos = el->end;
        const auto tag = reader::find_next_open_tag(text, el->begin);
        const auto ref = tag ? attr_value_span(text, *tag, "ref") : std::nullopt;
        if (!ref) continue;
        // A ref the reader does not take as one cell is left as it is, as the model never held it.
        const auto cell = reader::comment_ref_cell(text.substr(ref->first, ref->second));
        if (!cell) continue;
        const auto to = move(cell->row, cell->col);
        if (!to) {
            edits.emplace_back(el->begin, el->end - el->begin, std::string());
        } else if (*to != std::pair{cell->row, cell->col}) {
            edits.emplace_back(ref->first, ref->second, types::cell_name(to->first, to->second));
        }
    }
    if (edits.empty()) return std::string(text);
    return spliced(text, edits);
}

MovedNotes moved_vml_notes(std::string_view text, const NoteCellMove& move, const ControlMoves* controls) {
    MovedNotes out;
    // Every client-data record of the drawing, whatever shape element holds it, is a note's.
    for (size_t pos = 0;;) {
        const auto data = reader::find_raw_element(text, "ClientData", pos);
        if (!data) break;
        pos = data->end;
        const auto tag = reader::find_next_open_tag(text, data->begin);
        const auto type = tag ? attr_value_span(text, *tag, "ObjectType") : std::nullopt;
        if (!type || text.substr(type->first, type->second) != "Note") out.notes_only = false;
    }
    std::vector<std::tuple<size_t, size_t, std::string>> edits;
    for (size_t pos = 0;;) {
        const auto el = reader::find_raw_element(text, "shape", pos);
        if (!el) break;
        pos = el->end;
        const std::string_view shape = el->in(text);
        auto moved = moved_note_shape(shape, move);
        if (controls && moved && *moved == shape && !is_note(shape)) moved = moved_control_shape(shape, *controls);
        if (!moved) {
            edits.emplace_back(el->begin, el->end - el->begin, std::string());
        } else if (*moved != shape) {
            edits.emplace_back(el->begin, el->end - el->begin, std::move(*moved));
        }
    }
    out.text = edits.empty() ? std::string(text) : spliced(text, edits);
    return out;
}

std::string moved_control_props(std::string_view text, const ControlMoves& controls) {
    const auto tag = reader::find_next_open_tag(text, 0);
    if (!tag || reader::local_name(tag->name) != "formControlPr") return std::string(text);
    std::string out(text);
    for (std::string_view name : {"fmlaLink", "fmlaRange"}) {
        std::optional<std::string> link;
        for (const auto& a : reader::parse_attrs(tag->attrs_without_slash(text)))
            if (a.local() == name) link = a.value_string();
        if (!link) continue;
        auto moved = controls.link(*link);
        if (moved && *moved == *link) continue;
        // The root element keeps what stands before it (the XML declaration).
        const size_t root = reader::find_next_open_tag(out, 0)->start;
        const std::string element = moved ? reader::with_attr(std::string_view(out).substr(root), name, *moved)
                                          : reader::without_attr(std::string_view(out).substr(root), name);
        out = out.substr(0, root) + element;
    }
    return out;
}

namespace {

// The open tag of `element` with the namespace declarations of `root_tag` (the open tag of the
// part it comes from) that it does not make itself: the element keeps its prefixes' meaning
// in a part whose root declares other ones.
std::string with_namespaces_of(std::string_view element, std::string_view root_tag) {
    const auto root = reader::find_next_open_tag(root_tag, 0);
    const auto tag = reader::find_next_open_tag(element, 0);
    if (!root || !tag) return std::string(element);
    std::set<std::string, std::less<>> own;
    for (const auto& a : reader::parse_attrs(tag->attrs_without_slash(element))) own.emplace(a.key);
    std::string added;
    for (const auto& a : reader::parse_attrs(root->attrs_without_slash(root_tag))) {
        if (a.key != "xmlns" && !a.key.starts_with("xmlns:")) continue;
        if (own.contains(a.key)) continue;
        added += ' ';
        added += a.key;
        added += "=\"";
        added += reader::xml_escape_attr(a.value_string());
        added += '"';
    }
    if (added.empty()) return std::string(element);
    std::string out(element);
    out.insert(tag->name_end(), added);
    return out;
}

// Every element of local name `name` in `text` (document order, an element's own nested
// same-named ones not listed apart).
std::vector<std::string_view> elements_named(std::string_view text, std::string_view name) {
    std::vector<std::string_view> out;
    for (size_t pos = 0;;) {
        const auto el = reader::find_raw_element(text, name, pos);
        if (!el) break;
        pos = el->end;
        out.push_back(el->in(text));
    }
    return out;
}

// `text` with `insert` placed at the end of the first element of local name `name` (a
// self-closing one opened); none when there is no such element.
std::optional<std::string> appended_in(std::string_view text, std::string_view name, std::string_view insert) {
    const auto el = reader::find_raw_element(text, name);
    if (!el) return std::nullopt;
    const auto tag = reader::find_next_open_tag(text, el->begin);
    if (!tag) return std::nullopt;
    std::string out;
    if (tag->self_closing(text)) {
        const std::string_view attrs = tag->attrs_without_slash(text);
        out += text.substr(0, tag->name_end());
        out += attrs;
        out += '>';
        out += insert;
        out += "</";
        out += tag->name;
        out += '>';
        out += text.substr(el->end);
        return out;
    }
    const size_t close = text.rfind("</", el->end - 1);
    if (close == std::string_view::npos || close < tag->gt()) return std::nullopt;
    out += text.substr(0, close);
    out += insert;
    out += text.substr(close);
    return out;
}

// The content of an element (between its open tag and its close tag; empty when self-closing).
std::string_view content_of(std::string_view element) {
    const auto tag = reader::find_next_open_tag(element, 0);
    if (!tag || tag->self_closing(element)) return {};
    const size_t close = element.rfind("</");
    if (close == std::string_view::npos || close < tag->gt() + 1) return {};
    return element.substr(tag->gt() + 1, close - tag->gt() - 1);
}

std::string_view root_tag_of(std::string_view text) {
    const auto root = reader::find_next_open_tag(text, 0);
    return root ? text.substr(root->start, root->gt() + 1 - root->start) : std::string_view();
}

// The numbers of the shape ids "_x0000_s{N}" a VML drawing uses.
std::set<uint64_t> vml_shape_numbers(std::string_view text) {
    std::set<uint64_t> out;
    constexpr std::string_view kStem = "_x0000_s";
    for (size_t at = text.find(kStem); at != std::string_view::npos; at = text.find(kStem, at + 1)) {
        size_t end = at + kStem.size();
        while (end < text.size() && is_digit(text[end])) ++end;
        if (auto n = number_in(text.substr(at + kStem.size(), end - at - kStem.size()))) out.insert(uint64_t(*n));
    }
    return out;
}

// The value of the attribute `local` of the first open tag of `element`.
std::optional<std::string> first_tag_attr(std::string_view element, std::string_view local) {
    const auto tag = reader::find_next_open_tag(element, 0);
    if (!tag) return std::nullopt;
    for (const auto& a : reader::parse_attrs(tag->attrs_without_slash(element)))
        if (a.local() == local) return a.value_string();
    return std::nullopt;
}

}  // namespace

bool part_holds(std::string_view part_text, std::string_view element) {
    return reader::find_raw_element(part_text, element).has_value();
}

std::string comments_with_arrivals(std::string_view target, std::string_view arriving) {
    // The target's authors, extended by those of the arriving notes it lacks.
    std::vector<std::string> authors;
    for (std::string_view a : elements_named(target, "author")) authors.push_back(reader::xml_unescape(content_of(a)));
    std::vector<std::string> arriving_authors;
    for (std::string_view a : elements_named(arriving, "author"))
        arriving_authors.push_back(reader::xml_unescape(content_of(a)));
    std::string new_authors, comments;
    const std::string_view arriving_root = root_tag_of(arriving);
    for (std::string_view c : elements_named(arriving, "comment")) {
        std::string element = with_namespaces_of(c, arriving_root);
        if (auto id = first_tag_attr(c, "authorId")) {
            const auto n = number_in(*id);
            if (n && size_t(*n) < arriving_authors.size()) {
                const std::string& name = arriving_authors[size_t(*n)];
                auto at = std::find(authors.begin(), authors.end(), name);
                if (at == authors.end()) {
                    authors.push_back(name);
                    new_authors += "<author>" + reader::xml_escape(name) + "</author>";
                    at = authors.end() - 1;
                }
                element = reader::with_attr(element, "authorId", std::to_string(at - authors.begin()));
            }
        }
        comments += element;
    }
    std::string out(target);
    if (!new_authors.empty()) {
        if (auto next = appended_in(out, "authors", new_authors)) out = std::move(*next);
        else if (auto root = reader::find_next_open_tag(out, 0)) out.insert(root->gt() + 1, "<authors>" + new_authors + "</authors>");
    }
    if (comments.empty()) return out;
    if (auto next = appended_in(out, "commentList", comments)) return std::move(*next);
    return reader::insert_before_close(out, "<commentList>" + comments + "</commentList>");
}

std::string threads_with_arrivals(std::string_view target, std::string_view arriving) {
    std::string threads;
    const std::string_view arriving_root = root_tag_of(arriving);
    for (std::string_view t : elements_named(arriving, "threadedComment")) threads += with_namespaces_of(t, arriving_root);
    if (threads.empty()) return std::string(target);
    return reader::insert_before_close(target, threads);
}

std::string vml_with_arrivals(std::string_view target, std::string_view arriving) {
    std::set<uint64_t> used = vml_shape_numbers(target);
    std::set<std::string> types;
    for (std::string_view t : elements_named(target, "shapetype"))
        if (auto id = first_tag_attr(t, "id")) types.insert(*id);
    const std::string_view arriving_root = root_tag_of(arriving);
    std::string insert;
    // The shape types the arriving notes draw with, where the target has none of that id.
    for (std::string_view t : elements_named(arriving, "shapetype")) {
        const auto id = first_tag_attr(t, "id");
        if (!id || types.contains(*id)) continue;
        types.insert(*id);
        insert += with_namespaces_of(t, arriving_root);
    }
    uint64_t next = std::max<uint64_t>(used.empty() ? 1024 : *used.rbegin(), 1024) + 1;
    for (std::string_view shape : elements_named(arriving, "shape")) {
        if (!is_note(shape)) continue;
        std::string element = with_namespaces_of(shape, arriving_root);
        // A shape id the target already uses is given the next free one (in the id and the
        // spid naming it).
        const auto id = first_tag_attr(shape, "id");
        const auto tag = reader::find_next_open_tag(element, 0);
        if (id && tag && id->starts_with("_x0000_s")) {
            const auto n = number_in(std::string_view(*id).substr(8));
            if (!n || used.contains(uint64_t(*n))) {
                while (used.contains(next)) ++next;
                const std::string fresh = "_x0000_s" + std::to_string(next);
                used.insert(next);
                std::string open = element.substr(0, tag->gt() + 1);
                const std::string quoted = "\"" + *id + "\"";
                for (size_t at = open.find(quoted); at != std::string::npos; at = open.find(quoted, at + fresh.size()))
                    open.replace(at, quoted.size(), "\"" + fresh + "\"");
                element = open + element.substr(tag->gt() + 1);
            } else {
                used.insert(uint64_t(*n));
            }
        }
        insert += element;
    }
    if (insert.empty()) return std::string(target);
    return reader::insert_before_close(target, insert);
}

std::string vml_notes_alone(std::string_view text) {
    std::vector<std::tuple<size_t, size_t, std::string>> edits;
    for (size_t pos = 0;;) {
        const auto el = reader::find_raw_element(text, "shape", pos);
        if (!el) break;
        pos = el->end;
        if (!is_note(el->in(text))) edits.emplace_back(el->begin, el->end - el->begin, std::string());
    }
    return edits.empty() ? std::string(text) : spliced(text, edits);
}

}  // namespace korvane::writer
