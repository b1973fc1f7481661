// The save's check of its own XML parts (see part_check.hpp).
#include "writer/part_check.hpp"

#include <cstdio>
#include <cstring>

#include "base/utf8.hpp"
#include "reader/xml_scanner.hpp"
#include "reader/xml_text.hpp"
#include "reader/xml_unescape.hpp"

namespace korvane::writer {
namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool ascii_name_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
bool ascii_name_char(unsigned char c) {
    return ascii_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// An XML name: a name-start character, then name characters. Characters beyond ASCII are
// accepted in both places (the writer never makes one up; carried names come from parts
// that were read).
bool valid_name(std::string_view name) {
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80) continue;
        if (i == 0 ? !ascii_name_start(c) : !ascii_name_char(c)) return false;
    }
    return true;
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
    if (semi == std::string_view::npos || semi - amp > 32) return "a bare '&' that begins no reference";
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

// Characters and references of a text run or an attribute value.
std::string check_chars(std::string_view text, bool references) {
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

}  // namespace

bool is_xml_part_name(std::string_view name) { return name.ends_with(".xml") || name.ends_with(".rels"); }

Status XmlPartChecker::refuse(std::string_view reason) const {
    std::string msg(kSavedPartMalformed);
    msg.replace(msg.find("{}"), 2, part_);
    msg.replace(msg.find("{}"), 2, reason);
    return fail(std::move(msg));
}

const std::string* XmlPartChecker::lookup(std::string_view prefix) const {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
        if (it->first == prefix) return &it->second;
    return nullptr;
}

std::string XmlPartChecker::check_text(std::string_view raw, bool cdata) const {
    if (open_.empty()) {
        for (char c : raw)
            if (!is_space(c)) return root_seen_ ? "text after the root element" : "text before the root element";
        return {};
    }
    if (!cdata && raw.find("]]>") != std::string_view::npos) return "']]>' in text";
    return check_chars(raw, !cdata);
}

std::string XmlPartChecker::check_start_tag(std::string_view name, std::string_view attr_text, bool empty) {
    if (!valid_name(name)) return "a malformed element name '" + std::string(name) + "'";
    if (open_.empty() && root_seen_) return "a second root element <" + std::string(name) + ">";
    attrs_.clear();
    if (!reader::parse_attrs_strict(attr_text, attrs_)) return "malformed attributes in <" + std::string(name) + ">";
    uint32_t declared = 0;
    for (const auto& a : attrs_) {
        if (!valid_name(a.key)) return "a malformed attribute name '" + std::string(a.key) + "'";
        if (auto why = check_chars(a.raw, true); !why.empty())
            return why + " in attribute " + std::string(a.key) + " of <" + std::string(name) + ">";
        if (!a.key.starts_with("xmlns:")) continue;
        const std::string_view prefix = a.key.substr(6);
        std::string uri = a.value_string();
        if (prefix.empty() || prefix.find(':') != std::string_view::npos || prefix == "xmlns" ||
            (prefix == "xml") != (uri == kXmlNamespace) || uri.empty()) {
            bindings_.resize(bindings_.size() - declared);
            return "a namespace declaration " + std::string(a.key) + " that XML does not allow";
        }
        bindings_.emplace_back(std::string(prefix), std::move(uri));
        ++declared;
    }
    std::string why = check_names(name);
    if (why.empty() && empty) bindings_.resize(bindings_.size() - declared);
    if (!why.empty()) {
        bindings_.resize(bindings_.size() - declared);
        return why;
    }
    root_seen_ = true;
    if (!empty) open_.emplace_back(std::string(name), declared);
    return {};
}

// The namespace a qualified name's prefix names (empty without a prefix), or the reason it
// names none.
std::string XmlPartChecker::resolve(std::string_view qname, bool element, std::string_view& uri) const {
    uri = {};
    const size_t colon = qname.find(':');
    if (colon == std::string_view::npos) return {};
    const std::string_view prefix = qname.substr(0, colon), local = qname.substr(colon + 1);
    if (prefix.empty() || local.empty() || local.find(':') != std::string_view::npos)
        return "a malformed qualified name '" + std::string(qname) + "'";
    if (prefix == "xml") {
        uri = kXmlNamespace;
        return {};
    }
    if (prefix == "xmlns") return element ? "an element named with the prefix xmlns" : std::string();
    const std::string* bound = lookup(prefix);
    if (!bound)
        return "the prefix " + std::string(prefix) + " of " + (element ? "element " : "attribute ") +
               std::string(qname) + " is not bound to a namespace";
    uri = *bound;
    return {};
}

// The element's and the attributes' prefixes are bound, and no attribute is given twice, by
// name or by namespace and local name.
std::string XmlPartChecker::check_names(std::string_view name) {
    std::string_view uri;
    if (auto why = resolve(name, true, uri); !why.empty()) return why;
    uris_.resize(attrs_.size());
    for (size_t i = 0; i < attrs_.size(); ++i) {
        if (auto why = resolve(attrs_[i].key, false, uris_[i]); !why.empty()) return why;
        for (size_t j = 0; j < i; ++j) {
            const bool same = attrs_[i].key == attrs_[j].key ||
                              (!uris_[i].empty() && uris_[i] == uris_[j] && attrs_[i].local() == attrs_[j].local());
            if (same) return "attribute " + std::string(attrs_[i].key) + " given twice in <" + std::string(name) + ">";
        }
    }
    return {};
}

Result<size_t> XmlPartChecker::scan_tag(size_t pos, bool final) {
    const std::string_view buf(pending_);
    const size_t avail = buf.size() - pos;
    auto more = [&](std::string_view what) -> Result<size_t> {
        if (final) return fail("an unterminated " + std::string(what));
        return pos;  // wait for the bytes that finish it
    };
    if (avail < 2) return more("tag");
    const char c1 = buf[pos + 1];
    if (c1 == '?') {
        const size_t end = buf.find("?>", pos + 2);
        if (end == std::string_view::npos) return more("processing instruction");
        size_t t = pos + 2;
        while (t < end && !is_space(buf[t])) ++t;
        const std::string_view target = buf.substr(pos + 2, t - pos - 2);
        const bool is_decl = target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
                             (target[2] | 0x20) == 'l';
        if (is_decl && (started_ || pos != 0)) return fail(std::string("an XML declaration that is not at the start"));
        if (target.empty()) return fail(std::string("a processing instruction without a target"));
        return end + 2;
    }
    if (c1 == '!') {
        if (buf.compare(pos, 4, "<!--") == 0) {
            const size_t end = buf.find("-->", pos + 4);
            if (end == std::string_view::npos) return more("comment");
            const std::string_view body = buf.substr(pos + 4, end - pos - 4);
            if (body.find("--") != std::string_view::npos || (!body.empty() && body.back() == '-'))
                return fail(std::string("'--' inside a comment"));
            if (auto why = check_chars(body, false); !why.empty()) return fail(why + " in a comment");
            return end + 3;
        }
        constexpr std::string_view cdata = "<![CDATA[";
        if (avail < cdata.size() && cdata.starts_with(buf.substr(pos)) && !final) return pos;
        if (buf.compare(pos, cdata.size(), cdata) == 0) {
            const size_t end = buf.find("]]>", pos + cdata.size());
            if (end == std::string_view::npos) return more("CDATA section");
            if (open_.empty()) return fail(std::string("a CDATA section outside the root element"));
            if (auto why = check_text(buf.substr(pos + cdata.size(), end - pos - cdata.size()), true); !why.empty())
                return fail(why);
            return end + 3;
        }
        if (avail < 4 && !final) return pos;
        return fail(std::string("a document type or other markup declaration"));
    }
    if (c1 == '/') {
        const size_t end = buf.find('>', pos + 2);
        if (end == std::string_view::npos) return more("closing tag");
        std::string_view name = buf.substr(pos + 2, end - pos - 2);
        while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
        if (open_.empty()) return fail("a closing tag </" + std::string(name) + "> without an open element");
        if (name != open_.back().first)
            return fail("the closing tag </" + std::string(name) + "> where </" + open_.back().first + "> belongs");
        bindings_.resize(bindings_.size() - open_.back().second);
        open_.pop_back();
        return end + 1;
    }
    // A start or empty-element tag: it ends at the first '>' outside quoted values.
    size_t i = pos + 1;
    char quote = 0;
    for (; i < buf.size(); ++i) {
        const char c = buf[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            break;
        } else if (c == '<') {
            return fail(std::string("a '<' inside a tag"));
        }
    }
    if (i == buf.size()) return more("tag");
    std::string_view tag = buf.substr(pos + 1, i - pos - 1);
    while (!tag.empty() && is_space(tag.back())) tag.remove_suffix(1);
    const bool empty = !tag.empty() && tag.back() == '/';
    if (empty) tag.remove_suffix(1);
    size_t n = 0;
    while (n < tag.size() && !is_space(tag[n])) ++n;
    if (auto why = check_start_tag(tag.substr(0, n), tag.substr(n), empty); !why.empty()) return fail(why);
    return i + 1;
}

Result<size_t> XmlPartChecker::scan(size_t pos, bool final) {
    const std::string_view buf(pending_);
    while (pos < buf.size()) {
        if (buf[pos] != '<') {
            size_t lt = buf.find('<', pos);
            if (lt == std::string_view::npos) {
                if (!final) break;  // the run may go on in the next piece
                lt = buf.size();
            }
            if (auto why = check_text(buf.substr(pos, lt - pos), false); !why.empty()) return fail(why);
            pos = lt;
            started_ = true;
            continue;
        }
        auto next = scan_tag(pos, final);
        if (!next) return next;
        if (*next == pos) break;
        pos = *next;
        started_ = true;
    }
    return pos;
}

Status XmlPartChecker::feed(std::string_view bytes) {
    if (bytes.empty()) return {};
    pending_.append(bytes);
    auto pos = scan(0, false);
    if (!pos) return refuse(pos.error());
    pending_.erase(0, *pos);
    return {};
}

Status XmlPartChecker::finish() {
    auto pos = scan(0, true);
    if (!pos) return refuse(pos.error());
    pending_.clear();
    if (!open_.empty()) return refuse("the element <" + open_.back().first + "> is not closed");
    if (!root_seen_) return refuse("no root element");
    return {};
}

Status check_xml_part(std::string_view part_name, std::string_view text) {
    XmlPartChecker checker(part_name);
    if (auto st = checker.feed(text); !st) return st;
    return checker.finish();
}

}  // namespace korvane::writer
