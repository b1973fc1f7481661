// Thin wrapper over ICU: full case mapping, the White_Space property and general categories.
// Kept behind this header so that ICU's headers stay out of the rest of the code base.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::unicode {

// Full (context-sensitive, length-changing) case mapping, locale-independent:
// "straße" -> "STRASSE", final sigma lower-cases to "ς". Ill-formed input bytes become U+FFFD.
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);

// The first code point of one character's full upper-case / lower-case mapping, taken without
// context: upper_first(U'ß') is 'S' (of "SS"), lower_first(U'İ') is 'i' (of "i\u0307"),
// lower_first(U'Σ') is 'σ'. Searches that must keep the positions of the text they search map
// each character to one with these.
char32_t upper_first(char32_t cp);
char32_t lower_first(char32_t cp);
// Each character of a UTF-8 text replaced by its upper_first, so that positions in the result
// are positions in the text (SEARCH, SEARCHB and InStr compare with it).
std::vector<char32_t> upper_firsts(std::string_view s);

// ASCII-only folding (other bytes unchanged).
std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);
bool ascii_iequal(std::string_view a, std::string_view b);

// Three-way order (-1, 0 or 1) of two UTF-8 texts by the en-US collation at secondary strength,
// the order spreadsheets sort and compare texts in: case is ignored, accents count ("e" < "é"
// < "f"), and punctuation, digits and letters have the collation's places ("a b" < "a-b" <
// "ab" < "b"). Texts of printable ASCII alone are compared by a table of the collator's own
// ranks of those characters, which gives the collator's answer without calling it; others go
// through one collator, made once and shared by all threads (ICU's compare is const and
// thread-safe). Ill-formed bytes compare as U+FFFD. Different texts can be equal here ("É"
// and "é", or texts differing only by ignorable control characters).
int collate_ignoring_case(std::string_view a, std::string_view b);
// The same order always taken through the collator, without the ASCII table.
int collate_ignoring_case_by_icu(std::string_view a, std::string_view b);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);
// Trims White_Space code points from both ends / the start / the end.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// General category, as ICU's UCharCategory value (U_UPPERCASE_LETTER == 1, ...).
int general_category(char32_t cp);
bool is_alphabetic(char32_t cp);   // the Alphabetic property
bool is_numeric(char32_t cp);      // general categories Nd, Nl, No
bool is_alphanumeric(char32_t cp);
bool is_lowercase(char32_t cp);    // the Lowercase property
bool is_uppercase(char32_t cp);    // the Uppercase property
bool is_control(char32_t cp);      // general category Cc
bool is_grapheme_extend(char32_t cp);

// Whether a diagnostic text shows the code point as it is (letters, marks, numbers,
// punctuation, symbols and the ASCII space) or escapes it as \u{...}.
bool is_printable(char32_t cp);

}  // namespace korvane::unicode
