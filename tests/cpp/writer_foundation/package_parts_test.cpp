// Workbook, relationship and content-type parts, shared strings, the archive check and the
// .ods package.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <unistd.h>

#include "writer/archive_check.hpp"
#include "writer/ods_writer.hpp"
#include "writer/package_writer.hpp"
#include "writer/save_pipeline.hpp"
#include "writer/style_tables.hpp"
#include "writer/workbook_parts.hpp"
#include "writer_fixtures.hpp"
#include "zip/zip_reader.hpp"
#include "zip/zip_writer.hpp"

using namespace writer_test;
using types::Variant;

// These tests follow a save from sheet plans through the XML parts built from them and the shared
// strings to the archive check and whole .ods and .xlsx packages. Most fill a FixtureView with
// sheets, and call finish on it before anything reads its cells. The plans are made first and
// handed to the workbook, relationship and content-type builders, so the ids and part names in
// those texts have to agree. Expected output is mostly compared as exact text. Archives go to
// files under /tmp, and each test removes its own.
TEST(WorkbookParts, PlanKeepsSourceNamesAndNumbersNewSheets) {
    FixtureView view;
    view.add_sheet("a", {"1", "xl/worksheets/sheet1.xml", "A"});
    view.add_sheet("new");
    view.add_sheet("q&a", {"custom", "xl/worksheets/sheet5.xml", "Q&A"});
    view.add_sheet("later");
    // The last two arguments are the highest part number and the highest sheetId already taken.
    // The first new sheet therefore gets sheet6.xml and id 2, the next one sheet7.xml and id 3.
    auto plans = plan_worksheet_output(view, view.sheet_keys(), 5, 1);
    // The loop below indexes the four expected rows by the size of plans, so a different size must
    // stop the test.
    ASSERT_EQ(plans.size(), 4u);
    struct Row {
        std::string name, id, rid, part, rels;
        bool from_source;
    } expected[] = {
        {"A", "1", "rId1", "xl/worksheets/sheet1.xml", "xl/worksheets/_rels/sheet1.xml.rels", true},
        {"new", "2", "rId2", "xl/worksheets/sheet6.xml", "xl/worksheets/_rels/sheet6.xml.rels", false},
        {"Q&A", "custom", "rId3", "xl/worksheets/sheet5.xml", "xl/worksheets/_rels/sheet5.xml.rels", true},
        {"later", "3", "rId4", "xl/worksheets/sheet7.xml", "xl/worksheets/_rels/sheet7.xml.rels", false},
    };
    for (size_t i = 0; i < plans.size(); ++i) {
        EXPECT_EQ(plans[i].sheet_name, expected[i].name);
        EXPECT_EQ(plans[i].sheet_id, expected[i].id);
        // Relationship ids follow the tab order and ignore the source: the third tab is rId3
        // although its sheetId is "custom".
        EXPECT_EQ(plans[i].relationship_id, expected[i].rid);
        EXPECT_EQ(plans[i].part_name, expected[i].part);
        EXPECT_EQ(plans[i].rels_part_name, expected[i].rels);
        EXPECT_EQ(plans[i].part_from_source, expected[i].from_source);
    }
    EXPECT_NE(build_xlsx_workbook(plans, {}).find("<sheet name=\"Q&amp;A\" sheetId=\"custom\" r:id=\"rId3\"/>"),
              std::string::npos);
    // A sheetId or part name from a source cannot inject markup.
    FixtureView odd;
    odd.add_sheet("x", {"1\"/><evil a=\"", "xl/worksheets/a<b.xml", "X"});
    auto odd_plans = plan_worksheet_output(odd, odd.sheet_keys(), 0, 0);
    // Left unescaped, the quote in the sheetId would close the attribute and the rest would be
    // read as a new element.
    EXPECT_NE(build_xlsx_workbook(odd_plans, {}).find("sheetId=\"1&quot;/&gt;&lt;evil a=&quot;\""), std::string::npos);
    // The relationship target is relative to the xl folder, while the content-type override below
    // names the same part from the package root with a leading slash.
    EXPECT_NE(build_xlsx_workbook_rels(odd_plans, false, {}).find("Target=\"worksheets/a&lt;b.xml\""),
              std::string::npos);
    EXPECT_NE(build_content_types(odd_plans, false, {}).find("PartName=\"/xl/worksheets/a&lt;b.xml\""),
              std::string::npos);
}

