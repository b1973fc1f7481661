// Where the worksheet-function families plug into the dispatcher.
//
// Each family is a table of {name, minimum and maximum argument count, implementation}, one row
// per name (one implementation may serve several names). install_builtin_functions installs
// every family's table once, the first time the dispatcher is used. The dispatcher (eval_func)
// tests a call's argument count against the row before the implementation runs, so a family
// never tests a plain count itself; rules that are not a plain count (pairs, odd counts) stay
// in the implementation.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formula/eval/evaluator.hpp"
#include "formula/eval/function_names.hpp"

namespace korvane::formula::functions {

using eval::FunctionImpl;

// No upper bound on the argument count.
inline constexpr uint16_t kAnyCount = 0xFFFF;

struct FunctionSpec {
    std::string_view name;
    uint16_t min_args = 0;
    uint16_t max_args = kAnyCount;
    FunctionImpl impl = nullptr;
    // The text for a wrong count where the standard wording (count_message) does not fit.
    std::string_view count_message = {};
};

// The standard wording of a wrong count, from the row: "X takes no arguments",
// "X requires 1 argument", "X requires 2 arguments", "X requires 0 or 1 argument",
// "X requires 2 or 3 arguments", "X requires 2 to 4 arguments", "X requires at least 1
// argument"; the row's own text when it has one.
std::string count_message(const FunctionSpec& spec);

// Whether `count` arguments pass the row's bounds.
inline bool count_fits(const FunctionSpec& spec, size_t count) noexcept {
    return count >= spec.min_args && (spec.max_args == kAnyCount || count <= spec.max_args);
}

// The rows behind the names. Installing keeps a pointer to each row: family tables are static.
class FunctionRegistry {
public:
    // Installs every row. A name outside the name table, one of the names that always give
    // #N/A, a name installed twice, a null implementation or a minimum above the maximum is a
    // defect (InternalFailure).
    void install(std::span<const FunctionSpec> family);
    // The installed row, or nullptr.
    const FunctionSpec* find(std::string_view name) const noexcept;
    const FunctionSpec* at(int index) const noexcept;

private:
    const FunctionSpec* rows_[eval::kFunctionNameCount] = {};
};

// The registry with every built-in family installed.
const FunctionRegistry& builtin_functions();

void install_builtin_functions(FunctionRegistry& registry);

// Families, one install function each (the file holding a family is named after it).
void install_scope_functions(FunctionRegistry& registry);        // LET, LAMBDA, ISOMITTED
void install_logical_functions(FunctionRegistry& registry);      // IF, IFS, IFERROR, AND, ...
void install_info_functions(FunctionRegistry& registry);         // ISBLANK, TYPE, CELL, SHEET, ...
void install_text_functions(FunctionRegistry& registry);         // T, LEN, LEFT, MID, FIND, SEARCH, ...
void install_text_byte_functions(FunctionRegistry& registry);    // LENB, LEFTB, ..., REPLACEB
void install_text_convert_functions(FunctionRegistry& registry); // VALUE, NUMBERVALUE, VALUETOTEXT, ARRAYTOTEXT
void install_text_format_functions(FunctionRegistry& registry);  // TEXT, FIXED, DOLLAR
void install_text_split_functions(FunctionRegistry& registry);   // TEXTSPLIT, TEXTBEFORE, TEXTAFTER
void install_text_script_functions(FunctionRegistry& registry);  // BAHTTEXT, ASC, JIS, DBCS, PHONETIC
void install_text_regex_functions(FunctionRegistry& registry);   // REGEXTEST, REGEXEXTRACT, REGEXREPLACE
void install_text_web_functions(FunctionRegistry& registry);     // ENCODEURL, FILTERXML, DETECTLANGUAGE, TRANSLATE
void install_statistics_count_functions(FunctionRegistry& registry);        // COUNT, COUNTA, AVERAGE, MAX, ...
void install_statistics_percentile_functions(FunctionRegistry& registry);   // PERCENTILE, PERCENTRANK (.INC, .EXC)
void install_statistics_distribution_functions(FunctionRegistry& registry); // BINOM.DIST, POISSON.DIST, PROB, ...
void install_statistics_conditional_functions(FunctionRegistry& registry);  // SUMIF, COUNTIFS, AVERAGEIFS, ...
void install_statistics_dispersion_functions(FunctionRegistry& registry);   // VAR, STDEV, SKEW, KURT, COVARIANCE, ...
void install_statistics_order_functions(FunctionRegistry& registry);        // LARGE, MEDIAN, QUARTILE, RANK, MODE, ...
void install_statistics_continuous_functions(FunctionRegistry& registry);   // NORM.DIST, T.DIST, CHISQ.INV, ERF, ...
void install_statistics_regression_functions(FunctionRegistry& registry);   // CORREL, SLOPE, LINEST, TREND, ...
void install_statistics_test_functions(FunctionRegistry& registry);         // T.TEST, F.TEST, Z.TEST, CHISQ.TEST
void install_statistics_forecast_functions(FunctionRegistry& registry);     // FORECAST.ETS (.CONFINT, .STAT, ...)
void install_math_rounding_functions(FunctionRegistry& registry);           // ROUND, FLOOR, CEILING, EVEN, ...
void install_math_core_functions(FunctionRegistry& registry);               // SIN, LOG, MOD, SUMPRODUCT, ...
void install_math_combinatorics_functions(FunctionRegistry& registry);      // FACT, GCD, COMBIN, GAMMA, ...
void install_math_complex_functions(FunctionRegistry& registry);            // COMPLEX, IMSUM, ...
void install_math_matrix_functions(FunctionRegistry& registry);             // MMULT, MUNIT, MDETERM, MINVERSE
void install_math_radix_functions(FunctionRegistry& registry);              // ROMAN, BASE, DEC2BIN, BITAND, ...
void install_math_engineering_functions(FunctionRegistry& registry);        // BESSELJ, CONVERT, DELTA, ...
void install_random_functions(FunctionRegistry& registry);                  // RAND, RANDBETWEEN
void install_datetime_workday_functions(FunctionRegistry& registry);        // NETWORKDAYS(.INTL), WORKDAY(.INTL)
void install_datetime_core_functions(FunctionRegistry& registry);           // DATE, YEAR, EDATE, TIME, ...
void install_datetime_week_functions(FunctionRegistry& registry);           // WEEKDAY, WEEKNUM, ISOWEEKNUM
void install_datetime_text_functions(FunctionRegistry& registry);           // DATEVALUE, TIMEVALUE
void install_datetime_day_count_functions(FunctionRegistry& registry);      // DAYS360, YEARFRAC, DATEDIF
void install_math_sum_functions(FunctionRegistry& registry);                // SUM
void install_lookup_functions(FunctionRegistry& registry);          // VLOOKUP, HLOOKUP, LOOKUP, MATCH
void install_lookup_x_functions(FunctionRegistry& registry);        // XLOOKUP, XMATCH
void install_reference_functions(FunctionRegistry& registry);       // INDEX, OFFSET, INDIRECT
void install_reference_info_functions(FunctionRegistry& registry);  // ADDRESS, ROW, COLUMN, ROWS, ...
void install_selection_functions(FunctionRegistry& registry);       // CHOOSE, CHOOSEROWS, CHOOSECOLS, TRANSPOSE
void install_pivot_functions(FunctionRegistry& registry);           // GETPIVOTDATA
void install_dynamic_array_functions(FunctionRegistry& registry);    // FILTER, SORT, SORTBY, UNIQUE
void install_array_generator_functions(FunctionRegistry& registry);  // SEQUENCE, RANDARRAY
void install_array_shape_functions(FunctionRegistry& registry);      // TAKE, DROP, TOCOL, TOROW, TRIMRANGE
void install_array_stack_functions(FunctionRegistry& registry);      // HSTACK, VSTACK, EXPAND, WRAPCOLS, WRAPROWS
void install_lambda_helper_functions(FunctionRegistry& registry);    // MAP, REDUCE, SCAN, BYROW, BYCOL, MAKEARRAY
void install_aggregate_functions(FunctionRegistry& registry);         // SUBTOTAL, AGGREGATE, PERCENTOF
void install_database_functions(FunctionRegistry& registry);          // DSUM, DCOUNT, ..., DGET
void install_groupby_functions(FunctionRegistry& registry);           // GROUPBY
void install_pivotby_functions(FunctionRegistry& registry);           // PIVOTBY
void install_financial_depreciation_functions(FunctionRegistry& registry);  // SLN, SYD, DB, DDB, VDB, AMORLINC, AMORDEGRC
void install_financial_tvm_functions(FunctionRegistry& registry);           // PMT, RATE, ..., EUROCONVERT, DOLLARDE, DOLLARFR
void install_financial_cash_flow_functions(FunctionRegistry& registry);     // NPV, XNPV, IRR, MIRR, XIRR
void install_financial_coupon_functions(FunctionRegistry& registry);        // COUPDAYBS, COUPDAYS, ..., COUPNUM
void install_financial_bond_functions(FunctionRegistry& registry);          // PRICE, YIELD, DURATION, ODDFPRICE, ...
void install_financial_security_functions(FunctionRegistry& registry);      // DISC, ..., TBILLEQ, ACCRINT, ACCRINTM

// Known names that give #NAME? because no installed family serves them yet (sorted like the
// name table). The names that always give #N/A are not listed.
std::vector<std::string_view> unserved_function_names();

}  // namespace korvane::formula::functions
