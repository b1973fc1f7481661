// Fuzz target: mutated VBA modules are parsed and every Sub runs in a fresh interpreter with
// 10,000 instructions and call depth 64. Failures are messages; only crashes, sanitizer
// reports and internal failures count.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "parser/module_parser.hpp"
#include "vm/vm.hpp"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    std::string_view src(reinterpret_cast<const char*>(data), size);
    auto prog = parser::parse(src);
    if (!prog) return 0;
    for (const auto& s : prog->subs) {
        const auto owner = vm::Vm::create();
        vm::Vm& vm = *owner;
        vm.set_budgets(vm::Budgets{.max_instructions = 10'000, .max_call_depth = 64, .max_string_bytes = 1 << 20,
                                   .max_array_elements = 100'000, .max_cells = 100'000});
        try {
            (void)vm.run_sub(*prog, s.name);
        } catch (const InternalFailure&) {
            __builtin_trap();
        }
    }
    return 0;
}
