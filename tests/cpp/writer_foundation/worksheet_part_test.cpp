// Worksheet part: rows, cells, columns, carried pieces, filter and validation containers,
// stored compression and cancellation between writes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "reader/reader.hpp"
#include "writer/sheet_filter_validation.hpp"
#include "writer_fixtures.hpp"

using namespace writer_test;
using types::Variant;

// With no cell stored, the dimension falls back to A1 and sheetData is still written as an opening
// and a closing tag. The whole text is compared, so line breaks and the default root attribute are
// fixed here too.
TEST(WorksheetPart, EmptySheetIsTheBareSkeleton) {
    FixtureView view;
    view.add_sheet("s");
    EXPECT_EQ(sheet_xml(view, "s"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n"
              "<dimension ref=\"A1\"/>\n<sheetData>\n</sheetData>\n</worksheet>\n");
}

// Each case stores its cell at row 3, column 2, which is why the expected texts name B3. A fresh
// view per case keeps the cases apart: the text "t" is then the only string and gets shared string
// index 0.
TEST(WorksheetPart, CellsByValueKind) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        types::CellContent cell;
        // Expected cell element with its line break. An empty text means that no cell element is
        // written, and the checks below then expect an empty row and the dimension A1.
        std::string written;
    } cases[] = {
        {value(Variant::integer(-12)), "<c r=\"B3\"><v>-12</v></c>\n"},
        {value(Variant::float_(2.0)), "<c r=\"B3\"><v>2</v></c>\n"},
        {value(Variant::float_(0.1)), "<c r=\"B3\"><v>0.1</v></c>\n"},
        {value(Variant::float_(1e21)), "<c r=\"B3\"><v>1000000000000000000000</v></c>\n"},
        {value(Variant::float_(-0.0)), "<c r=\"B3\"><v>-0</v></c>\n"},
        // NaN and the infinities are not numbers a reader accepts.
        {value(Variant::float_(nan)), "<c r=\"B3\" t=\"e\"><v>#NUM!</v></c>\n"},
        {value(Variant::float_(-inf)), "<c r=\"B3\" t=\"e\"><v>#NUM!</v></c>\n"},
        {value(Variant::str("t")), "<c r=\"B3\" t=\"s\"><v>0</v></c>\n"},
        {value(Variant::boolean(true)), "<c r=\"B3\" t=\"b\"><v>1</v></c>\n"},
        {value(Variant::date(45000)), "<c r=\"B3\"><v>45000</v></c>\n"},
        {value(Variant::error(types::ExcelError::DivZero)), "<c r=\"B3\" t=\"e\"><v>#DIV/0!</v></c>\n"},
        {value(Variant()), ""},
        {value(Variant::null()), ""},
        {writer_test::formula("==SUM(A1:A2) ", Variant::integer(3)), "<c r=\"B3\"><f>SUM(A1:A2)</f><v>3</v></c>\n"},
        {writer_test::formula("A1<B1", Variant::boolean(false)), "<c r=\"B3\" t=\"b\"><f>A1&lt;B1</f><v>0</v></c>\n"},
        {writer_test::formula("=X"), "<c r=\"B3\"><f>X</f></c>\n"},
        // A formula whose result a cell cannot hold keeps its formula.
        {writer_test::formula("=SEQUENCE(2)", Variant::array({Variant::integer(1), Variant::integer(2)})),
         "<c r=\"B3\"><f>_xlfn.SEQUENCE(2)</f></c>\n"},
    };
    for (const auto& c : cases) {
        FixtureView view;
        view.add_sheet("s").set_cell(3, 2, c.cell);
        // A stored cell makes its row appear even when the cell itself is not written.
        std::string expected = "<row r=\"3\">\n" + c.written + "</row>\n";
        const std::string xml = sheet_xml(view, "s");
        EXPECT_EQ(between(xml, "<sheetData>\n", "</sheetData>"), expected) << c.written;
        // The used range covers the cells written, none: A1.
        EXPECT_EQ(between(xml, "<dimension ref=\"", "\"/>"), c.written.empty() ? "A1" : "B3") << c.written;
    }
}

