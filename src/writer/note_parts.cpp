// The cell notes of a sheet after its rows or columns were inserted or deleted: the comments
// part names each note's cell in a ref attribute, the VML drawing that shows the notes
// names it again (0-based x:Row and x:Column) with the box's place in x:Anchor, and a
// threaded comments part names the cell of each comment of a thread (whose note is its
// legacy twin) in a ref attribute too. All follow the cells; a note whose cell was deleted
// leaves every part. The form controls that the same VML drawing places (check boxes, list
// boxes) follow too, with the cells they link in the drawing and in their properties parts.
// Every byte outside the changed values stays as it was.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <tuple>
#include <vector>

#include "reader/comments.hpp"
#include "reader/xml_scanner.hpp"
#include "reader/xml_spans.hpp"
#include "reader/xml_text.hpp"
#include "reader/xml_unescape.hpp"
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

}  // namespace korvane::writer
