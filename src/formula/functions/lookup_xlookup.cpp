// The lookup family, second part: XLOOKUP and XMATCH, and the searches they share.
//
// Both search collected lists. Linear searches go first to last or last to first; the
// next-smaller and next-larger modes always visit every element. Binary searches test the
// whole list's order first (each kind among itself, blanks passed over), then halve with
// signed 64-bit positions. A list that an edit deleted (#REF! in its place) is #REF!, as in
// MATCH and LOOKUP.
#include <cmath>
#include <optional>
#include <string>

#include "formula/eval/collect.hpp"
#include "formula/eval/criteria.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/shapes.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/lookup.hpp"
#include "formula/functions/lookup_index.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::eval {

namespace {

using Args = std::span<const FormulaExpr>;


Result<int32_t> whole_mode(double x) {
    if (!std::isfinite(x) || std::trunc(x) != x || x < -2147483648.0 || x > 2147483647.0)
        return fail("lookup mode must be an integer");
    return static_cast<int32_t>(x);
}

// A mode argument: evaluated (a failure aborts), then read with lookup_mode, whose message is
// discarded for nothing (the caller answers #VALUE!).
Result<std::optional<int32_t>> mode_argument(const FormulaExpr& arg, const CellSource& cells) {
    auto v = evaluate(arg, cells);
    if (!v) return fail(std::move(v.error()));
    auto m = lookup_mode(*v);
    if (!m) return std::optional<int32_t>();
    return std::optional<int32_t>(*m);
}

// The linear searches of XLOOKUP and XMATCH. `name` is the function's name in the messages.
// Positions are 0-based; nothing when no element matches.
Result<std::optional<size_t>> linear_search(const VariantList& values, const Variant& value, int32_t match_mode,
                                            bool reverse, const char* name) {
    const size_t n = values.size();
    switch (match_mode) {
        case 0:
            for (size_t k = 0; k < n; ++k) {
                const size_t i = reverse ? n - 1 - k : k;
                if (variant_eq(values[i], value)) return std::optional<size_t>(i);
            }
            return std::optional<size_t>();
        case 2: {
            const std::string pattern = to_str(value);
            for (size_t k = 0; k < n; ++k) {
                const size_t i = reverse ? n - 1 - k : k;
                if (wildcard_match(to_str(values[i]), pattern)) return std::optional<size_t>(i);
            }
            return std::optional<size_t>();
        }
        case -1:
        case 1: {
            // An omitted lookup value asks for a blank cell; there is nothing nearer to it.
            if (value.is_empty()) return linear_search(values, value, 0, reverse, name);
            // The nearest key on the asked side in the order of variant_cmp, which compares
            // across kinds (numbers before texts before logical values: the next smaller key
            // below FALSE may be a text); blanks and error values are passed over. Of equal keys
            // the first met in the search order (the last one when searching from the end).
            if (!order_class(value)) {
                auto wanted = to_float(value);
                if (!wanted) return fail(std::move(wanted.error()));
                if (std::isnan(*wanted)) return std::optional<size_t>();
            }
            std::optional<size_t> best;
            for (size_t k = 0; k < n; ++k) {
                const size_t i = reverse ? n - 1 - k : k;
                if (!order_class(values[i])) continue;
                auto c = variant_cmp(values[i], value);
                if (!c || (match_mode == -1 ? *c > 0 : *c < 0)) continue;
                if (best) {
                    auto nearer = variant_cmp(values[i], values[*best]);
                    if (!nearer || (match_mode == -1 ? *nearer <= 0 : *nearer >= 0)) continue;
                }
                best = i;
            }
            return best;
        }
        default: return fail(std::string(name) + ": unsupported match_mode " + std::to_string(match_mode));
    }
}

struct Search {
    bool binary = false;
    bool reverse = false;    // linear, last to first
    bool ascending = true;   // binary
};

// A searched list: a range reference kept for the pass where possible (with its order tests
// remembered), else the argument collected now.
struct SearchList {
    KeptRange* kept = nullptr;
    VariantList own;
    const VariantList& values() const { return kept ? kept->values : own; }
};

Result<SearchList> search_list(const FormulaExpr& arg, const CellSource& cells) {
    SearchList list;
    list.kept = kept_range(cells, arg);
    if (list.kept) return list;
    auto collected = collect_values(arg, cells);
    if (!collected) return fail(std::move(collected.error()));
    list.own = std::move(*collected);
    return list;
}

Result<bool> sorted_list(const SearchList& list, bool ascending) {
    if (!list.kept) return validate_lookup_sorted(list.own, list.own.size(), ascending);
    std::optional<Result<bool>>& slot = list.kept->sorted[ascending ? 1 : 0];
    if (!slot) slot = validate_lookup_sorted(list.kept->values, list.kept->values.size(), ascending);
    return *slot;
}

Result<Variant> func_xlookup(std::string_view, Args args, const CellSource& cells) {
    auto value = evaluate(args[0], cells);
    if (!value || value->is_error()) return value;
    KV_ASSIGN(deleted, functions::deleted_reference_among(args.subspan(1, 2), cells));
    if (deleted) return std::move(*deleted);
    auto key_list = search_list(args[1], cells);
    if (!key_list) return fail(std::move(key_list.error()));
    auto result_list = search_list(args[2], cells);
    if (!result_list) return fail(std::move(result_list.error()));
    const VariantList* keys = &key_list->values();
    const VariantList* results = &result_list->values();
    // A return array as long as the searched list gives one element; one with a row for each
    // key of a searched column gives the whole row found, one with a column for each key of a
    // searched row the whole column. Any other size is #VALUE!.
    enum class Returned { Element, Row, Column } returned = Returned::Element;
    uint64_t result_rows = 0, result_cols = 0;
    if (keys->size() != results->size()) {
        auto dims = eval::formula_array_dimensions(args[2], cells);
        if (!dims || !*dims) return Variant::error(ExcelError::Value);
        result_rows = (*dims)->rows;
        result_cols = (*dims)->cols;
        if (result_rows * result_cols != results->size()) return Variant::error(ExcelError::Value);
        auto key_dims = eval::formula_array_dimensions(args[1], cells);
        const bool searched_row = key_dims && *key_dims && (*key_dims)->rows == 1 && (*key_dims)->cols > 1;
        if (searched_row ? result_cols != keys->size() : result_rows != keys->size()) return Variant::error(ExcelError::Value);
        returned = searched_row ? Returned::Column : Returned::Row;
    }
    const uint64_t n_keys = keys->size();
    const auto result_at = [&](size_t pos) -> Variant {
        VariantList line;
        switch (returned) {
            case Returned::Element: return (*results)[pos];
            case Returned::Row:
                for (uint64_t c = 0; c < result_cols; ++c) line.push_back((*results)[pos * result_cols + c]);
                return Variant::array(std::move(line), 1, result_cols);
            case Returned::Column:
                for (uint64_t r = 0; r < result_rows; ++r) line.push_back((*results)[r * result_cols + pos]);
                return Variant::array(std::move(line), result_rows, 1);
        }
        return (*results)[pos];
    };
    // An if_not_found left empty (XLOOKUP(x, a, b, , 1)) is missing: no match is #N/A, as in
    // the spreadsheet programs, never a blank that reads as 0.
    std::optional<Variant> if_not_found;
    if (args.size() >= 4 && args[3].kind != ast::ExprKind::EmptyArg) {
        auto v = evaluate(args[3], cells);
        if (!v) return v;
        if_not_found = std::move(*v);
    }
    int32_t match_mode = 0;
    if (args.size() >= 5) {
        auto m = mode_argument(args[4], cells);
        if (!m) return fail(std::move(m.error()));
        if (!*m) return Variant::error(ExcelError::Value);
        match_mode = **m;
    }
    Search search;
    if (args.size() == 6) {
        auto m = mode_argument(args[5], cells);
        if (!m) return fail(std::move(m.error()));
        if (!*m) return Variant::error(ExcelError::Value);
        switch (**m) {
            case 1: break;
            case -1: search.reverse = true; break;
            case 2: search.binary = true; break;
            case -2: search.binary = true; search.ascending = false; break;
            default: return fail("XLOOKUP: unsupported search_mode " + std::to_string(**m));
        }
    }
    const auto missing = [&]() -> Variant { return if_not_found ? *if_not_found : Variant::error(ExcelError::NA); };
    if (search.binary) {
        if (match_mode == 2) return fail("XLOOKUP: wildcard match_mode is incompatible with binary search");
        auto sorted = sorted_list(*key_list, search.ascending);
        if (!sorted) return Variant::error(ExcelError::Value);
        if (!*sorted) return Variant::error(ExcelError::NA);
        auto hit = xlookup_binary_index(*keys, keys->size(), *value, search.ascending, match_mode);
        if (!hit) return fail(std::move(hit.error()));
        if (hit->found && hit->position >= 0 && uint64_t(hit->position) < n_keys) return result_at(size_t(hit->position));
        return missing();
    }
    auto found = linear_search(*keys, *value, match_mode, search.reverse, "XLOOKUP");
    if (!found) return fail(std::move(found.error()));
    if (!*found) return missing();
    return result_at(**found);
}

Result<Variant> func_xmatch(std::string_view, Args args, const CellSource& cells) {
    auto value = evaluate(args[0], cells);
    if (!value || value->is_error()) return value;
    KV_ASSIGN(deleted, functions::deleted_reference(args[1], cells));
    if (deleted) return std::move(*deleted);
    const FormulaExpr& array = args[1];
    if (array.kind == ast::ExprKind::RangeRef) {
        if (array.start.row != array.end.row && array.start.col != array.end.col) return Variant::error(ExcelError::Value);
    } else {
        auto once = collect_values(array, cells);
        if (!once) return fail(std::move(once.error()));
    }
    auto keys = collect_values(array, cells);
    if (!keys) return fail(std::move(keys.error()));
    int32_t match_mode = 0;
    if (args.size() >= 3) {
        auto v = evaluate(args[2], cells);
        if (!v) return v;
        auto d = to_float(*v);
        if (!d) return Variant::error(ExcelError::Value);
        auto m = whole_mode(*d);
        if (!m) return Variant::error(ExcelError::Value);
        match_mode = *m;
    }
    Search search;
    if (args.size() == 4) {
        auto m = mode_argument(args[3], cells);
        if (!m) return fail(std::move(m.error()));
        if (!*m) return Variant::error(ExcelError::Value);
        switch (**m) {
            case 1: break;
            case -1: search.reverse = true; break;
            case 2: search.binary = true; break;
            case -2: search.binary = true; search.ascending = false; break;
            default: return fail("XMATCH: unsupported search_mode " + std::to_string(**m));
        }
    }
    if (search.binary) {
        if (match_mode == 2) return fail("XMATCH: wildcard match_mode is incompatible with binary search");
        auto sorted = validate_lookup_sorted(*keys, keys->size(), search.ascending);
        if (!sorted) return Variant::error(ExcelError::Value);
        if (!*sorted) return Variant::error(ExcelError::NA);
        auto hit = xlookup_binary_index(*keys, keys->size(), *value, search.ascending, match_mode);
        if (!hit) return fail(std::move(hit.error()));
        if (!hit->found) return Variant::error(ExcelError::NA);
        return Variant::integer(hit->position + 1);
    }
    auto found = linear_search(*keys, *value, match_mode, search.reverse, "XMATCH");
    if (!found) return fail(std::move(found.error()));
    if (!*found) return Variant::error(ExcelError::NA);
    return Variant::integer(int64_t(**found) + 1);
}

}  // namespace

