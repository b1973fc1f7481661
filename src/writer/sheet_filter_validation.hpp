// The autoFilter and dataValidations elements of a worksheet whose filter or validations the
// workbook edited: rebuilt from the view's records, keeping the source element's attributes
// that the records do not model.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace korvane::writer {

class SaveView;

// The sheet's autoFilter element, each filter column written as it is saved (source text
// kept, colId replaced when moved, rendered from the fields only for a column the system
// made); none when the sheet has no standalone autofilter.
std::optional<std::string> resolve_autofilter_for_sheet(const SaveView& view, std::string_view sheet,
                                                        const std::optional<std::string_view>& source);

// The sheet's dataValidations element with a count of its rules; none when it has no rule.
std::optional<std::string> resolve_data_validations_for_sheet(const SaveView& view, std::string_view sheet,
                                                              const std::optional<std::string_view>& source);

}  // namespace korvane::writer
