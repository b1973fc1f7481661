// The save's check of its own XML parts (see part_check.hpp). It runs over every byte of
// every worksheet, so the common case (ASCII names without prefixes, short attribute values
// and texts without references) takes a few comparisons per byte and allocates nothing; a
// fault's reason is only put into words once it is found.
#include "writer/part_check.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/utf8.hpp"
#include "xml/text.hpp"
#include "xml/unescape.hpp"

namespace korvane::writer {
namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr size_t npos = std::string_view::npos;

bool is_space(char c);

constexpr bool ascii_name_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
constexpr bool ascii_name_char(unsigned char c) {
    return ascii_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Byte classes for the fast paths: printable ASCII and the three white-space controls pass
// without a second look, except '&', '<' and ']' (references, markup, the end of CDATA).
// Bytes of a name: name characters, and every byte of a multi-byte character.
struct ByteClasses {
    bool plain[256] = {};
    bool plain_value[256] = {};  // in an attribute value, where ']' is harmless
    bool name[256] = {};
    bool space[256] = {};
    constexpr ByteClasses() {
        for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '&' && c != '<' && c != ']';
        for (int c = 0x20; c < 0x80; ++c) plain_value[c] = c != '&' && c != '<';
        plain_value[int('\t')] = plain_value[int('\n')] = plain_value[int('\r')] = true;
        plain[int('\t')] = plain[int('\n')] = plain[int('\r')] = true;
        for (int c = 0; c < 256; ++c) name[c] = c >= 0x80 || ascii_name_char(static_cast<unsigned char>(c));
        space[int(' ')] = space[int('\t')] = space[int('\n')] = space[int('\r')] = true;
    }
};
constexpr ByteClasses kBytes;

bool is_space(char c) { return kBytes.space[static_cast<unsigned char>(c)]; }


// The next `c` at or after `from`, or npos: short runs (most are a few bytes) are scanned
// inline, longer ones by memchr.
size_t find_byte(std::string_view buf, size_t from, char c) {
    const size_t n = buf.size();
    const size_t inline_end = std::min(n, from + 16);
    for (size_t i = from; i < inline_end; ++i)
        if (buf[i] == c) return i;
    if (inline_end >= n) return npos;
    const void* hit = std::memchr(buf.data() + inline_end, c, n - inline_end);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - buf.data()) : npos;
}

// Equality of two short names, inline: most are a letter or two.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

std::string_view local_of(std::string_view qname) {
    const size_t colon = qname.rfind(':');
    return colon == npos ? qname : qname.substr(colon + 1);
}

std::string code_point_text(char32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

// The reason a reference at text[amp] (an '&') is not one XML defines, or empty; `len`
// receives its length through the ';'.
std::string check_reference(std::string_view text, size_t amp, size_t& len) {
    const size_t semi = text.find(';', amp + 1);
    if (semi == npos || semi - amp > 32) return "a bare '&' that begins no reference";
    const std::string_view name = text.substr(amp + 1, semi - amp - 1);
    len = semi - amp + 1;
    if (name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos") return {};
    if (name.size() >= 2 && name[0] == '#') {
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty()) return "an empty character reference";
        uint64_t v = 0;
        for (char c : digits) {
            unsigned d;
            if (c >= '0' && c <= '9') d = unsigned(c - '0');
            else if (hex && c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
            else return "a malformed character reference &" + std::string(name) + ";";
            v = v * (hex ? 16 : 10) + d;
            if (v > 0x10FFFF) return "a character reference beyond U+10FFFF";
        }
        if (!reader::xml_char(static_cast<char32_t>(v)))
            return "a character reference to " + code_point_text(static_cast<char32_t>(v)) +
                   ", which XML does not allow";
        return {};
    }
    return "an unknown entity &" + std::string(name) + ";";
}

// The characters and references of a text run or an attribute value (where '<' may not
// stand), the slow way: the reason of the first fault, or empty.
std::string chars_fault(std::string_view text, bool references, bool attribute) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x80) {
            if (c == '&' && references) {
                size_t len = 0;
                if (auto why = check_reference(text, i, len); !why.empty()) return why;
                i += len;
                continue;
            }
            if (c == '<' && attribute) return "a '<' in an attribute value";
            ++i;
            continue;
        }
        if (c == '\t' || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        if (c < 0x20) return "the character " + code_point_text(c) + ", which XML does not allow";
        const size_t start = i;
        const char32_t cp = utf8::next(text, i);
        if (cp == 0xFFFD && !(i - start == 3 && std::memcmp(text.data() + start, "\xEF\xBF\xBD", 3) == 0))
            return "ill-formed UTF-8";
        if (!reader::xml_char(cp)) return "the character " + code_point_text(cp) + ", which XML does not allow";
    }
    return {};
}


bool plain_chars(std::string_view text) {
    for (char ch : text)
        if (!kBytes.plain[static_cast<unsigned char>(ch)]) return false;
    return true;
}

}  // namespace

