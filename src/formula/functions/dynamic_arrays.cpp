// FILTER, SORT, SORTBY and UNIQUE: keep, reorder or deduplicate the items (elements, rows or
// columns) of an array argument, read with its shape. Results are row-major lists with the
// rows and columns they were built in (a column of single-line data stays a column), wrapped
// so that one value is returned as itself.
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/operators.hpp"
#include "formula/eval/shapes.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/array_support.hpp"
#include "formula/functions/range_extent.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::functions {

namespace {

using namespace arrays;

Result<Variant> func_filter(std::string_view, Args args, const CellSource& cells) {
    auto condition = eval::eval_as_bool_array_shaped(args[1], cells);
    if (!condition) return fail(std::move(condition.error()));
    const std::vector<bool>* include = &condition->values;
    auto data = collect_array(args[0], cells);
    if (!data) return fail(std::move(data.error()));
    const uint64_t n = include->size();
    const eval::Shape ishape = condition->shape;
    VariantList out;
    eval::Shape kept;
    if (args[0].kind == ast::ExprKind::RangeRef) {
        // A range is filtered by rows, whatever the include's own shape; the rectangle is taken
        // with its corners in order, a whole-column reference ending at its last stored row.
        const eval::CellBlock b = eval::read_rectangle(args[0], cells);
        if (n != b.rows())
            return fail("FILTER: data has " + std::to_string(b.rows()) + " rows but include has " + std::to_string(n) + " elements");
        for (uint64_t i = 0; i < n; ++i) {
            if (!(*include)[i]) continue;
            for (uint64_t c = b.left; c <= b.right; ++c)
                out.push_back(eval::cell_val(cells, static_cast<uint32_t>(b.top + i), static_cast<uint32_t>(c)));
        }
        kept = {out.size() / b.cols(), b.cols()};
    } else {
        const uint64_t R = data->rows, C = data->cols;
        if (!data->exact()) return error_value(ExcelError::Value);
        const VariantList& v = data->values;
        if (ishape.rows == R && ishape.cols == 1 && n == R) {
            for (uint64_t i = 0; i < R; ++i)
                if ((*include)[i])
                    for (uint64_t j = 0; j < C; ++j) out.push_back(v[i * C + j]);
            kept = {C == 0 ? 0 : out.size() / C, C};
        } else if (ishape.rows == 1 && ishape.cols == C && n == C) {
            for (uint64_t i = 0; i < R; ++i)
                for (uint64_t j = 0; j < C; ++j)
                    if ((*include)[j]) out.push_back(v[i * C + j]);
            kept = {R, R == 0 ? 0 : out.size() / R};
        } else {
            return fail("FILTER: 2D data requires a " + std::to_string(R) + "-row or " + std::to_string(C) + "-column include vector");
        }
    }
    // Nothing kept is the if_empty value, else #CALC!, the value of an empty array.
    if (out.empty()) {
        if (args.size() >= 3) return eval_arg(args[2], cells);
        return error_value(ExcelError::Calc);
    }
    return wrap_shaped(std::move(out), kept);
}

// A sort-order argument: 1 or -1 (a text as the number it reads as), or nothing (the caller
// answers #VALUE!); failures of its evaluation are returned.
Result<std::optional<int>> read_sort_order(const FormulaExpr& arg, const CellSource& cells) {
    auto v = eval_arg(arg, cells);
    if (!v) return fail(std::move(v.error()));
    return sort_order_of(eval::number_if_text(std::move(*v)));
}

// A value of a sorted result: a blank cell is shown as the 0 it sorted as.
Variant sorted_value(Variant v) { return v.is_empty() ? Variant::integer(0) : std::move(v); }
VariantList sorted_values(VariantList values) {
    for (Variant& v : values)
        if (v.is_empty()) v = Variant::integer(0);
    return values;
}

// The items of rectangular data in `order`, as rows (by_col off) or columns, laid out row-major.
VariantList reorder_items(const ArrayData& d, const std::vector<size_t>& order, bool by_col) {
    const uint64_t R = d.rows, C = d.cols;
    VariantList out;
    out.reserve(order.size() * (by_col ? R : C));
    if (!by_col) {
        for (size_t i : order)
            for (uint64_t j = 0; j < C; ++j) out.push_back(d.values[i * C + j]);
    } else {
        for (uint64_t r = 0; r < R; ++r)
            for (size_t j : order) out.push_back(d.values[r * C + j]);
    }
    return out;
}

Result<Variant> func_sort(std::string_view, Args args, const CellSource& cells) {
    auto data = collect_array(args[0], cells);
    if (!data) return fail(std::move(data.error()));
    if (data->single_line()) {
        int order = 1;
        if (args.size() >= 3) {
            auto o = read_sort_order(args[2], cells);
            if (!o) return fail(std::move(o.error()));
            if (!*o) return error_value(ExcelError::Value);
            order = **o;
        }
        std::vector<OrderKey> keys;
        keys.reserve(data->values.size());
        for (const Variant& v : data->values) keys.push_back(order_key(v));
        const auto idx = stable_order(keys.size(), [&](size_t a, size_t b) { return compare_order_keys(keys[a], keys[b]) * order < 0; });
        VariantList out;
        out.reserve(idx.size());
        for (size_t i : idx) out.push_back(sorted_value(std::move(data->values[i])));
        return wrap_shaped(std::move(out), line_like(*data, idx.size()));
    }
    int64_t k = 1;
    if (args.size() >= 2) {
        auto v = eval_arg(args[1], cells);
        if (!v) return v;
        auto w = whole_number_of(eval::number_if_text(std::move(*v)));
        if (!w) return error_value(ExcelError::Value);
        k = *w;
    }
    int order = 1;
    if (args.size() >= 3) {
        auto o = read_sort_order(args[2], cells);
        if (!o) return fail(std::move(o.error()));
        if (!*o) return error_value(ExcelError::Value);
        order = **o;
    }
    bool by_col = false;
    if (args.size() >= 4) {
        auto v = eval_arg(args[3], cells);
        if (!v) return v;
        by_col = eval::is_truthy(*v);
    }
    if (!data->exact()) return error_value(ExcelError::Value);
    const uint64_t R = data->rows, C = data->cols;
    const uint64_t limit = by_col ? R : C;
    if (k < 1 || static_cast<uint64_t>(k) > limit) return error_value(ExcelError::Value);
    const uint64_t items = by_col ? C : R;
    std::vector<OrderKey> keys;
    keys.reserve(items);
    for (uint64_t i = 0; i < items; ++i)
        keys.push_back(order_key(by_col ? data->values[uint64_t(k - 1) * C + i] : data->values[i * C + uint64_t(k - 1)]));
    const auto idx = stable_order(items, [&](size_t a, size_t b) { return compare_order_keys(keys[a], keys[b]) * order < 0; });
    return wrap_shaped(sorted_values(reorder_items(*data, idx, by_col)), data->shape());
}

Result<Variant> func_sortby(std::string_view, Args args, const CellSource& cells) {
    auto data = collect_array(args[0], cells);
    if (!data) return fail(std::move(data.error()));
    const bool single = data->single_line();
    if (!single && !data->exact()) return error_value(ExcelError::Value);
    const size_t items = single ? data->values.size() : static_cast<size_t>(data->rows);
    struct SortKey {
        std::vector<OrderKey> keys;
        int order = 1;
    };
    std::vector<SortKey> sort_keys;
    for (size_t a = 1; a < args.size(); a += 2) {
        auto by = collect_array(args[a], cells);
        if (!by) return fail(std::move(by.error()));
        if (single) {
            if (by->values.size() != data->values.size()) return fail("SORTBY: data and sort-by arrays must have equal length");
        } else if (by->rows != data->rows || by->cols != 1 || by->values.size() != items) {
            return fail("SORTBY: 2D data requires one-column sort-by arrays with equal rows");
        }
        SortKey key;
        if (a + 1 < args.size()) {
            auto o = read_sort_order(args[a + 1], cells);
            if (!o) return fail(std::move(o.error()));
            if (!*o) return error_value(ExcelError::Value);
            key.order = **o;
        }
        key.keys.reserve(items);
        for (const Variant& v : by->values) key.keys.push_back(order_key(v));
        sort_keys.push_back(std::move(key));
    }
    const auto idx = stable_order(items, [&](size_t a, size_t b) {
        for (const SortKey& k : sort_keys) {
            const int c = compare_order_keys(k.keys[a], k.keys[b]) * k.order;
            if (c != 0) return c < 0;
        }
        return false;
    });
    if (single) {
        VariantList out;
        out.reserve(items);
        for (size_t i : idx) out.push_back(sorted_value(std::move(data->values[i])));
        return wrap_shaped(std::move(out), line_like(*data, items));
    }
    return wrap_shaped(sorted_values(reorder_items(*data, idx, false)), data->shape());
}

// Where a value can find its equals under variant_eq: numbers (Integer, Float, Date) by numeric
// value, texts by their ASCII-lower-cased bytes, Booleans by value, Empty with Empty. Values of
// one bucket may still differ (a Float never equals a Date), so bucket mates are compared with
// variant_eq; Errors, NaN and the other kinds equal nothing and get no bucket.
bool append_bucket(std::string& key, const Variant& v) {
    if (v.is_integer() || v.is_float() || v.is_date()) {
        double d = v.is_integer() ? static_cast<double>(v.as_integer()) : v.is_float() ? v.as_float() : static_cast<double>(v.as_date());
        if (std::isnan(d)) return false;
        if (d == 0) d = 0.0;  // -0 and 0 are equal
        char bytes[sizeof d];
        std::memcpy(bytes, &d, sizeof d);
        key.push_back('n');
        key.append(bytes, sizeof d);
        return true;
    }
    if (v.is_str()) {
        key.push_back('s');
        for (char c : v.as_str()) key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        key.push_back('\0');
        return true;
    }
    if (v.is_boolean()) {
        key.push_back(v.as_boolean() ? 'T' : 'F');
        return true;
    }
    if (v.is_empty()) {
        key.push_back('e');
        return true;
    }
    return false;
}

// The distinct items in order of first appearance, each with its number of occurrences; items
// are equal when they have the same length and every position is equal under variant_eq.
// `item(i, buffer)` gives item i's values, held in buffer 0 or 1 until the next call for that
// buffer; the items are compared only with bucket mates.
template <class Item>
void distinct_items(size_t count, Item item, std::vector<size_t>& distinct, std::vector<uint64_t>& counts) {
    std::unordered_map<std::string, std::vector<size_t>> buckets;  // key to positions in `distinct`
    std::string key;
    for (size_t i = 0; i < count; ++i) {
        const std::span<const Variant* const> values = item(i, 0);
        key.clear();
        bool bucketed = true;
        for (const Variant* v : values) bucketed = bucketed && append_bucket(key, *v);
        std::vector<size_t>* mates = bucketed ? &buckets[key] : nullptr;
        bool matched = false;
        if (mates) {
            for (size_t d : *mates) {
                const std::span<const Variant* const> other = item(distinct[d], 1);
                bool same = other.size() == values.size();
                for (size_t p = 0; p < values.size() && same; ++p) same = eval::variant_eq(*other[p], *values[p]);
                if (same) {
                    ++counts[d];
                    matched = true;
                    break;
                }
            }
        }
        if (matched) continue;
        if (mates) mates->push_back(distinct.size());
        distinct.push_back(i);
        counts.push_back(1);
    }
}

// UNIQUE(array, [by_col], [exactly_once]): the distinct rows (columns when by_col holds) in
// order of first appearance, or with exactly_once only those that occur once, as files and
// every spreadsheet order the two switches. A single column (or, by columns, a single row) is
// a list of values, whose empty values are dropped; a single row compared by rows (a single
// column by columns) is one item and comes back whole.
Result<Variant> func_unique(std::string_view, Args args, const CellSource& cells) {
    auto data = collect_array(args[0], cells);
    if (!data) return fail(std::move(data.error()));
    bool by_col = false, exactly_once = false;
    if (args.size() >= 2) {
        auto v = eval_arg(args[1], cells);
        if (!v) return v;
        by_col = eval::is_truthy(*v);
    }
    if (args.size() >= 3) {
        auto v = eval_arg(args[2], cells);
        if (!v) return v;
        exactly_once = eval::is_truthy(*v);
    }
    std::vector<size_t> distinct;
    std::vector<uint64_t> counts;
    std::vector<const Variant*> views[2];
    const bool values_are_items = !data->exact() || (data->rows < 2 && data->cols < 2) ||
                                  (data->cols < 2 ? !by_col : by_col);
    if (data->single_line() && values_are_items) {
        // Empty values are dropped; the others are kept in order of first appearance.
        std::vector<size_t> present;
        for (size_t i = 0; i < data->values.size(); ++i)
            if (!data->values[i].is_empty()) present.push_back(i);
        distinct_items(present.size(), [&](size_t i, int buffer) {
            std::vector<const Variant*>& v = views[buffer];
            v.assign(1, &data->values[present[i]]);
            return std::span<const Variant* const>(v);
        }, distinct, counts);
        VariantList kept;
        kept.reserve(distinct.size());
        for (size_t d = 0; d < distinct.size(); ++d)
            if (!exactly_once || counts[d] == 1) kept.push_back(std::move(data->values[present[distinct[d]]]));
        const eval::Shape shape = line_like(*data, kept.size());
        return wrap_shaped(std::move(kept), shape);
    }
    if (!data->exact()) return error_value(ExcelError::Value);
    const uint64_t R = data->rows, C = data->cols;
    const uint64_t items = by_col ? C : R, len = by_col ? R : C;
    distinct_items(static_cast<size_t>(items), [&](size_t item, int buffer) {
        std::vector<const Variant*>& v = views[buffer];
        v.clear();
        for (uint64_t pos = 0; pos < len; ++pos) v.push_back(by_col ? &data->values[pos * C + item] : &data->values[item * C + pos]);
        return std::span<const Variant* const>(v);
    }, distinct, counts);
    std::vector<size_t> kept;
    for (size_t d = 0; d < distinct.size(); ++d)
        if (!exactly_once || counts[d] == 1) kept.push_back(distinct[d]);
    const eval::Shape shape = by_col ? eval::Shape{R, kept.size()} : eval::Shape{kept.size(), C};
    return wrap_shaped(reorder_items(*data, kept, by_col), shape);
}

}  // namespace

void install_dynamic_array_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"FILTER", 2, kAnyCount, func_filter, kXlws | traits(kHandsBackCells)},
        {"SORT", 1, kAnyCount, func_sort, kXlws | traits(kHandsBackCells), "SORT requires 1 argument"},
        {"SORTBY", 2, kAnyCount, func_sortby, kXlfn | traits(kHandsBackCells)},
        {"UNIQUE", 1, kAnyCount, func_unique, kXlfn | traits(kHandsBackCells), "UNIQUE requires 1 argument"},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
