// The recalculation driver: dirty marking through cells, ranges and spills, the plan's order
// (cycles included), unparsable formulas, cancellation, the structured-reference maps, every
// sheet recalculated on its own when no formula crosses sheets, incremental passes against
// full ones, and no stale tiles after a pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "support.hpp"

using namespace korvane;
using namespace korvane::model;
using namespace recalc_test;

namespace {

std::vector<std::string> plan_order(const Workbook& wb, const std::string& key) {
    std::vector<std::string> out;
    auto plan = std::dynamic_pointer_cast<const SheetFormulaPlan>(content(wb, key).plan);
    if (!plan) return out;
    for (uint32_t k : plan->order) out.push_back(types::cell_name(plan->formulas[k].row, plan->formulas[k].col));
    return out;
}

}  // namespace

TEST(Recalculation, ValueWritesMarkExactlyTheirDependents) {
    Workbook wb;
    put(wb, "A1", Variant::integer(2));
    set_f(wb, "B1", "=A1*2");
    set_f(wb, "C1", "=B1+1");
    set_f(wb, "D1", "=E1");
    set_f(wb, "F1", "=SUM(A1:A10)");
    set_f(wb, "G1", "=F1+1");
    set_f(wb, "H1", "=B5");
    ASSERT_TRUE(recalculate_all(wb, nullptr));
    EXPECT_EQ(plan_order(wb, "sheet1"), (std::vector<std::string>{"B1", "D1", "F1", "H1", "C1", "G1"}));
    put(wb, "A1", Variant::integer(5));
    EXPECT_EQ(names(content(wb, "sheet1").dirty), (std::vector<std::string>{"B1", "C1", "F1", "G1"}));
    put(wb, "A3", Variant::integer(1));  // inside the SUM's range only
    EXPECT_EQ(names(content(wb, "sheet1").dirty), (std::vector<std::string>{"B1", "C1", "F1", "G1"}));
    ASSERT_TRUE(recalculate_all(wb, nullptr));
    EXPECT_EQ(value(wb, "sheet1", "C1"), "11");
    EXPECT_EQ(value(wb, "sheet1", "G1"), "7");
    EXPECT_TRUE(content(wb, "sheet1").dirty.empty());
}

TEST(Recalculation, ACellInsideASpillDependsOnTheAnchor) {
    Workbook wb;
    put(wb, "D1", Variant::integer(3));
    set_f(wb, "A1", "=SEQUENCE(D1)");
    set_f(wb, "B2", "=A2*10");
    set_f(wb, "C1", "=SUM(A1:A3)");
    ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr));
    EXPECT_EQ(value(wb, "sheet1", "B2"), "20");
    EXPECT_EQ(value(wb, "sheet1", "C1"), "6");
    // With the spill recorded, the plan puts the anchor before the readers of its cells.
    ASSERT_TRUE(recalculate_all(wb, nullptr));
    wb.sheet_mut("sheet1")->content.plan.reset();
    ASSERT_TRUE(recalculate_all(wb, nullptr));
    auto plan = std::dynamic_pointer_cast<const SheetFormulaPlan>(content(wb, "sheet1").plan);
    ASSERT_TRUE(plan);
    std::set<uint32_t> deps;
    const PositionIndex& positions = plan->index_by_cell;
    collect_formula_dependencies(*plan->formulas[plan->index_by_cell.at(at("B2"))].expr, plan->index_by_cell, positions,
                                 &content(wb, "sheet1").spills, deps);
    EXPECT_EQ(deps, std::set<uint32_t>{plan->index_by_cell.at(at("A1"))});
    deps.clear();
    collect_formula_dependencies(*plan->formulas[plan->index_by_cell.at(at("C1"))].expr, plan->index_by_cell, positions,
                                 &content(wb, "sheet1").spills, deps);
    EXPECT_EQ(deps, std::set<uint32_t>{plan->index_by_cell.at(at("A1"))});
}

TEST(Recalculation, CyclesRunOnceAndBrokenFormulasKeepTheirValues) {
    Workbook wb;
    set_f(wb, "A1", "=A2+1");
    set_f(wb, "A2", "=A1+1");
    set_f(wb, "B1", "=5");
    wb.cells_mut().set(3, 1, CellContent(Variant::integer(7), "=1+"));
    ASSERT_TRUE(recalculate_all(wb, nullptr));
    EXPECT_EQ(plan_order(wb, "sheet1"), (std::vector<std::string>{"B1", "A1", "A2"}));
    EXPECT_EQ(value(wb, "sheet1", "A1"), "3");  // A2 held 2 from when it was set
    EXPECT_EQ(value(wb, "sheet1", "A2"), "4");
    EXPECT_EQ(value(wb, "sheet1", "A3"), "7");
    const FormulaEntry* broken = content(wb, "sheet1").formulas.find(3, 1);
    ASSERT_TRUE(broken);
    EXPECT_FALSE(broken->parsed);
}

