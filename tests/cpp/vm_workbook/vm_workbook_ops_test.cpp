// The interpreter's wrappers of the workbook model: evidence, budgets, trace, object
// references that follow a renamed sheet.
#include <gtest/gtest.h>

#include <cmath>

#include "vm/interpreter.hpp"

using namespace korvane;
using namespace korvane::vm;
using types::Variant;

namespace {
// The variant's type matters in this suite: workbook_matches accepts this integer 1 but refuses
// the float 1.0.
Variant I(int64_t v) { return Variant::integer(v); }
}  // namespace

// Every call here must be refused before it changes anything, so the test reads the stored cells
// and the undo stack after all of them have run.
TEST(VmWorkbook, WritesCheckInOrderAndLeaveNoHistoryOnFailure) {
    Interpreter vm;
    vm.wb.ensure_sheet_at("Locked", std::nullopt);
    vm.wb.set_protected("locked", true);
    Budgets b = vm.budgets;
    // "too long" is 8 bytes, so a limit of 4 refuses it, while the integer writes are unaffected.
    b.max_string_bytes = 4;
    vm.set_budgets(b);
    struct Case { Status r; std::string error; };
    // The calls run while this table is built, top to bottom, since a braced list is evaluated in
    // order. Row 0 on the protected sheet reports the coordinates, which shows that they are
    // checked before protection. The protected clear stands last because the evidence read at the
    // end must still describe a protected sheet.
    Case cases[] = {
        {vm.set_cell_value_on_sheet("locked", 0, 1, I(1)),
         "cell coordinates must be within row 1..=1048576 and column 1..=16384; got row 0, column 1"},
        {vm.set_cell_value_on_sheet("locked", 1, 1, I(1)), "Cannot edit: sheet 'locked' is protected"},
        {vm.set_cell_value(1, 1, Variant::str("too long")), ""},
        {vm.set_scalar_range_on_sheet("sheet1", Rect{1, 1, 1, 2}, Variant::array({I(1), Variant::str("too long")})), ""},
        {vm.write_range_ref_value(RangeRef{"sheet1", {Rect{1, 1, 1, 1}, Rect{2, 2, 2, 2}}}, I(1)),
         "Range.Value: multi-area range has no single .Value \xE2\x80\x94 write through .Areas(n) instead"},
        {vm.clear_range_on_sheet("locked", Rect{1, 1, 1, 1}, false), "Cannot edit: sheet 'locked' is protected"},
    };
    for (auto& c : cases) {
        ASSERT_FALSE(c.r);
        // An empty expected text marks a budget failure, for which just the "BUDGET:" prefix is
        // compared.
        if (!c.error.empty()) EXPECT_EQ(c.r.error(), c.error);
        else EXPECT_EQ(c.r.error().rfind("BUDGET:", 0), 0u) << c.r.error();
    }
    EXPECT_EQ(vm.wb.undo_stack().size(), 0u);
    // The two-cell array has a valid first element and an oversized second one. A total of zero
    // shows that the first was not stored before the second was refused.
    EXPECT_EQ(vm.stored_cell_total(), 0u);
    ASSERT_TRUE(vm.err.resolution_failure);
    EXPECT_EQ(resolution_failure_code(*vm.err.resolution_failure), "SHEET_PROTECTED");
}