Result<int32_t> lookup_mode(const Variant& value) {
    auto d = to_float(value);
    if (!d) return fail(std::move(d.error()));
    return whole_mode(*d);
}

Result<bool> validate_lookup_sorted(std::span<const Variant> values, size_t count, bool ascending) {
    if (count > values.size()) count = values.size();
    return keys_in_order(ListKeys(values.first(count)), ascending);
}

Result<BinaryHit> xlookup_binary_index(std::span<const Variant> values, size_t count, const Variant& lookup_value,
                                       bool ascending, int32_t match_mode) {
    const std::span<const Variant> keys = values.first(count > values.size() ? values.size() : count);
    if (keys.empty()) return BinaryHit{};
    // The spreadsheet's own halving: the middle of the range still searched (rounded down), a
    // blank or an error value there passed over to the next key on its right (none left: the
    // range ends before the middle); a key equal to the value ends the search there, whichever
    // of a run of equal keys that is. Keys compare across kinds as variant_cmp orders them.
    // The keys last found on either side of the value are its neighbours.
    std::optional<int64_t> below, above;  // the last key found smaller / larger than the value
    std::optional<int64_t> equal;
    if (order_class(lookup_value)) {
        int64_t lo = 0, hi = static_cast<int64_t>(keys.size()) - 1;
        while (lo <= hi) {
            const int64_t mid = lo + (hi - lo) / 2;
            int64_t k = mid;
            while (k <= hi && !order_class(keys[size_t(k)])) ++k;
            if (k > hi) {
                hi = mid - 1;
                continue;
            }
            KV_ASSIGN(c, variant_cmp(keys[size_t(k)], lookup_value));
            if (c == 0) {
                equal = k;
                break;
            }
            (c < 0 ? below : above) = k;
            // Ascending keys go on to the right of a smaller key, descending ones of a larger.
            if ((c < 0) == ascending) lo = k + 1;
            else hi = mid - 1;
        }
    }
    const auto hit = [](std::optional<int64_t> p) { return p ? BinaryHit{true, *p} : BinaryHit{}; };
    switch (match_mode) {
        case 0: return hit(equal);
        case -1: return hit(equal ? equal : below);
        case 1: return hit(equal ? equal : above);
        default: return fail("XLOOKUP: unsupported match_mode " + std::to_string(match_mode));
    }
}

}  // namespace korvane::formula::eval

namespace korvane::formula::functions {

void install_lookup_x_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"XLOOKUP", 3, 6, eval::func_xlookup, kXlfn | traits(kShowsReferenced | kHandsBackCells) | vba(VbaForm::XLookup)},
        {"XMATCH", 2, 4, eval::func_xmatch, kXlfn | vba(VbaForm::XMatch)},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
