// Queued chart, drawing-shape and pivot-cache edits and created charts: order of checks,
// limits on both sides, stored values, replacement versus accumulation.
#include <gtest/gtest.h>

#include <cmath>

#include "model/workbook.hpp"

using namespace korvane;
using namespace korvane::model;
using types::Variant;

namespace {

// Only the path string is set and no file is opened. A path ending in .xlsx is enough for the
// setters to get past their source check, so the book need not exist on disk.
Workbook loaded() {
    Workbook wb;
    wb.source_path = "/tmp/book.xlsx";
    return wb;
}

// Success and failure both become plain text, so one EXPECT_EQ against either "<ok>" or the exact
// message covers both outcomes and prints the real message on a mismatch.
std::string err(const Status& s) { return s ? std::string("<ok>") : s.error().text(); }
// Overload for calls that return a value, such as add_chart. The value is dropped here, so tests
// that need it dereference the result themselves.
template <class T>
std::string err(const Result<T>& s) { return s ? std::string("<ok>") : s.error().text(); }

// Well-formed part paths for cases where the path is not under test. The setters accept them
// without any such part having been loaded.
const std::string kC = "xl/charts/chart1.xml";
const std::string kD = "xl/drawings/drawing1.xml";
const std::string kP = "xl/pivotCache/pivotCacheDefinition1.xml";

}  // namespace

TEST(ChartEdits, SourceCheckComesFirstAndOdsIsRefused) {
    // Two refused sources: no path at all, and an ODS path in upper case, which shows that the
    // extension is matched without regard to case.
    for (std::optional<std::string> src : {std::optional<std::string>{}, std::optional<std::string>{"/tmp/a.ODS"}}) {
        Workbook wb;
        wb.source_path = src;
        // The part path "bad" is invalid too, as are the marker size of 1 and the all-zero anchor
        // below. Getting the source message anyway proves that this check runs before the argument
        // checks.
        EXPECT_EQ(err(set_chart_title(wb, "bad", "t")), "chart title edits require a loaded XLSX/XLSM workbook");
        EXPECT_EQ(err(set_chart_series_marker_size(wb, "bad", 0, 1)),
                  "chart series marker edits require a loaded XLSX/XLSM workbook");
        EXPECT_EQ(err(set_drawing_anchor(wb, "bad", 0, 0, 0, 0, 0)),
                  "drawing anchor edits require a loaded XLSX/XLSM workbook");
        EXPECT_EQ(err(set_drawing_shape_hidden(wb, kD, 0, true)),
                  "drawing shape edits require a loaded XLSX/XLSM workbook");
        EXPECT_EQ(err(set_pivot_worksheet_source(wb, kP, std::nullopt, std::nullopt)),
                  "Pivot source edits require a loaded XLSX/XLSM workbook");
        EXPECT_EQ(err(set_pivot_cache_refresh_on_load(wb, kP, true)),
                  "Pivot cache edits require a loaded XLSX/XLSM workbook");
        EXPECT_EQ(err(add_chart(wb, kD, "line", "S!A1", "S!B1", std::nullopt)),
                  "chart creation requires a loaded XLSX/XLSM workbook");
        // A refused call must leave the edit record equal to a default one, with no empty map
        // entry created for the part.
        EXPECT_EQ(wb.chart_edits, ChartEdits{});
        EXPECT_TRUE(wb.chart_creations.empty());
    }
}