bool is_xml_part_name(std::string_view name) { return name.ends_with(".xml") || name.ends_with(".rels"); }

Status XmlPartChecker::refuse(std::string_view reason) const {
    std::string msg(kSavedPartMalformed);
    msg.replace(msg.find("{}"), 2, part_);
    msg.replace(msg.find("{}"), 2, reason);
    return fail(std::move(msg));
}

size_t XmlPartChecker::fault(std::string reason) {
    error_ = std::move(reason);
    return kFault;
}

bool XmlPartChecker::chars_ok(std::string_view text, bool references, bool attribute) {
    if (plain_chars(text)) return true;
    error_ = chars_fault(text, references, attribute);
    return error_.empty();
}

const std::string* XmlPartChecker::lookup(std::string_view prefix) const {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
        if (it->first == prefix) return &it->second;
    return nullptr;
}

bool XmlPartChecker::text_ok(std::string_view raw, bool cdata) {
    if (open_.empty()) {
        for (char c : raw)
            if (!is_space(c)) {
                error_ = root_seen_ ? "text after the root element" : "text before the root element";
                return false;
            }
        return true;
    }
    if (plain_chars(raw)) return true;
    if (!cdata && raw.find("]]>") != npos) {
        error_ = "']]>' in text";
        return false;
    }
    return chars_ok(raw, !cdata, false);
}

// The namespace a qualified name's prefix names (empty without a prefix); false, with the
// reason, when it names none.
bool XmlPartChecker::resolve(std::string_view qname, bool element, std::string_view& uri) {
    uri = {};
    const size_t colon = qname.find(':');
    if (colon == npos) return true;
    const std::string_view prefix = qname.substr(0, colon), local = qname.substr(colon + 1);
    if (prefix.empty() || local.empty() || local.find(':') != npos) {
        error_ = "a malformed qualified name '" + std::string(qname) + "'";
        return false;
    }
    if (prefix == "xml") {
        uri = kXmlNamespace;
        return true;
    }
    if (prefix == "xmlns") {
        if (!element) return true;
        error_ = "an element named with the prefix xmlns";
        return false;
    }
    const std::string* bound = lookup(prefix);
    if (!bound) {
        error_ = "the prefix " + std::string(prefix) + " of " + (element ? "element " : "attribute ") +
                 std::string(qname) + " is not bound to a namespace";
        return false;
    }
    uri = *bound;
    return true;
}

// A start or empty-element tag at buf[pos] (a '<' that begins neither a closing tag nor
// markup): its name and attributes are read in one pass up to the '>' that ends the tag.
// Returns the position after the tag, pos itself when the bytes so far do not finish it, or
// kFault.
size_t XmlPartChecker::scan_start_tag(std::string_view buf, size_t pos, bool final) {
    const size_t n = buf.size();
    auto more = [&]() -> size_t { return final ? fault("an unterminated tag") : pos; };
    size_t i = pos + 1;
    while (i < n && kBytes.name[static_cast<unsigned char>(buf[i])]) ++i;
    if (i == n) return more();
    const std::string_view name = buf.substr(pos + 1, i - pos - 1);
    auto malformed = [&] { return fault("malformed attributes in <" + std::string(name) + ">"); };
    // The loop took name bytes only: the first one must also start a name.
    auto starts_name = [](std::string_view t) {
        return !t.empty() && (static_cast<unsigned char>(t[0]) >= 0x80 || ascii_name_start(static_cast<unsigned char>(t[0])));
    };
    if (!starts_name(name)) return fault("a malformed element name '" + std::string(name) + "'");
    if (open_.empty() && root_seen_) return fault("a second root element <" + std::string(name) + ">");
    // The attributes: white space, name, '=', a quoted value; again and again.
    attrs_.clear();
    bool prefixed = name.find(':') != npos;
    bool empty = false;
    for (;;) {
        const size_t gap = i;
        while (i < n && is_space(buf[i])) ++i;
        if (i == n) return more();
        if (buf[i] == '>') break;
        if (buf[i] == '/') {
            if (i + 1 == n) return more();
            if (buf[i + 1] != '>') return malformed();
            empty = true;
            ++i;
            break;
        }
        if (i == gap) return malformed();
        const size_t key_begin = i;
        bool colon = false;
        while (i < n && kBytes.name[static_cast<unsigned char>(buf[i])]) colon |= buf[i++] == ':';
        const std::string_view key = buf.substr(key_begin, i - key_begin);
        while (i < n && is_space(buf[i])) ++i;
        if (i == n) return more();
        if (buf[i] != '=') return malformed();
        ++i;
        while (i < n && is_space(buf[i])) ++i;
        if (i == n) return more();
        if (buf[i] != '"' && buf[i] != '\'') return malformed();
        // The value, up to the closing quote; plain bytes are passed on the way.
        const char quote = buf[i];
        size_t end = i + 1;
        bool plain = true;
        for (; end < n && buf[end] != quote; ++end) plain = plain && kBytes.plain_value[static_cast<unsigned char>(buf[end])];
        if (end == n) return more();
        const std::string_view raw = buf.substr(i + 1, end - i - 1);
        i = end + 1;
        if (!starts_name(key)) return fault("a malformed attribute name '" + std::string(key) + "'");
        if (!plain && !chars_ok(raw, true, true))
            return fault(error_ + " in attribute " + std::string(key) + " of <" + std::string(name) + ">");
        prefixed = prefixed || colon;
        attrs_.push_back({key, raw});
    }
    bool twice = false;
    if (!prefixed)
        for (size_t k = 1; k < attrs_.size() && !twice; ++k)
            for (size_t j = 0; j < k && !twice; ++j) twice = same_name(attrs_[k].key, attrs_[j].key);
    if (!prefixed && !twice) {
        // Nothing to resolve and nothing given twice: the common case, inline.
        root_seen_ = true;
        if (!empty) {
            open_.push_back({static_cast<uint32_t>(names_.size()), 0});
            names_.append(name);
        }
    } else if (!names_ok(name, prefixed, empty)) {
        return kFault;
    }
    return i + 1;
}

