// vm::Interpreter: the interpreter behind vm::Vm (vm/vm.hpp), with its own state
// (vm/interpreter_state.hpp) and the operations of its parts, defined across the src/vm/*.cpp
// files: budgets and the deadline, failures and the Err object, outputs, program loading and
// entry runs, variables, statements, expressions, procedure calls, workbook operations, sheet
// designators, the clipboard, formula cells and recalculation, objects and classes. Later parts
// of the interpreter add their operations here and their fields to the state group they belong
// to.
//
// The operations that vm::Vm offers its callers are declared again here (they hide Vm's, which
// hand over to these), so that the interpreter's own calls go straight to them.
#pragma once
#include <map>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "model/workbook.hpp"
#include "parser/ast.hpp"
#include "types/variant.hpp"
#include "types/vba_array.hpp"
#include "vm/builtins.hpp"
#include "vm/call_frame.hpp"
#include "vm/clipboard.hpp"
#include "vm/failures.hpp"
#include "vm/heap.hpp"
#include "vm/interpreter_state.hpp"
#include "vm/object_array.hpp"
#include "vm/object_ref.hpp"
#include "vm/range_ref.hpp"
#include "vm/run_state.hpp"
#include "vm/trace.hpp"
#include "vm/vm.hpp"
#include "vm/with_value.hpp"
#include "vm/worksheet_function_cells.hpp"

namespace korvane::model {
struct StructuredRanges;
}

namespace korvane::vm {

// run_state.hpp declares the Option Compare mode without its values; its zero is Unspecified.
static_assert(parser::ast::OptionCompare{} == parser::ast::OptionCompare::Unspecified);

class Interpreter final : public Vm {
public:
    // One empty sheet "sheet1", the default budgets.
    Interpreter() = default;

    Variables vars;
    ProgramTables program;
    CallState calls;
    Heaps heaps;
    // The last copied range (none until a copy; Application.CutCopyMode = False drops it).
    std::optional<ClipboardState> clipboard;
    // Per sheet key, the sheet's Sort object (ws.Sort.SortFields.Add ..., .SetRange, .Apply).
    std::map<std::string, SheetSortState> sheet_sorts;
    // What Select and Activate left selected on each sheet (by key): the selected range and its
    // active cell. A sheet without an entry has A1 selected.
    struct SheetSelection {
        RangeRef range;
        Rect active;
    };
    std::map<std::string, SheetSelection, std::less<>> selections;
    // The settings of the last Range.Find, which FindNext and FindPrevious repeat.
    struct FindSettings {
        std::string what;
        bool whole = false;
        bool match_case = false;
        bool by_columns = false;
        bool previous = false;
    };
    std::optional<FindSettings> last_find;
    // Tables a macro renamed (ListObject.Name): the old name, lower-cased, to the name it took,
    // so that a ListObject held in a variable from before the rename still finds its table.
    std::map<std::string, std::string> renamed_tables;
    // The number Rnd drew last, which Rnd(0) repeats.
    std::optional<double> last_rnd;
    // What WorksheetFunction calls derived from the sheets' cells, kept between the calls of one
    // run (vm/worksheet_function_cells.hpp).
    WsfCaches wsf_caches;

    // ---- Variables -------------------------------------------------------------------------
    // The running procedure's locals, or the variable table outside any procedure.
    Locals& locals() { return calls.call_frames.empty() ? vars.top_level : calls.call_frames.back().locals; }
    const Locals& locals() const {
        return calls.call_frames.empty() ? vars.top_level : calls.call_frames.back().locals;
    }

