// Date literals of VBA source: the text between two `#` signs. VBA's editor writes every date
// literal as #month/day/year#, optionally followed by a time (h:mm or h:mm:ss, with AM or PM),
// or a time alone; #year-month-day# is the ISO form that exported code also carries.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::parser {

struct DateLiteral {
    int64_t day = 0;      // day serial of the 1900 date system (0 for a time alone)
    int32_t seconds = 0;  // seconds after midnight, 0 to 86399
};

// The literal's value, or nothing when the text is none of the accepted forms or names a day
// or time that does not exist. Years run from 100 to 9999; a one- or two-digit year of the
// month/day/year form is read as VBA reads it (0 to 29 in the 2000s, 30 to 99 in the 1900s).
std::optional<DateLiteral> parse_date_literal(std::string_view text);

// Whether a character may stand between the two `#` of a date literal. The tokenizer takes a
// `#` as the start of a literal only when the same line closes it after such characters.
bool is_date_literal_char(char c);

}  // namespace korvane::parser
