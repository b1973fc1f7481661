// The least-squares services of the regression functions (LINEST, LOGEST, TREND, GROWTH,
// SLOPE, STEYX, INTERCEPT, RSQ, FORECAST.LINEAR) and the seasonal forecasts: the slope of
// paired data, the fit by normal equations with its Gauss-Jordan solver, and the full fit with
// statistics for several x columns. Failures name the calling worksheet function.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "types/variant.hpp"

namespace korvane::formula::eval {

// S_xy / S_xx of the pairs: "regression requires two equal arrays with at least 2 values"
// for lists of different or too short lengths, "regression: known_x values must vary" when
// S_xx is 0.
Result<double> regression_slope(const std::vector<double>& y, const std::vector<double>& x);

// The solution of A x = b (A p x p, row by row; both consumed) by Gauss-Jordan elimination
// with partial pivoting, the last row winning equal magnitudes: "{name}: singular design
// matrix" for a pivot that is not finite or below 1e-12 in magnitude, "{name}: non-finite
// regression result" for a solution that is not finite.
Result<std::vector<double>> solve_regression_system(std::vector<double> a, std::vector<double> b, size_t p,
                                                    std::string_view name);

// The coefficients b1 .. bk and, with the constant, b0 last, of the least-squares fit of y
// (n values; ln y when `log_y`) on the n x k matrix x (row-major, one row per observation).
Result<std::vector<double>> regression_coefficients(const std::vector<double>& y, const std::vector<double>& x, size_t n,
                                                    size_t k, bool constant, bool log_y, std::string_view name);

// The LINEST / LOGEST layout for k x columns: one row of k + 1 values bk .. b1, b0 (0 without
// the constant), exponentiated when `log_y`; with statistics five rows (standard errors, #N/A
// for the b0 of a fit without the constant, r^2 and the standard error of y, F and the
// degrees of freedom, the two sums of squares, rows padded with #N/A). The Array carries its
// rows and columns.
Result<types::Variant> multivariate_regression(const std::vector<double>& y, const std::vector<double>& x, size_t n,
                                               size_t k, bool constant, bool statistics, bool log_y, std::string_view name);

}  // namespace korvane::formula::eval