TEST(WorksheetPart, RowsColumnsAndStyles) {
    FixtureView view;
    auto& s = view.add_sheet("s");
    // Column 3 is stored before column 1, yet the expected row lists A2 before C2: cells come out
    // by column, not in the order they were set.
    s.set_cell(2, 3, value(Variant::integer(1)));
    s.set_cell(2, 1, value(Variant::integer(2)));
    s.set_cell(4, 1, value(Variant()));  // styled, value cleared
    // Style keys are row, then column, so {4, 1} is A4. Its value is empty, and the style alone
    // makes the writer emit a cell element without a value child.
    s.cell_styles[{4, 1}] = 5;
    s.cell_styles[{5, 2}] = 6;           // styled, not in the cell map
    s.cell_styles[{2, 3}] = 7;
    // The range runs from first to last row, both included. Row 7 has no cell; being hidden is
    // enough to give it a row element, just as the height and style are for row 9.
    s.hidden_rows = {{7, 7}};
    s.row_heights[9] = 20.5;
    s.row_styles[9] = 3;
    s.column_widths = {{2, 4, 12.5}};
    s.hidden_columns = {{3, 3}};
    // Column ranges are first, last, value. The width covers 2 to 4, hiding covers 3 and the style
    // covers 4 to 6, so the cuts fall after 2, 3 and 4 and leave the pieces 2, 3, 4 and 5 to 6.
    s.column_styles = {{4, 6, 2}};
    std::string xml = sheet_xml(view, "s");
    EXPECT_EQ(between(xml, "<sheetData>\n", "</sheetData>"),
              "<row r=\"2\">\n<c r=\"A2\"><v>2</v></c>\n<c r=\"C2\" s=\"7\"><v>1</v></c>\n</row>\n"
              "<row r=\"4\">\n<c r=\"A4\" s=\"5\"/>\n</row>\n"
              "<row r=\"5\">\n<c r=\"B5\" s=\"6\"/>\n</row>\n"
              "<row r=\"7\" hidden=\"1\">\n</row>\n"
              "<row r=\"9\" customHeight=\"1\" ht=\"20.5\" s=\"3\" customFormat=\"1\">\n</row>\n");
    // The used range: the cells written, styled ones without a value too; not rows alone.
    EXPECT_EQ(between(xml, "<dimension ref=\"", "\"/>"), "A2:C5");
    // Disjoint, ascending columns, each with everything that covers it.
    EXPECT_EQ(between(xml, "<cols>\n", "</cols>"),
              "<col min=\"2\" max=\"2\" customWidth=\"1\" width=\"12.5\"/>\n"
              "<col min=\"3\" max=\"3\" customWidth=\"1\" width=\"12.5\" hidden=\"1\"/>\n"
              "<col min=\"4\" max=\"4\" customWidth=\"1\" width=\"12.5\" style=\"2\"/>\n"
              "<col min=\"5\" max=\"6\" style=\"2\"/>\n");
}