TEST(VmWorkbook, WritesAreTracedAndLand) {
    Interpreter vm;
    vm.enable_trace_with_limits("run", "hash", 100, 100000);
    ASSERT_TRUE(vm.set_cell_value(2, 3, I(5)));
    ASSERT_TRUE(vm.write_range_ref_value(RangeRef::single("sheet1", Rect{1, 1, 2, 2}), I(7)));
    ASSERT_TRUE(vm.clear_range_on_sheet("sheet1", Rect{1, 1, 1, 1}, true));
    // Three operations succeeded but two events are expected: the clear adds none to the trace.
    ASSERT_EQ(vm.out.trace_events.size(), 2u);
    EXPECT_EQ(vm.out.trace_events[0].detail, "sheet1!R2C3");
    // A block is traced as one event with both corners, whereas a single cell gets the short R2C3
    // form.
    EXPECT_EQ(vm.out.trace_events[1].detail, "sheet1!R1C1:R2C2");
    EXPECT_EQ(vm.get_cell(2, 2), I(7));
    // The fill put 7 in this cell and the clear then emptied it, so it reads as a default Variant;
    // R2C2 lay outside the clear and keeps its 7.
    EXPECT_EQ(vm.get_cell(1, 1), Variant());
    // Each call makes one undo entry, clear included, and the four-cell fill counts once rather
    // than once per cell.
    EXPECT_EQ(vm.wb.undo_stack().size(), 3u);
}

TEST(VmWorkbook, RenameRetargetsObjectReferences) {
    Interpreter vm;
    vm.wb.ensure_sheet_at("Data", std::nullopt);
    // References hold the lower-case key "data", not the display name "Data", so a rename has to
    // rewrite the key wherever one is held: variables, collection entries and the With stack.
    vm.vars.top_level.objects["r"] = ObjectRef(ObjectRef::Range{RangeRef::single("data", Rect{1, 1, 1, 1})});
    vm.vars.top_level.objects["w"] = ObjectRef(ObjectRef::Worksheet{"data"});
    // This one points at another sheet and must come through the rename unchanged.
    vm.vars.top_level.objects["other"] = ObjectRef(ObjectRef::Worksheet{"sheet1"});
    vm.heaps.collections[1].entries.push_back({std::nullopt, CollectionValue{ObjectRef(ObjectRef::Worksheet{"data"})}});
    vm.calls.with_stack.push_back(WithValue{WithValue::Range{"data", {Rect{1, 1, 1, 1}}}});
    ASSERT_TRUE(vm.rename_sheet("Data", "Facts"));
    EXPECT_EQ(std::get<ObjectRef::Range>(vm.vars.top_level.objects["r"].v).range.sheet, "facts");
    EXPECT_EQ(std::get<ObjectRef::Worksheet>(vm.vars.top_level.objects["w"].v).sheet, "facts");
    EXPECT_EQ(std::get<ObjectRef::Worksheet>(vm.vars.top_level.objects["other"].v).sheet, "sheet1");
    EXPECT_EQ(std::get<ObjectRef::Worksheet>(std::get<ObjectRef>(vm.heaps.collections[1].entries[0].value.v).v).sheet, "facts");
    EXPECT_EQ(std::get<WithValue::Range>(vm.calls.with_stack[0].v).sheet, "facts");
}

TEST(VmWorkbook, RangeObjectsAndWorkbookDesignators) {
    struct Case { ObjectRef obj; const char* error; };
    const Case cases[] = {
        {ObjectRef(ObjectRef::Collection{1}), "Copy: expected a Range object, got a Collection reference"},
        {ObjectRef(ObjectRef::Dictionary{1}), "Copy: expected a Range object, got a Dictionary reference"},
        {ObjectRef(ObjectRef::ClassInstance{1}), "Copy: expected a Range object, got a class-module reference"},
        {ObjectRef(ObjectRef::Worksheet{"s"}), "Copy: expected a Range object, got a Worksheet reference"},
        {ObjectRef(ObjectRef::Workbook{}), "Copy: expected a Range object, got a Workbook reference"},
        {ObjectRef(), "Object variable or With block variable not set"},
    };
    // The second argument becomes the prefix of the message, except for an unset reference, whose
    // text carries no prefix.
    for (const auto& c : cases) EXPECT_EQ(expect_range_ref(c.obj, "Copy").error(), c.error);
    EXPECT_EQ(expect_range_ref(ObjectRef(ObjectRef::Range{RangeRef::single("s", Rect{1, 1, 1, 1})}), "Copy")->sheet, "s");

    Interpreter vm;
    // Index 1 does not match until the workbook has a file name; the same call succeeds once the
    // name is set.
    EXPECT_FALSE(vm.workbook_matches(I(1)));
    vm.wb.workbook_file_name = "Book.xlsx";
    EXPECT_TRUE(vm.workbook_matches(I(1)));
    // File names are compared without regard to case.
    EXPECT_TRUE(vm.workbook_matches(Variant::str("BOOK.XLSX")));
    EXPECT_FALSE(vm.workbook_matches(Variant::float_(1.0)));
    EXPECT_FALSE(vm.workbook_matches(I(2)));
}

