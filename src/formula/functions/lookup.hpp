// The searches of the lookup family that other callers share: the lookup-mode reader, the
// order test and the binary search of XLOOKUP and XMATCH (the interpreter's WorksheetFunction
// bridge calls the binary search too).
#pragma once
#include <cstdint>
#include <optional>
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
// (numbers, texts, Booleans), as spreadsheets match them. A key holding nothing or an error
// value is of no kind: spreadsheets pass blank cells and errors over, so a column with blanks
// below its last key (MATCH(x, A1:A100) over A1:A20) still finds that key, and a blank lookup
// value finds nothing (VLOOKUP(A9, ...) with A9 empty is #N/A). In a list in order the keys of
// the value's kind stand in order among themselves, so the nearest key on the searched side is
// of its kind or there is no match.
bool same_kind(const types::Variant& key, const types::Variant& value);

// The keys of an approximate search, by position 0 .. size() - 1. A reference stays valid
// while the line lives and its cells are not modified.
class KeyLine {
public:
    virtual ~KeyLine() = default;
    virtual int64_t size() const = 0;
    virtual const types::Variant& key(int64_t i) const = 0;
};

// KeyLine over a list of values.
class ListKeys final : public KeyLine {
public:
    explicit ListKeys(std::span<const types::Variant> values) : values_(values) {}
    int64_t size() const override { return static_cast<int64_t>(values_.size()); }
    const types::Variant& key(int64_t i) const override { return values_[size_t(i)]; }

private:
    std::span<const types::Variant> values_;
};

// The order test of an approximate search: the numbers, the texts and the Booleans of the line
// each in order (ascending or descending; equal neighbours pass), blanks and error values
// passed over wherever they stand. Fails with variant_cmp's message for a pair that does not
// compare (NaN); false for a pair out of order.
Result<bool> keys_in_order(const KeyLine& keys, bool ascending);

// Where a value falls among the keys of its kind (same_kind) in a line in order: the last key
// of that kind for which `in_front` holds of variant_cmp (key, value), and the position after
// it where the keys behind begin. Keys of other kinds are passed over. A binary search: a line
// without blanks costs a logarithm of its length, a run of blanks is stepped over once.
struct KindSplit {
    std::optional<int64_t> last_in_front;
    int64_t end = 0;
};
// Fails with variant_cmp's message where a key and the value do not compare (NaN).
Result<KindSplit> split_keys(const KeyLine& keys, const types::Variant& value, bool (*in_front)(int));

// Whether the first `count` values are in order as keys_in_order tests them (its message on
// failure: a NaN pair).
Result<bool> validate_lookup_sorted(std::span<const types::Variant> values, size_t count, bool ascending);

struct BinaryHit {
    bool found = false;
    int64_t position = 0;  // 0-based; meaningful only when found
    bool operator==(const BinaryHit&) const = default;
};

// Binary search of the first `count` values, ordered as `ascending` says, for lookup_value under
// match_mode 0 (exact), -1 (exact or next smaller) or 1 (exact or next larger), halving as the
// spreadsheet does: the middle of the range left (rounded down), blanks and error values there
// passed over to the next key on the right, a key equal to the value ending the search wherever
// it stands among equal keys; keys compare across kinds in variant_cmp's order (numbers, texts,
// logical values). Without an equal key, -1 and 1 take the neighbour the halving last met on
// that side. Any other mode fails with "XLOOKUP: unsupported match_mode {}" after the search;
// NaN failures come first. A blank lookup value finds nothing. Positions are signed 64-bit;
// nothing is copied.
Result<BinaryHit> xlookup_binary_index(std::span<const types::Variant> values, size_t count,
                                       const types::Variant& lookup_value, bool ascending, int32_t match_mode);

}  // namespace korvane::formula::eval