// Carried pieces come out as given, and between them stand the parts made from the model:
// dimension, sheetData and mergeCells. Comparing the whole text fixes both the order and the line
// break after each piece.
TEST(WorksheetPart, CarriedPiecesInSchemaOrder) {
    FixtureView view;
    auto& s = view.add_sheet("s");
    // Rectangles are top row, left column, bottom row, right column: {5, 2, 5, 3} becomes B5:C5.
    s.merges = {{1, 1, 2, 2}, {5, 2, 5, 3}};
    WorksheetSourcePieces p;
    // Carried root attributes take the place of the default namespace declaration; they are not
    // added to it.
    p.root_attributes = "xmlns=\"main\" xmlns:r=\"rel\"";
    p.sheet_pr = "<sheetPr/>";
    p.sheet_views = "<sheetViews/>";
    p.auto_filter = "<autoFilter ref=\"A1:B2\" x:ext=\"1\"/>";
    p.conditional_formattings = {"<conditionalFormatting a=\"1\"/>", "<conditionalFormatting a=\"2\"/>"};
    p.data_validations = "<dataValidations count=\"1\"><dataValidation sqref=\"A1\"/></dataValidations>";
    // Hyperlinks are carried as single elements and the writer puts the container around them,
    // while data_validations above already brings its own container.
    p.hyperlinks = {"<hyperlink ref=\"A1\" location=\"x\"/>"};
    p.page_margins = "<pageMargins/>";
    p.drawing = "<drawing r:id=\"rId1\"/>";
    p.table_parts = "<tableParts count=\"0\"/>";
    EXPECT_EQ(sheet_xml(view, "s", p),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<worksheet xmlns=\"main\" xmlns:r=\"rel\">\n<sheetPr/>\n<dimension ref=\"A1\"/>\n<sheetViews/>\n<sheetData>\n</sheetData>\n"
              "<autoFilter ref=\"A1:B2\" x:ext=\"1\"/>\n"
              "<mergeCells count=\"2\">\n<mergeCell ref=\"A1:B2\"/>\n<mergeCell ref=\"B5:C5\"/>\n</mergeCells>\n"
              "<conditionalFormatting a=\"1\"/>\n<conditionalFormatting a=\"2\"/>\n"
              "<dataValidations count=\"1\"><dataValidation sqref=\"A1\"/></dataValidations>\n"
              "<hyperlinks>\n<hyperlink ref=\"A1\" location=\"x\"/>\n</hyperlinks>\n"
              "<pageMargins/>\n<drawing r:id=\"rId1\"/>\n<tableParts count=\"0\"/>\n</worksheet>\n");
    // Edited filter and validations that the model removed: both elements disappear.
    s.autofilter_edited = true;
    // The list is present but empty, so no rule is left. The same pieces are passed again below,
    // so only the edited flags and the state of the model can make the carried elements vanish.
    s.validations = std::vector<reader::DataValidationRule>{};
    s.validations_edited = true;
    std::string edited = sheet_xml(view, "s", p);
    EXPECT_EQ(edited.find("<autoFilter"), std::string::npos);
    EXPECT_EQ(edited.find("<dataValidations"), std::string::npos);
}

TEST(WorksheetPart, ObjectElementsAtTheEndOfTheSequenceInSchemaOrder) {
    // Every carried element after the breaks, each set: the part lists them in the schema's order.
    FixtureView view;
    view.add_sheet("s");
    WorksheetSourcePieces p;
    p.col_breaks = "<colBreaks/>";
    p.custom_properties = "<customProperties/>";
    p.cell_watches = "<cellWatches/>";
    p.ignored_errors = "<ignoredErrors/>";
    p.smart_tags = "<smartTags/>";
    p.drawing = "<drawing/>";
    p.legacy_drawing = "<legacyDrawing/>";
    p.legacy_drawing_hf = "<legacyDrawingHF/>";
    p.drawing_hf = "<drawingHF/>";
    p.picture = "<picture/>";
    p.ole_objects = "<oleObjects/>";
    p.controls = "<controls/>";
    p.web_publish_items = "<webPublishItems/>";
    p.table_parts = "<tableParts/>";
    p.ext_lst = "<extLst/>";
    const std::string xml = sheet_xml(view, "s", p);
    // The slash in "drawing/" and "legacyDrawing/" keeps the search from matching drawingHF and
    // legacyDrawingHF, whose names begin the same way.
    const std::string_view order[] = {"colBreaks", "customProperties", "cellWatches", "ignoredErrors", "smartTags",
                                      "drawing/", "legacyDrawing/", "legacyDrawingHF", "drawingHF", "picture",
                                      "oleObjects", "controls", "webPublishItems", "tableParts", "extLst"};
    // Zero works as a start because the XML declaration stands before these elements, so even the
    // first match lies beyond it.
    size_t last = 0;
    for (std::string_view name : order) {
        const size_t at = xml.find("<" + std::string(name));
        // A missing element ends the test at once, since npos stored in last would make the later
        // comparisons meaningless.
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, last) << name;
        last = at;
    }
}

