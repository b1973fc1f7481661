// Functions of single values over arrays: LEN(A1:A9), ABS(A1:A9-B1:B9), ISNUMBER({1,"a"}) give
// one result per element, in the shape of the arguments, as spreadsheets compute them (inside
// SUMPRODUCT, in array formulas, or spilled); so do the criteria of the conditional functions,
// the k of LARGE and its kin and RANK's number, while the ranges those functions read stay
// ranges.
#include "formula/functions/elementwise.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/eval/evaluator.hpp"
#include "formula/eval/function_names.hpp"
#include "formula/eval/scopes.hpp"
#include "formula/eval/shapes.hpp"
#include "formula/workbook/failure_values.hpp"
#include "types/vba_array.hpp"

namespace korvane::formula::eval {

namespace {

using ast::ExprKind;

// Functions whose every argument is a single value and whose result for an array is the array
// of their results element by element.
constexpr std::string_view kElementwise[] = {
    // Numbers.
    "ABS", "ACOS", "ACOSH", "ACOT", "ACOTH", "ASIN", "ASINH", "ATAN", "ATAN2", "ATANH", "CEILING", "CEILING.MATH",
    "CEILING.PRECISE", "COMBIN", "COMBINA", "COS", "COSH", "COT", "COTH", "CSC", "CSCH", "DEGREES", "EVEN", "EXP",
    "FACT", "FACTDOUBLE", "FLOOR", "FLOOR.MATH", "FLOOR.PRECISE", "GAMMA", "GAMMALN", "GAMMALN.PRECISE", "INT",
    "ISO.CEILING", "LN", "LOG", "LOG10", "MOD", "MROUND", "ODD", "PERMUT", "POWER", "QUOTIENT", "RADIANS", "ROUND",
    "ROUNDDOWN", "ROUNDUP", "SEC", "SECH", "SIGN", "SIN", "SINH", "SQRT", "SQRTPI", "TAN", "TANH", "TRUNC",
    "ECMA.CEILING", "ISO.FLOOR", "PERMUTATIONA",
    // Texts.
    "CHAR", "CLEAN", "CODE", "CONCATENATE", "DOLLAR", "EXACT", "FIND", "FINDB", "FIXED", "LEFT", "LEFTB", "LEN",
    "LENB", "LOWER", "MID", "MIDB", "NUMBERVALUE", "PROPER", "REPLACE", "REPLACEB", "REPT", "RIGHT", "RIGHTB",
    "SEARCH", "SEARCHB", "SUBSTITUTE", "TEXT", "TRIM", "UNICHAR", "UNICODE", "UPPER", "VALUE",
    "ASC", "BAHTTEXT", "DBCS", "ENCODEURL", "JIS",
    // Dates and times.
    "DATE", "DATEVALUE", "DAY", "DAYS", "EDATE", "EOMONTH", "HOUR", "ISOWEEKNUM", "MINUTE", "MONTH", "SECOND", "TIME",
    "TIMEVALUE", "WEEKDAY", "WEEKNUM", "YEAR",
    "DATEDIF", "DAYS360", "YEARFRAC",
    // Distributions, their inverses and scores of single numbers.
    "BETA.DIST", "BETA.INV", "BETADIST", "BETAINV", "BINOM.DIST", "BINOM.DIST.RANGE", "BINOM.INV", "BINOMDIST",
    "CHIDIST", "CHIINV", "CHISQ.DIST", "CHISQ.DIST.RT", "CHISQ.INV", "CHISQ.INV.RT", "CONFIDENCE", "CONFIDENCE.NORM",
    "CONFIDENCE.T", "CRITBINOM", "ERF", "ERF.PRECISE", "ERFC", "ERFC.PRECISE", "EXPON.DIST", "EXPONDIST", "F.DIST",
    "F.DIST.2T", "F.DIST.RT", "F.INV", "F.INV.RT", "FDIST", "FINV", "FISHER", "FISHERINV", "GAMMA.DIST", "GAMMA.INV",
    "GAMMADIST", "GAMMAINV", "GAUSS", "HYPGEOM.DIST", "HYPGEOMDIST", "LOGINV", "LOGNORM.DIST", "LOGNORM.INV",
    "LOGNORMDIST", "NEGBINOM.DIST", "NEGBINOMDIST", "NORM.DIST", "NORM.INV", "NORM.S.DIST", "NORM.S.INV", "NORMDIST",
    "NORMINV", "NORMSDIST", "NORMSINV", "PHI", "POISSON", "POISSON.DIST", "STANDARDIZE", "T.DIST", "T.DIST.2T",
    "T.DIST.RT", "T.INV", "T.INV.2T", "TDIST", "TINV", "WEIBULL", "WEIBULL.DIST",
    // Payments, values and depreciation of one loan or asset; prices, yields and coupon dates
    // of one security.
    "DB", "DDB", "EFFECT", "FV", "IPMT", "NOMINAL", "NPER", "PDURATION", "PMT", "PPMT", "PV", "RATE", "RRI", "SLN", "SYD",
    "ACCRINT", "ACCRINTM", "AMORDEGRC", "AMORLINC", "COUPDAYBS", "COUPDAYS", "COUPDAYSNC", "COUPNCD", "COUPNUM",
    "COUPPCD", "CUMIPMT", "CUMPRINC", "DISC", "DOLLARDE", "DOLLARFR", "DURATION", "INTRATE", "ISPMT", "MDURATION",
    "ODDFPRICE", "ODDFYIELD", "ODDLPRICE", "ODDLYIELD", "PRICE", "PRICEDISC", "PRICEMAT", "RECEIVED", "TBILLEQ",
    "TBILLPRICE", "TBILLYIELD", "VDB", "YIELD", "YIELDDISC", "YIELDMAT",
    // Number bases, numerals, bits, units and complex numbers.
    "ARABIC", "BASE", "DECIMAL", "ROMAN", "BIN2DEC", "BIN2HEX", "BIN2OCT", "DEC2BIN", "DEC2HEX", "DEC2OCT", "HEX2BIN",
    "HEX2DEC", "HEX2OCT", "OCT2BIN", "OCT2DEC", "OCT2HEX", "BITAND", "BITLSHIFT", "BITOR", "BITRSHIFT", "BITXOR",
    "BESSELI", "BESSELJ", "BESSELK", "BESSELY", "CONVERT", "DELTA", "GESTEP", "COMPLEX", "IMABS", "IMACOS",
    "IMACOSH", "IMACOT", "IMAGINARY", "IMARGUMENT", "IMASIN", "IMASINH", "IMATAN", "IMATANH", "IMCONJUGATE", "IMCOS",
    "IMCOSH", "IMCOT", "IMCOTH", "IMCSC", "IMCSCH", "IMDIV", "IMEXP", "IMLN", "IMLOG10", "IMLOG2", "IMPOWER", "IMREAL",
    "IMSEC", "IMSECH", "IMSIN", "IMSINH", "IMSQRT", "IMSUB", "IMTAN", "IMTANH",
    // Kinds and logic.
    "ISBLANK", "ISERR", "ISERROR", "ISEVEN", "ISLOGICAL", "ISNA", "ISNONTEXT", "ISNUMBER", "ISODD", "ISTEXT", "NOT",
    "N", "T", "ERROR.TYPE",
    // References written as texts.
    "ADDRESS",
};

// Functions that read ranges or lists, taken element by element over the arguments that are
// single values: SUM(COUNTIF(A1:A9, {"x","y"})), SUMPRODUCT(1/COUNTIF(A1:A9, A1:A9)),
// SUMPRODUCT(LARGE(A1:A9, {1,2,3})), RANK(A1:A9, A1:A9), and the value a lookup seeks:
// MATCH({3;"x"}, A1:A9, 0).
constexpr std::pair<std::string_view, Lifted> kPartlyElementwise[] = {
    {"COUNTIF", Lifted::Second},       {"SUMIF", Lifted::Second},        {"AVERAGEIF", Lifted::Second},
    {"COUNTIFS", Lifted::OddFrom1},    {"SUMIFS", Lifted::EvenFrom2},    {"AVERAGEIFS", Lifted::EvenFrom2},
    {"MAXIFS", Lifted::EvenFrom2},     {"MINIFS", Lifted::EvenFrom2},    {"LARGE", Lifted::Second},
    {"SMALL", Lifted::Second},         {"PERCENTILE", Lifted::Second},   {"PERCENTILE.INC", Lifted::Second},
    {"PERCENTILE.EXC", Lifted::Second}, {"QUARTILE", Lifted::Second},    {"QUARTILE.INC", Lifted::Second},
    {"QUARTILE.EXC", Lifted::Second},  {"RANK", Lifted::First},         {"RANK.EQ", Lifted::First},
    {"RANK.AVG", Lifted::First},       {"MATCH", Lifted::First},         {"VLOOKUP", Lifted::First},
    {"HLOOKUP", Lifted::First},        {"LOOKUP", Lifted::First},
    // The value ranked or forecast: PERCENTRANK(A1:A9, {2;3}), FORECAST(D1:D3, B1:B9, A1:A9).
    {"PERCENTRANK", Lifted::Second},   {"PERCENTRANK.INC", Lifted::Second}, {"PERCENTRANK.EXC", Lifted::Second},
    {"FORECAST", Lifted::First},       {"FORECAST.LINEAR", Lifted::First},
    // The text searched or matched, under one delimiter or pattern: TEXTBEFORE(A1:A9, "-") is
    // each text's part before its "-".
    {"TEXTBEFORE", Lifted::First},     {"TEXTAFTER", Lifted::First},      {"REGEXTEST", Lifted::First},
    {"REGEXREPLACE", Lifted::First},
    // The dates counted from, not the holidays, which are a list: WORKDAY(A1:A9, 5, H1:H4).
    {"WORKDAY", Lifted::FirstTwo},     {"NETWORKDAYS", Lifted::FirstTwo},
    {"WORKDAY.INTL", Lifted::FirstThree}, {"NETWORKDAYS.INTL", Lifted::FirstThree},
};

int known_index(std::string_view n) {
    const int idx = function_index(n);
    if (idx < 0) throw InternalFailure("element-wise list names an unknown function: " + std::string(n));
    return idx;
}

// The rules of the listed names, indexed by function_index; the names are all in the table.
std::array<Lifted, kFunctionNameCount> make_rules() {
    std::array<Lifted, kFunctionNameCount> rules{};
    for (std::string_view n : kElementwise) rules[size_t(known_index(n))] = Lifted::All;
    for (const auto& [n, rule] : kPartlyElementwise) rules[size_t(known_index(n))] = rule;
    return rules;
}

}  // namespace

// Filled when the library loads: the name table it reads is a constant.
const std::array<Lifted, kFunctionNameCount> kLiftedArguments = make_rules();

namespace {

// Whether an argument can give an array, judged from its form alone so that nothing is
// evaluated twice: a range, an array constant, a name bound to an array, an operator over one
// of these, an element-wise function over one of these, and any other call (most functions
// can give an array: INDEX, OFFSET, IFERROR and CHOOSE pass one on). A literal or a single
// cell cannot.
bool may_be_array(const FormulaExpr& e, int depth = 0) {
    if (depth > 64) return true;
    switch (e.kind) {
        case ExprKind::RangeRef:
        case ExprKind::RangeSpan:
        case ExprKind::Array: return true;
        case ExprKind::Value: return e.value && (e.value->is_array() || e.value->is_vba_array());
        case ExprKind::LambdaCall: return true;
        case ExprKind::Binary: return may_be_array(e.left(), depth + 1) || may_be_array(e.right(), depth + 1);
        case ExprKind::Neg:
        case ExprKind::Percent: return may_be_array(e.operand(), depth + 1);
        case ExprKind::Call: {
            if (e.is_bare_name()) {
                if (!any_binding_holds_array()) return false;
                const Variant* bound = bound_value(e.name());
                return bound && (bound->is_array() || bound->is_vba_array());
            }
            const int idx = function_index(e.name());
            if (idx < 0) return true;
            const Lifted rule = kLiftedArguments[size_t(idx)];
            // A function of single values gives an array only over one; any other can.
            if (rule != Lifted::All) return true;
            return std::any_of(e.children.begin(), e.children.end(),
                               [&](const FormulaExpr& a) { return may_be_array(a, depth + 1); });
        }
        default: return false;
    }
}

const VariantList* elements_of(const Variant& v) {
    if (v.is_array()) return &v.as_array();
    if (v.is_vba_array()) return &v.as_vba_array().elements;
    return nullptr;
}

}  // namespace

bool any_may_be_array(Lifted rule, std::span<const FormulaExpr> args) {
    for (size_t i = 0; i < args.size(); ++i)
        if (is_lifted(rule, i) && may_be_array(args[i])) return true;
    return false;
}

Result<Variant> call_elementwise(std::string_view name, FunctionImpl impl, Lifted rule,
                                 std::span<const FormulaExpr> args, const CellSource& cells) {
    // Each lifted argument once, a range as the array of its cells. An argument that fails
    // leaves the call to the function as written, which meets the failure itself (the type
    // tests turn it into an error value). The others stay as written (their values here stay
    // Empty).
    std::vector<Variant> values(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        if (!is_lifted(rule, i)) continue;
        auto v = operand_value(args[i], cells);
        if (!v) return impl(name, args, cells);
        values[i] = std::move(*v);
    }
    // The result's rows and columns: the arrays broadcast as the operators combine them (a
    // single row or column stretched along the other's; of two different extents the larger,
    // #N/A past the shorter array). An empty array combines with single values only.
    uint64_t rows = 1, cols = 1;
    bool any_array = false, any_empty = false, any_filled = false;
    for (const Variant& v : values) {
        const VariantList* list = elements_of(v);
        if (!list) continue;
        const Shape s = value_shape(v);
        if (!s.holds(list->size())) return Variant::error(types::ExcelError::Value);
        (list->empty() ? any_empty : any_filled) = true;
        if (!any_array) {
            rows = s.rows;
            cols = s.cols;
            any_array = true;
            continue;
        }
        rows = broadcast_extent(rows, s.rows);
        cols = broadcast_extent(cols, s.cols);
    }
    if (any_empty && any_filled) return Variant::error(types::ExcelError::Value);
    if (any_array && cols != 0 && rows > 10'000'000 / cols)
        return fail("Array result too large (" + std::to_string(rows) + " x " + std::to_string(cols) +
                    " elements); maximum is 10,000,000");
    // The arguments as the function receives them: the ones not lifted as written, the lifted
    // ones as values (replaced at each position below).
    std::vector<FormulaExpr> nodes;
    nodes.reserve(values.size());
    for (size_t k = 0; k < args.size(); ++k)
        nodes.push_back(!is_lifted(rule, k) ? args[k]
                        : any_array         ? FormulaExpr::make_value(values[k])
                                            : FormulaExpr::make_value(std::move(values[k])));
    if (!any_array) return impl(name, nodes, cells);
    VariantList out;
    out.reserve(static_cast<size_t>(rows * cols));
    for (uint64_t i = 0; i < rows; ++i) {
        for (uint64_t j = 0; j < cols; ++j) {
            bool reached = true;
            for (size_t k = 0; k < values.size() && reached; ++k) {
                const VariantList* list = elements_of(values[k]);
                if (!is_lifted(rule, k) || !list) continue;
                const Variant* e = broadcast_at(values[k], list, value_shape(values[k]), i, j);
                if (e) nodes[k] = FormulaExpr::make_value(*e);
                reached = e != nullptr;
            }
            if (!reached) {
                out.push_back(Variant::error(types::ExcelError::NA));
                continue;
            }
            // An element the function fails on shows the error value a cell would show for
            // that call: an error element passes on its own error (ROUND over a cell holding
            // #N/A is #N/A there), an element the function refuses is #VALUE!, as an
            // operator's element is. A failure that ends the recalculation ends it here too.
            auto r = workbook::as_error_value(impl(name, nodes, cells));
            if (!r) return r;
            out.push_back(std::move(*r));
        }
    }
    return Variant::array(std::move(out), rows, cols);
}

}  // namespace korvane::formula::eval
