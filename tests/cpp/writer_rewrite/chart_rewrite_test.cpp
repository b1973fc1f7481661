// Chart part rewriters: sheet renames, series formulas and caches, colours, title, legend,
// style, axis titles, overlay and data labels, over small part texts.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "writer/part_rewriters.hpp"
#include "xml/splice.hpp"

namespace korvane::writer {
namespace {

using reader::splice::AttrStatus;

// A case: the call's result must equal `want` (a text) or fail with `error`.
struct Case {
    // Printed with each failed check, since all cases of a test run through the same few lines in
    // run.
    std::string name;
    // Deferred until run executes it. Lambdas that capture by reference rely on the texts of the
    // test body, which stay alive because run is called within that body.
    std::function<Result<std::string>()> call;
    // Compared only when error is empty. The whole text must match, so a rewriter that disturbs
    // bytes outside its target fails as well.
    std::string want;
    // A non-empty text means that the call has to fail with exactly this message; an empty one
    // means that it has to succeed.
    std::string error;
};

// Runs the cases in order. The ASSERT macros return from this function, so a case that succeeds
// where it should fail, or the reverse, ends the table and the later cases are not run. They also
// need the return type void.
void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        auto r = c.call();
        if (!c.error.empty()) {
            ASSERT_FALSE(r.has_value()) << c.name << ": got " << *r;
            // A different message does not stop the table, unlike a wrong outcome, because there
            // is no missing value that a later line would read.
            EXPECT_EQ(r.error(), c.error) << c.name;
        } else {
            ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
            EXPECT_EQ(*r, c.want) << c.name;
        }
    }
}

// Checks the attribute search that takes a tag and a name. It must look only at attribute names
// outside quoted values, accept both kinds of quotes and blanks around the equals sign, and tell
// an absent attribute from a damaged one.
TEST(RewriteToolkit, AttributesAreReadAsXml) {
    struct A {
        std::string tag, name;
        // Missing means that no attribute has the name, Malformed that no quoted value follows it,
        // and Unterminated that the opening quote is never closed.
        AttrStatus status;
        std::string value;
        // Checked only for Found; the other rows carry a double quote merely to fill the field.
        char quote;
    };
    // Some rows guard against plain text search: title='x' inside the value of descr is not an
    // attribute, and xw does not count as w. In the last row the unquoted other=3 must not stop
    // the search before val is reached.
    const std::vector<A> cases{
        {"<c:style val=\"2\"/>", "val", AttrStatus::Found, "2", '"'},
        {"<c:style val='2'/>", "val", AttrStatus::Found, "2", '\''},
        {"<a:ln w = \"9525\">", "w", AttrStatus::Found, "9525", '"'},
        {"<x:cNvPr descr=\"title='x' w=1\" title=\"t\">", "title", AttrStatus::Found, "t", '"'},
        {"<x:cNvPr descr=\"title='x'\">", "title", AttrStatus::Missing, "", '"'},
        {"<a:ln xw=\"1\">", "w", AttrStatus::Missing, "", '"'},
        {"<c:style val=2/>", "val", AttrStatus::Malformed, "", '"'},
        {"<c:style val=", "val", AttrStatus::Malformed, "", '"'},
        {"<c:style val=\"2/>", "val", AttrStatus::Unterminated, "", '"'},
        {"<c:style other=3 val=\"4\"/>", "val", AttrStatus::Found, "4", '"'},
    };
    for (const A& a : cases) {
        auto r = reader::splice::find_attr(a.tag, a.name);
        EXPECT_EQ(r.status, a.status) << a.tag;
        if (r.status == AttrStatus::Found) {
            // The range is half open and lies inside the quotes, so a caller can replace the value
            // and leave the quotes as they stand.
            EXPECT_EQ(a.tag.substr(r.begin, r.end - r.begin), a.value) << a.tag;
            EXPECT_EQ(r.quote, a.quote) << a.tag;
        }
    }
    // A '>' inside a quoted value does not end the tag.
    std::string t = "<c:x a=\"1>2\" b='>'>rest";
    // The result is the position of the closing bracket itself, one before "rest". Both the
    // bracket in "1>2" and the one in '>' have to be skipped to get there.
    EXPECT_EQ(reader::splice::tag_end(t, 0), t.find("rest") - 1);
    // The quote opened before 1 is never closed, so the bracket belongs to the value and the tag
    // has no end.
    EXPECT_EQ(reader::splice::tag_end("<c:x a=\"1>", 0), reader::splice::npos);
}

// Three series with different gaps. Series 0 has everything, with five cached points. Series 1
// starts with a line feed and has a literal name, an unfilled line, a self-closing cache and no
// categories. Series 2 has an attribute on its start tag, a scheme colour as fill, an RGB colour
// only in its labels and no cache. The serLines element begins with the same letters as ser but
// must not be counted, which makes 3 the first index out of range.
const std::string kSeries3 =
    "<c:plotArea><c:barChart>"
    "<c:ser><c:idx val=\"0\"/><c:tx><c:strRef><c:f>Sheet1!$B$1</c:f></c:strRef></c:tx>"
    "<c:spPr><a:solidFill><a:srgbClr val=\"111111\"/></a:solidFill><a:ln><a:solidFill><a:srgbClr val=\"222222\"/></a:solidFill></a:ln></c:spPr>"
    "<c:marker><c:symbol val=\"circle\"/><c:size val=\"5\"/></c:marker>"
    "<c:cat><c:strRef><c:f>Sheet1!$A$2:$A$3</c:f></c:strRef></c:cat>"
    "<c:val><c:numRef><c:f>Sheet1!$B$2:$B$3</c:f><c:numCache><c:formatCode>General</c:formatCode><c:ptCount val=\"5\"/>"
    "<c:pt idx=\"0\"><c:v>1</c:v></c:pt><c:pt idx=\"1\"><c:v>2</c:v></c:pt><c:pt idx=\"2\"><c:v>3</c:v></c:pt>"
    "<c:pt idx=\"3\"><c:v>4</c:v></c:pt><c:pt idx=\"4\"><c:v>5</c:v></c:pt></c:numCache></c:numRef></c:val>"
    "<c:smooth val=\"0\"/></c:ser>"
    "<c:ser>\n<c:idx val=\"1\"/><c:tx><c:v>literal</c:v></c:tx>"
    "<c:spPr><a:ln><a:noFill/></a:ln></c:spPr><c:val><c:numRef><c:f>Sheet1!$C$2:$C$3</c:f><c:numCache/></c:numRef></c:val></c:ser>"
    "<c:ser idx=\"x\"><c:idx val=\"2\"/><c:spPr><a:solidFill><a:schemeClr val=\"accent1\"/></a:solidFill></c:spPr>"
    "<c:dLbls><c:spPr><a:solidFill><a:srgbClr val=\"333333\"/></a:solidFill></c:spPr></c:dLbls>"
    "<c:val><c:numRef><c:f>Sheet1!$D$2:$D$3</c:f></c:numRef></c:val></c:ser>"
    "<c:serLines/></c:barChart></c:plotArea>";