TEST(Recalculation, AFailingFormulaIsItsErrorValueForItsDependents) {
    // A2 fails; A3 and A4 are computed from its error value, as a spreadsheet computes them, on
    // the per-sheet pass and on the whole-workbook pass (a sheet prefix selects it).
    for (const std::string prefix : {"", "Sheet1!"}) {
        Workbook wb;
        put(wb, "A1", Variant::str("x"));
        put(wb, "B1", Variant::integer(2));
        set_f(wb, "A2", "=" + prefix + "A1+1");
        set_f(wb, "A3", "=IFERROR(A2,\"caught\")");
        set_f(wb, "A4", "=ISERROR(A2)");
        set_f(wb, "A5", "=SUM(A2,A3)");
        set_f(wb, "A6", "=B1*2");
        EXPECT_EQ(value(wb, "sheet1", "A2"), prefix.empty() ? "#VALUE!" : "Empty");  // stored as set
        FormulaFailures failures;
        ASSERT_TRUE(recalculate_all(wb, nullptr, nullptr, &failures)) << prefix;
        EXPECT_EQ(value(wb, "sheet1", "A2"), "#VALUE!") << prefix;
        EXPECT_EQ(value(wb, "sheet1", "A3"), "caught") << prefix;
        EXPECT_EQ(value(wb, "sheet1", "A4"), "True") << prefix;
        EXPECT_EQ(value(wb, "sheet1", "A5"), "#VALUE!") << prefix;
        EXPECT_EQ(value(wb, "sheet1", "A6"), "4") << prefix;
        ASSERT_EQ(failures.size(), 1u) << prefix;
        EXPECT_EQ(failures.begin()->first, (std::pair<std::string, CellCoord>{"sheet1", at("A2")}));
        EXPECT_EQ(failures.begin()->second.text(), "Cannot convert 'x' to a number");
        // Once the input is a number the formula evaluates and its failure is forgotten.
        put(wb, "A1", Variant::integer(1));
        ASSERT_TRUE(recalculate_all(wb, nullptr, nullptr, &failures)) << prefix;
        EXPECT_EQ(value(wb, "sheet1", "A5"), "4") << prefix;
        EXPECT_TRUE(failures.empty()) << prefix;
    }
}

TEST(Recalculation, ThisRowReferencesInACalculatedColumn) {
    // Table16 over A1:D4 (a header row, three data rows); D is a calculated column written
    // both ways a file and a user write the current row.
    Workbook wb;
    reader::TableDef t;
    t.name = t.display_name = "Table16";
    t.ref = {1, 1, 4, 4};
    for (const char* c : {"Item", "Units", "Unit Cost", "Total"}) t.columns.push_back(reader::TableColumn{std::nullopt, c, {}, {}, {}});
    wb.sheet_mut("sheet1")->tables.push_back(t);
    ASSERT_TRUE(wb.write_rect("sheet1", 1, 1,
                              {{Variant::str("Item"), Variant::str("Units"), Variant::str("Unit Cost"), Variant::str("Total")},
                               {Variant::str("a"), Variant::integer(2), Variant::float_(1.5)},
                               {Variant::str("b"), Variant::integer(3), Variant::integer(4)},
                               {Variant::str("c"), Variant::integer(5), Variant::integer(10)}}));
    wb.cells_mut().set(2, 4, CellContent(Variant(), "Table16[[#This Row],[Units]]*Table16[[#This Row],[Unit Cost]]"));
    wb.cells_mut().set(3, 4, CellContent(Variant(), "Table16[@Units]*Table16[@[Unit Cost]]"));
    wb.cells_mut().set(4, 4, CellContent(Variant(), "[@Units]*[@[Unit Cost]]"));
    wb.cells_mut().set(6, 1, CellContent(Variant(), "SUM(Table16[Total])"));
    FormulaFailures failures;
    ASSERT_TRUE(recalculate_all(wb, nullptr, nullptr, &failures));
    EXPECT_EQ(value(wb, "sheet1", "D2"), "3");
    EXPECT_EQ(value(wb, "sheet1", "D3"), "12");
    EXPECT_EQ(value(wb, "sheet1", "D4"), "50");
    EXPECT_EQ(value(wb, "sheet1", "A6"), "65");
    EXPECT_TRUE(failures.empty()) << failures.begin()->second.text();
}

