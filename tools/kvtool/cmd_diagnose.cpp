// kvtool diagnose VBA_FILE MACRO WORKBOOK
// Prints the diagnosis document exactly as diagnose_macro returns it (exit status 0), or
// {"error": text, "kind": "syntax"} for source that does not parse and {"error": text,
// "kind": "load"} for a workbook that cannot be loaded (exit status 1). It runs the whole
// diagnosis path without Python, so it can run under the sanitizers.
#include <string>

#include "base/json.hpp"
#include "diagnose/diagnose_source.hpp"
#include "json_out.hpp"
#include "kvtool.hpp"

namespace korvane::kvtool {
namespace {

int cmd_diagnose(const Args& args) {
    if (args.size() != 3) return print_error("usage: kvtool diagnose VBA_FILE MACRO WORKBOOK");
    std::string source, error;
    if (!read_file(args[0], source, error)) return print_error(error);
    auto doc = diagnose::diagnose_source(source, args[1], args[2]);
    std::string out;
    if (doc) {
        out = std::move(*doc);
        emit_line(out);
        return 0;
    }
    out = "{\"error\": ";
    json::append_string(out, doc.error().message);
    out += ", \"kind\": ";
    out += doc.error().kind == diagnose::DiagnoseFailure::Kind::Syntax ? "\"syntax\"" : "\"load\"";
    out += "}";
    emit_line(out);
    return 1;
}

}  // namespace

KVTOOL_COMMAND("diagnose", "diagnose VBA_FILE MACRO WORKBOOK", cmd_diagnose);

}  // namespace korvane::kvtool
