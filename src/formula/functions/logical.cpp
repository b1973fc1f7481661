// IF, IFS, IFERROR, IFNA, SWITCH, AND, OR, XOR, NOT, TRUE and FALSE.
//
// Branches are lazy when the deciding value is a single value: only the argument returned is
// evaluated. A value argument that is a range reads as the array of its cells, whatever decides
// it (IF(A1>0, B1:B3, C1:C3) spills the chosen range, IFERROR(A1:A3, 0) replaces the errors
// among the cells), as CHOOSE reads a chosen range. An array condition works element by element; every branch that may be needed is
// then evaluated first, and the condition and branches broadcast together as operands do (an
// extent of 1 stretches; past a shorter array the result is #N/A).
#include <optional>
#include <string>
#include <vector>

#include "base/unicode.hpp"
#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/range_span.hpp"
#include "formula/eval/shapes.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/registry.hpp"
#include "formula/workbook/failure_values.hpp"

namespace korvane::formula::functions {

namespace {

using eval::CellSource;
using eval::FormulaExpr;
using types::ExcelError;
using types::Variant;
using types::VariantList;
using Args = std::span<const FormulaExpr>;

bool is_any_array(const Variant& v) { return v.is_array() || v.is_vba_array(); }

// Element i of a list stretched to n; nothing when the list cannot stretch.
const Variant* stretched_at(const VariantList& list, size_t n, size_t i) {
    if (list.size() == 1) return &list[0];
    if (list.size() == n) return &list[i];
    return nullptr;
}

bool stretches(const VariantList& list, size_t n) { return list.size() == 1 || list.size() == n; }

Variant value_error() { return Variant::error(ExcelError::Value); }

// The most elements an array IF builds (as many as an operator's broadcast may).
constexpr uint64_t kMaxIfElements = 10'000'000;

// A condition that is an array (a range among them, read as the array of its cells) picks,
// position by position, from the branches, which may be ranges too: SUM(IF(A1:A9>0, B1:B9)).
Result<Variant> func_if(std::string_view, Args args, const CellSource& cells) {
    auto cond = eval::operand_value(args[0], cells);
    if (!cond) return cond;
    if (cond->is_error()) return cond;
    if (!is_any_array(*cond)) {
        if (eval::is_truthy(*cond)) return eval::operand_value(args[1], cells);
        if (args.size() == 3) return eval::operand_value(args[2], cells);
        return Variant::boolean(false);
    }
    const VariantList conds = eval::variant_values(*cond);
    auto then_v = eval::operand_value(args[1], cells);
    if (!then_v) return then_v;
    Variant else_value = Variant::boolean(false);
    if (args.size() == 3) {
        auto e = eval::operand_value(args[2], cells);
        if (!e) return e;
        else_value = std::move(*e);
    }
    // The condition and both branches broadcast together: an extent of 1 stretches, and
    // positions past a shorter array are #N/A (IF(A1:A4>2, B1:B4, C1:C2) has four rows).
    const auto shaped = [](const Variant& v, const VariantList* list) {
        if (!list) return eval::Shape{};
        const eval::Shape s = eval::value_shape(v);
        return s.holds(list->size()) ? s : eval::Shape{1, list->size()};
    };
    const VariantList then_list = eval::variant_values(*then_v);
    const VariantList else_list = eval::variant_values(else_value);
    const VariantList* then_elems = is_any_array(*then_v) ? &then_list : nullptr;
    const VariantList* else_elems = is_any_array(else_value) ? &else_list : nullptr;
    const eval::Shape cs = shaped(*cond, &conds), ts = shaped(*then_v, then_elems), es = shaped(else_value, else_elems);
    const uint64_t rows = eval::broadcast_extent(eval::broadcast_extent(cs.rows, ts.rows), es.rows);
    const uint64_t cols = eval::broadcast_extent(eval::broadcast_extent(cs.cols, ts.cols), es.cols);
    if (!eval::Shape{rows, cols}.holds(rows * cols) || rows * cols > kMaxIfElements) return value_error();
    VariantList out;
    out.reserve(static_cast<size_t>(rows * cols));
    for (uint64_t i = 0; i < rows; ++i) {
        for (uint64_t j = 0; j < cols; ++j) {
            const Variant* c = eval::broadcast_at(*cond, &conds, cs, i, j);
            if (!c) {
                out.push_back(Variant::error(ExcelError::NA));
                continue;
            }
            if (c->is_error()) {
                out.push_back(*c);
                continue;
            }
            const Variant* pick = eval::is_truthy(*c) ? eval::broadcast_at(*then_v, then_elems, ts, i, j)
                                                      : eval::broadcast_at(else_value, else_elems, es, i, j);
            out.push_back(pick ? *pick : Variant::error(ExcelError::NA));
        }
    }
    return Variant::array(std::move(out), rows, cols);
}

// An IFS condition as a logical value: a text reads as TRUE or FALSE (in any letter case) or
// is #VALUE!, as spreadsheets read a text where a condition belongs; other values by their
// truth. Nothing for an error value, which the caller answers with.
std::optional<Variant> ifs_condition(const Variant& c) {
    if (c.is_error()) return std::nullopt;
    if (c.is_str()) {
        if (eval::text_eq_ascii_ci(c.as_str(), "TRUE")) return Variant::boolean(true);
        if (eval::text_eq_ascii_ci(c.as_str(), "FALSE")) return Variant::boolean(false);
        return value_error();
    }
    return Variant::boolean(eval::is_truthy(c));
}

Result<Variant> func_ifs(std::string_view, Args args, const CellSource& cells) {
    if (args.size() < 2 || args.size() % 2 != 0) return fail("IFS requires an even number of arguments");
    const size_t pairs = args.size() / 2;
    std::vector<Variant> conds;
    conds.reserve(pairs);
    bool any_array = false;
    size_t longest = 0, longest_at = 0;
    for (size_t p = 0; p < pairs; ++p) {
        auto c = eval::evaluate(args[2 * p], cells);
        if (!c) return fail(std::move(c.error()));
        if (is_any_array(*c)) {
            any_array = true;
            const size_t len = eval::variant_values(*c).size();
            if (len > longest) {
                longest = len;
                longest_at = p;
            }
        }
        conds.push_back(std::move(*c));
    }
    if (!any_array) {
        // A condition that is an error value, met before any that passes, is the result: an
        // error is no FALSE, and skipping it would hide it behind a later pair.
        for (size_t p = 0; p < pairs; ++p) {
            const std::optional<Variant> c = ifs_condition(conds[p]);
            if (!c) return conds[p];
            if (c->is_error()) return *c;
            if (c->as_boolean()) return eval::operand_value(args[2 * p + 1], cells);
        }
        // The cell shows #N/A, as for an element no condition matches in the array form.
        return types::fail_error(ExcelError::NA, "IFS: no condition matched");
    }
    std::vector<VariantList> cond_lists, value_lists;
    for (size_t p = 0; p < pairs; ++p) {
        auto v = eval::operand_value(args[2 * p + 1], cells);
        if (!v) return fail(std::move(v.error()));
        value_lists.push_back(eval::variant_values(*v));
        cond_lists.push_back(is_any_array(conds[p]) ? eval::variant_values(conds[p]) : VariantList{conds[p]});
    }
    VariantList out;
    out.reserve(longest);
    for (size_t m = 0; m < longest; ++m) {
        bool done = false;
        for (size_t p = 0; p < pairs && !done; ++p) {
            const Variant* given = stretched_at(cond_lists[p], longest, m);
            if (!given) return value_error();
            const std::optional<Variant> read = ifs_condition(*given);
            const Variant* c = read ? &*read : given;
            if (c->is_error()) {
                // As in the single-value form: the first error met is the position's value.
                out.push_back(*c);
                done = true;
                continue;
            }
            if (c->as_boolean()) {
                const Variant* v = stretched_at(value_lists[p], longest, m);
                if (!v) return value_error();
                out.push_back(*v);
                done = true;
            }
        }
        if (!done) out.push_back(Variant::error(ExcelError::NA));
    }
    // The longest condition lays the result out.
    return eval::array_like(std::move(out), conds[longest_at]);
}

// IFERROR (catch_all) and IFNA. A failing value is the error value a cell shows for it (IFNA
// catches a failed lookup's #N/A); a failure that ends the recalculation is passed on.
Result<Variant> catch_errors(Args args, const CellSource& cells, bool catch_all) {
    auto v = workbook::as_error_value(eval::operand_value(args[0], cells));
    if (!v) return v;
    auto caught = [&](const Variant& x) { return x.is_error() && (catch_all || x.as_error() == ExcelError::NA); };
    if (v->is_error()) return caught(*v) ? eval::operand_value(args[1], cells) : v;
    if (!is_any_array(*v)) return v;
    auto fb = eval::operand_value(args[1], cells);
    if (!fb) return fb;
    VariantList items = eval::variant_values(*v);
    const VariantList fallback = eval::variant_values(*fb);
    if (!stretches(fallback, items.size())) return value_error();
    for (size_t i = 0; i < items.size(); ++i) {
        if (caught(items[i])) items[i] = *stretched_at(fallback, items.size(), i);
    }
    return eval::array_like(std::move(items), *v);
}

Result<Variant> func_iferror(std::string_view, Args args, const CellSource& cells) {
    return catch_errors(args, cells, true);
}

Result<Variant> func_ifna(std::string_view, Args args, const CellSource& cells) {
    return catch_errors(args, cells, false);
}

Result<Variant> func_switch(std::string_view, Args args, const CellSource& cells) {
    const bool has_default = args.size() % 2 == 0;
    const size_t pairs = (args.size() - 1) / 2;
    auto expr = eval::evaluate(args[0], cells);
    if (!expr) return expr;
    if (!is_any_array(*expr)) {
        // An error value to switch on is the result, as it is for an element of an array
        // expression: no case can equal it, and the default would hide it.
        if (expr->is_error()) return expr;
        for (size_t p = 0; p < pairs; ++p) {
            auto c = eval::evaluate(args[1 + 2 * p], cells);
            if (!c) return c;
            if (eval::variant_eq(*expr, *c)) return eval::operand_value(args[2 + 2 * p], cells);
        }
        if (has_default) return eval::operand_value(args.back(), cells);
        return types::fail_error(ExcelError::NA, "SWITCH: no match found");
    }
    const VariantList items = eval::variant_values(*expr);
    const size_t n = items.size();
    std::vector<std::optional<Variant>> resolved(n);
    for (size_t p = 0; p < pairs; ++p) {
        auto c = eval::evaluate(args[1 + 2 * p], cells);
        if (!c) return c;
        const VariantList cases = eval::variant_values(*c);
        if (!stretches(cases, n)) return value_error();
        std::vector<size_t> matched;
        for (size_t i = 0; i < n; ++i) {
            if (resolved[i]) continue;
            if (items[i].is_error()) {
                resolved[i] = items[i];
                continue;
            }
            const Variant& ce = *stretched_at(cases, n, i);
            if (!ce.is_error() && eval::variant_eq(items[i], ce)) matched.push_back(i);
        }
        if (matched.empty()) continue;
        auto r = eval::operand_value(args[2 + 2 * p], cells);
        if (!r) return r;
        const VariantList results = eval::variant_values(*r);
        if (!stretches(results, n)) return value_error();
        for (size_t i : matched) resolved[i] = *stretched_at(results, n, i);
    }
    bool open = false;
    for (const auto& r : resolved) open = open || !r;
    if (open) {
        VariantList defaults{Variant::error(ExcelError::NA)};
        if (has_default) {
            auto d = eval::operand_value(args.back(), cells);
            if (!d) return d;
            defaults = eval::variant_values(*d);
            if (!stretches(defaults, n)) return value_error();
        }
        for (size_t i = 0; i < n; ++i)
            if (!resolved[i]) resolved[i] = *stretched_at(defaults, n, i);
    }
    VariantList out;
    out.reserve(n);
    for (auto& r : resolved) out.push_back(std::move(*r));
    return eval::array_like(std::move(out), *expr);
}

enum class Fold { And, Or, Xor };

Result<Variant> fold_truth(Args args, const CellSource& cells, Fold kind) {
    std::optional<Variant> first_error;
    size_t passed = 0, failed = 0;
    auto take = [&](const Variant& v) {
        if (v.is_error()) {
            if (!first_error) first_error = v;
            return;
        }
        if (eval::is_truthy(v)) ++passed;
        else ++failed;
    };
    // An argument was given whose values may all be passed over (a reference, an array, an
    // empty text).
    bool skippable = false;
    for (const FormulaExpr& a : args) {
        if (eval::is_reference_argument(a)) {
            // A reference's logical values and numbers count; its texts and empty cells do not,
            // a single cell's included (AND(TRUE, A1) with A1 blank is TRUE), and so do those of
            // a reference OFFSET, INDEX or INDIRECT builds.
            skippable = true;
            auto outcome = eval::visit_values(a, cells, [&](const Variant& e) {
                if (!e.is_str() && !e.is_empty()) take(e);
                return true;
            });
            if (!outcome) return fail(std::move(outcome.error()));
            continue;
        }
        auto v = eval::evaluate(a, cells);
        if (!v) return v;
        if (is_any_array(*v)) {
            // An array's texts are skipped as a reference's are.
            skippable = true;
            for (const Variant& e : eval::variant_values(*v))
                if (!e.is_str()) take(e);
        } else if (v->is_str()) {
            // An empty text holds no truth value and is passed over, as a reference's texts
            // are (OR("", TRUE) is TRUE); with nothing else to test the answer is #VALUE!.
            if (v->as_str().empty()) {
                skippable = true;
                continue;
            }
            // A typed text is a truth value only when it spells one (AND("true")); any other
            // text is #VALUE!, as spreadsheets answer.
            const std::string upper = unicode::ascii_upper(v->as_str());
            if (upper != "TRUE" && upper != "FALSE") return value_error();
            take(Variant::boolean(upper == "TRUE"));
        } else {
            take(*v);
        }
    }
    if (first_error) return *first_error;
    // Arguments that held nothing to test, and nothing else given: no truth value.
    if (skippable && passed + failed == 0) return value_error();
    switch (kind) {
        case Fold::And: return Variant::boolean(failed == 0);
        case Fold::Or: return Variant::boolean(passed > 0);
        case Fold::Xor: return Variant::boolean(passed % 2 == 1);
    }
    throw InternalFailure("fold_truth: unknown fold");
}

Result<Variant> func_and(std::string_view, Args args, const CellSource& cells) { return fold_truth(args, cells, Fold::And); }
Result<Variant> func_or(std::string_view, Args args, const CellSource& cells) { return fold_truth(args, cells, Fold::Or); }
Result<Variant> func_xor(std::string_view, Args args, const CellSource& cells) {
    return fold_truth(args, cells, Fold::Xor);
}

// NOT converts to Boolean directly: an element or value is TRUE when it is falsy.
Result<Variant> func_not(std::string_view, Args args, const CellSource& cells) {
    auto v = eval::evaluate(args[0], cells);
    if (!v) return v;
    if (v->is_error()) return v;
    if (!is_any_array(*v)) return Variant::boolean(!eval::is_truthy(*v));
    VariantList items = eval::variant_values(*v);
    for (Variant& e : items)
        if (!e.is_error()) e = Variant::boolean(!eval::is_truthy(e));
    return eval::array_like(std::move(items), *v);
}

Result<Variant> func_boolean_constant(std::string_view name, Args, const CellSource&) {
    return Variant::boolean(name == "TRUE");
}

}  // namespace

void install_logical_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"IF", 2, 3, func_if, traits(kPassesOn)},
        {"IFS", 0, kAnyCount, func_ifs, kXlfn | traits(kPassesOn)},  // an even count, tested by IFS
        {"IFERROR", 2, 2, func_iferror, traits(kPassesOn)},
        {"IFNA", 2, 2, func_ifna, kXlfn | traits(kPassesOn)},
        {"SWITCH", 3, kAnyCount, func_switch, kXlfn | traits(kPassesOn)},
        {"AND", 0, kAnyCount, func_and},
        {"OR", 0, kAnyCount, func_or},
        {"XOR", 1, kAnyCount, func_xor, kXlfn},
        {"NOT", 1, 1, func_not, kEach},
        {"TRUE", 0, 0, func_boolean_constant},
        {"FALSE", 0, 0, func_boolean_constant},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
