// A stable one-line text form of syntax trees, for tests and debugging tools.
//
// Nodes print as Kind(fields...) with their fields in declaration order: names bare, texts
// from string literals and addresses quoted, absent optional fields as None, booleans as
// label=true/false, lists in [...], statement bodies as [stmt; stmt]. Binary operators print
// as their operator's name: Add(Int(1), Int(2)).
#pragma once
#include <string>

#include "parser/ast.hpp"

namespace korvane::parser {

std::string dump(const ast::Expr& e);
std::string dump(const ast::ObjectExpr& o);
std::string dump(const ast::Stmt& s);
std::string dump(const ast::Body& body);
// Several lines: the module's options, records and procedures.
std::string dump(const ast::Program& program);

}  // namespace korvane::parser
