// Arguments that are many references at once (OFFSET or INDIRECT over an array), and unions of
// references given to functions that take none. See reference_arrays.hpp.
#include "formula/functions/reference_arrays.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "formula/workbook/failure_values.hpp"

namespace korvane::formula::functions {

using ast::ExprKind;
using ast::FormulaExpr;
using types::ExcelError;
using types::Variant;
using types::VariantList;

namespace {

constexpr std::string_view kUnionReaders[] = {
    // The functions that read references as lists of cells, and the reference functions that
    // pick an area or test for one.
    "AGGREGATE", "AND", "AREAS", "AVEDEV", "AVERAGE", "AVERAGEA", "COUNT", "COUNTA", "COUNTBLANK", "DEVSQ", "FREQUENCY", "GEOMEAN",
    "HARMEAN", "INDEX", "ISREF", "KURT", "LARGE", "MAX", "MAXA", "MEDIAN", "MIN", "MINA", "MODE", "MODE.MULT",
    "MODE.SNGL", "OR", "PERCENTILE", "PERCENTILE.EXC", "PERCENTILE.INC", "PERCENTRANK", "PERCENTRANK.EXC",
    "PERCENTRANK.INC", "PRODUCT", "QUARTILE", "QUARTILE.EXC", "QUARTILE.INC", "RANK", "RANK.AVG", "RANK.EQ",
    "SKEW", "SKEW.P", "SMALL", "STDEV", "STDEV.P", "STDEV.S", "STDEVA", "STDEVP", "STDEVPA", "SUBTOTAL", "SUM",
    "SUMSQ", "TRIMMEAN", "VAR", "VAR.P", "VAR.S", "VARA", "VARP", "VARPA",
    // The choices that hand one of their arguments on unchanged.
    "CHOOSE", "IF", "IFERROR", "IFNA", "IFS", "SWITCH",
};

bool is_union(const FormulaExpr& e) noexcept { return e.kind == ExprKind::Call && e.name() == ast::kReferenceUnion; }

// Whether argument `i` of `name` is read per reference when it is many references.
bool maps_argument(std::string_view name, size_t i) noexcept {
    if (name == "SUBTOTAL") return i >= 1;
    if (name == "N" || name == "T") return i == 0;
    if (name == "COUNTIF" || name == "SUMIF" || name == "AVERAGEIF") return i == 0 || i == 2;
    if (name == "COUNTIFS") return i % 2 == 0;
    if (name == "SUMIFS" || name == "AVERAGEIFS" || name == "MAXIFS" || name == "MINIFS") return i == 0 || i % 2 == 1;
    return false;
}

bool maps_any_argument(std::string_view name) noexcept { return maps_argument(name, 0) || maps_argument(name, 1); }

// The references an OFFSET or INDIRECT call designates, its number and text arguments
// evaluated: when one of them is an array (`many`), one call per element, its arguments the
// element's values, in the array's rows and columns; else the one call with those values, so
// that the arguments are not evaluated a second time where the call is made.
struct ReferenceArray {
    std::vector<FormulaExpr> refs;
    uint64_t rows = 1;
    uint64_t cols = 1;
    bool many = false;
};

std::optional<ReferenceArray> reference_array(const FormulaExpr& call, const eval::CellSource& cells) {
    if (call.kind != ExprKind::Call || call.has_sheet_ref) return std::nullopt;
    const std::string_view name = call.name();
    size_t first_value;
    if (name == "OFFSET" && call.children.size() >= 3 && call.children.size() <= 5) first_value = 1;
    else if (name == "INDIRECT" && !call.children.empty() && call.children.size() <= 2) first_value = 0;
    else return std::nullopt;
    std::vector<Variant> values(call.children.size());
    bool any_array = false;
    uint64_t rows = 1, cols = 1;
    for (size_t i = first_value; i < call.children.size(); ++i) {
        if (call.children[i].kind == ExprKind::EmptyArg) continue;
        // A failure here is met again, and reported, where the call is made as usual.
        auto v = eval::operand_value(call.children[i], cells);
        if (!v) return std::nullopt;
        if (v->is_array() && !(v->array_rows() == 1 && v->array_cols() == 1)) {
            // Arrays combine as the operators combine them: equal extents, or one row or column.
            const uint64_t r = v->array_rows(), c = v->array_cols();
            if ((rows != 1 && r != 1 && r != rows) || (cols != 1 && c != 1 && c != cols)) return std::nullopt;
            rows = std::max(rows, r);
            cols = std::max(cols, c);
            any_array = true;
        } else if (v->is_array()) {
            *v = v->as_array().empty() ? Variant() : v->as_array()[0];
        }
        values[i] = std::move(*v);
    }
    ReferenceArray out;
    out.many = any_array;
    out.rows = rows;
    out.cols = cols;
    out.refs.reserve(static_cast<size_t>(rows * cols));
    for (uint64_t r = 0; r < rows; ++r) {
        for (uint64_t c = 0; c < cols; ++c) {
            std::vector<FormulaExpr> args;
            args.reserve(call.children.size());
            for (size_t i = 0; i < call.children.size(); ++i) {
                const FormulaExpr& a = call.children[i];
                if (i < first_value || a.kind == ExprKind::EmptyArg) {
                    args.push_back(a.clone());
                    continue;
                }
                const Variant& v = values[i];
                if (!v.is_array()) {
                    args.push_back(FormulaExpr::make_value(v));
                    continue;
                }
                const uint64_t vr = v.array_rows() == 1 ? 0 : r, vc = v.array_cols() == 1 ? 0 : c;
                args.push_back(FormulaExpr::make_value(v.as_array()[static_cast<size_t>(vr * v.array_cols() + vc)]));
            }
            out.refs.push_back(FormulaExpr::make_call(std::string(name), std::move(args)));
        }
    }
    return out;
}

bool may_be_reference_array(const FormulaExpr& e) noexcept {
    return e.kind == ExprKind::Call && (e.name() == "OFFSET" || e.name() == "INDIRECT");
}

}  // namespace

bool takes_reference_union(std::string_view name) noexcept {
    return std::find(std::begin(kUnionReaders), std::end(kUnionReaders), name) != std::end(kUnionReaders);
}

Result<OverReferenceArrays> call_over_reference_arrays(std::string_view name, eval::FunctionImpl impl,
                                                       std::span<const FormulaExpr> args, const eval::CellSource& cells) {
    OverReferenceArrays over;
    // Most calls have no such argument: they are told apart before any name is looked up.
    if (std::none_of(args.begin(), args.end(), [](const FormulaExpr& a) { return is_union(a) || may_be_reference_array(a); }))
        return over;
    const bool per_reference = maps_any_argument(name);
    const bool reads_unions = takes_reference_union(name);
    // A function that takes no union of references gives #VALUE! for one.
    if (!reads_unions && std::any_of(args.begin(), args.end(), is_union)) {
        over.result = Variant::error(ExcelError::Value);
        return over;
    }
    if (!per_reference && !reads_unions) return over;
    std::vector<std::pair<size_t, ReferenceArray>> arrays;
    std::vector<FormulaExpr> call_args;
    for (size_t i = 0; i < args.size(); ++i) {
        if ((per_reference && !maps_argument(name, i)) || !may_be_reference_array(args[i])) continue;
        auto refs = reference_array(args[i], cells);
        if (!refs) continue;
        if (call_args.empty()) {
            call_args.reserve(args.size());
            for (const FormulaExpr& a : args) call_args.push_back(a.clone());
        }
        if (refs->many) arrays.emplace_back(i, std::move(*refs));
        else call_args[i] = std::move(refs->refs.front());
    }
    if (arrays.empty()) {
        // No argument is many references: the call is made as usual, with the arguments whose
        // values were read here.
        over.args = std::move(call_args);
        return over;
    }
    if (!per_reference) {
        // Read as the union of the references.
        for (auto& [i, refs] : arrays) call_args[i] = FormulaExpr::make_call(std::string(ast::kReferenceUnion), std::move(refs.refs));
        KV_ASSIGN(v, impl(name, call_args, cells));
        over.result = std::move(v);
        return over;
    }
    // One result per reference; several such arguments go element by element and must agree
    // in their rows and columns.
    const uint64_t rows = arrays[0].second.rows, cols = arrays[0].second.cols;
    for (const auto& [i, refs] : arrays) {
        if (refs.rows != rows || refs.cols != cols) {
            over.result = Variant::error(ExcelError::Value);
            return over;
        }
    }
    VariantList out;
    out.reserve(static_cast<size_t>(rows * cols));
    for (size_t k = 0; k < arrays[0].second.refs.size(); ++k) {
        for (auto& [i, refs] : arrays) call_args[i] = std::move(refs.refs[k]);
        KV_ASSIGN(v, workbook::as_error_value(impl(name, call_args, cells)));
        if (v.is_array()) v = v.as_array().empty() ? Variant::error(ExcelError::Value) : Variant(v.as_array()[0]);
        out.push_back(std::move(v));
    }
    over.result = Variant::array(std::move(out), rows, cols);
    return over;
}

}  // namespace korvane::formula::functions
