// The WorksheetFunction bridge: WorksheetFunction.Name(...) on already evaluated VBA values.
//
// A member is answered by the worksheet function of the same name (underscores standing for
// the dots of names such as NORM.S.DIST): each evaluated argument becomes a value node of the
// formula tree, so the function reads it with its shape (a range read is an Array of its rows
// and columns, a two-dimensional VBA array keeps its bounds as rows and columns), and every
// family that lands in the formula engine is reachable from VBA without a second copy. An
// array result comes back as VBA receives one from the worksheet: a single row as a
// one-dimensional array (1 To columns), anything taller as a two-dimensional array (1 To rows,
// 1 To columns), so that a(i, j), UBound(a, 2) and a write into a range see its rows and
// columns.
//
// Eighteen members keep a body of their own because their VBA answers differ from the
// worksheet function's: Sum, Max, Min and Average count numeric texts and Booleans inside
// arrays and fail on no values ("WorksheetFunction.Max: no values"); Count, CountA and
// CountBlank count items one level deep (a nested array is one item, and an empty text is not
// blank); CountIf and SumIf match criteria without wildcards, by lower-cased text; Abs, Sqrt
// and Power convert with VBA's rules and keep NaN and infinities where the worksheet answers
// #NUM!; Log takes the natural logarithm by default;
// Match is exact unless a match type of 1 or -1 asks for a sorted search; Index with one
// position counts it in the flattened list (with a row and a column it is the worksheet's
// INDEX); XMatch and XLookup
// accept only their exact and wildcard modes, with their own messages; TextJoin writes
// Booleans as True and False. They borrow only the wildcard matcher and XLOOKUP's sorted-list
// search. Not-found and out-of-range answers are worksheet error values; everything else that
// goes wrong is a failure text.
#include <cmath>
#include <limits>
#include <unordered_map>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "formula/eval/criteria.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/functions/lookup.hpp"
#include "formula/functions/registry.hpp"
#include "types/vba_array.hpp"
#include "vm/builtins.hpp"
#include "vm/cell_blocks.hpp"
#include "vm/values.hpp"
#include "vm/interpreter.hpp"

