// PIVOTBY: a value array cross-tabulated by the distinct keys of a row-field array (down the
// left) and a column-field array (across), each cell aggregated by one or more functions, with
// a label row, subtotals, totals, sorts of either axis, a row filter and the choice of totals
// that a two-parameter LAMBDA and PERCENTOF are measured against.
#include <cmath>
#include <string>
#include <vector>

#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/operators.hpp"
#include "formula/eval/scopes.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/array_support.hpp"
#include "formula/functions/groupby.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::functions {

namespace {

using namespace arrays;

// How a data row is tested for membership on one axis.
struct Spec {
    // None admits every row, Exact compares the whole key with variant_eq, and Prefix compares
    // just the leading key.size() columns with ==. A Prefix with an empty key therefore admits
    // every row too.
    enum class Kind { None, Exact, Prefix } kind = Kind::None;
    VariantList key;

    // The same membership test one level shorter, tested as a prefix.
    Spec shorter() const {
        // The grand total has no parent level, so it stands as its own shorter spec.
        if (kind == Kind::None) return *this;
        Spec s{Kind::Prefix, key};
        // Exact {A, x} becomes Prefix {A}. A one-column key {A} becomes Prefix {}, so the parent
        // of a top-level key is the whole axis.
        if (!s.key.empty()) s.key.pop_back();
        return s;
    }
};

// One axis's field array: `width` values per data row.
struct Fields {
    // Borrowed, not owned: the collected array must outlive the Fields and stay unmodified while
    // it is in use.
    const VariantList* values = nullptr;
    uint64_t width = 0;
    // Values lie row by row. `row` counts from the top of the array, header included, and neither
    // index is checked here.
    const Variant& at(size_t row, uint64_t c) const { return (*values)[row * width + c]; }
};

// Decides whether one array row belongs to a spec. The size checks come first because a key longer
// than the field width would read into the next row.
bool spec_matches(const Spec& s, const Fields& f, size_t row) {
    switch (s.kind) {
        case Spec::Kind::None: return true;
        case Spec::Kind::Exact:
            if (s.key.size() != f.width) return false;
            for (uint64_t c = 0; c < f.width; ++c)
                if (!eval::variant_eq(s.key[c], f.at(row, c))) return false;
            return true;
        case Spec::Kind::Prefix:
            if (s.key.size() > f.width) return false;
            // This is the same == that same_prefix uses, so the rows a subtotal admits are judged
            // as its run of keys was.
            for (size_t c = 0; c < s.key.size(); ++c)
                if (!(s.key[c] == f.at(row, c))) return false;
            return true;
    }
    return false;
}

// The distinct keys of an axis over the data rows, in order of first appearance.
std::vector<VariantList> distinct_keys(const Fields& f, const std::vector<size_t>& rows) {
    // Each row is compared with the keys found so far, so the cost grows with rows times distinct
    // keys. The comparison is variant_eq, as in an Exact spec. Rows A, B, A give the keys {A},
    // {B}.
    std::vector<VariantList> keys;
    for (size_t r : rows) {
        bool seen = false;
        for (const VariantList& k : keys) {
            bool same = true;
            for (uint64_t c = 0; c < f.width && same; ++c) same = eval::variant_eq(k[c], f.at(r, c));
            if (same) {
                seen = true;
                break;
            }
        }
        if (!seen) {
            VariantList k;
            for (uint64_t c = 0; c < f.width; ++c) k.push_back(f.at(r, c));
            keys.push_back(std::move(k));
        }
    }
    return keys;
}

// Both keys must hold at least n values. With n = 0 any two keys match, so a one-column axis forms
// a single run.
bool same_prefix(const VariantList& a, const VariantList& b, size_t n) {
    for (size_t c = 0; c < n; ++c)
        if (!(a[c] == b[c])) return false;
    return true;
}

// A sort-order argument: one number per element (Integer or whole finite Float), nothing when
// an element is not such a number or the list is empty.
Result<std::optional<std::vector<int64_t>>> read_sort_numbers(const FormulaExpr& arg, const CellSource& cells) {
    auto v = eval::evaluate(arg, cells);
    if (!v) return fail(std::move(v.error()));
    std::vector<int64_t> out;
    for (const Variant& e : eval::variant_values(*v)) {
        auto n = whole_number_of(e);
        // A successful result holding nothing is kept apart from a failure: the caller answers
        // #VALUE! for the first and passes the second on.
        if (!n) return std::optional<std::vector<int64_t>>();
        out.push_back(*n);
    }
    if (out.empty()) return std::optional<std::vector<int64_t>>();
    return std::optional<std::vector<int64_t>>(std::move(out));
}

// A single number may name a key column (1 to k) or a value column (k + 1 to k + vc); several
// numbers may name key columns only. With k = 2 and vc = 1, {3} and {-3} are accepted, while {4},
// {0} and {1, 3} are refused.
bool sort_numbers_valid(const std::vector<int64_t>& order, uint64_t k, uint64_t vc) {
    // Negating in unsigned arithmetic keeps the smallest int64_t well defined: its magnitude comes
    // out as 2^63, which a signed negation could not hold.
    const auto mag = [](int64_t n) { return n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n); };
    if (order.size() == 1) return order[0] != 0 && mag(order[0]) <= k + vc;
    for (int64_t n : order)
        if (n == 0 || mag(n) > k) return false;
    return true;
}

