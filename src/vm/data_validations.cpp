// Data-validation rules of a sheet: added with their rendered element, removed by position.
#include "reader/reader.hpp"
#include "vm/workbook_features.hpp"

namespace korvane::vm {

size_t add_data_validation_on_sheet(model::Workbook& wb, std::string_view sheet_key,
                                    const std::vector<reader::CellRect>& areas, const reader::DataValidationRule& fields) {
    model::Sheet* sheet = wb.sheet_mut(sheet_key);
    if (!sheet) throw InternalFailure("data validation on a sheet that does not exist");
    reader::DataValidationRule rule = fields;
    rule.sqref = areas;
    rule.raw_xml = reader::build_data_validation_span(fields, areas);
    rule.sqref_moved = false;
    sheet->data_validations.push_back(std::move(rule));
    sheet->validations_edited = true;
    return sheet->data_validations.size() - 1;
}

Status remove_data_validation_on_sheet(model::Workbook& wb, std::string_view sheet_key, uint64_t index) {
    model::Sheet* sheet = wb.sheet_mut(sheet_key);
    // A sheet that never had rules (and was never edited) reports that it has none; one whose
    // last rule was removed keeps its empty list and reports the index as out of range.
    if (!sheet || (sheet->data_validations.empty() && !sheet->validations_edited))
        return fail("sheet '" + std::string(sheet_key) + "' has no data validation rules");
    size_t n = sheet->data_validations.size();
    if (index >= n)
        return fail("data validation index " + std::to_string(index) + " out of range (sheet '" +
                    std::string(sheet_key) + "' has " + std::to_string(n) + " rule(s))");
    sheet->data_validations.erase(sheet->data_validations.begin() + static_cast<std::ptrdiff_t>(index));
    sheet->validations_edited = true;
    return {};
}

}  // namespace korvane::vm
