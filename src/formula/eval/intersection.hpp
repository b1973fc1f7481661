// Implicit intersection: how a legacy formula (a file's formula stored without array flags, a
// macro's Range.Formula) and the @ operator read a range where one value is wanted.
//
// A range in a place that takes one value (the whole formula, an operand of an operator, an
// argument of a function of single values such as EXP or FLOOR, the value a lookup seeks, IF's
// condition and branches) means the one cell of the range in the formula's own row (a range of
// one column), its own column (a range of one row), or both (a block); #VALUE! when the
// formula's cell lies outside the range's rows or columns. An argument of a function that reads
// ranges or arrays (SUM, INDEX, SUMPRODUCT, MATCH's lookup range, ROW) reads the whole range
// as a dynamic formula does, and so does everything nested inside such an argument. A result
// that is still an array shows its top-left element.
//
// The state is thread-local and follows the evaluation: a legacy formula's evaluation opens an
// IntersectionScope, the dispatcher opens an ArrayArgumentsScope around a function that reads
// ranges, and operand_value and evaluate ask `intersecting` where a range is read as a value.
#pragma once
#include <optional>

#include "base/result.hpp"
#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"
#include "types/variant.hpp"

namespace korvane::formula::eval {

// Whether a range read as a value is intersected with the formula's cell at this point of the
// evaluation.
bool intersecting() noexcept;

// Ranges read as values are intersected for the guard's lifetime (a legacy formula, @).
class IntersectionScope {
public:
    IntersectionScope() noexcept;
    ~IntersectionScope();
    IntersectionScope(const IntersectionScope&) = delete;
    IntersectionScope& operator=(const IntersectionScope&) = delete;

private:
    bool saved_;
};

// Ranges read as values are whole arrays again for the guard's lifetime (the arguments of a
// function that reads ranges or arrays).
class ArrayArgumentsScope {
public:
    ArrayArgumentsScope() noexcept;
    ~ArrayArgumentsScope();
    ArrayArgumentsScope(const ArrayArgumentsScope&) = delete;
    ArrayArgumentsScope& operator=(const ArrayArgumentsScope&) = delete;

private:
    bool saved_;
};

// The value of the cell where a range (a RangeRef, in the cells' coordinates) meets the row
// and column of the formula's cell (the sheet context's cell), #VALUE! where it does not or no
// cell is known. A range of one cell is that cell.
Variant intersect_range(const ast::FormulaExpr& range, const CellSource& cells);

// The top-left element of an array value (nested arrays too), #VALUE! for an empty one; any
// other value as it is.
Variant first_element(Variant v);

// How a function's arguments are read inside a legacy formula: all of them as single values
// (the functions of single values, and the choices that hand an argument on: IF, CHOOSE, ...),
// only the arguments it takes element by element (the criteria of COUNTIF, the value MATCH
// seeks), or none (the functions that read ranges and arrays).
enum class ValueArguments : uint8_t { All, Lifted, None };
ValueArguments value_arguments(int function_idx) noexcept;

}  // namespace korvane::formula::eval
