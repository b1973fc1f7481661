// unicode::to_upper and to_lower map character by character, with ASCII runs and a table of the
// two-byte characters; ICU's mapping of the whole text is the oracle they must match, for every
// code point, around the capital sigma whose lower case depends on its neighbours, and on
// random mixtures with ill-formed bytes.
#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <random>
#include <string>
#include <vector>

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace korvane {
namespace {

std::string icu_whole(const std::string& s, bool upper) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    if (upper) u.toUpper(icu::Locale::getRoot());
    else u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Counts the texts whose mappings differ from ICU's and reports the first few.
struct Oracle {
    int differences = 0;
    void check(const std::string& s) {
        for (const bool upper : {true, false}) {
            const std::string got = upper ? unicode::to_upper(s) : unicode::to_lower(s);
            if (got == icu_whole(s, upper)) continue;
            if (++differences <= 10) ADD_FAILURE() << (upper ? "upper" : "lower") << " of \"" << s << "\": " << got;
        }
    }
};

TEST(CaseMapping, EveryCodePointMatchesIcuInContext) {
    Oracle oracle;
    for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string c;
        utf8::append(c, cp);
        oracle.check("aB" + c + "Cd");
        oracle.check("x\xCE\xA3" + c);  // after "xΣ": decides whether Σ ends a word
    }
    EXPECT_EQ(oracle.differences, 0);
}

TEST(CaseMapping, RandomTextsMatchIcu) {
    Oracle oracle;
    std::mt19937 rng(7);
    const char32_t picks[] = {U'\u03A3', U'\u0130', U'\u00DF', U'\u0149', U'\u0390', U'\u1E9E', U'\uFB03', U'\u0345'};
    for (int k = 0; k < 40000; ++k) {
        std::string s;
        const int len = static_cast<int>(rng() % 12);
        for (int j = 0; j < len; ++j) {
            const uint32_t r = rng() % 10;
            char32_t cp = r < 4 ? rng() % 0x80 : r < 7 ? 0x80 + rng() % 0x780 : r < 8 ? picks[rng() % 8] : rng() % 0x30000;
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = U'.';
            utf8::append(s, cp);
        }
        if (k % 7 == 0 && !s.empty()) s[rng() % s.size()] = static_cast<char>(0x80 + rng() % 0x80);  // ill-formed
        oracle.check(s);
    }
    EXPECT_EQ(oracle.differences, 0);
}

}  // namespace
}  // namespace korvane
