#include "formula/functions/registry.hpp"

#include "formula/eval/function_names.hpp"

namespace korvane::formula::functions {

void install_builtin_functions(eval::FunctionRegistry& registry) {
    install_scope_functions(registry);
    install_logical_functions(registry);
    install_info_functions(registry);
    install_dispatcher_functions(registry);
}

std::vector<std::string_view> unserved_function_names() {
    const auto& registry = eval::builtin_functions();
    std::vector<std::string_view> out;
    const auto names = eval::function_names();
    for (size_t i = 0; i < names.size(); ++i) {
        if (registry.at(static_cast<int>(i)) == nullptr && !eval::is_unavailable_service(names[i])) out.push_back(names[i]);
    }
    return out;
}

}  // namespace korvane::formula::functions
