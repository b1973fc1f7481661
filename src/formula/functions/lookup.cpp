// The lookup family: VLOOKUP, HLOOKUP, LOOKUP and MATCH.
//
// VLOOKUP and HLOOKUP never evaluate their table: they read single cells between the corners
// of the range reference as written, the search walking from the first corner to the second
// (a reversed range therefore finds nothing). LOOKUP and MATCH work on collected lists.
// Exact searches use formula equality; approximate ones compare a value with the keys of its
// own kind (numbers, texts or Booleans) and pass blanks and error values over, as spreadsheets
// do. Positions are signed 64-bit, so a search over rows starting at row 0 ends. A lookup value
// that is an error value is the result (VLOOKUP(1/0, ...) is #DIV/0!, not a #N/A that IFNA or
// XLOOKUP's if_not_found would take for a missing key), as spreadsheets give it. Next, a table
// or list that an edit deleted (#REF! in its place) is #REF!, where it was searched as one value.
#include <cmath>
#include <expected>
#include <optional>
#include <string>

#include "base/unicode.hpp"
#include "formula/eval/collect.hpp"
#include "formula/eval/criteria.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/range_span.hpp"
#include "formula/eval/shapes.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/lookup.hpp"
#include "formula/functions/lookup_index.hpp"
#include "formula/functions/range_extent.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::eval {

namespace {

using Args = std::span<const FormulaExpr>;

Variant error_value(ExcelError e) { return Variant::error(e); }

// The table's index argument: a whole number in the signed 32-bit range, or nothing.
std::optional<int64_t> table_index(const Variant& v) {
    auto d = to_float(v);
    if (!d) return std::nullopt;
    const double x = *d;
    if (!std::isfinite(x) || std::trunc(x) != x || x < -2147483648.0 || x > 2147483647.0) return std::nullopt;
    return static_cast<int64_t>(x);
}

// One searched line of a table: the cells between two positions along one axis, at a fixed
// position of the other axis.
struct TableLine {
    const CellSource* cells;
    bool vertical;    // VLOOKUP: rows of one column
    int64_t fixed;    // the column (vertical) or row
    int64_t first;    // first and last position, as written
    int64_t last;

    const Variant& at(int64_t i) const {
        static const Variant kNothing;
        const Variant* v = vertical ? cells->value_at(uint32_t(i), uint32_t(fixed)) : cells->value_at(uint32_t(fixed), uint32_t(i));
        return v ? *v : kNothing;
    }
};

// The line's cells as the keys of an approximate search, key 0 at `first`.
class TableKeys final : public KeyLine {
public:
    explicit TableKeys(const TableLine& line) : line_(line) {}
    int64_t size() const override { return line_.last >= line_.first ? line_.last - line_.first + 1 : 0; }
    const Variant& key(int64_t i) const override { return line_.at(line_.first + i); }

private:
    const TableLine& line_;
};

bool not_above(int c) { return c <= 0; }
bool not_below(int c) { return c >= 0; }

bool has_wildcard(std::string_view text) { return text.find_first_of("*?~") != std::string_view::npos; }

// The exact match of a key in VLOOKUP, HLOOKUP and MATCH: a text with * or ? (or ~) matches
// texts as a pattern, ignoring case ("P-2*" finds "P-210"); other values as variant_eq.
struct ExactKey {
    const Variant& value;
    std::optional<std::string> pattern;

