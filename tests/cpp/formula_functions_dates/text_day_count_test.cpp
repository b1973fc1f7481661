// Dates and times from text (DATEVALUE, TIMEVALUE) and the day counts (DAYS360, YEARFRAC,
// DATEDIF).
#include <gtest/gtest.h>

#include "support.hpp"

namespace korvane::formula::testing {
namespace {

using types::ExcelError;

// An expectation starting with E is an error value the formula returns, and one starting with ! is
// the message of a run that gives no value. Text that has the shape of a date but names no real
// day takes the first way, text matching no accepted form the second, so 2021-02-30 and 2021-03
// fail differently. Moving a form from one group to the other changes what a caller sees, not just
// a wording.
TEST(Datevalue, FormsAndFailures) {
    // One expected string serves the many spellings of the same day, so a form that swaps month
    // and day or misreads the year stands out at once.
    const std::string ides = D(2021, 3, 15);
    // A1 and A2 differ in kind, not only in value: the Date in A1 is read back as a day, while the
    // integer 45000 in A2 turns into the text '45000', which is no date form even though it would
    // do as a serial.
    CellMap cells = make_cells({{"A1", Variant::date(types::ymd_to_serial(2021, 3, 15))}, {"A2", I(45000)}});
    // The two-digit years fix the pivot: 29 reads as 2029 and 30 as 1930. 2/29/1900 is accepted as
    // serial 60, and its expectation is spelled out because D takes real calendar days only. For
    // 15/03/2021 the first number has two digits, so 15 is taken as the month and the text fails
    // instead of being tried day first. The forms without a year are compared with
    // DATE(YEAR(TODAY()), ...) inside the formula, so the expectations hold in whatever year the
    // tests run.
    expect_cases(
        {
            {"=DATEVALUE(\"2021-03-15\")", ides},
            {"=DATEVALUE(NA())", "!#N/A"},  // an error value is passed on, not read as a text
            {"=TIMEVALUE(1/0)", "!#DIV/0!"},
            {"=DATEVALUE(\"2021/3/15\")", ides},
            {"=DATEVALUE(\"2021.03.15\")", ides},
            {"=DATEVALUE(\"  2021-03-15 \")", ides},
            {"=DATEVALUE(\"March 15, 2021\")", ides},
            {"=DATEVALUE(\"15 March 2021\")", ides},
            {"=DATEVALUE(\"Mar 15 2021\")", ides},
            {"=DATEVALUE(\"MAR\t15,2021\")", ides},
            {"=DATEVALUE(\"sept 1 2021\")", D(2021, 9, 1)},
            {"=DATEVALUE(\"2021-03-15T10:30:00\")", ides},
            {"=DATEVALUE(\"2021-03-15 10:30\")", ides},
            {"=DATEVALUE(A1)", ides},  // a Date reads as its year-month-day text
            // Month, day, year unless the first number has four digits; that order must name
            // a real day.
            {"=DATEVALUE(\"3/15/2021\")", ides},
            {"=DATEVALUE(\"3-15-2021\")", ides},
            {"=DATEVALUE(\"3/15/21\")", ides},
            {"=DATEVALUE(\"12/31/29\")", D(2029, 12, 31)},
            {"=DATEVALUE(\"1/2/30\")", D(1930, 1, 2)},
            {"=DATEVALUE(\"2/29/1900\")", "Date(60)"},
            {"=DATEVALUE(\"15/03/2021\")", "E#VALUE!"},
            {"=DATEVALUE(\"2/29/2021\")", "E#VALUE!"},
            {"=DATEVALUE(\"3/15/1899\")", "E#VALUE!"},
            {"=DATEVALUE(\"3.5/15/2021\")", "E#VALUE!"},
            {"=DATEVALUE(\"0-1-1\")", "E#VALUE!"},
            // Year first must name a real day too, as in spreadsheets (it rolled 2021-02-30
            // over to March 2).
            {"=DATEVALUE(\"2021-13-01\")", "E#VALUE!"},
            {"=DATEVALUE(\"2021-02-30\")", "E#VALUE!"},
            {"=DATEVALUE(\"2024-02-29\")", D(2024, 2, 29)},
            {"=DATEVALUE(\"2021-2-3\")", D(2021, 2, 3)},
            {"=DATEVALUE(\"10000-1-1\")", "E#VALUE!"},
            // A day and a month name without a year: that day of the current year.
            {"=DATEVALUE(\"15-mar\")=DATE(YEAR(TODAY()), 3, 15)", "B1"},
            {"=DATEVALUE(\"15 March\")=DATE(YEAR(TODAY()), 3, 15)", "B1"},
            {"=DATEVALUE(\"mar 15\")=DATE(YEAR(TODAY()), 3, 15)", "B1"},
            {"=DATEVALUE(\"Dec-1\")=DATE(YEAR(TODAY()), 12, 1)", "B1"},
            {"=DATEVALUE(\" 1 jan \")=DATE(YEAR(TODAY()), 1, 1)", "B1"},
            {"=VALUE(\"15 March\")=DATE(YEAR(TODAY()), 3, 15)", "B1"},
            {"=DATEVALUE(\"31-apr\")", "E#VALUE!"},
            {"=DATEVALUE(\"0-mar\")", "E#VALUE!"},
            {"=DATEVALUE(\"mar 2021\")", "!DATEVALUE: cannot parse 'mar 2021'"},
            {"=DATEVALUE(\"mar 1.5\")", "!DATEVALUE: cannot parse 'mar 1.5'"},
            {"=DATEVALUE(\"mar\")", "!DATEVALUE: cannot parse 'mar'"},
            {"=DATEVALUE(\"mar apr\")", "!DATEVALUE: cannot parse 'mar apr'"},
            {"=DATEVALUE(\"2021-03-15T10\")", "!DATEVALUE: cannot parse '2021-03-15T10'"},
            {"=DATEVALUE(\"March 15 2021 10:30\")", D(2021, 3, 15)},
            {"=DATEVALUE(\"Smarch 15 2021\")", "!DATEVALUE: cannot parse 'Smarch 15 2021'"},
            {"=DATEVALUE(\"2021-03\")", "!DATEVALUE: cannot parse '2021-03'"},
            {"=DATEVALUE(A2)", "!DATEVALUE: cannot parse '45000'"},
            {"=DATEVALUE(\"\")", "!DATEVALUE: cannot parse ''"},
            {"=DATEVALUE()", "!DATEVALUE requires 1 argument"},
        },
        cells);
}

// A time is a fraction of a day: 10:30 is 10.5 / 24 = 0.4375, and PM adds twelve hours, 22.5 / 24
// = 0.9375. With a suffix the hour must lie between 1 and 12, and 12 AM is 0 while 12 PM is 0.5;
// without one, larger hours wrap into the day. Minutes and seconds must stay below 60 in either
// form.
TEST(Timevalue, ClockFormsAndSuffixes) {
    // A fractional hour is accepted before a colon, so 1.5:30 is an hour and a half plus 30
    // minutes, 2 / 24, but it is refused in the short form 3.5 PM. The last digits for 25:00 are
    // those of 25 / 24 less 1 in floating point, not of 1 / 24, so an equal formula computed in
    // another order can break this row.
    expect_cases({
        {"=TIMEVALUE(\"10:30\")", "F0.4375"},
        {"=TIMEVALUE(\"10:30 PM\")", "F0.9375"},
        {"=TIMEVALUE(\"10:30pm\")", "F0.9375"},
        {"=TIMEVALUE(\" 9:05 am \")", "F0.3784722222222222"},
        {"=TIMEVALUE(\"12:00 AM\")", "F0"},
        {"=TIMEVALUE(\"12:00 PM\")", "F0.5"},
        {"=TIMEVALUE(\"10:30:15\")", "F0.43767361111111114"},
        {"=TIMEVALUE(\"1.5:30\")", "F0.08333333333333333"},
        {"=TIMEVALUE(\"0:30 AM\")", "!TIMEVALUE: cannot parse '0:30 AM'"},
        {"=TIMEVALUE(\"13:00 PM\")", "!TIMEVALUE: cannot parse '13:00 PM'"},
        // Hours past a day, as a duration reads: the time of day they reach.
        {"=TIMEVALUE(\"24:00\")", "F0"},
        {"=TIMEVALUE(\"25:00\")", "F0.04166666666666674"},
        {"=TIMEVALUE(\"25:00 PM\")", "!TIMEVALUE: cannot parse '25:00 PM'"},
        {"=TIMEVALUE(\"10:60\")", "!TIMEVALUE: cannot parse '10:60'"},
        {"=TIMEVALUE(\"10:30:60\")", "!TIMEVALUE: cannot parse '10:30:60'"},
        {"=TIMEVALUE(\"10:-1\")", "!TIMEVALUE: cannot parse '10:-1'"},
        {"=TIMEVALUE(\"inf:00\")", "!TIMEVALUE: cannot parse 'inf:00'"},
        {"=TIMEVALUE(\"10\")", "!TIMEVALUE: cannot parse '10'"},
        // An hour alone before AM or PM.
        {"=TIMEVALUE(\"3 PM\")", "F0.625"},
        {"=TIMEVALUE(\"3 pm\")", "F0.625"},
        {"=TIMEVALUE(\"11am\")", "F0.4583333333333333"},
        {"=TIMEVALUE(\"12 AM\")", "F0"},
        {"=TIMEVALUE(\"12 PM\")", "F0.5"},
        {"=VALUE(\"3 PM\")", "F0.625"},
        {"=TIMEVALUE(\"0 PM\")", "!TIMEVALUE: cannot parse '0 PM'"},
        {"=TIMEVALUE(\"13 PM\")", "!TIMEVALUE: cannot parse '13 PM'"},
        {"=TIMEVALUE(\"3.5 PM\")", "!TIMEVALUE: cannot parse '3.5 PM'"},
        {"=TIMEVALUE(\"-3 PM\")", "!TIMEVALUE: cannot parse '-3 PM'"},
        {"=TIMEVALUE(\"1:2:3:4\")", "!TIMEVALUE: cannot parse '1:2:3:4'"},
        {"=TIMEVALUE(\"am\")", "!TIMEVALUE: cannot parse 'am'"},
        {"=TIMEVALUE(\"2021-03-15 10:30\")", "F0.4375"},
        {"=TIMEVALUE(1, 2)", "!TIMEVALUE requires 1 argument"},
    });
}

// Months count as 30 days, and the two methods differ in how they treat month ends. From 15
// January to 31 March the default keeps the 31: 2 * 30 + 31 - 15 = 76; TRUE cuts it to 30 and
// gives 75. The default also moves a start on the last day of February to 30, so 28 February to 31
// March is 30 days against 32 with TRUE. The same rule moves only the start when both dates are 28
// February, hence 28 - 30 = -2.
TEST(Days360, Methods) {
    // The dates go into the formulas as plain serials, so these rows test the day count without
    // depending on how date texts are read.
    const std::string jan31 = N(2021, 1, 31), jan15 = N(2021, 1, 15), feb28 = N(2021, 2, 28), mar31 = N(2021, 3, 31);
    expect_cases({
        {"=DAYS360(" + jan31 + ", " + mar31 + ")", "I60"},
        {"=DAYS360(" + jan31 + ", " + mar31 + ", TRUE)", "I60"},
        {"=DAYS360(" + jan15 + ", " + mar31 + ")", "I76"},
        {"=DAYS360(" + jan15 + ", " + mar31 + ", TRUE)", "I75"},
        // A text is a truth value only when it spells one; any other is #VALUE!.
        {"=DAYS360(" + jan15 + ", " + mar31 + ", \"x\")", "!Cannot convert 'x' to a logical value"},
        {"=ERROR.TYPE(DAYS360(" + jan15 + ", " + mar31 + ", \"1\"))", "I3"},
        {"=DAYS360(" + jan15 + ", " + mar31 + ", \"true\")", "I75"},
        {"=DAYS360(" + jan15 + ", " + mar31 + ", \"FALSE\")", "I76"},
        {"=DAYS360(" + jan15 + ", " + mar31 + ", NA())", "!#N/A"},
        {"=DAYS360(" + jan15 + ", " + mar31 + ", 2)", "I75"},
        {"=DAYS360(" + jan15 + ", " + mar31 + ", 0)", "I76"},
        {"=DAYS360(" + feb28 + ", " + mar31 + ")", "I30"},
        {"=DAYS360(" + feb28 + ", " + mar31 + ", TRUE)", "I32"},
        {"=DAYS360(" + feb28 + ", " + feb28 + ")", "I-2"},
        {"=DAYS360(" + mar31 + ", " + jan31 + ")", "I-60"},
        {"=DAYS360(1)", "!DAYS360 requires 2 or 3 arguments"},
    });
}

// The basis picks both the day count and the year length. From 1 January to 1 July 2021 basis 0
// gives 180 / 360, basis 2 gives 181 / 360 and basis 3 gives 181 / 365. The basis is cut towards
// zero before its range is checked, so 4.9 works as 4 and -0.5 as 0, while 5 and -1 are #NUM!.
TEST(Yearfrac, Bases) {
    // The span from dec1 to mar1 starts in a leap year but after its 29 February, so its 90 days
    // are divided by 365; looking only at the start's year would wrongly give 366.
    const std::string jan1 = N(2021, 1, 1), jul1 = N(2021, 7, 1), dec1 = N(2020, 12, 1), mar1 = N(2021, 3, 1);
    // The long basis 1 span, 15 June 2022 to 1 March 2025, is 990 days over the mean length of the
    // four calendar years it touches: (365 + 365 + 366 + 365) / 4 = 365.25, so 990 / 365.25 =
    // 2.71047.
    expect_cases({
        {"=YEARFRAC(" + jan1 + ", " + jul1 + ", 0)", "F0.5"},
        {"=YEARFRAC(" + jan1 + ", " + jul1 + ")", "F0.5"},
        {"=YEARFRAC(" + jan1 + ", " + jul1 + ", 1)", "F0.4958904109589041"},  // 181/365
        {"=YEARFRAC(" + jan1 + ", " + N(2022, 1, 1) + ", 0)", "F1"},  // a Float even when whole
        // Basis 1 into the next year, up to the start's anniversary: over 366 when the span
        // holds a 29 February, else 365 (a whole year is 1); longer spans over the average year.
        {"=YEARFRAC(" + dec1 + ", " + mar1 + ", 1)", "F0.2465753424657534"},  // 90/365
        {"=YEARFRAC(" + N(2024, 1, 1) + ", " + N(2025, 1, 1) + ", 1)", "F1"},
        {"=YEARFRAC(" + N(2023, 3, 1) + ", " + N(2024, 3, 1) + ", 1)", "F1"},
        {"=YEARFRAC(" + N(2024, 3, 1) + ", " + N(2025, 3, 1) + ", 1)", "F1"},
        {"=YEARFRAC(" + N(2023, 12, 31) + ", " + N(2024, 2, 29) + ", 1)", "F0.16393442622950818"},  // 60/366
        {"=YEARFRAC(" + N(2022, 6, 15) + ", " + N(2025, 3, 1) + ", 1)", "F2.7104722792607805"},
        // Reversed dates give the fraction of the same span.
        {"=YEARFRAC(" + mar1 + ", " + dec1 + ", 1)", "F0.2465753424657534"},
        {"=YEARFRAC(" + jul1 + ", " + jan1 + ", 1)", "F0.4958904109589041"},
        {"=YEARFRAC(" + jul1 + ", " + jan1 + ")", "F0.5"},
        {"=YEARFRAC(" + jan1 + ", " + jul1 + ", 2)", "F0.5027777777777778"},
        {"=YEARFRAC(" + jan1 + ", " + jul1 + ", 3)", "F0.4958904109589041"},
        {"=YEARFRAC(" + jul1 + ", " + jan1 + ", 3)", "F0.4958904109589041"},
        {"=YEARFRAC(" + N(2021, 1, 31) + ", " + N(2021, 3, 31) + ", 4.9)", "F0.16666666666666666"},
        {"=YEARFRAC(" + jan1 + ", " + jul1 + ", -0.5)", "F0.5"},
        {"=YEARFRAC(" + jan1 + ", " + jul1 + ", 5)", "E#NUM!"},
        {"=YEARFRAC(" + jan1 + ", " + jul1 + ", -1)", "E#NUM!"},
        {"=YEARFRAC(" + jan1 + ", " + jul1 + ", \"x\")", "!Cannot convert 'x' to a number"},
        {"=YEARFRAC(1)", "!YEARFRAC requires 2 or 3 arguments"},
    });
}

// Whole years and months count only once the start's day is reached: from 29 February 2020 a year
// is complete on 1 March 2021, not on 28 February. The units MD, YM and YD drop the larger parts
// first, so 15 March 2021 to 20 March 2022 is 5 under YD. The unit is upper-cased before it is
// looked up, which is why md works and why the message quotes the changed text.
TEST(Datedif, UnitsAndMessages) {
    // Both dates are pasted in as formula text, so a caller can pass a serial from N or a literal
    // such as "1"; only the unit is put in quotes.
    const auto dd = [](const std::string& a, const std::string& b, const char* unit) {
        return "=DATEDIF(" + a + ", " + b + ", \"" + unit + "\")";
    };
    const std::string mar15 = N(2021, 3, 15);
    // For MD from 15 January to 10 March the day difference is 10 - 15 = -5, and 31 borrowed days
    // make it 26. A reversed span with the unknown unit X reports the dates, which fixes the order
    // of the two checks.
    expect_cases({
        {dd(N(2021, 1, 31), N(2021, 3, 1), "MD"), "I1"},  // borrows March's 31 days
        {dd(N(2021, 1, 15), N(2021, 3, 10), "MD"), "I26"},
        {dd(N(2021, 1, 15), N(2021, 3, 10), "md"), "I26"},
        {dd(mar15, N(2022, 2, 10), "YM"), "I10"},
        {dd(mar15, N(2022, 3, 10), "YM"), "I11"},
        {dd(mar15, N(2022, 3, 10), "YD"), "I360"},
        {dd(mar15, N(2022, 3, 20), "YD"), "I5"},
        {dd(N(2020, 2, 29), N(2021, 2, 28), "Y"), "I0"},
        {dd(N(2020, 2, 29), N(2021, 3, 1), "Y"), "I1"},
        {dd(N(2021, 1, 31), N(2021, 2, 28), "M"), "I0"},
        {dd(N(2021, 1, 31), N(2021, 3, 31), "M"), "I2"},
        {dd(N(2019, 6, 1), N(2021, 5, 31), "Y"), "I1"},
        {dd(mar15, N(2022, 3, 15), "D"), "I365"},
        {dd(mar15, mar15, "D"), "I0"},
        {dd(N(2021, 3, 16), mar15, "D"), "!DATEDIF: start_date > end_date"},
        {dd(N(2021, 3, 16), mar15, "X"), "!DATEDIF: start_date > end_date"},  // after all three are read
        {dd(mar15, N(2022, 3, 15), "X"), "!DATEDIF: unknown unit 'X'"},
        {dd(mar15, N(2022, 3, 15), "ß"), "!DATEDIF: unknown unit 'SS'"},  // full upper-casing
        {dd("1", "10", "YD"), "I9"},
        {"=DATEDIF(1, 2)", "!DATEDIF requires 3 arguments"},
        {"=DATEDIF(1, 2, NA())", "!#N/A"},
    });
    // The table compares only the message, so the failed result is looked at once more for the
    // error kind it carries.
    auto reversed = run(dd(N(2021, 3, 16), mar15, "D"), {});
    // This has to stop the test on failure, since the next line reads the error, which is there
    // only when the run gave no value.
    ASSERT_FALSE(reversed.has_value());
    EXPECT_EQ(reversed.error().detail, static_cast<int32_t>(ExcelError::Num));
}

// Dates kept as text, as imported files hold them, are read as VALUE reads them by the date
// functions; DATEVALUE reads day-month-year with a month name between dashes or slashes, and
// TIMEVALUE the time after a date.
TEST(DateText, DateFunctionsReadDateTexts) {
    // The cells hold texts, not Dates, in three spellings: year first, month first and with a
    // month name.
    const CellMap cells = make_cells({{"A1", S("2024-03-15")}, {"A2", S("3/1/2024")}, {"A3", S("15-Mar-2024")}});
    // 15 March 2024 is a Friday, so WEEKDAY gives 6 and the next working day is Monday the 18th.
    // All of 2024 is 52 weeks plus a Monday and a Tuesday, 260 + 2 = 262 working days. EDATE from
    // 31 January stops at 29 February, the last day of the shorter month. Text that is no date
    // fails as a number conversion here, not with DATEVALUE's message.
    expect_cases(
        {
            {"=YEAR(A1)", "I2024"},
            {"=MONTH(A3)", "I3"},
            {"=DAY(\"3/15/2024\")", "I15"},
            {"=HOUR(\"3:45 PM\")", "I15"},
            {"=SECOND(\"10:30:15\")", "I15"},
            {"=MINUTE(\"3/15/2024 10:30\")", "I30"},
            {"=DAYS(A1, A2)", "I14"},
            {"=EDATE(\"1/31/2024\", 1)", D(2024, 2, 29)},
            {"=EOMONTH(A1, 1)", D(2024, 4, 30)},
            {"=WEEKDAY(A1)", "I6"},
            {"=NETWORKDAYS(\"1/1/2024\", \"12/31/2024\")", "I262"},
            {"=WORKDAY(A1, 1)", D(2024, 3, 18)},
            {"=DATEDIF(A2, A1, \"D\")", "I14"},
            {"=YEAR(\"abc\")", "!Cannot convert 'abc' to a number"},
            {"=EDATE(-1, 1)", "E#NUM!"},
            {"=DATEVALUE(\"15-Mar-2024\")", D(2024, 3, 15)},
            {"=DATEVALUE(\"15-mar-24\")", D(2024, 3, 15)},
            {"=DATEVALUE(\"Mar-15-2024\")", D(2024, 3, 15)},
            {"=DATEVALUE(\"15/Mar/2024\")", D(2024, 3, 15)},
            {"=DATEVALUE(\"30-Feb-2024\")", "E#VALUE!"},
            {"=DATEVALUE(\"March 15, 2024 10:30\")", D(2024, 3, 15)},
            {"=DATEVALUE(\"October 5, 2024 10:30\")", D(2024, 10, 5)},
            {"=TIMEVALUE(\"3/15/2024 6:00 AM\")", "F0.25"},
            {"=TIMEVALUE(\"October 5, 2024 18:00\")", "F0.75"},
        },
        cells);
}

}  // namespace
}  // namespace korvane::formula::testing
