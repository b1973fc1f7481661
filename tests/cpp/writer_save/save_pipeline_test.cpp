// The .xlsx/.xlsm save over a loaded workbook model: carried parts and their content types,
// entry order and raw copies, the carried workbook and worksheet elements, new tables,
// cancellation, a vanished source and the output-name check.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "model/structural_edits.hpp"
#include "model/workbook.hpp"
#include "xml/spans.hpp"
#include "writer/model_view.hpp"
#include "writer/save_pipeline.hpp"
#include "writer_save/save_fixture.hpp"
#include "zip/zip_reader.hpp"
#include "zip/zip_writer.hpp"

using namespace korvane;
using namespace korvane::writer;
using namespace korvane::save_test;
namespace fs = std::filesystem;

namespace {

// A two-sheet package: Data (shared strings, a hyperlink through its relationships, a
// pageSetup naming printer settings, a table part) and Other; a defined name over Data, an
// image declared only by a Default, a VBA project and docProps.
Parts source_parts() {
    Parts p;
    // The Default for PNG files is spelled png and the one for binaries BIN, while the package
    // also holds logo.PNG and parts ending in .bin. Extensions are matched by exact case, so those
    // parts have no declared type, which the edited-workbook test relies on for logo.PNG.
    p.emplace_back("[Content_Types].xml",
                   "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                   "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                   "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                   "<Default Extension=\"png\" ContentType=\"image/png\"/>"
                   "<Default Extension=\"BIN\" ContentType=\"application/x-upper\"/>"
                   "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.ms-excel.sheet.macroEnabled.main+xml\"/>"
                   "<Override PartName=\"/xl/tables/table3.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml\"/>"
                   "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
                   "</Types>");
    p.emplace_back("_rels/.rels",
                   rels("<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
                        "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/"
                        "metadata/core-properties\" Target=\"docProps/core.xml\"/>"));
    p.emplace_back("docProps/core.xml", "<cp:coreProperties xmlns:cp=\"urn:x\"/>");
    // The blanks inside definedNames serve as a marker: they survive when the element is carried
    // as it stands and vanish when it is rebuilt name by name, so the tests can tell the two paths
    // apart.
    p.emplace_back("xl/workbook.xml",
                   "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                   "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                   "<workbookPr date1904=\"0\"/><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"
                   "<sheet name=\"Other\" sheetId=\"2\" r:id=\"rId2\"/></sheets>"
                   "<definedNames> <definedName name=\"Total\">Data!$B$1:$B$2</definedName> </definedNames>"
                   "<calcPr calcId=\"191029\"/></workbook>");
    p.emplace_back("xl/_rels/workbook.xml.rels",
                   rels(rel("rId1", "worksheet", "worksheets/sheet1.xml") + rel("rId2", "worksheet", "worksheets/sheet2.xml") +
                        rel("rId3", "styles", "styles.xml") + rel("rId4", "sharedStrings", "sharedStrings.xml") +
                        rel("rId5", "theme", "theme/theme1.xml") +
                        "<Relationship Id=\"rId6\" Type=\"http://schemas.microsoft.com/office/2006/relationships/"
                        "vbaProject\" Target=\"vbaProject.bin\"/>"));
    // Indexes 0 and 1 follow the order in which sheet1.xml uses the texts. Because a save arrives
    // at the same table, it can copy this part raw; the entry order in the edited-workbook test
    // depends on that.
    p.emplace_back("xl/sharedStrings.xml",
                   "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                   "count=\"2\" uniqueCount=\"2\"><si><t>red</t></si><si><t>green</t></si></sst>");
    p.emplace_back("xl/styles.xml",
                   "<?xml version=\"1.0\"?><styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                   "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
                   "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
                   "patternType=\"gray125\"/></fill></fills><borders count=\"1\"><border/></borders>"
                   "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
                   "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
                   "</styleSheet>");
    p.emplace_back("xl/theme/theme1.xml", "<a:theme xmlns:a=\"urn:t\"/>");
    p.emplace_back("xl/vbaProject.bin", std::string("\xd0\xcf\x11\xe0 vba", 8));
    p.emplace_back("xl/media/image1.png", "\x89PNG fake");
    p.emplace_back("xl/media/logo.PNG", "\x89PNG other");
    // A1 links through rId1, the page setup uses rId2 and the table part rId3, all resolved in
    // this sheet's relationship part below. A2 links by location alone and needs no relationship.
    p.emplace_back("xl/worksheets/sheet1.xml",
                   sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>1</v></c></row>"
                             "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"B2\"><v>2</v></c></row>",
                             "<hyperlinks><hyperlink ref=\"A1\" r:id=\"rId1\"/><hyperlink ref=\"A2\" "
                             "location=\"Other!A1\"/></hyperlinks><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" "
                             "bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/><pageSetup orientation=\"landscape\" "
                             "r:id=\"rId2\"/><tableParts count=\"1\"><tablePart r:id=\"rId3\"/></tableParts>"));
    // rId3 is the highest id here, so the next relationship added to this sheet becomes rId4, by
    // the save in the new-table test and by hand in parts_with_objects().
    p.emplace_back("xl/worksheets/_rels/sheet1.xml.rels",
                   rels(rel("rId1", "hyperlink", "http://example.com/", true) +
                        rel("rId2", "printerSettings", "../printerSettings/printerSettings1.bin") +
                        rel("rId3", "table", "../tables/table3.xml")));
    p.emplace_back("xl/printerSettings/printerSettings1.bin", "printer");
    // The only table is number 3 rather than 1, so the new-table test can tell numbering after the
    // highest source number, which gives table4.xml, from filling the first gap.
    p.emplace_back("xl/tables/table3.xml",
                   "<?xml version=\"1.0\"?><table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                   "id=\"3\" name=\"T3\" displayName=\"T3\" ref=\"A1:B2\"><autoFilter ref=\"A1:B2\"/><tableColumns "
                   "count=\"2\"><tableColumn id=\"1\" name=\"red\"/><tableColumn id=\"2\" name=\"1\"/></tableColumns>"
                   "</table>");
    // This sheet has no relationship part, so a table added to it makes the save create one,
    // starting at rId1.
    p.emplace_back("xl/worksheets/sheet2.xml",
                   sheet_xml("<row r=\"1\"><c r=\"A1\"><v>5</v></c></row>", "<pageSetup orientation=\"portrait\"/>"));
    return p;
}

// The package of source_parts(), loaded.
struct Loaded : LoadedPackage {
    explicit Loaded(const Parts& parts = source_parts(), uint8_t links = 0) : LoadedPackage(parts, "source.xlsm", links) {}
};

// Only the path string is judged; nothing is created on disk. The text after the last dot of the
// file name is compared without regard to case, a name that is nothing but an extension is
// refused, and a dot in a folder name does not count. The case with the byte 0xFF covers a path
// that is not valid UTF-8.
TEST(SavePipeline, OutputExtensions) {
    struct Case {
        const char* path;
        bool ok;
    } cases[] = {{"Book.XLSX", true},       {"dir.x/book.XlSm", true}, {"REPORT.ODS", true},
                 {"book.xls", false},       {"book", false},           {"archive.xlsx.bak", false},
                 {".xlsx", false},          {"dir/.xlsx", false},      {"book.xlsb", false},
                 {"book.odsx", false},      {"a.b/book", false},       {"book.xls\xffx", false}};
    for (const auto& c : cases) {
        auto st = validate_output_extension(c.path);
        EXPECT_EQ(st.has_value(), c.ok) << c.path;
        if (!st) {
            EXPECT_EQ(st.error(), "unsupported output extension; use .xlsx, .xlsm, or .ods");
        }
    }
}

// The workbook and worksheet parts are refused even for a macro target because the save writes
// them itself. A VBA part stays only when the macro flag is set, a name in the prune set goes, and
// the drop flag takes out external links while leaving other parts such as the theme.
TEST(SavePipeline, KeepTestAndContentTypes) {
    PartSet prune = {"xl/drawings/drawing9.xml"};
    struct Keep {
        const char* name;
        bool macro, drop, kept;
    } keeps[] = {{"xl/workbook.xml", true, false, false},        {"xl/worksheets/sheet1.xml", true, false, false},
                 {"xl/vbaProject.bin", false, false, false},      {"xl/vbaProject.bin", true, false, true},
                 {"xl/vbaProjectSignature.bin", false, false, false}, {"xl/drawings/drawing9.xml", true, false, false},
                 {"xl/externalLinks/externalLink1.xml", false, true, false},
                 {"xl/externalLinks/externalLink1.xml", false, false, true}, {"xl/theme/theme1.xml", false, true, true}};
    for (const auto& k : keeps)
        EXPECT_EQ(keeps_source_entry(k.name, k.macro, prune, k.drop), k.kept) << k.name << k.macro << k.drop;

    // An Override wins over the Default for the same extension: vbaProject.bin gets
    // application/vba-o, not application/x-bin. The extension match is exact, so image1.PNG finds
    // nothing. The Default for xml is not used for chart2.xml, which ends up without a type. A VBA
    // part with no declared type falls back to a fixed one.
    reader::ContentTypeDecls decls;
    decls.defaults = {{"png", "image/png"}, {"xml", "application/xml"}, {"bin", "application/x-bin"}};
    decls.overrides = {{"/xl/charts/chart1.xml", "application/chart"}, {"/xl/vbaProject.bin", "application/vba-o"}};
    struct Type {
        const char* name;
        std::optional<std::string> type;
    } types[] = {{"xl/media/image1.png", "image/png"},
                 {"xl/media/image1.PNG", std::nullopt},
                 {"xl/charts/chart1.xml", "application/chart"},
                 {"xl/charts/chart2.xml", std::nullopt},
                 {"xl/vbaProject.bin", "application/vba-o"},
                 {"xl/vbaProjectSignature.sig", "application/vnd.ms-office.vbaProject"},
                 {"xl/printerSettings/p.bin", "application/x-bin"},
                 {"noext", std::nullopt}};
    for (const auto& t : types) EXPECT_EQ(carried_content_type(t.name, decls), t.type) << t.name;
}

