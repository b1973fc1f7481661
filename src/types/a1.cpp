/*
 * Turns A1-style text into numeric coordinates and coordinates back into text. The list reader
 * cuts its input at white space and hands each piece to the range reader, which splits at a colon
 * and hands each side to the cell reader. A failed parse travels up as nullopt, except that the
 * list reader drops the piece and goes on.
 */
#include "types/a1.hpp"

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace korvane::types {

std::optional<CellCoord> parse_cell_addr(std::string_view text) {
    std::string_view t = unicode::trim(text);
    std::string upper_buf;
    if (utf8::is_ascii(t)) {
        upper_buf = unicode::ascii_upper(t);
    } else {
        upper_buf = unicode::to_upper(t);
    }
    std::string_view u = upper_buf;
    // ASCII digits never occur inside a multi-byte sequence, so a byte search is exact.
    size_t d = u.find_first_of("0123456789");
    if (d == std::string_view::npos || d == 0) return std::nullopt;
    // The column takes every character before the first digit, letters or not, wrapping at
    // 2^32: the reader checks shape only and callers validate what they get.
    uint32_t col = 0;
    std::string_view letters = u.substr(0, d);
    size_t i = 0;
    while (i < letters.size()) {
        char32_t cp = utf8::next(letters, i);
        // Letters count from A = 1 to Z = 26 with no zero digit: AB gives 1 * 26 + 2 = 28.
        col = col * 26u + (static_cast<uint32_t>(cp) - 64u);
    }
    uint64_t row = 0;
    for (size_t k = d; k < u.size(); ++k) {
        char c = u[k];
        if (c < '0' || c > '9') return std::nullopt;
        row = row * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so row * 10 cannot overflow 64 bits however long the digit run
        // is.
        if (row > 4'294'967'295ull) return std::nullopt;
    }
    return CellCoord{static_cast<uint32_t>(row), col};
}

std::optional<RangeCoords> parse_range_addr(std::string_view text) {
    std::string_view t = unicode::trim(text);
    size_t colon = t.find(':');
    if (colon == std::string_view::npos) {
        auto c = parse_cell_addr(t);
        if (!c) return std::nullopt;
        return RangeCoords{*c, *c};
    }
    auto a = parse_cell_addr(t.substr(0, colon));
    // The cut is at the first colon, so A1:B2:C3 leaves B2:C3 here, which fails at the colon after
    // its row digit.
    auto b = parse_cell_addr(t.substr(colon + 1));
    if (!a || !b) return std::nullopt;
    return RangeCoords{*a, *b};
}

std::vector<RangeCoords> parse_sqref(std::string_view text) {
    std::vector<RangeCoords> out;
    size_t i = 0;
    size_t piece_start = std::string_view::npos;
    auto flush = [&](size_t end) {
        if (piece_start != std::string_view::npos) {
            if (auto r = parse_range_addr(text.substr(piece_start, end - piece_start))) out.push_back(*r);
            piece_start = std::string_view::npos;
        }
    };
    while (i < text.size()) {
        size_t start = i;
        char32_t cp = utf8::next(text, i);
        if (unicode::is_white_space(cp)) {
            flush(start);
        } else if (piece_start == std::string_view::npos) {
            piece_start = start;
        }
    }
    // Text that does not end in white space still has an open piece.
    flush(text.size());
    return out;
}

void append_col_letters(std::string& out, uint32_t col) {
    char buf[8];
    int n = 0;
    uint64_t c = col;
    while (c > 0) {
        // Taking 1 off first maps 1 to 26 onto A to Z: 28 gives B and leaves 1, which gives A. The
        // last letter comes first, so the buffer is read backwards.
        uint64_t rem = (c - 1) % 26;
        buf[n++] = static_cast<char>('A' + rem);
        c = (c - 1) / 26;
    }
    while (n) out += buf[--n];
}

std::string col_letters(uint32_t col) {
    std::string s;
    append_col_letters(s, col);
    return s;
}

std::string cell_name(uint32_t row, uint32_t col) {
    std::string s;
    append_col_letters(s, col);
    s += std::to_string(row);
    return s;
}

}  // namespace korvane::types
