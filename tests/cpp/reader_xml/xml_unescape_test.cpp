#include <gtest/gtest.h>

#include <string>

#include <vector>

#include "xml/scanner.hpp"
#include "xml/unescape.hpp"

using namespace korvane::reader;

TEST(XmlUnescape, References) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;", "a <b> & \"c\" 'd'"},
        {"&#65;&#x42;&#X43;&#+68;&#x+45;", "ABCDE"},
        {"&#xE9;&#233;&#x20AC;&#x1F600;", "\xC3\xA9\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        // Kept as written: unknown names, bad numbers, surrogates, out of range, no ';', and
        // numbers of characters XML does not allow.
        {"&#0;x&#x1;&#31;&#xFFFE;&#xFFFF;", "&#0;x&#x1;&#31;&#xFFFE;&#xFFFF;"},
        {"&#9;&#x7F;&#xFFFD;", "\t\x7F\xEF\xBF\xBD"},
        {"&nbsp;&LT;&Amp;", "&nbsp;&LT;&Amp;"},
        {"&#-65;&#x-41;&#;&#x;&#+;&#12a;&#xG;", "&#-65;&#x-41;&#;&#x;&#+;&#12a;&#xG;"},
        {"&#xD800;&#55296;&#xDFFF;", "&#xD800;&#55296;&#xDFFF;"},
        {"&#x110000;&#4294967296;&#x100000000;", "&#x110000;&#4294967296;&#x100000000;"},
        {"a & b", "a & b"},
        {"tail &amp", "tail &amp"},
        // The name may be 11 bytes (';' within the 12 bytes after '&'), not 12.
        {"&#0000000065;", "A"},
        {"&#00000000065;", "&#00000000065;"},
        // After a literal '&' scanning resumes right after it.
        {"&&amp;", "&&"},
        {"&x&lt;", "&x<"},
        // Decoded characters are never decoded again.
        {"&amp;lt;", "&lt;"},
        {"&#38;amp;", "&amp;"},
        // Line ends: CR LF and a lone CR read as one LF; a CR written as a reference stays.
        {"a\r\nb\rc\r", "a\nb\nc\n"},
        {"\r\r\n\n", "\n\n\n"},
        {"a&#13;\nb&#xD;&#10;", "a\r\nb\r\n"},
        {"x&amp;\r\ny&\rz", "x&\ny&\nz"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xml_unescape(c.in), c.out) << c.in;
        EXPECT_EQ(xml_unescape_cow(c.in).view(), c.out) << c.in;
        EXPECT_EQ(xml_unescaped_size(c.in), c.out.size()) << c.in;
    }
}

TEST(XmlUnescape, BorrowsWhenNothingToDecode) {
    std::string text = "plain text < >";
    XmlText t = xml_unescape_cow(text);
    EXPECT_FALSE(t.owned());
    EXPECT_EQ(t.view().data(), text.data());
    XmlText u = xml_unescape_cow("a&amp;b");
    EXPECT_TRUE(u.owned());
    XmlText moved = std::move(u);
    EXPECT_EQ(moved.view(), "a&b");
    EXPECT_EQ(std::move(moved).take(), "a&b");
}

TEST(XmlUnescape, LineEndsOfTextAttributesAndCdata) {
    std::string text = "<r a=\"1\r\n2\" b=\"x&#13;y\">p\rq<![CDATA[c\r\nd]]></r>";
    XmlIter it(text);
    std::vector<std::string> got;
    while (const Ev* ev = it.next_ev()) {
        if (ev->is_tag())
            for (const auto& a : ev->attrs) got.push_back(a.value().str());
        else if (ev->kind == Ev::Text) {
            got.push_back(ev->text().str());
            // The size the limits measure is the size of the text the readers get, also for a
            // CDATA section whose CR LF reads as one LF.
            EXPECT_EQ(ev->text_size(), got.back().size()) << got.back();
            ev->append_text(got.back());
        }
    }
    EXPECT_EQ(got, (std::vector<std::string>{"1\n2", "x\ry", "p\nqp\nq", "c\ndc\nd"}));
    EXPECT_FALSE(xml_unescape_cow("a\nb").owned());
    EXPECT_TRUE(xml_unescape_cow("a\rb").owned());
}
