// Drawing, pivot-cache, renumbering and created-chart rewriters over small part texts.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "writer/package_relationships.hpp"
#include "writer/part_rewriters.hpp"
#include "writer/save_pipeline.hpp"

namespace korvane::writer {
namespace {

// One table row for run. A non-empty error makes the row a failure case: the call must fail with
// exactly that message, and want is not looked at. With an empty error the call must succeed and
// return want byte for byte, so untouched parts of the text are checked along with the edited one.
struct Case {
    std::string name;
    // Held as a callable so that the rewriter runs inside run's loop and its result is reported
    // under this row's name. Lambdas that capture by reference use locals of the test body, which
    // outlive the run call.
    std::function<Result<std::string>()> call;
    std::string want;
    std::string error;
};

// The ASSERT macros return from this function alone when they fail: the later rows of the same
// table are skipped, but the test body goes on after its run call. They stand before each read of
// the result, so a value is not read from a failed result, nor an error from a good one. A wrong
// text or message is only an EXPECT, and the next row still runs.
void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        auto r = c.call();
        if (!c.error.empty()) {
            // The streamed operands are evaluated only when the assertion fails, which here means
            // that r does hold a value, so *r can be printed.
            ASSERT_FALSE(r.has_value()) << c.name << ": got " << *r;
            EXPECT_EQ(r.error(), c.error) << c.name;
        } else {
            ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
            EXPECT_EQ(*r, c.want) << c.name;
        }
    }
}

// Builds expected texts from the fixtures. The first match alone is changed: kMarker occurs twice
// in kDrawing, so replaced(kDrawing, kMarker, moved) alters object 1 and leaves object 2. To reach
// a later match, the callers pass a longer text that includes its neighbours. A missing from text
// is recorded as a test failure, so a changed fixture can't quietly turn an expectation into the
// unedited input.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t p = text.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    // std::string::replace throws when its position is past the end, so after a failed search the
    // text goes back unchanged and the test carries on with the failure already recorded.
    if (p != std::string::npos) text.replace(p, from.size(), to);
    return text;
}

// The eight numbers all differ, so a rewriter that mixed up rows with columns, from with to, or
// cells with offsets would give a different text. As the part counts from 0, this object starts in
// column 5, row 6 and ends in column 7, row 8 as a user counts them.
const std::string kMarker = "<xdr:from><xdr:col>4</xdr:col><xdr:colOff>10</xdr:colOff><xdr:row>5</xdr:row><xdr:rowOff>20</xdr:rowOff></xdr:from>"
                            "<xdr:to><xdr:col>6</xdr:col><xdr:colOff>30</xdr:colOff><xdr:row>7</xdr:row><xdr:rowOff>40</xdr:rowOff></xdr:to>";

// Object 0: a one-cell anchored shape; 1: a two-cell anchored shape with two runs and a line;
// 2: a two-cell anchor whose name is followed by a line feed (counted); 3: an absolute-anchored chart frame.
const std::string kDrawing =
    "<xdr:wsDr xmlns:xdr=\"x\" xmlns:a=\"a\">"
    "<xdr:oneCellAnchor><xdr:from/><xdr:sp><xdr:nvSpPr><xdr:cNvPr id=\"1\" name=\"One\" descr=\"has > inside\"/></xdr:nvSpPr>"
    "<xdr:spPr><a:xfrm><a:off/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr>"
    "<xdr:txBody><a:p><a:r><a:rPr><a:solidFill><a:srgbClr val=\"000000\"/></a:solidFill></a:rPr><a:t>T</a:t></a:r></a:p></xdr:txBody></xdr:sp>"
    "<xdr:clientData/></xdr:oneCellAnchor>"
    "<xdr:twoCellAnchor editAs=\"oneCell\">" + kMarker +
    "<xdr:sp><xdr:nvSpPr><xdr:cNvPr id=\"2\" name=\"Two\" hidden='0'><a:hlinkClick/></xdr:cNvPr></xdr:nvSpPr>"
    "<xdr:spPr><a:xfrm rot=\"60000\"/><a:custGeom/><a:noFill/><a:ln w='9525'><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill>"
    "<a:prstDash val=\"solid\"/></a:ln></xdr:spPr>"
    "<xdr:txBody><a:p><a:r><a:t>A</a:t></a:r><a:r><a:t>B</a:t></a:r></a:p></xdr:txBody></xdr:sp><xdr:clientData/></xdr:twoCellAnchor>"
    "<xdr:twoCellAnchor\n>" + kMarker + "<xdr:sp><xdr:nvSpPr><xdr:cNvPr id=\"3\" name=\"Three\"/></xdr:nvSpPr><xdr:spPr>"
    "<a:solidFill><a:schemeClr val=\"accent1\"/></a:solidFill><a:ln><a:solidFill><a:srgbClr val=\"00FF00\"/></a:solidFill></a:ln></xdr:spPr>"
    "<xdr:style><a:lnRef idx=\"1\"/></xdr:style></xdr:sp><xdr:clientData/></xdr:twoCellAnchor>"
    "<xdr:absoluteAnchor><xdr:graphicFrame><xdr:nvGraphicFramePr><xdr:cNvPr id=\"4\" name=\"Chart\"/></xdr:nvGraphicFramePr>"
    "<xdr:xfrm/></xdr:graphicFrame><xdr:clientData/></xdr:absoluteAnchor>"
    "</xdr:wsDr>";

// An anchor edit gives from row, from column, to row and to column, counted from 1, and the part
// gets each less one. {3, 2, 9, 8} therefore writes from row 2, column 1 and to row 8, column 7.
// Offsets are left as they were. kDrawing has two two-cell anchors, so index 2 is the first one
// out of range although the drawing holds four objects.
TEST(DrawingRewrite, Anchors) {
    // The four edited cells go from 1 to 0 and the offsets 10, 20, 30 and 40 stay, which shows
    // that an edit replaces cell numbers and not whole markers.
    const std::string moved = "<xdr:from><xdr:col>0</xdr:col><xdr:colOff>10</xdr:colOff><xdr:row>0</xdr:row><xdr:rowOff>20</xdr:rowOff></xdr:from>"
                              "<xdr:to><xdr:col>0</xdr:col><xdr:colOff>30</xdr:colOff><xdr:row>0</xdr:row><xdr:rowOff>40</xdr:rowOff></xdr:to>";
    // The from marker here is complete, because it is handled before the to marker is looked for.
    // With a broken from, the row would get a message about from instead.
    const std::string no_to = "<xdr:twoCellAnchor><xdr:from><xdr:col>1</xdr:col><xdr:row>1</xdr:row></xdr:from></xdr:twoCellAnchor>";
    // The error rows follow the order of the checks: from, its column, its row, then to. Each
    // fixture is sound up to the one thing its message names. The row without a column has a
    // colOff element, so a search that took the start of <xdr:colOff> for <xdr:col> would not give
    // the expected message.
    run({
        // Anchor edits count two-cell anchors only: index 0 is the drawing's second object.
        {"index 0 is the first two-cell anchor", [&] { return rewrite_drawing_anchors(kDrawing, {{0, {1, 1, 1, 1}}}); },
         replaced(kDrawing, kMarker, moved), ""},
        {"index 1 after line feed", [&] { return rewrite_drawing_anchors(kDrawing, {{1, {3, 2, 9, 8}}}); },
         replaced(kDrawing, "<xdr:twoCellAnchor\n>" + kMarker,
                  "<xdr:twoCellAnchor\n><xdr:from><xdr:col>1</xdr:col><xdr:colOff>10</xdr:colOff><xdr:row>2</xdr:row><xdr:rowOff>20</xdr:rowOff></xdr:from>"
                  "<xdr:to><xdr:col>7</xdr:col><xdr:colOff>30</xdr:colOff><xdr:row>8</xdr:row><xdr:rowOff>40</xdr:rowOff></xdr:to>"),
         ""},
        {"out of range", [&] { return rewrite_drawing_anchors(kDrawing, {{2, {1, 1, 1, 1}}}); }, "", "drawing anchor index 2 is out of range"},
        {"no to marker", [&] { return rewrite_drawing_anchors(no_to, {{0, {1, 1, 1, 1}}}); }, "", "drawing anchor is missing <xdr:to>"},
        {"no from", [] { return rewrite_drawing_anchors("<xdr:twoCellAnchor></xdr:twoCellAnchor>", {{0, {1, 1, 1, 1}}}); }, "",
         "drawing anchor is missing <xdr:from>"},
        {"from unterminated", [] { return rewrite_drawing_anchors("<xdr:twoCellAnchor><xdr:from></xdr:twoCellAnchor>", {{0, {1, 1, 1, 1}}}); }, "",
         "drawing anchor <xdr:from> is unterminated"},
        {"to unterminated", [] { return rewrite_drawing_anchors("<xdr:twoCellAnchor><xdr:from><xdr:col>1</xdr:col><xdr:row>1</xdr:row></xdr:from><xdr:to></xdr:twoCellAnchor>", {{0, {1, 1, 1, 1}}}); }, "",
         "drawing anchor <xdr:to> is unterminated"},
        {"no col", [] { return rewrite_drawing_anchors("<xdr:twoCellAnchor><xdr:from><xdr:colOff>1</xdr:colOff></xdr:from></xdr:twoCellAnchor>", {{0, {1, 1, 1, 1}}}); }, "",
         "drawing anchor is missing <xdr:col>"},
        {"col unterminated", [] { return rewrite_drawing_anchors("<xdr:twoCellAnchor><xdr:from><xdr:col>1</xdr:from></xdr:twoCellAnchor>", {{0, {1, 1, 1, 1}}}); }, "",
         "drawing anchor <xdr:col> is unterminated"},
        {"no row", [] { return rewrite_drawing_anchors("<xdr:twoCellAnchor><xdr:from><xdr:col>1</xdr:col></xdr:from></xdr:twoCellAnchor>", {{0, {1, 1, 1, 1}}}); }, "",
         "drawing anchor is missing <xdr:row>"},
        {"row unterminated", [] { return rewrite_drawing_anchors("<xdr:twoCellAnchor><xdr:from><xdr:col>1</xdr:col><xdr:row>1</xdr:from></xdr:twoCellAnchor>", {{0, {1, 1, 1, 1}}}); }, "",
         "drawing anchor <xdr:row> is unterminated"},
        {"two-cell unterminated", [] { return rewrite_drawing_anchors("<xdr:twoCellAnchor>", {{0, {1, 1, 1, 1}}}); }, "",
         "drawing twoCellAnchor is unterminated"},
    });
    // Unlike the anchor edits above, this lookup counts all three anchor kinds together. Index 0
    // is thus the one-cell anchor, and the four objects of kDrawing take 0 to 3, which makes 4 the
    // first index out of range. The shape, fill, line and text rewriters below are keyed by the
    // same ordinals.
    auto a = find_shape_anchor(kDrawing, 0);
    ASSERT_TRUE(a);
    EXPECT_EQ(kDrawing.substr(a->begin, 19), "<xdr:oneCellAnchor>");
    EXPECT_EQ(find_shape_anchor(kDrawing, 4).error(), "drawing anchor index 4 is out of range");
    // An anchor that opens but never closes is reported as such, even at index 0, and not as a
    // missing index.
    EXPECT_EQ(find_shape_anchor("<xdr:absoluteAnchor>", 0).error(), "drawing anchor is unterminated");
}

