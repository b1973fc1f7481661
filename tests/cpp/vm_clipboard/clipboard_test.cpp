// Copy and paste with their diagnosed refusals, SpecialCells, the range sort, and merging.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/range_edits.hpp"
#include "reader/reader.hpp"
#include "vm/interpreter.hpp"
#include "vm/workbook_features.hpp"

using namespace korvane;
using namespace korvane::vm;
using types::Variant;

namespace {

// Turns a result into one comparable text: "<ok>" on success, else the error's text. A single
// EXPECT_EQ can then check both that a call failed and the exact wording, and a mismatch prints
// the message the call really gave.
template <class T>
std::string err(const Result<T>& s) {
    return s ? std::string("<ok>") : s.error().text();
}

Variant I(int64_t v) { return Variant::integer(v); }
Variant S(const char* s) { return Variant::str(s); }

// Parses an address that must name exactly one area. The check is an EXPECT because gtest's ASSERT
// macros need a void function. A text that does not parse records a failure and gives a default
// Rect, so the test runs on with that rectangle.
Rect R(const char* a1) {
    auto r = model::parse_multi_area_addr(a1);
    EXPECT_TRUE(r && r->size() == 1) << a1;
    return r ? r->front() : Rect{};
}

// Writes through the workbook to the top-left cell of the address on the active sheet. A failed
// ASSERT leaves only this helper, so the calling test carries on after the failure is recorded.
void put(Interpreter& vm, const char* cell, Variant v) {
    Rect r = R(cell);
    ASSERT_TRUE(vm.wb.set_cell_value_on_sheet(vm.wb.active(), r.first_row, r.first_col, std::move(v)));
}

Variant at(const Interpreter& vm, const char* cell) {
    Rect r = R(cell);
    return vm.get_cell(r.first_row, r.first_col);
}

// A1:B2 holding 1 2 / 3 4.
void fill_block(Interpreter& vm) {
    put(vm, "A1", I(1));
    put(vm, "B1", I(2));
    put(vm, "A2", I(3));
    put(vm, "B2", I(4));
}

// Hands the address over twice: resolved into areas, and as the text typed. The text is what
// clipboard->address, the observation's address and the source_addr of a recorded failure are
// later compared with, so it must not be normalised here.
void copy(Interpreter& vm, const char* address) {
    auto areas = vm.wb.resolve_multi_area_addr(address);
    ASSERT_TRUE(areas);
    ASSERT_TRUE(vm.copy_areas_to_clipboard(vm.wb.active(), *areas, address));
}

void merge(Interpreter& vm, const char* a1) { ASSERT_EQ(err(model::merge_cells(vm.wb, vm.wb.active(), R(a1))), "<ok>"); }

// Gives the code of the failure recorded on the interpreter, or "none" when a refusal left only a
// message. The refusal table relies on "none" to tell plain address errors from diagnosed ones.
std::string kind(const Interpreter& vm) {
    return vm.err.resolution_failure ? std::string(resolution_failure_code(*vm.err.resolution_failure)) : "none";
}

// Writes each rectangle with both corners, so a single cell reads "A2:A2" and not "A2". The order
// of the input is kept, which makes the order of the areas part of what the tests check.
std::vector<std::string> a1_list(const std::vector<Rect>& rs) {
    std::vector<std::string> out;
    for (const Rect& r : rs)
        out.push_back(reader::merge_rect_to_a1(reader::CellRect{r.first_row, r.first_col, r.last_row, r.last_col}));
    return out;
}

}  // namespace

TEST(Paste, BlocksTransposeAndFill) {
    Interpreter vm;
    fill_block(vm);
    copy(vm, "A1:B2");
    // A one-cell destination is the top-left corner of the paste and the source gives the size:
    // the 2x2 block put at D4 fills D4:E5, so B2's 4 lands on E5.
    ASSERT_EQ(err(vm.do_paste("D4", false)), "<ok>");
    EXPECT_EQ(at(vm, "D4").as_integer(), 1);
    EXPECT_EQ(at(vm, "E5").as_integer(), 4);
    // A second paste of the same copy works too, here with an exact range and '$' markers.
    ASSERT_EQ(err(vm.do_paste("$G$1:$H$2", false)), "<ok>");
    EXPECT_EQ(at(vm, "H1").as_integer(), 2);
    ASSERT_EQ(err(vm.do_paste("$J$1", true)), "<ok>");
    EXPECT_EQ(at(vm, "K1").as_integer(), 3);  // transposed: row 1 of the source becomes column J
    EXPECT_EQ(at(vm, "J2").as_integer(), 2);

    // A one-cell source fills the whole destination, here 3x3. The corners, the middle and the far
    // end of the first row are sampled, so a paste that wrote only the first cell, row or column
    // would be caught.
    Interpreter one;
    put(one, "A1", S("x"));
    copy(one, "A1");
    ASSERT_EQ(err(one.do_paste("B2:D4", false)), "<ok>");
    for (const char* c : {"B2", "C3", "D4", "D2"}) EXPECT_EQ(at(one, c).as_str(), "x") << c;
}

TEST(Paste, FormulaArrivesAsItsValue) {
    Interpreter vm;
    ASSERT_TRUE(vm.set_cell_formula(1, 1, "=2+3"));
    copy(vm, "A1");
    ASSERT_EQ(err(vm.do_paste("C1", false)), "<ok>");
    // Looks at the stored cell and not only its value, as a pasted formula that also evaluates to
    // 5 would pass a check of the value alone. Row 1, column 3 is C1.
    const types::CellContent* c = vm.cells().find(1, 3);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->has_formula());
    EXPECT_EQ(c->value.as_integer(), 5);
}

