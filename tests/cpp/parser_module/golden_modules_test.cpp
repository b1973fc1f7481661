// Realistic modules under modules/ parse to the dumps kept beside them (NAME.bas and
// NAME.expected): the module dump with its warnings, then every procedure's statement spans,
// or "error: <message>" for a module that must fail.
//
// KORVANE_UPDATE_GOLDEN=1 rewrites the expected files; review the diff before committing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "helpers.hpp"

namespace korvane::parser {
namespace {

namespace fs = std::filesystem;

std::string render(const std::string& source) {
    auto r = parse(source);
    if (!r) return "error: " + r.error().text() + "\n";
    std::string out = dump(*r);
    auto spans = [&](const char* kind, const std::string& name, const ast::Body& body) {
        out += std::string("spans ") + kind + " " + name + "\n" + testing::outline(body);
    };
    for (const auto& s : r->subs) spans("sub", s.name, s.body);
    for (const auto& f : r->funcs) spans("function", f.name, f.body);
    for (const auto& p : r->properties) spans("property", p.name, p.body);
    return out;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(GoldenModules, ParseToTheirDumps) {
    const char* root = std::getenv("KORVANE_SOURCE_DIR");
    const fs::path dir = root ? fs::path(root) / "tests/cpp/parser_module/modules"
                              : fs::path(__FILE__).parent_path() / "modules";
    std::vector<fs::path> modules;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".bas") modules.push_back(e.path());
    std::sort(modules.begin(), modules.end());
    ASSERT_GE(modules.size(), 30u) << dir;
    const bool update = std::getenv("KORVANE_UPDATE_GOLDEN") != nullptr;
    for (const auto& m : modules) {
        fs::path expected_path = m;
        expected_path.replace_extension(".expected");
        const std::string got = render(read_all(m));
        if (update) {
            std::ofstream(expected_path, std::ios::binary) << got;
            continue;
        }
        ASSERT_TRUE(fs::exists(expected_path)) << expected_path;
        EXPECT_EQ(got, read_all(expected_path)) << m.filename();
    }
}

}  // namespace
}  // namespace korvane::parser