    // ---- Cells -----------------------------------------------------------------------------
    // The active sheet's cells, and a sheet's by name (lower-cased to its key).
    const model::CellStore& cells() const { return wb.cells(); }
    model::CellStore& cells_mut() { return wb.cells_mut(); }
    const model::CellStore* sheet_cells(std::string_view name) const { return wb.get_sheet_cells(name); }
    model::CellStore* sheet_cells_mut(std::string_view name) { return wb.sheet_cells_mut(name); }
    // A copy of the active sheet's value at (row, column); Empty when no cell is stored.
    types::Variant get_cell(uint32_t row, uint32_t col) const { return wb.get_cell(row, col); }
    // Automatic calculation for what a macro reads: when cells were written since formulas were
    // last computed and the calculation mode is automatic, a read of a rectangle of sheet `key`
    // that holds a formula recalculates the workbook first, so that the macro sees the formula
    // follow the cells it wrote (a spreadsheet program shows the same). Manual calculation
    // reads what was last computed.
    Status settle_formulas_before_reading(std::string_view key, const Rect& rect);
    // At the end of a successful run in automatic calculation: cells written since formulas were
    // last computed recalculate the workbook, so that what the caller reads after the macro
    // (Python's get_cell, kvtool's cells) shows formulas that follow what the macro wrote, as a
    // spreadsheet program shows them when the macro returns.
    Status settle_formulas_after_run();
    // The active sheet's cell, read as a macro reads it (after settle_formulas_before_reading).
    Result<types::Variant> read_cell_for_macro(uint32_t row, uint32_t col);
    // Evaluate(text), Application.Evaluate(text), [text]: the formula text evaluated on the
    // active sheet after the workbook's formulas are brought up to date; a range or array result
    // as a (1 To rows, 1 To columns) array.
    Result<types::Variant> evaluate_text(std::string text);
    // Stored cells over all sheets (a stored Empty counts); the cell budget reads only this.
    uint64_t stored_cell_total() const { return wb.stored_cell_total(); }

    // ---- Budgets, deadline and cancellation ----------------------------------------------
    // One statement or loop iteration against max_instructions, then against the run's stop
    // signal (deadline, cancellation, interrupt).
    Status count_step() {
        if (counters.instruction_count != UINT64_MAX) ++counters.instruction_count;
        if (budgets.max_instructions && counters.instruction_count > *budgets.max_instructions)
            return instruction_limit_failure();
        if (counters.stop.charge()) return stop_failure();
        return {};
    }
    // A loop iteration: a step as count_step counts it.
    Status check_deadline() { return count_step(); }
    // Charges the run's stop signal for a long operation's work (about one unit per statement's
    // worth, see base/stop_signal.hpp); its failure once the run must stop.
    Status charge_work(uint64_t units) {
        if (counters.stop.charge(units)) return stop_failure();
        return {};
    }
    // The stop signal's failure ("CANCELED: ..." or "TIMEOUT: ...").
    Status stop_failure() const;
    // Makes the run's stop signal from the deadline, the cancellation flag and the interrupt
    // flag; at the start of every outermost run.
    void arm_stop_signal();
    // The failure of a step past max_instructions.
    Status instruction_limit_failure() const;
    // Before an item is added to a Collection or Dictionary holding `count` items.
    static Status check_collection_capacity(std::optional<size_t> limit, size_t count);
    // Before a call frame is pushed.
    Status check_call_depth() const;
    // After a statement succeeded: the stored-cell total against max_cells.
    Status check_cell_budget() const;

    // ---- Failures and the Err object -----------------------------------------------------
    // Sets Err from a failure the current frame's On Error trapped, and marks the frame.
    void record_error(const Failure& failure);
    void set_current_error_mode(ErrorMode mode);
    void capture_runtime_failure(const Status& result);
    Failure array_oob_error(std::string_view name, int64_t index, int64_t lower, int64_t count);
    Failure vba_array_oob_error_for(std::string_view name, std::span<const int64_t> subscripts,
                                        std::span<const types::ArrayBound> bounds);

    // ---- Trace and outputs ---------------------------------------------------------------
    bool tracing() const noexcept { return out.execution_id.has_value() && out.source_hash.has_value(); }
    void record_trace(std::string_view kind, std::optional<parser::ast::SourceSpan> span, std::string detail);
    // One Debug.Print's text: a line of its own, or the rest of the line the last one left open
    // (Debug.Print x; ends with a separator); `keep_open` leaves this one open in turn.
    void record_debug_output(std::string line, bool keep_open = false);
    void record_msgbox(std::string prompt);
    // A MsgBox: its prompt's display text is recorded; under the MsgBox error mode it then fails
    // "MsgBox: {text}" (failure category MsgBox).
    Status show_msgbox(const types::Variant& prompt);

