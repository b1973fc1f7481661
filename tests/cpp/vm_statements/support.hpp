// Helpers shared by the statement tests: parse a module or fail the test, and wrap statements
// in a Sub Main.
#pragma once
#include <stdexcept>
#include <string>

#include "parser/module_parser.hpp"

namespace korvane::vm_statements_test {

inline parser::ast::Program parse_or_die(const std::string& src) {
    auto p = parser::parse(src);
    if (!p) throw std::runtime_error("parse failed: " + p.error().text());
    return std::move(*p);
}

inline std::string sub(const std::string& body) { return "Sub Main()\n" + body + "\nEnd Sub\n"; }

}  // namespace korvane::vm_statements_test