// A cell edit: the regenerated parts first, written at 1980-01-01; the untouched parts copied
// with the source's compressed bytes, CRC and date, sorted by name after the styles.
TEST(SavePipeline, EditedWorkbookCarriesUntouchedPartsRaw) {
    Loaded l;
    // Row 2, column 2 is B2. The sheet is addressed in lower case, the form of the model's sheet
    // keys, although its name is Data.
    ASSERT_TRUE(l.wb.set_cell_value_on_sheet("data", 2, 2, types::Variant::integer(42)).has_value());
    ASSERT_TRUE(l.save("out.xlsx").has_value());
    Package src = read_package(l.source), out = read_package(l.dir.file("out.xlsx"));
    // The VBA project is absent because the target is .xlsx. The parts after the styles sort by
    // their bytes, so docProps comes before xl, and xl/theme before xl/worksheets/_rels.
    const std::vector<std::string> expected = {
        "[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
        "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml",
        // Shared strings match the index (same texts, same order): copied raw after the styles.
        "xl/sharedStrings.xml", "xl/styles.xml", "docProps/core.xml", "xl/media/image1.png", "xl/media/logo.PNG",
        "xl/printerSettings/printerSettings1.bin", "xl/tables/table3.xml", "xl/theme/theme1.xml",
        "xl/worksheets/_rels/sheet1.xml.rels"};
    EXPECT_EQ(out.names(), expected);
    for (const auto& e : out.entries) {
        // Null for an entry the source did not have. The test below counts such an entry as
        // written, so the raw-copy branch can dereference the pointer.
        const zip::EntryInfo* s = src.find(e.name);
        // The first test matches the worksheets but not xl/worksheets/_rels/sheet1.xml.rels, since
        // _rels stands between the two words. That part also contains rels, so the last test
        // leaves it out by name: it is untouched and has to be a raw copy.
        const bool written = e.name.find("worksheets/sheet") != std::string::npos || !s ||
                             e.name == "[Content_Types].xml" || e.name == "xl/workbook.xml" ||
                             (e.name.find("rels") != std::string::npos && e.name.find("sheet1.xml.rels") == std::string::npos);
        if (written) {
            // 0x0021 is the DOS form of 1980-01-01: year offset 0, month 1 shifted left by five
            // bits (32), plus day 1 makes 33.
            EXPECT_EQ(e.dos_date, 0x0021) << e.name;
            EXPECT_EQ(e.dos_time, 0) << e.name;
        } else {
            // The CRC alone would also match a part that was unpacked and compressed again, so
            // date and compressed size are compared too.
            EXPECT_EQ(e.dos_date, kSourceDate) << e.name;
            EXPECT_EQ(e.crc32, s->crc32) << e.name;
            EXPECT_EQ(e.compressed_size, s->compressed_size) << e.name;
        }
    }
    const std::string& ct = out.text["[Content_Types].xml"];
    // The source declares its workbook as macro-enabled, yet the output type is the plain one: the
    // target's extension decides it.
    EXPECT_TRUE(contains(ct, "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-"
                             "officedocument.spreadsheetml.sheet.main+xml\"/>"));
    // The source declares this image through a Default; the output gives it an Override of its
    // own. logo.PNG has no match by exact case, so it is carried in the package without a
    // declaration.
    EXPECT_TRUE(contains(ct, "<Override PartName=\"/xl/media/image1.png\" ContentType=\"image/png\"/>"));
    EXPECT_FALSE(contains(ct, "logo.PNG"));
    EXPECT_FALSE(contains(ct, "vbaProject"));
    EXPECT_TRUE(contains(ct, "<Override PartName=\"/docProps/core.xml\""));
    EXPECT_TRUE(contains(ct, "<Override PartName=\"/xl/tables/table3.xml\""));
    // The cell edit is there; the carried elements are placed, the pageSetup with the r:id of
    // the printer settings that the package still holds.
    const std::string& s1 = out.text["xl/worksheets/sheet1.xml"];
    EXPECT_TRUE(contains(s1, "<c r=\"B2\"><v>42</v></c>"));
    EXPECT_TRUE(contains(s1, "<hyperlink ref=\"A1\" r:id=\"rId1\"/>"));
    EXPECT_TRUE(contains(s1, "<tableParts count=\"1\"><tablePart r:id=\"rId3\"/></tableParts>"));
    EXPECT_TRUE(contains(s1, "<pageSetup orientation=\"landscape\" r:id=\"rId2\"/>"));
    EXPECT_TRUE(contains(out.text["xl/worksheets/sheet2.xml"], "<pageSetup orientation=\"portrait\"/>"));
    const std::string& wbx = out.text["xl/workbook.xml"];
    // The blanks between the names prove that the element was carried as it was rather than
    // rebuilt.
    EXPECT_TRUE(contains(wbx, "<definedNames> <definedName name=\"Total\">Data!$B$1:$B$2</definedName> </definedNames>"));
    EXPECT_TRUE(contains(wbx, "<calcPr calcId=\"191029\"/>"));
    EXPECT_TRUE(contains(out.text["xl/_rels/workbook.xml.rels"], "Target=\"theme/theme1.xml\""));
    // The relationship has to go together with the part, or the workbook would point at an entry
    // the package does not hold.
    EXPECT_FALSE(contains(out.text["xl/_rels/workbook.xml.rels"], "vbaProject"));
}

TEST(SavePipeline, MacroOutputKeepsTheProject) {
    Loaded l;
    // No edit is made here: the .xlsm target alone keeps the project, its relationship and the
    // macro-enabled main type, all of which the .xlsx save above leaves out.
    ASSERT_TRUE(l.save("out.xlsm").has_value());
    Package out = read_package(l.dir.file("out.xlsm"));
    ASSERT_NE(out.find("xl/vbaProject.bin"), nullptr);
    EXPECT_TRUE(contains(out.text["[Content_Types].xml"], "application/vnd.ms-excel.sheet.macroEnabled.main+xml"));
    EXPECT_TRUE(contains(out.text["xl/_rels/workbook.xml.rels"], "Target=\"vbaProject.bin\""));
}

TEST(SavePipeline, RenameRewritesDefinedNamesAndDropsTheirWrapper) {
    Loaded l;
    // The new name holds a space, so references to it need quotes, which the writer escapes in the
    // XML.
    ASSERT_TRUE(l.wb.rename_sheet("Data", "New Data").has_value());
    ASSERT_TRUE(l.save("out.xlsx").has_value());
    Package out = read_package(l.dir.file("out.xlsx"));
    // The blanks between the names are gone because the element was rebuilt. The sheet keeps
    // sheetId 1: a rename changes the name, not the identity.
    EXPECT_TRUE(contains(out.text["xl/workbook.xml"],
                         "<definedNames><definedName name=\"Total\">&apos;New Data&apos;!$B$1:$B$2</definedName></definedNames>"));
    EXPECT_TRUE(contains(out.text["xl/workbook.xml"], "<sheet name=\"New Data\" sheetId=\"1\""));
}

TEST(SavePipeline, RemovedSheetKeepsTheOtherSheetsDefinedNames) {
    Loaded l;
    ASSERT_TRUE(l.wb.delete_sheet("Other").has_value());
    ASSERT_TRUE(l.save("out.xlsx").has_value());
    Package out = read_package(l.dir.file("out.xlsx"));
    EXPECT_TRUE(contains(out.text["xl/workbook.xml"], "<definedName name=\"Total\">Data!$B$1:$B$2</definedName>"));
    EXPECT_EQ(out.find("xl/worksheets/sheet2.xml"), nullptr);
    EXPECT_FALSE(contains(out.text["[Content_Types].xml"], "sheet2.xml"));
}