    // ---- Program loading and entry runs (program_loading.cpp, entry_points.cpp) ---------
    // One module: per-run resets, loading, then the entry Sub called with no arguments.
    Status run_sub(const parser::ast::Program& program, std::string_view entry);
    // run_sub with the entry Sub given object arguments by value (nullptr: none).
    Status run_sub_with_objects(const parser::ast::Program& program, std::string_view entry,
                                const std::vector<ObjectRef>* objects);
    // Several named modules; the entry may be "module.sub".
    Status run_sub_multi(const std::vector<std::pair<std::string, parser::ast::Program>>& modules,
                         std::string_view entry);
    // run_sub with the program retained for Worksheet_Change dispatch and Workbook_Open first.
    Status run_sub_with_events(const parser::ast::Program& program, std::string_view entry);
    // run_sub_multi with events: a write to a sheet runs the Worksheet_Change of the module
    // named by that sheet's code name.
    Status run_sub_multi_with_events(const std::vector<std::pair<std::string, parser::ast::Program>>& modules,
                                     std::string_view entry);
    // Explicit dispatch of a parameterless event handler: true when it ran.
    Result<bool> run_event(const parser::ast::Program& program, std::string_view event);
    Status load_module_variables(const parser::ast::Program& program);
    Status load_module_constants(const parser::ast::Program& program);
    // The field list of a user Type: "mod.type" exactly, else the current module's, else the plain name.
    std::optional<std::vector<std::pair<std::string, std::string>>> resolve_type_fields(std::string_view name) const;
    std::vector<std::string> static_decl_names(const parser::ast::Stmt& decl) const;
    Status register_static_declaration(const parser::ast::Stmt& decl);

    // ---- Variables (variables.cpp) -------------------------------------------------------
    std::optional<ModuleKey> module_variable_key(std::string_view name) const;
    std::optional<ModuleKey> module_object_key(std::string_view name) const;
    // The module-level variable a name reaches; declared_type, when given, receives the built-in
    // type its assignments convert to (null when none).
    types::Variant* module_variable(std::string_view name, const DeclaredScalar** declared_type = nullptr);
    const types::Variant* module_variable(std::string_view name) const;
    // The Public constant of a standard module that a name reaches from any module, or null.
    const types::Variant* public_constant(std::string_view name) const;
    // The constant the running code sees by that name: its own module's, a procedure-less
    // one's, then another module's Public one; null when none.
    const types::Variant* visible_constant(const std::string& name) const;
    // The module-level object variable a name finds (as module_object_key), or null; with
    // `declared_type` set, also its declared type (null when none is recorded).
    ObjectRef* module_object(std::string_view name, const std::string** declared_type = nullptr);
    const ObjectRef* module_object(std::string_view name, const std::string** declared_type = nullptr) const;
    bool is_array_variable(std::string_view name) const;
    Status assign_scalar_variable(std::string_view name, types::Variant value);
    Status assign_object_variable(std::string_view name, ObjectRef value);
    static Result<ObjectArray> new_object_array(std::optional<size_t> limit, std::vector<types::ArrayBound> bounds,
                                                std::string type);
    Result<ObjectRef> object_array_item(std::string_view name, const std::vector<parser::ast::Expr>& subscripts);
    Result<std::vector<types::ArrayBound>> eval_array_bounds(const std::vector<parser::ast::ArrayDim>& dims);
    Result<std::vector<int64_t>> eval_array_indices(const std::vector<parser::ast::Expr>& subscripts);
    Result<size_t> array_func_dimension(const parser::ast::Expr* dimension);
    // Range, Object, Workbook, Worksheet, Collection, Dictionary, Scripting.Dictionary or a class.
    bool is_object_type_name(std::string_view type) const;
    // The object variable of a name: the running procedure's, else the module-level one.
    const ObjectRef* object_variable_ref(std::string_view name) const;
    // A copy of a class instance's object field of that name, or none.
    std::optional<ObjectRef> class_object_field(uint64_t instance, std::string_view name) const;
    bool object_ref_matches_type(const ObjectRef& obj, std::string_view type) const;
    // An object named by a plain name: an object variable, or activesheet / activeworkbook /
    // thisworkbook / nothing.
    Result<ObjectRef> resolve_object_name(std::string_view name) const;