    explicit ExactKey(const Variant& v) : value(v) {
        if (v.is_str() && has_wildcard(v.as_str())) pattern = unicode::to_upper(v.as_str());
    }
    bool matches(const Variant& key) const {
        if (pattern && key.is_str()) return wildcard_match(unicode::to_upper(key.as_str()), *pattern);
        return variant_eq(key, value);
    }
};

// The exact walk: the first position whose cell matches the value.
std::optional<int64_t> exact_walk(const TableLine& line, const ExactKey& key) {
    for (int64_t i = line.first; i <= line.last; ++i)
        if (key.matches(line.at(i))) return i;
    return std::nullopt;
}

// The approximate search's order test over the whole line (keys_in_order): #VALUE! for a pair
// that does not compare, #N/A for a pair out of order, nothing when in order.
std::optional<ExcelError> line_order_error(const CellSource& cells, const LineRef& ref) {
    const TableLine line{&cells, ref.vertical, ref.fixed, ref.first, ref.last};
    auto ordered = keys_in_order(TableKeys(line), true);
    if (!ordered) return ExcelError::Value;
    if (!*ordered) return ExcelError::NA;
    return std::nullopt;
}

// The approximate search: the order test (remembered for the pass where the line holds only
// constants), then a binary search for the last key of the value's kind not above it.
std::expected<std::optional<int64_t>, ExcelError> approximate_search(const TableLine& line, const Variant& value) {
    const LineRef ref{line.vertical, line.fixed, line.first, line.last};
    auto remembered = remembered_line_order(*line.cells, ref, line_order_error);
    const std::optional<ExcelError> bad = remembered ? *remembered : line_order_error(*line.cells, ref);
    if (bad) return std::unexpected(*bad);
    auto split = split_keys(TableKeys(line), value, not_above);
    if (!split || !split->last_in_front) return std::nullopt;
    return line.first + *split->last_in_front;
}

std::optional<ExcelError> list_order_error(const VariantList& values, bool ascending);

// VLOOKUP's and HLOOKUP's range_lookup: approximate when absent or true; an error value there is
// the answer, as spreadsheets pass it on.
struct RangeLookup {
    bool on = true;
    std::optional<Variant> error;
};
Result<RangeLookup> range_lookup(Args args, const CellSource& cells) {
    RangeLookup out;
    if (args.size() < 4) return out;
    KV_ASSIGN(flag, evaluate(args[3], cells));
    if (flag.is_error()) out.error = std::move(flag);
    else out.on = is_truthy(flag);
    return out;
}

// VLOOKUP and HLOOKUP over a table that is an array (an array constant, CHOOSE({1,2}, B:B,
// A:A), a function's result): the keys are its first column (vertical) or row, searched as a
// range's are.
Result<Variant> array_table_lookup(Args args, const CellSource& cells, bool vertical, const Variant& value) {
    KV_ASSIGN(table, collect_shaped(args[1], cells));
    if (!table.exact() || table.values.empty()) return error_value(ExcelError::Value);
    // A text where the table belongs (VLOOKUP(1, "a", 1), a table built with &) is no table.
    if (table.values.size() == 1 && table.values[0].is_str() && !is_reference_argument(args[1]))
        return error_value(ExcelError::Value);
    auto index_value = evaluate(args[2], cells);
    if (!index_value) return index_value;
    const std::optional<int64_t> index = table_index(*index_value);
    if (!index || *index < 1) return error_value(ExcelError::Value);
    KV_ASSIGN(approximate, range_lookup(args, cells));
    if (approximate.error) return std::move(*approximate.error);
    const uint64_t keys = vertical ? table.rows : table.cols, width = vertical ? table.cols : table.rows;
    if (uint64_t(*index) > width) return error_value(ExcelError::Ref);
    const auto at = [&](uint64_t key, uint64_t along) -> const Variant& {
        return vertical ? table.values[key * table.cols + along] : table.values[along * table.cols + key];
    };
    std::optional<uint64_t> found;
    if (approximate.on) {
        VariantList line;
        line.reserve(keys);
        for (uint64_t k = 0; k < keys; ++k) line.push_back(at(k, 0));
        if (auto bad = list_order_error(line, true)) return error_value(*bad);
        auto split = split_keys(ListKeys(line), value, not_above);
        if (split && split->last_in_front) found = uint64_t(*split->last_in_front);
    } else {
        const ExactKey key(value);
        for (uint64_t k = 0; k < keys && !found; ++k)
            if (key.matches(at(k, 0))) found = k;
    }
    if (!found) return error_value(ExcelError::NA);
    return at(*found, uint64_t(*index) - 1);
}

// VLOOKUP (vertical) and HLOOKUP.
Result<Variant> table_lookup(Args args, const CellSource& cells, bool vertical) {
    const char* name = vertical ? "VLOOKUP" : "HLOOKUP";
    auto value = evaluate(args[0], cells);
    if (!value || value->is_error()) return value;
    KV_ASSIGN(deleted, functions::deleted_reference(args[1], cells));
    if (deleted) return std::move(*deleted);
    const FormulaExpr& table = args[1];
    if (table.kind == ast::ExprKind::CellRef) return fail(std::string(name) + ": table argument must be a range");
    if (table.kind != ast::ExprKind::RangeRef) return array_table_lookup(args, cells, vertical, *value);
    auto index_value = evaluate(args[2], cells);
    if (!index_value) return index_value;
    const std::optional<int64_t> index = table_index(*index_value);
    if (!index || *index < 1) return error_value(ExcelError::Value);
    const WrittenCorners corners = read_corners(table, cells);
    const int64_t r1 = corners.r1, c1 = corners.c1, r2 = corners.r2, c2 = corners.c2;
    // HLOOKUP tests the index against the rectangle with its corners in order, before the
    // search mode is read.
    const int64_t rect_rows = (r1 < r2 ? r2 - r1 : r1 - r2) + 1;
    if (!vertical && *index > rect_rows) return error_value(ExcelError::Ref);
    KV_ASSIGN(approximate, range_lookup(args, cells));
    if (approximate.error) return std::move(*approximate.error);
    if (vertical && c1 + *index - 1 > c2) return error_value(ExcelError::Ref);
    const TableLine line = vertical ? TableLine{&cells, true, c1, r1, r2} : TableLine{&cells, false, r1, c1, c2};
    std::optional<int64_t> found;
    if (approximate.on) {
        auto hit = approximate_search(line, *value);
        if (!hit) return error_value(hit.error());
        found = *hit;
    } else if (const ExactKey key(*value); key.pattern) {
        found = exact_walk(line, key);
    } else if (auto hit = indexed_exact_search(cells, LineRef{line.vertical, line.fixed, line.first, line.last}, *value)) {
        found = *hit;
    } else {
        found = exact_walk(line, key);
    }
    if (!found) return error_value(ExcelError::NA);
    if (vertical) return cells.value_copy(uint32_t(*found), uint32_t(c1 + *index - 1));
    // The result row counts from the first row toward the second, so a range written bottom
    // up still reads inside its rectangle.
    const int64_t row = r1 <= r2 ? r1 + *index - 1 : r1 - (*index - 1);
    return cells.value_copy(uint32_t(row), uint32_t(*found));
}

Result<Variant> func_vlookup(std::string_view, Args args, const CellSource& cells) { return table_lookup(args, cells, true); }
Result<Variant> func_hlookup(std::string_view, Args args, const CellSource& cells) { return table_lookup(args, cells, false); }

// The order test of LOOKUP and MATCH (keys_in_order): #VALUE! for a pair that does not
// compare (a NaN), #N/A for a pair out of order, nothing when in order.
std::optional<ExcelError> list_order_error(const VariantList& values, bool ascending) {
    auto ordered = keys_in_order(ListKeys(values), ascending);
    if (!ordered) return ExcelError::Value;
    if (!*ordered) return ExcelError::NA;
    return std::nullopt;
}

// LOOKUP's array form: a block of several rows and columns is searched in its first row when it
// is wider than tall, else in its first column, and the result comes from the last row or column.
Result<std::pair<VariantList, VariantList>> lookup_array_form(const FormulaExpr& block, const CellSource& cells) {
    KV_ASSIGN(shaped, collect_shaped(block, cells, false));
    std::pair<VariantList, VariantList> out;
    if (!shaped.exact()) return out;
    const uint64_t rows = shaped.rows, cols = shaped.cols;
    const bool by_row = cols > rows;
    const uint64_t n = by_row ? cols : rows;
    for (uint64_t i = 0; i < n; ++i) {
        out.first.push_back(shaped.values[by_row ? i : i * cols]);
        out.second.push_back(shaped.values[by_row ? (rows - 1) * cols + i : i * cols + cols - 1]);
    }
    return out;
}

Result<Variant> func_lookup(std::string_view, Args args, const CellSource& cells) {
    auto value = evaluate(args[0], cells);
    if (!value || value->is_error()) return value;
    KV_ASSIGN(deleted, functions::deleted_reference_among(args.subspan(1), cells));
    if (deleted) return std::move(*deleted);
    const FormulaExpr& vector = args[1];
    Shape shape;
    if (vector.kind == ast::ExprKind::RangeRef) {
        const CellBlock b = read_rectangle(vector, cells);
        shape = {b.rows(), b.cols()};
    } else {
        // Collected once for its shape (and failures), measured like the result vector.
        auto once = expression_shape(vector, cells);
        if (!once) return fail(std::move(once.error()));
        shape = *once;
    }
    const bool single_line = shape.rows == 1 || shape.cols == 1;
    // A block of several rows and columns is the array form, which takes no result vector.
    if (!single_line && args.size() == 3) return error_value(ExcelError::Value);
    VariantList key_values, results;
    const VariantList* result_values = nullptr;
    if (!single_line) {
        KV_ASSIGN(pair, lookup_array_form(vector, cells));
        if (pair.first.empty()) return error_value(ExcelError::Value);
        key_values = std::move(pair.first);
        results = std::move(pair.second);
        result_values = &results;
    } else {
        auto collected = collect_values(vector, cells);
        if (!collected) return fail(std::move(collected.error()));
        key_values = std::move(*collected);
        result_values = &key_values;
    }
    VariantList* keys = &key_values;
    if (args.size() == 3) {
        // The result vector is one row or one column as long as the lookup vector, in either
        // orientation (a column of keys may index a row of results).
        auto result_shape = expression_shape(args[2], cells);
        if (!result_shape) return fail(std::move(result_shape.error()));
        if ((result_shape->rows != 1 && result_shape->cols != 1) ||
            result_shape->rows * result_shape->cols != shape.rows * shape.cols)
            return error_value(ExcelError::Value);
        auto collected = collect_values(args[2], cells);
        if (!collected) return fail(std::move(collected.error()));
        results = std::move(*collected);
        result_values = &results;
    }
    if (keys->size() != result_values->size()) return error_value(ExcelError::Value);
    // Keys that are error values are passed over, with their results, as spreadsheets pass them
    // over: LOOKUP(2, 1/(A1:A9="x"), B1:B9) finds the last row holding x.
    if (std::any_of(keys->begin(), keys->end(), [](const Variant& k) { return k.is_error(); })) {
        VariantList kept_keys, kept_results;
        for (size_t i = 0; i < keys->size(); ++i) {
            if ((*keys)[i].is_error()) continue;
            // The result first: without a result vector it is the key itself.
            kept_results.push_back((*result_values)[i]);
            kept_keys.push_back(std::move((*keys)[i]));
        }
        *keys = std::move(kept_keys);
        results = std::move(kept_results);
        result_values = &results;
    }
    if (auto bad = list_order_error(*keys, true)) return error_value(*bad);
    auto split = split_keys(ListKeys(*keys), *value, not_above);
    if (!split || !split->last_in_front) return error_value(ExcelError::NA);
    return (*result_values)[size_t(*split->last_in_front)];
}

}  // namespace

