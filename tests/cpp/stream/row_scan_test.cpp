/*
 * Runs RowScanner over worksheet markup held in memory and compares the delivered rows, as
 * strings, and the way the scan ended. scan() serves the text in pieces and calls next() until it
 * fails or reports the end. Separate tests cover the byte limit of a row, cancellation, a failing
 * read, and the two functions that decide whether a chunk opens or closes a row. The last test
 * drives ReadAhead, which reads from an inner function on its own thread and hands the bytes on in
 * order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "stream/row_scan.hpp"
#include "stream_fixture.hpp"

using korvane::stream::RowScanner;
using korvane::stream::ScanLimits;
using korvane::stream::StreamRow;
using streamtest::show_row;

namespace {

struct Outcome {
    std::vector<std::string> rows;
    std::string end;  // "eof" or the failure text
};

// Scans text handed over `piece` bytes per read, so chunks also span refills.
Outcome scan(const std::string& text, ScanLimits limits = {}, const std::vector<std::string>& shared = {},
             size_t piece = 65536, const std::atomic<bool>* cancel = nullptr) {
    size_t at = 0;
    // Captures by reference, so at, text and piece must outlive the scanner that calls it. Once
    // the text is used up, k is 0, which marks the end of the input.
    auto read = [&](char* buf, size_t n) -> korvane::Result<size_t> {
        size_t k = std::min({n, piece, text.size() - at});
        std::memcpy(buf, text.data() + at, k);
        at += k;
        return k;
    };
    RowScanner scanner(read, shared, limits, cancel);
    Outcome out;
    StreamRow row;
    // There is no cap on rows: the loop ends only when next() gives an error or false. Rows from
    // before an error are kept, so a case can expect both.
    for (;;) {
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
}

struct Case {
    const char* name;
    std::string rows;  // inside sheetData
    std::vector<std::string> expect;
    std::string end = "eof";
    // The shared string table; a cell with t="s" holds an index into it, counted from 0. Left
    // empty, even index 0 is invalid.
    std::vector<std::string> shared = {};
    ScanLimits limits = {};
};

TEST(RowScan, RowsAndValues) {
    // A row whose r is not a number is skipped and restarts the count: after row 8, r="x" yields
    // nothing and the next row without r is 1. A whole number such as 2.0 shows as 2, while 2.5
    // and 1e300 keep the mark f. For the column limits, C is 3 and D is 4, XFD is 16384 and XFE
    // one more; ZZZZ is 475254, below the caller's 4000000000 but past the grid, which therefore
    // decides.
    const std::vector<Case> cases = {
        {"self-closing row without cells", R"(<row r="3"/>)", {"3:[]"}},
        {"shared string placed at its column", R"(<row r="2"><c r="C2" t="s"><v>0</v></c></row>)", {"2:[_,_,'x']"},
         "eof", {"x"}},
        {"value kinds", R"(<row r="1"><c r="A1"><v>2.0</v></c><c r="B1"><v>1e300</v></c><c r="C1" t="b"><v>1</v></c>)"
                        R"(<c r="D1" t="e"><v>#N/A</v></c><c r="E1" t="inlineStr"><is><t>in</t></is></c>)"
                        R"(<c r="F1" t="str"><f>A1</f><v>calc</v></c><c r="G1"><v>2.5</v></c></row>)",
         {"1:[2,f1e300,TRUE,#N/A,'in','calc',f2.5]"}},
        // The r attributes are optional: a row without one follows the previous row, a cell
        // without one the previous cell of its row, as in the workbook reader.
        {"rows and cells without r take the next position",
         R"(<row><c><v>1</v></c><c><v>2</v></c></row><row><c r="C2"><v>3</v></c><c><v>4</v></c></row>)"
         R"(<row r="7"/><row><c><v>8</v></c></row><row r="x"/><row><c r="B1"><v>9</v></c></row>)",
         {"1:[1,2]", "2:[_,_,3,4]", "7:[]", "8:[8]", "1:[_,9]"}},
        // Line ends in text read as XML states: CR LF and a lone CR are one LF, &#13; a CR.
        {"line ends in text", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a\r\nb\rc&#13;d</t></is></c></row>",
         {"1:['a\nb\nc\rd']"}},
        {"row numbers backward and repeated", R"(<row r="5"/><row r="2"/><row r="2"/>)", {"5:[]", "2:[]", "2:[]"}},
        {"r zero or not a number skipped", R"(<row r="0"/><row r="x"/><row r="+7"/>)", {"7:[]"}},
        {"cell placed by column whatever its row", R"(<row r="3"><c r="B9"><v>1</v></c></row>)", {"3:[_,1]"}},
        {"longer name and text before the tag are not rows",
         R"(<rows r="1"><c r="A1"><v>1</v></c></rows>x<row r="2"><c r="A2"><v>2</v></c></row>)", {}},
        {"prefixed elements", R"(<x:row r="1"><x:c r="A1"><x:v>1</x:v></x:c></x:row><x:row r="2"/>)", {"1:[1]", "2:[]"}},
        {"white space after the name opens and closes",
         "<row\tr=\"1\"><c r=\"A1\"><v>1</v></c></row\n><row\nr=\"2\"/><row\r\nr=\"3\"><c r=\"B3\"><v>3</v></c></row >",
         {"1:[1]", "2:[]", "3:[_,3]"}},
        {"leading white space before tags", "\n  <row r=\"1\">\n <c r=\"A1\"><v>1</v></c>\n</row>\n", {"1:[1]"}},
        {"text in front of the end tag keeps the row open", R"(<row r="1"><c r="A1"><v>1</v></c>x</row><row r="2"/>)",
         {}, "worksheet row is unterminated"},
        {"unterminated after delivered rows", R"(<row r="1"/><row r="2"><c r="A2"><v>1</v></c>)", {"1:[]"},
         "worksheet row is unterminated"},
        {"shared string without a table", R"(<row r="1"><c r="A1"><v>5</v></c></row><row r="2"><c r="A2" t="s"><v>0</v></c></row>)",
         {"1:[5]"}, "shared string cell refers to an invalid index"},
        {"shared string index not a number", R"(<row r="1"><c r="A1" t="s"><v>a</v></c></row>)", {},
         "shared string cell refers to an invalid index", {"x"}},
        {"column limit", R"(<row r="1"><c r="C1"><v>1</v></c></row><row r="2"><c r="D2"><v>1</v></c></row>)", {"1:[_,_,1]"},
         "worksheet row exceeds the streaming limit of 3 columns", {}, ScanLimits{1 << 20, 3}},
        {"grid column limit", R"(<row r="1"><c r="XFD1"><v>1</v></c></row><row r="2"><c r="XFE2"><v>1</v></c></row>)",
         {}, "worksheet row exceeds the streaming limit of 16384 columns"},
        {"a limit above the grid acts as the grid", R"(<row r="2"><c r="ZZZZ2"><v>1</v></c></row>)", {},
         "worksheet row exceeds the streaming limit of 16384 columns", {}, ScanLimits{1 << 20, 4'000'000'000u}},
        {"invalid UTF-8 in a row", "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>\xff</v></c></row>", {},
         "worksheet row is not valid UTF-8"},
        {"invalid UTF-8 outside rows is ignored", "<x a=\"\xff\"/><row r=\"1\"/>", {"1:[]"}},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t(3), size_t(65536)}) {
            Outcome got = scan(streamtest::sheet_xml(c.rows), c.limits, c.shared, piece);
            // This case is picked out by its name, so renaming it sends it to the comparison
            // below, where its empty expect list fails.
            if (std::string(c.name) == "grid column limit") {
                // The first row is 16,384 values wide; compare its width only.
                ASSERT_EQ(got.rows.size(), 1u) << c.name;
                // A row of 16384 values has 16383 commas between them.
                EXPECT_EQ(std::count(got.rows[0].begin(), got.rows[0].end(), ','), 16383) << c.name;
            } else {
                EXPECT_EQ(got.rows, c.expect) << c.name << " piece " << piece;
            }
            EXPECT_EQ(got.end, c.end) << c.name << " piece " << piece;
        }
    }
}

TEST(RowScan, RowByteLimitIsInclusive) {
    // Both a row with an end tag and a self-closing row: exactly the limit passes, one byte
    // more fails, whether the excess is in the opening chunk or a later one.
    const std::string open_close = R"(<row r="1"><c r="A1"><v>1</v></c></row>)";
    // The rows are 39 and 12 bytes long, so the limits tried are 39 and 38, then 12 and 11. The
    // self-closing row is a single tag and meets the limit without any later chunk.
    const std::string self_closing = R"(<row r="1"/>)";
    for (const std::string& row : {open_close, self_closing}) {
        for (size_t piece : {size_t(5), size_t(65536)}) {
            Outcome ok = scan(streamtest::sheet_xml(row), ScanLimits{row.size(), 16384}, {}, piece);
            EXPECT_EQ(ok.end, "eof") << row;
            EXPECT_EQ(ok.rows.size(), 1u) << row;
            // The column limit stays at the full grid, so the failure can come only from the
            // bytes.
            Outcome over = scan(streamtest::sheet_xml(row), ScanLimits{row.size() - 1, 16384}, {}, piece);
            EXPECT_EQ(over.end, "worksheet row exceeds the streaming limit of " + std::to_string(row.size() - 1) + " bytes");
            EXPECT_TRUE(over.rows.empty());
        }
    }
    // Leading white space of the opening chunk counts.
    Outcome ws = scan(streamtest::sheet_xml("  " + self_closing), ScanLimits{self_closing.size() + 1, 16384});
    EXPECT_EQ(ws.end, "worksheet row exceeds the streaming limit of " + std::to_string(self_closing.size() + 1) + " bytes");
}

TEST(RowScan, CancellationStopsBeforeTheNextTag) {
    // Set before the scan starts, so the row in the text must not come out, although it is
    // complete.
    std::atomic<bool> cancel{true};
    Outcome got = scan(streamtest::sheet_xml(R"(<row r="1"/>)"), {}, {}, 65536, &cancel);
    EXPECT_TRUE(got.rows.empty());
    EXPECT_EQ(got.end, "READER_CANCELED: workbook stream was canceled");
}

TEST(RowScan, ReadFailurePassesItsText) {
    // Fails on the first call; next() has to return this text as it is, without wrapping it.
    auto read = [](char*, size_t) -> korvane::Result<size_t> { return korvane::fail("disk on fire"); };
    RowScanner scanner(read, {}, {}, nullptr);
    StreamRow row;
    auto got = scanner.next(row);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "disk on fire");
}

TEST(RowScan, TagRecognition) {
    struct T {
        const char* chunk;
        bool opens;
        bool closes;
    };
    // A chunk is one tag with whatever text stands before it, and only white space may stand
    // there. One prefix that is not empty is allowed, so x:row matches while :row and a:b:row do
    // not. <row/> counts as opening but not as closing, so the code that uses these functions must
    // notice a self-closing row itself. No white space may come between the slash and the name,
    // and a chunk without its final > matches neither.
    const T table[] = {
        {"<row>", true, false},          {"<row r=\"1\">", true, false}, {"<row/>", true, false},
        {"\f <row\t>", true, false},     {"<x:row>", true, false},       {"<a:b:row>", false, false},
        {"<:row>", false, false},        {"<rows>", false, false},       {"<row", false, false},
        {"x<row>", false, false},        {"</row>", false, true},        {"  </row \t>", false, true},
        {"</x:row>", false, true},       {"</rows>", false, false},      {"</row", false, false},
        {"</row>x", false, false},       {"1</row>", false, false},      {"</ row>", false, false},
    };
    for (const auto& t : table) {
        EXPECT_EQ(korvane::stream::chunk_opens_row(t.chunk), t.opens) << t.chunk;
        EXPECT_EQ(korvane::stream::chunk_closes_row(t.chunk), t.closes) << t.chunk;
    }
}

}  // namespace

namespace {

// The reading thread hands over every byte in order, whatever the sizes of the inner reads and
// of the caller's, then the end or the failure that stopped it; destroying it midway stops it.
TEST(ReadAhead, PassesBytesInOrderThenTheEndOrTheFailure) {
    std::string text;
    // The letters repeat every 23 bytes, and neither 7, 100000 nor the 3001 of the caller's buffer
    // is a multiple of 23. A piece lost, doubled or out of place therefore shifts the pattern and
    // shows in the comparison.
    for (int i = 0; i < 200'000; ++i) text += static_cast<char>('a' + i % 23);
    for (bool failing : {false, true}) {
        for (size_t inner_piece : {size_t(7), size_t(100'000)}) {
            size_t at = 0;
            // Runs on the reading thread and changes at, so the test leaves at alone while ahead
            // exists. The failure comes only after the last byte, which lets the test demand the
            // whole text before it.
            auto inner = [&](char* buf, size_t n) -> korvane::Result<size_t> {
                if (at == text.size() && failing) return korvane::fail("disk on fire");
                size_t k = std::min({n, inner_piece, text.size() - at});
                std::memcpy(buf, text.data() + at, k);
                at += k;
                return k;
            };
            // Declared after at and inner, so it is destroyed before them in each round, while
            // what its thread uses still exists.
            korvane::stream::ReadAhead ahead(inner);
            std::string got;
            char buf[3001];
            // The loop stops at an error or at 0 bytes, and r keeps that last result for the
            // checks after it. Starting at 0 only gives r a valid value to assign over.
            korvane::Result<size_t> r{0};
            while ((r = ahead.read(buf, sizeof buf)) && *r > 0) got.append(buf, *r);
            EXPECT_EQ(got, text);
            if (failing) {
                ASSERT_FALSE(r.has_value());
                EXPECT_EQ(r.error(), "disk on fire");
            } else {
                ASSERT_TRUE(r.has_value());
                // Reading again after the end must give 0 again. The fallback 99 keeps an error
                // from being taken for that 0.
                EXPECT_EQ(ahead.read(buf, sizeof buf).value_or(99), 0u);
            }
        }
    }
    // Stopped after one read of an endless part: the destructor returns.
    auto endless = [](char* buf, size_t n) -> korvane::Result<size_t> {
        std::memset(buf, 'x', n);
        return n;
    };
    korvane::stream::ReadAhead ahead(endless);
    char buf[10];
    // An error would become 0 here and fail the comparison with 10, the full size of the buffer.
    EXPECT_EQ(ahead.read(buf, sizeof buf).value_or(0), 10u);
}

}  // namespace