    // ---- Statements (exec_stmt.cpp, control_flow.cpp, declarations.cpp) ----------------
    Status exec_stmt(const parser::ast::SpannedStmt& stmt);
    // One run of a statement: the wrapper's work without an On Error GoTo handler.
    Status exec_stmt_once(const parser::ast::SpannedStmt& stmt);
    // Runs the innermost frame's On Error GoTo handler for a failure; true when it ended with
    // Resume (run the failed statement again), false when with Resume Next or an Exit.
    Result<bool> run_error_handler(const Failure& failure);
    Status exec_stmt_inner(const parser::ast::Stmt& stmt);
    // The block rule: each statement through exec_stmt; ends at a failure or a pending Exit
    // or GoTo.
    Status exec_block(const parser::ast::Body& body);
    // The procedure body runner: labels, GoTo, On Error GoTo and the Exits `consumes` takes.
    Status exec_body(const parser::ast::Body& body, std::initializer_list<ExitKind> consumes);
    // A statement the interpreter does not model, described by `description` and acting
    // through `member` (a member of an object when `of_object`, else a statement word or a
    // function's name): refused as an external effect when that member is one (while blocking
    // is on); accepted as nothing when it only changes what a screen shows (`screen_only`, and
    // the statements that leave nothing a workbook keeps); otherwise it fails "'{member}' is
    // not supported", so that no such statement passes with nothing done.
    Status run_unsupported(std::string_view description, std::string_view member, bool screen_only, bool of_object);
    Status run_unsupported(const parser::ast::Stmt::Unsupported& u) {
        return run_unsupported(u.message, u.member, u.screen_only, u.of_object);
    }
    // Whether a call of `name` (lower case) is one the sandbox refuses: a refused built-in
    // (is_refused_builtin) or a procedure a Declare line names from an external library.
    bool refuses_call(std::string_view name) const;
    // The refusal of an external effect: failure category Security and the failure "SECURITY:
    // blocked external VBA effect: {description}".
    Failure refuse_external_effect(std::string_view description);

    // ---- Expressions (eval_expr.cpp) -----------------------------------------------------
    Result<types::Variant> eval_expr(const parser::ast::Expr& expr);
    // eval_expr's cases other than literals and procedure variables, and its names that are no
    // procedure variable.
    Result<types::Variant> eval_compound(const parser::ast::Expr& expr);
    Result<types::Variant> eval_nonlocal_name(const std::string& name);
    // A VBA built-in function or WorksheetFunction member ("wsf_" and the member) called with
    // argument expressions; the name is lower-cased (builtins_dispatch.cpp).
    Result<types::Variant> eval_vba_func(const std::string& name, std::span<const parser::ast::Expr> args);
    // A WorksheetFunction argument: a range of one area as itself (its formulas settled first),
    // anything else evaluated (builtins_dispatch.cpp).
    Result<WsfArgument> wsf_argument(const parser::ast::Expr& arg);
    // The (key, display text) of the sheet a sheet expression designates: a Worksheet
    // variable, a name or a 1-based tab position. A sheet that does not exist fails "Sheet '{}'
    // not found" (or "Sheet index {} not found"), which is Err 9, with its resolution evidence.
    Result<std::pair<std::string, std::string>> sheet_of_expr(const parser::ast::Expr& sheet);
    // The object a statement or expression names as its target: the workbook and active-sheet
    // names, else an object variable; Nothing fails.
    Result<ObjectRef> named_object_target(const std::string& name);
    // rng(i) or rng(r, c): the cell of a range that its default item addresses.
    Result<RangeRef> range_default_item_of(const std::vector<parser::ast::Expr>& args, const RangeRef& range);

    // ---- Procedure calls (procedure_calls.cpp, argument_binding.cpp, byref_targets.cpp) --
    Status call_sub_def(const parser::ast::SubDef& def, std::vector<types::Variant> values);
    // copies: the arguments are passed as copies, never as ByRef targets ("AddOne (a)").
    Status call_sub_def_exprs(const parser::ast::SubDef& def, const std::vector<parser::ast::Expr>& args,
                              bool copies = false);
    // A Sub called with object arguments by value, one per leading parameter.
    Status call_sub_def_objects(const parser::ast::SubDef& def, const std::vector<ObjectRef>& objects);
    Result<types::Variant> call_func_def_exprs(const parser::ast::FuncDef& def,
                                               const std::vector<parser::ast::Expr>& args, bool copies = false);
    Result<ObjectRef> call_func_object_expr(const parser::ast::FuncDef& def,
                                            const std::vector<parser::ast::Expr>& args);
    // Records the argument failure and returns its message.
    std::string argument_failure(std::string_view procedure, size_t position, std::optional<std::string> parameter,
                                 std::string message);
    Result<types::Variant> coerce_call_argument(std::string_view procedure, size_t position,
                                                const std::string& parameter, types::Variant value,
                                                const std::optional<std::string>& type);
    // Writes a value through a ByRef target key; plain and "l:" keys name the caller's variables.
    Status assign_byref_target(std::string_view key, types::Variant value);
    void sync_byref_aliases_from_targets();
    void sync_object_byref_aliases_from_targets();

