// Fuzz target: random and mutated formula texts through the parser and every rewriter, with
// the invariants callers rely on checked. The first eight bytes choose the rewriters' edits;
// the rest is the formula.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "formula/parser.hpp"
#include "formula/rewrite.hpp"
#include "formula/rewrite_internal.hpp"

using namespace korvane;
using namespace korvane::formula;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

// A rewritten formula that received no "#REF!" must parse again with as many references.
void check_reparses(const std::string& text, size_t refs) {
    if (text.find("#REF!") != std::string::npos) return;
    auto again = parser::parse_with_refs(text);
    require(again.has_value());
    require(again->refs.size() == refs);
}

void check_change(const Result<rewrite::TextChange>& r, size_t refs) {
    if (r && r->has_value()) check_reparses(**r, refs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    size_t skip = size < 8 ? size : 8;
    for (size_t i = 0; i < skip; ++i) p[i] = data[i];
    std::string_view text(reinterpret_cast<const char*>(data) + skip, size - skip);

    auto parsed = parser::parse_with_refs(text);
    auto tree_only = parser::parse(text);
    require(parsed.has_value() == tree_only.has_value());
    if (!parsed) {
        require(!parsed.error().empty());
        require(parsed.error() == tree_only.error());
        // Rewriters hand the parser's message back unchanged, except that the shift reads
        // structured references (Table1[Qty]), which the parser leaves to the workbook layer:
        // it sets them aside and keeps them as written.
        auto shifted = rewrite::shift_references(text, "s", "s", {true, false, 1, 1});
        if (shifted) {
            require(text.find('[') != std::string_view::npos);
            if (shifted->has_value()) {
                const std::string& out = **shifted;
                require(std::count(text.begin(), text.end(), '[') == std::count(out.begin(), out.end(), '['));
            }
        } else {
            require(shifted.error() == parsed.error());
        }
        return 0;
    }
    require(parsed->expr == *tree_only);
    ast::FormulaExpr copy = parsed->expr;
    require(copy == parsed->expr);
    size_t counter = 0;
    require(parser::validate_expr_shape(parsed->expr, 0, counter).has_value());

    std::string_view prepared = parser::prepare_formula(text);
    const uint64_t nchars = utf8::count(prepared);
    for (const auto& r : parsed->refs) {
        require(r.span.start < r.span.end && r.span.end <= nchars);
        require(r.first_span.start == r.span.start);
        if (r.is_range()) require(r.first_span.end <= r.second_span.start && r.second_span.end == r.span.end);
        if (r.sheet) require(r.sheet->start < r.sheet->end && r.sheet->end + 1 == r.span.start);
    }
    const size_t nrefs = parsed->refs.size();

    const bool rows = p[0] & 1, deletes = p[0] & 2;
    const uint32_t at = p[1] & 1 ? p[2] : 1'048'500u + p[2];
    const uint32_t count = p[3] & 0x80 ? 0xFFFFFF00u | p[3] : p[3];
    const std::string sheet_key = p[4] & 1 ? "s" : "sheet1";
    const rewrite::StructuralEdit edit{rows, deletes, at, count};
    check_change(rewrite::shift_references(text, "s", sheet_key, edit), nrefs);
    // The lexical shift decides only where it gives the parse path's text.
    if (auto quick = rewrite::detail::shift_references_lexically(text, "s", sheet_key, edit)) {
        auto by_parser = rewrite::detail::shift_references_parsed(text, "s", sheet_key, edit);
        require(by_parser.has_value() && *quick == *by_parser);
    }

    const char* names[] = {"New", "My Data", "It's", "2024", "", "Données", "a!b"};
    const std::string new_name = names[p[5] % 7];
    for (const auto& r : parsed->refs) {
        if (!r.sheet) continue;
        auto renamed = rewrite::rename_sheet_references(text, unicode::to_lower(r.sheet->name), new_name);
        check_change(renamed, nrefs);
        break;
    }
    rewrite::SheetRenames renames{{"sheet1", new_name}, {"s", "Sheet1"}};
    check_change(rewrite::rename_sheets_references(text, renames), nrefs);
    auto defined = rewrite::rewrite_defined_name_for_renames(text, renames);
    if (defined.outcome == rewrite::DefinedNameOutcome::Rewritten) require(!defined.text.empty() || text.empty());

    rewrite::CellMove move{p[6] % 8u, p[7] % 8u, p[6] % 8u + p[5] % 16u, p[7] % 8u + p[4] % 16u,
                           static_cast<int8_t>(p[1]), static_cast<int8_t>(p[2])};
    auto moved = rewrite::translate_references_for_move(text, "s", move);
    require(moved.has_value());
    if (moved->outcome == rewrite::MoveOutcome::Rewritten) check_reparses(moved->text, nrefs);

    auto translated = rewrite::translate_formula(text, static_cast<int8_t>(p[3]), static_cast<int8_t>(p[6]));
    require(translated.has_value());
    check_reparses(*translated, nrefs);
    return 0;
}
