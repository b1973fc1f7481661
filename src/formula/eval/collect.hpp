// How worksheet-function arguments become lists: values of one argument (a range cell by cell,
// an OFFSET call through its block, an array through its elements), of an argument list, and
// the three numeric collectors. Also the visiting form, which folds over a range without
// building its list.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"
#include "types/variant.hpp"

namespace korvane::formula::eval {

using ast::FormulaExpr;
using types::ExcelError;
using types::Variant;
using types::VariantList;

inline constexpr uint64_t kMaxCollectedCells = 1'000'000;

// The block a range reference covers, corners ordered; "Range too large ({} cells); maximum
// is 1,000,000" above the limit. The sheet prefix is not consulted.
Result<CellBlock> range_block(const FormulaExpr& range);

// The block of a range reference as evaluation reads it: a whole-column reference ("A:C")
// stops at the last row that holds a stored cell in any column within its rows (at least its
// first row), so that folds over it visit only stored cells and two whole columns of one sheet
// give blocks of one height; everything else as range_block.
Result<CellBlock> range_block(const FormulaExpr& range, const CellSource& cells);

// Whether the node is a call named OFFSET in any letter case.
bool is_offset_call(const FormulaExpr& expr) noexcept;

Result<VariantList> collect_values(const FormulaExpr& expr, const CellSource& cells);
Result<VariantList> collect_all(std::span<const FormulaExpr> args, const CellSource& cells);

// Visitor of collected values; returns false to stop.
using ValueVisitor = FunctionRef<bool(const Variant&)>;
struct VisitOutcome {
    bool stopped = false;       // the visitor returned false
    uint64_t absent_cells = 0;  // cells of a range that hold nothing and were not visited
};
// The values collect_values would give, in the same order, except that the cells of a range
// that hold nothing are not visited but counted (the SUM and criteria families skip or count
// them without a list). Failures are those of collect_values.
Result<VisitOutcome> visit_values(const FormulaExpr& expr, const CellSource& cells, ValueVisitor visit);

// The statistics rule: numbers only (Integer, Float), from ranges and direct arguments alike;
// "{name}: error argument" for a NaN or an Error value, "{name}: no numeric values" for none.
Result<std::vector<double>> numeric_args(std::span<const FormulaExpr> args, const CellSource& cells, std::string_view name);

// The SUM-family rule; a failure of its own reading gives #VALUE!, the first Error value met
// is the result.
std::expected<std::vector<double>, ExcelError> collect_direct_numeric_args(std::span<const FormulaExpr> args,
                                                                           const CellSource& cells);

// An Array's elements, a VbaArray's elements (row-major), or the value alone.
VariantList variant_values(const Variant& v);
// Each element replaced by variant_values of it (one level).
VariantList flatten_variant_values(const VariantList& values);
// Each Array element replaced by its elements (one level); VbaArrays stay whole.
VariantList flatten_array_vals(const VariantList& values);

// Integer and Float as numbers, nothing for every other kind.
std::optional<double> as_f64(const Variant& v) noexcept;
std::vector<double> as_f64_list(std::span<const Variant> values);
std::vector<double> as_f64_list(VariantList&& values);

// Bijective base-26 column letters (1 A, 27 AA, 0 the empty text).
std::string col_to_letter(uint32_t n);

}  // namespace korvane::formula::eval