namespace korvane::vm {
namespace {

using types::ExcelError;
using types::Tag;
using types::Variant;

constexpr OptionCompare kCompare = OptionCompare::Text;  // texts equal regardless of case

// The items a value contributes to a flattening: an Array's items, a VbaArray's elements, or
// the value itself.
std::span<const Variant> items_of(const Variant& v) {
    if (v.is_array()) return v.as_array();
    if (v.is_vba_array()) return v.as_vba_array().elements;
    return {&v, 1};
}

template <class F>
void for_each_item(std::span<const Variant> args, F&& f) {
    for (const Variant& a : args)
        for (const Variant& x : items_of(a)) f(x);
}

// An item as a number for the aggregations: True 1, False 0, otherwise what to_f64 accepts.
std::optional<double> item_number(const Variant& v) {
    switch (v.tag()) {
        case Tag::Boolean: return v.as_boolean() ? 1.0 : 0.0;
        case Tag::Integer: return double(v.as_integer());
        case Tag::Float: return v.as_float();
        case Tag::Date: return v.as_date_serial();
        case Tag::Empty: return 0.0;
        case Tag::Str: return parse_f64(v.as_str());
        default: return std::nullopt;
    }
}

// A scalar numeric argument: a Boolean gives 1 or 0, anything else goes through to_f64.
Result<double> scalar(const Variant& v) {
    if (v.is_boolean()) return v.as_boolean() ? 1.0 : 0.0;
    return to_f64(v);
}

struct Ctx {
    std::span<const Variant> args;
    std::optional<size_t> max_string_bytes;
};

using Fn = Result<Variant> (*)(const Ctx&);

Result<Variant> wsf_sum(const Ctx& c) {
    double s = 0.0;
    for_each_item(c.args, [&](const Variant& x) {
        if (auto d = item_number(x)) s += *d;
    });
    return narrow_number(s);
}

// Max and Min by maxNum / minNum: a NaN loses against any number.
template <bool kMax>
Result<Variant> wsf_extreme(const Ctx& c) {
    std::optional<double> best;
    for_each_item(c.args, [&](const Variant& x) {
        auto d = item_number(x);
        if (!d) return;
        best = !best ? *d : kMax ? std::fmax(*best, *d) : std::fmin(*best, *d);
    });
    if (!best) return fail(kMax ? "WorksheetFunction.Max: no values" : "WorksheetFunction.Min: no values");
    return narrow_number(*best);
}

Result<Variant> wsf_average(const Ctx& c) {
    double s = 0.0;
    size_t n = 0;
    for_each_item(c.args, [&](const Variant& x) {
        if (auto d = item_number(x)) {
            s += *d;
            ++n;
        }
    });
    if (n == 0) return fail("WorksheetFunction.Average: no values");
    return narrow_number(s / static_cast<double>(n));
}

template <class Pred>
Result<Variant> count_items(std::span<const Variant> args, Pred p) {
    int64_t n = 0;
    for_each_item(args, [&](const Variant& x) { n += p(x) ? 1 : 0; });
    return Variant::integer(n);
}

Result<Variant> wsf_count(const Ctx& c) {
    return count_items(c.args, [](const Variant& x) { return x.is_integer() || x.is_float(); });
}
Result<Variant> wsf_counta(const Ctx& c) {
    return count_items(c.args, [](const Variant& x) { return !x.is_empty(); });
}
Result<Variant> wsf_countblank(const Ctx& c) {
    return count_items(c.args, [](const Variant& x) { return x.is_empty(); });
}

Result<Variant> wsf_countif(const Ctx& c) {
    if (c.args.size() < 2) return fail("WorksheetFunction.CountIf requires 2 arguments");
    const Variant& crit = c.args[1];
    return count_items(c.args.first(1), [&](const Variant& x) { return wsf_criteria_match(x, crit); });
}

Result<Variant> wsf_sumif(const Ctx& c) {
    if (c.args.size() < 2) return fail("WorksheetFunction.SumIf requires at least 2 arguments");
    std::span<const Variant> tests = items_of(c.args[0]);
    std::span<const Variant> sums = c.args.size() > 2 ? items_of(c.args[2]) : tests;
    size_t n = std::min(tests.size(), sums.size());
    double s = 0.0;
    for (size_t i = 0; i < n; ++i) {
        if (!wsf_criteria_match(tests[i], c.args[1])) continue;
        const Variant& x = sums[i];
        if (x.is_boolean()) s += x.as_boolean() ? 1.0 : 0.0;
        else if (auto d = to_f64(x)) s += *d;
    }
    return narrow_number(s);
}

Result<Variant> wsf_abs(const Ctx& c) {
    if (c.args.empty()) return fail("Abs: no arg");
    KV_ASSIGN(x, scalar(c.args[0]));
    return narrow_number(std::fabs(x));
}

// The natural logarithm divided by that of the base; without a base the divisor is 1.
Result<Variant> wsf_log(const Ctx& c) {
    if (c.args.empty()) return fail("Log: no arg");
    KV_ASSIGN(x, scalar(c.args[0]));
    double divisor = 1.0;
    if (c.args.size() > 1) {
        KV_ASSIGN(b, scalar(c.args[1]));
        divisor = std::log(b);
    }
    return Variant::float_(std::log(x) / divisor);
}

Result<Variant> wsf_sqrt(const Ctx& c) {
    if (c.args.empty()) return fail("Sqrt: no arg");
    KV_ASSIGN(x, scalar(c.args[0]));
    return Variant::float_(std::sqrt(x));
}

std::optional<Result<Variant>> call_worksheet_function(std::string_view member, std::span<const Variant> args);

// The worksheet's ROUND, so that a macro and a cell agree: it rounds the number as a cell shows
// it (Round(1.005, 2) is 1.01, where the product 100.49999... would give 1). The digits default
// to 0; a whole result is an Integer.
Result<Variant> wsf_round(const Ctx& c) {
    if (c.args.empty()) return fail("WorksheetFunction.Round requires arguments");
    std::vector<Variant> args(c.args.begin(), c.args.end());
    if (args.size() == 1) args.push_back(Variant::integer(0));
    KV_ASSIGN(r, *call_worksheet_function("round", args));
    if (r.is_float()) return narrow_number(r.as_float());
    return r;
}

Result<Variant> wsf_power(const Ctx& c) {
    if (c.args.size() < 2) return fail("Power requires 2 arguments");
    KV_ASSIGN(b, scalar(c.args[0]));
    KV_ASSIGN(e, scalar(c.args[1]));
    return narrow_number(std::pow(b, e));
}

std::optional<Result<Variant>> call_worksheet_function(std::string_view member, std::span<const Variant> args);

// Match(value, list [, match type]): exact, the first equal item, without a match type or with
// 0. A match type of 1 or -1 asks for the sorted-list search (the largest item at most the
// value, the smallest at least it), which the worksheet's MATCH answers: taking it as exact
// would give #N/A, or another position, for every value between two items.
Result<Variant> wsf_match(const Ctx& c) {
    if (c.args.size() < 2) return fail("Match: requires at least 2 arguments");
    if (c.args.size() >= 3 && !c.args[2].is_empty()) {
        KV_ASSIGN(type, scalar(c.args[2]));
        if (type != 0.0) return *call_worksheet_function("match", c.args.first(3));
    }
    std::span<const Variant> list = items_of(c.args[1]);
    for (size_t i = 0; i < list.size(); ++i)
        if (vba_eq_with_compare(list[i], c.args[0], kCompare)) return Variant::integer(static_cast<int64_t>(i) + 1);
    return Variant::error(ExcelError::NA);
}

// Index(list, position) counts positions in the flattened list; Index(table, row, column)
// takes the item at that row and column, as the worksheet's INDEX does (counting the column
// as a further position would read another cell: Index(A1:B2, 2, 2) is B2, not B1).
Result<Variant> wsf_index(const Ctx& c) {
    if (c.args.size() < 2) return fail("Index: requires at least 2 arguments");
    if (c.args.size() >= 3) return *call_worksheet_function("index", c.args.first(3));
    std::span<const Variant> list = items_of(c.args[0]);
    KV_ASSIGN(d, scalar(c.args[1]));
    uint64_t pos = sat_u64(d);
    uint64_t i = pos == 0 ? 0 : pos - 1;
    if (i >= list.size()) return Variant::error(ExcelError::Ref);
    return list[i];
}

// The lookup modes of XMatch and XLookup, validated.
struct LookupModes {
    bool wildcard = false;
    int search = 1;  // 1, -1, 2 or -2
};

Result<LookupModes> lookup_modes(std::span<const Variant> args, size_t match_at, std::string_view fn) {
    double match = 0.0, search = 1.0;
    if (args.size() > match_at) {
        KV_ASSIGN(m, scalar(args[match_at]));
        match = m;
    }
    if (args.size() > match_at + 1) {
        KV_ASSIGN(s, scalar(args[match_at + 1]));
        search = s;
    }
    std::string name(fn);
    if ((match != 0.0 && match != 2.0) || (search != 1.0 && search != -1.0 && search != 2.0 && search != -2.0))
        return fail("WorksheetFunction." + name + " supports exact/wildcard match and search_mode 1/-1/2/-2");
    LookupModes out{match == 2.0, static_cast<int>(search)};
    if (out.wildcard && (out.search == 2 || out.search == -2))
        return fail("WorksheetFunction." + name + " wildcard match is incompatible with binary search");
    return out;
}

// The 0-based position of the value in the list under the modes, or none.
Result<std::optional<size_t>> lookup_position(const Variant& value, std::span<const Variant> list,
                                              const LookupModes& m) {
    if (m.search == 2 || m.search == -2) {
        KV_ASSIGN(hit, formula::eval::xlookup_binary_index(list, list.size(), value, m.search == 2, 0));
        if (hit.found && hit.position >= 0 && static_cast<uint64_t>(hit.position) < list.size())
            return std::optional<size_t>(static_cast<size_t>(hit.position));
        return std::optional<size_t>();
    }
    // Wildcards compare ASCII letters without regard to case: both sides are folded first.
    std::string pattern;
    if (m.wildcard) pattern = unicode::ascii_lower(vba_to_str(value));
    auto passes = [&](const Variant& item) {
        if (!m.wildcard) return vba_eq_with_compare(item, value, kCompare);
        return formula::eval::wildcard_match(unicode::ascii_lower(vba_to_str(item)), pattern);
    };
    if (m.search == 1) {
        for (size_t i = 0; i < list.size(); ++i)
            if (passes(list[i])) return std::optional<size_t>(i);
    } else {
        for (size_t i = list.size(); i-- > 0;)
            if (passes(list[i])) return std::optional<size_t>(i);
    }
    return std::optional<size_t>();
}

Result<Variant> wsf_xmatch(const Ctx& c) {
    if (c.args.size() < 2 || c.args.size() > 4) return fail("WorksheetFunction.XMatch requires 2 to 4 arguments");
    std::span<const Variant> list = items_of(c.args[1]);
    KV_ASSIGN(modes, lookup_modes(c.args, 2, "XMatch"));
    KV_ASSIGN(pos, lookup_position(c.args[0], list, modes));
    if (!pos) return Variant::error(ExcelError::NA);
    return Variant::integer(static_cast<int64_t>(*pos) + 1);
}

Result<Variant> wsf_xlookup(const Ctx& c) {
    if (c.args.size() < 3 || c.args.size() > 6) return fail("WorksheetFunction.XLookup requires 3 to 6 arguments");
    std::span<const Variant> keys = items_of(c.args[1]);
    std::span<const Variant> results = items_of(c.args[2]);
    if (keys.size() != results.size()) return fail("WorksheetFunction.XLookup lookup and return arrays differ in size");
    KV_ASSIGN(modes, lookup_modes(c.args, 4, "XLookup"));
    KV_ASSIGN(pos, lookup_position(c.args[0], keys, modes));
    if (pos) return results[*pos];
    if (c.args.size() > 3) return c.args[3];
    return Variant::error(ExcelError::NA);
}

Result<Variant> wsf_textjoin(const Ctx& c) {
    if (c.args.size() < 3) return fail("WorksheetFunction.TextJoin requires at least 3 arguments");
    std::string delim = vba_to_str(c.args[0]);
    bool ignore_empty = is_truthy(c.args[1]);
    std::span<const Variant> rest = c.args.subspan(2);
    // The size first: the texts of non-text items are short, a Str is measured in place.
    auto text_size = [](const Variant& x) -> size_t { return x.is_str() ? x.as_str().size() : vba_to_str(x).size(); };
    uint64_t bytes = 0, kept = 0;
    for_each_item(rest, [&](const Variant& x) {
        size_t n = text_size(x);
        if (ignore_empty && n == 0) return;
        bytes += n;
        ++kept;
    });
    if (kept > 1) bytes += uint64_t(delim.size()) * (kept - 1);
    if (c.max_string_bytes && bytes > *c.max_string_bytes)
        return fail(string_budget_message(bytes, *c.max_string_bytes));
    std::string out;
    out.reserve(bytes);
    bool first = true;
    for_each_item(rest, [&](const Variant& x) {
        std::string owned;
        std::string_view t;
        if (x.is_str()) {
            t = x.as_str();
        } else {
            owned = vba_to_str(x);
            t = owned;
        }
        if (ignore_empty && t.empty()) return;
        if (!first) out += delim;
        first = false;
        out += t;
    });
    return Variant::str(std::move(out));
}

const std::unordered_map<std::string_view, Fn>& members() {
    static const std::unordered_map<std::string_view, Fn> m = {
        {"sum", wsf_sum},         {"max", wsf_extreme<true>}, {"min", wsf_extreme<false>},
        {"average", wsf_average}, {"count", wsf_count},       {"counta", wsf_counta},
        {"countblank", wsf_countblank}, {"countif", wsf_countif}, {"sumif", wsf_sumif},
        {"abs", wsf_abs},         {"log", wsf_log},           {"sqrt", wsf_sqrt},
        {"round", wsf_round},     {"power", wsf_power},       {"match", wsf_match},
        {"index", wsf_index},     {"xmatch", wsf_xmatch},     {"xlookup", wsf_xlookup},
        {"textjoin", wsf_textjoin},
    };
    return m;
}

// The comparison operators a criterion text may start with.
enum class CritOp : uint8_t { Ge, Le, Ne, Lt, Gt };

}  // namespace

namespace {

// The worksheet function's name for a member: ASCII letters upper-cased, "_" for ".".
std::string worksheet_name(std::string_view member) {
    std::string name(member);
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (c == '_') c = '.';
    }
    return name;
}

// The rows and columns of an array value: a worksheet array's shape, a two-dimensional VBA
// array's bounds, one row for a one-dimensional VBA array.
std::pair<uint64_t, uint64_t> array_extent(const Variant& a) {
    if (a.is_array()) return {a.array_rows(), a.array_cols()};
    const auto& b = a.as_vba_array().bounds;
    auto len = [](const types::ArrayBound& d) { return uint64_t(std::max<int64_t>(d.len(), 0)); };
    if (b.size() == 2) return {len(b[0]), len(b[1])};
    return {1, a.as_vba_array().elements.size()};
}

// A worksheet function's array result as VBA holds it: one row as a one-dimensional array
// with the bounds (1 To columns), more rows as a two-dimensional one (1 To rows, 1 To
// columns). An empty array and every other value are unchanged.
Variant vba_result(Variant value) {
    if (!value.is_array() || value.as_array().empty() || value.array_rows() != 1) return vba_block(std::move(value));
    types::VbaArray a;
    a.bounds = {types::ArrayBound{1, static_cast<int64_t>(value.as_array().size())}};
    a.elements = std::move(value.as_array());
    return Variant::vba_array(std::move(a));
}

// The worksheet function of the member's name over the values, or nothing when the formula
// engine serves no such function.
std::optional<Result<Variant>> call_worksheet_function(std::string_view member, std::span<const Variant> args) {
    const std::string name = worksheet_name(member);
    if (formula::functions::builtin_functions().find(name) == nullptr) return std::nullopt;
    std::vector<formula::ast::FormulaExpr> nodes;
    nodes.reserve(args.size());
    // VLookup and HLookup search their table as cells: a table given as an array (a block
    // read from a range) is laid out from A1 and passed as that range.
    formula::eval::CellMap table;
    const bool table_lookup = name == "VLOOKUP" || name == "HLOOKUP";
    for (size_t i = 0; i < args.size(); ++i) {
        const Variant& a = args[i];
        if (table_lookup && i == 1 && (a.is_array() || a.is_vba_array())) {
            const auto [rows, cols] = array_extent(a);
            std::span<const Variant> items = a.is_array() ? a.as_array() : a.as_vba_array().elements;
            if (rows > 0 && cols > 0 && rows * cols == items.size() && rows <= UINT32_MAX && cols <= UINT32_MAX) {
                for (size_t k = 0; k < items.size(); ++k)
                    table.emplace(types::CellCoord{uint32_t(k / cols + 1), uint32_t(k % cols + 1)}, types::CellContent(items[k]));
                nodes.push_back(formula::ast::FormulaExpr::make_range_ref(
                    std::nullopt, formula::ast::CellCorner{1, 1}, formula::ast::CellCorner{uint32_t(cols), uint32_t(rows)}));
                continue;
            }
        }
        nodes.push_back(formula::ast::FormulaExpr::make_value(a));
    }
    // Every other argument is a value: there is no cell to read.
    const formula::eval::CellMapSource source(table);
    auto result = formula::eval::eval_func(name, nodes, source);
    if (result) *result = vba_result(std::move(*result));
    return result;
}

}  // namespace

