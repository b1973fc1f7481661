// The module parser and the front end's one entry point, `parser::parse`.
#pragma once
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "parser/ast.hpp"
#include "parser/parse_state.hpp"

namespace korvane::parser {

// Parses the source text of one VBA module: size limits, tokens, then the module parser.
// Every procedure's `module` is set to the program's module name. Failures carry no position.
Result<ast::Program> parse(std::string_view source);

// The module parser over a cursor at the first token.
Result<ast::Program> parse_program(Parser& p);
// The declarators of a module-level variable line, appended to `target`.
Status parse_module_fields(Parser& p, std::vector<ast::ClassFieldDef>& target, ast::Visibility visibility);
// At `const` on a module-level line.
Result<ast::ConstDef> parse_module_const(Parser& p, ast::Visibility visibility);

}  // namespace korvane::parser
