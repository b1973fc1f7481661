/*
 * Converts worksheet error codes to their text or case name, and text back to a code, through
 * constant tables indexed by the code's number.
 */
#include "types/excel_error.hpp"

namespace korvane::types {
namespace {
// Entries must stay in ExcelError order, because error_from_str casts the matching position
// straight to the enum.
constexpr std::string_view kTexts[kExcelErrorCount] = {"#DIV/0!", "#N/A", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#NULL!", "#SPILL!", "#CALC!"};
constexpr std::string_view kNames[kExcelErrorCount] = {"DivZero", "NA", "Value", "Ref", "Name", "Num", "Null", "Spill", "Calc"};
}  // namespace

std::string_view error_text(ExcelError e) { return kTexts[static_cast<int>(e) % kExcelErrorCount]; }
std::string_view error_debug(ExcelError e) { return kNames[static_cast<int>(e) % kExcelErrorCount]; }

std::optional<ExcelError> error_from_str(std::string_view text) {
    for (int i = 0; i < kExcelErrorCount; ++i)
        if (text == kTexts[i]) return static_cast<ExcelError>(i);
    return std::nullopt;
}

}  // namespace korvane::types
