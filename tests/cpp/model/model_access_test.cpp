// Loading records into the model, defined names, range addressing, searches and iteration,
// styles and hidden rows and columns.
#include <gtest/gtest.h>

#include "base/unicode.hpp"
#include "model/workbook.hpp"
#include "xml/attrs.hpp"

using namespace korvane;
using namespace korvane::model;
using types::CellContent;
using types::Variant;

namespace {

Variant I(int64_t v) { return Variant::integer(v); }

// Leaving out the third argument gives a declaration with no sheet index, which loads as a
// workbook-wide name. A number ties the name to a sheet by its zero-based position among the
// loaded records.
reader::XlsxDefinedName decl(std::string name, std::string text, std::optional<uint64_t> sheet = std::nullopt) {
    return reader::XlsxDefinedName{std::move(name), sheet, std::move(text)};
}

}  // namespace

TEST(Loading, RecordsBecomeSheetsAndCells) {
    std::vector<reader::WorkbookSheet> recs(3);
    recs[0].name = "Hidden First";
    recs[0].state = "hidden";
    recs[0].sheet_id = "4";
    recs[0].cells.set({1, 1}, I(1));
    recs[0].formulas.set({1, 1}, "A2+1");
    recs[0].formulas.set({3, 2}, "NOW()");  // a formula without a cached value
    // The pair is an interval with both ends included, so {3, 9} has to come back from the row
    // query below as seven separate rows.
    recs[0].hidden_rows.push_back({3, 9});
    recs[1].name = "Data";
    recs[1].state = "veryHidden";
    recs[1].cells.set({2, 2}, Variant::str("x"));
    recs[2].name = "DATA";  // the same key: cells join, other tables replace
    recs[2].cells.set({5, 5}, I(5));
    recs[2].row_heights[2] = 30.0;
    Workbook wb;
    auto keys = wb.populate_from_sheets(std::move(recs));
    // One key comes back per record, in record order, so the two records that share a sheet repeat
    // "data". The sheet order lists that key once.
    EXPECT_EQ(keys, (std::vector<std::string>{"hidden first", "data", "data"}));
    EXPECT_EQ(wb.order(), (std::vector<std::string>{"hidden first", "data"}));
    // The first sheet becomes active although its state is hidden; loading does not skip ahead to
    // a visible one.
    EXPECT_EQ(wb.active(), "hidden first");
    EXPECT_FALSE(wb.has_sheet("sheet1"));
    const CellContent* a1 = wb.cells().find(1, 1);
    ASSERT_TRUE(a1 && a1->has_formula());
    EXPECT_EQ(a1->formula(), "A2+1");
    EXPECT_EQ(a1->value, I(1));
    // The formula in B3 had no entry in the cells table, so the load has to create the cell
    // itself, with an Empty value.
    const CellContent* b3 = wb.cells().find(3, 2);
    ASSERT_TRUE(b3 && b3->has_formula());
    EXPECT_TRUE(b3->value.is_empty());
    EXPECT_EQ(*wb.sheet_state("Hidden First"), SheetState::Hidden);
    // One dereference takes the answer for the sheet; what remains is still an optional, because a
    // sheet can exist without an id.
    EXPECT_EQ(*wb.sheet_id("hidden first"), std::optional<std::string>("4"));
    EXPECT_EQ(wb.hidden_rows_on_sheet("hidden first"), (std::vector<uint32_t>{3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(wb.get_sheet_cells("data")->size(), 2u);
    EXPECT_EQ(wb.row_height_on_sheet("data", 2), 30.0);
    // Both spellings fold to the key "data", and the later record's spelling is the one kept for
    // display.
    EXPECT_EQ(wb.sheet_display_name("data"), "DATA");
    // Two cells on each sheet: A1 and the formula-only B3 on the first, B2 and E5 on the joined
    // one. A formula without a value therefore counts as stored.
    EXPECT_EQ(wb.stored_cell_total(), 4u);
}

TEST(Loading, DefinedNamesThatFormulasCanRead) {
    Workbook wb;
    std::vector<reader::WorkbookSheet> recs(1);
    recs[0].name = "Data";
    wb.populate_from_sheets(std::move(recs));
    // Names are keyed in lower case and the text is kept without surrounding blanks or leading
    // equals signs, so " ==5 " becomes "5". "Total" and "TOTAL" share a key and the later
    // declaration wins, giving $A$2. The external reference and the two-area list are the ones
    // that do not make it into the map.
    wb.load_simple_defined_names_from_decls({
        decl("Sum3", "=SUM(A1:A3)"),
        decl("Broken", "#REF!"),
        decl("Quoted", "\"text\""),
        decl("Five", " ==5 "),
        decl("Area", "Sheet1!$A$1:$B$2"),
        decl("Expr", "Sheet1!A1+1"),
        decl("Plain", "B2:C3"),
        decl("Total", "Data!$A$1"),
        decl("Local", "Data!$B$1", 0),
        decl("Far", "Data!$C$1", 5),
        decl("TOTAL", "Data!$A$2"),
        decl("Outside", "[1]Data!$A$1"),
        decl("Areas", "Data!$A$1,Data!$C$1"),
    });
    // Every text a formula can read is kept (a calculation, an error, a constant); one that does
    // not parse is left out.
    EXPECT_EQ(wb.workbook_names, (std::map<std::string, std::string>{
                                     {"sum3", "SUM(A1:A3)"}, {"broken", "#REF!"}, {"quoted", "\"text\""},
                                     {"five", "5"}, {"area", "Sheet1!$A$1:$B$2"}, {"expr", "Sheet1!A1+1"},
                                     {"plain", "B2:C3"}, {"total", "Data!$A$2"}}));
    // Index 0 is the one loaded sheet, so "Local" lands in that sheet's own names and stays out of
    // the workbook map. "Far" points at index 5, which does not exist, and appears in neither map.
    EXPECT_EQ(wb.sheet("data")->scope_names, (std::map<std::string, std::string>{{"local", "Data!$B$1"}}));
}

TEST(Loading, SheetNamedRanges) {
    Workbook wb;
    // The bytes spell a capital A with diaeresis in UTF-8. The first case looks the sheet up in
    // all capitals and the check after the loop uses the lower-case letter, so key folding must
    // reach beyond ASCII.
    wb.ensure_sheet_at("\xC3\x84rger", std::nullopt);
    struct Case { const char* sheet; const char* name; const char* address; const char* error; };
    const Case cases[] = {
        {"\xC3\x84RGER", "Spot", "A1:B2", nullptr},  // found by the sheet-key rule
        {"Nope", "x", "A1", "Sheet 'Nope' not found"},
        {"sheet1", "  ", "A1", "named range name must not be empty"},
        {"sheet1", "x", "A1:B2:C3", "invalid named range address: A1:B2:C3"},
        {"sheet1", "x", "", "invalid named range address: "},
    };
    // All cases run on the same workbook. The messages quote the sheet name and address exactly as
    // passed in, which is why an empty address leaves the text ending after the colon and space.
    for (const auto& c : cases) {
        auto r = wb.set_sheet_named_range(c.sheet, c.name, c.address);
        if (c.error) EXPECT_EQ(r.error(), c.error);
        else EXPECT_TRUE(r);
    }
    EXPECT_EQ(wb.sheet("\xC3\xA4rger")->scope_names.at("spot"), "A1:B2");
    // The flag is read once after all cases, so this shows that it ends up set, not which call set
    // it.
    EXPECT_TRUE(wb.full_recalc_required);
}

// The extension is judged before the file is read: the .xls path does not exist either, yet the
// error speaks of the format. File name and path are recorded even though the load fails, so
// callers must not take them as proof of a loaded book.
TEST(Loading, FailuresAndCodeNamesOutsidePackages) {
    Workbook wb;
    EXPECT_EQ(wb.load_workbook_file("/nonexistent/book.xls").error(),
              "unsupported input extension; use .xlsx, .xlsm, or .ods");
    EXPECT_EQ(wb.workbook_file_name, "book.xls");
    EXPECT_EQ(wb.source_path, "/nonexistent/book.xls");
    auto missing = wb.load_workbook_file("/nonexistent/book.ODS");
    ASSERT_FALSE(missing);
    // Searching backwards from position 0 is a starts-with test. The rest of the message is left
    // unchecked, and reaching this error at all shows that the upper-case extension was accepted.
    EXPECT_EQ(missing.error().rfind("cannot read '/nonexistent/book.ODS': ", 0), 0u) << missing.error();
    // Succeeds for an .ods path that does not exist, so this format must return before any attempt
    // to open the file.
    EXPECT_TRUE(wb.load_sheet_code_names("/nonexistent/book.ods"));
    EXPECT_TRUE(wb.has_sheet("sheet1"));
}

// The value comes back raw, with entities such as &amp; left undecoded. A name matches only as a
// whole, so neither a prefixed x:codeName nor mycodeName counts. An unquoted value is passed over
// and the search goes on to a later quoted one, while a quote that is not closed gives no value.
TEST(Loading, XmlAttributeValues) {
    struct Case { const char* text; const char* name; std::optional<std::string> want; };
    const Case cases[] = {
        {"<sheetPr codeName=\"Sheet1\">", "codeName", "Sheet1"},
        {"<sheetPr codeName = 'A&amp;B'/>", "codeName", "A&amp;B"},
        {"<sheetPr x:codeName=\"no\" codeName=\"yes\"/>", "codeName", "yes"},
        {"<sheetPr mycodeName=\"no\"/>", "codeName", std::nullopt},
        {"<sheetPr codeName=\"open", "codeName", std::nullopt},
        {"<sheetPr codeName/>", "codeName", std::nullopt},
        {"<sheetPr codeName=x codeName=\"y\"/>", "codeName", "y"},
    };
    for (const auto& c : cases) EXPECT_EQ(korvane::reader::xml_attr_raw(c.text, c.name), c.want) << c.text;
}

TEST(RangeAddressing, TextToRectangles) {
    Workbook wb;
    // Written straight into the map, so the key has to be lower case already; the lookups fold
    // "SPOT" and "Spot" to it.
    wb.workbook_names["spot"] = "B2:C3";
    struct Case { const char* text; std::optional<std::vector<Rect>> want; };
    // A Rect lists first row, first column, last row, last column. AB is column 1 * 26 + 2 = 28,
    // so "AB$3" gives {3, 28, 3, 28}. Reversed corners are put in order, and one empty piece
    // between or after commas fails the whole list instead of being dropped.
    const Case cases[] = {
        {"A1:B2,D4", std::vector<Rect>{{1, 1, 2, 2}, {4, 4, 4, 4}}},
        {"$A$1", std::vector<Rect>{{1, 1, 1, 1}}},
        {"AB$3", std::vector<Rect>{{3, 28, 3, 28}}},
        {"B2:A1", std::vector<Rect>{{1, 1, 2, 2}}},
        {"A1,,B2", std::nullopt},
        {"A1,", std::nullopt},
        {"SPOT", std::vector<Rect>{{2, 2, 3, 3}}},
        {"nothing", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(wb.resolve_multi_area_addr(c.text), c.want) << c.text;
    auto one = wb.resolve_range_addr("Spot");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->second, (CellCoord{3, 3}));
    // The free function has no workbook to look names up in, so it fails on text that the member
    // function above resolves.
    EXPECT_FALSE(parse_multi_area_addr("spot"));
}

// A defined name that is a reference resolves to its own sheet; the active-sheet answers give
// its rectangles only when that sheet is active. Names that are no reference resolve to nothing.
TEST(RangeAddressing, DefinedNamesResolveOnTheirSheet) {
    Workbook wb;
    // Adding a sheet leaves sheet1 active, which the plain "B2" case and the refusals after the
    // loop depend on.
    ASSERT_TRUE(wb.add_sheet("My Sheet", std::nullopt));
    wb.workbook_names["far"] = "'My Sheet'!$B$2:$C$3";
    wb.workbook_names["two"] = "'my sheet'!$A$1,'My Sheet'!$D$4";
    wb.workbook_names["here"] = "Sheet1!$A$1";
    // A RangeRef holds one sheet key for all its areas, so a definition spanning two sheets cannot
    // be expressed and resolves to nothing. In "two" the spellings differ but fold to the same
    // key, which is allowed.
    wb.workbook_names["mixed"] = "Sheet1!$A$1,'My Sheet'!$A$1";
    wb.workbook_names["gone"] = "Nope!$A$1";
    wb.workbook_names["rate"] = "0.2";
    wb.workbook_names["sum"] = "SUM(Sheet1!$A$1:$A$3)";
    // Without this entry "here" would give Sheet1!$A$1; with it the answer is C5, row 5 and column
    // 3.
    wb.sheet_mut("sheet1")->scope_names["here"] = "$C$5";  // the sheet's own name comes first
    struct Case { const char* text; std::optional<RangeRef> want; };
    const Case cases[] = {
        {"Far", RangeRef{"my sheet", {{2, 2, 3, 3}}}},
        {"TWO", RangeRef{"my sheet", {{1, 1, 1, 1}, {4, 4, 4, 4}}}},
        {"here", RangeRef{"sheet1", {{5, 3, 5, 3}}}},
        {"B2", RangeRef{"sheet1", {{2, 2, 2, 2}}}},
        {"mixed", std::nullopt},
        {"gone", std::nullopt},
        {"rate", std::nullopt},
        {"sum", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(wb.resolve_range_ref(c.text), c.want) << c.text;
    // The same name resolves in the loop above. It fails here because these calls return bare
    // rectangles, which would otherwise be taken for cells of the active sheet.
    EXPECT_FALSE(wb.resolve_multi_area_addr("far"));
    EXPECT_FALSE(wb.resolve_range_addr("far"));
    ASSERT_TRUE(wb.set_active_sheet("My Sheet"));
    EXPECT_EQ(wb.resolve_multi_area_addr("far"), (std::vector<Rect>{{2, 2, 3, 3}}));
    EXPECT_EQ(wb.resolve_range_addr("far")->second, (CellCoord{3, 3}));
    EXPECT_FALSE(wb.resolve_range_addr("two"));  // two areas have no single pair of corners
}

// Names defined after loading: the name is checked as a formula would read it, the definition
// is stored without its "=" and remembered as written for saving; a range gets its
// sheet-qualified absolute address.
TEST(DefinedNames, DefiningAWorkbookName) {
    Workbook wb;
    ASSERT_TRUE(wb.add_sheet("It's", std::nullopt));
    // XFE1 is one column past XFD and A1048577 one row past the last, so neither reads as a cell
    // address and both are allowed as names.
    for (const char* good : {"Rate", "Rate2", "_tmp", "\\x", "a.b", "XFE1", "A1048577", "Größe"}) {
        EXPECT_TRUE(wb.define_workbook_name(good, "=1")) << good;
        // The map key is the name with ASCII letters lowered, and the value keeps the spelling the
        // caller gave.
        EXPECT_EQ(wb.names_defined_since_load.at(unicode::ascii_lower(good)), good);
    }
    // R, c, R2, C3 and r1c1 are refused because they read as references in row-and-column
    // notation, and A1 and xfd1048576 because they are cell addresses in any letter case.
    for (const char* bad : {"", "A1", "xfd1048576", "r1c1", "R", "c", "R2", "C3", "1abc", "my name", "x!y", "a-b"}) {
        auto st = wb.define_workbook_name(bad, "=1");
        ASSERT_FALSE(st) << bad;
        EXPECT_EQ(st.error(), "Invalid name '" + std::string(bad) + "'");
    }
    EXPECT_FALSE(wb.define_workbook_name(std::string(256, 'n'), "=1"));
    // The last literal is split because a hex escape takes as many hex digits as follow it:
    // joined, \x01b would be the single character 0x1B instead of 0x01 followed by b.
    for (const char* bad : {"=", "", "=SUM(", "=\"a\x01" "b\""}) {
        auto st = wb.define_workbook_name("ok", bad);
        ASSERT_FALSE(st) << bad;
        EXPECT_EQ(st.error(), "Invalid definition for name 'ok'");
    }
    // A refused definition must leave no entry behind.
    EXPECT_FALSE(wb.workbook_names.contains("ok"));
    ASSERT_TRUE(wb.define_workbook_name("Rate", " =0.25"));
    EXPECT_EQ(wb.workbook_names.at("rate"), "0.25");
    // The apostrophe in the sheet name is doubled inside the quotes, each area repeats the sheet
    // prefix, and a one-cell area is written without a colon.
    ASSERT_TRUE(wb.define_workbook_name_for_range("Pair", RangeRef{"it's", {{2, 1, 2, 2}, {7, 3, 7, 3}}}));
    EXPECT_EQ(wb.workbook_names.at("pair"), "'It''s'!$A$2:$B$2,'It''s'!$C$7");
    // An area running from row 1 to the last row is written as a whole column, without row
    // numbers.
    ASSERT_TRUE(wb.define_workbook_name_for_range("Col", RangeRef{"sheet1", {{1, 3, types::kMaxRows, 3}}}));
    EXPECT_EQ(wb.workbook_names.at("col"), "sheet1!$C:$C");
    // Reading the generated text back must give the same key and areas, so quoting and parsing
    // have to stay in step.
    EXPECT_EQ(wb.resolve_range_ref("pair"), (RangeRef{"it's", {{2, 1, 2, 2}, {7, 3, 7, 3}}}));
}

TEST(RangeAddressing, AddressTextAndColumnLetters) {
    // Column letters have no zero digit: Z is 26, AA is 27, and 702 = 26 * 26 + 26 is ZZ, so 703
    // needs a third letter. Zero gives empty text instead of an error.
    const std::pair<uint32_t, const char*> letters[] = {{1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"},
                                                        {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}, {0, ""}};
    for (const auto& [n, text] : letters) EXPECT_EQ(column_letters(n), text);
    EXPECT_EQ(range_address({Rect{3, 2, 3, 2}}), "$B$3");
    EXPECT_EQ(range_address({Rect{1, 1, 4, 3}}), "$A$1:$C$4");
    EXPECT_EQ(range_address({Rect{1, 1, 2, 2}, Rect{4, 4, 4, 4}}), "$A$1:$B$2,$D$4");
    EXPECT_EQ(range_address({}), "");
}

TEST(RangeAddressing, PositionsRelativeToARange) {
    RangeRef b2 = RangeRef::single("s", Rect{2, 2, 3, 4});  // a 2 x 3 area
    // Offsets count from 1 at the top left cell: row 2 + 2 - 1 = 3, column 2 + 3 - 1 = 4.
    EXPECT_EQ(relative_cell_ref(b2, 2, 3)->areas[0], (Rect{3, 4, 3, 4}));
    // The result may lie below the last sheet row, 1048576. The next line fails because 2 +
    // UINT32_MAX - 1 no longer fits in 32 bits.
    EXPECT_EQ(relative_cell_ref(RangeRef::single("s", Rect{1, 1, 1, 1}), 1048577, 1)->areas[0].first_row, 1048577u);
    EXPECT_EQ(relative_cell_ref(RangeRef::single("s", Rect{2, 1, 2, 1}), UINT32_MAX, 1).error(), "Range.Cells row is out of bounds");
    EXPECT_EQ(relative_cell_ref(RangeRef{"s", {}}, 1, 1).error(), "Range has no areas");
    struct Item { uint32_t index; std::optional<Rect> want; };
    // Items count along the rows. Index 6 in three columns has offset 5, so 5 / 3 = 1 row down and
    // 5 % 3 = 2 columns right, giving D3. Index 7 is past the 2 * 3 cells and is refused.
    const Item items[] = {{6, Rect{3, 4, 3, 4}}, {4, Rect{3, 2, 3, 2}}, {1, Rect{2, 2, 2, 2}}, {7, std::nullopt}};
    for (const auto& it : items) {
        auto r = range_default_item(b2, it.index);
        if (it.want) EXPECT_EQ(r->areas[0], *it.want) << it.index;
        else EXPECT_EQ(r.error(), "Range.Item index is out of bounds");
    }
    EXPECT_EQ(relative_address_ref(b2, "A1:B2")->areas[0], (Rect{2, 2, 3, 3}));
    // The dollar sign does not pin the address: C$3 still shifts from B2 to row 2 + 3 - 1 = 4 and
    // column 2 + 3 - 1 = 4.
    EXPECT_EQ(relative_address_ref(b2, "C$3")->areas[0], (Rect{4, 4, 4, 4}));
    // A0 has the shape of an address, so it fails on its row number; 1A does not, and gets the
    // parse error.
    EXPECT_EQ(relative_address_ref(b2, "A0").error(), "Range.Range row is out of bounds");
    EXPECT_EQ(relative_address_ref(b2, "1A").error(), "Range.Range: invalid relative address '1A'");
}

TEST(CellAccess, SearchesUsedRangeIterationAndAppend) {
    Workbook wb;
    ASSERT_TRUE(wb.write_rect("sheet1", 2, 1, {{I(1), I(2), I(3), I(4), Variant(), I(6)}}));
    struct Search { uint32_t start; uint32_t first_empty; uint32_t last_nonempty; };
    // Row 2 is filled in columns 1 to 4 and 6. From 3 the forward search stops at the gap in 5,
    // while the backward search accepts its start if that is filled. From 9 the start is already
    // empty, and going back finds 6.
    const Search cases[] = {{3, 5, 3}, {1, 5, 1}, {6, 7, 6}, {9, 9, 6}};
    for (const auto& c : cases) {
        EXPECT_EQ(wb.first_empty_col(2, c.start), c.first_empty) << c.start;
        EXPECT_EQ(wb.last_nonempty_col(2, c.start), c.last_nonempty) << c.start;
    }
    EXPECT_EQ(wb.first_empty_col(7, 3), 3u);
    // With nothing in the row the backward search ends at 1, so an answer of 1 does not prove that
    // column 1 holds a value.
    EXPECT_EQ(wb.last_nonempty_col(7, 5), 1u);
    EXPECT_EQ(wb.first_empty_row(1, 2), 3u);
    EXPECT_EQ(wb.last_nonempty_row(6, 99), 2u);
    EXPECT_EQ(wb.sheet_used_range("SHEET1"), (Rect{2, 1, 2, 6}));
    // The index follows the active sheet.
    wb.ensure_sheet_at("Other", std::nullopt);
    ASSERT_TRUE(wb.set_active_sheet("other"));
    EXPECT_EQ(wb.first_empty_col(2, 1), 1u);

    // An open end stops at the used range, but the start is taken as given: empty row 1 is
    // included, and row 2 is therefore at index 1.
    auto rows = wb.iter_rows_values("sheet1", 1, std::nullopt, 1, std::nullopt);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[1][5], I(6));
    auto cols = wb.iter_cols_values("sheet1", 2, std::nullopt, 5, std::nullopt);
    ASSERT_TRUE(cols);
    EXPECT_EQ(*cols, (std::vector<std::vector<Variant>>{{Variant()}, {I(6)}}));
    // On a sheet without cells an open row end yields no rows. With an explicit end the rows are
    // produced anyway, and the open column end then gives just the start column, one Empty value
    // per row.
    EXPECT_TRUE(wb.iter_rows_values("other", 1, std::nullopt, 1, std::nullopt)->empty());
    EXPECT_EQ(*wb.iter_rows_values("other", 1, 3, 2, std::nullopt),
              (std::vector<std::vector<Variant>>{{Variant()}, {Variant()}, {Variant()}}));

    EXPECT_EQ(*wb.append_row_values("other", {I(1)}), 1u);
    EXPECT_EQ(*wb.append_row_values("other", {Variant()}), 2u);
    EXPECT_EQ(*wb.append_row_values("other", {I(2)}), 2u);  // an all-Empty row does not advance
    EXPECT_EQ(*wb.append_row_values("other", {I(3)}), 3u);
    ASSERT_TRUE(wb.set_cell_value_on_sheet("other", 9, 1, I(9)));
    EXPECT_EQ(*wb.append_row_values("other", {I(10)}), 10u);  // any other write makes it rescan
}

TEST(Styles, DeltasMergeMemberByMember) {
    Workbook wb;
    StyleAttrEdit red, bold, fill1, fill2, locked, hidden;
    red.font = reader::FontEdit{};
    red.font->color = "FFFF0000";
    bold.font = reader::FontEdit{};
    bold.font->bold = true;
    fill1.fill = "FF00FF00";
    fill2.fill = "FF0000FF";
    locked.protection = ProtectionEdit{true, std::nullopt};
    hidden.protection = ProtectionEdit{std::nullopt, true};
    for (const auto* e : {&red, &bold, &fill1, &fill2, &locked, &hidden}) ASSERT_TRUE(wb.set_style_on_sheet("sheet1", Rect{1, 1, 1, 2}, *e));
    const StyleAttrEdit& got = wb.sheet("sheet1")->cell_style_edits.at({1, 2});
    EXPECT_EQ(got.font->color, "FFFF0000");
    EXPECT_EQ(got.font->bold, true);
    EXPECT_EQ(got.fill, "FF0000FF");
    EXPECT_EQ(got.protection, (ProtectionEdit{true, true}));
    // The last row and column come before the first, which counts as an empty area: the call
    // succeeds and the edit count stays at A1 and B1.
    ASSERT_TRUE(wb.set_style_on_sheet("sheet1", Rect{2, 2, 1, 1}, red));  // reversed: nothing
    EXPECT_EQ(wb.sheet("sheet1")->cell_style_edits.size(), 2u);

    ASSERT_TRUE(wb.copy_style_on_sheet("sheet1", {1, 1}, Rect{2, 1, 3, 1}));
    // A style copy is stored as the coordinates of its source cell, not as a resolved style.
    EXPECT_EQ(wb.sheet("sheet1")->style_copies.at({3, 1}), (CellCoord{1, 1}));
    wb.set_row_style_on_sheet("sheet1", 4, bold);
    wb.set_row_style_on_sheet("sheet1", 4, red);
    EXPECT_EQ(wb.sheet("sheet1")->row_style_edits.at(4).font->color, "FFFF0000");

    wb.ensure_sheet_at("Other", std::nullopt);
    ASSERT_TRUE(wb.set_number_format_on_sheet("other", Rect{1, 1, 2, 2}, "0.0"));
    EXPECT_FALSE(wb.get_cell_number_format(1, 2));  // not the active sheet
    ASSERT_TRUE(wb.set_number_format_on_sheet("sheet1", Rect{1, 1, 2, 2}, "0.0"));
    EXPECT_EQ(wb.get_cell_number_format(1, 2), "0.0");
    EXPECT_EQ(wb.sheet("sheet1")->number_format_edits.size(), 4u);
    // A whole-sheet rectangle is a format of every column, whatever the cell budget: it reaches
    // the cells that exist (styled, copied, given a number format) and the styled row. A copy of
    // a style over it is refused before the loop.
    wb.limits().max_cells = 5000000;
    ASSERT_TRUE(wb.set_style_on_sheet("sheet1", Rect{1, 1, 1048576, 16384}, fill1));
    const Sheet& s = *wb.sheet("sheet1");
    EXPECT_EQ(s.column_style_edits.size(), 16384u);
    std::vector<CellCoord> formatted;
    for (const auto& [at, e] : s.cell_style_edits)
        if (e.fill == fill1.fill) formatted.push_back(at);
    // A1 and B1 had edits, A2 and A3 had style copies, and B2 had just a number format; no other
    // cell gains an entry.
    EXPECT_EQ(formatted, (std::vector<CellCoord>{{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}}));
    EXPECT_EQ(s.cell_style_edits.size(), 5u);
    EXPECT_EQ(s.row_style_edits.at(4).fill, fill1.fill);
    EXPECT_EQ(s.row_style_edits.at(4).font->color, "FFFF0000");
    // The count is 1048576 * 16384 and does not fit in 32 bits, so it must be computed in a wider
    // type.
    EXPECT_EQ(wb.copy_style_on_sheet("sheet1", {1, 1}, Rect{1, 1, 1048576, 16384}).error(),
              "BUDGET: cell count limit exceeded (17179869184; maximum is 5000000)");
}

TEST(Styles, WholeLineFormatsAndTheirCrossings) {
    StyleAttrEdit bold, fill;
    bold.font = reader::FontEdit{};
    bold.font->bold = true;
    fill.fill = "FFFF0000";
    // Every column shares the file's style 5 (a whole sheet formatted): a row format starts the
    // row from it and makes no cell at its 16,384 crossings.
    {
        Workbook wb;
        Sheet& s = *wb.sheet_mut("sheet1");
        s.column_styles = {reader::ColumnStyle{1, 16384, 5}};
        wb.set_row_style_on_sheet("sheet1", 6, bold);
        EXPECT_TRUE(s.cell_style_edits.empty());
        EXPECT_EQ(s.row_styles.at(6), 5u);
        EXPECT_EQ(s.row_style_edits.at(6), bold);
    }
    // Columns of the default style are no styled columns; column 3 of style 7 is: a row
    // without a style of its own crosses it in a cell of style 7 under the row's edit, and a
    // column format crosses the row in a cell of the row's style under the column's.
    {
        Workbook wb;
        Sheet& s = *wb.sheet_mut("sheet1");
        // The two intervals overlap at column 3, and the default style 0 of the wider one must not
        // hide style 7.
        s.column_styles = {reader::ColumnStyle{1, 1024, 0}, reader::ColumnStyle{3, 3, 7}};
        s.row_styles[9] = 4;
        ASSERT_TRUE(wb.set_cell_value_on_sheet("sheet1", 6, 1, Variant::integer(1)));
        wb.set_row_style_on_sheet("sheet1", 6, bold);
        EXPECT_EQ(s.source_styles, (std::map<CellCoord, uint32_t>{{{6, 3}, 7}}));
        // A6 gets the edit because it holds a value, C6 because its column is styled. Only C6
        // needs a source style.
        EXPECT_EQ(s.cell_style_edits, (std::map<CellCoord, StyleAttrEdit>{{{6, 1}, bold}, {{6, 3}, bold}}));
        // The column crosses two rows. B6 combines the edit of row 6 with the fill and has no
        // source style, since that row has none; B9 starts from the row's style 4 and takes the
        // fill alone.
        wb.set_column_style_on_sheet("sheet1", 2, fill);
        StyleAttrEdit both = bold;
        both.fill = fill.fill;
        EXPECT_EQ(s.source_styles, (std::map<CellCoord, uint32_t>{{{6, 3}, 7}, {{9, 2}, 4}}));
        EXPECT_EQ(s.cell_style_edits, (std::map<CellCoord, StyleAttrEdit>{
                                          {{6, 1}, bold}, {{6, 2}, both}, {{6, 3}, bold}, {{9, 2}, fill}}));
    }
}

TEST(Dimensions, HiddenIntervalsWidthsAndHeights) {
    // Taking a unit from the middle splits the interval, taking an end shortens it, taking the
    // sole unit leaves nothing, and a unit outside changes nothing.
    EXPECT_EQ(remove_unit_from_intervals({3, 9}, 6), (std::vector<Interval>{{3, 5}, {7, 9}}));
    EXPECT_EQ(remove_unit_from_intervals({3, 9}, 3), (std::vector<Interval>{{4, 9}}));
    EXPECT_EQ(remove_unit_from_intervals({3, 9}, 9), (std::vector<Interval>{{3, 8}}));
    EXPECT_EQ(remove_unit_from_intervals({4, 4}, 4), (std::vector<Interval>{}));
    EXPECT_EQ(remove_unit_from_intervals({4, 4}, 5), (std::vector<Interval>{{4, 4}}));

    Workbook wb;
    // Showing a row that is not hidden must not create a visibility record.
    wb.set_row_hidden_on_sheet("sheet1", 5, false);
    EXPECT_FALSE(wb.sheet("sheet1")->visibility);
    wb.set_row_hidden_on_sheet("sheet1", 5, true);
    wb.set_row_hidden_on_sheet("sheet1", 5, true);
    wb.set_row_hidden_on_sheet("sheet1", 6, true);
    // Hiding row 5 twice adds one interval, and the neighbouring rows 5 and 6 stay two intervals
    // instead of being joined.
    EXPECT_EQ(wb.sheet("sheet1")->visibility->hidden_rows, (std::vector<Interval>{{5, 5}, {6, 6}}));
    EXPECT_EQ(wb.hidden_rows_on_sheet("sheet1"), (std::vector<uint32_t>{5, 6}));
    wb.set_column_hidden_on_sheet("sheet1", 2, true);
    wb.set_column_hidden_on_sheet("sheet1", 2, false);
    EXPECT_TRUE(wb.hidden_columns_on_sheet("sheet1").empty());
    EXPECT_TRUE(wb.sheet("sheet1")->visibility);

    Sheet& s = *wb.sheet_mut("sheet1");
    // Column 4 lies in both intervals, and the first match in list order decides, so the lookup
    // gives 10.0 and not the narrower entry's 20.0.
    s.column_widths = {{2, 5, 10.0}, {4, 4, 20.0}};
    s.row_heights[3] = 15.0;
    EXPECT_EQ(wb.column_width_on_sheet("sheet1", 4), 10.0);
    EXPECT_FALSE(wb.column_width_on_sheet("sheet1", 6));
    EXPECT_EQ(wb.row_height_on_sheet("sheet1", 3), 15.0);
    EXPECT_FALSE(wb.row_height_on_sheet("sheet1", 4));
}
