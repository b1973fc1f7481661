// Row and column insertion and deletion: the point and span rules, the keyed-map helpers, the
// cells, formula texts and names, every positioned family, the argument checks and the queued
// table edits with the column lists that follow column edits.
#include <gtest/gtest.h>

#include "model/recalc.hpp"
#include "reader/reader.hpp"
#include "model/structural_edits.hpp"

using namespace korvane;
using namespace korvane::model;
using types::CellCoord;
using types::Variant;

namespace {

using Kind = StructuralEdit::Kind;
StructuralEdit ins(uint32_t at, uint32_t count) { return {Kind::Insert, at, count}; }
StructuralEdit del(uint32_t at, uint32_t count) { return {Kind::Delete, at, count}; }

std::string err(const Status& s) { return s ? std::string("<ok>") : s.error().text(); }

void put(Workbook& wb, std::string_view key, uint32_t r, uint32_t c, Variant v) {
    ASSERT_TRUE(wb.set_cell_value_on_sheet(key, r, c, std::move(v)).has_value());
}
void put_formula(Workbook& wb, std::string_view key, uint32_t r, uint32_t c, std::string text) {
    wb.sheet_cells_mut(key)->set(r, c, CellContent(Variant::integer(0), std::move(text)));
}
std::string formula_at(const Workbook& wb, std::string_view key, uint32_t r, uint32_t c) {
    const CellContent* cell = wb.sheet(key)->content.cells.find(r, c);
    return cell && cell->has_formula() ? cell->formula() : std::string("<none>");
}
Variant value_at(const Workbook& wb, std::string_view key, uint32_t r, uint32_t c) {
    const CellContent* cell = wb.sheet(key)->content.cells.find(r, c);
    return cell ? cell->value : Variant::empty();
}
reader::CellRect rect(uint32_t r1, uint32_t c1, uint32_t r2, uint32_t c2) { return {r1, c1, r2, c2}; }

Workbook two_sheets() {
    Workbook wb;
    EXPECT_TRUE(wb.add_sheet("Sheet2", std::nullopt).has_value());
    return wb;
}

}  // namespace

TEST(StructuralRules, PointAndSpanRules) {
    struct P { uint32_t x; StructuralEdit e; Axis axis; std::optional<uint32_t> want; };
    const P points[] = {
        {4, ins(5, 2), Axis::Rows, 4},         {5, ins(5, 2), Axis::Rows, 7},
        {3, del(3, 2), Axis::Rows, {}},        {4, del(3, 2), Axis::Rows, {}},
        {5, del(3, 2), Axis::Rows, 3},         {2, del(3, 2), Axis::Rows, 2},
        {1048575, ins(1, 1), Axis::Rows, 1048576}, {1048576, ins(1, 1), Axis::Rows, {}},
        {16384, ins(2, 1), Axis::Columns, {}}, {16384, ins(2, 1), Axis::Rows, 16385},
        {9, ins(1, 0), Axis::Rows, 9},         {9, del(1, 0), Axis::Rows, 9},
    };
    for (const P& p : points) EXPECT_EQ(shift_point(p.x, p.axis, p.e), p.want) << p.x;

    using Span = std::optional<std::pair<uint32_t, uint32_t>>;
    struct S { uint32_t n, f; StructuralEdit e; Span want; };
    const S spans[] = {
        {3, 6, del(5, 4), Span({3, 4})},   {7, 12, del(5, 4), Span({5, 8})},
        {5, 6, del(5, 4), Span()},         {3, 12, del(5, 4), Span({3, 8})},
        {3, 6, ins(4, 2), Span({3, 8})},   {3, 6, ins(3, 2), Span({5, 8})},
        {3, 6, ins(7, 2), Span({3, 6})},
        // Clipped at the grid's edge, dropped when wholly past it.
        {1048570, 1048576, ins(1048572, 10), Span({1048570, 1048576})},
        {1048570, 1048576, ins(1, 10), Span()},
        {1048560, 1048576, ins(1, 10), Span({1048570, 1048576})},
    };
    for (const S& s : spans) EXPECT_EQ(shift_span(s.n, s.f, Axis::Rows, s.e), s.want) << s.n << ".." << s.f;
}

TEST(StructuralRules, AreaRuleOfFormatsAndValidations) {
    using Span = std::optional<std::pair<uint32_t, uint32_t>>;
    struct S { uint32_t n, f; StructuralEdit e; Axis axis; Span want; };
    const S spans[] = {
        // Inserted right after the area's last row or column: they join it.
        {2, 20, ins(21, 1), Axis::Rows, Span({2, 21})},       {2, 20, ins(21, 3), Axis::Rows, Span({2, 23})},
        {2, 2, ins(3, 1), Axis::Columns, Span({2, 3})},
        {1048570, 1048575, ins(1048576, 5), Axis::Rows, Span({1048570, 1048576})},
        // Elsewhere the span rule: above the area it moves, inside it grows, past it nothing.
        {2, 20, ins(2, 1), Axis::Rows, Span({3, 21})},        {2, 20, ins(5, 2), Axis::Rows, Span({2, 22})},
        {2, 20, ins(22, 1), Axis::Rows, Span({2, 20})},       {2, 20, del(3, 2), Axis::Rows, Span({2, 18})},
        {2, 20, del(2, 19), Axis::Rows, Span()},              {5, 8, del(1, 2), Axis::Rows, Span({3, 6})},
        // A whole column stays whole under row edits, a whole row under column edits.
        {1, 1048576, ins(1, 1), Axis::Rows, Span({1, 1048576})}, {1, 1048576, del(3, 2), Axis::Rows, Span({1, 1048576})},
        {1, 1048576, del(1, 10), Axis::Rows, Span({1, 1048576})}, {1, 16384, ins(2, 3), Axis::Columns, Span({1, 16384})},
        {1, 16384, del(1, 16384), Axis::Columns, Span()},
        // A run to the last row that is not the whole column follows the span rule.
        {2, 1048576, del(3, 2), Axis::Rows, Span({2, 1048574})}, {1, 1048575, ins(1, 1), Axis::Rows, Span({2, 1048576})},
        {3, 9, ins(10, 0), Axis::Rows, Span({3, 9})},
    };
    for (const S& s : spans) EXPECT_EQ(shift_area_span(s.n, s.f, s.axis, s.e), s.want) << s.n << ".." << s.f;

    // Through the operations: the areas of conditional formats and the sqref of validations
    // follow the area rule; merged ranges keep the span rule.
    Workbook wb;
    Sheet& sh = *wb.sheet_mut("sheet1");
    reader::DataValidationRule list, column;
    list.sqref = {rect(2, 5, 20, 5)};
    column.sqref = {rect(1, 7, 1048576, 7)};
    sh.data_validations = {list, column};
    sh.conditional_format_areas = {{rect(2, 2, 20, 2), rect(2, 4, 20, 4)}, {rect(1, 6, 1048576, 6)}};
    sh.merged = {rect(2, 9, 20, 10)};
    ASSERT_TRUE(insert_rows(wb, 21, 2).has_value());
    ASSERT_TRUE(delete_rows(wb, 1, 1).has_value());
    ASSERT_TRUE(insert_cols(wb, 3, 1).has_value());
    const Sheet& a = *wb.sheet("sheet1");
    EXPECT_EQ(a.conditional_format_areas,
              (std::vector<std::vector<reader::CellRect>>{{rect(1, 2, 21, 3), rect(1, 5, 21, 5)}, {rect(1, 7, 1048576, 7)}}));
    ASSERT_EQ(a.data_validations.size(), 2u);
    EXPECT_EQ(a.data_validations[0].sqref, (std::vector<reader::CellRect>{rect(1, 6, 21, 6)}));
    EXPECT_EQ(a.data_validations[1].sqref, (std::vector<reader::CellRect>{rect(1, 8, 1048576, 8)}));
    EXPECT_EQ(a.merged, (std::vector<reader::CellRect>{rect(1, 10, 19, 11)}));
}