// Builds expected texts by changing one place of the input. Only the first occurrence is replaced,
// so the pattern must be unique or come first. A pattern that is not found fails the test and
// returns the text unchanged, which keeps a mistyped pattern from passing as "nothing changed".
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t p = text.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) text.replace(p, from.size(), to);
    return text;
}

// Covers edits of formulas and marker-like values, then the messages for missing or broken markup.
// Most failures use tiny series, so that only the damage named by the case can cause the message.
TEST(ChartSeries, FormulasAndMarkers) {
    auto edit = [](std::function<void(ChartSeriesEditArgs&)> f, uint64_t k = 0) {
        // The map is keyed by series index, and indexing it creates an entry with nothing
        // requested. The callback then sets one field, so each case asks for a single change.
        ChartSeriesEdits e;
        f(e[k]);
        return e;
    };
    // A formula goes in as plain text and is escaped on writing: 'A&B'!$B$1 becomes
    // &apos;A&amp;B&apos;!$B$1. An edit never creates a missing element here: a series without
    // smooth, categories or a name formula reports an error instead. The index is checked too, and
    // index 3 on three series fails.
    run({
        {"name formula escaped",
         [&] { return rewrite_chart_series_formulas(kSeries3, edit([](auto& e) { e.name_formula = "'A&B'!$B$1"; })); },
         replaced(kSeries3, "<c:f>Sheet1!$B$1</c:f>", "<c:f>&apos;A&amp;B&apos;!$B$1</c:f>"), ""},
        {"marker size only that value",
         [&] { return rewrite_chart_series_formulas(kSeries3, edit([](auto& e) { e.marker_size = 7; })); },
         replaced(kSeries3, "<c:size val=\"5\"/>", "<c:size val=\"7\"/>"), ""},
        // Counting accepts a line feed after the name: series 1 is the one that starts with one.
        {"series after line feed is counted",
         [&] { return rewrite_chart_series_formulas(kSeries3, edit([](auto& e) { e.values_formula = "S!C1"; }, 1)); },
         replaced(kSeries3, "Sheet1!$C$2:$C$3", "S!C1"), ""},
        {"literal name has no formula",
         [&] { return rewrite_chart_series_formulas(kSeries3, edit([](auto& e) { e.name_formula = "S!A1"; }, 1)); }, "",
         "chart series <c:tx> reference is missing <c:f>"},
        {"smooth missing",
         [&] { return rewrite_chart_series_formulas(kSeries3, edit([](auto& e) { e.smooth = true; }, 1)); }, "",
         "chart series marker is missing"},
        {"out of range", [&] { return rewrite_chart_series_formulas(kSeries3, edit([](auto& e) { e.smooth = true; }, 3)); },
         "", "chart series index 3 is out of range"},
        {"no category container",
         [&] { return rewrite_chart_series_formulas(kSeries3, edit([](auto& e) { e.categories_formula = "S!A1"; }, 2)); },
         "", "chart series is missing <c:cat> reference"},
        {"apostrophe val reported missing",
         [] {
             // The symbol's value stands in apostrophes and the expected result is an error,
             // whereas the style and legend position rewriters accept such values and keep their
             // quotes.
             return rewrite_chart_series_formulas("<c:ser><c:marker><c:symbol val='x'/></c:marker></c:ser>",
                                                  ChartSeriesEdits{{0, {.marker_symbol = "dot"}}});
         },
         "", "chart marker symbol is missing val"},
        {"unterminated series", [] { return rewrite_chart_series_formulas("<c:ser><c:smooth val=\"1\"/>", ChartSeriesEdits{{0, {.smooth = false}}}); },
         "", "chart series element is unterminated"},
        {"container unterminated",
         [] { return rewrite_chart_series_formulas("<c:ser><c:tx><c:f>A</c:f></c:ser>", ChartSeriesEdits{{0, {.name_formula = "B"}}}); },
         "", "chart series <c:tx> reference is unterminated"},
        {"formula unterminated",
         [] { return rewrite_chart_series_formulas("<c:ser><c:tx><c:f>A</c:tx></c:ser>", ChartSeriesEdits{{0, {.name_formula = "B"}}}); },
         "", "chart series formula element is unterminated"},
        {"marker tag unterminated",
         [] { return rewrite_chart_series_formulas("<c:ser><c:size val=\"1</c:ser>", ChartSeriesEdits{{0, {.marker_size = 3}}}); },
         "", "chart series marker symbol is unterminated"},
        {"size without val", [] { return rewrite_chart_series_formulas("<c:ser><c:size/></c:ser>", ChartSeriesEdits{{0, {.marker_size = 3}}}); },
         "", "chart marker size is missing val"},
        {"invert without val",
         [] { return rewrite_chart_series_formulas("<c:ser><c:invertIfNegative/></c:ser>", ChartSeriesEdits{{0, {.invert_if_negative = true}}}); },
         "", "chart series invert-if-negative is missing val"},
        {"delete without val", [] { return rewrite_chart_series_formulas("<c:ser><c:delete/></c:ser>", ChartSeriesEdits{{0, {.deleted = true}}}); },
         "", "chart series delete is missing val"},
        {"smooth without val", [] { return rewrite_chart_series_formulas("<c:ser><c:smooth/></c:ser>", ChartSeriesEdits{{0, {.smooth = true}}}); },
         "", "chart series smooth is missing val"},
    });
}

