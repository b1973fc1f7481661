// Style tables and pending style resolution.
#include <gtest/gtest.h>

#include "writer/pending_styles.hpp"
#include "writer/style_tables.hpp"
#include "writer_fixtures.hpp"

using namespace writer_test;

namespace {

// An edit that sets bold and leaves all else unset. The font edit has to be created before bold
// can be set through it.
reader::StyleAttrEdit bold() {
    reader::StyleAttrEdit e;
    e.font = reader::FontEdit{};
    e.font->bold = true;
    return e;
}

// The colour is eight hex digits with alpha first, and it reaches fgColor unchanged, as the fill
// test below shows.
reader::StyleAttrEdit fill(std::string rgb) {
    reader::StyleAttrEdit e;
    e.fill = std::move(rgb);
    return e;
}

// Returns the element from its start tag through its end tag; the 3 added to the name length
// covers the characters of "</" and ">". The start is matched as a prefix, so "font" would stop at
// "<fonts", and the element must have a separate end tag.
std::string element(const std::string& text, const std::string& name) {
    size_t a = text.find("<" + name);
    if (a == std::string::npos) return "<none>";
    size_t b = text.find("</" + name + ">", a);
    return text.substr(a, b + name.size() + 3 - a);
}

}  // namespace

TEST(StyleTables, FontEditOnTheDefaultStylesheet) {
    auto t = extract_style_tables(kDefaultStylesheet);
    auto named = extract_named_style_formats(kDefaultStylesheet);
    // The edit appends to the tables in t and returns an index into cell_formats. The default
    // sheet has one font and one format, both at 0, so the bold font becomes font 1 and the record
    // that names it becomes format 1.
    auto index = apply_style_edit_to_xf(0, bold(), t.cell_formats, t.fonts, t.fills, t.borders, named, kDefaultStylesheet);
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(*index, 1u);
    // The same edit on the same base shares the format.
    EXPECT_EQ(*apply_style_edit_to_xf(0, bold(), t.cell_formats, t.fonts, t.fills, t.borders, named, kDefaultStylesheet), 1u);
    // The counts follow the lists: fonts and cellXfs grow from one to two, while the fills and
    // borders, which the edit did not touch, keep theirs.
    std::string text = reserialize_style_tables(kDefaultStylesheet, t.fonts, t.fills, t.borders, t.cell_formats);
    EXPECT_EQ(element(text, "fonts"), "<fonts count=\"2\"><font/><font><b val=\"1\"/></font></fonts>");
    EXPECT_EQ(element(text, "fills"),
              "<fills count=\"2\"><fill><patternFill/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>");
    EXPECT_EQ(element(text, "borders"), "<borders count=\"1\"><border/></borders>");
    EXPECT_EQ(element(text, "cellXfs"), "<cellXfs count=\"2\"><xf/><xf fontId=\"1\" applyFont=\"1\"/></cellXfs>");
    // Everything else is untouched.
    EXPECT_NE(text.find("<cellStyleXfs><xf/></cellStyleXfs>\n"), std::string::npos);
}

TEST(StyleTables, FillsBordersAlignmentProtectionAndBases) {
    // Format 1 carries a child element and a fillId so that the edits have something to keep.
    // "Good" is listed twice: the first xfId is not a number and is passed over, so the second
    // one, 1, decides.
    const std::string sheet =
        "<styleSheet><fonts><font/></fonts><fills><fill><patternFill/></fill></fills><borders><border/></borders>"
        "<cellStyleXfs><xf/><xf fontId=\"0\" numFmtId=\"9\"/></cellStyleXfs>"
        "<cellXfs><xf/><xf fillId=\"0\"><protection locked=\"0\"/></xf><xf/><xf/><xf/></cellXfs>"
        "<cellStyles><cellStyle name=\"Good\" xfId=\"x\"/><cellStyle name=\"Good\" xfId=\"1\"/></cellStyles>"
        "</styleSheet>";
    auto t = extract_style_tables(sheet);
    auto named = extract_named_style_formats(sheet);
    // Gives back the record's text instead of its index. The calls share t, so additions pile up
    // from one to the next, but an edit appends a new record and leaves its base alone; base 1
    // reads the same each time.
    auto apply = [&](uint32_t base, const reader::StyleAttrEdit& e) {
        auto r = apply_style_edit_to_xf(base, e, t.cell_formats, t.fonts, t.fills, t.borders, named, sheet);
        return r ? t.cell_formats[*r] : "ERROR: " + r.error().text();
    };
    EXPECT_EQ(apply(1, fill("FF00FF00")),
              "<xf fillId=\"1\" applyFill=\"1\"><protection locked=\"0\"/></xf>");
    EXPECT_EQ(t.fills[1], "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF00FF00\"/><bgColor indexed=\"64\"/>"
                          "</patternFill></fill>");
    apply(1, fill("FF0000FF"));
    EXPECT_EQ(t.fills.size(), 3u);  // a new fill; the old one stays
    reader::StyleAttrEdit align;
    align.alignment = reader::AlignmentEdit{};
    align.alignment->horizontal = "center";
    // fillId is still 0, which shows that the two fill edits did not alter base 1. The alignment
    // is put ahead of the existing protection, the order the stylesheet format requires.
    EXPECT_EQ(apply(1, align), "<xf fillId=\"0\" applyAlignment=\"1\"><alignment horizontal=\"center\"/><protection locked=\"0\"/></xf>");
    reader::StyleAttrEdit lock;
    lock.locked = true;
    EXPECT_EQ(apply(99, lock), "<xf applyProtection=\"1\"><protection locked=\"1\"/></xf>");  // base past the end: <xf/>
    reader::StyleAttrEdit good;
    good.named_style = "Good";
    // A named style replaces the base instead of adding to it: the fillId and protection of format
    // 1 are gone, and the result is the second cellStyleXfs record with its own index added as
    // xfId.
    EXPECT_EQ(apply(1, good), "<xf fontId=\"0\" numFmtId=\"9\" xfId=\"1\"/>");
    good.named_style = "Bad";
    EXPECT_EQ(apply(0, good), "ERROR: named style 'Bad' not found in this file's <cellStyles>");
    reader::StyleAttrEdit border;
    border.border = reader::BorderEdit{};
    border.border->left = reader::BorderSideEdit{"thin", std::nullopt};
    EXPECT_EQ(apply(0, border), "<xf borderId=\"1\" applyBorder=\"1\"/>");
}