TEST(DrawingRewrite, MarkersMoveWithTheirCells) {
    // Cells count from 1 in the move, markers from 0 in the part; offsets stay.
    const DrawingMarkerMove down_two = [](uint32_t row, uint32_t col) { return std::pair{row + 2, col}; };
    // The inner call turns the from row 5 into 7, and the text then holds <xdr:row>7</xdr:row>
    // twice. The outer call adds the offset 40 to its search so that it finds the to marker and
    // not the from marker just changed.
    EXPECT_EQ(moved_drawing_markers(kMarker, down_two),
              replaced(replaced(kMarker, "<xdr:row>5</xdr:row>", "<xdr:row>7</xdr:row>"), "<xdr:row>7</xdr:row><xdr:rowOff>40",
                       "<xdr:row>9</xdr:row><xdr:rowOff>40"));
    // A default namespace, as openpyxl writes drawings.
    const std::string plain = "<wsDr xmlns=\"x\"><oneCellAnchor><from><col>3</col><colOff>0</colOff><row>1</row>"
                              "<rowOff>0</rowOff></from></oneCellAnchor></wsDr>";
    // A one-cell anchor has no to marker, and the single from marker must still move. The column
    // goes from 3 to 4 while colOff, whose tag begins with the same letters, keeps its 0.
    const DrawingMarkerMove right_one = [](uint32_t row, uint32_t col) { return std::pair{row, col + 1}; };
    EXPECT_EQ(moved_drawing_markers(plain, right_one), replaced(plain, "<col>3</col>", "<col>4</col>"));
    // A worksheet's object anchor: SpreadsheetML markers holding the drawing namespace's numbers.
    const std::string object = "<oleObject><objectPr><anchor moveWithCells=\"1\"><from><xdr:col>3</xdr:col>"
                               "<xdr:colOff>9</xdr:colOff><xdr:row>4</xdr:row><xdr:rowOff>0</xdr:rowOff></from>"
                               "<to><xdr:col>5</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>8</xdr:row>"
                               "<xdr:rowOff>0</xdr:rowOff></to></anchor></objectPr></oleObject>";
    // The two prefixes are given apart: an empty one for from and to, and xdr: for the numbers
    // inside them. Rows 4 and 8 become 6 and 10, and the columns and offsets stay.
    EXPECT_EQ(moved_markers(object, "", "xdr:", down_two),
              replaced(replaced(object, "<xdr:row>4</xdr:row>", "<xdr:row>6</xdr:row>"), "<xdr:row>8</xdr:row>",
                       "<xdr:row>10</xdr:row>"));
    // Numbers under another prefix than the one given are not markers' numbers: nothing moves.
    EXPECT_EQ(moved_markers(object, "", "", down_two), object);
    // Edits of one sheet: insertions push, deletions pull, a deleted band closes onto its start.
    const std::vector<RowColumnEdit> edits{{"s", true, false, 1, 2}, {"s", true, true, 5, 3}, {"t", true, false, 1, 9}};
    EXPECT_EQ(marker_after_row_column_edits("s", edits, 1, 4), (std::pair<uint32_t, uint32_t>{3, 4}));
    EXPECT_EQ(marker_after_row_column_edits("s", edits, 4, 1), (std::pair<uint32_t, uint32_t>{5, 1}));  // 6 deleted: 5
    EXPECT_EQ(marker_after_row_column_edits("s", edits, 8, 1), (std::pair<uint32_t, uint32_t>{7, 1}));
}

// A two-cell anchor (editAs given unless empty) over columns 2..3 with the rows and row offsets
// given (0-based, as the part writes them).
std::string two_cell(const std::string& edit_as, uint32_t from_row, uint32_t from_off, uint32_t to_row, uint32_t to_off,
                     uint32_t from_col = 1, uint32_t to_col = 2, uint32_t to_col_off = 50) {
    // The from column offset is fixed at 0 and the to column offset is 50 unless given, so the
    // default object covers column 2 from its left edge and reaches into column 3. The cases with
    // column edits rest on this.
    auto marker = [](const char* name, uint32_t col, uint32_t col_off, uint32_t row, uint32_t row_off) {
        return std::string("<xdr:") + name + "><xdr:col>" + std::to_string(col) + "</xdr:col><xdr:colOff>" +
               std::to_string(col_off) + "</xdr:colOff><xdr:row>" + std::to_string(row) + "</xdr:row><xdr:rowOff>" +
               std::to_string(row_off) + "</xdr:rowOff></xdr:" + name + ">";
    };
    // With an empty edit_as the attribute is left out rather than written empty. The cases expect
    // such an anchor to be moved and sized with its cells, just as with twoCell.
    return "<xdr:twoCellAnchor" + (edit_as.empty() ? std::string() : " editAs=\"" + edit_as + "\"") + ">" +
           marker("from", from_col, 0, from_row, from_off) + marker("to", to_col, to_col_off, to_row, to_off) +
           "<xdr:pic/><xdr:clientData/></xdr:twoCellAnchor>";
}