// Applies the same two edits together and one after the other in both orders. All three ways must
// give the same text, which holds only if an edit never moves the count of series or reaches into
// a neighbour.
TEST(ChartSeries, EditsOnTwoSeriesCommuteAndStayInsideTheirSeries) {
    // The new formulas differ in length from the old ones, "X!A1" being much shorter than
    // "Sheet1!$B$2:$B$3". Positions found before the first replacement are therefore no longer
    // right for the text behind it.
    ChartSeriesEdits both{{0, {.values_formula = "X!A1"}}, {2, {.values_formula = "Y!A1:A9"}}};
    auto together = rewrite_chart_series_formulas(kSeries3, both);
    ASSERT_TRUE(together) << together.error();
    auto a = rewrite_chart_series_formulas(kSeries3, {{0, both[0]}});
    auto ab = rewrite_chart_series_formulas(*a, {{2, both[2]}});
    auto b = rewrite_chart_series_formulas(kSeries3, {{2, both[2]}});
    auto ba = rewrite_chart_series_formulas(*b, {{0, both[0]}});
    EXPECT_EQ(*ab, *together);
    EXPECT_EQ(*ba, *together);
    // The expected text is also built independently from the input, so three equal but wrong
    // results would not pass. It shows that series 1, which lies between the two edited ones,
    // keeps its bytes.
    EXPECT_EQ(*together, replaced(replaced(kSeries3, "Sheet1!$B$2:$B$3", "X!A1"), "Sheet1!$D$2:$D$3", "Y!A1:A9"));
}

// Covers renames in formula elements of a chart part, whatever prefix the chart namespace is bound
// to. Keys are written in lower case while the formulas say Data and Other, so names are matched
// without regard to case.
TEST(ChartSeries, SheetRenames) {
    // The four formulas are a plain range, a reference padded with blanks, a sum over two sheets
    // and a quoted name holding an escaped ampersand.
    const std::string part =
        "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:f>Data!$A$1:$A$3</c:f>"
        "<c:f>  Other!A1 </c:f><c:f>Data!$A$1+Other!$B$2</c:f><c:f>'R&amp;D'!B2</c:f></c:chartSpace>";
    // Each name maps to the other. Applied one after the other, Data would become Other and then
    // Data again; the expected text has every reference swapped exactly once, so both entries must
    // be looked up against the original names.
    SheetRenames swap{{"data", "Other"}, {"other", "Data"}};
    // The key holds a plain ampersand while the part stores &amp;, so the formula has to be
    // unescaped before it is matched and escaped again when written.
    SheetRenames amp{{"r&d", "P&L"}};
    // openpyxl writes charts in the default namespace.
    const std::string plain =
        "<chartSpace xmlns=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><f>Data!A1</f></chartSpace>";
    // Binds the namespace to the prefix x, and in apostrophes, so neither the prefix c nor double
    // quotes may be taken for granted.
    const std::string other_prefix =
        "<x:chartSpace xmlns:x='http://schemas.openxmlformats.org/drawingml/2006/chart'><x:f>Data!A1</x:f></x:chartSpace>";
    // A formula that is changed is written anew: "  Other!A1 " comes back as Data!A1 without its
    // blanks. One that no rename touches keeps them, as the case with the unknown name zzz shows.
    // With an empty map the part is returned before any formula is parsed, so even "broken("
    // passes through.
    run({
        {"swap is simultaneous", [&] { return rewrite_chart_sheet_refs(part, swap); },
         "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:f>Other!$A$1:$A$3</c:f>"
         "<c:f>Data!A1</c:f><c:f>Other!$A$1+Data!$B$2</c:f><c:f>'R&amp;D'!B2</c:f></c:chartSpace>",
         ""},
        {"escaped name matched and written escaped", [&] { return rewrite_chart_sheet_refs(part, amp); },
         replaced(part, "'R&amp;D'!B2", "&apos;P&amp;L&apos;!B2"), ""},
        {"untouched formula keeps its bytes", [&] { return rewrite_chart_sheet_refs(part, SheetRenames{{"zzz", "Q"}}); }, part, ""},
        {"empty map", [&] { return rewrite_chart_sheet_refs("<c:f>broken(</c:f>", {}); }, "<c:f>broken(</c:f>", ""},
        {"default namespace", [&] { return rewrite_chart_sheet_refs(plain, SheetRenames{{"data", "New"}}); },
         replaced(plain, "Data!A1", "New!A1"), ""},
        {"other prefix", [&] { return rewrite_chart_sheet_refs(other_prefix, SheetRenames{{"data", "New"}}); },
         replaced(other_prefix, "Data!A1", "New!A1"), ""},
        {"unterminated", [] { return rewrite_chart_sheet_refs("<c:f>A!B1", SheetRenames{{"a", "B"}}); }, "",
         "chart formula element is unterminated"},
    });
    // With a rename to apply, a formula that cannot be parsed makes the whole call fail instead of
    // being left as it is. Only the failure is checked, not its message.
    auto bad = rewrite_chart_sheet_refs("<c:f>Data!A1+(</c:f>", SheetRenames{{"data", "X"}});
    EXPECT_FALSE(bad.has_value());
}

// Shows that references in a chart follow inserted and deleted rows and columns, and that an edit
// touches only references to its own sheet.
TEST(ChartSeries, RowAndColumnEdits) {
    // Two references point to Data and one to Other, so each kind of edit has a reference that it
    // must move and one that it must leave alone.
    const std::string part =
        "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:f>Data!$B$1</c:f>"
        "<c:f>Data!$A$2:$A$9</c:f><c:f>Other!$B$2:$B$9</c:f></c:chartSpace>";
    using formula::rewrite::StructuralEdit;
    // Two rows inserted above row 1 of Data, then its row 5 deleted; a column inserted on Other.
    const std::vector<ChartRowColumnEdit> edits{{"data", StructuralEdit{true, false, 1, 2}},
                                                {"data", StructuralEdit{true, true, 5, 1}},
                                                {"other", StructuralEdit{false, false, 1, 1}}};
    // On Data, rows 2 to 9 become 4 to 11 through the insertion; deleting row 5 then takes one row
    // out of the range and leaves 4 to 10. The single cell in row 1 moves to row 3, above the
    // deleted row. On Other only the column changes, from B to C. The dollar signs are kept
    // throughout.
    run({
        {"series follow their sheet's edits", [&] { return shift_chart_refs(part, edits); },
         "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:f>Data!$B$3</c:f>"
         "<c:f>Data!$A$4:$A$10</c:f><c:f>Other!$C$2:$C$9</c:f></c:chartSpace>",
         ""},
        {"no edits", [&] { return shift_chart_refs(part, {}); }, part, ""},
    });
}