TEST(Paste, RefusalsRecordTheirKindAndWriteNothing) {
    struct Case {
        const char* source;
        const char* merges_on_dest;  // merged ranges set up before the paste ("" none)
        const char* dest;
        bool transpose;
        const char* message;
        const char* kind;
    };
    // Sizes in the messages are those after transposing: A1:C1 is 1x3 but is reported as 3x1.
    // D1:G4 is an exact multiple of the 2x2 source and is still refused, so a block is not tiled.
    // Rows with kind "none" are refusals that give a message without a recorded failure.
    const Case cases[] = {
        {"A1:B2", "", "D4:F5", false, "Paste error: shape mismatch (source 2x2, destination 2x3)", "PASTE_SHAPE_MISMATCH"},
        {"A1:B2", "", "D1:G4", false, "Paste error: shape mismatch (source 2x2, destination 4x4)", "PASTE_SHAPE_MISMATCH"},
        {"A1:C1", "", "E1:G1", true, "Paste error: shape mismatch (source 3x1, destination 1x3)", "PASTE_SHAPE_MISMATCH"},
        {"A1:B2", "", "1D", false, "Paste error: invalid destination address '1D'", "none"},
        {"A1:B2", "", "D1:?", false, "Paste error: invalid destination range 'D1:?'", "none"},
        {"A1:B2", "E5:F6", "F6", false,
         "Paste error: destination cell is inside a merged range but isn't its top-left cell",
         "PASTE_INTO_NON_ANCHOR_MERGED_CELL"},
        {"A1:B2", "E6:F7", "E5", false, "Paste error: destination partially overlaps a merged range",
         "PASTE_PARTIAL_MERGED_RANGE"},
        {"A1:B2", "E5:F5", "E5", false, "Paste error: source and destination merge layouts differ",
         "PASTE_MERGE_LAYOUT_MISMATCH"},
        {"A1:A2,C1:C2", "", "E1", false, "Paste error: source has 2 disjoint areas but the destination is a single area",
         "MULTI_AREA_TO_SINGLE_AREA_PASTE"},
        {"A1:A2,C1:C2", "", "E1:E3,G1:G2", false,
         "Paste error: area 1 shape mismatch (source 2x1, destination 3x1)", "MULTI_AREA_SHAPE_MISMATCH"},
        {"A1:A2,C1:C2", "", "E1,F1,G1", false, "Paste error: source has 2 areas but destination has 3 areas",
         "MULTI_AREA_COUNT_MISMATCH"},
        {"A1:A2,C1:C2", "", "E1:E2,G1:G2", true,
         "Paste error: multi-area paste is not yet supported by korvane (diagnosed, not executed)",
         "MULTI_AREA_PASTE_UNSUPPORTED"},
        {"A1:B2", "", "D1,F1", false,
         "Paste error: multi-area paste is not yet supported by korvane (diagnosed, not executed)",
         "MULTI_AREA_PASTE_UNSUPPORTED"},
        // Destinations reaching past the grid are refused before any write.
        {"A1:B2", "", "XFD1", false,
         "cell coordinates must be within row 1..=1048576 and column 1..=16384; got row 1, column 16385", "none"},
        {"A1:B2", "", "A1048576", false,
         "cell coordinates must be within row 1..=1048576 and column 1..=16384; got row 1048577, column 1", "none"},
    };
    for (const Case& c : cases) {
        Interpreter vm;
        fill_block(vm);
        // Column C is filled so that the two-area source A1:A2,C1:C2 has content in both areas.
        put(vm, "C1", I(9));
        put(vm, "C2", I(8));
        if (*c.merges_on_dest) merge(vm, c.merges_on_dest);
        copy(vm, c.source);
        // Taken after the merge and the copy, so only the paste lies between the two captures. The
        // destinations lie outside A1:C2, the only cells filled, so a stray write would add a cell
        // and change the count compared below.
        auto before = vm.wb.capture_edit_history();
        EXPECT_EQ(err(vm.do_paste(c.dest, c.transpose)), c.message) << c.dest;
        EXPECT_EQ(kind(vm), c.kind) << c.dest;
        auto after = vm.wb.capture_edit_history();
        EXPECT_EQ(after.sheets.at("sheet1").cells.size(), before.sheets.at("sheet1").cells.size()) << c.dest;
        // A refused paste keeps the copy, so a later paste to a fitting destination can still use
        // it.
        EXPECT_TRUE(vm.clipboard.has_value());
    }
}

