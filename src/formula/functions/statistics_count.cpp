// Counting, averaging and extremes: COUNT, COUNTA, COUNTBLANK, AVERAGE, AVERAGEA, MAX, MIN,
// MAXA and MINA. Ranges are folded cell by cell without building their lists.
#include <array>
#include <cmath>
#include <initializer_list>
#include <optional>

#include "base/result.hpp"
#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/range_span.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/math_sum.hpp"
#include "formula/functions/registry.hpp"
#include "formula/workbook/failure_values.hpp"
#include "types/vba_array.hpp"

namespace korvane::formula::functions {

namespace {

using eval::CellSource;
using eval::FormulaExpr;
using types::ExcelError;
using types::Variant;
using types::VariantList;
using Args = std::span<const FormulaExpr>;


// What one value adds to COUNT: numbers and dates 1; array elements that are numbers or dates
// 1 each; typed text when it reads as a number, and typed Booleans, 1.
int64_t count_value(const Variant& v, bool typed) {
    if (v.is_number()) return 1;
    if (v.is_array() || v.is_vba_array()) {
        int64_t n = 0;
        for (const Variant& e : v.is_array() ? v.as_array() : v.as_vba_array().elements) n += e.is_number() ? 1 : 0;
        return n;
    }
    if (typed && v.is_boolean()) return 1;
    if (typed && v.is_str()) return eval::number_from_text(v.as_str()) ? 1 : 0;
    return 0;
}

// What a range cell adds to a count, looked up by its tag: 1 or 0, or kArrayCell for the
// kinds that count by their elements. One load a cell and no branch: a long column is then
// counted at the speed its cells are read.
using TagCounts = std::array<uint8_t, 256>;
constexpr uint8_t kArrayCell = 0x80;

constexpr TagCounts tag_counts(std::initializer_list<types::Tag> counted) {
    TagCounts t{};
    for (types::Tag tag : counted) t[uint8_t(tag)] = 1;
    t[uint8_t(types::Tag::Array)] = kArrayCell;
    t[uint8_t(types::Tag::VbaArray)] = kArrayCell;
    return t;
}

// Counts a range's stored values in runs by `counts`; a run that holds an array is counted
// again by `count_one(value)`, the whole rule. Failures are those of range_block.
template <class CountOne>
Result<int64_t> count_range(const FormulaExpr& range, const CellSource& cells, const TagCounts& counts, CountOne count_one) {
    KV_ASSIGN(block, eval::range_block(range, cells));
    int64_t count = 0;
    const uint8_t integers = counts[uint8_t(types::Tag::Integer)], floats = counts[uint8_t(types::Tag::Float)];
    cells.visit_runs(block, [&](const eval::CellRun& run) {
        // A packed run holds Integers and Floats alone: counted without reading it.
        if (run.numbers && integers == floats) {
            count += int64_t(integers & 1u) * run.count;
            return true;
        }
        uint32_t n = 0;
        uint8_t marks = 0;
        eval::for_each_in_run<eval::ReadAhead::Yes>(run, [&](const Variant& v) {
            const uint8_t c = counts[uint8_t(v.tag())];
            n += c & 1u;
            marks |= c;
            return true;
        });
        if (marks & kArrayCell) [[unlikely]] {
            int64_t slow = 0;
            eval::for_each_in_run(run, [&](const Variant& v) {
                slow += count_one(v);
                return true;
            });
            count += slow;
        } else {
            count += n;
        }
        return true;
    });
    return count;
}

// What COUNTA adds for one value.
int64_t counta_value(const Variant& v) {
    if (v.is_array() || v.is_vba_array()) [[unlikely]] {
        int64_t n = 0;
        for (const Variant& e : eval::variant_values(v)) n += e.is_empty() ? 0 : 1;
        return n;
    }
    return v.is_empty() ? 0 : 1;
}

Result<Variant> func_count(std::string_view, Args args, const CellSource& cells) {
    int64_t count = 0;
    for (const FormulaExpr& a : args) {
        if (a.kind == ast::ExprKind::RangeRef) {
            static constexpr TagCounts kCount = tag_counts({types::Tag::Integer, types::Tag::Float, types::Tag::Date});
            KV_ASSIGN(n, count_range(a, cells, kCount, [](const Variant& v) { return count_value(v, false); }));
            count += n;
            continue;
        }
        if (eval::is_reference_argument(a)) {
            // A reference's cells count when they hold numbers or dates: a text or a logical
            // value in a cell is not counted, however the reference is written (COUNT(A7),
            // COUNT(INDEX(A1:A7, 3))); only a typed argument is converted (COUNT("5") is 1).
            // Read through visit_values, which reads the block OFFSET, INDEX or INDIRECT builds
            // as the range it designates (COUNT(INDIRECT("A:A")) counts the column's numbers).
            auto outcome = eval::visit_values(a, cells, [&](const Variant& v) {
                count += count_value(v, false);
                return true;
            });
            // A reference that names no cells (INDIRECT("bad")) is an error value, which counts
            // nothing; a failure that ends the recalculation (a limit) still ends it.
            if (!outcome) KV_TRY(workbook::as_error_value(fail(std::move(outcome.error()))));
            continue;
        }
        // An argument that fails to evaluate is the error value a cell would show for it, and
        // an error value counts nothing: COUNT(1, "a"+1) is 1, as spreadsheets count it. A
        // failure that ends the recalculation (a limit) still ends it.
        auto v = workbook::as_error_value(eval::evaluate(a, cells));
        if (!v) return fail(std::move(v.error()));
        count += count_value(*v, true);
    }
    return Variant::integer(count);
}

// Counts without building the argument's list: a range's absent cells are Empty and not
// counted, everything else as COUNTA counts collected values.
Result<Variant> func_counta(std::string_view, Args args, const CellSource& cells) {
    int64_t count = 0;
    for (const FormulaExpr& a : args) {
        if (a.kind == ast::ExprKind::RangeRef) {
            static constexpr TagCounts kCountA = tag_counts({types::Tag::Integer, types::Tag::Float, types::Tag::Str, types::Tag::Boolean,
                                                               types::Tag::Date, types::Tag::Error, types::Tag::Null, types::Tag::Record});
            KV_ASSIGN(n, count_range(a, cells, kCountA, [](const Variant& v) { return counta_value(v); }));
            count += n;
            continue;
        }
        int64_t here = 0;
        auto outcome = eval::visit_values(a, cells, [&](const Variant& v) {
            here += counta_value(v);
            return true;
        });
        if (outcome) {
            count += here;
            continue;
        }
        // An argument that fails is the error value a cell would show for it, and COUNTA counts
        // an error value as one: COUNTA(INDIRECT("bad")) and COUNTA("a"+1) are 1, as
        // spreadsheets count them. A failure that ends the recalculation, and a reference that
        // names cells it cannot read (a block too large), still end the formula: counting them
        // would hide cells unread.
        auto shown = workbook::as_error_value(fail(outcome.error()));
        const bool unread = eval::is_reference_argument(a) && !(shown && shown->is_error() && shown->as_error() == ExcelError::Ref);
        if (!shown || unread) return fail(std::move(outcome.error()));
        count += 1;
    }
    return Variant::integer(count);
}

bool is_blank(const Variant& v) { return v.is_empty() || (v.is_str() && v.as_str().empty()); }

// Empty values and empty texts. A whole-column or whole-row reference is read over its stored
// cells, and every cell of it that holds nothing counts, up to the sheet's edge.
Result<Variant> func_countblank(std::string_view, Args args, const CellSource& cells) {
    int64_t count = 0;
    for (const FormulaExpr& a : args) {
        KV_ASSIGN(deleted, deleted_reference(a, cells));
        if (deleted) return std::move(*deleted);
    }
    for (const FormulaExpr& a : args) {
        auto outcome = eval::visit_values(a, cells, [&](const Variant& v) {
            count += is_blank(v) ? 1 : 0;
            return true;
        });
        if (!outcome) return fail(std::move(outcome.error()));
        count += static_cast<int64_t>(outcome->absent_cells);
        if (a.kind == ast::ExprKind::RangeRef && a.extent != ast::RefExtent::Cells) {
            // The cells past the last stored row (column) hold nothing.
            auto read = eval::range_block(a, cells);
            if (read) count += static_cast<int64_t>(eval::written_block(a).area() - read->area());
        }
    }
    return Variant::integer(count);
}

// The SUM-family numbers (visit_direct_numbers) summed from -0 and counted. A range is folded
// straight from its runs by fold_block_numbers, SUM's loop.
Result<Variant> func_average(std::string_view, Args args, const CellSource& cells) {
    eval::NumberFold fold{-0.0};
    for (const FormulaExpr& a : args) {
        if (a.kind != ast::ExprKind::RangeRef) {
            if (auto error = eval::visit_direct_numbers(Args(&a, 1), cells, [&](std::span<const double> xs) {
                    eval::NumberFold f = fold;
                    for (double d : xs) f.add(d);
                    fold = f;
                }))
                return Variant::error(*error);
            continue;
        }
        // As visit_direct_numbers reads a range: a failure to read it is #VALUE!, the first
        // Error cell is the result, every other cell that is not a number is skipped. The
        // range is folded by SUM's own loop.
        auto block = eval::range_block(a, cells);
        if (!block) return Variant::error(ExcelError::Value);
        if (auto error = eval::fold_block_numbers(cells, *block, fold)) return Variant::error(*error);
    }
    if (fold.count == 0) return Variant::error(ExcelError::DivZero);
    return Variant::float_(fold.sum() / static_cast<double>(fold.count));
}

Result<Variant> func_averagea(std::string_view, Args args, const CellSource& cells) {
    auto values = eval::collect_a_values(args, cells);
    if (!values) return Variant::error(values.error());
    // Nothing to average is #DIV/0!, as AVERAGE gives it.
    if (values->empty()) return Variant::error(ExcelError::DivZero);
    double sum = -0.0;
    for (double d : *values) sum += d;
    return Variant::float_(sum / static_cast<double>(values->size()));
}

// The running extreme of a fold: starts at the first number; a NaN never replaces a number.
struct Extreme {
    bool largest;
    std::optional<double> value;
    void take(double d) {
        if (!value || std::isnan(*value)) {
            value = d;
        } else if (!std::isnan(d) && (largest ? d > *value : d < *value)) {
            value = d;
        }
    }
    // No number taken is 0, as every spreadsheet answers.
    Variant result() const { return value ? eval::number_value(*value) : Variant::integer(0); }
};

Result<Variant> func_max_min(std::string_view name, Args args, const CellSource& cells) {
    Extreme extreme{name == "MAX", std::nullopt};
    if (auto error = eval::visit_direct_numbers(args, cells, [&](std::span<const double> xs) {
            for (double d : xs) extreme.take(d);
        }))
        return Variant::error(*error);
    return extreme.result();
}

Result<Variant> func_maxa_mina(std::string_view name, Args args, const CellSource& cells) {
    auto values = eval::collect_a_values(args, cells);
    if (!values) return Variant::error(values.error());
    Extreme extreme{name == "MAXA", std::nullopt};
    for (double d : *values) extreme.take(d);
    return extreme.result();
}

}  // namespace

void install_statistics_count_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"COUNT", 0, kAnyCount, func_count, vba(VbaForm::Count)},
        {"COUNTA", 0, kAnyCount, func_counta, vba(VbaForm::CountA)},
        {"COUNTBLANK", 0, kAnyCount, func_countblank, vba(VbaForm::CountBlank)},
        {"AVERAGE", 0, kAnyCount, func_average, vba(VbaForm::Average)},
        {"AVERAGEA", 0, kAnyCount, func_averagea},
        {"MAX", 0, kAnyCount, func_max_min, vba(VbaForm::Max)},
        {"MIN", 0, kAnyCount, func_max_min, vba(VbaForm::Min)},
        {"MAXA", 0, kAnyCount, func_maxa_mina},
        {"MINA", 0, kAnyCount, func_maxa_mina},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
