// Helpers shared by the interpreter's statement, expression and call files.
#pragma once
#include <span>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/numtext.hpp"
#include "base/result.hpp"
#include "parser/parse_state.hpp"
#include "vm/interpreter.hpp"

namespace korvane::vm::detail {

// The failure of a construct that a later part of the interpreter provides.
inline std::unexpected<Failure> not_available(std::string_view what) {
    return fail(std::string(what) + " are not implemented yet");
}

inline constexpr std::string_view kTooDeep = "BUDGET: VBA code is nested too deeply to run";

// Evaluation, nested blocks and calls test the native stack before going one level deeper.
inline Status check_native_stack() {
    if (!parser::native_stack_left()) return fail(FailureCode::Budget, std::string(kTooDeep));
    return {};
}

// The lowest frame address at which this thread found enough native stack left. The room left
// only grows with the address, so code whose frame lies at or above it has room too and skips
// the test; deeper code runs the test as before.
inline thread_local uintptr_t t_stack_checked_down_to = UINTPTR_MAX;

// check_native_stack for the statement and operator paths, which run at every step: inlined,
// so the address tested is the caller's frame.
[[gnu::always_inline]] inline Status check_native_stack_if_deeper() {
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (here >= t_stack_checked_down_to) return {};
    KV_TRY(check_native_stack());
    t_stack_checked_down_to = here;
    return {};
}

// Truncation toward zero to a signed 64-bit integer, saturating; NaN gives 0.
inline int64_t trunc_i64(double x) noexcept {
    if (std::isnan(x)) return 0;
    if (x >= kTwoPow63) return std::numeric_limits<int64_t>::max();
    if (x <= -kTwoPow63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(x);
}

inline std::string ascii_lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

inline bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The variables a plain or "l:" ByRef key names: the caller's, i.e. the frame below the
// running one, or the variable table outside any frame.
inline Locals& caller_locals(Interpreter& vm) {
    auto& f = vm.calls.call_frames;
    return f.size() >= 2 ? f[f.size() - 2].locals : vm.vars.top_level;
}

// Default value of a declared scalar type (module variables; Dim As of a record field uses
// make_record_default).
types::Variant default_for_declared_type(std::string_view lower_type);

// Every cell of the rectangle of the active sheet gets the formula moved by its offset from the
// first cell, as a fill does; then one change is dispatched for the whole rectangle.
Status write_formula_rect(Interpreter& vm, const Rect& rect, const std::string& text, types::FormulaKind kind);
// Names.Add with its arguments as written (workbook_names.cpp).
Status exec_names_add(Interpreter& vm, const std::vector<parser::ast::Expr>& args);
// Whether `name` ("names") means the workbook's Names collection here: no variable of the
// program holds an object by that name.
bool names_the_workbook_names(const Interpreter& vm, const std::optional<std::string>& name);

// The built-in type (lower case) whose variables convert what is assigned to them: the numeric
// types and String. None for the others: Boolean and Date variables keep what they are given.
std::optional<DeclaredScalar> declared_scalar(std::string_view lower_type);

// A value assigned to a variable declared with such a type, converted as an argument to a
// parameter of that type is: Dim n As Long: n = 7 / 2 stores 4; n = 3E9 fails.
Result<types::Variant> convert_assigned_value(types::Variant value, DeclaredScalar type);

// Stores a value into a nested record path (empty path replaces the target).
void nested_set(types::Variant& target, const std::vector<std::string>& path, size_t from, types::Variant value);

// The value a record path names: name or name(indices), then .field or .field(field_args), then
// the fields of nested records in `rest` (recs(i).Parts(j).Name, o.Parts(2).Name,
// recs(i).Inner.Name). Every subscript is evaluated before the walk; the pointer holds until the
// variables change.
Result<types::Variant*> record_path_slot(Interpreter& vm, const std::string& name, const std::vector<parser::ast::Expr>& indices,
                                         const std::string& field, const std::vector<parser::ast::Expr>& field_args,
                                         const std::vector<std::string>& rest);
// Whether a variable of the running code by that name holds a record.
bool holds_record(Interpreter& vm, const std::string& name);

// The default record of a Type's field list: each field at its type's value, a nested record,
// and an array field (type text "long()", "double(1 to 12)") an array of no elements or of its
// bounds at its element type's value.
Result<types::Variant> make_record_default(const std::vector<std::pair<std::string, std::string>>& fields,
                                           const Interpreter& vm, int depth = 0);
// The element type (lower case) of an array field of a record, from the Types whose fields are
// the record's; none when no Type or several disagreeing ones match.
std::optional<std::string> array_field_element_type(const Interpreter& vm, const types::Record& rec,
                                                    const std::string& field);

// At the return of a procedure: the values and objects of its Static variables are kept for its
// next call, a class procedure's in the instance it ran on.
void keep_static_variables(Interpreter& vm, const CallFrame& done);

// ReDim Preserve of a VbaArray to new bounds.
Result<types::VbaArray> redim_preserve(const types::VbaArray& old, std::vector<types::ArrayBound> bounds);

// The type (lower case) that the running module's DefType lines (DefLng A-Z, DefInt I-N) give
// a variable that its code creates by assigning a name no variable answers; null for Variant.
const std::string* implicit_variable_type(const Interpreter& vm, std::string_view name);
// The built-in element type declared for the array variable a name reaches (Dim a() As Long):
// the running procedure's array, else the module-level one; null for a Variant array or none.
const std::string* declared_array_type(const Interpreter& vm, std::string_view name);

// Module-qualified names (module_members.cpp). The standard module of the loaded program that a
// name (lower case) qualifies, when no variable of the running code has that name; null else.
const std::string* standard_module_named(const Interpreter& vm, const std::string& name);
// Module.member read, Module.member(args) as an expression, Module.member = value, and the
// statement Module.Proc args. Each fails with "Method or data member not found" for a member the
// module lacks or hides (Private), except that a document module's unknown member gives none,
// so that the caller goes on with the object the module stands for.
std::optional<Result<types::Variant>> module_member_read(Interpreter& vm, const std::string& module,
                                                         const std::string& member);
std::optional<Result<types::Variant>> module_member_call(Interpreter& vm, const std::string& module,
                                                         const std::string& member,
                                                         const std::vector<parser::ast::Expr>& args);
std::optional<Status> module_member_assign(Interpreter& vm, const std::string& module, const std::string& member,
                                           const parser::ast::Expr& value);
std::optional<Status> module_procedure_call(Interpreter& vm, const std::string& module, const std::string& member,
                                            const std::vector<parser::ast::Expr>& args);
// The failure of an unqualified name that two or more standard modules declare Public, read or
// assigned from a module that declares none of them; none when the name is no such name.
std::optional<Failure> ambiguous_name_failure(const Interpreter& vm, std::string_view name);
// The procedure that an unqualified name (lower case) reaches from the running code: the running
// module's own Function or Sub of that name, Public or Private, else the one Public procedure
// of that name in a standard module. `ambiguous` when two or more standard modules declare it
// Public and the running module defines none; neither pointer is set then.
struct ProcedureLookup {
    const std::shared_ptr<const parser::ast::FuncDef>* function = nullptr;
    const std::shared_ptr<const parser::ast::SubDef>* sub = nullptr;
    bool ambiguous = false;
};
ProcedureLookup find_procedure(const Interpreter& vm, const std::string& name);
// The procedure `name` of the standard module `module` (both lower case) that the running code
// may call; neither pointer is set when there is no such module or procedure.
ProcedureLookup find_module_procedure(const Interpreter& vm, const std::string& module, const std::string& name);
// The Function that an unqualified name reaches (null for a Sub, an ambiguous name or none).
const std::shared_ptr<const parser::ast::FuncDef>* find_function(const Interpreter& vm, const std::string& name);
// "Ambiguous name detected: name".
Failure ambiguous_name(std::string_view name);
// Whether a module of the loaded program is a document module: ThisWorkbook or a sheet's code
// name. Its procedures are members of its object, never reached by an unqualified name from
// another module.
bool is_document_module(const Interpreter& vm, const std::string& module);
// A For counter that no variable answers is declared here as a local of that DefType, before
// the loop coerces its bounds to the type; its type, or none when the name is taken or the
// DefType gives no converting type.
std::optional<DeclaredScalar> declare_implicit_counter(Interpreter& vm, const std::string& name);

// Value-path assignment into given scalar maps: constants refused, locals, module variable,
// else a new local (of the module's DefType for the name).
Status assign_scalar_in(Interpreter& vm, Locals& locals, std::string_view name, types::Variant value);
// The same, taking the value to store.
Status assign_scalar_named(Interpreter& vm, Locals& locals, const std::string& name, types::Variant&& value);

// The argument failure wrapper of a value coercion to a declared type.
Result<types::Variant> coerce_declared_argument(types::Variant value, const std::optional<std::string>& type);

}  // namespace korvane::vm::detail

namespace korvane::vm::detail {
// Statement groups of the statement switch.
Status exec_control(Interpreter& vm, const parser::ast::Stmt& s);      // control_flow.cpp
Status exec_declaration(Interpreter& vm, const parser::ast::Stmt& s);  // declarations.cpp
// Where Cells(row, col).End(direction) lands on a sheet: its row, or its column when asked
// (eval_expr.cpp).
int64_t end_of_cell(model::Workbook& wb, const std::string& key, parser::ast::EndDirection direction, uint32_t row,
                    uint32_t col, bool column);
// A member read on a range (r.Value, r.Address, r.Count, r.Rows.Count, r.Parent.Name, ...), as
// a range variable and a With block on a range both read it; an unknown member reads as Empty.
Result<types::Variant> range_member_read(Interpreter& vm, const RangeRef& range, std::span<const std::string> path);
// The range a member without arguments gives (EntireRow, EntireColumn, CurrentRegion), or
// nullopt for any other member (object_expr.cpp).
Result<std::optional<RangeRef>> range_word_member(Interpreter& vm, const RangeRef& range, const std::string& member);
// A worksheet's members read through a chain (ws.Rows.Count, ws.Columns.Count, ws.UsedRange.Rows.Count,
// ws.UsedRange.Address); nothing for any other chain.
std::optional<Result<types::Variant>> worksheet_chain_read(Interpreter& vm, const std::string& sheet,
                                                           std::span<const std::string> path);
// A Range's address: as written, or computed now when the statement or expression gave one
// (Range("A" & n)).
Result<std::string> range_address(Interpreter& vm, const std::string& written,
                                   const parser::ast::Box<parser::ast::Expr>& computed);
// The object a simple object expression names (a variable, Range("A1"), Nothing).
Result<ObjectRef> eval_simple_object_expr(Interpreter& vm, const parser::ast::ObjectExpr& o);
// ByRef aliases of the running frame (byref_targets.cpp).
struct ByrefSnapshot {
    std::vector<std::pair<std::string, types::Variant>> values;
    std::vector<std::pair<std::string, ObjectRef>> objects;
};
void snapshot_byref(const CallFrame& f, ByrefSnapshot& snap);
Status reconcile_byref(Interpreter& vm, const ByrefSnapshot& snap);
Status reconcile_object_byref(Interpreter& vm, const ByrefSnapshot& snap);
// Writes through a ByRef key, plain and "l:" keys naming variables of `owner`.
Status assign_byref_target_in(Interpreter& vm, Locals& owner, std::string_view key, types::Variant value);
}  // namespace korvane::vm::detail
