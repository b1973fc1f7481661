// Where the worksheet-function families plug into the dispatcher.
//
// A worksheet function is one row of its family's table: its name, minimum and maximum argument
// count and implementation (one implementation may serve several names), and the facts other
// places read from it: how it lifts over arrays, the prefix files give its name, the function it
// is an alias of, how a WorksheetFunction member answers where VBA's rules differ, and a few
// traits (it passes an argument on, it shows a referenced cell's content, it hands back the
// cells it was given, it always gives #N/A). The table of known names is built from the rows
// (function_names.hpp), so a new function is one row plus its implementation.
//
// install_builtin_functions installs every family's table once, the first time the dispatcher
// is used. The dispatcher (eval_func) tests a call's argument count against the row before the
// implementation runs, so a family never tests a plain count itself; rules that are not a plain
// count (pairs, odd counts) stay in the implementation.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formula/eval/evaluator.hpp"
#include "formula/eval/function_names.hpp"
#include "formula/functions/file_prefix.hpp"
#include "formula/functions/lifted.hpp"

namespace korvane::formula::functions {

using eval::FunctionImpl;

// No upper bound on the argument count.
inline constexpr uint16_t kAnyCount = 0xFFFF;

using eval::Lifted;

// The prefix files write before a call of the function: the functions newer than the file
// format's first edition are named "_xlfn.NAME", a few "_xlfn._xlws.NAME".
enum class FilePrefix : uint8_t { None, Future, FutureWorksheet };

// How WorksheetFunction.Name(...) answers: with the worksheet function itself, or with one of
// the bodies the bridge keeps (vm/worksheet_function_bridge.cpp) where VBA's rules differ.
enum class VbaForm : uint8_t {
    Worksheet, Sum, Max, Min, Average, Count, CountA, CountBlank, CountIf, SumIf, Abs, Log, Sqrt, Round, Power,
    Match, Index, XMatch, XLookup, TextJoin,
    Count_  // the number of forms
};

// Traits of a function, as bits.
enum Trait : uint8_t {
    kPassesOn = 1,        // hands one of its arguments on as its result (IF, CHOOSE, IFERROR, ...)
    kShowsReferenced = 2, // gives the content of a cell it references (INDEX, OFFSET, VLOOKUP, ...)
    kHandsBackCells = 4,  // answers with some of the cells or values it was given (lookups, selections)
    kUnavailable = 8,     // a service outside the workbook: always #N/A, no implementation
};

// The facts of a row beside its count and implementation; combined with `|`.
struct Facts {
    Lifted lift = Lifted::None;
    FilePrefix prefix = FilePrefix::None;
    VbaForm vba = VbaForm::Worksheet;
    uint8_t traits = 0;
    // The function this name stands for (ISO.CEILING for CEILING.PRECISE): a wrong count is
    // worded with that name.
    std::string_view alias_of = {};
};

constexpr Facts operator|(Facts a, const Facts& b) noexcept {
    if (b.lift != Lifted::None) a.lift = b.lift;
    if (b.prefix != FilePrefix::None) a.prefix = b.prefix;
    if (b.vba != VbaForm::Worksheet) a.vba = b.vba;
    a.traits = static_cast<uint8_t>(a.traits | b.traits);
    if (!b.alias_of.empty()) a.alias_of = b.alias_of;
    return a;
}
constexpr Facts lifts(Lifted rule) noexcept { return Facts{.lift = rule}; }
constexpr Facts vba(VbaForm form) noexcept { return Facts{.vba = form}; }
constexpr Facts traits(uint8_t bits) noexcept { return Facts{.traits = bits}; }
constexpr Facts alias_of(std::string_view name) noexcept { return Facts{.alias_of = name}; }
// A function of single values, taken element by element over arrays.
inline constexpr Facts kEach = lifts(Lifted::All);
// Named "_xlfn.NAME" in files; "_xlfn._xlws.NAME".
inline constexpr Facts kXlfn = Facts{.prefix = FilePrefix::Future};
inline constexpr Facts kXlws = Facts{.prefix = FilePrefix::FutureWorksheet};

struct FunctionSpec {
    std::string_view name;
    uint16_t min_args = 0;
    uint16_t max_args = kAnyCount;
    FunctionImpl impl = nullptr;
    Facts facts = {};
    // The text for a wrong count where the standard wording (count_message) does not fit.
    std::string_view count_message = {};

    bool has(Trait t) const noexcept { return (facts.traits & t) != 0; }
};

// The standard wording of a wrong count, from the row (with the name it is an alias of): "X takes no arguments",
// "X requires 1 argument", "X requires 2 arguments", "X requires 0 or 1 argument",
// "X requires 2 or 3 arguments", "X requires 2 to 4 arguments", "X requires at least 1
// argument"; the row's own text when it has one.
std::string count_message(const FunctionSpec& spec);

// Whether `count` arguments pass the row's bounds.
inline bool count_fits(const FunctionSpec& spec, size_t count) noexcept {
    return count >= spec.min_args && (spec.max_args == kAnyCount || count <= spec.max_args);
}

// The rows behind the names, and the table of names built from them. Installing keeps a
// pointer to each row: family tables are static.
class FunctionRegistry {
public:
    FunctionRegistry();
    ~FunctionRegistry();
    FunctionRegistry(const FunctionRegistry&) = delete;
    FunctionRegistry& operator=(const FunctionRegistry&) = delete;
    FunctionRegistry(FunctionRegistry&&) noexcept = default;
    FunctionRegistry& operator=(FunctionRegistry&&) noexcept = default;

    // Installs every row and rebuilds the name table. A malformed name (other than upper-case
    // ASCII letters, digits and '.', 1 to 24 bytes), a name installed twice, an alias of a
    // name no row installs, an implementation missing (or given to a function that always
    // gives #N/A) or a minimum above the maximum is a defect (InternalFailure).
    void install(std::span<const FunctionSpec> family);
    // After the last install: a defect (InternalFailure) when an alias names a function that no
    // row installed.
    void check_complete() const;
    // Every name installed, sorted by length and then by bytes, with its lookup.
    const eval::FunctionNameTable& names() const noexcept { return names_; }
    // The row of a function that runs, or nullptr (also for the names that always give #N/A).
    const FunctionSpec* find(std::string_view name) const noexcept;
    const FunctionSpec* at(int index) const noexcept;
    // Any row, the names that always give #N/A included, by name-table index; nullptr outside.
    const FunctionSpec* row_at(int index) const noexcept {
        return index < 0 || size_t(index) >= rows_.size() ? nullptr : rows_[size_t(index)];
    }
    // The lift rule at a name-table index (None outside the table).
    Lifted lift_at(int index) const noexcept {
        return index < 0 || size_t(index) >= lifts_.size() ? Lifted::None : lifts_[size_t(index)];
    }

private:
    std::vector<const FunctionSpec*> installed_;  // in install order
    std::vector<const FunctionSpec*> rows_;       // by name-table index
    std::vector<Lifted> lifts_;                   // by name-table index
    eval::FunctionNameTable names_;
    std::vector<const FunctionSpec*> pending_aliases_;  // aliases of names not installed yet
};

// A registry with every built-in family installed.
FunctionRegistry make_builtin_functions();

// The registry with every built-in family installed, made on first use. Inline, so a call
// (one per worksheet-function call) costs a test of the guard rather than a function call.
inline const FunctionRegistry& builtin_functions() {
    static const FunctionRegistry registry = make_builtin_functions();
    return registry;
}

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

void install_unavailable_services(FunctionRegistry& registry);     // CALL, CUBE..., RTD, WEBSERVICE, ...

}  // namespace korvane::formula::functions
