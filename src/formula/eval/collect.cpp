#include "formula/eval/collect.hpp"

#include <cmath>

#include "formula/eval/evaluator.hpp"
#include "formula/eval/offset.hpp"
#include "formula/eval/range_span.hpp"
#include "formula/eval/value_rules.hpp"
#include "types/excel_error.hpp"
#include "types/vba_array.hpp"

namespace korvane::formula::eval {

using ast::ExprKind;

Result<CellBlock> range_block(const FormulaExpr& range) {
    const CellBlock block = CellBlock::spanning(range.start.row, range.start.col, range.end.row, range.end.col);
    const uint64_t count = block.area();
    if (count > kMaxCollectedCells) return fail("Range too large (" + std::to_string(count) + " cells); maximum is 1,000,000");
    return block;
}

CellBlock written_block(const FormulaExpr& range) noexcept {
    return CellBlock::spanning(range.start.row, range.start.col, range.end.row, range.end.col);
}

Result<CellBlock> range_block(const FormulaExpr& range, const CellSource& cells) {
    if (range.extent == ast::RefExtent::Cells) return range_block(range);
    CellBlock block = written_block(range);
    if (range.extent == ast::RefExtent::Columns) {
        const uint32_t last = cells.last_stored_row(block.top, block.bottom);
        block.bottom = last > block.top ? last : block.top;
    } else {
        // Whole rows: up to the rightmost stored cell of those rows.
        uint32_t last = 0;
        cells.visit_block(block, [&](uint32_t, uint32_t c, const Variant&) {
            last = c > last ? c : last;
            return true;
        });
        block.right = last > block.left ? last : block.left;
    }
    const uint64_t count = block.area();
    if (count > kMaxCollectedCells) return fail("Range too large (" + std::to_string(count) + " cells); maximum is 1,000,000");
    return block;
}

bool is_offset_call(const FormulaExpr& expr) noexcept {
    return expr.kind == ExprKind::Call && expr.name().size() == 6 && text_eq_ascii_ci(expr.name(), "OFFSET");
}

namespace {

void append_elements(VariantList& out, Variant&& v) {
    if (v.is_array()) {
        VariantList& items = v.as_array();
        out.insert(out.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    } else if (v.is_vba_array()) {
        VariantList& items = v.as_vba_array().elements;
        out.insert(out.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    } else {
        out.push_back(std::move(v));
    }
}

Status collect_into(VariantList& out, const FormulaExpr& expr, const CellSource& cells) {
    if (expr.kind == ExprKind::RangeSpan && !expr.has_sheet_ref) {
        KV_ASSIGN(range, resolve_range_span(expr, cells));
        return collect_into(out, range, cells);
    }
    if (expr.kind == ExprKind::RangeRef) {
        auto block = range_block(expr, cells);
        if (!block) return fail(std::move(block.error()));
        const size_t base = out.size();
        const uint64_t cols = block->cols();
        out.resize(base + block->area());
        cells.visit_runs(*block, [&](const CellRun& run) {
            Variant* to = out.data() + base + (uint64_t(run.row) - block->top) * cols + (run.col - block->left);
            for_each_in_run(run, [&](const Variant& v) {
                *to++ = v;
                return true;
            });
            return true;
        });
        return {};
    }
    if (expr.is_area_list()) {
        // The areas of a run of sheets or of a union, one after the other.
        for (const FormulaExpr& area : expr.children) KV_TRY(collect_into(out, area, cells));
        return {};
    }
    if (is_offset_call(expr) && expr.children.size() >= 3) {
        auto values = offset_values(expr.children, cells);
        if (!values) return fail(std::move(values.error()));
        if (out.empty()) {
            out = std::move(*values);
        } else {
            out.insert(out.end(), std::make_move_iterator(values->begin()), std::make_move_iterator(values->end()));
        }
        return {};
    }
    auto v = evaluate(expr, cells);
    if (!v) return fail(std::move(v.error()));
    append_elements(out, std::move(*v));
    return {};
}

}  // namespace

Result<VariantList> collect_values(const FormulaExpr& expr, const CellSource& cells) {
    VariantList out;
    if (auto st = collect_into(out, expr, cells); !st) return fail(std::move(st.error()));
    return out;
}

Result<VariantList> collect_all(std::span<const FormulaExpr> args, const CellSource& cells) {
    VariantList out;
    for (const FormulaExpr& a : args)
        if (auto st = collect_into(out, a, cells); !st) return fail(std::move(st.error()));
    return out;
}

namespace detail {

Result<VisitOutcome> visit_collected_values(const FormulaExpr& expr, const CellSource& cells, ValueVisitor visit) {
    // A block that OFFSET, INDEX or INDIRECT builds is read as the range it designates, as a
    // written one is: COUNTA(INDIRECT("A:A")) folds over the column's stored cells instead of
    // gathering a million values.
    if (expr.kind == ast::ExprKind::Call && !expr.has_sheet_ref &&
        (is_offset_call(expr) || expr.name() == "INDEX" || expr.name() == "INDIRECT")) {
        // A call that fails here (INDIRECT of a text naming no cell) would fail again when
        // evaluated; the cell it builds, or the error value it gives, is read without
        // evaluating it again.
        KV_ASSIGN(built, built_reference(expr, cells));
        if (built) return visit_values(*built, cells, visit);
    }
    VisitOutcome outcome;
    auto values = collect_values(expr, cells);
    if (!values) return fail(std::move(values.error()));
    for (const Variant& v : *values) {
        if (!visit(v)) {
            outcome.stopped = true;
            break;
        }
    }
    return outcome;
}

bool is_typed_argument(const FormulaExpr& expr) { return !is_reference_argument(expr); }

Result<VisitOutcome> visit_typed_argument(const FormulaExpr& expr, const CellSource& cells, ValueVisitor visit) {
    auto v = evaluate(expr, cells);
    if (!v) return fail(std::move(v.error()));
    VisitOutcome outcome;
    if (v->is_str() || v->is_boolean()) {
        KV_ASSIGN(d, to_float(*v));
        outcome.stopped = !visit(number_value(d));
        return outcome;
    }
    if (!v->is_array() && !v->is_vba_array()) {
        outcome.stopped = !visit(*v);
        return outcome;
    }
    for (const Variant& e : elements_of(*v)) {
        if (!visit(e)) {
            outcome.stopped = true;
            break;
        }
    }
    return outcome;
}

const VariantList& elements_of(const Variant& array) {
    return array.is_array() ? array.as_array() : array.as_vba_array().elements;
}

bool direct_numbers_of(const FormulaExpr& a, const CellSource& cells, FunctionRef<void(double)> take,
                       std::optional<ExcelError>& error) {
    // Numbers (dates as their serials) kept, the first Error ends the walk, everything else
    // skipped.
    auto keep = [&](const Variant& v) {
        if (v.is_number()) {
            take(v.number_unchecked());
        } else if (v.is_error()) {
            error = v.as_error();
            return false;
        }
        return true;
    };
    // A written cell, the range operator and OFFSET are read as their cells: a text, a logical
    // value or a blank there is skipped (SUM(A1) over the text 5 is 0, AVERAGE(A1) over a blank
    // has no number), an array a cell holds gives its elements.
    if (a.kind == ExprKind::CellRef || a.kind == ExprKind::RangeSpan || is_offset_call(a) ||
        a.is_area_list()) {
        auto r = visit_flat_values(a, cells, keep);
        // An OFFSET whose anchor a row or column deletion took (OFFSET(#REF!, 1, 0)) gives that
        // error value, as evaluating it gives; its other failures abort the formula.
        if (!r && is_offset_call(a) && !a.children.empty() && a.children[0].kind == ExprKind::Error &&
            r.error().is(FailureCode::Worksheet))
            error = static_cast<ExcelError>(r.error().detail);
        return r && !error;
    }
    // The reference INDEX or INDIRECT builds is read as its cells, as a written one is: a text
    // in them is skipped (SUM(INDEX(A1:C9, 2, 2)) over a text is 0), not converted.
    if (a.kind == ast::ExprKind::Call && (a.name() == "INDEX" || a.name() == "INDIRECT")) {
        auto built = built_reference(a, cells);
        if (!built) {
            // A text that names no cell (SUM(INDIRECT("bad"))) is the error its cell shows.
            if (built.error().is(FailureCode::Worksheet)) error = static_cast<ExcelError>(built.error().detail);
            return false;
        }
        if (*built) {
            auto r = visit_values(**built, cells, keep);
            return r && !error;
        }
    }
    auto v = evaluate(a, cells);
    if (!v) {
        // An argument whose failure a cell shows as a worksheet error gives that error, as
        // the argument in a cell of its own would: SUM(ODD(A1)) over #N/A is #N/A,
        // SUM(MOD(1, 0)) #DIV/0!. Any other failure is #VALUE!.
        if (v.error().is(FailureCode::Worksheet) && v.error().detail >= 0 && v.error().detail < types::kExcelErrorCount)
            error = static_cast<ExcelError>(v.error().detail);
        return false;
    }
    if (v->is_array() || v->is_vba_array()) {
        for (const Variant& e : elements_of(*v))
            if (!keep(e)) return false;
        return true;
    }
    if (v->is_error()) {
        error = v->as_error();
        return false;
    }
    auto d = to_float_opt(*v);
    if (!d) return false;
    take(*d);
    return true;
}

}  // namespace detail

Result<std::vector<double>> numeric_args(std::span<const FormulaExpr> args, const CellSource& cells, std::string_view name,
                                         ExcelError none) {
    std::vector<double> out;
    std::optional<ExcelError> error;
    // Every argument is read (a reading failure comes first); the first error value met is
    // remembered.
    for (const FormulaExpr& a : args) {
        auto outcome = visit_statistic_values(a, cells, CellArrays::Whole, [&](const Variant& v) {
            if (error) return false;
            if (v.is_number()) {
                out.push_back(v.number_unchecked());
            } else if (v.is_error()) {
                error = v.as_error();
                return false;
            }
            return true;
        });
        if (!outcome) return fail(std::move(outcome.error()));
    }
    // An error among the inputs makes the statistic meaningless: reported like a NaN, and
    // shown as that error.
    if (error) return types::fail_error(*error, std::string(name) + ": error argument");
    for (double d : out)
        if (std::isnan(d)) return types::fail_error(ExcelError::Num, std::string(name) + ": error argument");
    if (out.empty()) return types::fail_error(none, std::string(name) + ": no numeric values");
    return out;
}

std::expected<std::vector<double>, ExcelError> collect_direct_numeric_args(std::span<const FormulaExpr> args,
                                                                           const CellSource& cells) {
    std::vector<double> out;
    if (auto error = visit_direct_numbers(args, cells, [&](std::span<const double> xs) { out.insert(out.end(), xs.begin(), xs.end()); }))
        return std::unexpected(*error);
    return out;
}

VariantList variant_values(const Variant& v) {
    if (v.is_array()) return v.as_array();
    if (v.is_vba_array()) return v.as_vba_array().elements;
    return VariantList{v};
}

VariantList flatten_variant_values(const VariantList& values) {
    VariantList out;
    out.reserve(values.size());
    for (const Variant& v : values) {
        if (v.is_array()) {
            out.insert(out.end(), v.as_array().begin(), v.as_array().end());
        } else if (v.is_vba_array()) {
            out.insert(out.end(), v.as_vba_array().elements.begin(), v.as_vba_array().elements.end());
        } else {
            out.push_back(v);
        }
    }
    return out;
}

VariantList flatten_array_vals(const VariantList& values) {
    VariantList out;
    out.reserve(values.size());
    for (const Variant& v : values) {
        if (v.is_array()) {
            out.insert(out.end(), v.as_array().begin(), v.as_array().end());
        } else {
            out.push_back(v);
        }
    }
    return out;
}

Result<std::vector<double>> collect_numbers(const FormulaExpr& expr, const CellSource& cells) {
    std::vector<double> out;
    auto outcome = visit_flat_values(expr, cells, [&](const Variant& v) {
        if (v.is_number()) out.push_back(v.number_unchecked());
        return true;
    });
    if (!outcome) return fail(std::move(outcome.error()));
    return out;
}

std::optional<ExcelError> append_a_value(const Variant& v, std::vector<double>& out) {
    // Arrays nest; an explicit stack keeps the walk off the native stack.
    struct Frame {
        const VariantList* items;
        size_t next;
    };
    std::vector<Frame> stack;
    const Variant* current = &v;
    while (true) {
        if (current) {
            switch (current->tag()) {
                case types::Tag::Integer: out.push_back(static_cast<double>(current->as_integer())); break;
                case types::Tag::Float: out.push_back(current->as_float()); break;
                case types::Tag::Date: out.push_back(current->as_date_serial()); break;
                case types::Tag::Str: {
                    auto d = number_from_text(current->as_str());
                    out.push_back(d ? *d : 0.0);
                    break;
                }
                case types::Tag::Boolean: out.push_back(current->as_boolean() ? 1.0 : 0.0); break;
                case types::Tag::Error: return current->as_error();
                case types::Tag::Array: stack.push_back({&current->as_array(), 0}); break;
                case types::Tag::VbaArray: stack.push_back({&current->as_vba_array().elements, 0}); break;
                default: break;  // Empty, Null, Record
            }
            current = nullptr;
        }
        while (!stack.empty() && stack.back().next == stack.back().items->size()) stack.pop_back();
        if (stack.empty()) return std::nullopt;
        current = &(*stack.back().items)[stack.back().next++];
    }
}

std::expected<std::vector<double>, ExcelError> collect_a_values(std::span<const FormulaExpr> args, const CellSource& cells) {
    std::vector<double> out;
    std::optional<ExcelError> error;
    for (const FormulaExpr& a : args) {
        // A text in a referenced cell or in an array counts 0, a number written as text too
        // (MAXA over a column holding "7" is not 7, nor MAXA({2,"7"})); a single text given
        // directly counts its number.
        const bool referenced = a.kind == ast::ExprKind::RangeRef || a.kind == ast::ExprKind::CellRef ||
                                a.kind == ast::ExprKind::RangeSpan || a.is_area_list() ||
                                (a.kind == ast::ExprKind::Call && (is_offset_call(a) || a.name() == "INDEX" ||
                                                                   a.name() == "INDIRECT"));
        if (!referenced) {
            auto v = evaluate(a, cells);
            if (!v) return std::unexpected(ExcelError::Value);
            if (v->is_array() || v->is_vba_array()) {
                for (const Variant& e : detail::elements_of(*v)) {
                    if (e.is_str()) {
                        out.push_back(0.0);
                        continue;
                    }
                    error = append_a_value(e, out);
                    if (error) return std::unexpected(*error);
                }
                continue;
            }
            // A text typed as the argument counts only as the number it reads as: any other
            // text is #VALUE! (AVERAGEA(1, "abc")), as spreadsheets answer.
            if (v->is_str() && !number_from_text(v->as_str())) return std::unexpected(ExcelError::Value);
            error = append_a_value(*v, out);
            if (error) return std::unexpected(*error);
            continue;
        }
        auto outcome = visit_values(a, cells, [&](const Variant& v) {
            if (referenced && v.is_str()) {
                out.push_back(0.0);
                return true;
            }
            error = append_a_value(v, out);
            return !error;
        });
        if (!outcome) return std::unexpected(ExcelError::Value);
        if (error) return std::unexpected(*error);
    }
    return out;
}

PairedLists pair_numbers(const VariantList& first, const VariantList& second) {
    if (first.size() != second.size()) throw InternalFailure("pair_numbers: lists of different lengths");
    PairedLists out;
    for (size_t i = 0; i < first.size(); ++i) {
        auto x = as_f64(first[i]), y = as_f64(second[i]);
        if (x && y) {
            out.first.push_back(*x);
            out.second.push_back(*y);
        }
    }
    return out;
}

namespace {

// The position of each stored cell of a block in its row-major order, handed to put(position,
// value) with the values of a run in a plain loop; put returns false to stop.
template <class F>
void visit_block_positions(const CellSource& cells, const CellBlock& block, F&& put) {
    const uint64_t cols = block.cols();
    cells.visit_runs(block, [&](const CellRun& run) {
        uint64_t j = (uint64_t(run.row) - block.top) * cols + (run.col - block.left);
        return for_each_in_run<ReadAhead::Yes>(run, [&](const Variant& v) { return put(j++, v); });
    });
}

// pair_numbers over two range arguments of one area, without their value lists: the first
// range's numbers are read by position (with a mark for each), then the second range's cells
// meet them in position order, and each position holding a number in both is moved down to
// the next free place of the pair lists. False when an argument is not a range, cannot be
// read, the areas differ, or a cell holds an array, whose elements would shift the positions
// (the list path then answers).
bool pair_range_numbers(const FormulaExpr& a, const FormulaExpr& b, const CellSource& cells, PairedLists& out) {
    if (a.kind != ExprKind::RangeRef || b.kind != ExprKind::RangeRef) return false;
    auto first_block = range_block(a, cells);
    auto second_block = range_block(b, cells);
    if (!first_block || !second_block || first_block->area() != second_block->area()) return false;
    const uint64_t n = first_block->area();
    bool nested = false;
    auto numbers = [&](const CellBlock& block, std::vector<double>& values) {
        std::vector<uint8_t> numeric(block.area(), 0);
        values.resize(block.area());
        visit_block_positions(cells, block, [&](uint64_t j, const Variant& v) {
            if (v.is_number()) [[likely]] {
                values[j] = v.number_unchecked();
                numeric[j] = 1;
            } else if (v.is_array() || v.is_vba_array()) {
                nested = true;
                return false;
            }
            return true;
        });
        return numeric;
    };
    const std::vector<uint8_t> first_numeric = numbers(*first_block, out.first);
    if (nested) return false;
    out.second.resize(n);
    double* const xs = out.first.data();
    double* const ys = out.second.data();
    const uint8_t* const xn = first_numeric.data();
    size_t k = 0;
    visit_block_positions(cells, *second_block, [&](uint64_t j, const Variant& v) {
        if (v.is_number()) [[likely]] {
            // k <= j: the move never overwrites a number still to come.
            xs[k] = xs[j];
            ys[k] = v.number_unchecked();
            k += xn[j];
        } else if (v.is_array() || v.is_vba_array()) {
            nested = true;
            return false;
        }
        return true;
    });
    if (nested) return false;
    out.first.resize(k);
    out.second.resize(k);
    return true;
}

}  // namespace

Result<PairedLists> collect_paired(std::span<const FormulaExpr> args, const CellSource& cells, std::string_view name) {
    if (args.size() != 2) return fail(std::string(name) + " requires 2 arguments");
    PairedLists out;
    if (!pair_range_numbers(args[0], args[1], cells, out)) {
        auto first = collect_values(args[0], cells);
        if (!first) return fail(std::move(first.error()));
        auto second = collect_values(args[1], cells);
        if (!second) return fail(std::move(second.error()));
        const VariantList xs = flatten_variant_values(*first), ys = flatten_variant_values(*second);
        // Shown as a spreadsheet shows them: lists of different lengths #N/A, whatever they
        // hold (a header text in one range does not make A1:A10 and B2:B10 pair), no pair
        // #DIV/0!.
        if (xs.size() != ys.size())
            return types::fail_error(ExcelError::NA, std::string(name) + ": arrays must have equal length");
        out = pair_numbers(xs, ys);
    }
    if (out.first.empty()) return types::fail_error(ExcelError::DivZero, std::string(name) + ": arrays must have equal length");
    return out;
}

std::optional<double> as_f64(const Variant& v) noexcept {
    if (v.is_number()) return v.number_unchecked();
    return std::nullopt;
}

std::vector<double> as_f64_list(std::span<const Variant> values) {
    std::vector<double> out;
    out.reserve(values.size());
    for (const Variant& v : values)
        if (auto d = as_f64(v)) out.push_back(*d);
    return out;
}

std::vector<double> as_f64_list(VariantList&& values) {
    VariantList taken = std::move(values);
    return as_f64_list(std::span<const Variant>(taken));
}

std::string col_to_letter(uint32_t n) { return types::col_letters(n); }

bool block_holds_formula(const CellSource& cells, const CellBlock& block) {
    if (auto held = cells.holds_formula_in(block)) return *held;
    bool found = false;
    cells.visit_block(block, [&](uint32_t r, uint32_t c, const Variant&) {
        if (cells.formula_at(r, c) != nullptr) found = true;
        return !found;
    });
    return found;
}

}  // namespace korvane::formula::eval