    // ---- Workbook model ------------------------------------------------------------------
    // The sheet, cell, range, style, dimension and undo operations live in model::Workbook
    // (wb); these wrap the ones that also record resolution evidence, check value budgets,
    // record trace events or dispatch Worksheet_Change (src/vm/workbook_ops.cpp).
    //
    // "Cannot edit: sheet '{}' is protected" with SHEET_PROTECTED evidence.
    Status check_sheet_not_protected(std::string_view key, std::string_view display);
    // Workbooks(v) designators: Integer 1 or the recorded file name (ASCII case ignored).
    bool workbook_matches(const types::Variant& v) const;
    // Renames a sheet and re-targets every object reference, With entry and object-array
    // element that names it.
    Status rename_sheet(std::string_view old_name, std::string_view new_name);
    // Removes a sheet (protection checked with evidence).
    Status remove_sheet(std::string_view key, std::string_view display);
    // The single-cell value write: bounds, protection, value budget, the model's write, the
    // "cell_change" trace and Worksheet_Change for the cell.
    Status set_cell_value_on_sheet(std::string_view key, uint32_t row, uint32_t col, types::Variant value);
    Status set_cell_value(uint32_t row, uint32_t col, types::Variant value) {
        return set_cell_value_on_sheet(std::string(wb.active()), row, col, std::move(value));
    }
    // Range assignment of a value or a flat array, with its budgets, trace and event.
    Status set_scalar_range_on_sheet(std::string_view key, const Rect& rect, const types::Variant& value);
    // Range.Value = value on a one-area range.
    Status write_range_ref_value(const RangeRef& range, const types::Variant& value);
    // Range.Value as VBA reads it: one cell gives its value, a larger area a two-dimensional
    // VbaArray with the bounds (1 To rows, 1 To columns) (see vba_block).
    // A cell whose number format shows a date reads as a Date, one with a currency format as a
    // Currency (typed_by_number_formats).
    Result<types::Variant> read_range_ref_value(const RangeRef& range);
    // Range.Value2: the same without the Date and Currency types.
    Result<types::Variant> read_range_ref_value2(const RangeRef& range);
    // What both read: the cells, formulas settled first, numbers as a macro reads them.
    Result<types::Variant> read_range_ref_cells(const RangeRef& range);
    // The numbers of a value read from one area of a sheet (a cell's value, or the block of
    // the area) typed by their cells' number formats (cell_format_kind).
    types::Variant typed_by_number_formats(std::string_view sheet, const Rect& area, types::Variant v) const;
    // Range.Clear / ClearContents, with the event.
    Status clear_range_on_sheet(std::string_view key, const Rect& rect, bool contents_only);
    // Worksheet_Change after a range write; nothing while a sheet switch is in progress.
    Status dispatch_worksheet_change_after_range_write(std::string_view key, const Rect& rect);
    // The same in a run of several modules with events: the written sheet's own module's handler.
    Status dispatch_module_worksheet_change(std::string_view key, const Rect& rect);
    // Runs the program's Worksheet_Change handler for a target text ("A1:B2"), then the targets
    // its writes queued. Inside a running macro the handler is a nested call of the run;
    // outside one it is an entry run. False when events are off or a handler is running.
    Result<bool> run_worksheet_change(const parser::ast::Program& program, std::string_view target);

    // Sheet designators over evaluated values (src/vm/sheet_designators.cpp). Each gives the
    // pair (sheet key, display text for messages).
    // Worksheets(v) / Sheets(v): an Integer indexes the tab order ("Sheet index {} not found",
    // WORKSHEET_NOT_FOUND evidence); any other value names a sheet by its display text.
    Result<std::pair<std::string, std::string>> resolve_sheet_value(const types::Variant& v);
    // An object variable `name` holding `obj` (nullptr: no such object variable).
    Result<std::pair<std::string, std::string>> resolve_sheet_object(std::string_view name, const ObjectRef* obj);
    // Workbooks(v) qualifier: "Workbook '{}' not found" with WORKBOOK_NOT_FOUND evidence.
    Status require_workbook(const types::Variant& v);
    // "Sheet '{}' not found" with WORKSHEET_NOT_FOUND evidence and a suggestion.
    Status require_sheet_exists(std::string_view display, std::string_view key);
    // Activate / Select of a resolved sheet: it must exist and be visible.
    Status activate_sheet(std::string_view key, std::string_view display);
    // Worksheet.Visible, .Index and .Name reads and the Visible and Name assignments.
    Result<types::Variant> worksheet_property(std::string_view key, std::string_view display, std::string_view property);
    Status set_worksheet_property(std::string_view key, std::string_view display, std::string_view property,
                                  const types::Variant& value);