// The number may have a plus sign and leading zeros, so +007 is 7, but it needs at least one digit
// and must fit 32 bits: 4294967295 is accepted and 4294967296 is not. The prefix is matched with
// its case, so Sheet1.xml gives nothing.
TEST(WorkbookParts, ParseSheetPartNumber) {
    struct Case {
        const char* name;
        std::optional<uint32_t> n;
    } cases[] = {{"xl/worksheets/sheet12.xml", 12u}, {"xl/worksheets/sheet+007.xml", 7u},
                 {"xl/worksheets/sheet.xml", std::nullopt}, {"xl/worksheets/sheet+.xml", std::nullopt},
                 {"xl/worksheets/sheet-1.xml", std::nullopt}, {"xl/worksheets/sheet4294967296.xml", std::nullopt},
                 {"xl/worksheets/Sheet1.xml", std::nullopt}, {"xl/worksheets/sheet4294967295.xml", 4294967295u}};
    for (const auto& c : cases) EXPECT_EQ(parse_sheet_part_number(c.name), c.n) << c.name;
}

TEST(WorkbookParts, PartTexts) {
    FixtureView view;
    view.add_sheet("one");
    view.add_sheet("two");
    view.add_sheet("three");
    auto plans = plan_worksheet_output(view, view.sheet_keys(), 0, 0);
    // The second relationship has markup characters in both its type and its target, so that both
    // attributes are tested for escaping.
    std::vector<CarriedRelationship> carried = {{"http://x/theme", "theme/theme1.xml"}, {"t\"<", "a&b"}};
    // With three sheets, ids 1 to 3 go to the worksheets and 4 to the shared strings. The macro
    // project asked for by the true argument is 6, and the carried relationships follow as 7 and
    // 8.
    std::string rels = build_xlsx_workbook_rels(plans, true, carried);
    EXPECT_NE(rels.find("<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships/worksheet\" Target=\"worksheets/sheet3.xml\"/>\n<Relationship Id=\"rId4\" "
                        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\""),
              std::string::npos);
    EXPECT_NE(rels.find("<Relationship Id=\"rId6\" Type=\"http://schemas.microsoft.com/office/2006/relationships/"
                        "vbaProject\" Target=\"vbaProject.bin\"/>\n<Relationship Id=\"rId7\" Type=\"http://x/theme\""),
              std::string::npos);
    EXPECT_NE(rels.find("Id=\"rId8\" Type=\"t&quot;&lt;\" Target=\"a&amp;b\"/>\n</Relationships>\n"), std::string::npos);
    EXPECT_EQ(build_xlsx_root_rels({}),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
              "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
              "officeDocument\" Target=\"xl/workbook.xml\"/>\n</Relationships>\n");
    WorkbookPieces pieces;
    pieces.root_attributes = "";
    pieces.defined_names = "<definedNames/>";
    pieces.workbook_pr = "<workbookPr/>";
    // The pieces appear in the fixed order of the workbook element, with defined names after the
    // sheets, whatever order they were set in. An empty attribute text still leaves the space
    // after the element name.
    EXPECT_EQ(build_xlsx_workbook({}, pieces), "<workbook >\n<workbookPr/>\n<sheets>\n</sheets>\n<definedNames/>\n</workbook>\n");

    std::string types = build_content_types(plans, true, std::vector<CarriedOverride>{{"/xl/m\"<.png", "image/png"}});
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>\n";
    EXPECT_EQ(head.size(), 289u);
    EXPECT_EQ(types.substr(0, head.size()), head);
    // The macro flag changes the content type of the workbook part itself, not only the list of
    // parts.
    EXPECT_NE(types.find("ContentType=\"application/vnd.ms-excel.sheet.macroEnabled.main+xml\""), std::string::npos);
    // A part name cannot inject markup.
    EXPECT_NE(types.find("<Override PartName=\"/xl/m&quot;&lt;.png\" ContentType=\"image/png\"/>\n</Types>\n"),
              std::string::npos);
}