TEST(VmSheets, DesignatorsByValueAndTheirEvidence) {
    Interpreter vm;
    // Tab order is deliberately not alphabetical, so that lookups by index can be told apart from
    // the sorted list in the evidence.
    std::vector<reader::WorkbookSheet> recs(2);
    recs[0].name = "Zeta";
    recs[1].name = "Alpha";
    vm.wb.populate_from_sheets(std::move(recs));
    auto one = vm.resolve_sheet_value(I(1));
    ASSERT_TRUE(one);
    // The pair is the sheet's lower-case key followed by the designator as text, here "1" and not
    // the name "Zeta".
    EXPECT_EQ(*one, (std::pair<std::string, std::string>{"zeta", "1"}));  // tab order
    EXPECT_EQ(*vm.resolve_sheet_value(Variant::str("ALPHA")), (std::pair<std::string, std::string>{"alpha", "ALPHA"}));
    // With two sheets, 0 and 3 are the nearest values outside the valid range 1 to 2.
    for (int64_t bad : {0, 3}) {
        EXPECT_EQ(vm.resolve_sheet_value(I(bad)).error(), "Sheet index " + std::to_string(bad) + " not found");
        auto& ev = std::get<ResolutionFailureKind::WorksheetNotFound>(vm.err.resolution_failure->v).evidence;
        EXPECT_EQ(ev.expression, "Worksheets(" + std::to_string(bad) + ")");
        // The available names are sorted keys, so alpha comes first although Zeta is the first
        // tab.
        EXPECT_EQ(ev.available, (std::vector<std::string>{"alpha", "zeta"}));
        EXPECT_FALSE(ev.suggested);
    }
    EXPECT_EQ(vm.require_sheet_exists("Zeat", "zeat").error(), "Sheet 'Zeat' not found");
    // The evidence is fetched again because the failed lookup above recorded a new failure. Unlike
    // a numeric index, a misspelt name is quoted in the expression and gets a close match
    // suggested.
    auto& ev = std::get<ResolutionFailureKind::WorksheetNotFound>(vm.err.resolution_failure->v).evidence;
    EXPECT_EQ(ev.expression, "Worksheets(\"Zeat\")");
    EXPECT_EQ(ev.suggested, "zeta");

    EXPECT_EQ(vm.require_workbook(Variant::str("Other.xlsx")).error(), "Workbook 'Other.xlsx' not found");
    EXPECT_EQ(resolution_failure_code(*vm.err.resolution_failure), "WORKBOOK_NOT_FOUND");

    struct Obj { std::optional<ObjectRef> obj; const char* error; };
    const Obj objs[] = {
        {std::nullopt, "'x' is Nothing \xE2\x80\x94 Set was never called"},
        {ObjectRef(ObjectRef::Range{RangeRef::single("zeta", Rect{1, 1, 1, 1})}), "'x' is a Range object, not a Worksheet"},
        {ObjectRef(ObjectRef::ClassInstance{1}), "'x' is a class-module object, not a Worksheet"},
        {ObjectRef(ObjectRef::Workbook{}),
         "'x' is a Workbook object \xE2\x80\x94 use 'x.Worksheets(name)', not '.Range(...)'/'.Cells(...)' directly"},
        {ObjectRef(), "Object variable or With block variable not set"},
    };
    // A missing object is passed as a null pointer and reported as Nothing, while a default
    // ObjectRef is present but unset and gets the other message.
    for (const auto& o : objs) EXPECT_EQ(vm.resolve_sheet_object("x", o.obj ? &*o.obj : nullptr).error(), o.error);
    ObjectRef ws(ObjectRef::Worksheet{"gone"});
    EXPECT_EQ(vm.resolve_sheet_object("x", &ws)->first, "gone");  // no existence test here
}

