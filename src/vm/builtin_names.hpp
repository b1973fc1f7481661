// The names a macro reads without declaring them: the named constants (xlValues, vbCrLf,
// vbYes, ...), the functions read without parentheses (Now, Timer, Rnd, ...) and the objects
// the interpreter provides by name (Application, ActiveSheet, Selection, ...).
//
// One table for every reader: the interpreter resolves a bare name through it, and the
// Option Explicit check that a diagnosis runs accepts exactly these names, so that a macro the
// interpreter runs is never reported as using an undeclared variable.
#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "types/variant.hpp"

namespace korvane::vm {

// The value of a named constant (lower-case name), or none.
std::optional<types::Variant> named_constant(std::string_view name);
// A built-in function that a bare name calls with no arguments (x = Now, t = Timer).
bool is_bare_call_builtin(std::string_view name);
// An object the interpreter provides by name (Application, ThisWorkbook, ActiveCell, ...).
bool is_provided_object_name(std::string_view name);
// Any of the three: a name that needs no declaration.
bool is_builtin_name(std::string_view name);
// Every such name: the constants, the functions, then the objects, each in its table's order.
std::vector<std::string_view> builtin_names();

}  // namespace korvane::vm