TEST(SharedStrings, IndexPartAndMatch) {
    FixtureView view;
    auto& a = view.add_sheet("a");
    a.set_cell(1, 1, value(Variant::str("red")));
    a.set_cell(1, 2, value(Variant::str("green")));
    // A repeated text gets no second entry; the first sighting decides its place.
    a.set_cell(2, 1, value(Variant::str("red")));
    auto& b = view.add_sheet("b");
    b.set_cell(2, 1, value(Variant::str("blue")));
    // This formula's text result equals a text already seen, so the table stays at three entries.
    b.set_cell(1, 1, writer_test::formula("=\"green\"", Variant::str("green")));
    view.finish();
    auto index = build_shared_string_index(view);
    // The order is that of first appearance, sheet by sheet: red and green from row 1 of the first
    // sheet, then blue from the second. Cells refer to texts by this position.
    EXPECT_EQ(std::vector<std::string_view>(index.texts().begin(), index.texts().end()),
              (std::vector<std::string_view>{"red", "green", "blue"}));

    struct Case {
        std::string text;
        std::string item;
    } cases[] = {
        {"a b", "<si><t>a b</t></si>\n"},
        {" lead", "<si><t xml:space=\"preserve\"> lead</t></si>\n"},
        {"tail\n", "<si><t xml:space=\"preserve\">tail\n</t></si>\n"},
        {"nbsp\xC2\xA0", "<si><t xml:space=\"preserve\">nbsp\xC2\xA0</t></si>\n"},
        {"x<&", "<si><t>x&lt;&amp;</t></si>\n"},
        // The cell-text escape keeps these texts exact through a reader.
        {"_x0041_", "<si><t>_x005F_x0041_</t></si>\n"},
        {"bell\x07", "<si><t>bell_x0007_</t></si>\n"},
        {"cr\r", "<si><t xml:space=\"preserve\">cr&#13;</t></si>\n"},
    };
    // Leading or trailing white space, the no-break space included, needs xml:space="preserve" or
    // a reader may drop it. A reader would take _x0041_ for an escaped "A", so its first
    // underscore is itself escaped as _x005F_. A raw carriage return would be read back as a line
    // feed, so it is written as a character reference.
    for (const auto& c : cases) {
        // A fresh index for each case keeps both counts at 1 and makes the item the only one
        // before the closing tag.
        SharedStringIndex one;
        one.add(c.text);
        StringSink sink;
        CancellableWriter w(sink, nullptr);
        ASSERT_TRUE(write_xlsx_shared_strings_from_index(w, one).has_value());
        EXPECT_NE(sink.text.find("count=\"1\" uniqueCount=\"1\">\n" + c.item + "</sst>\n"), std::string::npos) << c.text;
    }
    SharedStringIndex empty;
    StringSink sink;
    CancellableWriter w(sink, nullptr);
    ASSERT_TRUE(write_xlsx_shared_strings_from_index(w, empty).has_value());
    // An empty index still gives a complete part with both counts at zero.
    EXPECT_EQ(sink.text, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"http://"
                         "schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"0\" uniqueCount=\"0\">\n</sst>\n");

    std::vector<std::string> source = {"x", "y"};
    // Builds an index holding the given texts in the given order.
    auto index_of = [](std::vector<std::string_view> texts) {
        SharedStringIndex i;
        for (auto t : texts) i.add(t);
        return i;
    };
    EXPECT_TRUE(shared_string_table_matches_index(source, index_of({"x", "y"})));
    // The same texts in another order do not match: cells store positions, so a reused source
    // table would show "x" where "y" belongs.
    EXPECT_FALSE(shared_string_table_matches_index(source, index_of({"y", "x"})));
    // A source table longer than the index does not match either, even though its first entry
    // agrees.
    EXPECT_FALSE(shared_string_table_matches_index(source, index_of({"x"})));
    EXPECT_FALSE(shared_string_table_matches_index(source, index_of({"x", "y", "z"})));
    EXPECT_TRUE(shared_string_table_matches_index({}, index_of({})));
}

