// Tables, autofilters with row hiding, visible runs, the hidden-cells observation and
// data-validation rules over the interpreter's workbook.
#include <gtest/gtest.h>

#include <random>

#include "vm/workbook_features.hpp"

using namespace korvane;
using namespace korvane::vm;
using reader::CellRect;
using types::Variant;

namespace {

// Success becomes a text of its own, so one table of cases can hold both refusals and an accepted
// edit.
std::string err(const Status& s) { return s ? std::string("<ok>") : s.error().text(); }

Variant I(int64_t v) { return Variant::integer(v); }
Variant F(double v) { return Variant::float_(v); }
Variant S(const char* s) { return Variant::str(s); }

// A failed ASSERT here returns from put only; the calling test carries on with the cell unwritten.
void put(model::Workbook& wb, uint32_t row, uint32_t col, Variant v) {
    ASSERT_TRUE(wb.set_cell_value_on_sheet("sheet1", row, col, std::move(v)));
}

// A column A with a header and the given data rows (rows 2..).
model::Workbook column(const std::vector<Variant>& data) {
    model::Workbook wb;
    put(wb, 1, 1, S("H"));
    // data[0] goes to row 2, so the expected lists in the tests hold sheet rows and not indexes
    // into data.
    for (size_t i = 0; i < data.size(); ++i) put(wb, static_cast<uint32_t>(i + 2), 1, data[i]);
    return wb;
}

std::vector<uint32_t> hidden(const model::Workbook& wb) { return wb.hidden_rows_on_sheet("sheet1"); }

// Filters the column by one criterion and returns the data rows that are not hidden afterwards.
// The header in row 1 is never part of the result.
std::vector<uint32_t> rows_passing(const std::vector<Variant>& data, const reader::FilterCriteria& c) {
    model::Workbook wb = column(data);
    CellRect ref{1, 1, static_cast<uint32_t>(data.size() + 1), 1};
    add_autofilter_on_sheet(wb, "sheet1", ref);
    // EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_TRUE(set_filter_column_on_sheet(wb, "sheet1", 0, c));
    std::vector<uint32_t> shown;
    auto h = hidden(wb);
    for (uint32_t r = 2; r <= data.size() + 1; ++r)
        if (std::find(h.begin(), h.end(), r) == h.end()) shown.push_back(r);
    return shown;
}

const char* kTable = "T1";

}  // namespace

