// vm::Vm's construction and copies, and its operations, which hand over to the Interpreter that
// every Vm is.
#include "vm/vm.hpp"

#include "vm/interpreter.hpp"
#include "vm/workbook_features.hpp"

namespace korvane::vm {

// The workbook's rectangle limits are a separate copy of the cell and array budgets, so they are
// matched to the default budgets here. Without this call they would agree only after the first
// set_budgets.
Vm::Vm() { sync_model_limits(); }
Vm::~Vm() = default;

// Vm's own constructor is protected, so the object built is an Interpreter held by its base; the
// virtual destructor lets the pointer destroy the whole of it.
std::unique_ptr<Vm> Vm::create() { return std::make_unique<Interpreter>(); }
// The copy is made from the Interpreter, not from the Vm part, which would leave out the program,
// variables and call state that the derived class adds.
std::unique_ptr<Vm> Vm::clone() const { return std::make_unique<Interpreter>(interpreter()); }

// The cast is unchecked and holds only while every Vm is the base of an Interpreter. Neither
// overload may be used in Vm's constructor or destructor, when the derived part does not exist.
Interpreter& Vm::interpreter() noexcept { return static_cast<Interpreter&>(*this); }
const Interpreter& Vm::interpreter() const noexcept { return static_cast<const Interpreter&>(*this); }

std::vector<std::pair<std::string, types::Variant>> Vm::top_level_values() const {
    std::vector<std::pair<std::string, types::Variant>> values;
    for (const auto& [name, value] : interpreter().vars.top_level.values) values.emplace_back(name, value);
    return values;
}

std::optional<parser::ast::SourceSpan> Vm::current_span() const { return interpreter().calls.current_span; }

// Vm's operations are not virtual. The call through interpreter() finds Interpreter's own run_sub
// first; if that class stopped declaring one, the name would resolve to this function again and
// recurse without end. The same holds for each operation below that forwards to its own name.
Status Vm::run_sub(const parser::ast::Program& program, std::string_view entry) {
    return interpreter().run_sub(program, entry);
}
Status Vm::run_sub_multi(const std::vector<std::pair<std::string, parser::ast::Program>>& modules,
                         std::string_view entry) {
    return interpreter().run_sub_multi(modules, entry);
}
Status Vm::run_sub_multi_with_events(const std::vector<std::pair<std::string, parser::ast::Program>>& modules,
                                     std::string_view entry) {
    return interpreter().run_sub_multi_with_events(modules, entry);
}
Status Vm::run_sub_with_events(const parser::ast::Program& program, std::string_view entry) {
    return interpreter().run_sub_with_events(program, entry);
}
Result<bool> Vm::run_event(const parser::ast::Program& program, std::string_view event) {
    return interpreter().run_event(program, event);
}
Result<bool> Vm::run_worksheet_change(const parser::ast::Program& program, std::string_view target) {
    return interpreter().run_worksheet_change(program, target);
}

Status Vm::rename_sheet(std::string_view old_name, std::string_view new_name) {
    return interpreter().rename_sheet(old_name, new_name);
}
// The value is moved on, so this layer adds no further copy of a long text or a large array.
Status Vm::set_cell_value(uint32_t row, uint32_t col, types::Variant value) {
    return interpreter().set_cell_value(row, col, std::move(value));
}

Status Vm::copy_areas_to_clipboard(std::string_view sheet_key, const std::vector<Rect>& areas,
                                   std::string_view address) {
    return interpreter().copy_areas_to_clipboard(sheet_key, areas, address);
}
Status Vm::do_paste(std::string_view destination, bool transpose) {
    return interpreter().do_paste(destination, transpose);
}
// Returning the optional by value needs the complete HiddenCellsObservation, which vm.hpp only
// declares; vm/workbook_features.hpp is included for it.
std::optional<HiddenCellsObservation> Vm::hidden_cells_observation() const {
    return interpreter().hidden_cells_observation();
}
Result<std::vector<Rect>> Vm::special_cells_areas(const RangeRef& range, int64_t type,
                                                  std::optional<int64_t> mask) const {
    return interpreter().special_cells_areas(range, type, mask);
}
// Five neighbouring arguments share the type uint32_t, so a swapped pair would still compile. The
// order is first row, first column, last row, last column, then the key column.
Status Vm::sort_range_on_sheet(std::string_view key, uint32_t first_row, uint32_t first_col, uint32_t last_row,
                               uint32_t last_col, uint32_t key_col, bool descending, bool header) {
    return interpreter().sort_range_on_sheet(key, first_row, first_col, last_row, last_col, key_col, descending,
                                             header);
}

Status Vm::set_cell_formula(uint32_t row, uint32_t col, std::string text) {
    return interpreter().set_cell_formula(row, col, std::move(text));
}
std::vector<std::vector<std::optional<std::string>>> Vm::read_formula_rect(std::string_view sheet, uint32_t first_row,
                                                                           uint32_t first_col, uint32_t last_row,
                                                                           uint32_t last_col) const {
    return interpreter().read_formula_rect(sheet, first_row, first_col, last_row, last_col);
}
Status Vm::set_calc_mode(bool manual) { return interpreter().set_calc_mode(manual); }
Status Vm::recalculate_all() { return interpreter().recalculate_all(); }
Status Vm::recalculate_all_with_spills(model::FormulaFailures* failures) {
    return interpreter().recalculate_all_with_spills(failures);
}

}  // namespace korvane::vm