// Covers replacing, creating and opening caches, then the errors. A series edit holds separate
// value and category caches, and the one that is not set leaves its container unread.
TEST(ChartSeries, Caches) {
    // The third text holds a character that must be escaped in XML, so the cases also show that
    // point values are not copied raw.
    const std::vector<std::string> three{"7", "8", "a<b"};
    // Point indexes count from 0 without gaps and agree with the ptCount of 3 in the expected
    // texts.
    const std::string pts3 =
        "<c:pt idx=\"0\"><c:v>7</c:v></c:pt><c:pt idx=\"1\"><c:v>8</c:v></c:pt><c:pt idx=\"2\"><c:v>a&lt;b</c:v></c:pt>";
    // Old points are all removed before the new ones are written, so five become three with no
    // leftovers, and the format code in front of them stays. Where a reference has no cache, one
    // is added right behind its formula, of the kind that fits the reference: strCache inside
    // strRef. A self-closing cache is opened, and an empty list of values gives a ptCount of 0 and
    // no points.
    run({
        {"number cache of five becomes three, format kept",
         [&] { return rewrite_chart_series_caches(kSeries3, ChartSeriesEdits{{0, {.value_cache = three}}}); },
         replaced(kSeries3,
                  "<c:ptCount val=\"5\"/><c:pt idx=\"0\"><c:v>1</c:v></c:pt><c:pt idx=\"1\"><c:v>2</c:v></c:pt><c:pt "
                  "idx=\"2\"><c:v>3</c:v></c:pt><c:pt idx=\"3\"><c:v>4</c:v></c:pt><c:pt idx=\"4\"><c:v>5</c:v></c:pt>",
                  "<c:ptCount val=\"3\"/>" + pts3),
         ""},
        {"string reference without cache gets one",
         [&] { return rewrite_chart_series_caches(kSeries3, ChartSeriesEdits{{0, {.category_cache = three}}}); },
         replaced(kSeries3, "$A$2:$A$3</c:f></c:strRef>", "$A$2:$A$3</c:f><c:strCache><c:ptCount val=\"3\"/>" + pts3 + "</c:strCache></c:strRef>"),
         ""},
        {"self-closing cache opened",
         [&] { return rewrite_chart_series_caches(kSeries3, ChartSeriesEdits{{1, {.value_cache = std::vector<std::string>{}}}}); },
         replaced(kSeries3, "<c:numCache/>", "<c:numCache><c:ptCount val=\"0\"/></c:numCache>"), ""},
        {"only value cache: category untouched, cache without ptCount",
         [] {
             // The category container holds no valid reference, yet the call succeeds because only
             // the value cache is requested. The missing ptCount is added in front of the points,
             // and extLst stays behind them.
             return rewrite_chart_series_caches(
                 "<c:ser><c:cat>junk</c:cat><c:val><c:numRef><c:numCache><c:pt idx=\"0\"/><c:extLst/></c:numCache></c:numRef></c:val></c:ser>",
                 ChartSeriesEdits{{0, {.value_cache = std::vector<std::string>{"1"}}}});
         },
         "<c:ser><c:cat>junk</c:cat><c:val><c:numRef><c:numCache><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>1</c:v></c:pt><c:extLst/></c:numCache></c:numRef></c:val></c:ser>",
         ""},
        // A value container ends at its own closing tag, even when a category container follows it.
        {"value container before category container",
         [] {
             // The search for a formula has to stop at the end of c:val. If it ran on, the formula
             // C of the categories could be taken for the value formula; the expected text leaves
             // the category reference without a cache.
             return rewrite_chart_series_caches("<c:ser><c:val><c:numRef><c:f>V</c:f></c:numRef></c:val><c:cat><c:strRef><c:f>C</c:f></c:strRef></c:cat></c:ser>",
                                                ChartSeriesEdits{{0, {.value_cache = std::vector<std::string>{"5"}}}});
         },
         "<c:ser><c:val><c:numRef><c:f>V</c:f><c:numCache><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>5</c:v></c:pt></c:numCache></c:numRef></c:val>"
         "<c:cat><c:strRef><c:f>C</c:f></c:strRef></c:cat></c:ser>",
         ""},
        {"no cacheable formula",
         [] { return rewrite_chart_series_caches("<c:ser><c:val><c:numLit/></c:val></c:ser>", ChartSeriesEdits{{0, {.value_cache = std::vector<std::string>{}}}}); },
         "", "chart series reference is missing a cacheable formula"},
        {"container unterminated",
         [] { return rewrite_chart_series_caches("<c:ser><c:val><c:numRef></c:ser>", ChartSeriesEdits{{0, {.value_cache = std::vector<std::string>{}}}}); },
         "", "chart series cache container is unterminated"},
        {"reference unterminated",
         [] { return rewrite_chart_series_caches("<c:ser><c:val><c:numRef><c:f>A</c:f></c:val></c:ser>", ChartSeriesEdits{{0, {.value_cache = std::vector<std::string>{}}}}); },
         "", "chart series reference is unterminated"},
        {"cache unterminated",
         [] { return rewrite_chart_series_caches("<c:ser><c:val><c:numCache><c:pt/></c:val></c:ser>", ChartSeriesEdits{{0, {.value_cache = std::vector<std::string>{}}}}); },
         "", "chart series cache is unterminated"},
        {"ptCount unterminated",
         [] { return rewrite_chart_series_caches("<c:ser><c:val><c:numCache><c:ptCount val=\"1></c:numCache></c:val></c:ser>", ChartSeriesEdits{{0, {.value_cache = std::vector<std::string>{}}}}); },
         "", "chart series ptCount is unterminated"},
        {"missing container",
         [&] { return rewrite_chart_series_caches(kSeries3, ChartSeriesEdits{{1, {.category_cache = std::vector<std::string>{}}}}); },
         "", "chart series is missing <c:cat> reference"},
    });
}