TEST(SavePipeline, NewTableIsNumberedAfterTheSourceTables) {
    Loaded l;
    // The same definition goes onto both sheets, so numbering has to tell the two parts apart. The
    // source's highest table is 3, so Data's becomes table4.xml and Other's table5.xml, in sheet
    // order.
    reader::TableDef t;
    t.name = t.display_name = "Fresh";
    t.ref = {3, 1, 4, 2};
    t.columns.resize(2);
    t.columns[0].name = "a";
    t.columns[1].name = "b";
    l.wb.sheet_mut("data")->tables.push_back(t);
    l.wb.sheet_mut("other")->tables.push_back(t);
    ASSERT_TRUE(l.save("out.xlsx").has_value());
    Package out = read_package(l.dir.file("out.xlsx"));
    ASSERT_NE(out.find("xl/tables/table4.xml"), nullptr);
    ASSERT_NE(out.find("xl/tables/table5.xml"), nullptr);
    EXPECT_TRUE(contains(out.text["[Content_Types].xml"], "<Override PartName=\"/xl/tables/table4.xml\""));
    // The new relationship is appended behind the source's three, as the closing tag right after
    // it shows, and takes the id after rId3.
    EXPECT_TRUE(contains(out.text["xl/worksheets/_rels/sheet1.xml.rels"],
                         "<Relationship Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                         "relationships/table\" Target=\"../tables/table4.xml\"/></Relationships>"));
    // The source's tablePart is kept as text and the new one is added behind it with the count
    // raised to 2. The new element declares the r prefix itself, so it does not depend on a
    // declaration further out.
    EXPECT_TRUE(contains(out.text["xl/worksheets/sheet1.xml"],
                         "<tableParts count=\"2\"><tablePart r:id=\"rId3\"/><tablePart xmlns:r=\"http://schemas."
                         "openxmlformats.org/officeDocument/2006/relationships\" r:id=\"rId4\"/></tableParts>"));
    // A sheet without a relationship part gets a new one with rId1.
    EXPECT_TRUE(contains(out.text["xl/worksheets/_rels/sheet2.xml.rels"], "Id=\"rId1\""));
    EXPECT_TRUE(contains(out.text["xl/worksheets/_rels/sheet2.xml.rels"], "Target=\"../tables/table5.xml\""));
    // The untouched relationship part of a sheet is not in the package twice.
    auto names = out.names();
    // This part is in the source and is also rewritten for the new table, so the save must not
    // carry the old one beside the new one.
    EXPECT_EQ(std::count(names.begin(), names.end(), "xl/worksheets/_rels/sheet1.xml.rels"), 1);
}

TEST(SavePipeline, ExternalLinksDroppedUnderDrop) {
    Parts p = source_parts();
    for (auto& [n, d] : p) {
        // Replaces the whole relationship part instead of adding to it: the two sheets and the
        // link remain, which leaves the link as the one carried relationship and makes its new id
        // predictable.
        if (n == "xl/_rels/workbook.xml.rels")
            d = rels(rel("rId1", "worksheet", "worksheets/sheet1.xml") + rel("rId2", "worksheet", "worksheets/sheet2.xml") +
                     rel("rId7", "externalLink", "externalLinks/externalLink1.xml"));
        // A replace of length 0 inserts at the position found. If the searched text were ever
        // missing, find() would return npos and replace() would throw, so a change to the source
        // package shows up here at once.
        if (n == "xl/workbook.xml")
            d.replace(d.find("<definedNames>"), 0,
                      "<externalReferences><externalReference r:id=\"rId7\"/></externalReferences>");
    }
    p.emplace_back("xl/externalLinks/externalLink1.xml", "<externalLink/>");
    p.emplace_back("xl/externalLinks/_rels/externalLink1.xml.rels", rels(""));
    // Policy 0 keeps the external links and policy 2 drops them. Dropping has to reach four
    // places: the part, its own relationship part, the workbook's relationship and the
    // externalReferences element.
    for (uint8_t policy : {uint8_t(0), uint8_t(2)}) {
        Loaded l(p, policy);
        ASSERT_TRUE(l.save("out.xlsx").has_value());
        Package out = read_package(l.dir.file("out.xlsx"));
        const bool kept = policy == 0;
        EXPECT_EQ(out.find("xl/externalLinks/externalLink1.xml") != nullptr, kept);
        EXPECT_EQ(out.find("xl/externalLinks/_rels/externalLink1.xml.rels") != nullptr, kept);
        EXPECT_EQ(contains(out.text["xl/_rels/workbook.xml.rels"], "externalLink"), kept);
        // Kept, its id is the new id of the carried relationship (2 sheets + 2 + 1).
        EXPECT_EQ(contains(out.text["xl/workbook.xml"],
                           "<externalReferences><externalReference r:id=\"rId5\"/></externalReferences>"),
                  kept);
    }
}

// A view whose cell visit raises the cancellation flag: the flag is seen inside the
// worksheet write.
class CancelInSheet : public ModelView {
public:
    // The base view only needs to read the flag; the pointer is kept here as well so that the
    // visit can set it.
    CancelInSheet(const model::Workbook& wb, std::atomic<bool>* flag) : ModelView(wb, flag), flag_(flag) {}
    void visit_cells(std::string_view key, CellVisitor visit) const override {
        // Forwards the cell first and counts it afterwards, so the writer has received three cells
        // when the flag goes up. The count runs on across calls, and the comparison with exactly 3
        // sets the flag once.
        ModelView::visit_cells(key, [&](uint32_t r, uint32_t c, const types::CellContent& cell) {
            visit(r, c, cell);
            if (++seen_ == 3) flag_->store(true);
        });
    }

private:
    std::atomic<bool>* flag_;
    mutable int seen_ = 0;
};

TEST(SavePipeline, CancellationLeavesTargetAndNoTemporaryFile) {
    Loaded l;
    // An existing target shows that a canceled save does not touch it: its text must still be old
    // at the end.
    std::ofstream(l.dir.file("out.xlsx")) << "old";
    // First round: the flag is already up when the save starts. The second round below starts with
    // it down and raises it while the cells are visited, and both must end in the same error.
    std::atomic<bool> set{true};
    auto st = l.save("out.xlsx", false, &set);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error(), "CANCELED: workbook save was canceled");

    std::atomic<bool> flag{false};
    // Enough cells that the worksheet writes more than once.
    for (uint32_t r = 1; r <= 3000; ++r)
        ASSERT_TRUE(l.wb.set_cell_value_on_sheet("data", r, 3, types::Variant::str("text " + std::to_string(r))));
    CancelInSheet view(l.wb, &flag);
    st = save_xlsx_impl(view, l.dir.file("out.xlsx"), false, false);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error(), "CANCELED: workbook save was canceled");
    std::ifstream in(l.dir.file("out.xlsx"));
    std::string old((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(old, "old");
    // Two names only, the source and the old target: neither canceled save may leave its temporary
    // file.
    EXPECT_EQ(l.dir.names(), (std::vector<std::string>{"out.xlsx", "source.xlsm"}));
}

TEST(SavePipeline, VanishedSourceFailsWithTheSystemText) {
    Loaded l;
    // The model is loaded, but the save still needs the file, because untouched parts are copied
    // from the source package.
    fs::remove(l.source);
    auto st = l.save("out.xlsx");
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error(), std::strerror(ENOENT));
    // The source was removed above, so an empty folder means that neither a target nor a temporary
    // file was left behind.
    EXPECT_TRUE(l.dir.names().empty());
}

TEST(SavePipeline, ReadbackLoadsTheResult) {
    Loaded l;
    // With readback the save loads its own result before publishing it; the second load here then
    // checks the published file itself.
    ASSERT_TRUE(l.save("out.xlsx", true).has_value());
    model::Workbook again;
    ASSERT_TRUE(again.load_workbook_file(l.dir.file("out.xlsx")).has_value());
    EXPECT_EQ(again.order(), l.wb.order());
}