TEST(StructuralRules, KeyedCellMaps) {
    const std::map<CellCoord, int> m{{{2, 2}, 1}, {{5, 3}, 2}, {{6, 1}, 3}, {{1048576, 1}, 4}};
    EXPECT_EQ(shift_keyed_cell_map(m, Axis::Rows, ins(5, 2)),
              (std::map<CellCoord, int>{{{2, 2}, 1}, {{7, 3}, 2}, {{8, 1}, 3}}));
    EXPECT_EQ(shift_keyed_cell_map(m, Axis::Rows, del(5, 1)),
              (std::map<CellCoord, int>{{{2, 2}, 1}, {{5, 1}, 3}, {{1048575, 1}, 4}}));
    EXPECT_EQ(shift_keyed_cell_map(m, Axis::Columns, del(2, 1)),
              (std::map<CellCoord, int>{{{5, 2}, 2}, {{6, 1}, 3}, {{1048576, 1}, 4}}));
    EXPECT_EQ(shift_keyed_cell_map(m, Axis::Columns, ins(1, 0)), m);

    // The moved entry wins at its destination; entries outside stay.
    const std::map<CellCoord, int> t{{{1, 1}, 1}, {{1, 2}, 2}, {{3, 3}, 3}};
    EXPECT_EQ(translate_keyed_cell_map(t, Rect{1, 1, 1, 1}, 0, 1), (std::map<CellCoord, int>{{{1, 2}, 1}, {{3, 3}, 3}}));
    EXPECT_EQ(translate_keyed_cell_map(t, Rect{1, 1, 2, 2}, 2, 2),
              (std::map<CellCoord, int>{{{3, 3}, 1}, {{3, 4}, 2}}));
    EXPECT_EQ(translate_keyed_cell_map(t, Rect{5, 5, 6, 6}, 1, 1), t);
}

TEST(StructuralCells, CellsMoveWithTheEdit) {
    struct Case { const char* what; Axis axis; bool insert; uint32_t at, count; std::vector<std::pair<CellCoord, int64_t>> want; };
    // Values 1..4 at A4, A5, C1, B2.
    const Case cases[] = {
        {"insert 2 rows at 5", Axis::Rows, true, 5, 2, {{{4, 1}, 1}, {{7, 1}, 2}, {{1, 3}, 3}, {{2, 2}, 4}}},
        {"delete rows 3-4", Axis::Rows, false, 3, 2, {{{3, 1}, 2}, {{1, 3}, 3}, {{2, 2}, 4}}},
        {"insert 2 columns at 3", Axis::Columns, true, 3, 2, {{{4, 1}, 1}, {{5, 1}, 2}, {{1, 5}, 3}, {{2, 2}, 4}}},
        {"delete column 2", Axis::Columns, false, 2, 1, {{{4, 1}, 1}, {{5, 1}, 2}, {{1, 2}, 3}}},
        {"count 0", Axis::Rows, true, 1, 0, {{{4, 1}, 1}, {{5, 1}, 2}, {{1, 3}, 3}, {{2, 2}, 4}}},
        {"deletion band past the grid is clipped", Axis::Rows, false, 2, 4000000, {{{1, 3}, 3}}},
    };
    for (const Case& c : cases) {
        Workbook wb;
        put(wb, "sheet1", 4, 1, Variant::integer(1));
        put(wb, "sheet1", 5, 1, Variant::integer(2));
        put(wb, "sheet1", 1, 3, Variant::integer(3));
        put(wb, "sheet1", 2, 2, Variant::integer(4));
        Status st = c.axis == Axis::Rows ? (c.insert ? insert_rows(wb, c.at, c.count) : delete_rows(wb, c.at, c.count))
                                         : (c.insert ? insert_cols(wb, c.at, c.count) : delete_cols(wb, c.at, c.count));
        ASSERT_TRUE(st.has_value()) << c.what << ": " << st.error();
        std::vector<std::pair<CellCoord, int64_t>> got;
        wb.cells().for_each([&](uint32_t r, uint32_t col, const CellContent& cell) { got.push_back({{r, col}, cell.value.as_integer()}); });
        auto want = c.want;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.what;
        EXPECT_TRUE(wb.structural_edit_made);
        EXPECT_FALSE(wb.structural_edit_waiver);
    }
}