TEST(SharedStrings, ItemsWithRunsAreCarriedByTheirText) {
    const std::string rich = "<si><r><t>a</t></r><r><rPr><b/></rPr><t>b</t></r></si>";
    // The text of this item is counted with its phonetic run, so it goes by "xk" and not "x".
    const std::string phonetic = "<si><t>x</t><rPh sb=\"0\" eb=\"1\"><t>k</t></rPh></si>";
    // Six items: plain "ab", rich "ab", an empty one, the phonetic one, "twice" with a run and
    // "twice" plain. The text lists below pair with them by position.
    const std::string xml = "<sst xmlns=\"m\"><si><t>ab</t></si>" + rich + "<si/>" + phonetic +
                            "<si><r><t>twice</t></r></si><si><t>twice</t></si></sst>";
    const std::vector<std::string> texts = {"ab", "ab", "", "xk", "twice", "twice"};
    // "ab" is held twice (plain and rich) and "twice" too: neither is carried.
    EXPECT_EQ(carried_string_items(xml, texts), (CarriedStringItems{{"xk", phonetic}}));
    // The same items under six different texts. The key comes from this list and not from the XML,
    // so with no text repeated, each item that has runs can be carried.
    const std::vector<std::string> unique = {"plain", "ab", "", "xk", "twice", "other"};
    const CarriedStringItems carried = carried_string_items(xml, unique);
    // "plain" and "other" stand for items without runs, and the empty item has nothing to keep, so
    // three of the six remain.
    EXPECT_EQ(carried, (CarriedStringItems{{"ab", rich}, {"xk", phonetic}, {"twice", "<si><r><t>twice</t></r></si>"}}));
    // Items that do not match the texts one for one, or that carry a prefix, carry nothing.
    EXPECT_TRUE(carried_string_items(xml, std::vector<std::string>(unique.begin(), unique.end() - 1)).empty());
    // The prefixed item does have a run and its one text matches in number, so the prefix alone is
    // what rules it out.
    EXPECT_TRUE(carried_string_items("<x:sst><x:si><x:r><x:t>a</x:t></x:r></x:si></x:sst>", std::vector<std::string>{"a"}).empty());
    // Inline texts with runs join them, unless the text also stands plain (in the table or
    // inline) or with other runs.
    CarriedStringItems inline_items;
    // Only "pq" qualifies. "same" occurs with italic and with bold runs, so neither form can stand
    // for the text, and "plain too" also occurs without runs. The isolated element begins with the
    // letters "is" but is not an inline string, and must not be taken for one.
    const std::string sheet1 = "<c t=\"inlineStr\"><is><r><t>p</t></r><r><rPr><b/></rPr><t>q</t></r></is></c>"
                               "<c t=\"inlineStr\"><is><r><rPr><i/></rPr><t>same</t></r></is></c>"
                               "<c t=\"inlineStr\"><is><r><rPr><b/></rPr><t>same</t></r></is></c>"
                               "<c t=\"inlineStr\"><is><r><rPr><i/></rPr><t>plain too</t></r></is></c>"
                               "<c t=\"inlineStr\"><is><t>plain too</t></is></c><isolated/>";
    const std::string sheet2 = "<c t=\"inlineStr\"><is><r><rPr><u/></rPr><t>in table</t></r></is></c>";
    // These views point into sheet1 and sheet2, which have to outlive the call.
    const std::vector<std::string_view> sheets = {sheet1, sheet2};
    add_inline_string_items(inline_items, std::vector<std::string>{"in table"}, sheets);
    // The runs are kept exactly and only the wrapper changes, from the inline is element to the
    // table's si.
    EXPECT_EQ(inline_items, (CarriedStringItems{{"pq", "<si><r><t>p</t></r><r><rPr><b/></rPr><t>q</t></r></si>"}}));
    // Written in the table's place of that text.
    SharedStringIndex index;
    index.add("new");
    // The carried items hold runs for "ab" but nothing for "new", so one index covers both the
    // replaced and the ordinary form.
    index.add("ab");
    std::string part;
    BufferedWriter buffer([&](std::string_view b) -> Status {
        part.append(b);
        return {};
    });
    CancellableWriter sink(buffer, nullptr);
    ASSERT_TRUE(write_xlsx_shared_strings_from_index(sink, index, &carried));
    // The buffer may still hold the end of the part; without the flush the closing tag could be
    // missing from the text checked below.
    ASSERT_TRUE(buffer.flush());
    EXPECT_NE(part.find("<si><t>new</t></si>\n" + rich + "\n</sst>"), std::string::npos) << part;
}

