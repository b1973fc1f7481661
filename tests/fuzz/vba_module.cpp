// Fuzz target: whole VBA modules through the parse entry, then the entry-point and collision
// queries and both compile checks over whatever parsed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parser/compile_checks.hpp"
#include "parser/entry_points.hpp"
#include "parser/module_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvane::parser;
    std::string_view source(reinterpret_cast<const char*>(data), size);
    auto prog = parse(source);
    if (!prog) return 0;
    const check::NameSet extra;
    (void)check::compile_check_errors(*prog, extra);
    ast::Program strict = *prog;
    strict.option_explicit = true;
    (void)check::compile_check_errors_strict(strict, extra);
    Project project{{"module1", &*prog}, {"module2", &strict}};
    (void)resolve_entrypoint(project, "main");
    (void)resolve_entrypoint(project, "module1.main");
    (void)find_type_collisions(*prog);
    (void)find_cross_module_sub_collisions(project);
    (void)find_cross_module_func_collisions(project);
    return 0;
}
