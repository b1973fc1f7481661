/*
 * Keeps the table of commands and runs the one named by the first argument. Static
 * CommandRegistrar objects fill the table before main starts; main looks the name up, passes on
 * the remaining arguments and returns the command's result as exit code, or prints the usage and
 * returns 2.
 */
#include <cstdio>
#include <cstdlib>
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
// A function-local static is built on first use, so registrars in other files can run in whatever
// order.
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
    // An empty file gives an empty out and still succeeds.
    out = std::move(ss).str();
    return true;
}

// Prints this process's own peak resident size ("peak_rss_kb=N") on standard error. The
// kernel's per-process high-water mark starts fresh at exec, unlike the rusage figure, which a
// child inherits from the process that forked it.
void report_peak_rss() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // strtol skips the blanks after the colon and stops before the unit.
            std::fprintf(stderr, "peak_rss_kb=%ld\n", std::strtol(line.c_str() + 6, nullptr, 10));
            return;
        }
    }
}

}  // namespace korvane::kvtool

int main(int argc, char** argv) {
    using namespace korvane::kvtool;
    std::ios::sync_with_stdio(false);
    // Checking with find first keeps operator[] below from inserting an entry with a null
    // function.
    if (argc < 2 || registry().find(argv[1]) == registry().end()) {
        std::fprintf(stderr, "usage: kvtool COMMAND ...\ncommands:\n");
        for (auto& [name, cmd] : registry()) std::fprintf(stderr, "  %s %s\n", name.c_str(), cmd.usage);
        return 2;
    }
    Args args(argv + 2, argv + argc);
    int rc;
    try {
        rc = registry()[argv[1]].fn(args);
    } catch (const std::exception& e) {
        rc = print_error(std::string("internal failure: ") + e.what());
    }
    if (std::getenv("KVTOOL_PEAK_RSS")) report_peak_rss();
    return rc;
}
