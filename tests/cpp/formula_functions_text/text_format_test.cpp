// TEXT, FIXED and DOLLAR: number-format codes read as a cell reads them, numbers rounded as a
// cell shows them.
#include "formula/number_format.hpp"
#include "support.hpp"

namespace korvane::formula::testing {
namespace {

TEST(TextFormat, NumberCodes) {
    check_all({
        // Placeholders, rounding half away from zero on the shown decimal.
        {R"x(=TEXT(3.7, "0"))x", "S4"},
        {R"x(=TEXT(-3.7, "#,##0"))x", "S-4"},
        {R"x(=TEXT(0.285, "0.00"))x", "S0.29"},
        {R"x(=TEXT(0.125, "0.00"))x", "S0.13"},
        {R"x(=TEXT(0.1*3, "0.0000000000000000"))x", "S0.3000000000000000"},
        {R"x(=TEXT(1234.567, "#,##0.00"))x", "S1,234.57"},
        {R"x(=TEXT(-999.9999, "#,##0.00"))x", "S-1,000.00"},
        {R"x(=TEXT(1E+20, "0"))x", "S100000000000000000000"},
        {R"x(=TEXT(12, "000-00"))x", "S000-12"},
        {R"x(=TEXT(1234567, "000-00"))x", "S12345-67"},
        {R"x(=TEXT(5, "00,000"))x", "S00,005"},
        {R"x(=TEXT(0.5, "#.##"))x", "S.5"},
        {R"x(=TEXT(0.5, "0.??"))x", "S0.5 "},
        {R"x(=TEXT(1, "0.#"))x", "S1."},
        {R"x(=TEXT(1234.5, "#,##0.0#"))x", "S1,234.5"},
        {R"x(=TEXT(0.4, "#"))x", "S"},
        // A negative number that rounds to zero shows no sign.
        {R"x(=TEXT(-0.4, "0"))x", "S0"},
        {R"x(=TEXT(-0.001, "0.00"))x", "S0.00"},
        {R"x(=TEXT(-0.004, "#,##0.00 ""USD"""))x", "S0.00 USD"},
        {R"x(=TEXT(-0.01, "# ?/?"))x", "S0    "},
        {R"x(=TEXT(-0.6, "0"))x", "S-1"},
        {R"x(=TEXT(-0.4, "0.0E+00"))x", "S-4.0E-01"},
        {R"x(=TEXT(1.5, "0.0.0"))x", "S1.5.0"},
        // Scaling commas, percent, literals.
        {R"x(=TEXT(1234567, "#,##0,"))x", "S1,235"},
        {R"x(=TEXT(1234567, "0.0,,"))x", "S1.2"},
        {R"x(=TEXT(0.256, "0.0%"))x", "S25.6%"},
        {R"x(=TEXT(0.5, "%"))x", "S50%"},
        {R"x(=TEXT(0.5, "0.0 %"))x", "S50.0 %"},
        {R"x(=TEXT(0.5, "0%%"))x", "S5000%%"},
        {R"x(=TEXT(5, "0\%"))x", "S5%"},
        {R"x(=TEXT(1234.5, "$0"))x", "S$1235"},
        {R"x(=TEXT(-1234.5, "$#,##0"))x", "S-$1,235"},
        {R"x(=TEXT(5, """a""0\b"))x", "Sa5b"},
        {R"x(=TEXT(5, "0_)"))x", "S5 "},
        {R"x(=TEXT(5, "*-0"))x", "S5"},
        {R"x(=TEXT(5, "[Red]0"))x", "S5"},
        {R"x(=TEXT(5, "[$€-407]0.00"))x", "S€5.00"},
        {R"x(=TEXT(5, "[$-409]0.00"))x", "S5.00"},
        // Sections and conditions.
        {R"x(=TEXT(-5, "0;(0)"))x", "S(5)"},
        {R"x(=TEXT(0, "0;(0);""zero"""))x", "Szero"},
        {R"x(=TEXT(-5, "0;"))x", "S"},
        {R"x(=TEXT(-1, """x"""))x", "Sx"},
        {R"x(=TEXT(-5, """neg ""0"))x", "S-neg 5"},
        {R"x(=TEXT(5, "0.00;@"))x", "S5.00"},
        {R"x(=TEXT(-5, "[<0]0.0;0"))x", "S5.0"},
        {R"x(=TEXT(-5, "[<100]0.0;0"))x", "S-5.0"},
        {R"x(=TEXT(-5, "[>100]0.0;0"))x", "S5"},
        {R"x(=TEXT(5, "[>100]0.0;[>10]0.00;0"))x", "S5"},
        {R"x(=TEXT(150, "[>100]0.0;[>10]0.00;0"))x", "S150.0"},
        {R"x(=TEXT(-20, "[>0]0;[<-10]0.0;0.00"))x", "S20.0"},
        // Exponents and fractions.
        {R"x(=TEXT(1234.5, "0.00E+00"))x", "S1.23E+03"},
        {R"x(=TEXT(12345.678, "##0.0E+0"))x", "S12.3E+3"},
        {R"x(=TEXT(0.000123, "0.00E-00"))x", "S1.23E-04"},
        {R"x(=TEXT(1234.5, "00.00E+00"))x", "S12.35E+02"},
        {R"x(=TEXT(1018055.4976, "00.00E+00"))x", "S01.02E+06"},
        {R"x(=TEXT(0.0601, "00.00E+00"))x", "S06.01E-02"},
        {R"x(=TEXT(1234.5, "0.00e+00"))x", "S1.23e+03"},
        {R"x(=TEXT(9.99999, "0.0E+0"))x", "S1.0E+1"},
        {R"x(=TEXT(0, "0.0E+00"))x", "S0.0E+00"},
        {R"x(=TEXT(1E-300, "0.0E+00"))x", "S1.0E-300"},
        {R"x(=TEXT(5.25, "# ?/?"))x", "S5 1/4"},
        {R"x(=TEXT(5, "# ?/?"))x", "S5    "},
        {R"x(=TEXT(0.25, "# ?/?"))x", "S 1/4"},
        {R"x(=TEXT(-5.25, "# ??/??"))x", "S-5  1/4 "},
        {R"x(=TEXT(3.14159, "# ???/???"))x", "S3  16/113"},
        {R"x(=TEXT(0.3, "?/8"))x", "S2/8"},
        {R"x(=TEXT(2.5, "?/?"))x", "S5/2"},
        {R"x(=TEXT(0.123, "# ?/100"))x", "S 12/100"},
        {R"x(=TEXT(0, "?/?"))x", "S0/1"},
        {R"x(=TEXT(1234567, "#,##0 ?/?"))x", "S1,234,567    "},
        // General, the text section, the empty code.
        // General: at most 11 characters besides the sign, scientific beyond.
        {R"x(=TEXT(1/3, "General"))x", "S0.333333333"},
        {R"x(=TEXT(-1/3, "General"))x", "S-0.333333333"},
        {R"x(=TEXT(123456789012, "General"))x", "S1.23457E+11"},
        {R"x(=TEXT(12345678901, "General"))x", "S12345678901"},
        {R"x(=TEXT(99999999999.6, "General"))x", "S1E+11"},
        {R"x(=TEXT(1234.56789012, "General"))x", "S1234.56789"},
        {R"x(=TEXT(PI(), "General"))x", "S3.141592654"},
        {R"x(=TEXT(0.0001234567891, "General"))x", "S0.000123457"},
        {R"x(=TEXT(0.00001234, "General"))x", "S1.234E-05"},
        {R"x(=TEXT(0.1+0.2, "General"))x", "S0.3"},
        {R"x(=TEXT(1E+16, "General"))x", "S1E+16"},
        {R"x(=TEXT(1.23456789E+100, "General"))x", "S1.2346E+100"},
        {R"x(=TEXT(9.999999E-101, "General"))x", "S1E-100"},
        {R"x(=TEXT(-1234.5, "General"))x", "S-1234.5"},
        {R"x(=TEXT(2/3, "0.00;General"))x", "S0.67"},
        {R"x(=TEXT(-2/3, "0.00;(General)"))x", "S(0.666666667)"},
        {R"x(=TEXT(5, "@"))x", "S5"},
        {R"x(=TEXT(5, ""))x", "S"},
        {R"x(=TEXT("12.5", "0.0"))x", "S12.5"},
        {R"x(=LEN(TEXT(1.5, "0."&REPT("0", 70000))))x", "I70002"},
    });
}

// The first argument as a workbook holds it: a text that reads as a number, a date or a time
// is formatted as that number (zip codes kept as text, dates imported as text); any other text
// goes through the code's text section or comes back unchanged; an error value is passed on;
// a date code outside the calendar is #VALUE!, where a cell shows #####.
TEST(TextFormat, TextsErrorsAndDatesOutsideTheCalendar) {
    const CellMap cells = make_cells({{"A1", S("123")}, {"A2", S("12/31/2023")}, {"A3", S("Apple pie")},
                                      {"A4", E(types::ExcelError::DivZero)}, {"A5", S("3:45 PM")}, {"A6", Variant()}});
    check_all(
        {
            {R"x(=TEXT(A1, "00000"))x", "S00123"},
            {R"x(=TEXT(A2, "yyyy-mm-dd"))x", "S2023-12-31"},
            {R"x(=TEXT("$1,234.5", "0.00"))x", "S1234.50"},
            {R"x(=TEXT(A5, "hh:mm"))x", "S15:45"},
            {R"x(=TEXT(A3, "0.00"))x", "SApple pie"},
            {R"x(=TEXT("abc", "0"))x", "Sabc"},
            {R"x(=TEXT("x", "@@"))x", "Sxx"},
            {R"x(=TEXT("abc", "0;0;0;""<""@"">"""))x", "S<abc>"},
            {R"x(=TEXT(A4, "0.00"))x", "!#DIV/0!!#DIV/0!"},
            {R"x(=TEXT(A6, "0.00"))x", "S0.00"},
            {R"x(=TEXT(-1, "mm/dd/yyyy"))x", "E#VALUE!"},
            {R"x(=TEXT(-0.25, "hh:mm"))x", "E#VALUE!"},
            {R"x(=TEXT(2958466, "yyyy"))x", "E#VALUE!"},
            {R"x(=TEXT(1E+14, "d-mmm"))x", "E#VALUE!"},
            {R"x(=TEXT(2958465.5, "yyyy-mm-dd hh:mm"))x", "S9999-12-31 12:00"},
            {R"x(=TEXT(0, "mm/dd/yyyy"))x", "S01/00/1900"},
            // A code a worksheet refuses (seconds to more than three decimals) is #VALUE!.
            {R"x(=TEXT(45000.5, "hh:mm:ss.0000"))x", "E#VALUE!"},
            {R"x(=TEXT(A3, "ss.00000"))x", "E#VALUE!"},
            // So is one with digit placeholders beside date or time parts; the zeros of
            // fractions of a second are none.
            {R"x(=TEXT(41181, "mm###"))x", "E#VALUE!"},
            {R"x(=TEXT(41181, "d0"))x", "E#VALUE!"},
            {R"x(=TEXT(41181, "yyyy ?"))x", "E#VALUE!"},
            {R"x(=TEXT(41181, "mm"))x", "S09"},
            {R"x(=TEXT(41181.5, "hh:mm:ss.00"))x", "S12:00:00.00"},
            // Elapsed time and a section of its own for negatives show a negative number.
            {R"x(=TEXT(-1.75, "[h]:mm"))x", "S-42:00"},
            {R"x(=TEXT(-1, "0;yyyy"))x", "S1900"},
            {R"x(=TEXT(-1, "yyyy;0"))x", "S1"},
        },
        cells);
}

TEST(TextFormat, DateAndTimeCodes) {
    check_all({
        {R"x(=TEXT(45000, "yyyy-mm-dd"))x", "S2023-03-15"},
        {R"x(=TEXT(45000, "dd/mm/yy"))x", "S15/03/23"},
        {R"x(=TEXT(45000, "mmm yyyy"))x", "SMar 2023"},
        {R"x(=TEXT(45000, "mmmm"))x", "SMarch"},
        {R"x(=TEXT(45000, "mmmmm"))x", "SM"},
        {R"x(=TEXT(45000, "dddd, mmmm d, yyyy"))x", "SWednesday, March 15, 2023"},
        {R"x(=TEXT(45001, "ddd"))x", "SThu"},
        {R"x(=TEXT(45000, "m/d/yyyy"))x", "S3/15/2023"},
        {R"x(=TEXT(45000.75, "hh:mm"))x", "S18:00"},
        {R"x(=TEXT(45000.75, "h:mm AM/PM"))x", "S6:00 PM"},
        {R"x(=TEXT(45000.75, "h:mm am/pm"))x", "S6:00 pm"},
        {R"x(=TEXT(45000.25, "h A/P"))x", "S6 A"},
        {R"x(=TEXT(45000.5, "h AM/PM"))x", "S12 PM"},
        {R"x(=TEXT(45000, "h AM/PM"))x", "S12 AM"},
        {R"x(=TEXT(45000.4, "h:m"))x", "S9:36"},
        {R"x(=TEXT(45000.4, "m:s"))x", "S36:0"},
        {R"x(=TEXT(1.5, "[h]:mm:ss"))x", "S36:00:00"},
        {R"x(=TEXT(1.5, "[mm]:ss"))x", "S2160:00"},
        {R"x(=TEXT(-1.5, "[h]:mm"))x", "S-36:00"},
        {R"x(=TEXT(0.0001, "[ss]"))x", "S09"},
        {R"x(=TEXT(0.5000058, "hh:mm:ss.00"))x", "S12:00:00.50"},
        {R"x(=TEXT(45000.123456, "hh:mm:ss.000"))x", "S02:57:46.598"},
        {R"x(=TEXT(45000.999999, "yyyy-mm-dd hh:mm"))x", "S2023-03-16 00:00"},
        {R"x(=TEXT(0.75, "h""h""mm"))x", "S18h00"},
        {R"x(=TEXT(45000, "[$-409]mmmm d, yyyy"))x", "SMarch 15, 2023"},
        // The 1900 calendar of the serials: 60 is its phantom 29 February, and the weekdays
        // count on from serial 1, a Sunday, as WEEKDAY does.
        {R"x(=TEXT(60, "dddd yyyy-mm-dd"))x", "SWednesday 1900-02-29"},
        {R"x(=TEXT(61, "dddd yyyy-mm-dd"))x", "SThursday 1900-03-01"},
        {R"x(=TEXT(59, "ddd d mmm"))x", "STue 28 Feb"},
        {R"x(=TEXT(1, "dddd yyyy-mm-dd"))x", "SSunday 1900-01-01"},
        {R"x(=TEXT(-1, "d"))x", "E#VALUE!"},
    });
}

TEST(TextFormat, FixedAndDollar) {
    check_all({
        {R"x(=FIXED(1234567.891))x", "S1,234,567.89"},
        {R"x(=FIXED(1234567.891, 1, TRUE))x", "S1234567.9"},
        {R"x(=FIXED(-1234.5, 0))x", "S-1,235"},
        {R"x(=FIXED(1234, -2))x", "S1,200"},
        {R"x(=FIXED(2.5, 0))x", "S3"},
        {R"x(=FIXED(2.675, 2))x", "S2.68"},
        {R"x(=FIXED(1.005, 2))x", "S1.01"},
        {R"x(=FIXED(1, 2.9))x", "S1.00"},
        {R"x(=FIXED(123, 0))x", "S123"},
        {R"x(=FIXED(999999, 0))x", "S999,999"},
        // A negative number that rounds to zero shows no sign; one that rounds away from zero does.
        {R"x(=FIXED(-0.001))x", "S0.00"},
        {R"x(=FIXED(-0.004, 2))x", "S0.00"},
        {R"x(=FIXED(-0.005, 2))x", "S-0.01"},
        {R"x(=FIXED(-0.4, 0))x", "S0"},
        {R"x(=FIXED(-49, -2))x", "S0"},
        {R"x(=FIXED(-50, -2))x", "S-100"},
        {R"x(=FIXED(-0.0001, 3, TRUE))x", "S0.000"},
        {R"x(=FIXED(1, 101))x", "!FIXED: invalid number of decimals"},
        {R"x(=FIXED(1, -100))x", "S0"},
        {R"x(=FIXED(1, ))x", "S1"},
        {"=FIXED(1E+300, 9)", "S1" + [] {
             std::string groups;
             for (int k = 0; k < 100; ++k) groups += ",000";
             return groups;
         }() + ".000000000"},
        {R"x(=DOLLAR(-0.001))x", "S$0.00"},
        {R"x(=DOLLAR(-0.004, 2))x", "S$0.00"},
        {R"x(=DOLLAR(-0.005, 2))x", "S-$0.01"},
        {R"x(=DOLLAR(-49, -2))x", "S$0"},
        {R"x(=DOLLAR(-1000.4, 0))x", "S-$1,000"},
        {R"x(=DOLLAR(-1234.567))x", "S-$1,234.57"},
        {R"x(=DOLLAR(1234.567, -2))x", "S$1,200"},
        {R"x(=DOLLAR(1, 200))x", "!DOLLAR: FIXED: invalid number of decimals"},
        {R"x(=DOLLAR(1/0))x", "!#DIV/0!!#DIV/0!"},
    });
}

// The renderer's own interface: integers keep all their digits.
TEST(NumberFormat, IntegersKeepTheirDigits) {
    const NumberFormat grouped("#,##0");
    EXPECT_EQ(grouped.format_integer(INT64_MIN), "-9,223,372,036,854,775,808");
    EXPECT_EQ(grouped.format_number(9223372036854775807.0), "9,223,372,036,854,780,000");
    EXPECT_EQ(NumberFormat("0.0").format_integer(1234567890123456789), "1234567890123456789.0");
    EXPECT_EQ(NumberFormat("0.00E+00").format_integer(1234567890123456789), "1.23E+18");
    EXPECT_TRUE(NumberFormat("0;0;0;@").has_text_section());
    EXPECT_EQ(NumberFormat("0;0;0;\"<\"@\">\"").format_text("x"), "<x>");
    EXPECT_FALSE(NumberFormat("0.00").has_text_section());
    // Serials far outside the calendar still give a text.
    EXPECT_FALSE(NumberFormat("yyyy-mm-dd hh:mm [h]").format_number(1e300).empty());
    EXPECT_FALSE(NumberFormat("yyyy-mm-dd hh:mm [h]").format_number(-1e300).empty());
    EXPECT_EQ(NumberFormat("0.00").format_text("x"), "x");
}

}  // namespace
}  // namespace korvane::formula::testing
