// What the financial families share: reading a call's arguments as numbers, the tests their
// checks repeat (whole numbers, frequencies, bases, dates on the calendar) and their results
// (a Float, or the error value #NUM!). Header-only and small; the families include it.
#pragma once
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/numtext.hpp"
#include "base/result.hpp"
#include "formula/eval/cells.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/datetime_core.hpp"
#include "types/excel_error.hpp"
#include "types/variant.hpp"

namespace korvane::formula::functions::financial {

using eval::CellSource;
using eval::FormulaExpr;
using types::ExcelError;
using types::Variant;
using Args = std::span<const FormulaExpr>;

// The most arguments any financial function takes (ODDFPRICE and ODDFYIELD).
inline constexpr size_t kMaxFinancialArgs = 9;

// The arguments of one call as numbers, in argument order; `count` of them were given.
struct Numbers {
    std::array<double, kMaxFinancialArgs> v{};
    size_t count = 0;

    double operator[](size_t i) const noexcept { return v[i]; }
    // The i-th argument, or `fallback` when the call stopped before it.
    double or_default(size_t i, double fallback) const noexcept { return i < count ? v[i] : fallback; }
};

// Evaluates the arguments in order, converting each at once; the first failed evaluation or
// conversion is the result and later arguments are not evaluated.
inline Result<Numbers> read_numbers(Args args, const CellSource& cells, Logicals logicals = Logicals::AsNumbers) {
    if (args.size() > kMaxFinancialArgs) throw InternalFailure("financial function called with too many arguments");
    Numbers out;
    for (const FormulaExpr& arg : args) {
        auto x = number_of(arg, cells, logicals);
        if (!x) return fail(std::move(x.error()));
        out.v[out.count++] = *x;
    }
    return out;
}

inline Variant num_error() noexcept { return Variant::error(ExcelError::Num); }

// A numeric result: always Float, never turned into an Integer.
inline Variant float_result(double x) noexcept { return Variant::float_(x); }

// A finite Float, or #NUM! for an infinity or NaN.
inline Variant finite_or_num(double x) noexcept { return std::isfinite(x) ? Variant::float_(x) : num_error(); }

// Finite and without a fractional part.
inline bool is_whole(double x) noexcept { return std::isfinite(x) && std::trunc(x) == x; }

// Coupons a year: 1, 2 or 4.
inline bool is_frequency(double f) noexcept { return f == 1.0 || f == 2.0 || f == 4.0; }

// A whole day-count basis from 0 to 4.
inline bool is_basis(double b) noexcept { return is_whole(b) && b >= 0.0 && b <= 4.0; }

// The dates the coupon, bond, security and odd-period routines accept: 1 January 1900 (serial
// 1) to 31 December 9999 (serial 2,958,465). Schedules are walked only inside this range, so
// no walk outruns the calendar or lasts longer than its span of coupon periods.
inline constexpr int64_t kFirstSerial = 1;
inline constexpr int64_t kLastSerial = kLastDaySerial;

inline bool in_calendar(int64_t serial) noexcept { return serial >= kFirstSerial && serial <= kLastSerial; }
// A date that may carry a fraction of a day: its whole day must be on the calendar.
inline bool in_calendar(double serial) noexcept {
    return serial >= double(kFirstSerial) && serial < double(kLastSerial + 1);
}

// The payment type of the annuity functions: 0 for payments at the end of each period, and
// any other number for payments at the start (type 1), as spreadsheets read it.
inline double payment_type(double type) noexcept { return type == 0 ? 0.0 : 1.0; }

// Whether two values are the same state of an iteration (equal, or both NaN).
inline bool same_state(double a, double b) noexcept { return a == b || (std::isnan(a) && std::isnan(b)); }

// The most periods a depreciation or cumulative-payment loop walks; beyond it the result is
// #NUM! unless the walk has already settled.
inline constexpr int64_t kMaxPeriods = 10'000'000;

}  // namespace korvane::formula::functions::financial