    // ---- Clipboard, paste, SpecialCells and sort (clipboard.cpp, paste.cpp,
    // special_cells.cpp, sort_range.cpp; merges and moves are model/range_edits.hpp), then
    // formula cells, recalculation and spills (model/recalc.hpp does the work). Vm hands
    // these over unchanged; their contracts are written beside Vm's in vm/vm.hpp. ----------
    // `cut`: Range.Cut, whose paste moves the cells.
    Status copy_areas_to_clipboard(std::string_view sheet_key, const std::vector<Rect>& areas, std::string_view address,
                                   bool cut = false);
    // The values of the clipboard (Vm::do_paste's contract).
    Status do_paste(std::string_view destination, bool transpose);
    // What a macro's Paste and PasteSpecial write: formulas moved by the distance from source to
    // destination, constants and formats, or the part the options ask for; a cut moves the cells.
    Status paste_clipboard(std::string_view destination, const PasteOptions& options);
    std::optional<HiddenCellsObservation> hidden_cells_observation() const;
    Result<std::vector<Rect>> special_cells_areas(const RangeRef& range, int64_t type,
                                                  std::optional<int64_t> mask) const;
    Status sort_range_on_sheet(std::string_view key, uint32_t first_row, uint32_t first_col, uint32_t last_row,
                               uint32_t last_col, uint32_t key_col, bool descending, bool header);
    Status set_cell_formula(uint32_t row, uint32_t col, std::string text,
                            types::FormulaKind kind = types::FormulaKind::Dynamic);
    std::vector<std::vector<std::optional<std::string>>> read_formula_rect(std::string_view sheet, uint32_t first_row,
                                                                           uint32_t first_col, uint32_t last_row,
                                                                           uint32_t last_col) const;
    Status set_calc_mode(bool manual);
    Status recalculate_all();
    Status recalculate_all_with_spills(model::FormulaFailures* failures = nullptr);
    // The maps that let formulas name table parts: structured references and table ranges.
    model::StructuredRanges structured_formula_ranges() const;
    Status plan_spill_rect(const types::SpillRect& rect) const;
    void mark_formula_dependents(std::string_view key, const std::vector<types::CellCoord>& cells) {
        wb.mark_formula_dependents(key, cells);
    }

    // ---- Objects, classes and With (object_expr.cpp, class_instances.cpp, reclamation.cpp,
    // implements.cpp; the rest in vm/objects.hpp) ------------------------------------------
    // An object-valued expression: New, items, object variables, members, ranges.
    Result<ObjectRef> eval_object_expr(const parser::ast::ObjectExpr& o);
    // A Sub of an instance called with evaluated values (Class_Initialize, Class_Terminate,
    // Add and Remove on an instance).
    Status call_class_sub(uint64_t id, std::string_view name, std::vector<types::Variant> values);
    // Mark and sweep of the object heaps with Class_Terminate; never fails.
    void reclaim_unreachable_collections();
    // Every Implements promise of the class table kept, else the first broken one.
    Status validate_and_bind_implements() const;
};

// A Range or Worksheet reference naming the sheet key `old_key` is made to name `new_key`.
void retarget_sheet_in_object_ref(ObjectRef& obj, std::string_view old_key, std::string_view new_key);
// The range of a Range object; other objects fail with "{op}: expected a Range object, got a
// ... reference", Nothing with "Object variable or With block variable not set".
Result<RangeRef> expect_range_ref(const ObjectRef& obj, std::string_view op);
// A value as a 1-based cell index: "Cell {} must be a positive integer, got {}" (the argument's
// name, the number) for anything below 1 or fractional; saturates at 4,294,967,295.
Result<uint32_t> to_cell_index(const types::Variant& v, std::string_view name);
// Cells(row, column) of a range with evaluated arguments (row converted first, as "row", then
// the column, as "col").
Result<RangeRef> relative_cell_ref(const RangeRef& range, const types::Variant& row, const types::Variant& col);
// The default member of a range with one index or a row and a column, evaluated.
Result<RangeRef> range_default_item(const RangeRef& range, std::span<const types::Variant> args);

// Budget message texts, shared with the places that check sizes before building a value
// (model::budget_failure): in_run false for a value that a caller's own call stores.
Failure string_budget_message(uint64_t bytes, uint64_t limit, bool in_run = true);
Failure array_budget_message(uint64_t count, uint64_t limit, bool in_run = true);
Failure cell_budget_message(uint64_t count, uint64_t limit);
Failure memory_budget_message(uint64_t bytes, uint64_t limit, bool in_run = true);

}  // namespace korvane::vm