// An id is sought among the file's own formats first, then the built-in ones, and only then is a
// new one made. So "0.00" gives 2 in an empty file but 200 where the file declares it. A new id is
// one above the highest in use but not below 164: 170 leads to 171, 100 leads to 164.
TEST(StyleTables, NumberFormats) {
    struct Case {
        std::map<uint32_t, std::string> custom;
        std::vector<std::string> codes;
        std::vector<uint32_t> ids;
        std::string elements;
    } cases[] = {
        {{}, {"0.00"}, {2}, ""},
        {{{170, "x"}}, {"0.000"}, {171}, "<numFmt numFmtId=\"171\" formatCode=\"0.000\"/>"},
        {{{100, "x"}}, {"0.000"}, {164}, "<numFmt numFmtId=\"164\" formatCode=\"0.000\"/>"},
        {{}, {"0.000", "0.000", "#,##0 ;(#,##0)"}, {164, 164, 37}, "<numFmt numFmtId=\"164\" formatCode=\"0.000\"/>"},
        {{}, {"\"a\"&0"}, {164}, "<numFmt numFmtId=\"164\" formatCode=\"&quot;a&quot;&amp;0\"/>"},
        {{{200, "0.00"}}, {"0.00"}, {200}, ""},
    };
    for (const auto& c : cases) {
        NumberFormats f(c.custom);
        std::vector<uint32_t> ids;
        // Ids are handed out in order of request, and a repeated code gets its earlier id: the
        // second "0.000" returns 164 again and adds no element.
        for (const auto& code : c.codes) ids.push_back(f.id_of(code));
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(f.new_elements(), c.elements);
    }
    NumberFormats f({{170, "x"}});
    // Called for its effect: it registers the code as 171, which the rewrites below then add.
    f.id_of("0.000");
    EXPECT_EQ(rewrite_num_fmts("<styleSheet><numFmts count=\"1\"><numFmt numFmtId=\"170\" formatCode=\"x\"/></numFmts>"
                               "<fonts/></styleSheet>", f),
              "<styleSheet><numFmts count=\"2\"><numFmt numFmtId=\"170\" formatCode=\"x\"/><numFmt numFmtId=\"171\" "
              "formatCode=\"0.000\"/></numFmts><fonts/></styleSheet>");
    EXPECT_EQ(rewrite_num_fmts("<styleSheet><fonts/></styleSheet>", f),
              "<styleSheet><numFmts count=\"2\"><numFmt numFmtId=\"171\" formatCode=\"0.000\"/></numFmts><fonts/>"
              "</styleSheet>");
    RecordList cells(std::vector<std::string>{"<xf/>"});
    // With no cellXfs in the sheet, the element is created after fonts instead of the records
    // being dropped.
    EXPECT_EQ(reserialize_cell_xfs("<styleSheet><fonts/></styleSheet>", cells),
              "<styleSheet><fonts/><cellXfs count=\"1\"><xf/></cellXfs></styleSheet>");
}

