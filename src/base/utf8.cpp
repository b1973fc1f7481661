/*
 * Decodes and encodes UTF-8 one code point at a time. The decoding rules sit in seq_len; valid
 * turns its zero result into a rejection, while next turns it into U+FFFD and a one-byte step.
 * Counting, index conversion and slicing all walk the text through next, so they agree on where
 * characters begin even in ill-formed input. Nothing is cached, so each of these walks starts
 * again at the front of the text.
 */
#include "base/utf8.hpp"

namespace korvane::utf8 {
namespace {
inline bool cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed sequence at s[i], or 0 when ill-formed.
size_t seq_len(std::string_view s, size_t i, char32_t& cp) {
    const unsigned char c0 = static_cast<unsigned char>(s[i]);
    const size_t left = s.size() - i;
    if (c0 < 0x80) { cp = c0; return 1; }
    // C0 and C1 are left out because they could only start overlong forms of ASCII. For C3 A9 the
    // result is (3 << 6) | 0x29 = 0xE9.
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        if (left < 2 || !cont(s[i + 1])) return 0;
        cp = ((c0 & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
        return 2;
    }
    if (c0 >= 0xE0 && c0 <= 0xEF) {
        if (left < 3) return 0;
        const unsigned char c1 = s[i + 1], c2 = s[i + 2];
        if (!cont(c1) || !cont(c2)) return 0;
        if (c0 == 0xE0 && c1 < 0xA0) return 0;   // overlong
        if (c0 == 0xED && c1 >= 0xA0) return 0;  // surrogate
        cp = ((c0 & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | (c2 & 0x3Fu);
        return 3;
    }
    if (c0 >= 0xF0 && c0 <= 0xF4) {
        if (left < 4) return 0;
        const unsigned char c1 = s[i + 1], c2 = s[i + 2], c3 = s[i + 3];
        if (!cont(c1) || !cont(c2) || !cont(c3)) return 0;
        // After F0, a second byte below 0x90 would be an overlong form of a value under 0x10000.
        if (c0 == 0xF0 && c1 < 0x90) return 0;
        // After F4, a second byte from 0x90 up would exceed U+10FFFF.
        if (c0 == 0xF4 && c1 >= 0x90) return 0;
        cp = ((c0 & 0x07u) << 18) | ((c1 & 0x3Fu) << 12) | ((c2 & 0x3Fu) << 6) | (c3 & 0x3Fu);
        return 4;
    }
    return 0;
}
}  // namespace

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool valid(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) { ++i; continue; }
        char32_t cp;
        size_t n = seq_len(s, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

char32_t next(std::string_view s, size_t& i) {
    char32_t cp;
    size_t n = seq_len(s, i, cp);
    // The one-byte step guarantees progress in every loop over next. A text ending in the cut
    // sequence E2 82 yields two U+FFFD, one for each byte.
    if (n == 0) { ++i; return 0xFFFD; }
    i += n;
    return cp;
}

void append(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

size_t count(std::string_view s) {
    size_t n = 0;
    size_t i = 0;
    while (i < s.size()) {
        next(s, i);
        ++n;
    }
    return n;
}

size_t offset_of(std::string_view s, size_t char_index) {
    size_t i = 0;
    for (size_t k = 0; k < char_index && i < s.size(); ++k) next(s, i);
    return i;
}

size_t index_of(std::string_view s, size_t byte_offset) {
    size_t n = 0, i = 0;
    while (i < s.size() && i < byte_offset) {
        next(s, i);
        ++n;
    }
    return n;
}

std::string_view substr_chars(std::string_view s, size_t from, size_t n) {
    // offset_of stops at s.size(), so a start past the end gives an empty view and substr stays in
    // range.
    size_t a = offset_of(s, from);
    size_t b = a;
    for (size_t k = 0; k < n && b < s.size(); ++k) next(s, b);
    return s.substr(a, b - a);
}

}  // namespace korvane::utf8
