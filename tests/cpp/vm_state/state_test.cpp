// Construction, copies, budgets, failures, Err and the output lists of the interpreter.
#include <gtest/gtest.h>

#include <thread>

#include "parser/module_parser.hpp"
#include "vm/interpreter.hpp"

using namespace korvane;
using namespace korvane::vm;
using types::Variant;

TEST(VmState, NewInterpreter) {
    Interpreter vm;
    EXPECT_EQ(vm.wb.order(), std::vector<std::string>{"sheet1"});
    EXPECT_EQ(vm.wb.active(), "sheet1");
    EXPECT_EQ(vm.wb.sheet_names(), std::vector<std::string>{"sheet1"});
    EXPECT_EQ(vm.cells().size(), 0u);
    EXPECT_EQ(vm.stored_cell_total(), 0u);
    EXPECT_EQ(vm.budgets.max_instructions, 10'000'000u);
    EXPECT_EQ(vm.budgets.max_call_depth, 256u);
    EXPECT_EQ(vm.budgets.max_string_bytes, 16'777'216u);
    EXPECT_EQ(vm.budgets.max_array_elements, 10'000'000u);
    EXPECT_EQ(vm.budgets.max_cells, 5'000'000u);
    EXPECT_EQ(vm.wb.limits().max_cells, 5'000'000u);
    EXPECT_EQ(vm.wb.limits().max_array_elements, 10'000'000u);
    EXPECT_TRUE(vm.events.enabled);
    EXPECT_TRUE(vm.modes.block_external_effects);
    EXPECT_FALSE(vm.modes.msgbox_error);
    EXPECT_EQ(vm.heaps.next_collection_id, 1u);
    EXPECT_EQ(vm.heaps.next_dictionary_id, 1u);
    EXPECT_EQ(vm.heaps.next_instance_id, 1u);
    EXPECT_EQ(vm.err.failure_category, FailureCategory::None);
    EXPECT_EQ(vm.calls.pending_exit, ExitKind::None);
    EXPECT_EQ(vm.out.trace_event_limit, 4096u);
    EXPECT_EQ(vm.out.trace_byte_limit, 262'144u);
    EXPECT_FALSE(vm.tracing());
    EXPECT_FALSE(vm.counters.cancellation);
    EXPECT_EQ(vm.modes.compare, parser::ast::OptionCompare::Unspecified);
    // Setting the budgets carries the cell and array budgets into the model's rectangle limits.
    Interpreter set;
    set.set_budgets(Budgets{.max_instructions = 1, .max_call_depth = 2, .max_string_bytes = 3,
                            .max_array_elements = 4, .max_cells = std::nullopt});
    EXPECT_EQ(set.wb.limits().max_cells, std::nullopt);
    EXPECT_EQ(set.wb.limits().max_array_elements, 4u);
    // The defaults are enforced before any setter runs.
    EXPECT_FALSE(vm.check_variant_budget(Variant::str(std::string(16'777'217, 'x'))));
}

TEST(VmState, CopySharesOnlyTheCancellationFlag) {
    Interpreter a;
    a.counters.cancellation = std::make_shared<std::atomic<bool>>(false);
    a.heaps.collections[1] = VbaCollection{};
    a.heaps.next_collection_id = 2;
    a.cells_mut().set(1, 1, types::CellContent(Variant::integer(7)));
    a.counters.instruction_count = 41;
    Interpreter b = a;
    // Heaps, counters and cells are copied...
    EXPECT_EQ(b.heaps.collections.size(), 1u);
    EXPECT_EQ(b.heaps.next_collection_id, 2u);
    EXPECT_EQ(b.counters.instruction_count, 41u);
    EXPECT_EQ(b.get_cell(1, 1), Variant::integer(7));
    // ...and evolve independently.
    b.heaps.next_collection_id = 9;
    b.cells_mut().set(1, 1, types::CellContent(Variant::integer(8)));
    EXPECT_EQ(a.heaps.next_collection_id, 2u);
    EXPECT_EQ(a.get_cell(1, 1), Variant::integer(7));
    // Each copy reads rectangles through a tile cache of its own: a patch of the source's tiles
    // does not show in the copy's reads.
    std::vector<std::vector<Variant>> grid(64, std::vector<Variant>(64, Variant::integer(1)));
    ASSERT_TRUE(a.wb.write_rect("sheet1", 1, 1, grid));
    Interpreter c = a;
    ASSERT_EQ(c.wb.read_rect("sheet1", 1, 1, 64, 64).value()[0][0], Variant::integer(1));
    ASSERT_EQ(a.wb.read_rect("sheet1", 1, 1, 64, 64).value()[0][0], Variant::integer(1));
    ASSERT_TRUE(a.wb.write_rect("sheet1", 1, 1, {{Variant::integer(9)}}));
    EXPECT_EQ(a.wb.read_rect("sheet1", 1, 1, 64, 64).value()[0][0], Variant::integer(9));
    EXPECT_EQ(c.wb.read_rect("sheet1", 1, 1, 64, 64).value()[0][0], Variant::integer(1));
    // The flag set through the source cancels the copy's run at its next step.
    b.arm_stop_signal();
    ASSERT_TRUE(b.check_deadline());
    a.counters.cancellation->store(true);
    Status r = b.check_deadline();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "CANCELED: VBA execution was canceled");
}

