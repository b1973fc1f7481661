// Saving a loaded workbook keeps what it does not change: the worksheet's extension list in
// place (its conditional formats, validations and sparklines moving with row and column
// edits, or the save refused where they cannot), text line ends, formula texts byte for byte;
// and a part the save would write malformed refuses the save.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/recalc.hpp"
#include "model/structural_edits.hpp"
#include "model/workbook.hpp"
#include "reader/reader.hpp"
#include "writer/cell_metadata.hpp"
#include "writer_save/save_fixture.hpp"

using namespace korvane;
using namespace korvane::save_test;

namespace {

constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kX14 = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main";
constexpr const char* kXm = "http://schemas.microsoft.com/office/excel/2006/main";

std::string x14(const std::string& s) { return "xmlns:x14=\"" + std::string(kX14) + "\"" + s; }

// The extension list of the sheet: two conditional formats (a data bar paired with the
// worksheet's own one, a rule on another sheet), then sparklines.
std::string ext_cf() {
    return "<ext uri=\"{78C0D931-6437-407d-A8EE-F0AAD7539E65}\" " + x14(">") +
           "<x14:conditionalFormattings><x14:conditionalFormatting xmlns:xm=\"" + kXm +
           "\"><x14:cfRule type=\"dataBar\" id=\"{1}\"><x14:dataBar><x14:cfvo type=\"autoMin\"/><x14:cfvo "
           "type=\"autoMax\"/></x14:dataBar></x14:cfRule><xm:sqref>A1:A3</xm:sqref></x14:conditionalFormatting>"
           "<x14:conditionalFormatting xmlns:xm=\"" + kXm +
           "\"><x14:cfRule type=\"expression\" priority=\"2\" id=\"{2}\"><xm:f>Other!$A$1&gt;0</xm:f></x14:cfRule>"
           "<xm:sqref>C1:C3 E2</xm:sqref></x14:conditionalFormatting></x14:conditionalFormattings></ext>";
}
std::string ext_sparklines(const std::string& sparkline = "<xm:f>Data!A1:A3</xm:f><xm:sqref>F1</xm:sqref>") {
    return "<ext uri=\"{05C60535-1F16-4fd2-B633-F4F36F0B64E0}\" " + x14(">") + "<x14:sparklineGroups xmlns:xm=\"" +
           kXm + "\"><x14:sparklineGroup><x14:colorSeries rgb=\"FF376092\"/><x14:sparklines><x14:sparkline>" +
           sparkline + "</x14:sparkline></x14:sparklines></x14:sparklineGroup></x14:sparklineGroups></ext>";
}
// Two validations: a list from another sheet, and a whole-number rule whose second formula
// names its own sheet and another one.
std::string ext_validations() {
    return "<ext uri=\"{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}\" " + x14(">") + "<x14:dataValidations count=\"2\" "
           "xmlns:xm=\"" + kXm + "\"><x14:dataValidation type=\"list\" allowBlank=\"1\"><x14:formula1><xm:f>"
           "Other!$A$1:$A$2</xm:f></x14:formula1><xm:sqref>C1:C5</xm:sqref></x14:dataValidation>"
           "<x14:dataValidation type=\"whole\" operator=\"between\"><x14:formula1><xm:f>Other!$A$1</xm:f>"
           "</x14:formula1><x14:formula2><xm:f>$A$1+Other!B1</xm:f></x14:formula2><xm:sqref>D1:D2 G3</xm:sqref>"
           "</x14:dataValidation></x14:dataValidations></ext>";
}
const std::string kTopCf =
    "<conditionalFormatting sqref=\"A1:A3\"><cfRule type=\"dataBar\" priority=\"1\"><dataBar><cfvo type=\"min\"/>"
    "<cfvo type=\"max\"/><color rgb=\"FF638EC6\"/></dataBar><extLst><ext uri=\"{B025F937-C7B1-47D3-B67F-A62EFF666E3E}\" "
    "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\"><x14:id>{1}</x14:id></ext></extLst>"
    "</cfRule></conditionalFormatting>";

Parts book(const std::string& sheet_data, const std::string& sheet_tail, const std::string& strings,
           const std::string& book_views = "") {
    Parts p;
    p.emplace_back("[Content_Types].xml",
                   "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                   "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                   "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>");
    p.emplace_back("_rels/.rels", rels("<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
                                       "officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"));
    p.emplace_back("xl/workbook.xml", std::string("<?xml version=\"1.0\"?><workbook xmlns=\"") + kMain +
                                          "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                          "relationships\">" + book_views +
                                          "<sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"
                                          "<sheet name=\"Other\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>");
    p.emplace_back("xl/_rels/workbook.xml.rels",
                   rels(rel("rId1", "worksheet", "worksheets/sheet1.xml") + rel("rId2", "worksheet", "worksheets/sheet2.xml") +
                        rel("rId3", "sharedStrings", "sharedStrings.xml")));
    p.emplace_back("xl/sharedStrings.xml", std::string("<?xml version=\"1.0\"?><sst xmlns=\"") + kMain + "\">" + strings +
                                               "</sst>");
    p.emplace_back("xl/worksheets/sheet1.xml", sheet_xml(sheet_data, sheet_tail));
    p.emplace_back("xl/worksheets/sheet2.xml", sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"));
    return p;
}

const std::string kData =
    "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"C1\"><f> SUM(A1:A3)</f><v>6</v></c>"
    "<c r=\"D1\"><f t=\"shared\" ref=\"D1:D3\" si=\"0\">MATCH(A1,$A$1:$A$3, 1)</f><v>1</v></c></row>"
    "<row r=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"D2\"><f t=\"shared\" si=\"0\"/><v>2</v></c></row>"
    "<row r=\"3\"><c r=\"A3\"><v>3</v></c><c r=\"D3\"><f t=\"shared\" si=\"0\"/><v>3</v></c></row>";

const std::string kMargins =
    "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>";

Parts extension_book() {
    return book(kData, kTopCf + kMargins + "<extLst>" + ext_cf() + ext_sparklines() + ext_validations() + "</extLst>",
                "");
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The worksheet's own children after sheetData, by local name.
std::string tail_of(const std::string& sheet) { return sheet.substr(sheet.find("</sheetData>")); }

TEST(SaveExtensionList, CarriedInsideItsExtAndMovedByRowEdits) {
    enum Edit { Cell, InsertRow, DeleteRows, DeleteColumn, InsertRowOnOther };
    struct Case {
        const char* what;
        Edit edit;
        std::vector<std::string> present;  // in the worksheet's children after sheetData
        std::vector<std::string> absent;
    } cases[] = {
        {"cell edit", Cell, {kTopCf}, {}},
        {"row inserted above",
         InsertRow,
         {"<conditionalFormatting sqref=\"A2:A4\"><cfRule type=\"dataBar\"", "<xm:sqref>A2:A4</xm:sqref>",
          "<xm:sqref>C2:C4 E3</xm:sqref>",
          // The sparkline's data and place, the validations' areas and the formula naming
          // the edited sheet all move; what names the other sheet stays.
          "<x14:sparkline><xm:f>Data!A2:A4</xm:f><xm:sqref>F2</xm:sqref></x14:sparkline>",
          "<x14:colorSeries rgb=\"FF376092\"/>", "<xm:f>Other!$A$1:$A$2</xm:f></x14:formula1><xm:sqref>C2:C6</xm:sqref>",
          "<x14:formula2><xm:f>$A$2+Other!B1</xm:f></x14:formula2><xm:sqref>D2:D3 G4</xm:sqref>",
          "<x14:dataValidations count=\"2\""},
         {}},
        {"rows 1 to 3 deleted",
         DeleteRows,
         // Every format and the sparkline lay in the deleted rows; one validation keeps a part
         // of its areas, the other loses them all and goes, and the count follows.
         {"count=\"1\"><x14:dataValidation type=\"list\"", "<xm:f>Other!$A$1:$A$2</xm:f></x14:formula1><xm:sqref>C1:C2</xm:sqref>"},
         {"conditionalFormatting", "sparkline", "type=\"whole\"", "formula2"}},
        {"column B deleted",
         DeleteColumn,
         {"<xm:sqref>A1:A3</xm:sqref>", "<xm:sqref>B1:B3 D2</xm:sqref>",
          "<x14:sparkline><xm:f>Data!A1:A3</xm:f><xm:sqref>E1</xm:sqref></x14:sparkline>",
          "<xm:f>Other!$A$1:$A$2</xm:f></x14:formula1><xm:sqref>B1:B5</xm:sqref>",
          "<xm:f>$A$1+Other!B1</xm:f></x14:formula2><xm:sqref>C1:C2 F3</xm:sqref>"},
         {}},
        {"row inserted on the other sheet",
         InsertRowOnOther,
         {kTopCf, "<xm:sqref>A1:A3</xm:sqref>", "<xm:f>Data!A1:A3</xm:f><xm:sqref>F1</xm:sqref>",
          "<xm:f>Other!$A$2:$A$3</xm:f></x14:formula1><xm:sqref>C1:C5</xm:sqref>",
          "<x14:formula1><xm:f>Other!$A$2</xm:f></x14:formula1><x14:formula2><xm:f>$A$1+Other!B2</xm:f>"},
         {}},
    };
    for (const auto& c : cases) {
        LoadedPackage l(extension_book(), "source.xlsx");
        // One list per element with areas: the worksheet's own, then the extension list's.
        ASSERT_EQ(l.wb.sheet("data")->conditional_format_areas.size(), 3u) << c.what;
        Status edited = c.edit == Cell        ? l.wb.set_cell_value_on_sheet("data", 1000, 50, types::Variant::str("edit"))
                        : c.edit == InsertRow ? model::insert_rows_on_sheet(l.wb, "data", 1, 1)
                        : c.edit == DeleteRows ? model::delete_rows_on_sheet(l.wb, "data", 1, 3)
                        : c.edit == DeleteColumn ? model::delete_cols_on_sheet(l.wb, "data", 2, 1)
                                                 : model::insert_rows_on_sheet(l.wb, "other", 1, 1);
        ASSERT_TRUE(edited.has_value()) << c.what;
        ASSERT_TRUE(l.save("out.xlsx").has_value()) << c.what;
        const std::string s1 = read_package(l.dir.file("out.xlsx")).text["xl/worksheets/sheet1.xml"];
        const std::string tail = tail_of(s1);
        // Byte for byte without a structural edit, each ext inside the extension list, which
        // closes the worksheet.
        if (c.edit == Cell) {
            EXPECT_TRUE(s1.ends_with("<extLst>" + ext_cf() + ext_sparklines() + ext_validations() +
                                     "</extLst>\n</worksheet>\n"))
                << s1;
        }
        for (const auto& want : c.present) EXPECT_TRUE(contains(tail, want)) << c.what << ": " << want << "\n" << tail;
        for (const auto& gone : c.absent) EXPECT_FALSE(contains(tail, gone)) << c.what << ": " << gone << "\n" << tail;
        // Every ext stays inside the one extension list, the dataValidations one too.
        EXPECT_EQ(count(s1, "<extLst>"), count(tail, "<extLst>")) << c.what;
        EXPECT_EQ(count(tail, "x14:dataValidations "), 1u) << c.what;
        // Read back: the formats whose areas the model still holds are all there.
        model::Workbook back;
        ASSERT_TRUE(back.load_workbook_file(l.dir.file("out.xlsx")).has_value()) << c.what;
        auto held = l.wb.sheet("data")->conditional_format_areas;
        std::erase_if(held, [](const auto& areas) { return areas.empty(); });
        EXPECT_EQ(back.sheet("data")->conditional_format_areas, held) << c.what;
    }
}

TEST(SaveExtensionList, ContentARowEditCannotMoveRefusesTheSave) {
    const std::string x15 = "xmlns:x15=\"http://schemas.microsoft.com/office/spreadsheetml/2010/11/main\"";
    struct Case {
        const char* what;
        std::string ext;
    } cases[] = {
        {"a formula the parser refuses", ext_sparklines("<xm:f>Data!A1:A3)(</xm:f><xm:sqref>F1</xm:sqref>")},
        {"areas that do not read as cells", ext_sparklines("<xm:f>Data!A1:A3</xm:f><xm:sqref>F1:</xm:sqref>")},
        {"areas in an attribute",
         "<ext uri=\"{A0000000-0000-0000-0000-000000000001}\" " + x15 + "><x15:marks sqref=\"B2\"/></ext>"},
    };
    for (const auto& c : cases) {
        const std::string ext_list = "<extLst>" + c.ext + "</extLst>";
        const std::string tail = kMargins + ext_list;
        {
            // Without a structural edit the content is carried as it came.
            LoadedPackage l(book(kData, tail, ""), "source.xlsx");
            ASSERT_TRUE(l.wb.set_cell_value_on_sheet("data", 1000, 50, types::Variant::str("edit")).has_value());
            ASSERT_TRUE(l.save("out.xlsx").has_value()) << c.what;
            EXPECT_TRUE(contains(read_package(l.dir.file("out.xlsx")).text["xl/worksheets/sheet1.xml"], ext_list)) << c.what;
        }
        LoadedPackage l(book(kData, tail, ""), "source.xlsx");
        ASSERT_TRUE(model::insert_rows_on_sheet(l.wb, "data", 1, 1).has_value());
        const Status st = l.save("out.xlsx");
        ASSERT_FALSE(st.has_value()) << c.what;
        EXPECT_EQ(st.error(), std::string(writer::kStructuralEditRejected)) << c.what;
        EXPECT_EQ(l.dir.names(), std::vector<std::string>{"source.xlsx"}) << c.what;  // nothing published
    }
}

TEST(SaveExtensionList, RowEditsAndRenamesInOneSessionBothReachTheList) {
    // Rows inserted on Data and Other renamed, in either order: the validations move with the
    // rows and their formulas name Other by its new name.
    for (bool rename_first : {false, true}) {
        LoadedPackage l(book(kData, kMargins + "<extLst>" + ext_validations() + "</extLst>", ""), "source.xlsx");
        if (!rename_first) {
            ASSERT_TRUE(model::insert_rows_on_sheet(l.wb, "data", 1, 1).has_value());
        }
        ASSERT_TRUE(l.wb.rename_sheet("Other", "Lists").has_value());
        if (rename_first) {
            ASSERT_TRUE(model::insert_rows_on_sheet(l.wb, "data", 1, 1).has_value());
        }
        ASSERT_TRUE(l.save("out.xlsx").has_value()) << rename_first;
        const std::string sheet = read_package(l.dir.file("out.xlsx")).text["xl/worksheets/sheet1.xml"];
        EXPECT_TRUE(contains(sheet, "<xm:f>Lists!$A$1:$A$2</xm:f></x14:formula1><xm:sqref>C2:C6</xm:sqref>")) << sheet;
        EXPECT_TRUE(contains(sheet, "<xm:f>$A$2+Lists!B1</xm:f>")) << sheet;
        EXPECT_TRUE(contains(sheet, "<xm:sqref>D2:D3 G4</xm:sqref>")) << sheet;
    }
}

TEST(SaveLineEnds, CarriageReturnsAsXmlReadsThem) {
    // Raw CR LF and a lone CR read as LF; &#13; and _x000D_ are carriage returns.
    const std::string strings =
        "<si><t>one\r\ntwo</t></si><si><t>c\rd</t></si><si><t>e&#13;f</t></si><si><t>g_x000D_h</t></si>";
    const std::string data =
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>2</v></c>"
        "<c r=\"D1\" t=\"s\"><v>3</v></c><c r=\"E1\"><f>LEN(\"x&#13;y\")&amp;\"\r\n\"</f><v>3</v></c></row>";
    LoadedPackage l(book(data, "", strings), "source.xlsx");
    const std::vector<std::string> want = {"one\ntwo", "c\nd", "e\rf", "g\rh"};
    auto texts = [](model::Workbook& wb) {
        std::vector<std::string> out;
        for (uint32_t col = 1; col <= 4; ++col) {
            const auto* cell = wb.get_sheet_cells("data")->find(1, col);
            out.push_back(cell && cell->value.is_str() ? cell->value.as_str() : "?");
        }
        return out;
    };
    EXPECT_EQ(texts(l.wb), want);
    EXPECT_EQ(*l.wb.get_sheet_cells("data")->formula_at(1, 5), "LEN(\"x\ry\")&\"\n\"");
    // A new text makes the shared strings part written anew.
    ASSERT_TRUE(l.wb.set_cell_value_on_sheet("data", 2, 1, types::Variant::str("new")).has_value());
    ASSERT_TRUE(l.save("out.xlsx").has_value());
    Package out = read_package(l.dir.file("out.xlsx"));
    const std::string& sst = out.text["xl/sharedStrings.xml"];
    EXPECT_TRUE(contains(sst, "<t>one\ntwo</t>")) << sst;
    EXPECT_TRUE(contains(sst, "<t>c\nd</t>")) << sst;
    // A carriage return of the text is written as a character reference, which every XML
    // reader turns back into one.
    EXPECT_TRUE(contains(sst, "<t>e&#13;f</t>")) << sst;
    EXPECT_TRUE(contains(sst, "<t>g&#13;h</t>")) << sst;
    EXPECT_EQ(count(sst, "\r"), 0u);
    EXPECT_TRUE(contains(out.text["xl/worksheets/sheet1.xml"], "<f>LEN(&quot;x&#13;y&quot;)&amp;&quot;\n&quot;</f>"));
    model::Workbook back;
    ASSERT_TRUE(back.load_workbook_file(l.dir.file("out.xlsx")).has_value());
    EXPECT_EQ(texts(back), want);
    EXPECT_EQ(*back.get_sheet_cells("data")->formula_at(1, 5), "LEN(\"x\ry\")&\"\n\"");
}

TEST(SaveFormulaText, WrittenAsReadAndChangedOnlyInReferences) {
    struct Case {
        const char* what;
        bool insert;
        std::vector<std::string> formulas;  // C1, D1, D2, D3 after the edit, in row order
    } cases[] = {
        {"untouched", false,
         {"<f> SUM(A1:A3)</f>", "<f>MATCH(A1,$A$1:$A$3, 1)</f>", "<f>MATCH(A2,$A$1:$A$3, 1)</f>",
          "<f>MATCH(A3,$A$1:$A$3, 1)</f>"}},
        {"row inserted above", true,
         {"<f> SUM(A2:A4)</f>", "<f>MATCH(A2,$A$2:$A$4, 1)</f>", "<f>MATCH(A3,$A$2:$A$4, 1)</f>",
          "<f>MATCH(A4,$A$2:$A$4, 1)</f>"}},
    };
    for (const auto& c : cases) {
        LoadedPackage l(book(kData, "", ""), "source.xlsx");
        if (c.insert) {
            ASSERT_TRUE(model::insert_rows_on_sheet(l.wb, "data", 1, 1).has_value());
        }
        ASSERT_TRUE(l.save("out.xlsx").has_value()) << c.what;
        const std::string s1 = read_package(l.dir.file("out.xlsx")).text["xl/worksheets/sheet1.xml"];
        std::vector<std::string> got;
        for (size_t at = s1.find("<f>"); at != std::string::npos; at = s1.find("<f>", at + 1))
            got.push_back(s1.substr(at, s1.find("</f>", at) + 4 - at));
        EXPECT_EQ(got, c.formulas) << c.what;
    }
}

// The workbook's extension list names workbook relationships (slicer caches): the ids follow
// the regenerated relationship part, and an ext naming a relationship the package does not
// keep is left out.
TEST(SaveExtensionList, WorkbookExtensionsFollowTheRenumberedRelationships) {
    Parts p = book(kData, "", "");
    for (auto& [name, text] : p) {
        if (name == "xl/workbook.xml")
            text.replace(text.find("</workbook>"), 0,
                         "<extLst><ext uri=\"{BBE1A952-AA13-448e-AADC-164F8A28A991}\" " + x14(">") +
                             "<x14:slicerCaches><x14:slicerCache r:id=\"rId7\"/></x14:slicerCaches></ext>"
                             "<ext uri=\"{46BE6895-7355-4a93-B00E-2C351335B9C9}\" xmlns:x15=\"urn:x15\"><x15:slicerCaches>"
                             "<x14:slicerCache r:id=\"rId9\"/></x15:slicerCaches></ext>"
                             "<ext uri=\"{140A7094-0E35-4892-8432-C4D2E57EDEB5}\" xmlns:x15=\"urn:x15\">"
                             "<x15:workbookPr chartTrackingRefBase=\"1\"/></ext></extLst>");
        if (name == "xl/_rels/workbook.xml.rels")
            text.replace(text.find("</Relationships>"), 0,
                         "<Relationship Id=\"rId7\" Type=\"http://schemas.microsoft.com/office/2007/relationships/"
                         "slicerCache\" Target=\"slicerCaches/slicerCache1.xml\"/>");
    }
    p.emplace_back("xl/slicerCaches/slicerCache1.xml", "<slicerCacheDefinition xmlns=\"urn:x14\" name=\"S\"/>");
    LoadedPackage l(p, "source.xlsx");
    ASSERT_TRUE(l.save("out.xlsx").has_value());
    Package out = read_package(l.dir.file("out.xlsx"));
    // Two sheets: worksheets rId1 and rId2, shared strings rId3, styles rId4, then the carried
    // slicer cache rId5.
    EXPECT_TRUE(contains(out.text["xl/_rels/workbook.xml.rels"],
                         "<Relationship Id=\"rId5\" Type=\"http://schemas.microsoft.com/office/2007/relationships/"
                         "slicerCache\" Target=\"slicerCaches/slicerCache1.xml\"/>"));
    const std::string& wbx = out.text["xl/workbook.xml"];
    EXPECT_TRUE(contains(wbx, "<x14:slicerCaches><x14:slicerCache r:id=\"rId5\"/></x14:slicerCaches>")) << wbx;
    EXPECT_FALSE(contains(wbx, "rId9")) << wbx;
    EXPECT_TRUE(contains(wbx, "<x15:workbookPr chartTrackingRefBase=\"1\"/>")) << wbx;
}

// Adds the cell-metadata part, with its workbook relationship and content type.
void add_metadata_part(Parts& parts, const std::string& metadata) {
    parts.emplace_back("xl/metadata.xml", metadata);
    for (auto& [name, text] : parts) {
        if (name == "xl/_rels/workbook.xml.rels")
            text.replace(text.find("</Relationships>"), 0, rel("rId9", "sheetMetadata", "metadata.xml"));
        if (name == "[Content_Types].xml")
            text.replace(text.find("</Types>"), 0,
                         "<Override PartName=\"/xl/metadata.xml\" ContentType=\"application/vnd.openxmlformats-"
                         "officedocument.spreadsheetml.sheetMetadata+xml\"/>");
    }
}

const std::string kMetadataHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><metadata xmlns=\"" + std::string(kMain) +
    "\" xmlns:xda=\"http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray\">";
const std::string kDynamicType = "<metadataType name=\"XLDAPR\" minSupportedVersion=\"120000\" cellMeta=\"1\"/>";
const std::string kDynamicRecord =
    "<bk><extLst><ext uri=\"{bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}\"><xda:dynamicArrayProperties "
    "fDynamic=\"1\" fCollapsed=\"0\"/></ext></extLst></bk>";

// Array formulas the file holds are written back as array formulas: a legacy one over its
// fixed rectangle without cell metadata, a dynamic one over its spill with the source's cm
// (the metadata part copied as it was), both moved with row and column edits; the other cells
// of each rectangle stay plain values.
TEST(SaveArrayFormulas, LoadedArrayFormulasWrittenBackOverTheirMovedRectangles) {
    const std::string metadata = kMetadataHead + "<metadataTypes count=\"1\">" + kDynamicType +
                                 "</metadataTypes><futureMetadata name=\"XLDAPR\" count=\"1\">" + kDynamicRecord +
                                 "</futureMetadata><cellMetadata count=\"1\"><bk><rc t=\"1\" v=\"0\"/></bk>"
                                 "</cellMetadata></metadata>";
    const std::string data =
        "<row r=\"1\"><c r=\"A1\"><v>3</v></c><c r=\"C1\"><f t=\"array\" ref=\"C1:C3\">A1:A3*2</f><v>6</v></c>"
        "<c r=\"E1\" cm=\"1\"><f t=\"array\" ref=\"E1:E3\">_xlfn.SORT(A1:A3)</f><v>1</v></c></row>"
        "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"C2\"><v>2</v></c><c r=\"E2\"><v>2</v></c></row>"
        "<row r=\"3\"><c r=\"A3\"><v>2</v></c><c r=\"C3\"><v>4</v></c><c r=\"E3\"><v>3</v></c></row>";
    struct Case {
        const char* what;
        int edit;  // 0 a cell far away, 1 a row inserted above, 2 a column inserted before A
        std::vector<std::string> want;
    } cases[] = {
        {"cell edit", 0,
         {"<c r=\"C1\"><f t=\"array\" ref=\"C1:C3\">A1:A3*2</f><v>6</v></c>",
          "<c r=\"E1\" cm=\"1\"><f t=\"array\" ref=\"E1:E3\">_xlfn.SORT(A1:A3)</f><v>1</v></c>",
          "<c r=\"C2\"><v>2</v></c>", "<c r=\"E3\"><v>3</v></c>"}},
        {"row inserted", 1,
         {"<c r=\"C2\"><f t=\"array\" ref=\"C2:C4\">A2:A4*2</f><v>6</v></c>",
          "<c r=\"E2\" cm=\"1\"><f t=\"array\" ref=\"E2:E4\">_xlfn.SORT(A2:A4)</f><v>1</v></c>",
          "<c r=\"C3\"><v>2</v></c>", "<c r=\"E4\"><v>3</v></c>"}},
        {"column inserted", 2,
         {"<c r=\"D1\"><f t=\"array\" ref=\"D1:D3\">B1:B3*2</f><v>6</v></c>",
          "<c r=\"F1\" cm=\"1\"><f t=\"array\" ref=\"F1:F3\">_xlfn.SORT(B1:B3)</f><v>1</v></c>",
          "<c r=\"D2\"><v>2</v></c>", "<c r=\"F3\"><v>3</v></c>"}},
    };
    for (const auto& c : cases) {
        Parts parts = book(data, "", "");
        add_metadata_part(parts, metadata);
        LoadedPackage l(parts, "source.xlsx");
        Status edited = c.edit == 0   ? l.wb.set_cell_value_on_sheet("data", 1000, 50, types::Variant::str("edit"))
                        : c.edit == 1 ? model::insert_rows_on_sheet(l.wb, "data", 1, 1)
                                      : model::insert_cols_on_sheet(l.wb, "data", 1, 1);
        ASSERT_TRUE(edited.has_value()) << c.what;
        ASSERT_TRUE(l.save("out.xlsx").has_value()) << c.what;
        Package out = read_package(l.dir.file("out.xlsx"));
        const std::string& s1 = out.text["xl/worksheets/sheet1.xml"];
        for (const auto& w : c.want) EXPECT_TRUE(contains(s1, w)) << c.what << ": " << w << "\n" << s1;
        EXPECT_EQ(count(s1, "<f t=\"array\""), 2u) << c.what;
        EXPECT_EQ(count(s1, " cm=\""), 1u) << c.what;
        EXPECT_EQ(out.text["xl/metadata.xml"], metadata) << c.what;
        // Read back, the model holds the same two array formulas.
        model::Workbook back;
        ASSERT_TRUE(back.load_workbook_file(l.dir.file("out.xlsx")).has_value()) << c.what;
        EXPECT_EQ(back.sheet("data")->content.array_formulas, l.wb.sheet("data")->content.array_formulas) << c.what;
    }
    // A dynamic-array formula that now yields one value spills nothing: its ref is its anchor.
    Parts parts = book("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" t=\"b\"><v>1</v></c><c r=\"C1\" cm=\"1\">"
                       "<f t=\"array\" ref=\"C1:C2\">IF(B1,A1:A2,5)</f><v>1</v></c></row>"
                       "<row r=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"C2\"><v>2</v></c></row>",
                       "", "");
    add_metadata_part(parts, metadata);
    LoadedPackage l(parts, "source.xlsx");
    ASSERT_TRUE(l.wb.set_cell_value_on_sheet("data", 1, 2, types::Variant::boolean(false)).has_value());
    ASSERT_TRUE(model::recalculate_all_with_spills(l.wb, nullptr).has_value());
    ASSERT_TRUE(l.save("out.xlsx").has_value());
    const std::string s1 = read_package(l.dir.file("out.xlsx")).text["xl/worksheets/sheet1.xml"];
    EXPECT_TRUE(contains(s1, "<c r=\"C1\" cm=\"1\"><f t=\"array\" ref=\"C1\">IF(B1,A1:A2,5)</f><v>5</v></c>")) << s1;
    EXPECT_FALSE(contains(s1, "<c r=\"C2\"")) << s1;
}

// Spilled formulas are saved as dynamic-array formulas: an array formula over the spill with
// the cell metadata that marks it dynamic, the spilled cells as plain values; the metadata
// part is the source's when it holds the record, the source's with the record added, or new.
TEST(SaveDynamicArrays, SpillsWrittenWithTheirCellMetadata) {
    const std::string& head = kMetadataHead;
    const std::string rich = "<metadataType name=\"XLRICHVALUE\" minSupportedVersion=\"120000\"/>";
    const std::string& dyn = kDynamicType;
    const std::string& bk = kDynamicRecord;
    struct Case {
        const char* what;
        std::optional<std::string> metadata;
        const char* cm;
        bool part_kept;  // the source's part copied as it was
    } cases[] = {
        {"no metadata part", std::nullopt, "1", false},
        {"a part holding the record behind a rich value",
         head + "<metadataTypes count=\"2\">" + rich + dyn + "</metadataTypes><futureMetadata name=\"XLDAPR\" "
                "count=\"1\">" + bk + "</futureMetadata><cellMetadata count=\"2\"><bk><rc t=\"1\" v=\"0\"/></bk><bk>"
                "<rc t=\"2\" v=\"0\"/></bk></cellMetadata></metadata>",
         "2", true},
        {"a part of rich values only",
         head + "<metadataTypes count=\"1\">" + rich + "</metadataTypes><valueMetadata count=\"1\"><bk><rc t=\"1\" "
                "v=\"0\"/></bk></valueMetadata></metadata>",
         "1", false},
    };
    for (const auto& c : cases) {
        Parts parts = book(kData, "", "");
        if (c.metadata) add_metadata_part(parts, *c.metadata);
        LoadedPackage l(parts, "source.xlsx");
        ASSERT_TRUE(model::set_cell_formula(l.wb, 1, 6, "=SEQUENCE(3,2)").has_value()) << c.what;
        ASSERT_TRUE(model::recalculate_all_with_spills(l.wb, nullptr).has_value()) << c.what;
        ASSERT_TRUE(l.save("out.xlsx").has_value()) << c.what;
        Package out = read_package(l.dir.file("out.xlsx"));
        const std::string& s1 = out.text["xl/worksheets/sheet1.xml"];
        EXPECT_TRUE(contains(s1, std::string("<c r=\"F1\" cm=\"") + c.cm +
                                     "\"><f t=\"array\" ref=\"F1:G3\">_xlfn.SEQUENCE(3,2)</f><v>1</v></c>"))
            << c.what << "\n" << s1;
        // The spilled cells hold plain values.
        for (const char* plain : {"<c r=\"G1\"><v>2</v></c>", "<c r=\"F2\"><v>3</v></c>", "<c r=\"G3\"><v>6</v></c>"})
            EXPECT_TRUE(contains(s1, plain)) << c.what << " " << plain;
        EXPECT_EQ(count(s1, "<f t=\"array\""), 1u) << c.what;
        const std::string& meta = out.text["xl/metadata.xml"];
        ASSERT_FALSE(meta.empty()) << c.what;
        const zip::EntryInfo* entry = out.find("xl/metadata.xml");
        EXPECT_EQ(entry->dos_date == kSourceDate, c.part_kept) << c.what;
        if (c.part_kept) {
            EXPECT_EQ(meta, *c.metadata);
        }
        EXPECT_EQ(count(out.text["xl/_rels/workbook.xml.rels"], "sheetMetadata"), 1u) << c.what;
        EXPECT_EQ(count(out.text["[Content_Types].xml"], "/xl/metadata.xml"), 1u) << c.what;
        // Read back, the metadata names a dynamic array at that cm.
        const auto again = writer::dynamic_array_metadata(meta);
        EXPECT_EQ(std::to_string(again.cm), c.cm) << c.what;
        EXPECT_FALSE(again.text.has_value()) << c.what;
    }
}

TEST(SavePartCheck, MalformedPartRefusedAndNothingPublished) {
    struct Case {
        const char* what;
        Parts parts;
        std::string message;
    } cases[] = {
        {"carried worksheet element",
         book(kData, "<pageSetup orientation=\"portrait\"><q:extra/></pageSetup>", ""),
         "saved part xl/worksheets/sheet1.xml is not well-formed: the prefix q of element q:extra is not bound to a "
         "namespace"},
        {"carried workbook element", book(kData, "", "", "<bookViews><q:workbookView/></bookViews>"),
         "saved part xl/workbook.xml is not well-formed: the prefix q of element q:workbookView is not bound to a "
         "namespace"},
    };
    for (auto& c : cases) {
        LoadedPackage l(c.parts, "source.xlsx");
        { std::ofstream(l.dir.file("out.xlsx")) << "old"; }
        auto st = l.save("out.xlsx");
        ASSERT_FALSE(st.has_value()) << c.what;
        EXPECT_EQ(st.error(), c.message) << c.what;
        // The target keeps its content and no temporary file is left.
        EXPECT_EQ(l.dir.names(), (std::vector<std::string>{"out.xlsx", "source.xlsx"})) << c.what;
        std::ifstream in(l.dir.file("out.xlsx"));
        std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(old, "old") << c.what;
    }
}

}  // namespace
