// Shared helpers for the VBA front-end tests: parse a fragment and render the outcome as text.
#pragma once
#include <string>
#include <string_view>

#include "parser/dump.hpp"
#include "parser/parse_state.hpp"

namespace korvane::parser::testing {

inline Parser parser_for(std::string_view source) {
    auto toks = tokenize(source);
    if (!toks) return Parser{};
    return Parser(std::move(*toks));
}

// "<dump>" when the parse consumed everything, "<dump> | rest <token>" when it stopped early,
// "error: <message>" on failure.
template <class Fn>
std::string outcome(std::string_view source, Fn&& parse) {
    auto toks = tokenize(source);
    if (!toks) return "error: " + toks.error().text();
    Parser p(std::move(*toks));
    auto r = parse(p);
    if (!r) return "error: " + r.error().text();
    std::string s = dump(*r);
    if (!p.at_eof()) s += " | rest " + tok_debug(p.cur());
    return s;
}

inline std::string expr_outcome(std::string_view source) {
    return outcome(source, [](Parser& p) { return parse_expr(p); });
}

}  // namespace korvane::parser::testing