TEST(StructuralCells, ArgumentChecksAndTheGridEdge) {
    Workbook wb;
    put(wb, "sheet1", 1048575, 3, Variant::integer(1));
    put(wb, "sheet1", 1048576, 2, Variant::str("x"));
    const std::string invalid = "Invalid procedure call or argument";
    EXPECT_EQ(err(insert_rows(wb, 0, 1)), invalid);
    EXPECT_EQ(err(delete_rows(wb, 1048577, 1)), invalid);
    EXPECT_EQ(err(insert_cols(wb, 16385, 1)), invalid);
    EXPECT_EQ(err(delete_cols(wb, 0, 3)), invalid);
    // The first cell pushed off, row-major, is named where it would land; nothing changed.
    EXPECT_EQ(err(insert_rows(wb, 5, 2)),
              "cell coordinates must be within row 1..=1048576 and column 1..=16384; got row 1048577, column 3");
    EXPECT_EQ(err(insert_rows(wb, 1, 4294967296ull)),
              "cell coordinates must be within row 1..=1048576 and column 1..=16384; got row 4296015871, column 3");
    EXPECT_FALSE(wb.structural_edit_made);
    EXPECT_EQ(value_at(wb, "sheet1", 1048575, 3), Variant::integer(1));

    // Stored Empty cells pushed off are dropped; positioned records are clipped or dropped.
    Workbook e;
    e.sheet_cells_mut("sheet1")->set(1048576, 1, CellContent(Variant::empty()));
    put(e, "sheet1", 10, 1, Variant::integer(7));
    Sheet& s = *e.sheet_mut("sheet1");
    s.merged = {rect(1048570, 1, 1048576, 2), rect(1048575, 3, 1048576, 4)};
    s.row_heights = {{1048575, 20.0}, {3, 12.0}};
    ASSERT_TRUE(insert_rows(e, 2, 3).has_value());
    EXPECT_EQ(e.sheet("sheet1")->content.cells.size(), 1u);
    EXPECT_EQ(value_at(e, "sheet1", 13, 1), Variant::integer(7));
    EXPECT_EQ(e.sheet("sheet1")->merged, (std::vector<reader::CellRect>{rect(1048573, 1, 1048576, 2)}));
    EXPECT_EQ(e.sheet("sheet1")->row_heights, (std::map<uint32_t, double>{{6, 12.0}}));
}

TEST(StructuralFormulas, ReferencesFollowTheEditedSheet) {
    struct Case { const char* sheet; const char* before; Axis axis; StructuralEdit e; const char* after; };
    // The edit is always on sheet2.
    const Case cases[] = {
        {"sheet2", "=A10", Axis::Rows, ins(5, 2), "=A12"},
        {"sheet1", "=Sheet2!A10", Axis::Rows, ins(5, 2), "=Sheet2!A12"},
        {"sheet2", "=Sheet2!A10", Axis::Rows, ins(5, 2), "=Sheet2!A12"},
        {"sheet1", "=A10", Axis::Rows, ins(5, 2), "=A10"},
        {"sheet2", "=A4+A5", Axis::Rows, del(5, 1), "=A4+#REF!"},
        {"sheet1", "=SUM(sheet2!$B$1:$B$9)", Axis::Rows, del(2, 3), "=SUM(sheet2!$B$1:$B$6)"},
        {"sheet2", "=C1*2", Axis::Columns, ins(2, 3), "=F1*2"},
        // Only the references change: the '=' signs and blanks around the formula stay.
        {"sheet2", "==B1", Axis::Columns, del(1, 1), "==A1"},
        {"sheet2", "B1+1", Axis::Columns, del(1, 1), "A1+1"},
        {"sheet2", " B1 +  1 ", Axis::Columns, del(1, 1), " A1 +  1 "},
        // A formula holding #REF! still shifts at the next edit.
        {"sheet2", "=A10+#REF!", Axis::Rows, ins(1, 1), "=A11+#REF!"},
        {"sheet2", "=NOTAFORMULA((", Axis::Rows, ins(1, 1), "=NOTAFORMULA(("},
        // Rows far below every reference leave the text alone; one row number past `at` is enough.
        {"sheet2", "=A3+B4*\"x9\"", Axis::Rows, ins(10, 2), "=A3+B4*\"x9\""},
        {"sheet2", "=SUM(A1:A12)+B3", Axis::Rows, ins(10, 2), "=SUM(A1:A14)+B3"},
        {"sheet2", "=SUM(5:12)", Axis::Rows, del(10, 1), "=SUM(5:11)"},
        {"sheet1", "=SUM(Sheet2!B:B)+Sheet2!C99", Axis::Columns, ins(2, 1), "=SUM(Sheet2!C:C)+Sheet2!D99"},
    };
    for (const Case& c : cases) {
        Workbook wb = two_sheets();
        put_formula(wb, c.sheet, 20, 20, c.before);
        Status st = c.axis == Axis::Rows
                        ? (c.e.kind == Kind::Insert ? insert_rows_on_sheet(wb, "sheet2", c.e.at, c.e.count)
                                                    : delete_rows_on_sheet(wb, "sheet2", c.e.at, c.e.count))
                        : (c.e.kind == Kind::Insert ? insert_cols_on_sheet(wb, "sheet2", c.e.at, c.e.count)
                                                    : delete_cols_on_sheet(wb, "sheet2", c.e.at, c.e.count));
        ASSERT_TRUE(st.has_value());
        // The cell itself moves only on the edited sheet.
        CellCoord at{20, 20};
        if (std::string(c.sheet) == "sheet2") {
            auto p = shift_point(c.axis == Axis::Rows ? 20 : 20, c.axis, c.e);
            (c.axis == Axis::Rows ? at.row : at.col) = *p;
        }
        EXPECT_EQ(formula_at(wb, c.sheet, at.row, at.col), c.after) << c.before;
    }
    // The cached value stays until recalculation.
    Workbook wb = two_sheets();
    put(wb, "sheet1", 3, 1, Variant::integer(5));
    ASSERT_TRUE(wb.set_active_sheet("sheet1").has_value());
    ASSERT_TRUE(set_cell_formula(wb, 1, 2, "=A3*2").has_value());
    ASSERT_TRUE(delete_rows(wb, 3, 1).has_value());
    EXPECT_EQ(formula_at(wb, "sheet1", 1, 2), "=#REF!*2");
    EXPECT_EQ(value_at(wb, "sheet1", 1, 2), Variant::integer(10));
}