// Workbook-level names defined after loading are saved: a name the source defined again takes
// its new text in place, new names are added as written (escaped), and a source without
// definedNames gets the element after sheets and before calcPr. Reloading reads them all back.
TEST(SavePipeline, NamesDefinedAfterLoadingAreWritten) {
    // One run replaces a name the source has, the other has to create the element from nothing;
    // both must end with the same four names.
    for (bool source_has_names : {true, false}) {
        SCOPED_TRACE(source_has_names ? "source with names" : "source without names");
        Parts parts = source_parts();
        if (!source_has_names)
            for (auto& [n, d] : parts)
                if (n == "xl/workbook.xml") {
                    // 15 is the length of the closing tag, so the erase takes the element with
                    // both its tags.
                    const size_t at = d.find("<definedNames>"), end = d.find("</definedNames>") + 15;
                    d.erase(at, end - at);
                }
        Loaded l(parts);
        // Total exists in the source, so this replaces Data!$B$1:$B$2 in the first run and is a
        // new name in the second. Formulas are given with a leading equals sign, which is not part
        // of the stored or written text.
        ASSERT_TRUE(l.wb.define_workbook_name("Total", "=Data!$B$2"));
        ASSERT_TRUE(l.wb.define_workbook_name("Rate", "=0.2"));
        ASSERT_TRUE(l.wb.define_workbook_name("Note", "=\"a<b & 'c'\""));
        // The rectangle is first row, first column, last row, last column, so 1, 1, 1, 2 is A1:B1;
        // the sheet key other is written as the display name Other.
        ASSERT_TRUE(l.wb.define_workbook_name_for_range("Pair", model::RangeRef{"other", {{1, 1, 1, 2}}}));
        ASSERT_TRUE(l.save("out.xlsx").has_value());
        const std::string wbx = read_package(l.dir.file("out.xlsx")).text["xl/workbook.xml"];
        const size_t names = wbx.find("<definedNames>");
        ASSERT_NE(names, std::string::npos) << wbx;
        EXPECT_LT(wbx.find("</sheets>"), names);
        EXPECT_LT(wbx.find("</definedNames>"), wbx.find("<calcPr"));
        for (const char* element : {"<definedName name=\"Total\">Data!$B$2</definedName>",
                                    "<definedName name=\"Rate\">0.2</definedName>",
                                    "<definedName name=\"Note\">&quot;a&lt;b &amp; &apos;c&apos;&quot;</definedName>",
                                    "<definedName name=\"Pair\">Other!$A$1:$B$1</definedName>"}) {
            const size_t at = wbx.find(element);
            EXPECT_NE(at, std::string::npos) << element << "\n" << wbx;
            EXPECT_EQ(wbx.find(element, at + 1), std::string::npos) << element;  // written once
        }
        model::Workbook again;
        ASSERT_TRUE(again.load_workbook_file(l.dir.file("out.xlsx")).has_value());
        // Names are keyed in lower case, and their text comes back without the XML escapes and
        // without the equals sign.
        const std::map<std::string, std::string> want{{"note", "\"a<b & 'c'\""},
                                                      {"pair", "Other!$A$1:$B$1"},
                                                      {"rate", "0.2"},
                                                      {"total", "Data!$B$2"}};
        EXPECT_EQ(again.workbook_names, want);
        // Names read from a file are not counted as defined since loading.
        EXPECT_TRUE(again.names_defined_since_load.empty());
    }
}

// A workbook made in memory: the regenerated parts alone, in the fixed order.
TEST(SavePipeline, InMemoryWorkbookEntries) {
    TempDir dir;
    model::Workbook wb;
    // A new workbook already has one sheet, so this makes the second, and the list below holds two
    // worksheets.
    ASSERT_TRUE(wb.add_sheet("Second", std::nullopt).has_value());
    ModelView view(wb);
    ASSERT_TRUE(save_workbook_impl_with_sync(view, dir.file("new.xlsx"), false).has_value());
    EXPECT_EQ(read_package(dir.file("new.xlsx")).names(),
              (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                        "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml",
                                        "xl/worksheets/sheet2.xml", "xl/sharedStrings.xml", "xl/styles.xml"}));
    // The same entry point writes a different format here: the extension picks it, in upper case
    // too, and content.xml marks the ODF package.
    ASSERT_TRUE(save_workbook_impl_with_sync(view, dir.file("NEW.ODS"), false).has_value());
    EXPECT_NE(read_package(dir.file("NEW.ODS")).find("content.xml"), nullptr);
}

// A sheet that holds more cells than a load takes, however it came to (the edits refuse it):
// every save refuses it with the load's text and leaves no file.
TEST(SavePipeline, ASheetPastTheCellsALoadTakesIsNotSaved) {
    struct Oversized : ModelView {
        using ModelView::ModelView;
        // Reports one cell over the limit of 5,000,000 for the sheet big alone, while the model
        // holds a single cell. The refusal thus rests on the count, and the test need not build
        // five million cells.
        size_t cell_count(std::string_view key) const override {
            return key == "big" ? 5'000'001 : ModelView::cell_count(key);
        }
    };
    TempDir dir;
    model::Workbook wb;
    ASSERT_TRUE(wb.add_sheet("Big", std::nullopt).has_value());
    ASSERT_TRUE(wb.set_cell_value_on_sheet("big", 1, 1, types::Variant::integer(1)).has_value());
    Oversized view(wb);
    // Both formats are tried because each must refuse with the same text, which names the sheet as
    // displayed, Big, not by its key.
    for (const char* name : {"big.xlsx", "big.ods"}) {
        auto st = save_workbook_impl_with_sync(view, dir.file(name), false);
        ASSERT_FALSE(st.has_value()) << name;
        EXPECT_EQ(st.error(), "sheet has too many cells: Big (5000001; maximum is 5000000)") << name;
        EXPECT_FALSE(fs::exists(dir.file(name))) << name;
    }
}

}  // namespace

namespace {

// The source package with a chart sheet between the two worksheets and a calculation chain
// over Data!B2, which holds a formula.
Parts parts_with_chart_sheet_and_chain() {
    Parts p = source_parts();
    for (auto& [n, d] : p) {
        // The chart sheet stands between Data and Other and has sheetId 7, well above the
        // worksheets' 1 and 2, so an id given to a new sheet shows whether the chart sheet was
        // taken into account.
        if (n == "xl/workbook.xml")
            d.replace(d.find("<sheet name=\"Other\""), 0, "<sheet name=\"Graph\" sheetId=\"7\" r:id=\"rId8\"/>");
        if (n == "xl/_rels/workbook.xml.rels")
            d.replace(d.find("</Relationships>"), 0,
                      rel("rId8", "chartsheet", "chartsheets/sheet1.xml") + rel("rId9", "calcChain", "calcChain.xml"));
        // 22 is the length of the searched cell text and has to change with it. The cached value 2
        // fits the formula, as B1 holds 1.
        if (n == "xl/worksheets/sheet1.xml")
            d.replace(d.find("<c r=\"B2\"><v>2</v></c>"), 22, "<c r=\"B2\"><f>B1*2</f><v>2</v></c>");
        if (n == "[Content_Types].xml")
            d.replace(d.find("</Types>"), 0,
                      "<Override PartName=\"/xl/calcChain.xml\" ContentType=\"application/vnd.openxmlformats-"
                      "officedocument.spreadsheetml.calcChain+xml\"/>");
    }
    p.emplace_back("xl/chartsheets/sheet1.xml", "<chartsheet xmlns=\"http://schemas.openxmlformats.org/"
                                                "spreadsheetml/2006/main\"><sheetPr/></chartsheet>");
    // The i attribute names the sheet by its sheetId, so 1 is Data.
    p.emplace_back("xl/calcChain.xml", "<calcChain xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                                       "main\"><c r=\"B2\" i=\"1\"/></calcChain>");
    return p;
}

TEST(SavePipeline, ChartSheetKeepsItsPlaceAndItsName) {
    Loaded l(parts_with_chart_sheet_and_chain());
    // The model keeps sheets that are not worksheets in a list of their own; the save has to merge
    // them back into the sheet order.
    ASSERT_EQ(l.wb.other_sheets.size(), 1u);
    ASSERT_TRUE(l.wb.add_sheet("Front", 0).has_value());
    ASSERT_TRUE(l.save("out.xlsx").has_value());
    Package out = read_package(l.dir.file("out.xlsx"));
    const std::string& wbx = out.text["xl/workbook.xml"];
    // Front is new: sheetId 8, after the chart sheet's 7; the chart sheet follows Data.
    const size_t front = wbx.find("<sheet name=\"Front\" sheetId=\"8\""), data = wbx.find("<sheet name=\"Data\""),
                 graph = wbx.find("<sheet name=\"Graph\" sheetId=\"7\" r:id=\"rId"),
                 other = wbx.find("<sheet name=\"Other\"");
    ASSERT_NE(graph, std::string::npos) << wbx;
    EXPECT_TRUE(front < data && data < graph && graph < other) << wbx;
    // Its r:id is the one of its carried relationship.
    const std::string rid = wbx.substr(graph, wbx.find("/>", graph) - graph);
    // rid ends with the closing quote of r:id, its last attribute. From the match, 6 characters
    // are the name, equals sign and opening quote and 1 is the closing quote, hence 7: r:id="rId5"
    // has 11 characters and leaves the 4 of rId5.
    const std::string id = rid.substr(rid.find("r:id=\"") + 6, rid.size() - rid.find("r:id=\"") - 7);
    EXPECT_TRUE(contains(out.text["xl/_rels/workbook.xml.rels"],
                         "<Relationship Id=\"" + id + "\" Type=\"" + kRel + "chartsheet\""))
        << id << out.text["xl/_rels/workbook.xml.rels"];
    ASSERT_NE(out.find("xl/chartsheets/sheet1.xml"), nullptr);
    EXPECT_EQ(out.find("xl/chartsheets/sheet1.xml")->dos_date, kSourceDate);

    // A worksheet that takes the chart sheet's name fails the save before anything is written.
    Loaded taken(parts_with_chart_sheet_and_chain());
    // OTHER against the worksheet Other: the comparison ignores case, and the message gives the
    // worksheet's spelling.
    taken.wb.other_sheets[0].decl.name = "OTHER";
    auto st = taken.save("taken.xlsx");
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error(), "sheet name 'Other' is already used by another sheet of the workbook");
    EXPECT_EQ(taken.dir.names(), std::vector<std::string>{"source.xlsm"});
}