TEST(VmSheets, WorksheetPropertiesAndActivation) {
    Interpreter vm;
    vm.wb.ensure_sheet_at("Data", std::nullopt);
    // A new interpreter already has sheet1, so the added sheet is second.
    EXPECT_EQ(*vm.worksheet_property("data", "Data", "index"), I(2));
    EXPECT_EQ(*vm.worksheet_property("data", "Data", "name"), Variant::str("Data"));
    EXPECT_EQ(vm.worksheet_property("data", "Data", "color").error(), "Worksheet property 'color' is not implemented");
    struct Set { Variant value; std::optional<std::string> error; int64_t visible_after; };
    // The rows share one sheet, so each starts from the visibility the previous one left. Refused
    // values leave it at -1. Booleans map to -1 and 0, yet the integer 1 and the string "0" are
    // refused. The final row must leave the sheet hidden, because the checks after the loop depend
    // on it.
    const Set sets[] = {
        {I(1), "Worksheet.Visible requires xlSheetVisible, xlSheetHidden, or xlSheetVeryHidden; got 1", -1},
        {Variant::str("0"), "Worksheet.Visible requires xlSheetVisible, xlSheetHidden, or xlSheetVeryHidden; got 0", -1},
        {Variant::boolean(false), std::nullopt, 0},
        {I(2), std::nullopt, 2},
        {Variant::boolean(true), std::nullopt, -1},
        {I(0), std::nullopt, 0},
    };
    for (const auto& s : sets) {
        auto r = vm.set_worksheet_property("data", "Data", "visible", s.value);
        if (s.error) EXPECT_EQ(r.error(), *s.error);
        else EXPECT_TRUE(r) << r.error();
        EXPECT_EQ(*vm.worksheet_property("data", "Data", "visible"), I(s.visible_after));
    }
    EXPECT_EQ(vm.activate_sheet("data", "Data").error(), "Cannot activate hidden worksheet 'Data'");
    // Data is hidden by now, which makes Sheet1 the last visible sheet, so hiding it is refused.
    EXPECT_EQ(vm.set_worksheet_property("sheet1", "Sheet1", "visible", I(0)).error(),
              "Workbook must contain at least one visible worksheet");
    // Writing the name renames the sheet, hidden or not, and changes its key, so later calls must
    // use "facts".
    ASSERT_TRUE(vm.set_worksheet_property("data", "Data", "name", Variant::str("Facts")));
    EXPECT_TRUE(vm.wb.has_sheet("facts"));
    EXPECT_EQ(vm.set_worksheet_property("facts", "Facts", "index", I(1)).error(), "Worksheet property 'index' is not writable");
    EXPECT_EQ(vm.activate_sheet("nope", "Nope").error(), "Sheet 'Nope' not found");
}