namespace {

// The process id keeps test processes that run side by side from using each other's files.
std::string temp_path(const std::string& name) {
    return "/tmp/korvane-writer-test-" + std::to_string(getpid()) + "-" + name;
}

std::string write_zip(const std::string& name, std::vector<std::pair<std::string, std::string>> entries) {
    auto zip = zip::ZipWriter::to_memory();
    for (const auto& [n, data] : entries) EXPECT_TRUE(zip.add_entry(n, data).has_value());
    // The archive's directory is written when it is finished, so the bytes can be taken only after
    // this.
    EXPECT_TRUE(zip.finish().has_value());
    std::string path = temp_path(name);
    std::ofstream(path, std::ios::binary) << zip.take_bytes();
    return path;
}

}  // namespace

// Each row fails at a different point: a part that is absent, one whose name differs only in case,
// and one that is present but empty. The last has its own message, because such an entry can be
// found and read without error.
TEST(ArchiveCheck, RequiredParts) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> entries;
        std::string message;
    } cases[] = {
        {{{"[Content_Types].xml", "t"}, {"xl/workbook.xml", "w"}}, ""},
        {{{"xl/workbook.xml", "w"}}, "missing [Content_Types].xml: specified file not found in archive"},
        {{{"[Content_Types].xml", "t"}, {"xl/Workbook.xml", "w"}},
         "missing xl/workbook.xml: specified file not found in archive"},
        {{{"[Content_Types].xml", "t"}, {"xl/workbook.xml", ""}}, "required part xl/workbook.xml is empty"},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string path = write_zip("check" + std::to_string(n++) + ".zip", c.entries);
        auto st = validate_xlsx_archive_before_publish(path);
        EXPECT_EQ(st ? std::string() : st.error().text(), c.message);
        std::remove(path.c_str());
    }
    // A damaged part: flip a byte of the stored workbook part's data.
    auto zip = zip::ZipWriter::to_memory();
    ASSERT_TRUE(zip.add_entry("[Content_Types].xml", "t").has_value());
    // Stored without compression, the text stands as it is in the archive bytes, so the search
    // below can find it.
    ASSERT_TRUE(zip.add_entry("xl/workbook.xml", "workbook body", zip::EntryOptions::stored()).has_value());
    ASSERT_TRUE(zip.finish().has_value());
    std::string bytes = zip.take_bytes();
    // Swapping "w" for "W" keeps every length and offset intact, so the archive still opens and
    // only the checksum of the part can reveal the change.
    bytes[bytes.find("workbook body")] = 'W';
    std::string path = temp_path("crc.zip");
    std::ofstream(path, std::ios::binary) << bytes;
    auto st = validate_xlsx_archive_before_publish(path);
    EXPECT_EQ(st ? std::string() : st.error().text(), "cannot read xl/workbook.xml: ZIP entry failed its CRC-32 check: xl/workbook.xml");
    std::remove(path.c_str());
    // When the file itself cannot be opened, the system's message stands alone, without the name
    // of a part in front.
    st = validate_xlsx_archive_before_publish(temp_path("absent.zip"));
    EXPECT_EQ(st ? std::string() : st.error().text(), "No such file or directory (os error 2)");
}