TEST(Paste, RecordedPayloads) {
    Interpreter vm;
    fill_block(vm);
    // The span is set only while the copy runs and is cleared before the paste. The copy_position
    // of {10, 30} checked below can therefore only have been stored with the copy, not read from
    // the current call at paste time.
    vm.calls.current_span = parser::ast::SourceSpan{10, 30};
    copy(vm, "A1:B2");
    vm.calls.current_span.reset();
    EXPECT_FALSE(vm.do_paste("D4:F5", false));
    using K = ResolutionFailureKind;
    auto* shape = std::get_if<K::PasteShapeMismatch>(&vm.err.resolution_failure->v);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->source_addr, "A1:B2");
    EXPECT_EQ(shape->dest_addr, "D4:F5");
    EXPECT_EQ((std::vector<uint64_t>{shape->source_rows, shape->source_cols, shape->dest_rows, shape->dest_cols}),
              (std::vector<uint64_t>{2, 2, 2, 3}));
    EXPECT_EQ(shape->dest_first_row, 4u);
    EXPECT_EQ(shape->dest_first_col, 4u);
    EXPECT_EQ(shape->copy_position, (CopyPosition{10, 30}));

    // The clipboard still holds A1:B2 after the refusal above. Pasted at E5 it covers E5:F6, which
    // shares only row 6 with the merge E6:F7. The recorded conflict is the whole merge, not just
    // the shared cells.
    merge(vm, "E6:F7");
    EXPECT_FALSE(vm.do_paste("E5", false));
    auto* partial = std::get_if<K::PastePartialMergedRange>(&vm.err.resolution_failure->v);
    ASSERT_TRUE(partial);
    EXPECT_EQ(a1_list(partial->conflicts), (std::vector<std::string>{"E6:F7"}));
    EXPECT_EQ(partial->dest_sheet, "sheet1");

    Interpreter empty;
    EXPECT_EQ(err(empty.do_paste("A1", false)), "Paste error: Clipboard is empty");
    auto* none = std::get_if<K::PasteWithoutCopy>(&empty.err.resolution_failure->v);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->dest_addr, "A1");

    Interpreter prot;
    fill_block(prot);
    copy(prot, "A1:B2");
    // Protection is switched on after the copy, so it is the paste that gets refused, with a
    // recorded kind as well as a message.
    prot.wb.set_protected("sheet1", true);
    EXPECT_EQ(err(prot.do_paste("D1", false)), "Cannot edit: sheet 'sheet1' is protected");
    EXPECT_EQ(kind(prot), "SHEET_PROTECTED");
}

TEST(Paste, MergeLayoutsAndMultiArea) {
    // The same merge layout on both sides passes, and the destination merge stays.
    Interpreter vm;
    fill_block(vm);
    merge(vm, "A1:B1");
    merge(vm, "D1:E1");
    copy(vm, "A1:B2");
    ASSERT_EQ(err(vm.do_paste("D1", false)), "<ok>");
    EXPECT_EQ(at(vm, "D2").as_integer(), 3);
    // Two merges, the source's and the destination's own: the paste does not add a second entry
    // for D1:E1.
    EXPECT_EQ(vm.wb.sheet("sheet1")->merged.size(), 2u);
    // Pasting at the anchor of a merge passes the anchor check.
    Interpreter anchor;
    fill_block(anchor);
    merge(anchor, "D1:E2");
    copy(anchor, "A1");
    // The source is one unmerged cell and the destination a 2x2 merge, yet this passes. The layout
    // mismatch in the refusal table arises with a 2x2 source laid over a merge its own cells do
    // not have.
    EXPECT_EQ(err(anchor.do_paste("D1", false)), "<ok>");

    Interpreter multi;
    fill_block(multi);
    put(multi, "C1", I(9));
    put(multi, "C2", I(8));
    copy(multi, "A1:A2,C1:C2");
    // Areas are paired in the order they are written: A1:A2 goes to E1:E2 and C1:C2 to G1:G2. So
    // E2 gets A2's 3 and G1 gets C1's 9.
    ASSERT_EQ(err(multi.do_paste("E1:E2,G1:G2", false)), "<ok>");
    EXPECT_EQ(at(multi, "E2").as_integer(), 3);
    EXPECT_EQ(at(multi, "G1").as_integer(), 9);
}

TEST(Paste, CellBudgetAndCutCopyMode) {
    Interpreter vm;
    vm.wb.limits().in_run = true;  // copies and pastes as a macro run makes them
    put(vm, "A1", I(1));
    copy(vm, "A1");
    // Budgets are changed on a copy and handed back with set_budgets, so the other limits keep
    // their values.
    Budgets b = vm.budgets;
    b.max_cells = 100;
    vm.set_budgets(b);
    // A1:J11 is 11 rows by 10 columns, 110 cells against a limit of 100. The one-cell source would
    // otherwise fill the range, and the cell count checked next shows that nothing was written
    // before the refusal.
    EXPECT_EQ(err(vm.do_paste("A1:J11", false)), "BUDGET: VBA cell count limit exceeded (110; maximum is 100)");
    EXPECT_EQ(vm.cells().size(), 1u);
    // A copy counts the cells it holds: a wide empty area fits, and a copy holding more cells
    // than the budget is refused and keeps the old snapshot.
    EXPECT_EQ(err(vm.copy_areas_to_clipboard("sheet1", {R("B1:B1048576")}, "B:B")), "<ok>");
    EXPECT_EQ(err(vm.copy_areas_to_clipboard("sheet1", {R("A1")}, "A1")), "<ok>");
    // The limit is lifted while the 110 cells are set up, then put back, so that the refusal
    // tested below comes from the copy and not from filling the sheet.
    b.max_cells = std::nullopt;
    vm.set_budgets(b);
    for (uint32_t r = 1; r <= 11; ++r)
        for (uint32_t c = 1; c <= 10; ++c) ASSERT_EQ(err(vm.set_cell_value(r, c, I(r * c))), "<ok>");
    b.max_cells = 100;
    vm.set_budgets(b);
    EXPECT_EQ(err(vm.copy_areas_to_clipboard("sheet1", {R("A1:J11")}, "A1:J11")),
              "BUDGET: VBA cell count limit exceeded (110; maximum is 100)");
    // The snapshot is still the one from the last copy that succeeded. A refused copy must leave
    // it whole, not cleared or half replaced.
    EXPECT_EQ(vm.clipboard->address, "A1");
    // Dropping the clipboard gives the same message as an interpreter that has not copied
    // anything.
    vm.clipboard.reset();
    EXPECT_EQ(err(vm.do_paste("B1", false)), "Paste error: Clipboard is empty");
}

