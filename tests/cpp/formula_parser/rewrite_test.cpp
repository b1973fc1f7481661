/*
 * Pins the exact text a formula has after rows, columns, cells or sheets change, and the outcome
 * when nothing changes or the formula cannot be read. Most cases pass a formula through one
 * rewriter and fold the result with shown(), so "=" as an expected value means no change, not an
 * empty formula. Shared-formula translation returns a full text even when nothing moved, so its
 * cases compare that text directly. Where a lexical reader and the parser can both do the job, the
 * tests run both and require equal text. The tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "formula/parser.hpp"
#include "formula/rewrite.hpp"
#include "formula/rewrite_internal.hpp"
#include "rewrite_text.hpp"

namespace korvane::formula {
namespace {

using namespace rewrite;

using testing::shown;

// A patch is a half-open range of the original text plus its replacement, counted in characters,
// not bytes. In the first case é is one character, so 2 to 4 is A1; as byte offsets the same
// numbers would cover "+A". The patches come last to first there, so their order in the list must
// not matter.
TEST(FormulaRewrite, ApplyPatchesCountsCharacters) {
    EXPECT_EQ(apply_patches("é+A1+ü!B2", {{5, 6, "Ä"}, {2, 4, "C3"}}), "é+C3+Ä!B2");
    // An empty range inserts. The insertion at 1 goes before the replacement of 1 to 2, so X
    // precedes Y, which takes the place of b.
    EXPECT_EQ(apply_patches("abc", {{1, 1, "X"}, {1, 2, "Y"}, {0, 0, ">"}}), ">aXYc");
    EXPECT_EQ(apply_patches("abc", {}), "abc");
    // The two ranges share character 1, so no single result exists and the call must throw rather
    // than choose one.
    EXPECT_THROW(apply_patches("abc", {{0, 2, "x"}, {1, 3, "y"}}), InternalFailure);
    // The end 4 lies past the three characters of the text.
    EXPECT_THROW(apply_patches("abc", {{2, 4, "x"}}), InternalFailure);
}

TEST(FormulaRewrite, FormatsReferencesAndPrefixes) {
    // Arguments are column, row, then whether the column and the row are absolute. Column 28 is 26
    // + 2, hence AB.
    EXPECT_EQ(format_cell_ref(28, 5, true, false), "$AB5");
    EXPECT_EQ(format_cell_ref(16384, 1048576, false, false), "XFD1048576");
    EXPECT_EQ(format_cell_ref(1, 1, true, true), "$A$1");
    // Column 0 writes no letters, which leaves the form used for one end of a whole-row range.
    EXPECT_EQ(format_cell_ref(0, 7, false, true), "$7");
    const std::pair<const char*, const char*> names[] = {
        {"New", "New"},           {"Sheet_1", "Sheet_1"}, {"_x", "_x"},       {"Données", "Données"},
        {"My Data", "'My Data'"}, {"It's", "'It''s'"},    {"2024", "'2024'"}, {"", "''"},
        {"a-b", "'a-b'"},         {"''", "''''''"},
    };
    // Quotes appear when the name has a space, hyphen or apostrophe, starts with a digit, or is
    // empty; an underscore or accented letter needs none. Inner apostrophes are doubled: a name of
    // two becomes four, plus the enclosing pair, which makes six.
    for (const auto& [name, prefix] : names) EXPECT_EQ(format_sheet_qualifier(name), prefix) << name;
}

TEST(FormulaRewrite, ShiftInsertsRowsOnTheEditedSheet) {
    // Rows from 3 on move down by 2, so A1 stays and A3 becomes A5. The $ signs do not hold a
    // reference in place here, because the cell itself moved: $A$5 becomes $A$7. The leading "="
    // is not part of the returned text.
    StructuralEdit insert{.rows = true, .deletes = false, .at = 3, .count = 2};
    EXPECT_EQ(shown(shift_references("=A1+A3+$A$5+Sheet2!A3", "sheet1", "sheet1", insert)), "A1+A5+$A$7+Sheet2!A3");
    // From another sheet only prefixed references to the edited sheet move.
    EXPECT_EQ(shown(shift_references("A3+Sheet1!A3+SHEET1!B4:B1", "other", "sheet1", insert)),
              "A3+Sheet1!A5+SHEET1!B6:B1");
    // Both references lie above row 3, so the result holds no text at all rather than a copy of
    // the input.
    EXPECT_EQ(shown(shift_references("A1+B2", "sheet1", "sheet1", insert)), "=");
    StructuralEdit cols{.rows = false, .deletes = false, .at = 2, .count = 1};
    // Spaces at both ends go, while those inside stay. A reference that moves is written anew in
    // capitals (c1 becomes D1), but the function name keeps its lower case.
    EXPECT_EQ(shown(shift_references("  A1 + B1 + sum( c1:$D$1 ) ", "s", "s", cols)), "A1 + C1 + sum( D1:$E$1 )");
}

// Letters and digits that name no column of the grid are names, which no edit moves; AB12 is a
// cell and moves.
TEST(FormulaRewrite, ShiftLeavesNamesOfLettersAndDigits) {
    const StructuralEdit insert{.rows = true, .deletes = false, .at = 1, .count = 2};
    const StructuralEdit cols{.rows = false, .deletes = true, .at = 1, .count = 1};
    EXPECT_EQ(shown(shift_references("=NAMED3*2+AddressLine1&Total2024", "s", "s", insert)), "=");
    // XFE is one column past the last, XFD, so XFE1 is a name and stays while B3 beside it moves.
    EXPECT_EQ(shown(shift_references("=NAMED3+AB12+SUM(XFE1,B3)", "s", "s", insert)), "NAMED3+AB14+SUM(XFE1,B5)");
    EXPECT_EQ(shown(shift_references("=Rate5*B2", "s", "s", cols)), "Rate5*A2");
}

TEST(FormulaRewrite, ShiftDeletesRows) {
    // Rows 3 and 4 go. A single cell there becomes #REF!, but a range survives while any of its
    // rows does: a lower end in the gap moves to the first row after it, an upper end to the last
    // row before it. So A4:A6 becomes A3:A4 and A2:A3 becomes A2:A2. A range written backwards
    // stays backwards, as A6:A2 gives A4:A2.
    StructuralEdit del{.rows = true, .deletes = true, .at = 3, .count = 2};
    const std::pair<const char*, const char*> cases[] = {
        {"A3", "#REF!"},
        {"A4", "#REF!"},
        {"A5", "A3"},
        {"A2", "="},
        {"A1:A10", "A1:A8"},
        {"A3:A4", "#REF!"},
        {"A2:A3", "A2:A2"},
        {"A4:A6", "A3:A4"},
        {"A6:A2", "A4:A2"},
        {"Sheet1!A5", "Sheet1!A3"},
        {"Sheet1!A4", "Sheet1!#REF!"},
        {"SUM(A3, $B$9)", "SUM(#REF!, $B$7)"},
        {"INDEX((A1:B2,A5:B6),1,1,2)", "INDEX((A1:B2,A3:B4),1,1,2)"},
        // The union keeps its other areas moving once one of them is #REF!.
        {"COUNT((A3:A4,A8))", "COUNT((#REF!,A6))"},
        {"COUNT((#REF!,A8))", "COUNT((#REF!,A6))"},
        {"SUM(A1:#REF!)+A9", "SUM(A1:#REF!)+A7"},
        {"1+", "error: Unexpected end of formula"},
    };
    for (const auto& [formula, expected] : cases) {
        EXPECT_EQ(shown(shift_references(formula, "sheet1", "sheet1", del)), expected) << formula;
    }
}

// A shift of cells limited to a band (columns B:C shifting down from row 3, rows 2 to 3 shifting
// right from column B): a reference moves only when every cell it spans lies in the band, on
// both paths (the lexical reader and the parser) alike.
TEST(FormulaRewrite, ShiftOfCellsMovesOnlyReferencesInsideItsBand) {
    struct Case {
        StructuralEdit edit;
        const char* formula;
        const char* expected;
    };
    // The cross_ fields bound the other axis: columns for a row edit, rows for a column edit. Here
    // only cells in columns 2 to 3 from row 3 on move.
    const StructuralEdit down{.rows = true, .deletes = false, .at = 3, .count = 2, .cross_first = 2, .cross_last = 3};
    const StructuralEdit up{.rows = true, .deletes = true, .at = 3, .count = 2, .cross_first = 2, .cross_last = 3};
    const StructuralEdit right{.rows = false, .deletes = false, .at = 2, .count = 2, .cross_first = 2, .cross_last = 3};
    // The band test looks at the whole range across the edit. B1:C8 fits columns B:C, so its end
    // moves to row 10, while A1:D8 and A3:B4 reach outside and stay. B:B stays too, and 3:4 spans
    // columns outside the band.
    const Case cases[] = {
        {down, "B3+C9+$B$5+B$2", "B5+C11+$B$7+B$2"},
        {down, "A3+D3+SUM(B1:C8)+SUM(A1:D8)+SUM(B:B)+SUM(3:4)", "A3+D3+SUM(B1:C10)+SUM(A1:D8)+SUM(B:B)+SUM(3:4)"},
        {down, "Sheet1!C4+other!C4", "Sheet1!C6+other!C4"},
        {up, "B3+C4+B5+SUM(B2:B9)+SUM(B3:C4)+SUM(A3:B4)", "#REF!+#REF!+B3+SUM(B2:B7)+SUM(#REF!)+SUM(A3:B4)"},
        {right, "B2+C3+B4+D1+SUM(B2:C3)+SUM(B1:C3)+SUM(B:B)", "D2+E3+B4+D1+SUM(D2:E3)+SUM(B1:C3)+SUM(B:B)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(shift_references(c.formula, "sheet1", "sheet1", c.edit)), c.expected) << c.formula;
        // Calls the parser's path directly, so that a difference between the two readers shows up
        // whichever one shift_references takes.
        const auto parsed = detail::shift_references_parsed(c.formula, "sheet1", "sheet1", c.edit);
        EXPECT_EQ(shown(parsed), c.expected) << c.formula;
    }
}

TEST(FormulaRewrite, StructuredReferencesStayWhileCellReferencesMove) {
    // Table columns are named, not placed: the edit leaves them as written and moves the cell
    // references around them.
    StructuralEdit ins_cols{.rows = false, .deletes = false, .at = 2, .count = 1};
    // Deleting row 1 turns H2 into H1 and H1 into #REF!, so a missed or doubled shift is visible.
    StructuralEdit del_rows{.rows = true, .deletes = true, .at = 1, .count = 1};
    StructuralEdit ins_rows{.rows = true, .deletes = false, .at = 1, .count = 1};
    struct Case { const char* formula; std::string_view formula_sheet; StructuralEdit edit; const char* expected; };
    // In Sales[']Odd']] an apostrophe escapes the bracket after it, so only the last bracket
    // closes the reference. A reader that stopped earlier would take part of the column name for
    // formula text. Brackets inside a string literal open nothing.
    const Case cases[] = {
        // The parser refuses a formula that is one structured reference; the shift still
        // reads it, and keeps it.
        {"=Table1[Qty]", "sheet1", ins_rows, "="},
        {"=Table1[#Headers]", "sheet1", ins_rows, "="},
        {"=Sales[[#This Row],[Total]]*$H$1", "sheet1", ins_cols, "Sales[[#This Row],[Total]]*$I$1"},
        {"=[@Qty]*B2+[@[Unit price]]", "sheet1", ins_cols, "[@Qty]*C2+[@[Unit price]]"},
        {"=SUM(Sales[Total])/Sheet1!$H$1", "other", ins_cols, "SUM(Sales[Total])/Sheet1!$I$1"},
        {"=SUM(Sales[[#Data],[Qty]:[Total]])+COUNTA(Sales[#Headers])+H2", "sheet1", del_rows,
         "SUM(Sales[[#Data],[Qty]:[Total]])+COUNTA(Sales[#Headers])+H1"},
        {"=Sales[']Odd']]+\"[not a ref]\"&H5", "sheet1", del_rows, "Sales[']Odd']]+\"[not a ref]\"&H4"},
        {"=SUM(Sales[Total])", "sheet1", ins_cols, "="},          // nothing to move
        {"=H1+H1", "sheet1", del_rows, "#REF!+#REF!"},               // without brackets as before
        {"=kvref0+Sales[x]+H2", "sheet1", del_rows, "kvref0+Sales[x]+H1"},  // a name like the marker
    };
    for (const auto& c : cases) EXPECT_EQ(shown(shift_references(c.formula, c.formula_sheet, "sheet1", c.edit)), c.expected) << c.formula;
}

TEST(FormulaRewrite, FileSyntaxSurvivesEveryEdit) {
    // Whole columns and rows, prefixes, powers, percents, exponents, error literals and array
    // constants: each rewritten text keeps them as written and parses again.
    StructuralEdit ins_rows{.rows = true, .deletes = false, .at = 3, .count = 2};
    StructuralEdit del_rows{.rows = true, .deletes = true, .at = 3, .count = 2};
    // One column goes in before B. XFD alone is pushed off the grid and becomes #REF!, but B:XFD
    // only loses its far end and becomes C:XFD.
    StructuralEdit ins_cols{.rows = false, .deletes = false, .at = 2, .count = 1};
    // Columns B and C go, so D:E closes up to B:C and B:C itself becomes #REF!.
    StructuralEdit del_cols{.rows = false, .deletes = true, .at = 2, .count = 2};
    struct Case { const char* formula; StructuralEdit edit; const char* expected; };
    const Case cases[] = {
        {"SUM(A:A)+SUM(3:4)", ins_rows, "SUM(A:A)+SUM(5:6)"},
        {"SUM($3:$5)", ins_rows, "SUM($5:$7)"},
        {"SUM(1:2)+A:A", ins_rows, "="},
        {"SUM(3:4)", del_rows, "SUM(#REF!)"},
        {"SUM(2:6)*Sheet1!A5^2", del_rows, "SUM(2:4)*Sheet1!A3^2"},
        {"SUM(A:A)+SUM(3:4)", ins_cols, "="},
        {"SUM($B:$D)+C:C", ins_cols, "SUM($C:$E)+D:D"},
        {"SUM(B:C)+D:E+1:1", del_cols, "SUM(#REF!)+B:C+1:1"},
        {"_xlfn.XLOOKUP(A5,B:B,C:C)%", del_cols, "_xlfn.XLOOKUP(A5,#REF!,#REF!)%"},
        {"A5^2^1E+3+{1,2;3,4}+#N/A", ins_rows, "A7^2^1E+3+{1,2;3,4}+#N/A"},
        {"XFD:XFD", ins_cols, "#REF!"},
        {"A:XFC", ins_cols, "A:XFD"},
        {"B:XFD", ins_cols, "C:XFD"},
    };
    for (const auto& c : cases) {
        auto r = shift_references(c.formula, "sheet1", "sheet1", c.edit);
        EXPECT_EQ(shown(r), c.expected) << c.formula;
        // Only a changed formula has a text to parse again; an unchanged one holds none.
        if (r && *r) {
            EXPECT_TRUE(parser::parse(**r)) << **r;
        }
    }
    // Shared-formula translation moves whole columns along the columns and whole rows down.
    EXPECT_EQ(*translate_formula("SUM(A:A)+SUM(1:1)+$B:$B", 2, 3), "SUM(D:D)+SUM(3:3)+$B:$B");
    // The arguments are the row offset, then the column offset. Moving down one row changes A1 but
    // not B:B, which has no row.
    EXPECT_EQ(*translate_formula("_xlfn.IFS(A1^2>1,B:B)", 1, 0), "_xlfn.IFS(A2^2>1,B:B)");
    // Column A would become column 0, and the whole range becomes #REF!. Translation does not clip
    // a range at the grid's edge as an insertion does.
    EXPECT_EQ(*translate_formula("SUM(A:B)", 0, -1), "SUM(#REF!)");
    // A rename reaches the prefix written before #REF! and whole columns.
    EXPECT_EQ(shown(rename_sheets_references("Sheet1!#REF!+'Sheet1'!A:A", {{"sheet1", "New Name"}})),
              "'New Name'!#REF!+'New Name'!A:A");
    // Moving cells leaves whole columns alone.
    auto moved = translate_references_for_move("A:A+A1", "s", CellMove{.top = 1, .left = 1, .bottom = 1048576,
                                                                        .right = 1, .row_offset = 0, .col_offset = 1});
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->text, "A:A+B1");
}

TEST(FormulaRewrite, LexicalTranslationOfTextsTheParserRefuses) {
    struct Case { const char* text; int64_t drow, dcol; const char* result; };
    // What follows or encloses a word decides whether it is a cell. LOG10 would be one but for its
    // parenthesis, Abc1 but for its "!", and [B1] is a column name inside brackets. ZZZZ1 and A0
    // name no cell of the grid. Spaces round a colon are kept, and a range with one end off the
    // grid becomes #REF! as a whole.
    const Case cases[] = {
        {"SUM(Table1[Col])+A1", 1, 0, "SUM(Table1[Col])+A2"},
        {"Table1[[#This Row],[B1]]*$B$1+C$1", 2, 1, "Table1[[#This Row],[B1]]*$B$1+D$1"},
        {"A1 B1", 1, 1, "B2 C2"},
        {"\"A1\"&'A1 x'!A1&Abc1!A1", 1, 0, "\"A1\"&'A1 x'!A2&Abc1!A2"},
        {"LOG10(A1)+A1B+_xlfn.X1(B1)+R1C1", 1, 0, "LOG10(A2)+A1B+_xlfn.X1(B2)+R1C1"},
        {"A1:$B2 @C3", -1, 0, "#REF! @C2"},
        {"B1 : C2 @x", 0, 1, "C1 : D2 @x"},
        {"SUM(A:B) 1:$3", 1, 1, "SUM(B:C) 2:$3"},
        {"XFD1 A1048576", 1, 1, "#REF! #REF!"},
        {"=ZZZZ1 A0", 1, 1, "ZZZZ1 A0"},
    };
    for (const auto& c : cases) EXPECT_EQ(translate_formula_lexically(c.text, c.drow, c.dcol), c.result) << c.text;
    // On texts the parser reads, the lexical translation agrees with the parser's.
    for (const char* text : {"=A1+$B$2+C$3+$D4+Sheet2!E5:F6", "SUM($A$2:A10)*2^B1%", "IF(A1>\"B2\",'My S'!C3,#N/A)",
                             "SUM(A:A,$2:3)", "XLOOKUP(A1,B:B,C:C)", "{1,2;3,4}*A1", "A1048576+XFD1", "INDEX((A1:B2,$D2:E3),1,1,2)"}) {
        // The steps left and up push references in column A or row 1 off the grid, so the
        // agreement covers #REF! results as well as plain moves.
        for (auto [dr, dc] : {std::pair<int64_t, int64_t>{1, 1}, {3, 0}, {0, -1}, {-1, 2}}) {
            auto parsed = translate_formula(text, dr, dc);
            ASSERT_TRUE(parsed) << text;
            EXPECT_EQ(translate_formula_lexically(text, dr, dc), *parsed) << text << " by " << dr << "," << dc;
        }
    }
}

TEST(FormulaRewrite, LexicalAndParsedTranslationsAgreeOnRandomFormulas) {
    // Formulas the parser reads, built from references of every form, literals that look like
    // references, prefixes and operators; both translations must give the same text.
    std::mt19937 rng(1412);
    // Takes one draw from the shared generator, so adding or removing a draw changes the formulas
    // that come after it. The list must not be empty, as its size is the divisor.
    auto pick = [&](std::initializer_list<const char*> xs) { return std::string(xs.begin()[rng() % xs.size()]); };
    // Makes one operand: a cell, a cell range, whole columns, whole rows, a cell with a sheet
    // prefix, or a string that merely looks like a cell. The prefix 'A1'! is there because it must
    // stay while the cell after it moves.
    auto ref = [&]() -> std::string {
        std::string col = pick({"A", "B", "Z", "AA", "XFD", "C"});
        // The sum is compared before the choice is made: one row in six is the last of the grid,
        // the others are 1 to 30. Shifting the last row down must give #REF! on both sides.
        std::string row = std::to_string(1 + rng() % 6 == 1 ? 1048576 : 1 + rng() % 30);
        switch (rng() % 6) {
            case 0: return (rng() % 2 ? "$" : "") + col + (rng() % 2 ? "$" : "") + row;
            // The ends share a row, but their columns are drawn apart, so ranges written backwards
            // such as Z5:B5 occur too.
            case 1: return col + row + ":" + (rng() % 2 ? "$" : "") + pick({"B", "D", "XFD"}) + row;
            case 2: return (rng() % 2 ? "$" : "") + col + ":" + pick({"D", "$E", "XFD"});
            case 3: return (rng() % 2 ? "$" : "") + row + ":" + pick({"40", "$41", "1048576"});
            case 4: return pick({"Sheet2!", "'My Sheet'!", "'A1'!"}) + col + row;
            default: return "\"" + col + row + "\"";
        }
    };
    for (int n = 0; n < 400; ++n) {
        std::string f = ref();
        // Each round puts the formula so far inside a call, adds one more operand and may append a
        // power, percent or product. Up to three rounds give nesting and up to four operands;
        // *1E+2 checks that an exponent is not taken for a reference.
        for (int k = rng() % 4; k > 0; --k) f = pick({"SUM(", "_xlfn.XLOOKUP(1,", "LOG10(", "IF(TRUE,"}) + f + pick({",", "+"}) + ref() + ")" + pick({"", "^2", "%", "*1E+2"});
        // Offsets run from -3 to 3. The cast comes before the subtraction because the generator's
        // values are unsigned, and 0 - 3 would wrap to a huge number.
        const int64_t dr = static_cast<int64_t>(rng() % 7) - 3, dc = static_cast<int64_t>(rng() % 7) - 3;
        auto parsed = translate_formula(f, dr, dc);
        // The generator must build only formulas the parser accepts; a refused one stops the test,
        // as there would be no text to compare with.
        ASSERT_TRUE(parsed) << f << ": " << parsed.error();
        EXPECT_EQ(translate_formula_lexically(f, dr, dc), *parsed) << f << " by " << dr << "," << dc;
    }
}

TEST(FormulaRewrite, TextIsPreparedOnlyOnce) {
    // After "=" is removed, a leading no-break space is inside the formula and refused; trimming
    // the prepared text again would accept it and patch at shifted positions.
    const char* text = "=\u00a0A5";
    const std::string message = "Unexpected character: '\u00a0'";
    // Deleting row 1 would turn A5 into A4, and the move further down covers exactly A5, so a text
    // accepted by mistake would show up as a rewrite instead of the error.
    StructuralEdit del{.rows = true, .deletes = true, .at = 1, .count = 1};
    EXPECT_EQ(shown(shift_references(text, "s", "s", del)), "error: " + message);
    EXPECT_EQ(shown(rename_sheets_references(text, {{"s", "T"}})), "error: " + message);
    EXPECT_EQ(translate_references_for_move(text, "s", CellMove{.top = 5, .left = 1, .bottom = 5, .right = 1,
                                                                 .row_offset = 1, .col_offset = 0})
                  .error(),
              message);
    EXPECT_EQ(translate_formula(text, 1, 1).error(), message);
}

TEST(FormulaRewrite, ShiftStaysInsideTheGrid) {
    // Ten new rows at the top leave room for row 1048566, which lands on the last row, 1048576,
    // but not for 1048570. In a range an end pushed too far is clipped to the last row while the
    // other end still fits, even if the range is written backwards; with both ends outside it
    // becomes #REF!.
    StructuralEdit rows{.rows = true, .deletes = false, .at = 1, .count = 10};
    const std::pair<const char*, const char*> row_cases[] = {
        {"A1048566", "A1048576"},
        {"A1048570", "#REF!"},
        {"A1:A1048570", "A11:A1048576"},
        {"$A$1048570:A5", "$A$1048576:A15"},
        {"A1048570:A1048575", "#REF!"},
    };
    for (const auto& [formula, expected] : row_cases) {
        EXPECT_EQ(shown(shift_references(formula, "s", "s", rows)), expected) << formula;
    }
    StructuralEdit cols{.rows = false, .deletes = false, .at = 3, .count = 5};
    // XFA is column 16381 and would become 16386, past the last, 16384. XFC1 is clipped to XFD1
    // because B1 holds the range in the grid, but XEZ, column 16380, lands on 16385, so that whole
    // range is lost.
    EXPECT_EQ(shown(shift_references("XFA1+B1:XFC1+XEZ1:XFB1", "s", "s", cols)), "#REF!+B1:XFD1+#REF!");
    // A count that would wrap 32-bit coordinates still lands outside the grid.
    // An edit starting at the nonexistent column 0 starts at column 1.
    StructuralEdit from_zero{.rows = false, .deletes = true, .at = 0, .count = 3};
    // Column 0 uses up one of the three, so only A and B are deleted: C1 becomes A1 and QQ, two
    // columns nearer, becomes QO. The A1 end of the range moves to the first column left, which is
    // again A.
    EXPECT_EQ(shown(shift_references("QQ7:A1+A1+C1+D1", "s", "s", from_zero)), "QO7:A1+#REF!+A1+B1");
    // In 32 bits row 2 plus this count would wrap to row 1 and look like a valid cell, so the sum
    // must be made in a wider type or checked first.
    StructuralEdit huge{.rows = true, .deletes = false, .at = 1, .count = 4294967295u};
    EXPECT_EQ(shown(shift_references("A1+B2:B3", "s", "s", huge)), "#REF!+#REF!");
}

// The edited or renamed sheet is given as a lower-case key, while the prefix in the formula keeps
// its own case. Mapping Σ letter by letter would end the word in σ rather than ς, and the
// reference would be missed.
TEST(FormulaRewrite, SheetKeysUseFullUnicodeLowerCasing) {
    StructuralEdit insert{.rows = true, .deletes = false, .at = 1, .count = 1};
    // ΣΑΣ lower-cases to σας with the final-sigma rule.
    EXPECT_EQ(shown(shift_references("ΣΑΣ!A1+'Ä B'!A1", "x", "σας", insert)), "ΣΑΣ!A2+'Ä B'!A1");
    // The quotes are decided by the new name, so they disappear when it needs none.
    EXPECT_EQ(shown(rename_sheet_references("'Ä B'!A1", "ä b", "Neu")), "Neu!A1");
}

TEST(FormulaRewrite, RenamesSheetPrefixes) {
    const std::pair<const char*, const char*> cases[] = {
        {"New", "New!A1+A1"},
        {"My Data", "'My Data'!A1+A1"},
        {"It's", "'It''s'!A1+A1"},
        {"2024", "'2024'!A1+A1"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(shown(rename_sheet_references("='Old Name'!A1+A1", "old name", name)), expected) << name;
    }
    // Every prefix that matches without regard to case or quotes changes; the rest of the text,
    // including the space after the comma, stays.
    EXPECT_EQ(shown(rename_sheet_references("SUM(old!A1:B2, 'OLD'!C3, Other!A1)", "old", "N")),
              "SUM(N!A1:B2, N!C3, Other!A1)");
    EXPECT_EQ(shown(rename_sheet_references("A1+Other!A1", "old", "N")), "=");
    EXPECT_EQ(shown(rename_sheet_references("old!", "old", "N")), "error: Expected column letters in range");
    // After a range's ':' a bare name would join the word before it into a run of sheets
    // (B0:New!B0 names the sheets B0 to New): the new name is quoted there, and the formula
    // keeps its two references.
    for (const char* formula : {"B0:B11!B0", "B0:'B11'!B0"}) {
        // Both spellings of the old prefix must lead to the same text, so the quotes come from the
        // position after the colon, not from the input.
        auto renamed = rename_sheet_references(formula, "b11", "New");
        EXPECT_EQ(shown(renamed), "B0:'New'!B0") << formula;
        auto again = parser::parse_with_refs(**renamed);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->refs.size(), 2u) << formula;
    }
}

TEST(FormulaRewrite, RenamesTogetherAreOneSubstitution) {
    // Renaming one after the other would turn Sheet1 into Sheet2 and then back, leaving both
    // references on Sheet1. Each prefix is therefore looked up once, by its original name.
    SheetRenames swap{{"sheet1", "Sheet2"}, {"sheet2", "Sheet1"}};
    EXPECT_EQ(shown(rename_sheets_references("Sheet1!A1+Sheet2!B2", swap)), "Sheet2!A1+Sheet1!B2");
    auto name = rewrite_defined_name_for_renames("Sheet1!$A$1,Sheet2!$B$2", swap);
    EXPECT_EQ(name.outcome, DefinedNameOutcome::Rewritten);
    EXPECT_EQ(name.text, "Sheet2!$A$1,Sheet1!$B$2");
}

TEST(FormulaRewrite, MovesReferencesInsideTheRectangle) {
    // The rectangle is B2:C3, moved two rows down and one column right, so B2 becomes C4. D4 lies
    // outside it and stays. A1:Z99 contains the whole rectangle and also stays, since the cells
    // are still within it after the move.
    CellMove move{.top = 2, .left = 2, .bottom = 3, .right = 3, .row_offset = 2, .col_offset = 1};
    auto r = translate_references_for_move("=B2+C3+D4+SUM(B2:C3)+SUM(A1:Z99)", "s", move);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcome, MoveOutcome::Rewritten);
    EXPECT_EQ(r->text, "C4+D5+D4+SUM(C4:D5)+SUM(A1:Z99)");

    // B2:D4 holds the rectangle and more, yet it is reported as straddling, so the outcome speaks
    // for the whole formula although B2 alone could move.
    auto straddle = translate_references_for_move("B2+SUM(B2:D4)", "s", move);
    ASSERT_TRUE(straddle);
    EXPECT_EQ(straddle->outcome, MoveOutcome::StraddlingRange);

    // Prefixes naming the moved sheet count; other sheets do not.
    auto sheets = translate_references_for_move("S!$B$2+Other!B2+C3:B2", "s", move);
    ASSERT_TRUE(sheets);
    EXPECT_EQ(sheets->text, "S!$C$4+Other!B2+D5:C4");

    auto outside = translate_references_for_move("A1+E5", "s", move);
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->outcome, MoveOutcome::Unchanged);

    // No offset: no change, without even parsing.
    auto none = translate_references_for_move("1+", "s", CellMove{.top = 1, .left = 1, .bottom = 9, .right = 9});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->outcome, MoveOutcome::Unchanged);
    // The same text with a real offset has to be parsed, and the parser's message comes through.
    EXPECT_EQ(translate_references_for_move("1+", "s", move).error(), "Unexpected end of formula");

    // Moved past the grid's edge: a cell becomes #REF!, a range is clipped.
    CellMove up{.top = 1, .left = 1, .bottom = 3, .right = 1, .row_offset = -2, .col_offset = 0};
    // Up two rows, A3 becomes A1 and A1 leaves the grid. A2:A3 would be rows 0 to 1 and is clipped
    // to A1:A1, while A1:A2 has no row left and becomes #REF!.
    auto edge = translate_references_for_move("A1+A3+A2:A3+A1:A2", "s", up);
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->text, "#REF!+A1+A1:A1+#REF!");
}

TEST(FormulaRewrite, DefinedNamesAfterRenames) {
    SheetRenames renames{{"sheet1", "New Name"}};
    // The result is compared only for Rewritten; the other outcomes leave it empty.
    struct Case {
        const char* text;
        DefinedNameOutcome outcome;
        const char* result;
    };
    // A list of references is written out again without spaces after its commas, so "Other!$A$1,
    // $B$2" counts as Rewritten though no sheet in it was renamed. Unrewritable is kept for texts
    // that name a renamed sheet but cannot be read: with Other! in place of SHEET1! the same list
    // is Unchanged. A bare word sheet1 without "!" is no prefix.
    const Case cases[] = {
        {"Sheet1!$A$1:$B$2,Sheet1!$D$1", DefinedNameOutcome::Rewritten, "'New Name'!$A$1:$B$2,'New Name'!$D$1"},
        {"Other!$A$1, Sheet1!$D$1", DefinedNameOutcome::Rewritten, "Other!$A$1,'New Name'!$D$1"},
        {"Other!$A$1, $B$2", DefinedNameOutcome::Rewritten, "Other!$A$1,$B$2"},
        {"Other!$A$1,$B$2", DefinedNameOutcome::Unchanged, ""},
        {"=SUM(Sheet1!A1:B2)", DefinedNameOutcome::Rewritten, "SUM('New Name'!A1:B2)"},
        {"Other!A1", DefinedNameOutcome::Unchanged, ""},
        {"'Sheet1'!A1,'It''s'!B2", DefinedNameOutcome::Rewritten, "'New Name'!A1,'It''s'!B2"},
        {"SHEET1!$A$1,#REF!", DefinedNameOutcome::Unrewritable, ""},
        {"Other!$A$1,#REF!", DefinedNameOutcome::Unchanged, ""},
        {"{1,2}+sheet1", DefinedNameOutcome::Unchanged, ""},
        {"Sheet1!A1 Sheet1!B1", DefinedNameOutcome::Unrewritable, ""},
        {"Sheet1!A:A,Sheet1!1:1", DefinedNameOutcome::Rewritten, "'New Name'!A:A,'New Name'!1:1"},
        {"SUM(Sheet1!#REF!)^2", DefinedNameOutcome::Rewritten, "SUM('New Name'!#REF!)^2"},
    };
    for (const auto& c : cases) {
        auto r = rewrite_defined_name_for_renames(c.text, renames);
        EXPECT_EQ(r.outcome, c.outcome) << c.text;
        if (c.outcome == DefinedNameOutcome::Rewritten) {
            EXPECT_EQ(r.text, c.result) << c.text;
        }
    }
    // With no renames there is nothing to substitute.
    EXPECT_EQ(rewrite_defined_name_for_renames("Sheet1!A1", {}).outcome, DefinedNameOutcome::Unchanged);
}

TEST(FormulaRewrite, TranslatesSharedFormulas) {
    struct Case {
        const char* text;
        int64_t drow, dcol;
        const char* result;
    };
    // Unlike an inserted row, an offset leaves the parts marked $ alone, so $A$1 survives -5, -5.
    // A range with an end off the grid becomes #REF!, and a prefix stays before it. The INT64
    // limits check that adding an offset cannot overflow into a valid row or column.
    const Case cases[] = {
        {"=A1+$B$2+C$3+$D4+Sheet2!E5:F6", 1, 1, "B2+$B$2+D$3+$D5+Sheet2!F6:G7"},
        {"SUM(A2:A10)*2", 3, 0, "SUM(A5:A13)*2"},
        {"SUM($A$2:A10)", 0, 2, "SUM($A$2:C10)"},
        {"A1", -1, 0, "#REF!"},
        {"SUM(A1:A2)", -1, 0, "SUM(#REF!)"},
        {"Data!B1", 0, -2, "Data!#REF!"},
        {"$A$1", -5, -5, "$A$1"},
        {"XFD1+A1048576", 0, 1, "#REF!+B1048576"},
        {" =1 + 2 ", 4, 4, "1 + 2"},
        {"A1", INT64_MAX, INT64_MIN, "#REF!"},
        {"A1+\"A1\"", 1, 0, "A2+\"A1\""},
    };
    for (const auto& c : cases) {
        auto r = translate_formula(c.text, c.drow, c.dcol);
        ASSERT_TRUE(r) << c.text << ": " << r.error();
        EXPECT_EQ(*r, c.result) << c.text;
    }
    // Positions count from zero, so B1 is at 3. The lexical translation accepts this same text and
    // gives "B2 C2".
    EXPECT_EQ(translate_formula("A1 B1", 1, 1).error(), "Unexpected input at position 3: 'B1'");
}

}  // namespace
}  // namespace korvane::formula