TEST(SavePipeline, StaleCalculationChainIsLeftOut) {
    for (bool stale : {false, true}) {
        Loaded l(parts_with_chart_sheet_and_chain());
        if (stale) {
            // A plain number takes the place of the formula in B2, so the chain lists a cell that
            // no longer calculates.
            ASSERT_TRUE(l.wb.set_cell_value_on_sheet("data", 2, 2, types::Variant::integer(9)).has_value());
        }
        ASSERT_TRUE(l.save("out.xlsx").has_value());
        Package out = read_package(l.dir.file("out.xlsx"));
        // A stale chain has to leave in three places at once: the part, the workbook's
        // relationship and the content type.
        EXPECT_EQ(out.find("xl/calcChain.xml") != nullptr, !stale);
        EXPECT_EQ(contains(out.text["xl/_rels/workbook.xml.rels"], "calcChain"), !stale);
        EXPECT_EQ(contains(out.text["[Content_Types].xml"], "/xl/calcChain.xml"), !stale);
    }
    // The chain test itself: the sticky sheet id, an unknown sheet, a cell without formula.
    Loaded l(parts_with_chart_sheet_and_chain());
    ModelView view(l.wb);
    // An entry without i takes the sheet of the entry before it, so the second B2 in the third
    // case is on sheet 1; as a first entry it has no sheet and the chain fails. An empty chain is
    // current. B2 on sheet 2 and B1 on sheet 1 hold no formula, and no sheet has id 9.
    struct Case {
        const char* chain;
        bool current;
    } cases[] = {{"<calcChain><c r=\"B2\" i=\"1\"/></calcChain>", true},
                 {"<calcChain></calcChain>", true},
                 {"<calcChain><c r=\"B2\" i=\"1\"/><c r=\"B2\"/></calcChain>", true},
                 {"<calcChain><c r=\"B2\"/></calcChain>", false},
                 {"<calcChain><c r=\"B2\" i=\"2\"/></calcChain>", false},
                 {"<calcChain><c r=\"B1\" i=\"1\"/></calcChain>", false},
                 {"<calcChain><c r=\"B2\" i=\"9\"/></calcChain>", false}};
    for (const auto& c : cases) EXPECT_EQ(calc_chain_is_current(c.chain, view), c.current) << c.chain;
}

}  // namespace

#include "writer/part_edits.hpp"