// Placement decides how an object follows an edit. A twoCell or unmarked anchor moves both ends,
// so it can stretch, shrink or be deleted. A oneCell anchor moves its from marker and carries the
// to marker along at the same distance. An absolute anchor ignores edits. Deletion takes two
// steps: moved_drawing_anchors reports the ordinals of the objects whose cells went, and
// without_drawing_anchors cuts them out of the text.
TEST(DrawingRewrite, ObjectsFollowRowAndColumnEditsByTheirPlacement) {
    using Edit = formula::rewrite::StructuralEdit;
    // Each edit is rows or columns, delete or insert, first position and count, counted from 1.
    // The names of the deletions give the first and last position: del_5_10 starts at 5 and takes
    // 6 rows, so it ends at 5 + 6 - 1 = 10. The names of the insertions give the position alone.
    const Edit rows_in_7{true, false, 7, 2}, rows_in_5{true, false, 5, 2}, rows_in_11{true, false, 11, 2},
        rows_in_1{true, false, 1, 2}, del_6_7{true, true, 6, 2}, del_5_10{true, true, 5, 6}, del_4_12{true, true, 4, 9},
        del_8_12{true, true, 8, 5}, del_3_6{true, true, 3, 4}, cols_in_3{false, false, 3, 1}, del_cols_2_4{false, true, 2, 3};
    // The object of rows 5..10 (1-based): from the top of row 5 into row 10; and one that ends
    // on the border above row 11, over the same rows.
    const std::string inside = two_cell("", 4, 0, 9, 100), border = two_cell("twoCell", 4, 0, 10, 0);
    struct AnchorCase {
        std::string name;
        std::string anchor;
        // Applied in turn, each to the outcome of the one before. In the case with two edits, rows
        // 5 to 10 are first pushed to 7 to 12, and the deletion of rows 7 to 12 then removes the
        // object. Applied to the first position alone it would merely have cut the object short.
        std::vector<Edit> edits;
        std::string want;  // empty: the object is deleted
    };
    // A marker inside a deleted band moves to the band's first row and loses its offset. Deleting
    // rows 8 to 12 moves the to marker from row 10 to the top of row 8, written as row 7 with
    // offset 0. For a move-only object the five rows between its markers are kept: with rows 3 to
    // 6 deleted, from goes from 4 to 2 and to from 9 to 7. With rows 4 to 12 deleted the object
    // also stays, now from 3 to 8.
    const std::vector<AnchorCase> cases{
        {"rows inserted inside stretch it", inside, {rows_in_7}, two_cell("", 4, 0, 11, 100)},
        {"rows inserted at its top border push it", inside, {rows_in_5}, two_cell("", 6, 0, 11, 100)},
        {"rows inserted after it leave it", inside, {rows_in_11}, inside},
        {"rows inserted at its bottom border come after it", border, {rows_in_11}, border},
        {"rows deleted inside shrink it", inside, {del_6_7}, two_cell("", 4, 0, 7, 100)},
        {"its rows deleted delete it", inside, {del_5_10}, ""},
        {"a wider deletion deletes it", inside, {del_4_12}, ""},
        {"its rows deleted up to its bottom border delete it", border, {del_5_10}, ""},
        {"its lower rows deleted: it ends on the next row's border", inside, {del_8_12}, two_cell("", 4, 0, 7, 0)},
        {"its upper rows deleted: it starts on the next row's border", two_cell("", 4, 30, 9, 100), {del_3_6},
         two_cell("", 2, 0, 5, 100)},
        {"edits in turn: pushed down, then its rows deleted", inside, {rows_in_1, Edit{true, true, 7, 6}}, ""},
        {"a column inserted inside stretches it", inside, {cols_in_3}, two_cell("", 4, 0, 9, 100, 1, 3)},
        {"its columns deleted delete it", inside, {del_cols_2_4}, ""},
        // Moved but not sized: the extent stays, and the object stays when its rows go.
        {"move only: rows inserted inside", two_cell("oneCell", 4, 0, 9, 100), {rows_in_7}, two_cell("oneCell", 4, 0, 9, 100)},
        {"move only: rows inserted above", two_cell("oneCell", 4, 0, 9, 100), {rows_in_1}, two_cell("oneCell", 6, 0, 11, 100)},
        {"move only: its first rows deleted", two_cell("oneCell", 4, 30, 9, 100), {del_3_6}, two_cell("oneCell", 2, 0, 7, 100)},
        {"move only: its rows deleted", two_cell("oneCell", 4, 0, 9, 100), {del_4_12}, two_cell("oneCell", 3, 0, 8, 100)},
        {"absolute: stays", two_cell("absolute", 4, 0, 9, 100), {rows_in_1, del_4_12}, two_cell("absolute", 4, 0, 9, 100)},
    };
    for (const auto& c : cases) {
        std::vector<uint64_t> dropped;
        const std::string moved = moved_drawing_anchors("<xdr:wsDr>" + c.anchor + "</xdr:wsDr>", c.edits, dropped);
        // For a deleted object only the reported ordinal is checked. The returned text is not
        // compared, since cutting the anchor out is left to without_drawing_anchors, which is
        // tested further down.
        if (c.want.empty()) {
            EXPECT_EQ(dropped, std::vector<uint64_t>{0}) << c.name;
        } else {
            EXPECT_TRUE(dropped.empty()) << c.name;
            EXPECT_EQ(moved, "<xdr:wsDr>" + c.want + "</xdr:wsDr>") << c.name;
        }
    }
    // Ordinals count the three anchor kinds together; a one-cell anchor moves its cell only and
    // stays when its row is deleted; the deleted object leaves the part.
    const std::string one = "<xdr:oneCellAnchor><xdr:from><xdr:col>0</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>6</xdr:row>"
                            "<xdr:rowOff>7</xdr:rowOff></xdr:from><xdr:ext cx=\"1\" cy=\"1\"/><xdr:sp/><xdr:clientData/></xdr:oneCellAnchor>";
    const std::string absolute = "<xdr:absoluteAnchor><xdr:pos x=\"0\" y=\"0\"/><xdr:sp/><xdr:clientData/></xdr:absoluteAnchor>";
    // The order fixes the ordinals: the one-cell anchor is 0, the absolute one 1 and the two-cell
    // one 2. The dropped list must hold 2. A count of two-cell anchors alone would give 0.
    const std::string part = "<xdr:wsDr xmlns:xdr=\"x\">" + one + absolute + inside + "</xdr:wsDr>";
    std::vector<uint64_t> dropped;
    const std::string moved = moved_drawing_anchors(part, std::vector<Edit>{del_5_10}, dropped);
    EXPECT_EQ(dropped, std::vector<uint64_t>{2});
    // The ordinals are used on the moved text, which still holds the same anchors in the same
    // order. Cutting an anchor out before this step would make the later ordinals point at the
    // wrong objects.
    EXPECT_EQ(without_drawing_anchors(moved, dropped),
              "<xdr:wsDr xmlns:xdr=\"x\">" +
                  replaced(replaced(one, "<xdr:row>6</xdr:row>", "<xdr:row>4</xdr:row>"), "<xdr:rowOff>7<", "<xdr:rowOff>0<") +
                  absolute + "</xdr:wsDr>");
    // An object that an anchor edit placed anew (the first two-cell anchor) stays.
    EXPECT_EQ(without_drawing_anchors(moved, dropped, std::vector<uint64_t>{0}), moved);
    // The third argument counts two-cell anchors only, as the anchor edits do, while dropped
    // counts all kinds. The object at ordinal 2 is therefore number 0 here. Number 1 matches no
    // anchor in this part, so it protects nothing and the object goes.
    EXPECT_EQ(without_drawing_anchors(moved, dropped, std::vector<uint64_t>{1}), without_drawing_anchors(moved, dropped));
    // An object written as alternatives goes whole, with both its anchors.
    const std::string alternatives = "<mc:AlternateContent xmlns:mc=\"m\"><mc:Choice Requires=\"a14\">" + inside +
                                     "</mc:Choice><mc:Fallback>" + inside + "</mc:Fallback></mc:AlternateContent>";
    // Emptied before each reuse, so that an ordinal from an earlier edit can't be taken for a
    // result of the next call.
    dropped.clear();
    const std::string with_alternatives = "<xdr:wsDr>" + one + alternatives + "</xdr:wsDr>";
    // The returned text is put aside on purpose: the ordinals alone are needed, and the removal
    // below runs on the unmoved text. That is why the one-cell anchor is expected unchanged, with
    // its row still 6.
    moved_drawing_anchors(with_alternatives, std::vector<Edit>{del_5_10}, dropped);
    // The anchors inside Choice and Fallback are counted one by one although they describe a
    // single object. After the one-cell anchor at 0 they take ordinals 1 and 2.
    EXPECT_EQ(dropped, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(without_drawing_anchors(with_alternatives, dropped), "<xdr:wsDr>" + one + "</xdr:wsDr>");
    // With just one of the two alternatives listed, nothing is cut. The block is removed when both
    // of its anchors are dropped, so a half-emptied AlternateContent is not left behind.
    EXPECT_EQ(without_drawing_anchors(with_alternatives, std::vector<uint64_t>{1}), with_alternatives);
    // Under a default namespace, as openpyxl writes drawings.
    const std::string plain = "<wsDr xmlns=\"x\"><twoCellAnchor><from><col>1</col><colOff>0</colOff><row>4</row><rowOff>0</rowOff>"
                              "</from><to><col>2</col><colOff>5</colOff><row>9</row><rowOff>5</rowOff></to><pic/></twoCellAnchor></wsDr>";
    dropped.clear();
    // Two rows inserted at row 1 push both ends, 4 to 6 and 9 to 11. The to row is edited as well
    // as the from row because the anchor has no editAs and so follows its cells at both ends.
    EXPECT_EQ(moved_drawing_anchors(plain, std::vector<Edit>{rows_in_1}, dropped),
              replaced(replaced(plain, "<row>4</row>", "<row>6</row>"), "<row>9</row>", "<row>11</row>"));
    dropped.clear();
    moved_drawing_anchors(plain, std::vector<Edit>{del_5_10}, dropped);
    // The part's sole anchor goes and the root element stays, with its namespace declaration and
    // as a start and end tag pair.
    EXPECT_EQ(without_drawing_anchors(plain, dropped), "<wsDr xmlns=\"x\"></wsDr>");
}

// The map key is the object's ordinal over all anchor kinds. An attribute that exists has its
// value replaced between the quotes it already uses, so an apostrophe stays an apostrophe. A
// missing title or descr is added at the end of the start tag, before > or />. A missing name is
// an error instead. New values are escaped: a&b is written as a&amp;b.
TEST(DrawingRewrite, AttributesAndText) {
    using M = std::map<uint64_t, std::string>;
    // The first object's descr holds a > inside its quotes. A scan that ended the tag at the first
    // > would put title in the middle of that value, so the end of a tag has to be looked for
    // outside quotes. The same rule explains the unterminated row: after an opening quote without
    // a partner, the > of the anchor's end tag doesn't count, and the cNvPr tag never ends.
    run({
        {"title added before />, escaped", [&] { return rewrite_drawing_shape_attribute(kDrawing, M{{0, "a&b"}}, "title"); },
         replaced(kDrawing, "descr=\"has > inside\"/>", "descr=\"has > inside\" title=\"a&amp;b\"/>"), ""},
        {"descr replaced despite '>' in value", [&] { return rewrite_drawing_shape_attribute(kDrawing, M{{0, "d"}}, "descr"); },
         replaced(kDrawing, "descr=\"has > inside\"", "descr=\"d\""), ""},
        {"hidden keeps apostrophes", [&] { return rewrite_drawing_shape_attribute(kDrawing, M{{1, "1"}}, "hidden"); },
         replaced(kDrawing, "hidden='0'", "hidden='1'"), ""},
        {"title added before > of open tag", [&] { return rewrite_drawing_shape_attribute(kDrawing, M{{1, "t"}}, "title"); },
         replaced(kDrawing, "hidden='0'>", "hidden='0' title=\"t\">"), ""},
        {"name never added", [] { return rewrite_drawing_shape_attribute("<xdr:oneCellAnchor><xdr:cNvPr id=\"1\"/></xdr:oneCellAnchor>", M{{0, "n"}}, "name"); },
         "", "drawing cNvPr is missing name attribute"},
        {"no cNvPr", [] { return rewrite_drawing_shape_attribute("<xdr:oneCellAnchor></xdr:oneCellAnchor>", M{{0, "n"}}, "name"); }, "",
         "drawing anchor is missing <xdr:cNvPr>"},
        {"cNvPr unterminated", [] { return rewrite_drawing_shape_attribute("<xdr:oneCellAnchor><xdr:cNvPr name=\"</xdr:oneCellAnchor>", M{{0, "n"}}, "name"); }, "",
         "drawing cNvPr element is unterminated"},
        {"attr malformed", [] { return rewrite_drawing_shape_attribute("<xdr:oneCellAnchor><xdr:cNvPr name=x/></xdr:oneCellAnchor>", M{{0, "n"}}, "name"); }, "",
         "drawing cNvPr name attribute is malformed"},
        {"attr unterminated", [] { return rewrite_drawing_shape_attribute("<xdr:oneCellAnchor><xdr:cNvPr a\"b name=\"x/></xdr:oneCellAnchor>", M{{0, "n"}}, "name"); }, "",
         "drawing cNvPr name attribute is unterminated"},
        {"run 1", [&] { return rewrite_drawing_shape_text_runs(kDrawing, {{{1, 1}, "x"}}); }, replaced(kDrawing, "<a:t>B</a:t>", "<a:t>x</a:t>"), ""},
        {"text then run 0 of the same object", [&] {
             // The text rewriter sets run 0 of object 1 and leaves run 1 alone, so the text
             // between the two calls reads text, B. The run rewriter, keyed by object and run,
             // then overwrites run 0. The later edit wins, and the run with B is still there at
             // the end.
             auto t = rewrite_drawing_shape_text(kDrawing, M{{1, "text"}});
             return rewrite_drawing_shape_text_runs(*t, {{{1, 0}, "run"}});
         },
         replaced(kDrawing, "<a:t>A</a:t>", "<a:t>run</a:t>"), ""},
        {"empty text", [&] { return rewrite_drawing_shape_text(kDrawing, M{{0, ""}}); }, replaced(kDrawing, "<a:t>T</a:t>", "<a:t></a:t>"), ""},
        {"no run", [&] { return rewrite_drawing_shape_text(kDrawing, M{{3, "x"}}); }, "", "drawing shape text run index 0 is out of range"},
        {"run unterminated", [] { return rewrite_drawing_shape_text("<xdr:oneCellAnchor><a:t>x</xdr:oneCellAnchor>", M{{0, "x"}}); }, "",
         "drawing shape text run is unterminated"},
    });
}

// These rewriters differ in what they may create. A fill, a line width, a rotation or a flip can
// be added where there is none. A line, a line colour, a dash or a preset geometry must already be
// there, and its absence is an error, as is a fill whose colour is not an srgbClr. Custom geometry
// is not turned into a preset, and a chart frame is refused for rotation because its transform is
// xdr:xfrm and not a:xfrm.
TEST(DrawingRewrite, FillLineTransformGeometry) {
    using M = std::map<uint64_t, std::string>;
    // Rotation is given in degrees and written in DrawingML's unit of 1/60000 degree, so 90
    // becomes 90 * 60000 = 5400000. Zero is written as rot="0" and the attribute is not taken out.
    // Line widths go in as given, without conversion. A flip is a pair of optionals, horizontal
    // then vertical, and an empty one leaves its attribute as it was: in the vertical-only row
    // flipH stays 1 and flipV is added as 0.
    run({
        // The shape fill goes after the geometry and before the outline; the text colour stays.
        {"fill inserted", [&] { return rewrite_drawing_shape_fill(kDrawing, M{{0, "80FF0000"}}); },
         replaced(kDrawing, "</a:prstGeom></xdr:spPr>", "</a:prstGeom><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill></xdr:spPr>"), ""},
        {"noFill replaced", [&] { return rewrite_drawing_shape_fill(kDrawing, M{{1, "FFabcdef"}}); },
         replaced(kDrawing, "<a:noFill/><a:ln", "<a:solidFill><a:srgbClr val=\"abcdef\"/></a:solidFill><a:ln"), ""},
        {"scheme fill", [&] { return rewrite_drawing_shape_fill(kDrawing, M{{2, "FF000000"}}); }, "", "drawing solid fill is missing <a:srgbClr>"},
        {"no spPr", [&] { return rewrite_drawing_shape_fill(kDrawing, M{{3, "FF000000"}}); }, "", "drawing shape is missing <xdr:spPr>"},
        {"spPr unterminated", [] { return rewrite_drawing_shape_fill("<xdr:oneCellAnchor><xdr:spPr></xdr:oneCellAnchor>", M{{0, "FF000000"}}); }, "",
         "drawing shape properties are unterminated"},
        {"rgb no val", [] { return rewrite_drawing_shape_fill("<xdr:oneCellAnchor><xdr:spPr><a:solidFill><a:srgbClr/></a:solidFill></xdr:spPr></xdr:oneCellAnchor>", M{{0, "FF000000"}}); }, "",
         "drawing RGB color is missing val"},
        {"rgb malformed", [] { return rewrite_drawing_shape_fill("<xdr:oneCellAnchor><xdr:spPr><a:solidFill><a:srgbClr val=1/></a:solidFill></xdr:spPr></xdr:oneCellAnchor>", M{{0, "FF000000"}}); }, "",
         "drawing RGB color val attribute is malformed"},
        {"rgb unterminated tag", [] { return rewrite_drawing_shape_fill("<xdr:oneCellAnchor><xdr:spPr><a:solidFill><a:srgbClr val=\"1</xdr:spPr></xdr:oneCellAnchor>", M{{0, "FF000000"}}); }, "",
         "drawing RGB color is unterminated"},
        {"line colour", [&] { return rewrite_drawing_shape_line_color(kDrawing, M{{1, "FF123456"}}); }, replaced(kDrawing, "FF0000", "123456"), ""},
        {"line only from style", [&] { return rewrite_drawing_shape_line_color(kDrawing, M{{0, "FF123456"}}); }, "", "drawing shape is missing <a:ln>"},
        {"line unterminated", [] { return rewrite_drawing_shape_line_color("<xdr:oneCellAnchor><a:ln></xdr:oneCellAnchor>", M{{0, "FF000000"}}); }, "",
         "drawing shape line is unterminated"},
        {"line no rgb", [] { return rewrite_drawing_shape_line_color("<xdr:oneCellAnchor><a:ln><a:noFill/></a:ln></xdr:oneCellAnchor>", M{{0, "FF000000"}}); }, "",
         "drawing shape line is missing <a:srgbClr>"},
        {"line rgb no val", [] { return rewrite_drawing_shape_line_color("<xdr:oneCellAnchor><a:ln><a:srgbClr/></a:ln></xdr:oneCellAnchor>", M{{0, "FF000000"}}); }, "",
         "drawing line RGB color is missing val"},
        {"line rgb malformed", [] { return rewrite_drawing_shape_line_color("<xdr:oneCellAnchor><a:ln><a:srgbClr val=0/></a:ln></xdr:oneCellAnchor>", M{{0, "FF000000"}}); }, "",
         "drawing line RGB color val attribute is malformed"},
        {"width replaced keeps apostrophes", [&] { return rewrite_drawing_shape_line_width(kDrawing, {{1, 12700}}); }, replaced(kDrawing, "w='9525'", "w='12700'"), ""},
        {"width inserted", [&] { return rewrite_drawing_shape_line_width(kDrawing, {{2, 0}}); }, replaced(kDrawing, "<a:ln><a:solidFill><a:srgbClr val=\"00FF00\"", "<a:ln w=\"0\"><a:solidFill><a:srgbClr val=\"00FF00\""), ""},
        {"width into self-closing", [] { return rewrite_drawing_shape_line_width("<xdr:oneCellAnchor><a:ln cap=\"flat\"/></xdr:oneCellAnchor>", {{0, 12700}}); },
         "<xdr:oneCellAnchor><a:ln cap=\"flat\" w=\"12700\"/></xdr:oneCellAnchor>", ""},
        {"width with spaces around =", [] { return rewrite_drawing_shape_line_width("<xdr:oneCellAnchor><a:ln w = \"1\"/></xdr:oneCellAnchor>", {{0, 2}}); },
         "<xdr:oneCellAnchor><a:ln w = \"2\"/></xdr:oneCellAnchor>", ""},
        {"width malformed", [] { return rewrite_drawing_shape_line_width("<xdr:oneCellAnchor><a:ln w=1/></xdr:oneCellAnchor>", {{0, 2}}); }, "",
         "drawing line width w attribute is malformed"},
        {"width unterminated", [] { return rewrite_drawing_shape_line_width("<xdr:oneCellAnchor><a:ln w=\"1</xdr:oneCellAnchor>", {{0, 2}}); }, "",
         "drawing shape line is unterminated"},
        {"dash", [&] { return rewrite_drawing_shape_line_dash(kDrawing, M{{1, "lgDash"}}); }, replaced(kDrawing, "val=\"solid\"", "val=\"lgDash\""), ""},
        {"no dash", [&] { return rewrite_drawing_shape_line_dash(kDrawing, M{{2, "dot"}}); }, "", "drawing shape line is missing <a:prstDash>"},
        {"dash no val", [] { return rewrite_drawing_shape_line_dash("<xdr:oneCellAnchor><a:ln><a:prstDash/></a:ln></xdr:oneCellAnchor>", M{{0, "dot"}}); }, "",
         "drawing preset dash is missing val"},
        {"dash malformed", [] { return rewrite_drawing_shape_line_dash("<xdr:oneCellAnchor><a:ln><a:prstDash val=x/></a:ln></xdr:oneCellAnchor>", M{{0, "dot"}}); }, "",
         "drawing preset dash val attribute is malformed"},
        {"rotation inserted", [&] { return rewrite_drawing_shape_rotation(kDrawing, {{0, 90}}); }, replaced(kDrawing, "<a:xfrm>", "<a:xfrm rot=\"5400000\">"), ""},
        {"rotation zero replaced", [&] { return rewrite_drawing_shape_rotation(kDrawing, {{1, 0}}); }, replaced(kDrawing, "rot=\"60000\"", "rot=\"0\""), ""},
        {"flip both on self-closing", [&] { return rewrite_drawing_shape_flip(kDrawing, {{1, {true, true}}}); },
         replaced(kDrawing, "rot=\"60000\"/>", "rot=\"60000\" flipH=\"1\" flipV=\"1\"/>"), ""},
        {"flip vertical only", [] { return rewrite_drawing_shape_flip("<xdr:oneCellAnchor><a:xfrm flipH=\"1\"></xdr:oneCellAnchor>", {{0, {std::nullopt, false}}}); },
         "<xdr:oneCellAnchor><a:xfrm flipH=\"1\" flipV=\"0\"></xdr:oneCellAnchor>", ""},
        {"chart frame has no a:xfrm", [&] { return rewrite_drawing_shape_rotation(kDrawing, {{3, 10}}); }, "", "drawing shape is missing <a:xfrm>"},
        {"transform unterminated", [] { return rewrite_drawing_shape_rotation("<xdr:oneCellAnchor><a:xfrm rot=\"</xdr:oneCellAnchor>", {{0, 1}}); }, "",
         "drawing shape transform is unterminated"},
        {"transform malformed", [] { return rewrite_drawing_shape_flip("<xdr:oneCellAnchor><a:xfrm flipH=1/></xdr:oneCellAnchor>", {{0, {true, std::nullopt}}}); }, "",
         "drawing shape transform flipH attribute is malformed"},
        {"transform unterminated attr", [] { return rewrite_drawing_shape_rotation("<xdr:oneCellAnchor><a:xfrm a\"b rot=\"1/></xdr:oneCellAnchor>", {{0, 1}}); }, "",
         "drawing shape transform rot attribute is unterminated"},
        {"geometry", [&] { return rewrite_drawing_shape_geometry(kDrawing, M{{0, "ellipse"}}); }, replaced(kDrawing, "prst=\"rect\"", "prst=\"ellipse\""), ""},
        {"custom geometry", [&] { return rewrite_drawing_shape_geometry(kDrawing, M{{1, "ellipse"}}); }, "", "drawing shape is missing <a:prstGeom>"},
        {"geometry unterminated", [] { return rewrite_drawing_shape_geometry("<xdr:oneCellAnchor><a:prstGeom prst=\"</xdr:oneCellAnchor>", M{{0, "x"}}); }, "",
         "drawing preset geometry is unterminated"},
        {"geometry no prst", [] { return rewrite_drawing_shape_geometry("<xdr:oneCellAnchor><a:prstGeom/></xdr:oneCellAnchor>", M{{0, "x"}}); }, "",
         "drawing preset geometry is missing prst"},
        {"geometry malformed", [] { return rewrite_drawing_shape_geometry("<xdr:oneCellAnchor><a:prstGeom prst=x/></xdr:oneCellAnchor>", M{{0, "x"}}); }, "",
         "drawing preset geometry prst attribute is malformed"},
    });
}

// Edits of different objects must not disturb each other, whether they come in one call or in two,
// in either order. Object 0 has its descr replaced by a shorter one and object 2 gets a new one,
// so the pair covers both ways of editing and a change in length ahead of the second object.
TEST(DrawingRewrite, EditsOnObjectsZeroAndTwoCommute) {
    using M = std::map<uint64_t, std::string>;
    // Within one call the first edit shortens the text by 7 bytes, from the 12 of the old descr to
    // the 5 of first. A position found for object 2 before that edit would be wrong after it,
    // unless the edits run from the back or the positions are found again.
    auto all = rewrite_drawing_shape_attribute(kDrawing, M{{0, "first"}, {2, "third"}}, "descr");
    auto a = rewrite_drawing_shape_attribute(kDrawing, M{{0, "first"}}, "descr");
    auto ab = rewrite_drawing_shape_attribute(*a, M{{2, "third"}}, "descr");
    auto b = rewrite_drawing_shape_attribute(kDrawing, M{{2, "third"}}, "descr");
    auto ba = rewrite_drawing_shape_attribute(*b, M{{0, "first"}}, "descr");
    // Checked before the three results are read below. The halves a and b are read above it, to
    // feed the second call of each pair.
    ASSERT_TRUE(all && ab && ba);
    EXPECT_EQ(*all, *ab);
    EXPECT_EQ(*all, *ba);
    // Comparing the three results with each other would also pass if all were wrong in the same
    // way, so one of them is checked against the expected text too.
    EXPECT_EQ(*all, replaced(replaced(kDrawing, "descr=\"has > inside\"", "descr=\"first\""), "name=\"Three\"", "name=\"Three\" descr=\"third\""));
    // Runs of several objects, several runs of one object.
    auto runs = rewrite_drawing_shape_text_runs(kDrawing, {{{1, 0}, "p"}, {{1, 1}, "q"}, {{0, 0}, "r"}});
    ASSERT_TRUE(runs);
    // The edits are listed with object 1 before object 0, yet each text lands in the run its key
    // names. The result depends on the keys and not on the order in which they are written.
    EXPECT_EQ(*runs, replaced(replaced(replaced(kDrawing, "<a:t>T</a:t>", "<a:t>r</a:t>"), "<a:t>A</a:t>", "<a:t>p</a:t>"), "<a:t>B</a:t>", "<a:t>q</a:t>"));
}

// Each detail serves some row below: apostrophes around refreshOnLoad, an escaped ampersand in the
// sheet name, a line feed after the second cacheField's tag name, and a first name much longer
// than its replacement. With that last one, field 2 sits at another position once field 0 has been
// edited.
const std::string kCache =
    "<pivotCacheDefinition xmlns=\"m\" r:id=\"rId1\" refreshOnLoad='0'><cacheSource type=\"worksheet\">"
    "<worksheetSource ref=\"A1:C9\" sheet=\"R&amp;D\"/></cacheSource><cacheFields count=\"3\">"
    "<cacheField name=\"Long original name\" numFmtId=\"0\"><sharedItems/></cacheField>"
    "<cacheField\nname=\"Second\"/><cacheField name=\"Third\"/></cacheFields></pivotCacheDefinition>";

// Three kinds of edit on a pivot cache definition: its source, its refresh flag and its field
// names. A sheet rename that doesn't match leaves the text as it is, whereas a request to set the
// source, the flag or a caption fails when the place to write it can't be found. The refresh flag
// is the exception, being added at the end of the start tag when it is absent.
TEST(PivotRewrite, SourceRefreshAndCaptions) {
    // A source given by a defined name has neither sheet nor ref. Setting either must fail rather
    // than add the attribute, since the element would then describe its source in two ways.
    const std::string named = "<cacheSource type=\"worksheet\"><worksheetSource name=\"MyRange\"/></cacheSource>";
    // Rename keys are lower case and unescaped: R&amp;d is decoded and folded to r&d before the
    // lookup, and the new name P&L is escaped when written. For the source rewriter, an absent
    // optional leaves its attribute alone. It also wants worksheetSource within cacheSource, and
    // has a message of its own for one found outside. In the caption rows, a cacheField without
    // attributes is not counted as a field, so index 0 is out of range there.
    run({
        {"rename matched ignoring case, escaped both ways", [&] { return rewrite_pivot_cache_sheet_refs(replaced(kCache, "R&amp;D", "R&amp;d"), SheetRenames{{"r&d", "P&L"}}); },
         replaced(kCache, "R&amp;D", "P&amp;L"), ""},
        {"no match unchanged", [&] { return rewrite_pivot_cache_sheet_refs(kCache, SheetRenames{{"x", "Y"}}); }, kCache, ""},
        {"rename malformed", [] { return rewrite_pivot_cache_sheet_refs("<worksheetSource sheet=A/>", SheetRenames{{"a", "B"}}); }, "",
         "pivot worksheetSource sheet attribute is malformed"},
        {"rename unterminated tag", [] { return rewrite_pivot_cache_sheet_refs("<worksheetSource sheet=\"A", SheetRenames{{"a", "B"}}); }, "",
         "pivot worksheetSource element is unterminated"},
        {"rename unterminated attr", [] { return rewrite_pivot_cache_sheet_refs("<worksheetSource a\"b sheet=\"A/>", SheetRenames{{"a", "B"}}); }, "",
         "pivot worksheetSource sheet attribute is unterminated"},
        {"reference only", [&] { return rewrite_pivot_worksheet_source(kCache, std::nullopt, "B2:D4"); }, replaced(kCache, "A1:C9", "B2:D4"), ""},
        {"sheet and ref", [&] { return rewrite_pivot_worksheet_source(kCache, "S<", "B2:D4"); },
         replaced(replaced(kCache, "A1:C9", "B2:D4"), "R&amp;D", "S&lt;"), ""},
        {"named source, sheet", [&] { return rewrite_pivot_worksheet_source(named, "S", std::nullopt); }, "", "Pivot worksheetSource is missing sheet attribute"},
        {"named source, ref", [&] { return rewrite_pivot_worksheet_source(named, std::nullopt, "A1"); }, "", "Pivot worksheetSource is missing ref attribute"},
        {"no cacheSource", [] { return rewrite_pivot_worksheet_source("<x/>", "S", std::nullopt); }, "", "Pivot cache is missing <cacheSource>"},
        {"cacheSource unterminated", [] { return rewrite_pivot_worksheet_source("<cacheSource>", "S", std::nullopt); }, "", "Pivot cacheSource element is unterminated"},
        {"no worksheetSource", [] { return rewrite_pivot_worksheet_source("<cacheSource></cacheSource>", "S", std::nullopt); }, "", "Pivot cache is missing <worksheetSource>"},
        {"consolidation", [] { return rewrite_pivot_worksheet_source("<cacheSource></cacheSource><worksheetSource/>", "S", std::nullopt); }, "",
         "Pivot cache is missing worksheet-backed source"},
        {"worksheetSource unterminated", [] { return rewrite_pivot_worksheet_source("<cacheSource><worksheetSource sheet=\"</cacheSource>", "S", std::nullopt); }, "",
         "Pivot worksheetSource element is unterminated"},
        {"source malformed", [] { return rewrite_pivot_worksheet_source("<cacheSource><worksheetSource ref=A1/></cacheSource>", std::nullopt, "B1"); }, "",
         "Pivot worksheetSource ref attribute is malformed"},
        {"source unterminated", [] { return rewrite_pivot_worksheet_source("<cacheSource><worksheetSource a\"b ref=\"A1/></cacheSource>", std::nullopt, "B1"); }, "",
         "Pivot worksheetSource ref attribute is unterminated"},
        {"refresh keeps apostrophes", [&] { return rewrite_pivot_cache_refresh_on_load(kCache, true); }, replaced(kCache, "refreshOnLoad='0'", "refreshOnLoad='1'"), ""},
        {"refresh inserted", [] { return rewrite_pivot_cache_refresh_on_load("<pivotCacheDefinition xmlns=\"m\" r:id=\"rId1\"><x/>", false); },
         "<pivotCacheDefinition xmlns=\"m\" r:id=\"rId1\" refreshOnLoad=\"0\"><x/>", ""},
        {"no definition", [] { return rewrite_pivot_cache_refresh_on_load("<x/>", true); }, "", "Pivot cache is missing <pivotCacheDefinition>"},
        {"definition unterminated", [] { return rewrite_pivot_cache_refresh_on_load("<pivotCacheDefinition", true); }, "", "Pivot cache definition element is unterminated"},
        {"refresh malformed", [] { return rewrite_pivot_cache_refresh_on_load("<pivotCacheDefinition refreshOnLoad=1>", true); }, "", "Pivot refreshOnLoad attribute is malformed"},
        {"refresh unterminated", [] { return rewrite_pivot_cache_refresh_on_load("<pivotCacheDefinition a\"b refreshOnLoad=\"1>", true); }, "",
         "Pivot refreshOnLoad attribute is unterminated"},
        // Field 1's name is followed by a line feed: it is still field 1.
        {"captions 0 and 2, shorter", [&] { return rewrite_pivot_cache_field_captions(kCache, {{0, "A"}, {2, "x&y"}}); },
         replaced(replaced(kCache, "Long original name", "A"), "\"Third\"", "\"x&amp;y\""), ""},
        {"caption after line feed", [&] { return rewrite_pivot_cache_field_captions(kCache, {{1, "B"}}); }, replaced(kCache, "\"Second\"", "\"B\""), ""},
        {"caption out of range", [&] { return rewrite_pivot_cache_field_captions(kCache, {{3, "B"}}); }, "", "Pivot cache field index 3 is out of range"},
        {"no fields", [] { return rewrite_pivot_cache_field_captions("<x/>", {{0, "B"}}); }, "", "Pivot cache is missing <cacheFields>"},
        {"fields unterminated", [] { return rewrite_pivot_cache_field_captions("<cacheFields>", {{0, "B"}}); }, "", "Pivot cacheFields element is unterminated"},
        {"field unterminated", [] { return rewrite_pivot_cache_field_captions("<cacheFields><cacheField name=\"</cacheFields>", {{0, "B"}}); }, "",
         "Pivot cacheField element is unterminated"},
        {"field no name", [] { return rewrite_pivot_cache_field_captions("<cacheFields><cacheField/></cacheFields>", {{0, "B"}}); }, "",
         "Pivot cache field index 0 is out of range"},
        {"field without name attribute", [] { return rewrite_pivot_cache_field_captions("<cacheFields><cacheField numFmtId=\"0\"/></cacheFields>", {{0, "B"}}); }, "",
         "Pivot cacheField is missing name attribute"},
        {"field malformed", [] { return rewrite_pivot_cache_field_captions("<cacheFields><cacheField name=x/></cacheFields>", {{0, "B"}}); }, "",
         "Pivot cacheField name attribute is malformed"},
        {"field name unterminated", [] { return rewrite_pivot_cache_field_captions("<cacheFields><cacheField a\"b name=\"x/></cacheFields>", {{0, "B"}}); }, "",
         "Pivot cacheField name attribute is unterminated"},
    });
    // A chain of renames reaches the model as one entry from the first name.
    auto chained = rewrite_pivot_cache_sheet_refs("<worksheetSource sheet=\"A\"/>", SheetRenames{{"a", "C"}});
    EXPECT_EQ(*chained, "<worksheetSource sheet=\"C\"/>");
}

// Follows row and column edits through the two places where a pivot table depends on cell
// positions: the source range in the cache and the table's own location. An edit that can be
// expressed by a new range is applied, an edit of another sheet or one past the range gives back
// the same bytes, and an edit that would break the pivot's structure is refused.
TEST(PivotRewrite, SourceAndLocationFollowRowAndColumnEdits) {
    using formula::rewrite::StructuralEdit;
    // Copied into a string because Case holds its expected error as one. Every refusal below gives
    // this same message, whatever its cause.
    const std::string refused(kStructuralEditRejected);
    // Row 1 holds the headers and rows 2 to 7 the data. The sheet is stored as R&amp;D while the
    // edits name r&d, so the match needs both decoding and case folding.
    const std::string cache = "<pivotCacheDefinition xmlns=\"m\" r:id=\"rId1\"><cacheSource type=\"worksheet\">"
                              "<worksheetSource ref=\"A1:C7\" sheet=\"R&amp;D\"/></cacheSource></pivotCacheDefinition>";
    auto source = [&](std::vector<ChartRowColumnEdit> edits) { return shift_pivot_cache_source(cache, edits); };
    // Takes a lower-case sheet key, delete or insert, the first row counted from 1 and the count.
    // rows("r&d", true, 6, 5) deletes rows 6 to 10, of which only 6 and 7 lie in the source, so
    // its end moves from 7 to 5.
    auto rows = [](std::string key, bool deletes, uint32_t at, uint32_t count) {
        return ChartRowColumnEdit{std::move(key), StructuralEdit{true, deletes, at, count}};
    };
    auto cols = [](std::string key, bool deletes, uint32_t at, uint32_t count) {
        return ChartRowColumnEdit{std::move(key), StructuralEdit{false, deletes, at, count}};
    };
    // The table's cells are B5:C9 with one report filter above them (B3), on sheet "report".
    const std::string table = "<pivotTableDefinition xmlns=\"m\" name=\"P\"><location ref=\"B5:C9\" firstHeaderRow=\"1\" "
                              "firstDataRow=\"1\" firstDataCol=\"1\" rowPageCount=\"1\" colPageCount=\"1\"/></pivotTableDefinition>";
    // The report filter lies outside the location's ref, and its position has to be worked out:
    // one filter row and one blank row above row 5 put it in row 3. Edits at rows 3 and 4 are thus
    // refused although both are outside B5:C9, while deleting rows 1 and 2 moves filter and table
    // up together.
    auto location = [&](std::vector<ChartRowColumnEdit> edits) { return shift_pivot_table_location(table, "report", edits); };
    // A source may gain or lose data rows, but not its header row or a column, since its columns
    // stand for the cache's fields. The edits run in turn: A1:C7 goes to A2:C8, back to A1:C7,
    // then to C1:E7. Inserting 1048575 rows would put the last row at 1048582, past the sheet's
    // 1048576, and is refused. The table is stricter: any row or column change within its cells is
    // refused, even a deletion that takes just its last row.
    run({
        {"other sheet: the same bytes", [&] { return source({rows("data", false, 1, 5)}); }, cache, ""},
        {"rows above move it", [&] { return source({rows("r&d", false, 1, 2)}); }, replaced(cache, "A1:C7", "A3:C9"), ""},
        {"rows inside grow it", [&] { return source({rows("r&d", false, 3, 2)}); }, replaced(cache, "A1:C7", "A1:C9"), ""},
        {"rows after it leave it", [&] { return source({rows("r&d", false, 8, 2), rows("r&d", true, 9, 4)}); }, cache, ""},
        {"data rows deleted, past its end too", [&] { return source({rows("r&d", true, 6, 5)}); }, replaced(cache, "A1:C7", "A1:C5"), ""},
        {"in order", [&] { return source({rows("r&d", false, 1, 1), rows("r&d", true, 1, 1), cols("r&d", false, 1, 2)}); },
         replaced(cache, "A1:C7", "C1:E7"), ""},
        {"columns after it leave it", [&] { return source({cols("r&d", true, 4, 3)}); }, cache, ""},
        {"header row deleted", [&] { return source({rows("r&d", true, 1, 1)}); }, "", refused},
        {"column inserted inside", [&] { return source({cols("r&d", false, 3, 1)}); }, "", refused},
        {"column deleted inside", [&] { return source({cols("r&d", true, 1, 1)}); }, "", refused},
        {"pushed off the sheet", [&] { return source({rows("r&d", false, 1, 1048575)}); }, "", refused},
        {"source without a sheet", [] { return shift_pivot_cache_source(
             "<cacheSource><worksheetSource ref=\"A1:B2\"/></cacheSource>", std::vector{ChartRowColumnEdit{"a", {}}}); }, "", refused},
        {"named source", [] { return shift_pivot_cache_source("<cacheSource><worksheetSource name=\"T\"/></cacheSource>",
             std::vector{ChartRowColumnEdit{"a", StructuralEdit{true, false, 1, 1}}}); },
         "<cacheSource><worksheetSource name=\"T\"/></cacheSource>", ""},
        {"table: other sheet", [&] { return location({rows("data", false, 1, 9)}); }, table, ""},
        {"table: rows above the filters", [&] { return location({rows("report", false, 1, 2)}); }, replaced(table, "B5:C9", "B7:C11"), ""},
        {"table: columns before it", [&] { return location({cols("report", false, 1, 1)}); }, replaced(table, "B5:C9", "C5:D9"), ""},
        {"table: rows deleted above", [&] { return location({rows("report", true, 1, 2)}); }, replaced(table, "B5:C9", "B3:C7"), ""},
        {"table: after it", [&] { return location({rows("report", false, 10, 2), cols("report", true, 4, 1)}); }, table, ""},
        {"table: row inside", [&] { return location({rows("report", false, 6, 1)}); }, "", refused},
        {"table: row between the filters and the table", [&] { return location({rows("report", false, 4, 1)}); }, "", refused},
        {"table: filter row deleted", [&] { return location({rows("report", true, 3, 1)}); }, "", refused},
        {"table: last row deleted", [&] { return location({rows("report", true, 9, 3)}); }, "", refused},
        {"table: column inside", [&] { return location({cols("report", false, 3, 1)}); }, "", refused},
        {"table: no location", [] { return shift_pivot_table_location("<pivotTableDefinition/>", "a",
             std::vector{ChartRowColumnEdit{"a", StructuralEdit{true, false, 1, 1}}}); }, "", "Pivot table is missing <location>"},
    });
}

// Carries a workbook fragment's relationship ids over to new numbers. An id in the fragment is
// looked up in the relationships to get its type and target, and that pair must be among the
// carried ones. The new ids count up from the given number. One id that can't be resolved makes
// the whole fragment fail, so a half-renumbered fragment is not returned.
TEST(Renumbering, ExternalReferences) {
    const std::string type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/externalLink";
    const std::string rels = "<Relationships><Relationship Id=\"rId1\" Type=\"ws\" Target=\"worksheets/sheet1.xml\"/>"
                             "<Relationship Id=\"rId2\" Type=\"" + type + "\" Target=\"externalLinks/externalLink1.xml\"/>"
                             "<Relationship Id=\"rId3\" Type=\"" + type + "\" Target=\"externalLinks/externalLink2.xml\"/>"
                             "<Relationship Id=\"rId5\" Type=\"p\" Target=\"pivotCache/a.xml\"/>"
                             "<Relationship Id=\"rId6\" Type=\"p\" Target=\"pivotCache/b.xml\"/></Relationships>";
    // A carried relationship is named by type and target, not by its id, so the ids in the
    // fragment mean nothing without the relationships text.
    std::vector<std::pair<std::string, std::string>> links{{type, "externalLinks/externalLink1.xml"}, {type, "externalLinks/externalLink2.xml"}};
    std::vector<std::pair<std::string, std::string>> caches{{"p", "pivotCache/a.xml"}, {"p", "pivotCache/b.xml"}};
    struct R {
        std::string name, fragment;
        std::vector<std::pair<std::string, std::string>> carried;
        // The first free number. With 5, rId2 becomes rId5 and rId3 becomes rId6.
        uint64_t n;
        // Empty when the fragment has to be refused. This differs from a fragment without ids,
        // which succeeds and comes back as it was.
        std::optional<std::string> want;
    };
    // In the chained row the old and new ids overlap: rId5 becomes rId6 and rId6 becomes rId7.
    // Replacing one id after the other over the whole text would turn the first into rId6 and then
    // into rId7, leaving both caches with the same id. The row with apostrophes also uses the
    // prefix rel: instead of r:, so neither the quote character nor that prefix may be taken for
    // granted. In the uncarried rows rId5 is declared, but its target is not in links.
    const std::vector<R> cases{
        {"two links", "<externalReferences><externalReference r:id=\"rId2\"/><externalReference r:id=\"rId3\"/></externalReferences>", links, 5,
         "<externalReferences><externalReference r:id=\"rId5\"/><externalReference r:id=\"rId6\"/></externalReferences>"},
        {"no chained renumbering", "<pivotCaches><pivotCache cacheId=\"1\" r:id=\"rId5\"/><pivotCache cacheId=\"2\" r:id=\"rId6\"/></pivotCaches>", caches, 6,
         "<pivotCaches><pivotCache cacheId=\"1\" r:id=\"rId6\"/><pivotCache cacheId=\"2\" r:id=\"rId7\"/></pivotCaches>"},
        {"apostrophes renumbered", "<x rel:id='rId2'/>", links, 5, "<x rel:id='rId5'/>"},
        {"undeclared id", "<x r:id=\"rId9\"/>", links, 5, std::nullopt},
        {"not carried", "<x r:id=\"rId2\"/><x r:id=\"rId5\"/>", links, 5, std::nullopt},
        {"not carried, apostrophes", "<x r:id='rId5'/>", links, 5, std::nullopt},
        {"no ids", "<externalReferences/>", links, 5, "<externalReferences/>"},
        {"unterminated id", "<x r:id=\"rId2\"/><x r:id=\"rId3", links, 5, std::nullopt},
    };
    // Compares optionals as a whole, so a refusal where a text was expected, or the reverse, fails
    // without either being read.
    for (const R& c : cases) EXPECT_EQ(rewrite_external_references_xml(c.fragment, rels, c.carried, c.n), c.want) << c.name;
}

TEST(CreatedCharts, PartsAndLinks) {
    using types::Variant;
    // The chart's own categories and values make the first series, and the two entries in series
    // follow it, which gives three in all. The first extra one has no name and the second has, to
    // cover both captions. The cells count from 1 and the last row and column are included, so the
    // chart covers rows 2 to 10 and columns 2 to 6.
    CreatedChart bar{.chart_type = "bar", .categories = "S!A1:A2", .values = "S!B1:B2",
                     .category_cache = {Variant::str("a"), Variant::str("b")}, .value_cache = {Variant::integer(1), Variant::float_(2.5)},
                     .series = {{"S!A1:A2", "S!C1:C2", {}, {}, std::nullopt}, {"S!A1:A2", "S!D1:D2", {}, {}, "Named"}},
                     .title = "P&L", .from_row = 2, .from_col = 2, .to_row = 10, .to_col = 6};
    std::string xml = render_created_chart_xml(bar, 1);
    // Axis ids are derived from the chart's index so that charts made together don't share them:
    // 10000 + 2 * index and the number after it. Index 1 gives 10002 and 10003, and index 0,
    // checked further down, gives 10000 and 10001.
    EXPECT_NE(xml.find("<c:axId val=\"10002\"/><c:axId val=\"10003\"/></c:barChart>"), std::string::npos);
    EXPECT_NE(xml.find("<a:t>P&amp;L</a:t>"), std::string::npos);
    // The order of elements is part of the check, because the chart schema fixes it: within a bar
    // series the shape properties come before invertIfNegative.
    EXPECT_NE(xml.find("<c:spPr><a:solidFill><a:schemeClr val=\"accent1\"/></a:solidFill><a:ln><a:noFill/></a:ln><a:effectLst/></c:spPr><c:invertIfNegative val=\"0\"/>"),
              std::string::npos);
    // Numbering starts at 0 with the chart's own series, so the second extra one gets idx and
    // order 2.
    EXPECT_NE(xml.find("<c:ser><c:idx val=\"2\"/><c:order val=\"2\"/><c:tx><c:v>Named</c:v></c:tx>"), std::string::npos);
    // A series without a name is captioned by its number, here Series 1 for the first extra one.
    EXPECT_NE(xml.find("<c:ser><c:idx val=\"1\"/><c:order val=\"1\"/><c:tx><c:v>Series 1</c:v></c:tx>"), std::string::npos);

    CreatedChart pie = bar;
    pie.chart_type = "pie";
    std::string p = render_created_chart_xml(pie, 0);
    // The end tags of category and value axes both end in Ax>, so one search shows that a pie has
    // neither. The checks after it show that no axis ids stand between the last series and the end
    // of pieChart.
    EXPECT_EQ(p.find("Ax>"), std::string::npos);
    EXPECT_NE(p.find("<c:plotArea><c:layout/><c:pieChart><c:ser>"), std::string::npos);
    EXPECT_NE(p.find("</c:ser></c:pieChart></c:plotArea>"), std::string::npos);
    CreatedChart area = bar, line = bar;
    area.chart_type = "area";
    line.chart_type = "line";
    // Area series carry no marker, line series do.
    EXPECT_EQ(render_created_chart_xml(area, 0).find("<c:marker>"), std::string::npos);
    // The marker has its fixed place too, after the shape properties and before the categories.
    // Its symbol is none, so the line is drawn without points.
    EXPECT_NE(render_created_chart_xml(line, 0).find("</c:spPr><c:marker><c:symbol val=\"none\"/></c:marker><c:cat>"), std::string::npos);
    EXPECT_NE(render_created_chart_xml(area, 0).find("<c:axId val=\"10000\"/><c:axId val=\"10001\"/></c:areaChart>"), std::string::npos);

    const std::string rels = "<Relationships xmlns=\"r\"><Relationship Id=\"rId3\" Type=\"t\" Target=\"../charts/chart1.xml\"/></Relationships>";
    // The part name is turned into a target relative to the drawing's folder:
    // xl/charts/chart-new-1.xml becomes ../charts/chart-new-1.xml. The entry goes in just before
    // the closing root tag, and the existing entries stay as they are.
    auto appended = append_created_chart_relationship(rels, "rId4", "xl/charts/chart-new-1.xml");
    ASSERT_TRUE(appended);
    EXPECT_EQ(*appended, replaced(rels, "</Relationships>",
                                  "<Relationship Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart\" "
                                  "Target=\"../charts/chart-new-1.xml\"/></Relationships>"));
    EXPECT_EQ(append_created_chart_relationship(rels, "rId3", "xl/charts/x.xml").error(), "drawing relationship id already exists: rId3");
    // The id is free here, so the call gets as far as the target check. The stored target is
    // relative and the argument is a full part name, so the two must be brought to one form before
    // they can be compared. The message names the part as the caller gave it.
    EXPECT_EQ(append_created_chart_relationship(rels, "rId9", "xl/charts/chart1.xml").error(),
              "drawing relationship target already exists: xl/charts/chart1.xml");
    // A self-closing root has no end tag to insert before, and it is refused rather than opened
    // up.
    EXPECT_EQ(append_created_chart_relationship("<Relationships/>", "rId1", "xl/charts/c.xml").error(),
              "drawing relationships are missing </Relationships>");

    auto drawing = append_created_chart_to_drawing("<xdr:wsDr></xdr:wsDr>", "rId4", "xl/charts/chart-new-1.xml", bar, 1);
    ASSERT_TRUE(drawing);
    // The first cell goes from 1-based to 0-based, so row 2 and column 2 are written as 1.
    EXPECT_NE(drawing->find("<xdr:from><xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>1</xdr:row>"), std::string::npos);
    // The last cell keeps its number. Written from 0, column 6 with offset 0 is the left border of
    // column 7, which is where column 6 ends. Taking one off here as well would make the chart a
    // row and a column too small.
    EXPECT_NE(drawing->find("<xdr:to><xdr:col>6</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>10</xdr:row>"), std::string::npos);
    EXPECT_NE(drawing->find("<xdr:cNvPr id=\"10001\" name=\"korvane chart xl/charts/chart-new-1.xml\"/>"), std::string::npos);
    EXPECT_NE(drawing->find("r:id=\"rId4\"/></a:graphicData>"), std::string::npos);
    // The frame declares the DrawingML prefix it uses: a drawing whose root does not declare
    // xmlns:a stays well-formed.
    EXPECT_NE(drawing->find("<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:graphicData"),
              std::string::npos);
    // The new anchor goes in as the last child of the root, so objects already in a drawing would
    // keep their ordinals, which the shape edits count by.
    EXPECT_TRUE(drawing->ends_with("</xdr:twoCellAnchor></xdr:wsDr>"));
    // The end tag is looked for with its xdr: prefix. A root under a default namespace, or a
    // self-closing one, is reported as an error.
    EXPECT_EQ(append_created_chart_to_drawing("<wsDr/>", "rId4", "c", bar, 0).error(), "drawing part is missing </xdr:wsDr>");
    EXPECT_NE(render_created_chart_relationships().find("Id=\"rId2\" Type=\"http://schemas.microsoft.com/office/2011/relationships/chartColorStyle\" Target=\"colors1.xml\""),
              std::string::npos);
}

}  // namespace
}  // namespace korvane::writer

