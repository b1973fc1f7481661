// The reading of dates and times written as text behind the worksheet's DATEVALUE and
// TIMEVALUE, shared with the VBA conversions (CDate, DateValue, TimeValue, IsDate) so that a
// text names the same day wherever it is read.
#pragma once
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "types/variant.hpp"

namespace korvane::formula::functions {

// DATEVALUE's reading of a text: a Date value (a serial of the 1900 date system) or an Error
// value for numbers that name no day; a failure "DATEVALUE: cannot parse '...'" when the text
// has no date form. A time after the date (after a "T", else a blank, followed by a colon) is
// ignored. A day and a month name alone ("15-Mar", "Mar 15") name that day of the current year.
Result<types::Variant> read_date_text(std::string_view text);

// TIMEVALUE's reading of a text that is a time alone ("10:30", "6:05:09 pm", "3 PM"): the fraction of
// a day, or nothing when it is no time.
std::optional<double> read_time_text(std::string_view text);
// The same reading; with `any_hours` and no AM or PM the hours may reach 24 and beyond.
std::optional<double> read_clock_text(std::string_view text, bool any_hours);

// VALUE's reading of a text: a number (the decimal syntax of `to_float`, with blanks around
// it, "$", thousands commas, a closing "%", or in parentheses for a negative), a mixed fraction
// ("1 1/2"), a time alone (any number of hours: "25:00" is 1 day and 1 hour), or a date as
// DATEVALUE reads it with an optional time after it ("3/15/2024 10:30"), as a serial with
// its fraction of a day. Nothing for any other text.
std::optional<double> read_value_text(std::string_view text);
// The numbers among those readings alone: the number forms and the mixed fraction, never a
// date or a time.
std::optional<double> read_number_text(std::string_view text);

}  // namespace korvane::formula::functions