// Namespace declarations, bound prefixes and attributes given once; then the element is
// open (or, empty, already closed again).
bool XmlPartChecker::names_ok(std::string_view name, bool prefixed, bool empty) {
    uint32_t declared = 0;
    auto refuse_with = [&](std::string reason) {
        bindings_.resize(bindings_.size() - declared);
        if (!reason.empty()) error_ = std::move(reason);
        return false;
    };
    if (prefixed) {
        for (const auto& a : attrs_) {
            if (!a.key.starts_with("xmlns:")) continue;
            const std::string_view prefix = a.key.substr(6);
            std::string uri = reader::xml_unescape(a.raw);
            if (prefix.empty() || prefix.find(':') != npos || prefix == "xmlns" ||
                (prefix == "xml") != (uri == kXmlNamespace) || uri.empty())
                return refuse_with("a namespace declaration " + std::string(a.key) + " that XML does not allow");
            bindings_.emplace_back(std::string(prefix), std::move(uri));
            ++declared;
        }
        std::string_view uri;
        if (!resolve(name, true, uri)) return refuse_with({});
    }
    // No attribute twice, by name or (for prefixed ones) by namespace and local name.
    if (prefixed) uris_.assign(attrs_.size(), std::string_view());
    if (attrs_.size() > 1 || prefixed) {
        for (size_t k = 0; k < attrs_.size(); ++k) {
            if (prefixed && !resolve(attrs_[k].key, false, uris_[k])) return refuse_with({});
            for (size_t j = 0; j < k; ++j) {
                const bool same = same_name(attrs_[k].key, attrs_[j].key) ||
                                  (prefixed && !uris_[k].empty() && uris_[k] == uris_[j] &&
                                   local_of(attrs_[k].key) == local_of(attrs_[j].key));
                if (same)
                    return refuse_with("attribute " + std::string(attrs_[k].key) + " given twice in <" +
                                       std::string(name) + ">");
            }
        }
    }
    root_seen_ = true;
    if (empty) {
        bindings_.resize(bindings_.size() - declared);
    } else {
        open_.push_back({static_cast<uint32_t>(names_.size()), declared});
        names_.append(name);
    }
    return true;
}

