// Sheet identity and sheet operations: keys, tab order, add, copy, move, rename, remove.
#include <gtest/gtest.h>

#include "model/workbook.hpp"

using namespace korvane;
using namespace korvane::model;
using types::CellContent;
using types::Variant;

namespace {

Variant I(int64_t v) { return Variant::integer(v); }

// A workbook with the sheets Data (with a formula cell) and Other, Data active.
Workbook two_sheets() {
    Workbook wb;
    std::vector<reader::WorkbookSheet> recs(2);
    recs[0].name = "Data";
    recs[1].name = "Other";
    wb.populate_from_sheets(std::move(recs));
    return wb;
}

std::string formula_at(const Workbook& wb, std::string_view key, uint32_t r, uint32_t c) {
    const CellContent* cell = wb.sheet(key)->content.cells.find(r, c);
    return cell && cell->has_formula() ? cell->formula() : std::string("<none>");
}

// Replaces the whole cell, leaving its value Empty, and writes straight into the cell store, so
// even text that does not parse can be planted.
void put_formula(Workbook& wb, std::string_view key, uint32_t r, uint32_t c, std::string text) {
    wb.sheet_mut(key)->content.cells.set(r, c, CellContent(Variant(), std::move(text)));
}

}  // namespace

TEST(SheetIdentity, KeysIgnoreCaseAndIndexFollowsTabOrder) {
    Workbook wb;
    // nullopt appends after the last tab, while a number is a zero-based position. The sheets here
    // go in behind the sheet1 that a new workbook starts with.
    wb.ensure_sheet_at("Zeta", std::nullopt);
    wb.ensure_sheet_at("Alpha", std::nullopt);
    wb.ensure_sheet_at("\xC3\x84rger", 0);  // Ärger first
    // sheet_names() is sorted by key, not by tab: the lead byte C3 sorts after the ASCII letters,
    // so the sheet that is first in order() comes last here.
    EXPECT_EQ(wb.sheet_names(), (std::vector<std::string>{"alpha", "sheet1", "zeta", "\xC3\xA4rger"}));
    EXPECT_EQ(wb.order(), (std::vector<std::string>{"\xC3\xA4rger", "sheet1", "zeta", "alpha"}));
    EXPECT_EQ(*wb.resolve_sheet_key(std::string("ZETA")), "zeta");
    // Case folding has to reach beyond ASCII: the second byte goes from 84 to A4.
    EXPECT_EQ(*wb.resolve_sheet_key(std::string("\xC3\x84RGER")), "\xC3\xA4rger");
    EXPECT_EQ(wb.resolve_sheet_key(std::string("Nope")).error(), "Sheet 'Nope' not found");
    // Lookup by index counts from one: in sheet1's order the tabs are 1 ärger, 2 sheet1, 3 zeta, 4
    // alpha. So 0 is out of range, and so is 5.
    EXPECT_EQ(*wb.sheet_key_at_index(3), "zeta");
    for (int64_t bad : {0, 5, -1}) EXPECT_EQ(wb.sheet_key_at_index(bad).error(), "Sheet index " + std::to_string(bad) + " not found");
    EXPECT_EQ(wb.sheet_display_name("zeta"), "Zeta");
    EXPECT_EQ(wb.sheet_display_name("sheet1"), "sheet1");
    EXPECT_EQ(*wb.sheet_index("alpha", "Alpha"), 4);
}

TEST(SheetIdentity, VisibilityRules) {
    Workbook wb;
    wb.ensure_sheet_at("B", std::nullopt);
    // B is still visible, so this refusal comes from sheet1 being active and not from the
    // last-visible rule.
    EXPECT_EQ(wb.set_sheet_visibility("sheet1", SheetState::Hidden).error(), "Cannot hide the active worksheet");
    ASSERT_TRUE(wb.set_sheet_visibility("b", SheetState::Hidden));
    EXPECT_TRUE(wb.set_sheet_visibility("b", SheetState::VeryHidden));  // already hidden: no last-visible test
    ASSERT_TRUE(wb.set_sheet_visibility("b", SheetState::Visible));
    ASSERT_TRUE(wb.set_sheet_visibility("b", SheetState::Hidden));
    // A hidden sheet can be made active. That takes the active-sheet rule out of the way, and
    // hiding sheet1 now fails only because no visible sheet would be left.
    ASSERT_TRUE(wb.set_active_sheet("b"));
    EXPECT_EQ(wb.set_sheet_visibility("sheet1", SheetState::Hidden).error(),
              "Workbook must contain at least one visible worksheet");
}

