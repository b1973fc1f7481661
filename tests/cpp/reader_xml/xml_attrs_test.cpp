#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "xml/attrs.hpp"

using namespace korvane::reader;

// The attribute reader over raw element text: the value as written and the value it stands
// for. Entities and character references are decoded only in the second.
TEST(XmlAttrOfText, RawAndUnescaped) {
    struct Case {
        const char* text;
        const char* name;
        std::optional<std::string> raw;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"<sheet name=\"A&amp;B\" sheetId=\"2\"/>", "name", "A&amp;B", "A&B"},
        {"<sheet name='&lt;x&gt; &quot;q&quot;'/>", "name", "&lt;x&gt; &quot;q&quot;", "<x> \"q\""},
        {"<sheet sheetId=\"&#50;\"/>", "sheetId", "&#50;", "2"},
        {"<c r=\"&#x42;3\"/>", "r", "&#x42;3", "B3"},
        {"<sheet state = \"hidden\"/>", "state", "hidden", "hidden"},
        {"<sheet name=\"a&unknown;b\"/>", "name", "a&unknown;b", "a&unknown;b"},
        {"<sheet x:name=\"no\"/>", "name", std::nullopt, std::nullopt},
        {"<sheet name=\"open", "name", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto raw = xml_attr_raw(c.text, c.name);
        EXPECT_EQ(raw ? std::optional<std::string>(*raw) : std::nullopt, c.raw) << c.text;
        EXPECT_EQ(xml_attr_value(c.text, c.name), c.value) << c.text;
    }
}