// Compares the two ways of turning a value into cache text. They agree on numbers and dates and
// part on booleans, texts and errors.
TEST(ChartSeries, CacheValueTexts) {
    using types::Variant;
    struct V {
        Variant v;
        // text is what the general function returns, number what the numeric one returns. A
        // boolean gives "true" in the first and "1" in the second; a text or an error has no
        // number and gives an empty one.
        std::string text, number;
    };
    const std::vector<V> cases{
        {Variant::integer(-42), "-42", "-42"},
        {Variant::date(45000), "45000", "45000"},
        {Variant::float_(1e21), "1000000000000000000000", "1000000000000000000000"},
        {Variant::float_(0.1), "0.1", "0.1"},
        {Variant::float_(-std::numeric_limits<double>::infinity()), "-inf", "-inf"},
        {Variant::str("x"), "x", ""},
        {Variant::boolean(true), "true", "1"},
        {Variant::error(types::ExcelError::NA), "#N/A", ""},
        {Variant::empty(), "", ""},
    };
    for (const V& c : cases) {
        // The expected text doubles as the failure message, since the cases have no names.
        EXPECT_EQ(chart_cache_value(c.v), c.text) << c.text;
        EXPECT_EQ(chart_numeric_cache_value(c.v), c.number) << c.text;
    }
    // The last argument asks for a numeric reference, so values go through the numeric form: true
    // becomes 1 and the text "t" an empty value. The empty point is still written and counted,
    // which keeps the points in step with the cells of the range.
    EXPECT_EQ(render_chart_reference("S!A1:A2", {Variant::boolean(true), Variant::str("t")}, true),
              "<c:numRef><c:f>S!A1:A2</c:f><c:numCache><c:formatCode>General</c:formatCode><c:ptCount val=\"2\"/>"
              "<c:pt idx=\"0\"><c:v>1</c:v></c:pt><c:pt idx=\"1\"><c:v></c:v></c:pt></c:numCache></c:numRef>");
}

// Covers the line and the fill colour of a series. The two rewriters search different places of
// the same shape properties and have their own messages, so a mix-up between them shows in the
// text of the error.
TEST(ChartSeries, Colours) {
    // Each helper asks for one new colour on one series, so the cases differ only in the part and
    // the index.
    auto line = [](const std::string& p, uint64_t k) { return rewrite_chart_series_line_colors(p, {{k, "ABCDEF"}}); };
    auto fill = [](const std::string& p, uint64_t k) { return rewrite_chart_series_fill_colors(p, {{k, "ABCDEF"}}); };
    // The only solid fill here lies inside the outline. A search through all of the shape
    // properties would find it and recolour the line in place of the fill.
    const std::string line_only = "<c:ser><c:spPr><a:ln w=\"1\"><a:solidFill><a:srgbClr val=\"222222\"/></a:solidFill></a:ln></c:spPr></c:ser>";
    // In series 0 the first RGB colour is the fill and the second is the line, so each call must
    // change one and keep the other. Series 2 is filled with a scheme colour and has an RGB colour
    // only in its labels, outside the shape properties; the call must fail instead of recolouring
    // the label. A missing colour is an error throughout: nothing is inserted.
    run({
        {"fill changes the first colour", [&] { return fill(kSeries3, 0); }, replaced(kSeries3, "111111", "ABCDEF"), ""},
        {"line changes the line colour", [&] { return line(kSeries3, 0); }, replaced(kSeries3, "222222", "ABCDEF"), ""},
        {"line without solid fill", [&] { return line(kSeries3, 1); }, "", "chart series line is missing <a:solidFill>"},
        {"scheme fill, RGB label elsewhere", [&] { return fill(kSeries3, 2); }, "", "chart series fill is missing <a:srgbClr>"},
        // The line's fill is never taken for the shape's fill.
        {"fill never from the outline", [&] { return fill(line_only, 0); }, "", "chart series fill is missing <a:solidFill>"},
        {"out of range", [&] { return fill(kSeries3, 4); }, "", "chart series index 4 is out of range"},
        {"no spPr", [&] { return fill("<c:ser></c:ser>", 0); }, "", "chart series is missing <c:spPr>"},
        {"spPr unterminated", [&] { return fill("<c:ser><c:spPr><a:solidFill></c:ser>", 0); }, "", "chart series <c:spPr> is unterminated"},
        {"no line", [&] { return line("<c:ser><c:spPr></c:spPr></c:ser>", 0); }, "", "chart series is missing <a:ln>"},
        {"line unterminated", [&] { return line("<c:ser><c:spPr><a:ln></c:spPr></c:ser>", 0); }, "", "chart series <a:ln> is unterminated"},
        {"line without rgb", [&] { return line("<c:ser><c:spPr><a:ln><a:solidFill/></a:ln></c:spPr></c:ser>", 0); }, "",
         "chart series line is missing <a:srgbClr>"},
        {"line rgb unterminated", [&] { return line("<c:ser><c:spPr><a:ln><a:solidFill><a:srgbClr val=\"1</a:ln></c:spPr></c:ser>", 0); }, "",
         "chart series RGB color is unterminated"},
        {"line rgb no val", [&] { return line("<c:ser><c:spPr><a:ln><a:solidFill><a:srgbClr/></a:solidFill></a:ln></c:spPr></c:ser>", 0); }, "",
         "chart series RGB color is missing val"},
        {"line rgb malformed", [&] { return line("<c:ser><c:spPr><a:ln><a:solidFill><a:srgbClr val=1/></a:solidFill></a:ln></c:spPr></c:ser>", 0); }, "",
         "chart series RGB color val attribute is malformed"},
        {"fill no solid", [&] { return fill("<c:ser><c:spPr><a:noFill/></c:spPr></c:ser>", 0); }, "", "chart series fill is missing <a:solidFill>"},
        {"fill rgb unterminated", [&] { return fill("<c:ser><c:spPr><a:solidFill><a:srgbClr val='1</c:spPr></c:ser>", 0); }, "",
         "chart series fill RGB color is unterminated"},
        {"fill rgb no val", [&] { return fill("<c:ser><c:spPr><a:solidFill><a:srgbClr/></a:solidFill></c:spPr></c:ser>", 0); }, "",
         "chart series fill RGB color is missing val"},
        {"fill rgb malformed", [&] { return fill("<c:ser><c:spPr><a:solidFill><a:srgbClr val=/></a:solidFill></c:spPr></c:ser>", 0); }, "",
         "chart series fill RGB color val attribute is malformed"},
    });
}

