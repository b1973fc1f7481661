// The loading sequences that the entry runs share.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "parser/ast.hpp"

namespace korvane::vm {

class Interpreter;

// Option settings, module variables, constants, procedure tables, Types, compile checks.
Status load_single_module(Interpreter& vm, const parser::ast::Program& program);
// The cross-module Sub and Function collisions, then the Type collisions of each module.
Status check_module_collisions(const std::vector<std::pair<std::string, parser::ast::Program>>& modules);
// Loading of several named modules (names already lower-cased).
Status load_several_modules(Interpreter& vm, const std::vector<std::pair<std::string, parser::ast::Program>>& modules);

}  // namespace korvane::vm