TEST(StructuralFormulas, RecalculationAfterAnEditUsesTheNewPositions) {
    // A plan cached before the edit must not evaluate formulas at their old places.
    Workbook wb;
    put(wb, "sheet1", 1, 1, Variant::integer(2));
    ASSERT_TRUE(set_cell_formula(wb, 2, 1, "=A1*10").has_value());
    ASSERT_TRUE(set_cell_formula(wb, 3, 1, "=A2+1").has_value());
    ASSERT_TRUE(recalculate_all(wb, nullptr).has_value());
    ASSERT_TRUE(insert_rows(wb, 2, 1).has_value());
    // A grid write marks dependents through the cached plan rather than forcing a full pass.
    ASSERT_TRUE(wb.write_rect("sheet1", 1, 1, {{Variant::integer(3)}}).has_value());
    ASSERT_TRUE(recalculate_all(wb, nullptr).has_value());
    EXPECT_EQ(value_at(wb, "sheet1", 2, 1), Variant::empty());
    EXPECT_EQ(value_at(wb, "sheet1", 3, 1), Variant::integer(30));
    EXPECT_EQ(value_at(wb, "sheet1", 4, 1), Variant::integer(31));
}

TEST(StructuralCells, CountZeroAndUnknownSheets) {
    // A count of 0 moves nothing, yet sets the flags, re-queues every table's range and drops
    // one-cell merges.
    Workbook wb = two_sheets();
    put(wb, "sheet1", 3, 3, Variant::integer(1));
    put_formula(wb, "sheet1", 4, 4, "=C3");
    Sheet& s = *wb.sheet_mut("sheet1");
    s.merged = {rect(1, 1, 1, 1), rect(5, 5, 6, 6)};
    s.tables = {reader::TableDef{}};
    s.tables[0].ref = rect(8, 1, 9, 2);
    s.tables[0].columns.resize(2);
    wb.structural_edit_waiver = true;
    ASSERT_TRUE(insert_cols(wb, 3, 0).has_value());
    EXPECT_TRUE(wb.structural_edit_made);
    EXPECT_FALSE(wb.structural_edit_waiver);
    EXPECT_EQ(value_at(wb, "sheet1", 3, 3), Variant::integer(1));
    EXPECT_EQ(formula_at(wb, "sheet1", 4, 4), "=C3");
    EXPECT_EQ(wb.sheet("sheet1")->merged, (std::vector<reader::CellRect>{rect(5, 5, 6, 6)}));
    ASSERT_EQ(wb.sheet("sheet1")->tables[0].pending_edits.size(), 1u);

    // A key without a sheet: references and names naming it still follow; nothing else moves.
    Workbook u;
    put_formula(u, "sheet1", 1, 1, "='Gone'!A5+A5");
    u.workbook_names = {{"n", "Gone!$A$5"}};
    ASSERT_TRUE(delete_rows_on_sheet(u, "gone", 1, 2).has_value());
    EXPECT_EQ(formula_at(u, "sheet1", 1, 1), "='Gone'!A3+A5");
    EXPECT_EQ(u.workbook_names["n"], "Gone!$A$3");
    EXPECT_TRUE(u.structural_edit_made);
}

TEST(StructuralFormulas, SpillRecordsFollowTheirAnchors) {
    Workbook wb;
    ASSERT_TRUE(set_cell_formula(wb, 2, 2, "=SEQUENCE(3)").has_value());
    ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr).has_value());
    ASSERT_EQ(wb.sheet("sheet1")->content.spills.count(CellCoord{2, 2}), 1u);
    ASSERT_TRUE(insert_rows(wb, 1, 2).has_value());
    const auto& spills = wb.sheet("sheet1")->content.spills;
    ASSERT_EQ(spills.size(), 1u);
    EXPECT_EQ(spills.begin()->first, (CellCoord{4, 2}));
    EXPECT_EQ(spills.begin()->second.anchor_row, 4u);
    EXPECT_EQ(spills.begin()->second.rows, 3u);
    ASSERT_TRUE(delete_rows(wb, 5, 1).has_value());  // inside the spill: it shrinks
    EXPECT_EQ(wb.sheet("sheet1")->content.spills.begin()->second.rows, 2u);
    ASSERT_TRUE(delete_cols(wb, 2, 1).has_value());  // the anchor's column: the record goes
    EXPECT_TRUE(wb.sheet("sheet1")->content.spills.empty());
}

TEST(StructuralNames, WorkbookAndSheetScopeNames) {
    Workbook wb = two_sheets();
    wb.workbook_names = {{"plain", "$A$1:$A$10"}, {"onedit", "Sheet2!$A$1:$A$10"}, {"other", "Sheet1!$A$5"}};
    wb.sheet_mut("sheet2")->scope_names = {{"local", "$A$1:$A$10"}};
    wb.sheet_mut("sheet1")->scope_names = {{"local", "$A$1:$A$10"}};
    ASSERT_TRUE(insert_rows_on_sheet(wb, "sheet2", 3, 2).has_value());
    EXPECT_EQ(wb.workbook_names["plain"], "$A$1:$A$10");
    EXPECT_EQ(wb.workbook_names["onedit"], "Sheet2!$A$1:$A$12");
    EXPECT_EQ(wb.workbook_names["other"], "Sheet1!$A$5");
    EXPECT_EQ(wb.sheet("sheet2")->scope_names.at("local"), "$A$1:$A$12");
    EXPECT_EQ(wb.sheet("sheet1")->scope_names.at("local"), "$A$1:$A$10");
}

