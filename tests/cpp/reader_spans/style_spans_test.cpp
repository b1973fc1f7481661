/*
 * Checks how partial style edits are merged and then written into font, border, alignment and
 * protection markup. An edit holds optional fields, and an unset field means "leave as it is",
 * which differs from a field set to false, zero or an empty side. Edits can be merged first, later
 * ones winning, and the result is applied to one record string, giving a new string. The last test
 * covers the attribute readers, which look only at the first tag of a fragment.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "reader/style_spans.hpp"
#include "xml/attrs.hpp"

using namespace korvane::reader;

TEST(StyleEditMerge, LaterFieldsWinAndBorderSidesReplaceWhole) {
    FontEdit font{.size = 12.0, .bold = false};
    // Only bold is set in the later edit, so the size of 12 survives while false turns into true.
    font.merge_from(FontEdit{.bold = true});
    EXPECT_EQ(font, (FontEdit{.size = 12.0, .bold = true}));
    font.merge_from(FontEdit{.color = "FF0000FF", .underline = false});
    EXPECT_EQ(font, (FontEdit{.size = 12.0, .color = "FF0000FF", .bold = true, .underline = false}));

    BorderEdit border{.left = BorderSideEdit{"thin", "FF00FF00"}, .top = BorderSideEdit{"double", std::nullopt}};
    // A side is the unit of merging, not its style or colour: the new left has no colour, so
    // FF00FF00 is gone instead of being carried over. The empty bottom side is still a set field
    // and must stay distinct from an absent one.
    border.merge_from(BorderEdit{.left = BorderSideEdit{"thick", std::nullopt}, .bottom = BorderSideEdit{}});
    EXPECT_EQ(border, (BorderEdit{.left = BorderSideEdit{"thick", std::nullopt},
                                  .top = BorderSideEdit{"double", std::nullopt},
                                  .bottom = BorderSideEdit{}}));

    AlignmentEdit align{.horizontal = "left", .indent = 2u};
    // An indent of 0 replaces 2 because being set is what counts, not being nonzero.
    align.merge_from(AlignmentEdit{.vertical = "top", .indent = 0u});
    EXPECT_EQ(align, (AlignmentEdit{.horizontal = "left", .vertical = "top", .indent = 0u}));
}

TEST(WithFontEdit, ReplacesInPlaceOrAppendsInFixedOrder) {
    struct Case {
        std::string_view record;
        FontEdit edit;
        std::string_view want;
    };
    // A child already present is replaced where it stands, so sz keeps its place before name. New
    // children go at the end in the order b, i, u, strike, sz, color, name, which is why b lands
    // after name in the first row. Underline is written as single or none, the other flags as 1 or
    // 0. A new colour replaces the whole element, so theme="1" does not linger beside rgb. An
    // empty edit returns the record unchanged, unknown children included.
    const Case cases[] = {
        {"<font><sz val=\"11\"/><name val=\"Calibri\"/></font>", {.bold = true},
         "<font><sz val=\"11\"/><name val=\"Calibri\"/><b val=\"1\"/></font>"},
        {"<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font>", {.size = 10.5},
         "<font><b/><sz val=\"10.5\"/><name val=\"Calibri\"/></font>"},
        {"<font><sz val=\"11\"/></font>", {.size = 14.0, .name = "A&B <Sans>"},
         "<font><sz val=\"14\"/><name val=\"A&amp;B &lt;Sans&gt;\"/></font>"},
        {"<font/>", {.size = 9.0, .color = "FFFF0000", .name = "Arial", .bold = false, .italic = true,
                     .underline = true, .strike = false},
         "<font><b val=\"0\"/><i val=\"1\"/><u val=\"single\"/><strike val=\"0\"/><sz val=\"9\"/>"
         "<color rgb=\"FFFF0000\"/><name val=\"Arial\"/></font>"},
        {"<font><u/><color theme=\"1\"/></font>", {.color = "FF000000", .underline = false},
         "<font><u val=\"none\"/><color rgb=\"FF000000\"/></font>"},
        {"<font><sz val=\"11\"/><x:ext/></font>", {}, "<font><sz val=\"11\"/><x:ext/></font>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.record));
        EXPECT_EQ(with_font_edit(c.record, c.edit), c.want);
    }
}

TEST(BorderSpans, SideElementsAndSchemaOrderedInsertion) {
    // With neither style nor colour the side is still written, as an empty element. That is how an
    // edit clears a side.
    EXPECT_EQ(build_border_side_span("left", {}), "<left/>");
    EXPECT_EQ(build_border_side_span("top", {"medium", std::nullopt}), "<top style=\"medium\"/>");
    EXPECT_EQ(build_border_side_span("right", {std::nullopt, "FF0000FF"}), "<right><color rgb=\"FF0000FF\"/></right>");
    EXPECT_EQ(build_border_side_span("bottom", {"thin", "FF\"1"}),
              "<bottom style=\"thin\"><color rgb=\"FF&quot;1\"/></bottom>");

    struct Case {
        std::string_view record;
        BorderEdit edit;
        std::string_view want;
    };
    // A new bottom goes in front of diagonal, not at the end, while a side already present is
    // swapped whole, so the indexed colour inside left disappears with it. In the last row none of
    // the children present makes right go earlier, so it is appended.
    const Case cases[] = {
        {"<border diagonalUp=\"1\"><left/><right/><diagonal/></border>", {.bottom = BorderSideEdit{"thin", std::nullopt}},
         "<border diagonalUp=\"1\"><left/><right/><bottom style=\"thin\"/><diagonal/></border>"},
        {"<border><left style=\"thin\"><color indexed=\"64\"/></left><right/><top/><bottom/><diagonal/></border>",
         {.left = BorderSideEdit{}, .diagonal = BorderSideEdit{"dashed", "FF112233"}},
         "<border><left/><right/><top/><bottom/><diagonal style=\"dashed\"><color rgb=\"FF112233\"/></diagonal></border>"},
        {"<border/>", {.left = BorderSideEdit{"thin", std::nullopt}, .top = BorderSideEdit{"thick", std::nullopt}},
         "<border><left style=\"thin\"/><top style=\"thick\"/></border>"},
        {"<border><start/><end/><vertical/></border>", {.right = BorderSideEdit{"hair", std::nullopt}},
         "<border><start/><end/><vertical/><right style=\"hair\"/></border>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.record));
        EXPECT_EQ(with_border_edit(c.record, c.edit), c.want);
    }
}

TEST(FormatRecordSpans, AlignmentAndProtection) {
    EXPECT_EQ(merged_alignment_span("<xf fontId=\"0\"/>", {.horizontal = "center"}),
              "<alignment horizontal=\"center\"/>");
    EXPECT_EQ(merged_alignment_span("<xf><alignment vertical=\"top\"/></xf>", {.wrap_text = true}),
              "<alignment vertical=\"top\" wrapText=\"1\"/>");
    // Attributes the edit does not set stay in front, here textRotation. Edited ones are removed
    // and added again in the order horizontal, vertical, wrapText, indent, so the old indent of 1
    // does not appear twice.
    EXPECT_EQ(merged_alignment_span("<xf><alignment horizontal=\"left\" indent=\"1\" textRotation=\"90\"/></xf>",
                                    {.horizontal = "right", .vertical = "center", .wrap_text = false, .indent = 3u}),
              "<alignment textRotation=\"90\" horizontal=\"right\" vertical=\"center\" wrapText=\"0\" indent=\"3\"/>");
    EXPECT_EQ(merged_alignment_span("<xf><alignment horizontal=\"left\"/></xf>", {}), "<alignment horizontal=\"left\"/>");

    EXPECT_EQ(merged_protection_span("<xf applyProtection=\"1\"/>", false, true),
              "<protection locked=\"0\" hidden=\"1\"/>");
    // An unset flag keeps the record's value. Hidden moves behind locked because it is rewritten,
    // not changed in place.
    EXPECT_EQ(merged_protection_span("<xf><protection hidden=\"1\" locked=\"1\"/></xf>", std::nullopt, false),
              "<protection locked=\"1\" hidden=\"0\"/>");
    EXPECT_EQ(merged_protection_span("<xf/>", std::nullopt, std::nullopt), "<protection/>");
}

TEST(SpanAttr, ReadsFirstTagByNameOrLocalName) {
    struct Case {
        std::string_view fragment, attribute;
        std::optional<std::string_view> str;
        uint32_t u32;
    };
    // The numeric reader gives 0 for a missing attribute, for text, for a minus sign, for a
    // leading space and for 4294967296, which is one above the 32-bit maximum. A caller that must
    // tell 0 from absent needs the string form. A leading plus is accepted. Asking for "id" also
    // finds r:id, and string values come back with entities decoded.
    const Case cases[] = {
        {"<xf numFmtId=\"0\" fontId=\"3\"/>", "fontId", "3", 3},
        {"<xf numFmtId=\"0\"/>", "fontId", std::nullopt, 0},
        {"<xf fontId=\"abc\"/>", "fontId", "abc", 0},
        {"<xf fontId=\"+7\"/>", "fontId", "+7", 7},
        {"<xf fontId=\"-1\"/>", "fontId", "-1", 0},
        {"<xf fontId=\"4294967295\"/>", "fontId", "4294967295", 4294967295u},
        {"<xf fontId=\"4294967296\"/>", "fontId", "4294967296", 0},
        {"<xf fontId=\" 5\"/>", "fontId", " 5", 0},
        {"<tablePart r:id=\"rId&amp;2\"/>", "id", "rId&2", 0},
        {"<tablePart r:id=\"rId2\"/>", "r:id", "rId2", 0},
        {"<?xml version=\"1.0\"?><a k='1'><b k='2'/></a>", "k", "1", 1},
        {"<a k='9'/>", "j", std::nullopt, 0},
        {"no tag", "k", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fragment));
        auto s = span_attr_str(c.fragment, c.attribute);
        // Must stop the test on a mismatch, since the next lines dereference both optionals.
        ASSERT_EQ(s.has_value(), c.str.has_value());
        if (s) {
            EXPECT_EQ(*s, *c.str);
        }
        EXPECT_EQ(span_attr_u32(c.fragment, c.attribute), c.u32);
    }
}
