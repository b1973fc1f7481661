// Text helpers shared by every XML writer: escaping of element text and attribute values and
// the "_xHHHH_" escape form of cell texts.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace korvane::reader {

// Replaces '&' by "&amp;", then '<' by "&lt;", '>' by "&gt;", '"' by "&quot;" and '\'' by
// "&apos;", and a carriage return by "&#13;" (XML readers turn a raw one into a line feed).
// Every other byte is copied unchanged, so the text must only hold characters that a part
// may carry (see check_xml_text; cell texts go through xml_escape_cell_text).
std::string xml_escape(std::string_view text);
void append_xml_escaped(std::string& out, std::string_view text);

// For attribute values: the five replacements of xml_escape, and TAB, LF and CR written as
// "&#9;", "&#10;" and "&#13;" so that attribute-value normalisation of XML readers does not
// turn them into blanks. A character that a part cannot carry raw (see xml_storable_raw),
// which only a decoded character reference of a source part can bring here, is written back
// as a character reference "&#xH;" instead of raw bytes the reader would refuse.
std::string xml_escape_attr(std::string_view text);
void append_xml_escaped_attr(std::string& out, std::string_view text);

// Whether a code point may stand raw in a part that the system writes: the characters of
// XML 1.0 (TAB, LF, CR, U+0020..U+D7FF, U+E000..U+FFFD, U+10000..U+10FFFF) except U+007F to
// U+009F, which the reader refuses raw.
bool xml_storable_raw(char32_t cp);
// Whether a code point is a character of XML 1.0 at all (raw or as a reference).
bool xml_char(char32_t cp);

// Refuses a text that an attribute or a name cannot carry: ill-formed UTF-8, or a
// character outside XML 1.0 (C0 controls other than TAB, LF, CR; U+FFFE; U+FFFF). The
// message reads "{what} contains a character that cannot be stored in a workbook file:
// U+0001" (or "{what} is not valid UTF-8").
Status check_xml_text(std::string_view text, std::string_view what);
// check_xml_text, then xml_escape_attr.
Result<std::string> xml_escape_attr_checked(std::string_view text, std::string_view what);

// Cell texts (inline strings, shared strings) use the spreadsheet format's own escape for
// characters that cannot stand raw in the part: "_xHHHH_" with four upper-case hexadecimal
// digits of the UTF-16 code unit. Encoded are C0 controls other than TAB, LF and CR,
// U+007F..U+009F, U+FFFE and U+FFFF. (A CR is written by xml_escape as "&#13;".) A literal '_' that
// begins "_x" + four hexadecimal digits + '_' in the result is itself written as "_x005F_",
// so that decode_ooxml_escapes(encode_ooxml_escapes(s)) == s for every valid UTF-8 text.
// Ill-formed UTF-8 bytes become U+FFFD. No XML escaping is done.
std::string encode_ooxml_escapes(std::string_view text);
void append_ooxml_escaped(std::string& out, std::string_view text);
// encode_ooxml_escapes, then xml_escape: the text of a <t> or <v> element.
std::string xml_escape_cell_text(std::string_view text);
void append_xml_escaped_cell_text(std::string& out, std::string_view text);

// Decodes every "_xHHHH_" (hexadecimal digits in either case) into its UTF-16 code unit; a
// high and a low surrogate in a row combine into one code point; a lone surrogate stays as
// written. Decoded text is not scanned again ("_x005F_x0041_" gives "_x0041_").
std::string decode_ooxml_escapes(std::string_view text);
void append_ooxml_decoded(std::string& out, std::string_view text);
// Cheap pre-test: false when the text cannot hold an escape (no "_x"), so callers can keep a
// borrowed view.
inline bool may_hold_ooxml_escape(std::string_view text) {
    return text.find("_x") != std::string_view::npos;
}

}  // namespace korvane::reader
