// Static checks of a parsed module before a run: labels that GoTo names, calls to procedures
// and functions that exist nowhere, argument counts of the module's own Subs and Functions,
// and (strict mode with Option Explicit) variables used without declaration.
//
// Whether a name is a VBA built-in function or a name the interpreter reads without a
// declaration is the interpreter's knowledge. The checks ask it through `BuiltinProbe`; the interpreter installs its answers with
// `install_builtin_probe`, and until then no name counts as a built-in.
#pragma once
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "parser/ast.hpp"

namespace korvane::parser::check {

class BuiltinProbe {
public:
    virtual ~BuiltinProbe() = default;
    // True when the interpreter knows `name` (lower-case) as a built-in function.
    virtual bool is_known_builtin_function(const std::string& name) const = 0;
    // The failure text of calling `name` with no arguments, or nothing when that succeeds.
    virtual std::optional<std::string> builtin_call_error(const std::string& name) const = 0;
    // True when the interpreter reads `name` (lower-case) without a declaration: a named
    // constant, a function read without parentheses or an object it provides by name.
    virtual bool is_builtin_name(const std::string&) const { return false; }
};

// Installs the process-wide probe used by the checks that take no probe argument. Its answers
// are cached by name (thread-safe), since the checks ask at every call site. nullptr restores
// the default, which knows no built-in.
void install_builtin_probe(std::shared_ptr<const BuiltinProbe> probe);
// The installed probe (with its cache), or the default that knows no built-in.
std::shared_ptr<const BuiltinProbe> installed_builtin_probe();

using NameSet = std::set<std::string, std::less<>>;

struct CompileError {
    std::string message;
    ast::SourceSpan span;
    bool operator==(const CompileError&) const = default;
};

// The ordinary check: the first fault of the Subs, then the Functions, then the Properties.
// `extra_names` are the procedures of other modules this module's code reaches; `hidden_names`
// the Private Subs and Functions of other modules, each by its plain name and as "module.name"
// (lower case): a call to one of them from this module is refused, as VBA refuses it before
// anything runs, unless the name reaches something else (a procedure of its own, a variable,
// a built-in).
std::optional<CompileError> compile_check_errors(const ast::Program& program, const NameSet& extra_names);
std::optional<CompileError> compile_check_errors(const ast::Program& program, const NameSet& extra_names,
                                                 const BuiltinProbe& probe);
std::optional<CompileError> compile_check_errors(const ast::Program& program, const NameSet& extra_names,
                                                 const NameSet& hidden_names);
std::optional<CompileError> compile_check_errors(const ast::Program& program, const NameSet& extra_names,
                                                 const NameSet& hidden_names, const BuiltinProbe& probe);

// The Option Explicit check of the strict resolution mode: the first variable used without
// declaration; nothing when the module lacks Option Explicit.
std::optional<CompileError> compile_check_errors_strict(const ast::Program& program, const NameSet& extra_names);
std::optional<CompileError> compile_check_errors_strict(const ast::Program& program, const NameSet& extra_names,
                                                        const BuiltinProbe& probe);

// "1", "1..2" or "1 or more" (max absent: unbounded).
std::string format_arg_bounds(size_t min, std::optional<size_t> max);

// The statement lists directly inside a statement (ast::nested_bodies).
std::vector<const ast::Body*> nested_bodies(const ast::Stmt& s);
// Labels anywhere in a body, nested bodies included.
void collect_labels(const ast::Body& body, NameSet& out);
// The expressions a statement holds itself (not those of nested bodies), in check order.
void collect_stmt_exprs(const ast::Stmt& s, std::vector<const ast::Expr*>& out);
void collect_object_exprs(const ast::ObjectExpr& o, std::vector<const ast::Expr*>& out);
// Every Expr::Call inside an expression, each before the calls in its arguments.
void collect_func_calls(const ast::Expr& e, std::vector<const ast::Expr::Call*>& out);
// Names declared or assigned anywhere in a body (the ordinary check's procedure scope).
void collect_declared_names(const ast::Body& body, NameSet& out);
// Names declared by Dim-family statements anywhere in a body (the strict check).
void collect_explicit_declarations(const ast::Body& body, NameSet& out);

}  // namespace korvane::parser::check
