// Argument binding of procedure calls, shared by the Sub and Function call sequences.
#pragma once
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "parser/ast.hpp"
#include "vm/object_ref.hpp"
#include "types/variant.hpp"

namespace korvane::vm {

class Interpreter;
struct CallFrame;

// ByRef target key prefixes: array element, record field, record-array element field.
inline constexpr std::string_view kByrefArrayPrefix = "__korvane_byref_array__";
inline constexpr std::string_view kByrefRecordPrefix = "__korvane_byref_record__";
inline constexpr std::string_view kByrefRecordArrayPrefix = "__korvane_byref_record_array__";
inline constexpr std::string_view kByrefPropertyPrefix = "__korvane_byref_property__";

// One bound parameter: a value or an object, and its ByRef targets.
struct BoundArg {
    types::Variant value;
    std::optional<ObjectRef> object;         // object parameters only
    std::optional<std::string> target;       // scalar ByRef target key
    std::optional<std::string> object_target; // the caller's object variable
    bool variant_object = false;              // an object given to a Variant parameter
};

struct BoundArgs {
    std::vector<BoundArg> args;  // one per parameter
    std::set<std::string> omitted;
};

// Named arguments put into parameter order (omitted markers for empty Optional slots).
Result<std::vector<parser::ast::Expr>> normalize_named_args(std::span<const std::string> params,
                                                            std::span<const parser::ast::ParamMode> modes,
                                                            std::span<const parser::ast::Expr> args);
// Count check and binding of the value path (object_path false) or the object path.
Result<BoundArgs> bind_call_arguments(Interpreter& vm, std::string_view proc, std::span<const std::string> params,
                                      std::span<const std::optional<std::string>> types,
                                      std::span<const parser::ast::ParamMode> modes,
                                      std::span<const parser::ast::Expr> args, bool object_path);
// The object an argument gives a Variant parameter (or a Collection or Dictionary item): an
// object variable, a range reached any way, an object a Function returns or a container holds;
// none when the argument is a value.
Result<std::optional<ObjectRef>> variant_object_argument(Interpreter& vm, const parser::ast::Expr& arg);
// The object an argument names for a parameter of an object type, after the type test.
Result<ObjectRef> eval_object_argument(Interpreter& vm, const parser::ast::Expr& arg, const std::string& type);
Result<std::optional<std::string>> scalar_byref_target(Interpreter& vm, const parser::ast::Expr& arg,
                                                       const parser::ast::ParamMode& mode, size_t position,
                                                       std::string_view procedure);
Result<std::optional<std::string>> array_byref_target(Interpreter& vm, const std::string& name,
                                                      const std::vector<parser::ast::Expr>& subscripts);

// Enters the bound arguments in a new call frame as its parameters: values, objects with their
// declared types, the ByRef targets to write back at return and the omitted set. Returns
// whether any parameter has a ByRef target.
bool enter_bound_arguments(CallFrame& frame, std::span<const std::string> params,
                           std::span<const std::optional<std::string>> types, BoundArgs& bound);

}  // namespace korvane::vm