TEST(Recalculation, CancellationAtTheStartAndBeforeAFormula) {
    Workbook wb;
    put(wb, "A1", Variant::integer(1));
    set_f(wb, "B1", "=A1+1");
    put(wb, "A1", Variant::integer(9));
    std::atomic<bool> flag{true};
    auto st = recalculate_all(wb, &flag);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "CANCELED: workbook recalculation was canceled");
    EXPECT_EQ(value(wb, "sheet1", "B1"), "2");
    EXPECT_FALSE(content(wb, "sheet1").plan);
    st = recalculate_sheet(wb, "sheet1", &flag);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "CANCELED: workbook recalculation was canceled");
    EXPECT_EQ(value(wb, "sheet1", "B1"), "2");
    EXPECT_TRUE(content(wb, "sheet1").plan);  // a plan built before the first formula stays
}

TEST(Recalculation, StructuredReferenceMaps) {
    auto table = [](std::string name, reader::CellRect ref, uint32_t headers, uint32_t totals, std::vector<std::string> cols) {
        reader::TableDef t;
        t.name = name;
        t.display_name = name;
        t.ref = ref;
        t.header_row_count = headers;
        t.totals_row_count = totals;
        for (auto& c : cols) t.columns.push_back(reader::TableColumn{std::nullopt, c, {}, {}, {}});
        return t;
    };
    Workbook wb;
    ASSERT_TRUE(wb.add_sheet("My Data", std::nullopt));
    wb.sheet_mut("sheet1")->tables.push_back(table("Sales", {1, 1, 5, 2}, 1, 0, {"Region", "Amount"}));
    wb.sheet_mut("sheet1")->tables.push_back(table("Table2", {10, 4, 12, 4}, 1, 1, {"X"}));
    wb.sheet_mut("my data")->tables.push_back(table("Bare", {1, 1, 3, 1}, 0, 2, {"V"}));
    StructuredRanges maps = structured_formula_ranges(wb);
    auto range_of = [&](const std::string& key) -> std::string {
        auto it = maps.structured_refs.find(key);
        if (it == maps.structured_refs.end()) return "<absent>";
        if (it->second == "#REF!") return it->second;
        auto r = maps.table_range_names.find(it->second);
        return r == maps.table_range_names.end() ? "<no range>" : r->second;
    };
    const std::pair<const char*, const char*> cases[] = {
        {"sales[amount]", "sheet1!B2:B5"},
        {"sales[#headers]", "sheet1!A1:B1"},
        {"sales[#all]", "sheet1!A1:B5"},
        {"sales[#data]", "sheet1!A2:B5"},
        {"sales[[region]:[amount]]", "sheet1!A2:B5"},
        {"sales[[#headers],[region]]", "sheet1!A1:A1"},
        {"sales[#totals]", "#REF!"},
        {"sales[[#totals],[amount]]", "#REF!"},
        {"table2[#all]", "sheet1!D10:D12"},
        {"table2[#totals]", "sheet1!D12:D12"},
        {"table2[x]", "sheet1!D11:D11"},
        {"bare[#all]", "'my data'!A1:A3"},
        {"bare[#headers]", "#REF!"},
        {"bare[[#headers],[v]]", "#REF!"},
        {"bare[#totals]", "'my data'!A2:A3"},
        {"bare[v]", "'my data'!A1:A1"},
    };
    for (auto [key, range] : cases) EXPECT_EQ(range_of(key), range) << key;
    // The current row's cell within the data rows; #VALUE! from any other row of the sheet.
    const std::string this_row = "@sheet:sheet1;rows:2-5|sheet1!B{row}\x1f@sheet:sheet1;rows:1-4294967295|#VALUE!";
    EXPECT_EQ(maps.structured_refs.at("sales[@amount]"), this_row);
    EXPECT_EQ(maps.structured_refs.at("sales[[#this row],[amount]]"), this_row);
    // A totals row above the sheet's first row is no part of the sheet: #REF!, as a part the
    // table lacks.
    Workbook top;
    top.sheet_mut("sheet1")->tables.push_back(table("T", {1, 1, 1, 1}, 0, 3, {"V"}));
    EXPECT_EQ(structured_formula_ranges(top).structured_refs.at("t[#totals]"), "#REF!");

    // The engine resolves them: the quoted sheet parses, two tables stay apart.
    for (uint32_t r = 2; r <= 5; ++r) ASSERT_TRUE(wb.write_rect("sheet1", r, 2, {{Variant::integer(r)}}));
    for (uint32_t r = 11; r <= 11; ++r) ASSERT_TRUE(wb.write_rect("sheet1", r, 4, {{Variant::integer(100)}}));
    ASSERT_TRUE(wb.write_rect("my data", 2, 1, {{Variant::integer(40)}}));
    // As a loaded file holds them (the formula parser itself reads no structured reference).
    wb.cells_mut().set(1, 6, CellContent(Variant(), "=SUM(Sales[Amount])"));
    wb.cells_mut().set(2, 6, CellContent(Variant(), "=SUM(Table2[#All])+SUM(Bare[#All])"));
    wb.cells_mut().set(3, 6, CellContent(Variant(), "=COUNTA(Sales[#Headers])"));
    ASSERT_TRUE(recalculate_all(wb, nullptr));
    EXPECT_EQ(value(wb, "sheet1", "F1"), "14");
    EXPECT_EQ(value(wb, "sheet1", "F2"), "140");
    EXPECT_EQ(value(wb, "sheet1", "F3"), "0");
}

