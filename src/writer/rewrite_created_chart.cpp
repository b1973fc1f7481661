// Charts created since the workbook was loaded: the new chart part, its relationships to the
// shared chart style parts, and the relationship and graphic-frame anchor that link it into an
// existing drawing.
#include "base/numtext.hpp"
#include "xml/spans.hpp"
#include "xml/text.hpp"
#include "writer/part_rewriters.hpp"
#include "xml/splice.hpp"

namespace korvane::writer {

using namespace reader::splice;

namespace {

// Both the chart part and its relationships part begin with this declaration, directly followed by
// the root element.
constexpr std::string_view kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
constexpr std::string_view kChartNs = "http://schemas.openxmlformats.org/drawingml/2006/chart";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPackageRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kChartRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart";
constexpr std::string_view kChartStyleRelType = "http://schemas.microsoft.com/office/2011/relationships/chartStyle";
constexpr std::string_view kChartColorsRelType =
    "http://schemas.microsoft.com/office/2011/relationships/chartColorStyle";

// Writes one complete series. The chart schema fixes the order of the children: index and order,
// name, shape properties, the type's own extras, then categories and values. Moving a block can
// make the part invalid.
void append_series(std::string& out, const std::string& type, uint64_t position, const std::optional<std::string>& title,
                   std::string_view categories, const std::vector<types::Variant>& category_cache,
                   std::string_view values, const std::vector<types::Variant>& value_cache) {
    out += "<c:ser><c:idx val=\"";
    append_uint(out, position);
    out += "\"/><c:order val=\"";
    append_uint(out, position);
    out += "\"/><c:tx><c:v>";
    // The name is written as literal text, not as a cell reference. The chart's first series is
    // always passed without a title and so takes the fixed text.
    if (title) reader::append_xml_escaped(out, *title);
    else out += "Series 1";
    out += "</c:v></c:tx>";
    if (type == "bar") {
        out += "<c:spPr><a:solidFill><a:schemeClr val=\"accent1\"/></a:solidFill><a:ln><a:noFill/></a:ln>"
               "<a:effectLst/></c:spPr><c:invertIfNegative val=\"0\"/>";
    } else {
        out += "<c:spPr><a:ln><a:prstDash val=\"solid\"/></a:ln></c:spPr>";
    }
    // Line series carry a marker; the area series of the chart schema has none.
    if (type == "line") out += "<c:marker><c:symbol val=\"none\"/></c:marker>";
    out += "<c:cat>";
    out += render_chart_reference(categories, category_cache, false);
    out += "</c:cat><c:val>";
    out += render_chart_reference(values, value_cache, true);
    out += "</c:val></c:ser>";
}

// The order is category axis first, then value axis, matching the ids given to the axis elements
// in render_created_chart_xml.
void append_axis_ids(std::string& out, uint64_t a, uint64_t b) {
    out += "<c:axId val=\"";
    append_uint(out, a);
    out += "\"/><c:axId val=\"";
    append_uint(out, b);
    out += "\"/>";
}

}  // namespace

std::string render_created_chart_xml(const CreatedChart& creation, uint64_t i) {
    const std::string& type = creation.chart_type;
    // Each chart takes two consecutive ids, and the step of two keeps the pairs of different
    // charts apart: i = 0 gives 10000 and 10001, i = 3 gives 10006 and 10007.
    const uint64_t a = 10000 + 2 * i, b = 10001 + 2 * i;
    std::string series;
    append_series(series, type, 0, std::nullopt, creation.categories, creation.category_cache, creation.values,
                  creation.value_cache);
    for (size_t k = 0; k < creation.series.size(); ++k) {
        const CreatedChartSeries& s = creation.series[k];
        // Position 0 belongs to the series held directly in `creation`, so the extra ones start at
        // 1: creation.series[0] is written with index and order 1.
        append_series(series, type, k + 1, s.title, s.categories, s.category_cache, s.values, s.value_cache);
    }
    std::string group;
    if (type == "bar") {
        // Gap width and overlap have to follow the series, and the axis ids come last, as the
        // schema orders a bar group.
        group = "<c:barChart><c:barDir val=\"col\"/><c:grouping val=\"clustered\"/><c:varyColors val=\"0\"/>" + series +
                "<c:gapWidth val=\"150\"/><c:overlap val=\"0\"/>";
        append_axis_ids(group, a, b);
        group += "</c:barChart>";
    } else if (type == "area") {
        group = "<c:areaChart><c:grouping val=\"standard\"/>" + series;
        append_axis_ids(group, a, b);
        group += "</c:areaChart>";
    } else if (type == "pie") {
        // A pie has no axes, so it carries no axis ids here and the axes block below is skipped as
        // well. The two must stay in step, since an id without its axis would dangle.
        group = "<c:pieChart>" + series + "</c:pieChart>";
    } else {
        // Any type other than bar, area or pie is drawn as a line chart. The marker in
        // append_series is tied to the exact name "line", though, so another name gets the line
        // group without it.
        group = "<c:lineChart><c:grouping val=\"standard\"/><c:varyColors val=\"0\"/>" + series;
        append_axis_ids(group, a, b);
        group += "</c:lineChart>";
    }
    std::string axes;
    if (type != "pie") {
        const std::string sa = with_number("", a, ""), sb = with_number("", b, "");
        // Each axis names the other as the one it crosses: the category axis has id a and crosses
        // b, the value axis has id b and crosses a. For i = 0 that is 10000 crossing 10001 and the
        // reverse.
        axes = "<c:catAx><c:axId val=\"" + sa +
               "\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling><c:delete val=\"0\"/><c:axPos val=\"b\"/>"
               "<c:tickLblPos val=\"nextTo\"/><c:crossAx val=\"" + sb +
               "\"/><c:crosses val=\"autoZero\"/></c:catAx><c:valAx><c:axId val=\"" + sb +
               "\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling><c:delete val=\"0\"/><c:axPos val=\"l\"/>"
               "<c:tickLblPos val=\"nextTo\"/><c:crossAx val=\"" + sa + "\"/><c:crosses val=\"autoZero\"/></c:valAx>";
    }
    std::string out(kXmlDecl);
    out += "<c:chartSpace xmlns:c=\"";
    out += kChartNs;
    out += "\" xmlns:a=\"";
    out += kMainNs;
    out += "\" xmlns:r=\"";
    out += kRelNs;
    out += "\"><c:chart>";
    // The title has to come before the plot area, which is also where rewrite_chart_title looks
    // for it later. Without a title no element is written.
    if (creation.title) out += render_chart_title_element(*creation.title);
    out += "<c:plotArea><c:layout/>";
    out += group;
    out += axes;
    // Cells in hidden rows or columns are not plotted, and blank cells leave a gap instead of
    // counting as zero.
    out += "</c:plotArea><c:plotVisOnly val=\"1\"/><c:dispBlanksAs val=\"gap\"/></c:chart></c:chartSpace>";
    return out;
}

// Takes no chart index because the result is the same for each created chart: all of them point at
// the same style and colour parts, by names relative to the chart part's folder.
std::string render_created_chart_relationships() {
    std::string out(kXmlDecl);
    out += "<Relationships xmlns=\"";
    out += kPackageRelNs;
    out += "\"><Relationship Id=\"rId1\" Type=\"";
    out += kChartStyleRelType;
    out += "\" Target=\"style1.xml\"/><Relationship Id=\"rId2\" Type=\"";
    out += kChartColorsRelType;
    out += "\" Target=\"colors1.xml\"/></Relationships>";
    return out;
}

Result<std::string> append_created_chart_relationship(std::string_view drawing_rels_text, std::string_view id,
                                                      std::string_view chart_part) {
    // Ids must be unique within a relationships part, so a clash is refused instead of being
    // renumbered; the caller has to pick a free id.
    for (const std::string& existing : reader::relationship_ids(drawing_rels_text))
        if (existing == id) return fail("drawing relationship id already exists: " + std::string(id));
    std::string_view target = chart_part;
    if (target.starts_with("xl/")) target.remove_prefix(3);
    if (drawing_rels_text.find("Target=\"../" + std::string(target) + "\"") != npos)
        return fail("drawing relationship target already exists: " + std::string(chart_part));
    // The new entry goes just before the last closing tag, behind the existing ones. A root
    // written as a single self-closing tag has no such place and is reported as an error.
    size_t at = drawing_rels_text.rfind("</Relationships>");
    if (at == npos) return fail("drawing relationships are missing </Relationships>");
    std::string rel = "<Relationship Id=\"";
    reader::append_xml_escaped(rel, id);
    rel += "\" Type=\"";
    rel += kChartRelType;
    rel += "\" Target=\"../";
    reader::append_xml_escaped(rel, target);
    rel += "\"/>";
    return replace_range(drawing_rels_text, at, at, rel);
}

// Adds the anchor that shows the chart on the sheet. `id` must be the one passed to
// append_created_chart_relationship for the same drawing, since the frame reaches the chart part
// only through that relationship.
Result<std::string> append_created_chart_to_drawing(std::string_view drawing_text, std::string_view id,
                                                    std::string_view chart_part, const CreatedChart& creation,
                                                    uint64_t i) {
    size_t at = drawing_text.rfind("</xdr:wsDr>");
    if (at == npos) return fail("drawing part is missing </xdr:wsDr>");
    // Zero offsets put each corner exactly on a cell's top left edge. The schema wants column,
    // column offset, row, row offset in this order.
    auto marker = [](std::string& out, uint64_t col, uint64_t row) {
        out += "<xdr:col>";
        append_uint(out, col);
        out += "</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>";
        append_uint(out, row);
        out += "</xdr:row><xdr:rowOff>0</xdr:rowOff>";
    };
    // Turns a 1-based position into the 0-based one used by anchors. Zero is kept at zero, as
    // subtracting from it would wrap to 4294967295.
    auto minus_one = [](uint32_t v) -> uint64_t { return v == 0 ? 0 : v - 1; };
    std::string anchor = "<xdr:twoCellAnchor><xdr:from>";
    marker(anchor, minus_one(creation.from_col), minus_one(creation.from_row));
    anchor += "</xdr:from><xdr:to>";
    // The end position is not reduced, because the frame stops at the near edge of the cell named
    // here. With from_col 2 and to_col 5 the anchor runs from 1 to 5, which covers the 1-based
    // columns 2 to 5 in full.
    marker(anchor, creation.to_col, creation.to_row);
    anchor += "</xdr:to><xdr:graphicFrame macro=\"\"><xdr:nvGraphicFramePr><xdr:cNvPr id=\"";
    // Gives created charts distinct shape ids within a drawing: i = 2 yields 10002. The axis ids
    // use similar numbers, but they live in the chart part and do not collide with these.
    append_uint(anchor, 10000 + i);
    anchor += "\" name=\"";
    reader::append_xml_escaped(anchor, "korvane chart " + std::string(chart_part));
    anchor += "\"/><xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr><xdr:xfrm/><a:graphic xmlns:a=\"";
    anchor += kMainNs;
    // The chart namespace serves here as the uri that tells a reader what kind of content the
    // frame holds, and again below as the binding of the c prefix.
    anchor += "\"><a:graphicData uri=\"";
    anchor += kChartNs;
    anchor += "\"><c:chart xmlns:c=\"";
    anchor += kChartNs;
    anchor += "\" xmlns:r=\"";
    anchor += kRelNs;
    anchor += "\" r:id=\"";
    reader::append_xml_escaped(anchor, id);
    anchor += "\"/></a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:twoCellAnchor>";
    return replace_range(drawing_text, at, at, anchor);
}

}  // namespace korvane::writer
