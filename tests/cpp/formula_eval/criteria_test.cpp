// Criterion parsing, matching, and the two glob matchers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "formula/eval/criteria.hpp"

namespace korvane::formula::eval {
namespace {

using Kind = ParsedCriteria::Kind;
using Op = ParsedCriteria::CmpOp;
using types::ExcelError;

TEST(Criteria, ParsedKinds) {
    const struct {
        Variant criterion;
        Kind kind;
        const char* detail;  // text payload, or the value's debug form, or the compare operand
    } cases[] = {
        {Variant::integer(5), Kind::Exact, "Integer(5)"},
        {Variant::boolean(true), Kind::Exact, "Boolean(true)"},
        {Variant(), Kind::Exact, "Empty"},
        {Variant::str("5"), Kind::Numeric, "Integer(5)"},
        {Variant::str("2.5"), Kind::Numeric, "Float(2.5)"},
        {Variant::str("1e3"), Kind::Numeric, "Integer(1000)"},
        {Variant::str("abc"), Kind::TextEqual, "abc"},
        {Variant::str(""), Kind::TextEqual, ""},
        {Variant::str("=5"), Kind::Numeric, "Integer(5)"},  // "=x" is the criterion x
        {Variant::str("=ab"), Kind::TextEqual, "ab"},
        {Variant::str("="), Kind::Exact, "Empty"},
        {Variant::str(" 5"), Kind::TextEqual, " 5"},
        {Variant::str("<>"), Kind::TextNotEqual, ""},
        {Variant::str("<>Ab"), Kind::TextNotEqual, "Ab"},
        {Variant::str("<>a*"), Kind::Wildcard, "!A*"},  // what the pattern does not match
        {Variant::str("a*b?"), Kind::Wildcard, "A*B?"},
        {Variant::str("stra\xC3\x9F" "e*"), Kind::Wildcard, "STRASSE*"},
        {Variant::str("=a*"), Kind::Wildcard, "A*"},
        // A text that reads as a logical or an error value asks for that value.
        {Variant::str("TRUE"), Kind::Exact, "Boolean(true)"},
        {Variant::str("false"), Kind::Exact, "Boolean(false)"},
        {Variant::str("=True"), Kind::Exact, "Boolean(true)"},
        {Variant::str("#N/A"), Kind::Exact, "Error(NA)"},
        {Variant::str("<>true"), Kind::Exact, "!Boolean(true)"},
        {Variant::str("<>#div/0!"), Kind::Exact, "!Error(DivZero)"},
        {Variant::str("TRUEx"), Kind::TextEqual, "TRUEx"},
        {Variant::str(">=5"), Kind::Compare, "1:5"},
        {Variant::str("<=-2"), Kind::Compare, "3:-2"},
        {Variant::str("<>5"), Kind::Compare, "4:5"},
        {Variant::str("<5"), Kind::Compare, "2:5"},
        {Variant::str(">5"), Kind::Compare, "0:5"},
        {Variant::str(">a*"), Kind::Compare, "0:'a*'"},  // a text operand
        {Variant::str("<=Kiwi"), Kind::Compare, "3:'Kiwi'"},
        {Variant::str(">= 5"), Kind::Compare, "1:nan"},
        {Variant::str("<"), Kind::Compare, "2:nan"},
        {Variant::str(">="), Kind::Compare, "1:nan"},
    };
    for (const auto& c : cases) {
        const ParsedCriteria p = parse_criteria(c.criterion);
        EXPECT_EQ(p.kind, c.kind) << c.criterion.debug();
        std::string detail;
        switch (p.kind) {
            case Kind::Exact: detail = (p.negated ? "!" : "") + p.value.debug(); break;
            case Kind::Numeric: detail = p.value.debug(); break;
            case Kind::Compare:
                detail = std::to_string(static_cast<int>(p.op)) + ":" +
                         (!p.text.empty()        ? "'" + p.text + "'"
                          : std::isnan(p.number) ? std::string("nan")
                                                 : std::to_string(static_cast<long long>(p.number)));
                break;
            case Kind::Wildcard: detail = (p.negated ? "!" : "") + p.text; break;
            default: detail = p.text;
        }
        EXPECT_EQ(detail, c.detail) << c.criterion.debug();
    }
}

TEST(Criteria, Matching) {
    const Variant empty;
    const struct {
        const char* criterion;
        Variant value;
        bool matches;
    } cases[] = {
        {"5", Variant::float_(5.0), true},
        {"5", Variant::date(5), true},
        {"5", Variant::str("5"), true},  // a number criterion written as text takes the text of that number
        {"5", Variant::str("5.0"), true},
        {"5", Variant::str("x5"), false},
        {"abc", Variant::str("ABC"), true},
        {"abc", Variant::str("abcd"), false},
        {"", empty, true},
        {"", Variant::str(""), true},
        {"x", empty, false},
        // A criterion reading as a logical or an error value takes that value only, never a
        // text spelt the same; after "<>" everything else, texts spelt the same and blanks
        // included.
        {"true", Variant::boolean(true), true},
        {"TRUE", Variant::str("TRUE"), false},
        {"TRUE", Variant::boolean(false), false},
        {"TRUE", Variant::integer(1), false},
        {"=false", Variant::boolean(false), true},
        {"#DIV/0!", Variant::error(ExcelError::DivZero), true},
        {"#DIV/0!", Variant::str("#DIV/0!"), false},
        {"#n/a", Variant::error(ExcelError::NA), true},
        {"#N/A", Variant::error(ExcelError::Value), false},
        {"<>TRUE", Variant::boolean(true), false},
        {"<>TRUE", Variant::str("TRUE"), true},
        {"<>TRUE", Variant::boolean(false), true},
        {"<>TRUE", empty, true},
        {"<>#N/A", Variant::error(ExcelError::NA), false},
        {"<>#N/A", Variant::str("#N/A"), true},
        {"<>#N/A", Variant::error(ExcelError::Ref), true},
        {"1900-01-05", Variant::date(5), true},
        {"<>x", empty, true},
        {"<>", empty, false},
        {"<>", Variant::str(""), true},  // a formula's empty text is something
        {"<>", Variant::integer(0), true},
        // A comparison with a number takes numbers only: never an empty cell, a logical value
        // or a text, a number written as text included.
        {"<5", empty, false},
        {"<=0", empty, false},
        {"<5", Variant::boolean(false), false},
        {"<5", Variant::str("abc"), false},
        {"<5", Variant::str("4"), false},
        {">5", Variant::str("10"), false},
        {"<5", Variant::error(ExcelError::NA), false},
        {">=5", Variant::float_(std::nan("")), false},
        {"<>5", Variant::float_(5.0 + 1e-16), false},
        {"<>5", Variant::float_(5.000001), true},
        // "<>5" takes everything that is not the number 5.
        {"<>5", Variant::str("abc"), true},
        {"<>0", empty, true},
        {"<>5", Variant::boolean(true), true},
        {"<>5", Variant::error(ExcelError::NA), true},
        {"<>5", Variant::integer(5), false},
        {"<>5", Variant::array({Variant::integer(1)}), false},
        // A date written as text is read as its serial (2024-01-15 is 45306).
        {"<2024-03-01", Variant::integer(45351), true},
        {"<2024-03-01", Variant::integer(45352), false},
        {">=1/15/2024", Variant::integer(45306), true},
        {">=1/15/2024", Variant::integer(45305), false},
        {"=2024-01-15", Variant::integer(45306), true},
        {"2024-01-15", Variant::date(45306), true},
        {"<>2024-01-15", Variant::integer(45306), false},
        {"<>2024-01-15", Variant::integer(45307), true},
        // A time of day written after the date counts, and so does a time alone.
        {">2024-01-15 12:00", Variant::date(45306.25), false},
        {">2024-01-15 12:00", Variant::date(45306.75), true},
        {"<2024-01-15 6:00 PM", Variant::float_(45306.7), true},
        {"<2024-01-15 6:00 PM", Variant::float_(45306.8), false},
        {"=1/15/2024 12:00", Variant::date(45306.5), true},
        {"=2024-01-15", Variant::date(45306.5), false},
        {">=12:30", Variant::float_(0.5), false},
        {">=12:30", Variant::float_(0.53), true},
        {"<=9:00 AM", Variant::float_(0.375), true},
        {"a*", Variant::str("Apple"), true},
        {"a*", empty, false},
        // A pattern matches texts only (the empty text included); "<>" with a pattern takes
        // every value that is not a matching text.
        {"*", empty, false},
        {"*", Variant::str(""), true},
        {"*", Variant::integer(12), false},
        {"?", empty, false},
        {"??", Variant::integer(12), false},
        {"??", Variant::str("12"), true},
        {"T*", Variant::boolean(true), false},
        {"#N/*", Variant::error(ExcelError::NA), false},
        {"<>a*", Variant::str("Apple"), false},
        {"<>a*", Variant::integer(12), true},
        {"<>*", empty, true},
        // '~' escapes the next character whether or not the criterion holds '*' or '?': "a~~b"
        // is the text a~b, as MATCH reads it (it was compared as the text a~~b).
        {"a~~b", Variant::str("a~b"), true},
        {"a~~b", Variant::str("a~~b"), false},
        {"A~~", Variant::str("a~"), true},
        {"<>a~~b", Variant::str("a~b"), false},
        {"<>a~~b", Variant::str("a~~b"), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matches_parsed(c.value, parse_criteria(Variant::str(c.criterion))), c.matches)
            << c.criterion << " vs " << c.value.debug();
    EXPECT_TRUE(matches_parsed(Variant::integer(5), parse_criteria(Variant::float_(5.0))));
    // A number criterion takes the text of that number as its text form does; an error value
    // takes that same error and nothing else.
    EXPECT_TRUE(matches_parsed(Variant::str("5"), parse_criteria(Variant::integer(5))));
    EXPECT_TRUE(matches_parsed(Variant::str("5.0"), parse_criteria(Variant::float_(5.0))));
    EXPECT_FALSE(matches_parsed(Variant::str("x5"), parse_criteria(Variant::integer(5))));
    EXPECT_FALSE(matches_parsed(Variant::str("TRUE"), parse_criteria(Variant::boolean(true))));
    const ParsedCriteria na = parse_criteria(Variant::error(ExcelError::NA));
    EXPECT_TRUE(matches_parsed(Variant::error(ExcelError::NA), na));
    EXPECT_FALSE(matches_parsed(Variant::error(ExcelError::DivZero), na));
    EXPECT_FALSE(matches_parsed(Variant::str("#N/A"), na));
    EXPECT_FALSE(matches_parsed(Variant(), na));
    EXPECT_FALSE(matches_parsed(Variant::integer(0), na));
    EXPECT_TRUE(matches_parsed(Variant(), parse_criteria(Variant())));
    EXPECT_FALSE(matches_parsed(Variant::integer(0), parse_criteria(Variant())));
}

TEST(Criteria, FoldTestAgreesWithTheRule) {
    // The test a fold runs over many cells decides a pattern of ASCII text around one '*' on
    // the cell's bytes; texts whose upper-cased form differs in bytes (the sharp s becomes SS,
    // the dotless i becomes I), numbers and numbers written as text, escaped stars and
    // negated patterns must come out as the rule has them.
    const Variant empty;
    const struct {
        const char* criterion;
        Variant value;
        bool matches;
    } cases[] = {
        {"k*", Variant::str("kiwi"), true},         {"k*", Variant::str("KIWI"), true},
        {"k*", Variant::str("k"), true},            {"k*", Variant::str("apple"), false},
        {"k*", Variant::str(""), false},            {"k*", empty, false},
        {"k*", Variant::integer(1), false},         {"1*", Variant::str("12"), true},
        {"1*", Variant::integer(12), false},        {"ap*", Variant::str("aPRICOT"), true},
        {"ap*", Variant::str("a"), false},          {"*", Variant::str(""), true},
        {"*ot", Variant::str("apricOT"), true},     {"*ot", Variant::str("t"), false},
        {"a*z", Variant::str("az"), true},          {"a*z", Variant::str("a\xC3\xA9z"), true},
        {"a*z", Variant::str("\xC3\xA9z"), false}, {"a*z", Variant::str("a"), false},
        {"*ss", Variant::str("ma\xC3\x9F"), true},  {"s*ss", Variant::str("s\xC3\x9F"), true},
        {"i*", Variant::str("\xC4\xB1x"), true},   {"*x", Variant::str("\xC4\xB1x"), true},
        {"\xC3\xA9*", Variant::str("\xC3\x89t\xC3\xA9"), true}, {"\xC3\xA9*", Variant::str("et"), false},
        {"<>k*", Variant::str("Kiwi"), false},      {"<>k*", Variant::str("apple"), true},
        {"<>k*", Variant::integer(5), true},        {"<>k*", empty, true},
        {"~**", Variant::str("*x"), true},          {"~**", Variant::str("x*"), false},
        {"k?*", Variant::str("k"), false},          {"k?*", Variant::str("ki"), true},
        // Equal texts ignore ASCII case only, whatever the lengths and bytes past the text.
        {"apple", Variant::str("APPLE"), true},     {"apple", Variant::str("apples"), false},
        {"apple", Variant::str("appl"), false},     {"az", Variant::str("AZ"), true},
        {"@[", Variant::str("`{"), false},          {"`{", Variant::str("@["), false},
        {"\xC3\xA9", Variant::str("\xC3\xA9"), true}, {"<>apple", Variant::str("Apple"), false},
        {"sixteen letters!", Variant::str("SIXTEEN LETTERS!"), true},
        {"sixteen letters!", Variant::str("sixteen letters!?"), false},
        {"seventeen letters", Variant::str("SEVENTEEN LETTERS"), true},
        {"apple", Variant::str(std::string(40, 'a')), false},
    };
    for (const auto& c : cases) {
        const ParsedCriteria parsed = parse_criteria(Variant::str(c.criterion));
        const CriterionTest test(parsed);
        EXPECT_EQ(test(c.value), c.matches) << c.criterion << " vs " << c.value.debug();
        EXPECT_EQ(matches_parsed(c.value, parsed), c.matches) << c.criterion << " vs " << c.value.debug();
    }
    // Number criteria, which the fold compares as doubles: integers past 2^53 stay exact, dates
    // meet their serials, texts of the number and errors go to the rule.
    const int64_t big = int64_t(1) << 53;
    const struct {
        Variant criterion;
        Variant value;
        bool matches;
    } numbers[] = {
        {Variant::integer(500), Variant::float_(500.0), true},  {Variant::integer(500), Variant::date(500), true},
        {Variant::float_(2.5), Variant::float_(2.5), true},     {Variant::float_(2.5), Variant::integer(2), false},
        {Variant::integer(500), Variant::str("500"), true},    {Variant::integer(500), Variant::str("5e2"), true},
        {Variant::integer(500), Variant::boolean(true), false}, {Variant::integer(0), empty, false},
        {Variant::date(45306.5), Variant::float_(45306.5), true}, {Variant::integer(big), Variant::integer(big + 1), false},
        {Variant::integer(big - 1), Variant::integer(big), false}, {Variant::integer(big + 1), Variant::integer(big + 1), true},
        {Variant::integer(big + 1), Variant::integer(big), false}, {Variant::float_(std::nan("")), Variant::float_(std::nan("")), false},
        {Variant::error(ExcelError::NA), Variant::error(ExcelError::NA), true},
        {Variant::str("TRUE"), Variant::boolean(true), true}, {Variant::str("TRUE"), Variant::str("true"), false},
        {Variant::str("<>FALSE"), Variant::boolean(false), false}, {Variant::str("<>FALSE"), Variant::integer(0), true},
    };
    for (const auto& c : numbers) {
        const ParsedCriteria parsed = parse_criteria(c.criterion);
        const CriterionTest test(parsed);
        EXPECT_EQ(test(c.value), c.matches) << c.criterion.debug() << " vs " << c.value.debug();
        EXPECT_EQ(matches_parsed(c.value, parsed), c.matches) << c.criterion.debug() << " vs " << c.value.debug();
    }
}

TEST(Wildcard, WholeTextMatches) {
    const struct {
        const char* text;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"abc", "abc", true},     {"abc", "ab", false},     {"abc", "a*c", true},     {"abc", "*b*", true},
        {"abc", "a?c", true},     {"abc", "~a~b~c", true},  {"", "*", true},          {"", "?", false},
        {"", "", true},           {"a", "", false},         {"A\xC3\x89", "*B", false}, {"A\xC3\x89", "A?", true},
        {"*", "~*", true},        {"a", "~*", false},       {"?", "~?", true},        {"x", "~?", false},
        {"~", "~~", true},        {"a~", "a~", true},       {"a", "a~", false},       {"ab~", "a?~", true},
        {"aXbXc", "a*b*c", true}, {"abc", "a*b*c*d", false}, {"aa", "a*a", true},      {"a", "a*a", false},
        {"abab", "*ab", true},    {"ab", "**", true},       {"abcabd", "*ab?", true}, {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*iss*x", false}, {"\xF0\x9F\x98\x80", "?", true}, {"\xF0\x9F\x98\x80x", "?x", true},
        {"a*c", "a~*c", true},    {"abc", "a~*c", false},   {"a.c", "a.c", true},     {"abc", "A*", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wildcard_match(c.text, c.pattern), c.matches) << c.text << " / " << c.pattern;
        EXPECT_EQ(WildcardPattern(c.pattern).matches(c.text), c.matches) << c.text << " / " << c.pattern;
    }
}

TEST(Wildcard, LongTexts) {
    // Long texts through the piece search and through the table strategy.
    const std::string text(200000, 'a');
    EXPECT_TRUE(wildcard_match(text, "a*?a*a"));
    EXPECT_FALSE(wildcard_match(text, "*b?"));
    EXPECT_TRUE(wildcard_match(text + "b", "*b"));
}

TEST(Wildcard, PrefixMatches) {
    auto chars = [](std::string_view s) {
        std::vector<char32_t> out;
        size_t i = 0;
        while (i < s.size()) out.push_back(utf8::next(s, i));
        return out;
    };
    const struct {
        const char* text;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"hello world", "h*o", true}, {"hello world", "w*", false}, {"hello world", "*", true},
        {"", "", true},               {"", "*", true},              {"", "**", true},
        {"", "?", false},             {"hello", "hel", true},       {"he", "hel", false},
        {"hello", "h?l", true},       {"~x", "~", true},            {"x", "~", false},
        {"abc", "*c", true},          {"abc", "?", true},           {"abc", "b*", false},
    };
    for (const auto& c : cases) {
        auto t = chars(c.text), p = chars(c.pattern);
        EXPECT_EQ(wildcard_match_prefix(t, p), c.matches) << c.text << " / " << c.pattern;
    }
}

}  // namespace
}  // namespace korvane::formula::eval
