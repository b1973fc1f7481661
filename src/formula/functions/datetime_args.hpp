// Argument readers of the date and time families: a whole day serial, and the holiday list of
// the working-day functions.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "formula/eval/cells.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/functions/argument_readers.hpp"

namespace korvane::formula::functions {

// The argument evaluated and converted to a number; a text is read as VALUE reads it, so a
// date or a time written as text ("2024-03-15", "3/15/2024 10:30", "3:45 PM") is its serial. A
// logical value is 1 or 0, or refused (logical_refused) under Logicals::Refused.
Result<double> date_number_of(const eval::FormulaExpr& arg, const eval::CellSource& cells,
                              Logicals logicals = Logicals::AsNumbers);

// date_number_of truncated toward zero to a signed 64-bit
// serial (saturating; NaN gives 0). The first failure is the result.
Result<int64_t> serial_arg(const eval::FormulaExpr& arg, const eval::CellSource& cells);

// What a date function reads from a serial argument: date_number_of, or nothing when the number
// is below 0, which names no day or time of the 1900 date system (the date functions answer
// #NUM! for it). The first failure is the result.
Result<std::optional<double>> date_time_arg(const eval::FormulaExpr& arg, const eval::CellSource& cells,
                                            Logicals logicals = Logicals::AsNumbers);

// date_time_arg truncated toward zero to a whole day serial (saturating; NaN gives 0).
Result<std::optional<int64_t>> day_arg(const eval::FormulaExpr& arg, const eval::CellSource& cells,
                                       Logicals logicals = Logicals::AsNumbers);

// The holidays of the working-day functions, sorted and without repeats. Every collected value
// that converts to a number is truncated and kept (an empty cell is serial 0); values that do
// not convert (text that is not a number, error values) are skipped without a message. A
// failure of the collection itself (a range too large) is the result.
Result<std::vector<int64_t>> holiday_serials(const eval::FormulaExpr& arg, const eval::CellSource& cells);

}  // namespace korvane::formula::functions
