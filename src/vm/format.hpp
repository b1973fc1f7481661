// The VBA Format function over a small number-format language: General and General Number,
// thousands grouping with a comma, and a count of decimal places. Only Integer and Float values
// are formatted; every other value gives its VBA display text.
#pragma once
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "types/variant.hpp"

namespace korvane::vm {

// Fails only with "Formatting argument out of range" when a number would need more than
// 65,535 decimal places.
Result<std::string> format_vba(const types::Variant& value, std::string_view format);

}  // namespace korvane::vm
