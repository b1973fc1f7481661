// Shared helpers of the evaluator tests: building cell maps from A1 addresses, running a
// formula and rendering a result as "Case:display" (or "!failure").
#pragma once
#include <initializer_list>
#include <string>
#include <utility>

#include "formula/eval/cells.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/parser.hpp"
#include "types/a1.hpp"
#include "types/variant.hpp"

namespace korvane::formula::eval::testing {

using types::Variant;

inline CellMap make_cells(std::initializer_list<std::pair<const char*, Variant>> items) {
    CellMap map;
    for (const auto& [addr, v] : items) {
        auto c = types::parse_cell_addr(addr);
        // Throws because a malformed address is a mistake in the test itself, not an outcome to
        // compare.
        if (!c) throw InternalFailure(std::string("bad test address ") + addr);
        // An address listed twice keeps its later value.
        map[*c] = types::CellContent(v);
    }
    return map;
}

// Keeps error values apart from failed evaluations: a #N/A value gives "Error:#N/A", a failure
// gives "!" and its text.
inline std::string render(const Result<Variant>& r) {
    if (!r) return "!" + r.error().text();
    return std::string(types::tag_name(r->tag())) + ":" + r->to_string();
}

inline Result<Variant> run(std::string_view formula, const CellMap& cells) {
    auto tree = parser::parse(formula);
    // The prefix separates a formula that did not parse from one that failed while evaluating.
    if (!tree) return fail("parse: " + tree.error().text());
    return evaluate(*tree, cells);
}

inline ast::FormulaExpr tree_of(std::string_view formula) {
    auto tree = parser::parse(formula);
    if (!tree) throw InternalFailure("test formula does not parse: " + tree.error().text());
    // Moves the tree out of the local result, which would otherwise be copied.
    return std::move(*tree);
}

}  // namespace korvane::formula::eval::testing
