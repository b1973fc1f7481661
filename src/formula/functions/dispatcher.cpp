// The worksheet-function dispatcher: a call's upper-cased name to the installed row of its
// family, the argument count tested against the row, then the implementation. Per-thread
// stand-ins (ScopedFunctionOverride) replace a row's implementation and take any count.
#include <vector>

#include "formula/eval/evaluator.hpp"
#include "formula/eval/function_names.hpp"
#include "formula/eval/range_span.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/elementwise.hpp"
#include "formula/functions/reference_arrays.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::eval {

namespace {

struct Override {
    int index;
    FunctionImpl fn;
};
thread_local std::vector<Override> t_overrides;

constexpr std::string_view kUnavailable[] = {
    "CALL",    "CUBEKPIMEMBER", "CUBEMEMBER", "CUBEMEMBERPROPERTY", "CUBERANKEDMEMBER", "CUBESET", "CUBESETCOUNT",
    "CUBEVALUE", "IMAGE",       "REGISTER.ID", "RTD",               "STOCKHISTORY",     "WEBSERVICE",
};

}  // namespace

bool is_unavailable_service(std::string_view name) noexcept {
    for (std::string_view n : kUnavailable)
        if (n == name) return true;
    return false;
}

ScopedFunctionOverride::ScopedFunctionOverride(std::string_view name, FunctionImpl fn) : depth_(t_overrides.size()) {
    const int idx = function_index(name);
    if (idx < 0 || is_unavailable_service(name) || fn == nullptr)
        throw InternalFailure("cannot override worksheet function " + std::string(name));
    t_overrides.push_back({idx, fn});
}

ScopedFunctionOverride::~ScopedFunctionOverride() {
    if (t_overrides.size() > depth_) t_overrides.resize(depth_);
}

Result<Variant> eval_func(std::string_view name, std::span<const FormulaExpr> args, const CellSource& cells) {
    const int idx = function_index(name);
    if (idx < 0) {
        // The areas of a run of sheets or of a union where no function reads them as a list of cells.
        if (name == ast::kSheetRunAreas || name == ast::kReferenceUnion) return Variant::error(types::ExcelError::Value);
        return Variant::error(types::ExcelError::Name);
    }
    // A range operator between computed references reaches the function as the range it denotes.
    KV_ASSIGN(resolved, resolve_range_span_args(args, cells));
    if (resolved) return eval_func(name, *resolved, cells);
    // Stand-ins are never put behind the names that always give #N/A.
    for (size_t i = t_overrides.size(); i-- > 0;) {
        if (t_overrides[i].index == idx) return t_overrides[i].fn(name, args, cells);
    }
    const functions::FunctionSpec* spec = functions::builtin_functions().at(idx);
    if (spec == nullptr) {
        // No family installs the names that always give #N/A, so they are told apart only
        // here. A known name whose family is not part of this build answers like an unknown
        // one, never with a made-up value.
        if (is_unavailable_service(name)) return Variant::error(types::ExcelError::NA);
        return Variant::error(types::ExcelError::Name);
    }
    if (!functions::count_fits(*spec, args.size())) return fail(functions::count_message(*spec));
    KV_ASSIGN(over_references, functions::call_over_reference_arrays(name, spec->impl, args, cells));
    if (over_references.result) return finite_or_num(std::move(*over_references.result));
    if (!over_references.args.empty()) args = over_references.args;
    // A result that no cell can hold (an overflow, an undefined value) is #NUM!, as spreadsheets
    // give it, so the functions and operators around the call see the error.
    Result<Variant> result = lifts_over_arrays(idx, args)
                                 ? call_elementwise(name, spec->impl, kLiftedArguments[size_t(idx)], args, cells)
                                 : spec->impl(name, args, cells);
    if (result) *result = finite_or_num(std::move(*result));
    return result;
}

}  // namespace korvane::formula::eval