TEST(WorksheetPart, AutofilterContainer) {
    // This column has no raw_xml, so its element is built from the fields: offset 2 becomes
    // colId="2" and the value a&b is escaped.
    reader::FilterColumn made;
    made.col_offset = 2;
    made.hidden_button = true;
    made.show_button = false;
    made.criteria = reader::FilterValues{{"a&b"}};
    // The copy still holds the criteria "a&b", but the expected text shows the filter "q": a
    // present raw_xml wins over the fields.
    reader::FilterColumn read = made;
    read.raw_xml = "<filterColumn colId=\"0\" x=\"keep\"><filters><filter val=\"q\"/></filters></filterColumn>";
    read.col_offset = 4;
    // The flag lets the new offset reach the kept text: colId="0" is dropped and colId="4" is put
    // behind the attributes that stay.
    read.col_offset_moved = true;
    struct Case {
        std::vector<reader::FilterColumn> columns;
        // Start tag of the container in the source, if there is one. Its other attributes are kept
        // and ref is written anew after them; the tag of a different element is ignored.
        std::optional<std::string> source;
        std::string expected;
    } cases[] = {
        {{}, std::nullopt, "<autoFilter ref=\"A1:C20\"/>"},
        {{}, "<autoFilter ref=\"B2:C3\" xr:uid=\"{1}\">", "<autoFilter xr:uid=\"{1}\" ref=\"A1:C20\"/>"},
        {{}, "<other ref=\"B2\"/>", "<autoFilter ref=\"A1:C20\"/>"},
        {{made},
         std::nullopt,
         "<autoFilter ref=\"A1:C20\"><filterColumn colId=\"2\" hiddenButton=\"1\" showButton=\"0\"><filters>"
         "<filter val=\"a&amp;b\"/></filters></filterColumn></autoFilter>"},
        // A column read from the source keeps its text; only colId follows a move.
        {{read},
         std::nullopt,
         "<autoFilter ref=\"A1:C20\"><filterColumn x=\"keep\" colId=\"4\"><filters><filter val=\"q\"/></filters>"
         "</filterColumn></autoFilter>"},
    };
    for (const auto& c : cases) {
        FixtureView view;
        auto& s = view.add_sheet("s");
        // Row 1, column 1 to row 20, column 3 gives A1:C20, whatever ref the source tag carries.
        s.autofilter = reader::AutoFilterDef{{1, 1, 20, 3}, c.columns};
        std::optional<std::string_view> src;
        if (c.source) src = *c.source;
        EXPECT_EQ(resolve_autofilter_for_sheet(view, "s", src).value_or("<none>"), c.expected);
    }
}

