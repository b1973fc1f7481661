// Spill shapes: an array value carries its own rows and columns (the range, array constant,
// operator or array function that made it set them), so the rectangle it spills into is the
// value's shape. Nothing is evaluated again and no rule about the formula's functions is
// needed: whatever computed the array already knew its layout.
#include "model/recalc.hpp"

namespace korvane::model {

std::optional<std::pair<uint64_t, uint64_t>> formula_spill_shape(const FormulaExpr&, const formula::eval::CellSource&,
                                                                 const Variant& value, const SheetCellsLookup&) {
    if (!value.is_array()) return std::nullopt;
    return std::pair<uint64_t, uint64_t>{value.array_rows(), value.array_cols()};
}

}  // namespace korvane::model
