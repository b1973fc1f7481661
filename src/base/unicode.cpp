#include "base/unicode.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <memory>

#include "base/result.hpp"
#include "base/utf8.hpp"

namespace korvane::unicode {
namespace {

std::string to_utf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

icu::UnicodeString from_utf8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

}  // namespace

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

namespace {

// A text through ICU's full case mapping with the root locale, whole. Ill-formed bytes become
// U+FFFD as ICU's UTF-8 reader replaces them.
std::string icu_map_whole(std::string_view s, bool upper) {
    icu::UnicodeString u = from_utf8(s);
    if (upper) u.toUpper(icu::Locale::getRoot());
    else u.toLower(icu::Locale::getRoot());
    return to_utf8(u);
}

// One character's full case mapping as UTF-8: at most three code points, nine bytes.
struct MappedChar {
    uint8_t size = 0;
    char bytes[15] = {};
};

// The full mapping of one code point taken alone (the character itself should ICU fail).
MappedChar map_one(char32_t cp, bool upper) {
    MappedChar m;
    UChar in[2];
    int32_t in_len = 0;
    U16_APPEND_UNSAFE(in, in_len, static_cast<UChar32>(cp));
    UChar out[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n =
        upper ? u_strToUpper(out, 8, in, in_len, "", &status) : u_strToLower(out, 8, in, in_len, "", &status);
    std::string bytes;
    if (U_FAILURE(status) || n <= 0 || n > 8) {
        utf8::append(bytes, cp);
    } else {
        for (int32_t i = 0; i < n;) {
            UChar32 c;
            U16_NEXT(out, i, n, c);
            utf8::append(bytes, static_cast<char32_t>(c));
        }
    }
    if (bytes.size() > sizeof m.bytes) throw InternalFailure("unicode: a case mapping longer than three characters");
    m.size = static_cast<uint8_t>(bytes.size());
    bytes.copy(m.bytes, bytes.size());
    return m;
}

// The mappings of the two-byte characters (U+0080..U+07FF: Latin, Greek, Cyrillic, Armenian,
// Hebrew, Arabic ...), built once on first use.
constexpr char32_t kTableEnd = 0x800;
using CaseTable = std::array<MappedChar, kTableEnd - 0x80>;

CaseTable build_table(bool upper) {
    CaseTable t;
    for (char32_t cp = 0x80; cp < kTableEnd; ++cp) t[cp - 0x80] = map_one(cp, upper);
    return t;
}

const CaseTable& case_table(bool upper) {
    static const CaseTable upper_table = build_table(true);
    static const CaseTable lower_table = build_table(false);
    return upper ? upper_table : lower_table;
}

// The root locale's full case mapping, character by character: ASCII bytes are mapped in
// place, two-byte characters come from a table, the rest from ICU one character at a time.
// Taken alone each character maps as it does in context, with one exception, the capital
// sigma that lower-cases to final sigma at a word's end: a text holding it goes to ICU whole,
// and so does ill-formed UTF-8 (ICU decides how its bytes are replaced).
std::string map_case(std::string_view s, bool upper) {
    if (!utf8::valid(s) || (!upper && s.find("\xCE\xA3") != std::string_view::npos)) return icu_map_whole(s, upper);
    const CaseTable& table = case_table(upper);
    const char from = upper ? 'a' : 'A';
    std::string out;
    out.reserve(s.size() + 8);
    size_t i = 0;
    while (i < s.size()) {
        // A run of ASCII bytes.
        const size_t run = i;
        while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
        if (i > run) {
            const size_t at = out.size();
            out.append(s.data() + run, i - run);
            for (size_t k = at; k < out.size(); ++k)
                if (static_cast<unsigned char>(out[k] - from) < 26) out[k] = static_cast<char>(out[k] ^ 0x20);
        }
        if (i >= s.size()) break;
        const char32_t cp = utf8::next(s, i);
        if (cp < kTableEnd) {
            const MappedChar& m = table[cp - 0x80];
            out.append(m.bytes, m.size);
        } else {
            const MappedChar m = map_one(cp, upper);
            out.append(m.bytes, m.size);
        }
    }
    return out;
}

}  // namespace

std::string to_upper(std::string_view s) {
    if (utf8::is_ascii(s)) return ascii_upper(s);
    return map_case(s, true);
}

std::string to_lower(std::string_view s) {
    if (utf8::is_ascii(s)) return ascii_lower(s);
    return map_case(s, false);
}

namespace {

// The first code point of a one-character case mapping done by `map` (u_strToUpper or
// u_strToLower) with the root locale; the character itself when ICU fails.
template <class Map>
char32_t first_of_mapping(char32_t cp, Map map) {
    UChar in[2];
    int32_t in_len = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF32(in, 2, &in_len, reinterpret_cast<const UChar32*>(&cp), 1, &status);
    if (U_FAILURE(status)) return cp;
    // A full mapping has at most three code points, so eight UTF-16 units always suffice.
    UChar out[8];
    const int32_t n = map(out, 8, in, in_len, "", &status);
    if (U_FAILURE(status) || n <= 0) return cp;
    UChar32 first;
    int32_t i = 0;
    U16_NEXT(out, i, n, first);
    return static_cast<char32_t>(first);
}

}  // namespace

char32_t upper_first(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    return first_of_mapping(cp, u_strToUpper);
}

char32_t lower_first(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    return first_of_mapping(cp, u_strToLower);
}

std::vector<char32_t> upper_firsts(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) out.push_back(upper_first(utf8::next(s, i)));
    return out;
}

bool is_white_space(char32_t cp) {
    if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

std::string_view trim_start(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        size_t j = i;
        char32_t cp = utf8::next(s, j);
        if (!is_white_space(cp)) break;
        i = j;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    size_t end = s.size();
    while (end > 0) {
        size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        size_t j = start;
        char32_t cp = utf8::next(s, j);
        if (j != end || !is_white_space(cp)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

int general_category(char32_t cp) { return u_charType(static_cast<UChar32>(cp)); }

bool is_alphabetic(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t cp) {
    int c = general_category(cp);
    return c == U_DECIMAL_DIGIT_NUMBER || c == U_LETTER_NUMBER || c == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }
bool is_lowercase(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE); }
bool is_uppercase(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE); }
bool is_control(char32_t cp) { return general_category(cp) == U_CONTROL_CHAR; }
bool is_grapheme_extend(char32_t cp) {
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND);
}

bool is_printable(char32_t cp) {
    if (cp == ' ') return true;
    if (cp < 0x20 || cp == 0x7F) return false;
    if (cp < 0x7F) return true;
    switch (general_category(cp)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

namespace {

// The en-US collator at secondary strength, and the rank of each printable ASCII character in
// its order (1 for the lowest; 'a' and 'A' share one; 0 for the bytes the table does not
// cover). Within the root collation each printable ASCII character has one primary weight,
// no contraction starts with one and none has a secondary difference from another, so two
// texts of these characters alone compare as their rank sequences do, shorter first on a
// common prefix.
struct Collation {
    std::unique_ptr<icu::Collator> collator;
    std::array<uint8_t, 256> rank{};
};

const Collation& collation() {
    static const Collation instance = [] {
        Collation c;
        UErrorCode status = U_ZERO_ERROR;
        c.collator.reset(icu::Collator::createInstance(icu::Locale("en", "US"), status));
        if (U_FAILURE(status) || !c.collator) throw InternalFailure("the en-US collator is not available");
        c.collator->setStrength(icu::Collator::SECONDARY);
        std::array<char, 95> chars{};
        for (size_t i = 0; i < chars.size(); ++i) chars[i] = static_cast<char>(0x20 + i);
        const auto cmp = [&](char x, char y) {
            UErrorCode st = U_ZERO_ERROR;
            return c.collator->compareUTF8(icu::StringPiece(&x, 1), icu::StringPiece(&y, 1), st);
        };
        std::stable_sort(chars.begin(), chars.end(), [&](char x, char y) { return cmp(x, y) == UCOL_LESS; });
        uint8_t r = 0;
        for (size_t i = 0; i < chars.size(); ++i) {
            if (i == 0 || cmp(chars[i - 1], chars[i]) != UCOL_EQUAL) ++r;
            c.rank[static_cast<unsigned char>(chars[i])] = r;
        }
        return c;
    }();
    return instance;
}

int icu_order(const Collation& c, std::string_view a, std::string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = c.collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                       icu::StringPiece(b.data(), static_cast<int32_t>(b.size())),
                                                       status);
    if (U_FAILURE(status)) throw InternalFailure("text collation failed");
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

}  // namespace

int collate_ignoring_case(std::string_view a, std::string_view b) {
    const Collation& c = collation();
    const size_t n = std::min(a.size(), b.size());
    int first = 0;
    size_t i = 0;
    for (; i < n; ++i) {
        const uint8_t x = c.rank[static_cast<unsigned char>(a[i])], y = c.rank[static_cast<unsigned char>(b[i])];
        if (x == 0 || y == 0) return icu_order(c, a, b);
        if (first == 0 && x != y) first = x < y ? -1 : 1;
    }
    const std::string_view rest = a.size() > n ? a.substr(n) : b.substr(n);
    for (char ch : rest)
        if (c.rank[static_cast<unsigned char>(ch)] == 0) return icu_order(c, a, b);
    if (first != 0) return first;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int collate_ignoring_case_by_icu(std::string_view a, std::string_view b) { return icu_order(collation(), a, b); }

}  // namespace korvane::unicode
