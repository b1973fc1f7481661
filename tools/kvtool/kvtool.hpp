// kvtool: the developer command line. Each command lives in its own cmd_*.cpp file and
// registers itself with KVTOOL_COMMAND; main() dispatches on the first argument.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace korvane::kvtool {

// Arguments after the command name.
using Args = std::vector<std::string>;
using CommandFn = int (*)(const Args& args);

struct CommandRegistrar {
    CommandRegistrar(const char* name, const char* usage, CommandFn fn);
};

// Prints {"error": message} on standard output and returns 1.
int print_error(std::string_view message);
// With KVTOOL_PEAK_RSS set in the environment, main() reports the process's peak resident
// size on standard error when the command ends.
void report_peak_rss();
// Reads a whole file; false with a message on failure.
bool read_file(const std::string& path, std::string& out, std::string& error);

}  // namespace korvane::kvtool

#define KVTOOL_CONCAT2(a, b) a##b
#define KVTOOL_CONCAT(a, b) KVTOOL_CONCAT2(a, b)
#define KVTOOL_COMMAND(name, usage, fn) \
    static ::korvane::kvtool::CommandRegistrar KVTOOL_CONCAT(kvtool_registrar_, __LINE__)(name, usage, fn)
