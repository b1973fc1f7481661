// The character-based text functions, the byte-counting twins and the text/value conversions.
#include "base/utf8.hpp"
#include "formula/functions/text_support.hpp"
#include "support.hpp"

namespace korvane::formula::testing {
namespace {

using types::ExcelError;

TEST(TextCore, MeasuringAndCutting) {
    check_all({
        {R"x(=LEN("日本a"))x", "I3"},
        // An error value given as a text ends the formula with that error.
        {R"x(=LEN(1/0))x", "!#DIV/0!!#DIV/0!"},
        {R"x(=LEN(NA()))x", "!#N/A!#N/A"},
        {R"x(=LEFT(NA(), 2))x", "!#N/A!#N/A"},
        // A count below 0 and a position below 1 are #VALUE!, after truncation.
        {R"x(=LEFT("abc", -1))x", "!#VALUE!!a character count is below 0"},
        {R"x(=RIGHT("abc", -1))x", "!#VALUE!!a character count is below 0"},
        {R"x(=LEFT("abc", -0.5))x", "S"},
        {R"x(=IFERROR(MID("abc", 2, -1), "neg"))x", "Sneg"},
        {R"x(=MID("abcdef", 0, 2))x", "!#VALUE!!a character position is below 1"},
        {R"x(=MID("abcdef", 0.9, 2))x", "!#VALUE!!a character position is below 1"},
        {R"x(=MID("abcdef", 1.9, 2))x", "Sab"},
        {R"x(=FIND("a", "abc", 0))x", "!#VALUE!!a character position is below 1"},
        {R"x(=SEARCH("a", "abc", -1))x", "!#VALUE!!a character position is below 1"},
        {R"x(=REPLACE("abc", 0, 1, "X"))x", "!#VALUE!!a character position is below 1"},
        {R"x(=REPLACE("abc", 1, -1, "X"))x", "!#VALUE!!a character count is below 0"},
        {R"x(=RIGHT("abc", 0))x", "S"},
        {R"x(=LEFT("abc", 1.9))x", "Sa"},
        {R"x(=LEFT("abc"))x", "Sa"},
        {R"x(=RIGHT("a😀b", 2))x", "S😀b"},
        {R"x(=RIGHT("abc", 1E300))x", "Sabc"},
        {R"x(=MID("abc", 5, 2))x", "S"},
        {R"x(=MID("ñandú", 2, 3))x", "Sand"},
        // Over an array, one result per element.
        {R"x(=LEFT({"ab","cd"}, 5))x", "[1x2 Sab Scd]"},
        {R"x(=LEN({"ab";"xyz"}))x", "[2x1 I2 I3]"},
        {R"x(=MID({"abc","def"}, {1;2}, 1))x", "[2x2 Sa Sd Sb Se]"},
        // CONCAT joins every value of ranges and arrays; CONCATENATE takes single values, so
        // over an array it gives one text per element.
        {R"x(=CONCAT("a", {1,2;3,4}, "b"))x", "Sa1234b"},
        {R"x(=CONCATENATE("x", {"a";"b"}))x", "[2x1 Sxa Sxb]"},
    });
}

// Text functions read a text held by a cell, a name or a literal where it is kept; any other
// value, an absent cell and an omitted parameter go through the usual text conversion. A text
// read in place stays valid while later arguments push and pop scopes of their own.
TEST(TextCore, TextsReadWhereTheyAreStored) {
    const CellMap cells = make_cells({{"A1", Variant::str("Ärger straße ΟΣ")},
                                      {"A2", Variant::float_(12.5)},
                                      {"A3", Variant::error(ExcelError::DivZero)}});
    check_all(
        {
            {R"x(=LEN(A1))x", "I15"},
            {R"x(=UPPER(A1))x", "SÄRGER STRASSE ΟΣ"},
            {R"x(=LOWER(A1))x", "Särger straße ος"},
            {R"x(=LEN(A2))x", "I4"},
            {R"x(=UPPER(A2))x", "S12.5"},
            {R"x(=LEN(A3))x", "!#DIV/0!!#DIV/0!"},
            {R"x(=LEN(A9))x", "I0"},
            {R"x(=MAP(A1:A2, LAMBDA(x, LEN(x))))x", "[2x1 I15 I4]"},
            {R"x(=MAP({"ab","ΣΑΣ"}, LAMBDA(x, LOWER(x))))x", "[1x2 Sab Sσας]"},
            {R"x(=LET(t, "aßc", UPPER(t)))x", "SASSC"},
            {R"x(=LET(t, 123, LEN(t)))x", "I3"},
            {R"x(=LET(x, "abc", MAP({"de"}, LAMBDA(x, LEN(x)))))x", "I2"},
            {R"x(=LAMBDA(x, y, LEN(y))("ab"))x", "I0"},
            {R"x(=LET(t, "abcdefgh", MID(t, LET(a, 1, b, 2, c, 3, d, 4, e, 5, f, 6, g, 7, a + b), LET(n, 2, n))))x", "Scd"},
            {R"x(=LET(t, "a-b-c", SUBSTITUTE(t, LET(s, "-", s), MAP({1}, LAMBDA(k, t & k)))))x", "Saa-b-c1ba-b-c1c"},
            {R"x(=MAP(A1:A2, LAMBDA(x, FIND("e", x & "e", LET(i, 1, i)))))x", "[2x1 I4 I5]"},
            {R"x(=EXACT(A1, LET(u, A1, u)))x", "B1"},
            {R"x(=LEFT(A2, 2) & RIGHT(A1, 2) & A3)x", "E#DIV/0!"},
        },
        cells);
}

// Ill-formed UTF-8 in a stored text: each byte that starts no well-formed character counts as
// one character (as utf8::count counts), also right beside two-byte characters.
TEST(TextCore, IllFormedBytesCountAsCharacters) {
    const std::string bytes = "a\xC3" "b\xC1\x81\xC3\xA9\xD0\xB6\xC3";
    ASSERT_EQ(utf8::count(bytes), 8u);
    const CellMap cells = make_cells({{"A1", Variant::str(bytes)}});
    check_all(
        {
            {R"x(=LEN(A1))x", "I8"},
            {R"x(=MID(A1, 6, 2))x", "S\xC3\xA9\xD0\xB6"},
            {R"x(=FIND("b", A1))x", "I3"},
            {"=FIND(\"\xD0\xB6\", A1)", "I7"},
        },
        cells);
}

// Character counts of random byte strings, well-formed and not, against utf8::count: pieces
// of every length of character, and bytes that start none, at every offset within the eight-
// and sixteen-byte blocks the counter reads, and across several blocks.
TEST(TextCore, CharacterCountsMatchTheDecoder) {
    const std::vector<std::string> pieces = {"a", " ", "\xC3\xA9", "\xD0\xB6", "\xC2\x80", "\xDF\xBF",
                                             "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\x80", "\xBF", "\xC0\x80",
                                             "\xC1\xBF", "\xC3", "\xE0\x80\x80", "\xFF", "\xED\xA0\x80"};
    uint64_t state = 12345;
    auto next_random = [&]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string s;
        const size_t count = next_random() % (round % 4 == 0 ? 80 : 24);
        // Mostly ASCII and two-byte characters, as real texts are, with the rest now and then.
        const bool plain = next_random() % 2 == 0;
        for (size_t k = 0; k < count; ++k) s += pieces[next_random() % (plain ? 6 : pieces.size())];
        ASSERT_EQ(functions::text::char_count(s), utf8::count(s)) << ::testing::PrintToString(s);
    }
}

TEST(TextCore, FindAndSearch) {
    check_all({
        {R"x(=FIND("", "abc"))x", "I1"},
        {R"x(=FIND("", "abc", 4))x", "I4"},
        {R"x(=FIND("", "abc", 5))x", "!FIND: value not found"},
        {R"x(=FIND("c", "abc", 4))x", "!FIND: value not found"},
        {R"x(=FIND("b", "äbcb", 3))x", "I4"},
        {R"x(=FIND("B", "abc"))x", "!FIND: value not found"},
        {R"x(=SEARCH("b*d", "abcde"))x", "I2"},
        {R"x(=SEARCH("?", ""))x", "!SEARCH: value not found"},
        {R"x(=SEARCH("", "abc", 4))x", "I4"},
        {R"x(=SEARCH("", "abc", 5))x", "!SEARCH: value not found"},
        // A tilde makes the character after it an ordinary one (a wildcard, a tilde, a letter);
        // a tilde at the end is a tilde.
        {R"x(=SEARCH("~*", "a*"))x", "I2"},
        {R"x(=SEARCH("~*", "abc"))x", "!SEARCH: value not found"},
        {R"x(=SEARCH("~?", "why? so"))x", "I4"},
        {R"x(=SEARCH("b~*?", "ab*cb*"))x", "I2"},
        {R"x(=SEARCH("*~*", "ab*c"))x", "I1"},
        {R"x(=SEARCH("~~", "a~b"))x", "I2"},
        {R"x(=SEARCH("~a", "x~ab"))x", "I3"},
        {R"x(=SEARCH("~d", "My dear"))x", "I4"},
        {R"x(=SEARCH("e~a", "My dear"))x", "I5"},
        {R"x(=SEARCH("a~", "x~a~"))x", "I3"},
        {R"x(=SEARCH("~", "x~a"))x", "I2"},
        {R"x(=SEARCH("~~d", "d~d"))x", "I2"},
        {R"x(=SEARCH("?", "*"))x", "I1"},
        {R"x(=SEARCH("*", "?x"))x", "I1"},
        {R"x(=SEARCH("B", "abc"))x", "I2"},
        // The pattern is upper-cased as a whole (ß becomes SS), the text character by
        // character, so positions count the text's own characters.
        {R"x(=SEARCH("ss", "Straße"))x", "!SEARCH: value not found"},
        {R"x(=SEARCH("ß", "STRASSE"))x", "I5"},
        {R"x(=SEARCH("e", "ßE"))x", "I2"},
        {R"x(=SEARCH("*", "abc", 3))x", "I3"},
        {R"x(=SEARCH("a?c*x", "zzabcab"))x", "!SEARCH: value not found"},
        {R"x(=SEARCH("a?c*x", "zzabxabcx"))x", "I6"},
        {R"x(=SEARCH("c*", "abc"))x", "I3"},
    });
}

TEST(TextCore, Editing) {
    const CellMap cells = make_cells({{"A1", Variant::float_(1e20)}, {"B1", Variant::str("a")}, {"B3", Variant::str("b")},
                                      {"C1", Variant::str("-")}, {"C2", Variant::str("+")}, {"C4", Variant::str("|")},
                                      {"D1", Variant::float_(0.1 + 0.2)}, {"D2", Variant::date(45366.5)}});
    check_all(
        {
            {R"x(=REPLACE("abc", 5, 1, "X"))x", "SabcX"},
            {R"x(=REPLACE("abcdef", 2, 3, ""))x", "Saef"},
            {R"x(=REPLACE("abcdef", 2, A1, "X"))x", "SaX"},
            {R"x(=REPLACE("日本語", 2, 1, "x"))x", "S日x語"},
            {R"x(=SUBSTITUTE("aaa", "aa", "X"))x", "SXa"},
            // Instances are counted without overlap, as SUBSTITUTE replaces them all; an
            // instance below 1 is #VALUE!.
            {R"x(=SUBSTITUTE("aaa", "aa", "X", 2))x", "Saaa"},
            {R"x(=SUBSTITUTE("aaaa", "aa", "X", 2))x", "SaaX"},
            {R"x(=SUBSTITUTE("abab", "ab", "X", 2))x", "SabX"},
            {R"x(=SUBSTITUTE("abc", "b", "X", 0))x", "E#VALUE!"},
            {R"x(=SUBSTITUTE("abc", "b", "X", 0.5))x", "E#VALUE!"},
            {R"x(=SUBSTITUTE("abc", "", "X"))x", "Sabc"},
            {R"x(=SUBSTITUTE("a.b.c", ".", "::"))x", "Sa::b::c"},
            {R"x(=SUBSTITUTE("a.b.c", ".", "", 2))x", "Sa.bc"},
            {R"x(=SUBSTITUTE("éaéa", "a", "b", 2))x", "Séaéb"},
            {R"x(=REPT("ab", 0))x", "S"},
            {R"x(=REPT("ab", -1))x", "E#VALUE!"},
            {R"x(=REPT("ab", -0.5))x", "S"},
            {R"x(=REPT("ab", 2.9))x", "Sabab"},
            {R"x(=LEN(REPT("xyz", 1000)))x", "I3000"},
            {R"x(=TRIM("  a   b  "))x", "Sa b"},
            {"=TRIM(\"a\t\nb\u00A0\u3000c\u2003\")", "Sa b c"},
            {"=TRIM(\"a\u200Bb\")", "Sa\u200Bb"},
            {"=CLEAN(\"a\tb\nc\x7F\")", "Sabc\x7F"},
            {R"x(=UPPER("straße"))x", "SSTRASSE"},
            {R"x(=LOWER("ΟΔΟΣ"))x", "Sοδος"},
            // A word starts after anything but a letter, a digit included.
            {R"x(=PROPER("hello WORLD 2nd o'neil"))x", "SHello World 2Nd O'Neil"},
            {R"x(=PROPER("3rd street a1b2c mary-jane x.y_z"))x", "S3Rd Street A1B2C Mary-Jane X.Y_Z"},
            {R"x(=PROPER("٣rd"))x", "S٣Rd"},
            {R"x(=PROPER("ßa éCOLE"))x", "SSa École"},
            {R"x(=EXACT("a", "A"))x", "B0"},
            {R"x(=EXACT("é", "é"))x", "B1"},
            {R"x(=CONCAT())x", "S"},
            {R"x(=CONCATENATE(1, TRUE, 2.5))x", "S1TRUE2.5"},
            {R"x(=TEXTJOIN("-", TRUE, "a", "", "b"))x", "Sa-b"},
            {R"x(=TEXTJOIN("-", "FALSE", "a", "", "b"))x", "Sa-b"},
            {R"x(=TEXTJOIN("-", FALSE, B1:B3))x", "Sa--b"},
            // A range or array of delimiters is used in turn, one per join; a blank delimiter
            // cell joins with nothing, and skipped empty values use none.
            {R"x(=TEXTJOIN(C1:C2, TRUE, 1, 2, 3, 4))x", "S1-2+3-4"},
            {R"x(=TEXTJOIN({"-","+"}, TRUE, 1, 2, 3, 4))x", "S1-2+3-4"},
            {R"x(=TEXTJOIN(C1:C4, FALSE, "a", "b", "c", "d", "e", "f"))x", "Sa-b+cd|e-f"},
            {R"x(=TEXTJOIN(C1:C2, TRUE, "a", "", "b", B1:B3))x", "Sa-b+a-b"},
            {R"x(=TEXTJOIN(C1:C2, FALSE, "a", "", "b"))x", "Sa-+b"},
            {R"x(=TEXTJOIN(C3, TRUE, "a", "b"))x", "Sab"},
            {R"x(=TEXTJOIN({"-",#N/A}, TRUE, "a", "b"))x", "E#N/A"},
            // Numbers join with the 15 digits a cell shows, dates as their serial.
            {R"x(=TEXTJOIN(1/4, TRUE, D1, 1/3, TRUE))x", "S0.30.250.3333333333333330.25TRUE"},
            {R"x(=CONCAT(D1:D2, "/", 1/3))x", "S0.345366.5/0.333333333333333"},
            {R"x(=CONCATENATE(D1, D2))x", "S0.345366.5"},
            // The first error value among the joined values is the result.
            {R"x(=TEXTJOIN(", ", TRUE, {1,2;3,4}, NA()))x", "E#N/A"},
            {R"x(=CONCATENATE("a", NA(), 1/0))x", "E#N/A"},
            {R"x(=CONCAT("a", {1,2;3,4}/0))x", "E#DIV/0!"},
        },
        cells);
}

// Results that multiply their input are sized first and refused above 268,435,456 bytes.
TEST(TextCore, ResultSizeBound) {
    check_all({
        {R"x(=LEN(REPT(REPT("a", 100000), 100000)))x",
         "!Text result too large (10000000000 bytes); maximum is 268,435,456"},
        {R"x(=LEN(REPT("a", 268435457)))x", "!Text result too large (268435457 bytes); maximum is 268,435,456"},
        {R"x(=LEN(REPT("ab", 1E300)))x", "!Text result too large (18446744073709551614 bytes); maximum is 268,435,456"},
        {R"x(=LEN(REPT("abc", 1E300)))x", "!Text result too large (18446744073709551615 bytes); maximum is 268,435,456"},
        {R"x(=SUBSTITUTE(REPT("a", 100000), "a", REPT("b", 3000)))x",
         "!Text result too large (300000000 bytes); maximum is 268,435,456"},
        {R"x(=TEXTJOIN(REPT("-", 90000000), TRUE, "a", "b", "c", "d"))x",
         "!Text result too large (270000004 bytes); maximum is 268,435,456"},
    });
}

TEST(TextCore, CharacterCodes) {
    check_all({
        {R"x(=CHAR(65))x", "SA"},
        {R"x(=CHAR(65.9))x", "SA"},
        {R"x(=CHAR(1))x", "S\u0001"},
        {R"x(=CHAR(255))x", "Sÿ"},
        // 128 to 159 are the characters of Windows code page 1252; the codes it leaves
        // unassigned stand for themselves.
        {R"x(=CHAR(128))x", "S€"},
        {R"x(=CHAR(130))x", "S‚"},
        {R"x(=CHAR(150))x", "S–"},
        {R"x(=CHAR(159))x", "SŸ"},
        {R"x(=CHAR(129))x", "S\u0081"},
        {R"x(=CHAR(157))x", "S\u009d"},
        {R"x(=CHAR(160))x", "S\u00a0"},
        {R"x(=CHAR(0))x", "E#VALUE!"},
        {R"x(=CHAR(0.5))x", "E#VALUE!"},
        {R"x(=CHAR(-5))x", "E#VALUE!"},
        {R"x(=CHAR(256))x", "E#VALUE!"},
        {R"x(=CHAR(8364))x", "E#VALUE!"},
        {R"x(=CHAR(55296))x", "E#VALUE!"},
        {R"x(=CHAR(1E12))x", "E#VALUE!"},
        {R"x(=CHAR({65,0,300}))x", "[1x3 SA E#VALUE! E#VALUE!]"},
        {R"x(=UNICHAR(8364))x", "S€"},
        {R"x(=CODE("€"))x", "I8364"},
        {R"x(=CODE(""))x", "!CODE: empty string"},
        {R"x(=UNICODE(""))x", "E#VALUE!"},
        {R"x(=UNICODE("😀x"))x", "I128512"},
        {R"x(=UNICHAR(0))x", "E#VALUE!"},
        {R"x(=UNICHAR(65.5))x", "E#VALUE!"},
        {R"x(=UNICHAR("x"))x", "E#VALUE!"},
        {R"x(=UNICHAR(55296))x", "E#VALUE!"},
        {R"x(=UNICHAR(1114112))x", "E#VALUE!"},
        {R"x(=UNICODE(UNICHAR(1114111)))x", "I1114111"},
    });
}

TEST(TextBytes, WidthsAndPositions) {
    check_all({
        {R"x(=LENB("日本a"))x", "I5"},
        {R"x(=LENB(""))x", "I0"},
        {R"x(=LEFTB("日本", 3))x", "S日"},
        {R"x(=LEFTB("日本", 1))x", "S"},
        {R"x(=LEFTB("abc"))x", "Sa"},
        {R"x(=LEFTB("日a本", 2))x", "S日"},
        {R"x(=RIGHTB("a日", 1))x", "S"},
        {R"x(=RIGHTB("a日", 3))x", "Sa日"},
        {R"x(=RIGHTB("日ab", 3))x", "Sab"},
        {R"x(=MIDB("日本", 2, 2))x", "S本"},
        {R"x(=MIDB("a日b", 2, 1))x", "S"},
        {R"x(=MIDB("a日b", 2, 3))x", "S日b"},
        {R"x(=FINDB("b", "日b"))x", "I3"},
        {R"x(=FINDB("b", "日b", 2))x", "I3"},
        {R"x(=FINDB("b", "日b", 0))x", "!FINDB: invalid start position"},
        {R"x(=FINDB("b", "日b", 1.5))x", "!FINDB: invalid start position"},
        {R"x(=FINDB("", "abc", 4))x", "I4"},
        {R"x(=FINDB("", "abc", 5))x", "!FINDB: value not found"},
        {R"x(=FINDB("日", "a日日", 3))x", "I4"},
        {R"x(=SEARCHB("B", "日b"))x", "I3"},
        {R"x(=SEARCHB("", ""))x", "!SEARCHB: value not found"},
        {R"x(=SEARCHB("", "abc", 4))x", "!SEARCHB: value not found"},
        {R"x(=SEARCHB("", "abc", 3))x", "I3"},
        {R"x(=SEARCHB("?B", "日日b", 2))x", "I3"},
        {R"x(=SEARCHB("b", "日日b", 0))x", "!SEARCHB: invalid start position"},
        {R"x(=REPLACEB("日本", 3, 2, "X"))x", "S日X"},
        {R"x(=REPLACEB("日本", 2, 2, "X"))x", "SX"},
        {R"x(=REPLACEB("abc", 10, 1, "X"))x", "SabcX"},
        {R"x(=REPLACEB("abc", 0, 1, "X"))x", "!REPLACEB: invalid byte position or length"},
        {R"x(=REPLACEB("abc", 1, -1, NA()))x", "!REPLACEB: invalid byte position or length"},
        {R"x(=REPLACEB("abc", 2, 0, "X"))x", "SaXbc"},
    });
}

// VALUE reads what a cell reads when it is typed: currency, percent, blanks, parentheses,
// dates and times; the text functions see a number with the 15 digits a cell shows.
TEST(TextConvert, ValueReadsTypedForms) {
    const CellMap cells = make_cells({{"A1", F(0.1 + 0.2)}, {"A2", F(1.0 / 3)}, {"A3", Variant()}});
    check_all(
        {
            {R"x(=VALUE("$1,234"))x", "I1234"},
            {R"x(=VALUE("-$1.5"))x", "F-1.5"},
            {R"x(=VALUE("$-1.5"))x", "F-1.5"},
            {R"x(=VALUE("(123)"))x", "I-123"},
            {R"x(=VALUE("12%"))x", "F0.12"},
            {R"x(=VALUE(" 12 "))x", "I12"},
            {R"x(=VALUE("3/15/2024"))x", "I45366"},
            {R"x(=VALUE("15-Mar-2024"))x", "I45366"},
            {R"x(=VALUE("10:30"))x", "F0.4375"},
            {R"x(=VALUE("3/15/2024 6:00 PM"))x", "F45366.75"},
            {R"x(=VALUE(A3))x", "I0"},
            {R"x(=VALUE("--1"))x", "!VALUE: cannot convert '--1' to number"},
            {R"x(=VALUE("-,-1"))x", "!VALUE: cannot convert '-,-1' to number"},
            {R"x(=VALUE("(-1)"))x", "!VALUE: cannot convert '(-1)' to number"},
            {R"x(=VALUE("$"))x", "!VALUE: cannot convert '$' to number"},
            {R"x(=VALUE("1 2"))x", "!VALUE: cannot convert '1 2' to number"},
            // A typed mixed fraction, and a duration of any number of hours; the operators
            // read them as VALUE does.
            {R"x(=VALUE("1 1/2"))x", "F1.5"},
            {R"x(=VALUE(" -1 1/2 "))x", "F-1.5"},
            {R"x(=VALUE("0 3/4"))x", "F0.75"},
            {R"x(="3 1/4" * 4)x", "I13"},
            {R"x(=VALUE("1 1/0"))x", "!VALUE: cannot convert '1 1/0' to number"},
            {R"x(=VALUE("1 x/2"))x", "!VALUE: cannot convert '1 x/2' to number"},
            {R"x(=VALUE("1.5 1/2"))x", "!VALUE: cannot convert '1.5 1/2' to number"},
            {R"x(=VALUE("25:00"))x", "F1.0416666666666667"},
            {R"x(="24:00" * 1)x", "I1"},
            {R"x(=ROUND("100:30:15" * 86400, 6))x", "I361815"},
            {R"x(=VALUE("25:00 PM"))x", "!VALUE: cannot convert '25:00 PM' to number"},
            {R"x(=VALUE("10:60"))x", "!VALUE: cannot convert '10:60' to number"},
            {R"x(=VALUE("abc"))x", "!VALUE: cannot convert 'abc' to number"},
            {R"x(=NUMBERVALUE(" 1 2 3 "))x", "I123"},
            {R"x(=NUMBERVALUE("12%%"))x", "F0.0012"},
            {R"x(=NUMBERVALUE("1 2,5%", ",", "."))x", "F0.125"},
            {R"x(=LEN(A1))x", "I3"},
            {R"x(=LEN(A2))x", "I17"},
            {R"x(=LEFT(A2, 4))x", "S0.33"},
            {R"x(=RIGHT(A1 * 10, 1))x", "S3"},
            {R"x(=LEFT(DATE(2024, 1, 1), 2))x", "S45"},
            {R"x(=SUBSTITUTE(A1, ".", ","))x", "S0,3"},
        },
        cells);
}

TEST(TextConvert, ValueAndText) {
    check_all({
        {R"x(=VALUE("1,234.5"))x", "F1234.5"},
        {R"x(=VALUE("1,2,3"))x", "I123"},
        {R"x(=VALUE("1e3"))x", "I1000"},
        {R"x(=VALUE(" 1"))x", "I1"},
        {R"x(=VALUE("50%"))x", "F0.5"},
        {R"x(=VALUE(TRUE))x", "!VALUE: cannot convert 'TRUE' to number"},
        {R"x(=VALUE(2.5))x", "F2.5"},
        {R"x(=VALUE("9223372036854775808"))x", "I9223372036854775807"},
        {R"x(=VALUE("1e19"))x", "F10000000000000000000"},
        {R"x(=NUMBERVALUE("1.234,5", ",", "."))x", "F1234.5"},
        {R"x(=NUMBERVALUE("2,5", ","))x", "E#VALUE!"},
        {R"x(=NUMBERVALUE("   "))x", "I0"},
        {R"x(=NUMBERVALUE(" 1"))x", "I1"},
        {R"x(=NUMBERVALUE("1", ""))x", "E#VALUE!"},
        {R"x(=NUMBERVALUE("1", ".", "."))x", "E#VALUE!"},
        {R"x(=NUMBERVALUE("1 000", ".", " "))x", "I1000"},
        {R"x(=NUMBERVALUE("1'000'000.25", ".", "'"))x", "F1000000.25"},
        {R"x(=VALUETOTEXT(1.5))x", "S1.5"},
        {R"x(=VALUETOTEXT(TRUE, 1))x", "STRUE"},
        {R"x(=VALUETOTEXT(NA()))x", "S#N/A"},
        {R"x(=VALUETOTEXT("x", 2))x", "Sx"},
        {R"x(=VALUETOTEXT("x""y", 1, NA()))x", "S\"x\"\"y\""},
        {R"x(=ARRAYTOTEXT({1,2,3}))x", "S1, 2, 3"},
        {R"x(=ARRAYTOTEXT({1,"a";TRUE,#N/A}))x", "S1, a, TRUE, #N/A"},
        // The strict form is an array constant that keeps the rows.
        {R"x(=ARRAYTOTEXT(TEXTSPLIT("1,a;TRUE,#N/A", ",", ";"), 1))x", "S{\"1\",\"a\";\"TRUE\",\"#N/A\"}"},
        {R"x(=ARRAYTOTEXT({1,"a";TRUE,#N/A}, 1))x", "S{1,\"a\";TRUE,#N/A}"},
        {R"x(=ARRAYTOTEXT({1,2,3}, 1))x", "S{1,2,3}"},
        {R"x(=ARRAYTOTEXT(5))x", "S5"},
        {R"x(=ARRAYTOTEXT("a", 1))x", "S\"a\""},
        {R"x(=ARRAYTOTEXT(NA()))x", "E#N/A"},
        {R"x(=ARRAYTOTEXT(1, 2))x", "E#VALUE!"},
        {R"x(=ARRAYTOTEXT(NA(), 0.5))x", "E#VALUE!"},
        {R"x(=ARRAYTOTEXT(A1:B2))x", "!Range cannot be used as a scalar value"},
    });
}

}  // namespace
}  // namespace korvane::formula::testing
