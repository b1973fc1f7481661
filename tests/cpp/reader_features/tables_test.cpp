#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "reader/tables.hpp"

using namespace korvane::reader;

namespace {

// A table part as spreadsheet programs write it: totals, a calculated column, a filter and
// a sort state, style flags and an extension list.
constexpr std::string_view kSalesTable =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<x:table xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id="3" name="Sales" displayName="Sales_Q1" ref="A1:D11" totalsRowCount="1" totalsRowShown="1">)"
    R"(<x:autoFilter ref="A1:D10"><x:filterColumn colId="1"><x:filters><x:filter val="East"/><x:filter val="West"/></x:filters></x:filterColumn>)"
    R"(<x:filterColumn colId="2"><x:colorFilter dxfId="0"/></x:filterColumn></x:autoFilter>)"
    R"(<x:sortState ref="A2:D10"><x:sortCondition ref="A2:A10"/></x:sortState>)"
    R"(<x:tableColumns count="4"><x:tableColumn id="1" name="Item" totalsRowLabel="Total"/>)"
    R"(<x:tableColumn id="2" name="Region"/><x:tableColumn id="3" name="Units" totalsRowFunction="sum"/>)"
    R"(<x:tableColumn id="4" name="Price &amp; Tax" totalsRowFunction="average"><x:calculatedColumnFormula>Sales_Q1[[#This Row],[Units]]*2&amp;""</x:calculatedColumnFormula></x:tableColumn>)"
    R"(</x:tableColumns><x:tableStyleInfo name="TableStyleMedium9" showFirstColumn="0" showLastColumn="0" showRowStripes="1" showColumnStripes="0"/>)"
    R"(<x:extLst><x:ext uri="{X}"/></x:extLst></x:table>)";

}  // namespace

TEST(ParseTableXml, ReadsEveryModelledField) {
    auto t = parse_table_xml(kSalesTable);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->name, "Sales");
    EXPECT_EQ(t->display_name, "Sales_Q1");
    EXPECT_EQ(t->ref, (CellRect{1, 1, 11, 4}));
    EXPECT_EQ(t->header_row_count, 1u);
    EXPECT_EQ(t->totals_row_count, 1u);
    EXPECT_TRUE(t->totals_row_shown);
    EXPECT_EQ(t->style_name, "TableStyleMedium9");
    EXPECT_EQ(t->auto_filter_ref, (CellRect{1, 1, 10, 4}));
    EXPECT_TRUE(t->part_path.empty());
    EXPECT_TRUE(t->pending_edits.empty());

    ASSERT_EQ(t->columns.size(), 4u);
    EXPECT_EQ(t->columns[0], (TableColumn{"1", "Item", std::nullopt, "Total", std::nullopt}));
    EXPECT_EQ(t->columns[1], (TableColumn{"2", "Region", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(t->columns[2], (TableColumn{"3", "Units", "sum", std::nullopt, std::nullopt}));
    // Entities are decoded in names and formulas; the formula keeps its text as written.
    EXPECT_EQ(t->columns[3], (TableColumn{"4", "Price & Tax", "average", std::nullopt,
                                          "Sales_Q1[[#This Row],[Units]]*2&\"\""}));

    // The colour-only filter column is not part of the record; the value filter keeps its text.
    ASSERT_EQ(t->autofilter_columns.size(), 1u);
    EXPECT_EQ(t->autofilter_columns[0].col_offset, 1u);
    EXPECT_EQ(t->autofilter_columns[0].criteria, FilterCriteria(FilterValues{{"East", "West"}}));
    EXPECT_EQ(t->autofilter_columns[0].raw_xml,
              R"(<x:filterColumn colId="1"><x:filters><x:filter val="East"/><x:filter val="West"/></x:filters></x:filterColumn>)");
}

TEST(ParseTableXml, RootAttributeRules) {
    struct Case {
        std::string_view attrs;
        bool present;
        std::string_view display_name = "";
        uint32_t header_rows = 0;
        uint32_t totals_rows = 0;
        bool totals_shown = false;
    };
    const Case cases[] = {
        {R"(name="T" ref="B2")", false},                     // one corner only
        {R"(name="T")", false},                              // no ref
        {R"(name="T" ref="B2:C$5")", false},                 // '$' is refused
        {R"(name="T" ref="B2:C5")", true, "T", 1, 0, true},  // defaults; display name copies name
        {R"(ref="B2:C5")", true, "", 1, 0, true},
        {R"(name="T" displayName="D" ref="b2:c5" headerRowCount="-1" totalsRowCount="x" totalsRowShown="false")",
         true, "D", 1, 0, false},
        {R"(name="T" ref="B2:C5" headerRowCount="+0" totalsRowCount="2" totalsRowShown="TRUE")", true, "T", 0, 2, true},
        {R"(name="T" ref="B2:C5" headerRowCount="4294967296" totalsRowShown="True")", true, "T", 1, 0, false},
        {R"(name="T" ref="B2:C5" headerRowCount=" 2" totalsRowShown="1")", true, "T", 1, 0, true},
    };
    for (const Case& c : cases) {
        std::string part = "<table " + std::string(c.attrs) + "><tableColumns count=\"1\"><tableColumn id=\"1\" name=\"a\"/></tableColumns></table>";
        auto t = parse_table_xml(part);
        ASSERT_EQ(t.has_value(), c.present) << c.attrs;
        if (!t) continue;
        EXPECT_EQ(t->display_name, c.display_name) << c.attrs;
        EXPECT_EQ(t->header_row_count, c.header_rows) << c.attrs;
        EXPECT_EQ(t->totals_row_count, c.totals_rows) << c.attrs;
        EXPECT_EQ(t->totals_row_shown, c.totals_shown) << c.attrs;
        EXPECT_EQ(t->ref, (CellRect{2, 2, 5, 3})) << c.attrs;
        EXPECT_EQ(t->columns.size(), 1u);
    }
}

TEST(ParseTableXml, ColumnsOutsideATableAndTruncatedParts) {
    // A column before the table element is dropped; a later valid table replaces the first.
    auto t = parse_table_xml(
        R"(<root><tableColumn id="9" name="early"/><table name="A" ref="A1:B2"><tableColumn id="1" name="x"/></table>)"
        R"(<table name="B" ref="C1:D2"><tableStyleInfo/><tableColumn id="2" name="y"></tableColumn></table></root>)");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->name, "B");
    EXPECT_EQ(t->style_name, std::nullopt);
    ASSERT_EQ(t->columns.size(), 1u);
    EXPECT_EQ(t->columns[0].name, "y");

    // Malformed input ends the reading with what was read: the finished column stays, the
    // unfinished one (start tag without its end) is not appended.
    t = parse_table_xml(R"(<table name="T" ref="A1:B3"><tableColumns><tableColumn id="1" name="a"/><tableColumn id="2" name="b"><<<)");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->columns.size(), 1u);
    EXPECT_EQ(t->columns[0].name, "a");

    // An empty calculatedColumnFormula sets nothing; an open/close pair with no text sets "".
    t = parse_table_xml(
        R"(<table name="T" ref="A1:B3"><tableColumns><tableColumn id="1" name="a"><calculatedColumnFormula/></tableColumn>)"
        R"(<tableColumn id="2" name="b"><calculatedColumnFormula></calculatedColumnFormula></tableColumn></tableColumns></table>)");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->columns.size(), 2u);
    EXPECT_EQ(t->columns[0].calculated_column_formula, std::nullopt);
    EXPECT_EQ(t->columns[1].calculated_column_formula, "");

    // A table autoFilter without a usable ref gives no filter ref and no filter columns.
    t = parse_table_xml(R"(<table name="T" ref="A1:B3"><autoFilter ref="A1"><filterColumn colId="0"><filters blank="1"/></filterColumn></autoFilter></table>)");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->auto_filter_ref, std::nullopt);
    EXPECT_TRUE(t->autofilter_columns.empty());
}