TEST(Clipboard, HiddenCellsObservationFollowsTheCopy) {
    Interpreter vm;
    EXPECT_FALSE(vm.hidden_cells_observation());
    vm.wb.set_row_hidden_on_sheet("sheet1", 5, true);
    copy(vm, "B2:D9");
    auto o = vm.hidden_cells_observation();
    ASSERT_TRUE(o);
    EXPECT_EQ(o->address, "B2:D9");
    // Rows 2 to 9 are 8 and columns B to D are 3, so 24 cells. Hidden row 5 takes 3 of them away,
    // leaving 21 visible.
    EXPECT_EQ(o->rows, 8u);
    EXPECT_EQ(o->columns, 3u);
    EXPECT_EQ(o->hidden_rows, (std::vector<model::Interval>{{5, 5}}));
    EXPECT_EQ(o->total_cells, 24u);
    EXPECT_EQ(o->visible_cells, 21u);
    copy(vm, "B6:D9");  // nothing hidden inside
    EXPECT_FALSE(vm.hidden_cells_observation());
    // B2:D9 alone gave an observation above; adding a second area is enough to give none, even
    // with row 5 still hidden inside the first.
    copy(vm, "B2:D9,F1");  // two areas
    EXPECT_FALSE(vm.hidden_cells_observation());
}

TEST(SpecialCells, CellScans) {
    Interpreter vm;
    put(vm, "B2", I(5));
    auto blanks = vm.special_cells_areas(RangeRef::single("sheet1", R("A1:C3")), 4, std::nullopt);
    ASSERT_TRUE(blanks);
    // Cells are gathered into runs along each row. B2 holds a value, so row 2 splits into A2 and
    // C2, while rows 1 and 3 stay whole. The E1:F3 check below shows the other half: equal runs in
    // neighbouring rows join into one rectangle.
    EXPECT_EQ(a1_list(*blanks), (std::vector<std::string>{"A1:C1", "A2:A2", "C2:C2", "A3:C3"}));
    auto block = vm.special_cells_areas(RangeRef::single("sheet1", R("E1:F3")), 4, std::nullopt);
    EXPECT_EQ(a1_list(*block), (std::vector<std::string>{"E1:F3"}));

    Interpreter k;
    put(k, "A1", I(1));
    put(k, "A2", S("x"));
    put(k, "A3", Variant::boolean(true));
    ASSERT_TRUE(k.set_cell_formula(1, 3, "=A1*2"));
    // A formula whose result is an empty text. It tells apart a scan that looks at whether a cell
    // has a formula from one that looks at what the cell shows.
    ASSERT_TRUE(k.set_cell_formula(2, 3, "=\"\""));
    RangeRef col_a = RangeRef::single("sheet1", R("A1:A3"));
    // The last argument narrows the scan by the kind of value: 2 leaves only the text in A2. With
    // nullopt the number, the text and the boolean are all taken.
    EXPECT_EQ(a1_list(*k.special_cells_areas(col_a, 2, 2)), (std::vector<std::string>{"A2:A2"}));
    EXPECT_EQ(a1_list(*k.special_cells_areas(col_a, 2, std::nullopt)), (std::vector<std::string>{"A1:A3"}));
    RangeRef col_c = RangeRef::single("sheet1", R("C1:C3"));
    // With 1 only C1 is left, as its result is a number (1 * 2 = 2). Without the filter C2 is
    // taken too, since its empty text still comes from a formula.
    EXPECT_EQ(a1_list(*k.special_cells_areas(col_c, -4123, 1)), (std::vector<std::string>{"C1:C1"}));
    EXPECT_EQ(a1_list(*k.special_cells_areas(col_c, -4123, std::nullopt)), (std::vector<std::string>{"C1:C2"}));
    // A formula is never blank.
    EXPECT_EQ(a1_list(*k.special_cells_areas(col_c, 4, std::nullopt)), (std::vector<std::string>{"C3:C3"}));
    // Overlapping areas select a shared cell once.
    RangeRef two{"sheet1", {R("A1:A2"), R("A2:A3")}};
    EXPECT_EQ(a1_list(*k.special_cells_areas(two, 2, std::nullopt)), (std::vector<std::string>{"A1:A3"}));
}

TEST(SpecialCells, MetadataTypes) {
    Interpreter vm;
    model::Sheet* s = vm.wb.sheet_mut("sheet1");
    s->comment_cells.insert({2, 2});
    // CellRect takes first row, first column, last row, last column. Format 0 covers A1:B2 and
    // format 1 covers A2:A3, so A2 has both.
    s->conditional_format_areas = {{reader::CellRect{1, 1, 2, 2}}, {reader::CellRect{2, 1, 3, 1}}};
    reader::DataValidationRule list;
    list.validation_type = "list";
    list.formula1 = "\"a,b\"";
    list.sqref = {reader::CellRect{1, 1, 1, 2}};
    reader::DataValidationRule same = list;
    same.sqref = {reader::CellRect{3, 3, 3, 3}};
    reader::DataValidationRule other = list;
    other.formula1 = "\"c\"";
    other.sqref = {reader::CellRect{2, 3, 2, 3}};
    // Three separate rules: "list" on A1:B1, "same" on C3 with identical settings, and "other" on
    // C2 with a different formula1. They tell a comparison of settings apart from a comparison of
    // rule entries.
    s->data_validations = {list, same, other};
    RangeRef all = RangeRef::single("sheet1", R("A1:C3"));
    auto areas = [&](int64_t type) { return a1_list(*vm.special_cells_areas(all, type, std::nullopt)); };
    using V = std::vector<std::string>;
    EXPECT_EQ(areas(-4144), (V{"B2:B2"}));
    // The union of both formats. A2 is in each of them but is given once, within A1:B2, which
    // leaves A3 on its own.
    EXPECT_EQ(areas(-4172), (V{"A1:B2", "A3:A3"}));
    EXPECT_EQ(areas(-4173), (V{"A1:B1", "B2:B2"}));  // only format 0, like A1 (A2 has both)
    EXPECT_EQ(areas(-4174), (V{"A1:B1", "C2:C3"}));
    // A1 is the cell compared with. C3 matches although it comes from another rule entry, because
    // the settings are equal; C2 drops out because its formula1 differs.
    EXPECT_EQ(areas(-4175), (V{"A1:B1", "C3:C3"}));
}