TEST(Recalculation, ATableNameAloneIsItsDataBodyAndLongerSpellingsResolve) {
    // Sales over A1:C6: a header row, four data rows, a totals row. The table's name alone is
    // its data body (A2:C5); [], [[#All]], [[Qty]], [[Qty]:[Qty]], #Headers with #Data and
    // #Data with #Totals (in either order) and a this-row span of columns read as in Excel.
    Workbook wb;
    reader::TableDef t;
    t.name = t.display_name = "Sales";
    t.ref = {1, 1, 6, 3};
    t.totals_row_count = 1;
    for (const char* c : {"Item", "Qty", "Price"}) t.columns.push_back(reader::TableColumn{std::nullopt, c, {}, {}, {}});
    wb.sheet_mut("sheet1")->tables.push_back(t);
    ASSERT_TRUE(wb.add_sheet("Other", std::nullopt));
    ASSERT_TRUE(wb.write_rect("sheet1", 1, 1,
                              {{Variant::str("Item"), Variant::str("Qty"), Variant::str("Price")},
                               {Variant::str("a"), Variant::integer(1), Variant::integer(10)},
                               {Variant::str("b"), Variant::integer(2), Variant::integer(20)},
                               {Variant::str("c"), Variant::integer(3), Variant::integer(30)},
                               {Variant::str("d"), Variant::integer(4), Variant::integer(40)},
                               {Variant::str("Total"), Variant::integer(10), Variant::integer(100)}}));
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"H1", "=ROWS(Sales)", "4"},
        {"H2", "=COLUMNS(Sales)", "3"},
        {"H3", "=SUM(Sales)", "110"},
        {"H4", "=INDEX(Sales,2,3)", "20"},
        {"H5", "=COUNTA(sales)", "12"},
        {"H6", "=VLOOKUP(\"c\",Sales,2,FALSE)", "3"},
        {"H7", "=MATCH(\"c\",INDEX(Sales,0,1),0)", "3"},
        {"H8", "=ROWS(Sales[])", "4"},
        {"H9", "=ROWS(Sales[[#All]])", "6"},
        {"H10", "=SUM(Sales[[#Totals]])", "110"},
        {"H11", "=ROWS(Sales[[#Headers],[#Data]])", "5"},
        {"H12", "=SUM(Sales[[#Data],[#Totals],[Qty]])", "20"},
        {"H13", "=SUM(Sales[[#Totals],[#Data],[Qty]:[Price]])", "220"},
        {"H14", "=SUM(Sales[[Qty]])+SUM(Sales[[Qty]:[Qty]])", "20"},
        {"H15", "=COUNTA(Sales[[#Headers],[#Data],[Item]])", "5"},
        {"H16", "=SUMPRODUCT((INDEX(Sales,0,2)>1)*INDEX(Sales,0,3))", "90"},
        // A row of the table asked for from a row outside its data rows.
        {"H17", "=Sales[@Qty]", "#VALUE!"},
        {"H18", "=ISERROR(Sales[[#This Row],[Qty]:[Price]])", "True"},
        {"E3", "=SUM(Sales[@[Qty]:[Price]])", "22"},
        {"E4", "=SUM(Sales[[#This Row],[Qty]:[Price]])", "33"},
    };
    for (auto [cell, text, want] : cases) {
        auto at = types::parse_cell_addr(cell);
        wb.cells_mut().set(at->row, at->col, CellContent(Variant::str("cached"), text));
    }
    wb.sheet_cells_mut("other")->set(1, 1, CellContent(Variant::str("cached"), "=SUM(Sales)+ROWS(Sales)"));
    FormulaFailures failures;
    ASSERT_TRUE(recalculate_all(wb, nullptr, nullptr, &failures));
    for (auto [cell, text, want] : cases) EXPECT_EQ(value(wb, "sheet1", cell), want) << cell << " " << text;
    EXPECT_EQ(value(wb, "other", "A1"), "114");
    // A formula set on a cell reads the table's name at once, before any recalculation.
    set_f(wb, "J1", "=SUM(Sales)*2");
    EXPECT_EQ(value(wb, "sheet1", "J1"), "220");
}

