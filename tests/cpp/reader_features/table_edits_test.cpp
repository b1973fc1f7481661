/*
 * These tests change a table part through queued edits and check the resulting text. Each edit
 * goes through apply_table_edits, and the result is then either compared as text or read back with
 * parse_table_xml, which shows that the output is still a table the reader understands. Edits run
 * in order, each on the result of the one before, and touch just the element they name; anything
 * else must come through unchanged. The text checks also pin down attribute order, escaping and
 * the place of new elements, which reading back would not reveal.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "reader/autofilter.hpp"
#include "reader/table_edits.hpp"
#include "reader/tables.hpp"

using namespace korvane::reader;

namespace {

// A table part as a spreadsheet program writes it, with three filtered columns, a sort
// state and an extension list that no edit may disturb.
constexpr std::string_view kPart =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<table xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id="1" name="People" displayName="People" ref="A1:C20" totalsRowShown="0">)"
    R"(<autoFilter ref="A1:C20"><filterColumn colId="0"><filters><filter val="a"/></filters></filterColumn>)"
    R"(<filterColumn colId="1" hiddenButton="1"><customFilters><customFilter operator="greaterThan" val="5"/></customFilters></filterColumn>)"
    R"(<filterColumn colId="2"><top10 val="3"/></filterColumn></autoFilter>)"
    R"(<sortState ref="A2:C20"><sortCondition ref="A2:A20"/></sortState>)"
    R"(<tableColumns count="3"><tableColumn id="1" name="Name"/><tableColumn id="2" name="Age"/><tableColumn id="7" name="City"/></tableColumns>)"
    R"(<tableStyleInfo name="TableStyleMedium2" showFirstColumn="0" showLastColumn="0" showRowStripes="1" showColumnStripes="0"/>)"
    R"(<extLst><ext uri="{504A1905-F514-4f6f-8877-14C23A59335A}"><x14:table altText="kept"/></ext></extLst></table>)";

// Taking the vector by value lets the tests write their edits as a braced list in the call.
std::string apply(std::string_view part, std::vector<TableEditOp> edits) { return apply_table_edits(part, edits); }

// A part that cannot be read is reported together with its text, and an empty TableDef is returned
// so that the caller's checks fail normally instead of reading an empty optional.
TableDef reread(const std::string& part) {
    auto t = parse_table_xml(part);
    EXPECT_TRUE(t) << part;
    return t.value_or(TableDef{});
}

// Name and id are joined into one string, so a single comparison covers order, names and ids. A
// dash stands for a missing id, as in "b#-".
std::vector<std::string> column_names(const TableDef& t) {
    std::vector<std::string> out;
    for (const auto& c : t.columns) out.push_back(c.name + "#" + c.id.value_or("-"));
    return out;
}

// Offsets are listed in document order and not sorted, because some tests check where a replaced
// column ends up.
std::vector<uint32_t> filter_offsets(const TableDef& t) {
    std::vector<uint32_t> out;
    for (const auto& c : t.autofilter_columns) out.push_back(c.col_offset);
    return out;
}

// This is the closing text of kPart. Finding it at the end of a result shows that the extension
// list survived byte for byte.
constexpr std::string_view kExt = R"(<extLst><ext uri="{504A1905-F514-4f6f-8877-14C23A59335A}"><x14:table altText="kept"/></ext></extLst></table>)";

}  // namespace

// The comparison covers the XML declaration too, which an edit of the root tag would drop, so an
// empty queue must not rewrite anything.
TEST(ApplyTableEdits, NoEditsGiveAnUnchangedCopy) { EXPECT_EQ(apply(kPart, {}), kPart); }

TEST(ApplyTableEdits, RootAttributes) {
    std::string out = apply(kPart, {{TableEditOp::SetDisplayName{"Staff & Co"}}});
    // The root tag is rewritten and the declaration before it dropped; the rest stays.
    EXPECT_TRUE(out.starts_with(R"(<table xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id="1" name="People" ref="A1:C20" totalsRowShown="0" displayName="Staff &amp; Co">)")) << out;
    // Changing displayName leaves name alone: they are separate attributes, even though both start
    // out as People.
    EXPECT_TRUE(out.ends_with(kExt));
    TableDef t = reread(out);
    EXPECT_EQ(t.display_name, "Staff & Co");
    EXPECT_EQ(t.name, "People");

    // Both edits rewrite the same root tag, so the second has to work on the text the first one
    // left, or the new ref A1:D30 would be lost.
    t = reread(apply(kPart, {{TableEditOp::SetRef{CellRect{1, 1, 30, 4}}}, {TableEditOp::SetTotalsRowShown{true}}}));
    EXPECT_EQ(t.ref, (CellRect{1, 1, 30, 4}));
    EXPECT_TRUE(t.totals_row_shown);
    t = reread(apply(kPart, {{TableEditOp::SetTotalsRowShown{false}}}));
    EXPECT_FALSE(t.totals_row_shown);
}

TEST(ApplyTableEdits, AutoFilterRef) {
    // Just the ref attribute changes, to A1:C40. The filter columns inside are not checked against
    // the new range.
    std::string out = apply(kPart, {{TableEditOp::SetAutoFilterRef{CellRect{1, 1, 40, 3}}}});
    TableDef t = reread(out);
    EXPECT_EQ(t.auto_filter_ref, (CellRect{1, 1, 40, 3}));
    EXPECT_EQ(filter_offsets(t), (std::vector<uint32_t>{0, 1, 2}));  // children kept
    EXPECT_TRUE(out.ends_with(kExt));

    // No autoFilter element: nothing changes.
    std::string bare = R"(<table name="T" ref="A1:B2"><tableColumns count="0"></tableColumns></table>)";
    // Setting a ref never creates an autoFilter, in contrast to SetStyleName and AddColumn, which
    // insert the element they need.
    EXPECT_EQ(apply(bare, {{TableEditOp::SetAutoFilterRef{CellRect{1, 1, 4, 2}}}}), bare);
}

TEST(ApplyTableEdits, StyleNameSetInsertedAndRemoved) {
    // The name is taken out and appended behind the other attributes, while the stripe and column
    // flags keep their values and order.
    std::string out = apply(kPart, {{TableEditOp::SetStyleName{"TableStyleDark1"}}});
    EXPECT_NE(out.find(R"(<tableStyleInfo showFirstColumn="0" showLastColumn="0" showRowStripes="1" showColumnStripes="0" name="TableStyleDark1"/>)"), std::string::npos) << out;
    EXPECT_EQ(reread(out).style_name, "TableStyleDark1");

    // An empty optional removes the whole element with its flags, not just the name attribute.
    out = apply(kPart, {{TableEditOp::SetStyleName{std::nullopt}}});
    EXPECT_EQ(out.find("tableStyleInfo"), std::string::npos);
    EXPECT_EQ(reread(out).style_name, std::nullopt);
    EXPECT_TRUE(out.ends_with(kExt));

    // No tableStyleInfo and no later sibling: the new element goes before the root's close tag.
    out = apply(R"(<table name="T" ref="A1:B2"><tableColumns count="1"><tableColumn id="1" name="a"/></tableColumns></table>)",
                {{TableEditOp::SetStyleName{"S<1>"}}});
    EXPECT_EQ(out, R"(<table name="T" ref="A1:B2"><tableColumns count="1"><tableColumn id="1" name="a"/></tableColumns><tableStyleInfo name="S&lt;1&gt;"/></table>)");
    EXPECT_EQ(reread(out).style_name, "S<1>");
}

TEST(ApplyTableEdits, AddColumnTakesTheNextId) {
    // The new id is the highest one plus 1, here 7 + 1 = 8. Going by the number of columns would
    // give 4, and after further additions would run into the 7 already in use. The count attribute
    // is written anew from the actual number of columns.
    std::string out = apply(kPart, {{TableEditOp::AddColumn{"Zip & Code"}}});
    EXPECT_NE(out.find(R"(<tableColumns count="4"><tableColumn id="1" name="Name"/><tableColumn id="2" name="Age"/><tableColumn id="7" name="City"/><tableColumn id="8" name="Zip &amp; Code"/></tableColumns><tableStyleInfo)"),
              std::string::npos) << out;
    TableDef t = reread(out);
    EXPECT_EQ(column_names(t), (std::vector<std::string>{"Name#1", "Age#2", "City#7", "Zip & Code#8"}));
    EXPECT_EQ(filter_offsets(t), (std::vector<uint32_t>{0, 1, 2}));

    // Ids that do not read as numbers are passed over; none readable gives 1.
    out = apply(R"(<table name="T" ref="A1:B2"><tableColumns count="2"><tableColumn id="x" name="a"/><tableColumn name="b"/></tableColumns></table>)",
                {{TableEditOp::AddColumn{"c"}}});
    // The id "x" is kept as it stands and the missing one is not filled in; an addition changes no
    // existing column.
    EXPECT_EQ(column_names(reread(out)), (std::vector<std::string>{"a#x", "b#-", "c#1"}));

    // No tableColumns element: one is inserted before tableStyleInfo, holding only the new column.
    out = apply(R"(<table name="T" ref="A1:B2"><autoFilter ref="A1:B2"/><tableStyleInfo name="S"/></table>)",
                {{TableEditOp::AddColumn{"only"}}});
    // The place matters because the file format fixes the order of a table's children, with the
    // columns before the style.
    EXPECT_EQ(out, R"(<table name="T" ref="A1:B2"><autoFilter ref="A1:B2"/><tableColumns count="1"><tableColumn id="1" name="only"/></tableColumns><tableStyleInfo name="S"/></table>)");

    // Two additions in a row count on from each other.
    t = reread(apply(kPart, {{TableEditOp::AddColumn{"x"}}, {TableEditOp::AddColumn{"y"}}}));
    EXPECT_EQ(column_names(t).back(), "y#9");

    // A position puts the column at that place in the list; one past the end appends.
    t = reread(apply(kPart, {{TableEditOp::AddColumn{"p", 1}}, {TableEditOp::AddColumn{"q", 0}},
                             {TableEditOp::AddColumn{"r", 99}}}));
    // The position refers to the list as it stands at that moment. First p goes to place 1 with id
    // 8, then q goes to place 0 with id 9 and pushes p to place 2, and r with 99 lands at the end
    // with id 10. Ids follow the order of the edits, not the order of the columns.
    EXPECT_EQ(column_names(t), (std::vector<std::string>{"q#9", "Name#1", "p#8", "Age#2", "City#7", "r#10"}));
}

TEST(ApplyTableEdits, RemoveColumn) {
    // The columns that stay keep their ids, so City is still 7 and a gap is left where Age was.
    std::string out = apply(kPart, {{TableEditOp::RemoveColumn{"Age"}}});
    TableDef t = reread(out);
    EXPECT_EQ(column_names(t), (std::vector<std::string>{"Name#1", "City#7"}));
    EXPECT_NE(out.find(R"(<tableColumns count="2">)"), std::string::npos);
    // The ref and the filter columns are left alone.
    EXPECT_EQ(t.ref, (CellRect{1, 1, 20, 3}));
    EXPECT_EQ(filter_offsets(t), (std::vector<uint32_t>{0, 1, 2}));

    // A name no column has: same columns, but a fresh count.
    out = apply(R"(<table name="T" ref="A1:B2"><tableColumns count="9" extra="1"><tableColumn id="1" name="a"/></tableColumns></table>)",
                {{TableEditOp::RemoveColumn{"zz"}}});
    // The tableColumns tag is written afresh with nothing but its count, so the attribute extra
    // disappears even though no column was removed.
    EXPECT_EQ(out, R"(<table name="T" ref="A1:B2"><tableColumns count="1"><tableColumn id="1" name="a"/></tableColumns></table>)");
}

TEST(ApplyTableEdits, FilterColumnsReplacedInOrderAndCleared) {
    // Replacing means taking out the old column with offset 1 and appending the new one last, so
    // the document order becomes 0, 2, 1. Code that reads the list must go by offset and not by
    // position.
    std::string out = apply(kPart, {{TableEditOp::SetFilterColumn{FilterValues{{"x", "y&z"}}, 1}}});
    EXPECT_NE(out.find(R"(<autoFilter ref="A1:C20"><filterColumn colId="0"><filters><filter val="a"/></filters></filterColumn><filterColumn colId="2"><top10 val="3"/></filterColumn><filterColumn colId="1"><filters><filter val="x"/><filter val="y&amp;z"/></filters></filterColumn></autoFilter><sortState)"),
              std::string::npos) << out;
    TableDef t = reread(out);
    EXPECT_EQ(filter_offsets(t), (std::vector<uint32_t>{0, 2, 1}));
    EXPECT_EQ(t.autofilter_columns[2].criteria, FilterCriteria(FilterValues{{"x", "y&z"}}));
    // The old column at this offset had hiddenButton="1". Nothing of it is carried over to its
    // replacement.
    EXPECT_FALSE(t.autofilter_columns[2].hidden_button);  // the new column shows its button
    EXPECT_TRUE(out.ends_with(kExt));

    t = reread(apply(kPart, {{TableEditOp::ClearFilterColumn{0}}, {TableEditOp::ClearFilterColumn{2}}}));
    // Clearing goes by offset, so removing 0 first does not change what the following edit for 2
    // refers to.
    EXPECT_EQ(filter_offsets(t), (std::vector<uint32_t>{1}));
    EXPECT_EQ(t.auto_filter_ref, (CellRect{1, 1, 20, 3}));

    // Clearing every column leaves a self-closing autoFilter with its ref.
    out = apply(kPart, {{TableEditOp::ClearFilterColumn{0}}, {TableEditOp::ClearFilterColumn{1}}, {TableEditOp::ClearFilterColumn{2}}});
    EXPECT_NE(out.find(R"(<autoFilter ref="A1:C20"/><sortState)"), std::string::npos) << out;

    // An autoFilter without ref gets an empty one; no autoFilter at all: nothing changes.
    out = apply(R"(<table ref="A1:B2"><autoFilter><filterColumn colId="0"><filters blank="1"/></filterColumn></autoFilter></table>)",
                {{TableEditOp::SetFilterColumn{FilterBlank{}, 1}}});
    // The column already there is kept and the new one follows it, since their offsets differ.
    EXPECT_EQ(out, R"(<table ref="A1:B2"><autoFilter ref=""><filterColumn colId="0"><filters blank="1"/></filterColumn><filterColumn colId="1"><filters blank="1"/></filterColumn></autoFilter></table>)");
    std::string bare = R"(<table ref="A1:B2"><tableColumns count="0"></tableColumns></table>)";
    EXPECT_EQ(apply(bare, {{TableEditOp::SetFilterColumn{FilterBlank{}, 0}}}), bare);
    EXPECT_EQ(apply(bare, {{TableEditOp::ClearFilterColumn{0}}}), bare);
}

TEST(ApplyTableEdits, EditsApplyInQueueOrder) {
    // The queue mixes edits of the root, the columns, the filter and the style, and sets the
    // display name twice, so a wrong order or a lost intermediate result shows in the final table.
    std::vector<TableEditOp> edits = {
        {TableEditOp::AddColumn{"Zip"}},         {TableEditOp::SetRef{CellRect{1, 1, 20, 4}}},
        {TableEditOp::SetAutoFilterRef{CellRect{1, 1, 20, 4}}}, {TableEditOp::RemoveColumn{"Name"}},
        {TableEditOp::SetDisplayName{"P2"}},     {TableEditOp::SetStyleName{std::nullopt}},
        {TableEditOp::SetFilterColumn{FilterCustom{"equal", "1", std::nullopt, std::nullopt, true}, 3}},
        {TableEditOp::SetDisplayName{"P3"}},
    };
    TableDef t = reread(apply(kPart, edits));
    // Of two edits to the same attribute the later one wins.
    EXPECT_EQ(t.display_name, "P3");
    EXPECT_EQ(t.ref, (CellRect{1, 1, 20, 4}));
    EXPECT_EQ(t.auto_filter_ref, (CellRect{1, 1, 20, 4}));
    // Zip was added while Name, Age and City were all present, so it has id 8. Removing Name
    // afterwards renumbers nothing.
    EXPECT_EQ(column_names(t), (std::vector<std::string>{"Age#2", "City#7", "Zip#8"}));
    EXPECT_EQ(t.style_name, std::nullopt);
    // Offset 3 did not exist before, so the new filter is simply added behind the three old ones.
    EXPECT_EQ(filter_offsets(t), (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST(ApplyTableEdits, DropTotalsRow) {
    const std::string part =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<table xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id="2" name="Sales" displayName="Sales" ref="A1:C5" totalsRowCount="1" totalsRowShown="1">)"
        R"(<autoFilter ref="A1:C4"/><tableColumns count="3"><tableColumn id="1" name="item" totalsRowLabel="Total"/>)"
        R"(<tableColumn id="2" name="qty" totalsRowFunction="sum" dataDxfId="3"/>)"
        R"(<tableColumn id="3" name="price" totalsRowFunction="custom"><totalsRowFormula>MAX(Sales[price])*2</totalsRowFormula></tableColumn>)"
        R"(</tableColumns><tableStyleInfo name="TableStyleLight9" showRowStripes="1"/></table>)";
    // The smaller ref A1:C4, without the totals row 5, is set by an edit of its own ahead of the
    // drop. In the result totalsRowCount is gone but totalsRowShown="1" stays. Each column loses
    // its label, function and totals formula, while unrelated attributes such as dataDxfId remain.
    // The price column keeps separate open and close tags, because its formula was cut out of its
    // content.
    const std::string out = apply(part, {{TableEditOp::SetRef{CellRect{1, 1, 4, 3}}}, {TableEditOp::DropTotalsRow{}}});
    EXPECT_EQ(out,
              R"(<table xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id="2" name="Sales" displayName="Sales" totalsRowShown="1" ref="A1:C4">)"
              R"(<autoFilter ref="A1:C4"/><tableColumns count="3"><tableColumn id="1" name="item"/>)"
              R"(<tableColumn id="2" name="qty" dataDxfId="3"/><tableColumn id="3" name="price"></tableColumn>)"
              R"(</tableColumns><tableStyleInfo name="TableStyleLight9" showRowStripes="1"/></table>)");
    TableDef t = reread(out);
    // With the attribute gone, the reader reports a count of 0.
    EXPECT_EQ(t.totals_row_count, 0u);
    EXPECT_FALSE(t.columns[1].totals_row_function.has_value());
    // A table without a totals row keeps its columns and filter.
    const TableDef plain = reread(apply(kPart, {{TableEditOp::DropTotalsRow{}}}));
    // The plain table is compared with a fresh reading of kPart, so ids and order must match as
    // well as the names.
    EXPECT_EQ(column_names(plain), column_names(reread(std::string(kPart))));
    EXPECT_EQ(filter_offsets(plain), (std::vector<uint32_t>{0, 1, 2}));
}
