/*
 * Runs worksheet XML texts through the sheet cell reader and compares the recorded cells,
 * formulas, formats and layout data with exact expectations. Many tests build a part with sheet(),
 * read it with parse() and compare single lookups or the string from show(). Tests of failures
 * call xlsx_sheet_cells_impl directly with a part name, which turns bad indices, references
 * outside the grid and malformed XML into errors. Others drive a SheetCellParser by hand: text is
 * fed first, then finish() is called, and only then is data() read. The rest check the helpers for
 * freeze panes, sheet limits and merge references. Coordinates are one-based, the row before the
 * column.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "reader/budget.hpp"
#include "reader/sheet_cells.hpp"
#include "types/dates.hpp"

using namespace korvane;
using namespace korvane::reader;
using types::Variant;

namespace {

// Passing this name instead of std::nullopt selects the checked reading, and the same text appears
// in the expected XML and grid error messages.
constexpr std::string_view kPart = "xl/worksheets/sheet1.xml";

// The three pieces are inserted as raw XML, so callers escape their own text. What belongs ahead
// of sheetData (dimension, cols, sheetViews) goes in before; mergeCells and extLst go in after.
std::string sheet(std::string_view sheet_data, std::string_view before = "", std::string_view after = "") {
    std::string s = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    s += before;
    s += "<sheetData>";
    s += sheet_data;
    s += "</sheetData>";
    s += after;
    s += "</worksheet>";
    return s;
}

// Reads without a part name, so a bad cell is dropped instead of failing the read. EXPECT_TRUE is
// used because the ASSERT macros need a void function; after a failure the caller gets empty data,
// and its own checks then fail without touching a missing value.
XlsxSheetData parse(std::string_view text, const std::vector<std::string>& shared = {},
                    const std::vector<std::optional<uint32_t>>& nf = {}) {
    auto r = xlsx_sheet_cells_impl(text, shared, nf, std::nullopt, nullptr);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? std::move(*r) : XlsxSheetData{};
}

// Writes the cells in the container's own iteration order, so a comparison with this string checks
// the order as well as the contents. A blank follows each entry, the last one too, which is why
// expected strings end in a blank.
std::string show(const XlsxSheetData& d) {
    std::string s;
    for (const auto& e : d.cells) {
        auto c = e.coord();
        s += "(" + std::to_string(c.row) + "," + std::to_string(c.col) + ")=" + e.value.debug() + " ";
    }
    return s;
}

}  // namespace

TEST(SheetCells, ValueTypes) {
    const std::vector<std::string> shared = {"zero", "one"};
    const double inf = std::numeric_limits<double>::infinity();
    // The expected serial comes from the library's own conversion; the 1900-01-01 case, which must
    // give 1, ties the date cells to a fixed number.
    const int64_t d20240301 = types::ymd_to_serial(2024, 3, 1);
    struct Case {
        const char* type;
        const char* text;
        // An empty optional means that no cell may be recorded at all, which differs from a
        // recorded empty text.
        std::optional<Variant> want;
    };
    // Whole numbers become integers even when written as 1e3. The larger ones show the passage
    // through a double: 9007199254740993 is 2^53+1 and rounds to 9007199254740992, while
    // 9223372036854775808 is 2^63 and ends at INT64_MAX. 1e19 is beyond the integer range and
    // stays a float. In the escape case _x0001_ becomes one control character and _x005F_ an
    // underscore, and the x0041_ after it is not decoded again. The expected literal is split
    // after \x01, as the hex escape would otherwise take in the b.
    const Case cases[] = {
        {"", "42", Variant::integer(42)},
        {"n", "4.5", Variant::float_(4.5)},
        {"", "1e3", Variant::integer(1000)},
        {"", " 7 ", Variant::integer(7)},
        {"", "-0", Variant::integer(0)},
        {"", "inf", Variant::float_(inf)},
        {"", "9223372036854775808", Variant::integer(INT64_MAX)},
        {"", "-9223372036854775808", Variant::integer(INT64_MIN)},
        {"", "1e19", Variant::float_(1e19)},
        // Plain digit runs on both sides of the 15 digits every double holds exactly.
        {"", "007", Variant::integer(7)},
        {"", "999999999999999", Variant::integer(999'999'999'999'999)},
        {"", "9007199254740993", Variant::integer(9'007'199'254'740'992)},
        {"", "12a", std::nullopt},
        {"", "word", std::nullopt},
        {"", "1,5", std::nullopt},
        {"b", "1", Variant::boolean(true)},
        {"b", "0", Variant::boolean(false)},
        {"b", "TRUE", Variant::boolean(false)},
        {"b", "true", Variant::boolean(false)},
        {"e", "#DIV/0!", Variant::error(types::ExcelError::DivZero)},
        {"e", "#N/A", Variant::error(types::ExcelError::NA)},
        {"e", "#VALUE!", Variant::error(types::ExcelError::Value)},
        {"e", "#REF!", Variant::error(types::ExcelError::Ref)},
        {"e", "#NAME?", Variant::error(types::ExcelError::Name)},
        {"e", "#NUM!", Variant::error(types::ExcelError::Num)},
        {"e", "#NULL!", Variant::error(types::ExcelError::Null)},
        {"e", "#n/a", Variant::str("#n/a")},
        {"e", "#SPILL!", Variant::error(types::ExcelError::Spill)},  // a blocked spill as saved
        {"e", "#CALC!", Variant::error(types::ExcelError::Calc)},  // an empty array function result
        {"e", "#GETTING_DATA", Variant::str("#GETTING_DATA")},
        // A text keeps its blanks, also those that are not ASCII (a cached formula text).
        {"str", " padded ", Variant::str(" padded ")},
        {"str", "\xC2\xA0", Variant::str("\xC2\xA0")},
        {"str", "\xE3\x80\x80y ", Variant::str("\xE3\x80\x80y ")},
        {"e", " #N/A ", Variant::error(types::ExcelError::NA)},
        {"e", " #n/a\xC2\xA0", Variant::str(" #n/a\xC2\xA0")},
        {"str", "a_x0001_b_x005F_x0041_", Variant::str(std::string("a\x01" "b_x0041_"))},
        {"str", "&lt;tag&gt;", Variant::str("<tag>")},
        {"s", "1", Variant::str("one")},
        {"s", "+0", Variant::str("zero")},
        {"s", " 1 ", Variant::str("one")},
        {"s", "2", std::nullopt},
        {"s", "-1", std::nullopt},
        {"d", "2024-03-01", Variant::integer(d20240301)},
        {"d", "2024-03-01T12:00:00", Variant::float_(static_cast<double>(d20240301) + 0.5)},
        {"d", "2024-03-01T00:00:00Z", Variant::integer(d20240301)},
        {"d", "1900-01-01", Variant::integer(1)},
        {"d", "06:00:00", Variant::float_(0.25)},
        {"d", "2023-02-29", std::nullopt},
        {"d", "1899-12-31", std::nullopt},
        {"d", "yesterday", std::nullopt},
        {"inlineStr", "12", Variant::integer(12)},
    };
    for (const auto& c : cases) {
        // An empty type leaves the t attribute out altogether, which is the default numeric cell
        // and not the same input as t="". The text goes in unescaped, hence the &lt; in the table.
        std::string cell = std::string("<row r=\"1\"><c r=\"A1\"") + (*c.type ? std::string(" t=\"") + c.type + "\"" : "") +
                           "><v>" + c.text + "</v></c></row>";
        auto d = parse(sheet(cell), shared);
        // The map returns a pointer, null when nothing was recorded at A1.
        const Variant* got = d.cells.find({1, 1});
        if (!c.want) {
            EXPECT_EQ(got, nullptr) << c.type << " " << c.text << " gave " << show(d);
        } else {
            // ASSERT is needed because the next check dereferences got; a failure here ends the
            // test, so later table entries are not run.
            ASSERT_NE(got, nullptr) << c.type << " " << c.text;
            EXPECT_TRUE(got->eq(*c.want)) << c.type << " " << c.text << ": " << got->debug();
        }
    }
}

// Checks how the reader works out a position when r is missing or invalid, and which part of a
// cell's content counts as its value.
TEST(SheetCells, CoordinatesAndCarryOver) {
    struct Case {
        const char* data;
        // The exact output of show(), so an extra, missing or misplaced cell fails the comparison.
        const char* want;
    };
    // Letters count in base 26 with A as 1: AB is 1*26+2 = 28, and XFE is 24*676+6*26+5 = 16385,
    // one past the last column XFD. In the r-less case the cell after C2 lands in column 4. The
    // empty row 7 still moves the row counter, so the row after it is 8.
    const Case cases[] = {
        {"<row r=\"12\"><c r=\"AB12\"><v>1</v></c></row>", "(12,28)=Integer(1) "},
        {"<row r=\"3\"><c r=\"ab3\"><v>1</v></c></row>", "(3,28)=Integer(1) "},
        // The r attributes are optional: a cell without one is the one after the previous
        // cell of its row (the first in column A), a row without one follows the previous row.
        {"<row r=\"1\"><c><v>1</v></c><c r=\"B1\"><v>2</v></c></row>", "(1,1)=Integer(1) (1,2)=Integer(2) "},
        {"<row><c><v>1</v></c><c><v>2</v></c></row><row><c r=\"C2\"><v>3</v></c><c><v>4</v></c></row>"
         "<row r=\"7\"/><row><c><v>8</v></c></row>",
         "(1,1)=Integer(1) (1,2)=Integer(2) (2,3)=Integer(3) (2,4)=Integer(4) (8,1)=Integer(8) "},
        // Invalid r forms keep the previous coordinates: the later value replaces B1's.
        {"<row r=\"1\"><c r=\"B1\"><v>1</v></c><c r=\"$C$1\"><v>2</v></c></row>", "(1,2)=Integer(2) "},
        {"<row r=\"1\"><c r=\"B1\"><v>1</v></c><c r=\"C\"><v>2</v></c><c r=\"7\"><v>3</v></c>"
         "<c r=\"C1D\"><v>4</v></c></row>",
         "(1,2)=Integer(4) "},
        // A row without a valid r puts the row at 0: nothing is recorded there.
        {"<row r=\"x\"><c><v>1</v></c></row><row r=\"0\"><c r=\"A0\"><v>2</v></c></row>", ""},
        // A cell without r in a new row starts that row again at column A.
        {"<row r=\"1\"><c r=\"C1\"><v>1</v></c></row><row r=\"2\"><c><v>2</v></c></row>",
         "(1,3)=Integer(1) (2,1)=Integer(2) "},
        // Out-of-order cells come back in row-major order, the last write winning.
        {"<row r=\"5\"><c r=\"A5\"><v>1</v></c></row><row r=\"2\"><c r=\"A2\"><v>2</v></c>"
         "<c r=\"A5\"><v>3</v></c></row>",
         "(2,1)=Integer(2) (5,1)=Integer(3) "},
        // Sheet bounds are not checked here.
        {"<row r=\"2000000\"><c r=\"XFE2000000\"><v>1</v></c></row>", "(2000000,16385)=Integer(1) "},
        // Only the first text run of a v counts.
        {"<row r=\"1\"><c r=\"A1\"><v>1<![CDATA[2]]></v></c></row>", "(1,1)=Integer(1) "},
        // A preserved leading blank is not trimmed, so the number does not parse.
        {"<row r=\"1\"><c r=\"A1\"><v xml:space=\"preserve\"> 5</v></c></row>", ""},
        // An empty v: an empty text for str, false for b, nothing for numbers.
        {"<row r=\"1\"><c r=\"A1\" t=\"str\"><v></v></c><c r=\"B1\" t=\"b\"><v></v></c><c r=\"C1\"><v></v></c></row>",
         "(1,1)=Str(\"\") (1,2)=Boolean(false) "},
        // Inline strings join their runs and decode the escape form.
        {"<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><r><t>ab</t></r><r><t>cd</t></r></is></c>"
         "<c r=\"B1\" t=\"inlineStr\"><is><t>x_x000D_y</t></is></c></row>",
         "(1,1)=Str(\"abcd\") (1,2)=Str(\"x\\ry\") "},
        // Namespace prefixes are ignored.
        {"<x:row r=\"4\"><x:c r=\"D4\"><x:v>9</x:v></x:c></x:row>", "(4,4)=Integer(9) "},
    };
    for (const auto& c : cases) {
        // Read without a part name, which is why row 2000000 comes through here;
        // CheckedPartFailures has such positions rejected.
        auto d = parse(sheet(c.data));
        EXPECT_EQ(show(d), c.want) << c.data;
    }
}

TEST(SheetCells, FormulasAndSharedFormulaGroups) {
    auto d = parse(sheet(
        "<row r=\"1\"><c r=\"A1\"><f>SUM(B1:B3)&amp;\"x\"</f><v>6</v></c>"
        "<c r=\"B1\"><f/><v>1</v></c></row>"
        "<row r=\"2\"><c r=\"C2\"><f t=\"shared\" ref=\"C2:C4\" si=\"0\">A2*2</f><v>2</v></c></row>"
        "<row r=\"3\"><c r=\"C3\"><f t=\"shared\" si=\"0\"/><v>4</v></c></row>"
        "<row r=\"4\"><c r=\"C4\"><f t=\"shared\" si=\"0\"></f><v>6</v></c>"
        "<c r=\"D4\"><f t=\"shared\" si=\"1\" ref=\"D4\">1+1</f><v>2</v></c></row>"));
    // A1, C2 and D4 have formula text. The empty f of B1 records nothing, and the followers C3 and
    // C4 are listed only in shared_formula_cells, so whoever needs their text has to derive it
    // from the master.
    ASSERT_EQ(d.formulas.size(), 3u);
    EXPECT_EQ(*d.formulas.find({1, 1}), "SUM(B1:B3)&\"x\"");
    EXPECT_EQ(*d.formulas.find({2, 3}), "A2*2");
    EXPECT_EQ(*d.formulas.find({4, 4}), "1+1");
    EXPECT_EQ(d.formulas.find({1, 2}), nullptr);
    // One entry for each master, in reading order. A master's text is kept both here and in
    // formulas.
    ASSERT_EQ(d.shared_formulas.size(), 2u);
    EXPECT_EQ(d.shared_formulas[0].si, 0u);
    // The extra parentheses around a braced value keep the preprocessor from splitting the macro
    // argument at its commas.
    EXPECT_EQ(d.shared_formulas[0].master, (CellCoord{2, 3}));
    EXPECT_EQ(d.shared_formulas[0].formula, "A2*2");
    // CellRect holds first row, first column, last row, last column, so C2:C4 is {2, 3, 4, 3}.
    EXPECT_EQ(d.shared_formulas[0].ref, (CellRect{2, 3, 4, 3}));
    // A ref naming a single cell is accepted for a shared group and becomes a one-cell rectangle,
    // unlike a merge reference, which needs both corners.
    EXPECT_EQ(d.shared_formulas[1].ref, (CellRect{4, 4, 4, 4}));
    ASSERT_EQ(d.shared_formula_cells.size(), 2u);
    // The stored value is the group's si, through which a follower finds its master. C3 uses a
    // self-closing f and C4 an empty pair, and both must be recognised as followers.
    EXPECT_EQ(*d.shared_formula_cells.find({3, 3}), 0u);
    EXPECT_EQ(*d.shared_formula_cells.find({4, 3}), 0u);
    // Cached values stay as they are.
    EXPECT_TRUE(d.cells.find({3, 3})->eq(Variant::integer(4)));
}

TEST(SheetCells, FormulasAndValuesOutsideACellBelongToNone) {
    // An extension list after the last cell holds xm:f formulas and texts of its own: the
    // last cell keeps its own formula and value.
    auto d = parse(sheet("<row r=\"1\"><c r=\"A1\"><f>1+1</f><v>2</v></c><c r=\"B1\"><v>3</v></c></row>", "",
                         "<extLst><ext xmlns:x14=\"urn:x14\" xmlns:xm=\"urn:xm\"><x14:dataValidations><x14:dataValidation>"
                         "<x14:formula1><xm:f>Other!$A$1:$A$2</xm:f></x14:formula1><xm:sqref>B1</xm:sqref>"
                         "</x14:dataValidation></x14:dataValidations><x14:t>7</x14:t><v>9</v></ext></extLst>"));
    // Elements are matched by local name, so position is all that sets the v in the extension list
    // apart from a cell's own. If capture were still open after B1, the 9 could replace its 3.
    EXPECT_EQ(show(d), "(1,1)=Integer(2) (1,2)=Integer(3) ");
    // The xm:f has the local name f as well, and a second entry here would mean that its text was
    // taken for a cell formula.
    ASSERT_EQ(d.formulas.size(), 1u);
    EXPECT_EQ(*d.formulas.find({1, 1}), "1+1");
}

TEST(SheetCells, ArrayFormulasWithTheirRectanglesAndCellMetadata) {
    // A dynamic-array formula (cm set) over its spill, a legacy one without cm, a reversed ref
    // put in order, a ref-less array formula standing for its anchor alone, an array formula
    // without text (nothing recorded) and a cm on a plain formula (not an array formula, but its
    // cell metadata kept: it makes the formula a dynamic one).
    auto d = parse(sheet(
        "<row r=\"2\"><c r=\"B2\" cm=\"1\"><f t=\"array\" ref=\"B2:B9\">_xlfn.SEQUENCE(8)</f><v>1</v></c>"
        "<c r=\"C2\"><f t=\"array\" ref=\"D3:C2\">A1:A2*2</f><v>2</v></c>"
        "<c r=\"E2\" cm=\"x\"><f t=\"array\">SUM(A1:A2*B1:B2)</f><v>5</v></c>"
        "<c r=\"F2\"><f t=\"array\" ref=\"F2:F3\"/><v>0</v></c>"
        "<c r=\"G2\" cm=\"2\"><f>1+1</f><v>2</v></c></row>"
        "<row r=\"3\"><c r=\"B3\"><v>2</v></c></row>"));
    // B2, C2 and E2 are recorded; F2 has no formula text and G2 is not of type array.
    ASSERT_EQ(d.array_formulas.size(), 3u);
    // The second member is the cell's cm index. B2:B9 gives rows 2 to 9 in column 2.
    EXPECT_EQ(*d.array_formulas.find({2, 2}), (ArrayFormulaRecord{CellRect{2, 2, 9, 2}, 1u}));
    EXPECT_TRUE(d.array_formulas.find({2, 2})->dynamic());
    // D3:C2 is stored with its corners sorted, as rows 2 to 3 and columns 3 to 4. Merged ranges
    // are treated differently and keep the order in which they were written.
    EXPECT_EQ(*d.array_formulas.find({2, 3}), (ArrayFormulaRecord{CellRect{2, 3, 3, 4}, std::nullopt}));
    EXPECT_FALSE(d.array_formulas.find({2, 3})->dynamic());
    // No ref gives the anchor's own one-cell rectangle, and cm="x" is not a number, so it counts
    // as no metadata.
    EXPECT_EQ(*d.array_formulas.find({2, 5}), (ArrayFormulaRecord{CellRect{2, 5, 2, 5}, std::nullopt}));
    EXPECT_EQ(*d.formulas.find({2, 2}), "_xlfn.SEQUENCE(8)");
    ASSERT_EQ(d.plain_formula_metadata.size(), 1u);
    // G2 is kept apart from the array formulas, so code that wants to know whether a formula is
    // dynamic has to look in both maps.
    EXPECT_EQ(*d.plain_formula_metadata.find({2, 7}), 2u);
    EXPECT_TRUE(d.cells.find({3, 2})->eq(Variant::integer(2)));  // a spilled value stays a plain cell
}

TEST(SheetCells, FormulaMarksAndTextsKeptInTheirCells) {
    // ca="1" on a plain formula, a shared-formula master and its follower (an array formula keeps
    // its own in its record, an empty f with ca is a marker of an array's other cell); a text
    // kept in its cell (t="str"), an empty one written <v/> or <v></v>, and the blanks after a
    // <v/> that are no part of the value.
    auto d = parse(sheet(
        "<row r=\"1\"><c r=\"A1\" t=\"str\"><f ca=\"1\">IF(TODAY()&gt;0,\"\",\"x\")</f><v/>\n</c>"
        "<c r=\"B1\" t=\"str\"><f>\"a\"&amp;\"b\"</f><v>ab</v></c>"
        "<c r=\"C1\"><f t=\"shared\" ref=\"C1:C2\" si=\"0\" ca=\"1\">RAND()</f><v>0.5</v></c>"
        "<c r=\"D1\" t=\"str\"><f t=\"array\" ref=\"D1:D2\" ca=\"1\">T(NOW())</f><v></v></c>"
        "<c r=\"E1\" t=\"s\"><v>0</v></c></row>"
        "<row r=\"2\"><c r=\"C2\"><f t=\"shared\" si=\"0\" ca=\"1\"/><v>0.25</v></c>"
        "<c r=\"D2\" t=\"str\"><f ca=\"1\"/><v/></c><c r=\"E2\"><f>1+1</f><v>2</v></c></row>"),
        {"shared"});
    // Lists the keys alone as "row,column "; the stored bool values are not compared.
    auto cells_of = [](const CoordMap<bool>& m) {
        std::string out;
        for (const auto& e : m) out += std::to_string(e.coord().row) + "," + std::to_string(e.coord().col) + " ";
        return out;
    };
    // A1, C1 and the follower C2 carry the mark. D1 is missing because its mark sits in the array
    // record, and D2 because its f is empty.
    EXPECT_EQ(cells_of(d.calculated_formulas), "1,1 1,3 2,3 ");
    // E1 is missing although it holds a text: its type is s, so the text lives in the shared
    // string table and not in the cell.
    EXPECT_EQ(cells_of(d.texts_in_cell), "1,1 1,2 1,4 2,4 ");
    EXPECT_TRUE(d.array_formulas.find({1, 4})->calculate);
    // The one marker is D2, whose f has ca="1" but no formula text.
    EXPECT_EQ(d.calculate_markers.size(), 1u);
    // Three ways to write an empty text must all give a recorded Str(""). For A1 the line break
    // after <v/> lies outside the value; taking it in would give "\n" instead.
    for (types::CellCoord at : {types::CellCoord{1, 1}, types::CellCoord{1, 4}, types::CellCoord{2, 4}})
        EXPECT_TRUE(d.cells.find(at)->eq(Variant::str(""))) << at.row << "," << at.col;
    EXPECT_TRUE(d.cells.find({1, 2})->eq(Variant::str("ab")));
}

TEST(SheetCells, ValueMetadataIndices) {
    // The vm attribute of a cell (a picture placed in it): kept as a positive number, on a cell
    // whose r is left out too, by local name; 0 and a text that is no number name no record.
    auto d = parse(sheet("<row r=\"2\"><c r=\"B2\" t=\"e\" vm=\"1\"><v>#VALUE!</v></c>"
                         "<c t=\"e\" vm=\"3\"><v>#VALUE!</v></c>"
                         "<c r=\"E2\" t=\"e\" vm=\"0\"><v>#VALUE!</v></c>"
                         "<c r=\"F2\" vm=\"x\"><v>1</v></c>"
                         "<c r=\"G2\" t=\"e\" x:vm=\"2\" xmlns:x=\"urn:x\"><v>#VALUE!</v></c></row>"
                         "<row r=\"3\"><c r=\"B3\"><v>2</v></c></row>"));
    std::string vm;
    for (const auto& e : d.value_metadata)
        vm += std::to_string(e.coord().row) + "," + std::to_string(e.coord().col) + ":" + std::to_string(e.value) + " ";
    // C2 has no r and gets column 3 from the carry-over after B2. E2 with 0 and F2 with x leave no
    // entry, while G2 is found although its attribute is written x:vm.
    EXPECT_EQ(vm, "2,2:1 2,3:3 2,7:2 ");
    EXPECT_NE(d.cells.find({2, 2}), nullptr);  // the cell keeps its value
}

// A self-closing t has no text to end the capture. A capture left open would run on into B1 and
// take the formula's text for itself.
TEST(SheetCells, SelfClosingTextDoesNotSwallowLaterFormula) {
    auto d = parse(sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t/></is></c>"
                         "<c r=\"B1\"><f>1+1</f><v>2</v></c></row>"));
    ASSERT_NE(d.formulas.find({1, 2}), nullptr);
    EXPECT_EQ(*d.formulas.find({1, 2}), "1+1");
    // An empty inline string records no cell, in contrast to t="str" with an empty v, which
    // records an empty text.
    EXPECT_EQ(d.cells.find({1, 1}), nullptr);
}

TEST(SheetCells, FormatIndices) {
    // The position in this list is the cell format index from the s attribute, and the entry is
    // that format's number format id. An entry may have no value, as for index 2.
    const std::vector<std::optional<uint32_t>> nf = {0, 14, std::nullopt, 164};
    auto d = parse(sheet("<row r=\"1\"><c r=\"A1\" s=\"0\"/><c r=\"B1\" s=\"1\"/><c r=\"C1\" s=\"2\"/>"
                         "<c r=\"D1\" s=\"3\"/><c r=\"E1\" s=\"9\"/><c r=\"F1\" s=\"x\"/>"
                         "<c r=\"G1\" s=\"4294967297\"/></row>"),
                   {}, nf);
    std::string xf;
    for (const auto& e : d.xf_indices) xf += std::to_string(e.coord().col) + ":" + std::to_string(e.value) + " ";
    // Cells without any value still record their format, and an index past the list, as in E1, is
    // kept too. F1 is missing because x is not a number. For G1, 4294967297 is 2^32+1, which
    // leaves 1.
    EXPECT_EQ(xf, "1:0 2:1 3:2 4:3 5:9 7:1 ");  // the low 32 bits of a 64-bit index
    std::string ids;
    for (const auto& e : d.number_format_ids) ids += std::to_string(e.coord().col) + ":" + std::to_string(e.value) + " ";
    // Only B1 and D1 get an id: index 0 maps to id 0, which is not recorded, index 2 has no value,
    // and index 9 is past the end of the list.
    EXPECT_EQ(ids, "2:14 4:164 ");  // 4294967297 is past the end of the list
}

TEST(SheetCells, RowsColumnsMergesDimension) {
    // None of these rows has cells, so all that is recorded comes from the row attributes. Both 1
    // and true count as hidden, True in row 8 does not.
    std::string rows =
        "<row r=\"3\" hidden=\"1\"/><row r=\"4\" hidden=\"true\"/><row r=\"5\" hidden=\"1\" customHeight=\"1\" ht=\"20.5\"/>"
        "<row r=\"6\" customHeight=\"1\"/><row r=\"7\" hidden=\"1\" customHeight=\"1\" ht=\"abc\"/>"
        "<row r=\"8\" hidden=\"True\" customFormat=\"1\" s=\"4\"/><row customHeight=\"1\" ht=\"9\"/>"
        "<row r=\"10\" hidden=\"1\"/>";
    // A width counts only with customWidth="1", so columns 1, 2 and 4 record none. The last col
    // has an unreadable max and is dropped whole, its hidden flag and its width included.
    std::string cols =
        "<cols><col min=\"1\" max=\"2\" hidden=\"1\" width=\"5\"/><col min=\"3\" max=\"3\" width=\"12.5\" customWidth=\"1\" style=\"2\"/>"
        "<col min=\"4\" max=\"4\" width=\"9\"/><col min=\"5\" max=\"x\" hidden=\"1\" customWidth=\"1\" width=\"3\"/></cols>";
    std::string after =
        "<mergeCells><mergeCell ref=\"A1:B2\"/><mergeCell ref=\"D5:C3\"/><mergeCell ref=\"E1\"/>"
        "<mergeCell ref=\" F1 : G2 \"/></mergeCells>";
    // The first usable range wins: A1 alone is not a range, C3:A1 is reversed, A1:D10 is taken,
    // and A1:Z99 comes too late to replace it.
    std::string before = "<dimension ref=\"A1\"/><dimension ref=\"C3:A1\"/><dimension ref=\"A1:D10\"/>"
                         "<dimension ref=\"A1:Z99\"/>" + cols;
    auto d = parse(sheet(rows, before, after));
    // Neighbouring hidden rows are joined into one span, so 3, 4 and 5 become {3, 5}; the visible
    // row 6 keeps 7 apart.
    EXPECT_EQ(d.hidden_rows, (std::vector<IndexSpan>{{3, 5}, {7, 7}, {10, 10}}));
    // Row 6 has customHeight but no ht, and the ht of row 7 is not a number, so neither has an
    // entry.
    EXPECT_EQ(d.row_heights, (std::map<uint32_t, double>{{5, 20.5}, {9, 9.0}}));  // the r-less row follows 8
    EXPECT_EQ(d.row_styles, (std::map<uint32_t, uint32_t>{{8, 4}}));
    // A row without cells still sets the first row.
    EXPECT_EQ(d.first_row, 3u);
    EXPECT_EQ(d.hidden_columns, (std::vector<IndexSpan>{{1, 2}}));
    EXPECT_EQ(d.column_widths, (std::vector<ColumnWidth>{{3, 3, 12.5}}));
    EXPECT_EQ(d.column_styles, (std::vector<ColumnStyle>{{3, 3, 2}}));
    // D5:C3 keeps its corners as written, giving {5, 4, 3, 3}, so users of merged cannot rely on
    // the first corner being the upper left one. E1 is a single cell and is left out, and the
    // blanks in the last ref are ignored.
    EXPECT_EQ(d.merged, (std::vector<CellRect>{{1, 1, 2, 2}, {5, 4, 3, 3}, {1, 6, 2, 7}}));
    EXPECT_EQ(d.dimension, (CellRect{1, 1, 10, 4}));
}

TEST(SheetCells, CheckedPartFailures) {
    const std::vector<std::string> shared = {"a", "b", "c"};
    struct Case {
        std::string text;
        // An empty string means that the read must succeed; otherwise it is the complete error
        // text.
        const char* want;
    };
    // With three shared strings, index 2 is the last valid one and 3 fails. An empty pair <v></v>
    // and a self-closing <v/> give different messages. A1048577 fails although the cell has no
    // value, since the position alone is checked. After XFD1 the next r-less cell would be XFE1,
    // and the message names that computed reference.
    const Case cases[] = {
        {sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>2</v></c></row>"), ""},
        {sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>3</v></c></row>"), "shared string cell refers to an invalid index"},
        {sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v></v></c></row>"), "shared string cell refers to an invalid index"},
        {sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1.0</v></c></row>"), "shared string cell refers to an invalid index"},
        {sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v/></c></row>"), "shared string cell has an invalid index"},
        {sheet("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>xyz</v></c></row>"), ""},
        {"<worksheet><sheetData><row r=\"1\"><c r=\"A1\"", "XML document has malformed syntax: xl/worksheets/sheet1.xml"},
        {"<worksheet><sheetData></worksheet>",
         "XML document has mismatched closing tag: xl/worksheets/sheet1.xml (expected </sheetData>, got </worksheet>)"},
        // Cells past the grid's last row or column, by their own reference or by carry-over.
        {sheet("<row r=\"1\"><c r=\"XFD1048576\"><v>1</v></c></row>"), ""},
        {sheet("<row r=\"1\"><c r=\"XFE99999999\"><v>1</v></c></row>"),
         "cell reference is outside the sheet: xl/worksheets/sheet1.xml (XFE99999999; the last cell is XFD1048576)"},
        {sheet("<row r=\"1\"><c r=\"A1048577\"/></row>"),
         "cell reference is outside the sheet: xl/worksheets/sheet1.xml (A1048577; the last cell is XFD1048576)"},
        {sheet("<row r=\"1\"><c r=\"XFD1\"><v>1</v></c><c><v>2</v></c></row>"),
         "cell reference is outside the sheet: xl/worksheets/sheet1.xml (XFE1; the last cell is XFD1048576)"},
        {sheet("<row r=\"2000000\"><c><v>2</v></c></row>"),
         "cell reference is outside the sheet: xl/worksheets/sheet1.xml (A2000000; the last cell is XFD1048576)"},
    };
    for (const auto& c : cases) {
        auto r = xlsx_sheet_cells_impl(c.text, shared, {}, kPart, nullptr);
        if (*c.want == 0) {
            EXPECT_TRUE(r.has_value()) << c.text << ": " << (r ? std::string() : r.error().text());
        } else {
            // The error is read on the next line, so the test must stop here if the read
            // succeeded.
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error(), c.want);
        }
    }
    // Without a part name the same inputs never fail: the cell is left out, or what was read
    // before the malformed place is kept.
    auto lenient = xlsx_sheet_cells_impl(sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>3</v></c><c r=\"B1\"><v>1</v></c>"),
                                         shared, {}, std::nullopt, nullptr);
    ASSERT_TRUE(lenient.has_value());
    // Index 3 is past the end of the table, so A1 is missing, and the scan goes on to B1 after it.
    EXPECT_EQ(show(*lenient), "(1,2)=Integer(1) ");
}

TEST(SheetCells, BudgetStopsTheScan) {
    ReadBudget budget;
    budget.cancellation = make_cancel_flag();
    // The flag is raised before the scan starts, so the result does not depend on timing or on a
    // second thread.
    budget.cancellation->store(true);
    auto r = xlsx_sheet_cells_impl(sheet("<row r=\"1\"/>"), {}, {}, kPart, &budget);
    ASSERT_FALSE(r.has_value());
    // The comparison covers the code prefix as well as the message, and the next check reads the
    // same failure through its code.
    EXPECT_EQ(r.error(), "READER_CANCELED: workbook read was canceled");
    EXPECT_TRUE(r.error().is(FailureCode::ReaderCanceled));
}

TEST(SheetCells, RowFragmentsReuseOneParser) {
    const std::vector<std::string> shared = {"s0"};
    // There is one shared string, so index 5 in B7 is invalid. This entry point takes no part name
    // and leaves that cell out while keeping A7.
    auto one = xlsx_sheet_row_cells("<row r=\"7\"><c r=\"A7\" t=\"s\"><v>0</v></c><c r=\"B7\" t=\"s\"><v>5</v></c></row>", shared);
    EXPECT_EQ(one.first_row, 7u);
    EXPECT_EQ(show(one), "(7,1)=Str(\"s0\") ");

    SheetCellParser parser(shared, {}, false);
    ASSERT_TRUE(parser.feed_fragment("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>").has_value());
    parser.finish();
    EXPECT_EQ(parser.data().cells.size(), 1u);
    // Without reset() a parser goes on adding to the data it holds, and A1 from the first row
    // would then show up beside B2 below.
    parser.reset();
    ASSERT_TRUE(parser.feed_fragment("<row r=\"2\"><c r=\"B2\"><v>2</v></c></row>").has_value());
    parser.finish();
    EXPECT_EQ(show(parser.data()), "(2,2)=Integer(2) ");
}

TEST(SheetCells, FreezePane) {
    struct Case {
        const char* pane;
        // Rows first, then columns: the pair is (ySplit, xSplit), whatever the order of the
        // attributes.
        std::optional<std::pair<uint32_t, uint32_t>> want;
    };
    using P = std::pair<uint32_t, uint32_t>;
    // Only the state frozen counts, and at least one split must be above 0. One row and one column
    // must stay outside the frozen area, so 1048575 and 16383 are the largest splits in a grid of
    // 1048576 rows by 16384 columns. A plus sign is accepted, a fraction is not.
    const Case cases[] = {
        {"<pane ySplit=\"1\" xSplit=\"0\" state=\"frozen\"/>", P{1, 0}},
        {"<pane xSplit=\"2\" ySplit=\"3\" topLeftCell=\"C4\" state=\"frozen\"/>", P{3, 2}},
        {"<pane xSplit=\"2\" state=\"frozen\"/>", P{0, 2}},  // the missing split counts as 0
        {"<pane ySplit=\"4\" state=\"frozen\"/>", P{4, 0}},
        {"<pane ySplit=\"0\" xSplit=\"0\" state=\"frozen\"/>", std::nullopt},
        {"<pane state=\"frozen\"/>", std::nullopt},
        {"<pane ySplit=\"1\" xSplit=\"0\" state=\"split\"/>", std::nullopt},
        {"<pane ySplit=\"1\" xSplit=\"0\"/>", std::nullopt},
        {"<pane ySplit=\"1048576\" xSplit=\"0\" state=\"frozen\"/>", std::nullopt},
        {"<pane ySplit=\"1048575\" xSplit=\"16383\" state=\"frozen\"/>", P{1048575, 16383}},
        {"<pane ySplit=\"1\" xSplit=\"16384\" state=\"frozen\"/>", std::nullopt},
        {"<pane ySplit=\"1.5\" xSplit=\"0\" state=\"frozen\"/>", std::nullopt},
        {"<pane ySplit=\"+2\" xSplit=\"1\" state=\"frozen\"/>", P{2, 1}},
    };
    for (const auto& c : cases) {
        std::string text = sheet("", std::string("<sheetViews><sheetView workbookViewId=\"0\">") + c.pane +
                                         "</sheetView></sheetViews>");
        EXPECT_EQ(xlsx_freeze_pane(text), c.want) << c.pane;
    }
    // A sheet without any pane gives the same empty result as one with an unusable pane.
    EXPECT_EQ(xlsx_freeze_pane(sheet("")), std::nullopt);
}

TEST(SheetCells, SheetModelLimits) {
    // The arguments are the sheet name, the number of cells and the number of merged ranges. Both
    // maximums are inclusive: exactly 1000000 ranges pass here, and exactly 5000000 cells do in
    // the next call, which fails for its ranges alone.
    EXPECT_TRUE(validate_sheet_model("S", 0, 1'000'000).has_value());
    auto merged = validate_sheet_model("S", 5'000'000, 1'000'001);
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.error(), "sheet has too many merged ranges: S (1000001; maximum is 1000000)");
    // With both counts over their limits the cell count is the one reported, so the order of the
    // two checks is part of the expected behaviour.
    auto both = validate_sheet_model("S", 5'000'001, 1'000'001);
    ASSERT_FALSE(both.has_value());
    EXPECT_EQ(both.error(), "sheet has too many cells: S (5000001; maximum is 5000000)");
}

// Five million distinct cells read from a generated part, with the XML limits of a worksheet
// part, pass the sheet limit; one more cell fed to a parser fails it with the exact message.
TEST(SheetCells, CellCountLimitAtItsBoundary) {
    // 100 columns by 50000 rows give exactly 5000000 cells, the largest count allowed.
    constexpr uint32_t kCols = 100;
    constexpr uint32_t kRows = 50'000;
    std::vector<std::string> letters(kCols);
    // The column names are worked out once and reused for every row. The index starts at 0 while
    // col_letters counts from 1, hence the + 1.
    for (uint32_t c = 0; c < kCols; ++c) letters[c] = types::col_letters(c + 1);
    std::string text = "<worksheet><sheetData>";
    // A rough size of 24 bytes for each cell, 120 million in all, which avoids repeated copying
    // while the text grows. It is only a hint: the longest cells, such as CV50000, take 27
    // characters.
    text.reserve(static_cast<size_t>(kRows) * kCols * 24);
    for (uint32_t r = 1; r <= kRows; ++r) {
        std::string rs = std::to_string(r);
        text += "<row r=\"" + rs + "\">";
        for (uint32_t c = 0; c < kCols; ++c) {
            text += "<c r=\"";
            text += letters[c];
            text += rs;
            text += "\"><v>1</v></c>";
        }
        text += "</row>";
    }
    text += "</sheetData></worksheet>";

    auto checked = xlsx_sheet_cells_impl(text, {}, {}, kPart, nullptr);
    ASSERT_TRUE(checked.has_value()) << checked.error();
    ASSERT_EQ(checked->cells.size(), 5'000'000u);
    EXPECT_TRUE(validate_sheet_model("Big", checked->cells.size(), 0).has_value());
    // Lets go of the first result before the second parse builds five million cells of its own.
    checked = {};

    SheetCellParser parser({}, {}, false);
    // feed_fragment takes a whole worksheet text as well as a bare row.
    ASSERT_TRUE(parser.feed_fragment(text).has_value());
    parser.finish();

    // Fed after finish() but without reset(), so this row is added to the cells already held:
    // 5000000 + 1.
    ASSERT_TRUE(parser.feed_fragment("<row r=\"50001\"><c r=\"A50001\"><v>1</v></c></row>").has_value());
    parser.finish();
    // The parser itself accepts the extra cell; the limit is applied only by the separate
    // validate_sheet_model call, which callers have to make.
    ASSERT_EQ(parser.data().cells.size(), 5'000'001u);
    auto st = validate_sheet_model("Big", parser.data().cells.size(), 0);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error(), "sheet has too many cells: Big (5000001; maximum is 5000000)");
}

TEST(SheetCells, MergeRefHelpers) {
    EXPECT_EQ(format_merge_ref(CellRect{2, 2, 5, 4}), "B2:D5");
    EXPECT_EQ(col_letters(16384), "XFD");
    // Column 0 has no letters and gives an empty text instead of a failure.
    EXPECT_EQ(col_letters(0), "");
    EXPECT_EQ(parse_merge_ref("A1:XFD1048576"), (CellRect{1, 1, 1048576, 16384}));
    // A single cell is not a range, which is also why the mergeCell for E1 is left out in the
    // layout test.
    EXPECT_EQ(parse_merge_ref("A1"), std::nullopt);
    EXPECT_EQ(parse_merge_ref("$A$1:B2"), std::nullopt);
    EXPECT_EQ(parse_merge_ref("A1:B2:C3"), std::nullopt);
    // Row 0 is accepted, so a parsed reference is not yet known to lie inside the grid.
    EXPECT_EQ(parse_merge_ref("A0:B0"), (CellRect{0, 1, 0, 2}));
    // 4294967296 is 2^32, one more than a 32-bit row can hold; the reference is refused and not
    // wrapped to 0.
    EXPECT_EQ(parse_merge_ref("A4294967296:B1"), std::nullopt);
    EXPECT_EQ(parse_merge_ref("ZZZZZZZZ1:A1"), std::nullopt);  // column beyond 32 bits
}

// The plain-row reader either refuses a row or reads exactly what the event scan reads from
// it: the same cells, cell formats, first row and last row.
TEST(SheetCells, PlainRowReadsWhatTheEventScanReads) {
    // Two strings make index 2 the first invalid one, which the plain reader has to refuse.
    const std::vector<std::string> shared = {"s0", "s1"};
    struct Case {
        const char* row;
        bool plain;  // whether the plain reader takes it
    };
    // Rows it takes may still hold odd values, such as 1e400, abc, an unknown type or an oversized
    // s, and must then match the scan. It refuses rows that need more care: a missing or repeated
    // r, columns out of order or repeated, a cell naming another row, formulas, cm, entities,
    // empty values, prefixed names, text types, or a second row. A shared index with a leading
    // blank is refused too, although the scan accepts one.
    const Case cases[] = {
        {"<row r=\"3\" spans=\"1:3\"><c r=\"A3\"><v>12</v></c><c r=\"B3\" s=\"4\" t=\"s\"><v>1</v></c>"
         "<c r=\"C3\" t=\"b\"><v>1</v></c></row>", true},
        {"\n  <row r='9'>\n <c r='B9' t='n' s='0'><v>-1.5E+300</v></c>\r\n<c r='D9' s='2'/><c r='E9'></c></row> ", true},
        {"<row r=\"2\"><c r=\"A2\"><v>1e400</v></c><c r=\"B2\"><v>abc</v></c><c r=\"C2\"><v>9007199254740993</v></c>"
         "<c r=\"D2\" t=\"b\"><v>2</v></c><c r=\"E2\" t=\"foo\"><v>7</v></c></row>", true},
        {"<row r=\"5\" x14ac:dyDescent=\"0.25\"><c r=\"A5\" s=\"99999999999\"><v>3</v></c></row>", true},
        {"<row r=\"4\"/>", false},
        {"<row><c r=\"A1\"><v>1</v></c></row>", false},
        {"<row r=\"0\"><c r=\"A1\"><v>1</v></c></row>", false},
        {"<row r=\"x\"><c r=\"A1\"><v>1</v></c></row>", false},
        {"<row r=\"1\" x:r=\"2\"><c r=\"A1\"><v>1</v></c></row>", false},
        {"<row r=\"1\" r=\"2\"><c r=\"A1\"><v>1</v></c></row>", false},
        {"<row r=\"1\"><c r=\"B1\"><v>1</v></c><c r=\"A1\"><v>2</v></c></row>", false},
        {"<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"A1\"><v>2</v></c></row>", false},
        {"<row r=\"1\"><c r=\"A2\"><v>1</v></c></row>", false},
        {"<row r=\"1\"><c><v>1</v></c></row>", false},
        {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>2</v></c></row>", false},
        {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v> 1</v></c></row>", false},
        {"<row r=\"1\"><c r=\"A1\" t=\"str\"><v>x</v></c></row>", false},
        {"<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c></row>", false},
        {"<row r=\"1\"><c r=\"A1\"><f>1+1</f><v>2</v></c></row>", false},
        {"<row r=\"1\"><c r=\"A1\" cm=\"1\"><v>2</v></c></row>", false},
        {"<row r=\"1\"><c r=\"A1\"><v>&#49;</v></c></row>", false},
        {"<row r=\"1\"><c r=\"A1\"><v/></c></row>", false},
        {"<row r=\"1\"><c r=\"A1\"><v></v></c></row>", false},
        {"<row r=\"1\"><c r=\"A1\">5</c></row>", false},
        {"<row r=\"1\"><x:c r=\"A1\"><v>5</v></x:c></row>", false},
        {"<row r=\"1\"><c r=\"A1\" s=\"1\" s=\"2\"><v>5</v></c></row>", false},
        {"<row r=\"1\"><c r=\"A\t1\"><v>5</v></c></row>", false},
        {"<row r=\"1\"><c r=\"A1\"><v>5</v></c></row >", false},
        {"<row r=\"1\"><c r=\"A1\"><v>5</v></c></row><row r=\"2\"></row>", false},
        {"\f<row r=\"1\"><c r=\"A1\"><v>5</v></c></row>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        SheetCellParser scan(shared, {}, true);
        // Both parsers start from the same previous row, so last_row() is compared from equal
        // states.
        scan.continue_after_row(6);
        // The scan gets the row inside a worksheet, while the plain reader below gets the bare row
        // text.
        const auto scanned = scan.feed_fragment(std::string("<worksheet><sheetData>") + c.row + "</sheetData></worksheet>");
        scan.finish();
        SheetCellParser plain(shared, {}, true);
        plain.continue_after_row(6);
        const bool took = plain.parse_plain_stream_row(c.row);
        EXPECT_EQ(took, c.plain);
        // After a refusal there is nothing to compare. The result of the scan is not checked
        // either, since some refused rows, such as one with a repeated attribute, are not
        // well-formed XML.
        if (!took) continue;
        plain.finish();
        ASSERT_TRUE(scanned.has_value());
        EXPECT_EQ(show(plain.data()), show(scan.data()));
        EXPECT_EQ(plain.data().first_row, scan.data().first_row);
        EXPECT_EQ(plain.last_row(), scan.last_row());
        // The column is enough as a key here, because each accepted case holds a single row.
        std::string plain_formats, scan_formats;
        for (const auto& e : plain.data().xf_indices) plain_formats += std::to_string(e.coord().col) + ":" + std::to_string(e.value) + " ";
        for (const auto& e : scan.data().xf_indices) scan_formats += std::to_string(e.coord().col) + ":" + std::to_string(e.value) + " ";
        EXPECT_EQ(plain_formats, scan_formats);
        // Keeps the comparison from passing on nothing: an accepted row must have given at least
        // one value or one cell format.
        EXPECT_FALSE(show(plain.data()).empty() && plain_formats.empty());
    }
}
