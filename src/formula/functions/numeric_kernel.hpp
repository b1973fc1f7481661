// Numeric services shared by the mathematical and statistical worksheet-function families:
// special functions, distribution kernels and the helpers that several families read their
// arguments with. One copy of each; a family never keeps its own variant of a kernel.
#pragma once
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "types/variant.hpp"

namespace korvane::formula::ast {
class FormulaExpr;
}
namespace korvane::formula::eval {
class CellSource;
}

namespace korvane::formula::functions {

// ---- Special functions ---------------------------------------------------------------------

// ln |Gamma(x)|, as accurate as the C library's (lgamma_r: no shared sign state between
// threads). lgamma(1) and lgamma(2) are exactly 0.
inline double lgamma(double x) {
    int sign = 0;
    return ::lgamma_r(x, &sign);
}

// ---- Mathematics services ------------------------------------------------------------------
// Shared by the complex, matrix, radix, engineering and random families (math_*.cpp,
// random.cpp), and open to any family that needs them.

// A complex number as the IM functions read it.
struct ComplexValue {
    double re = 0;
    double im = 0;
};

// The complex number an argument's text holds ("3+4i", "-2.5j", "i", "5", "3 + 4i": blanks are
// removed, White_Space trimmed at the ends). An evaluation failure passes unchanged; a text
// that is not a complex number fails (#NUM!) with "{name}: complex value is empty",
// "{name}: invalid complex real part" or "{name}: invalid complex imaginary part".
Result<ComplexValue> complex_argument(const ast::FormulaExpr& arg, const eval::CellSource& cells, std::string_view name);
// The same, on a value already evaluated.
Result<ComplexValue> complex_from_value(const types::Variant& value, std::string_view name);
// The suffix of a complex result: 'j' when the argument's text ends in j or J, else 'i'.
Result<char> complex_suffix(const ast::FormulaExpr& arg, const eval::CellSource& cells);
char complex_suffix_of(const types::Variant& value);
// One part of a complex text: "0" for either zero, otherwise the shortest round-trip digits
// laid out positionally (2^60 is 1152921504606847000), "NaN", "inf", "-inf".
std::string complex_number(double x);
// The text of re + im i: "3+4i", "3-i", "j", "-2.5i", "-1.5", "0".
std::string complex_text(double re, double im, char suffix);

// A matrix argument: its values row by row (nested arrays flattened one level) with its rows
// and columns, from the reference for a range and from the value for anything else.
struct MatrixArg {
    types::VariantList values;
    uint64_t rows = 0;
    uint64_t cols = 0;
};
// Fails with "{name}: array must be rectangular" when the values do not fill rows x columns.
Result<MatrixArg> matrix_arg(const ast::FormulaExpr& arg, const eval::CellSource& cells, std::string_view name);
// A square numeric matrix, row by row: matrix_arg, then "{name}: matrix must be square", then
// every value through to_float (the first failure).
struct SquareMatrix {
    std::vector<double> a;
    uint64_t n = 0;
};
Result<SquareMatrix> matrix_numeric(const ast::FormulaExpr& arg, const eval::CellSource& cells, std::string_view name);

// The classic subtractive numeral of n (1994 is MCMXCIV); the empty text below 1.
std::string roman_value(int64_t n);
// The value of one upper-case Roman letter (I V X L C D M), nothing for any other character.
std::optional<int> roman_digit(char c);

// One unit of CONVERT: its quantity kind, and x in the unit is (x + offset) x factor in the
// kind's base unit.
struct UnitDef {
    std::string_view kind;
    double factor = 1;
    double offset = 0;
};
// The unit a spelling names: ASCII letters lower-cased, every '^' removed, then looked up
// exactly (1 to 17 bytes); nothing for an unknown spelling.
std::optional<UnitDef> unit_def(std::string_view text);

// J_n(x), or I_n(x) when modified, for n >= 0. Fails (#NUM!) with "Bessel series overflow"
// when the sum is not finite.
Result<double> bessel_first_kind(double x, uint32_t n, bool modified);
// K_n(x) and Y_n(x) for x > 0; the same failure.
Result<double> bessel_k(uint32_t n, double x);
Result<double> bessel_y(uint32_t n, double x);

// The clock draw behind RAND and RANDBETWEEN: ns = the wall clock's sub-second nanoseconds
// since the Unix epoch (0 before it), s = ns x 6364136223846793005 + 1442695040888963407
// modulo 2^64, result (s >> 11) x 2^-53 in [0, 1). No state; two draws in one nanosecond
// are equal.
double pseudo_rand();
// The draw for a given nanosecond count (0 gives 0.07820865487829387).
double pseudo_rand_at(uint64_t nanos) noexcept;

}  // namespace korvane::formula::functions