TEST(Autofilter, CriteriaKinds) {
    using V = std::vector<uint32_t>;
    reader::FilterCustom gt5{"greaterThan", "5", std::nullopt, std::nullopt, false};
    // The final flag joins the two conditions: false lets a row pass on either one, true requires
    // both. With 1, 5 and 9, this one keeps 1 and 9, while the next keeps only 5.
    reader::FilterCustom either{"lessThan", "3", std::string("greaterThan"), std::string("8"), false};
    reader::FilterCustom both{"greaterThan", "3", std::string("lessThan"), std::string("8"), true};
    // Only the month is set, so January of any year matches: serial 31 is 31 January 1900 and 367
    // is 1 January 1901.
    reader::DateGroupItem jan;
    jan.month = 1;
    reader::DateGroupItem march1;
    march1.year = 1900;
    march1.month = 3;
    march1.day = 1;
    reader::DateGroupItem midnight;
    midnight.day = 2;
    midnight.hour = 0;
    struct Case { std::vector<Variant> data; reader::FilterCriteria c; V shown; };
    // Value lists match on text, so the number 10 and the text "10" both pass but 10.5 does not.
    // In the top and bottom cases the flags choose top and percent: 50 percent of four numbers
    // keeps two, the same rows as a plain top 2. A column holding only text shows no row, and an
    // empty text counts as blank while 0 does not.
    Case cases[] = {
        {{I(10), F(10.5), S("10")}, reader::FilterValues{{"10"}}, V{2, 4}},
        {{I(7), S("abc"), Variant(), I(3)}, gt5, V{2, 3}},
        {{I(1), I(5), I(9)}, either, V{2, 4}},
        {{I(1), I(5), I(9)}, both, V{3}},
        {{I(5), I(9), I(9), I(3)}, reader::FilterTop10{true, false, 2}, V{3, 4}},
        {{I(5), I(9), I(9), I(3)}, reader::FilterTop10{true, true, 50}, V{3, 4}},
        {{I(5), I(9), I(9), I(3)}, reader::FilterTop10{false, false, 1}, V{5}},
        {{S("a"), S("b")}, reader::FilterTop10{true, false, 1}, V{}},
        {{Variant(), S(""), S("x"), I(0)}, reader::FilterBlank{}, V{2, 3}},
        {{Variant::date(60), Variant::date(31), Variant::date(32), F(367.0)}, reader::FilterDateGroup{{jan}}, V{3, 5}},
        // Serial 60 is the 1900 system's 29 February, not 1 March.
        {{Variant::date(60), Variant::date(61), Variant::date(59)}, reader::FilterDateGroup{{march1}}, V{3}},
        // 0.9999999 of a day rounds to 86400 s: midnight of the next day.
        {{F(1.9999999), F(1.5)}, reader::FilterDateGroup{{midnight}}, V{2}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(rows_passing(cases[i].data, cases[i].c), cases[i].shown) << i;
}

TEST(Autofilter, OperatorsCompareNumbersThenText) {
    struct Case { const char* op; const char* value; Variant cell; bool pass; };
    // Text ranks above numbers, so "abc" is greater than 5, while an empty cell does not pass. The
    // criterion "1e1" is read as the number 10. Operator names are case-sensitive: "GreaterThan"
    // lets nothing through even for 7.
    Case cases[] = {
        {"greaterThan", "5", I(7), true},      {"greaterThan", "5", S("abc"), true},
        {"greaterThan", "5", Variant(), false}, {"equal", "1e1", I(10), true},
        {"lessThan", "b", S("abc"), true},      {"GreaterThan", "5", I(7), false},
        {"notEqual", "x", S("x"), false},       {"greaterThanOrEqual", "5", Variant::boolean(true), false},
    };
    for (const auto& c : cases) EXPECT_EQ(apply_filter_operator(c.op, c.value, c.cell), c.pass) << c.op << c.value;
}

TEST(Autofilter, SetClearRemoveAndHeader) {
    model::Workbook wb = column({I(1), I(2), I(3)});
    EXPECT_EQ(err(set_filter_column_on_sheet(wb, "sheet1", 0, reader::FilterBlank{})), "sheet 'sheet1' has no autofilter");
    EXPECT_EQ(err(clear_filter_column_on_sheet(wb, "sheet1", 0)), "sheet 'sheet1' has no autofilter");
    // Removing a filter that does not exist is no error and must not mark the sheet as edited.
    remove_autofilter_on_sheet(wb, "sheet1");
    EXPECT_FALSE(wb.sheet("sheet1")->autofilter_edited);
    // The range A1:B4 has two columns, so offsets 0 and 1 are valid and 2 is the first one
    // refused.
    add_autofilter_on_sheet(wb, "sheet1", CellRect{1, 1, 4, 2});
    EXPECT_EQ(err(set_filter_column_on_sheet(wb, "sheet1", 2, reader::FilterBlank{})),
              "col_offset 2 out of range (autofilter ref spans 2 column(s))");
    wb.set_row_hidden_on_sheet("sheet1", 1, true);  // the header row is left alone
    wb.set_row_hidden_on_sheet("sheet1", 3, true);  // hidden by hand, shown when it passes
    // The values 2 and 3 sit in rows 3 and 4. Row 2 becomes hidden, and row 3 is shown again
    // although it was hidden by hand.
    ASSERT_TRUE(set_filter_column_on_sheet(wb, "sheet1", 0, reader::FilterValues{{"2", "3"}}));
    EXPECT_EQ(hidden(wb), (std::vector<uint32_t>{1, 2}));
    // Setting the same offset again replaces its criteria instead of adding a second entry, so
    // value 2 in row 3 no longer passes.
    ASSERT_TRUE(set_filter_column_on_sheet(wb, "sheet1", 0, reader::FilterValues{{"3"}}));
    EXPECT_EQ(wb.sheet("sheet1")->autofilter->columns.size(), 1u);
    EXPECT_EQ(hidden(wb), (std::vector<uint32_t>{1, 2, 3}));
    // With no criteria left every data row is shown, and only the header row hidden by hand
    // remains.
    ASSERT_TRUE(clear_filter_column_on_sheet(wb, "sheet1", 0));
    EXPECT_EQ(hidden(wb), (std::vector<uint32_t>{1}));
    ASSERT_TRUE(set_filter_column_on_sheet(wb, "sheet1", 0, reader::FilterValues{{"3"}}));
    // Removing the filter also shows the rows it had hidden, and the edited flag stays set
    // although no filter is left.
    remove_autofilter_on_sheet(wb, "sheet1");
    EXPECT_EQ(hidden(wb), (std::vector<uint32_t>{1}));
    EXPECT_FALSE(wb.sheet("sheet1")->autofilter);
    EXPECT_TRUE(wb.sheet("sheet1")->autofilter_edited);
}

TEST(Autofilter, VisibleRunsAndObservation) {
    using IV = std::vector<model::Interval>;
    // Hidden intervals may overlap, touch the whole span, come unsorted or reach past its ends. In
    // the third call 8 to 20 and 1 to 5 are cut to the span 5 to 10, which leaves rows 6 and 7.
    EXPECT_EQ(visible_runs(1, 10, IV{{3, 4}, {4, 6}}), (IV{{1, 2}, {7, 10}}));
    EXPECT_EQ(visible_runs(1, 10, IV{{1, 10}}), IV{});
    EXPECT_EQ(visible_runs(5, 10, IV{{8, 20}, {1, 5}}), (IV{{6, 7}}));
    EXPECT_EQ(visible_runs(1, 3, IV{}), (IV{{1, 3}}));

    model::Workbook wb;
    model::Rect copy{2, 2, 5, 4};  // B2:D5
    // Without hidden rows or columns there is nothing to observe, so the result is empty.
    EXPECT_FALSE(hidden_cells_observation(wb, "sheet1", "$B$2:$D$5", copy));
    wb.set_row_hidden_on_sheet("sheet1", 3, true);
    wb.set_column_hidden_on_sheet("sheet1", 3, true);
    // Row 9 lies below the copied range and must not show up in the observation.
    wb.set_row_hidden_on_sheet("sheet1", 9, true);
    auto o = hidden_cells_observation(wb, "sheet1", "$B$2:$D$5", copy);
    ASSERT_TRUE(o);
    // The row and column counts include hidden ones: 4 times 3 gives 12 cells. Without row 3 and
    // column C, 3 times 2 leaves 6 visible.
    EXPECT_EQ(o->rows, 4u);
    EXPECT_EQ(o->columns, 3u);
    EXPECT_EQ(o->total_cells, 12u);
    EXPECT_EQ(o->visible_cells, 6u);
    EXPECT_EQ(o->hidden_rows, (IV{{3, 3}}));
}

TEST(Tables, Create) {
    model::Workbook wb;
    put(wb, 1, 1, S("X"));
    put(wb, 1, 2, I(2));
    put(wb, 1, 3, Variant::boolean(true));
    using OS = std::optional<std::string>;
    EXPECT_EQ(err(create_table_on_sheet(wb, "sheet1", {1, 1, 4, 3}, std::nullopt, std::nullopt, std::nullopt)),
              "create_table requires name or display_name");
    ASSERT_TRUE(create_table_on_sheet(wb, "sheet1", {1, 1, 4, 3}, std::nullopt, OS{"T1"}, OS{"TableStyleLight1"}));
    const auto& t = wb.sheet("sheet1")->tables[0];
    // Only a display name was given, so it also serves as the name.
    EXPECT_EQ(t.name, "T1");
    ASSERT_EQ(t.columns.size(), 3u);
    // Number and boolean headers turn into text for the column names.
    EXPECT_EQ(t.columns[0].name + "," + t.columns[1].name + "," + t.columns[2].name, "X,2,True");
    EXPECT_EQ(t.auto_filter_ref, (CellRect{1, 1, 4, 3}));
    EXPECT_TRUE(t.pending_edits.empty());

    // These headers feed the cases below: E1 holds an empty text, G1 stays without a value, and H1
    // and I1 differ only in case.
    put(wb, 1, 5, S(""));
    put(wb, 1, 6, S("a"));
    put(wb, 1, 8, S("k"));
    put(wb, 1, 9, S("K"));
    struct Case { CellRect ref; OS name; OS display; std::string error; };
    // The first range meets T1 in the single cell C4. Column names and table names are compared
    // without regard to case, and both the name and the display name are checked against existing
    // tables.
    Case cases[] = {
        {{4, 3, 9, 4}, OS{"B"}, std::nullopt, "table range overlaps an existing table on this sheet"},
        {{1, 5, 3, 7}, OS{"B"}, std::nullopt, "table header row must have no blank cells"},
        {{1, 8, 3, 9}, OS{"B"}, std::nullopt, "Duplicate table column name 'K'"},
        {{1, 5, 3, 6}, OS{"t1"}, std::nullopt, "Table name 't1' is already used in this workbook"},
        {{1, 5, 3, 6}, OS{"B"}, OS{"T1"}, "Table name 'T1' is already used in this workbook"},
        {{1, 5, 3, 6}, OS{"B"}, OS{"C"}, "<ok>"},  // an empty text header passes
    };
    // The accepted case has to stay last, since it adds the table that is read as tables[1] below.
    for (const auto& c : cases) EXPECT_EQ(err(create_table_on_sheet(wb, "sheet1", c.ref, c.name, c.display, std::nullopt)), c.error);
    EXPECT_EQ(wb.sheet("sheet1")->tables[1].columns[0].name, "");
    EXPECT_EQ(wb.sheet("sheet1")->tables[1].display_name, "C");
}

namespace {

// A table T1 over A1:C5 with headers A, B, C and values r*10+c below.
model::Workbook table_book() {
    model::Workbook wb;
    const char* heads[] = {"A", "B", "C"};
    for (uint32_t c = 1; c <= 3; ++c) {
        put(wb, 1, c, S(heads[c - 1]));
        // The value tells where a cell came from: 53 was written in row 5, column 3, so the tests
        // can follow cells that move.
        for (uint32_t r = 2; r <= 5; ++r) put(wb, r, c, I(r * 10 + c));
    }
    EXPECT_TRUE(create_table_on_sheet(wb, "sheet1", {1, 1, 5, 3}, std::string(kTable), std::nullopt, std::nullopt));
    return wb;
}

// Lists which kind of edit was queued, in order, as the index of the alternative held in each op.
std::vector<size_t> kinds(const reader::TableDef& t) {
    std::vector<size_t> out;
    for (const auto& e : t.pending_edits) out.push_back(e.op.index());
    return out;
}

// These numbers follow the order of the alternatives in op and must change if that order does.
constexpr size_t kSetRef = 2, kAdd = 6, kRemove = 7, kSetFilter = 8, kClearFilter = 9;

}  // namespace

TEST(Tables, RemoveColumnMovesCells) {
    model::Workbook wb = table_book();
    TableEdit e;
    e.remove_columns = {"B"};
    // Cleared after the setup, so the check below can only see a flag raised by the edit itself.
    wb.full_recalc_required = false;
    ASSERT_TRUE(edit_table_on_sheet(wb, "sheet1", kTable, e));
    const auto& t = wb.sheet("sheet1")->tables[0];
    EXPECT_EQ(t.ref, (CellRect{1, 1, 5, 2}));
    EXPECT_EQ(kinds(t), (std::vector<size_t>{kRemove, kSetRef}));
    EXPECT_TRUE(wb.full_recalc_required);
    // The cells of C move left together with their header: C1 becomes B1 and the 53 from C5 is
    // found in B5.
    EXPECT_EQ(wb.get_sheet_cells("sheet1")->find(1, 2)->value, S("C"));
    EXPECT_EQ(wb.get_sheet_cells("sheet1")->find(5, 2)->value, I(53));
    // The vacated column must hold no stored cells at all, not even empty ones.
    for (uint32_t r = 1; r <= 5; ++r) EXPECT_EQ(wb.get_sheet_cells("sheet1")->find(r, 3), nullptr);
}

TEST(Tables, RemoveAndAddInOneEdit) {
    // Removing B moves C's header into B1, so C1 is empty when the added column takes it.
    model::Workbook wb = table_book();
    TableEdit e;
    e.remove_columns = {"B"};
    e.add_columns = {"New"};
    // Removals run before additions, so the range shrinks to A1:B5 and grows back to A1:C5, with
    // the new header in C1.
    ASSERT_TRUE(edit_table_on_sheet(wb, "sheet1", kTable, e));
    const auto& t = wb.sheet("sheet1")->tables[0];
    EXPECT_EQ(t.ref, (CellRect{1, 1, 5, 3}));
    EXPECT_EQ(wb.get_sheet_cells("sheet1")->find(1, 2)->value, S("C"));
    EXPECT_EQ(wb.get_sheet_cells("sheet1")->find(1, 3)->value, S("New"));
    EXPECT_EQ(wb.get_sheet_cells("sheet1")->find(5, 2)->value, I(53));
    // A header cell that stays busy after the move still refuses the added column.
    model::Workbook busy = table_book();
    put(busy, 1, 4, S("busy"));
    // After B is gone, "New" fits into the vacated C1, but "Two" needs D1, which is taken. The
    // whole edit is refused.
    e.add_columns = {"New", "Two"};
    EXPECT_EQ(err(edit_table_on_sheet(busy, "sheet1", kTable, e)), "header cell D1 of table 'T1' is not empty");
}

TEST(Tables, RefusedEditsChangeNothing) {
    model::Workbook wb = table_book();
    put(wb, 1, 4, S("busy"));
    put(wb, 1, 10, S("o"));
    ASSERT_TRUE(create_table_on_sheet(wb, "sheet1", {1, 10, 3, 10}, std::string("Other"), std::nullopt, std::nullopt));
    wb.full_recalc_required = false;
    auto edit = [](auto f) { TableEdit e; f(e); return e; };
    struct Case { std::string table; TableEdit e; std::string error; };
    // Removing "B" twice fails because the second request no longer finds it. Column removal is
    // case-sensitive, whereas a duplicate column name or table name is found in any case. In the
    // last case the new range itself fits, ending at column 16384, and only the added column goes
    // past the grid.
    Case cases[] = {
        {"Nope", {}, "Table 'Nope' not found on sheet 'sheet1'"},
        {kTable, edit([](TableEdit& e) { e.remove_columns = {"B", "B"}; }), "Column 'B' not found on table 'T1'"},
        {kTable, edit([](TableEdit& e) { e.remove_columns = {"b"}; }), "Column 'b' not found on table 'T1'"},
        {kTable, edit([](TableEdit& e) { e.remove_columns = {"A", "B", "C"}; }), "Cannot remove every column of table 'T1'"},
        {kTable, edit([](TableEdit& e) { e.display_name = "OTHER"; }), "Table name 'OTHER' is already used in this workbook"},
        {kTable, edit([](TableEdit& e) { e.ref = CellRect{1, 1, 9, 4}; }), "table ref must span 3 column(s)"},
        {kTable, edit([](TableEdit& e) { e.ref = CellRect{1, 16383, 5, 16385}; }),
         "cell coordinates must be within row 1..=1048576 and column 1..=16384; got row 1, column 16385"},
        {kTable, edit([](TableEdit& e) { e.ref = CellRect{1, 8, 5, 10}; }), "table range overlaps an existing table on this sheet"},
        {kTable, edit([](TableEdit& e) { e.add_columns = {"a"}; }), "Duplicate table column name 'a'"},
        {kTable, edit([](TableEdit& e) { e.add_columns = {"D"}; }), "header cell D1 of table 'T1' is not empty"},
        {kTable, edit([](TableEdit& e) { e.ref = CellRect{1, 16382, 5, 16384}; e.add_columns = {"D"}; }),
         "cell coordinates must be within row 1..=1048576 and column 1..=16384; got row 1, column 16385"},
    };
    // All cases share one workbook, so a refusal that left something behind would also disturb the
    // cases after it.
    for (const auto& c : cases) {
        EXPECT_EQ(err(edit_table_on_sheet(wb, "sheet1", c.table, c.e)), c.error);
        const auto& t = wb.sheet("sheet1")->tables[0];
        EXPECT_EQ(t.ref, (CellRect{1, 1, 5, 3}));
        EXPECT_TRUE(t.pending_edits.empty());
        EXPECT_EQ(t.columns.size(), 3u);
        // B2 still holding 22 shows that no cells were shifted before the edit was refused.
        EXPECT_EQ(wb.get_sheet_cells("sheet1")->find(2, 2)->value, I(22));
        EXPECT_FALSE(wb.full_recalc_required);
    }
    model::Workbook empty;
    // A sheet without tables gets a different message from one that merely lacks the named table.
    EXPECT_EQ(err(edit_table_on_sheet(empty, "sheet1", "T", {})), "Sheet 'sheet1' has no tables");
}

TEST(Tables, AddColumnsAndNamesFindTheTable) {
    model::Workbook wb = table_book();
    // E1 may be occupied because its text equals the new column's name; any other text there would
    // be refused.
    put(wb, 1, 5, S("E"));  // already holds the added column's name
    TableEdit e;
    e.add_columns = {"D", "E"};
    e.display_name = "Shown";
    ASSERT_TRUE(edit_table_on_sheet(wb, "sheet1", kTable, e));
    const auto& t = wb.sheet("sheet1")->tables[0];
    EXPECT_EQ(t.ref, (CellRect{1, 1, 5, 5}));
    // The display name change comes first, then an add and a range change for each new column. The
    // range grows one column at a time.
    EXPECT_EQ(kinds(t), (std::vector<size_t>{0, kAdd, kSetRef, kAdd, kSetRef}));
    EXPECT_EQ(wb.get_sheet_cells("sheet1")->find(1, 4)->value, S("D"));
    // A name matching this table's name and an earlier table's display name edits the earlier one.
    put(wb, 1, 10, S("o"));
    ASSERT_TRUE(create_table_on_sheet(wb, "sheet1", {1, 10, 3, 10}, std::string("Shown2"), std::string("X9"), std::nullopt));
    put(wb, 1, 12, S("h"));
    ASSERT_TRUE(create_table_on_sheet(wb, "sheet1", {1, 12, 3, 12}, std::string("Z"), std::string("Z"), std::nullopt));
    // The name is set directly because creating a table with a name already in use is refused.
    wb.sheet_mut("sheet1")->tables[2].name = "X9";  // as a loaded file could have it
    TableEdit style;
    style.style_name = "S";
    ASSERT_TRUE(edit_table_on_sheet(wb, "sheet1", "X9", style));
    // Lookup accepts a name or a display name and takes the first table in list order, so
    // tables[1] gets the style and not tables[2].
    EXPECT_EQ(wb.sheet("sheet1")->tables[1].style_name, std::optional<std::string>("S"));
}

TEST(Tables, FilterColumns) {
    model::Workbook wb = table_book();
    EXPECT_EQ(err(set_table_filter_column_on_sheet(wb, "sheet1", kTable, 3, reader::FilterBlank{})),
              "col_offset 3 out of range (table autoFilter spans 3 column(s))");
    // Offset 2 is column C with 23, 33, 43 and 53 in rows 2 to 5, so rows 2 and 4 are hidden.
    ASSERT_TRUE(set_table_filter_column_on_sheet(wb, "sheet1", kTable, 2, reader::FilterValues{{"33", "53"}}));
    EXPECT_EQ(hidden(wb), (std::vector<uint32_t>{2, 4}));
    // Row 5 passes the filter on C, so hiding it by hand lasts only until the criteria are applied
    // again.
    wb.set_row_hidden_on_sheet("sheet1", 5, true);
    ASSERT_TRUE(clear_table_filter_column_on_sheet(wb, "sheet1", kTable, 1));  // no criteria there: still re-applies
    EXPECT_EQ(hidden(wb), (std::vector<uint32_t>{2, 4}));
    ASSERT_TRUE(clear_table_filter_column_on_sheet(wb, "sheet1", kTable, 2));
    EXPECT_TRUE(hidden(wb).empty());
    // Clearing an offset that had no criteria is still queued as an edit, which is why two clears
    // follow the set.
    EXPECT_EQ(kinds(wb.sheet("sheet1")->tables[0]), (std::vector<size_t>{kSetFilter, kClearFilter, kClearFilter}));
    wb.sheet_mut("sheet1")->tables[0].auto_filter_ref.reset();
    EXPECT_EQ(err(clear_table_filter_column_on_sheet(wb, "sheet1", kTable, 0)), "Table 'T1' has no autoFilter");
}

TEST(DataValidations, AddRemoveRenumber) {
    model::Workbook wb;
    // This message is for a sheet that never had rules. Once rules were added and all removed, the
    // index is reported as out of range of 0 rules instead.
    EXPECT_EQ(err(remove_data_validation_on_sheet(wb, "sheet1", 0)), "sheet 'sheet1' has no data validation rules");
    reader::DataValidationRule a;
    a.validation_type = "whole";
    a.operator_ = "between";
    a.formula1 = "1";
    a.formula2 = "10";
    a.allow_blank = true;
    reader::DataValidationRule b;
    b.validation_type = "list";
    b.show_error_message = true;
    b.error = "a<b";
    // The returned number is the rule's position in the list, which later removals can shift.
    EXPECT_EQ(add_data_validation_on_sheet(wb, "sheet1", {{1, 1, 2, 2}}, a), 0u);
    EXPECT_EQ(add_data_validation_on_sheet(wb, "sheet1", {{3, 1, 3, 1}, {5, 2, 6, 2}}, b), 1u);
    const auto& rules = wb.sheet("sheet1")->data_validations;
    // Only properties that were set appear in the text: this rule has no showErrorMessage
    // attribute because the flag was left off.
    EXPECT_EQ(rules[0].raw_xml,
              "<dataValidation type=\"whole\" operator=\"between\" allowBlank=\"1\" sqref=\"A1:B2\">"
              "<formula1>1</formula1><formula2>10</formula2></dataValidation>");
    // The "<" in the error text is escaped, a single cell is written as A3 and not A3:A3, and
    // areas are separated by spaces. Without formulas the element closes itself.
    EXPECT_EQ(rules[1].raw_xml, "<dataValidation type=\"list\" showErrorMessage=\"1\" error=\"a&lt;b\" sqref=\"A3 B5:B6\"/>");
    EXPECT_EQ(err(remove_data_validation_on_sheet(wb, "sheet1", 2)),
              "data validation index 2 out of range (sheet 'sheet1' has 2 rule(s))");
    ASSERT_TRUE(remove_data_validation_on_sheet(wb, "sheet1", 0));
    // The list rule moves from index 1 to 0, so the same index is removed twice.
    EXPECT_EQ(wb.sheet("sheet1")->data_validations[0].validation_type, "list");
    ASSERT_TRUE(remove_data_validation_on_sheet(wb, "sheet1", 0));
    EXPECT_EQ(err(remove_data_validation_on_sheet(wb, "sheet1", 0)),
              "data validation index 0 out of range (sheet 'sheet1' has 0 rule(s))");
    EXPECT_TRUE(wb.sheet("sheet1")->validations_edited);
}

// Hides and shows the same rows in two workbooks, once in a single call and once row by row, and
// requires equal results.
TEST(Autofilter, OnePassHidingLeavesTheIntervalsOfPerRowCalls) {
    std::mt19937 rng(23);
    auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    for (int trial = 0; trial < 300; ++trial) {
        model::Workbook one, each;
        // One trial in four leaves the visibility as a new workbook has it; the others give both
        // workbooks the same random starting intervals.
        if (pick(0, 3) != 0) {
            std::vector<model::Interval> start;
            for (uint32_t i = pick(0, 5); i > 0; --i) start.push_back({pick(1, 30), pick(1, 30)});  // some reversed
            one.sheet_mut("sheet1")->visibility = model::SheetVisibility{start, {}};
            each.sheet_mut("sheet1")->visibility = model::SheetVisibility{start, {}};
        }
        uint32_t first = pick(1, 20);
        // hide[i] stands for row first + i. With first at 20 and 15 flags the last row is 34,
        // beyond the starting intervals, which end at 30.
        std::vector<bool> hide(pick(1, 15));
        for (size_t i = 0; i < hide.size(); ++i) hide[i] = pick(0, 1) == 1;
        set_rows_hidden(one, "sheet1", first, hide);
        for (size_t i = 0; i < hide.size(); ++i) each.set_row_hidden_on_sheet("sheet1", first + static_cast<uint32_t>(i), hide[i]);
        // The stored visibility itself is compared, not just which rows are hidden, so both ways
        // must split and join intervals alike.
        ASSERT_EQ(one.sheet("sheet1")->visibility, each.sheet("sheet1")->visibility) << trial;
    }
}
