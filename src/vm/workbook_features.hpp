// Worksheet tables, autofilters with row hiding, and data-validation rules, as operations over
// the interpreter's workbook (vm::Vm::wb). They convert cell values with the interpreter's own
// rules (to_f64, vba_to_str), hence their place here. Sheet keys are resolved by the caller.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "model/workbook.hpp"
#include "reader/reader.hpp"

namespace korvane::vm {

// ---- tables (tables.cpp) ----
Status create_table_on_sheet(model::Workbook& wb, std::string_view sheet_key, const reader::CellRect& ref,
                             const std::optional<std::string>& name, const std::optional<std::string>& display_name,
                             const std::optional<std::string>& style_name);
struct TableEdit {
    std::optional<std::string> display_name;
    // The table's name follows its new display name (a macro's ListObject.Name, which renames
    // the table as a whole); without it only the display name changes.
    bool name_follows = false;
    std::optional<reader::CellRect> ref;
    std::optional<std::string> style_name;
    std::optional<bool> totals_row_shown;
    std::vector<std::string> add_columns;
    std::vector<std::string> remove_columns;
};
Status edit_table_on_sheet(model::Workbook& wb, std::string_view sheet_key, std::string_view table_name,
                           const TableEdit& edit);
Status set_table_filter_column_on_sheet(model::Workbook& wb, std::string_view sheet_key, std::string_view table_name,
                                        uint32_t col_offset, const reader::FilterCriteria& criteria);
Status clear_table_filter_column_on_sheet(model::Workbook& wb, std::string_view sheet_key,
                                          std::string_view table_name, uint32_t col_offset);
Status reapply_table_autofilter_hide_state(model::Workbook& wb, std::string_view sheet_key, size_t table_index);

// ---- autofilters and row hiding (autofilters.cpp) ----
void add_autofilter_on_sheet(model::Workbook& wb, std::string_view sheet_key, const reader::CellRect& ref);
void remove_autofilter_on_sheet(model::Workbook& wb, std::string_view sheet_key);
Status set_filter_column_on_sheet(model::Workbook& wb, std::string_view sheet_key, uint32_t col_offset,
                                  const reader::FilterCriteria& criteria);
Status clear_filter_column_on_sheet(model::Workbook& wb, std::string_view sheet_key, uint32_t col_offset);
Status reapply_autofilter_hide_state(model::Workbook& wb, std::string_view sheet_key);
// Shows every data row of the range (below its first row) that passes all columns and hides
// the others, from the cell values of this moment. When the work on the thread must stop
// (base/stop_signal.hpp) before every row was tested, no row changes and the stop is the
// failure.
Status evaluate_and_hide_rows(model::Workbook& wb, std::string_view sheet_key, const reader::CellRect& ref,
                              const std::vector<reader::FilterColumn>& columns);
// Hides (true) or shows (false) the rows first_row, first_row + 1, ... in one pass, leaving the
// hidden-row intervals exactly as one show or hide per row in ascending order would (the model's
// per-row operation scans the list, which a filter over many rows cannot afford).
void set_rows_hidden(model::Workbook& wb, std::string_view sheet_key, uint32_t first_row, const std::vector<bool>& hide);
// One custom condition ("equal", "notEqual", "lessThan", "greaterThan", "lessThanOrEqual",
// "greaterThanOrEqual"): numbers when both sides are numbers, else display text byte order.
bool apply_filter_operator(std::string_view op, std::string_view value, const types::Variant& cell);
// Whether one cell passes one column's criteria; `threshold` is the column's top10 threshold.
bool filter_column_passes(const reader::FilterCriteria& criteria, const types::Variant& cell,
                          std::optional<double> threshold);
// Runs of [start, end] outside the hidden intervals, ascending; empty when all is hidden.
std::vector<model::Interval> visible_runs(uint32_t start, uint32_t end, const std::vector<model::Interval>& hidden);

// What a copy of a rectangle with hidden rows or columns leaves out (for macro diagnosis).
struct HiddenCellsObservation {
    std::string sheet;
    std::string address;
    uint32_t rows = 0;
    uint32_t columns = 0;
    std::vector<model::Interval> hidden_rows;
    std::vector<model::Interval> hidden_columns;
    uint64_t total_cells = 0;
    uint64_t visible_cells = 0;
};
// The observation for a copy of `rect` on the sheet (address: the copy's address text); none
// when the sheet has no hidden rows or columns inside it.
std::optional<HiddenCellsObservation> hidden_cells_observation(const model::Workbook& wb, std::string_view sheet_key,
                                                               std::string_view address, const model::Rect& rect);

// ---- data validations (data_validations.cpp) ----
// Returns the new rule's index. `fields` carries the type, the optional texts and the flags.
size_t add_data_validation_on_sheet(model::Workbook& wb, std::string_view sheet_key,
                                    const std::vector<reader::CellRect>& areas, const reader::DataValidationRule& fields);
Status remove_data_validation_on_sheet(model::Workbook& wb, std::string_view sheet_key, uint64_t index);

}  // namespace korvane::vm