TEST(StructuralFamilies, MergesHiddenStylesHeightsWidths) {
    Workbook wb;
    Sheet& s = *wb.sheet_mut("sheet1");
    s.merged = {rect(3, 1, 6, 2), rect(7, 1, 12, 2), rect(5, 3, 6, 4), rect(4, 5, 5, 5), rect(20, 1, 20, 1)};
    s.visibility = SheetVisibility{{Interval{10, 11}, Interval{5, 8}}, {Interval{2, 3}}};
    s.style_copies = {{{2, 1}, {6, 1}}, {{3, 1}, {1, 1}}, {{9, 1}, {2, 1}}};
    s.number_formats = {{{9, 1}, "0.00"}};
    s.row_heights = {{4, 10.0}, {9, 30.0}};
    s.column_widths = {reader::ColumnWidth{2, 4, 9.5}};
    s.row_styles = {{9, 3}};
    ASSERT_TRUE(delete_rows(wb, 5, 4).has_value());
    const Sheet& a = *wb.sheet("sheet1");
    // Rows 3-6 -> 3-4; 7-12 -> 5-8; 5-6 dropped; 4-5 of one column -> one cell, dropped; a
    // one-cell merge read from a file disappears at any edit.
    EXPECT_EQ(a.merged, (std::vector<reader::CellRect>{rect(3, 1, 4, 2), rect(5, 1, 8, 2)}));
    EXPECT_EQ(a.visibility->hidden_rows, (std::vector<Interval>{Interval{6, 7}}));
    EXPECT_EQ(a.visibility->hidden_cols, (std::vector<Interval>{Interval{2, 3}}));
    // A style copy whose source lies in the deleted band is dropped though its target survives.
    EXPECT_EQ(a.style_copies, (std::map<CellCoord, CellCoord>{{{3, 1}, {1, 1}}, {{5, 1}, {2, 1}}}));
    EXPECT_EQ(a.number_formats, (std::map<CellCoord, std::string>{{{5, 1}, "0.00"}}));
    EXPECT_EQ(a.row_heights, (std::map<uint32_t, double>{{4, 10.0}, {5, 30.0}}));
    EXPECT_EQ(a.row_styles, (std::map<uint32_t, uint32_t>{{5, 3}}));
    EXPECT_EQ(a.column_widths, (std::vector<reader::ColumnWidth>{reader::ColumnWidth{2, 4, 9.5}}));

    // Insertions: inside a hidden run it grows; column widths grow with columns inserted inside.
    Workbook w2;
    Sheet& t = *w2.sheet_mut("sheet1");
    t.visibility = SheetVisibility{{Interval{4, 6}}, {}};
    t.merged = {rect(3, 1, 6, 1)};
    t.column_widths = {reader::ColumnWidth{2, 4, 9.5}};
    ASSERT_TRUE(insert_rows(w2, 5, 2).has_value());
    EXPECT_EQ(w2.sheet("sheet1")->visibility->hidden_rows, (std::vector<Interval>{Interval{4, 8}}));
    EXPECT_EQ(w2.sheet("sheet1")->merged, (std::vector<reader::CellRect>{rect(3, 1, 8, 1)}));
    ASSERT_TRUE(insert_cols(w2, 3, 2).has_value());
    EXPECT_EQ(w2.sheet("sheet1")->column_widths, (std::vector<reader::ColumnWidth>{reader::ColumnWidth{2, 6, 9.5}}));
    EXPECT_EQ(w2.sheet("sheet1")->visibility->hidden_rows, (std::vector<Interval>{Interval{4, 8}}));
}

// Row grouping follows the edits as a spreadsheet program moves its groups (the insertions
// at 13 and the deletions were checked against LibreOffice): rows inserted inside a group join
// it at the depth of the groups around them, rows inserted at a group's first row or just below
// its last stay outside it, and a deletion takes its rows out of every group.
TEST(StructuralFamilies, OutlineGroupsFollowRowEdits) {
    using S = reader::OutlineSpan;
    // Rows 5-8 at level 1; rows 12-15 a level-1 group holding the level-2 group 13-14.
    const std::vector<S> source{S{5, 8, 1}, S{12, 12, 1}, S{13, 14, 2}, S{15, 15, 1}};
    struct Case {
        const char* name;
        StructuralEdit edit;
        std::vector<S> expected;
    };
    const Case cases[] = {
        {"inside the outer group, above the inner one", ins(13, 1), {S{5, 8, 1}, S{12, 13, 1}, S{14, 15, 2}, S{16, 16, 1}}},
        {"inside both groups", ins(14, 2), {S{5, 8, 1}, S{12, 12, 1}, S{13, 16, 2}, S{17, 17, 1}}},
        {"at a group's first row", ins(5, 1), {S{6, 9, 1}, S{13, 13, 1}, S{14, 15, 2}, S{16, 16, 1}}},
        {"inside a group", ins(6, 1), {S{5, 9, 1}, S{13, 13, 1}, S{14, 15, 2}, S{16, 16, 1}}},
        {"just below a group", ins(9, 1), {S{5, 8, 1}, S{13, 13, 1}, S{14, 15, 2}, S{16, 16, 1}}},
        {"deleted inside a group", del(6, 2), {S{5, 6, 1}, S{10, 10, 1}, S{11, 12, 2}, S{13, 13, 1}}},
        {"deleted over a group's start", del(10, 3), {S{5, 8, 1}, S{10, 11, 2}, S{12, 12, 1}}},
        {"deleted whole", del(12, 4), {S{5, 8, 1}}},
        {"nothing moved", ins(20, 0), source},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shift_outline_spans(source, Axis::Rows, c.edit), c.expected) << c.name;

    // Through the column edits of a workbook, with the collapsed mark of the summary column.
    Workbook wb;
    Sheet& s = *wb.sheet_mut("sheet1");
    s.outline.columns = {S{3, 4, 1}};
    s.outline.collapsed_columns = {reader::IndexSpan{5, 5}};
    s.outline.rows = {S{2, 3, 1}};
    ASSERT_TRUE(insert_cols(wb, 1, 2).has_value());
    EXPECT_EQ(wb.sheet("sheet1")->outline.columns, (std::vector<S>{S{5, 6, 1}}));
    EXPECT_EQ(wb.sheet("sheet1")->outline.collapsed_columns, (std::vector<reader::IndexSpan>{{7, 7}}));
    EXPECT_EQ(wb.sheet("sheet1")->outline.rows, (std::vector<S>{S{2, 3, 1}}));
    // A copied sheet keeps its grouping.
    ASSERT_TRUE(wb.copy_sheet("sheet1", "Copy").has_value());
    EXPECT_EQ(wb.sheet("copy")->outline, wb.sheet("sheet1")->outline);
    ASSERT_TRUE(delete_cols(wb, 5, 3).has_value());
    EXPECT_TRUE(wb.sheet("sheet1")->outline.columns.empty());
    EXPECT_TRUE(wb.sheet("sheet1")->outline.collapsed_columns.empty());
}

