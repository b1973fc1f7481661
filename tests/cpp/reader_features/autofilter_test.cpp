/*
 * These tests feed filterColumn and worksheet markup to the autofilter reader and compare the
 * records it returns, then write records back out as XML. The path runs from
 * parse_filter_column_xml, which handles one column, through xlsx_autofilter, which finds the
 * sheet's filter and gathers its columns, to filter_column_xml_for_save. What ties them together
 * is raw_xml: reading stores the element's exact text, and saving gives that text back unless the
 * column was moved or has none. Expected values are built by hand, so a change to a default or to
 * which criterion wins shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "reader/autofilter.hpp"

using namespace korvane::reader;

namespace {

// The defaults, button not hidden and shown, are what a filterColumn without button attributes
// must read as, so most cases leave them out.
FilterColumn col(uint32_t offset, FilterCriteria criteria, std::string_view raw, bool hidden = false, bool show = true) {
    FilterColumn c;
    c.raw_xml = std::string(raw);
    c.criteria = std::move(criteria);
    c.col_offset = offset;
    c.hidden_button = hidden;
    c.show_button = show;
    return c;
}

}  // namespace

TEST(ParseFilterColumnXml, CriteriaAndButtons) {
    struct Case {
        std::string_view xml;
        std::optional<FilterColumn> want;  // raw_xml is the input text
    };
    // The raw text stays empty here because the loop below fills it in from the case's own input,
    // which saves writing each piece of markup twice.
    auto c = [](uint32_t offset, FilterCriteria criteria, bool hidden = false, bool show = true) {
        return std::optional<FilterColumn>(col(offset, std::move(criteria), "", hidden, show));
    };
    // The year may carry a sign, so -12 is kept, while a month of -3 reads as absent. A part that
    // cannot be read does not drop its item: bad stays in the list with an empty grouping and no
    // numbers.
    const DateGroupItem neg_year{.grouping = "year", .year = -12};
    const DateGroupItem full{.grouping = "day", .year = 2024, .month = 3u, .day = 9u, .hour = 1u, .minute = 2u, .second = 3u};
    const DateGroupItem bad{.grouping = "", .year = std::nullopt, .month = std::nullopt};
    // Flags are decided by the digits 1 and 0. Any other spelling leaves the default, so
    // hiddenButton="true" stays false, showButton="false" stays true and blank="true" does not
    // make a blank filter. An offset may have a plus sign but must fit 32 bits: 4294967296 is
    // 2^32, one too many. When top10 is repeated the last one decides, giving 7. A lone
    // customFilter outside customFilters gets a true and-flag, where one inside the wrapper
    // without and="1" gets false.
    const Case cases[] = {
        {R"(<filterColumn colId="0"><filters><filter val="a &amp; b"/><filter/><filter val=""/></filters></filterColumn>)",
         c(0, FilterValues{{"a & b", ""}})},
        {R"(<x:filterColumn x:colId="+3" hiddenButton="1" showButton="0"><x:filters><x:filter val="1"/></x:filters></x:filterColumn>)",
         c(3, FilterValues{{"1"}}, true, false)},
        {R"(<filterColumn colId="1" hiddenButton="true" showButton="false"><filters><filter val="1"/></filters></filterColumn>)",
         c(1, FilterValues{{"1"}}, false, true)},
        // colId missing, negative or fractional: no column.
        {R"(<filterColumn><filters><filter val="1"/></filters></filterColumn>)", std::nullopt},
        {R"(<filterColumn colId="-1"><filters><filter val="1"/></filters></filterColumn>)", std::nullopt},
        {R"(<filterColumn colId="1.0"><filters><filter val="1"/></filters></filterColumn>)", std::nullopt},
        {R"(<filterColumn colId="4294967296"><filters><filter val="1"/></filters></filterColumn>)", std::nullopt},
        // Only criteria the records do not model: no column.
        {R"(<filterColumn colId="0"><colorFilter dxfId="1"/></filterColumn>)", std::nullopt},
        {R"(<filterColumn colId="0"><dynamicFilter type="today"/></filterColumn>)", std::nullopt},
        {R"(<filterColumn colId="0"/>)", std::nullopt},
        // Blank wins over values.
        {R"(<filterColumn colId="2"><filters blank="1"><filter val="a"/><filter val="b"/></filters></filterColumn>)",
         c(2, FilterBlank{})},
        {R"(<filterColumn colId="2"><filters blank="true"><filter val="a"/></filters></filterColumn>)",
         c(2, FilterValues{{"a"}})},
        // Top ten wins over everything.
        {R"(<filterColumn colId="0"><filters><filter val="a"/></filters><top10 top="0" percent="1" val="2.5e1"/></filterColumn>)",
         c(0, FilterTop10{false, true, 25.0})},
        {R"(<filterColumn colId="0"><top10/></filterColumn>)", c(0, FilterTop10{true, false, 0.0})},
        {R"(<filterColumn colId="0"><top10 top="false" percent="true" val="ten"/></filterColumn>)",
         c(0, FilterTop10{true, false, 0.0})},
        {R"(<filterColumn colId="0"><top10 val="5"/><top10 val="7" top="0"/></filterColumn>)",
         c(0, FilterTop10{false, false, 7.0})},
        // Custom: at most two conditions, default operator, and-flag rules.
        {R"(<filterColumn colId="1"><customFilters><customFilter operator="greaterThan" val="1"/><customFilter val="&lt;9"/><customFilter operator="x" val="3"/></customFilters></filterColumn>)",
         c(1, FilterCustom{"greaterThan", "1", "equal", "<9", false})},
        {R"(<filterColumn colId="1"><customFilters and="1"><customFilter/></customFilters></filterColumn>)",
         c(1, FilterCustom{"equal", "", std::nullopt, std::nullopt, true})},
        {R"(<filterColumn colId="1"><customFilters and="true"><customFilter val="a"/></customFilters></filterColumn>)",
         c(1, FilterCustom{"equal", "a", std::nullopt, std::nullopt, false})},
        {R"(<filterColumn colId="1"><customFilter operator="lessThan" val="4"/></filterColumn>)",
         c(1, FilterCustom{"lessThan", "4", std::nullopt, std::nullopt, true})},
        // Date groups win over blank and values.
        {R"(<filterColumn colId="0"><filters blank="1"><filter val="z"/><dateGroupItem year="-12" dateTimeGrouping="year"/>)"
         R"(<dateGroupItem year="2024" month="3" day="9" hour="1" minute="2" second="3" dateTimeGrouping="day"/><dateGroupItem year="x" month="-3"/></filters></filterColumn>)",
         c(0, FilterDateGroup{{neg_year, full, bad}})},
    };
    for (const Case& k : cases) {
        auto got = parse_filter_column_xml(k.xml);
        // This must be an ASSERT because the next lines read both optionals. Once the two agree,
        // an empty got means that no column was expected and there is nothing more to compare.
        ASSERT_EQ(got.has_value(), k.want.has_value()) << k.xml;
        if (!got) continue;
        FilterColumn want = *k.want;
        // The whole input is the expected raw text, prefixes and unread attributes included, since
        // each case consists of exactly one element.
        want.raw_xml = std::string(k.xml);
        EXPECT_EQ(*got, want) << k.xml;
    }
}

TEST(ParseFilterColumnXml, Top10FloatForms) {
    auto val = [](std::string_view v) {
        auto c = parse_filter_column_xml("<filterColumn colId=\"0\"><top10 val=\"" + std::string(v) + "\"/></filterColumn>");
        // The lambda returns a value, and the ASSERT macros work only in functions returning void,
        // so the check is an EXPECT.
        EXPECT_TRUE(c);
        return std::get<FilterTop10>(c->criteria).val;
    };
    EXPECT_EQ(val("-0.5"), -0.5);
    EXPECT_EQ(val("inf"), std::numeric_limits<double>::infinity());
    // NaN compares unequal to everything, itself included, so EXPECT_EQ could not pass here.
    EXPECT_TRUE(std::isnan(val("NaN")));
    // Text that does not read as a number from its first character falls back to 0.0 and the
    // column is kept. A leading blank is enough for that, and empty text gives the same.
    EXPECT_EQ(val(" 3"), 0.0);
    EXPECT_EQ(val(""), 0.0);
}

TEST(XlsxAutofilter, SheetFilter) {
    std::string sheet =
        R"(<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>)"
        R"(<autoFilter ref="A1:D50"><filterColumn colId="0"><filters><filter val="x"/></filters></filterColumn>)"
        R"(<filterColumn colId="1"><iconFilter iconSet="3Arrows"/></filterColumn>)"
        R"(<filterColumn colId="3"><customFilters><customFilter operator="notEqual" val=" "/></customFilters></filterColumn></autoFilter>)"
        R"(<pageMargins left="0.7"/></worksheet>)";
    auto af = xlsx_autofilter(sheet);
    ASSERT_TRUE(af);
    // The rectangle holds first row, first column, last row and last column, counted from 1, so
    // D50 becomes row 50 and column 4.
    EXPECT_EQ(af->ref, (CellRect{1, 1, 50, 4}));
    // Three filterColumn elements go in and two come out, because the icon filter has no record.
    // Positions in the list are therefore not offsets: entry 1 has offset 3, and code must go by
    // col_offset.
    ASSERT_EQ(af->columns.size(), 2u);
    EXPECT_EQ(af->columns[0].col_offset, 0u);
    EXPECT_EQ(af->columns[1].col_offset, 3u);
    EXPECT_EQ(af->columns[1].raw_xml, R"(<filterColumn colId="3"><customFilters><customFilter operator="notEqual" val=" "/></customFilters></filterColumn>)");

    // A ref of one cell, a missing ref and a missing element all give no filter. A proper range
    // without any filterColumn still gives one, with an empty list.
    EXPECT_FALSE(xlsx_autofilter(R"(<worksheet><autoFilter ref="A1"/></worksheet>)"));
    EXPECT_FALSE(xlsx_autofilter(R"(<worksheet><autoFilter/></worksheet>)"));
    EXPECT_FALSE(xlsx_autofilter(R"(<worksheet><sheetData/></worksheet>)"));
    af = xlsx_autofilter(R"(<worksheet><autoFilter ref="B2:C9"/></worksheet>)");
    ASSERT_TRUE(af);
    EXPECT_TRUE(af->columns.empty());
}

TEST(FilterColumnXmlForSave, RawTextKeptAndOnlyColIdMoved) {
    // The blank flag wins over the value "a", and the extension list has no field in the record,
    // so rendering this column from its fields would lose both. That makes it a good check that
    // the stored text is used.
    constexpr std::string_view raw =
        R"(<filterColumn colId="2" hiddenButton="1"><filters blank="1"><filter val="a"/></filters><extLst><ext uri="u"/></extLst></filterColumn>)";
    auto c = parse_filter_column_xml(raw);
    ASSERT_TRUE(c);
    EXPECT_EQ(filter_column_xml_for_save(*c), raw);

    // The new offset and the moved flag are set together, as the flag marks that the colId in the
    // stored text is out of date. In the result colId stands last, behind hiddenButton, because
    // the old attribute is taken out and the new one appended.
    c->col_offset = 5;
    c->col_offset_moved = true;
    EXPECT_EQ(filter_column_xml_for_save(*c),
              R"(<filterColumn hiddenButton="1" colId="5"><filters blank="1"><filter val="a"/></filters><extLst><ext uri="u"/></extLst></filterColumn>)");

    // A column the system made is rendered from its fields.
    FilterColumn made;
    // With raw_xml left empty there is no text to reuse. The default button flags write no
    // attributes, so colId stands alone in the tag.
    made.criteria = FilterValues{{"v"}};
    made.col_offset = 1;
    EXPECT_EQ(filter_column_xml_for_save(made), R"(<filterColumn colId="1"><filters><filter val="v"/></filters></filterColumn>)");
}