bool same_kind(const Variant& key, const Variant& value) {
    const std::optional<OrderClass> wanted = order_class(value);
    return wanted && order_class(key) == wanted;
}

Result<bool> keys_in_order(const KeyLine& keys, bool ascending) {
    // The last key seen of each kind, by OrderClass.
    const Variant* last[3] = {nullptr, nullptr, nullptr};
    const int64_t n = keys.size();
    for (int64_t i = 0; i < n; ++i) {
        const Variant& key = keys.key(i);
        const std::optional<OrderClass> kind = order_class(key);
        if (!kind) continue;
        const Variant*& before = last[static_cast<int>(*kind)];
        if (before) {
            KV_ASSIGN(c, variant_cmp(*before, key));
            if (ascending ? c > 0 : c < 0) return false;
        }
        before = &key;
    }
    return true;
}

Result<KindSplit> split_keys(const KeyLine& keys, const Variant& value, bool (*in_front)(int)) {
    const int64_t n = keys.size();
    const auto of_kind = [&](int64_t i) { return same_kind(keys.key(i), value); };
    // Every key of the value's kind before lo is in front; every one from hi on is behind.
    int64_t lo = 0, hi = n;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        int64_t k = mid;
        while (k < hi && !of_kind(k)) ++k;
        if (k < hi) {
            KV_ASSIGN(c, variant_cmp(keys.key(k), value));
            if (in_front(c)) {
                lo = k + 1;
                continue;
            }
        }
        // Key k is behind (or no key of the kind is left in [mid, hi)): so is everything from mid.
        hi = mid;
    }
    KindSplit split;
    // lo only ever moves past a key of the kind in front.
    if (lo > 0) split.last_in_front = lo - 1;
    split.end = lo;
    return split;
}

