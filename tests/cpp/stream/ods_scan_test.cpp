/*
 * Runs OdsRowScanner over small OpenDocument texts built in memory and compares what it delivers,
 * as strings, with expected rows and an expected ending. content() wraps table markup in a
 * document, reader_of() serves it in pieces, and scan() calls next() until it fails, reports the
 * end or reaches a row cap. Rows delivered before a failure stay in the Outcome, so a case can
 * check both what came out and why it stopped. Further tests hold the streamed rows against
 * ods_parse, cover cancellation and a failing read, and check the names that ods_table_names
 * finds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "reader/reader.hpp"
#include "stream/ods_scan.hpp"
#include "stream_fixture.hpp"

using korvane::stream::OdsRowScanner;
using korvane::stream::ScanLimits;
using korvane::stream::StreamRow;
using streamtest::show_row;

namespace {

// The argument goes in as raw markup, so a case can pass several tables or one that breaks off
// inside a row; the closing tags added here then follow the open row.
std::string content(const std::string& tables) {
    return "<office:document-content xmlns:office=\"o\" xmlns:table=\"t\" xmlns:text=\"x\"><office:body>"
           "<office:spreadsheet>" + tables + "</office:spreadsheet></office:body></office:document-content>";
}

// A reader over text handed out `piece` bytes per read, so chunks also span refills.
korvane::stream::ReadFn reader_of(const std::string& text, size_t piece, size_t& at) {
    // text and at are captured by reference and must outlive the returned function. The position
    // belongs to the caller, so copies of the function share it.
    return [&text, piece, &at](char* buf, size_t n) -> korvane::Result<size_t> {
        // With piece 3 and 5 bytes left, successive reads give 3, 2 and then 0; a count of 0 tells
        // the scanner that the input has ended.
        size_t k = std::min({n, piece, text.size() - at});
        std::memcpy(buf, text.data() + at, k);
        at += k;
        return k;
    };
}

struct Outcome {
    // Text from show_row, such as 1:[5,_,1]: the row number, then the values by column, with _
    // where a column has none.
    std::vector<std::string> rows;
    std::string end;  // "eof" or the failure text
};

Outcome scan(const std::string& text, uint32_t table = 0, ScanLimits limits = {}, size_t piece = 65536,
             const std::atomic<bool>* cancel = nullptr, size_t max_rows = 100) {
    size_t at = 0;
    OdsRowScanner scanner(reader_of(text, piece, at), table, "S", limits, cancel);
    Outcome out;
    StreamRow row;
    // The cap bounds the run if a repeat count is expanded into far more rows than a case expects.
    // The end is then "stopped", which no case lists, so the comparison fails instead of the test
    // running on.
    while (out.rows.size() < max_rows) {
        // next() has three results: an error, false at the end of the table, or true with row
        // filled in. The error has to be tested first, because *got may be read only when a value
        // is there.
        auto got = scanner.next(row);
        if (!got) {
            out.end = got.error();
            return out;
        }
        if (!*got) {
            out.end = "eof";
            return out;
        }
        out.rows.push_back(show_row(row.number, row.values));
    }
    out.end = "stopped";
    return out;
}

// Value cells shared by the cases: kNum1 shows as 1, and the two paragraphs of kText become one
// string with a line feed between them.
const std::string kNum1 = R"(<table:table-cell office:value-type="float" office:value="1"><text:p>1</text:p></table:table-cell>)";
const std::string kText = R"(<table:table-cell office:value-type="string"><text:p>a</text:p><text:p>b</text:p></table:table-cell>)";

TEST(OdsScan, RowsNumberedAsAFullLoadNumbersThem) {
    struct Case {
        const char* name;
        std::string tables;
        // Position of the table in the document, counted from 0; the case that passes 1 reads the
        // table named B.
        uint32_t table;
        std::vector<std::string> expect;
        std::string end = "eof";
        // Row bytes come first, then columns: ScanLimits{40, 16384} stops a row longer than 40
        // bytes, ScanLimits{1 << 20, 3} a row that reaches column 4.
        ScanLimits limits = {};
    };
    // After one value row these 1048570 rows lead to row 1048571, and the 5 rows that follow them
    // in the case end at 1048576. Together they cover over 17 thousand million blank cells, so
    // counting or expanding blanks would break the expected plain "eof".
    const std::string styled_tail =
        R"(<table:table-row table:number-rows-repeated="1048570"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>)";
    // Row numbers add up the repeat counts, blank rows included: in the first case one value row,
    // one blank row and three repeated blanks put the text in row 6. The cell limit counts
    // repeated values but not blanks: 1 + 400 * 16384 = 6553601 is past 5000000, while 4999998
    // blank rows followed by 3 value rows pass and end at row 5000001. The 4000000 repeated
    // columns stay below the cell limit, so that case must fail on the column limit.
    const std::vector<Case> cases = {
        {"values, empty rows skipped but counted",
         "<table:table table:name=\"S\"><table:table-column/><table:table-row>" + kNum1 +
             "</table:table-row><table:table-row><table:table-cell/></table:table-row>"
             "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell table:number-columns-repeated=\"2\"/></table:table-row>"
             "<table:table-row><table:table-cell table:number-columns-repeated=\"2\"/>" + kText + "</table:table-row></table:table>",
         0, {"1:[1]", "6:[_,_,'a\nb']"}},
        // A row repeated with values is every row it covers; a repeated cell every column.
        {"repeated rows and cells with values",
         "<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"3\">"
         "<table:table-cell table:number-columns-repeated=\"2\" office:value-type=\"float\" office:value=\"9\"/>"
         "</table:table-row><table:table-row>" + kNum1 + "</table:table-row></table:table>",
         0, {"1:[9,9]", "2:[9,9]", "3:[9,9]", "4:[1]"}},
        // Styled empty rows down to the end of the grid hold no value: nothing is expanded,
        // nothing delivered, no limit passed.
        {"styled empty rows to the last row of the grid",
         "<table:table table:name=\"S\"><table:table-row>" + kNum1 + "</table:table-row>" + styled_tail +
             "<table:table-row table:number-rows-repeated=\"5\"><table:table-cell table:number-columns-repeated=\"16384\"/></table:table-row>"
             "</table:table>",
         0, {"1:[1]"}},
        {"the second table, found by position, rows in groups",
         "<table:table table:name=\"A\"><table:table-row>" + kNum1 + "</table:table-row></table:table>"
         "<table:table table:name=\"B\"><table:table-header-rows><table:table-row>" + kText +
             "</table:table-row></table:table-header-rows><table:table-row-group><table:table-row/><table:table-row>" +
             kNum1 + "</table:table-row></table:table-row-group></table:table><table:table table:name=\"C\"><table:table-row>" +
             kNum1 + "</table:table-row></table:table>",
         1, {"1:['a\nb']", "3:[1]"}},
        {"an empty table element", "<table:table table:name=\"A\"/><table:table table:name=\"B\"><table:table-row>" + kNum1 +
                                       "</table:table-row></table:table>",
         0, {}},
        // Merged and covered cells: the value sits in the first cell, covered cells advance.
        {"covered cells",
         "<table:table><table:table-row><table:table-cell table:number-columns-spanned=\"2\" office:value-type=\"float\" "
         "office:value=\"5\"/><table:covered-table-cell/>" + kNum1 + "</table:table-row></table:table>",
         0, {"1:[5,_,1]"}},
        // A comment is not part of the value; a comment alone gives no value.
        {"annotations",
         "<table:table><table:table-row><table:table-cell><office:annotation><text:p>note</text:p></office:annotation>"
         "</table:table-cell><table:table-cell office:value-type=\"string\"><office:annotation><text:p>n</text:p>"
         "</office:annotation><text:p>v</text:p></table:table-cell></table:table-row></table:table>",
         0, {"1:[_,'v']"}},
        // A repeat count makes rows and cells from a few bytes: they count against the cells
        // one sheet holds, as a full load counts them, before any of them is handed out.
        {"repeated values past the cells of a sheet",
         "<table:table table:name=\"S\"><table:table-row>" + kNum1 + "</table:table-row>"
         "<table:table-row table:number-rows-repeated=\"400\"><table:table-cell table:number-columns-repeated=\"16384\" "
         "office:value-type=\"float\" office:value=\"3\"/></table:table-row></table:table>",
         0, {"1:[1]"}, "sheet has too many cells: S (6553601; maximum is 5000000)"},
        {"a value repeated down every row number",
         "<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"4294967295\">" + kNum1 +
             "</table:table-row></table:table>",
         0, {}, "sheet has too many cells: S (4294967295; maximum is 5000000)"},
        {"repeated rows within the limit",
         "<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"4999998\"><table:table-cell/>"
         "</table:table-row><table:table-row table:number-rows-repeated=\"3\">" + kNum1 +
             "</table:table-row></table:table>",
         0, {"4999999:[1]", "5000000:[1]", "5000001:[1]"}},
        {"column limit counts a repeated value that is not kept",
         "<table:table><table:table-row>" + kNum1 + "</table:table-row><table:table-row>"
         "<table:table-cell table:number-columns-repeated=\"4000000\" office:value-type=\"float\" office:value=\"2\"/>"
         "</table:table-row></table:table>",
         0, {"1:[1]"}, "worksheet row exceeds the streaming limit of 16384 columns"},
        {"column limit of the caller",
         "<table:table><table:table-row><table:table-cell table:number-columns-repeated=\"3\"/>" + kNum1 +
             "</table:table-row></table:table>",
         0, {}, "worksheet row exceeds the streaming limit of 3 columns", ScanLimits{1 << 20, 3}},
        {"unterminated row", "<table:table><table:table-row>" + kNum1 + "</table:table-row><table:table-row>" + kNum1, 0,
         {"1:[1]"}, "worksheet row is unterminated"},
        {"invalid UTF-8 in a row",
         "<table:table><table:table-row><table:table-cell office:value-type=\"string\"><text:p>\xff</text:p>"
         "</table:table-cell></table:table-row></table:table>",
         0, {}, "worksheet row is not valid UTF-8"},
        {"row byte limit", "<table:table><table:table-row>" + kNum1 + "</table:table-row></table:table>", 0, {},
         "worksheet row exceeds the streaming limit of 40 bytes", ScanLimits{40, 16384}},
    };
    for (const auto& c : cases) {
        // Reads of 3 bytes split tags and attribute values, while a read of 65536 can hold a whole
        // case. Rows and ending must be the same for both, so nothing may depend on where a read
        // stops.
        for (size_t piece : {size_t(3), size_t(65536)}) {
            Outcome got = scan(content(c.tables), c.table, c.limits, piece);
            EXPECT_EQ(got.rows, c.expect) << c.name << " piece " << piece;
            EXPECT_EQ(got.end, c.end) << c.name << " piece " << piece;
        }
    }
}

TEST(OdsScan, RowsMatchTheFullRead) {
    // The streamed rows hold the values that ods_parse gives the same sheet, row by row.
    const std::string tables =
        "<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"2\">" + kNum1 + kText +
        "</table:table-row><table:table-row><table:table-cell table:number-columns-repeated=\"3\"/>"
        "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-03-15T12:00:00\"/>"
        "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"/></table:table-row>"
        "<table:table-row table:number-rows-repeated=\"10\"><table:table-cell/></table:table-row>"
        "<table:table-row><table:table-cell office:value-type=\"time\" office:time-value=\"PT42H\"/>"
        "<table:table-cell table:number-columns-repeated=\"2\" office:value-type=\"percentage\" office:value=\"0.5\"/>"
        "</table:table-row></table:table>";
    auto full = korvane::reader::ods_parse(content(tables));
    ASSERT_TRUE(full.has_value());
    std::vector<std::string> want;
    // Row numbers start at 1, so 0 means that no row has been gathered yet and the first flush()
    // adds nothing.
    uint32_t row = 0;
    std::vector<korvane::types::Variant> values;
    auto flush = [&] {
        if (row) want.push_back(show_row(row, values));
    };
    // Index 0 is the sheet that scan() streams by its default table. The flat list of cells is
    // regrouped by row, which needs the cells of a row to be adjacent and their columns to rise: a
    // smaller column would make resize() drop values already placed.
    for (const auto& e : (*full)[0].cells) {
        if (e.coord().row != row) {
            flush();
            row = e.coord().row;
            values.clear();
        }
        // Growing to the cell's column leaves default values in the gap. In row 3 the date stands
        // in column 4, so three empty values come before it, as the streamed row has them.
        values.resize(e.coord().col);
        values[e.coord().col - 1] = e.value;
    }
    // The loop writes a row out when the next one begins, so the last row is still held here.
    flush();
    Outcome got = scan(content(tables));
    EXPECT_EQ(got.end, "eof");
    EXPECT_EQ(got.rows, want);
    // The rows are 1 and 2 from the repeat, 3, and 14 after ten blank ones. The fixed count also
    // keeps the test from passing when both readers give nothing.
    EXPECT_EQ(got.rows.size(), 4u);
}

TEST(OdsScan, CancellationAndReadFailures) {
    // The flag is set before the scan starts, so even a complete first row must not be delivered.
    std::atomic<bool> cancel{true};
    Outcome c = scan(content("<table:table><table:table-row>" + kNum1 + "</table:table-row></table:table>"), 0, {},
                     65536, &cancel);
    EXPECT_TRUE(c.rows.empty());
    EXPECT_EQ(c.end, "READER_CANCELED: workbook stream was canceled");
    // The first read already fails, and its text must come out of next() unchanged, with no prefix
    // added by the scanner.
    auto read = [](char*, size_t) -> korvane::Result<size_t> { return korvane::fail("disk on fire"); };
    OdsRowScanner scanner(read, 0, "S", {}, nullptr);
    StreamRow row;
    auto got = scanner.next(row);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "disk on fire");
}

TEST(OdsScan, TableNames) {
    const std::string text = content(
        "<table:table table:name=\"Data\"/><table:table table:name=\"My Sheet&apos;s\"><table:table-row/>"
        "</table:table><table:table table:name=\"Last\"/>");
    // Without a wanted name the whole list comes back. With one, the list ends at the match, so
    // its last entry is the table asked for and its size less one is the position. The match
    // ignores case and is made on the decoded name, with &apos; read as an apostrophe. A name that
    // is not found gives the full list, not an error.
    for (auto [sheet, want] : std::vector<std::pair<std::optional<std::string>, std::vector<std::string>>>{
             {std::nullopt, {"Data", "My Sheet's", "Last"}},
             {"MY SHEET'S", {"Data", "My Sheet's"}},
             {"missing", {"Data", "My Sheet's", "Last"}}}) {
        size_t at = 0;
        auto names = korvane::stream::ods_table_names(reader_of(text, 7, at), sheet);
        ASSERT_TRUE(names.has_value());
        EXPECT_EQ(*names, want);
    }

    // Tables without a name are found by the names a full load gives them, which depend on the
    // names declared after them.
    const std::string unnamed = content("<table:table/><table:table/><table:table table:name=\"Sheet1\"/>");
    // The declared Sheet1 takes that name regardless of case, so the two unnamed tables become
    // sheet2 and sheet3. Asking for Sheet3 still returns two names, although the third table had
    // to be read before the first two could be named.
    for (auto [sheet, want] : std::vector<std::pair<std::optional<std::string>, std::vector<std::string>>>{
             {std::nullopt, {"sheet2", "sheet3", "Sheet1"}},
             {"sheet1", {"sheet2", "sheet3", "Sheet1"}},
             {"Sheet3", {"sheet2", "sheet3"}}}) {
        size_t at = 0;
        auto names = korvane::stream::ods_table_names(reader_of(unnamed, 5, at), sheet);
        ASSERT_TRUE(names.has_value());
        EXPECT_EQ(*names, want);
    }
}

}  // namespace
