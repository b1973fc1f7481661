#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "base/json.hpp"
#include "json_out.hpp"
#include "kvtool.hpp"

namespace korvane::kvtool {
namespace {
struct Command {
    const char* usage;
    CommandFn fn;
};
std::map<std::string, Command>& registry() {
    static std::map<std::string, Command> r;
    return r;
}
}  // namespace

CommandRegistrar::CommandRegistrar(const char* name, const char* usage, CommandFn fn) {
    registry()[name] = Command{usage, fn};
}

int print_error(std::string_view message) {
    std::string out;
    json_error_object(out, message);
    emit_line(out);
    return 1;
}

bool read_file(const std::string& path, std::string& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    out = std::move(ss).str();
    return true;
}

}  // namespace korvane::kvtool

int main(int argc, char** argv) {
    using namespace korvane::kvtool;
    std::ios::sync_with_stdio(false);
    if (argc < 2 || registry().find(argv[1]) == registry().end()) {
        std::fprintf(stderr, "usage: kvtool COMMAND ...\ncommands:\n");
        for (auto& [name, cmd] : registry()) std::fprintf(stderr, "  %s %s\n", name.c_str(), cmd.usage);
        return 2;
    }
    Args args(argv + 2, argv + argc);
    try {
        return registry()[argv[1]].fn(args);
    } catch (const std::exception& e) {
        return print_error(std::string("internal failure: ") + e.what());
    }
}
