// The value gathering of SUBTOTAL and AGGREGATE, which leaves out cells that are themselves
// subtotals so that nested subtotals are not counted twice.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"
#include "types/variant.hpp"

namespace korvane::formula::eval {

// Whether a stored formula text computes a SUBTOTAL or an AGGREGATE: white space removed and
// the text upper-cased, leading "=" signs and an "_XLFN." prefix dropped (texts read from files
// carry neither the sign nor the plain name), it begins with "SUBTOTAL(" or "AGGREGATE(".
bool is_nested_aggregate_formula(std::string_view formula);

// Which cells of hidden rows (CellSource::row_hidden) the gathering leaves out of the cell and
// range references it reads: none, those of rows a filter hides, or those of every hidden row.
enum class HiddenRows : uint8_t { Kept, FilteredLeftOut, AllLeftOut };

// The values of the arguments in order; with skip_nested, range cells holding a nested
// aggregate and arguments that are SUBTOTAL or AGGREGATE calls are left out; cells of hidden
// rows are left out as `hidden` says.
Result<types::VariantList> collect_aggregate_values(std::span<const ast::FormulaExpr> args, const CellSource& cells,
                                                    bool skip_nested, HiddenRows hidden = HiddenRows::Kept);

}  // namespace korvane::formula::eval