TEST(SpecialCells, LastVisibleAndLimits) {
    Interpreter vm;
    put(vm, "B5", I(1));
    put(vm, "D2", I(1));
    RangeRef wide = RangeRef::single("sheet1", R("A1:E9"));
    // The last cell takes the greatest used row and the greatest used column separately: row 5
    // from B5 and column D from D2. D5 itself holds nothing.
    EXPECT_EQ(a1_list(*vm.special_cells_areas(wide, 11, std::nullopt)), (std::vector<std::string>{"D5:D5"}));
    // D5 lies outside A1:C3, and the answer is a successful empty list, not an error and not the
    // last cell within the range.
    EXPECT_TRUE(vm.special_cells_areas(RangeRef::single("sheet1", R("A1:C3")), 11, std::nullopt)->empty());

    vm.wb.set_row_hidden_on_sheet("sheet1", 3, true);
    vm.wb.set_column_hidden_on_sheet("sheet1", 2, true);
    RangeRef whole = RangeRef::single("sheet1", R("A1:XFD1048576"));
    auto visible = vm.special_cells_areas(whole, 12, std::nullopt);
    ASSERT_TRUE(visible);
    // Hidden row 3 and hidden column B cut the sheet into four blocks, listed left to right and
    // then downwards. The whole grid is accepted here, while the scan below is refused for the
    // same range: 1048576 * 16384 = 17179869184 cells.
    EXPECT_EQ(a1_list(*visible),
              (std::vector<std::string>{"A1:A2", "C1:XFD2", "A4:A1048576", "C4:XFD1048576"}));
    EXPECT_EQ(err(vm.special_cells_areas(whole, 2, std::nullopt)),
              "BUDGET: SpecialCells scan limit exceeded (17179869184; maximum is 5000000)");
    EXPECT_EQ(err(vm.special_cells_areas(wide, 5, std::nullopt)),
              "SpecialCells: unsupported cell type 5 (Error 1004)");
    // Reversed rectangles wrap to huge extents, and their sum overflows.
    RangeRef wrapped{"sheet1", {Rect{2, 2, 0, 0}, Rect{2, 2, 0, 0}}};
    EXPECT_EQ(err(vm.special_cells_areas(wrapped, 4, std::nullopt)),
              "BUDGET: SpecialCells range size overflowed");
}

TEST(Sort, StableInBothDirectionsWithHeader) {
    // Column A keys, column B the original row number.
    auto setup = [](Interpreter& vm, std::vector<Variant> keys) {
        for (size_t i = 0; i < keys.size(); ++i) {
            ASSERT_TRUE(vm.wb.set_cell_value(uint32_t(i + 1), 1, keys[i]));
            ASSERT_TRUE(vm.wb.set_cell_value(uint32_t(i + 1), 2, I(int64_t(i + 1))));
        }
    };
    auto order = [](const Interpreter& vm, uint32_t rows) {
        std::vector<int64_t> out;
        for (uint32_t r = 1; r <= rows; ++r) out.push_back(vm.get_cell(r, 2).as_integer());
        return out;
    };
    using V = std::vector<int64_t>;
    Interpreter up;
    setup(up, {I(3), I(1), I(2), I(1)});
    // The last three arguments are the key column, descending, and whether the first row is a
    // header. The keys 3, 1, 2, 1 sort to rows 2, 4, 3, 1, with the two 1s keeping their order.
    ASSERT_TRUE(up.sort_range_on_sheet("sheet1", 1, 1, 4, 2, 1, false, false));
    EXPECT_EQ(order(up, 4), (V{2, 4, 3, 1}));
    Interpreter down;
    setup(down, {I(3), I(1), I(2), I(1)});
    ASSERT_TRUE(down.sort_range_on_sheet("sheet1", 1, 1, 4, 2, 1, true, false));
    // The two 1s still come as rows 2, 4. Sorting upwards and then reversing the result would give
    // 1, 3, 4, 2 and break the stability that is wanted in both directions.
    EXPECT_EQ(order(down, 4), (V{1, 3, 2, 4}));
    Interpreter head;
    setup(head, {S("key"), I(3), I(1), I(2)});
    ASSERT_TRUE(head.sort_range_on_sheet("sheet1", 1, 1, 4, 2, 1, false, true));
    // Row 1 stays in place as the header, and only the keys 3, 1, 2 in rows 2 to 4 are sorted,
    // giving rows 3, 4, 2 below it.
    EXPECT_EQ(order(head, 4), (V{1, 3, 4, 2}));
    ASSERT_TRUE(head.sort_range_on_sheet("sheet1", 1, 1, 1, 2, 1, false, true));  // header only
    EXPECT_EQ(order(head, 4), (V{1, 3, 4, 2}));
}