TEST(ChartEdits, PartPathsAndTextLimits) {
    Workbook wb = loaded();
    struct Case { std::string part; bool ok; };
    // The prefix and the suffix are matched exactly, case included, and nothing is required
    // between them: "xl/charts/.xml" passes while "XL/charts/c.xml" and "c.XML" fail.
    for (const Case& c : {Case{"xl/charts/.xml", true}, Case{"XL/charts/c.xml", false},
                          Case{"xl/charts/c.XML", false}, Case{"xl/chartsheets/c.xml", false}})
        EXPECT_EQ(err(set_chart_legend_overlay(wb, c.part, true)),
                  c.ok ? "<ok>" : "chart_part must be an xl/charts/*.xml path") << c.part;

    // The euro sign takes 3 bytes in UTF-8, so 5462 of them make 16386 bytes. That is over the
    // 16384 limit although the character count is far below it, which shows that bytes are
    // counted.
    std::string euro;
    for (int i = 0; i < 5462; ++i) euro += "\xE2\x82\xAC";
    struct TCase { std::string text; std::string error; };
    // The third title breaks both rules, being 16385 bytes with a tab, and reports its length, so
    // length is checked first. C2 85 is the control character U+0085 and is refused, while C2 A0
    // is the no-break space U+00A0 and passes, so controls beyond ASCII count as well. The
    // literals are split before "b" because a hex escape would otherwise take it in as another
    // digit.
    TCase titles[] = {
        {"", "<ok>"},
        {std::string(16384, 'a'), "<ok>"},
        {std::string(16384, 'a') + "\t", "chart title must be at most 16384 bytes"},
        {euro, "chart title must be at most 16384 bytes"},
        {"a\tb", "chart title contains a control character"},
        {"a\xC2\x85" "b", "chart title contains a control character"},
        {"a\xC2\xA0" "b", "<ok>"},
    };
    // The rows share one workbook and run in order, so the last accepted title is the one left for
    // the check below.
    for (const auto& c : titles) EXPECT_EQ(err(set_chart_title(wb, kC, c.text)), c.error) << c.text.size();
    EXPECT_EQ(wb.chart_edits.chart_title_edits.at(kC).text, "a\xC2\xA0" "b");  // the second title replaced the first
    // An empty axis title is accepted, just like an empty chart title. The refused call for axis 2
    // must add no entry, which is why one axis remains in the map.
    EXPECT_EQ(err(set_chart_axis_title(wb, kC, 1, "")), "<ok>");
    EXPECT_EQ(err(set_chart_axis_title(wb, kC, 2, "x\n")),
              "chart axis title must be at most 16KiB and contain no control characters");
    EXPECT_EQ(wb.chart_edits.chart_axis_title_edits.at(kC).size(), 1u);

    // Range tests sit on both sides of the limit: 0 and 49 fall just outside the style range and
    // 48 is its last valid value. Marker sizes follow the same pattern with 1, 73 and 72.
    EXPECT_EQ(err(set_chart_style(wb, kC, 0)), "chart style must be in the range 1..=48");
    EXPECT_EQ(err(set_chart_style(wb, kC, 49)), "chart style must be in the range 1..=48");
    EXPECT_EQ(err(set_chart_style(wb, kC, 48)), "<ok>");
    EXPECT_EQ(err(set_chart_series_marker_size(wb, kC, 0, 1)), "chart marker size must be in the range 2..=72");
    EXPECT_EQ(err(set_chart_series_marker_size(wb, kC, 0, 73)), "chart marker size must be in the range 2..=72");
    EXPECT_EQ(err(set_chart_series_marker_size(wb, kC, 0, 72)), "<ok>");
    // Legend positions and marker symbols are compared exactly, without trimming or case folding.
    // This differs from the data-label position, which is trimmed, and from the line dash, which
    // is also matched in any case.
    EXPECT_EQ(err(set_chart_legend_position(wb, kC, "R")), "chart legend position must be one of b, tr, r, l, t");
    EXPECT_EQ(err(set_chart_legend_position(wb, kC, " r")), "chart legend position must be one of b, tr, r, l, t");
    EXPECT_EQ(err(set_chart_series_marker_symbol(wb, kC, 0, "Circle")),
              "chart marker symbol is not a supported DrawingML value");
    EXPECT_EQ(err(set_chart_series_marker_symbol(wb, kC, 0, "x")), "<ok>");
}