TEST(SheetIdentity, SheetIdLookup) {
    Workbook wb;
    wb.sheet_mut("sheet1")->origin.sheet_id = "7";
    wb.ensure_sheet_at("B", std::nullopt);
    // The leading space is part of the id. Ids match exactly, so "8" finds nothing, yet an id of
    // blanks alone is refused as empty.
    wb.sheet_mut("b")->origin.sheet_id = " 8";
    EXPECT_EQ(*wb.sheet_name_for_id("7"), "sheet1");
    EXPECT_EQ(*wb.sheet_name_for_id(" 8"), "b");
    EXPECT_EQ(wb.sheet_name_for_id("8").error(), "sheetId '8' not found");
    EXPECT_EQ(wb.sheet_name_for_id("  ").error(), "sheetId must not be empty");
    wb.sheet_mut("b")->origin.sheet_id = "7";
    // An id held by two sheets is an error, not a match on the first one found.
    EXPECT_EQ(wb.sheet_name_for_id("7").error(), "sheetId '7' is duplicated");
    ASSERT_TRUE(wb.rename_sheet("sheet1", "Main"));
    // Takes the duplicate away again, so the next lookup shows that the id moved with the renamed
    // sheet to its new key.
    wb.sheet_mut("b")->origin.sheet_id = "9";
    EXPECT_EQ(*wb.sheet_name_for_id("7"), "main");
}

TEST(SheetOps, AddAndCopyCheckNames) {
    Workbook wb;
    // This key is held outside sheets(), but it still blocks its name in any case and counts
    // toward the sheet limit.
    wb.unmodelled_sheet_keys().insert("chart1");
    struct Case { const char* name; const char* error; };
    // Adding and copying must give the same message for each name. The last name has 3 * 10 + 2 =
    // 32 characters, one over the limit.
    const Case cases[] = {
        {"  ", "Sheet name must not be empty"},
        {"SHEET1", "Sheet 'SHEET1' already exists"},
        {"Chart1", "Sheet 'Chart1' already exists"},
        {"a/b", "worksheet name contains a forbidden character: a/b"},
        {"abcdefghijabcdefghijabcdefghij12", "worksheet name exceeds the 31-character limit: abcdefghijabcdefghijabcdefghij12"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wb.add_sheet(c.name, std::nullopt).error(), c.error);
        EXPECT_EQ(wb.copy_sheet("sheet1", c.name).error(), c.error);
    }
    EXPECT_EQ(wb.copy_sheet("nope", "x").error(), "Sheet 'nope' not found");
    // None of the refused calls may leave a sheet behind.
    EXPECT_EQ(wb.sheets().size(), 1u);
    // The unmodelled chart sheet counts toward the 4,096 sheets.
    for (int i = 2; i <= 4095; ++i) ASSERT_TRUE(wb.add_sheet("s" + std::to_string(i), std::nullopt));
    // sheet1 and s2 to s4095 make 4095 sheets, and chart1 makes 4096, so one more would be number
    // 4097.
    EXPECT_EQ(wb.add_sheet("one more", std::nullopt).error(), "workbook has too many sheets (4097; maximum is 4096)");
}