// A chart with traps for searches by name. Its only title belongs to the value axis and has two
// text runs. The category axis has shape properties nested in its gridlines, and the chart space
// has some of its own at the end. There is no style and no legend, so those have to be inserted.
const std::string kChart =
    "<c:chartSpace xmlns:c=\"c\"><c:roundedCorners val=\"0\"/><c:chart><c:autoTitleDeleted val=\"1\"/><c:plotArea><c:layout/>"
    "<c:barChart><c:ser><c:idx val=\"0\"/></c:ser></c:barChart>"
    "<c:catAx><c:axId val=\"1\"/><c:majorGridlines><c:spPr/></c:majorGridlines><c:numFmt formatCode=\"General\"/><c:crossAx val=\"2\"/></c:catAx>"
    "<c:valAx><c:axId val=\"2\"/><c:title><c:tx><c:rich><a:p><a:r><a:t>Old</a:t></a:r><a:r><a:t>Two</a:t></a:r></a:p></c:rich></c:tx></c:title><c:crossAx val=\"1\"/></c:valAx>"
    "</c:plotArea><c:plotVisOnly val=\"1\"/></c:chart><c:spPr/></c:chartSpace>";

// Each setting is either changed in place or inserted at a fixed position. The table takes the
// title first, then style, legend position, legend overlay and axis titles, each with its error
// messages.
TEST(ChartSettings, TitleStyleLegendAxes) {
    // The expected title comes from the same renderer that the axis cases use, so these cases fix
    // where a title goes and not the markup inside it.
    const std::string title = render_chart_title_element("A&B");
    // The position is given in apostrophes, so the cases that replace it also show that the quotes
    // of the source are kept.
    const std::string with_legend =
        replaced(kChart, "</c:plotArea>", "</c:plotArea><c:legend><c:legendPos val='r'/><c:layout/></c:legend>");
    // A new chart title also turns autoTitleDeleted from 1 to 0. The style is checked against 1 to
    // 48 before the part is read: 0 fails on an empty text with the range message. Axis 0 gets its
    // title after the gridlines and before numFmt, although the gridlines contain the spPr that
    // would otherwise mark the place. Axis 1 has a title already, so only its first run changes
    // from Old, while the run Two stays.
    run({
        // The only <c:title> lies in an axis: the chart gets a title of its own as first child.
        {"new chart title", [&] { return rewrite_chart_title(kChart, "A&B"); },
         replaced(replaced(kChart, "<c:chart>", "<c:chart>" + title), "<c:autoTitleDeleted val=\"1\"/>", "<c:autoTitleDeleted val=\"0\"/>"), ""},
        {"existing title first run only",
         [&] {
             // Only the first text run takes the new title. The second keeps its "y", so a title
             // made of several runs is not merged into one.
             return rewrite_chart_title("<c:chart><c:title><a:t>x</a:t><a:t>y</a:t></c:title><c:plotArea/></c:chart>", "N");
         },
         "<c:chart><c:title><a:t>N</a:t><a:t>y</a:t></c:title><c:plotArea/></c:chart>", ""},
        {"title without text", [] { return rewrite_chart_title("<c:title><c:tx><c:strRef/></c:tx></c:title>", "N"); }, "",
         "chart title text element is missing"},
        {"title unterminated", [] { return rewrite_chart_title("<c:title><a:t>x</a:t>", "N"); }, "", "chart title element is unterminated"},
        {"title text unterminated", [] { return rewrite_chart_title("<c:title><a:t>x</c:title>", "N"); }, "",
         "chart title text element is unterminated"},
        {"title no anchor", [] { return rewrite_chart_title("<c:chartSpace/>", "N"); }, "",
         "chart title element is missing and plotArea is unavailable"},
        {"style inserted before chart", [&] { return rewrite_chart_style(kChart, 30); },
         replaced(kChart, "<c:chart>", "<c:style val=\"30\"/><c:chart>"), ""},
        {"style replaced keeps quotes", [] { return rewrite_chart_style("<c:style val='2'/><c:chart>", 30); },
         "<c:style val='30'/><c:chart>", ""},
        {"style before clrMapOvr", [] { return rewrite_chart_style("<c:clrMapOvr/><c:chart>", 3); },
         "<c:style val=\"3\"/><c:clrMapOvr/><c:chart>", ""},
        {"style self-closing slash counts as absent", [] { return rewrite_chart_style("<c:style/><c:chart>", 3); },
         "<c:style/><c:style val=\"3\"/><c:chart>", ""},
        {"style 0", [] { return rewrite_chart_style("", 0); }, "", "chart style must be in the range 1..=48"},
        {"style 49", [] { return rewrite_chart_style("<c:style val=\"1\"/>", 49); }, "", "chart style must be in the range 1..=48"},
        {"style no anchor", [] { return rewrite_chart_style("<c:chartSpace>", 2); }, "", "chart style element is missing and chart is unavailable"},
        {"style unterminated", [] { return rewrite_chart_style("<c:style val=\"1\"", 2); }, "", "chart style element is unterminated"},
        {"style no val", [] { return rewrite_chart_style("<c:style v=\"1\"/>", 2); }, "", "chart style is missing val attribute"},
        {"style malformed", [] { return rewrite_chart_style("<c:style val=1/>", 2); }, "", "chart style val attribute is malformed"},
        {"new legend after plot area", [&] { return rewrite_chart_legend_position(kChart, "b"); },
         replaced(kChart, "</c:plotArea>", "</c:plotArea><c:legend><c:legendPos val=\"b\"/><c:layout/></c:legend>"), ""},
        {"legend position replaced", [&] { return rewrite_chart_legend_position(with_legend, "t"); },
         replaced(with_legend, "val='r'", "val='t'"), ""},
        {"legend without position gets one first", [] { return rewrite_chart_legend_position("<c:legend><c:overlay val=\"0\"/></c:legend>", "l"); },
         "<c:legend><c:legendPos val=\"l\"/><c:overlay val=\"0\"/></c:legend>", ""},
        {"legend position no anchor", [] { return rewrite_chart_legend_position("<c:chart/>", "l"); }, "",
         "chart legend position element is missing and plotArea is unavailable"},
        {"legend position unterminated", [] { return rewrite_chart_legend_position("<c:legendPos val=\"r\"", "l"); }, "",
         "chart legend position element is unterminated"},
        {"legend position no val", [] { return rewrite_chart_legend_position("<c:legendPos/>", "l"); }, "",
         "chart legend position is missing val attribute"},
        {"legend position malformed", [] { return rewrite_chart_legend_position("<c:legendPos val=r/>", "l"); }, "",
         "chart legend position val attribute is malformed"},
        {"overlay appended after layout", [&] { return rewrite_chart_legend_overlay(with_legend, true); },
         replaced(with_legend, "<c:layout/></c:legend>", "<c:layout/><c:overlay val=\"1\"/></c:legend>"), ""},
        {"overlay before txPr", [] { return rewrite_chart_legend_overlay("<c:legend><c:legendEntry><c:txPr/></c:legendEntry><c:txPr/></c:legend>", false); },
         "<c:legend><c:legendEntry><c:txPr/></c:legendEntry><c:overlay val=\"0\"/><c:txPr/></c:legend>", ""},
        {"overlay replaced", [] { return rewrite_chart_legend_overlay("<c:legend><c:overlay val=\"1\"/></c:legend>", false); },
         "<c:legend><c:overlay val=\"0\"/></c:legend>", ""},
        {"overlay no legend", [&] { return rewrite_chart_legend_overlay(kChart, true); }, "", "chart legend overlay requires an existing legend"},
        {"overlay self-closing legend", [] { return rewrite_chart_legend_overlay("<c:legend/>", true); }, "",
         "chart legend overlay requires an existing legend"},
        {"legend unterminated", [] { return rewrite_chart_legend_overlay("<c:legend><c:overlay/>", true); }, "", "chart legend element is unterminated"},
        {"overlay unterminated", [] { return rewrite_chart_legend_overlay("<c:legend><c:overlay val=\"1</c:legend>", true); }, "",
         "chart legend overlay element is unterminated"},
        {"overlay no val", [] { return rewrite_chart_legend_overlay("<c:legend><c:overlay/></c:legend>", true); }, "",
         "chart legend overlay is missing val attribute"},
        {"overlay malformed", [] { return rewrite_chart_legend_overlay("<c:legend><c:overlay val=1/></c:legend>", true); }, "",
         "chart legend overlay val attribute is malformed"},
        // Axis 0 has gridlines whose shape properties come before the title's place.
        {"axis titles", [&] { return rewrite_chart_axis_titles(kChart, {{0, "X"}, {1, "Y<"}}); },
         replaced(replaced(kChart, "<c:numFmt", render_chart_title_element("X") + "<c:numFmt"), "<a:t>Old</a:t>", "<a:t>Y&lt;</a:t>"), ""},
        {"axis out of range", [&] { return rewrite_chart_axis_titles(kChart, {{5, "X"}}); }, "", "chart axis index 5 is out of range"},
        {"axis unterminated", [] { return rewrite_chart_axis_titles("<c:valAx><c:axId/>", {{0, "X"}}); }, "", "chart valAx element is unterminated"},
        {"axis title before the axis's shape properties", [] { return rewrite_chart_axis_titles("<c:valAx><c:axPos val=\"l\"/><c:spPr/><c:crossAx val=\"1\"/></c:valAx>", {{0, "T"}}); },
         "<c:valAx><c:axPos val=\"l\"/>" + render_chart_title_element("T") + "<c:spPr/><c:crossAx val=\"1\"/></c:valAx>", ""},
        {"axis before closing tag", [] { return rewrite_chart_axis_titles("<c:dateAx><c:axId/></c:dateAx>", {{0, "X"}}); },
         "<c:dateAx><c:axId/>" + render_chart_title_element("X") + "</c:dateAx>", ""},
    });
}

