// The module parser and the front end's one entry point, `parser::parse`.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "parser/ast.hpp"
#include "parser/parse_state.hpp"

namespace korvane::parser {

// Parses the source text of one VBA module: size limits, tokens, then the module parser.
// Every procedure's `module` is set to the program's module name. A failure is a Parse failure
// whose text is the failing parser's, unchanged; its detail is 1 + the character offset where
// the source stops parsing (the token the parser stood on), or 0 when no position applies (a
// source or token count over its limit).
Result<ast::Program> parse(std::string_view source);

// A place in a source text, both 1-based: the line (a CR LF, a lone CR or a lone LF ends a
// line) and the character within it.
struct SourcePosition {
    uint32_t line = 1;
    uint32_t column = 1;
};
// Where a failure of `parse` over this source points, when it carries a position.
std::optional<SourcePosition> parse_failure_position(const Failure& failure, std::string_view source);
// The text of the line that holds the character at this 1-based position, without its break.
std::string_view source_line_text(std::string_view source, uint32_t line);

// The module parser over a cursor at the first token.
Result<ast::Program> parse_program(Parser& p);
// The declarators of a module-level variable line, appended to `target`.
Status parse_module_fields(Parser& p, std::vector<ast::ClassFieldDef>& target, ast::Visibility visibility);
// At `const` on a module-level line.
Result<ast::ConstDef> parse_module_const(Parser& p, ast::Visibility visibility);

}  // namespace korvane::parser