TEST(ChartEdits, SeriesFieldsReplaceOrAccumulate) {
    Workbook wb = loaded();
    using OS = std::optional<std::string>;
    EXPECT_EQ(err(set_chart_series_formulas(wb, kC, 0, std::nullopt, std::nullopt)),
              "at least one chart series formula is required");
    // Both formulas are bad here and in the next call, and the categories message wins each time.
    // Categories are therefore checked completely, length and then control characters, before
    // values are looked at.
    EXPECT_EQ(err(set_chart_series_formulas(wb, kC, 0, OS{""}, OS{"\t"})), "chart categories formula must be 1..=16384 bytes");
    EXPECT_EQ(err(set_chart_series_formulas(wb, kC, 0, OS{"a\tb"}, OS{""})),
              "chart categories formula contains a control character");
    EXPECT_EQ(err(set_chart_series_formulas(wb, kC, 0, OS{"S!A1"}, OS{""})), "chart values formula must be 1..=16384 bytes");
    EXPECT_TRUE(wb.chart_edits.chart_series_edits.empty());  // refusals create nothing
    // The two formulas are written as a pair: the second call passes no categories and so clears
    // "S!A1:A3" instead of keeping it. A caller that wants both must pass both in one call.
    ASSERT_TRUE(set_chart_series_formulas(wb, kC, 0, OS{"S!A1:A3"}, std::nullopt));
    ASSERT_TRUE(set_chart_series_formulas(wb, kC, 0, std::nullopt, OS{"S!B1:B3"}));
    // The smooth flag goes into the same series record without disturbing the formulas, so
    // separate setters add up while a repeated setter overwrites its own fields.
    ASSERT_TRUE(set_chart_series_smooth(wb, kC, 0, true));
    // The reference is taken after the calls that fill the record, and at() fails the test if the
    // part or the series index is missing.
    const auto& rec = wb.chart_edits.chart_series_edits.at(kC).at(0);
    EXPECT_EQ(rec.categories_formula, std::nullopt);
    EXPECT_EQ(rec.values_formula, OS{"S!B1:B3"});
    EXPECT_EQ(rec.smooth, true);
    EXPECT_EQ(rec.marker_size, std::nullopt);
    EXPECT_EQ(err(set_chart_series_name_formula(wb, kC, 0, "")), "chart series name formula must be 1..=16384 bytes");

    // Each data-label setter fills one field of a single record for the chart, so all four values
    // must be present together afterwards.
    ASSERT_TRUE(set_chart_data_labels_flag(wb, kC, "show_value", true));
    // Position and number format are trimmed before they are stored. The separator is kept as
    // given, because its trailing space is part of what is shown between label parts.
    ASSERT_TRUE(set_chart_data_labels_position(wb, kC, "  ctr "));
    ASSERT_TRUE(set_chart_data_labels_number_format(wb, kC, " 0.00 "));
    ASSERT_TRUE(set_chart_data_labels_separator(wb, kC, ", "));
    const auto& labels = wb.chart_edits.chart_data_labels_edits.at(kC);
    EXPECT_EQ(labels.show_value, true);
    EXPECT_EQ(labels.position, OS{"ctr"});
    EXPECT_EQ(labels.number_format, OS{"0.00"});
    EXPECT_EQ(labels.separator, OS{", "});
    const std::string pos_msg = "chart data-label position must be one of bestFit, b, ctr, inBase, inEnd, l, outEnd, r, t";
    // Trimming does not fold case, so "CTR" is refused. A blank string trims to nothing, which is
    // not in the list, and gets the same message.
    EXPECT_EQ(err(set_chart_data_labels_position(wb, kC, "CTR")), pos_msg);
    EXPECT_EQ(err(set_chart_data_labels_position(wb, kC, "   ")), pos_msg);
    EXPECT_EQ(err(set_chart_data_labels_separator(wb, kC, "")),
              "chart data-label separator must be 1..=1024 bytes without control characters");
}

