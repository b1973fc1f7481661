/*
 * Checks the escaping that lets cell and attribute text survive a trip through workbook XML, then
 * the A1 and package path helpers. Cell text is escaped in two layers: control characters and
 * noncharacters take the form _x0001_, and the markup characters become XML references; reading
 * undoes the XML layer first. Tables pin exact outputs, and round trips compare decoded text with
 * the original, some of them through the limit check and scanner. One list of sample code points
 * feeds both the attribute and the cell round trips, so a value added there reaches both.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "reader/package_paths.hpp"
#include "xml/limits.hpp"
#include "xml/scanner.hpp"
#include "reader/merge_ref.hpp"
#include "xml/text.hpp"

using namespace korvane;
using namespace korvane::reader;
using namespace std::string_literals;

namespace {

std::string cp_text(char32_t cp) {
    std::string s;
    utf8::append(s, cp);
    return s;
}

// Reads back the text of <t> inside a part the way the shared-string reader sees it: the
// part passes the XML limits, the scanner decodes the character data, and the cell escape
// form is decoded last.
std::string read_back_cell_text(const std::string& escaped) {
    // The argument goes into the part as it stands, so the caller must already have escaped it; a
    // raw '<' would change the structure of the part.
    std::string part = "<sst><si><t>" + escaped + "</t></si></sst>";
    auto ok = validate_xml_budget("xl/sharedStrings.xml", part);
    // EXPECT is used because ASSERT macros need a function that returns void. The streamed error()
    // is evaluated only when the expectation fails, so it is not read from a successful result.
    EXPECT_TRUE(ok.has_value()) << ok.error();
    XmlIter it(part);
    std::string text;
    // Pieces from several text events are joined before the cell escapes are decoded, so an escape
    // split between two events would still be recognised.
    while (const Ev* ev = it.next_ev())
        if (ev->kind == Ev::Text) ev->append_text(text);
    EXPECT_FALSE(it.failed());
    return decode_ooxml_escapes(text);
}

std::string read_back_attr(const std::string& escaped) {
    // The value stands between double quotes, so the text passed in must have its own double
    // quotes escaped.
    std::string part = "<a k=\"" + escaped + "\"/>";
    auto ok = validate_xml_budget("part.xml", part);
    EXPECT_TRUE(ok.has_value()) << ok.error();
    XmlIter it(part);
    const Ev* ev = it.next_ev();
    // The two null checks guard the dereference below. The failure is recorded by hand because
    // this function returns a string and cannot use ASSERT.
    if (ev == nullptr || ev->attr("k") == nullptr) {
        ADD_FAILURE() << "no attribute read back from " << part;
        return {};
    }
    return ev->attr("k")->value_string();
}

// One sample text per class of code points a cell may hold.
std::vector<std::string> code_point_class_samples() {
    std::vector<std::string> out;
    for (char32_t cp = 0; cp < 0x20; ++cp) out.push_back(cp_text(cp));  // every C0 control
    // These values sit at the edges of the UTF-8 lengths (0x7F and 0x80, 0x7FF and 0x800, 0xFFFF
    // and 0x10000) and on both sides of the surrogate range. The surrogates themselves are left
    // out because well-formed UTF-8 cannot encode them.
    for (char32_t cp : {0x20u, 0x5Fu, 0x7Eu, 0x7Fu, 0x80u, 0x85u, 0x9Fu, 0xA0u, 0xE9u, 0x7FFu, 0x800u, 0xD7FFu,
                        0xE000u, 0xFFFDu, 0xFFFEu, 0xFFFFu, 0x10000u, 0x1F600u, 0x10FFFFu})
        out.push_back(cp_text(cp));
    // Texts that look like the escape form, alone and around escaped characters.
    for (const char* s : {"_x0041_", "_x005F_", "_x005f_x0041_", "_xD83D__xDE00_", "_xABCD", "__x0001__", "_x0041\x01",
                          "_x12345_", "x0041_", "_x_", "a_x00E9_b\r\nc"})
        out.emplace_back(s);
    return out;
}

}  // namespace

TEST(XmlEscape, FiveReplacementsAndNothingElse) {
    EXPECT_EQ(xml_escape("a<b & c"), "a&lt;b &amp; c");
    EXPECT_EQ(xml_escape("\"'>"), "&quot;&apos;&gt;");
    // An existing entity is not recognised as one: its ampersand is escaped again, so that reading
    // gives back the five characters of the input.
    EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;");
    EXPECT_EQ(xml_escape("t\ta\nb\xC3\xA9"), "t\ta\nb\xC3\xA9");
    EXPECT_EQ(xml_escape(""), "");
}

TEST(XmlEscapeAttr, KeepsLineBreaksAndUnstorableCharactersAsReferences) {
    struct Case {
        std::string text, want;
    };
    // Tab, line feed and carriage return must be references here, because an XML parser turns
    // their literal forms in an attribute value into spaces. Inputs with a NUL use the s suffix,
    // since a plain literal would end at the NUL.
    const Case cases[] = {
        {"a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
        {"<'\">&", "&lt;&apos;&quot;&gt;&amp;"},
        {"\x01", "&#x1;"},
        {"\0"s, "&#x0;"},
        {"\x7F\xC2\x85", "&#x7F;&#x85;"},
        {"\xEF\xBF\xBE", "&#xFFFE;"},
        {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(xml_escape_attr(c.text), c.want) << c.text;

    // Every character of XML 1.0 comes back unchanged through our own reader.
    for (const std::string& s : code_point_class_samples()) {
        // Samples such as U+0001 are skipped because the limit check refuses them even when they
        // are written as references, so they cannot be read back from an attribute.
        if (!check_xml_text(s, "value")) continue;
        EXPECT_EQ(read_back_attr(xml_escape_attr(s)), s);
    }
}

// The check and the checked escape must agree on each row: the same texts accepted, and the same
// message for a refusal. The second argument becomes the subject of that message.
TEST(CheckXmlText, RefusesWhatAnAttributeCannotCarry) {
    struct Case {
        std::string text;
        std::string error;  // empty: accepted
    };
    // The last two rows are refused as encoding errors and not as characters: 0xFF cannot occur in
    // UTF-8, and ED A0 80 would be the surrogate U+D800.
    const Case cases[] = {
        {"Sales\tQ1\r\n\xC2\x85\xF4\x8F\xBF\xBF", ""},
        {"a\x01", "Sheet name contains a character that cannot be stored in a workbook file: U+0001"},
        {"\x1F", "Sheet name contains a character that cannot be stored in a workbook file: U+001F"},
        {"x\xEF\xBF\xBF", "Sheet name contains a character that cannot be stored in a workbook file: U+FFFF"},
        {"\0"s, "Sheet name contains a character that cannot be stored in a workbook file: U+0000"},
        {"\xFF", "Sheet name is not valid UTF-8"},
        {"\xED\xA0\x80", "Sheet name is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        auto got = check_xml_text(c.text, "Sheet name");
        auto esc = xml_escape_attr_checked(c.text, "Sheet name");
        if (c.error.empty()) {
            EXPECT_TRUE(got.has_value()) << got.error();
            // This has to be an ASSERT, because the next line dereferences the result.
            ASSERT_TRUE(esc.has_value());
            EXPECT_EQ(*esc, xml_escape_attr(c.text));
        } else {
            ASSERT_FALSE(got.has_value()) << c.text;
            EXPECT_EQ(got.error(), c.error);
            ASSERT_FALSE(esc.has_value());
            EXPECT_EQ(esc.error(), c.error);
        }
    }
}

TEST(CellTextEscapes, EncodeTable) {
    struct Case {
        std::string text, want;
    };
    // Some literals are split, as in "a\x01" "b", because a hex escape takes in each hex digit
    // that follows and would swallow the b. An underscore is escaped only where the output would
    // otherwise read as an escape: _x0041_ gains _x005F_ in front, while _x0041 without its
    // closing underscore stays as it is.
    const Case cases[] = {
        {"a\x01" "b", "a_x0001_b"},
        {"\0"s, "_x0000_"},
        {"l1\r\nl2\tx", "l1\r\nl2\tx"},  // a CR is left to the XML escape
        {"\x7F\xC2\x85\xC2\xA0", "_x007F__x0085_\xC2\xA0"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "_xFFFE__xFFFF_\xEF\xBF\xBD"},
        {"_x0041_", "_x005F_x0041_"},
        {"_x00e9_", "_x005F_x00e9_"},
        {"_x0041\x01", "_x005F_x0041_x0001_"},  // the escape of the next character closes the pattern
        {"_x0041", "_x0041"},
        {"_x004G_", "_x004G_"},
        {"snake_case_x", "snake_case_x"},
        {"\xFF" "a", "\xEF\xBF\xBD" "a"},  // an ill-formed byte
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(encode_ooxml_escapes(c.text), c.want) << c.text;
    EXPECT_EQ(xml_escape_cell_text("<a & \x01>"), "&lt;a &amp; _x0001_&gt;");
    // The carriage return has to leave as a reference, since an XML parser turns a literal CR LF
    // pair into a single line feed.
    EXPECT_EQ(xml_escape_cell_text("a\r\nb"), "a&#13;\nb");
}

TEST(CellTextEscapes, DecodeTable) {
    struct Case {
        std::string text, want;
    };
    // A surrogate pair is joined into one character: D83D gives 0x3D * 0x400 = 0xF400, DE00 gives
    // 0x200, and 0x10000 plus both is U+1F600. Matching runs left to right and uses up the closing
    // underscore, so in _x0041_x0042_ the second group has lost its opening one and stays text.
    const Case cases[] = {
        {"_x0041_", "A"},
        {"_x00e9__x00E9_", "\xC3\xA9\xC3\xA9"},
        {"_x0000_", "\0"s},
        {"a_x000D__x000A_b", "a\r\nb"},
        {"_xD83D__xDE00_", "\xF0\x9F\x98\x80"},
        {"_xD83D_", "_xD83D_"},             // lone high surrogate
        {"_xD83D_x0041_", "_xD83DA"},       // its closing '_' is text and may open the next escape
        {"_xDE00_", "_xDE00_"},             // lone low surrogate
        {"_x005F_x0041_", "_x0041_"},       // decoded text is not scanned again
        {"_x0041_x0042_", "Ax0042_"},
        {"_x41_", "_x41_"},
        {"_x004G_", "_x004G_"},
        {"_x0041", "_x0041"},
        {"__x0041_", "_A"},
        {"_X0041_", "_X0041_"},
        {"plain", "plain"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_ooxml_escapes(c.text), c.want) << c.text;
    // This is only a quick test for the start of an escape. It may answer true for text that holds
    // no complete escape, as a_x shows, but a false answer must mean there is nothing to decode.
    EXPECT_FALSE(may_hold_ooxml_escape("snake_case"));
    EXPECT_TRUE(may_hold_ooxml_escape("a_x"));
}

TEST(CellTextEscapes, RoundTripEveryCodePointClassThroughTheReader) {
    std::vector<std::string> samples = code_point_class_samples();
    // Each class also inside text and next to the escape form's own characters.
    const size_t n = samples.size();
    for (size_t i = 0; i < n; ++i) {
        samples.push_back("a" + samples[i] + "_x0041_" + samples[i]);
        // The text _x0041 lacks only its closing underscore, so this shows whether the escape of
        // the following character completes the pattern by accident. The modulo pairs the last
        // sample with the first.
        samples.push_back("_x0041" + samples[i] + samples[(i + 1) % n]);
    }
    for (const std::string& s : samples) {
        std::string escaped = xml_escape_cell_text(s);
        // The cell escapes are tested alone first, then with the XML layer and the scanner, so a
        // failure shows which layer changed the text.
        EXPECT_EQ(decode_ooxml_escapes(encode_ooxml_escapes(s)), s) << escaped;
        EXPECT_EQ(read_back_cell_text(escaped), s) << escaped;
    }
}

TEST(CellTextEscapes, RoundTripAllShortTextsOverTheEscapeAlphabet) {
    // Every text of up to 8 symbols over the characters that form escapes, plus an escaped
    // control and a multi-byte character: 488,281 texts.
    const std::string_view alphabet[] = {"_", "x", "0", "\x01", "\xC3\xA9"};
    std::vector<size_t> digits;
    // The expected total is the sum of 5^0 to 5^8, that is (5^9 - 1) / 4 = 488281. Counting guards
    // against an enumeration that ends early and still passes.
    size_t checked = 0;
    for (size_t len = 0; len <= 8; ++len) {
        digits.assign(len, 0);
        while (true) {
            std::string s;
            for (size_t d : digits) s.append(alphabet[d]);
            std::string back = decode_ooxml_escapes(encode_ooxml_escapes(s));
            // The test returns at the first mismatch, since one broken rule could otherwise report
            // a great many texts.
            if (back != s) {
                ADD_FAILURE() << "round trip changed \"" << s << "\" into \"" << back << "\"";
                return;
            }
            ++checked;
            // The digits form a base-5 counter with the lowest place first. A digit that reaches 5
            // goes back to 0 and carries into the next, so 4,0 becomes 0,1. When the carry runs
            // past the last digit, this length is finished; for length 0 that happens right after
            // the empty text.
            size_t k = 0;
            while (k < len && ++digits[k] == std::size(alphabet)) digits[k++] = 0;
            if (k == len) break;
        }
    }
    EXPECT_EQ(checked, 488281u);
}

TEST(CellTextEscapes, RoundTripRandomTexts) {
    // The fixed seed repeats the same engine output on each run, so a failure can be reproduced
    // with the same standard library.
    std::mt19937 rng(20240611);
    const char32_t pool[] = {'_', 'x', 'X', '0', '5', 'F', 'f', 'D', 'E', 'a', '\t', '\n', '\r', 0, 1, 0x1F,
                             0x7F, 0x85, 0xE9, 0xD7FF, 0xE000, 0xFFFD, 0xFFFE, 0xFFFF, 0x1F600, 0x10FFFF};
    std::uniform_int_distribution<size_t> pick(0, std::size(pool) - 1), length(0, 24);
    for (int round = 0; round < 20000; ++round) {
        std::string s;
        for (size_t k = length(rng); k > 0; --k) utf8::append(s, pool[pick(rng)]);
        ASSERT_EQ(decode_ooxml_escapes(encode_ooxml_escapes(s)), s);
    }
}

TEST(A1Helpers, ColumnLettersAndRectangleForms) {
    // The letters are base 26 without a zero digit: 702 is 26 * 26 + 26, hence ZZ, and 703 is 676
    // + 26 + 1, hence AAA. Column 0 has no letters and gives an empty string.
    const std::pair<uint32_t, std::string_view> cols[] = {
        {0, ""}, {1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"},
        {16384, "XFD"}, {18278, "ZZZ"}, {4294967295u, "MWLQKWU"}};
    for (auto [col, want] : cols) EXPECT_EQ(xlsx_col_letters(col), want) << col;

    EXPECT_EQ(merge_rect_to_a1({2, 2, 2, 2}), "B2:B2");
    // The fields run row, column, row, column, so {5, 4, 2, 2} starts at row 5 of column D.
    EXPECT_EQ(merge_rect_to_a1({5, 4, 2, 2}), "D5:B2");  // corners kept as received
    EXPECT_EQ(merge_rect_to_a1({1, 1, 1048576, 16384}), "A1:XFD1048576");

    const CellRect rects[] = {{1, 1, 1, 1}, {3, 3, 4, 4}, {6, 6, 6, 6}, {9, 2, 9, 5}};
    // A single cell is shortened to A1 here, while the list form below keeps A1:A1 for the same
    // rectangle.
    EXPECT_EQ(format_sqref(rects), "A1 C3:D4 F6 B9:E9");
    EXPECT_EQ(format_sqref({}), "");
    EXPECT_EQ(rects_to_a1_list(std::span(rects, 2)), (std::vector<std::string>{"A1:A1", "C3:D4"}));
}

TEST(PackagePaths, NormaliseRelationshipPartNamesAndTargetFolders) {
    // A ".." at the root is dropped: in xl/a/b/../../../../c three of them empty the path and the
    // fourth has no effect. Backslashes and percent escapes are ordinary characters and pass
    // unchanged.
    const std::pair<std::string_view, std::string_view> normalized[] = {
        {"/xl/worksheets/../charts/./chart1.xml", "xl/charts/chart1.xml"},
        {"a//b/", "a/b"},
        {"../../x.xml", "x.xml"},
        {"a/..", ""},
        {"xl\\worksheets\\sheet1.xml", "xl\\worksheets\\sheet1.xml"},
        {"xl/media/a%20b.png", "xl/media/a%20b.png"},
        {"xl/a/b/../../../../c", "c"},
        {"", ""},
    };
    for (auto [in, want] : normalized) EXPECT_EQ(normalize_part_path(in), want) << in;

    // The name is built around the last slash and is not normalised, so a leading slash stays. An
    // empty part name gives the relationship part of the package itself.
    const std::pair<std::string_view, std::string_view> rels[] = {
        {"xl/worksheets/sheet1.xml", "xl/worksheets/_rels/sheet1.xml.rels"},
        {"xl/workbook.xml", "xl/_rels/workbook.xml.rels"},
        {"a.xml", "_rels/a.xml.rels"},
        {"/a.xml", "/_rels/a.xml.rels"},
        {"xl/", "xl/_rels/.rels"},
        {"", "_rels/.rels"},
    };
    for (auto [in, want] : rels) EXPECT_EQ(part_rels_name(in), want) << in;

    // The folder is whatever stands before the last _rels/ segment. An empty result is ambiguous:
    // the owner may lie at the package root, or the path may have no such segment, as in
    // xl/rels/a.rels.
    const std::pair<std::string_view, std::string_view> dirs[] = {
        {"xl/worksheets/_rels/sheet1.xml.rels", "xl/worksheets/"},
        {"xl/_rels/workbook.xml.rels", "xl/"},
        {"_rels/.rels", ""},
        {"x/_rels/y/_rels/z.rels", "x/_rels/y/"},
        {"xl/rels/a.rels", ""},
    };
    for (auto [in, want] : dirs) EXPECT_EQ(rels_target_dir(in), want) << in;
    EXPECT_EQ(rels_target_dir(part_rels_name("xl/a.xml")), "xl/");
    EXPECT_EQ(rels_target_dir(part_rels_name("a.xml")), "");
}
