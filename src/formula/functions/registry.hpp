// Where the worksheet-function families plug into the dispatcher. Each family provides one
// install function that adds its names to the registry; install_builtin_functions calls them
// all, once, the first time the dispatcher is used.
#pragma once
#include <string_view>
#include <vector>

#include "formula/eval/evaluator.hpp"

namespace korvane::formula::functions {

void install_builtin_functions(eval::FunctionRegistry& registry);

// Families.
void install_scope_functions(eval::FunctionRegistry& registry);  // LET, LAMBDA, ISOMITTED
void install_logical_functions(eval::FunctionRegistry& registry);  // IF, IFS, IFERROR, AND, ...
void install_info_functions(eval::FunctionRegistry& registry);  // ISBLANK, TYPE, CELL, SHEET, ...
void install_dispatcher_functions(eval::FunctionRegistry& registry);  // T, COUNTA, AVERAGEIFS, ...

// Known names that give #NAME? because no installed family serves them yet (sorted like the
// name table). The names that always give #N/A are not listed.
std::vector<std::string_view> unserved_function_names();

}  // namespace korvane::formula::functions
