// Reading one attribute of a start element, as the part readers need it again and again.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reader/xml_scanner.hpp"

namespace korvane::reader {

// The unescaped value of the first attribute matching name; nullopt when there is none.
std::optional<std::string> attr_string(const Ev& ev, std::string_view name);
// The value of the first attribute matching name as an unsigned 32-bit number (digits with an
// optional '+', no overflow); nullopt when the attribute is missing or not such a number.
std::optional<uint32_t> attr_u32(const Ev& ev, std::string_view name);

}  // namespace korvane::reader
