// The rows of the worksheet functions: installing the families, the name table built from
// their rows, and the facts other places read from a row.
#include "formula/functions/registry.hpp"

#include <algorithm>

namespace korvane::formula::functions {

// Each family is one install call, and a family without a call here stays unknown to the registry.
// The order of the calls does not affect lookup, because every install rebuilds the name table and
// an alias may come before the function it stands for. A name that two families both list makes
// the later install throw.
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
    install_unavailable_services(registry);
}

// The row's own text wins over the standard wording, and an alias is reported under the name it
// stands for. The open upper bound has to be tested before the numeric forms, or its marker value
// 65535 would be printed as a count.
std::string count_message(const FunctionSpec& spec) {
    if (!spec.count_message.empty()) return std::string(spec.count_message);
    std::string out(spec.facts.alias_of.empty() ? spec.name : spec.facts.alias_of);
    const auto plural = [](uint32_t n) { return n == 1 ? " argument" : " arguments"; };
    const uint32_t lo = spec.min_args, hi = spec.max_args;
    // Tested before the equal-bounds case, which would word a 0 to 0 row as "requires 0
    // arguments".
    if (hi == 0) return out + " takes no arguments";
    if (hi == kAnyCount) return out + " requires at least " + std::to_string(lo) + plural(lo);
    if (lo == hi) return out + " requires " + std::to_string(lo) + plural(lo);
    // Adjacent bounds are joined with "or", wider ones with "to". The noun follows the upper
    // bound: 0 and 1 give "0 or 1 argument", 2 and 4 give "2 to 4 arguments".
    const char* joint = hi == lo + 1 ? " or " : " to ";
    return out + " requires " + std::to_string(lo) + joint + std::to_string(hi) + plural(hi);
}

// No rows exist yet, so row_at gives nullptr for whatever index a lookup yields before the first
// install.
FunctionRegistry::FunctionRegistry() : names_(std::vector<std::string_view>{}) {}
FunctionRegistry::~FunctionRegistry() = default;

// Checks the family, builds the new tables in locals and moves them into the members at the end. A
// row refused by the checks or by the name table therefore leaves the registry as it was.
void FunctionRegistry::install(std::span<const FunctionSpec> family) {
    for (const FunctionSpec& spec : family) {
        const std::string name(spec.name);
        // The two cases are opposites: an unavailable service must have no implementation, any
        // other row must have one. Callers of find and at can thus rely on a non-null impl.
        if (spec.has(kUnavailable) ? spec.impl != nullptr : spec.impl == nullptr)
            throw InternalFailure("worksheet function with an implementation that does not fit its row: " + name);
        // With such bounds count_fits would reject every call.
        if (spec.max_args != kAnyCount && spec.min_args > spec.max_args)
            throw InternalFailure("worksheet function with a minimum count above its maximum: " + name);
    }
    // Starts again from all rows so far, since a new name can shift the index of older ones: SUM
    // alone has index 0, but once ROW is installed it sorts first and SUM moves to 1.
    std::vector<const FunctionSpec*> installed = installed_;
    for (const FunctionSpec& spec : family) installed.push_back(&spec);
    std::vector<std::string_view> names;
    names.reserve(installed.size());
    for (const FunctionSpec* spec : installed) names.push_back(spec->name);
    // Refuses a malformed name and a name installed twice.
    eval::FunctionNameTable table(std::move(names));
    // Reorders the rows from install order to name-table order. Names are unique here, so every
    // slot is filled, and the loop that reads the lift rules depends on that.
    std::vector<const FunctionSpec*> rows(table.size(), nullptr);
    for (const FunctionSpec* spec : installed) rows[size_t(table.index(spec->name))] = spec;
    // An alias stands for a function some family installs; it may come from a later family,
    // so the names of every install so far are what it is checked against.
    for (const FunctionSpec& spec : family)
        if (!spec.facts.alias_of.empty()) pending_aliases_.push_back(&spec);
    // Drops the aliases whose target is now known, including those left waiting by earlier
    // installs. The local table is asked because names_ still lacks this family. A target that is
    // an unavailable service counts as known too.
    std::erase_if(pending_aliases_, [&](const FunctionSpec* spec) { return table.index(spec->facts.alias_of) >= 0; });
    std::vector<Lifted> lifts(rows.size(), Lifted::None);
    for (size_t i = 0; i < rows.size(); ++i) lifts[i] = rows[i]->facts.lift;
    // These members change together: rows_ and lifts_ are read by positions in names_, so an index
    // obtained before an install must not be used after it.
    installed_ = std::move(installed);
    rows_ = std::move(rows);
    lifts_ = std::move(lifts);
    names_ = std::move(table);
}

