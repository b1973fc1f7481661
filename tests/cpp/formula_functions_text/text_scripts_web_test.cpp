// BAHTTEXT, ASC, JIS, PHONETIC and the offline web and language functions; the count messages
// of every text family.
#include "support.hpp"

namespace korvane::formula::testing {
namespace {

// The reading goes by groups of six digits, joined by the word for million. A final one after
// other digits of its group takes a special form, as in 11, 21 and 101, but in 1000001 the last
// group is just 1 and keeps the plain form.
TEST(TextScripts, BahtText) {
    // Halves round away from zero, so 0.125 gives 13 satang. 2.675 is stored as a double slightly
    // below that value and must still give 68, so multiplying the exact binary value by 100 and
    // rounding is not enough. A negative amount gets a minus word in front, and zero baht is still
    // spoken when there are satang. Amounts of 1E+15 and beyond, of either sign, are #NUM!, while
    // 999999999999999 still converts.
    check_all({
        {"=BAHTTEXT(0)", "Sศูนย์บาทถ้วน"},
        {"=BAHTTEXT(1)", "Sหนึ่งบาทถ้วน"},
        {"=BAHTTEXT(11)", "Sสิบเอ็ดบาทถ้วน"},
        {"=BAHTTEXT(21)", "Sยี่สิบเอ็ดบาทถ้วน"},
        {"=BAHTTEXT(101)", "Sหนึ่งร้อยเอ็ดบาทถ้วน"},
        {"=BAHTTEXT(120)", "Sหนึ่งร้อยยี่สิบบาทถ้วน"},
        {"=BAHTTEXT(1234.5)", "Sหนึ่งพันสองร้อยสามสิบสี่บาทห้าสิบสตางค์"},
        {"=BAHTTEXT(-0.25)", "Sลบศูนย์บาทยี่สิบห้าสตางค์"},
        {"=BAHTTEXT(0.125)", "Sศูนย์บาทสิบสามสตางค์"},
        // Satang are rounded as a cell shows the amount: 1.005 is 1 baht 1 satang.
        {"=BAHTTEXT(1.005)", "Sหนึ่งบาทหนึ่งสตางค์"},
        {"=BAHTTEXT(2.675)", "Sสองบาทหกสิบแปดสตางค์"},
        {"=BAHTTEXT(1000000)", "Sหนึ่งล้านบาทถ้วน"},
        {"=BAHTTEXT(1000001)", "Sหนึ่งล้านหนึ่งบาทถ้วน"},
        {"=BAHTTEXT(1000010)", "Sหนึ่งล้านสิบบาทถ้วน"},
        {"=BAHTTEXT(11000011)", "Sสิบเอ็ดล้านสิบเอ็ดบาทถ้วน"},
        {"=BAHTTEXT(1E+12)", "Sหนึ่งล้านล้านบาทถ้วน"},
        // Three groups of six digits: the highest followed by "ล้าน" twice.
        {"=BAHTTEXT(999999999999999)", std::string("S") + "เก้าร้อยเก้าสิบเก้า" + "ล้านล้าน" +
                                           "เก้าแสนเก้าหมื่นเก้าพันเก้าร้อยเก้าสิบเก้า" + "ล้าน" +
                                           "เก้าแสนเก้าหมื่นเก้าพันเก้าร้อยเก้าสิบเก้า" + "บาทถ้วน"},
        {"=BAHTTEXT(1E+15)", "E#NUM!"},
        {"=BAHTTEXT(-1E+15)", "E#NUM!"},
        {"=BAHTTEXT(\"x\")", "!Cannot convert 'x' to a number"},
    });
}

// ASC narrows and JIS widens, but not as exact inverses: ASC turns plain katakana into halfwidth
// forms, while JIS leaves a halfwidth ｱ alone. The voiced ガ, the small ァ and ヲ pass through ASC
// unchanged. DBCS behaves as JIS.
TEST(TextScripts, WidthAndPhonetic) {
    // Widening turns a one-byte letter into a three-byte UTF-8 character, so 90,000,000 letters,
    // which fit the limit themselves, become 270,000,000 bytes and are refused. PHONETIC hands
    // text back unchanged, gives empty text for the unset cell Z99, and refuses numbers and
    // booleans instead of converting them.
    check_all({
        {"=ASC(\"ＡＢＣ　１２３\")", "SABC 123"},
        {"=ASC(\"アイウ\")", "Sｱｲｳ"},
        {"=ASC(\"ガァヲ\")", "Sガァヲ"},
        {"=ASC(\"ｱ\")", "Sｱ"},
        {"=ASC(\"ワン\")", "Sﾜﾝ"},
        {"=JIS(\"ABC 123\")", "SＡＢＣ　１２３"},
        {"=DBCS(\"a\")", "Sａ"},
        {"=JIS(\"ｱ\")", "Sｱ"},
        {"=JIS(12)", "S１２"},
        {"=ASC(JIS(\"Hello, world!\"))", "SHello, world!"},
        {"=LEN(JIS(REPT(\"a\", 90000000)))", "!Text result too large (270000000 bytes); maximum is 268,435,456"},
        {"=PHONETIC(\"漢字\")", "S漢字"},
        {"=PHONETIC(5)", "E#VALUE!"},
        {"=PHONETIC(TRUE)", "E#VALUE!"},
        {"=PHONETIC(Z99)", "S"},
    });
}

// TRANSLATE works offline, so it succeeds just when both language codes are the same after
// trimming and ignoring case, and then returns the text untouched, outer blanks included. Two
// blank codes do not count as equal languages. A wrong argument count gives #N/A here instead of a
// count message.
TEST(TextWeb, EncodeTranslateDetect) {
    // ENCODEURL escapes the UTF-8 bytes, so ü becomes %C3%BC. DETECTLANGUAGE looks at the script
    // first: kana decides for ja even beside Han characters, and Cyrillic wins over the Latin and
    // Hangul around it. Latin text needs enough telling common words, so "hello" and "la casa de
    // la abuela" stay undecided. The length bound shows in the last two cases: 8192 times "the "
    // is 32,768 characters and is accepted, one repeat more is not.
    check_all({
        {"=ENCODEURL(\"a b/ü\")", "Sa%20b%2F%C3%BC"},
        {"=ENCODEURL(TRUE)", "STRUE"},
        {"=ENCODEURL(NA())", "!#N/A!#N/A"},
        {"=ENCODEURL(\"-._~\")", "S-._~"},
        {"=TRANSLATE(\"Hello\", \" EN \", \"en\")", "SHello"},
        {"=TRANSLATE(\" Hello \", \"en\", \"EN\")", "S Hello "},
        {"=TRANSLATE(\"Hello\", \"en\", \"de\")", "E#N/A"},
        {"=TRANSLATE(\"Hello\", \"  \", \"  \")", "E#N/A"},
        {"=TRANSLATE(\"Hello\", \"en\")", "E#N/A"},
        {"=TRANSLATE()", "E#N/A"},
        {"=DETECTLANGUAGE(\"漢字カ\")", "Sja"},
        {"=DETECTLANGUAGE(\"漢字\")", "Szh"},
        {"=DETECTLANGUAGE(\"abc Привет 안녕\")", "Sru"},
        {"=DETECTLANGUAGE(\"the cat and the dog\")", "Sen"},
        {"=DETECTLANGUAGE(\"hello\")", "E#N/A"},
        {"=DETECTLANGUAGE(\"el perro y los gatos\")", "Ses"},
        {"=DETECTLANGUAGE(\"la casa de la abuela\")", "E#N/A"},
        {"=DETECTLANGUAGE(\"Der Hund und die Katze\")", "Sde"},
        {"=DETECTLANGUAGE(\"déla de la\")", "E#N/A"},
        {"=DETECTLANGUAGE(5)", "E#VALUE!"},
        {"=DETECTLANGUAGE(\"\")", "E#N/A"},
        {"=DETECTLANGUAGE(REPT(\"the \", 8193))", "E#N/A"},
        {"=DETECTLANGUAGE(REPT(\"the \", 8192))", "Sen"},
    });
}

// A path that is well formed but matches nothing gives #N/A, while a malformed path or document
// gives #VALUE!. A path must start with a slash and name a step. An attribute missing from a
// matched element is empty text, not an error.
TEST(TextWeb, FilterXml) {
    check_all({
        {"=FILTERXML(\"<a><b>1</b><b>2</b></a>\", \"//b\")", "[1x2 S1 S2]"},
        {"=FILTERXML(\"<a><b>1</b><b>2</b></a>\", \"/a/b\")", "[1x2 S1 S2]"},
        {"=FILTERXML(\"<a><b>1</b><b>2</b></a>\", \"//a//b\")", "[1x2 S1 S2]"},
        {"=FILTERXML(\"<a><b>1</b><b>2</b></a>\", \"/b\")", "E#N/A"},
        {"=FILTERXML(\"<a><b>1</b></a>\", \"a/b\")", "E#VALUE!"},
        {"=FILTERXML(\"<a><b>1</b></a>\", \"/\")", "E#VALUE!"},
        {"=FILTERXML(\"<a><b>1</b></a>\", \"/a/*\")", "S1"},
        {"=FILTERXML(\"<a><b>1</b></a>\", \"/a/b/text()\")", "S1"},
        {"=FILTERXML(\"<a><b>1</b></a>\", \"/@x\")", "E#VALUE!"},
        {"=FILTERXML(\"<a x='1'/>\", \"//a/@x\")", "S1"},
        {"=FILTERXML(\"<a x='1'/>\", \"//a/@y\")", "S"},
        {"=FILTERXML(\"<a x='1' x=\"\"2\"\"/>\", \"//a/@x\")", "S2"},
        {"=FILTERXML(\"<a>x<b>y</b>z</a>\", \"/a\")", "Sxz"},
        {"=FILTERXML(\"<a><b>in</b> out </a>\", \"//*\")", "[1x2 Sin Sout]"},
        {"=FILTERXML(\"<a></b>\", \"/a\")", "E#VALUE!"},
        {"=FILTERXML(\"<a x='1 2'/>\", \"/a\")", "E#VALUE!"},
        {"=FILTERXML(\"<a x/>\", \"/a\")", "E#VALUE!"},
        {"=FILTERXML(\"<a>\", \"/a\")", "E#VALUE!"},
        {"=FILTERXML(\"</a>\", \"/a\")", "E#VALUE!"},
        {"=FILTERXML(\"<a><>\", \"/a\")", "E#VALUE!"},
        {"=FILTERXML(\"<a\", \"/a\")", "E#VALUE!"},
        {"=FILTERXML(\"<a>&amp;</a>\", \"/a\")", "S&amp;"},
        {"=FILTERXML(\"<?xml version='1.0'?><!-- c --><a>1</a>\", \"/a\")", "S1"},
        {"=FILTERXML(\"<p:a>1</p:a>\", \"/p:a\")", "S1"},
    });
}

// Every name of the text families answers a wrong count with its own message, before anything
// is evaluated.
TEST(TextFamilies, CountMessages) {
    // The rows hold bare calls and messages; the loop below adds the leading "=" and the "!"
    // marker. Most calls use too few arguments and a few too many. DBCS reports its count under
    // the name JIS, so that row must not be changed to match its call.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"LEN()", "LEN requires 1 argument"},
        {"LEFT()", "LEFT requires 1 or 2 arguments"},
        {"RIGHT(1,2,3)", "RIGHT requires 1 or 2 arguments"},
        {"MID(1,2)", "MID requires 3 arguments"},
        {"FIND(1)", "FIND requires 2 or 3 arguments"},
        {"SEARCH(1)", "SEARCH requires 2 or 3 arguments"},
        {"REPLACE(1,2,3)", "REPLACE requires 4 arguments"},
        {"SUBSTITUTE(1,2)", "SUBSTITUTE requires 3 or 4 arguments"},
        {"REPT(1)", "REPT requires 2 arguments"},
        {"TRIM()", "TRIM requires 1 argument"},
        {"CLEAN()", "CLEAN requires 1 argument"},
        {"UPPER()", "UPPER requires 1 argument"},
        {"LOWER()", "LOWER requires 1 argument"},
        {"PROPER()", "PROPER requires 1 argument"},
        {"EXACT(1)", "EXACT requires 2 arguments"},
        {"TEXTJOIN(1,2)", "TEXTJOIN requires at least 3 arguments"},
        {"CHAR()", "CHAR requires 1 argument"},
        {"CODE()", "CODE requires 1 argument"},
        {"UNICHAR()", "UNICHAR requires 1 argument"},
        {"UNICODE()", "UNICODE requires 1 argument"},
        {"LENB()", "LENB requires 1 argument"},
        {"LEFTB()", "LEFTB requires 1 or 2 arguments"},
        {"RIGHTB()", "RIGHTB requires 1 or 2 arguments"},
        {"MIDB(1)", "MIDB requires 3 arguments"},
        {"FINDB(1)", "FINDB requires 2 or 3 arguments"},
        {"SEARCHB(1)", "SEARCHB requires 2 or 3 arguments"},
        {"REPLACEB(1)", "REPLACEB requires 4 arguments"},
        {"TEXT(1)", "TEXT requires 2 arguments"},
        {"FIXED()", "FIXED requires 1 to 3 arguments"},
        {"DOLLAR(1,2,3)", "DOLLAR requires 1 or 2 arguments"},
        {"VALUE()", "VALUE requires 1 argument"},
        {"NUMBERVALUE()", "NUMBERVALUE requires 1 to 3 arguments"},
        {"VALUETOTEXT()", "VALUETOTEXT requires at least 1 argument"},
        {"ARRAYTOTEXT()", "ARRAYTOTEXT requires 1 or 2 arguments"},
        {"TEXTSPLIT(1)", "TEXTSPLIT requires 2 to 6 arguments"},
        {"TEXTBEFORE(1)", "TEXTBEFORE requires at least 2 arguments"},
        {"TEXTAFTER(1)", "TEXTAFTER requires at least 2 arguments"},
        {"BAHTTEXT()", "BAHTTEXT requires 1 argument"},
        {"ASC()", "ASC requires 1 argument"},
        {"JIS()", "JIS requires 1 argument"},
        {"DBCS(1,2)", "JIS requires 1 argument"},
        {"PHONETIC()", "PHONETIC requires 1 argument"},
        {"REGEXTEST(1)", "REGEXTEST requires 2 or 3 arguments"},
        {"REGEXEXTRACT(1)", "REGEXEXTRACT requires 2 to 4 arguments"},
        {"REGEXREPLACE(1,2)", "REGEXREPLACE requires 3 arguments"},
        {"ENCODEURL()", "ENCODEURL requires 1 argument"},
        {"FILTERXML(1)", "FILTERXML requires 2 arguments"},
        {"DETECTLANGUAGE()", "DETECTLANGUAGE requires 1 argument"},
    };
    // Printing the call with a failure tells the rows apart, since they all share one assertion.
    for (const auto& [call, message] : cases) {
        EXPECT_EQ(text_show(run("=" + call, {})), "!" + message) << call;
    }
    // Joining nothing is allowed: both functions accept zero arguments and give empty text, so
    // they cannot stand in the table above.
    EXPECT_EQ(text_show(run("=CONCAT()", {})), "S");
    EXPECT_EQ(text_show(run("=CONCATENATE()", {})), "S");
}

}  // namespace
}  // namespace korvane::formula::testing