TEST(Sort, MixedAndNanKeysGiveAPermutation) {
    // NaN is neither less than, greater than nor equal to a number. A comparison built on plain <
    // would not be a consistent order, and std::sort and std::stable_sort have undefined behaviour
    // with one, so rows could be lost or doubled.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Variant> keys = {S("b"), Variant::float_(nan), I(2), S("A"), Variant(), Variant::float_(nan),
                                 I(1), Variant::boolean(true), S("a"), Variant::float_(-1.5)};
    Interpreter vm;
    // Column B holds the zero-based index here, not the row number as in the test above, so that
    // it can index `seen` directly.
    for (size_t i = 0; i < keys.size(); ++i) {
        ASSERT_TRUE(vm.wb.set_cell_value(uint32_t(i + 1), 1, keys[i]));
        ASSERT_TRUE(vm.wb.set_cell_value(uint32_t(i + 1), 2, I(int64_t(i))));
    }
    ASSERT_TRUE(vm.sort_range_on_sheet("sheet1", 1, 1, uint32_t(keys.size()), 2, 1, false, false));
    std::vector<bool> seen(keys.size());
    // No index may come up twice. With as many rows as keys, that means each original row is still
    // there once. The order of the mixed types is left unchecked, apart from the two texts below.
    for (uint32_t r = 1; r <= keys.size(); ++r) {
        int64_t i = vm.get_cell(r, 2).as_integer();
        ASSERT_FALSE(seen[size_t(i)]);
        seen[size_t(i)] = true;
    }
    // "A" and "a" compare equal (lower-cased), so they keep their order: "A" (row 4) first.
    std::vector<int64_t> text_rows;
    for (uint32_t r = 1; r <= keys.size(); ++r)
        if (vm.get_cell(r, 1).is_str() && vm.get_cell(r, 1).as_str() != "b") text_rows.push_back(vm.get_cell(r, 2).as_integer());
    EXPECT_EQ(text_rows, (std::vector<int64_t>{3, 8}));
}

TEST(Sort, KeyRightOfRangeStillTurnsFormulasIntoValues) {
    Interpreter vm;
    ASSERT_TRUE(vm.wb.set_cell_value(1, 1, I(2)));
    ASSERT_TRUE(vm.set_cell_formula(2, 1, "=A1*3"));
    // Key column 9 lies outside the sorted column A, so the two rows stay in order. The sort still
    // writes the range back as values: A2's =A1*3 becomes a plain 6.
    ASSERT_TRUE(vm.sort_range_on_sheet("sheet1", 1, 1, 2, 1, 9, false, false));
    EXPECT_EQ(vm.get_cell(1, 1).as_integer(), 2);
    EXPECT_FALSE(vm.cells().find(2, 1)->has_formula());
    EXPECT_EQ(vm.get_cell(2, 1).as_integer(), 6);
}

TEST(Merge, MergeAndUnmergeTexts) {
    Interpreter vm;
    auto& wb = vm.wb;
    put(vm, "B2", I(7));
    EXPECT_EQ(err(model::merge_cells(wb, "sheet1", R("A1"))), "a merge must span at least 2 cells");
    EXPECT_EQ(err(model::merge_cells(wb, "sheet1", R("A1:B2"))), "<ok>");
    EXPECT_EQ(err(model::merge_cells(wb, "sheet1", R("B2:C3"))), "merge B2:C3 would overlap an existing merge A1:B2");
    EXPECT_EQ(err(model::merge_cells(wb, "sheet1", R("C1:D2"))), "<ok>");
    EXPECT_EQ(at(vm, "B2").as_integer(), 7);  // covered cells keep their values
    // Unmerging needs the exact address of a merge. A1:C3 contains A1:B2 whole and is still
    // refused.
    EXPECT_EQ(err(model::unmerge_cells(wb, "sheet1", R("A1:C3"))), "no merge found at A1:C3 on sheet 'sheet1'");
    EXPECT_EQ(err(model::unmerge_cells(wb, "sheet1", R("A1:B2"))), "<ok>");
    EXPECT_EQ(err(model::unmerge_cells(wb, "sheet1", R("A1:B2"))), "no merge found at A1:B2 on sheet 'sheet1'");
    EXPECT_EQ(wb.sheet("sheet1")->merged.size(), 1u);
    // An unknown sheet gives the same "no merge found" text, whereas move_range_on_sheet answers
    // "unknown sheet" for one.
    EXPECT_EQ(err(model::unmerge_cells(wb, "nosuch", R("A1:B2"))), "no merge found at A1:B2 on sheet 'nosuch'");
}

// ---- Moving a range ----

namespace {

// Puts the formula text straight into the sheet's cell store with 0 as its value. This lets a test
// store a text that does not parse, such as "=SUM(".
void formula_at(Interpreter& vm, const char* cell, const char* text) {
    Rect r = R(cell);
    vm.wb.sheet_cells_mut("sheet1")->set(r.first_row, r.first_col, types::CellContent(I(0), text));
}

std::string formula_text(const Interpreter& vm, const char* cell, const char* sheet = "sheet1") {
    Rect r = R(cell);
    const types::CellContent* c = vm.wb.get_sheet_cells(sheet)->find(r.first_row, r.first_col);
    return c && c->has_formula() ? c->formula() : "<none>";
}

// Only the top-left corner of `to` counts; the size of the moved area comes from `from`.
Status move(Interpreter& vm, const char* from, const char* to) {
    Rect d = R(to);
    return model::move_range_on_sheet(vm.wb, "sheet1", R(from), d.first_row, d.first_col);
}

}  // namespace

