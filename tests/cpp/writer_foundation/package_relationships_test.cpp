// Owned parts, carried relationships, pruning of a deleted sheet's parts, the relationship
// graph check and the refusal after structural edits, on small packages built here.
#include <gtest/gtest.h>

#include <tuple>

#include "writer/package_relationships.hpp"

using namespace korvane::writer;

namespace {

// Builds a relationships part as one string, with the items in the order given and nothing
// escaped, so ids, types and targets must already be fit for a quoted attribute. Repeated ids are
// written as they come, which the "id declared twice" case below depends on.
std::string rels(std::vector<std::tuple<std::string, std::string, std::string>> items) {
    std::string out = "<?xml version=\"1.0\"?><Relationships xmlns=\"r\">";
    for (const auto& [id, type, target] : items)
        out += "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"/>";
    return out + "</Relationships>";
}

const std::string kWs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";

// Three sheets; sheet2's drawing also names the chart that sheet1's drawing uses.
SourceEntries three_sheet_package() {
    SourceEntries e;
    e["xl/workbook.xml"] = "<workbook/>";
    // A relative target is resolved from the folder of the part that owns the .rels, not from the
    // .rels file's own folder: worksheets/sheet1.xml here means xl/worksheets/sheet1.xml.
    e["xl/_rels/workbook.xml.rels"] = rels({{"rId1", kWs, "worksheets/sheet1.xml"},
                                            {"rId2", kWs, "worksheets/sheet2.xml"},
                                            {"rId3", kWs, "worksheets/sheet3.xml"},
                                            {"rId4", "t/theme", "theme/theme1.xml"}});
    e["_rels/.rels"] = rels({{"rId1", "t/officeDocument", "xl/workbook.xml"}});
    for (auto n : {"1", "2", "3"}) e[std::string("xl/worksheets/sheet") + n + ".xml"] = "<worksheet/>";
    // Resolved from xl/worksheets, the ../ climbs to xl, so this names xl/drawings/drawing1.xml.
    // Sheets 1 and 2 each get a drawing of their own, while sheet3 has no .rels at all.
    e["xl/worksheets/_rels/sheet1.xml.rels"] = rels({{"rId1", "t/drawing", "../drawings/drawing1.xml"}});
    e["xl/worksheets/_rels/sheet2.xml.rels"] = rels({{"rId1", "t/drawing", "../drawings/drawing2.xml"}});
    e["xl/drawings/drawing1.xml"] = "";
    e["xl/drawings/drawing2.xml"] = "";
    e["xl/drawings/_rels/drawing1.xml.rels"] = rels({{"rId1", "t/chart", "../charts/chart1.xml"}});
    // The leading slash of the image target counts from the package root instead of xl/drawings.
    // Only this drawing reaches image2.png, so the image loses its last user when sheet2 goes,
    // while chart1 does not.
    e["xl/drawings/_rels/drawing2.xml.rels"] =
        rels({{"rId1", "t/chart", "../charts/chart1.xml"}, {"rId2", "t/image", "/xl/media/image2.png"}});
    e["xl/charts/chart1.xml"] = "";
    e["xl/media/image2.png"] = "";
    e["xl/theme/theme1.xml"] = "";
    return e;
}

}  // namespace

// Ownership is decided on the whole, case-sensitive path. A sheet number may have several digits,
// but a subfolder, the .rels of a sheet, or XL in capitals is enough to make the answer false.
TEST(PackageRelationships, OwnedParts) {
    struct Case {
        const char* name;
        bool owned;
    } cases[] = {{"xl/worksheets/sheet12.xml", true},     {"xl/worksheets/_rels/sheet1.xml.rels", false},
                 {"xl/worksheets/sub/sheet1.xml", false}, {"XL/styles.xml", false},
                 {"xl/styles.xml", true},                 {"[Content_Types].xml", true},
                 {"xl/sharedStrings.xml", true},          {"xl/theme/theme1.xml", false}};
    for (const auto& c : cases) EXPECT_EQ(is_writer_owned_part(c.name), c.owned) << c.name;
}

// A relationship is carried only if its type is not excluded and its resolved target is in the
// kept set. What comes back is the type and target without the id, since ids are not part of the
// returned pairs.
TEST(PackageRelationships, CarryOverRels) {
    SourceEntries e;
    e["xl/_rels/workbook.xml.rels"] = rels({{"rId1", "t/calcChain", "calcChain.xml"},
                                            {"rId2", "t/theme", "/xl/theme/theme1.xml"},
                                            {"rId3", kWs, "worksheets/sheet1.xml"},
                                            {"rId4", "t/gone", "gone.xml"}});
    // These bytes are not valid UTF-8. An unreadable .rels must give an empty result from both
    // functions below, not an error.
    e["bad.rels"] = "\xff\xfe";
    // sheet1.xml is kept on purpose: its absence from the carried list can then come only from the
    // excluded type. The reverse holds for gone.xml, whose type is allowed but whose part is not
    // kept.
    PartSet kept = {"xl/calcChain.xml", "xl/theme/theme1.xml", "xl/worksheets/sheet1.xml"};
    std::string_view excluded[] = {kWs};
    auto carried = carry_over_rels(e, "xl/_rels/workbook.xml.rels", "xl/", kept, excluded);
    // Targets come back exactly as written, relative or absolute, although they are matched
    // against the kept set by resolved name: calcChain.xml is looked up as xl/calcChain.xml but
    // returned as calcChain.xml.
    EXPECT_EQ(carried, (std::vector<std::pair<std::string, std::string>>{{"t/calcChain", "calcChain.xml"},
                                                                          {"t/theme", "/xl/theme/theme1.xml"}}));
    EXPECT_TRUE(carry_over_rels(e, "bad.rels", "", kept, excluded).empty());
    EXPECT_TRUE(direct_rel_targets(e, "bad.rels").empty());
    // Unlike the carried list, this one holds resolved names and is not filtered: the worksheet is
    // included, and so is xl/gone.xml, which no entry provides.
    EXPECT_EQ(direct_rel_targets(e, "xl/_rels/workbook.xml.rels"),
              (PartSet{"xl/calcChain.xml", "xl/gone.xml", "xl/theme/theme1.xml", "xl/worksheets/sheet1.xml"}));
}