TEST(VmSheets, CellIndexes) {
    struct Case { Variant v; std::optional<uint32_t> want; const char* error; };
    // Whole floats and numeric strings are accepted. 5e9 exceeds 32 bits and is clamped to
    // 4294967295 instead of wrapping round to a small, plausible index. 0.5, zero, negatives and
    // NaN are refused, and the message shows the value as given.
    const Case cases[] = {
        {I(1), 1u, nullptr},
        {Variant::float_(2.0), 2u, nullptr},
        {Variant::str("3"), 3u, nullptr},
        {Variant::float_(5e9), 4294967295u, nullptr},
        {I(0), std::nullopt, "Cell row must be a positive integer, got 0"},
        {Variant::float_(0.5), std::nullopt, "Cell row must be a positive integer, got 0.5"},
        {I(-1), std::nullopt, "Cell row must be a positive integer, got -1"},
        {Variant::float_(std::nan("")), std::nullopt, "Cell row must be a positive integer, got NaN"},
    };
    for (const auto& c : cases) {
        auto r = to_cell_index(c.v, "row");
        if (c.want) EXPECT_EQ(*r, *c.want);
        else EXPECT_EQ(r.error(), c.error);
    }
}

TEST(VmSheets, RangePositionsFromValues) {
    // The corners are row 2, column 2 and row 3, column 4: two rows of three cells.
    RangeRef b2 = RangeRef::single("s", Rect{2, 2, 3, 4});
    // Positions are one-based from the top left corner: row 2 + 2 - 1 = 3 and column 2 + 3 - 1 =
    // 4.
    EXPECT_EQ(relative_cell_ref(b2, I(2), Variant::str("3"))->areas[0], (Rect{3, 4, 3, 4}));
    // The index is checked before the areas, so a bad row is reported even for a range that has
    // none.
    EXPECT_EQ(relative_cell_ref(RangeRef{"s", {}}, I(0), I(1)).error(), "Cell row must be a positive integer, got 0");
    EXPECT_EQ(relative_cell_ref(RangeRef{"s", {}}, I(1), I(1)).error(), "Range has no areas");
    const Variant one[] = {I(4)};
    // A single index counts along the rows. With three columns, item 4 is the first cell of the
    // second row, which is row 3, column 2.
    EXPECT_EQ(range_default_item(b2, one)->areas[0], (Rect{3, 2, 3, 2}));
    const Variant zero[] = {I(0)};
    EXPECT_EQ(range_default_item(b2, zero).error(), "Cell Range.Item index must be a positive integer, got 0");
    const Variant three[] = {I(1), I(1), I(1)};
    EXPECT_EQ(range_default_item(b2, three).error(), "Range default member expects one or two arguments, got 3");
}

TEST(VmWorkbook, WritesDispatchOnlyWithAHandlerOnTheActiveSheet) {
    Interpreter vm;
    vm.wb.ensure_sheet_at("Other", std::nullopt);
    auto program = std::make_shared<parser::ast::Program>();
    program->subs.emplace_back();
    program->subs.back().name = "Main";
    vm.program.retained_program = program;
    EXPECT_TRUE(vm.set_cell_value(1, 1, I(1)));  // no handler in the program
    program->subs.emplace_back();
    // The upper-case name still counts as the handler, as the error at the end shows. It lacks the
    // required parameter, so any dispatch fails, and a successful write proves that none was
    // tried.
    program->subs.back().name = "WORKSHEET_CHANGE";
    EXPECT_TRUE(vm.set_cell_value_on_sheet("other", 1, 1, I(1)));  // not the active sheet
    vm.events.enabled = false;
    EXPECT_TRUE(vm.set_cell_value(1, 1, I(2)));
    vm.events.enabled = true;
    // A nonzero depth suppresses the dispatch even though events are enabled and the sheet is
    // active.
    vm.events.sheet_switch_depth = 1;
    EXPECT_TRUE(vm.set_cell_value(1, 1, I(3)));
    vm.events.sheet_switch_depth = 0;
    // The handler has no Target parameter: the dispatch fails, the write itself stays.
    auto r = vm.set_cell_value(1, 1, I(4));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "event 'Worksheet_Change' requires exactly one parameter declared As Range");
    // The value is stored before the handler is dispatched, so a caller that gets this error must
    // not assume the cell is unchanged.
    EXPECT_EQ(vm.get_cell(1, 1), I(4));
}