TEST(MoveRange, CellsFormulasMergesAndStyles) {
    Interpreter vm;
    put(vm, "B2", I(1));
    put(vm, "C2", I(2));
    put(vm, "C3", I(4));
    put(vm, "D4", I(99));
    ASSERT_TRUE(vm.wb.add_sheet("Other", std::nullopt));
    formula_at(vm, "A1", "=B2");
    formula_at(vm, "A2", "=Sheet1!B2+SUM(B2:C3)");
    formula_at(vm, "A3", "=SUM(A1:D10)");
    formula_at(vm, "A4", "=SUM(");  // does not parse: left alone
    vm.wb.sheet_cells_mut("other")->set(1, 1, types::CellContent(I(0), "=Sheet1!B2"));
    merge(vm, "B2:C2");
    ASSERT_TRUE(vm.wb.set_number_format_on_sheet("sheet1", R("B2"), "0.00"));
    vm.wb.set_row_hidden_on_sheet("sheet1", 2, true);

    // Everything shifts one row down and one column right, and C3 belongs to both the old and the
    // new area. Its 4 must be read before B2's 1 is written over it, or D4 would end up with 1.
    ASSERT_EQ(err(move(vm, "B2:C3", "C3")), "<ok>");
    EXPECT_EQ(at(vm, "C3").as_integer(), 1);
    EXPECT_EQ(at(vm, "D3").as_integer(), 2);
    EXPECT_EQ(at(vm, "D4").as_integer(), 4);  // overwrote 99
    for (const char* c : {"B2", "B3", "C2"}) EXPECT_TRUE(at(vm, c).is_empty()) << c;
    // A reference into the moved area follows the cells, with or without its own sheet's name, and
    // so does a range with both corners inside. A1:D10 in A3 has both corners outside, so its text
    // stays.
    EXPECT_EQ(formula_text(vm, "A1"), "=C3");
    EXPECT_EQ(formula_text(vm, "A2"), "=Sheet1!C3+SUM(C3:D4)");
    EXPECT_EQ(formula_text(vm, "A3"), "=SUM(A1:D10)");
    EXPECT_EQ(formula_text(vm, "A4"), "=SUM(");
    // Formulas on the sheet of the move are rewritten; this reference from another sheet keeps its
    // text.
    EXPECT_EQ(formula_text(vm, "A1", "other"), "=Sheet1!B2");
    EXPECT_EQ(a1_list({Rect{vm.wb.sheet("sheet1")->merged[0].first_row, vm.wb.sheet("sheet1")->merged[0].first_col,
                            vm.wb.sheet("sheet1")->merged[0].last_row, vm.wb.sheet("sheet1")->merged[0].last_col}}),
              (std::vector<std::string>{"C3:D3"}));
    // The number format leaves B2 and arrives on C3 with the cell, unlike the hidden state of row
    // 2.
    EXPECT_EQ(vm.wb.sheet("sheet1")->number_formats.count(types::CellCoord{3, 3}), 1u);
    EXPECT_EQ(vm.wb.sheet("sheet1")->number_formats.count(types::CellCoord{2, 2}), 0u);
    EXPECT_EQ(vm.wb.hidden_rows_on_sheet("sheet1"), (std::vector<uint32_t>{2}));  // rows keep their state
}

TEST(MoveRange, RefusalsChangeNothing) {
    struct Case {
        const char* formula;  // in A1, "" none
        const char* merges;   // "" none, else up to two merges separated by ';'
        const char* from;
        const char* to;
        const char* message_start;
    };
    // SUM(B2:B9) has B2 inside the moved area and B9 outside, so neither the old nor a shifted
    // range would fit. In the third row B2:C2 moves by one row and two columns to D3:E3 and meets
    // E3:F3 at E3. The last row is the control: without formula or merges the move succeeds.
    const Case cases[] = {
        {"=SUM(B2:B9)", "", "B2:C3", "C3",
         "cannot move B2:C3: a range reference has exactly one corner inside the moved area"},
        {"", "A2:B2", "B2:C3", "C3", "cannot move: merge A2:B2 partially overlaps the moved area"},
        {"", "B2:C2;E3:F3", "B2:C3", "D3", "cannot move: relocating merge D3:E3 would overlap an existing merge"},
        {"", "", "B2:C3", "XFD1",
         "cell coordinates must be within row 1..=1048576 and column 1..=16384; got row 1, column 16385"},
        {"", "", "B2:C3", "A1048576",
         "cell coordinates must be within row 1..=1048576 and column 1..=16384; got row 1048577, column 1"},
        {"", "", "B2:C3", "C3", "<ok>"},
    };
    for (const Case& c : cases) {
        Interpreter vm;
        put(vm, "B2", I(1));
        put(vm, "C3", I(4));
        if (*c.formula) formula_at(vm, "A1", c.formula);
        std::string merges = c.merges;
        // Splits the list at each ';'. After the last part `start` becomes npos, which ends the
        // loop; an empty list does not enter it.
        for (size_t start = 0; !merges.empty() && start != std::string::npos;) {
            size_t semi = merges.find(';', start);
            merge(vm, merges.substr(start, semi == std::string::npos ? std::string::npos : semi - start).c_str());
            start = semi == std::string::npos ? semi : semi + 1;
        }
        auto merged_before = vm.wb.sheet("sheet1")->merged;
        std::string e = err(move(vm, c.from, c.to));
        EXPECT_EQ(e.substr(0, std::string(c.message_start).size()), c.message_start) << c.from << " " << c.to;
        if (std::string(c.message_start) == "<ok>") continue;
        // Refusals over a reference or a partly covered merge must also carry the closing phrase.
        // The relocation and grid limit messages have no such check, so they are filtered out by
        // their wording.
        if (e.rfind("cannot move", 0) == 0 && e.find("relocating") == std::string::npos) {
            EXPECT_NE(e.find("rejected rather than guessed at"), std::string::npos) << e;
        }
        EXPECT_EQ(at(vm, "B2").as_integer(), 1);
        EXPECT_EQ(at(vm, "C3").as_integer(), 4);
        EXPECT_TRUE(vm.wb.sheet("sheet1")->merged == merged_before);
        if (*c.formula) {
            EXPECT_EQ(formula_text(vm, "A1"), c.formula);
        }
    }
    Interpreter vm;
    EXPECT_EQ(err(model::move_range_on_sheet(vm.wb, "nosuch", R("A1"), 2, 2)), "unknown sheet: nosuch");
    put(vm, "A1", I(5));
    EXPECT_EQ(err(move(vm, "A1:B2", "A1")), "<ok>");  // onto itself: nothing changes
    EXPECT_EQ(at(vm, "A1").as_integer(), 5);
}

