// REGEXTEST, REGEXEXTRACT and REGEXREPLACE.
#include "support.hpp"

namespace korvane::formula::testing {
namespace {

TEST(TextRegex, TestAndExtract) {
    // REGEXEXTRACT gives the first match in mode 0, a row of matches in mode 1 and the groups of
    // the first match in mode 2. Modes 3 and -1 are refused before the broken pattern "(" is
    // looked at. In "baaab", a* matches empty at 0, "aaa" at 1 to 4, empty at 4 and empty at 5,
    // hence four items. The (a+)+$ case has to finish quickly, which a backtracking matcher would
    // not manage on 100,000 letters.
    check_all({
        {R"x(=REGEXTEST("Apple", "^a"))x", "B0"},
        {R"x(=REGEXTEST("Apple", "^a", 1))x", "B1"},
        {R"x(=REGEXTEST("Apple", "^a", 2))x", "!REGEXTEST: case_sensitivity must be 0 or 1"},
        {R"x(=REGEXTEST("Apple", "^a", 0.5))x", "!REGEXTEST: case_sensitivity must be 0 or 1"},
        {R"x(=REGEXTEST("a", "(a"))x", "!REGEXTEST: invalid pattern: missing ): (a"},
        // The case flag is an option, not a wrapping group: a stray ")" stays an error.
        {R"x(=REGEXTEST("a", "a)(b", 1))x", "!REGEXTEST: invalid pattern: unexpected ): a)(b"},
        {R"x(=REGEXTEST("STRASSE", "(?i)straße"))x", "B0"},
        {R"x(=REGEXTEST("é", "\C"))x", "!REGEXTEST: invalid pattern: \\C (a single byte) is not supported"},
        {R"x(=REGEXTEST("a", "[a&&b]"))x", "!REGEXTEST: invalid pattern: class set operation && is not supported"},
        {R"x(=REGEXTEST("a", "[a--b]"))x", "!REGEXTEST: invalid pattern: class set operation -- is not supported"},
        {R"x(=REGEXTEST("a", "[[a]]"))x", "!REGEXTEST: invalid pattern: nested classes are not supported"},
        {R"x(=REGEXTEST("x", "[[:alpha:]]"))x", "B1"},
        // \d, \w and \s as Unicode classes, inside classes and negated too.
        {R"x(=REGEXTEST("٣", "^\d$"))x", "B1"},
        {R"x(=REGEXTEST("é_1", "^\w+$"))x", "B1"},
        {"=REGEXTEST(\"a\u3000b\", \"^a\\sb$\")", "B1"},
        {"=REGEXTEST(\"a\u200Bb\", \"^a\\sb$\")", "B0"},
        {"=REGEXTEST(\"\u00A0\", \"^[\\S]$\")", "B0"},
        {"=REGEXTEST(\"é\", \"^[\\W]$\")", "B0"},
        {"=REGEXTEST(\"-\", \"^[\\Wa]$\")", "B1"},
        {"=REGEXTEST(\"é\", \"^[^\\W]$\")", "B1"},
        {R"x(=REGEXEXTRACT("ab12", "(?<num>\d+)"))x", "S12"},
        {R"x(=REGEXEXTRACT("a1b22c333", "\d+"))x", "S1"},
        {R"x(=REGEXEXTRACT("a1b22c333", "\d+", 1))x", "[1x3 S1 S22 S333]"},
        {R"x(=REGEXEXTRACT("a1b22c333", "x+"))x", "E#N/A"},
        {R"x(=REGEXEXTRACT("a1b22c333", "x+", 1))x", "[0x0]"},
        {R"x(=REGEXEXTRACT("key=value", "(\w+)=(\w+)", 2))x", "[1x2 Skey Svalue]"},
        {R"x(=REGEXEXTRACT("key=value", "\w+", 2))x", "E#N/A"},
        {R"x(=REGEXEXTRACT("b", "(a)|(b)", 2))x", "[1x2 S Sb]"},
        {R"x(=REGEXEXTRACT("x", "(", 3))x", "E#VALUE!"},
        {R"x(=REGEXEXTRACT("x", "(", -1))x", "E#VALUE!"},
        {R"x(=REGEXEXTRACT("X", "x", 0, 1))x", "SX"},
        // Successive matches: an empty match right after a non-empty one counts; after an empty
        // match the search moves on one whole character.
        {R"x(=REGEXEXTRACT("baaab", "a*", 1))x", "[1x4 S Saaa S S]"},
        {R"x(=REGEXEXTRACT("é", "", 1))x", "[1x2 S S]"},
        {R"x(=REGEXTEST(REPT("a", 100000)&"b", "(a+)+$"))x", "B0"},
        {R"x(=ROWS(REGEXEXTRACT(REPT("a", 10), "", 1)))x", "I1"},
        {R"x(=REGEXEXTRACT(REPT("a", 10000000), "", 1))x",
         "!Array result too large (1 x 10000001 elements); maximum is 10,000,000"},
    });
}

// A group reference takes the longest name it can, so $1a asks for a group called 1a and gives
// nothing, while ${1}x gives "ax". Unknown groups and groups that took no part in the match become
// empty text. A $ that starts no valid reference stays as it is.
TEST(TextRegex, Replace) {
    // Empty matches are replaced too: "baaab" has the same four matches as in REGEXEXTRACT, which
    // gives "-b--b-". The last case would write 20,000 times 20,000 bytes, 400,000,000 in all, so
    // it must be refused by size.
    check_all({
        {R"x(=REGEXREPLACE("2021-03-15", "(\d+)-(\d+)-(\d+)", "${3}.${2}.${1}"))x", "S15.03.2021"},
        {R"x(=REGEXREPLACE("a-b", "-", "$$"))x", "Sa$b"},
        {R"x(=REGEXREPLACE("baaab", "a*", "-"))x", "S-b--b-"},
        {R"x(=REGEXREPLACE("ab", "(a)", "$1a|$2|$9|${1}x|$"))x", "S|||ax|$b"},
        {R"x(=REGEXREPLACE("ab", "(?P<first>a)", "<$first>"))x", "S<a>b"},
        {R"x(=REGEXREPLACE("ab", "(?<first>a)", "<${first}>"))x", "S<a>b"},
        {R"x(=REGEXREPLACE("ab", "(x)?a", "[$1]"))x", "S[]b"},
        {R"x(=REGEXREPLACE("ab", "a", "${"))x", "S${b"},
        {R"x(=REGEXREPLACE("ab", "a", "$-"))x", "S$-b"},
        {R"x(=REGEXREPLACE("éé", "", "-"))x", "S-é-é-"},
        {R"x(=REGEXREPLACE("a", "a", "b", 1))x", "!REGEXREPLACE requires 3 arguments"},
        {R"x(=REGEXREPLACE(REPT("a", 20000), "a", REPT("b", 20000)))x",
         "!Text result too large (400000000 bytes); maximum is 268,435,456"},
    });
}

}  // namespace
}  // namespace korvane::formula::testing
