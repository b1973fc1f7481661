#include "xml/unescape.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

#include "xml/text.hpp"

namespace korvane::reader {
namespace {

// Digits of a character reference: an optional single '+', then at least one digit of the
// radix; overflow of 32 bits fails.
std::optional<uint32_t> parse_ref_number(std::string_view s, uint32_t radix) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        uint32_t d;
        if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
        else if (radix == 16 && c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
        else if (radix == 16 && c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
        else return std::nullopt;
        if (d >= radix) return std::nullopt;
        v = v * radix + d;
        if (v > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

// What one reference decodes to: up to 4 UTF-8 bytes, and how many input bytes it spans
// (from the '&' through the ';'). len == 0 means "not a reference".
struct Decoded {
    char bytes[4];
    uint8_t len = 0;
    size_t consumed = 0;
};

uint8_t encode_utf8(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// text[amp] is '&'. The reference name: the text between the '&' and the first ';' within the
// next 12 bytes, or none.
std::optional<std::string_view> reference_name(std::string_view text, size_t amp) {
    std::string_view window = text.substr(amp + 1, 12);
    size_t semi = window.find(';');
    if (semi == std::string_view::npos) return std::nullopt;
    return window.substr(0, semi);
}

// The number of a character reference's name ("#NNN" or "#xHHH"), or none.
std::optional<uint32_t> char_ref_number(std::string_view name) {
    if (name.empty() || name[0] != '#') return std::nullopt;
    if (name.size() >= 2 && (name[1] == 'x' || name[1] == 'X')) return parse_ref_number(name.substr(2), 16);
    return parse_ref_number(name.substr(1), 10);
}

Decoded decode_at(std::string_view text, size_t amp) {
    Decoded d;
    auto found = reference_name(text, amp);
    if (!found) return d;
    std::string_view name = *found;
    const size_t semi = name.size();
    char c = 0;
    if (name == "lt") c = '<';
    else if (name == "gt") c = '>';
    else if (name == "amp") c = '&';
    else if (name == "quot") c = '"';
    else if (name == "apos") c = '\'';
    if (c != 0) {
        d.bytes[0] = c;
        d.len = 1;
    } else if (!name.empty() && name[0] == '#') {
        std::optional<uint32_t> cp = char_ref_number(name);
        if (!cp || !xml_char(static_cast<char32_t>(*cp))) return d;
        d.len = encode_utf8(*cp, d.bytes);
    } else {
        return d;
    }
    d.consumed = semi + 2;
    return d;
}

// Copies text into sink with XML's line-end handling: a CR followed by an LF, and a lone
// CR, become one LF. A CR written as a character reference is decoded elsewhere and never
// passes through here.
template <class Sink>
void normalize_line_ends_into(std::string_view text, Sink&& sink) {
    size_t pos = 0;
    while (pos < text.size()) {
        const void* hit = std::memchr(text.data() + pos, '\r', text.size() - pos);
        if (hit == nullptr) {
            sink(text.substr(pos));
            return;
        }
        size_t cr = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
        sink(text.substr(pos, cr - pos));
        sink(std::string_view("\n", 1));
        pos = cr + 1;
        if (pos < text.size() && text[pos] == '\n') ++pos;
    }
}

template <class Sink>
void unescape_into(std::string_view text, Sink&& sink) {
    // The raw text between references goes through the line-end handling; a decoded
    // reference (&#13; included) is emitted as it decodes.
    size_t pos = 0;
    while (pos < text.size()) {
        const void* hit = std::memchr(text.data() + pos, '&', text.size() - pos);
        if (hit == nullptr) {
            normalize_line_ends_into(text.substr(pos), sink);
            return;
        }
        size_t amp = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
        Decoded d = decode_at(text, amp);
        if (d.len == 0) {
            // Not a reference: keep the '&' and carry on right after it.
            normalize_line_ends_into(text.substr(pos, amp + 1 - pos), sink);
            pos = amp + 1;
        } else {
            normalize_line_ends_into(text.substr(pos, amp - pos), sink);
            sink(std::string_view(d.bytes, d.len));
            pos = amp + d.consumed;
        }
    }
}

}  // namespace

void xml_unescape_append(std::string& out, std::string_view text) {
    unescape_into(text, [&](std::string_view piece) { out.append(piece); });
}

std::string xml_unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    xml_unescape_append(out, text);
    return out;
}

namespace {

// Whether text holds an '&' or a CR, the two things decoding changes. Most values are a few
// bytes long (a cell reference, a number), for which a plain loop beats a call to memchr.
inline bool needs_decoding(std::string_view text) {
    if (text.size() <= 16) {
        for (char c : text)
            if (c == '&' || c == '\r') return true;
        return false;
    }
    return std::memchr(text.data(), '&', text.size()) != nullptr ||
           std::memchr(text.data(), '\r', text.size()) != nullptr;
}

}  // namespace

bool has_forbidden_char_ref(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        const void* hit = std::memchr(text.data() + pos, '&', text.size() - pos);
        if (hit == nullptr) return false;
        const size_t amp = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
        pos = amp + 1;
        if (pos >= text.size() || text[pos] != '#') continue;
        if (auto name = reference_name(text, amp))
            if (auto cp = char_ref_number(*name); cp && !xml_char(static_cast<char32_t>(*cp))) return true;
    }
    return false;
}

XmlText xml_unescape_cow(std::string_view text) {
    if (!needs_decoding(text)) return XmlText(text);
    return XmlText(xml_unescape(text));
}

size_t xml_unescaped_size(std::string_view text) {
    if (!needs_decoding(text)) return text.size();
    size_t n = 0;
    unescape_into(text, [&](std::string_view piece) { n += piece.size(); });
    return n;
}

}  // namespace korvane::reader

namespace korvane::reader {

XmlText normalize_line_ends_cow(std::string_view text) {
    if (std::memchr(text.data(), '\r', text.size()) == nullptr) return XmlText(text);
    std::string out;
    out.reserve(text.size());
    normalize_line_ends_append(out, text);
    return XmlText(std::move(out));
}

void normalize_line_ends_append(std::string& out, std::string_view text) {
    normalize_line_ends_into(text, [&](std::string_view piece) { out.append(piece); });
}

size_t line_ends_normalized_size(std::string_view text) {
    size_t n = 0;
    normalize_line_ends_into(text, [&](std::string_view piece) { n += piece.size(); });
    return n;
}

}  // namespace korvane::reader
