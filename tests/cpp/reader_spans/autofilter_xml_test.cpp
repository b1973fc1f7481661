/*
 * Pins the exact text that the autofilter writers produce, comparing whole strings so that
 * attribute order, quoting and escaping all count. Filter columns are built as plain records,
 * rendered one at a time, and checked against the expected element. The container tests cover the
 * other half: an old element supplies the attributes to keep, while the new range and the already
 * rendered children are passed in as text. Between them, the record test checks kind names and
 * that copies share no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "reader/autofilter_xml.hpp"

using namespace korvane::reader;

namespace {

// The defaults are the state in which neither button attribute is written: hiddenButton appears
// only when hidden is true, showButton only when show is false. Most rows can therefore leave both
// out.
FilterColumn column(uint32_t offset, FilterCriteria criteria, bool hidden = false, bool show = true) {
    FilterColumn c;
    c.col_offset = offset;
    c.criteria = std::move(criteria);
    c.hidden_button = hidden;
    c.show_button = show;
    return c;
}

}  // namespace

TEST(BuildFilterColumnXml, EveryCriteriaKind) {
    DateGroupItem march{.grouping = "month", .year = 2024, .month = 3u};
    DateGroupItem full{.grouping = "second", .year = -5, .month = 1u, .day = 2u, .hour = 3u, .minute = 4u, .second = 5u};
    struct Case {
        FilterColumn col;
        std::string_view want;
    };
    // Absent optional fields decide much of the output. The "greaterThan" row has operator2 but no
    // value2, so no second customFilter is written, yet and="1" stays. An empty value list still
    // gives an open and close pair, whereas the blank filter closes itself. A default date item
    // keeps only its empty dateTimeGrouping. Numbers come out as plain digits: 10.0 gives 10, and
    // 1e21 gives a 1 with 21 zeros, without an exponent.
    const Case cases[] = {
        {column(2, FilterValues{{"a&b"}}, true, false),
         "<filterColumn colId=\"2\" hiddenButton=\"1\" showButton=\"0\"><filters><filter val=\"a&amp;b\"/></filters>"
         "</filterColumn>"},
        {column(0, FilterValues{}), "<filterColumn colId=\"0\"><filters></filters></filterColumn>"},
        {column(1, FilterValues{{"x", "<y>"}}),
         "<filterColumn colId=\"1\"><filters><filter val=\"x\"/><filter val=\"&lt;y&gt;\"/></filters></filterColumn>"},
        {column(0, FilterCustom{.operator_ = "greaterThan", .value = "5", .operator2 = "lessThan", .and_ = true}),
         "<filterColumn colId=\"0\"><customFilters and=\"1\"><customFilter operator=\"greaterThan\" val=\"5\"/>"
         "</customFilters></filterColumn>"},
        {column(0, FilterCustom{.operator_ = "equal", .value = "\"q\"", .operator2 = "notEqual", .value2 = "b'"}),
         "<filterColumn colId=\"0\"><customFilters and=\"0\"><customFilter operator=\"equal\" val=\"&quot;q&quot;\"/>"
         "<customFilter operator=\"notEqual\" val=\"b&apos;\"/></customFilters></filterColumn>"},
        {column(4294967295u, FilterBlank{}), "<filterColumn colId=\"4294967295\"><filters blank=\"1\"/></filterColumn>"},
        {column(3, FilterTop10{.top = true, .percent = false, .val = 10.0}),
         "<filterColumn colId=\"3\"><top10 top=\"1\" percent=\"0\" val=\"10\"/></filterColumn>"},
        {column(3, FilterTop10{.top = false, .percent = true, .val = 1e21}),
         "<filterColumn colId=\"3\"><top10 top=\"0\" percent=\"1\" val=\"1000000000000000000000\"/></filterColumn>"},
        {column(0, FilterDateGroup{{march, full, DateGroupItem{}}}),
         "<filterColumn colId=\"0\"><filters calendarType=\"gregorian\">"
         "<dateGroupItem year=\"2024\" month=\"3\" dateTimeGrouping=\"month\"/>"
         "<dateGroupItem year=\"-5\" month=\"1\" day=\"2\" hour=\"3\" minute=\"4\" second=\"5\" dateTimeGrouping=\"second\"/>"
         "<dateGroupItem dateTimeGrouping=\"\"/></filters></filterColumn>"},
    };
    for (const Case& c : cases) EXPECT_EQ(build_filter_column_xml(c.col), c.want);

    // raw_xml does not take part in rendering.
    FilterColumn raw = column(1, FilterBlank{});
    raw.raw_xml = "<filterColumn colId=\"9\"><colorFilter dxfId=\"1\"/></filterColumn>";
    EXPECT_EQ(build_filter_column_xml(raw), "<filterColumn colId=\"1\"><filters blank=\"1\"/></filterColumn>");
}

TEST(FilterCriteriaRecords, KindNamesAndDeepCopies) {
    EXPECT_EQ(filter_criteria_type(FilterValues{}), "values");
    EXPECT_EQ(filter_criteria_type(FilterCustom{}), "custom");
    EXPECT_EQ(filter_criteria_type(FilterBlank{}), "blank");
    EXPECT_EQ(filter_criteria_type(FilterTop10{}), "top10");
    EXPECT_EQ(filter_criteria_type(FilterDateGroup{}), "date_group");

    AutoFilterDef a{.ref = {1, 1, 20, 3}, .columns = {column(0, FilterValues{{"x"}})}};
    AutoFilterDef b = a;
    // Changes the copy only. The original must keep its single value, and the comparison below
    // must notice a difference nested this deep inside a column's criteria.
    std::get<FilterValues>(b.columns[0].criteria).values.push_back("y");
    EXPECT_EQ(std::get<FilterValues>(a.columns[0].criteria).values.size(), 1u);
    EXPECT_NE(a, b);
}

TEST(RebuildAutofilterContainer, KeepsOtherAttributesAndSetsRefLast) {
    struct Case {
        std::optional<std::string_view> old;
        std::string_view ref, children, want;
    };
    // The old ref is dropped and the new one written last, even when it is empty. Old children are
    // discarded: colId 0 gives way to the colId 1 passed in. A prefixed name, another element or a
    // tag without its end counts as no old element, so k="1" is lost in those rows. Kept values
    // are decoded and escaped again, so a&amp;b stays as it was instead of gaining a second amp,
    // and single quotes become double.
    const Case cases[] = {
        {"<autoFilter ref=\"A1:B5\" xr:uid=\"{1}\"/>", "A1:C20", "", "<autoFilter xr:uid=\"{1}\" ref=\"A1:C20\"/>"},
        {std::nullopt, "A1:C20", "", "<autoFilter ref=\"A1:C20\"/>"},
        {"<autoFilter ref=\"A1:B5\" x='1' >\n<filterColumn colId=\"0\"/></autoFilter>", "B2:D9",
         "<filterColumn colId=\"1\"/>",
         "<autoFilter x=\"1\" ref=\"B2:D9\"><filterColumn colId=\"1\"/></autoFilter>"},
        {"<autoFilter/>", "A1:A1", "<c/>", "<autoFilter ref=\"A1:A1\"><c/></autoFilter>"},
        {"<x:autoFilter ref=\"A1:B5\" k=\"1\"/>", "A1:C3", "", "<autoFilter ref=\"A1:C3\"/>"},
        {"<sortState k=\"1\"/>", "A1:C3", "", "<autoFilter ref=\"A1:C3\"/>"},
        {"<autoFilter k=\"1\"", "A1:C3", "", "<autoFilter ref=\"A1:C3\"/>"},  // no '>'
        {"<autoFilter ref=\"A1:B2\"/>", "", "", "<autoFilter ref=\"\"/>"},
        {"<autoFilter k=\"a&amp;b\" />", "A&B", "", "<autoFilter k=\"a&amp;b\" ref=\"A&amp;B\"/>"},
        {"<autoFilter a=\"x>y\" ref=\"A1:B2\"/>", "C1:D2", "", "<autoFilter a=\"x&gt;y\" ref=\"C1:D2\"/>"},
    };
    for (const Case& c : cases) {
        // The trace needs some text even for the row that has no old element, hence the fallback.
        SCOPED_TRACE(std::string(c.old.value_or("(none)")));
        EXPECT_EQ(rebuild_autofilter_container(c.old, c.ref, c.children), c.want);
    }
}