// What callers hold is a vm::Vm made by create(); clone() copies it deeply through the
// interpreter behind it, and the operations callers reach go to that interpreter.
TEST(VmState, CreatedVmRunsAndClonesDeeply) {
    std::unique_ptr<Vm> a = Vm::create();
    a->counters.cancellation = std::make_shared<std::atomic<bool>>(false);
    const std::string source =
        "Sub Main()\n  Dim n\n  n = 5\n  Cells(1, 1).Value = n\nEnd Sub\nSub Fails()\n  Err.Raise 5\nEnd Sub\n";
    auto program = parser::parse(source);
    ASSERT_TRUE(program) << program.error();
    ASSERT_TRUE(a->run_sub(*program, "Main"));
    using Values = std::vector<std::pair<std::string, Variant>>;
    const Values five{{"n", Variant::integer(5)}};
    EXPECT_EQ(a->top_level_values(), five);

    std::unique_ptr<Vm> b = a->clone();
    EXPECT_EQ(b->top_level_values(), five);
    EXPECT_EQ(b->wb.get_cell(1, 1), Variant::integer(5));
    EXPECT_EQ(b->counters.cancellation, a->counters.cancellation);
    // The copy evolves on its own.
    ASSERT_TRUE(b->set_cell_value(1, 1, Variant::integer(6)));
    EXPECT_EQ(a->wb.get_cell(1, 1), Variant::integer(5));
    Status r = b->run_sub(*program, "Fails");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid procedure call or argument");
    // The position of the failing statement.
    ASSERT_TRUE(b->current_span());
    const parser::ast::SourceSpan span = *b->current_span();
    EXPECT_EQ(source.substr(span.start, span.end - span.start), "Err.Raise 5\n");
    EXPECT_EQ(a->top_level_values(), five);
    EXPECT_EQ(a->err.number, 0);
}

// While class code runs, the current module name and Me point into the interpreter's own
// class table and heap. A copy must own what it holds: nothing of it may change or vanish with
// the interpreter it was copied from.
TEST(VmState, CopyOwnsTheCurrentModuleAndForgetsMe) {
    auto a = std::make_unique<Interpreter>();
    ClassDefinition& cls = a->program.class_table["pair"];
    cls.module_name = "pair";
    ClassInstance& inst = a->heaps.class_instances[1];
    a->vars.current_module = ModuleName::view(cls.module_name);
    a->calls.instance_stack.push_back(1);
    a->calls.me.set(&inst, &cls);
    Interpreter b = *a;
    ASSERT_TRUE(b.vars.current_module);
    EXPECT_NE(b.vars.current_module.operator->(), &cls.module_name);
    EXPECT_EQ(b.calls.me.instance, nullptr);
    EXPECT_EQ(b.calls.me.definition, nullptr);
    cls.module_name = "other";
    a.reset();
    EXPECT_EQ(*b.vars.current_module, "pair");
    // Moving a name keeps what it points at; a copy of an owned name owns its own text.
    ModuleName owned(std::string("main"));
    ModuleName moved(std::move(owned));
    EXPECT_FALSE(owned);
    ModuleName copy = moved;
    moved.reset();
    EXPECT_EQ(*copy, "main");
}

