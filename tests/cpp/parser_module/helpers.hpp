// Shared helpers of the module-parser tests: parse a procedure body or a whole module and
// render the result (or the failure) as one comparable text.
#pragma once
#include <string>
#include <string_view>

#include "parser/ast.hpp"
#include "parser/dump.hpp"
#include "parser/module_parser.hpp"

namespace korvane::parser::testing {

// `lines` as the body of `Sub t()`; the body's dump, or "error: <message>".
inline std::string body_of(std::string_view lines) {
    std::string src = "Sub t()\n";
    src += lines;
    src += "\nEnd Sub\n";
    auto r = parse(src);
    if (!r) return "error: " + r.error().text();
    if (r->subs.size() != 1) return "not one sub";
    return dump(r->subs[0].body);
}

// A whole module's dump, or "error: <message>".
inline std::string module_of(std::string_view src) {
    auto r = parse(src);
    if (!r) return "error: " + r.error().text();
    return dump(*r);
}

// One line per statement, nested bodies indented: "start..end Kind".
inline void append_outline(std::string& out, const ast::Body& body, int depth) {
    for (const auto& ss : body) {
        std::string d = dump(ss.stmt);
        out.append(static_cast<size_t>(depth) * 2, ' ');
        out += std::to_string(ss.span.start) + ".." + std::to_string(ss.span.end) + " " + d.substr(0, d.find('('));
        out += '\n';
        for (const ast::Body* b : ast::nested_bodies(ss.stmt)) append_outline(out, *b, depth + 1);
    }
}

inline std::string outline(const ast::Body& body) {
    std::string out;
    append_outline(out, body, 0);
    return out;
}

}  // namespace korvane::parser::testing