TEST(RenderTableXml, WholePartAndReadBack) {
    TableDef t;
    t.name = "Q&A";
    t.display_name = "Q_A\"1\"";
    t.ref = CellRect{2, 2, 6, 4};
    t.header_row_count = 0;      // always written as 1
    t.totals_row_shown = true;   // always written as 0
    t.style_name = "TableStyleLight1";
    t.auto_filter_ref = CellRect{9, 9, 9, 9};  // the filter covers the table's own ref
    t.columns = {TableColumn{"5", "a", "sum", std::nullopt, "x"}, TableColumn{std::nullopt, "b<", {}, {}, {}},
                 TableColumn{"x", "c", {}, {}, {}}};
    FilterColumn f;
    f.col_offset = 2;
    f.criteria = FilterBlank{};
    f.raw_xml = "<ignored/>";
    t.autofilter_columns = {f};

    std::string xml = render_table_xml(t, 7);
    EXPECT_EQ(xml,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              R"(<table xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id="7" name="Q&amp;A" displayName="Q_A&quot;1&quot;" ref="B2:D6" headerRowCount="1" totalsRowShown="0">)"
              R"(<autoFilter ref="B2:D6"><filterColumn colId="2"><filters blank="1"/></filterColumn></autoFilter>)"
              R"(<tableColumns count="3"><tableColumn id="1" name="a"/><tableColumn id="2" name="b&lt;"/><tableColumn id="3" name="c"/></tableColumns>)"
              R"(<tableStyleInfo name="TableStyleLight1" showFirstColumn="0" showLastColumn="0" showRowStripes="1" showColumnStripes="0"/>)"
              "</table>\n");

    auto back = parse_table_xml(xml);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, t.name);
    EXPECT_EQ(back->display_name, t.display_name);
    EXPECT_EQ(back->ref, t.ref);
    EXPECT_EQ(back->auto_filter_ref, t.ref);
    EXPECT_FALSE(back->totals_row_shown);
    ASSERT_EQ(back->columns.size(), 3u);
    EXPECT_EQ(back->columns[1].name, "b<");
    EXPECT_EQ(back->columns[2].id, "3");
    ASSERT_EQ(back->autofilter_columns.size(), 1u);
    EXPECT_EQ(back->autofilter_columns[0].criteria, FilterCriteria(FilterBlank{}));

    // No style, no filter columns: a self-closing autoFilter and no tableStyleInfo.
    t.style_name.reset();
    t.autofilter_columns.clear();
    t.name = "Line\nBreak";
    xml = render_table_xml(t, 1);
    EXPECT_NE(xml.find(R"(<autoFilter ref="B2:D6"/><tableColumns)"), std::string::npos);
    EXPECT_EQ(xml.find("tableStyleInfo"), std::string::npos);
    // A line break in a name survives a read-back instead of turning into a blank.
    back = parse_table_xml(xml);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "Line\nBreak");
}