TEST(PackageRelationships, DeletedSheetPruning) {
    auto e = three_sheet_package();
    // The second argument lists the removed sheets, the third those that stay. From sheet2 the
    // walk reaches drawing2, then chart1 and image2. chart1 is also reached from sheet1 through
    // drawing1, so it must survive; the rest goes together with the .rels of each pruned part.
    auto pruned = deleted_sheet_prunable_parts(e, {"xl/worksheets/sheet2.xml"},
                                               {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet3.xml"});
    EXPECT_EQ(pruned, (PartSet{"xl/drawings/_rels/drawing2.xml.rels", "xl/drawings/drawing2.xml",
                               "xl/media/image2.png", "xl/worksheets/_rels/sheet2.xml.rels",
                               "xl/worksheets/sheet2.xml"}));
    // Nothing removed (or a removed sheet that had no source part): nothing pruned.
    EXPECT_TRUE(deleted_sheet_prunable_parts(e, {}, {"xl/worksheets/sheet1.xml"}).empty());
}

// The check starts from the r:id in the element, finds that id in the owner's relationships, and
// goes on through the .rels of the part it names. A local target missing from the output at either
// level breaks the connection.
TEST(PackageRelationships, OwnerGraph) {
    const std::string pivot_def = "xl/pivotCache/pivotCacheDefinition1.xml";
    std::map<std::string, std::string, std::less<>> texts;
    // The key is the .rels path belonging to pivot_def, which is how the second level is found.
    // The helper writes no TargetMode, so the web target has to be recognised from its text and is
    // not looked for in the output.
    texts["xl/pivotCache/_rels/pivotCacheDefinition1.xml.rels"] =
        rels({{"rId1", "t/records", "pivotCacheRecords1.xml"}, {"rId2", "t/web", "https://example.com/x"}});
    PartSet output = {pivot_def, "xl/pivotCache/pivotCacheRecords1.xml"};
    const std::string owner_rels = rels({{"rId9", "t/pivot", "pivotCache/pivotCacheDefinition1.xml"}});
    const std::string element = "<pivotCaches><pivotCache cacheId=\"1\" r:id=\"rId9\"/></pivotCaches>";
    // A doubled id fails even though its first declaration leads to the right part, because the
    // reference is then ambiguous. In the unclosed case the quote after rId9 is missing, so no
    // usable id can be read.
    struct Case {
        std::string what;
        std::string element;
        std::string owner_rels;
        PartSet output;
        bool connected;
    } cases[] = {
        {"intact, web target skipped", element, owner_rels, output, true},
        {"id missing", "<pivotCaches><pivotCache r:id=\"rId8\"/></pivotCaches>", owner_rels, output, false},
        {"records not in the output", element, owner_rels, {pivot_def}, false},
        {"id declared twice", element,
         rels({{"rId9", "t/pivot", "pivotCache/pivotCacheDefinition1.xml"}, {"rId9", "t/x", "a.xml"}}), output, false},
        {"unclosed id", "<pivotCaches><pivotCache r:id=\"rId9/></pivotCaches>", owner_rels, output, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relationship_owner_graph_is_connected(c.element, c.owner_rels, "xl/_rels/workbook.xml.rels", texts,
                                                        c.output),
                  c.connected)
            << c.what;
}

TEST(PackageRelationships, StructuralEditRefusal) {
    SourceEntries pivots;
    pivots["xl/workbook.xml"] = "<workbook><pivotCaches/></workbook>";
    SourceEntries charts;
    charts["xl/worksheets/sheet1.xml"] = "<worksheet><drawing r:id=\"rId1\"/></worksheet>";
    // A bare fragment is enough to make this package count as having a chart. The pictures package
    // below has the same sheet and differs only in its target, which shows that a drawing alone is
    // no ground for refusal.
    charts["xl/drawings/_rels/drawing1.xml.rels"] = "Target=\"../charts/chart1.xml\"";
    SourceEntries pictures;
    pictures["xl/worksheets/sheet1.xml"] = "<worksheet><drawing r:id=\"rId1\"/></worksheet>";
    pictures["xl/drawings/_rels/drawing1.xml.rels"] = "Target=\"../media/image1.png\"";
    // Pivots follow row and column edits unless they are stuck (a removed or moved sheet, a
    // pivot chart); charts follow them unless a sheet they name was removed.
    struct Case {
        const SourceEntries* entries;
        // A stuck flag matters only for the kind of content the package holds: charts with only
        // pivots_stuck set are accepted, and so are pictures with both flags set. rename_only
        // overrides both flags, as the pivots row with all three set is not refused.
        bool rename_only, charts_stuck, pivots_stuck;
        bool refused;
    } cases[] = {{&pivots, false, false, true, true},    {&pivots, false, false, false, false},
                 {&pivots, true, true, true, false},     {&charts, false, false, false, false},
                 {&charts, false, true, false, true},    {&pictures, false, true, true, false},
                 {&charts, true, true, false, false},    {&charts, false, false, true, false}};
    for (const auto& c : cases)
        EXPECT_EQ(has_unrewritable_structural_ooxml_refs(*c.entries, c.rename_only, c.charts_stuck, c.pivots_stuck),
                  c.refused);
}
