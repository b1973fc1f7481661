// Queries over a project of parsed modules that run before a macro: which Sub an entry-point
// name denotes, and which names the interpreter cannot tell apart.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parser/ast.hpp"

namespace korvane::parser {

// One module of a project: the name the caller gives it and its parsed program.
struct ProjectModule {
    std::string name;
    const ast::Program* program = nullptr;
};
using Project = std::vector<ProjectModule>;

// A procedure name defined more than once among the standard modules, with the modules that
// define it (in project order; a module that defines it twice is listed twice).
struct NameCollision {
    std::string name;
    std::vector<std::string> modules;
    bool operator==(const NameCollision&) const = default;
};

// The Sub that `name` denotes ("Sub" or "module.Sub", case-insensitive for the Sub part; the
// module part matches a module name stored in lower case), or nullptr. Class modules,
// Functions and Properties are never entry points.
const ast::SubDef* resolve_entrypoint(const Project& project, std::string_view name);

// Type names declared more than once in one program, each once, in ascending byte order.
std::vector<std::string> find_type_collisions(const ast::Program& program);

// Sub (Function) names defined more than once among the standard modules. The entries are in
// the order in which each name first appears in the project, so the first entry is the same
// at every run.
std::vector<NameCollision> find_cross_module_sub_collisions(const Project& project);
std::vector<NameCollision> find_cross_module_func_collisions(const Project& project);

}  // namespace korvane::parser
