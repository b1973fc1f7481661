// The prefix files give a worksheet function's name, read from the function's row
// (registry.hpp); light, for the writer, which names newer functions as files hold them.
#pragma once
#include <string_view>

namespace korvane::formula::functions {

// The prefix a file gives a call of the function named (upper case): "_xlfn.", "_xlfn._xlws.",
// or empty for a function of the format's first edition and for an unknown name.
std::string_view file_prefix(std::string_view name) noexcept;

}  // namespace korvane::formula::functions