TEST(SheetOps, CopyClonesTablesUnderFreshNames) {
    Workbook wb;
    Sheet& src = *wb.sheet_mut("sheet1");
    src.content.cells.set(1, 1, CellContent(I(5)));
    reader::TableDef t;
    t.name = "Sales";
    t.display_name = "Sales";
    t.part_path = "xl/tables/table1.xml";
    src.tables.push_back(t);
    src.data_validations.emplace_back();
    src.is_protected = true;
    src.code_name = "Sheet1";
    wb.ensure_sheet_at("Other", std::nullopt);
    reader::TableDef t2 = t;
    // Takes the first free suffix in another case and on another sheet. Table names are unique
    // across the workbook whatever their case, so the copy of Sales must become Sales_3.
    t2.name = t2.display_name = "sales_2";
    wb.sheet_mut("other")->tables.push_back(t2);

    ASSERT_TRUE(wb.copy_sheet("Sheet1", "Copy"));
    const Sheet& c = *wb.sheet("copy");
    EXPECT_EQ(wb.order().back(), "copy");
    EXPECT_EQ(wb.active(), "sheet1");
    EXPECT_FALSE(c.is_protected);
    EXPECT_FALSE(c.code_name);
    EXPECT_FALSE(c.origin.sheet_id);
    EXPECT_EQ(c.origin.display_name, "Copy");
    // The source was given a validation but no autofilter change, so only the first of these flags
    // is raised on the copy.
    EXPECT_TRUE(c.validations_edited);
    EXPECT_FALSE(c.autofilter_edited);
    ASSERT_EQ(c.tables.size(), 1u);
    EXPECT_EQ(c.tables[0].name, "Sales_3");
    // The copied table must not keep the path of the source table's part.
    EXPECT_EQ(c.tables[0].part_path, "");
    // Independent cells.
    wb.sheet_mut("copy")->content.cells.set(1, 1, CellContent(I(6)));
    EXPECT_EQ(wb.sheet("sheet1")->content.cells.find(1, 1)->value, I(5));
}

TEST(SheetOps, AddedSheetNamesSkipTakenKeys) {
    Workbook wb;
    EXPECT_EQ(wb.next_added_sheet_name(), "Sheet2");
    wb.ensure_sheet_at("SHEET3", std::nullopt);
    EXPECT_EQ(wb.next_added_sheet_name(), "Sheet4");  // n = 3 is taken, whatever its case
    ASSERT_TRUE(wb.delete_sheet("sheet1"));
    // The number tried first fits the sheet count plus one: one sheet is left, so 2 is tried and
    // is free. The freed name Sheet1 is not reused.
    EXPECT_EQ(wb.next_added_sheet_name(), "Sheet2");
}

TEST(SheetOps, UndoKeepsTheRecordOfAStructuralEdit) {
    Workbook wb;
    wb.ensure_sheet_at("B", std::nullopt);
    ASSERT_TRUE(wb.set_cell_value(1, 1, Variant::integer(1)));
    ASSERT_TRUE(wb.move_sheet("B", 0));
    // value() unwraps the result: without it the assertion would pass on any call that returned no
    // error, even one that found nothing to undo.
    ASSERT_TRUE(wb.undo_edit().value());
    EXPECT_EQ(wb.order().front(), "b");  // the move itself is not undone
    EXPECT_TRUE(wb.structural_edit_made);
}

TEST(SheetOps, MoveSetsFlags) {
    Workbook wb;
    wb.ensure_sheet_at("B", std::nullopt);
    wb.ensure_sheet_at("C", std::nullopt);
    ASSERT_TRUE(wb.move_sheet("C", 0));
    EXPECT_EQ(wb.order(), (std::vector<std::string>{"c", "sheet1", "b"}));
    // A position past the end is clamped to the last tab.
    ASSERT_TRUE(wb.move_sheet("c", 99));
    EXPECT_EQ(wb.order(), (std::vector<std::string>{"sheet1", "b", "c"}));
    EXPECT_TRUE(wb.sheet_order_changed);
    EXPECT_TRUE(wb.structural_edit_made);
    EXPECT_EQ(wb.move_sheet("x", 0).error(), "Sheet 'x' not found");
    // A later rename does not lift the refusal the move caused.
    ASSERT_TRUE(wb.rename_sheet("b", "B2"));
    EXPECT_FALSE(wb.structural_edit_waiver);
}

