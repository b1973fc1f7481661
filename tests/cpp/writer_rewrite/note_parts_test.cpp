// Comments parts and VML note drawings following row and column edits.
#include <gtest/gtest.h>

#include <string>

#include "writer/part_rewriters.hpp"

namespace korvane::writer {
namespace {

// Two rows inserted above row 3, and row 2 deleted: row 1 stays, row 2 goes, row r >= 3 moves
// to r + 2; columns stay.
std::optional<std::pair<uint32_t, uint32_t>> move(uint32_t row, uint32_t col) {
    if (row == 2) return std::nullopt;
    return std::pair{row >= 3 ? row + 2 : row, col};
}

TEST(NoteParts, CommentsFollowTheirCellsAndDeletedOnesGo) {
    const std::string part =
        "<?xml version=\"1.0\"?><comments xmlns=\"m\"><authors><author>me</author></authors><commentList>"
        "<comment ref=\"B3\" authorId=\"0\"><text><t>first</t></text></comment>"
        "<comment ref=\"A2\" authorId=\"0\"><text><t>goes</t></text></comment>"
        "<comment ref=\"C1\" authorId=\"0\"><text><t>stays</t></text></comment>"
        "<comment ref=\"$D$9\" authorId=\"0\"><text><t>not one cell</t></text></comment>"
        "</commentList></comments>";
    EXPECT_EQ(moved_comments_part(part, move),
              "<?xml version=\"1.0\"?><comments xmlns=\"m\"><authors><author>me</author></authors><commentList>"
              "<comment ref=\"B5\" authorId=\"0\"><text><t>first</t></text></comment>"
              "<comment ref=\"C1\" authorId=\"0\"><text><t>stays</t></text></comment>"
              "<comment ref=\"$D$9\" authorId=\"0\"><text><t>not one cell</t></text></comment>"
              "</commentList></comments>");
    // Nothing moved: the same bytes.
    const std::string still = "<comments><commentList><comment ref=\"A1\"/></commentList></comments>";
    EXPECT_EQ(moved_comments_part(still, move), still);
}

TEST(NoteParts, ThreadsFollowTheirCellsWithTheirReplies) {
    // A thread at B3 with a reply, one at A2 (deleted), one at C1; the root element's own name
    // (ThreadedComments) is not a comment.
    const std::string head =
        "<ThreadedComments xmlns=\"http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments\">";
    auto thread = [](const std::string& ref, const std::string& id, const std::string& parent = "") {
        return "<threadedComment ref=\"" + ref + "\" dT=\"2026-01-05T10:00:00.00\" personId=\"{P}\" id=\"" + id +
               "\"" + (parent.empty() ? "" : " parentId=\"" + parent + "\"") + "><text>t</text></threadedComment>";
    };
    const std::string part = head + thread("B3", "{1}") + thread("B3", "{2}", "{1}") + thread("A2", "{3}") +
                             thread("C1", "{4}") + "</ThreadedComments>";
    EXPECT_EQ(moved_comments_part(part, move, "threadedComment"),
              head + thread("B5", "{1}") + thread("B5", "{2}", "{1}") + thread("C1", "{4}") + "</ThreadedComments>");
    // Read as a comments part, the same text has no comment element to move.
    EXPECT_EQ(moved_comments_part(part, move), part);
}

std::string note(int row, int col, const std::string& anchor, const std::string& type = "Note") {
    return "<v:shape id=\"s" + std::to_string(col) + "\" type=\"#_x0000_t202\"><v:textbox/>"
           "<x:ClientData ObjectType=\"" + type + "\"><x:MoveWithCells/><x:Anchor>" + anchor +
           "</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>" + std::to_string(row) + "</x:Row><x:Column>" +
           std::to_string(col) + "</x:Column></x:ClientData></v:shape>";
}

TEST(NoteParts, VmlNotesMoveWithTheirBoxesAndDeletedOnesGo) {
    const std::string head = "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:shapetype id=\"_x0000_t202\"/>";
    const std::string part = head + note(2, 1, "\n  2, 15, 1, 10, 4, 15, 5, 4") + note(1, 0, "1, 15, 0, 10, 3, 15, 4, 4") +
                             note(0, 3, "4, 15, 0, 2, 6, 15, 3, 16") + "</xml>";
    const auto moved = moved_vml_notes(part, move);
    EXPECT_TRUE(moved.notes_only);
    // Row 3 (0-based 2) goes to row 5: its Row and the anchor's two row fields move by two.
    EXPECT_EQ(moved.text, head + note(4, 1, "\n  2, 15, 3, 10, 4, 15, 7, 4") + note(0, 3, "4, 15, 0, 2, 6, 15, 3, 16") +
                              "</xml>");
    // A drawing that holds other client data (a button) is not notes only; its button stays.
    const std::string mixed = head + note(0, 0, "1, 0, 0, 0, 2, 0, 2, 0", "Button") + "</xml>";
    const auto kept = moved_vml_notes(mixed, move);
    EXPECT_FALSE(kept.notes_only);
    EXPECT_EQ(kept.text, mixed);
}

// Rows from 3 on move down by two, row 2 is deleted (a marker in it goes to row 2, the first
// row after the band); a link to row 2 goes.
ControlMoves controls() {
    ControlMoves m;
    m.marker = [](uint32_t row, uint32_t col) { return std::pair{row >= 3 ? row + 2 : row, col}; };
    m.link = [](std::string_view link) -> std::optional<std::string> {
        if (link == "$B$2") return std::nullopt;
        if (link == "$C$3") return std::string("$C$5");
        if (link == "Other!$A$1:$A$3") return std::string(link);
        return std::string("$A$1:$A$9");
    };
    return m;
}

TEST(NoteParts, ControlsFollowWithTheCellsTheyLink) {
    const std::string head = "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:x=\"urn:schemas-microsoft-com:office:excel\">";
    auto shape = [](std::string_view type, std::string_view anchor, std::string_view rest) {
        return "<v:shape><x:ClientData ObjectType=\"" + std::string(type) + "\"><x:Anchor>" + std::string(anchor) +
               "</x:Anchor>" + std::string(rest) + "</x:ClientData></v:shape>";
    };
    const std::string part = head + shape("Checkbox", "1, 5, 2, 3, 2, 0, 3, 7", "<x:FmlaLink>$C$3</x:FmlaLink>") +
                             shape("List", "0, 0, 0, 0, 1, 0, 1, 0",
                                   "<x:FmlaLink>$B$2</x:FmlaLink><x:FmlaRange>$A$1:$A$7</x:FmlaRange><x:Sel>1</x:Sel>") +
                             note(0, 0, "1, 0, 0, 0, 2, 0, 2, 0") + "</xml>";
    const ControlMoves m = controls();
    // Without the control moves only notes move.
    EXPECT_EQ(moved_vml_notes(part, move).text, part);
    const auto moved = moved_vml_notes(part, move, &m);
    EXPECT_FALSE(moved.notes_only);
    // Corners in 0-based rows 2 and 3 (rows 3 and 4) move down by two; offsets stay; the list's
    // link to a deleted cell goes, its range follows.
    EXPECT_EQ(moved.text, head + shape("Checkbox", "1, 5, 4, 3, 2, 0, 5, 7", "<x:FmlaLink>$C$5</x:FmlaLink>") +
                              shape("List", "0, 0, 0, 0, 1, 0, 1, 0", "<x:FmlaRange>$A$1:$A$9</x:FmlaRange><x:Sel>1</x:Sel>") +
                              note(0, 0, "1, 0, 0, 0, 2, 0, 2, 0") + "</xml>");
}

TEST(NoteParts, ControlPropertiesFollowTheCellsTheyLink) {
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    const ControlMoves m = controls();
    const std::string list =
        decl + "<formControlPr xmlns=\"x14\" objectType=\"List\" fmlaLink=\"$B$2\" fmlaRange=\"$A$1:$A$7\" sel=\"1\">"
               "<itemLst><item val=\"a\"/></itemLst></formControlPr>";
    EXPECT_EQ(moved_control_props(list, m),
              decl + "<formControlPr xmlns=\"x14\" objectType=\"List\" sel=\"1\" fmlaRange=\"$A$1:$A$9\">"
                     "<itemLst><item val=\"a\"/></itemLst></formControlPr>");
    const std::string box = decl + "<formControlPr xmlns=\"x14\" objectType=\"CheckBox\" fmlaLink=\"$C$3\"/>";
    EXPECT_EQ(moved_control_props(box, m), decl + "<formControlPr xmlns=\"x14\" objectType=\"CheckBox\" fmlaLink=\"$C$5\"/>");
    // Links that stay, and parts of another kind, keep their bytes.
    const std::string other = decl + "<formControlPr objectType=\"Drop\" fmlaRange=\"Other!$A$1:$A$3\"/>";
    EXPECT_EQ(moved_control_props(other, m), other);
    EXPECT_EQ(moved_control_props("<ocx fmlaLink=\"$C$3\"/>", m), "<ocx fmlaLink=\"$C$3\"/>");
}

// Notes cut onto another sheet join its parts.
TEST(NoteParts, ArrivingCommentsNameTheirAuthorsInTheReceivingPart) {
    const std::string target =
        "<comments xmlns=\"m\"><authors><author>me</author></authors><commentList>"
        "<comment ref=\"E1\" authorId=\"0\"><text><t>mine</t></text></comment></commentList></comments>";
    // The arriving part's root declares a prefix its comments use (as Excel's xr:uid).
    const std::string arriving =
        "<comments xmlns=\"m\" xmlns:xr=\"r\"><authors><author>you</author><author>me</author></authors><commentList>"
        "<comment ref=\"C2\" authorId=\"0\" xr:uid=\"{1}\"><text><t>a</t></text></comment>"
        "<comment ref=\"C3\" authorId=\"1\"><text><t>b</t></text></comment></commentList></comments>";
    EXPECT_EQ(comments_with_arrivals(target, arriving),
              "<comments xmlns=\"m\"><authors><author>me</author><author>you</author></authors><commentList>"
              "<comment ref=\"E1\" authorId=\"0\"><text><t>mine</t></text></comment>"
              "<comment xmlns=\"m\" xmlns:xr=\"r\" ref=\"C2\" xr:uid=\"{1}\" authorId=\"1\"><text><t>a</t></text></comment>"
              "<comment xmlns=\"m\" xmlns:xr=\"r\" ref=\"C3\" authorId=\"0\"><text><t>b</t></text></comment>"
              "</commentList></comments>");
    // A part whose every note left (an empty list) takes them too.
    EXPECT_EQ(comments_with_arrivals("<comments><authors><author>you</author></authors><commentList/></comments>",
                                     arriving),
              "<comments><authors><author>you</author><author>me</author></authors><commentList>"
              "<comment xmlns=\"m\" xmlns:xr=\"r\" ref=\"C2\" xr:uid=\"{1}\" authorId=\"0\"><text><t>a</t></text></comment>"
              "<comment xmlns=\"m\" xmlns:xr=\"r\" ref=\"C3\" authorId=\"1\"><text><t>b</t></text></comment>"
              "</commentList></comments>");
    EXPECT_FALSE(part_holds("<comments><commentList/></comments>", "comment"));
    EXPECT_TRUE(part_holds(target, "comment"));
}

TEST(NoteParts, ArrivingNoteShapesTakeFreeIdsAndTheirShapeType) {
    auto shape = [](const std::string& id, const std::string& type) {
        return "<v:shape id=\"" + id + "\" o:spid=\"" + id + "\" type=\"#_x0000_t202\"><x:ClientData ObjectType=\"" +
               type + "\"><x:Row>1</x:Row></x:ClientData></v:shape>";
    };
    const std::string target =
        "<xml xmlns:v=\"V\" xmlns:o=\"O\" xmlns:x=\"X\"><v:shape id=\"_x0000_s1025\" type=\"#_x0000_t75\"/></xml>";
    const std::string arriving = "<xml xmlns:v=\"V\" xmlns:o=\"O\" xmlns:x=\"X\"><v:shapetype id=\"_x0000_t202\"/>" +
                                 shape("_x0000_s1025", "Note") + shape("_x0000_s1030", "Note") +
                                 shape("_x0000_s1031", "Button") + "</xml>";
    const std::string decls = " xmlns:v=\"V\" xmlns:o=\"O\" xmlns:x=\"X\"";
    auto declared = [&](std::string s) { return s.insert(8, decls); };
    // The taken id 1025 becomes the next free one, 1026, in its id and spid; 1030 is free; the
    // button is not a note and stays behind; the shapes keep the namespaces of their drawing.
    EXPECT_EQ(vml_with_arrivals(target, arriving),
              "<xml xmlns:v=\"V\" xmlns:o=\"O\" xmlns:x=\"X\"><v:shape id=\"_x0000_s1025\" type=\"#_x0000_t75\"/>"
              "<v:shapetype" + decls + " id=\"_x0000_t202\"/>" + declared(shape("_x0000_s1026", "Note")) +
                  declared(shape("_x0000_s1030", "Note")) + "</xml>");
    EXPECT_EQ(vml_notes_alone(arriving), "<xml xmlns:v=\"V\" xmlns:o=\"O\" xmlns:x=\"X\"><v:shapetype id=\"_x0000_t202\"/>" +
                                             shape("_x0000_s1025", "Note") + shape("_x0000_s1030", "Note") + "</xml>");
}

TEST(NoteParts, ArrivingThreadsJoinTheReceivingPart) {
    const std::string target = "<ThreadedComments xmlns=\"t\"><threadedComment ref=\"E1\" id=\"{1}\"/></ThreadedComments>";
    const std::string arriving =
        "<ThreadedComments xmlns=\"t\"><threadedComment ref=\"C1\" id=\"{2}\"><text>x</text></threadedComment>"
        "<threadedComment ref=\"C1\" id=\"{3}\" parentId=\"{2}\"/></ThreadedComments>";
    EXPECT_EQ(threads_with_arrivals(target, arriving),
              "<ThreadedComments xmlns=\"t\"><threadedComment ref=\"E1\" id=\"{1}\"/>"
              "<threadedComment xmlns=\"t\" ref=\"C1\" id=\"{2}\"><text>x</text></threadedComment>"
              "<threadedComment xmlns=\"t\" ref=\"C1\" id=\"{3}\" parentId=\"{2}\"/></ThreadedComments>");
}

}  // namespace
}  // namespace korvane::writer