TEST(StructuralFamilies, ValidationsAutofilterSpecialCells) {
    Workbook wb;
    Sheet& s = *wb.sheet_mut("sheet1");
    reader::DataValidationRule keep, gone, shrink;
    keep.sqref = {rect(1, 1, 2, 1)};
    gone.sqref = {rect(5, 3, 10, 3)};
    shrink.sqref = {rect(5, 3, 10, 3), rect(1, 5, 1, 5)};
    s.data_validations = {keep, gone, shrink};
    s.conditional_format_areas = {{rect(6, 1, 7, 1)}, {rect(2, 2, 12, 2), rect(5, 5, 5, 5)}};
    s.comment_cells = {{5, 1}, {11, 2}};
    ASSERT_TRUE(delete_rows(wb, 5, 6).has_value());
    const Sheet& a = *wb.sheet("sheet1");
    ASSERT_EQ(a.data_validations.size(), 2u);
    EXPECT_FALSE(a.data_validations[0].sqref_moved);
    EXPECT_EQ(a.data_validations[1].sqref, (std::vector<reader::CellRect>{rect(1, 5, 1, 5)}));
    EXPECT_TRUE(a.data_validations[1].sqref_moved);
    EXPECT_TRUE(a.validations_edited);
    // A list whose areas were all deleted stays, empty: the writer pairs lists by position.
    EXPECT_EQ(a.conditional_format_areas, (std::vector<std::vector<reader::CellRect>>{{}, {rect(2, 2, 6, 2)}}));
    EXPECT_EQ(a.comment_cells, (std::set<CellCoord>{{5, 2}}));

    // Deleting column B from an autofilter over A1:D20: colId 1 dropped, colId 3 becomes 2.
    Workbook f;
    reader::AutoFilterDef af;
    af.ref = rect(1, 1, 20, 4);
    reader::FilterColumn c1, c3;
    c1.col_offset = 1;
    c3.col_offset = 3;
    af.columns = {c1, c3};
    f.sheet_mut("sheet1")->autofilter = af;
    ASSERT_TRUE(delete_rows(f, 30, 2).has_value());
    EXPECT_FALSE(f.sheet("sheet1")->autofilter_edited);
    ASSERT_TRUE(delete_cols(f, 2, 1).has_value());
    const auto& got = *f.sheet("sheet1")->autofilter;
    EXPECT_EQ(got.ref, rect(1, 1, 20, 3));
    ASSERT_EQ(got.columns.size(), 1u);
    EXPECT_EQ(got.columns[0].col_offset, 2u);
    EXPECT_TRUE(got.columns[0].col_offset_moved);
    EXPECT_TRUE(f.sheet("sheet1")->autofilter_edited);
    ASSERT_TRUE(delete_cols(f, 1, 3).has_value());
    EXPECT_FALSE(f.sheet("sheet1")->autofilter.has_value());
}

namespace {

reader::TableDef table(std::string name, reader::CellRect ref, std::vector<std::string> cols) {
    reader::TableDef t;
    t.name = t.display_name = std::move(name);
    t.ref = ref;
    for (auto& c : cols) t.columns.push_back(reader::TableColumn{std::nullopt, c, std::nullopt, std::nullopt, std::nullopt});
    return t;
}

std::vector<std::string> edits_of(const reader::TableDef& t) {
    std::vector<std::string> out;
    for (const auto& e : t.pending_edits) {
        std::visit([&](const auto& op) {
            using T = std::decay_t<decltype(op)>;
            std::string s;
            if constexpr (std::is_same_v<T, reader::TableEditOp::SetRef>) s = "ref " + reader::format_merge_ref(op.ref);
            else if constexpr (std::is_same_v<T, reader::TableEditOp::SetAutoFilterRef>) s = "af " + reader::format_merge_ref(op.ref);
            else if constexpr (std::is_same_v<T, reader::TableEditOp::ClearFilterColumn>) s = "clear " + std::to_string(op.column_offset);
            else if constexpr (std::is_same_v<T, reader::TableEditOp::SetFilterColumn>) s = "set " + std::to_string(op.column_offset);
            else if constexpr (std::is_same_v<T, reader::TableEditOp::DropTotalsRow>) s = "no totals";
            else if constexpr (std::is_same_v<T, reader::TableEditOp::RemoveColumn>) s = "remove " + op.name;
            else if constexpr (std::is_same_v<T, reader::TableEditOp::AddColumn>) s = "add " + op.name + "@" + std::to_string(op.position.value_or(999));
            else s = "other";
            out.push_back(s);
        }, e.op);
    }
    return out;
}

std::vector<std::string> names_of(const reader::TableDef& t) {
    std::vector<std::string> out;
    for (const auto& c : t.columns) out.push_back(c.name);
    return out;
}

}  // namespace