TEST(OdsWriter, Tables) {
    auto content_of = [](FixtureView& view) {
        view.finish();
        auto bytes = build_ods_package(view);
        // A failure comes back as text, so the cases below can expect an error in the same way as
        // table content.
        if (!bytes) return "ERROR: " + bytes.error().text();
        auto archive = zip::ZipArchive::open_memory(*bytes);
        EXPECT_TRUE(archive.has_value());
        std::vector<std::string> names;
        for (const auto& e : archive->entries()) names.push_back(e.name);
        // The mimetype entry has to come first and be stored uncompressed, so that the file type
        // can be recognised from the opening bytes of the package. The line below checks the
        // storing.
        EXPECT_EQ(names, (std::vector<std::string>{"mimetype", "META-INF/manifest.xml", "content.xml"}));
        EXPECT_EQ(archive->entry(0).method, 0);
        // Entry 2 is content.xml according to the list just compared.
        std::string content = archive->read_all(2).value_or("");
        return between(content, "<office:spreadsheet>\n", "</office:spreadsheet>");
    };
    {
        FixtureView view;
        view.add_sheet("q&a", {std::nullopt, std::nullopt, "Q&A"});
        // A sheet without cells becomes a table without rows.
        EXPECT_EQ(content_of(view), "<table:table table:name=\"Q&amp;A\">\n</table:table>\n");
    }
    {
        // Tabs in their order, named as spelled.
        FixtureView view;
        view.add_sheet("summary", {std::nullopt, std::nullopt, "Summary"});
        view.add_sheet("data");
        std::string c = content_of(view);
        EXPECT_LT(c.find("table:name=\"Summary\""), c.find("table:name=\"data\""));
    }
    {
        FixtureView view;
        auto& s = view.add_sheet("s");
        s.set_cell(1, 1, value(Variant::float_(0.5)));
        // The used area is three columns wide. Row 1 has a value in column 1 and so ends with two
        // repeated empty cells, while row 2 starts with two before the value in column 3. The
        // formula is written as its result, 7, with no trace of its text.
        s.set_cell(2, 3, writer_test::formula("=1+6", Variant::integer(7)));
        EXPECT_EQ(content_of(view),
                  "<table:table table:name=\"s\">\n"
                  "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"0.5\"><text:p>0.5"
                  "</text:p></table:table-cell><table:table-cell table:number-columns-repeated=\"2\"/>"
                  "</table:table-row>\n"
                  "<table:table-row><table:table-cell table:number-columns-repeated=\"2\"/><table:table-cell "
                  "office:value-type=\"float\" office:value=\"7\"><text:p>7</text:p></table:table-cell>"
                  "</table:table-row>\n</table:table>\n");
    }
    {
        // One value far away is a few elements, not the whole rectangle.
        FixtureView view;
        auto& s = view.add_sheet("s");
        // The value in the far corner sets the size of the table, and runs of empty cells and rows
        // must fill the rest. The rows add up as three at the top, 1048572 repeated empty ones and
        // the last, together 1048576; row 1 has 1 + 1 + 16382 = 16384 columns.
        s.set_cell(1048576, 16384, value(Variant::boolean(true)));
        // A float value cannot express NaN, so it is written as the error text #NUM! in a string
        // cell.
        s.set_cell(1, 2, value(Variant::float_(std::numeric_limits<double>::quiet_NaN())));
        // A date goes out as its plain serial number with the float type.
        s.set_cell(3, 1, value(Variant::date(45000)));
        EXPECT_EQ(content_of(view),
                  "<table:table table:name=\"s\">\n"
                  "<table:table-row><table:table-cell/><table:table-cell office:value-type=\"string\"><text:p>#NUM!"
                  "</text:p></table:table-cell><table:table-cell table:number-columns-repeated=\"16382\"/>"
                  "</table:table-row>\n"
                  "<table:table-row><table:table-cell table:number-columns-repeated=\"16384\"/></table:table-row>\n"
                  "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"45000\"><text:p>"
                  "45000</text:p></table:table-cell><table:table-cell table:number-columns-repeated=\"16383\"/>"
                  "</table:table-row>\n"
                  "<table:table-row table:number-rows-repeated=\"1048572\"><table:table-cell "
                  "table:number-columns-repeated=\"16384\"/></table:table-row>\n"
                  "<table:table-row><table:table-cell table:number-columns-repeated=\"16383\"/><table:table-cell "
                  "office:value-type=\"boolean\" office:boolean-value=\"true\"><text:p>TRUE</text:p>"
                  "</table:table-cell></table:table-row>\n</table:table>\n");
    }
    {
        FixtureView view;
        // XML cannot hold this control character. The shared strings write such characters as an
        // _x0007_ style escape, whereas the .ods writer refuses the text and names the character.
        view.add_sheet("s").set_cell(1, 1, value(Variant::str("bad\x01")));
        EXPECT_EQ(content_of(view), "ERROR: cell text contains a character that cannot be stored in a workbook file: U+0001");
    }
}