TEST(VmBudgets, StepCounter) {
    Interpreter vm;
    vm.budgets.max_instructions = 5;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(vm.count_step()) << i;
    auto r = vm.count_step();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "BUDGET: VBA instruction limit exceeded (6; maximum is 5)");
    // Loop iterations count as steps too.
    Interpreter loop;
    loop.budgets.max_instructions = 3;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(loop.check_deadline());
    EXPECT_EQ(loop.check_deadline().error(), "BUDGET: VBA instruction limit exceeded (4; maximum is 3)");
    // An absent budget never fails, and the counter saturates.
    Interpreter open;
    open.budgets.max_instructions.reset();
    open.counters.instruction_count = UINT64_MAX;
    EXPECT_TRUE(open.count_step());
    EXPECT_EQ(open.counters.instruction_count, UINT64_MAX);
}

TEST(VmBudgets, EveryStepSeesCancellationAndDeadline) {
    using namespace std::chrono;
    Interpreter vm;
    vm.counters.cancellation = std::make_shared<std::atomic<bool>>(true);
    vm.counters.deadline = steady_clock::now() - seconds(1);
    vm.arm_stop_signal();
    // Cancellation is tested before the deadline, at the first step.
    EXPECT_EQ(vm.check_deadline().error(), "CANCELED: VBA execution was canceled");
    // Once stopped, every later step fails the same way.
    EXPECT_EQ(vm.count_step().error(), "CANCELED: VBA execution was canceled");
    vm.counters.cancellation->store(false);
    vm.arm_stop_signal();
    EXPECT_EQ(vm.check_deadline().error(), "TIMEOUT: loop execution exceeded the configured deadline");
    // A deadline in the future, no flag: nothing fails.
    vm.counters.deadline = steady_clock::now() + hours(1);
    vm.arm_stop_signal();
    for (int i = 0; i < 600; ++i) ASSERT_TRUE(vm.check_deadline());
    // A deadline that passes during a long step is seen at the very next step, not after some
    // count of steps.
    vm.counters.deadline = steady_clock::now() + milliseconds(20);
    vm.arm_stop_signal();
    ASSERT_TRUE(vm.count_step());
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(vm.count_step().error(), "TIMEOUT: loop execution exceeded the configured deadline");
}

TEST(VmBudgets, VariantSizes) {
    Interpreter vm;
    vm.wb.limits().in_run = true;  // the checks as a macro run makes them
    vm.budgets.max_string_bytes = 6;
    vm.budgets.max_array_elements = 3;
    auto arr = [](types::VariantList items) { return Variant::array(std::move(items)); };
    struct Case { Variant v; const char* error; };
    const Case cases[] = {
        {Variant::str("abcdef"), nullptr},
        {Variant::str("\xC3\xA9\xC3\xA9\xC3\xA9"), nullptr},  // three characters, six bytes
        {Variant::str("\xC3\xA9\xC3\xA9\xC3\xA9x"), "BUDGET: VBA string size limit exceeded (7 bytes; maximum is 6)"},
        {arr({Variant::integer(1), Variant::integer(2), Variant::integer(3)}), nullptr},
        {arr({Variant::integer(1), Variant::integer(2), Variant::integer(3), Variant::integer(4)}),
         "BUDGET: VBA array element limit exceeded (4; maximum is 3)"},
        // Each nested array is counted by itself; the first failure in element order wins.
        {arr({arr({Variant::integer(1), Variant::integer(2), Variant::integer(3)}), Variant::str("abcdef")}), nullptr},
        {arr({arr({Variant::str("1234567")}), Variant::str("12345678")}),
         "BUDGET: VBA string size limit exceeded (7 bytes; maximum is 6)"},
        {Variant::vba_array(types::VbaArray::from_vec({Variant::str("x"), Variant::str("y"), Variant::str("z"),
                                                        Variant::str("w")})),
         "BUDGET: VBA array element limit exceeded (4; maximum is 3)"},
        // Records are walked in field-name order.
        {Variant::record({{"b", Variant::str("1234567")}, {"a", Variant::str("12345678")}}),
         "BUDGET: VBA string size limit exceeded (8 bytes; maximum is 6)"},
        {Variant::integer(5), nullptr},
    };
    for (const auto& c : cases) {
        auto r = vm.check_variant_budget(c.v);
        if (c.error) {
            ASSERT_FALSE(r) << c.v.debug();
            EXPECT_EQ(r.error(), c.error);
        } else {
            EXPECT_TRUE(r) << c.v.debug() << ": " << r.error();
        }
    }
    // A value stored by a caller's own call (a Python method) is refused without naming VBA.
    vm.wb.limits().in_run = false;
    EXPECT_EQ(vm.check_variant_budget(Variant::str("1234567")).error(), "BUDGET: string size limit exceeded (7 bytes; maximum is 6)");
    vm.budgets.max_string_bytes.reset();
    vm.budgets.max_array_elements.reset();
    EXPECT_TRUE(vm.check_variant_budget(arr({Variant::str(std::string(100, 'x')), Variant::integer(1),
                                             Variant::integer(2), Variant::integer(3)})));
}