// Covers each kind of pending change in one pass. New records are shared by all sheets, so their
// numbers depend on the order of resolution: cells first, then columns and rows. Adding an edit to
// this test can shift the expected indices.
TEST(PendingStyles, Resolution) {
    FixtureView view;
    auto& a = view.add_sheet("a");
    a.cell_styles[{1, 1}] = 0;
    a.cell_styles[{2, 2}] = 0;
    // A number format and a bold edit on the same cell apply one after the other, and the step
    // between them stays in the table as record 1, though no cell ends up using it.
    a.number_formats[{1, 1}] = "0.000";
    a.cell_edits[{1, 1}] = bold();
    a.cell_edits[{2, 2}] = bold();
    a.style_copies[{3, 3}] = {1, 1};  // A1 -> C3
    // Copies see a source's finished style but not the result of other copies. A1 is read after
    // its edits, giving C3 format 2; C3 had no style of its own before the copies, so D4 gets 0.
    a.style_copies[{4, 4}] = {3, 3};  // C3 -> D4: reads C3 before the copies
    // A range is first column, last column, format. The default stylesheet has only format 0, so
    // index 2 exists only once A1 is resolved; resolving columns before cells would give the edit
    // a different base.
    a.column_styles = {{3, 8, 2}};  // column 5 builds on cell format 2 (A1's record)
    a.column_edits[5] = fill("FF112233");
    a.row_edits[9] = bold();
    auto& b = view.add_sheet("b");
    b.cell_edits[{7, 7}] = bold();
    view.add_sheet("untouched");
    view.finish();
    EXPECT_EQ(pending_cell_style_sheets(view), (std::vector<std::string>{"a", "b"}));
    // Sheet b has only a cell edit, so it is missing here, and the sheet without changes is in
    // neither list.
    EXPECT_EQ(pending_row_column_style_sheets(view), (std::vector<std::string>{"a"}));

    auto res = resolve_pending_styles(view, kDefaultStylesheet);
    ASSERT_TRUE(res.has_value()) << res.error();
    ASSERT_TRUE(res->stylesheet && res->cell_styles && res->row_styles && res->column_ranges);
    const auto& cells = res->cell_styles->at("a");
    // A1: number format (1), then bold on top of it (2); B2: bold on base 0 (3), shared by b!G7.
    EXPECT_EQ(cells.at(cell_key(1, 1)), 2u);
    EXPECT_EQ(cells.at(cell_key(2, 2)), 3u);
    EXPECT_EQ(res->cell_styles->at("b").at(cell_key(7, 7)), 3u);
    EXPECT_EQ(cells.at(cell_key(3, 3)), 2u);
    EXPECT_EQ(cells.at(cell_key(4, 4)), 0u);
    EXPECT_FALSE(res->cell_styles->contains("untouched"));
    // The edited column is cut out of 3 to 8, leaving 3 to 4 and 6 to 8 on the old format. The new
    // single-column range comes last, so the list is not sorted by column.
    EXPECT_EQ(res->column_ranges->at("a"),
              (ColumnRanges{{3, 4, 2}, {6, 8, 2}, {5, 5, 4}}));
    EXPECT_EQ(res->row_styles->at("a").at(9), 3u);  // row base 0 with bold: the record B2 got
    EXPECT_EQ(element(*res->stylesheet, "cellXfs"),
              "<cellXfs count=\"5\"><xf/><xf numFmtId=\"164\"/><xf numFmtId=\"164\" fontId=\"1\" applyFont=\"1\"/>"
              "<xf fontId=\"1\" applyFont=\"1\"/>"
              "<xf numFmtId=\"164\" fontId=\"1\" applyFont=\"1\" fillId=\"2\" applyFill=\"1\"/></cellXfs>");
}

TEST(PendingStyles, NothingPendingAndCopiesOnly) {
    FixtureView view;
    auto& a = view.add_sheet("a");
    // An existing style is not a pending change: with no edit or copy, all four results stay
    // unset, which differs from being set but empty.
    a.cell_styles[{1, 1}] = 4;
    view.finish();
    auto none = resolve_pending_styles(view, kDefaultStylesheet);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->stylesheet || none->cell_styles || none->row_styles || none->column_ranges);
    // The change is made after finish, and the next resolution still sees it. A copy only passes
    // on an index, here 4, so no record is made and the stylesheet stays unset.
    a.style_copies[{2, 2}] = {1, 1};
    auto copies = resolve_pending_styles(view, kDefaultStylesheet);
    ASSERT_TRUE(copies.has_value());
    EXPECT_FALSE(copies->stylesheet.has_value());
    EXPECT_EQ(copies->cell_styles->at("a").at(cell_key(2, 2)), 4u);
    // A column edit at the first column of a range.
    a.style_copies.clear();
    a.column_styles = {{3, 8, 2}};
    a.column_edits[3] = bold();
    auto cols = resolve_pending_styles(view, kDefaultStylesheet);
    ASSERT_TRUE(cols.has_value());
    // No piece is left before column 3, so only 4 to 8 remains of the old range. Base 2 lies past
    // the single default format, so the edit builds on a plain record and becomes format 1.
    EXPECT_EQ(cols->column_ranges->at("a"), (ColumnRanges{{4, 8, 2}, {3, 3, 1}}));
    // A missing named style fails the whole resolution.
    reader::StyleAttrEdit named;
    named.named_style = "Nope";
    // The valid column edit from above is still pending, yet nothing of it is returned: one
    // unknown name turns the entire result into an error.
    a.row_edits[2] = named;
    auto failed = resolve_pending_styles(view, kDefaultStylesheet);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "named style 'Nope' not found in this file's <cellStyles>");
}