Result<Variant> eval_wsf(std::string_view member, std::span<const Variant> args, std::optional<size_t> max_string_bytes) {
    const auto& m = members();
    if (auto it = m.find(member); it != m.end()) return it->second(Ctx{args, max_string_bytes});
    if (auto r = call_worksheet_function(member, args)) return std::move(*r);
    return fail(FailureCode::NotImplemented, "WorksheetFunction." + worksheet_function_member_name(member) + " is not implemented");
}

types::VariantList flat_all(std::span<const Variant> args) {
    types::VariantList out;
    for_each_item(args, [&](const Variant& x) { out.push_back(x); });
    return out;
}

std::vector<double> flat_nums(std::span<const Variant> args) {
    std::vector<double> out;
    for_each_item(args, [&](const Variant& x) {
        if (auto d = item_number(x)) out.push_back(*d);
    });
    return out;
}

bool wsf_criteria_match(const Variant& value, const Variant& criterion) {
    if (!criterion.is_str()) return vba_eq_with_compare(value, criterion, kCompare);
    std::string_view crit = unicode::trim(criterion.as_str());
    std::optional<CritOp> op;
    std::string_view rest;
    if (crit.size() >= 2 && crit.starts_with(">=")) op = CritOp::Ge;
    else if (crit.size() >= 2 && crit.starts_with("<=")) op = CritOp::Le;
    else if (crit.size() >= 2 && crit.starts_with("<>")) op = CritOp::Ne;
    if (op) {
        rest = crit.substr(2);
    } else if (!crit.empty() && (crit[0] == '<' || crit[0] == '>')) {
        op = crit[0] == '<' ? CritOp::Lt : CritOp::Gt;
        rest = crit.substr(1);
    }
    if (op) {
        if (auto n = parse_f64(rest)) {
            auto x = to_f64(value);
            if (!x) return false;
            switch (*op) {
                case CritOp::Ge: return *x >= *n;
                case CritOp::Le: return *x <= *n;
                case CritOp::Ne: return *x != *n;
                case CritOp::Lt: return *x < *n;
                case CritOp::Gt: return *x > *n;
            }
        }
        if (*op == CritOp::Ne) return unicode::to_lower(vba_to_str(value)) != unicode::to_lower(rest);
    }
    return unicode::to_lower(vba_to_str(value)) == unicode::to_lower(crit);
}

}  // namespace korvane::vm
