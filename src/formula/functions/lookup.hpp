// The searches of the lookup family that other callers share: the lookup-mode reader, the
// order test and the binary search of XLOOKUP and XMATCH (the interpreter's WorksheetFunction
// bridge calls the binary search too).
#pragma once
#include <cstdint>
#include <span>

#include "base/result.hpp"
#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"
#include "types/variant.hpp"

namespace korvane::formula::eval {

// MATCH(lookup_value, lookup_array, [match_type]); the argument count is the dispatcher's.
Result<types::Variant> func_match_fn(std::span<const ast::FormulaExpr> args, const CellSource& cells);

// A mode argument's value as a signed 32-bit integer: converted with to_float (its message on
// failure), then finite, whole and in range, else "lookup mode must be an integer".
Result<int32_t> lookup_mode(const types::Variant& value);

// Whether an approximate search may answer with this key for this value: both of one kind
// (numbers, texts, Booleans), as spreadsheets match them; a key or value holding nothing is
// the number 0. In a list in order the keys of the value's kind stand together, so the
// nearest key on the searched side is either of its kind or there is no match.
bool same_kind(const types::Variant& key, const types::Variant& value);

// Whether the first `count` values are in order (equal neighbours pass), in the order of
// variant_cmp (its message on failure: an array, a NaN pair).
Result<bool> validate_lookup_sorted(std::span<const types::Variant> values, size_t count, bool ascending);

struct BinaryHit {
    bool found = false;
    int64_t position = 0;  // 0-based; meaningful only when found
    bool operator==(const BinaryHit&) const = default;
};

// Binary search of the first `count` values, ordered as `ascending` says, for lookup_value
// under match_mode 0 (exact), -1 (exact or next smaller) or 1 (exact or next larger); any
// other mode fails with "XLOOKUP: unsupported match_mode {}" after the search. Conversion and
// NaN failures come first. Positions are signed 64-bit; nothing is copied.
Result<BinaryHit> xlookup_binary_index(std::span<const types::Variant> values, size_t count,
                                       const types::Variant& lookup_value, bool ascending, int32_t match_mode);

}  // namespace korvane::formula::eval
