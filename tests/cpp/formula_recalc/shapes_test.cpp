// Formulas that differ only in their relative rows share one parsed tree during recalculation.
// The keys are checked on texts that must and must not meet; the sharing is checked against
// the same workbook recalculated with a defined name present, where every text is parsed on
// its own.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "formula/eval/value_rules.hpp"
#include "formula/workbook/shapes.hpp"
#include "formula/workbook/workbook.hpp"
#include "types/a1.hpp"

namespace korvane::formula::workbook {
namespace {

using types::CellContent;
using types::Variant;

std::string key_of(std::string_view text, bool& keyed, std::vector<uint32_t>* rows_out = nullptr) {
    std::string key;
    std::vector<uint32_t> rows;
    keyed = detail::shape_key(text, key, rows);
    if (rows_out) *rows_out = rows;
    return key;
}

TEST(FormulaShapes, KeysMeetOnlyWhereTextsDifferInRelativeRows) {
    struct Case {
        const char* a;
        const char* b;
        bool meet;
    };
    const Case cases[] = {
        {"A1*2", "A2*2", true},
        {"A1*2", "A3*2", true},                     // wherever the formulas stand
        {"Data!A1+B10", "Data!A100+B109", true},
        {"Data!A7+B10", "Data!A1000+B3", true},
        {"A1:A9", "A9:A1", true},                   // corners are kept as written
        {"$A$1+B1", "$A$1+B7", true},
        {"$A$1+B1", "$A$2+B2", false},              // absolute rows are part of the key
        {"A$1+B1", "A$1+B2", true},
        {"A$1+B1", "A$2+B2", false},
        {"A1*2", "B1*2", false},                    // columns are part of the key
        {"\"=A1 \"&A1", "\"=A2 \"&A2", false},  // a row inside a string is text
        {"'Q1'!A1", "'Q2'!A2", false},              // and inside a quoted sheet name
        {"Q1!A1", "Q2!A2", false},                  // an unquoted sheet name is not a reference
        {"LOG10(A1)", "LOG11(A2)", false},          // function names keep their digits
        {"A01+1", "A02+1", false},                  // leading zeros are written as they are
        {"SUM(1:1)", "SUM(2:2)", false},            // rows without letters are written as they are
        {"ABCD1", "ABCD2", false},                  // four letters are not a column
        {"T1[x]", "T2[x]", false},
        {"A1 ", "A2 ", true},
        {"A1+1", "A2+2", false},                    // numbers are not rows
        {"a1", "A2", false},
    };
    for (const Case& c : cases) {
        bool ka = false, kb = false;
        const std::string a = key_of(c.a, ka), b = key_of(c.b, kb);
        ASSERT_TRUE(ka && kb) << c.a;
        EXPECT_EQ(a == b, c.meet) << c.a << " / " << c.b;
    }
    bool keyed = true;
    std::vector<uint32_t> rows;
    key_of("Data!A7+$B$3+SUM(C12:C$4)+D1000000", keyed, &rows);
    EXPECT_TRUE(keyed);
    EXPECT_EQ(rows, (std::vector<uint32_t>{7, 12, 1000000}));
    key_of(std::string("A1+\x01") + "1", keyed);
    EXPECT_FALSE(keyed);
}

// One workbook: a Data sheet of numbers and texts and a Calc sheet whose formulas come in
// families written for rows far apart (one text per row, as a file without shared formulas
// holds them).
struct Book {
    std::deque<std::pair<std::string, CellMap>> sheets;
    CellMap& sheet(const std::string& key) {
        for (auto& [k, m] : sheets)
            if (k == key) return m;
        sheets.emplace_back(key, CellMap());
        return sheets.back().second;
    }
    WorkbookCells view() {
        WorkbookCells out;
        for (auto& [k, m] : sheets) out.push_back({k, &m});
        return out;
    }
};

// "@k" in a template is the formula's own row plus k; "#" a row of 1 to 59 that does not
// follow the formula's row.
std::string expand(std::string_view tmpl, uint32_t row) {
    std::string out;
    for (size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] == '#') {
            out += std::to_string(uint64_t(row) * 37 % 59 + 1);
            continue;
        }
        if (tmpl[i] != '@') {
            out += tmpl[i];
            continue;
        }
        size_t j = i + 1;
        while (j < tmpl.size() && (tmpl[j] == '-' || (tmpl[j] >= '0' && tmpl[j] <= '9'))) ++j;
        out += std::to_string(int64_t(row) + std::stoll(std::string(tmpl.substr(i + 1, j - i - 1))));
        i = j - 1;
    }
    return out;
}

