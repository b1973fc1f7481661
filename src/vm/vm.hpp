// vm::Vm: the interpreter as its callers see it (the Python layer, the macro diagnosis, kvtool).
// It holds the run state that they read and set (vm/run_state.hpp) and the workbook, and offers
// the operations they call: entry runs and event dispatch, cell and formula writes,
// recalculation, the clipboard, sort and SpecialCells. Everything else of the interpreter (the
// loaded program, the variables, the call state, the object heaps, the statement and expression
// evaluators) is the internal class vm::Interpreter (vm/interpreter.hpp), which derives from Vm:
// every Vm is an Interpreter, made by create() or clone(), and its operations here hand over to
// the Interpreter's without copying anything. The interpreter's own code works on Interpreter
// and reaches these fields directly.
//
// Construction is cheap (default member initialisers; the built-in-name probe builds one per
// name). A clone is deep, except that it shares the cancellation flag and refers to the same
// immutable procedure definitions and retained program (held by shared pointer). The
// workbook's tile cache is the workbook's own and is never shared between copies.
//
// Programs are passed by reference to the parsed syntax tree (parser/ast.hpp), which callers
// that parse include themselves.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "model/workbook.hpp"
#include "types/variant.hpp"
#include "vm/range_ref.hpp"
#include "vm/run_state.hpp"

namespace korvane::parser::ast {
struct Program;
struct SourceSpan;
}  // namespace korvane::parser::ast

namespace korvane::vm {

struct HiddenCellsObservation;  // vm/workbook_features.hpp
class Interpreter;

class Vm {
public:
    // A new interpreter: one empty sheet "sheet1", the default budgets.
    static std::unique_ptr<Vm> create();
    // A deep copy (see above).
    std::unique_ptr<Vm> clone() const;
    virtual ~Vm();

    // The workbook: sheets, cells and every per-sheet table. It comes first, so that the run
    // state below and the interpreter's own state after it, which the statement loop reads,
    // lie close together.
    model::Workbook wb;
    Budgets budgets;
    RunCounters counters;
    Outputs out;
    ErrState err;
    Events events;
    Modes modes;

    // Replaces the five budgets; the model's rectangle limits follow the cell and array budgets.
    void set_budgets(const Budgets& b) {
        budgets = b;
        sync_model_limits();
    }
    void sync_model_limits() {
        wb.limits() = model::RectLimits{budgets.max_cells, budgets.max_array_elements, wb.limits().in_run};
    }

    // Text bytes and array element counts of a value about to be stored (nested values too).
    // Numbers, Booleans, dates and Empty have no size to check: only texts, arrays and records
    // are measured.
    Status check_variant_budget(const types::Variant& value) const {
        if (!value.is_str() && !value.is_array() && !value.is_vba_array() && !value.is_record()) return {};
        return check_sized_value_budget(value);
    }
    // check_variant_budget for texts, arrays and records; the value's bytes are noted for the
    // memory budget (note_memory).
    Status check_sized_value_budget(const types::Variant& value) const;
    // The memory budget, for `bytes` of values about to be stored: a value larger than the whole
    // budget fails at once; otherwise the bytes are noted, and once enough were stored since the
    // last measurement the values the run holds are measured (held_memory), failing with "BUDGET:
    // VBA memory limit exceeded ({} bytes; maximum is {})" when they and these bytes pass it.
    Status note_memory(uint64_t bytes) const;
    // The memory budget for a value of `bytes` about to be built: refused when larger than the
    // whole budget, before anything is allocated.
    Status check_memory_for(uint64_t bytes) const;
    // Bytes held by the run's values (see Budgets::max_memory_bytes), measured now.
    uint64_t held_memory() const;

    // Turns tracing on for the next runs, with empty trace records and these limits (0 counts
    // as 1).
    void enable_trace_with_limits(std::string execution_id, std::string source_hash, size_t event_limit,
                                  size_t byte_limit);

    // The variables outside any procedure, in the variable table's order (copies).
    std::vector<std::pair<std::string, types::Variant>> top_level_values() const;
    // The position of the statement that ran last (where a failed run stopped), if known.
    std::optional<parser::ast::SourceSpan> current_span() const;