size_t XmlPartChecker::scan_tag(std::string_view buf, size_t pos, bool final) {
    const size_t avail = buf.size() - pos;
    auto more = [&](std::string_view what) -> size_t {
        return final ? fault("an unterminated " + std::string(what)) : pos;  // else wait for more
    };
    if (avail < 2) return more("tag");
    const char c1 = buf[pos + 1];
    if (c1 == '/') {
        const size_t end = find_byte(buf, pos + 2, '>');
        if (end == npos) return more("closing tag");
        std::string_view name = buf.substr(pos + 2, end - pos - 2);
        while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
        if (open_.empty()) return fault("a closing tag </" + std::string(name) + "> without an open element");
        const std::string_view open = std::string_view(names_).substr(open_.back().name_at);
        if (!same_name(name, open))
            return fault("the closing tag </" + std::string(name) + "> where </" + std::string(open) + "> belongs");
        bindings_.resize(bindings_.size() - open_.back().declared);
        names_.resize(open_.back().name_at);
        open_.pop_back();
        return end + 1;
    }
    if (c1 == '?') {
        const size_t end = buf.find("?>", pos + 2);
        if (end == npos) return more("processing instruction");
        size_t t = pos + 2;
        while (t < end && !is_space(buf[t])) ++t;
        const std::string_view target = buf.substr(pos + 2, t - pos - 2);
        const bool is_decl = target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
                             (target[2] | 0x20) == 'l';
        if (is_decl && (started_ || pos != 0)) return fault("an XML declaration that is not at the start");
        if (target.empty()) return fault("a processing instruction without a target");
        return end + 2;
    }
    if (c1 == '!') {
        if (buf.compare(pos, 4, "<!--") == 0) {
            const size_t end = buf.find("-->", pos + 4);
            if (end == npos) return more("comment");
            const std::string_view body = buf.substr(pos + 4, end - pos - 4);
            if (body.find("--") != npos || (!body.empty() && body.back() == '-'))
                return fault("'--' inside a comment");
            if (!chars_ok(body, false, false)) return fault(error_ + " in a comment");
            return end + 3;
        }
        constexpr std::string_view cdata = "<![CDATA[";
        if (avail < cdata.size() && cdata.starts_with(buf.substr(pos)) && !final) return pos;
        if (buf.compare(pos, cdata.size(), cdata) == 0) {
            const size_t end = buf.find("]]>", pos + cdata.size());
            if (end == npos) return more("CDATA section");
            if (open_.empty()) return fault("a CDATA section outside the root element");
            if (!text_ok(buf.substr(pos + cdata.size(), end - pos - cdata.size()), true)) return kFault;
            return end + 3;
        }
        if (avail < 4 && !final) return pos;
        return fault("a document type or other markup declaration");
    }
    return scan_start_tag(buf, pos, final);
}

size_t XmlPartChecker::scan(std::string_view buf, bool final) {
    const char* p = buf.data();
    const size_t n = buf.size();
    size_t pos = 0;
    while (pos < n) {
        if (p[pos] != '<') {
            // A text run: plain bytes are passed in the same loop that looks for its end.
            size_t lt = pos;
            bool plain = true;
            for (; lt < n && p[lt] != '<'; ++lt) plain = plain && kBytes.plain[static_cast<unsigned char>(p[lt])];
            if (lt == n && !final) break;  // the run may go on in the next piece
            if ((!plain || open_.empty()) && !text_ok(buf.substr(pos, lt - pos), false)) return kFault;
            pos = lt;
            started_ = true;
            continue;
        }
        // The closing tag of the open element, written as it was opened: the common case.
        if (pos + 1 < n && p[pos + 1] == '/' && !open_.empty()) {
            const std::string_view open = std::string_view(names_).substr(open_.back().name_at);
            const size_t gt = pos + 2 + open.size();
            if (gt < n && p[gt] == '>' && std::memcmp(p + pos + 2, open.data(), open.size()) == 0) {
                bindings_.resize(bindings_.size() - open_.back().declared);
                names_.resize(open_.back().name_at);
                open_.pop_back();
                pos = gt + 1;
                continue;
            }
        }
        const size_t next = scan_tag(buf, pos, final);
        if (next == kFault) return kFault;
        if (next == pos) break;
        pos = next;
        started_ = true;
    }
    return pos;
}

Status XmlPartChecker::feed(std::string_view bytes) {
    if (bytes.empty()) return {};
    if (pending_.empty()) {
        // Scanned in place; only an unfinished token is kept.
        const size_t pos = scan(bytes, false);
        if (pos == kFault) return refuse(error_);
        pending_.assign(bytes.substr(pos));
        return {};
    }
    pending_.append(bytes);
    const size_t pos = scan(pending_, false);
    if (pos == kFault) return refuse(error_);
    pending_.erase(0, pos);
    return {};
}

Status XmlPartChecker::finish() {
    if (scan(pending_, true) == kFault) return refuse(error_);
    pending_.clear();
    if (!open_.empty())
        return refuse("the element <" + std::string(std::string_view(names_).substr(open_.back().name_at)) +
                      "> is not closed");
    if (!root_seen_) return refuse("no root element");
    return {};
}

Status check_xml_part(std::string_view part_name, std::string_view text) {
    XmlPartChecker checker(part_name);
    if (auto st = checker.feed(text); !st) return st;
    return checker.finish();
}

}  // namespace korvane::writer