TEST(PackageWriter, EntriesOfAWorkbookWithoutSource) {
    FixtureView view;
    view.add_sheet("a").set_cell(1, 1, value(Variant::str("x")));
    view.add_sheet("b");
    view.finish();
    std::string path = temp_path("pkg.xlsx");
    ASSERT_TRUE(write_xlsx_package(view, path, false, std::nullopt).has_value());
    auto archive = zip::ZipArchive::open_file(path);
    ASSERT_TRUE(archive.has_value());
    std::vector<std::string> names;
    for (const auto& e : archive->entries()) {
        names.push_back(e.name);
        // Every entry has the same fixed date and time, so the bytes of a package do not depend on
        // when it was written.
        EXPECT_EQ(e.dos_date, 0x0021);
        EXPECT_EQ(e.dos_time, 0);
    }
    // The order of entries is part of the expectation. Sheet b has no cells but still gets its own
    // worksheet part, and the shared strings come after the sheets.
    EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                               "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml",
                                               "xl/worksheets/sheet2.xml", "xl/sharedStrings.xml", "xl/styles.xml"}));
    // No cell has a style, so the default stylesheet is written byte for byte.
    EXPECT_EQ(archive->read_all(*archive->index_of("xl/styles.xml")).value_or(""), std::string(kDefaultStylesheet));
    EXPECT_EQ(kDefaultStylesheet.size(), 428u);
    // The file must be gone before the canceled call, or the check for its absence at the end
    // would find this one.
    std::remove(path.c_str());

    // Canceled at entry: nothing is created.
    std::atomic<bool> flag{true};
    view.set_cancel_flag(&flag);
    auto st = write_xlsx_package(view, path, false, std::nullopt);
    EXPECT_EQ(st ? std::string() : st.error().text(), "CANCELED: workbook save was canceled");
    // Cancellation is noticed before the output is opened, so not even an empty file may appear.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(PackageWriter, WritesWhatTheSaveWritesForAWorkbookWithoutSource) {
    // The package writer runs the save's own planning and writing steps, so the two entries
    // write the same package: styled, hidden and sized rows among the cells, a second sheet
    // sharing a text.
    FixtureView view;
    auto& a = view.add_sheet("a");
    // Cells are set out of row order on purpose; the written rows have to ascend all the same.
    a.set_cell(3, 2, value(Variant::float_(1.5)));
    a.set_cell(1, 1, value(Variant::str("x")));
    a.set_cell(4, 3, value(Variant::boolean(true)));
    a.cell_styles[{3, 2}] = 1;
    // Row 5 has a style but no value, rows 6 and 7 are only hidden and row 2 has only a height.
    // Both entries have to treat such rows alike, although most of them hold no cell value.
    a.cell_styles[{5, 1}] = 1;
    a.hidden_rows.push_back(Interval{6, 7});
    a.row_heights[2] = 20;
    view.add_sheet("b").set_cell(1, 1, value(Variant::str("x")));
    view.finish();
    const std::string package = temp_path("package.xlsx"), saved = temp_path("saved.xlsx");
    ASSERT_TRUE(write_xlsx_package(view, package, false, std::nullopt).has_value());
    ASSERT_TRUE(save_xlsx_impl(view, saved, false, false).has_value());
    auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string written = bytes(package);
    // Files that could not be read would both give an empty text and compare equal, so the size is
    // checked first.
    EXPECT_GT(written.size(), 0u);
    // The whole archives are compared, headers included, which works because entry times do not
    // come from the clock.
    EXPECT_EQ(written, bytes(saved));
    std::remove(package.c_str());
    std::remove(saved.c_str());
}