// Kept apart from install because an alias may wait for a later family. Only the first unresolved
// alias is reported.
void FunctionRegistry::check_complete() const {
    if (!pending_aliases_.empty())
        throw InternalFailure("worksheet function " + std::string(pending_aliases_.front()->name) + " is an alias of " +
                              std::string(pending_aliases_.front()->facts.alias_of) + ", which no row installs");
}

const FunctionSpec* FunctionRegistry::find(std::string_view name) const noexcept { return at(names_.index(name)); }

// Gives nullptr both for an unknown name and for an unavailable service; a caller that must tell
// them apart uses row_at.
const FunctionSpec* FunctionRegistry::at(int index) const noexcept {
    const FunctionSpec* row = row_at(index);
    return row == nullptr || row->has(kUnavailable) ? nullptr : row;
}

FunctionRegistry make_builtin_functions() {
    FunctionRegistry r;
    install_builtin_functions(r);
    r.check_complete();
    return r;
}

// The rows carry no implementation but still put their names in the table, so these functions are
// known by name. Bounds of 0 and kAnyCount let count_fits accept every call.
void install_unavailable_services(FunctionRegistry& registry) {
    // Services outside the workbook: every call gives #N/A, whatever its arguments.
    static constexpr FunctionSpec kFamily[] = {
        {"CALL", 0, kAnyCount, nullptr, traits(kUnavailable)},
        {"CUBEKPIMEMBER", 0, kAnyCount, nullptr, traits(kUnavailable)},
        {"CUBEMEMBER", 0, kAnyCount, nullptr, traits(kUnavailable)},
        {"CUBEMEMBERPROPERTY", 0, kAnyCount, nullptr, traits(kUnavailable)},
        {"CUBERANKEDMEMBER", 0, kAnyCount, nullptr, traits(kUnavailable)},
        {"CUBESET", 0, kAnyCount, nullptr, traits(kUnavailable)},
        {"CUBESETCOUNT", 0, kAnyCount, nullptr, traits(kUnavailable)},
        {"CUBEVALUE", 0, kAnyCount, nullptr, traits(kUnavailable)},
        {"IMAGE", 0, kAnyCount, nullptr, traits(kUnavailable) | kXlfn},
        {"REGISTER.ID", 0, kAnyCount, nullptr, traits(kUnavailable)},
        {"RTD", 0, kAnyCount, nullptr, traits(kUnavailable)},
        {"STOCKHISTORY", 0, kAnyCount, nullptr, traits(kUnavailable) | kXlfn},
        {"WEBSERVICE", 0, kAnyCount, nullptr, traits(kUnavailable) | kXlfn},
    };
    // The registry keeps pointers to these rows, which is why the table has static storage; a
    // plain local array would leave them dangling.
    registry.install(kFamily);
}

std::string_view file_prefix(std::string_view name) noexcept {
    const FunctionRegistry& registry = builtin_functions();
    // Uses row_at rather than find, which hides unavailable services: WEBSERVICE would otherwise
    // lose its "_xlfn." prefix. An unknown name gets an empty prefix, as does a row marked None.
    const FunctionSpec* row = registry.row_at(registry.names().index(name));
    if (row == nullptr) return {};
    switch (row->facts.prefix) {
        case FilePrefix::None: return {};
        case FilePrefix::Future: return "_xlfn.";
        case FilePrefix::FutureWorksheet: return "_xlfn._xlws.";
    }
    return {};
}

}  // namespace korvane::formula::functions