TEST(StructuralTables, RangesAndQueuedEdits) {
    Workbook wb;
    Sheet& s = *wb.sheet_mut("sheet1");
    s.tables = {table("T1", rect(1, 1, 10, 4), {"a", "b", "c", "d"}), table("T2", rect(1, 6, 5, 6), {"x"}),
                table("T3", rect(20, 1, 30, 2), {"p", "q"})};
    s.tables[0].part_path = "xl/tables/table1.xml";
    ASSERT_TRUE(delete_rows(wb, 3, 2).has_value());
    // A1:D10 without rows 3-4 becomes A1:D8; every table gets a set-range edit.
    ASSERT_EQ(wb.sheet("sheet1")->tables.size(), 3u);
    EXPECT_EQ(wb.sheet("sheet1")->tables[0].ref, rect(1, 1, 8, 4));
    EXPECT_EQ(wb.sheet("sheet1")->tables[1].ref, rect(1, 6, 3, 6));
    EXPECT_EQ(edits_of(wb.sheet("sheet1")->tables[2]), (std::vector<std::string>{"ref A18:B28"}));
    // F1:F3 with column F deleted is removed and queues nothing.
    ASSERT_TRUE(delete_cols(wb, 6, 1).has_value());
    ASSERT_EQ(wb.sheet("sheet1")->tables.size(), 2u);
    EXPECT_EQ(wb.sheet("sheet1")->tables[1].name, "T3");
    // A deleted header row deletes its table; a loaded one's part is listed for the save.
    ASSERT_TRUE(delete_rows(wb, 1, 1).has_value());
    ASSERT_EQ(wb.sheet("sheet1")->tables.size(), 1u);
    EXPECT_EQ(wb.sheet("sheet1")->tables[0].name, "T3");
    EXPECT_EQ(wb.sheet("sheet1")->removed_table_parts, (std::vector<std::string>{"xl/tables/table1.xml"}));

    // Filter columns of a table's autofilter follow a column deletion; a dropped one is cleared.
    Workbook f;
    reader::TableDef t = table("T", rect(1, 1, 10, 4), {"a", "b", "c", "d"});
    t.auto_filter_ref = rect(1, 1, 10, 4);
    reader::FilterColumn c1, c3;
    c1.col_offset = 1;
    c3.col_offset = 3;
    t.autofilter_columns = {c1, c3};
    f.sheet_mut("sheet1")->tables = {t};
    ASSERT_TRUE(delete_cols(f, 2, 1).has_value());
    const auto& got = f.sheet("sheet1")->tables[0];
    EXPECT_EQ(edits_of(got), (std::vector<std::string>{"ref A1:C10", "af A1:C10", "clear 1", "clear 3", "set 2", "remove b"}));
    EXPECT_EQ(names_of(got), (std::vector<std::string>{"a", "c", "d"}));
}

TEST(StructuralTables, DeletedDataAndTotalsRows) {
    // T over A1:C7: header 1, data 2-6, totals 7 (a label and a function), its filter A1:C6.
    auto make = [] {
        Workbook wb;
        reader::TableDef t = table("T", rect(1, 1, 7, 3), {"a", "b", "c"});
        t.totals_row_count = 1;
        t.columns[0].totals_row_label = "Total";
        t.columns[1].totals_row_function = "sum";
        t.auto_filter_ref = rect(1, 1, 6, 3);
        wb.sheet_mut("sheet1")->tables = {t};
        return wb;
    };
    struct Case {
        bool insert;
        uint32_t at, count;
        reader::CellRect ref, filter;
        uint32_t totals;
        std::vector<std::string> edits;
    };
    const Case cases[] = {
        // Some data rows: the table and its filter shrink, the totals row stays.
        {false, 3, 2, rect(1, 1, 5, 3), rect(1, 1, 4, 3), 1, {"ref A1:C5", "af A1:C4"}},
        // The totals row: none left.
        {false, 7, 1, rect(1, 1, 6, 3), rect(1, 1, 6, 3), 0, {"no totals", "ref A1:C6", "af A1:C6"}},
        // Data and totals rows together.
        {false, 6, 3, rect(1, 1, 5, 3), rect(1, 1, 5, 3), 0, {"no totals", "ref A1:C5", "af A1:C5"}},
        // Every data row: one stays, below the header; the totals row moved up there is data.
        {false, 2, 5, rect(1, 1, 2, 3), rect(1, 1, 2, 3), 0, {"no totals", "ref A1:C2", "af A1:C2"}},
        // Rows inserted above the totals row are data rows: the filter grows with them.
        {true, 7, 2, rect(1, 1, 9, 3), rect(1, 1, 8, 3), 1, {"ref A1:C9", "af A1:C8"}},
    };
    for (const auto& c : cases) {
        Workbook wb = make();
        ASSERT_TRUE((c.insert ? insert_rows(wb, c.at, c.count) : delete_rows(wb, c.at, c.count)).has_value());
        ASSERT_EQ(wb.sheet("sheet1")->tables.size(), 1u) << c.at;
        const auto& t = wb.sheet("sheet1")->tables[0];
        EXPECT_EQ(t.ref, c.ref) << c.at;
        EXPECT_EQ(t.auto_filter_ref, c.filter) << c.at;
        EXPECT_EQ(t.totals_row_count, c.totals) << c.at;
        EXPECT_EQ(t.columns[1].totals_row_function.has_value(), c.totals > 0) << c.at;
        EXPECT_EQ(edits_of(t), c.edits) << c.at;
    }
    // Header and every row together, or the header alone: the table goes.
    for (auto [at, count] : {std::pair{1u, 7u}, std::pair{1u, 1u}}) {
        Workbook wb = make();
        ASSERT_TRUE(delete_rows(wb, at, count).has_value());
        EXPECT_TRUE(wb.sheet("sheet1")->tables.empty()) << count;
    }
}

