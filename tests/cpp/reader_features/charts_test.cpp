/*
 * These tests cover the two halves of reading a chart: drawing_chart_anchors takes a drawing part
 * and gives each chart's relationship id with its size in columns and rows, and parse_chart_xml
 * takes a chart part and gives its kind, cell block, titles, colours and legend. The halves are
 * tested apart, with small builder functions that assemble the markup, so a case shows just the
 * piece that matters. Results are either a full record or, for charts the reader does not take, an
 * empty optional.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "reader/charts.hpp"
#include "reader/drawings.hpp"

using namespace korvane::reader;

namespace {

// Coordinates are passed as text so that cases can hold malformed numbers. The to corner carries a
// column offset of 5, yet the expected widths are plain differences of column numbers, so offsets
// inside a cell do not count.
std::string two_cell(std::string_view from_col, std::string_view from_row, std::string_view to_col,
                     std::string_view to_row, std::string_view rid = "rId1") {
    return "<xdr:twoCellAnchor><xdr:from><xdr:col>" + std::string(from_col) + "</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>" +
           std::string(from_row) + "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>" + std::string(to_col) +
           "</xdr:col><xdr:colOff>5</xdr:colOff><xdr:row>" + std::string(to_row) +
           "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to><xdr:graphicFrame macro=\"\"><xdr:nvGraphicFramePr><xdr:cNvPr id=\"2\" name=\"Chart 1\"/>"
           "</xdr:nvGraphicFramePr><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\">"
           "<c:chart xmlns:c=\"c\" xmlns:r=\"r\" r:id=\"" + std::string(rid) + "\"/></a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:twoCellAnchor>";
}

// The anchor's own extent comes first and frame_ext lands later, inside the frame's xfrm. That
// order matters to the test of which extent decides.
std::string one_cell(std::string_view ext, std::string_view frame_ext = "", std::string_view rid = "rId9") {
    return "<xdr:oneCellAnchor><xdr:from><xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>1</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>" +
           std::string(ext) + "<xdr:graphicFrame><xdr:xfrm><a:off x=\"0\" y=\"0\"/>" + std::string(frame_ext) +
           "</xdr:xfrm><a:graphic><a:graphicData><c:chart r:id=\"" + std::string(rid) +
           "\"/></a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:oneCellAnchor>";
}

std::string drawing(const std::string& anchors) { return "<xdr:wsDr xmlns:xdr=\"x\" xmlns:a=\"a\">" + anchors + "</xdr:wsDr>"; }

}  // namespace

TEST(DrawingChartAnchors, TwoCellAnchors) {
    struct Case {
        std::string anchor;
        std::vector<ChartAnchor> want;
    };
    // The size is the to corner minus the from corner and at least 1: columns 1 to 8 give 7, rows
    // 2 to 17 give 15, and equal or reversed corners give 1 instead of 0 or a wrapped negative.
    // One bad coordinate drops the whole anchor, whereas a bad extent in a one-cell anchor falls
    // back to 1.
    const Case cases[] = {
        {two_cell("1", "2", "8", "17"), {{"rId1", 7, 15}}},  // column 2 to 9, row 3 to 18
        {two_cell("4", "2", "4", "2"), {{"rId1", 1, 1}}},    // same column and row
        {two_cell("9", "20", "4", "2"), {{"rId1", 1, 1}}},   // reversed corners
        {two_cell("+0", "0", "3", "4"), {{"rId1", 3, 4}}},
        {two_cell(" 1", "2", "8", "17"), {}},                // white space makes the coordinate invalid
        {two_cell("1", "2", "x", "17"), {}},
        {two_cell("1", "2", "8", "-17"), {}},
        // A picture: no chart element.
        {"<xdr:twoCellAnchor><xdr:from><xdr:col>1</xdr:col><xdr:row>1</xdr:row></xdr:from><xdr:to><xdr:col>3</xdr:col>"
         "<xdr:row>3</xdr:row></xdr:to><xdr:pic><a:blip r:embed=\"rId2\"/></xdr:pic></xdr:twoCellAnchor>",
         {}},
        // No to corner.
        {"<xdr:twoCellAnchor><xdr:from><xdr:col>1</xdr:col><xdr:row>1</xdr:row></xdr:from><c:chart r:id=\"rId3\"/></xdr:twoCellAnchor>", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(drawing_chart_anchors(drawing(c.anchor)), c.want) << c.anchor;
}

TEST(DrawingChartAnchors, OneCellAnchorsSizedByTheLastExtent) {
    struct Case {
        std::string anchor;
        std::vector<ChartAnchor> want;
    };
    // A column counts as 771428 units and a row as 168750, rounded to the nearest whole number. So
    // 4572000 / 771428 is about 5.93 and gives 6, and 2743200 / 168750 is about 16.26 and gives
    // 16. Width and height are worked out separately, so an unreadable cy leaves the width of 6
    // alone. An empty relationship id does not drop the anchor.
    const Case cases[] = {
        // Five by three inches.
        {one_cell(R"(<xdr:ext cx="4572000" cy="2743200"/>)"), {{"rId9", 6, 16}}},
        // The graphic frame's own extent comes later and decides.
        {one_cell(R"(<xdr:ext cx="4572000" cy="2743200"/>)", R"(<a:ext cx="771428" cy="168750"/>)"), {{"rId9", 1, 1}}},
        {one_cell(R"(<xdr:ext cx="4572000" cy="2743200"/>)", R"(<a:ext cx="0" cy="0"/>)"), {{"rId9", 1, 1}}},
        // Missing or unreadable extents give 1.
        {one_cell(""), {{"rId9", 1, 1}}},
        {one_cell(R"(<xdr:ext cx="4572000" cy="huge"/>)"), {{"rId9", 6, 1}}},
        // Large extents stop at 255; one near 2^32 must not wrap around to a tiny size.
        {one_cell(R"(<xdr:ext cx="400000000" cy="400000000"/>)"), {{"rId9", 255, 255}}},
        {one_cell(R"(<xdr:ext cx="4294967295" cy="4294967295"/>)"), {{"rId9", 255, 255}}},
        {one_cell(R"(<xdr:ext cx="4294967295" cy="4294967295"/>)", "", ""), {{"", 255, 255}}},
    };
    for (const Case& c : cases) EXPECT_EQ(drawing_chart_anchors(drawing(c.anchor)), c.want) << c.anchor;

    // The largest 32-bit extent is some 5567 columns wide, far above the limit of 255. Rounding
    // adds half a column, 385714, before dividing, so the sum has to be held in more than 32 bits.
    EXPECT_EQ(one_cell_anchor_cols(4294967295u), 255u);
    EXPECT_EQ(one_cell_anchor_rows(4294967295u), 255u);
    EXPECT_EQ(one_cell_anchor_cols(4294581582u), 255u);  // 2^32 - 385714: would wrap to 0 in 32 bits
    EXPECT_EQ(one_cell_anchor_cols(1157142u), 2u);       // 1.5 columns round up
    EXPECT_EQ(one_cell_anchor_cols(1157141u), 1u);

    // Two-cell anchors come first, then one-cell anchors, whatever the document order.
    auto anchors = drawing_chart_anchors(drawing(one_cell(R"(<xdr:ext cx="4572000" cy="2743200"/>)") + two_cell("0", "0", "2", "2", "rId4") +
                                                 "<xdr:absoluteAnchor><c:chart r:id=\"rId5\"/></xdr:absoluteAnchor>"));
    // The absolute anchor also holds a chart, but rId5 is missing from the result: that anchor
    // kind is not read.
    EXPECT_EQ(anchors, (std::vector<ChartAnchor>{{"rId4", 2, 2}, {"rId9", 6, 16}}));
}

namespace {

// The title argument is the complete element, so an empty string removes it and does not merely
// blank it. The default splits the title into two runs, which a reader has to join. Extra markup
// goes behind the plot area, where the legend belongs.
std::string chart_part(std::string_view plot, std::string_view extra = "", std::string_view title = "<c:title><c:tx><c:rich><a:p><a:r><a:t>Sales</a:t></a:r><a:r><a:t> 2024</a:t></a:r></a:p></c:rich></c:tx></c:title>") {
    return "<c:chartSpace xmlns:c=\"c\" xmlns:a=\"a\"><c:chart>" + std::string(title) + "<c:plotArea>" + std::string(plot) +
           "</c:plotArea>" + std::string(extra) + "</c:chart></c:chartSpace>";
}

// An empty colour or category leaves its element out, but the name reference is written even when
// empty, so many cases contain an empty f element that must not disturb the block.
std::string ser(std::string_view name_ref, std::string_view cat, std::string_view val, std::string_view color = "") {
    std::string s = "<c:ser><c:idx val=\"0\"/><c:tx><c:strRef><c:f>" + std::string(name_ref) + "</c:f></c:strRef></c:tx>";
    if (!color.empty()) s += "<c:spPr><a:solidFill><a:srgbClr val=\"" + std::string(color) + "\"/></a:solidFill></c:spPr>";
    if (!cat.empty()) s += "<c:cat><c:numRef><c:f>" + std::string(cat) + "</c:f></c:numRef></c:cat>";
    s += "<c:val><c:numRef><c:f>" + std::string(val) + "</c:f><c:numCache><c:ptCount val=\"9\"/></c:numCache></c:numRef></c:val></c:ser>";
    return s;
}

// Only the category axis has a title, so a reader that mixes up the two axes fails on the value
// axis.
const std::string kAxes =
    "<c:catAx><c:axId val=\"1\"/><c:title><c:tx><c:rich><a:p><a:r><a:t>Month</a:t></a:r></a:p></c:rich></c:tx></c:title></c:catAx>"
    "<c:valAx><c:axId val=\"2\"/></c:valAx>";

}  // namespace

TEST(ParseChartXml, BarChartSummary) {
    // The references span A2:A10, B2:B10 and C2:C10, which makes columns 1 to 3 and last row 10,
    // with header row 1 just above the first data row. The single-cell name references do not
    // widen the data rows.
    std::string plot = "<c:barChart><c:barDir val=\"col\"/>" + ser("Sheet1!$B$1", "Sheet1!$A$2:$A$10", "Sheet1!$B$2:$B$10", "4f81bd") +
                       ser("Sheet1!$C$1", "Sheet1!$A$2:$A$10", "Sheet1!$C$2:$C$10") + "</c:barChart>" + kAxes;
    auto c = parse_chart_xml(chart_part(plot, "<c:legend><c:legendPos val=\"r\"/></c:legend>"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->kind, "bar");
    EXPECT_EQ(c->title, "Sales 2024");
    EXPECT_EQ(c->header_row, 1u);
    EXPECT_EQ(c->first_col, 1u);
    EXPECT_EQ(c->last_row, 10u);
    EXPECT_EQ(c->last_col, 3u);
    // The second series has no colour and gets no placeholder, so the list can be shorter than the
    // number of series and its positions need not match theirs.
    EXPECT_EQ(c->series_colors, (std::vector<std::string>{"4F81BD"}));
    EXPECT_EQ(c->x_axis_title, "Month");
    EXPECT_EQ(c->y_axis_title, std::nullopt);
    EXPECT_TRUE(c->has_legend);
    // A chart part says nothing about its place on the sheet, so 7 by 16 is the size
    // parse_chart_xml reports when it has no anchor to go by.
    EXPECT_EQ(c->width_cols, 7u);
    EXPECT_EQ(c->height_rows, 16u);
}

TEST(ParseChartXml, KindsBlocksAndTitles) {
    // Rejected cases set present to false and leave the rest at the defaults, which the loop never
    // looks at for them.
    struct Case {
        std::string chart;
        bool present;
        std::string kind = "";
        uint32_t header_row = 0, first_col = 0, last_row = 0, last_col = 0;
    };
    // The quoted sheet name contains an exclamation mark, so the cell part has to be split off at
    // the last one. One series may cover several columns: B5:D20 gives columns 2 to 4 and header
    // row 4.
    const std::string line_ser = ser("'a!b'!$B$4", "", "'a!b'!$B$5:$D$20");
    // The first column comes from the first range and is not the smallest one: E3:F7 followed by
    // A3:A7 still gives 5 to 6. The last column is not simply taken from the last range either, or
    // it would be 1 there. Ranges with different rows cannot form one block, so the chart is
    // dropped, while a reference with two colons is left out and the others still count: C2:C5
    // alone gives column 3.
    const Case cases[] = {
        {chart_part("<c:lineChart>" + line_ser + "</c:lineChart>"), true, "line", 4, 2, 20, 4},
        // Both kinds: line wins.
        {chart_part("<c:barChart>" + line_ser + "</c:barChart><c:lineChart/>"), true, "line", 4, 2, 20, 4},
        {chart_part("<c:pieChart>" + line_ser + "</c:pieChart>"), false},
        {chart_part("<c:areaChart>" + line_ser + "</c:areaChart>"), false},
        // Series over different rows.
        {chart_part("<c:barChart>" + ser("", "", "S!B2:B10") + ser("", "", "S!C2:C11") + "</c:barChart>"), false},
        // Only single cells.
        {chart_part("<c:barChart>" + ser("S!B1", "", "S!B2") + "</c:barChart>"), false},
        // No references at all.
        {chart_part("<c:barChart><c:ser><c:val><c:numLit/></c:val></c:ser></c:barChart>"), false},
        // Columns reversed: first column beyond the last.
        {chart_part("<c:barChart>" + ser("", "", "S!D3:B9") + "</c:barChart>"), false},
        // Header row: first row minus one, but 1 for rows 1 and 2; lower-case letters and blanks.
        {chart_part("<c:barChart>" + ser("", "", "S!b1:c7") + "</c:barChart>"), true, "bar", 1, 2, 7, 3},
        {chart_part("<c:barChart>" + ser("", "", " S!$E$3 : $F$7 ") + ser("", "", "S!A3:A7") + "</c:barChart>"), true, "bar", 2, 5, 7, 6},
        // Two colons are passed over.
        {chart_part("<c:barChart>" + ser("", "", "S!A1:A5:B5") + ser("", "", "S!C2:C5") + "</c:barChart>"), true, "bar", 1, 3, 5, 3},
    };
    for (const Case& c : cases) {
        auto got = parse_chart_xml(c.chart);
        // The ASSERT keeps the field checks from reading an empty result, and the case's markup is
        // printed because the table has no names.
        ASSERT_EQ(got.has_value(), c.present) << c.chart;
        if (!got) continue;
        EXPECT_EQ(got->kind, c.kind) << c.chart;
        EXPECT_EQ(got->header_row, c.header_row) << c.chart;
        EXPECT_EQ(got->first_col, c.first_col) << c.chart;
        EXPECT_EQ(got->last_row, c.last_row) << c.chart;
        EXPECT_EQ(got->last_col, c.last_col) << c.chart;
        EXPECT_FALSE(got->has_legend);
    }
}

TEST(ParseChartXml, TitlesAndColours) {
    // The series in the middle has no colour, which shows that leaving one out does not end the
    // collection early.
    const std::string plot = "<c:lineChart>" + ser("", "", "S!B2:B9", "ff0000") + ser("", "", "S!C2:C9") +
                             ser("", "", "S!D2:D9", "00Ff00") + "</c:lineChart>";
    // Here the value axis has the title and the category axis has none, the reverse of kAxes. The
    // ampersand checks that entities are decoded.
    const std::string axes =
        "<c:catAx><c:axId val=\"1\"/></c:catAx>"
        "<c:valAx><c:title><c:tx><c:rich><a:p><a:r><a:t>Units &amp; more</a:t></a:r></a:p></c:rich></c:tx></c:title></c:valAx>";

    // Colours in upper case, series without one left out.
    auto c = parse_chart_xml(chart_part(plot + axes));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->series_colors, (std::vector<std::string>{"FF0000", "00FF00"}));
    EXPECT_EQ(c->x_axis_title, std::nullopt);
    EXPECT_EQ(c->y_axis_title, "Units & more");

    // Without a title of its own the chart's title is empty; an axis title is not taken for it.
    c = parse_chart_xml(chart_part(plot + axes, "", ""));
    ASSERT_TRUE(c);
    // The axis title is still in the part, which is why the result is empty here while the next
    // case falls back to loose text: the fallback needs a part with no title element at all.
    EXPECT_EQ(c->title, "");
    EXPECT_EQ(c->y_axis_title, "Units & more");

    // No title element anywhere: the text of every t element of the chart.
    c = parse_chart_xml(chart_part(plot + "<c:dLbls><c:txPr><a:p><a:r><a:t>lbl</a:t></a:r></a:p></c:txPr></c:dLbls>", "", ""));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->title, "lbl");

    // An axis title element without text gives none; the legend is found by its prefixed name.
    c = parse_chart_xml(chart_part(plot + "<c:catAx><c:title/></c:catAx>", "<c:legend/>"));
    ASSERT_TRUE(c);
    // An empty title element counts as no title, not as an empty string.
    EXPECT_EQ(c->x_axis_title, std::nullopt);
    EXPECT_TRUE(c->has_legend);

    // Charts written in the default namespace: the legend and the title are found by local name,
    // and a text that merely contains ":legend" is no legend.
    c = parse_chart_xml(
        "<chartSpace xmlns=\"c\" xmlns:a=\"a\"><chart><title><tx><rich><a:p><a:r><a:t>T:legend</a:t></a:r></a:p></rich></tx></title>"
        "<plotArea><barChart><ser><val><numRef><f>'S'!$B$2:$B$5</f></numRef></val></ser></barChart></plotArea><legend><legendPos val=\"r\"/></legend></chart></chartSpace>");
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->has_legend);
    EXPECT_EQ(c->title, "T:legend");
    c = parse_chart_xml(
        "<chartSpace xmlns=\"c\" xmlns:a=\"a\"><chart><title><tx><rich><a:p><a:r><a:t>T:legend</a:t></a:r></a:p></rich></tx></title>"
        "<plotArea><barChart><ser><val><numRef><f>'S'!$B$2:$B$5</f></numRef></val></ser></barChart></plotArea></chart></chartSpace>");
    ASSERT_TRUE(c);
    // The two default-namespace parts differ just in the legend element, so this pair shows that
    // the element itself, and not the words in the title, decides.
    EXPECT_FALSE(c->has_legend);

    // Runs and fields both count, and the pieces are joined without a separator.
    EXPECT_EQ(chart_text("<a:p><a:r><a:t>x</a:t></a:r><a:fld><a:t>y</a:t></a:fld><c:v>not t</c:v></a:p>"), "xy");
    // Asking for an axis kind the chart does not have gives no title and is not an error.
    EXPECT_EQ(axis_title(chart_part(plot), "serAx"), std::nullopt);
}
