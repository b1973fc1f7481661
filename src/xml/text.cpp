/*
 * Escapes text for XML element content and attribute values, and converts cell text to and from
 * the "_xHHHH_" form. The append functions add to the caller's string without clearing it, and the
 * functions that return a string are wrappers that reserve space and call them. Two predicates
 * drive the choices: xml_char says what XML allows at all, and xml_storable_raw narrows that to
 * what may stand unescaped. Cell text takes two passes, first the "_xHHHH_" encoding and then XML
 * escaping, while attribute text takes one pass that falls back to character references.
 */
#include "xml/text.hpp"

#include <cstdio>

#include "base/utf8.hpp"

namespace korvane::reader {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The caller must have tested c with is_hex: any other character falls through to the last return
// and yields a meaningless number.
unsigned hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return static_cast<unsigned>(c - 'a' + 10);
}

// Code points a cell text writes as "_xHHHH_": those XML cannot carry even as a character
// reference. A CR is left to xml_escape, which writes it as "&#13;" (every XML reader reads
// that back as a CR, while "_x000D_" is only known to spreadsheet programs).
bool needs_ooxml_escape(char32_t cp) {
    if (cp == '\t' || cp == '\n' || cp == '\r') return false;
    return !xml_storable_raw(cp);
}

// "_xHHHH" (no closing '_' checked) at text[i].
bool escape_head_at(std::string_view text, size_t i) {
    // The length test comes first so that the reads below stay inside the text. A head that ends
    // exactly at the end of the text passes, so callers must check that i + 6 is in range before
    // they read the closing byte.
    if (i + 6 > text.size() || text[i] != '_' || text[i + 1] != 'x') return false;
    for (size_t k = i + 2; k < i + 6; ++k)
        if (!is_hex(text[k])) return false;
    return true;
}

// Four digits are enough because xml_char accepts U+10000 to U+10FFFF, so every code point up to
// U+10FFFF that needs this form fits in 16 bits.
void append_unit_escape(std::string& out, uint32_t unit) {
    out += "_x";
    out += kHex[(unit >> 12) & 0xF];
    out += kHex[(unit >> 8) & 0xF];
    out += kHex[(unit >> 4) & 0xF];
    out += kHex[unit & 0xF];
    out += '_';
}

void append_char_ref(std::string& out, char32_t cp) {
    out += "&#x";
    bool started = false;
    // Six hex digits cover code points up to U+10FFFF. Leading zeros are skipped, but the digit at
    // shift 0 is written in any case, so the reference is never empty: U+0085 gives "&#x85;".
    for (int shift = 20; shift >= 0; shift -= 4) {
        unsigned d = (cp >> shift) & 0xF;
        if (d == 0 && !started && shift > 0) continue;
        started = true;
        out += kHex[d];
    }
    out += ';';
}

}  // namespace

void append_xml_escaped(std::string& out, std::string_view text) {
    // run marks the first byte not yet copied, so unchanged stretches go out in one piece. For
    // "a<b" the '<' at 1 flushes "a", run becomes 2, and the final append adds "b".
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* rep = nullptr;
        switch (text[i]) {
            case '&': rep = "&amp;"; break;
            case '<': rep = "&lt;"; break;
            case '>': rep = "&gt;"; break;
            case '"': rep = "&quot;"; break;
            case '\'': rep = "&apos;"; break;
            // A raw CR would read back as a line feed.
            case '\r': rep = "&#13;"; break;
            default: continue;
        }
        out.append(text.substr(run, i - run));
        out += rep;
        run = i + 1;
    }
    out.append(text.substr(run));
}

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    append_xml_escaped(out, text);
    return out;
}

// The gaps between the ranges are the surrogates U+D800 to U+DFFF and the pair U+FFFE and U+FFFF,
// which pass the 0xFFFD test and then fail the last one.
bool xml_char(char32_t cp) {
    if (cp < 0x20) return cp == '\t' || cp == '\n' || cp == '\r';
    if (cp <= 0xD7FF) return true;
    if (cp < 0xE000) return false;
    if (cp <= 0xFFFD) return true;
    return cp >= 0x10000 && cp <= 0x10FFFF;
}

bool xml_storable_raw(char32_t cp) {
    return xml_char(cp) && !(cp >= 0x7F && cp <= 0x9F);
}

void append_xml_escaped_attr(std::string& out, std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                case '\'': out += "&apos;"; break;
                case '\t': out += "&#9;"; break;
                case '\n': out += "&#10;"; break;
                case '\r': out += "&#13;"; break;
                default:
                    if (xml_storable_raw(c)) out += static_cast<char>(c);
                    else append_char_ref(out, c);
            }
            ++i;
            continue;
        }
        size_t start = i;
        char32_t cp = utf8::next(text, i);
        if (xml_storable_raw(cp)) out.append(text.substr(start, i - start));
        else append_char_ref(out, cp);
    }
}

std::string xml_escape_attr(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    append_xml_escaped_attr(out, text);
    return out;
}

