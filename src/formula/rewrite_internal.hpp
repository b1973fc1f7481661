// Pieces of the formula rewriters shared between their files: the row and column shift of one
// reference, used both by the parse path and by the lexical path of shift_references, so the
// two can differ only in how they find references, never in how they move them.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "formula/parser.hpp"
#include "formula/rewrite.hpp"

namespace korvane::formula::rewrite::detail {

// An edit with its start moved onto the grid (see shift_references).
struct ShiftPlan {
    bool rows = true;
    bool deletes = false;
    int64_t at = 1;
    int64_t count = 0;
    int64_t max = 0;  // the last row or column
    // The band across the edit (columns of a row edit); whole when it covers the grid.
    int64_t cross_first = 1;
    int64_t cross_last = 0;
    bool cross_whole = true;
};

ShiftPlan plan_shift(const StructuralEdit& edit);

// Appends the patches that move one reference lying on the edited sheet. The patches carry the
// occurrence's own positions (characters on the parse path, bytes on the lexical path).
void shift_occurrence(const parser::RefOccurrence& r, const ShiftPlan& plan, std::vector<Patch>& out);

// shift_references without the parser, for the texts it can read on its own: nullopt when it
// cannot decide (anything outside the common grammar, a text the parser might refuse, a text
// near the parser's limits), and then the caller parses. Where it decides, the result is the
// one the parse path gives, byte for byte.
std::optional<TextChange> shift_references_lexically(std::string_view formula, std::string_view formula_sheet_key,
                                                     std::string_view edited_sheet_key, const StructuralEdit& edit);

// A spill reference (C3#) whose anchor the edit deleted is the #REF! error, written without the
// "#" after it: "#REF!#" is no reference and would leave the formula unreadable. Both paths
// pass their text through this.
TextChange without_lost_spill_marks(TextChange change);

// The parse path of shift_references on its own (the reference the lexical path must match).
Result<TextChange> shift_references_parsed(std::string_view formula, std::string_view formula_sheet_key,
                                           std::string_view edited_sheet_key, const StructuralEdit& edit);

}  // namespace korvane::formula::rewrite::detail