// Arguments by position: 0 row fields, 1 column fields, 2 values, 3 functions, 4 header option, 5
// and 7 the two depths, 6 and 8 the row and column sort orders, 9 filter, 10 the choice of totals.
// The steps run in order: select data rows, find and sort keys, lay out column slots, check the
// size, then append cells row by row to `out`.
Result<Variant> func_pivotby(std::string_view, Args args, const CellSource& cells) {
    auto rowd = collect_array(args[0], cells);
    if (!rowd) return fail(std::move(rowd.error()));
    auto cold = collect_array(args[1], cells);
    if (!cold) return fail(std::move(cold.error()));
    auto vald = collect_array(args[2], cells);
    if (!vald) return fail(std::move(vald.error()));
    const uint64_t rc = rowd->cols, cc = cold->cols, vc = vald->cols;
    // Rejecting zero widths here is what lets later code compute rc - 1 and cc - 1, take the last
    // value of a column key and divide by the table width.
    if (rc == 0 || cc == 0 || vc == 0 || rowd->rows != cold->rows || rowd->rows != vald->rows || !rowd->exact() ||
        !cold->exact() || !vald->exact())
        return error_value(ExcelError::Value);
    const Fields rowf{&rowd->values, rc}, colf{&cold->values, cc}, valf{&vald->values, vc};
    uint64_t nrows = rowd->rows;
    size_t first_row = 0;
    bool label_row = true;
    if (args.size() < 5) {
        // Without a header option, a text directly above a number in the first value column marks
        // row 0 as a header. Values "Sales", 10, 20 leave two data rows; 10, 20 leave both as
        // data.
        const bool detected = nrows >= 2 && valf.at(0, 0).is_str() && (valf.at(1, 0).is_integer() || valf.at(1, 0).is_float());
        if (detected) {
            first_row = 1;
            --nrows;
            label_row = rc > 1 || cc > 1;
        }
    } else {
        auto h = grouping::read_int_option(args[4], cells);
        if (!h) return fail(std::move(h.error()));
        // 0 means no header and no label row, 1 skips a header without showing labels, 2 shows
        // labels though there is no header, and 3 does both.
        if (!*h || **h < 0 || **h > 3) return error_value(ExcelError::Value);
        if (**h == 1 || **h == 3) {
            // Skipping the header of a one-row array would leave no data.
            if (nrows < 2) return error_value(ExcelError::Value);
            first_row = 1;
            --nrows;
        }
        label_row = **h >= 2;
    }
    // Holds array row numbers, with the header offset already applied, so later code can index the
    // three arrays directly with an entry of `data`.
    std::vector<size_t> data;
    data.reserve(nrows);
    for (uint64_t i = 0; i < nrows; ++i) data.push_back(first_row + i);
    if (args.size() >= 10) {
        auto cond = eval::eval_as_bool_array(args[9], cells);
        if (!cond) return fail(std::move(cond.error()));
        // The filter is matched to the rows left after the header is removed: an array of a header
        // and 5 rows needs 5 conditions, not 6.
        if (cond->size() != nrows) return error_value(ExcelError::Value);
        std::vector<size_t> kept;
        for (uint64_t i = 0; i < nrows; ++i)
            if ((*cond)[i]) kept.push_back(data[i]);
        data.swap(kept);
    }
    auto flist = grouping::read_function_list(args[3]);
    if (!flist) return error_value(ExcelError::Value);
    const size_t F = flist->items.size();
    int64_t row_depth = 0, col_depth = 0, relative = 0;
    for (size_t idx : {size_t(5), size_t(7)}) {
        if (args.size() <= idx) continue;
        auto d = grouping::read_int_option(args[idx], cells);
        if (!d) return fail(std::move(d.error()));
        if (!*d || **d < -2 || **d > 2) return error_value(ExcelError::Value);
        const uint64_t fields = idx == 5 ? rc : cc;
        // Depth 2 or -2 asks for subtotals, which group by all but the last field and so need at
        // least two fields.
        if ((**d == 2 || **d == -2) && fields < 2) return error_value(ExcelError::Value);
        (idx == 5 ? row_depth : col_depth) = **d;
    }
    // An omitted argument between commas keeps the default 0 instead of being read as a number.
    if (args.size() >= 11 && args[10].kind != ast::ExprKind::EmptyArg) {
        auto r = grouping::read_int_option(args[10], cells);
        if (!r) return fail(std::move(r.error()));
        if (!*r || **r < 0 || **r > 4) return error_value(ExcelError::Value);
        relative = **r;
    }
    // Keys are taken after filtering, so a key whose rows were all filtered out gets no row or
    // column.
    std::vector<VariantList> row_keys = distinct_keys(rowf, data);
    std::vector<VariantList> col_keys = distinct_keys(colf, data);
    std::optional<std::vector<int64_t>> row_order, col_order;
    for (size_t idx : {size_t(6), size_t(8)}) {
        if (args.size() <= idx) continue;
        auto o = read_sort_numbers(args[idx], cells);
        if (!o) return fail(std::move(o.error()));
        const uint64_t k = idx == 6 ? rc : cc;
        if (!*o || !sort_numbers_valid(**o, k, vc)) return error_value(ExcelError::Value);
        (idx == 6 ? row_order : col_order) = std::move(*o);
    }
    // Sorts an axis's keys by key columns and by the aggregate of each value column.
    auto sort_axis = [&](std::vector<VariantList>& keys, const std::vector<int64_t>& order, const Fields& f) {
        // First aggregates each value column over each key's rows, then orders the keys by the
        // requested numbers. The aggregates span the whole other axis, since just this axis's spec
        // is tested.
        const uint64_t k = f.width;
        std::vector<VariantList> vectors;
        vectors.reserve(keys.size());
        for (const VariantList& key : keys) {
            const Spec exact{Spec::Kind::Exact, key};
            VariantList vec;
            for (uint64_t j = 0; j < vc; ++j) {
                VariantList values;
                for (size_t r : data)
                    if (spec_matches(exact, f, r)) values.push_back(valf.at(r, j));
                auto a = eval::groupby_reduce_with_total(args[3], values, values, cells);
                vec.push_back(a ? std::move(*a) : Variant());
            }
            vectors.push_back(std::move(vec));
        }
        // Each item's sort keys, computed once: one per number of the order.
        std::vector<std::vector<OrderKey>> okeys(keys.size());
        for (size_t item = 0; item < keys.size(); ++item) {
            for (int64_t e : order) {
                // The sign gives the direction, the magnitude the column, counted from 1. With k =
                // 2, -3 means the first value column, vectors[item][0], in descending order.
                const uint64_t m = e < 0 ? 0 - static_cast<uint64_t>(e) : static_cast<uint64_t>(e);
                okeys[item].push_back(order_key(m <= k ? keys[item][m - 1] : vectors[item][m - k - 1]));
            }
        }
        // Keys equal on every requested number keep their order of first appearance. The order is
        // found on indices, so the keys are moved just once, afterwards.
        const auto idx = stable_order(keys.size(), [&](size_t a, size_t b) {
            for (size_t p = 0; p < order.size(); ++p) {
                const int c = compare_order_keys(okeys[a][p], okeys[b][p]) * (order[p] < 0 ? -1 : 1);
                if (c != 0) return c < 0;
            }
            return false;
        });
        std::vector<VariantList> sorted;
        sorted.reserve(keys.size());
        for (size_t i : idx) sorted.push_back(std::move(keys[i]));
        keys.swap(sorted);
    };
    if (row_order) sort_axis(row_keys, *row_order, rowf);
    if (col_order) sort_axis(col_keys, *col_order, colf);
    // Column slots.
    // Which data rows a spec admits (and its one-level-shorter spec, when the totals need it),
    // found once per spec so that a cell visits only the rows of its smaller side.
    struct Members {
        // When set, `has` stays empty, so `all` must be tested before `has` is indexed.
        bool all = false;
        std::vector<size_t> rows;  // in data order
        std::vector<char> has;     // by array row
    };
    struct SpecMembers {
        Members m, shorter;
    };
    // Counts the header row too, because `has` is indexed by array row and not by position in
    // `data`.
    const size_t array_rows = static_cast<size_t>(rowd->rows);
    auto members_of = [&](const Spec& spec, const Fields& f) {
        Members m;
        if (spec.kind == Spec::Kind::None) {
            m.all = true;
            // The rows are filled in even for an unrestricted spec, since gather may have to walk
            // them when both sides admit everything.
            m.rows = data;
            return m;
        }
        m.has.assign(array_rows, 0);
        for (size_t r : data)
            if (spec_matches(spec, f, r)) {
                m.rows.push_back(r);
                m.has[r] = 1;
            }
        return m;
    };
    auto spec_members = [&](const Spec& spec, const Fields& f, bool need_shorter) {
        SpecMembers sm{members_of(spec, f), {}};
        // If not requested, `shorter` admits no rows. The flag must therefore agree with what cell
        // reads, the columns' shorter under option 3 and the rows' under option 4, or the totals
        // would come out empty.
        if (need_shorter) sm.shorter = members_of(spec.shorter(), f);
        return sm;
    };
    struct Slot {
        Spec spec;
        bool subtotal = false;
        SpecMembers members;
    };
    std::vector<Slot> slots;
    // Each pass takes one run of neighbouring keys that share all but their last field. Keys
    // (A,x), (A,y), (B,x) at depth 2 give the slots Ax, Ay, subtotal A, Bx, subtotal B; at depth
    // -2 each subtotal comes before its run.
    for (size_t i = 0; i < col_keys.size();) {
        size_t end = i + 1;
        while (cc > 1 && end < col_keys.size() && same_prefix(col_keys[end], col_keys[i], cc - 1)) ++end;
        Slot sub{Spec{Spec::Kind::Prefix, VariantList(col_keys[i].begin(), col_keys[i].begin() + static_cast<std::ptrdiff_t>(cc - 1))}, true, {}};
        if (cc > 1 && col_depth == -2) slots.push_back(sub);
        for (size_t k = i; k < end; ++k) slots.push_back(Slot{Spec{Spec::Kind::Exact, col_keys[k]}, false, {}});
        if (cc > 1 && col_depth == 2) slots.push_back(sub);
        i = end;
    }
    const bool T = row_depth != 0 || col_depth != 0;
    const Spec none;
    // Serves as the unrestricted side for both axes. The fields passed make no difference, because
    // a None spec never looks at them.
    const SpecMembers none_members = spec_members(none, rowf, true);
    // The value column j of the rows both sides admit, in data order.
    auto gather = [&](const Members& a, const Members& b, uint64_t j) {
        VariantList out;
        // Walks a restricted side in preference to an unrestricted one, and the shorter of two
        // restricted ones. Both lists are in data order, so the choice affects the cost and not
        // the result.
        const Members& walk = a.all ? b : b.all ? a : (a.rows.size() <= b.rows.size() ? a : b);
        const Members& test = &walk == &a ? b : a;
        for (size_t r : walk.rows)
            if (test.all || test.has[r]) out.push_back(valf.at(r, j));
        return out;
    };
    // One aggregated cell.
    auto cell = [&](size_t f, const SpecMembers& rs, const SpecMembers& cs, uint64_t j) -> Result<Variant> {
        // Both sides start unrestricted, which is the grand total that option 2 leaves in place.
        const Members* tr = &none_members.m;
        const Members* tc = &none_members.m;
        // Narrows the totals a cell is measured against. For a PERCENTOF cell summing to 10, with
        // 40 in its column, 25 in its row and 100 overall, option 0 gives 0.25, option 1 gives 0.4
        // and option 2 gives 0.1. Options 3 and 4 use the parent level of the column or row key.
        switch (relative) {
            case 0: tc = &cs.m; break;
            case 1: tr = &rs.m; break;
            case 2: break;
            case 3: tc = &cs.shorter; break;
            default: tr = &rs.shorter; break;
        }
        VariantList values = gather(rs.m, cs.m, j), totals = gather(*tr, *tc, j);
        const FormulaExpr& fn = *flist->items[f];
        if (is_call_named(fn, "LAMBDA")) {
            auto parts = eval::extract_lambda(fn);
            if (!parts) return fail(std::move(parts.error()));
            std::vector<eval::BindingValue> call;
            // The sizes are read before the lists are moved from, since a moved-from list no
            // longer has a dependable size.
            const uint64_t nv = values.size(), nt = totals.size();
            call.push_back(eval::BindingValue::of(Variant::array(std::move(values), nv, 1)));
            if (parts->params.size() >= 2) call.push_back(eval::BindingValue::of(Variant::array(std::move(totals), nt, 1)));
            return eval::call_lambda_bindings(fn, call, cells);
        }
        // Matches PERCENTOF given as a name without arguments. It is computed here because it
        // needs the totals, while the shared reducer hands those just to a LAMBDA.
        if (fn.kind == ast::ExprKind::Call && fn.children.empty() && is_call_named(fn, "PERCENTOF")) {
            // Negative zero is the neutral start of a floating-point sum: adding -0.0 to it keeps
            // the sign, which a start of +0.0 would lose. Values that as_f64 cannot read are
            // skipped.
            double a = -0.0, b = -0.0;
            for (const Variant& v : values)
                if (auto d = eval::as_f64(v)) a += *d;
            for (const Variant& v : totals)
                if (auto d = eval::as_f64(v)) b += *d;
            if (!std::isfinite(a) || !std::isfinite(b)) return error_value(ExcelError::Num);
            // Also reached when the totals hold no numbers, as b is then still -0.0, which
            // compares equal to 0.
            if (b == 0) return error_value(ExcelError::DivZero);
            return eval::number_value(a / b);
        }
        return eval::groupby_reduce_with_total(fn, values, values, cells);
    };
    // Stacked vertically, each function gets its own copy of every body row; otherwise the
    // functions sit side by side within a slot. With F = 2, vc = 1, rc = 1, 3 slots and a total
    // column, the width is 1 + 4 * 1 = 5 with two copies, against 1 + 4 * 2 = 9 with one.
    const size_t copies = flist->vstack ? F : 1;
    const uint64_t per_slot = flist->vstack ? vc : F * vc;
    const uint64_t width = rc + (slots.size() + (T ? 1 : 0)) * per_slot;
    // The table's size is checked before it is built.
    uint64_t runs = 0;
    if (row_depth == 2 || row_depth == -2)
        for (size_t i = 0; i < row_keys.size(); ++i) runs += i == 0 || !same_prefix(row_keys[i - 1], row_keys[i], rc - 1) ? 1 : 0;
    const uint64_t height = (label_row ? 1 : 0) + copies * (row_keys.size() + runs + (col_depth != 0 ? 1 : 0));
    if (auto msg = too_large(height, width)) return fail(std::move(*msg));
    // Left until the size has passed, because each slot's membership takes a flag per array row
    // and a scan of the data.
    for (Slot& s : slots) s.members = spec_members(s.spec, colf, relative == 3);
    VariantList out;
    // The cells of one row copy (functions [f0, f1)) after its label cells.
    auto value_cells = [&](const SpecMembers& rs, size_t f0, size_t f1, bool total_column, bool total_blank) -> Status {
        for (const Slot& s : slots)
            for (size_t f = f0; f < f1; ++f)
                for (uint64_t j = 0; j < vc; ++j) {
                    // Cells run by slot, then function, then value column. The total column below
                    // uses the same inner order, so its cells line up with those of the slots.
                    auto c = cell(f, rs, s.members, j);
                    if (!c) return fail(std::move(c.error()));
                    out.push_back(std::move(*c));
                }
        if (!total_column) return {};
        for (size_t f = f0; f < f1; ++f)
            for (uint64_t j = 0; j < vc; ++j) {
                if (total_blank) {
                    // Blanks still fill the total column, since every row must append exactly
                    // `width` cells.
                    out.push_back(Variant());
                    continue;
                }
                auto c = cell(f, rs, none_members, j);
                if (!c) return fail(std::move(c.error()));
                out.push_back(std::move(*c));
            }
        return {};
    };
    // The half-open range of functions one copy shows: a single one when stacked vertically, all
    // of them otherwise.
    auto copy_range = [&](size_t copy) { return flist->vstack ? std::pair{copy, copy + 1} : std::pair{size_t(0), F}; };
    if (label_row) {
        for (uint64_t c = 0; c < rc; ++c) out.push_back(Variant());
        for (const Slot& s : slots) {
            // A column is labelled by the last field of its key alone: key (2024, Q1) shows Q1.
            // Exact keys hold cc values, at least one, so back() is valid.
            const Variant label = s.subtotal ? Variant::str("Subtotal") : s.spec.key.back();
            for (uint64_t i = 0; i < per_slot; ++i) out.push_back(label);
        }
        if (T)
            for (uint64_t i = 0; i < per_slot; ++i) out.push_back(Variant::str("Total"));
    }
    auto total_rows = [&](bool first) -> Status {
        for (size_t copy = 0; copy < copies; ++copy) {
            const bool labelled = label_row && !(flist->vstack && first);
            out.push_back(labelled ? Variant::str("Total") : Variant());
            // Pads the remaining label cells so that the values start at column rc, as in the key
            // rows.
            for (uint64_t c = 1; c < rc; ++c) out.push_back(Variant());
            auto [f0, f1] = copy_range(copy);
            if (auto st = value_cells(none_members, f0, f1, true, false); !st) return st;
        }
        return {};
    };
    auto subtotal_rows = [&](const VariantList& key) -> Status {
        // Reached just at row depth 2 or -2, which was accepted only with two or more row fields,
        // so the prefix holds at least one value.
        const Spec prefix{Spec::Kind::Prefix, VariantList(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(rc - 1))};
        const SpecMembers members = spec_members(prefix, rowf, relative == 4);
        for (size_t copy = 0; copy < copies; ++copy) {
            out.insert(out.end(), prefix.key.begin(), prefix.key.end());
            // Takes the place of the last key field, which brings the label cells to rc.
            out.push_back(Variant::str("Subtotal"));
            auto [f0, f1] = copy_range(copy);
            if (auto st = value_cells(members, f0, f1, true, false); !st) return st;
        }
        return {};
    };
    if (col_depth < 0)
        if (auto st = total_rows(true); !st) return fail(std::move(st.error()));
    for (size_t i = 0; i < row_keys.size(); ++i) {
        // A run is a stretch of neighbouring keys equal in all but the last field. Its first key
        // triggers a leading subtotal and its last a trailing one; a run of one key is both.
        const bool run_start = i == 0 || !same_prefix(row_keys[i - 1], row_keys[i], rc - 1);
        const bool run_end = i + 1 == row_keys.size() || !same_prefix(row_keys[i + 1], row_keys[i], rc - 1);
        if (row_depth == -2 && run_start)
            if (auto st = subtotal_rows(row_keys[i]); !st) return fail(std::move(st.error()));
        // Found once per row key and shared by its copies, which differ just in the function
        // applied.
        const SpecMembers exact = spec_members(Spec{Spec::Kind::Exact, row_keys[i]}, rowf, relative == 4);
        for (size_t copy = 0; copy < copies; ++copy) {
            out.insert(out.end(), row_keys[i].begin(), row_keys[i].end());
            auto [f0, f1] = copy_range(copy);
            if (auto st = value_cells(exact, f0, f1, T, row_depth == 0); !st) return fail(std::move(st.error()));
        }
        if (row_depth == 2 && run_end)
            if (auto st = subtotal_rows(row_keys[i]); !st) return fail(std::move(st.error()));
    }
    if (col_depth > 0)
        if (auto st = total_rows(false); !st) return fail(std::move(st.error()));
    // Exact because each row appended `width` cells; a row of another length would shift all the
    // cells after it.
    const uint64_t height_built = out.size() / width;
    return eval::wrap_array(std::move(out), height_built, width);
}

}  // namespace

void install_pivotby_functions(FunctionRegistry& registry) {
    // The minimum of 4 arguments is what func_pivotby relies on when it reads args[0] to args[3]
    // without checking the count; the later ones it tests for itself.
    static constexpr FunctionSpec kFamily[] = {
        {"PIVOTBY", 4, 11, func_pivotby, kXlfn},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
