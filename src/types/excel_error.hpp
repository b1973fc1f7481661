// The worksheet error values: the seven classic ones, #SPILL!, the value of a dynamic-array
// formula whose results cannot spill, and #CALC!, the value of an array function whose result
// would be an empty array (FILTER keeping nothing, DROP dropping everything).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::types {

enum class ExcelError : uint8_t { DivZero = 0, NA = 1, Value = 2, Ref = 3, Name = 4, Num = 5, Null = 6, Spill = 7, Calc = 8 };

inline constexpr int kExcelErrorCount = 9;

// "#DIV/0!", "#N/A", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#NULL!", "#SPILL!", "#CALC!".
std::string_view error_text(ExcelError e);
// The case name: "DivZero", "NA", "Value", "Ref", "Name", "Num", "Null", "Spill", "Calc".
std::string_view error_debug(ExcelError e);
// Exact, case-sensitive match of the whole text against the texts above.
std::optional<ExcelError> error_from_str(std::string_view text);

// A failure that a recalculation shows as the error value `e` (MOD's "division by zero" is
// #DIV/0!, a numeric-domain failure #NUM!). The text is kept for whoever asks.
inline std::unexpected<Failure> fail_error(ExcelError e, std::string text) {
    return fail(FailureCode::Worksheet, std::move(text), static_cast<int32_t>(e));
}

}  // namespace korvane::types
