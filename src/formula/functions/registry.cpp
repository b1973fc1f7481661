#include "formula/functions/registry.hpp"

namespace korvane::formula::functions {

void install_builtin_functions(FunctionRegistry& registry) {
    install_scope_functions(registry);
    install_logical_functions(registry);
    install_info_functions(registry);
    install_text_functions(registry);
    install_text_byte_functions(registry);
    install_text_convert_functions(registry);
    install_text_format_functions(registry);
    install_text_split_functions(registry);
    install_text_script_functions(registry);
    install_text_regex_functions(registry);
    install_text_web_functions(registry);
    install_statistics_count_functions(registry);
    install_statistics_percentile_functions(registry);
    install_statistics_distribution_functions(registry);
    install_statistics_conditional_functions(registry);
    install_statistics_dispersion_functions(registry);
    install_statistics_order_functions(registry);
    install_statistics_continuous_functions(registry);
    install_statistics_regression_functions(registry);
    install_statistics_test_functions(registry);
    install_statistics_forecast_functions(registry);
    install_math_rounding_functions(registry);
    install_math_core_functions(registry);
    install_math_combinatorics_functions(registry);
    install_math_complex_functions(registry);
    install_math_matrix_functions(registry);
    install_math_radix_functions(registry);
    install_math_engineering_functions(registry);
    install_random_functions(registry);
    install_datetime_workday_functions(registry);
    install_datetime_core_functions(registry);
    install_datetime_week_functions(registry);
    install_datetime_text_functions(registry);
    install_datetime_day_count_functions(registry);
    install_math_sum_functions(registry);
    install_lookup_functions(registry);
    install_lookup_x_functions(registry);
    install_reference_functions(registry);
    install_reference_info_functions(registry);
    install_selection_functions(registry);
    install_pivot_functions(registry);
    install_dynamic_array_functions(registry);
    install_array_generator_functions(registry);
    install_array_shape_functions(registry);
    install_array_stack_functions(registry);
    install_lambda_helper_functions(registry);
    install_aggregate_functions(registry);
    install_database_functions(registry);
    install_groupby_functions(registry);
    install_pivotby_functions(registry);
    install_financial_depreciation_functions(registry);
    install_financial_tvm_functions(registry);
    install_financial_cash_flow_functions(registry);
    install_financial_coupon_functions(registry);
    install_financial_bond_functions(registry);
    install_financial_security_functions(registry);
}

std::string count_message(const FunctionSpec& spec) {
    if (!spec.count_message.empty()) return std::string(spec.count_message);
    std::string out(spec.name);
    const auto plural = [](uint32_t n) { return n == 1 ? " argument" : " arguments"; };
    const uint32_t lo = spec.min_args, hi = spec.max_args;
    if (hi == 0) return out + " takes no arguments";
    if (hi == kAnyCount) return out + " requires at least " + std::to_string(lo) + plural(lo);
    if (lo == hi) return out + " requires " + std::to_string(lo) + plural(lo);
    const char* joint = hi == lo + 1 ? " or " : " to ";
    return out + " requires " + std::to_string(lo) + joint + std::to_string(hi) + plural(hi);
}

void FunctionRegistry::install(std::span<const FunctionSpec> family) {
    for (const FunctionSpec& spec : family) {
        const std::string name(spec.name);
        const int idx = eval::function_index(spec.name);
        if (idx < 0) throw InternalFailure("installing an unknown worksheet function: " + name);
        if (eval::is_unavailable_service(spec.name))
            throw InternalFailure("installing a function that always gives #N/A: " + name);
        if (rows_[idx] != nullptr) throw InternalFailure("worksheet function installed twice: " + name);
        if (spec.impl == nullptr) throw InternalFailure("installing a null worksheet function: " + name);
        if (spec.max_args != kAnyCount && spec.min_args > spec.max_args)
            throw InternalFailure("worksheet function with a minimum count above its maximum: " + name);
        rows_[idx] = &spec;
    }
}

const FunctionSpec* FunctionRegistry::find(std::string_view name) const noexcept { return at(eval::function_index(name)); }

const FunctionSpec* FunctionRegistry::at(int index) const noexcept {
    return index < 0 || index >= static_cast<int>(eval::kFunctionNameCount) ? nullptr : rows_[index];
}

const FunctionRegistry& builtin_functions() {
    static const FunctionRegistry registry = [] {
        FunctionRegistry r;
        install_builtin_functions(r);
        return r;
    }();
    return registry;
}

std::vector<std::string_view> unserved_function_names() {
    const auto& registry = builtin_functions();
    std::vector<std::string_view> out;
    const auto names = eval::function_names();
    for (size_t i = 0; i < names.size(); ++i) {
        if (registry.at(static_cast<int>(i)) == nullptr && !eval::is_unavailable_service(names[i])) out.push_back(names[i]);
    }
    return out;
}

}  // namespace korvane::formula::functions
