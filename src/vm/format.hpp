// The VBA Format function: numbers, dates and times rendered through the worksheet's
// number-format renderer (formula/number_format.hpp) with VBA's extra letters, VBA's named
// formats (Currency, Fixed, Standard, Percent, Scientific, Yes/No, True/False, On/Off, General,
// Long, Medium and Short Date, Long, Medium and Short Time) in their en-US form, and VBA's text
// placeholders for texts. An empty format, General and General Number give the value's VBA
// display text, and so do values that are neither numbers, dates nor numeric texts.
#pragma once
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "types/variant.hpp"

namespace korvane::vm {

// Every value and format gives a text; the Result is kept for the built-in's calling convention.
Result<std::string> format_vba(const types::Variant& value, std::string_view format);

}  // namespace korvane::vm
