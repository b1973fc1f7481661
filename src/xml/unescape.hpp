// Unescaping of XML character data and attribute values: the five predefined entities and
// numeric character references, and XML's line-end handling (a raw CR LF pair or a lone CR
// reads as one LF, while a CR written as "&#13;" stays a CR). Anything else after an '&' is
// kept literally.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace korvane::reader {

// A text that is either a view into the part text (nothing had to be decoded) or an owned,
// decoded copy. view() stays valid while this object (when owned) or the part text (when
// borrowed) lives; moving an owned XmlText keeps its content but invalidates earlier views.
class XmlText {
public:
    XmlText() = default;
    explicit XmlText(std::string_view borrowed) : view_(borrowed) {}
    explicit XmlText(std::string owned) : own_(std::move(owned)), owned_(true) {}

    std::string_view view() const { return owned_ ? std::string_view(own_) : view_; }
    operator std::string_view() const { return view(); }
    bool owned() const { return owned_; }
    size_t size() const { return view().size(); }
    bool empty() const { return view().empty(); }
    std::string str() const { return std::string(view()); }
    // Moves the owned text out (or copies the borrowed one).
    std::string take() && { return owned_ ? std::move(own_) : std::string(view_); }

    friend bool operator==(const XmlText& a, std::string_view b) { return a.view() == b; }

private:
    std::string_view view_;
    std::string own_;
    bool owned_ = false;
};

// Decodes "&lt;", "&gt;", "&amp;", "&quot;", "&apos;" and "&#NNN;" / "&#xHHH;" references.
// A reference name is looked for in the 12 bytes after the '&' (so it has at most 11
// bytes); an unknown name, a missing ';', a bad number, or a number that names no character
// XML allows (below U+0020 but TAB, LF and CR; a surrogate; U+FFFE, U+FFFF; above U+10FFFF)
// keeps the '&' literally and decoding resumes right after it. (A validated part refuses
// such a reference: XmlTextChecks.) Decoded characters
// are never decoded again. Raw line ends are handled as XML 1.0 states: CR LF and a lone CR
// become LF. A text without '&' and CR is returned borrowed.
XmlText xml_unescape_cow(std::string_view text);
// The same, always as an owned text.
std::string xml_unescape(std::string_view text);
// Appends the decoded text to out.
void xml_unescape_append(std::string& out, std::string_view text);
// Byte length of xml_unescape(text), computed without allocating.
size_t xml_unescaped_size(std::string_view text);
// Whether the text holds a character reference to a character XML does not allow (see above).
bool has_forbidden_char_ref(std::string_view text);

// The line-end handling alone, for CDATA sections (whose content is not unescaped): CR LF and
// a lone CR become LF. Borrowed when the text holds no CR.
XmlText normalize_line_ends_cow(std::string_view text);
void normalize_line_ends_append(std::string& out, std::string_view text);
// Byte length of normalize_line_ends_cow(text), computed without allocating.
size_t line_ends_normalized_size(std::string_view text);

}  // namespace korvane::reader