TEST(ChartEdits, CacheAndColourRules) {
    Workbook wb = loaded();
    using V = std::vector<std::string>;
    using OV = std::optional<V>;
    struct Case { OV cats; OV vals; std::string error; };
    // A cache holds at most 16384 points, so 16385 is one too many. Value points must parse as a
    // whole to a finite number: "inf" is not finite, "1e400" overflows a double, and a comma, a
    // leading space or an empty string is refused, while "5." and ".5" pass. Category points are
    // free text, so an empty one is fine.
    Case cases[] = {
        {std::nullopt, std::nullopt, "at least one chart series cache is required"},
        {V(16385, "a"), std::nullopt, "chart category cache has too many points"},
        {std::nullopt, V(16385, "1"), "chart value cache has too many points"},
        {V{"ok", "a\tb"}, V{"1"}, "chart category cache contains an invalid point"},
        {V{"ok"}, V{std::string(16385, '1')}, "chart value cache contains an invalid point"},
        {std::nullopt, V{"1", "inf"}, "chart value cache points must be finite numbers"},
        {std::nullopt, V{"1,5"}, "chart value cache points must be finite numbers"},
        {std::nullopt, V{" 1"}, "chart value cache points must be finite numbers"},
        {std::nullopt, V{"1e400"}, "chart value cache points must be finite numbers"},
        {std::nullopt, V{""}, "chart value cache points must be finite numbers"},
        {std::nullopt, V{"1", "2.5", "-1e3", "5.", ".5"}, "<ok>"},
        {V{"a", ""}, std::nullopt, "<ok>"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(set_chart_series_cache(wb, kC, 3, c.cats, c.vals)), c.error);
    // The last two rows both succeed. The first of them stores five values, then the second passes
    // categories only, so the empty value cache proves that the pair is replaced as a whole.
    const auto& rec = wb.chart_edits.chart_series_edits.at(kC).at(3);
    EXPECT_EQ(rec.category_cache, (OV{V{"a", ""}}));
    EXPECT_EQ(rec.value_cache, std::nullopt);

    struct Col { std::string in; std::optional<std::string> rgb; std::optional<std::string> argb; };
    // One leading "#" is removed, so "##123456" still has seven characters and fails. The RGB form
    // takes six digits and upper-cases them. The ARGB form upper-cases eight digits, but for six
    // it puts "FF" in front and leaves their case alone: "#1a2b3c" becomes "FF1a2b3c".
    Col cols[] = {
        {"#1a2b3c", "1A2B3C", "FF1a2b3c"}, {"80abcdef", std::nullopt, "80ABCDEF"}, {"#00ff00", "00FF00", "FF00ff00"},
        {"1234567", std::nullopt, std::nullopt}, {"12345", std::nullopt, std::nullopt},
        {"##123456", std::nullopt, std::nullopt}, {"12345g", std::nullopt, std::nullopt},
    };
    for (const auto& c : cols) {
        EXPECT_EQ(rgb_hex_color(c.in), c.rgb) << c.in;
        EXPECT_EQ(argb_hex_color(c.in), c.argb) << c.in;
    }
    EXPECT_EQ(err(set_chart_series_line_color(wb, kC, 0, "#12345")),
              "chart series line color must be a 6-digit RGB hex string");
    ASSERT_TRUE(set_chart_series_fill_color(wb, kC, 0, "#1a2b3c"));
    EXPECT_EQ(wb.chart_edits.chart_series_fill_colors.at(kC).at(0), "1A2B3C");
}

TEST(DrawingEdits, ChecksAndStoredValues) {
    Workbook wb = loaded();
    const std::string path_msg = "drawing_part must be an xl/drawings/*.xml path";
    // A prefix and suffix match is not enough for drawings: the path through the _rels subfolder
    // ends in .xml and is still refused.
    EXPECT_EQ(err(set_drawing_shape_hidden(wb, "xl/drawings/_rels/drawing1.xml", 0, true)), path_msg);
    EXPECT_EQ(err(set_drawing_shape_hidden(wb, "xl/drawings/drawing1.xml.rels", 0, true)), path_msg);
    // The column also runs backwards here, from 2 to 1, yet the zero row is reported, so the
    // non-zero check comes before the order check. Equal start and end cells, as in 3,3 to 3,3,
    // are allowed.
    EXPECT_EQ(err(set_drawing_anchor(wb, kD, 0, 0, 2, 1, 1)), "drawing anchor cells must be 1-based and non-zero");
    EXPECT_EQ(err(set_drawing_anchor(wb, kD, 0, 3, 1, 2, 1)), "drawing anchor end cell must not precede start cell");
    EXPECT_EQ(err(set_drawing_anchor(wb, kD, 0, 3, 3, 3, 3)), "<ok>");
    EXPECT_EQ(err(set_drawing_shape_name(wb, kD, 0, "")),
              "drawing shape name must be 1..=16KiB and contain no control characters");
    // The three setters share one signature, so a pointer can loop over them. Unlike the shape
    // name above, these texts may be empty.
    for (auto* f : {&set_drawing_shape_description, &set_drawing_shape_title, &set_drawing_shape_text})
        EXPECT_EQ(err(f(wb, kD, 0, "")), "<ok>");
    struct Rot { int64_t deg; bool ok; };
    for (const Rot& r : {Rot{0, true}, Rot{359, true}, Rot{360, false}, Rot{-1, false}})
        EXPECT_EQ(err(set_drawing_shape_rotation(wb, kD, 0, r.deg)),
                  r.ok ? "<ok>" : "drawing shape rotation must be an integer in 0..=359 degrees");
    struct W { double w; bool ok; };
    // Both ends of the range are valid, so a width of 0 passes. NaN needs its own row because
    // every ordered comparison with it is false, and a plain range test could let it through.
    for (const W& w : {W{0, true}, W{1584, true}, W{1584.5, false}, W{-0.5, false}, W{NAN, false}, W{INFINITY, false}})
        EXPECT_EQ(err(set_drawing_shape_line_width(wb, kD, 0, w.w)),
                  w.ok ? "<ok>" : "drawing shape line width must be finite and in 0..=1584 points");
    // Shape colours are stored in the ARGB form, unlike the chart series fill, which is stored as
    // RGB. The six digits gain "FF" and keep their lower case.
    ASSERT_TRUE(set_drawing_shape_fill(wb, kD, 0, "#00ff00"));
    EXPECT_EQ(wb.drawing_edits.drawing_shape_fills.at(kD).at(0), "FF00ff00");
    EXPECT_EQ(err(set_drawing_shape_line_color(wb, kD, 0, "1234567")),
              "drawing shape line color must be a 6-digit RGB or 8-digit ARGB hex string");
    // The input is trimmed and matched in any case, but the stored value is the list's own
    // spelling, "lgDash". XML values are case-sensitive, so storing the caller's text would change
    // the meaning. Geometry names are normalised the same way.
    ASSERT_TRUE(set_drawing_shape_line_dash(wb, kD, 0, " LGDASH "));
    EXPECT_EQ(wb.drawing_edits.drawing_shape_line_dashes.at(kD).at(0), "lgDash");
    ASSERT_TRUE(set_drawing_shape_geometry(wb, kD, 0, "RECT"));
    EXPECT_EQ(wb.drawing_edits.drawing_shape_geometries.at(kD).at(0), "rect");
    for (std::string bad : {"straightConnector1", "rightTriangle", "whisker"})
        EXPECT_EQ(err(set_drawing_shape_geometry(wb, kD, 0, bad)), "drawing shape geometry is not a supported preset");
    // Pins the size of the preset list, so adding or dropping an entry by accident fails here even
    // if no other test uses that name.
    EXPECT_EQ(preset_geometries().size(), 150u);

    EXPECT_EQ(err(set_drawing_shape_flip(wb, kD, 0, std::nullopt, std::nullopt)),
              "at least one drawing shape flip value is required");
    // A flip edit replaces the whole pair: the second call sets only the first value, and the true
    // stored by the call before it is gone.
    ASSERT_TRUE(set_drawing_shape_flip(wb, kD, 0, std::nullopt, true));
    ASSERT_TRUE(set_drawing_shape_flip(wb, kD, 0, false, std::nullopt));
    EXPECT_EQ(wb.drawing_edits.drawing_shape_flips.at(kD).at(0), (DrawingFlip{false, std::nullopt}));
    // Text runs are keyed by run as well as by shape, so two runs of shape 0 are kept side by
    // side.
    ASSERT_TRUE(set_drawing_shape_text_run(wb, kD, 0, 1, "one"));
    ASSERT_TRUE(set_drawing_shape_text_run(wb, kD, 0, 2, "two"));
    EXPECT_EQ(wb.drawing_edits.drawing_shape_text_runs.at(kD).size(), 2u);
}

TEST(PivotEdits, SourceChecksAndRecordReplacement) {
    Workbook wb = loaded();
    std::string ascii31(31, 'a'), cjk16;
    for (int i = 0; i < 16; ++i) cjk16 += "\xE6\xBC\xA2";
    // The sheets must exist before the cases run, because a source sheet is looked up in the
    // workbook as well as checked for length.
    ASSERT_TRUE(wb.add_sheet(ascii31, std::nullopt));
    ASSERT_TRUE(wb.add_sheet(cjk16, std::nullopt));
    using OS = std::optional<std::string>;
    const std::string len_msg = "Pivot worksheet source sheet must be 1..=31 bytes";
    struct Case { OS sheet; OS ref; std::string error; };
    // A blank name counts as empty, but " Sheet1" is looked up with its space and not found.
    // "Nope" comes with the broken ref "A1:" and reports the sheet, so the sheet is checked before
    // the ref. A whole-column ref such as "A:D" is refused. "SHEET1" finds Sheet1 because the
    // lookup ignores case.
    Case cases[] = {
        {OS{ascii31}, std::nullopt, "<ok>"},
        {OS{std::string(32, 'a')}, std::nullopt, len_msg},
        {OS{cjk16}, std::nullopt, "<ok>"},  // 16 characters (48 bytes) name a real sheet
        {OS{"   "}, std::nullopt, len_msg},
        {OS{"a\tb"}, std::nullopt, "Pivot worksheet source sheet contains a control character"},
        {OS{" Sheet1"}, std::nullopt, "Pivot worksheet source sheet ' Sheet1' not found"},
        {OS{"Nope"}, OS{"A1:"}, "Pivot worksheet source sheet 'Nope' not found"},
        {std::nullopt, std::nullopt, "at least one Pivot worksheet source field is required"},
        {std::nullopt, OS{""}, "Pivot worksheet source ref must be a valid A1 range"},
        {std::nullopt, OS{"A1:\tD2"}, "Pivot worksheet source ref must be a valid A1 range"},
        {std::nullopt, OS{"A:D"}, "Pivot worksheet source ref must be a valid A1 range"},
        {OS{"SHEET1"}, OS{"A1:D20"}, "<ok>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(err(set_pivot_worksheet_source(wb, kP, c.sheet, c.ref)), c.error) << c.sheet.value_or("-");
    // The last accepted row is the record that remains. The sheet name is stored as typed,
    // "SHEET1", not in the workbook's spelling.
    EXPECT_EQ(wb.pivot_cache_edits.at(kP), (PivotWorksheetSourceEdit{OS{"SHEET1"}, OS{"A1:D20"}, {}, std::nullopt}));
    // Captions collect by field index within one record. Index 2 is overwritten by its second
    // call, index 3 is added at exactly the length limit, and the refused index 4 adds nothing,
    // which leaves two entries.
    ASSERT_TRUE(set_pivot_cache_field_caption(wb, kP, 2, "a"));
    ASSERT_TRUE(set_pivot_cache_field_caption(wb, kP, 2, "b"));
    ASSERT_TRUE(set_pivot_cache_field_caption(wb, kP, 3, std::string(16384, 'c')));
    EXPECT_EQ(err(set_pivot_cache_field_caption(wb, kP, 4, "")),
              "Pivot cache field caption must be 1..=16KiB and contain no control characters");
    EXPECT_EQ(wb.pivot_cache_edits.at(kP).field_captions.at(2), "b");
    EXPECT_EQ(wb.pivot_cache_edits.at(kP).field_captions.size(), 2u);
    // Giving only a ref is enough to lose the captions, so callers must set the source first and
    // the captions after it.
    ASSERT_TRUE(set_pivot_worksheet_source(wb, kP, std::nullopt, OS{"B2"}));
    EXPECT_TRUE(wb.pivot_cache_edits.at(kP).field_captions.empty());  // a source edit replaces the record
}

TEST(ChartCreation, ChecksNumbersAndCaches) {
    Workbook wb = loaded();
    // The arguments are row, then column: A1 is 1, B1 is 2 and B3 is "x". The other cells stay
    // unset so that the caches below also cover blanks.
    ASSERT_TRUE(wb.set_cell_value_on_sheet("sheet1", 1, 1, Variant::integer(1)));
    ASSERT_TRUE(wb.set_cell_value_on_sheet("sheet1", 1, 2, Variant::integer(2)));
    ASSERT_TRUE(wb.set_cell_value_on_sheet("sheet1", 3, 2, Variant::str("x")));
    using OS = std::optional<std::string>;
    struct Case { std::string drawing, type; uint32_t fr, fc, tr, tc; OS title; std::string error; };
    // The rows follow the order of the checks: path, type, anchor, span, title. "column" has a
    // zero start row too but reports its type. Rows 1 to 1001 span 1000 and pass, which lets the
    // empty title be reached, while 1002 is one too far. The type is matched in any case but not
    // trimmed, so "BAR" passes and "pie " does not.
    Case cases[] = {
        {"xl/charts/d.xml", "line", 1, 1, 15, 8, std::nullopt, "drawing_part must be an xl/drawings/*.xml path"},
        {kD, "column", 0, 1, 15, 8, std::nullopt, "chart_type must be line, bar, area, or pie"},
        {kD, "pie ", 1, 1, 15, 8, std::nullopt, "chart_type must be line, bar, area, or pie"},
        {kD, "bar", 0, 1, 15, 8, std::nullopt, "chart anchor must be positive and ordered"},
        {kD, "bar", 1, 5, 15, 4, std::nullopt, "chart anchor must be positive and ordered"},
        {kD, "bar", 1, 1, 1002, 8, std::nullopt, "chart anchor span is too large"},
        {kD, "bar", 1, 1, 1001, 8, OS{""}, "chart title must be 1..=16384 bytes without control characters"},
        {kD, "BAR", 1, 1, 1001, 8, std::nullopt, "<ok>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(err(add_chart(wb, c.drawing, c.type, "Sheet1!$B$3:$A$1", "'Sheet1'!A2", c.title, c.fr, c.fc, c.tr, c.tc)),
                  c.error);
    // Only the final row succeeded, so a single entry shows that refused calls append nothing.
    ASSERT_EQ(wb.chart_creations.size(), 1u);
    const auto& first = wb.chart_creations[0];
    EXPECT_EQ(first.chart_type, "bar");
    // A reversed reference reads row by row: A1, B1, A2, B2, A3, B3.
    std::vector<Variant> want{Variant::integer(1), Variant::integer(2), Variant(), Variant(), Variant(), Variant::str("x")};
    EXPECT_EQ(first.category_cache, want);
    // A2 was never set, yet it yields one empty value. Blank cells keep their place, so positions
    // in the cache still match cells in the range.
    EXPECT_EQ(first.value_cache, std::vector<Variant>{Variant()});
    // An unknown sheet, a reference without a sheet name and an oversized range give an empty list
    // rather than an error. The 16384-cell range is the largest one read.
    EXPECT_TRUE(chart_cache_values(wb, "Nope!A1:B2").empty());
    EXPECT_TRUE(chart_cache_values(wb, "A1:B2").empty());
    EXPECT_TRUE(chart_cache_values(wb, "Sheet1!A1:A16385").empty());  // larger than a cache: not read
    EXPECT_EQ(chart_cache_values(wb, "'Sheet1'!A1:A16384").size(), 16384u);

    // With a base of 0, the second creation gets number 2. The omitted anchor arguments fall back
    // to defaults that pass the anchor checks.
    EXPECT_EQ(*add_chart(wb, kD, "pie", "Sheet1!A1", "Sheet1!B1", std::nullopt), "xl/charts/chart-new-2.xml");
    struct S { std::string part, cats; OS title; std::string error; };
    // The number is parsed out of the path and the text is not compared, so "+2" and "02" both
    // reach the second chart. These two accepted rows each add a series to it, which the count
    // below depends on.
    S series[] = {
        {"xl/charts/chart1.xml", "S!A1", std::nullopt, "chart_part must be an xl/charts/chart-new-N.xml path"},
        {"xl/charts/chart-new-0.xml", "S!A1", std::nullopt, "chart_part creation index must be positive"},
        {"xl/charts/chart-new-3.xml", "S!A1", std::nullopt, "created chart does not exist: xl/charts/chart-new-3.xml"},
        {"xl/charts/chart-new-2.xml", "", std::nullopt, "created chart series formulas must not be empty"},
        {"xl/charts/chart-new-2.xml", "a\tb", std::nullopt, "created chart series formulas contain a control character"},
        {"xl/charts/chart-new-2.xml", "S!A1", OS{""}, "created chart series title is invalid"},
        {"xl/charts/chart-new-+2.xml", "S!A1", std::nullopt, "<ok>"},
        {"xl/charts/chart-new-02.xml", "S!A1", std::nullopt, "<ok>"},
    };
    for (const auto& s : series) EXPECT_EQ(err(add_chart_series(wb, s.part, s.cats, "S!B1", s.title)), s.error) << s.part;
    // The loop adds 62 series to the 2 already added, making 64. The chart's own first series is
    // held outside this vector, so the total is 65 and the next call is refused.
    for (int i = 2; i < 64; ++i) ASSERT_TRUE(add_chart_series(wb, "xl/charts/chart-new-2.xml", "S!A1", "S!B1", std::nullopt));
    EXPECT_EQ(err(add_chart_series(wb, "xl/charts/chart-new-2.xml", "S!A1", "S!B1", std::nullopt)),
              "created chart supports at most 65 series");
    EXPECT_EQ(wb.chart_creations[1].series.size(), 64u);
}

TEST(ChartCreation, NumbersFollowTheSourcePackagesCreatedCharts) {
    // Numbers are compared as integers, so 12 beats 7, which a text comparison would get wrong.
    // The plain chart1 and the non-numeric "x" are passed over, and an empty list gives 0.
    EXPECT_EQ(largest_created_chart_number({"xl/charts/chart1.xml", "xl/charts/chart-new-7.xml",
                                            "xl/charts/chart-new-12.xml", "xl/charts/chart-new-x.xml"}),
              12u);
    EXPECT_EQ(largest_created_chart_number({}), 0u);
    Workbook wb = loaded();
    // No sheet called S exists, yet the chart is created: a reference that cannot be read does not
    // make add_chart fail.
    ASSERT_TRUE(add_chart(wb, kD, "line", "S!A1", "S!B1", std::nullopt));
    wb.chart_creation_base = 7;  // as if the package held chart-new-7.xml
    // A number is the base plus the position in chart_creations, 7 + 2 = 9 here. It is not stored
    // per chart, so raising the base also renumbers the first chart from 1 to 8. The base must
    // therefore be settled before any path is handed out.
    EXPECT_EQ(*add_chart(wb, kD, "line", "S!A1", "S!B1", std::nullopt), "xl/charts/chart-new-9.xml");
    // Number 7 lies at the base and belongs to the source package, so it cannot be extended as a
    // created chart. Number 8 gives 8 - 7 = 1, the first creation, as the last check confirms.
    EXPECT_EQ(err(add_chart_series(wb, "xl/charts/chart-new-7.xml", "S!A1", "S!B1", std::nullopt)),
              "created chart does not exist: xl/charts/chart-new-7.xml");
    ASSERT_TRUE(add_chart_series(wb, "xl/charts/chart-new-+8.xml", "S!A1", "S!B1", std::nullopt));
    EXPECT_EQ(wb.chart_creations[0].series.size(), 1u);
}