TEST(MoveRange, UpAndLeftWithOverlap) {
    Interpreter vm;
    // Each value spells its original row and column, 23 for row 2, column 3, so a misplaced cell
    // shows where it came from. After the move A1 holds 22 and C3 holds 44.
    for (int r = 2; r <= 4; ++r)
        for (int c = 2; c <= 4; ++c) ASSERT_TRUE(vm.wb.set_cell_value(r, c, I(r * 10 + c)));
    // The opposite direction to the overlapping move above. Moving cells in place in one fixed
    // order can work for one direction and overwrite unread cells in the other, so both are
    // tested.
    ASSERT_EQ(err(move(vm, "B2:D4", "A1")), "<ok>");
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) {
            Variant v = vm.get_cell(r, c);
            if (r <= 3 && c <= 3) EXPECT_EQ(v.as_integer(), (r + 1) * 10 + c + 1) << r << "," << c;
            else EXPECT_TRUE(v.is_empty()) << r << "," << c;
        }
}

// What a macro's paste writes of a copied formula cell with a number format: the formula moved
// by the distance pasted (B1's =A1*2 lands on E1 as =D1*2), its value, its format, or a part.
TEST(PasteClipboard, EachKindWritesItsPart) {
    struct Case {
        PasteWhat what;
        const char* formula;  // E1's formula, nullptr for none
        bool value;           // whether E1 holds B1's value (4)
        bool number_format;   // whether E1 has B1's number format
    };
    // Pasting formulas also expects the value 4: D1 receives the constant 2 from A1, and =D1*2
    // gives 4 from it. With Formats alone E1 stays empty and gets only the number format.
    const Case cases[] = {
        {PasteWhat::All, "=D1*2", true, true},
        {PasteWhat::Values, nullptr, true, false},
        {PasteWhat::Formulas, "=D1*2", true, false},
        {PasteWhat::Formats, nullptr, false, true},
        {PasteWhat::ValuesAndNumberFormats, nullptr, true, true},
        {PasteWhat::FormulasAndNumberFormats, "=D1*2", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.what));
        Interpreter vm;
        put(vm, "A1", I(2));
        ASSERT_EQ(err(vm.set_cell_formula(1, 2, "=A1*2")), "<ok>");
        ASSERT_EQ(err(vm.wb.set_number_format_on_sheet(vm.wb.active(), R("B1"), "0.00")), "<ok>");
        // Both cells are copied so that the shifted formula in E1 finds its input, 2, in D1.
        copy(vm, "A1:B1");
        ASSERT_EQ(err(vm.paste_clipboard("D1", PasteOptions{c.what, false, false})), "<ok>");
        auto formulas = vm.read_formula_rect(vm.wb.active(), 1, 5, 1, 5);
        EXPECT_EQ(formulas[0][0].value_or("<none>"), c.formula ? c.formula : "<none>");
        Variant e1 = at(vm, "E1");
        // The result may be stored as an integer or as a float, so both are read as a double. An
        // empty cell becomes -1, which fails the comparison without reading a number from it.
        if (c.value) EXPECT_EQ(e1.is_empty() ? -1.0 : e1.is_integer() ? double(e1.as_integer()) : e1.as_float(), 4.0);
        else EXPECT_TRUE(e1.is_empty());
        EXPECT_EQ(vm.wb.get_cell_number_format(1, 5).value_or("<none>"), c.number_format ? "0.00" : "<none>");
    }
}

// The model's paste (do_paste) keeps writing values: a copied formula arrives as its value.
TEST(PasteClipboard, ModelPasteWritesValues) {
    Interpreter vm;
    put(vm, "A1", I(2));
    ASSERT_EQ(err(vm.set_cell_formula(1, 2, "=A1*2")), "<ok>");
    // Only B1 is copied. Had its formula been moved to D4 it would read =C4*2 and point at an
    // empty cell, so the 4 expected below shows that the value was written.
    copy(vm, "B1");
    ASSERT_EQ(err(vm.do_paste("D4", false)), "<ok>");
    EXPECT_FALSE(vm.read_formula_rect(vm.wb.active(), 4, 4, 4, 4)[0][0].has_value());
    EXPECT_EQ(at(vm, "D4").is_integer() ? double(at(vm, "D4").as_integer()) : at(vm, "D4").as_float(), 4.0);
}
