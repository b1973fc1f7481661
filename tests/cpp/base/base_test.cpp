/*
 * Pins the exact results of the helpers for float text, number parsing, casts, integer powers,
 * UTF-8, Unicode and JSON. The larger groups are tables of an input and its wanted result, walked
 * by one loop that names the row when it fails; the others are single expectations. The tests
 * share no state, so each stands alone and may run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.hpp"
#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

using namespace korvane;

// The text uses the fewest digits that still read back as the same double, and no exponent at any
// size. The double nearest 1e23 is really 99999999999999991611392, yet it shows as 1 and 23 zeros.
TEST(FloatText, DisplayIsPositionalShortest) {
    struct Case { double v; const char* want; };
    const Case cases[] = {
        {1e23, "100000000000000000000000"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1000000000000000000000"},
        {1.5e-7, "0.00000015"},
        {-0.0, "-0"},
        {0.0, "0"},
        {1.0, "1"},
        {-3.0, "-3"},
        {0.5, "0.5"},
        {123.456, "123.456"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(float_display(c.v), c.want) << c.want;
    // The smallest positive double needs one digit, a 5 in the 324th decimal place, so 323 zeros
    // come before it.
    EXPECT_EQ(float_display(5e-324), "0." + std::string(323, '0') + "5");
    // The largest double has 309 integer digits; 17 of them are significant, which leaves 309 - 17
    // = 292 zeros.
    EXPECT_EQ(float_display(1.7976931348623157e308), "17976931348623157" + std::string(292, '0'));
}

// Whole numbers keep a ".0" here. The rows sit on both sides of each switch: 0.0001 stays
// positional and 9.5e-5 does not, 9999999999999998.0 stays and 1e16 does not.
TEST(FloatText, DebugSwitchesToExponentOutsideRange) {
    struct Case { double v; const char* want; };
    const Case cases[] = {
        {1e16, "1e16"}, {1.5e-7, "1.5e-7"}, {1.0, "1.0"}, {0.0, "0.0"}, {-0.0, "-0.0"},
        {-2.25, "-2.25"}, {0.0001, "0.0001"}, {9.5e-5, "9.5e-5"}, {9999999999999998.0, "9999999999999998.0"},
        {-2.5e300, "-2.5e300"}, {123456.789, "123456.789"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"}, {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(float_debug(c.v), c.want) << c.want;
}

// The whole text must fit the grammar, so a valid start such as "1e" or "1,5" is refused. Going
// out of range is no failure: 1e400 gives infinity and 1e-400 gives 0.
TEST(NumberParsing, FloatGrammarIsCheckedBeforeConversion) {
    struct Case { const char* text; bool ok; double want; };
    const Case cases[] = {
        {"1.5", true, 1.5}, {"+2", true, 2}, {"-0", true, -0.0}, {".5", true, 0.5}, {"5.", true, 5},
        {"1e3", true, 1000}, {"1E-2", true, 0.01}, {"inf", true, INFINITY}, {"-Infinity", true, -INFINITY},
        {"1e400", true, INFINITY}, {"-1e400", true, -INFINITY}, {"1e-400", true, 0}, {"0.0000e999999", true, 0},
        {"", false, 0}, {".", false, 0}, {"+", false, 0}, {" 1", false, 0}, {"1 ", false, 0}, {"1e", false, 0},
        {"0x10", false, 0}, {"nan(1)", false, 0}, {"1,5", false, 0}, {"++1", false, 0}, {"1e+", false, 0},
    };
    for (const auto& c : cases) {
        auto v = parse_f64(c.text);
        // Must be an ASSERT: going on after a mismatch could dereference an empty optional below.
        ASSERT_EQ(v.has_value(), c.ok) << c.text;
        if (c.ok) { EXPECT_EQ(*v, c.want) << c.text; }
    }
    // NaN is unequal even to itself, so it cannot be a row of the table.
    EXPECT_TRUE(std::isnan(*parse_f64("NaN")));
    EXPECT_FALSE(parse_f64_decimal("inf"));
}

TEST(NumberParsing, IntegersRefuseOverflowAndJunk) {
    EXPECT_EQ(parse_i64("9223372036854775807"), INT64_MAX);
    // The magnitude 2^63 does not fit in int64_t, so a parser that builds the positive value first
    // and then negates it would fail here.
    EXPECT_EQ(parse_i64("-9223372036854775808"), INT64_MIN);
    EXPECT_FALSE(parse_i64("9223372036854775808"));
    EXPECT_EQ(parse_i64("+7"), 7);
    EXPECT_FALSE(parse_i64("-"));
    EXPECT_FALSE(parse_i64("1.0"));
    EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
    EXPECT_FALSE(parse_u32("4294967296"));
    EXPECT_FALSE(parse_u64("-1"));
}

// The result is the text times 10^scale as an integer: "0.00025" at scale 4 is 2.5 and goes to 2.
// The range counts after rounding: 922337203685477.58075 ends in a tie whose even neighbour is
// INT64_MAX + 1, so it is refused.
TEST(NumberParsing, ScaledDecimalsRoundExactlyToEven) {
    struct Case { const char* text; int scale; std::optional<int64_t> want; };
    const Case cases[] = {
        {"922337203685477.5807", 4, INT64_MAX}, {"-922337203685477.5808", 4, INT64_MIN},
        {"922337203685477.5808", 4, std::nullopt}, {"-922337203685477.5809", 4, std::nullopt},
        // Ties go to the even count; anything past the tie rounds away from it.
        {"0.00025", 4, 2}, {"0.00035", 4, 4}, {"0.000250001", 4, 3}, {"-0.00015", 4, -2}, {"0.00024999", 4, 2},
        {"922337203685477.58065", 4, INT64_MAX - 1}, {"922337203685477.58075", 4, std::nullopt},
        {"922337203685477.580650001", 4, INT64_MAX},
        {"1.5", 4, 15000}, {"+.5", 4, 5000}, {"5.", 0, 5}, {"0001", 2, 100}, {"2.5", 0, 2}, {"3.5", 0, 4},
        {"", 4, std::nullopt}, {".", 4, std::nullopt}, {"-", 4, std::nullopt}, {"1.2.3", 4, std::nullopt},
        {"1e3", 4, std::nullopt}, {" 1", 4, std::nullopt}, {"99999999999999999999", 0, std::nullopt},
    };
    // Comparing optionals checks refusals too, since nullopt equals only nullopt.
    for (const auto& c : cases) EXPECT_EQ(parse_scaled_decimal(c.text, c.scale), c.want) << c.text << " @" << c.scale;
}

// A plain C++ cast of an out-of-range double or NaN to an integer is undefined, so these clamp to
// the nearest limit, and the fraction is cut toward zero.
TEST(Casts, SaturateAndMapNanToZero) {
    EXPECT_EQ(sat_i64(1e300), INT64_MAX);
    EXPECT_EQ(sat_i64(-1e300), INT64_MIN);
    EXPECT_EQ(sat_i64(9223372036854775807.0), INT64_MAX);  // 2^63 is out of range
    EXPECT_EQ(sat_i64(NAN), 0);
    EXPECT_EQ(sat_i64(-2.9), -2);
    EXPECT_EQ(sat_u32(-1.0), 0u);
    EXPECT_EQ(sat_u32(5e9), 4294967295u);
    EXPECT_EQ(sat_i32(INFINITY), INT32_MAX);
    // 4294967297 is 2^32 + 1, and its low 32 bits hold 1.
    EXPECT_EQ(wrap_i32(4294967297LL), 1);
    EXPECT_EQ(wrap_add(INT64_MAX, 1), INT64_MIN);
}

TEST(Powers, SquareAndMultiply) {
    EXPECT_EQ(powi(2.0, 10), 1024.0);
    EXPECT_EQ(powi(2.0, -2), 0.25);
    EXPECT_EQ(powi(10.0, 0), 1.0);
    EXPECT_EQ(powi(-3.0, 3), -27.0);
    EXPECT_TRUE(std::isinf(powi(10.0, 400)));
    // INT64_MIN has no positive counterpart in int64_t, so the exponent cannot simply be negated.
    EXPECT_EQ(powi(1.0, INT64_MIN), 1.0);
}

TEST(Utf8, CountsAndOffsetsInCodePoints) {
    const std::string s = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a ä € 😀 z
    EXPECT_TRUE(utf8::valid(s));
    EXPECT_EQ(utf8::count(s), 5u);
    // Character 3 starts after 1 + 2 + 3 bytes; the four-byte emoji then puts z at byte 10,
    // character 4.
    EXPECT_EQ(utf8::offset_of(s, 3), 6u);
    EXPECT_EQ(utf8::index_of(s, 10), 4u);
    EXPECT_EQ(utf8::substr_chars(s, 1, 2), "\xC3\xA4\xE2\x82\xAC");
    // In order: an overlong NUL, a surrogate, a value above U+10FFFF, a cut-off sequence and a
    // byte that UTF-8 does not use.
    for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xFF"})
        EXPECT_FALSE(utf8::valid(bad)) << bad;
    std::string out;
    utf8::append(out, 0x1F600);
    EXPECT_EQ(out, "\xF0\x9F\x98\x80");
}

// The explicit length 3 keeps the NUL inside the string, so a check that stops at a NUL would miss
// what follows it.
TEST(Utf8, IsAsciiLooksAtEveryByte) {
    struct Case {
        std::string text;
        bool ascii;
    };
    const Case cases[] = {
        {"", true},
        {"xl/worksheets/sheet1.xml", true},
        {std::string("a\0\x7F", 3), true},
        {"\x80", false},
        {"sheet\xC3\xA4.xml", false},
        {"abc\xFF", false},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8::is_ascii(c.text), c.ascii) << c.text;
}

TEST(Unicode, FullCaseMappingAndWhiteSpace) {
    // The literal is split because a hex escape would otherwise swallow the "e" as another digit.
    EXPECT_EQ(unicode::to_upper("stra\xC3\x9F" "e"), "STRASSE");
    EXPECT_EQ(unicode::to_lower("\xC3\x84rger"), "\xC3\xA4rger");
    EXPECT_EQ(unicode::to_lower("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");  // ΟΣ -> ος (final sigma)
    EXPECT_EQ(unicode::trim("\xE2\x80\x83 a b\t\xC2\xA0"), "a b");   // em space, NBSP
    EXPECT_TRUE(unicode::is_white_space(0x3000));
    EXPECT_FALSE(unicode::is_white_space(0x200B));  // zero-width space is not White_Space
    EXPECT_TRUE(unicode::is_printable(U'\u00e4'));
    EXPECT_FALSE(unicode::is_printable(0x200B));
    EXPECT_FALSE(unicode::is_printable(0x0001));
}

TEST(Json, EscapesAndNumbers) {
    EXPECT_EQ(json::quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
    std::string out;
    json::append_number(out, 1.5);
    out += ' ';
    // JSON has no number for NaN or infinity, so they are written as quoted strings.
    json::append_number(out, NAN);
    out += ' ';
    json::append_number(out, -INFINITY);
    EXPECT_EQ(out, "1.5 \"NaN\" \"-inf\"");
}
