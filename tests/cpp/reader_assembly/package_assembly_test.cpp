/*
 * Builds small workbook packages in memory as lists of part names and texts, edits a part or two,
 * zips them and runs them through the package reader. Successful reads are checked by sheet order,
 * cell values and feature data, failed ones mostly by their exact error text. The text helpers
 * nest: relationships, sheet declarations and rows go into part bodies, bodies into a part list,
 * and the list becomes archive bytes. The last tests write such bytes to a temporary directory and
 * go through the functions that take a path, where the extension picks the format.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "reader/package_assembly.hpp"
#include "reader/read_workbook.hpp"
#include "zip/zip_reader.hpp"
#include "zip/zip_writer.hpp"

using namespace korvane;
using namespace korvane::reader;
using korvane::types::Variant;

namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

// Holds no trailing slash: rel() adds the slash and the type name, and the reader tells a
// worksheet from a drawing or a theme by that type.
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Nothing is escaped, so arguments must already be valid attribute text. A plain target is
// resolved from the folder of the part that owns the relationships, and one with a leading slash
// from the package root.
std::string rel(std::string_view id, std::string_view type, std::string_view target, bool external = false) {
    return "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(kRelNs) + "/" + std::string(type) +
           "\" Target=\"" + std::string(target) + "\"" + (external ? " TargetMode=\"External\"" : "") + "/>";
}

std::string rels(std::string_view body) { return "<Relationships>" + std::string(body) + "</Relationships>"; }

// The extra text lands after the closing sheets tag, which suits definedNames. A workbookPr
// element comes before sheets, so tests that need one write the whole part by hand.
std::string workbook(std::string_view sheets, std::string_view extra = "") {
    return "<workbook xmlns:r=\"r\"><sheets>" + std::string(sheets) + "</sheets>" + std::string(extra) + "</workbook>";
}

// The sheetId is the relationship id without its first three characters: "rId2" gives "2". An id
// shorter than three characters makes substr throw.
std::string sheet_decl(std::string_view name, std::string_view rid) {
    return "<sheet name=\"" + std::string(name) + "\" sheetId=\"" + std::string(rid.substr(3)) + "\" r:id=\"" +
           std::string(rid) + "\"/>";
}

// Content that follows the cells in a worksheet, such as tableParts, goes in the second argument.
std::string worksheet(std::string_view rows, std::string_view after = "") {
    return "<worksheet><sheetData>" + std::string(rows) + "</sheetData>" + std::string(after) + "</worksheet>";
}

// A small valid package: sheets A (rId1) and B (rId2), one number each.
Parts base_parts() {
    // The order here is the archive order, and SheetOrderFollowsTheWorkbookPart swaps entries 2
    // and 3 by index, so keep the two sheets in those places.
    return {
        {"xl/workbook.xml", workbook(sheet_decl("A", "rId1") + sheet_decl("B", "rId2"))},
        {"xl/_rels/workbook.xml.rels",
         rels(rel("rId1", "worksheet", "worksheets/sheet1.xml") + rel("rId2", "worksheet", "worksheets/sheet2.xml"))},
        {"xl/worksheets/sheet1.xml", worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")},
        {"xl/worksheets/sheet2.xml", worksheet("<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>")},
    };
}

// Entries are written in list order. The checks are EXPECT, not ASSERT, because ASSERT returns
// without a value and cannot be used in a function that returns a string.
std::string zip_bytes(const Parts& parts) {
    zip::ZipWriter w = zip::ZipWriter::to_memory();
    for (const auto& [name, data] : parts) EXPECT_TRUE(w.add_entry(name, data).has_value()) << name;
    // The archive has to be finished before its bytes are taken, since the zip directory goes
    // after the last entry.
    EXPECT_TRUE(w.finish().has_value());
    return w.take_bytes();
}

// A failure to open the archive and a failure to read the workbook come back through the same
// error, so a test can compare the text without knowing the stage.
Result<WorkbookReadResult> read_parts(const Parts& parts, const ReadOptions& options = {}) {
    auto archive = zip::ZipArchive::open_memory(zip_bytes(parts));
    if (!archive) return std::unexpected(archive.error());
    return read_workbook_from_archive(std::move(*archive), options);
}

// A part that exists is replaced where it stands, which keeps the archive order; a new one goes to
// the end.
void set_part(Parts& parts, std::string_view name, std::string data) {
    for (auto& p : parts)
        if (p.first == name) {
            p.second = std::move(data);
            return;
        }
    parts.emplace_back(std::string(name), std::move(data));
}

// A name that is not in the list leaves it as it is, so a misspelled name would make a "missing
// part" case test the unedited package.
void remove_part(Parts& parts, std::string_view name) {
    std::erase_if(parts, [&](const auto& p) { return p.first == name; });
}

// The text is well-formed, so only its nesting can make a read fail: a depth of 1100 gives 1101
// levels with the root, and far fewer elements than the element limits.
std::string deep(std::string_view root, int depth) {
    std::string s = "<" + std::string(root) + ">";
    for (int i = 0; i < depth; ++i) s += "<a>";
    for (int i = 0; i < depth; ++i) s += "</a>";
    return s + "</" + std::string(root) + ">";
}

std::vector<std::string> names(const WorkbookReadResult& r) {
    std::vector<std::string> out;
    for (const auto& s : r.sheets) out.push_back(s.sheet.name);
    return out;
}

}  // namespace

TEST(PackageAssembly, SheetOrderFollowsTheWorkbookPart) {
    Parts parts = base_parts();
    // Archive order: sheet2 before sheet1, workbook last; declaration order: B, A.
    set_part(parts, "xl/workbook.xml", workbook(sheet_decl("B", "rId2") + sheet_decl("A", "rId1")));
    // set_part replaced the workbook in place, so the list is still workbook, rels, sheet1,
    // sheet2. The swap gives workbook, rels, sheet2, sheet1.
    std::swap(parts[2], parts[3]);
    // Moves the first entry to the end: rels, sheet2, sheet1, workbook.
    std::rotate(parts.begin(), parts.begin() + 1, parts.end());
    auto r = read_parts(parts);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(names(*r), (std::vector<std::string>{"B", "A"}));
    // Coordinates are row, then column, both from 1. The value 2 comes from sheet2.xml, so B was
    // matched through rId2 and not by its position in the archive.
    EXPECT_EQ(*r->sheets[0].sheet.cells.find({1, 1}), Variant::integer(2));
    EXPECT_EQ(r->sheets[0].sheet.part_path, "xl/worksheets/sheet2.xml");
}

TEST(PackageAssembly, RequiredPartsAndDeclarations) {
    // The edit is a plain function pointer, so the lambdas below cannot capture anything. An empty
    // wanted text means that only the part name is looked for in the error.
    struct Case {
        const char* what;
        void (*edit)(Parts&);
        std::string want;
    };
    const Case cases[] = {
        {"no workbook part", [](Parts& p) { remove_part(p, "xl/workbook.xml"); },
         "xl/workbook.xml: specified file not found in archive"},
        {"no workbook rels", [](Parts& p) { remove_part(p, "xl/_rels/workbook.xml.rels"); },
         "xl/_rels/workbook.xml.rels: specified file not found in archive"},
        {"sheet id without relationship",
         [](Parts& p) { set_part(p, "xl/workbook.xml", workbook(sheet_decl("A", "rId1") + sheet_decl("Q", "rId9"))); },
         "worksheet relationship is missing for Q (rId9)"},
        {"relationship of another type",
         [](Parts& p) {
             // The id rId2 exists here but has the type drawing. It is reported just like an id
             // that is absent.
             set_part(p, "xl/_rels/workbook.xml.rels",
                      rels(rel("rId1", "worksheet", "worksheets/sheet1.xml") + rel("rId2", "drawing", "drawings/d.xml")));
         },
         "worksheet relationship is missing for B (rId2)"},
        {"worksheet part missing", [](Parts& p) { remove_part(p, "xl/worksheets/sheet2.xml"); },
         "worksheet part is missing: xl/worksheets/sheet2.xml"},
        {"shared-string cell without a shared-string part",
         [](Parts& p) { set_part(p, "xl/worksheets/sheet1.xml", worksheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>")); },
         "shared string cell refers to an invalid index"},
        // A relationship back to the workbook part would have it read as a sheet and written
        // twice by a save.
        {"worksheet relationship to the workbook part",
         [](Parts& p) {
             // The target is relative to the xl folder, so "workbook.xml" resolves to
             // xl/workbook.xml.
             set_part(p, "xl/_rels/workbook.xml.rels",
                      rels(rel("rId1", "worksheet", "worksheets/sheet1.xml") + rel("rId2", "worksheet", "workbook.xml")));
         },
         "workbook relationship points at the workbook part: rId2"},
        {"relationship of another type to the workbook part, by an absolute path",
         [](Parts& p) {
             // No sheet uses rId3, and its target equals the workbook path only once the leading
             // slash and the "./" are resolved. The refusal therefore has to cover every type and
             // compare resolved paths.
             set_part(p, "xl/_rels/workbook.xml.rels",
                      rels(rel("rId1", "worksheet", "worksheets/sheet1.xml") +
                           rel("rId2", "worksheet", "worksheets/sheet2.xml") + rel("rId3", "theme", "/xl/./workbook.xml")));
         },
         "workbook relationship points at the workbook part: rId3"},
        {"comments part over an XML limit",
         [](Parts& p) {
             // The relationship is needed for the comments part to be reached at all:
             // "../comments1.xml" from xl/worksheets is xl/comments1.xml.
             set_part(p, "xl/worksheets/_rels/sheet1.xml.rels", rels(rel("rId1", "comments", "../comments1.xml")));
             set_part(p, "xl/comments1.xml", deep("comments", 1100));
         },
         ""},
    };
    for (const auto& c : cases) {
        // Each case edits a fresh package, so no edit carries over to the next one.
        Parts parts = base_parts();
        c.edit(parts);
        auto r = read_parts(parts);
        ASSERT_FALSE(r.has_value()) << c.what;
        if (!c.want.empty()) EXPECT_EQ(r.error(), c.want) << c.what;
        else EXPECT_NE(r.error().find("xl/comments1.xml"), std::string::npos) << c.what << ": " << r.error();
    }
}

TEST(PackageAssembly, ChartDialogAndMacroSheetsAreSkippedAndKept) {
    Parts parts = base_parts();
    // The declared positions, from 0, are A 0, Chart1 1, B 2, Dlg 3 and M 4. The skipped sheets
    // stand between and after the worksheets so that a mix-up of positions would show.
    set_part(parts, "xl/workbook.xml",
             workbook(sheet_decl("A", "rId1") + "<sheet name=\"Chart1\" sheetId=\"7\" state=\"hidden\" r:id=\"rId3\"/>" +
                      sheet_decl("B", "rId2") + sheet_decl("Dlg", "rId4") + sheet_decl("M", "rId5")));
    set_part(parts, "xl/_rels/workbook.xml.rels",
             rels(rel("rId1", "worksheet", "worksheets/sheet1.xml") + rel("rId2", "worksheet", "worksheets/sheet2.xml") +
                  rel("rId3", "chartsheet", "chartsheets/sheet1.xml") + rel("rId4", "dialogsheet", "/xl/dialogsheets/d.xml") +
                  "<Relationship Id=\"rId5\" Type=\"http://schemas.microsoft.com/office/2006/relationships/"
                  "xlMacrosheet\" Target=\"macrosheets/m.xml\"/>"));
    // The chart sheet's part need not even be readable: it is not opened.
    set_part(parts, "xl/chartsheets/sheet1.xml", "<chartsheet><notclosed>");
    auto r = read_parts(parts);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(names(*r), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(*r->sheets[1].sheet.cells.find({1, 1}), Variant::integer(2));
    // The last number in each entry is the position among all declared sheets, not among the
    // skipped ones, so the original order can be rebuilt. The dialog and macro parts are not in
    // the archive at all, yet their resolved paths are recorded. The macro sheet's type ends in
    // "xlMacrosheet" but is stored as "macrosheet".
    std::vector<OtherSheetDecl> want = {
        {SheetDecl{"Chart1", "rId3", "7", "hidden"}, "chartsheet", "xl/chartsheets/sheet1.xml", 1},
        {SheetDecl{"Dlg", "rId4", "4", std::nullopt}, "dialogsheet", "xl/dialogsheets/d.xml", 3},
        {SheetDecl{"M", "rId5", "5", std::nullopt}, "macrosheet", "xl/macrosheets/m.xml", 4},
    };
    EXPECT_EQ(r->other_sheets, want);
}

TEST(PackageAssembly, ControlCharactersThatXmlAllowsAreRead) {
    // A case without a wanted value expects the read to fail.
    struct Case { const char* what; std::string cell_text; std::optional<std::string> want; };
    // The literals are split after the hex escapes because a following "b" or "c" would be taken
    // as another hex digit. C2 81 and C2 9F are the UTF-8 forms of U+0081 and U+009F, which XML
    // 1.0 allows; U+0001 and U+FFFF it does not.
    const Case cases[] = {
        {"DEL and C1 controls", "a\x7F" "b\xC2\x81" "c\xC2\x9F", "a\x7F" "b\xC2\x81" "c\xC2\x9F"},
        {"a raw C0 control", "a\x01" "b", std::nullopt},
        {"U+FFFF", "a\xEF\xBF\xBF", std::nullopt},
    };
    for (const auto& c : cases) {
        Parts parts = base_parts();
        // An inline string keeps the text inside the worksheet part, so the error must name that
        // part and no shared strings are needed.
        set_part(parts, "xl/worksheets/sheet1.xml",
                 worksheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + c.cell_text + "</t></is></c></row>"));
        auto r = read_parts(parts);
        if (!c.want) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), "XML document contains a forbidden control character: xl/worksheets/sheet1.xml") << c.what;
            continue;
        }
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        EXPECT_EQ(*r->sheets[0].sheet.cells.find({1, 1}), Variant::str(*c.want)) << c.what;
    }
}

TEST(PackageAssembly, ExternalLinkPolicy) {
    Parts parts = base_parts();
    // The link's own part is not in the archive, so the relationship alone has to trigger the
    // reject policy, and the other two policies must cope without the part.
    set_part(parts, "xl/_rels/workbook.xml.rels",
             rels(rel("rId1", "worksheet", "worksheets/sheet1.xml") + rel("rId2", "worksheet", "worksheets/sheet2.xml") +
                  rel("rId3", "externalLink", "externalLinks/externalLink1.xml")));
    for (auto policy : {ExternalLinkPolicy::Preserve, ExternalLinkPolicy::Drop}) {
        ReadOptions o;
        o.external_links = policy;
        auto r = read_parts(parts, o);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->sheets.size(), 2u);
    }
    ReadOptions o;
    o.external_links = ExternalLinkPolicy::Reject;
    auto r = read_parts(parts, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "external workbook links are present and external_links policy is reject");
    // Without an external link "reject" reads normally.
    EXPECT_TRUE(read_parts(base_parts(), o).has_value());
}

TEST(PackageAssembly, FeaturePartsBestEffortAndStyles) {
    Parts parts = base_parts();
    // Of the four table references only rT1 is good: rT2 leads to a part nested too deep, rT3 to a
    // part that is absent, and rT9 has no relationship. Style 7 on B1 lies past the two cellXfs
    // entries.
    set_part(parts, "xl/worksheets/sheet1.xml",
             worksheet("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c><c r=\"B1\" s=\"7\"><v>2</v></c></row>"
                       "<row r=\"2\"><c r=\"A2\"><v>3</v></c></row>",
                       "<tableParts count=\"4\"><tablePart r:id=\"rT1\"/><tablePart r:id=\"rT2\"/>"
                       "<tablePart r:id=\"rT3\"/><tablePart r:id=\"rT9\"/></tableParts>"));
    // The first comments relationship points at an absent part. The reader has to pass over it and
    // still take the comments from the second.
    set_part(parts, "xl/worksheets/_rels/sheet1.xml.rels",
             rels(rel("rT1", "table", "../tables/table1.xml") + rel("rT2", "table", "../tables/deep.xml") +
                  rel("rT3", "table", "../tables/missing.xml") + rel("rC1", "comments", "../missing_comments.xml") +
                  rel("rC2", "comments", "../comments1.xml")));
    set_part(parts, "xl/tables/table1.xml",
             "<table id=\"1\" name=\"T\" displayName=\"T\" ref=\"A1:A2\"><tableColumns count=\"1\">"
             "<tableColumn id=\"1\" name=\"c\"/></tableColumns></table>");
    // A table part that breaks the nesting limit is dropped and the read goes on, while a comments
    // part of the same depth fails the whole read in RequiredPartsAndDeclarations.
    set_part(parts, "xl/tables/deep.xml", deep("table", 1100));
    set_part(parts, "xl/comments1.xml",
             "<comments><authors><author>me</author></authors><commentList>"
             "<comment ref=\"B1\" authorId=\"0\"><text><t>second</t></text></comment>"
             "<comment ref=\"A2\" authorId=\"0\"><text><t>first</t></text></comment></commentList></comments>");
    // Styles: cellXfs 0 and 1 (1 with numFmt 164); a case-variant name of the part is not it.
    set_part(parts, "xl/styles.xml",
             "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"0.000\"/></numFmts>"
             "<fonts><font/></fonts><fills><fill/></fills><borders><border/></borders>"
             "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\" applyNumberFormat=\"1\"/></cellXfs></styleSheet>");
    auto r = read_parts(parts);
    ASSERT_TRUE(r) << r.error();
    // This reference points into the current result, so it must not be used once r is assigned
    // again further down.
    const BufferSheet& s = r->sheets[0];
    ASSERT_EQ(s.sheet.tables.size(), 1u);
    EXPECT_EQ(s.sheet.tables[0].name, "T");
    EXPECT_EQ(s.sheet.tables[0].part_path, "xl/tables/table1.xml");
    // {1, 2} is B1 and {2, 1} is A2.
    EXPECT_EQ(s.sheet.comment_cells, (std::vector<CellCoord>{{1, 2}, {2, 1}}));
    EXPECT_EQ(s.comment_notes.size(), 2u);
    // B1's style index is past the cellXfs: it keeps its value, gets no style and no format.
    EXPECT_EQ(*s.sheet.cells.find({1, 2}), Variant::integer(2));
    EXPECT_TRUE(s.cell_styles.contains({1, 1}));
    EXPECT_FALSE(s.cell_styles.contains({1, 2}));
    ASSERT_NE(s.sheet.number_formats.find({1, 1}), nullptr);
    // A1 has style index 1, the second cellXfs entry, whose numFmtId 164 leads to the format code
    // "0.000".
    EXPECT_EQ(*s.sheet.number_formats.find({1, 1}), "0.000");
    EXPECT_EQ(s.sheet.number_formats.find({1, 2}), nullptr);
    EXPECT_EQ(r->custom_number_formats.at(164), "0.000");

    // The same style part under "xl/Styles.xml" is not read.
    for (auto& p : parts)
        if (p.first == "xl/styles.xml") p.first = "xl/Styles.xml";
    // The cells still carry their style indexes, but with no style part under the exact name they
    // get no styles, and the read does not fail.
    r = read_parts(parts);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->sheets[0].cell_styles.empty());
    EXPECT_TRUE(r->custom_number_formats.empty());
}

TEST(PackageAssembly, DefinedNamesAndDate1904) {
    Parts parts = base_parts();
    set_part(parts, "xl/workbook.xml",
             "<workbook xmlns:r=\"r\"><workbookPr date1904=\"1\"/><sheets>" + sheet_decl("A", "rId1") +
                 sheet_decl("B", "rId2") +
                 "</sheets><definedNames><definedName name=\"g\">A!$A$1</definedName>"
                 "<definedName name=\"l\" localSheetId=\"1\">B!$A$1:$B$2</definedName></definedNames></workbook>");
    auto r = read_parts(parts);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->date1904);
    ASSERT_EQ(r->defined_names.size(), 2u);
    // The localSheetId counts declared sheets from 0, so 1 ties the name to sheet B. The text is
    // kept as written, with its dollar signs.
    EXPECT_EQ(r->defined_names[1], (XlsxDefinedName{"l", 1, "B!$A$1:$B$2"}));

    set_part(parts, "xl/workbook.xml",
             workbook(sheet_decl("A", "rId1") + sheet_decl("B", "rId2"),
                      "<definedNames><definedName name=\"x\" localSheetId=\"-1\">1</definedName></definedNames>"));
    // A negative localSheetId fails the whole read; the name is not just left out.
    EXPECT_FALSE(read_parts(parts).has_value());
}

namespace {

// Bytes in memory that raise the cancellation flag once a read reaches a given offset: a
// cancellation that arrives while a chosen entry is being read.
class CancelAtOffset : public zip::ByteSource {
public:
    // The flag is shared with the caller: the test puts the same one into the read options, so a
    // store made here is seen by the running read.
    CancelAtOffset(std::string bytes, uint64_t at, CancelFlag flag)
        : bytes_(std::move(bytes)), at_(at), flag_(std::move(flag)) {}
    uint64_t size() const override { return bytes_.size(); }
    Result<size_t> read_at(uint64_t offset, char* buf, size_t n) const override {
        // An offset at or past the end yields zero bytes, not an error, and this also keeps the
        // subtraction below from wrapping around.
        if (offset >= bytes_.size()) return size_t{0};
        size_t k = std::min<uint64_t>(n, bytes_.size() - offset);
        // Only a read that starts exactly at the chosen offset raises the flag; one that merely
        // passes over it does not. The bytes are still delivered, so the read can fail only
        // because of the flag.
        if (offset == at_) flag_->store(true);
        std::memcpy(buf, bytes_.data() + offset, k);
        return k;
    }

private:
    std::string bytes_;
    uint64_t at_;
    CancelFlag flag_;
};

}  // namespace

TEST(PackageAssembly, CancellationWhileLastSheetFeaturePartsAreReadFailsTheRead) {
    Parts parts = base_parts();
    // The drawing hangs on sheet B, the last one declared, so no later sheet is left whose reading
    // could notice the flag.
    set_part(parts, "xl/worksheets/_rels/sheet2.xml.rels", rels(rel("rD1", "drawing", "../drawings/drawing1.xml")));
    set_part(parts, "xl/drawings/drawing1.xml", "<wsDr><twoCellAnchor/></wsDr>");
    // An empty relationships part is enough: it only has to exist so that the reader fetches it
    // and a cancellation can arrive at that moment.
    set_part(parts, "xl/drawings/_rels/drawing1.xml.rels", rels(""));
    std::string bytes = zip_bytes(parts);
    // Without a cancellation the package reads.
    {
        auto a = zip::ZipArchive::open_memory(bytes);
        ASSERT_TRUE(a);
        ASSERT_TRUE(read_workbook_from_archive(std::move(*a), {}).has_value());
    }
    // This archive only supplies offsets. They hold for the reads below because those use the same
    // bytes.
    auto probe = zip::ZipArchive::open_memory(bytes);
    ASSERT_TRUE(probe);
    auto idx = probe->index_of("xl/drawings/drawing1.xml");
    ASSERT_TRUE(idx);
    auto data_at = probe->data_offset(*idx);
    ASSERT_TRUE(data_at);
    for (std::string_view entry : {"xl/drawings/drawing1.xml", "xl/drawings/_rels/drawing1.xml.rels"}) {
        uint64_t at = *probe->data_offset(*probe->index_of(entry));
        ReadOptions o;
        // Each entry needs a new flag, because one that is already raised would cancel the next
        // read before it reached its entry.
        o.cancellation = make_cancel_flag();
        auto archive = zip::ZipArchive::open_source(std::make_shared<CancelAtOffset>(bytes, at, o.cancellation));
        ASSERT_TRUE(archive) << archive.error();
        auto r = read_workbook_from_archive(std::move(*archive), o);
        ASSERT_FALSE(r.has_value()) << entry;
        EXPECT_EQ(r.error(), "READER_CANCELED: workbook read was canceled") << entry;
    }
}

TEST(PackageAssembly, BudgetFailures) {
    ReadOptions o;
    o.max_work_units = 100;
    auto r = read_parts(base_parts(), o);
    ASSERT_FALSE(r);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(r.error().rfind("READER_WORK_BUDGET: ", 0), 0u) << r.error();
    // The options are reset before each step, so one limit at a time is in force.
    o = {};
    o.max_work_units = 0;
    r = read_parts(base_parts(), o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "max_work_units must be greater than zero");
    o = {};
    o.cancellation = make_cancel_flag();
    // The flag is already up when the read begins, unlike in the test above, and the error is the
    // same.
    o.cancellation->store(true);
    r = read_parts(base_parts(), o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "READER_CANCELED: workbook read was canceled");
    // With a limit of 4 elements the workbook part just passes (workbook, sheets and two sheet
    // elements), and sheet1 fails with five: worksheet, sheetData, row, c and v. With a limit of 2
    // attributes the workbook part fails first, since its two sheets alone have six.
    for (auto [elements, attributes, want] :
         std::vector<std::tuple<std::optional<uint64_t>, std::optional<uint64_t>, std::string>>{
             {0, std::nullopt, "max_xml_elements must be greater than zero"},
             {std::nullopt, 0, "max_xml_attributes must be greater than zero"},
             {4, std::nullopt, "XML document has too many elements: xl/worksheets/sheet1.xml (maximum is 4)"},
             {std::nullopt, 2, "XML document has too many attributes: xl/workbook.xml (maximum is 2)"},
         }) {
        o = {};
        o.max_xml_elements = elements;
        o.max_xml_attributes = attributes;
        r = read_parts(base_parts(), o);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), want);
    }
}

TEST(PackageAssembly, AWorksheetPartHoldsMoreElementsThanOtherParts) {
    // 350,000 cells of one row each: 1,050,002 elements and 700,000 attributes in the worksheet
    // part, past the 1,000,000 elements another part may hold.
    std::string rows;
    rows.reserve(350'000 * 48);
    for (int r = 1; r <= 350'000; ++r) {
        const std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c></row>";
    }
    Parts parts = base_parts();
    set_part(parts, "xl/worksheets/sheet1.xml", worksheet(rows));
    auto r = read_parts(parts);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->sheets[0].sheet.cells.size(), 350'000u);
    // The last row is checked so that a read that stopped early would be caught.
    EXPECT_EQ(*r->sheets[0].sheet.cells.find({350'000, 1}), Variant::integer(350'000));
    // A shared-string table of 500,001 texts (1,000,003 elements), which one sheet's cells
    // hold, is read too.
    std::string items;
    items.reserve(500'001 * 24);
    for (int i = 0; i < 500'001; ++i) items += "<si><t>s" + std::to_string(i) + "</t></si>";
    set_part(parts, "xl/sharedStrings.xml", "<sst>" + items + "</sst>");
    // Shared-string indexes start at 0, so 500000 is the last of the 500,001 texts.
    set_part(parts, "xl/worksheets/sheet2.xml", worksheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>500000</v></c></row>"));
    r = read_parts(parts);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r->sheets[1].sheet.cells.find({1, 1}), Variant::str("s500000"));
    // The same count of elements in the workbook part is refused.
    set_part(parts, "xl/workbook.xml", workbook(sheet_decl("A", "rId1") + sheet_decl("B", "rId2"),
                                                "<x>" + rows + "</x>"));
    r = read_parts(parts);
    ASSERT_FALSE(r);
    // The limit counts every element in the part, including those under x, which is no element of
    // the workbook format.
    EXPECT_EQ(r.error(), "XML document has too many elements: xl/workbook.xml (maximum is 1000000)");
}

// ---- Entry points ----

namespace {

// A directory that lives as long as the object. Paths returned by write() are valid only until the
// object goes out of scope, when the directory and its files are deleted.
class TempDir {
public:
    TempDir() {
        // The process id keeps test processes that run at the same time apart, and the counter
        // keeps objects within one process apart.
        path_ = std::filesystem::temp_directory_path() /
                ("kv_assembly_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string write(std::string_view name, const std::string& bytes) const {
        std::string p = (path_ / std::string(name)).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before its path is returned. An existing file of that name is
        // overwritten.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

}  // namespace

TEST(ReadEntryPoints, ExtensionDecidesTheFormat) {
    struct Case {
        std::string_view path;
        InputFormat want;
    };
    // The last extension of the final path component counts, in any letter case: "dir.ods/a.XLSM"
    // is a package and "a.tar.ods" an OpenDocument file. A name that is only ".xlsx" has no
    // extension, a path ending in a slash has no file name, and a byte that is not valid UTF-8 is
    // simply unsupported.
    const Case cases[] = {
        {"a.xlsx", InputFormat::Package},      {"dir.ods/a.XLSM", InputFormat::Package},
        {"a.XlSx", InputFormat::Package},      {"b.OdS", InputFormat::OpenDocument},
        {"a.xls", InputFormat::Unsupported},   {"noext", InputFormat::Unsupported},
        {".xlsx", InputFormat::Unsupported},   {"dir/.xlsx", InputFormat::Unsupported},
        {"a.xlsx/", InputFormat::Unsupported}, {"a.\xff", InputFormat::Unsupported},
        {"a.tar.ods", InputFormat::OpenDocument},
    };
    // None of these files exist, so the format has to come from the path text alone.
    for (const auto& c : cases) EXPECT_EQ(input_format(c.path), c.want) << c.path;
}

TEST(ReadEntryPoints, ReadsFilesOfEachFormat) {
    TempDir dir;
    std::string xlsx = zip_bytes(base_parts());
    // The table "Two" has no rows and must still come back as a sheet, ahead of "One".
    std::string ods = zip_bytes({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                 {"content.xml",
                                  "<document-content><body><spreadsheet><table name=\"Two\"/>"
                                  "<table name=\"One\"><table-row><table-cell value-type=\"float\" value=\"1.5\"/>"
                                  "</table-row></table></spreadsheet></body></document-content>"}});
    for (std::string_view name : {"w.xlsx", "w.XLSM"}) {
        auto r = read_workbook_unexpanded(dir.write(name, xlsx), {});
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(r->size(), 2u);
        EXPECT_EQ((*r)[1].name, "B");
    }
    auto r = read_workbook_unexpanded(dir.write("w.ODS", ods), {});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].name, "Two");
    EXPECT_EQ(*(*r)[1].cells.find({1, 1}), Variant::float_(1.5));

    // The package reader and the buffer reader refuse the wrong formats.
    auto b = read_workbook_buffer_unexpanded(dir.write("x.ods", ods), {});
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), kUnsupportedExtension);
    // The bytes are a valid package, but the content is not examined to make up for the extension.
    r = read_workbook_unexpanded(dir.write("x.xls", xlsx), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kUnsupportedExtension);
    // An .ods file that lacks its content part, and a file that does not exist.
    r = read_workbook_unexpanded(dir.write("empty.ods", zip_bytes({{"mimetype", "x"}})), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "content.xml: specified file not found in archive");
    // The content part holds every sheet's cells: it may hold as many elements as a worksheet
    // part.
    std::string cells;
    // With the last cell and its five enclosing elements the part holds 1,000,006 elements, just
    // over the 1,000,000 that other parts may hold.
    for (int i = 0; i < 1'000'000; ++i) cells += "<table-cell/>";
    r = read_workbook_unexpanded(dir.write("big.ods", zip_bytes({{"content.xml",
                                  "<document-content><body><spreadsheet><table name=\"T\"><table-row>" + cells +
                                  "<table-cell value-type=\"float\" value=\"7\"/></table-row></table></spreadsheet>"
                                  "</body></document-content>"}})), {});
    ASSERT_TRUE(r) << r.error();
    // Each empty cell still takes up a column, so the value sits in column 1,000,001. A float cell
    // with a whole value is read as an integer, while 1.5 above stays a float.
    EXPECT_EQ(*(*r)[0].cells.find({1, 1'000'001}), Variant::integer(7));
    r = read_workbook_unexpanded("/nonexistent/dir/w.xlsx", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    ReadOptions bad;
    // The file itself is valid, so only the zero timeout can be the cause of the error.
    bad.timeout_ms = 0;
    r = read_workbook_unexpanded(dir.write("y.xlsx", xlsx), bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "read timeout_ms must be greater than zero");
}

TEST(ReadEntryPoints, Date1904AndDefinedNamesOfAPath) {
    TempDir dir;
    struct Case {
        std::string_view pr;
        bool want;
    };
    // "True" with a capital letter is not a boolean value in XML Schema and counts as false, as
    // does a missing attribute.
    for (const Case& c : {Case{"date1904=\"1\"", true}, Case{"date1904=\"True\"", false}, Case{"", false}}) {
        Parts parts = base_parts();
        set_part(parts, "xl/workbook.xml",
                 "<workbook xmlns:r=\"r\"><workbookPr " + std::string(c.pr) + "/><sheets>" + sheet_decl("A", "rId1") +
                     "</sheets><definedNames><definedName name=\"n\">A!$B$2</definedName></definedNames></workbook>");
        std::string p = dir.write("d.xlsx", zip_bytes(parts));
        auto flag = xlsx_date1904_for_path(p);
        ASSERT_TRUE(flag) << flag.error();
        EXPECT_EQ(*flag, c.want) << c.pr;
        auto names = xlsx_defined_names(p);
        ASSERT_TRUE(names) << names.error();
        // This function returns pairs of name and text only, without the sheet index that a full
        // read gives.
        EXPECT_EQ(*names, (std::vector<std::pair<std::string, std::string>>{{"n", "A!$B$2"}}));
    }
    // An archive without a workbook part gives false and an empty list here, although a full read
    // of such a package is an error.
    std::string none = dir.write("none.xlsx", zip_bytes({{"x.txt", "x"}}));
    // The comparison holds only if the result has a value and that value is false, so an error
    // would fail the check too.
    EXPECT_EQ(xlsx_date1904_for_path(none), false);
    auto names = xlsx_defined_names(none);
    ASSERT_TRUE(names);
    EXPECT_TRUE(names->empty());
}
