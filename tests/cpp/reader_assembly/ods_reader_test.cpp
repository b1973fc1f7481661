/*
 * Feeds small hand-written OpenDocument content to ods_parse and checks the sheets that come back:
 * their names and order, their sparse cells, their merged ranges, or the failure that ends the
 * read. Test input is a run of table elements that doc wraps in the document skeleton; parse_ok
 * covers reads that must succeed and at looks up one cell by position. Tests of failing reads call
 * ods_parse directly, since they need the error, and one also passes a ReadBudget to stop the read
 * early. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "reader/budget.hpp"
#include "reader/budget_clock.hpp"
#include "reader/ods_reader.hpp"

using namespace korvane::reader;
using korvane::types::Variant;

namespace {

// Wraps table markup in the smallest document the tests need. The namespace URIs are dummies ("o",
// "t", "x"), and prefixes such as calcext and dc, which some cells use, are not declared at all,
// so the cases hold only while the reader matches elements and attributes by their prefixed names.
// A reader that resolved namespaces would need real declarations here first.
std::string doc(std::string_view tables) {
    // The view is copied into a std::string because joining a string and a string_view with + is
    // not available before C++26.
    return std::string(
               "<office:document-content xmlns:office=\"o\" xmlns:table=\"t\" xmlns:text=\"x\">"
               "<office:body><office:spreadsheet>") +
           std::string(tables) + "</office:spreadsheet></office:body></office:document-content>";
}

// Parses tables that must be readable. A failure is recorded with EXPECT, because ASSERT returns
// without a value and so works only in void functions; the caller then gets an empty list. Callers
// therefore assert the number of sheets before they index into the result.
std::vector<WorkbookSheet> parse_ok(std::string_view tables) {
    auto r = ods_parse(doc(tables));
    EXPECT_TRUE(r.has_value()) << (r ? std::string() : r.error().text());
    return r ? std::move(*r) : std::vector<WorkbookSheet>{};
}

// Row comes first and both count from 1. A null result means that the sheet stores no cell there,
// which differs from a stored empty text. The pointer leads into the sheet's own cells, so the
// sheet must outlive it.
const Variant* at(const WorkbookSheet& s, uint32_t row, uint32_t col) { return s.cells.find({row, col}); }

}  // namespace

// Each case puts one cell at row 1, column 1 of a single sheet. A want of nullopt means that no
// cell may be stored, while Variant::str("") demands a stored cell with empty text; formulas with
// an empty result depend on that difference.
TEST(OdsParse, CellValuesByType) {
    struct Case {
        std::string_view cell;
        std::optional<Variant> want;
    };
    // Numbers, dates and times follow one pattern: a whole result is expected as an integer and a
    // fractional one as a float, so P1DT0H gives integer 1 but PT36H gives 36 / 24 = 1.5. The
    // value -1e300 stays a float, as it is far outside any 64-bit integer. A date with a time adds
    // the fraction of the day: 18:00 on day 45292 is 45292 + 18 / 24 = 45292.75. Input that is not
    // fully valid, such as a leading blank, hour 25 or a trailing Z, leaves the cell blank.
    const Case cases[] = {
        {R"(<table:table-cell office:value-type="float" office:value="3"/>)", Variant::integer(3)},
        {R"(<table:table-cell office:value-type="float" office:value="2.5"><text:p>2.5</text:p></table:table-cell>)",
         Variant::float_(2.5)},
        {R"(<table:table-cell office:value-type="percentage" office:value="0.25"/>)", Variant::float_(0.25)},
        {R"(<table:table-cell office:value-type="currency" office:value="-1e300"/>)", Variant::float_(-1e300)},
        {R"(<table:table-cell office:value-type="float" office:value=" 1"/>)", std::nullopt},
        {R"(<table:table-cell office:value-type="float" office:value="x"/>)", std::nullopt},
        // Paragraphs are lines; a comment inside the cell is not part of its text.
        {R"(<table:table-cell office:value-type="string"><text:p>a<text:span>b</text:span></text:p><text:p>c</text:p></table:table-cell>)",
         Variant::str("ab\nc")},
        {R"(<table:table-cell office:value-type="string"><text:p>a</text:p><text:p/><text:p/></table:table-cell>)",
         Variant::str("a\n\n")},
        {R"(<table:table-cell office:value-type="string"><office:annotation><dc:creator>me</dc:creator><text:p>note</text:p><text:p>more</text:p></office:annotation><text:p>value</text:p></table:table-cell>)",
         Variant::str("value")},
        // Spacing elements stand for their characters.
        {R"(<table:table-cell office:value-type="string"><text:p>a <text:s text:c="2"/>b<text:tab/>c<text:line-break/>d<text:s/></text:p></table:table-cell>)",
         Variant::str("a   b\tc\nd ")},
        {R"(<table:table-cell office:value-type="string"><text:p>&lt;&amp;&gt; é</text:p></table:table-cell>)",
         Variant::str("<&> é")},
        {R"(<table:table-cell office:value-type="string"/>)", std::nullopt},
        // An empty paragraph collects nothing, not even the blanks around it.
        {"<table:table-cell office:value-type=\"string\"><text:p/>\n  </table:table-cell>", std::nullopt},
        // A formula's error value: a string cell that the office program marks as an error.
        {R"(<table:table-cell table:formula="of:=1/0" office:value-type="string" office:string-value="" calcext:value-type="error"><text:p>#DIV/0!</text:p></table:table-cell>)",
         Variant::error(korvane::types::ExcelError::DivZero)},
        {R"(<table:table-cell office:value-type="string" calcext:value-type="error"><text:p>#N/A</text:p></table:table-cell>)",
         Variant::error(korvane::types::ExcelError::NA)},
        {R"(<table:table-cell office:value-type="string" calcext:value-type="error"><text:p>#CALC!</text:p></table:table-cell>)",
         Variant::error(korvane::types::ExcelError::Calc)},
        // Without the mark, or with a text that names no error, it stays the text it shows.
        {R"(<table:table-cell office:value-type="string" calcext:value-type="string"><text:p>#N/A</text:p></table:table-cell>)",
         Variant::str("#N/A")},
        // The office program's own error codes read as it writes them into an .xlsx file.
        {R"(<table:table-cell office:value-type="string" calcext:value-type="error"><text:p>Err:502</text:p></table:table-cell>)",
         Variant::error(korvane::types::ExcelError::Value)},
        {R"(<table:table-cell office:value-type="string" office:string-value="" calcext:value-type="error"><text:p>Err:522</text:p></table:table-cell>)",
         Variant::error(korvane::types::ExcelError::Value)},
        {R"(<table:table-cell office:value-type="string" calcext:value-type="error"><text:p>Err:523</text:p></table:table-cell>)",
         Variant::error(korvane::types::ExcelError::NA)},
        {R"(<table:table-cell office:value-type="string" calcext:value-type="error"><text:p>Err:521</text:p></table:table-cell>)",
         Variant::error(korvane::types::ExcelError::Null)},
        {R"(<table:table-cell office:value-type="string" calcext:value-type="string"><text:p>Err:502</text:p></table:table-cell>)",
         Variant::str("Err:502")},
        {R"(<table:table-cell office:value-type="string" calcext:value-type="error"><text:p>Err:5x2</text:p></table:table-cell>)",
         Variant::str("Err:5x2")},
        // A string cell holds its string-value; its paragraphs show it through its number format.
        {R"(<table:table-cell office:value-type="string" office:string-value="abc"><text:p>pre abc post</text:p></table:table-cell>)",
         Variant::str("abc")},
        {R"(<table:table-cell office:value-type="string" office:string-value="a&#x0a;b"><text:p>a</text:p><text:p>b</text:p></table:table-cell>)",
         Variant::str("a\nb")},
        {R"(<table:table-cell table:formula="of:=&quot;&quot;" office:value-type="string" office:string-value=""><text:p/></table:table-cell>)",
         Variant::str("")},
        // A formula whose result is the empty text: no value type, one empty paragraph. Without a
        // paragraph (no result written) or without a formula the cell stays blank.
        {R"(<table:table-cell table:formula="of:=&quot;&quot;"><text:p/></table:table-cell>)", Variant::str("")},
        {R"(<table:table-cell table:formula="of:=&quot;&quot;"/>)", std::nullopt},
        {R"(<table:table-cell><text:p/></table:table-cell>)", std::nullopt},
        {R"(<table:table-cell office:value-type="boolean" office:boolean-value="true"/>)", Variant::boolean(true)},
        {R"(<table:table-cell office:value-type="boolean" office:boolean-value="TRUE"/>)", Variant::boolean(false)},
        {R"(<table:table-cell office:value-type="boolean" office:boolean-value="1"/>)", Variant::boolean(false)},
        // Dates and times read as serial day numbers counted from 1899-12-30 and fractions of a day.
        {R"(<table:table-cell office:value-type="date" office:date-value="2024-01-01"/>)", Variant::integer(45292)},
        {R"(<table:table-cell office:value-type="time" office:time-value="-PT06H00M00S"/>)", Variant::float_(-0.25)},
        {R"(<table:table-cell office:value-type="time" office:time-value="--PT06H"/>)", std::nullopt},
        {R"(<table:table-cell office:value-type="date" office:date-value="1900-03-01"/>)", Variant::integer(61)},
        {R"(<table:table-cell office:value-type="date" office:date-value="1899-12-30"/>)", Variant::integer(0)},
        {R"(<table:table-cell office:value-type="date" office:date-value="2024-01-01T18:00:00"/>)",
         Variant::float_(45292.75)},
        {R"(<table:table-cell office:value-type="date" office:date-value="2024-01-01T06:00:00.5"/>)",
         Variant::float_(45292 + (6 * 3600 + 0.5) / 86400.0)},
        {R"(<table:table-cell office:value-type="date" office:date-value="2023-02-29"/>)", std::nullopt},
        {R"(<table:table-cell office:value-type="date" office:date-value="2024-01-01T25:00:00"/>)", std::nullopt},
        {R"(<table:table-cell office:value-type="date" office:date-value="2024-01-01Z"/>)", std::nullopt},
        {R"(<table:table-cell office:value-type="date"/>)", std::nullopt},
        {R"(<table:table-cell office:value-type="time" office:time-value="PT6H"/>)", Variant::float_(0.25)},
        {R"(<table:table-cell office:value-type="time" office:time-value="PT12H00M00S"/>)", Variant::float_(0.5)},
        {R"(<table:table-cell office:value-type="time" office:time-value="PT36H"/>)", Variant::float_(1.5)},
        {R"(<table:table-cell office:value-type="time" office:time-value="P1DT0H"/>)", Variant::integer(1)},
        {R"(<table:table-cell office:value-type="time" office:time-value="PT1H"/>)", Variant::float_(1 / 24.0)},
        {R"(<table:table-cell office:value-type="time" office:time-value="T1H"/>)", std::nullopt},
        {R"(<table:table-cell office:value-type="time" office:time-value="PT1X"/>)", std::nullopt},
        {R"(<table:table-cell office:value-type="time" office:time-value="P"/>)", std::nullopt},
    };
    for (const auto& c : cases) {
        auto sheets = parse_ok(std::string("<table:table table:name=\"S\"><table:table-row>") + std::string(c.cell) +
                               "</table:table-row></table:table>");
        // Stops the test before sheets[0] would index an empty list.
        ASSERT_EQ(sheets.size(), 1u) << c.cell;
        const Variant* v = at(sheets[0], 1, 1);
        if (!c.want) {
            EXPECT_EQ(v, nullptr) << c.cell;
        } else {
            // Must be an ASSERT, since the next checks dereference the pointer.
            ASSERT_NE(v, nullptr) << c.cell;
            // The tag is compared on its own so that an integer in place of a float, or the
            // reverse, is caught whatever == makes of two equal numbers of different kinds.
            EXPECT_EQ(v->tag(), c.want->tag()) << c.cell;
            EXPECT_EQ(*v, *c.want) << c.cell;
        }
    }
}

// Empty, self-closed tables still count as sheets and keep document order. The unnamed table here
// stands third but becomes sheet1, because the number counts unnamed tables and not positions.
TEST(OdsParse, NamesOrderAndCollisions) {
    auto sheets = parse_ok(R"(<table:table table:name="Zeta"/><table:table table:name="ÄLPHA"/><table:table/>)");
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ(sheets[0].name, "Zeta");  // as spelled; the model keys them by the lower-cased name
    EXPECT_EQ(sheets[1].name, "ÄLPHA");
    EXPECT_EQ(sheets[2].name, "sheet1");

    // Names collide without regard to case, and the collision fails the whole read. The message
    // carries the later table's spelling, "data" and not "Data".
    auto r = ods_parse(doc(R"(<table:table table:name="Data"/><table:table table:name="data"/>)"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "duplicate worksheet name is not allowed: data");

    // Tables without a name are sheet1, sheet2, ... in order, past the names that tables
    // declare, wherever those stand.
    struct Case {
        const char* tables;
        std::vector<std::string> names;
    };
    // In the second case the declared Sheet1 blocks sheet1 even for the table before it, so the
    // unnamed tables become sheet2 and sheet3. In the third, the first unnamed table takes sheet1,
    // and the next passes over the declared Sheet2 to sheet3. This requires the declared names to
    // be known before any default name is given out.
    const Case cases[] = {
        {"<table:table/><table:table/>", {"sheet1", "sheet2"}},
        {R"(<table:table/><table:table table:name="Sheet1"/><table:table/>)", {"sheet2", "Sheet1", "sheet3"}},
        {R"(<table:table table:name="Sheet2"/><table:table/><table:table/>)", {"Sheet2", "sheet1", "sheet3"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        // Names are copied out because the parsed list is a temporary that ends with the loop.
        for (const auto& s : parse_ok(c.tables)) names.push_back(s.name);
        EXPECT_EQ(names, c.names) << c.tables;
    }
}

// Rows 1 to 3 come from one repeated row: 7 in columns 1 and 2, two blank columns from the repeat
// "+2", then x in column 5. Blank repeats must move the position without storing anything.
TEST(OdsParse, RepeatsFillEveryPositionTheyCover) {
    auto sheets = parse_ok(
        R"(<table:table table:name="s">)"
        R"(<table:table-row table:number-rows-repeated="3">)"
        R"(<table:table-cell office:value-type="float" office:value="7" table:number-columns-repeated="2"/>)"
        R"(<table:table-cell table:number-columns-repeated="+2"/>)"
        R"(<table:table-cell office:value-type="string"><text:p>x</text:p></table:table-cell>)"
        R"(</table:table-row>)"
        R"(<table:table-row table:number-rows-repeated="0"><table:table-cell table:number-columns-repeated="0"/>)"
        R"(<table:table-cell office:value-type="boolean" office:boolean-value="true"/></table:table-row>)"
        R"(<table:table-row table:number-rows-repeated="1048000"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>)"
        R"(<table:table-row><table:table-cell office:value-type="float" office:value="9"/></table:table-row>)"
        R"(</table:table>)");
    ASSERT_EQ(sheets.size(), 1u);
    const WorkbookSheet& s = sheets[0];
    // Three rows of three values, the boolean and the final 9 make 11 cells. The blank block of
    // 1,048,000 rows by 1,024 columns covers over a billion positions, so it must not count
    // towards the cell limit either.
    EXPECT_EQ(s.cells.size(), 3u * 3u + 1u + 1u);
    for (uint32_t r = 1; r <= 3; ++r) {
        for (uint32_t c = 1; c <= 2; ++c) {
            ASSERT_NE(at(s, r, c), nullptr);
            EXPECT_EQ(*at(s, r, c), Variant::integer(7));
        }
        EXPECT_EQ(at(s, r, 3), nullptr);
        EXPECT_EQ(at(s, r, 4), nullptr);
        ASSERT_NE(at(s, r, 5), nullptr);
        EXPECT_EQ(*at(s, r, 5), Variant::str("x"));
    }
    // Repeat 0 counts as 1, so the boolean sits at row 4, column 2.
    ASSERT_NE(at(s, 4, 2), nullptr);
    EXPECT_EQ(*at(s, 4, 2), Variant::boolean(true));
    // The blank block starts at row 5 and ends at row 1,048,004, which puts the next row at
    // 1,048,005.
    ASSERT_NE(at(s, 1048005, 1), nullptr);
    EXPECT_EQ(*at(s, 1048005, 1), Variant::integer(9));
    EXPECT_TRUE(s.cells.normalized());
}

// A merged range is the anchor cell plus its spans: 3 rows and 2 columns from row 1, column 1 give
// the corners (1, 1) and (3, 2).
TEST(OdsParse, SpansAddMergedRanges) {
    auto sheets = parse_ok(
        R"(<table:table table:name="s"><table:table-row>)"
        R"(<table:table-cell table:number-columns-spanned="2" table:number-rows-spanned="3" office:value-type="float" office:value="1"/>)"
        R"(<table:covered-table-cell table:number-columns-spanned="5"/>)"
        R"(<table:table-cell table:number-columns-spanned="x" office:value-type="float" office:value="2"/>)"
        R"(</table:table-row></table:table>)");
    ASSERT_EQ(sheets.size(), 1u);
    // Only the first cell adds a range. The covered cell's span of 5 is ignored, and the
    // unreadable span "x" adds none while its cell keeps its value.
    ASSERT_EQ(sheets[0].merged.size(), 1u);
    EXPECT_EQ(sheets[0].merged[0], (CellRect{1, 1, 3, 2}));
    // The covered cell still takes up column 2, so the value after it belongs in column 3.
    ASSERT_NE(at(sheets[0], 1, 3), nullptr);
    EXPECT_EQ(*at(sheets[0], 1, 3), Variant::integer(2));
}

// Repeats let a tiny document ask for a huge sheet, so the limits have to be checked against the
// multiplied size and not the size of the input.
TEST(OdsParse, ExpansionLimitsFailTheRead) {
    // 3,000 rows of 2,000 repeated values: 6,000,000 positions.
    auto r = ods_parse(doc(
        R"(<table:table table:name="Big"><table:table-row table:number-rows-repeated="3000">)"
        R"(<table:table-cell office:value-type="float" office:value="1" table:number-columns-repeated="2000"/>)"
        R"(</table:table-row></table:table>)"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "sheet has too many cells: Big (6000000; maximum is 5000000)");

    // One value repeated across the whole column range in one cell.
    r = ods_parse(doc(
        R"(<table:table table:name="w"><table:table-row>)"
        R"(<table:table-cell office:value-type="float" office:value="1" table:number-columns-repeated="4294967295"/>)"
        R"(</table:table-row></table:table>)"));
    ASSERT_FALSE(r.has_value());
    // Only the start of the message is compared, which leaves the reported count open.
    EXPECT_EQ(r.error().rfind("sheet has too many cells: w (", 0), 0u) << r.error();

    // A long text repeated a million times passes the text bound before it is copied.
    std::string text(1000, 'a');
    // 1,000 rows by 1,000 columns are a million cells, below the cell limit of 5,000,000, so it is
    // the text bound that must fail: 1,000,000 copies of 1,000 bytes are 1,000,000,000 bytes,
    // above 268,435,456.
    r = ods_parse(doc(
        "<table:table table:name=\"t\"><table:table-row table:number-rows-repeated=\"1000\">"
        "<table:table-cell office:value-type=\"string\" table:number-columns-repeated=\"1000\"><text:p>" +
        text + "</text:p></table:table-cell></table:table-row></table:table>"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "OpenDocument cell text is too large: t (1000000000 bytes; maximum is 268435456)");

    // Here nothing in the table repeats; a single spacing element asks for more than four billion
    // blanks, so the bound must hold while the text of one cell is built.
    r = ods_parse(doc(
        R"(<table:table table:name="sp"><table:table-row><table:table-cell office:value-type="string">)"
        R"(<text:p><text:s text:c="4294967295"/></text:p></table:table-cell></table:table-row></table:table>)"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind("OpenDocument cell text is too large: sp (", 0), 0u) << r.error();
}

// The 2,000 by 2,000 cells stay under the limit of 5,000,000, so the size check cannot end the
// read before the deadline does.
TEST(OdsParse, ExpansionStopsAtTheReadsDeadline) {
    // A few hundred bytes whose repeats make 4,000,000 cells: their expansion takes far longer
    // than the deadline, which stops it as it would stop the scan of as many written cells.
    const std::string text = doc(
        R"(<table:table table:name="Big"><table:table-row table:number-rows-repeated="2000">)"
        R"(<table:table-cell office:value-type="float" office:value="1" table:number-columns-repeated="2000"/>)"
        R"(</table:table-row></table:table>)");
    ReadBudget budget;
    // The deadline is an absolute time, so it is set right before the call, after the document has
    // been built.
    budget.deadline_ticks = clock_ticks(ReadClock::now() + std::chrono::milliseconds(20));
    auto r = ods_parse(text, &budget);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kReadTimeout);
    EXPECT_TRUE(r.error().is(korvane::FailureCode::ReaderTimeout));

    // A fresh budget keeps the expired deadline out of this half. The flag is raised before the
    // read starts, so the result does not depend on timing.
    ReadBudget canceled;
    canceled.cancellation = make_cancel_flag();
    canceled.cancellation->store(true);
    r = ods_parse(text, &canceled);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kReadCanceled);
}

// Both repeats equal 2^32 - 1, the largest 32-bit value. From column 1, a wrapping sum would give
// 0 and the next repeat would move it to column 10; saturation keeps the column at 4294967295
// through both steps.
TEST(OdsParse, PositionsSaturateInsteadOfWrapping) {
    // Rows advance past 2^32 - 1 only up to it; a value there stays at the last row, never
    // at a small row number.
    auto sheets = parse_ok(
        R"(<table:table table:name="s">)"
        R"(<table:table-row table:number-rows-repeated="4294967295"/>)"
        R"(<table:table-row table:number-rows-repeated="4294967295"/>)"
        R"(<table:table-row><table:table-cell table:number-columns-repeated="4294967295"/>)"
        R"(<table:table-cell table:number-columns-repeated="10"/>)"
        R"(<table:table-cell office:value-type="float" office:value="5"/></table:table-row>)"
        R"(</table:table>)");
    ASSERT_EQ(sheets.size(), 1u);
    // Guards the dereference of begin() below, and shows that the blank repeats stored nothing.
    ASSERT_EQ(sheets[0].cells.size(), 1u);
    auto e = *sheets[0].cells.begin();
    EXPECT_EQ(e.coord().row, 4294967295u);
    EXPECT_EQ(e.coord().col, 4294967295u);
}

// Rows count only inside an open table. The first input has a stray row before the table and the
// second has one after a self-closed table, which must not receive the row's cell.
TEST(OdsParse, OutsideTablesAndPendingCells) {
    auto sheets = parse_ok(
        R"(<table:table-row><table:table-cell office:value-type="float" office:value="1"/></table:table-row>)"
        R"(<table:table table:name="s"><table:table-row>)"
        R"(<table:table-cell office:value-type="float" office:value="4"><text:p>4</text:p></table:table-cell>)"
        R"(</table:table-row></table:table>)");
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].cells.size(), 1u);
    sheets = parse_ok(
        R"(<table:table table:name="e"/>)"
        R"(<table:table-row><table:table-cell office:value-type="float" office:value="1"/></table:table-row>)");
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_TRUE(sheets[0].cells.empty());
    // Malformed XML ends the list where the scanner stops; what was read stays.
    auto r = ods_parse(doc(R"(<table:table table:name="a"><table:table-row><table:table-cell office:value-type="float" office:value="1"/></table:table-row></table:table><table:table table:name="b"><<)"));
    // The read succeeds despite the broken markup, so success alone does not prove that the
    // document was complete.
    ASSERT_TRUE(r.has_value());
    // Table b is listed although its end tag never comes: a sheet exists from its start tag on.
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].cells.size(), 1u);
}