TEST(WorksheetPart, ValidationContainer) {
    reader::DataValidationRule list;
    list.validation_type = "list";
    list.formula1 = "A,B";
    list.allow_blank = true;
    list.sqref = {{2, 2, 10, 2}};
    // The built span is stored as the rule's own raw text, as if it had been read from a sheet, so
    // the container further down must repeat it unchanged.
    list.raw_xml = reader::build_data_validation_span(list, list.sqref);
    EXPECT_EQ(list.raw_xml,
              "<dataValidation type=\"list\" allowBlank=\"1\" sqref=\"B2:B10\"><formula1>A,B</formula1></dataValidation>");
    // This rule has no formula, so its element closes itself. The unset allow_blank leaves no
    // attribute behind.
    reader::DataValidationRule bare;
    bare.validation_type = "whole";
    bare.operator_ = "between";
    bare.error = "x<y";
    // Rectangles are joined by a space, and a rectangle of one cell is written as a single
    // reference, which gives "B2:B10 D4".
    std::vector<reader::CellRect> two = {{2, 2, 10, 2}, {4, 4, 4, 4}};
    EXPECT_EQ(reader::build_data_validation_span(bare, two),
              "<dataValidation type=\"whole\" operator=\"between\" error=\"x&lt;y\" sqref=\"B2:B10 D4\"/>");
    reader::DataValidationRule moved;
    moved.raw_xml = "<dataValidation type=\"list\" sqref=\"C3\" x:mode=\"1\"><formula1>1</formula1></dataValidation>";
    moved.sqref = {{4, 3, 4, 3}};
    // With the flag set, sqref="C3" in the raw text gives way to C4 (row 4, column 3), while
    // x:mode and the formula stay as they were read.
    moved.sqref_moved = true;

    FixtureView view;
    auto& s = view.add_sheet("s");
    s.validations = std::vector<reader::DataValidationRule>{list, moved};
    // The source tag counts one rule while the model holds two, so count has to come from the
    // list. The foreign attribute xr:ext is kept.
    std::string_view source = "<dataValidations count=\"1\" xr:ext=\"e\">";
    EXPECT_EQ(resolve_data_validations_for_sheet(view, "s", source).value_or("<none>"),
              "<dataValidations xr:ext=\"e\" count=\"2\">" + list.raw_xml +
                  "<dataValidation type=\"list\" x:mode=\"1\" sqref=\"C4\"><formula1>1</formula1></dataValidation>"
                  "</dataValidations>");
}

// The limit is met at 10000 cells but not at 9999, and a single text among 10000 cells is enough
// to turn the preference off.
TEST(WorksheetPart, StoredCompressionForLargeNumericSheets) {
    struct Case {
        int cells;
        bool one_text;
        bool stored;
    } cases[] = {{10000, false, true}, {10000, true, false}, {9999, false, false}};
    for (const auto& c : cases) {
        FixtureView view;
        auto& s = view.add_sheet("s");
        // Fills rows of 100 columns, from A1 for i = 0 to row 100, column 100 for i = 9999, so no
        // two cells share a position and the count is exact.
        for (int i = 0; i < c.cells; ++i) s.set_cell(uint32_t(i / 100 + 1), uint32_t(i % 100 + 1), value(Variant::integer(i)));
        // Overwriting the last value keeps the count at 10000, so only the kind of value differs
        // from the first case.
        if (c.one_text) s.cells.back().second = value(Variant::str("t"));
        view.finish();
        EXPECT_EQ(worksheet_prefers_stored_compression(view, "s"), c.stored) << c.cells;
    }
}

// The test sets up its own sink and writer instead of calling sheet_xml, because it needs a flag
// that changes in the middle of the work and the unaltered error.
TEST(WorksheetPart, FlagSetBetweenTwoWritesStopsTheSheet) {
    FixtureView view;
    auto& s = view.add_sheet("s");
    // The sheet must be too long for a single write. If it fitted into one, the flag would be set
    // only after the closing tag had been handed over.
    for (uint32_t r = 1; r <= 5000; ++r) s.set_cell(r, 1, value(Variant::str("row " + std::to_string(r))));
    view.finish();
    std::atomic<bool> flag{false};
    auto strings = build_shared_string_index(view);
    StringSink sink;
    sink.flag = &flag;
    // The flag turns true inside the first write, so the writer starts normally and can notice the
    // cancellation only afterwards.
    sink.set_flag_after = 1;
    CancellableWriter w(sink, &flag);
    auto st = write_xlsx_sheet(view, "s", strings, {}, nullptr, nullptr, nullptr, w);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error(), "CANCELED: workbook save was canceled");
    // The write that set the flag still counts; no further one may reach the sink, which is why
    // the collected text lacks the closing tag.
    EXPECT_EQ(sink.writes, 1);
    EXPECT_EQ(sink.text.find("</worksheet>"), std::string::npos);
}
