// The oracle for the formula parser's differential test (see reference_parser.cpp).
#pragma once
#include <string_view>

#include "base/result.hpp"
#include "formula/parser.hpp"

namespace korvane::formula::reference {

// As parser::parse_with_refs.
Result<parser::ParsedFormula> parse_with_refs(std::string_view text);

}  // namespace korvane::formula::reference
