/*
 * Checks the workbook-level readers: the sheet list and its validation, the relationship maps, the
 * resolving of targets to part paths, and the lists taken from a sheet and from the content types.
 * Inputs are built in memory by the small helpers below, and results are compared with exact
 * values or exact error text. Parsing and validation are exercised separately, so a declaration
 * can be read successfully and still be refused by a validator. The tests hold no shared state and
 * do not depend on their order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/content_types.hpp"
#include "reader/relationships.hpp"
#include "reader/workbook_part.hpp"

using namespace korvane;
using namespace korvane::reader;

namespace {

// An omitted sheet id or state means the attribute is absent, which is not the same as an empty
// one: validation accepts a missing sheetId but refuses an empty string.
SheetDecl decl(std::string name, std::string rid, std::optional<std::string> sheet_id = std::nullopt,
               std::optional<std::string> state = std::nullopt) {
    return SheetDecl{std::move(name), std::move(rid), std::move(sheet_id), std::move(state)};
}

// Works on bytes, so repeating a two-byte letter such as é 31 times gives 62 bytes but 31
// characters.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::string rels(std::string_view body) {
    return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + std::string(body) +
           "</Relationships>";
}

// The full type text is needed where a relationship must count as a worksheet; the other
// relationships in these tests use shortened types that differ in their last segment.
constexpr const char* kWs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";

}  // namespace

TEST(WorkbookPart, SheetValidation) {
    struct Case {
        std::vector<SheetDecl> sheets;
        std::string want;  // empty: passes
    };
    // Names are compared without regard to case, also beyond ASCII, so Ä and ä clash, but ß is not
    // expanded and STRASSE and straße can stand together. The length limit counts characters
    // rather than bytes and includes leading spaces: a space and 30 letters pass, a space and 31
    // do not. A sheetId must lie between 1 and 4294967295 and may have a plus sign. Duplicate ids
    // are found by their text, so 1 and 01 are both accepted. The state must match in case.
    const std::vector<Case> cases = {
        {{decl("Data", "rId1"), decl("DATA", "rId2")}, "duplicate worksheet name is not allowed: DATA"},
        {{decl("Ä", "rId1"), decl("ä", "rId2")}, "duplicate worksheet name is not allowed: ä"},
        {{decl("STRASSE", "rId1"), decl("straße", "rId2")}, ""},
        {{decl(repeat("a", 31), "rId1")}, ""},
        {{decl(repeat("a", 32), "rId1")}, "worksheet name exceeds the 31-character limit: " + repeat("a", 32)},
        {{decl(repeat("é", 31), "rId1")}, ""},
        {{decl(repeat("é", 32), "rId1")}, "worksheet name exceeds the 31-character limit: " + repeat("é", 32)},
        {{decl("   ", "rId1")}, "worksheet name must not be empty"},
        {{decl("", "rId1")}, "worksheet name must not be empty"},
        {{decl(" " + repeat("a", 30), "rId1")}, ""},
        {{decl(" " + repeat("a", 31), "rId1")}, "worksheet name exceeds the 31-character limit: " + (" " + repeat("a", 31))},
        {{decl("a*b", "rId1")}, "worksheet name contains a forbidden character: a*b"},
        {{decl("a/b", "rId1")}, "worksheet name contains a forbidden character: a/b"},
        {{decl("a:b", "rId1")}, "worksheet name contains a forbidden character: a:b"},
        {{decl("a?b", "rId1")}, "worksheet name contains a forbidden character: a?b"},
        {{decl("a[b", "rId1")}, "worksheet name contains a forbidden character: a[b"},
        {{decl("a\\b", "rId1")}, "worksheet name contains a forbidden character: a\\b"},
        {{decl("a]b", "rId1")}, "worksheet name contains a forbidden character: a]b"},
        {{decl("it's", "rId1")}, ""},
        {{decl("A", " ")}, "worksheet relationship id must not be empty"},
        {{decl("A", "rId1"), decl("B", "rId1")}, "duplicate worksheet relationship reference is not allowed: rId1"},
        {{decl("A", "rId1", "0")}, "invalid worksheet sheetId is not allowed: 0"},
        {{decl("A", "rId1", "-1")}, "invalid worksheet sheetId is not allowed: -1"},
        {{decl("A", "rId1", "1.0")}, "invalid worksheet sheetId is not allowed: 1.0"},
        {{decl("A", "rId1", "abc")}, "invalid worksheet sheetId is not allowed: abc"},
        {{decl("A", "rId1", "")}, "invalid worksheet sheetId is not allowed: "},
        {{decl("A", "rId1", "4294967296")}, "invalid worksheet sheetId is not allowed: 4294967296"},
        {{decl("A", "rId1", "+7"), decl("B", "rId2", "4294967295")}, ""},
        {{decl("A", "rId1", "1"), decl("B", "rId2", "01")}, ""},
        {{decl("A", "rId1", "1"), decl("B", "rId2", "1")}, "duplicate worksheet sheetId is not allowed: 1"},
        {{decl("A", "rId1", "1", "Hidden")}, "invalid worksheet state is not allowed: Hidden"},
        {{decl("A", "rId1", "1", "veryHidden"), decl("B", "rId2", "2", "hidden"), decl("C", "rId3", "3", "visible")}, ""},
        // The first failing check of the first failing sheet decides.
        {{decl("A*", "", "0")}, "worksheet name contains a forbidden character: A*"},
    };
    for (const auto& c : cases) {
        auto st = validate_workbook_sheets(c.sheets);
        if (c.want.empty()) {
            // The first sheet's name labels a failure, so each passing case needs at least one
            // sheet.
            EXPECT_TRUE(st.has_value()) << c.sheets[0].name << ": " << (st ? std::string() : st.error().text());
        } else {
            // The assertion ends the test on an unexpected success, so the error below is read
            // only when there is one.
            ASSERT_FALSE(st.has_value()) << c.want;
            EXPECT_EQ(st.error(), c.want);
        }
    }
    EXPECT_TRUE(validate_workbook_model_count(4096).has_value());
    EXPECT_EQ(validate_workbook_model_count(4097).error(), "workbook has too many sheets (4097; maximum is 4096)");
    // The key is equal for names that differ only in case, including letters beyond ASCII.
    EXPECT_EQ(sheet_key("ÄBC"), sheet_key("äbc"));
}

TEST(WorkbookPart, SheetElementsAndDeclarations) {
    const std::string wb =
        "<workbook xmlns:r=\"r\"><workbookPr date1904=\"1\"/><sheets>"
        "<sheet name=\"A &amp; B\" sheetId=\"1\" r:id=\"rId1\"/>"
        "<sheet name=\"Hidden\" sheetId=\"02\" state=\"hidden\" r:id=\"rId2\"/>"
        "</sheets><definedNames/></workbook>";
    EXPECT_TRUE(validate_workbook_sheet_elements(wb).has_value());
    auto sheets = xlsx_workbook_sheets(wb);
    ASSERT_EQ(sheets.size(), 2u);
    // Entities in the name are decoded, while the id and state stay as text. The second sheet
    // therefore keeps its sheetId as 02, and judging such values is left to
    // validate_workbook_sheets.
    EXPECT_EQ(sheets[0], decl("A & B", "rId1", "1"));
    EXPECT_EQ(sheets[1], decl("Hidden", "rId2", "02", "hidden"));
    EXPECT_TRUE(xlsx_workbook_date1904(wb));

    struct Case {
        const char* xml;
        const char* want;
    };
    // A sheet element with a separate closing tag is refused even when it is empty. The name and
    // the relationship id are both required, but a missing sheetId is not an error here, as the
    // last case shows.
    const Case cases[] = {
        {"<workbook><sheets><sheet name=\"A\" r:id=\"rId1\"></sheet></sheets></workbook>",
         "worksheet element must be self-closing"},
        {"<workbook><sheets><sheet sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>", "worksheet is missing its name attribute"},
        {"<workbook><sheets><sheet name=\"A\" sheetId=\"1\"/></sheets></workbook>", "worksheet is missing its relationship id"},
        {"<workbook><x:sheet name=\"A\" id=\"rId1\"/></workbook>", ""},
    };
    for (const auto& c : cases) {
        auto st = validate_workbook_sheet_elements(c.xml);
        if (*c.want == 0) EXPECT_TRUE(st.has_value()) << c.xml;
        else EXPECT_EQ(st.error(), c.want) << c.xml;
    }
    // The flag is true only for the spellings 1 and true seen here; True with a capital counts as
    // false, and so does a missing workbookPr.
    EXPECT_FALSE(xlsx_workbook_date1904("<workbook><workbookPr date1904=\"True\"/></workbook>"));
    EXPECT_FALSE(xlsx_workbook_date1904("<workbook/>"));
    EXPECT_TRUE(xlsx_workbook_date1904("<workbook><x:workbookPr x:date1904=\"true\"/></workbook>"));
}

TEST(Relationships, WorksheetMapAndTypedMaps) {
    // Only the worksheet relationship enters the map. The chart sheet and the styles part are
    // passed over without an error.
    auto ok = xlsx_worksheet_rels(rels(std::string("<Relationship Id=\"rId1\" Type=\"") + kWs + "\" Target=\"worksheets/sheet1.xml\"/>"
                                       "<Relationship Id=\"rId2\" Type=\"x/chartsheet\" Target=\"chartsheets/c.xml\"/>"
                                       "<Relationship Id=\"rId1b\" Type=\"x/styles\" Target=\"styles.xml\"/>"));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, (std::map<std::string, std::string>{{"rId1", "worksheets/sheet1.xml"}}));

    // TargetMode is matched here in lower case, and an external worksheet target fails the whole
    // call instead of being skipped.
    auto external = xlsx_worksheet_rels(rels(std::string("<Relationship Id=\"rId1\" Type=\"") + kWs +
                                             "\" Target=\"http://x/y.xml\" TargetMode=\"external\"/>"));
    EXPECT_EQ(external.error(), "external worksheet relationship target is not allowed: http://x/y.xml");
    // Two worksheets under one Id are an error, since the map could keep only one of the two
    // targets.
    auto dup = xlsx_worksheet_rels(rels(std::string("<Relationship Id=\"r\" Type=\"") + kWs + "\" Target=\"a.xml\"/>" +
                                        "<Relationship Id=\"r\" Type=\"" + kWs + "\" Target=\"b.xml\"/>"));
    EXPECT_EQ(dup.error(), "duplicate worksheet relationship id is not allowed: r");
    // An Id shared with a relationship of another type is not a duplicate worksheet id.
    auto shared_id = xlsx_worksheet_rels(rels(std::string("<Relationship Id=\"r\" Type=\"") + kWs + "\" Target=\"a.xml\"/>" +
                                              "<Relationship Id=\"r\" Type=\"x/table\" Target=\"t.xml\"/>"));
    EXPECT_TRUE(shared_id.has_value());

    const std::string sheet_rels = rels(
        "<Relationship Id=\"d1\" Type=\"http://x/drawing\" Target=\"../drawings/drawing1.xml\"/>"
        "<Relationship Id=\"v1\" Type=\"http://x/vmlDrawing\" Target=\"../drawings/vml1.vml\"/>"
        "<Relationship Id=\"t1\" Type=\"http://x/table\" Target=\"../tables/table1.xml\"/>"
        "<Relationship Id=\"t1\" Type=\"http://x/table\" Target=\"../tables/table2.xml\"/>"
        "<Relationship Id=\"t3\" Type=\"http://x/table\" Target=\"../tables/table3.xml\"></Relationship>");
    // The slash in the suffix matters: without it, a type ending in vmlDrawing would differ from
    // the wanted one only by the case of a letter.
    EXPECT_EQ(xlsx_rels(sheet_rels, "/drawing"), (std::map<std::string, std::string>{{"d1", "../drawings/drawing1.xml"}}));
    // A repeated Id is no error in this map and the later target replaces the earlier one, so t1
    // ends at table2.xml. The entry t3 is missing because its element is not self-closing.
    EXPECT_EQ(xlsx_rels(sheet_rels, "/table"), (std::map<std::string, std::string>{{"t1", "../tables/table2.xml"}}));
    // The open-tag Relationship is seen by the declaration lists only.
    auto decls = workbook_rels_decls_with_ids(sheet_rels);
    // The list keeps all five declarations in order, including both that use the Id t1.
    ASSERT_EQ(decls.size(), 5u);
    EXPECT_EQ(decls[4], (RelationshipDecl{"t3", "http://x/table", "../tables/table3.xml"}));
    EXPECT_EQ(workbook_rels_decls(sheet_rels).size(), 5u);
    EXPECT_FALSE(workbook_has_external_link_relationship(sheet_rels));
    EXPECT_TRUE(workbook_has_external_link_relationship(
        rels("<Relationship Id=\"e\" Type=\"http://x/externalLink\" Target=\"externalLinks/externalLink1.xml\"/>")));
}

TEST(Relationships, TargetResolution) {
    struct Case {
        const char* target;
        const char* want;  // a leading '!' marks the failure text
    };
    // A relative target starts from xl/, and one with a leading slash starts from the package
    // root. Empty and single-dot segments are dropped, and each double dot removes one segment.
    // Thus ../xl/worksheets/sheet1.xml removes xl and adds it back, while ../../sheet1.xml has
    // nothing left to remove at its second step and fails. A lone double dot leaves no path and is
    // reported as empty. Backslashes and percent escapes are kept as ordinary characters.
    const Case cases[] = {
        {"worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"//xl/./worksheets//sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"../xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"../../sheet1.xml", "!worksheet relationship escapes ZIP root: ../../sheet1.xml"},
        {"/", "!worksheet relationship has an empty target: /"},
        {"..", "!worksheet relationship has an empty target: .."},
        {"worksheets\\sheet1.xml", "xl/worksheets\\sheet1.xml"},
        {"sheet%201.xml", "xl/sheet%201.xml"},
    };
    for (const auto& c : cases) {
        auto r = resolve_xlsx_target(c.target);
        if (c.want[0] == '!') {
            ASSERT_FALSE(r.has_value()) << c.target;
            // Adding one skips the exclamation mark, which is not part of the message.
            EXPECT_EQ(r.error(), c.want + 1);
        } else {
            ASSERT_TRUE(r.has_value()) << c.target << ": " << r.error();
            EXPECT_EQ(*r, c.want);
        }
    }
    // The base is a folder with its trailing slash, and the double dot removes its last segment,
    // worksheets. A target with a leading slash ignores the base.
    EXPECT_EQ(resolve_part_target("xl/worksheets/", "../tables/table1.xml"), "xl/tables/table1.xml");
    EXPECT_EQ(resolve_part_target("xl/worksheets/", "/xl/tables/table1.xml"), "xl/tables/table1.xml");
    // Unlike resolve_xlsx_target, this function has no failure for climbing too far: the base has
    // two segments, so the third double dot has no effect and the path continues from the root.
    EXPECT_EQ(resolve_part_target("xl/worksheets/", "../../../tables/t.xml"), "tables/t.xml");
    EXPECT_EQ(resolve_part_target("", "xl/x.xml"), "xl/x.xml");
    // An empty string is the result when nothing is left, so a caller has to check for it.
    EXPECT_EQ(resolve_part_target("xl/", ".."), "");
}

TEST(Relationships, SheetExtractorsAndContentTypes) {
    const std::string sheet =
        "<worksheet xmlns:r=\"r\"><sheetData/>"
        "<hyperlinks><hyperlink ref=\"A1\" r:id=\"rId3\"/><hyperlink ref=\"B1\" location=\"'S'!A1\" display=\"x &gt; y\"/>"
        "</hyperlinks>"
        "<tableParts count=\"2\"><tablePart r:id=\"rId1\"/><tablePart r:id=\"rId2\"/><tablePart/></tableParts></worksheet>";
    // The third tablePart has no relationship id and adds no entry, although the count attribute
    // is not what limits the list.
    EXPECT_EQ(xlsx_table_part_rids(sheet), (std::vector<std::string>{"rId1", "rId2"}));
    EXPECT_TRUE(xlsx_table_part_rids("<worksheet/>").empty());
    // With false, hyperlinks that carry a relationship id are left out, so only the one with a
    // location remains. The elements are returned as source text, with &gt; still undecoded.
    EXPECT_EQ(extract_hyperlinks(sheet, false),
              (std::vector<std::string>{"<hyperlink ref=\"B1\" location=\"'S'!A1\" display=\"x &gt; y\"/>"}));
    EXPECT_EQ(extract_hyperlinks(sheet, true).size(), 2u);
    EXPECT_EQ(extract_hyperlinks(sheet, true)[0], "<hyperlink ref=\"A1\" r:id=\"rId3\"/>");

    auto ct = content_type_decls(
        "<Types><Default Extension=\"rels\" ContentType=\"a/rels\"/><Default Extension=\"xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"a/main\"></Override>"
        "<Default Extension=\"rels\" ContentType=\"a/rels\"/></Types>");
    // The Default without a ContentType is dropped. The repeated rels entry stays, because the
    // result is a list of pairs in document order and not a map, so duplicates remain visible to
    // the caller.
    EXPECT_EQ(ct.defaults, (std::vector<std::pair<std::string, std::string>>{{"rels", "a/rels"}, {"rels", "a/rels"}}));
    // An Override written with a separate closing tag is read as well, and its part name keeps the
    // leading slash.
    EXPECT_EQ(ct.overrides, (std::vector<std::pair<std::string, std::string>>{{"/xl/workbook.xml", "a/main"}}));
}