TEST(SheetOps, RenameRewritesFormulasNamesAndMovesEverything) {
    Workbook wb = two_sheets();
    // Covers a bare reference, a quoted one and one without a sheet, which must stay as it is.
    put_formula(wb, "other", 1, 1, "=Data!A1+'Data'!B2+A1");
    put_formula(wb, "data", 2, 2, "=SUM(Data!A1:A3)");
    put_formula(wb, "other", 3, 3, "=Data!A1+(");  // does not parse: kept
    wb.workbook_names["total"] = "Data!$A$1";
    wb.sheet_mut("other")->scope_names["local"] = "Data!$B$1";
    wb.sheet_mut("data")->number_formats[{1, 1}] = "0.00";
    wb.sheet_mut("data")->code_name = "Sheet9";

    struct Step { const char* from; const char* to; const char* other_a1; const char* error; };
    // The steps run in order on one workbook, each starting from the name the last successful one
    // left. A refused step changes nothing, so MY DATA is still there for the final one. Quotes
    // appear when the new name has a space and go again with Final.
    const Step steps[] = {
        {"Data", "My Data", "='My Data'!A1+'My Data'!B2+A1", nullptr},
        {"my data", "MY DATA", "='MY DATA'!A1+'MY DATA'!B2+A1", nullptr},  // case only
        {"MY DATA", "Other", nullptr, "Sheet 'Other' already exists"},
        {"MY DATA", "  ", nullptr, "Sheet name must not be empty"},
        {"gone", "x", nullptr, "Sheet 'gone' not found"},
        {"MY DATA", "Final", "=Final!A1+Final!B2+A1", nullptr},
    };
    for (const auto& s : steps) {
        auto r = wb.rename_sheet(s.from, s.to);
        if (s.error) {
            EXPECT_EQ(r.error(), s.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(formula_at(wb, "other", 1, 1), s.other_a1);
    }
    EXPECT_EQ(formula_at(wb, "other", 3, 3), "=Data!A1+(");
    // A sheet's references to itself are rewritten too, and its cells are found under the new key.
    EXPECT_EQ(formula_at(wb, "final", 2, 2), "=SUM(Final!A1:A3)");
    EXPECT_EQ(wb.workbook_names["total"], "Final!$A$1");
    EXPECT_EQ(wb.sheet("other")->scope_names.at("local"), "Final!$B$1");
    EXPECT_EQ(wb.active(), "final");
    EXPECT_EQ(wb.order(), (std::vector<std::string>{"final", "other"}));
    EXPECT_EQ(wb.sheet("final")->number_formats.at({1, 1}), "0.00");
    EXPECT_EQ(wb.sheet("final")->code_name, "Sheet9");
    EXPECT_EQ(wb.sheet_display_name("final"), "Final");
    // The chain Data, My Data, MY DATA, Final folds into one entry, from the first key to the
    // latest display name, with no entries for the names between.
    EXPECT_EQ(wb.sheet_rename_map, (std::map<std::string, std::string>{{"data", "Final"}}));
    EXPECT_TRUE(wb.structural_edit_made);
    // Renames alone keep the waiver, whereas a move or a deletion leaves it false.
    EXPECT_TRUE(wb.structural_edit_waiver);

    wb.set_protected("final", true);
    EXPECT_EQ(wb.rename_sheet("Final", "X").error(), "Cannot rename: sheet 'Final' is protected");
}

TEST(SheetOps, RemovingSheets) {
    Workbook wb;
    wb.ensure_sheet_at("B", std::nullopt);
    wb.ensure_sheet_at("C", std::nullopt);
    wb.set_protected("c", true);
    // Protection blocks deletion, so it has to be lifted below before this sheet can go.
    EXPECT_EQ(wb.delete_sheet("C").error(), "Cannot edit: sheet 'C' is protected");
    EXPECT_EQ(wb.delete_sheet("nope").error(), "Sheet 'nope' not found");
    ASSERT_TRUE(wb.set_active_sheet("b"));
    ASSERT_TRUE(wb.delete_sheet("B"));  // the active sheet: the next one in tab order takes over
    EXPECT_EQ(wb.active(), "c");
    wb.set_protected("c", false);
    ASSERT_TRUE(wb.delete_sheet("c"));  // the last in tab order: the one before takes over
    EXPECT_EQ(wb.active(), "sheet1");
    // Only sheet1 is left, and the refusal leaves it in place, as the tab order at the end shows.
    EXPECT_EQ(wb.delete_sheet("sheet1").error(), "Workbook must contain at least one visible worksheet");
    EXPECT_TRUE(wb.structural_edit_made);
    EXPECT_FALSE(wb.structural_edit_waiver);
    EXPECT_EQ(wb.order(), std::vector<std::string>{"sheet1"});
}