Book build_book() {
    Book book;
    CellMap& data = book.sheet("Data");
    for (uint32_t r = 1; r <= 60; ++r) {
        data[{r, 1}] = CellContent(Variant::integer(int64_t(r) * 3));
        data[{r, 2}] = CellContent(Variant::float_(r * 0.5));
        if (r % 4 == 0) data[{r, 3}] = CellContent(Variant::str("t" + std::to_string(r)));
    }
    data[{1048576, 1}] = CellContent(Variant::integer(7));
    CellMap& calc = book.sheet("Calc");
    const char* templates[] = {
        "Data!A@0*2+B@0",
        "SUM(Data!A@0:B@3)+SUM(Data!$A$1:A@0)",
        "Data!A@5-Data!A$2",
        "A@0&\"x\"&COUNTA(Data!C@0:C@9)",
        "ROWS(Data!@0:@2)+SUM(Data!A:A)",
        "ROW(Data!A@0)+ROW()",
        "IF(ISTEXT(Data!C@0),\"A@0\",Data!C@0)",
        "OFFSET(Data!A@0,1,1)",
        "\"row A@0 \"&Data!A@0",
        "Data!A02*1000+Data!A@0",  // a row written with a leading zero stays where it is
        "INDIRECT(\"Data!A\"&ROW(A@0))",
        "Data!A@-1",
        "Data!A1048576+A@0",
        "SUM(Data!B@0:A@-2)",
        "Data!A@0+Calc!Z@0",
        "XLOOKUP(Data!A@0, Data!$A$1:$A$60, Data!$B$1:$B$60, -1, 0, 2)",
        "NORM.DIST(Data!A#,Data!B#,Data!B@0,TRUE)",
        "SUM(Data!A#:B9)*Data!A#",  // corners in either order, as the rows fall
        "COUNTA(Data!C#:C@0)+ROWS(A#:A@1)",
        "Data!A#+Calc!Z#+A$3",
    };
    const uint32_t rows[] = {1, 2, 3, 9, 40, 41, 1048570, 1048576};
    uint32_t col = 1;
    for (const char* t : templates) {
        for (uint32_t r : rows) calc[{r, col}] = CellContent(Variant(), expand(t, r));
        ++col;
    }
    // The same texts on a second sheet: their unqualified references read that sheet.
    CellMap& other = book.sheet("Other");
    for (uint32_t r : rows) {
        other[{r, 26}] = CellContent(Variant::integer(r));
        other[{r, 1}] = CellContent(Variant(), expand("Data!A@0*2+B@0", r));
    }
    for (uint32_t r : rows) calc[{r, 26}] = CellContent(Variant::integer(int64_t(r) * 10));
    return book;
}

TEST(FormulaShapes, SharedTreesGiveTheValuesOfTextsParsedOnTheirOwn) {
    Book shared = build_book(), own = build_book();
    auto a = recalculate(shared.view(), {}, {}, {}, nullptr, true);
    // An unused defined name makes every text parse and expand on its own.
    auto b = recalculate(own.view(), NameTable{{"unused_name", "Data!$A$1"}}, {}, {}, nullptr, true);
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    ASSERT_TRUE(*a && *b);
    size_t formulas = 0, numbers = 0;
    for (size_t s = 0; s < shared.sheets.size(); ++s) {
        const CellMap& x = shared.sheets[s].second;
        const CellMap& y = own.sheets[s].second;
        ASSERT_EQ(x.size(), y.size());
        for (const auto& [at, cell] : x) {
            const Variant& v = y.at(at).value;
            EXPECT_EQ(cell.value.tag(), v.tag()) << shared.sheets[s].first << " " << types::cell_name(at.row, at.col);
            EXPECT_EQ(eval::to_str(cell.value), eval::to_str(v)) << shared.sheets[s].first << " "
                                                                << types::cell_name(at.row, at.col) << " " << cell.formula();
            formulas += cell.has_formula();
            numbers += cell.has_formula() && (cell.value.tag() == types::Tag::Integer || cell.value.tag() == types::Tag::Float);
        }
    }
    // The families mostly compute numbers: a run where every formula failed alike proves nothing.
    EXPECT_GT(numbers, formulas / 2);
    // Spot checks against values worked out by hand.
    const CellMap& calc = shared.sheet("Calc");
    // Data!A9*2 + Calc!B9, where B9 = SUM(Data!A9:B12) + SUM(Data!$A$1:A9) = 147 + 135.
    EXPECT_EQ(eval::to_str(calc.at({9, 1}).value), "336");
    EXPECT_EQ(eval::to_str(calc.at({40, 15}).value), "520");                   // Data!A40 + Calc!Z40
    EXPECT_EQ(eval::to_str(shared.sheet("Other").at({40, 1}).value), "240");  // 120*2 + 0: Other!B40 is empty
}

}  // namespace
}  // namespace korvane::formula::workbook