    // ---- Entry runs (program_loading.cpp, entry_points.cpp) ------------------------------
    // One module: per-run resets, loading, then the entry Sub called with no arguments.
    Status run_sub(const parser::ast::Program& program, std::string_view entry);
    // Several named modules; the entry may be "module.sub".
    Status run_sub_multi(const std::vector<std::pair<std::string, parser::ast::Program>>& modules,
                         std::string_view entry);
    // run_sub with the program retained for Worksheet_Change dispatch and Workbook_Open first.
    Status run_sub_with_events(const parser::ast::Program& program, std::string_view entry);
    // run_sub_multi with each sheet's Worksheet_Change in the module of its code name.
    Status run_sub_multi_with_events(const std::vector<std::pair<std::string, parser::ast::Program>>& modules,
                                     std::string_view entry);
    // Explicit dispatch of a parameterless event handler: true when it ran.
    Result<bool> run_event(const parser::ast::Program& program, std::string_view event);
    // Runs the program's Worksheet_Change handler for a target text ("A1:B2"), then the targets
    // its writes queued. False when events are off or a handler is running.
    Result<bool> run_worksheet_change(const parser::ast::Program& program, std::string_view target);

    // ---- Workbook operations that record evidence, check budgets, trace or dispatch
    // Worksheet_Change (workbook_ops.cpp) ----------------------------------------------------
    // Renames a sheet and re-targets every object reference that names it.
    Status rename_sheet(std::string_view old_name, std::string_view new_name);
    // The single-cell value write on the active sheet: bounds, protection, value budget, the
    // model's write, the "cell_change" trace and Worksheet_Change for the cell.
    Status set_cell_value(uint32_t row, uint32_t col, types::Variant value);

    // ---- Clipboard, paste, SpecialCells and sort ------------------------------------------
    // Replaces the clipboard with the values of the areas (at least one) of a sheet; an
    // unknown key reads as an empty sheet. Refused (clipboard unchanged) when the snapshot
    // would hold more cells than the cell budget.
    Status copy_areas_to_clipboard(std::string_view sheet_key, const std::vector<Rect>& areas, std::string_view address);
    // Pastes the clipboard into the active sheet at the destination text. Every refusal leaves
    // the workbook unchanged; the diagnosed ones record their resolution failure.
    Status do_paste(std::string_view destination, bool transpose);
    // What the clipboard's copy leaves out through hidden rows and columns (for diagnosis);
    // none unless it copied one area that has hidden rows or columns inside it.
    std::optional<HiddenCellsObservation> hidden_cells_observation() const;
    // Range.SpecialCells: the selected cells of the range as rectangles (possibly none).
    Result<std::vector<Rect>> special_cells_areas(const RangeRef& range, int64_t type,
                                                  std::optional<int64_t> mask) const;
    // Sorts the rows of a rectangle by one key column (an absolute column number), stably,
    // and writes them back as values; fails only when the rectangle read or write does.
    Status sort_range_on_sheet(std::string_view key, uint32_t first_row, uint32_t first_col, uint32_t last_row,
                               uint32_t last_col, uint32_t key_col, bool descending, bool header);

    // ---- Formula cells and recalculation --------------------------------------------------
    // Sets a formula on a cell of the active sheet: evaluated now, stored with its value, then
    // Worksheet_Change for the cell.
    Status set_cell_formula(uint32_t row, uint32_t col, std::string text);
    // Formula texts of a rectangle (none for value and absent cells).
    std::vector<std::vector<std::optional<std::string>>> read_formula_rect(std::string_view sheet, uint32_t first_row,
                                                                           uint32_t first_col, uint32_t last_row,
                                                                           uint32_t last_col) const;
    // Manual or automatic calculation; back to automatic recalculates.
    Status set_calc_mode(bool manual);
    Status recalculate_all();
    // The spill run; `failures`, when given, keeps the failures behind formulas' error values.
    Status recalculate_all_with_spills(model::FormulaFailures* failures = nullptr);

protected:
    // Only an Interpreter is a Vm.
    Vm();
    Vm(const Vm&) = default;
    Vm(Vm&&) = default;
    Vm& operator=(const Vm&) = default;
    Vm& operator=(Vm&&) = default;

private:
    Interpreter& interpreter() noexcept;
    const Interpreter& interpreter() const noexcept;
};

}  // namespace korvane::vm