namespace {

constexpr const char* kChartNs = "http://schemas.openxmlformats.org/drawingml/2006/chart";

// One series with index 0, whose reference is the argument, and data labels with showVal at 0.
// There is no title, so a title edit has to insert one, and untouched charts are compared with
// this text as a whole.
std::string chart_xml(const std::string& ref) {
    return std::string("<c:chartSpace xmlns:c=\"") + kChartNs +
           "\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:chart><c:plotArea><c:barChart>"
           "<c:ser><c:idx val=\"0\"/><c:order val=\"0\"/><c:val><c:numRef><c:f>" +
           ref + "</c:f></c:numRef></c:val></c:ser><c:dLbls><c:showVal val=\"0\"/></c:dLbls></c:barChart></c:plotArea></c:chart></c:chartSpace>";
}

// The source package with a drawing on Data holding one shape and one chart, a second chart
// part, and a pivot cache over Data.
Parts parts_with_objects(bool chart_styles = false) {
    Parts p = source_parts();
    for (auto& [n, d] : p) {
        // The drawing's relationship takes rId4, the next id of this sheet, and its element goes
        // before tableParts.
        if (n == "xl/worksheets/sheet1.xml") d.replace(d.find("<tableParts"), 0, "<drawing r:id=\"rId4\"/>");
        if (n == "xl/worksheets/_rels/sheet1.xml.rels")
            d.replace(d.find("</Relationships>"), 0, rel("rId4", "drawing", "../drawings/drawing1.xml"));
        if (n == "xl/_rels/workbook.xml.rels")
            d.replace(d.find("</Relationships>"), 0,
                      rel("rId10", "pivotCacheDefinition", "pivotCache/pivotCacheDefinition1.xml"));
        if (n == "xl/workbook.xml")
            d.replace(d.find("<calcPr"), 0, "<pivotCaches><pivotCache cacheId=\"1\" r:id=\"rId10\"/></pivotCaches>");
    }
    // One anchor with one shape, which the shape edits address as index 0. The two charts are
    // reached through the relationship part below and have no anchor in this text, so the r:id
    // values that appear here after a save come from created charts.
    p.emplace_back("xl/drawings/drawing1.xml",
                   "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
                   "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><xdr:twoCellAnchor><xdr:from>"
                   "<xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>1</xdr:row><xdr:rowOff>0</xdr:rowOff>"
                   "</xdr:from><xdr:to><xdr:col>3</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>4</xdr:row><xdr:rowOff>"
                   "0</xdr:rowOff></xdr:to><xdr:sp><xdr:nvSpPr><xdr:cNvPr id=\"2\" name=\"Box\"/><xdr:cNvSpPr/>"
                   "</xdr:nvSpPr><xdr:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"10\" cy=\"10\"/></a:xfrm>"
                   "<a:prstGeom prst=\"rect\"/><a:ln w=\"9525\"/></xdr:spPr></xdr:sp><xdr:clientData/>"
                   "</xdr:twoCellAnchor></xdr:wsDr>");
    // rId1 and rId2 are taken, so the first chart created on this drawing becomes rId3.
    p.emplace_back("xl/drawings/_rels/drawing1.xml.rels",
                   rels(rel("rId1", "chart", "../charts/chart1.xml") + rel("rId2", "chart", "../charts/chart2.xml")));
    p.emplace_back("xl/charts/chart1.xml", chart_xml("Data!$B$1:$B$2"));
    p.emplace_back("xl/charts/chart2.xml", chart_xml("Other!$A$1:$A$1"));
    if (chart_styles) {
        // These parts make the save give a created chart a relationship part of its own; without
        // them it gets none.
        p.emplace_back("xl/charts/style1.xml", "<cs:chartStyle xmlns:cs=\"urn:s\"/>");
        p.emplace_back("xl/charts/colors1.xml", "<cs:colorStyle xmlns:cs=\"urn:s\"/>");
    }
    // Refers to Data by name and range, so a rename changes the sheet attribute and a row
    // insertion changes ref.
    p.emplace_back("xl/pivotCache/pivotCacheDefinition1.xml",
                   "<pivotCacheDefinition xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                   "<cacheSource type=\"worksheet\"><worksheetSource ref=\"A1:B2\" sheet=\"Data\"/></cacheSource>"
                   "<cacheFields count=\"0\"/></pivotCacheDefinition>");
    return p;
}

class EditsView : public ModelView {
public:
    // Keeps a reference, so the edits must outlive the view; save_with() holds both for the length
    // of one call.
    EditsView(const model::Workbook& wb, const PendingPartEdits& edits) : ModelView(wb), edits_(edits) {}
    // Hands the edits to the save directly, in place of those the base view draws from the model's
    // own queues.
    const PendingPartEdits* part_edits() const override { return &edits_; }

private:
    const PendingPartEdits& edits_;
};

Status save_with(Loaded& l, const PendingPartEdits& edits, const std::string& name) {
    EditsView view(l.wb, edits);
    return save_xlsx_impl(view, l.dir.file(name), false, false);
}

// The cached values 1 and 2 are those that Data holds in B1 and B2, the range the chart names.
CreatedChart bar_chart() {
    CreatedChart c;
    c.chart_type = "bar";
    c.values = "Data!$B$1:$B$2";
    c.value_cache = {types::Variant::integer(1), types::Variant::integer(2)};
    c.from_row = 5;
    c.from_col = 5;
    c.to_row = 10;
    c.to_col = 9;
    return c;
}

TEST(SavePartEdits, EveryEditMustNameASourcePart) {
    using Set = std::function<void(PendingPartEdits&)>;
    // Neither part is in the package, whose charts are 1 and 2 and whose drawing is 1. The third
    // case differs: it names a part that exists but has no relationship part, where a created
    // chart would have to be linked.
    const std::string chart = "xl/charts/chart9.xml", drawing = "xl/drawings/drawing9.xml";
    struct Case {
        Set set;
        std::string message;
    } cases[] = {
        {[&](auto& e) { e.chart_series[chart][0].values_formula = "Data!$A$1"; }, "chart series edit rejected: source workbook has no " + chart},
        {[&](auto& e) { e.chart_creations.push_back({drawing, bar_chart()}); }, "chart creation rejected: source workbook has no " + drawing},
        {[&](auto& e) { e.chart_creations.push_back({"xl/charts/chart1.xml", bar_chart()}); },
         "chart creation rejected: drawing has no relationship part xl/charts/_rels/chart1.xml.rels"},
        {[&](auto& e) { e.chart_line_colors[chart][0] = "FF0000"; }, "chart series line color edit rejected: source workbook has no " + chart},
        {[&](auto& e) { e.chart_fill_colors[chart][0] = "FF0000"; }, "chart series fill color edit rejected: source workbook has no " + chart},
        {[&](auto& e) { e.chart_titles[chart] = "T"; }, "chart title edit rejected: source workbook has no " + chart},
        {[&](auto& e) { e.chart_legend_positions[chart] = "b"; }, "chart legend position edit rejected: source workbook has no " + chart},
        {[&](auto& e) { e.chart_styles[chart] = 3; }, "chart style edit rejected: source workbook has no " + chart},
        {[&](auto& e) { e.chart_axis_titles[chart][0] = "x"; }, "chart axis title edit rejected: source workbook has no " + chart},
        {[&](auto& e) { e.chart_legend_overlays[chart] = true; }, "chart legend overlay edit rejected: source workbook has no " + chart},
        {[&](auto& e) { e.chart_data_labels[chart].flags[0] = true; }, "chart data-labels edit rejected: source workbook has no " + chart},
        {[&](auto& e) { e.pivot_sources["xl/pivotCache/x.xml"].refresh_on_load = true; }, "Pivot source edit rejected: source workbook has no xl/pivotCache/x.xml"},
        {[&](auto& e) { e.drawing_anchors[drawing][0] = {}; }, "drawing anchor edit rejected: source workbook has no " + drawing},
        {[&](auto& e) { e.shape_names[drawing][0] = "n"; }, "drawing shape edit rejected: source workbook has no " + drawing},
        {[&](auto& e) { e.shape_descriptions[drawing][0] = "n"; }, "drawing shape edit rejected: source workbook has no " + drawing},
        {[&](auto& e) { e.shape_titles[drawing][0] = "n"; }, "drawing shape edit rejected: source workbook has no " + drawing},
        {[&](auto& e) { e.shape_texts[drawing][0] = "n"; }, "drawing shape text edit rejected: source workbook has no " + drawing},
        {[&](auto& e) { e.shape_text_runs[drawing][{0, 0}] = "n"; }, "drawing shape text run edit rejected: source workbook has no " + drawing},
        {[&](auto& e) { e.shape_hidden[drawing][0] = true; }, "drawing hidden edit rejected: source workbook has no " + drawing},
        {[&](auto& e) { e.shape_rotations[drawing][0] = 90; }, "drawing shape rotation edit rejected: source workbook has no " + drawing},
        {[&](auto& e) { e.shape_flips[drawing][0] = {}; }, "drawing shape flip edit rejected: source workbook has no " + drawing},
        {[&](auto& e) { e.shape_fills[drawing][0] = "FF00FF00"; }, "drawing shape fill edit rejected: source workbook has no " + drawing},
        {[&](auto& e) { e.shape_line_colors[drawing][0] = "FF00FF00"; }, "drawing shape line edit rejected: source workbook has no " + drawing},
        {[&](auto& e) { e.shape_line_widths[drawing][0] = 12700; }, "drawing shape line-width edit rejected: source workbook has no " + drawing},
        {[&](auto& e) { e.shape_line_dashes[drawing][0] = "dash"; }, "drawing shape line-dash edit rejected: source workbook has no " + drawing},
        {[&](auto& e) { e.shape_geometries[drawing][0] = "ellipse"; }, "drawing shape geometry edit rejected: source workbook has no " + drawing},
    };
    // One loaded workbook serves for all cases, because the edits travel in the view and leave the
    // model as it was.
    Loaded l(parts_with_objects());
    for (const auto& c : cases) {
        // Fresh edits for each case, so that the message can come from one kind alone.
        PendingPartEdits edits;
        c.set(edits);
        auto st = save_with(l, edits, "out.xlsx");
        ASSERT_FALSE(st.has_value()) << c.message;
        EXPECT_EQ(st.error(), c.message);
    }
    // The first failing kind in the order of the checks is reported.
    PendingPartEdits both;
    // The shape name is set first and the chart title second, but the title is checked earlier and
    // is the one reported.
    both.shape_names[drawing][0] = "n";
    both.chart_titles[chart] = "T";
    EXPECT_EQ(save_with(l, both, "out.xlsx").error(), "chart title edit rejected: source workbook has no " + chart);
    EXPECT_EQ(l.dir.names(), std::vector<std::string>{"source.xlsm"});
}

TEST(SavePartEdits, ChartAndDrawingEditsAreWrittenWhereTheyApply) {
    Loaded l(parts_with_objects());
    PendingPartEdits edits;
    edits.chart_titles["xl/charts/chart1.xml"] = "Sales & more";
    // The outer key is the part name, the inner one the index of the series; the shape edits below
    // are keyed the same way.
    edits.chart_series["xl/charts/chart1.xml"][0].values_formula = "Data!$B$1:$B$9";
    edits.shape_names["xl/drawings/drawing1.xml"][0] = "Renamed box";
    edits.shape_hidden["xl/drawings/drawing1.xml"][0] = true;
    ASSERT_TRUE(save_with(l, edits, "out.xlsx").has_value());
    Package out = read_package(l.dir.file("out.xlsx"));
    const std::string& c1 = out.text["xl/charts/chart1.xml"];
    EXPECT_TRUE(contains(c1, "Sales &amp; more")) << c1;
    EXPECT_TRUE(contains(c1, "<c:f>Data!$B$1:$B$9</c:f>")) << c1;
    EXPECT_EQ(out.find("xl/charts/chart1.xml")->dos_date, 0x0021);
    // Chart edits route every chart part through memory; the other chart keeps its text.
    EXPECT_EQ(out.text["xl/charts/chart2.xml"], chart_xml("Other!$A$1:$A$1"));
    const std::string& d = out.text["xl/drawings/drawing1.xml"];
    EXPECT_TRUE(contains(d, "name=\"Renamed box\"")) << d;
    EXPECT_TRUE(contains(d, "hidden=\"1\"")) << d;
    EXPECT_TRUE(contains(out.text["xl/worksheets/sheet1.xml"], "<drawing r:id=\"rId4\"/>"));
    // Untouched pivot cache: copied raw.
    EXPECT_EQ(out.find("xl/pivotCache/pivotCacheDefinition1.xml")->dos_date, kSourceDate);
}

TEST(SavePartEdits, CreatedChartsTakeTheNextIdsAndNumbers) {
    for (bool styled : {false, true}) {
        Loaded l(parts_with_objects(styled));
        PendingPartEdits edits;
        // Two equal requests on one drawing: file names and ids must keep them apart.
        edits.chart_creations.push_back({"xl/drawings/drawing1.xml", bar_chart()});
        edits.chart_creations.push_back({"xl/drawings/drawing1.xml", bar_chart()});
        ASSERT_TRUE(save_with(l, edits, "out.xlsx").has_value());
        Package out = read_package(l.dir.file("out.xlsx"));
        const std::string& r = out.text["xl/drawings/_rels/drawing1.xml.rels"];
        // The slices rely on rId3 standing before rId4: the text from r3 to r4 is the first new
        // relationship and the rest is the second, so each id is tied to its file name.
        const size_t r3 = r.find("Id=\"rId3\""), r4 = r.find("Id=\"rId4\"");
        ASSERT_NE(r3, std::string::npos) << r;
        ASSERT_NE(r4, std::string::npos) << r;
        EXPECT_TRUE(contains(r.substr(r3, r4 - r3), "chart-new-1.xml"));
        EXPECT_TRUE(contains(r.substr(r4), "chart-new-2.xml"));
        const std::string& d = out.text["xl/drawings/drawing1.xml"];
        EXPECT_LT(d.find("r:id=\"rId3\""), d.find("r:id=\"rId4\"")) << d;
        for (const char* part : {"xl/charts/chart-new-1.xml", "xl/charts/chart-new-2.xml"}) {
            ASSERT_NE(out.find(part), nullptr) << part;
            EXPECT_TRUE(contains(out.text["[Content_Types].xml"], std::string("<Override PartName=\"/") + part +
                                                                      "\" ContentType=\"application/vnd.openxmlformats-"
                                                                      "officedocument.drawingml.chart+xml\"/>"));
        }
        EXPECT_EQ(out.find("xl/charts/_rels/chart-new-1.xml.rels") != nullptr, styled);
    }
    // Re-saving with one more chart numbers it after the charts of the earlier save.
    Loaded first(parts_with_objects());
    PendingPartEdits one;
    one.chart_creations.push_back({"xl/drawings/drawing1.xml", bar_chart()});
    ASSERT_TRUE(save_with(first, one, "first.xlsx").has_value());
    model::Workbook again;
    ASSERT_TRUE(again.load_workbook_file(first.dir.file("first.xlsx")).has_value());
    // The same request is saved again over the first result. Its chart-new-1.xml is now a source
    // part, so the new chart becomes chart-new-2.xml, and since rId3 is taken too, its
    // relationship becomes rId4.
    EditsView view(again, one);
    ASSERT_TRUE(save_xlsx_impl(view, first.dir.file("second.xlsx"), false, false).has_value());
    Package second = read_package(first.dir.file("second.xlsx"));
    EXPECT_NE(second.find("xl/charts/chart-new-1.xml"), nullptr);
    EXPECT_NE(second.find("xl/charts/chart-new-2.xml"), nullptr);
    EXPECT_TRUE(contains(second.text["xl/drawings/_rels/drawing1.xml.rels"], "Id=\"rId4\""));
}

TEST(SavePartEdits, ChartPartNotUtf8FailsAnyChartEdit) {
    Parts p = parts_with_objects();
    for (auto& [n, d] : p)
        if (n == "xl/charts/chart2.xml") d += "\xff";
    Loaded l(p);
    PendingPartEdits edits;
    // The edit names chart1.xml, but chart2.xml holds the bad byte: one chart edit brings all
    // chart parts into memory, and each must be valid UTF-8, in which 0xFF never occurs.
    edits.chart_titles["xl/charts/chart1.xml"] = "T";
    EXPECT_EQ(save_with(l, edits, "out.xlsx").error(),
              "chart part is not UTF-8 and cannot be safely rewritten: xl/charts/chart2.xml");
}

// Rename alone: saved, pivot caches kept, chart and pivot references renamed. A rename with a
// row insertion, in either order: the chart series and the pivot source move with the rows
// and name the sheet by its new name; a removed sheet that a chart reads refuses the save.
TEST(SavePartEdits, RenameAloneOrWithInsertionIsSaved) {
    {
        // No cell moves here, so only the sheet name inside the references changes.
        Loaded l(parts_with_objects());
        ASSERT_TRUE(l.wb.rename_sheet("Data", "Stock").has_value());
        ASSERT_TRUE(l.save("out.xlsx").has_value());
        Package out = read_package(l.dir.file("out.xlsx"));
        EXPECT_TRUE(contains(out.text["xl/charts/chart1.xml"], "<c:f>Stock!$B$1:$B$2</c:f>"));
        EXPECT_EQ(out.text["xl/charts/chart2.xml"], chart_xml("Other!$A$1:$A$1"));
        EXPECT_TRUE(contains(out.text["xl/pivotCache/pivotCacheDefinition1.xml"], "sheet=\"Stock\""));
        EXPECT_TRUE(contains(out.text["xl/workbook.xml"], "<pivotCaches><pivotCache cacheId=\"1\" r:id=\"rId"));
    }
    // The sheet's key changes with its name, so the insertion addresses data before the rename and
    // stock after it.
    for (bool rename_first : {false, true}) {
        Loaded l(parts_with_objects());
        if (!rename_first) {
            ASSERT_TRUE(model::insert_rows_on_sheet(l.wb, "data", 1, 1).has_value());
        }
        ASSERT_TRUE(l.wb.rename_sheet("Data", "Stock").has_value());
        if (rename_first) {
            ASSERT_TRUE(model::insert_rows_on_sheet(l.wb, "stock", 1, 1).has_value());
        }
        ASSERT_TRUE(l.save("out.xlsx").has_value()) << rename_first;
        Package out = read_package(l.dir.file("out.xlsx"));
        // One row inserted at row 1 moves $B$1:$B$2 to $B$2:$B$3 and the pivot range A1:B2 to
        // A2:B3.
        EXPECT_TRUE(contains(out.text["xl/charts/chart1.xml"], "<c:f>Stock!$B$2:$B$3</c:f>")) << rename_first;
        EXPECT_EQ(out.text["xl/charts/chart2.xml"], chart_xml("Other!$A$1:$A$1"));
        EXPECT_TRUE(contains(out.text["xl/pivotCache/pivotCacheDefinition1.xml"],
                             "<worksheetSource ref=\"A2:B3\" sheet=\"Stock\"/>"))
            << out.text["xl/pivotCache/pivotCacheDefinition1.xml"];
        // The number after rId is left open because the carried relationship is numbered anew.
        EXPECT_TRUE(contains(out.text["xl/workbook.xml"], "<pivotCaches><pivotCache cacheId=\"1\" r:id=\"rId"));
    }
    {
        // A sheet the other chart reads is removed: with pivots in the workbook, refused.
        Loaded l(parts_with_objects());
        ASSERT_TRUE(model::insert_rows_on_sheet(l.wb, "data", 1, 1).has_value());
        // chart2.xml reads Other!$A$1:$A$1, which now has no sheet to point to.
        ASSERT_TRUE(l.wb.delete_sheet("Other").has_value());
        auto st = l.save("out.xlsx");
        ASSERT_FALSE(st.has_value());
        EXPECT_EQ(st.error(), std::string(kStructuralEditRejected));
    }
}

}  // namespace

