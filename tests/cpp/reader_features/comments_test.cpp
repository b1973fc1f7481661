#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "reader/comments.hpp"

using namespace korvane::reader;

namespace {

// Authors (one written as an empty element, which adds nothing), comments out of order, a
// rich-text body with a phonetic run, refs in lower case, with '$', as a range, and twice on
// one cell.
constexpr std::string_view kPart =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<comments xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><authors><author>Ann &amp; Co</author><author/><author>Bob</author></authors>)"
    R"(<commentList>)"
    R"(<comment ref="C5" authorId="1"><text><t>second author</t></text></comment>)"
    R"(<comment ref="b3" authorId="0"><text><r><rPr><b/></rPr><t>Bold</t></r><r><t xml:space="preserve"> and </t></r><r><t>plain &lt;3</t></r><rPh sb="0" eb="1"><t>ph</t></rPh></text></comment>)"
    R"(<comment ref="$A$1" authorId="0"><text><t>dollar</t></text></comment>)"
    R"(<comment ref="A1:B2" authorId="0"><text><t>range</t></text></comment>)"
    R"(<comment ref=" A2 " authorId="2"><text><t>index beyond the list</t></text></comment>)"
    R"(<comment ref="C5" authorId="0"><text><t>duplicate</t></text></comment>)"
    R"(<comment ref="A10"><text><t>no author</t></text></comment>)"
    R"(<comment ref="AA1" authorId="+0"><text><t><![CDATA[<raw>]]></t></text></comment>)"
    R"(</commentList></comments>)";

}  // namespace

TEST(XlsxComments, CellsSortedWithoutDuplicates) {
    EXPECT_EQ(xlsx_comment_cells(kPart),
              (std::vector<CellCoord>{{1, 27}, {2, 1}, {3, 2}, {5, 3}, {10, 1}}));
    EXPECT_TRUE(xlsx_comment_cells("").empty());
    EXPECT_TRUE(xlsx_comment_cells("<comments><commentList><comment ref=\"1A\"/>").empty());
}

TEST(XlsxComments, NotesWithAuthorsAndText) {
    auto notes = xlsx_comment_notes(kPart);
    EXPECT_EQ(notes, (std::vector<CommentNote>{
                         {"Ann & Co", "<raw>", {1, 27}},
                         {"", "index beyond the list", {2, 1}},  // two authors were read: index 2 is beyond
                         {"Ann & Co", "Bold and plain <3ph", {3, 2}},
                         {"Bob", "second author", {5, 3}},  // the first note of a cell wins
                         {"", "no author", {10, 1}},
                     }));
}

TEST(XlsxComments, RefRuleAndTruncatedPart) {
    struct Case {
        std::string_view ref;
        std::optional<CellCoord> want;
    };
    const Case cases[] = {
        {"A1", CellCoord{1, 1}}, {"xfd1048576", CellCoord{1048576, 16384}}, {"\tZ0 ", CellCoord{0, 26}},
        {"A", std::nullopt},     {"12", std::nullopt},  {"A1B", std::nullopt}, {"$A1", std::nullopt},
        {"A99999999999", std::nullopt}, {"É1", std::nullopt}, {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(comment_ref_cell(c.ref), c.want) << c.ref;

    // Malformed markup ends the scan: the note that was still open is not kept.
    auto notes = xlsx_comment_notes(
        R"(<comments><authors><author>A</author></authors><commentList><comment ref="A1" authorId="0"><text><t>ok</t></text></comment><comment ref="A2"><text><t>cut <<</t>)");
    EXPECT_EQ(notes, (std::vector<CommentNote>{{"A", "ok", {1, 1}}}));
}