// Axis indexes run through all kinds of axes together, in the order in which they stand in the
// part, and do not restart for each kind.
TEST(ChartSettings, SecondaryAxesNumberedInDocumentOrder) {
    // The digits are only content to recognise the axes by, not their indexes: the valAx holding 1
    // has index 0 and the catAx holding 0 has index 1.
    const std::string part = "<c:valAx>1</c:valAx><c:catAx>0</c:catAx><c:serAx>2</c:serAx><c:catAx>3</c:catAx>";
    // Index 1 is left out on purpose of the map, so the axis between two edited ones must come
    // back unchanged.
    auto r = rewrite_chart_axis_titles(part, {{0, "a"}, {2, "b"}, {3, "c"}});
    ASSERT_TRUE(r) << r.error();
    auto t = [](const char* s) { return render_chart_title_element(s); };
    // None of these axes has a child element that would mark a place, so each title goes directly
    // before the closing tag.
    EXPECT_EQ(*r, "<c:valAx>1" + t("a") + "</c:valAx><c:catAx>0</c:catAx><c:serAx>2" + t("b") + "</c:serAx><c:catAx>3" + t("c") + "</c:catAx>");
}

// Covers the settings of a data-labels element: show flags, position, separator and number format.
// Existing children are changed in place; missing ones are inserted so that the order of the
// children stays valid.
TEST(ChartDataLabels, FlagsAndChildren) {
    // The individual label has a showVal of its own in double quotes, while the one of the
    // container uses apostrophes. That lets the expected texts address the container's flag alone
    // and reveals an edit that hits the nested label.
    const std::string labels = "<c:ser><c:dLbls><c:dLbl><c:idx val=\"0\"/><c:showVal val=\"0\"/></c:dLbl>"
                               "<c:spPr/><c:showVal val='0'/><c:extLst/></c:dLbls></c:ser>";
    // Arguments are checked before the part is read, so a bad position, separator or number format
    // fails with its own message even on an empty part. A separator of 1025 characters is refused,
    // as are control characters, among them the two bytes C2 85 that encode U+0085. A self-closing
    // element is opened when a blank precedes its slash and counts as missing otherwise. An
    // inserted position goes before the show flags, and an inserted separator goes after them but
    // before extLst.
    run({
        // Flags are child elements: an existing one gets its value, the individual label's stays.
        {"flag replaced", [&] { return rewrite_chart_data_labels_flag(labels, "showVal", true); },
         replaced(labels, "<c:showVal val='0'/>", "<c:showVal val='1'/>"), ""},
        {"flag inserted at schema position", [&] { return rewrite_chart_data_labels_flag(labels, "showLegendKey", true); },
         replaced(labels, "<c:showVal val='0'/>", "<c:showLegendKey val=\"1\"/><c:showVal val='0'/>"), ""},
        {"flag before extLst", [&] { return rewrite_chart_data_labels_flag(labels, "showLeaderLines", false); },
         replaced(labels, "<c:extLst/>", "<c:showLeaderLines val=\"0\"/><c:extLst/>"), ""},
        {"flag on empty labels", [] { return rewrite_chart_data_labels_flag("<c:dLbls></c:dLbls>", "showVal", true); },
         "<c:dLbls><c:showVal val=\"1\"/></c:dLbls>", ""},
        {"flag without val gets one", [] { return rewrite_chart_data_labels_flag("<c:dLbls><c:showVal/></c:dLbls>", "showVal", false); },
         "<c:dLbls><c:showVal val=\"0\"/></c:dLbls>", ""},
        {"self-closing labels opened", [] { return rewrite_chart_data_labels_position("<c:dLbls /><c:dLbls></c:dLbls>", "ctr"); },
         "<c:dLbls ><c:dLblPos val=\"ctr\"/></c:dLbls><c:dLbls></c:dLbls>", ""},
        {"position appended before show flags", [&] { return rewrite_chart_data_labels_position(labels, "outEnd"); },
         replaced(labels, "<c:showVal val='0'/>", "<c:dLblPos val=\"outEnd\"/><c:showVal val='0'/>"), ""},
        {"separator escaped", [&] { return rewrite_chart_data_labels_separator(labels, "&"); },
         replaced(labels, "<c:extLst/>", "<c:separator>&amp;</c:separator><c:extLst/>"), ""},
        {"separator text replaced", [] { return rewrite_chart_data_labels_separator("<c:dLbls><c:separator>; </c:separator></c:dLbls>", "/"); },
         "<c:dLbls><c:separator>/</c:separator></c:dLbls>", ""},
        {"empty separator element filled", [] { return rewrite_chart_data_labels_separator("<c:dLbls><c:separator/></c:dLbls>", "/"); },
         "<c:dLbls><c:separator>/</c:separator></c:dLbls>", ""},
        {"number format first, sourceLinked kept",
         [] { return rewrite_chart_data_labels_number_format("<c:dLbls><c:numFmt formatCode=\"0\" sourceLinked=\"1\"/></c:dLbls>", "0.0%"); },
         "<c:dLbls><c:numFmt formatCode=\"0.0%\" sourceLinked=\"1\"/></c:dLbls>", ""},
        {"number format inserted", [&] { return rewrite_chart_data_labels_number_format(labels, "0"); },
         replaced(labels, "<c:spPr/>", "<c:numFmt formatCode=\"0\" sourceLinked=\"0\"/><c:spPr/>"), ""},
        {"missing", [] { return rewrite_chart_data_labels_flag("<c:ser/>", "showVal", true); }, "", "chart data-labels element is missing"},
        {"self-closing without space is missing", [] { return rewrite_chart_data_labels_flag("<c:dLbls/>", "showVal", true); }, "",
         "chart data-labels element is missing"},
        {"unterminated", [] { return rewrite_chart_data_labels_flag("<c:dLbls a=\"", "showVal", true); }, "", "chart data-labels element is unterminated"},
        {"malformed", [] { return rewrite_chart_data_labels_position("<c:dLbls>", "t"); }, "", "chart data-labels element is malformed"},
        {"flag malformed", [] { return rewrite_chart_data_labels_flag("<c:dLbls><c:showPercent val=1/></c:dLbls>", "showPercent", true); }, "",
         "chart data-labels showVal attribute is malformed"},
        {"flag child unterminated", [] { return rewrite_chart_data_labels_flag("<c:dLbls><c:showVal val=\"1</c:dLbls>", "showVal", true); }, "",
         "chart data-labels element is malformed"},
        {"vocabulary", [] { return rewrite_chart_data_labels_position("", "left"); }, "", "chart data-label position is outside the OOXML vocabulary"},
        {"separator invalid", [] { return rewrite_chart_data_labels_separator("", "a\x7f"); }, "", "chart data-label separator is invalid"},
        {"separator c1 control", [] { return rewrite_chart_data_labels_separator("", "\xC2\x85"); }, "", "chart data-label separator is invalid"},
        {"separator too long", [] { return rewrite_chart_data_labels_separator("", std::string(1025, 'x')); }, "", "chart data-label separator is invalid"},
        {"number format invalid", [] { return rewrite_chart_data_labels_number_format("", ""); }, "", "chart data-label number format is invalid"},
        {"position unterminated", [] { return rewrite_chart_data_labels_position("<c:dLbls><c:dLblPos val=\"t</c:dLbls>", "t"); }, "",
         "chart data-label position is unterminated"},
        {"position no val", [] { return rewrite_chart_data_labels_position("<c:dLbls><c:dLblPos/></c:dLbls>", "t"); }, "",
         "chart data-label position val attribute is missing"},
        {"position malformed", [] { return rewrite_chart_data_labels_position("<c:dLbls><c:dLblPos val=t/></c:dLbls>", "t"); }, "",
         "chart data-label position val attribute is malformed"},
        {"separator unterminated", [] { return rewrite_chart_data_labels_separator("<c:dLbls><c:separator val='</c:dLbls>", ";"); }, "",
         "chart data-label separator is unterminated"},
        {"separator element unclosed", [] { return rewrite_chart_data_labels_separator("<c:dLbls><c:separator>;</c:dLbls>", ";"); }, "",
         "chart data-label separator is unterminated"},
        {"number format no attr", [] { return rewrite_chart_data_labels_number_format("<c:dLbls><c:numFmt/></c:dLbls>", "0"); }, "",
         "chart data-label number format attribute is missing"},
        {"number format malformed", [] { return rewrite_chart_data_labels_number_format("<c:dLbls><c:numFmt formatCode=0/></c:dLbls>", "0"); }, "",
         "chart data-label number format attribute is malformed"},
        {"number format unterminated", [] { return rewrite_chart_data_labels_number_format("<c:dLbls><c:numFmt formatCode=\"0></c:dLbls>", "0"); }, "",
         "chart data-label number format is unterminated"},
    });
}

}  // namespace
}  // namespace korvane::writer