TEST(Recalculation, TableCellsNameTheirTableWithoutItsName) {
    // Two tables side by side over the same rows, both with a "Qty" column and a totals row, as
    // spreadsheet programs write them: the totals row holds SUBTOTAL(109,[Qty]) without the
    // table's name, and a calculated column may spell the current row "[#This Row],Qty".
    Workbook wb;
    auto table = [](std::string name, reader::CellRect ref, std::vector<std::string> cols) {
        reader::TableDef t;
        t.name = t.display_name = std::move(name);
        t.ref = ref;
        t.totals_row_count = 1;
        for (auto& c : cols) t.columns.push_back(reader::TableColumn{std::nullopt, c, {}, {}, {}});
        return t;
    };
    wb.sheet_mut("sheet1")->tables.push_back(table("Left", {1, 1, 4, 2}, {"Qty", "Twice"}));
    wb.sheet_mut("sheet1")->tables.push_back(table("Right", {1, 4, 4, 5}, {"Qty", "Share"}));
    ASSERT_TRUE(wb.write_rect("sheet1", 1, 1,
                              {{Variant::str("Qty"), Variant::str("Twice"), Variant(), Variant::str("Qty"), Variant::str("Share")},
                               {Variant::integer(1), Variant(), Variant(), Variant::integer(10)},
                               {Variant::integer(2), Variant(), Variant(), Variant::integer(30)}}));
    const std::pair<const char*, const char*> formulas[] = {
        {"B2", "=[[#This Row],Qty]*2"},
        {"B3", "=[@Qty]*2"},
        {"A4", "=SUBTOTAL(109,[Qty])"},
        {"B4", "=SUBTOTAL(109,[Twice])"},
        {"E2", "=[@Qty]/[[#Totals],[Qty]]"},
        {"E3", "=Right[[#This Row],[Qty]]/SUM([Qty])"},
        {"D4", "=SUBTOTAL(109,[Qty])"},
        {"E4", "=ROWS([#All])*10+ROWS([#Data])"},
        // Outside both tables a bare column name is no reference: the cached value stays.
        {"G2", "=SUM([Qty])"},
    };
    for (auto [cell, text] : formulas) {
        auto at = types::parse_cell_addr(cell);
        wb.cells_mut().set(at->row, at->col, CellContent(Variant::str("cached"), text));
    }
    ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr));
    const std::pair<const char*, const char*> want[] = {{"B2", "2"},    {"B3", "4"},    {"A4", "3"},
                                                        {"B4", "6"},    {"D4", "40"},   {"E2", "0.25"},
                                                        {"E3", "0.75"}, {"E4", "42"},   {"G2", "cached"}};
    for (auto [cell, v] : want) EXPECT_EQ(value(wb, "sheet1", cell), v) << cell;
}

