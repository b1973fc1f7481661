// The seven worksheet error values.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::types {

enum class ExcelError : uint8_t { DivZero = 0, NA = 1, Value = 2, Ref = 3, Name = 4, Num = 5, Null = 6 };

inline constexpr int kExcelErrorCount = 7;

// "#DIV/0!", "#N/A", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#NULL!".
std::string_view error_text(ExcelError e);
// The case name: "DivZero", "NA", "Value", "Ref", "Name", "Num", "Null".
std::string_view error_debug(ExcelError e);
// Exact, case-sensitive match of the whole text against the seven texts.
std::optional<ExcelError> error_from_str(std::string_view text);

}  // namespace korvane::types