namespace {

// What a row insertion records in the model (the insertion itself belongs to the sheet
// operations; the save reads only these flags and the shifted records).
void mark_row_insertion(model::Workbook& wb) {
    // Sets the state without moving any cell; a test that calls this must also put the shifted
    // names or areas into the model itself.
    wb.structural_edit_made = true;
    wb.structural_edit_waiver = false;
    wb.structural_edit_nonrename = true;
}

Parts parts_with_names_and_formats() {
    Parts p = parts_with_chart_sheet_and_chain();
    for (auto& [n, d] : p) {
        // localSheetId counts positions in the workbook's sheet list from 0, chart sheets
        // included: Data is 0, Graph 1 and Other 2.
        if (n == "xl/workbook.xml")
            d.replace(d.find("</definedNames>"), 0,
                      "<definedName name=\"Local\" localSheetId=\"2\">Other!$A$1</definedName>"
                      "<definedName name=\"Kept\">Data!$A$1:$A$2</definedName>");
        // Two elements with one and two areas, so the model holds two lists; the conditional
        // format test pairs them with the elements by position.
        if (n == "xl/worksheets/sheet1.xml")
            d.replace(d.find("<hyperlinks>"), 0,
                      "<conditionalFormatting sqref=\"A1:A2\"><cfRule type=\"cellIs\" priority=\"1\" "
                      "operator=\"greaterThan\"><formula>1</formula></cfRule></conditionalFormatting>"
                      "<conditionalFormatting sqref=\"C1:C5 E1\"><cfRule type=\"cellIs\" priority=\"2\" "
                      "operator=\"lessThan\"><formula>0</formula></cfRule></conditionalFormatting>");
    }
    return p;
}

TEST(SaveMends, DefinedNamesFollowTheModel) {
    // After a row insertion a name the model holds takes the model's text; the others stay.
    Loaded l(parts_with_names_and_formats());
    // Checks that the name was loaded under its lower-case key, so the assignment below replaces
    // it rather than adding one.
    ASSERT_EQ(l.wb.workbook_names.count("total"), 1u);
    mark_row_insertion(l.wb);
    l.wb.workbook_names["total"] = "Data!$B$2:$B$3";
    ASSERT_TRUE(l.save("out.xlsx").has_value());
    std::string wbx = read_package(l.dir.file("out.xlsx")).text["xl/workbook.xml"];
    EXPECT_TRUE(contains(wbx, "<definedName name=\"Total\">Data!$B$2:$B$3</definedName>")) << wbx;
    EXPECT_TRUE(contains(wbx, "<definedName name=\"Kept\">Data!$A$1:$A$2</definedName>")) << wbx;
    EXPECT_TRUE(contains(wbx, "<definedName name=\"Local\" localSheetId=\"2\">Other!$A$1</definedName>")) << wbx;

    // Without a structural edit the element is carried as it was, the model's text aside.
    Loaded plain(parts_with_names_and_formats());
    // The same change of the model, but with no structural edit marked and not through
    // define_workbook_name(), so the source's text is written.
    plain.wb.workbook_names["total"] = "Data!$B$2:$B$3";
    ASSERT_TRUE(plain.save("out.xlsx").has_value());
    wbx = read_package(plain.dir.file("out.xlsx")).text["xl/workbook.xml"];
    EXPECT_TRUE(contains(wbx, "<definedNames> <definedName name=\"Total\">Data!$B$1:$B$2</definedName> "));

    // A sheet added in front: a local name follows its sheet to its new position, the chart
    // sheet counted.
    Loaded front(parts_with_names_and_formats());
    // Positions become Front 0, Data 1, Graph 2 and Other 3.
    ASSERT_TRUE(front.wb.add_sheet("Front", 0).has_value());
    ASSERT_TRUE(front.save("out.xlsx").has_value());
    wbx = read_package(front.dir.file("out.xlsx")).text["xl/workbook.xml"];
    EXPECT_TRUE(contains(wbx, "<definedName name=\"Local\" localSheetId=\"3\">Other!$A$1</definedName>")) << wbx;
}

// Names survive a removed or moved sheet: a name scoped to a removed sheet goes with it, one
// that refers to it has that reference as #REF!, and a local name follows its sheet to its new position.
TEST(SaveMends, DefinedNamesSurviveRemovedAndMovedSheets) {
    Parts parts = parts_with_names_and_formats();
    for (auto& [n, d] : parts)
        if (n == "xl/workbook.xml")
            d.replace(d.find("</definedNames>"), 0, "<definedName name=\"OnOther\">SUM(Other!$A$1:$A$3)</definedName>");
    Loaded removed(parts);
    // Total and Kept refer to Data and stay as they were; OnOther refers to Other and Local is
    // scoped to it, so the first is rewritten and the second goes.
    ASSERT_TRUE(removed.wb.delete_sheet("Other").has_value());
    ASSERT_TRUE(removed.save("out.xlsx").has_value());
    std::string wbx = read_package(removed.dir.file("out.xlsx")).text["xl/workbook.xml"];
    EXPECT_TRUE(contains(wbx, "<definedName name=\"Total\">Data!$B$1:$B$2</definedName>")) << wbx;
    EXPECT_TRUE(contains(wbx, "<definedName name=\"Kept\">Data!$A$1:$A$2</definedName>")) << wbx;
    // The model's text: the reference to the removed sheet is #REF!, the rest of the formula kept.
    EXPECT_TRUE(contains(wbx, "<definedName name=\"OnOther\">SUM(#REF!)</definedName>")) << wbx;
    EXPECT_FALSE(contains(wbx, "\"Local\"")) << wbx;

    Loaded moved(parts);
    ASSERT_TRUE(moved.wb.move_sheet("Other", 0).has_value());
    ASSERT_TRUE(moved.save("out.xlsx").has_value());
    wbx = read_package(moved.dir.file("out.xlsx")).text["xl/workbook.xml"];
    // The position of Other is read from the written list rather than assumed, since the chart
    // sheet has a place in it too.
    const auto sheets = reader::extract_records(wbx, "sheets", "sheet");
    // Starts one past the last position, which stays if Other is absent and then fails the
    // assertion below.
    size_t other = sheets.size();
    for (size_t i = 0; i < sheets.size(); ++i)
        if (contains(sheets[i], "name=\"Other\"")) other = i;
    ASSERT_LT(other, sheets.size()) << wbx;
    EXPECT_TRUE(contains(wbx, "<definedName name=\"Local\" localSheetId=\"" + std::to_string(other) +
                                  "\">Other!$A$1</definedName>")) << wbx;
    EXPECT_TRUE(contains(wbx, "<definedName name=\"OnOther\">SUM(Other!$A$1:$A$3)</definedName>")) << wbx;
}

TEST(SaveMends, ConditionalFormatsFollowTheModelOrAreLeftOut) {
    using Areas = std::vector<std::vector<reader::CellRect>>;
    // Each inner list stands for one conditionalFormatting element of the source, in order, and
    // each rectangle is first row, first column, last row, last column: {2, 1, 3, 1} is A2:A3 and
    // {2, 5, 2, 5} is E2. An empty list means that no cell of the element is left, and the element
    // is not written.
    struct Case {
        const char* what;
        bool inserted;
        Areas areas;
        std::vector<std::string> sqrefs;  // of the written elements, in order
    } cases[] = {
        {"no edit: carried as they were", false, {}, {"A1:A2", "C1:C5 E1"}},
        {"moved areas", true, {{{2, 1, 3, 1}}, {{2, 3, 6, 3}, {2, 5, 2, 5}}}, {"A2:A3", "C2:C6 E2"}},
        {"unchanged areas", true, {{{1, 1, 2, 1}}, {{1, 3, 5, 3}, {1, 5, 1, 5}}}, {"A1:A2", "C1:C5 E1"}},
        {"areas all deleted", true, {{}, {{2, 3, 6, 3}}}, {"C2:C6"}},
        // Lists that do not pair with the source's elements: refused, nothing written over
        // the wrong cells and nothing silently dropped.
        {"pairing broken", true, {{{2, 1, 3, 1}}}, {}},
    };
    for (const auto& c : cases) {
        Loaded l(parts_with_names_and_formats());
        ASSERT_EQ(l.wb.sheet("data")->conditional_format_areas.size(), 2u) << c.what;
        if (c.inserted) {
            // The flags make the save take the areas from the model; in the first case they are
            // not set and the source's elements are carried.
            mark_row_insertion(l.wb);
            l.wb.sheet_mut("data")->conditional_format_areas = c.areas;
        }
        // A single list against two source elements marks the refusal case.
        if (c.areas.size() == 1) {
            auto st = l.save("out.xlsx");
            ASSERT_FALSE(st.has_value()) << c.what;
            EXPECT_EQ(st.error(), std::string(kStructuralEditRejected)) << c.what;
            EXPECT_EQ(l.dir.names(), std::vector<std::string>{"source.xlsm"}) << c.what;
            continue;
        }
        ASSERT_TRUE(l.save("out.xlsx").has_value()) << c.what;
        const std::string s1 = read_package(l.dir.file("out.xlsx")).text["xl/worksheets/sheet1.xml"];
        std::vector<std::string> got;
        for (size_t at = s1.find("<conditionalFormatting"); at != std::string::npos;
             at = s1.find("<conditionalFormatting", at + 1)) {
            // 7 is the length of the attribute name with its equals sign and opening quote, so q
            // is the first character of the value.
            const size_t q = s1.find("sqref=\"", at) + 7;
            got.push_back(s1.substr(q, s1.find('"', q) - q));
        }
        EXPECT_EQ(got, c.sqrefs) << c.what;
    }
}

}  // namespace