TEST(Recalculation, EverySpellingOfAReferenceReadsAsExcelReadsIt) {
    // Sales over A1:F4: a header row, three data rows, no totals row; F holds formulas. Excel reads a span of
    // columns written in reverse as the same span, spaces around the items as nothing, a quote
    // as escaping the character after it, [@] and [#This Row] as the row's own cells, and a
    // part the table lacks as #REF!.
    Workbook wb;
    reader::TableDef t;
    t.name = t.display_name = "Sales";
    t.ref = {1, 1, 4, 6};
    for (const char* c : {"Price", "Qty", "Unit Price", "Q#1", "[x]'s", "Calc"})
        t.columns.push_back(reader::TableColumn{std::nullopt, c, {}, {}, {}});
    wb.sheet_mut("sheet1")->tables.push_back(t);
    ASSERT_TRUE(wb.write_rect("sheet1", 1, 1,
                              {{Variant::str("Price"), Variant::str("Qty"), Variant::str("Unit Price"), Variant::str("Q#1"),
                                Variant::str("[x]'s"), Variant::str("Calc")},
                               {Variant::integer(10), Variant::integer(1), Variant::integer(5), Variant::integer(100),
                                Variant::integer(1000)},
                               {Variant::integer(20), Variant::integer(2), Variant::integer(6), Variant::integer(200),
                                Variant::integer(2000)},
                               {Variant::integer(30), Variant::integer(3), Variant::integer(7), Variant::integer(300),
                                Variant::integer(3000)}}));
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"H1", "=SUM(Sales[[Qty]:[Price]])", "66"},
        {"H2", "=SUM(Sales[[#All],[Qty]:[Price]])", "66"},
        {"H3", "=COUNTA(Sales[[#Headers],[Unit Price]:[Price]])", "3"},
        {"H4", "=SUM(Sales[ [Price] ])", "60"},
        {"H5", "=COUNTA(Sales[ [#Headers], [Price]:[Qty] ])", "2"},
        {"H6", "=SUM(Sales[[#Data] , [Qty]])", "6"},
        {"H7", "=SUM(Sales[Q'#1])+SUM(Sales[[Q'#1]])", "1200"},
        {"H8", "=SUM(Sales['[x']''s])", "6000"},
        {"H9", "=SUM(Sales[Unit Price])", "18"},
        {"H10", "=SUM(Sales[#Totals])", "#REF!"},
        {"H11", "=Sales[[#Totals],[Qty]]", "#REF!"},
        {"H12", "=SUM(Sales[[#Totals],[Price]:[Qty]])", "#REF!"},
        // Excel has no header-with-totals pair; LibreOffice reads it as #VALUE!, whatever parts the table has.
        {"H13", "=SUM(Sales[[#Headers],[#Totals]])", "#VALUE!"},
        {"H15", "=SUM(Sales[[#Totals], [#Headers],[Qty]:[Price]])", "#VALUE!"},
        {"H16", "=SUM(Sales[[#Headers],[#Totals],[Nope]])", "cached"},  // no such column
        // The table's own cells name its parts without its name.
        {"F2", "=[@Qty]*2", "2"},
        {"F3", "=[@[Q'#1]]-[@['[x']''s]]", "-1800"},
        {"F4", "=SUM([ [#This Row], [Qty]:[Price] ])+[@[Unit Price]]", "40"},
        {"G2", "=SUM(Sales[@])", "1118"},
        {"G3", "=SUM(Sales[#This Row])-Sales[@[Q'#1]]", "228"},
        {"G4", "=SUM(Sales[[#This Row], [Qty]:[Price]])", "33"},
        {"G5", "=SUM([@])", "cached"},  // outside the table a name-less reference names nothing
        {"G6", "=SUM([[#Headers],[#Totals]])", "cached"},
        {"H14", "=SUM(Sales[@])", "#VALUE!"},
    };
    for (auto [cell, text, want] : cases) {
        auto at = types::parse_cell_addr(cell);
        wb.cells_mut().set(at->row, at->col, CellContent(Variant::str("cached"), text));
    }
    ASSERT_TRUE(recalculate_all(wb, nullptr));
    for (auto [cell, text, want] : cases) EXPECT_EQ(value(wb, "sheet1", cell), want) << cell << " " << text;
}

TEST(Recalculation, SheetNamesWithTheirSheetsPrefix) {
    // Each sheet has its own "Units"; a formula names another sheet's with that sheet's prefix,
    // quoted or not, and its own sheet's without one.
    Workbook wb;
    ASSERT_TRUE(wb.add_sheet("My Data", std::nullopt));
    ASSERT_TRUE(wb.add_sheet("Sales", std::nullopt));
    wb.sheet_mut("sheet1")->scope_names["units"] = "sheet1!$A$1:$A$2";
    wb.sheet_mut("my data")->scope_names["units"] = "'My Data'!$A$1:$A$3";
    wb.sheet_mut("sales")->scope_names["units"] = "Sales!$B$1";
    ASSERT_TRUE(wb.write_rect("sheet1", 1, 1, {{Variant::integer(1)}, {Variant::integer(2)}}));
    ASSERT_TRUE(wb.write_rect("my data", 1, 1, {{Variant::integer(10)}, {Variant::integer(20)}, {Variant::integer(30)}}));
    ASSERT_TRUE(wb.write_rect("sales", 1, 2, {{Variant::integer(500)}}));
    wb.cells_mut().set(1, 3, CellContent(Variant(), "=SUM(Units)"));
    wb.cells_mut().set(2, 3, CellContent(Variant(), "=SUM('My Data'!Units)+Sales!Units+'Sales'!units"));
    wb.cells_mut().set(3, 3, CellContent(Variant(), "=SUM(sheet1!Units)"));
    ASSERT_TRUE(recalculate_all(wb, nullptr));
    EXPECT_EQ(value(wb, "sheet1", "C1"), "3");
    EXPECT_EQ(value(wb, "sheet1", "C2"), "1060");
    EXPECT_EQ(value(wb, "sheet1", "C3"), "3");
}

TEST(Recalculation, EverySheetWithFormulasOnItsOwn) {
    Workbook wb;
    ASSERT_TRUE(wb.add_sheet("Second", std::nullopt));
    put(wb, "A1", Variant::integer(1));
    set_f(wb, "B1", "=A1+1");
    ASSERT_TRUE(wb.set_active_sheet("Second"));
    put(wb, "A1", Variant::integer(10));
    set_f(wb, "B1", "=A1*2");
    set_f(wb, "C1", "=SHEET()");
    ASSERT_TRUE(wb.set_active_sheet("sheet1"));
    ASSERT_TRUE(recalculate_all(wb, nullptr));
    ASSERT_TRUE(wb.write_rect("second", 1, 1, {{Variant::integer(21)}}));
    EXPECT_EQ(names(content(wb, "second").dirty), std::vector<std::string>{"B1"});
    ASSERT_TRUE(recalculate_all(wb, nullptr));
    EXPECT_EQ(value(wb, "second", "B1"), "42");
    EXPECT_EQ(value(wb, "second", "C1"), "2");
    EXPECT_EQ(plan_order(wb, "sheet1"), std::vector<std::string>{"B1"});
    EXPECT_EQ(plan_order(wb, "second"), (std::vector<std::string>{"B1", "C1"}));
}