TEST(StructuralTables, ColumnListsFollowColumnEdits) {
    Workbook wb;
    wb.sheet_mut("sheet1")->tables = {table("T", rect(2, 2, 6, 4), {"a", "Column1", "c"})};
    put(wb, "sheet1", 2, 2, Variant::str("a"));
    put(wb, "sheet1", 2, 3, Variant::str("Column1"));
    put(wb, "sheet1", 2, 4, Variant::str("c"));
    // Two columns inserted before column C join the list at their place with the first unused
    // names, written into the header row.
    ASSERT_TRUE(insert_cols(wb, 3, 2).has_value());
    const auto& t = wb.sheet("sheet1")->tables[0];
    EXPECT_EQ(t.ref, rect(2, 2, 6, 6));
    EXPECT_EQ(names_of(t), (std::vector<std::string>{"a", "Column2", "Column3", "Column1", "c"}));
    EXPECT_EQ(edits_of(t), (std::vector<std::string>{"ref B2:F6", "add Column2@1", "add Column3@2"}));
    EXPECT_EQ(value_at(wb, "sheet1", 2, 3), Variant::str("Column2"));
    EXPECT_EQ(value_at(wb, "sheet1", 2, 4), Variant::str("Column3"));
    EXPECT_EQ(value_at(wb, "sheet1", 2, 5), Variant::str("Column1"));
    // Inserting at the table's first column or after its last moves it without new columns.
    ASSERT_TRUE(insert_cols(wb, 2, 1).has_value());
    ASSERT_TRUE(insert_cols(wb, 8, 1).has_value());
    EXPECT_EQ(wb.sheet("sheet1")->tables[0].ref, rect(2, 3, 6, 7));
    EXPECT_EQ(wb.sheet("sheet1")->tables[0].columns.size(), 5u);
    // Deleting columns that straddle its edge removes those that were inside.
    ASSERT_TRUE(delete_cols(wb, 1, 4).has_value());
    EXPECT_EQ(names_of(wb.sheet("sheet1")->tables[0]), (std::vector<std::string>{"Column3", "Column1", "c"}));
    EXPECT_EQ(wb.sheet("sheet1")->tables[0].ref, rect(2, 1, 6, 3));

    // Without a header row nothing is written; the columns still join the list.
    Workbook h;
    reader::TableDef nt = table("N", rect(1, 1, 3, 2), {"x", "y"});
    nt.header_row_count = 0;
    h.sheet_mut("sheet1")->tables = {nt};
    ASSERT_TRUE(insert_cols(h, 2, 1).has_value());
    EXPECT_EQ(names_of(h.sheet("sheet1")->tables[0]), (std::vector<std::string>{"x", "Column1", "y"}));
    EXPECT_EQ(h.sheet("sheet1")->content.cells.size(), 0u);
}

TEST(StructuralTables, ReferencesToDeletedColumnsBecomeRef) {
    // Sales over A1:D3 (Item, Price, Qty, Total) with a column formula; formulas on another
    // sheet and a name read its columns. Deleting column D (Total) and then B (Price).
    Workbook wb = two_sheets();
    wb.sheet_mut("sheet1")->tables = {table("Sales", rect(1, 1, 3, 4), {"Item", "Price", "Qty", "Total"})};
    put_formula(wb, "sheet1", 2, 3, "=[@Price]*2");
    put_formula(wb, "sheet1", 5, 1, "=[@Qty]");  // outside the table: not a reference of it
    put_formula(wb, "sheet2", 1, 1, "=SUM(Sales[Total])");
    put_formula(wb, "sheet2", 2, 1, "=SUM(Sales[Qty])+COUNTA(Sales[#Headers])");
    put_formula(wb, "sheet2", 3, 1, "=SUM(Sales[[Price]:[Qty]])");
    wb.workbook_names["totals"] = "Sales[Total]";
    ASSERT_TRUE(delete_cols_on_sheet(wb, "sheet1", 4, 1).has_value());
    EXPECT_EQ(formula_at(wb, "sheet2", 1, 1), "=SUM(#REF!)");
    EXPECT_EQ(formula_at(wb, "sheet2", 2, 1), "=SUM(Sales[Qty])+COUNTA(Sales[#Headers])");
    EXPECT_EQ(wb.workbook_names["totals"], "#REF!");
    ASSERT_TRUE(delete_cols_on_sheet(wb, "sheet1", 2, 1).has_value());
    EXPECT_EQ(formula_at(wb, "sheet2", 3, 1), "=SUM(#REF!)");
    EXPECT_EQ(formula_at(wb, "sheet2", 2, 1), "=SUM(Sales[Qty])+COUNTA(Sales[#Headers])");
    EXPECT_EQ(formula_at(wb, "sheet1", 5, 1), "=[@Qty]");
    EXPECT_EQ(formula_at(wb, "sheet1", 2, 2), "=#REF!*2");
    // A column inserted inside the table changes no reference.
    ASSERT_TRUE(insert_cols_on_sheet(wb, "sheet1", 2, 1).has_value());
    EXPECT_EQ(formula_at(wb, "sheet2", 2, 1), "=SUM(Sales[Qty])+COUNTA(Sales[#Headers])");
}

TEST(StructuralTables, ReferencesToADeletedTableBecomeRef) {
    // Deleting Sales's header row deletes the table: every reference naming it, special items
    // and this-row references included, becomes #REF!; another table's and texts stay.
    Workbook wb = two_sheets();
    wb.sheet_mut("sheet1")->tables = {table("Sales", rect(1, 1, 3, 2), {"Item", "Qty"}),
                                      table("Codes", rect(1, 4, 3, 4), {"Code"})};
    wb.sheet_mut("sheet1")->tables[1].ref = rect(5, 4, 7, 4);
    put_formula(wb, "sheet1", 2, 3, "=Sales[[#This Row],[Qty]]*2");
    put_formula(wb, "sheet2", 1, 1, "=SUM(Sales[Qty])+ROWS(Sales[#All])+COUNT(Codes[Code])");
    put_formula(wb, "sheet2", 2, 1, "=\"Sales[Qty]\"&sales[item]");
    wb.workbook_names["all"] = "Sales[#Data]";
    ASSERT_TRUE(delete_rows_on_sheet(wb, "sheet1", 1, 1).has_value());
    ASSERT_EQ(wb.sheet("sheet1")->tables.size(), 1u);
    EXPECT_EQ(formula_at(wb, "sheet1", 1, 3), "=#REF!*2");
    EXPECT_EQ(formula_at(wb, "sheet2", 1, 1), "=SUM(#REF!)+ROWS(#REF!)+COUNT(Codes[Code])");
    EXPECT_EQ(formula_at(wb, "sheet2", 2, 1), "=\"Sales[Qty]\"&#REF!");
    EXPECT_EQ(wb.workbook_names["all"], "#REF!");
}
