// Reading one attribute: of a scanner event, as the part readers need it again and again, and
// of an element's raw text, as the rewriters that carry parts through need it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "xml/scanner.hpp"

namespace korvane::reader {

// The unescaped value of the first attribute matching name; nullopt when there is none.
std::optional<std::string> attr_string(const Ev& ev, std::string_view name);
// The value of the first attribute matching name as an unsigned 32-bit number (digits with an
// optional '+', no overflow); nullopt when the attribute is missing or not such a number.
std::optional<uint32_t> attr_u32(const Ev& ev, std::string_view name);

// The attribute `name` of an element's raw text (a start tag or a whole element): the first
// place where `name` stands as a whole name (no letter, digit, ':' or '_' on either side),
// followed by '=' and a quoted value, white space allowed around the '='; places that fail
// this are passed over. None when there is none, or when the first such value has no closing
// quote. xml_attr_raw gives the value as written, xml_attr_value unescaped (entities and
// character references decoded): what the attribute says, for every use of it as data.
std::optional<std::string_view> xml_attr_raw(std::string_view text, std::string_view name);
std::optional<std::string> xml_attr_value(std::string_view text, std::string_view name);

// The decoded value of the first attribute of the fragment's first open tag whose name as
// written, or whose local name, equals `attribute`.
std::optional<std::string> span_attr_str(std::string_view fragment, std::string_view attribute);
// The same read as an unsigned 32-bit decimal (optional leading '+'); absent, unreadable or
// overflowing values give 0.
uint32_t span_attr_u32(std::string_view fragment, std::string_view attribute);

}  // namespace korvane::reader