namespace korvane::writer {
namespace {

// The messages for values whose closing quote is missing inside a tag that still ends: a stray
// quote earlier in the tag pairs with the value's opening quote.
TEST(RewriteMessages, UnterminatedValuesAndTags) {
    using M = std::map<uint64_t, std::string>;
    // Makes the fragment object 0 of a drawing, which is the key used in the drawing rows below.
    auto anchor = [](const std::string& inner) { return "<xdr:oneCellAnchor>" + inner + "</xdr:oneCellAnchor>"; };
    // Makes the fragment the shape properties of series 0. Its end tags follow the broken value,
    // so the search for the element succeeds and the failure comes from the value itself.
    auto series = [](const std::string& inner) { return "<c:ser><c:spPr>" + inner + "</c:spPr></c:ser>"; };
    // In a"b val="2/> the first quote opens and the one after val= closes, so the /> lies outside
    // quotes and the tag ends. Reading val then starts after its quote and meets no other before
    // that end, hence the message about the attribute. The rows about a tag have a single quote
    // instead: it stays open past every later >, so the tag itself is found to have no end and the
    // message names the element.
    run({
        {"style", [] { return rewrite_chart_style("<c:style a\"b val=\"2/><c:chart>", 3); }, "", "chart style val attribute is unterminated"},
        {"legend position", [] { return rewrite_chart_legend_position("<c:legendPos a\"b val=\"r/>", "b"); }, "",
         "chart legend position val attribute is unterminated"},
        {"overlay", [] { return rewrite_chart_legend_overlay("<c:legend><c:overlay a\"b val=\"1/></c:legend>", true); }, "",
         "chart legend overlay val attribute is unterminated"},
        {"legend tag", [] { return rewrite_chart_legend_overlay("<c:legend a=\"x</c:legend>", true); }, "", "chart legend element is malformed"},
        {"series line colour", [&] { return rewrite_chart_series_line_colors(series("<a:ln><a:solidFill><a:srgbClr a\"b val=\"1/></a:solidFill></a:ln>"), {{0, "000000"}}); },
         "", "chart series RGB color val attribute is unterminated"},
        {"series fill colour", [&] { return rewrite_chart_series_fill_colors(series("<a:solidFill><a:srgbClr a\"b val=\"1/></a:solidFill>"), {{0, "000000"}}); },
         "", "chart series fill RGB color val attribute is unterminated"},
        {"label flag", [] { return rewrite_chart_data_labels_flag("<c:dLbls><c:showCatName a\"b val=\"1/></c:dLbls>", "showCatName", true); }, "",
         "chart data-labels showCatName attribute is unterminated"},
        {"label position", [] { return rewrite_chart_data_labels_position("<c:dLbls><c:dLblPos a\"b val=\"t/></c:dLbls>", "r"); }, "",
         "chart data-label position val attribute is unterminated"},
        {"label number format", [] { return rewrite_chart_data_labels_number_format("<c:dLbls><c:numFmt a\"b formatCode=\"0/></c:dLbls>", "0"); }, "",
         "chart data-label number format attribute is unterminated"},
        {"shape fill colour", [&] { return rewrite_drawing_shape_fill(anchor("<xdr:spPr><a:solidFill><a:srgbClr a\"b val=\"1/></a:solidFill></xdr:spPr>"), M{{0, "FF000000"}}); },
         "", "drawing RGB color val attribute is unterminated"},
        {"line colour tag", [&] { return rewrite_drawing_shape_line_color(anchor("<a:ln><a:srgbClr val=\"1</a:ln>"), M{{0, "FF000000"}}); }, "",
         "drawing line RGB color is unterminated"},
        {"line colour value", [&] { return rewrite_drawing_shape_line_color(anchor("<a:ln><a:srgbClr a\"b val=\"1/></a:ln>"), M{{0, "FF000000"}}); }, "",
         "drawing line RGB color val attribute is unterminated"},
        {"line width value", [&] { return rewrite_drawing_shape_line_width(anchor("<a:ln a\"b w=\"1/>"), {{0, 1}}); }, "",
         "drawing line width w attribute is unterminated"},
        {"dash tag", [&] { return rewrite_drawing_shape_line_dash(anchor("<a:ln><a:prstDash val=\"x</a:ln>"), M{{0, "dot"}}); }, "",
         "drawing preset dash is unterminated"},
        {"dash value", [&] { return rewrite_drawing_shape_line_dash(anchor("<a:ln><a:prstDash a\"b val=\"x/></a:ln>"), M{{0, "dot"}}); }, "",
         "drawing preset dash val attribute is unterminated"},
        {"geometry value", [&] { return rewrite_drawing_shape_geometry(anchor("<a:prstGeom a\"b prst=\"x/>"), M{{0, "rect"}}); }, "",
         "drawing preset geometry prst attribute is unterminated"},
        {"pivot sheet", [] { return rewrite_pivot_worksheet_source("<cacheSource><worksheetSource a\"b sheet=\"x/></cacheSource>", "S", std::nullopt); }, "",
         "Pivot worksheetSource sheet attribute is unterminated"},
    });
}

}  // namespace
}  // namespace korvane::writer