namespace {

// A view that names two sheets alike: the package is well formed, but the loader refuses it.
class DuplicateNames : public ModelView {
public:
    using ModelView::ModelView;
    const SheetOrigin* origin(std::string_view key) const override {
        const SheetOrigin* o = ModelView::origin(key);
        if (!o) return o;
        // Each call overwrites the one copy, so a returned pointer describes its sheet only until
        // the next call.
        copy_ = *o;
        copy_.display_name = "Same";
        return &copy_;
    }

private:
    mutable SheetOrigin copy_;
};

TEST(SavePipeline, ReadbackFailureRemovesTheTemporaryFile) {
    Loaded l;
    DuplicateNames view(l.wb);
    // The save writes both sheets as Same without objecting; the readback load is what refuses the
    // result.
    auto st = save_xlsx_impl(view, l.dir.file("out.xlsx"), false, true);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().starts_with("output readback validation failed: cannot read ")) << st.error();
    EXPECT_TRUE(st.error().ends_with("duplicate worksheet name is not allowed: Same")) << st.error();
    EXPECT_EQ(l.dir.names(), std::vector<std::string>{"source.xlsm"});
    // Without readback the same package is published.
    EXPECT_TRUE(save_xlsx_impl(view, l.dir.file("out.xlsx"), false, false).has_value());
}

}  // namespace

namespace {

// The model's queued edits reach the rewriters through its view: widths in points become
// EMU, the data-label flags go by name, creations are numbered.
TEST(SavePartEdits, ModelRecordsReachTheRewriters) {
    Loaded l(parts_with_objects());
    auto& de = l.wb.drawing_edits;
    auto& ce = l.wb.chart_edits;
    // 2.5 points times 12700 EMU per point is 31750, the w value expected below.
    de.drawing_shape_line_widths["xl/drawings/drawing1.xml"][0] = 2.5;
    // DrawingML counts rotation in 60000ths of a degree, so 90 becomes 5400000.
    de.drawing_shape_rotations["xl/drawings/drawing1.xml"][0] = 90;
    ce.chart_title_edits["xl/charts/chart1.xml"].text = "From the model";
    // Two flags are set and the others left unset: a set flag is written even when it is false,
    // while an unset one, such as showCatName, is not added. showVal goes from the source's 0 to
    // 1.
    ce.chart_data_labels_edits["xl/charts/chart1.xml"].show_value = true;
    ce.chart_data_labels_edits["xl/charts/chart1.xml"].show_legend_key = false;
    model::ChartCreation c;
    c.drawing_part = "xl/drawings/drawing1.xml";
    c.chart_type = "line";
    c.values_formula = "Data!$B$1:$B$2";
    c.value_cache = {types::Variant::integer(1), types::Variant::integer(2)};
    c.to_row = c.to_col = 4;
    l.wb.chart_creations.push_back(c);
    {
        auto st = l.save("out.xlsx");
        ASSERT_TRUE(st.has_value()) << st.error();
    }
    Package out = read_package(l.dir.file("out.xlsx"));
    const std::string& d = out.text["xl/drawings/drawing1.xml"];
    EXPECT_TRUE(contains(d, "w=\"31750\"")) << d;
    EXPECT_TRUE(contains(d, "rot=\"5400000\"")) << d;
    const std::string& c1 = out.text["xl/charts/chart1.xml"];
    EXPECT_TRUE(contains(c1, "From the model")) << c1;
    EXPECT_TRUE(contains(c1, "<c:showVal val=\"1\"/>")) << c1;
    EXPECT_TRUE(contains(c1, "<c:showLegendKey val=\"0\"/>")) << c1;
    EXPECT_FALSE(contains(c1, "showCatName")) << c1;
    // The model's type line comes out as a lineChart element, and the numbering starts at 1
    // because the source has no chart-new part.
    EXPECT_TRUE(contains(out.text["xl/charts/chart-new-1.xml"], "<c:lineChart>"));

    // A workbook without a source package saves without them and without a word.
    model::Workbook fresh;
    // The edits name parts of a package this workbook never had. They are ignored here, whereas on
    // a loaded workbook an edit of a part the source lacks is an error.
    fresh.chart_edits = ce;
    fresh.drawing_edits = de;
    fresh.chart_creations = l.wb.chart_creations;
    ModelView view(fresh);
    EXPECT_TRUE(save_xlsx_impl(view, l.dir.file("fresh.xlsx"), false, false).has_value());
    EXPECT_EQ(read_package(l.dir.file("fresh.xlsx")).find("xl/charts/chart-new-1.xml"), nullptr);
}

}  // namespace
