// Every Sub of the front end's realistic modules runs in a fresh interpreter with small
// budgets and ends with success or the failure text pinned in golden_runs.expected, never an
// internal failure. KORVANE_UPDATE_GOLDEN=1 rewrites the expected file; review the diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "parser/module_parser.hpp"
#include "vm/interpreter.hpp"

using namespace korvane;
namespace fs = std::filesystem;

namespace {

fs::path source_root() {
    const char* root = std::getenv("KORVANE_SOURCE_DIR");
    return root ? fs::path(root) : fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string one_line(std::string s) {
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

}  // namespace

TEST(VmGoldenRuns, EverySubOfTheGoldenModules) {
    fs::path dir = source_root() / "tests/cpp/parser_module/modules";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".bas" || e.path().extension() == ".cls") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    std::string got;
    for (const auto& f : files) {
        auto prog = parser::parse(read_all(f));
        if (!prog) continue;  // modules that must fail to parse
        for (const auto& s : prog->subs) {
            vm::Interpreter vm;
            vm.set_budgets(vm::Budgets{.max_instructions = 10'000, .max_call_depth = 64, .max_string_bytes = 65'536,
                                       .max_array_elements = 10'000, .max_cells = 10'000});
            std::string line = f.filename().string() + " " + s.name + ": ";
            try {
                auto r = vm.run_sub(*prog, s.name);
                line += r ? std::string("ok") : one_line(r.error());
            } catch (const std::exception& ex) {
                ADD_FAILURE() << line << "internal failure: " << ex.what();
                line += "INTERNAL";
            }
            got += line + "\n";
        }
    }
    fs::path expected = source_root() / "tests/cpp/vm_interp/golden_runs.expected";
    if (std::getenv("KORVANE_UPDATE_GOLDEN")) {
        std::ofstream(expected, std::ios::binary) << got;
        return;
    }
    EXPECT_EQ(got, read_all(expected));
}
