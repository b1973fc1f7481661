// The small formatters of the diagnosis document: locations, JSON strings, addresses, areas.
#include <gtest/gtest.h>

#include "diagnose/document.hpp"

namespace {

using namespace korvane::diagnose;
using korvane::vm::Rect;

// Holds the small formatters to exact output by comparing whole strings or whole Location values,
// so a changed key order, separator or escape fails a case. The inputs are written inline and the
// tests share no state, so they can run in any order. Address helpers come before the JSON
// writers, whose address members have the same form.
TEST(DiagnoseFormatters, LocateCountsCharactersAndLineFeeds) {
    struct Case {
        std::string source;
        uint64_t offset;
        uint32_t line, column;
    };
    const Case cases[] = {
        {"Sub A()\nEnd Sub", 0, 1, 1},
        {"a\r\nbc", 4, 2, 2},  // the CR is a column of the line it ends
        {"a\r\nbc", 2, 1, 3},
        {"a\r\nbc", 3, 2, 1},
        {"a\tb", 2, 1, 3},
        {"ab\ncd", 99, 2, 3},                // past the end stops at the end
        {"", 5, 1, 1},
        {"\xC3\xA9\xE2\x80\xA8x\ny", 3, 1, 4},  // e-acute and U+2028 count one each
        {"\xF0\x9F\x98\x80\nz", 2, 2, 1},       // a four-byte character is one
        {"\n\n\n", 3, 4, 1},
    };
    for (const auto& c : cases) {
        Location l = locate(c.source, "<vba>", c.offset);
        EXPECT_EQ(l, (Location{"<vba>", c.line, c.column})) << c.source << " @" << c.offset;
    }
}

TEST(DiagnoseFormatters, JsonStringEscapesOnlyItsTable) {
    // The two control characters built with an explicit length go through std::string because a
    // plain literal holding NUL would end at it and arrive empty.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", R"("plain")"},
        {"a\"b", R"("a\"b")"},
        {"a\\b", R"("a\\b")"},
        {"\t\n\r", R"("\t\n\r")"},
        {std::string("\x01", 1), R"("\u0001")"},
        {std::string("\x00", 1), R"("\u0000")"},
        {"\b", R"("\u0008")"},
        {"\f", R"("\u000c")"},
        {"\x1f", R"("\u001f")"},
        {"\x7f", "\"\x7f\""},                 // DEL stays
        {"/", R"("/")"},
        {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},  // U+2028 stays
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(json_string(in), want) << in;
}

TEST(DiagnoseFormatters, ColumnLettersAndAddresses) {
    // Letters count in base 26 without a zero digit: 26 is Z, 27 is AA, and 16384 = 24*676 + 6*26
    // + 4 gives XFD. Zero has no letter and comes out as empty text.
    const std::pair<uint64_t, const char*> letters[] = {{0, ""},     {1, "A"},     {26, "Z"},     {27, "AA"},
                                                        {52, "AZ"},  {53, "BA"},   {702, "ZZ"},   {703, "AAA"},
                                                        {16384, "XFD"}};
    for (const auto& [n, want] : letters) EXPECT_EQ(col_to_letters(n), want) << n;

    // Rect holds row, column, row, column, so {5, 3, 5, 3} is column 3 of row 5. Equal corners
    // shorten to one address.
    EXPECT_EQ(rect_addr(Rect{5, 3, 5, 3}), "C5");
    EXPECT_EQ(rect_addr(Rect{2, 2, 9, 4}), "B2:D9");
    EXPECT_EQ(rect_addr(Rect{9, 4, 2, 2}), "D9:B2");  // as stored, not reordered
    EXPECT_EQ(rect_addr(Rect{1, 1, 1, 2}), "A1:B1");
    EXPECT_EQ(col_interval_addr({2, 4}), "B:D");
    EXPECT_EQ(col_interval_addr({3, 3}), "C:C");
}

TEST(DiagnoseFormatters, AreasConflictsAndLocations) {
    // Both ends count: rows 2 to 4 make 3 and columns 2 to 3 make 2.
    EXPECT_EQ(area_json(Rect{2, 2, 4, 3}), R"({"address":"B2:C4","rows":3,"columns":2})");
    EXPECT_EQ(area_json(Rect{1, 1, 1, 1}), R"({"address":"A1","rows":1,"columns":1})");
    const Rect two[] = {{1, 1, 2, 2}, {5, 5, 5, 5}};
    EXPECT_EQ(areas_json(two),
              R"([{"address":"A1:B2","rows":2,"columns":2},{"address":"E5","rows":1,"columns":1}])");
    EXPECT_EQ(areas_json({}), "[]");
    // Conflicts carry the addresses alone, without the row and column counts that areas have.
    EXPECT_EQ(conflicts_json(two), R"(["A1:B2","E5"])");
    EXPECT_EQ(conflicts_json({}), "[]");
    EXPECT_EQ(location_json(std::nullopt), "null");
    EXPECT_EQ(location_json(Location{"<vba>", 3, 7}), R"({"file":"<vba>","line":3,"column":7})");
}

TEST(DiagnoseFormatters, TraceEvents) {
    korvane::vm::TraceEvent full{7, "run-1", "h\"x", "failure", "Main", korvane::parser::ast::SourceSpan{10, 25},
                                 "Sheet 'x' not found"};
    EXPECT_EQ(trace_event_json(full),
              R"({"sequence":7,"execution_id":"run-1","source_hash":"h\"x","kind":"failure","procedure":"Main",)"
              R"("span":{"start":10,"end":25},"detail":"Sheet 'x' not found"})");
    // Absent optionals keep their keys and are written as null, while an empty detail stays an
    // empty string.
    korvane::vm::TraceEvent bare{1, "e", "s", "statement", std::nullopt, std::nullopt, ""};
    EXPECT_EQ(trace_event_json(bare),
              R"({"sequence":1,"execution_id":"e","source_hash":"s","kind":"statement","procedure":null,)"
              R"("span":null,"detail":""})");
}

}  // namespace