TEST(Recalculation, IncrementalPassesEqualFullOnes) {
    std::mt19937 rng(22);
    // Column C reads the constants of A and B, column D reads C too: no cycles.
    const char* c_shapes[] = {"=A{r}+{k}", "=SUM(A{r}:B{s})", "=IF(A{r}>{k},B{s},{k})", "=COUNTA(A1:B{s})"};
    const char* d_shapes[] = {"=C{r}*2", "=C{r}-A{s}", "=SUM(C1:C{s})", "=B{r}"};
    for (int round = 0; round < 20; ++round) {
        Workbook wb;
        for (uint32_t r = 1; r <= 8; ++r) {
            put(wb, "A" + std::to_string(r), Variant::integer(rng() % 10));
            put(wb, "B" + std::to_string(r), Variant::integer(rng() % 10));
        }
        for (uint32_t r = 1; r <= 8; ++r)
            for (const char* col : {"C", "D"}) {
                std::string f = col[0] == 'C' ? c_shapes[rng() % 4] : d_shapes[rng() % 4];
                auto sub = [&](const std::string& from, const std::string& to) {
                    for (size_t p; (p = f.find(from)) != std::string::npos;) f.replace(p, from.size(), to);
                };
                sub("{r}", std::to_string(1 + rng() % 8));
                sub("{s}", std::to_string(1 + rng() % 8));
                sub("{k}", std::to_string(rng() % 10));
                set_f(wb, col + std::to_string(r), f);
            }
        ASSERT_TRUE(recalculate_all(wb, nullptr));
        for (int w = 0; w < 3; ++w) {
            const std::string cell = std::string(rng() % 2 ? "A" : "B") + std::to_string(1 + rng() % 8);
            put(wb, cell, Variant::integer(rng() % 10));
            ASSERT_TRUE(recalculate_all(wb, nullptr));
        }
        Workbook full = wb;
        full.sheet_mut("sheet1")->content.plan.reset();
        ASSERT_TRUE(recalculate_all(full, nullptr));
        for (uint32_t r = 1; r <= 8; ++r)
            for (const char* col : {"C", "D"}) {
                const std::string c = col + std::to_string(r);
                EXPECT_EQ(value(wb, "sheet1", c), value(full, "sheet1", c)) << "round " << round << " " << c;
            }
    }
}

TEST(Recalculation, TheFormulaIndexFindsARectanglesFormulasAlongEitherSide) {
    std::mt19937 rng(5);
    for (int round = 0; round < 30; ++round) {
        // Formula cells scattered over a few columns and many rows, as a filled-down sheet holds them.
        std::set<uint64_t> cells;
        while (cells.size() < 300) cells.insert(CellCoord{uint32_t(1 + rng() % 2000), uint32_t(1 + rng() % 12)}.key());
        IndexByCell index;
        std::vector<CellCoord> by_k;
        for (uint64_t key : cells) {
            index.add(CellCoord::from_key(key), uint32_t(by_k.size()));
            by_k.push_back(CellCoord::from_key(key));
        }
        index.finish();
        for (int q = 0; q < 50; ++q) {
            // Tall, wide and small rectangles, some past the stored cells.
            uint32_t r1 = uint32_t(1 + rng() % 2100), r2 = uint32_t(1 + rng() % 2100), c1 = uint32_t(1 + rng() % 14), c2 = uint32_t(1 + rng() % 14);
            if (q % 3 == 0) r2 = r1 + uint32_t(rng() % 3);
            const Rect r{std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::max(c1, c2)};
            std::set<uint32_t> found, expected;
            index.for_each_in(r, [&](uint32_t k) { EXPECT_TRUE(found.insert(k).second) << "reported twice"; });
            for (uint32_t k = 0; k < by_k.size(); ++k)
                if (r.contains(by_k[k].row, by_k[k].col)) expected.insert(k);
            EXPECT_EQ(found, expected) << "round " << round << " rect R" << r.first_row << "C" << r.first_col << ":R"
                                       << r.last_row << "C" << r.last_col;
        }
    }
}

