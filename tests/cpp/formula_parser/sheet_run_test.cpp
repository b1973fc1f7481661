// References across a run of sheets (Jan:Dec!B5): the trees and reference occurrences the
// parser makes, texts that keep their old reading, and the rewriters that follow renames, row
// and column edits, copies and removed sheets.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "formula/parser.hpp"
#include "formula/rewrite.hpp"
#include "rewrite_text.hpp"
#include "tree_text.hpp"

namespace korvane::formula {
namespace {

using rewrite::RunChange;
using rewrite::StructuralEdit;
using testing::shown;
using testing::tree_text;

std::string tree_or_message(std::string_view text) {
    auto t = parser::parse(text);
    return t ? tree_text(*t) : "error: " + t.error().text();
}

TEST(SheetRuns, ParseIntoTheirOwnNode) {
    const std::pair<const char*, const char*> cases[] = {
        {"SUM(Jan:Dec!B5)", "SUM(3D(Jan:Dec!B5))"},
        {"SUM(Dec:Jan!B5)", "SUM(3D(Dec:Jan!B5))"},
        {"Sheet1:Sheet3!$A$1:B5", "3D(Sheet1:Sheet3!$A$1:B5)"},
        {"AVERAGE('Q1 2026:Q4 2026'!C3:C9)", "AVERAGE(3D('Q1 2026:Q4 2026'!C3:C9))"},
        {"COUNTA(Sheet2:Sheet4!A:A)", "COUNTA(3D(Sheet2:Sheet4!A:A))"},
        {"SUM(Jan:Dec!$2:3)", "SUM(3D(Jan:Dec!$2:3))"},
        {"MAX(First:Last!B2)+1", "(MAX(3D(First:Last!B2)) + 1)"},
        {"Jan:Dec!B5", "3D(Jan:Dec!B5)"},
        {"A:B!C1", "3D(A:B!C1)"},
        {"Jan:Dec!#REF!", "#REF!"},
        // Texts that are no run of sheets keep their reading.
        {"A:B", "A:B"},
        {"Jan!A1:B2", "Jan!A1:B2"},
        {"Jan!A1:Dec!B2", "[Jan!A1 : Dec!B2]"},
        {"'a:b'", "error: Unexpected character: '''"},
        {"Jan:Dec", "JAN:DEC"},
        {"Q1:Q4!B5", "[Q1 : Q4!B5]"},
        {"Jan:B2!C3", "error: Unexpected input at position 3: ':B2!C3'"},
        {"'Q1:Q4'!B5", "3D('Q1:Q4'!B5)"},
        {"Sheet1:XFE1!B5", "3D(Sheet1:XFE1!B5)"},
        {"A1:Jan:Dec!B2", "error: Expected row number after 'JAN' in range"},
        {"Jan:Dec!A1#", "error: A reference across sheets cannot be a spill reference"},
        {"Jan:Dec!A1:INDEX(A:A,2)", "error: Unexpected input at position 10: ':INDEX(A:A,2)'"},
        {"Jan:1!A1", "error: Unexpected input at position 3: ':1!A1'"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(tree_or_message(text), want) << text;
}

TEST(SheetRuns, PrefixHoldsBothEndsAndTheOccurrenceIsRecorded) {
    auto p = parser::parse_with_refs("1+'It''s:Dec 2026'!B5:C$6");
    ASSERT_TRUE(p) << p.error();
    const ast::FormulaExpr& run = p->expr.right();
    ASSERT_EQ(run.kind, ast::ExprKind::SheetRunRef);
    EXPECT_TRUE(run.has_sheet_ref);
    EXPECT_EQ(run.sheet->raw, "'It''s:Dec 2026'");
    EXPECT_EQ(run.sheet->name, "It's");
    EXPECT_EQ(run.sheet->last, "Dec 2026");
    EXPECT_EQ(run.area().kind, ast::ExprKind::RangeRef);
    EXPECT_EQ(run.area().sheet, nullptr);
    ASSERT_EQ(p->refs.size(), 1u);
    EXPECT_EQ(p->refs[0].sheet, *run.sheet);
    EXPECT_EQ(p->refs[0].span, (parser::CharSpan{19, 25}));
    auto plain = parser::parse_with_refs("Jan:Dec!B5");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->refs[0].sheet->raw, "Jan:Dec");
    EXPECT_EQ(plain->refs[0].sheet->name, "Jan");
    EXPECT_EQ(plain->refs[0].sheet->last, "Dec");
    EXPECT_EQ(plain->refs[0].sheet->end, 7u);
    // One-sheet prefixes have no other end.
    EXPECT_FALSE(parser::parse_with_refs("Jan!B5")->refs[0].sheet->last.has_value());
}

TEST(SheetRuns, RenamesRewriteEitherEnd) {
    const struct {
        const char* formula;
        const char* old_key;
        const char* name;
        const char* want;
    } cases[] = {
        {"SUM(Jan:Dec!B5)", "jan", "January", "SUM(January:Dec!B5)"},
        {"SUM(Jan:Dec!B5)", "dec", "Year End", "SUM('Jan:Year End'!B5)"},
        {"SUM('Jan 2026:Dec 2026'!B5)", "jan 2026", "Start", "SUM('Start:Dec 2026'!B5)"},
        {"SUM('Jan 2026:Dec 2026'!B5)", "jan 2026", "It's", "SUM('It''s:Dec 2026'!B5)"},
        {"SUM(Jan:Dec!B5)+Jan!A1", "jan", "J", "SUM(J:Dec!B5)+J!A1"},
        {"SUM(Jan:Dec!B5)", "feb", "F", "="},
        // A name that reads as a cell is quoted, so that the text still reads as a run.
        {"SUM(Jan:Dec!B5)", "jan", "Q1", "SUM('Q1:Dec'!B5)"},
        {"Jan:Dec!#REF!", "dec", "D", "Jan:D!#REF!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(rewrite::rename_sheet_references(c.formula, c.old_key, c.name)), c.want) << c.formula;
    // Both ends at once (a swap is one substitution).
    rewrite::SheetRenames swap{{"jan", "Dec"}, {"dec", "Jan"}};
    EXPECT_EQ(shown(rewrite::rename_sheets_references("SUM(Jan:Dec!B5)", swap)), "SUM(Dec:Jan!B5)");
}

TEST(SheetRuns, RowEditsOfOneSheetLeaveLongerRunsAlone) {
    StructuralEdit insert{.rows = true, .deletes = false, .at = 2, .count = 1};
    const std::pair<const char*, const char*> cases[] = {
        // An edit of one sheet of the run: the reference stays (spreadsheet programs move it only
        // when the edit covers every sheet of the run).
        {"SUM(Jan:Mar!B5)", "="},
        {"SUM('Jan x:Mar x'!B5)", "="},
        {"SUM(Feb:Feb!B5:B9)+Feb!B5", "SUM(Feb:Feb!B6:B10)+Feb!B6"},
        {"SUM(Jan:Mar!B5)+Feb!B5+B5", "SUM(Jan:Mar!B5)+Feb!B6+B5"},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(shown(rewrite::shift_references(text, "summary", "feb", insert)), want) << text;
    // A quoted run naming one sheet is a run too, not the sheet "feb:feb".
    EXPECT_EQ(shown(rewrite::shift_references("SUM('Feb:Feb'!B5)", "summary", "feb", insert)), "SUM('Feb:Feb'!B6)");
    EXPECT_EQ(shown(rewrite::shift_references("SUM('Feb:Feb'!B5)", "summary", "feb:feb", insert)), "=");
}

TEST(SheetRuns, CopiesAndSharedFormulasMoveTheArea) {
    auto moved = rewrite::translate_formula("SUM(Jan:Dec!B5,'a b:c'!$C$1:D2)", 2, 1);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, "SUM(Jan:Dec!C7,'a b:c'!$C$1:E4)");
}

TEST(SheetRuns, RemovedEndsMoveInwardOrTheReferenceGoes) {
    // The workbook's tabs: Jan Feb Mar Apr; Jan is removed.
    auto decide = [](std::string_view first, std::string_view last) {
        RunChange c;
        if (first == "Jan" && last == "Jan") c.kind = RunChange::Kind::Remove;
        else if (first == "Jan") c = RunChange{RunChange::Kind::Retarget, "Feb", std::string(last)};
        else if (last == "Jan") c = RunChange{RunChange::Kind::Retarget, std::string(first), "Feb"};
        return c;
    };
    const std::pair<const char*, const char*> cases[] = {
        {"SUM(Jan:Apr!B5)", "SUM(Feb:Apr!B5)"},
        {"SUM(Apr:Jan!B5:B6)", "SUM(Apr:Feb!B5:B6)"},
        {"SUM(Jan:Jan!B5)+1", "SUM(#REF!)+1"},
        {"SUM(Feb:Apr!B5)+Jan!A1", "="},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(shown(rewrite::retarget_sheet_runs(text, decide)), want) << text;
}

TEST(SheetRuns, ReferencesToARemovedSheetBecomeRefErrors) {
    const std::string gone[] = {"gone", "old data"};
    const std::pair<const char*, const char*> cases[] = {
        {"Gone!A1*2", "#REF!*2"},
        {"SUM('Gone'!A1:A3)+Data!A1", "SUM(#REF!)+Data!A1"},
        {"GONE!$B$2+'Old Data'!C:C", "#REF!+#REF!"},
        {"SUM(Gone:Gone!A1)", "SUM(#REF!)"},
        {"Gone!#REF!+1", "#REF!+1"},
        {"SUM(Gone:Apr!B5)", "="},  // a run with another end is retargeted, not removed
        {"\"Gone!A1\"&Gone2!A1", "="},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(shown(rewrite::remove_sheet_references(text, gone)), want) << text;
}

}  // namespace
}  // namespace korvane::formula
