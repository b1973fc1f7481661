// How vba-parse and vba-run print a VBA source that does not parse: the parser's message and,
// when the failure knows where the source stops parsing, its line and column (1-based).
#pragma once
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::kvtool {

// Appends "error": message[, "line": n, "column": n] (the members, without braces).
void append_vba_parse_failure(std::string& out, const Failure& failure, std::string_view source);

}  // namespace korvane::kvtool