Status check_xml_text(std::string_view text, std::string_view what) {
    // Validity is tested before decoding, so the loop reports a character that really is in the
    // text and not a substitute for broken bytes.
    if (!utf8::valid(text)) return fail(std::string(what) + " is not valid UTF-8");
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp = utf8::next(text, i);
        if (!xml_char(cp)) {
            std::string msg(what);
            msg += " contains a character that cannot be stored in a workbook file: U+";
            char buf[8];
            std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(cp));
            msg += buf;
            return fail(std::move(msg));
        }
    }
    return {};
}

Result<std::string> xml_escape_attr_checked(std::string_view text, std::string_view what) {
    // The check has to come first: xml_escape_attr alone would write U+0001 as "&#x1;", a
    // reference to a character that XML does not allow.
    if (auto ok = check_xml_text(text, what); !ok) return fail(std::move(ok.error()));
    return xml_escape_attr(text);
}

void append_ooxml_escaped(std::string& out, std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '_') {
            // A literal "_xHHHH_" would decode on the way back: its '_' is written escaped.
            // The closing '_' may also be the first byte of the escape of the next
            // character, so that case counts too.
            bool guard = false;
            // "_x0041_" becomes "_x005F_x0041_". The second case is "_x0041" followed by U+0001:
            // unguarded, the output "_x0041_x0001_" would decode its first seven bytes as "A".
            if (escape_head_at(text, i) && i + 6 < text.size()) {
                if (text[i + 6] == '_') {
                    guard = true;
                } else {
                    // The look-ahead decodes through a copy of the position, so i still points at
                    // the '_'.
                    size_t j = i + 6;
                    guard = needs_ooxml_escape(utf8::next(text, j));
                }
            }
            if (guard) append_unit_escape(out, '_');
            else out += '_';
            // Only the '_' is consumed. The closing '_' is then examined in its own right, since
            // in "_x0041_x0042_" it also opens a second escape and needs its own guard.
            ++i;
            continue;
        }
        if (c < 0x80) {
            if (needs_ooxml_escape(c)) append_unit_escape(out, c);
            else out += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t start = i;
        char32_t cp = utf8::next(text, i);
        if (needs_ooxml_escape(cp)) append_unit_escape(out, static_cast<uint32_t>(cp));
        else if (cp == 0xFFFD) utf8::append(out, 0xFFFD);  // also stands for an ill-formed byte
        else out.append(text.substr(start, i - start));
    }
}

std::string encode_ooxml_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    append_ooxml_escaped(out, text);
    return out;
}

void append_xml_escaped_cell_text(std::string& out, std::string_view text) {
    // The escape form holds no character that xml_escape changes, so the two steps can run
    // over one intermediate text.
    append_xml_escaped(out, encode_ooxml_escapes(text));
}

std::string xml_escape_cell_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    append_xml_escaped_cell_text(out, text);
    return out;
}

void append_ooxml_decoded(std::string& out, std::string_view text) {
    // Returns the code unit of a complete escape at i, or -1, which no 16-bit unit can equal. An i
    // at the end of the text is allowed, because escape_head_at tests the length before it reads.
    auto unit_at = [&](size_t i) -> int64_t {
        if (!escape_head_at(text, i) || i + 6 >= text.size() || text[i + 6] != '_') return -1;
        uint32_t v = 0;
        for (size_t k = i + 2; k < i + 6; ++k) v = (v << 4) | hex_value(text[k]);
        return v;
    };
    size_t run = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t us = text.find('_', i);
        if (us == std::string_view::npos) break;
        int64_t unit = unit_at(us);
        if (unit < 0) {
            // The search resumes one byte on, not past the whole candidate, so in "__x0041_" the
            // second '_' is still found and the result is "_A". run stays put, so the skipped text
            // is copied later.
            i = us + 1;
            continue;
        }
        char32_t cp = static_cast<char32_t>(unit);
        size_t next = us + 7;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            int64_t low = unit_at(next);
            if (low < 0xDC00 || low > 0xDFFF) {  // lone high surrogate: kept as written
                i = us + 1;
                continue;
            }
            // For "_xD83D__xDE00_" this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and next
            // moves past both escapes, 14 bytes in all.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
            next += 7;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {  // lone low surrogate
            i = us + 1;
            continue;
        }
        out.append(text.substr(run, us - run));
        utf8::append(out, cp);
        // Moving both positions past the escape drops its source bytes from the copy and keeps the
        // decoded character out of the search.
        run = i = next;
    }
    out.append(text.substr(run));
}

std::string decode_ooxml_escapes(std::string_view text) {
    std::string out;
    // Decoding never lengthens the text: a seven-byte escape gives at most three UTF-8 bytes and a
    // surrogate pair of 14 bytes gives four, so this reservation is enough.
    out.reserve(text.size());
    append_ooxml_decoded(out, text);
    return out;
}

}  // namespace korvane::reader
