/*
 * Turns A1 text into 1-based coordinates and back, for single cells and two-corner ranges. Range
 * parsing hands each side of the colon to the cell parser and fails if either side does; the
 * formatters write corners exactly as given. No state is kept between calls.
 */
#include "reader/merge_ref.hpp"

#include "base/numtext.hpp"
#include "base/unicode.hpp"

namespace korvane::reader {

std::optional<types::CellCoord> parse_a1_cell(std::string_view text) {
    size_t i = 0;
    uint64_t col = 0;
    while (i < text.size()) {
        char c = text[i];
        uint32_t v;
        if (c >= 'A' && c <= 'Z') v = static_cast<uint32_t>(c - 'A') + 1;
        else if (c >= 'a' && c <= 'z') v = static_cast<uint32_t>(c - 'a') + 1;
        else break;
        // Letters count from 1, so "AB" goes 1, then 1 * 26 + 2 = 28.
        col = col * 26 + v;
        // Checking after every letter keeps the 64-bit total from wrapping on long input.
        if (col > UINT32_MAX) return std::nullopt;
        ++i;
    }
    // Rejects text without leading letters ("12", "") and letters without a row ("AB").
    if (i == 0 || i == text.size()) return std::nullopt;
    uint64_t row = 0;
    for (size_t j = i; j < text.size(); ++j) {
        char c = text[j];
        if (c < '0' || c > '9') return std::nullopt;
        row = row * 10 + static_cast<uint64_t>(c - '0');
        if (row > UINT32_MAX) return std::nullopt;
    }
    return types::CellCoord{static_cast<uint32_t>(row), static_cast<uint32_t>(col)};
}

std::optional<CellRect> parse_merge_ref(std::string_view text) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto a = parse_a1_cell(unicode::trim(text.substr(0, colon)));
    if (!a) return std::nullopt;
    // A second colon stays in this half, so "A1:B2:C3" fails here.
    auto b = parse_a1_cell(unicode::trim(text.substr(colon + 1)));
    if (!b) return std::nullopt;
    // "D5:B2" yields {5, 4, 2, 2}, so subtracting first from last can wrap.
    return CellRect{a->row, a->col, b->row, b->col};
}

std::string format_merge_ref(const CellRect& r) {
    std::string out;
    types::append_col_letters(out, r.first_col);
    append_uint(out, r.first_row);
    out.push_back(':');
    types::append_col_letters(out, r.last_col);
    append_uint(out, r.last_row);
    return out;
}

std::string xlsx_col_letters(uint32_t column) {
    return types::col_letters(column);
}

std::string merge_rect_to_a1(const CellRect& rect) {
    return format_merge_ref(rect);
}

std::string format_sqref(std::span<const CellRect> rects) {
    std::string out;
    for (const CellRect& r : rects) {
        if (!out.empty()) out += ' ';
        types::append_col_letters(out, r.first_col);
        append_uint(out, r.first_row);
        // Rectangles (2, 2, 2, 2) and (2, 2, 5, 4) together give "B2 B2:D5".
        if (r.first_row != r.last_row || r.first_col != r.last_col) {
            out += ':';
            types::append_col_letters(out, r.last_col);
            append_uint(out, r.last_row);
        }
    }
    return out;
}

std::vector<std::string> rects_to_a1_list(std::span<const CellRect> rects) {
    std::vector<std::string> out;
    out.reserve(rects.size());
    for (const CellRect& r : rects) out.push_back(format_merge_ref(r));
    return out;
}

}  // namespace korvane::reader