Result<Variant> func_match_fn(std::span<const FormulaExpr> args, const CellSource& cells) {
    auto value = evaluate(args[0], cells);
    if (!value || value->is_error()) return value;
    // A blank lookup value matches nothing, blank cells included.
    if (value->is_empty()) return error_value(ExcelError::NA);
    KV_ASSIGN(deleted, functions::deleted_reference(args[1], cells));
    if (deleted) return std::move(*deleted);
    const FormulaExpr& array = args[1];
    if (array.kind == ast::ExprKind::RangeRef) {
        if (array.start.row != array.end.row && array.start.col != array.end.col) return error_value(ExcelError::Value);
    } else {
        auto once = collect_values(array, cells);
        if (!once) return fail(std::move(once.error()));
    }
    // A range of constants is kept for the pass with its order tests, so that the MATCHes of a
    // recalculation over one sorted column each cost a binary search, not a walk of the column.
    KeptRange* kept = array.kind == ast::ExprKind::RangeRef ? kept_range(cells, array) : nullptr;
    VariantList own;
    if (!kept) {
        auto collected = collect_values(array, cells);
        if (!collected) return fail(std::move(collected.error()));
        own = std::move(*collected);
    }
    const VariantList* values = kept ? &kept->values : &own;
    int match_type = 1;
    if (args.size() == 3) {
        auto t = evaluate(args[2], cells);
        if (!t) return t;
        *t = number_if_text(std::move(*t));
        std::optional<double> x;
        if (t->is_integer()) x = double(t->as_integer());
        else if (t->is_float()) x = t->as_float();
        if (!x || !(*x == -1.0 || *x == 0.0 || *x == 1.0)) return error_value(ExcelError::Value);
        match_type = static_cast<int>(*x);
    }
    const bool ascending = match_type == 1;
    if (match_type != 0 && values->size() >= 2) {
        std::optional<ExcelError> bad;
        if (kept) {
            std::optional<Result<bool>>& slot = kept->sorted[ascending ? 1 : 0];
            if (!slot) slot = validate_lookup_sorted(kept->values, kept->values.size(), ascending);
            if (!*slot) bad = ExcelError::Value;
            else if (!**slot) bad = ExcelError::NA;
        } else {
            bad = list_order_error(*values, ascending);
        }
        if (bad) return error_value(*bad);
    }
    std::optional<size_t> answer;
    if (match_type == 0) {
        const ExactKey key(*value);
        for (size_t i = 0; i < values->size() && !answer; ++i)
            if (key.matches((*values)[i])) answer = i;
    } else {
        // The last key of the value's kind on the searched side of it: the keys of each kind
        // are in order, so those on that side come first and a binary search finds the last.
        auto split = split_keys(ListKeys(*values), *value, ascending ? not_above : not_below);
        if (split) {
            if (split->last_in_front) answer = size_t(*split->last_in_front);
        } else {
            for (size_t i = 0; i < values->size(); ++i) {
                const Variant& key = (*values)[i];
                if (!same_kind(key, *value)) continue;
                auto c = variant_cmp(key, *value);
                if (c && (ascending ? *c <= 0 : *c >= 0)) answer = i;
            }
        }
    }
    if (!answer) return error_value(ExcelError::NA);
    return Variant::integer(int64_t(*answer) + 1);
}

}  // namespace korvane::formula::eval

namespace korvane::formula::functions {

namespace {

Result<types::Variant> match_entry(std::string_view, std::span<const eval::FormulaExpr> args, const eval::CellSource& cells) {
    return eval::func_match_fn(args, cells);
}

}  // namespace

void install_lookup_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"VLOOKUP", 3, 4, eval::func_vlookup, lifts(Lifted::First) | traits(kShowsReferenced | kHandsBackCells)},
        {"HLOOKUP", 3, 4, eval::func_hlookup, lifts(Lifted::First) | traits(kShowsReferenced | kHandsBackCells)},
        {"LOOKUP", 2, 3, eval::func_lookup, lifts(Lifted::First) | traits(kShowsReferenced | kHandsBackCells)},
        {"MATCH", 2, 3, match_entry, lifts(Lifted::First) | vba(VbaForm::Match)},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
