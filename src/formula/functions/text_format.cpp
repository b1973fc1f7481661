// Numbers formatted as text: TEXT (a number-format code, as a cell with that format shows the
// number), FIXED (decimals and thousands separators) and DOLLAR (FIXED with a "$").
//
// All three round as a cell shows a number: the value's 15-significant-digit decimal, rounded
// half away from zero in decimal (FIXED(2.675, 2) is "2.68", FIXED(1E300, 9) is 1 and 300
// zeros, grouped, with nine zero decimals).
#include <cmath>
#include <optional>

#include "base/shown_decimal.hpp"
#include "formula/functions/datetime_text.hpp"
#include "formula/functions/registry.hpp"
#include "formula/functions/text_support.hpp"
#include "formula/number_format.hpp"

namespace korvane::formula::functions {

namespace {

using namespace text;

// TEXT(value, code): a number under the code; a text that reads as a number, a date or a time
// (as VALUE reads it: "0123", "12/31/2023") as that number; any other text under the code's
// text section, or unchanged without one ("abc" stays "abc"). A date or time code given a
// serial outside the calendar is #VALUE!, as a cell shows ##### there, and so is a code that a
// worksheet refuses.
Result<Variant> func_text(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(value, eval::evaluate(args[0], cells));
    KV_TRY(eval::fail_on_error(value));
    std::optional<double> x;
    if (value.is_str()) x = read_value_text(value.as_str());
    else {
        KV_ASSIGN(n, eval::to_float(value));
        x = n;
    }
    std::string scratch;
    KV_ASSIGN(code, text_view_of(args[1], cells, scratch));
    const NumberFormat& format = cached_number_format(code);
    if (!format.valid()) return Variant::error(ExcelError::Value);
    if (!x) return Variant::str(format.format_text(value.as_str()));
    if (format.date_outside_calendar(*x)) return Variant::error(ExcelError::Value);
    return Variant::str(format.format_number(*x));
}

// The number with `decimals` places (a negative count rounds left of the point), grouped
// unless `no_commas`; "-" for a negative number, but none when it rounds to zero
// (FIXED(-0.001, 2) is "0.00", as a cell shows it).
Result<std::string> fixed_number(int32_t decimals, bool no_commas, double number) {
    if (decimals < -100 || decimals > 100 || !std::isfinite(number)) return fail("FIXED: invalid number of decimals");
    ShownDecimal d = round_decimal_places(shown_decimal(number), decimals, DecimalRounding::HalfAwayFromZero);
    const bool negative = d.negative && !d.is_zero();
    d.negative = false;
    std::string digits = positional_text(d, decimals > 0 ? decimals : 0);
    std::string out = negative ? "-" : "";
    if (no_commas) return out + digits;
    const size_t point = digits.find('.');
    out += group_thousands(std::string_view(digits).substr(0, point));
    if (point != std::string::npos) out.append(digits, point);
    return out;
}

// The number and the decimal count of FIXED and DOLLAR (2 decimals when there is no second
// argument).
Result<std::pair<double, int32_t>> number_and_decimals(Args args, const CellSource& cells) {
    KV_ASSIGN(x, number_of(args[0], cells));
    int32_t decimals = 2;
    if (args.size() > 1) {
        KV_ASSIGN(d, number_of(args[1], cells));
        decimals = sat_i32(d);
    }
    return std::pair{x, decimals};
}

Result<Variant> func_fixed(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(nd, number_and_decimals(args, cells));
    bool no_commas = false;
    if (args.size() > 2) {
        auto v = eval::evaluate(args[2], cells);
        if (!v) return fail(std::move(v.error()));
        no_commas = eval::is_truthy(*v);
    }
    KV_ASSIGN(text, fixed_number(nd.second, no_commas, nd.first));
    return Variant::str(std::move(text));
}

Result<Variant> func_dollar(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(nd, number_and_decimals(args, cells));
    auto text = fixed_number(nd.second, false, std::fabs(nd.first));
    if (!text) return fail_like(text.error(), "DOLLAR: " + text.error().text());
    // The sign is the rounded amount's: DOLLAR(-0.001, 2) is "$0.00".
    const bool negative = nd.first < 0 && text->find_first_not_of("0.,") != std::string::npos;
    return Variant::str((negative ? "-$" : "$") + *text);
}

}  // namespace

void install_text_format_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"TEXT", 2, 2, func_text, kEach},
        {"FIXED", 1, 3, func_fixed, kEach},
        {"DOLLAR", 1, 2, func_dollar, kEach},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