TEST(Recalculation, TallRangesReadByManyFormulasMarkTheirReaders) {
    // Ranges of 10,000 rows over a source in W1:X1000, read by formulas down C through the same
    // absolute ranges (one rectangle, many readers), down D through a range that moves with the
    // row (a rectangle of its own each), and down E through a range of many columns.
    Workbook wb;
    for (uint32_t r = 1; r <= 1000; ++r) {
        put(wb, "W" + std::to_string(r), Variant::integer(r % 10));
        put(wb, "X" + std::to_string(r), Variant::integer(1));
    }
    for (uint32_t r = 1; r <= 40; ++r) {
        const std::string n = std::to_string(r);
        set_f(wb, "A" + n, "=" + std::to_string(r % 10));
        set_f(wb, "C" + n, "=SUMIFS($X$1:$X$10000,$W$1:$W$10000,A" + n + ")");
        set_f(wb, "D" + n, "=SUM(X" + n + ":X" + std::to_string(r + 9000) + ")");
        set_f(wb, "E" + n, "=COUNT($F$1:$CZ$10000)+C" + n);
    }
    ASSERT_TRUE(recalculate_all(wb, nullptr));
    EXPECT_EQ(value(wb, "sheet1", "C3"), "100");
    EXPECT_EQ(value(wb, "sheet1", "D40"), "961");
    auto sorted_dirty = [&] {
        std::vector<std::string> d = names(content(wb, "sheet1").dirty);
        std::sort(d.begin(), d.end());
        return d;
    };
    auto column = [](const char* col, uint32_t from, uint32_t to) {
        std::vector<std::string> out;
        for (uint32_t r = from; r <= to; ++r) out.push_back(col + std::to_string(r));
        return out;
    };
    auto sorted = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        std::sort(a.begin(), a.end());
        return a;
    };
    // Row 9500 lies in the C and E ranges and in no D range (the last ends at 9040).
    put(wb, "X9500", Variant::integer(2));
    EXPECT_EQ(sorted_dirty(), sorted(column("C", 1, 40), column("E", 1, 40)));
    ASSERT_TRUE(recalculate_all(wb, nullptr));
    EXPECT_EQ(value(wb, "sheet1", "E1"), "2101");  // 2,001 numbers in F:CZ, and C1
    // Row 5 lies in the moving ranges of rows 1 to 5 only.
    put(wb, "X5", Variant::integer(3));
    EXPECT_EQ(sorted_dirty(), sorted(sorted(column("C", 1, 40), column("D", 1, 5)), column("E", 1, 40)));
    ASSERT_TRUE(recalculate_all(wb, nullptr));
    EXPECT_EQ(value(wb, "sheet1", "D5"), "998");
    EXPECT_EQ(value(wb, "sheet1", "D6"), "995");
    EXPECT_EQ(value(wb, "sheet1", "C5"), "102");
    // A cell that only the many-column range holds.
    put(wb, "G7", Variant::integer(1));
    EXPECT_EQ(sorted_dirty(), sorted(column("E", 1, 40), {}));
    ASSERT_TRUE(recalculate_all(wb, nullptr));
    EXPECT_EQ(value(wb, "sheet1", "E1"), "2102");
}

TEST(Recalculation, LargeReadsAfterAPassShowTheNewValues) {
    Workbook wb;
    put(wb, "A1", Variant::integer(1));
    for (uint32_t r = 1; r <= 40; ++r) set_f(wb, "B" + std::to_string(r), "=A1*" + std::to_string(r));
    ASSERT_TRUE(recalculate_all(wb, nullptr));
    auto before = wb.read_rect("sheet1", 1, 1, 40, 40);  // 1,600 cells: cached tiles
    ASSERT_TRUE(before);
    EXPECT_EQ(show((*before)[39][1]), "40");
    put(wb, "A1", Variant::integer(2));
    ASSERT_TRUE(wb.read_rect("sheet1", 1, 1, 40, 40));
    ASSERT_TRUE(recalculate_all(wb, nullptr));
    auto after = wb.read_rect("sheet1", 1, 1, 40, 40);
    ASSERT_TRUE(after);
    EXPECT_EQ(show((*after)[39][1]), "80");
    // The whole-workbook pass too.
    ASSERT_TRUE(wb.add_sheet("Other", std::nullopt));
    set_f(wb, "C1", "=Other!A1+1");
    ASSERT_TRUE(recalculate_all(wb, nullptr));
    ASSERT_TRUE(wb.read_rect("sheet1", 1, 1, 40, 40));
    ASSERT_TRUE(wb.write_rect("other", 1, 1, {{Variant::integer(5)}}));
    ASSERT_TRUE(recalculate_all(wb, nullptr));
    auto engine = wb.read_rect("sheet1", 1, 1, 40, 40);
    EXPECT_EQ(show((*engine)[0][2]), "6");
}
