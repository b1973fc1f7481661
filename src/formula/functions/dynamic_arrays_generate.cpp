// SEQUENCE and RANDARRAY: arrays generated from their dimensions, row-major. Both refuse more
// than 10,000,000 elements before anything is allocated.
#include <cmath>
#include <optional>
#include <string>

#include "base/numtext.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/array_support.hpp"
#include "formula/functions/random.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::functions {

namespace {

using namespace arrays;

// A dimension: a number, or a text that reads as one (number_from_text, as every number
// argument reads a text: SEQUENCE("3")), cut toward zero (SEQUENCE(2.3) has two rows, as
// spreadsheets count it); the count must be at least 1 (and at most 2^64). An error value is the
// function's answer (SEQUENCE(1/0) is #DIV/0!), held in `error`. Never converted from Booleans
// or Empty.
Result<uint64_t> dimension(const FormulaExpr& arg, const CellSource& cells, const std::string& name,
                           std::optional<Variant>& error) {
    auto v = eval_arg(arg, cells);
    if (!v) return fail(std::move(v.error()));
    if (v->is_error()) {
        error = std::move(*v);
        return uint64_t(0);
    }
    *v = eval::number_if_text(std::move(*v));
    if (v->is_integer() && v->as_integer() > 0) return static_cast<uint64_t>(v->as_integer());
    if (v->is_float()) {
        const double x = std::trunc(v->as_float());
        if (std::isfinite(x) && x >= 1) {
            if (x > 18446744073709551616.0) return fail(name + " dimension is too large");
            return sat_u64(x);
        }
    }
    return fail(name + " dimensions must be positive integers");
}

// rows x columns, or the function's "dimensions are too large" above the element bound (the
// product of two 64-bit counts is tested without overflowing).
Result<uint64_t> element_count(uint64_t rows, uint64_t cols, const std::string& name) {
    if (rows > kMaxArrayElements / cols) return fail(name + " dimensions are too large");
    return rows * cols;
}

Result<Variant> func_sequence(std::string_view, Args args, const CellSource& cells) {
    static const std::string name = "SEQUENCE";
    std::optional<Variant> error;
    auto rows = dimension(args[0], cells, name, error);
    if (!rows) return fail(std::move(rows.error()));
    if (error) return std::move(*error);
    uint64_t cols = 1;
    if (args.size() >= 2) {
        auto c = dimension(args[1], cells, name, error);
        if (!c) return fail(std::move(c.error()));
        if (error) return std::move(*error);
        cols = *c;
    }
    double start = 1.0, step = 1.0;
    if (args.size() >= 3) {
        auto s = number_arg(args[2], cells);
        if (!s) return fail(std::move(s.error()));
        start = *s;
    }
    if (args.size() >= 4) {
        auto s = number_arg(args[3], cells);
        if (!s) return fail(std::move(s.error()));
        step = *s;
    }
    auto n = element_count(*rows, cols, name);
    if (!n) return fail(std::move(n.error()));
    VariantList out;
    out.reserve(*n);
    for (uint64_t i = 0; i < *n; ++i) {
        const double product = step * static_cast<double>(i);
        out.push_back(eval::number_value(start + product));
    }
    return eval::wrap_array(std::move(out), *rows, cols);
}

Result<Variant> func_randarray(std::string_view, Args args, const CellSource& cells) {
    static const std::string name = "RANDARRAY";
    uint64_t rows = 1, cols = 1;
    std::optional<Variant> error;
    if (args.size() >= 1) {
        auto r = dimension(args[0], cells, name, error);
        if (!r) return fail(std::move(r.error()));
        if (error) return std::move(*error);
        rows = *r;
    }
    if (args.size() >= 2) {
        auto c = dimension(args[1], cells, name, error);
        if (!c) return fail(std::move(c.error()));
        if (error) return std::move(*error);
        cols = *c;
    }
    double lo = 0.0, hi = 1.0;
    if (args.size() >= 3) {
        auto v = number_arg(args[2], cells);
        if (!v) return fail(std::move(v.error()));
        lo = *v;
    }
    if (args.size() >= 4) {
        auto v = number_arg(args[3], cells);
        if (!v) return fail(std::move(v.error()));
        hi = *v;
    }
    bool whole = false;
    if (args.size() >= 5) {
        auto v = eval_arg(args[4], cells);
        if (!v) return v;
        whole = eval::is_truthy(*v);
    }
    if (lo > hi) return fail("RANDARRAY: max must be >= min");
    auto n = element_count(rows, cols, name);
    if (!n) return fail(std::move(n.error()));
    VariantList out;
    out.reserve(*n);
    for (uint64_t i = 0; i < *n; ++i) {
        const double r = eval::next_rand_f64();
        const double v = lo + r * (hi - lo);
        if (!whole) {
            out.push_back(Variant::float_(v));
        } else {
            const double f = std::floor(v);
            out.push_back(std::isfinite(f) && std::fabs(f) <= kTwoPow63 ? Variant::integer(sat_i64(f)) : Variant::float_(f));
        }
    }
    return eval::wrap_array(std::move(out), rows, cols);
}

}  // namespace

void install_array_generator_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"SEQUENCE", 1, kAnyCount, func_sequence, kXlfn},
        {"RANDARRAY", 0, kAnyCount, func_randarray, kXlfn},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