TEST(VmBudgets, DeeplyNestedValueIsCheckedWithoutRecursion) {
    Interpreter vm;
    vm.wb.limits().in_run = true;
    vm.budgets.max_string_bytes = 2;
    Variant v = Variant::str("abc");
    for (int i = 0; i < 1'000'000; ++i) {
        types::VariantList one;
        one.push_back(std::move(v));
        v = Variant::array(std::move(one));
    }
    auto r = vm.check_variant_budget(v);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "BUDGET: VBA string size limit exceeded (3 bytes; maximum is 2)");
}

TEST(VmBudgets, CallDepthCollectionsAndCells) {
    Interpreter vm;
    vm.budgets.max_call_depth = 2;
    vm.calls.call_frames.resize(1);
    EXPECT_TRUE(vm.check_call_depth());
    vm.calls.call_frames.resize(2);
    EXPECT_EQ(vm.check_call_depth().error(), "BUDGET: VBA call depth limit exceeded (3; maximum is 2)");
    vm.budgets.max_call_depth.reset();
    EXPECT_TRUE(vm.check_call_depth());

    EXPECT_TRUE(Interpreter::check_collection_capacity(3, 2));
    EXPECT_EQ(Interpreter::check_collection_capacity(3, 3).error(), "BUDGET: VBA Collection element limit exceeded (4; maximum is 3)");
    EXPECT_TRUE(Interpreter::check_collection_capacity(std::nullopt, 1'000'000'000));

    vm.budgets.max_cells = 2;
    vm.cells_mut().set(1, 1, types::CellContent(Variant::integer(1)));
    vm.cells_mut().set(1, 2, types::CellContent());  // a stored Empty counts
    EXPECT_TRUE(vm.check_cell_budget());
    vm.wb.ensure_sheet_at("Other", std::nullopt);
    vm.sheet_cells_mut("other")->set(5, 5, types::CellContent(Variant::integer(1)));
    EXPECT_EQ(vm.check_cell_budget().error(), "BUDGET: VBA cell count limit exceeded (3; maximum is 2)");
    vm.budgets.max_cells.reset();
    EXPECT_TRUE(vm.check_cell_budget());
}

TEST(VmFailures, ErrorNumbersAndDescriptions) {
    struct Case { VbaError error; const char* text; int64_t number; };
    const Case cases[] = {
        {VbaError::InvalidCall, "Invalid procedure call or argument", 5},
        {VbaError::Overflow, "Integer division overflow", 6},
        {VbaError::SubscriptOutOfRange, "Subscript out of range", 9},
        {VbaError::DivisionByZero, "Division by zero", 11},
        {VbaError::TypeMismatch, "Type mismatch", 13},
        {VbaError::ObjectNotSet, "Object variable or With block variable not set", 91},
        {VbaError::InvalidUseOfNull, "Invalid use of Null", 94},
        {VbaError::ObjectRequired, "Object required", 424},
        {VbaError::DuplicateKey, "This key is already associated with an element of this collection", 457},
    };
    for (const auto& c : cases) {
        const Failure f = vba_failure(c.error);
        EXPECT_EQ(f.text(), c.text);
        auto [n, text] = classify_vba_error_number(f);
        EXPECT_EQ(n, c.number) << c.text;
        EXPECT_EQ(text, c.text);
        if (n != 6) {
            EXPECT_EQ(default_description_for_vba_error_number(n), c.text);
        }
        // The number comes with the code: the same words in a failure of no kind are 1004.
        EXPECT_EQ(classify_vba_error_number(Failure(c.text)).first, 1004) << c.text;
    }
    EXPECT_EQ(classify_vba_error_number(Failure("")).first, 1004);
    EXPECT_EQ(default_description_for_vba_error_number(6), "Overflow");
    EXPECT_EQ(default_description_for_vba_error_number(513), "Application-defined or object-defined error");
    EXPECT_EQ(default_description_for_vba_error_number(1004), "Application-defined or object-defined error");
}

TEST(VmFailures, NumberedErrorsOfRunningMacros) {
    // Each numbered error as the interpreter raises it, seen through Err.Number.
    const std::pair<const char*, int64_t> cases[] = {
        {"Dim k As New Collection\nk.Remove 1", 5},
        {"x = 1 \\ 0", 11},
        {"Dim a(2)\nx = a(5)", 9},
        {"x = \"a\" - 1", 13},
        {"Dim o As Object\nx = o.Count", 91},
        {"x = Int(Null)", 94},
        {"Dim c As New Collection\nc.Add 1, \"k\"\nc.Add 2, \"k\"", 457},
        {"Err.Raise 1, , \"Type mismatch\"", 1},  // a raised number is kept whatever its text
    };
    for (const auto& [body, number] : cases) {
        Interpreter vm;
        auto program = parser::parse(std::string("Sub M()\nOn Error Resume Next\n") + body +
                                     "\nDebug.Print Err.Number\nEnd Sub\n");
        ASSERT_TRUE(program) << body;
        ASSERT_TRUE(vm.run_sub(*program, "M")) << body;
        ASSERT_FALSE(vm.out.debug_output.empty()) << body;
        EXPECT_EQ(vm.out.debug_output.back(), std::to_string(number)) << body;
    }
}

TEST(VmFailures, RecordErrorAndErrorMode) {
    Interpreter vm;
    vm.err.source = "stale";
    vm.record_error(vba_failure(VbaError::DivisionByZero));
    EXPECT_EQ(vm.err.number, 11);
    EXPECT_EQ(vm.err.description, "Division by zero");
    EXPECT_EQ(vm.err.source, "");
    EXPECT_EQ(vm.err.help_file, "");
    EXPECT_EQ(vm.err.help_context, 0);
    // A pending raise wins over the failure text and is consumed.
    vm.err.pending_raise = RaisedError{513, "custom", "Mod1", "help.chm", 7};
    vm.record_error(vba_failure(VbaError::TypeMismatch));
    EXPECT_EQ(vm.err.number, 513);
    EXPECT_EQ(vm.err.description, "custom");
    EXPECT_EQ(vm.err.source, "Mod1");
    EXPECT_EQ(vm.err.help_file, "help.chm");
    EXPECT_EQ(vm.err.help_context, 7);
    EXPECT_FALSE(vm.err.pending_raise);
    vm.record_error(vba_failure(VbaError::TypeMismatch));
    EXPECT_EQ(vm.err.number, 13);

    // Without a frame the mode is dropped; with frames only the innermost changes.
    vm.set_current_error_mode(ErrorMode{ErrorMode::ResumeNext{}});
    EXPECT_TRUE(vm.calls.call_frames.empty());
    vm.calls.call_frames.resize(2);
    vm.set_current_error_mode(ErrorMode{ErrorMode::GoTo{"handler"}});
    ASSERT_NE(vm.calls.call_frames[1].error_mode.goto_label(), nullptr);
    EXPECT_EQ(*vm.calls.call_frames[1].error_mode.goto_label(), "handler");
    EXPECT_TRUE(vm.calls.call_frames[0].error_mode.is_none());
    vm.set_current_error_mode(ErrorMode{});
    EXPECT_TRUE(vm.calls.call_frames[1].error_mode.is_none());
}

TEST(VmFailures, FailureCategories) {
    using C = FailureCategory;
    struct Case { Failure failure; FailureCategory category; };
    const Case cases[] = {
        {Failure("Undefined variable: 'x'", FailureCode::UndefinedName), C::UndefinedVariable},
        {Failure("Sub/Function 'foo' not found", FailureCode::UnknownProcedure), C::UnknownProcedure},
        {Failure("Sheet 'Data' not found", FailureCode::Resolution, int32_t(Unresolved::SheetName)), C::SheetNotFound},
        {Failure("Sheet index 3 not found", FailureCode::Resolution, int32_t(Unresolved::SheetIndex)), C::Other},
        {Failure("Workbook 'b' not found", FailureCode::Resolution, int32_t(Unresolved::Workbook)), C::Other},
        {Failure("MsgBox: hello", FailureCode::MsgBox), C::MsgBox},
        {vba_failure(VbaError::ObjectNotSet), C::ObjectNotSet},
        {vba_failure(VbaError::TypeMismatch), C::Other},
        {Failure("SECURITY: blocked external VBA effect: Shell \"x\"", FailureCode::Security), C::Security},
        // The code decides, never the wording.
        {Failure("MsgBox: only a text"), C::Other},
        {Failure("Sheet 'Data' not found"), C::Other},
    };
    for (const auto& c : cases) {
        Interpreter vm;
        vm.capture_runtime_failure(fail(c.failure));
        EXPECT_EQ(vm.err.failure_category, c.category) << c.failure.text();
    }
    // A category set earlier in the run stays; success changes nothing.
    Interpreter vm;
    vm.capture_runtime_failure({});
    EXPECT_EQ(vm.err.failure_category, C::None);
    EXPECT_FALSE(vm.err.last_failure);
    vm.capture_runtime_failure(fail(FailureCode::MsgBox, "MsgBox: x"));
    vm.capture_runtime_failure(fail(vba_failure(VbaError::TypeMismatch)));
    EXPECT_EQ(vm.err.failure_category, C::MsgBox);
}

TEST(VmFailures, RaisedErrorsTakeTheKindTheirDescriptionNames) {
    struct Case { const char* description; FailureCode code; int32_t detail; };
    const Case cases[] = {
        {"TIMEOUT: x", FailureCode::Timeout, 0},
        {"CANCELED: x", FailureCode::Canceled, 0},
        {"CANCELED", FailureCode::General, 0},
        {"timeout: lower", FailureCode::General, 0},
        {"BUDGET: x", FailureCode::Budget, 0},
        {"SECURITY: blocked external VBA effect: Kill", FailureCode::Security, 0},
        {"SECURITY: other", FailureCode::Security, 1},
        {"MsgBox: hi", FailureCode::MsgBox, 0},
        {"Parse error here", FailureCode::Parse, 0},
        {"parse error here", FailureCode::Parse, 0},
        {"Undefined variable: 'v'", FailureCode::UndefinedName, 0},
        {"Sub 'main' not found", FailureCode::UnknownProcedure, 0},
        {"Sub 'main' failed", FailureCode::General, 0},
        {"Sheet 'Data' not found", FailureCode::Resolution, int32_t(Unresolved::SheetName)},
        {"Type mismatch", FailureCode::Vba, 13},
        {"Type mismatch ", FailureCode::General, 0},
        {"custom", FailureCode::General, 0},
    };
    for (const auto& c : cases) {
        const Failure f = raised_failure(c.description);
        EXPECT_EQ(f.text(), c.description);
        EXPECT_EQ(f.code, c.code) << c.description;
        EXPECT_EQ(f.detail, c.detail) << c.description;
    }
}

TEST(VmFailures, LastFailureSources) {
    // 1: a pending raise.
    Interpreter a;
    a.err.pending_raise = RaisedError{1000, "raised", "src", "", 0};
    a.err.number = 5;
    a.capture_runtime_failure(fail("raised"));
    EXPECT_EQ(a.err.last_failure, (RaisedError{1000, "raised", "src", "", 0}));
    // 2: the Err object when it holds something.
    Interpreter b;
    b.err.number = 0;
    b.err.description = "kept";
    b.err.source = "S";
    b.capture_runtime_failure(fail("Type mismatch"));
    EXPECT_EQ(b.err.last_failure, (RaisedError{0, "kept", "S", "", 0}));
    // 3: the number of the failure's code, other fields from the Err object.
    Interpreter c;
    c.err.help_file = "h";
    c.err.help_context = 3;
    c.capture_runtime_failure(fail(vba_failure(VbaError::SubscriptOutOfRange)));
    EXPECT_EQ(c.err.last_failure, (RaisedError{9, "Subscript out of range", "", "h", 3}));
}

TEST(VmFailures, ArraySubscriptRecords) {
    using B = types::ArrayBound;
    using K = ResolutionFailureKind;
    Interpreter vm;
    const B one_to_three[] = {B{1, 3}};
    const int64_t five[] = {5};
    EXPECT_EQ(vm.vba_array_oob_error_for("arr", five, one_to_three), "Subscript out of range");
    ASSERT_TRUE(vm.err.resolution_failure);
    EXPECT_EQ(*vm.err.resolution_failure, (K{K::ArrayIndexOutOfBounds{"arr", 5, 1, 3}}));
    EXPECT_EQ(resolution_failure_code(*vm.err.resolution_failure), "ARRAY_INDEX_OUT_OF_BOUNDS");
    // Two subscripts on one dimension: the record is cleared.
    const int64_t two[] = {1, 1};
    EXPECT_EQ(vm.vba_array_oob_error_for("arr", two, one_to_three), "Subscript out of range");
    EXPECT_FALSE(vm.err.resolution_failure);
    // The first offending dimension is reported.
    const B dims[] = {B{0, 2}, B{-1, 1}};
    const int64_t subs[] = {1, -2};
    vm.vba_array_oob_error_for("m", subs, dims);
    EXPECT_EQ(*vm.err.resolution_failure, (K{K::ArrayIndexOutOfBounds{"m", -2, -1, 1}}));
    // A plain list: lower 0 and its length.
    vm.array_oob_error("list", 4, 0, 4);
    EXPECT_EQ(*vm.err.resolution_failure, (K{K::ArrayIndexOutOfBounds{"list", 4, 0, 3}}));
}

TEST(VmFailures, ExternalEffectFilter) {
    struct Case { const char* text; bool blocked; };
    const Case cases[] = {
        {"ActiveWorkbook.SaveAs \"x.xlsx\"", true},
        {"Shell \"cmd\"", true},
        {"Set fso = CreateObject(\"Scripting.FileSystemObject\")", true},
        {"GetObject(1)", true},
        {"WScript.Echo", true},
        {"Workbooks.Close", true},
        {"Open \"f.txt\" For Input As #1", true},
        {"x = 'OPEN'", true},
        {"Kill \"a\"", true},
        {"'kill'", true},
        {"Workbooks.Open", false},
        {"Skill", false},
        {"Range(\"A1\").Value = 1", false},
        {"SAVE", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_blocked_external_effect(c.text), c.blocked) << c.text;
}

TEST(VmTrace, LimitsAndCharges) {
    // Event limit 2: two events, then one "truncated" marker, then nothing.
    Interpreter vm;
    vm.enable_trace_with_limits("e", "h", 2, 1'000'000);
    vm.calls.call_frames.emplace_back();
    vm.calls.call_frames.back().name = "main";
    for (uint32_t i = 0; i < 4; ++i) vm.record_trace("statement", parser::ast::SourceSpan{i, i + 1}, "started");
    ASSERT_EQ(vm.out.trace_events.size(), 3u);
    EXPECT_EQ(vm.out.trace_events[0].sequence, 0u);
    EXPECT_EQ(vm.out.trace_events[1].sequence, 1u);
    const auto& last = vm.out.trace_events[2];
    EXPECT_EQ(last.sequence, 2u);
    EXPECT_EQ(last.kind, "truncated");
    EXPECT_EQ(last.detail, "trace event limit reached");
    EXPECT_EQ(last.procedure, "main");
    EXPECT_EQ(last.span, (parser::ast::SourceSpan{2, 3}));
    // 144 + lengths per event, then 178 + ids + procedure for the marker.
    EXPECT_EQ(vm.out.trace_bytes, 2 * (144 + 1 + 1 + 9 + 7 + 4) + (178 + 1 + 1 + 4));
    EXPECT_TRUE(vm.out.trace_limit_reached);

    // Limits of 0 read as 1; a byte limit of 1 admits nothing and adds no marker.
    Interpreter tiny;
    tiny.enable_trace_with_limits("e", "h", 0, 0);
    EXPECT_EQ(tiny.out.trace_event_limit, 1u);
    EXPECT_EQ(tiny.out.trace_byte_limit, 1u);
    tiny.record_trace("statement", std::nullopt, "started");
    tiny.record_trace("statement", std::nullopt, "started");
    EXPECT_TRUE(tiny.out.trace_events.empty());
    EXPECT_EQ(tiny.out.trace_bytes, 0u);
    EXPECT_TRUE(tiny.out.trace_limit_reached);

    // The byte limit ends the trace without a marker, at the exact boundary.
    Interpreter bytes;
    bytes.enable_trace_with_limits("", "", 100, 2 * (144 + 4 + 1));
    for (int i = 0; i < 3; ++i) bytes.record_trace("kind", std::nullopt, "d");
    EXPECT_EQ(bytes.out.trace_events.size(), 2u);
    EXPECT_EQ(bytes.out.trace_bytes, 2u * 149);
    EXPECT_FALSE(bytes.out.trace_events[0].procedure);

    // Without the ids nothing is recorded; enabling again drops the old events.
    Interpreter off;
    off.record_trace("statement", std::nullopt, "started");
    EXPECT_TRUE(off.out.trace_events.empty());
    vm.enable_trace_with_limits("x", "y", 10, 10'000);
    EXPECT_TRUE(vm.out.trace_events.empty());
    EXPECT_FALSE(vm.out.trace_limit_reached);
}

TEST(VmOutputs, DebugPrintSeparators) {
    // , moves to the next print zone (a tab), ; and a plain space join, a trailing separator
    // leaves the line open for the next Debug.Print; Else ends a one-line If's Then part.
    const char* source =
        "Sub Main()\nDebug.Print \"a\"; \"b\", \"c\"\nFor i = 1 To 3: Debug.Print i;: Next\nDebug.Print\n"
        "Debug.Print \"x\",\nDebug.Print \"y\"\nDebug.Print \"p\" \"q\"\nDebug.Print , \"z\"\nDebug.Print \"a\",, \"b\"\n"
        "If 1 = 2 Then Debug.Print \"t\"; Else Debug.Print \"e\";\nDebug.Print \"!\"\nEnd Sub\n";
    Interpreter vm;
    auto program = parser::parse(source);
    ASSERT_TRUE(program) << program.error();
    ASSERT_TRUE(vm.run_sub(*program, "Main"));
    EXPECT_EQ(vm.out.debug_output,
              (std::vector<std::string>{"ab\tc", "123", "x\ty", "pq", "\tz", "a\t\tb", "e!"}));
    // Spc(n) writes n spaces, Tab(n) moves on to column n (to a new line when past it, counting
    // what an open line holds), Tab alone to the next zone; a variable named Tab stays one.
    auto laid_out = parser::parse(
        "Sub Main()\nDebug.Print \"a\"; Spc(3); \"b\"; Tab(10); \"c\"\nDebug.Print \"x\"; Tab; \"y\"\n"
        "Debug.Print \"abcdef\"; Tab(3); \"z\"\nDebug.Print \"p\";\nDebug.Print Tab(5); \"q\"\n"
        "Dim tab\ntab = 4\nDebug.Print tab + 1; Spc(-2); \"!\"\nEnd Sub\n");
    ASSERT_TRUE(laid_out) << laid_out.error();
    ASSERT_TRUE(vm.run_sub(*laid_out, "Main"));
    EXPECT_EQ(vm.out.debug_output,
              (std::vector<std::string>{"a   b    c", "x\ty", "abcdef", "  z", "p   q", "5!"}));
    // A line left open by one run does not take the next run's output.
    auto open = parser::parse("Sub Main()\nDebug.Print \"open\";\nEnd Sub\n");
    ASSERT_TRUE(open) << open.error();
    ASSERT_TRUE(vm.run_sub(*open, "Main"));
    ASSERT_TRUE(vm.run_sub(*open, "Main"));
    EXPECT_EQ(vm.out.debug_output, std::vector<std::string>{"open"});
}

TEST(VmOutputs, DebugPrintAndMsgBoxBounds) {
    Interpreter vm;
    for (int i = 0; i < 4097 + 5; ++i) vm.record_debug_output("line");
    ASSERT_EQ(vm.out.debug_output.size(), 4097u);
    EXPECT_EQ(vm.out.debug_output[4095], "line");
    EXPECT_EQ(vm.out.debug_output[4096], "[Debug.Print output truncated]");
    EXPECT_EQ(vm.out.debug_output_bytes, 4096u * 4);

    Interpreter big;
    big.record_debug_output(std::string(1'048'577, 'x'));
    big.record_debug_output("after");
    EXPECT_EQ(big.out.debug_output, std::vector<std::string>{"[Debug.Print output truncated]"});
    Interpreter exact;
    exact.record_debug_output(std::string(1'048'576, 'x'));
    exact.record_debug_output("y");
    ASSERT_EQ(exact.out.debug_output.size(), 2u);
    EXPECT_EQ(exact.out.debug_output[1], "[Debug.Print output truncated]");

    // A loop of 16 MiB prompts keeps only what fits in the MsgBox bound.
    Interpreter box;
    std::string prompt(512 * 1024, 'p');
    for (int i = 0; i < 5; ++i) box.record_msgbox(prompt);
    ASSERT_EQ(box.out.msgbox.size(), 3u);
    EXPECT_EQ(box.out.msgbox[2], "[MsgBox output truncated]");
    Interpreter many;
    for (int i = 0; i < 5000; ++i) many.record_msgbox("hi");
    ASSERT_EQ(many.out.msgbox.size(), 4097u);
    EXPECT_EQ(many.out.msgbox.back(), "[MsgBox output truncated]");
}
