// The declaration grammar shared by the module parser and the statement parser: parameter
// lists of procedure headers, array dimensions, type names, and the procedure-level Dim and
// Const statements.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "parser/ast.hpp"
#include "parser/parse_state.hpp"

namespace korvane::parser {

// The three parallel lists of a procedure header's parameters.
struct ParamList {
    std::vector<std::string> names;
    std::vector<std::optional<std::string>> types;
    std::vector<ast::ParamMode> modes;
};

// After the `(` of a procedure header; stops in front of RParen or Eof (not consumed).
Result<ParamList> parse_params(Parser& p);
// `upper` or `lower To upper`.
Result<ast::ArrayDim> parse_array_dim(Parser& p);
// The bounds inside `name(` ... `)`, none or several separated by commas, and the closing
// parenthesis; the cursor is after the opening one.
Result<std::vector<ast::ArrayDim>> parse_dim_bounds(Parser& p);
// An identifier, optionally `.` and a second one ("scripting.dictionary").
Result<std::string> consume_qualified_type_name(Parser& p);
// One of the 13 built-in VBA type names (lower-case text).
bool is_vba_builtin_type(std::string_view text);
// A declared name and the type its type character gives (n% integer, l& long, s$ string,
// f! single, d# double, c@ currency; empty without one).
struct DeclaredName {
    std::string name;
    std::string type;
};
// At a declared name: moves past it and its type character (a `&` is a token of its own), or
// fails as consume_ident does.
Result<DeclaredName> consume_declared_name(Parser& p);
// At `dim`: one declarator's statement, or a Block of them.
Result<ast::Stmt> parse_dim(Parser& p);
// The declarators of a Dim (or of Static without Dim) after its keyword, separated by commas:
// one declarator's statement, or a Block of them.
Result<ast::Stmt> parse_dim_declarators(Parser& p);
// At a declarator's first token.
Result<ast::Stmt> parse_dim_declarator(Parser& p);
// At `const` inside a procedure: an Assign.
Result<ast::Stmt> parse_const(Parser& p);

}  // namespace korvane::parser
