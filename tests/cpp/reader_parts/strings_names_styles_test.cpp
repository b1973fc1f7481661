/*
 * Feeds short XML strings and a few very large generated tables to the readers of shared strings,
 * defined names and styles, then compares the parsed tables or the exact error text with literals.
 * The tests share only the kStyles text, which none of them changes, so they can run in any order.
 * Much of the checking is about position, because shared strings and style records are found by
 * number: a blank or unreadable record must keep its place in its table. Error messages are
 * compared word for word, so a reworded message fails here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/defined_names.hpp"
#include "reader/shared_strings.hpp"
#include "reader/styles.hpp"

using namespace korvane;
using namespace korvane::reader;

// Each si yields one entry in document order, even when it is self-closing, holds an empty t or
// has only loose text, because dropping one would shift the index of the strings after it. Seven
// entries come back although count says 6, so the attribute does not cut the list. Runs are
// joined, and the rPh reading is left out. Escapes are decoded in one pass: _x000A_ becomes a line
// break, while _x005F_ becomes an underscore that does not start a new escape, so _x005F_x0041_
// ends as _x0041_ and not as A.
TEST(SharedStrings, ItemsRunsAndEscapes) {
    auto list = xlsx_shared_strings(
        "<sst xmlns=\"m\" count=\"6\"><si><t>first</t></si><si/>"
        "<si><r><rPr><b/></rPr><t>ab</t></r><r><t xml:space=\"preserve\">cd </t></r></si>"
        "<si><t/></si><si>loose text</si>"
        "<si><t>&amp;x_x000A_y_x005F_x0041_</t><rPh sb=\"0\" eb=\"1\"><t>reading</t></rPh></si>"
        "<x:si><x:t>pfx</x:t></x:si></sst>");
    EXPECT_EQ(list, (std::vector<std::string>{"first", "", "abcd ", "", "", "&x\ny_x0041_", "pfx"}));
    // Malformed input keeps what came before it.
    EXPECT_EQ(xlsx_shared_strings("<sst><si><t>a</t></si><si><t>b</t></si><si <</sst>"),
              (std::vector<std::string>{"a", "b"}));
}

TEST(SharedStrings, Limits) {
    // As many strings as one sheet holds cells: a sheet of distinct texts loads again.
    std::vector<std::string> many(5'000'000);
    EXPECT_TRUE(validate_shared_strings(many).has_value());
    // The added string is empty, so only the count passes its limit and the byte total stays at
    // zero.
    many.emplace_back();
    EXPECT_EQ(validate_shared_strings(many).error(), "shared strings table is too large (5000001; maximum is 5000000)");
    // The totals a save checks give the same answers, the count first.
    EXPECT_TRUE(validate_shared_string_totals(5'000'000, 268'435'456).has_value());
    // Both totals are one over their limits here, and the count is the one reported.
    EXPECT_EQ(validate_shared_string_totals(5'000'001, 268'435'457).error(),
              "shared strings table is too large (5000001; maximum is 5000000)");
    EXPECT_EQ(validate_shared_string_totals(1, 268'435'457).error(),
              "shared strings table is too large (268435457 bytes; maximum is 268435456 bytes)");

    // The byte limit applies to the sum over the strings, not to one string: 268435455 + 1 is
    // exactly the maximum, and making the second string two bytes long goes one over.
    std::vector<std::string> big = {std::string(268'435'455, 'a'), "b"};
    EXPECT_TRUE(validate_shared_strings(big).has_value());
    big[1] = "bc";
    EXPECT_EQ(validate_shared_strings(big).error(),
              "shared strings table is too large (268435457 bytes; maximum is 268435456 bytes)");
}

// The count is the size of the string table, so index 3 passes with 4 strings and fails with 3.
// Spaces around the number are ignored, but a sign of -1 or a fraction such as 2.0 is refused. An
// empty v pair and a self-closing v give two different messages. Cells of type str are not
// checked, and a shared string cell with no v at all passes even against an empty table.
TEST(SharedStrings, StreamedRowIndexCheck) {
    struct Case {
        const char* row;
        uint64_t count;
        const char* want;
    };
    const Case cases[] = {
        {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>3</v></c></row>", 4, ""},
        {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>3</v></c></row>", 3, "shared string cell refers to an invalid index"},
        {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v> 2 </v></c></row>", 3, ""},
        {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>-1</v></c></row>", 3, "shared string cell refers to an invalid index"},
        {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>2.0</v></c></row>", 3, "shared string cell refers to an invalid index"},
        {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v></v></c></row>", 3, "shared string cell refers to an invalid index"},
        {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v/></c></row>", 3, "shared string cell has an invalid index"},
        {"<row r=\"1\"><c r=\"A1\" t=\"str\"><v>-1</v></c><c r=\"B1\" t=\"s\"/></row>", 0, ""},
    };
    for (const auto& c : cases) {
        auto st = validate_shared_string_refs_for_stream(c.row, c.count);
        // An empty want string, seen by its first character being the terminator, stands for
        // success.
        if (*c.want == 0) EXPECT_TRUE(st.has_value()) << c.row;
        else EXPECT_EQ(st.error(), c.want) << c.row;
    }
}

// A declaration without a name, or one that is self-closing and so has no formula, is dropped
// without failing the call. The localSheetId is read as an unsigned 64-bit number that may carry a
// plus sign, so +0 gives 0 and the largest 64-bit value still fits. Entities in the formula are
// decoded, and prefixed elements and attributes are read like plain ones.
TEST(DefinedNames, Declarations) {
    auto names = xlsx_defined_name_decls(
        "<workbook><definedNames>"
        "<definedName name=\"Total\">Sheet1!$A$1:$A$9</definedName>"
        "<definedName name=\"Local\" localSheetId=\"+0\" hidden=\"1\">'A &amp; B'!$B$2</definedName>"
        "<definedName localSheetId=\"1\">Sheet1!$C$1</definedName>"
        "<definedName name=\"Empty\"/>"
        "<x:definedName x:name=\"Pfx\" localSheetId=\"18446744073709551615\">1+1</x:definedName>"
        "</definedNames></workbook>");
    ASSERT_TRUE(names.has_value()) << names.error();
    EXPECT_EQ(*names, (std::vector<XlsxDefinedName>{{"Total", std::nullopt, "Sheet1!$A$1:$A$9"},
                                                    {"Local", 0, "'A & B'!$B$2"},
                                                    {"Pfx", UINT64_MAX, "1+1"}}));
    // One unreadable id fails the whole call rather than dropping that name. The long number is
    // UINT64_MAX + 1, and the leading space in the last value is not trimmed, unlike the spaces
    // around a shared string index.
    for (const char* bad : {"-1", "", "+", "1.0", "18446744073709551616", " 1"}) {
        auto r = xlsx_defined_name_decls(std::string("<workbook><definedName name=\"N\" localSheetId=\"") + bad +
                                         "\">x</definedName></workbook>");
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error(), "invalid defined-name localSheetId");
    }
}

TEST(DefinedNames, LocalSheetIdCountsEveryTab) {
    // Tabs: worksheet 0, a chart sheet, worksheets 1 and 2, a dialog sheet, worksheet 3.
    std::vector<OtherSheetDecl> others(2);
    // Positions count from zero over the tabs of every kind, so 1 and 4 leave positions 0, 2, 3
    // and 5 for the four worksheets.
    others[0].position = 1;
    others[1].position = 4;
    const struct {
        uint64_t id;
        std::optional<size_t> worksheet;
    } cases[] = {{0, 0}, {1, std::nullopt}, {2, 1}, {3, 2}, {4, std::nullopt}, {5, 3}, {6, std::nullopt},
                 {UINT64_MAX, std::nullopt}};
    // The worksheet index is the id less the number of other sheets before it: id 5 has two before
    // it and gives 3. An id that lands on another kind of sheet, or past the six tabs, gives no
    // worksheet.
    for (const auto& c : cases) EXPECT_EQ(worksheet_index_of_local_sheet(c.id, others, 4), c.worksheet) << c.id;
    EXPECT_EQ(worksheet_index_of_local_sheet(3, {}, 4), std::optional<size_t>(3));
}

TEST(DefinedNames, Limits) {
    std::string at_limit = "<workbook><definedName name=\"N\">" + std::string(1'048'576, 'x') + "</definedName></workbook>";
    auto ok = xlsx_defined_name_decls(at_limit);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ((*ok)[0].formula.size(), 1'048'576u);
    // Decoded, this formula is 1048575 + 1 + 1 = 1048577 characters long, one over the limit.
    std::string over = "<workbook><definedName name=\"N\">" + std::string(1'048'575, 'x') + "&amp;x</definedName></workbook>";
    EXPECT_EQ(xlsx_defined_name_decls(over).error(),
              "defined-name formula is too large (more than 1048576; maximum is 1048576)");

    // The closing tags are left off so that the same text can be closed at the limit or take one
    // more name first. Every entry has the same name, and all 100000 are returned, so duplicates
    // are neither merged nor refused at this stage.
    std::string many = "<workbook><definedNames>";
    for (int i = 0; i < 100'000; ++i) many += "<definedName name=\"n\">1</definedName>";
    auto hundred_k = xlsx_defined_name_decls(many + "</definedNames></workbook>");
    ASSERT_TRUE(hundred_k.has_value());
    EXPECT_EQ(hundred_k->size(), 100'000u);
    EXPECT_EQ(xlsx_defined_name_decls(many + "<definedName name=\"n\">1</definedName></definedNames></workbook>").error(),
              "defined-name table is too large (more than 100000; maximum is 100000)");
}

// These elements are slices of the source text, with entities left undecoded, and both offsets
// count from the start of the slice. For name A the open tag is 22 characters and the closing tag
// starts at 29, which leaves the 7 characters of the body. For a self-closing element both offsets
// equal the full length, 24 for B, so the same subtraction gives an empty body. D has no closing
// tag of its own and is left out.
TEST(DefinedNames, RawElements) {
    const std::string wb =
        "<workbook><definedNames><definedName name=\"A\">x&amp;1</definedName><definedName name=\"B\" />"
        "<other/><x:definedName name=\"C\">y</x:definedName><definedName name=\"D\">open"
        "</definedNames></workbook>";
    auto els = extract_defined_name_elements(wb);
    ASSERT_EQ(els.size(), 3u);
    EXPECT_EQ(els[0].text, "<definedName name=\"A\">x&amp;1</definedName>");
    EXPECT_EQ(els[0].text.substr(els[0].open_tag_len, els[0].close_tag_offset - els[0].open_tag_len), "x&amp;1");
    EXPECT_EQ(els[1], (DefinedNameElement{"<definedName name=\"B\" />", 24, 24}));
    EXPECT_EQ(els[2].text, "<x:definedName name=\"C\">y</x:definedName>");
    EXPECT_TRUE(extract_defined_name_elements("<workbook/>").empty());
}

namespace {

// The xf records refer to fonts, fills and borders by zero-based position, so inserting a record
// in one of those lists changes what the later ids mean and breaks the expectations in the Tables
// test.
const char* kStyles = R"(<styleSheet xmlns="m">
<numFmts count="2"><numFmt numFmtId="164" formatCode="0.000"/><numFmt numFmtId="14" formatCode="yyyy-mm-dd"/>
<numFmt numFmtId="x" formatCode="bad"/><numFmt numFmtId="170"/></numFmts>
<fonts count="3">
 <font><sz val="11"/><name val="Calibri"/></font>
 <font><b/><i val="0"/><u val="none"/><color theme="1"/><color rgb="FFFF0000"/></font>
 <font><b val="false"/><i/><u/></font>
</fonts>
<fills count="3">
 <fill><patternFill patternType="none"/></fill>
 <fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/><bgColor indexed="64"/></patternFill></fill>
 <fill><patternFill patternType="solid"><fgColor theme="4"/><bgColor rgb="FF00FF00"/></patternFill></fill>
</fills>
<borders count="2">
 <border><left/><right/><top/><bottom/><diagonal/></border>
 <border><left style="thin"><color rgb="FF0000FF"/></left><right style="medium"/><diagonal style="thick"><color rgb="FF123456"/></diagonal></border>
</borders>
<cellStyleXfs count="1"><xf numFmtId="7" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>
<cellXfs count="5">
 <xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>
 <xf numFmtId="14" fontId="1" fillId="1" borderId="1" xfId="0" applyFont="0"><alignment horizontal="center" vertical="top" wrapText="1"/></xf>
 <xf numFmtId="164" fontId="2" fillId="2" borderId="9"><alignment wrapText="false"/></xf>
 <xf fontId="7" fillId="x"/>
 <xf numFmtId="+3" fontId="+1"><alignment wrapText="true"/></xf>
</cellXfs>
<cellStyles count="2"><cellStyle name="Normal" xfId="0" builtinId="0"/><cellStyle name="Bad" xfId="q"/><cellStyle name="Bad" xfId="+2"/></cellStyles>
<dxfs count="2"><dxf><font><b/><color rgb="FF9C0006"/></font><fill><patternFill><bgColor rgb="FFFFC7CE"/></patternFill></fill></dxf><dxf><font><i/><u val="single"/></font></dxf></dxfs>
</styleSheet>)";

}  // namespace

TEST(Styles, Tables) {
    StyleTables t = xlsx_styles(kStyles);
    EXPECT_EQ(t.number_format_ids,
              (std::vector<std::optional<uint32_t>>{0, 14, 164, std::nullopt, 3}));  // cellStyleXfs adds nothing
    // The entry with id x and the entry without a formatCode are dropped, while id 14 is kept
    // although it also has a built-in format.
    EXPECT_EQ(t.custom_number_formats, (std::map<uint32_t, std::string>{{14, "yyyy-mm-dd"}, {164, "0.000"}}));
    ASSERT_EQ(t.cell_formats.size(), 5u);

    CellStyleDef plain;
    EXPECT_EQ(t.cell_formats[0], plain);

    // In font 1 the val of 0 turns italic off, the val of none turns underline off, and the theme
    // colour is passed over for the rgb one. The font is used in spite of applyFont being 0. The
    // diagonal border leaves nothing in the result, and the right border has a style but no
    // colour.
    CellStyleDef rich;
    rich.font_color = "FFFF0000";
    rich.bold = true;
    rich.fill_color = "FFFFFF00";
    rich.border_left_style = "thin";
    rich.border_left_color = "FF0000FF";
    rich.border_right_style = "medium";
    rich.horizontal_alignment = "center";
    rich.vertical_alignment = "top";
    rich.wrap_text = true;
    EXPECT_EQ(t.cell_formats[1], rich);

    // Font 2 shows the opposite values: b with false is off, while i and u without a val are on.
    CellStyleDef italic;
    italic.italic = true;
    italic.underline = true;
    italic.fill_color = "FF00FF00";  // the fgColor has only a theme
    italic.wrap_text = false;        // borderId 9 is beyond the border records
    EXPECT_EQ(t.cell_formats[2], italic);

    EXPECT_EQ(t.cell_formats[3], plain);  // fontId beyond the records, unreadable fillId
    // The ids in this last xf carry a plus sign, and +1 still selects font 1.
    EXPECT_EQ(t.cell_formats[4].font_color, "FFFF0000");
    EXPECT_EQ(t.cell_formats[4].wrap_text, true);

    ASSERT_EQ(t.dxf_styles.size(), 2u);
    // The fill colour of this format comes from bgColor, with no patternType present.
    EXPECT_EQ(t.dxf_styles[0], (ConditionalFormatStyle{"FF9C0006", "FFFFC7CE", true, false, false}));
    EXPECT_EQ(t.dxf_styles[1], (ConditionalFormatStyle{std::nullopt, std::nullopt, false, true, true}));

    EXPECT_EQ(custom_number_formats(kStyles), t.custom_number_formats);
    EXPECT_EQ(named_style_xf_id(kStyles, "Normal"), 0u);
    EXPECT_EQ(named_style_xf_id(kStyles, "normal"), std::nullopt);
    // The id is returned as read, not checked against the records: 2 comes back although
    // cellStyleXfs holds a single xf.
    EXPECT_EQ(named_style_xf_id(kStyles, "Bad"), 2u);  // the unreadable first match is passed over

    StyleTables none = xlsx_styles("<styleSheet/>");
    EXPECT_TRUE(none.cell_formats.empty() && none.number_format_ids.empty() && none.custom_number_formats.empty());
}

TEST(Styles, NumberFormatResolution) {
    const std::map<uint32_t, std::string> custom = {{164, "0.000"}, {14, "yyyy-mm-dd"}};
    const std::map<uint32_t, std::string> none;
    struct Case {
        uint32_t id;
        const std::map<uint32_t, std::string>* custom;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {14, &none, "m/d/yyyy"},
        {14, &custom, "yyyy-mm-dd"},
        {0, &none, std::nullopt},
        {23, &none, std::nullopt},
        {36, &none, std::nullopt},
        {164, &none, std::nullopt},
        {164, &custom, "0.000"},
        {1, &none, "0"},
        {13, &none, "# ?\?/??"},
        {22, &none, "m/d/yyyy h:mm"},
        {37, &none, "#,##0 ;(#,##0)"},
        {44, &none, "_($* #,##0.00_);_($* (#,##0.00);_($* \"-\"??_);_(@_)"},
        {49, &none, "@"},
        {50, &none, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_number_format(c.id, *c.custom), c.want) << c.id;
}

// The decisions openpyxl and python-calamine make on the same codes (dates and times by the first
// section's letters outside literals and brackets, elapsed times by their brackets); DateTime
// marks the codes that show a time of day.
TEST(Styles, NumberFormatClassification) {
    using K = NumberFormatKind;
    struct Case {
        std::string_view code;
        K kind;
        bool currency = false;
    };
    // A letter after a backslash, underscore or star is not a date letter, and an unclosed quote
    // takes in the rest of the code. Only the first section decides, so yyyy;General is a date and
    // General;yyyy is a number. A bracket with a symbol before the dash marks currency, while
    // [$-409] names only a locale and does not.
    const Case cases[] = {
        {"General", K::Number},        {"0.00", K::Number},           {"0.00E+00", K::Number},
        {"@", K::Number},              {"0.0%", K::Number},           {"e", K::Number},
        {"m/d/yyyy", K::Date},         {"d-mmm-yy", K::Date},         {"h:mm AM/PM", K::DateTime},
        {"mm:ss.0", K::DateTime},          {"yyyy-mm-dd hh:mm:ss", K::DateTime}, {"am/pm", K::Date},
        {"[h]:mm:ss", K::Elapsed},     {"[mm]:ss", K::Elapsed},       {"[SS].00", K::Elapsed},
        {"[hh]", K::Elapsed},          {"[Red]0.00", K::Number},      {"[Blue]h:mm", K::DateTime},
        {"[$-409]mmmm d, yyyy", K::Date}, {"[DBNum1]yyyy", K::Date},  {"[Green]General", K::Number},
        {"\"day\" 0", K::Number},      {"0 \"d\"", K::Number},        {"\"Date:\" yyyy-mm-dd", K::Date},
        {"\\d0", K::Number},           {"_d0", K::Number},            {"*d0", K::Number},
        {"General;yyyy", K::Number},   {"yyyy;General", K::Date},     {"[>100]0;yyyy", K::Number},
        {"$#,##0.00", K::Number, true}, {"[$\xE2\x82\xAC-407]#,##0.00", K::Number, true},
        {"[$-409]0.00", K::Number},    {"\"unterminated", K::Number},
    };
    for (const auto& c : cases) {
        const NumberFormatClass got = classify_number_format(c.code);
        EXPECT_EQ(got.kind, c.kind) << c.code;
        EXPECT_EQ(got.currency, c.currency) << c.code;
    }
}
