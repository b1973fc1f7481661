// Workbook recalculation, defined names, structured references, the cycle check and the
// dependency reports, over small workbooks built here.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/parser.hpp"
#include "formula_parser/tree_text.hpp"
#include "formula/workbook/sheet_runs.hpp"
#include "formula/workbook/workbook.hpp"
#include "types/a1.hpp"

namespace korvane::formula::workbook {
namespace {

using types::CellContent;
using types::Variant;

// Builds small workbooks in memory, recalculates them and compares the stored values, reports and
// rewritten formula trees with results worked out by hand. A Book owns the cell maps; its view()
// passes pointers to them to recalculate, which writes the new values into the same maps, so
// value() reads the outcome straight from the Book. Tests therefore place cells first, recalculate
// next and read last. The fixture holds no state, and tests share nothing but the helpers below.
// Names, structured references and sheet runs are also checked one step earlier, on the formula
// text or tree before anything is evaluated.
class WorkbookTest : public ::testing::Test {};

// Sheets in tab order; cells given as (A1, constant) or (A1, "=formula").
class Book {
public:
    // Finds a sheet by its exact key or appends an empty one, so the order of first use becomes
    // the tab order. Keys are not folded: "Sheet1" and "SHEET1" make two sheets, which the report
    // test relies on. Because value() comes through here too, reading from a misspelt key adds a
    // sheet instead of failing.
    CellMap& sheet(const std::string& key) {
        for (auto& [k, m] : sheets_)
            if (k == key) return m;
        sheets_.emplace_back(key, CellMap());
        return sheets_.back().second;
    }
    // Replaces the whole cell, so a formula that stood there goes with its value. The address must
    // be valid A1 text, since the parse result is dereferenced without a check. Returns the Book
    // so that calls can be chained.
    Book& set(const std::string& key, const char* addr, Variant v) {
        sheet(key)[*types::parse_cell_addr(addr)] = CellContent(std::move(v));
        return *this;
    }
    // The last argument is the value the cell holds before recalculation. Tests give it a number
    // the formula could not produce, such as -7 or 99, so that an unchanged cell can be told from
    // one that was computed again.
    Book& formula(const std::string& key, const char* addr, const char* text, Variant old = Variant()) {
        sheet(key)[*types::parse_cell_addr(addr)] = CellContent(std::move(old), text);
        return *this;
    }
    // Built afresh for each call from the sheets present at that moment, in tab order. The
    // pointers lead into the Book's own maps, which is how results get back to it; a sheet added
    // later is not in a view already taken.
    WorkbookCells view() {
        WorkbookCells out;
        for (auto& [k, m] : sheets_) out.push_back({k, &m});
        return out;
    }
    // Puts the type tag before the text so that Integer:20 and Float:20 do not pass for one
    // another. A cell missing from the map gives "<absent>", which keeps it apart from a cell that
    // is present but holds an empty value.
    std::string value(const std::string& key, const char* addr) {
        const CellMap& m = sheet(key);
        auto it = m.find(*types::parse_cell_addr(addr));
        if (it == m.end()) return "<absent>";
        return std::string(types::tag_name(it->second.value.tag())) + ":" + eval::to_str(it->second.value);
    }
    // Uses at(), so asking for a cell that does not exist throws rather than creating it. Tests
    // use it to check that recalculation leaves the formula text as written.
    const CellContent& cell(const std::string& key, const char* addr) { return sheet(key).at(*types::parse_cell_addr(addr)); }

    // Puts the arguments that vary most between tests first, so their order differs from that of
    // recalculate: names, local names and structured references come before the dirty cells there.
    // The answer has three outcomes: a failure, false when there was nothing for the workbook pass
    // to do, and true when it ran.
    Result<bool> recalc(bool full = true, const DirtyCells* dirty = nullptr, const NameTable& names = {},
                        const LocalNameTables& local = {}, const StructuredRefMap& refs = {}) {
        return recalculate(view(), names, local, refs, dirty, full);
    }

private:
    // A deque keeps references to its elements valid when sheets are appended at the end. With a
    // vector, a reference obtained from sheet() could dangle as soon as another sheet was added.
    std::deque<std::pair<std::string, CellMap>> sheets_;
};

// Gives a fixed text on success, so a test can compare with "<no failure>" and have the real
// failure text printed when that comparison does not hold.
template <class T>
std::string err(const Result<T>& r) {
    return r ? std::string("<no failure>") : r.error().text();
}

// Throws on text that does not parse, so a mistake in a test formula ends the test there instead
// of reading as a wrong result. The leading "=" is optional: the name tests write it and the sheet
// run tests leave it out.
FormulaExpr tree(std::string_view text) {
    auto t = parser::parse(text);
    if (!t) throw InternalFailure("test formula does not parse: " + t.error().text());
    return std::move(*t);
}

// ---- Defined names -------------------------------------------------------------------------

TEST_F(WorkbookTest, Names_ExpansionReplacesNamesByTheirDefinitions) {
    // Keys are lower-case while the formulas below write Rate or Broken, so lookups have to fold
    // case. "broken" holds two cells separated by a space, which is no single address, and "x" and
    // "now" clash on purpose with a LET variable and a function name.
    NameTable global{{"rate", "Sheet1!$B$1"}, {"area", "A1:B3"}, {"back", "B3:A1"}, {"x", "5"},
                     {"dollars", "$A$1:$B$3"}, {"broken", "A1 A2"}, {"now", "Sheet1!C1"}};
    NameTable sheet2{{"rate", "Sheet2!$C$1"}};

    auto rate = expand_named_ranges(tree("=Rate"), global, nullptr);
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->kind, ast::ExprKind::CellRef);
    ASSERT_TRUE(rate->sheet);
    EXPECT_EQ(rate->sheet->name, "Sheet1");
    // A corner lists the column before the row: {2, 1} is B1, and {2, 3} further down is B3. The
    // dependency records and CellCoord use the opposite order, row first, so numbers cannot be
    // copied from one kind to the other.
    EXPECT_EQ(rate->start, (ast::CellCorner{2, 1, true, true}));
    // The formula text "=Rate" has no sheet in it; the qualifier arrives with the definition. The
    // flag must be set on the resulting tree, or the expanded formula would pass for one that
    // stays on its own sheet.
    EXPECT_TRUE(rate->has_sheet_ref);

    // The same text with a sheet-local table: its entry wins over the global one of the same name.
    // A null table, as in the call before, means that the sheet has no names of its own.
    auto local = expand_named_ranges(tree("=Rate"), global, &sheet2);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->sheet->name, "Sheet2");

    // Without "!": a range without qualifier, corners as written, markers off; "$" markers of a
    // sheet-less definition are dropped rather than read as column letters.
    for (auto [name, first, second] : {std::tuple{"=area", ast::CellCorner{1, 1}, ast::CellCorner{2, 3}},
                                      std::tuple{"=back", ast::CellCorner{2, 3}, ast::CellCorner{1, 1}},
                                      std::tuple{"=dollars", ast::CellCorner{1, 1}, ast::CellCorner{2, 3}}}) {
        auto r = expand_named_ranges(tree(name), global, nullptr);
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(r->kind, ast::ExprKind::RangeRef) << name;
        EXPECT_FALSE(r->sheet) << name;
        EXPECT_EQ(r->start, first) << name;
        EXPECT_EQ(r->end, second) << name;
    }

    // LET names are replaced too; a LAMBDA invocation is left alone but still counts as a use.
    auto let = expand_named_ranges(tree("=LET(x, 1, x + 1)"), global, nullptr);
    ASSERT_TRUE(let);
    EXPECT_TRUE(let->eq(tree("=LET(5, 1, 5 + 1)")));
    const FormulaExpr lambda = tree("=LAMBDA(r, r * 2)(Rate)");
    auto kept = expand_named_ranges(lambda, global, nullptr);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->eq(lambda));
    EXPECT_TRUE(contains_named_range(lambda, global, nullptr));

    EXPECT_EQ(err(expand_named_ranges(tree("=1 + Broken"), global, nullptr)), "named range has an invalid address: BROKEN");

    // A definition's own names are expanded in turn; a name inside its own expansion is a cycle,
    // and names that double each other cannot grow a formula without bound.
    const NameTable nested{{"last", "COUNTA(Sheet1!$A:$A)"}, {"dyn", "OFFSET(Sheet1!$A$1,0,0,Last,1)"},
                           {"a", "B+1"}, {"b", "A*2"}};
    // Two levels of expansion: Dyn becomes the OFFSET call, and Last inside it becomes COUNTA. The
    // count lands in the fourth argument, index 3, and has to be a real subtree with its own
    // range, not a leftover name.
    auto dyn = expand_named_ranges(tree("=SUM(Dyn)"), nested, nullptr);
    ASSERT_TRUE(dyn);
    ASSERT_EQ(dyn->children.size(), 1u);
    const FormulaExpr& offset = dyn->children[0];
    EXPECT_EQ(offset.name(), "OFFSET");
    ASSERT_EQ(offset.children.size(), 5u);
    EXPECT_EQ(offset.children[3].name(), "COUNTA");
    EXPECT_EQ(offset.children[3].children.at(0).kind, ast::ExprKind::RangeRef);
    EXPECT_TRUE(dyn->has_sheet_ref);
    // A expands to B+1, B expands to A*2, and there A turns up inside its own expansion. The
    // failure gives the name in upper case, whatever the case of the table key.
    EXPECT_EQ(err(expand_named_ranges(tree("=A"), nested, nullptr)), "defined name refers to itself: A");
    // Every step doubles the references: N_1 holds 2, N_10 holds 1,024 and N_20 would hold
    // 1,048,576. The size limit has to fall between the last two, so N_20 must fail while N_10
    // still expands. No name refers to itself here, so the cycle check alone would not stop the
    // growth.
    NameTable doubling{{"n_0", "Sheet1!$A$1"}};
    for (int i = 1; i <= 20; ++i)
        doubling["n_" + std::to_string(i)] = "N_" + std::to_string(i - 1) + "+N_" + std::to_string(i - 1);
    EXPECT_EQ(err(expand_named_ranges(tree("=N_20"), doubling, nullptr)),
              "Formula is too large after expanding its defined names");
    ASSERT_TRUE(expand_named_ranges(tree("=N_10"), doubling, nullptr));

    // Letters past the last column are a name ("Rate2", "XFE1"), and digits past the last row
    // read as a cell but name a defined name when one exists; inside the grid, or with "$" or
    // a sheet, they stay cells.
    const NameTable beyond{{"rate2", "7"}, {"xfe1", "8"}, {"a1", "9"}, {"a1048577", "10"}};
    // The table also defines "a1", which must lose to the real cell A1. XFE is the column right
    // after the last one, XFD, and 1048577 the row right after the last one, so both sit just past
    // the edge of the grid.
    for (auto [text, want] : {std::pair{"=Rate2 + XFE1", "=7 + 8"}, std::pair{"=A1048577", "=10"},
                              std::pair{"=A1 + $RATE2", "=A1 + $RATE2"}, std::pair{"=Sheet1!Rate2", "=Sheet1!Rate2"},
                              std::pair{"=Rate3", "=Rate3"}}) {
        auto r = expand_named_ranges(tree(text), beyond, nullptr);
        ASSERT_TRUE(r) << text;
        EXPECT_TRUE(r->eq(tree(want))) << text;
        // Detection has to agree with expansion: a formula counts as using a name exactly when
        // expansion changed it. That is why the expected answer is simply whether the two texts
        // differ.
        EXPECT_EQ(contains_named_range(tree(text), beyond, nullptr), std::string(text) != want) << text;
    }
    // NOW() is a name use exactly when a name now exists.
    EXPECT_TRUE(contains_named_range(tree("=NOW()"), global, nullptr));
    EXPECT_FALSE(contains_named_range(tree("=NOW()"), {}, nullptr));
    EXPECT_FALSE(contains_named_range(tree("=SUM(1, 2)"), global, nullptr));
    // The qualified cell sits inside IF, inside a sum, in the branch that would not be taken. The
    // question is whether the tree holds such a reference at any depth, not whether evaluation
    // would reach it.
    EXPECT_TRUE(contains_qualified_ref(tree("=1 + IF(1, 2, Sheet1!A1)")));
    EXPECT_FALSE(contains_qualified_ref(tree("=1 + IF(1, 2, A1)")));
}

// Pins the raw collector, which returns more than the reports do: cells and ranges go to separate
// lists in visiting order, and repeats stay in.
TEST_F(WorkbookTest, Names_DependenciesInVisitingOrder) {
    std::vector<CellDependency> cells;
    std::vector<RangeDependency> ranges;
    // B5:A1 comes back with its corners sorted as rows 1 to 5, columns 1 to 2, row first. Sheet
    // names are folded, Ä included, and an unqualified C3 gets the formula's own sheet. C3 is
    // written twice and therefore listed twice, on either side of Ärger's A2.
    collect_dependencies(tree("=SUM(Sheet2!B5:A1) + C3 + IF(1, 'Ärger'!A2, C3)"), "Sheet1", cells, ranges);
    EXPECT_EQ(ranges, (std::vector<RangeDependency>{{"sheet2", 1, 1, 5, 2}}));
    EXPECT_EQ(cells, (std::vector<CellDependency>{{"sheet1", 3, 3}, {"ärger", 2, 1}, {"sheet1", 3, 3}}));
}

// ---- Structured references -----------------------------------------------------------------

TEST_F(WorkbookTest, StructuredRefs_KeysReplacedOnlyAsWholeWordsOutsideStrings) {
    // A value is either plain replacement text or a template, which opens with the sheet, rows and
    // perhaps columns where it applies. In "$C${row}" the second "$" belongs to the reference and
    // just "{row}" is replaced: for row 5 the result is $C$5. The entry with rows 2-x has an
    // unreadable row range and must leave its key untouched.
    const StructuredRefMap refs{{"table1[amount]", "Sheet1!$B$2:$B$9"},
                                {"[@qty]", "@sheet:Sheet1;rows:2-10|Sheet1!$C${row}"},
                                {"table1[#headers]", "Sheet1!$A$1:$C$1"},
                                {"bad[x]", "@sheet:Sheet1;rows:2-x|Q1"},
                                {"[[#totals],[qty]]", "@sheet:Sheet1;rows:1-12;cols:2-3|Sheet1!$C$12"},
                                {"'q1 data'!units", "Q1!$A$1"},
                                {"sales!units", "Sales!$B$1"}};
    // The sheet and row say where the formula stands, not where it points. They matter for
    // templates alone: [@Qty] is replaced on sheet1 in row 5, but stays as written in row 11,
    // outside 2-10, and on sheet2.
    const struct {
        const char* text;
        const char* sheet;
        uint32_t row;
        const char* expected;
    } cases[] = {
        {"=SUM(Table1[Amount])", "sheet1", 3, "=SUM(Sheet1!$B$2:$B$9)"},
        {"=SUM(table1[amount])", "sheet2", 3, "=SUM(Sheet1!$B$2:$B$9)"},
        {"=SUM(MyTable1[Amount])", "sheet1", 3, "=SUM(MyTable1[Amount])"},
        {"=\"Table1[Amount]\" & Table1[Amount]", "sheet1", 3, "=\"Table1[Amount]\" & Sheet1!$B$2:$B$9"},
        {"=[@Qty]*2", "sheet1", 5, "=Sheet1!$C$5*2"},
        {"=[@Qty]*2", "sheet1", 11, "=[@Qty]*2"},
        {"=[@Qty]*2", "sheet2", 5, "=[@Qty]*2"},
        {"=[@Qty]+[@qty]", "sheet1", 2, "=Sheet1!$C$2+Sheet1!$C$2"},
        {"=COUNTA(Table1[#Headers])", "sheet1", 1, "=COUNTA(Sheet1!$A$1:$C$1)"},
        {"=Bad[x]", "sheet1", 3, "=Bad[x]"},
        // A group is taken whole: an unknown table's group keeps the keys inside it.
        {"=Other[[#Totals],[Qty]]+[[#Totals],[Qty]]", "sheet1", 3, "=Other[[#Totals],[Qty]]+Sheet1!$C$12"},
        {"=[[#Totals],[Qty]]", "sheet1", 13, "=[[#Totals],[Qty]]"},
        {"=SUM('Q1 Data'!Units)+SALES!units-MySales!Units+'Q1 Data'!A1", "sheet2", 1,
         "=SUM(Q1!$A$1)+Sales!$B$1-MySales!Units+'Q1 Data'!A1"},
        {"=\"'Q1 Data'!Units\"&\"a\"\"[@Qty]\"", "sheet1", 3, "=\"'Q1 Data'!Units\"&\"a\"\"[@Qty]\""},
    };
    // Column 2 is passed throughout, inside the 2-3 that the totals template allows, so in this
    // loop the template is decided by sheet and row. The check after the loop varies the column by
    // itself.
    for (const auto& c : cases)
        EXPECT_EQ(normalize_structured_refs(c.text, refs, c.sheet, c.row, 2), c.expected) << c.text << " row " << c.row;
    // The columns of a template: column 4 lies outside 2-3.
    EXPECT_EQ(normalize_structured_refs("=[[#Totals],[Qty]]", refs, "sheet1", 3, 4), "=[[#Totals],[Qty]]");
}

// ---- Recalculation -------------------------------------------------------------------------

TEST_F(WorkbookTest, Recalc_NothingToDoWithoutQualifiedReferencesOrNames) {
    // A1*2 would be 4, so the -1 still standing in B1 shows that nothing was written. The answer
    // false tells the caller that the workbook pass did not apply; a workbook without sheets
    // answers the same.
    Book b;
    b.set("sheet1", "A1", Variant::integer(2)).formula("sheet1", "B1", "=A1*2", Variant::integer(-1));
    auto r = b.recalc(true);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_EQ(b.value("sheet1", "B1"), "Integer:-1");
    Book empty;
    EXPECT_EQ(empty.recalc(true), false);
}

// One qualified reference is enough to bring in the whole workbook, even if it names the formula's
// own sheet. C1 has no qualifier at all and is still computed, from the new B1: 4 + 1 = 5.
TEST_F(WorkbookTest, Recalc_QualifiedReferenceToOwnSheetSelectsTheWorkbookPath) {
    Book b;
    b.set("sheet1", "A1", Variant::integer(2)).formula("sheet1", "B1", "=Sheet1!A1*2").formula("sheet1", "C1", "=B1+1");
    ASSERT_EQ(b.recalc(true), true);
    EXPECT_EQ(b.value("sheet1", "B1"), "Integer:4");
    EXPECT_EQ(b.value("sheet1", "C1"), "Integer:5");
    // Formula texts are untouched.
    EXPECT_EQ(b.cell("sheet1", "B1").formula(), "=Sheet1!A1*2");
}

TEST_F(WorkbookTest, Recalc_DependencyOrderAcrossSheets) {
    // Node order would put a!A1 first; it reads b!A1, which reads a!B1.
    Book b;
    // The values travel back and forth between the sheets: a!B1 is 3, b!A1 is 30, a!A1 is 31, and
    // C1 adds 31 and 3 to 34. An order taken sheet by sheet would read a value that is not there
    // yet.
    b.formula("b", "A1", "=a!B1 * 10");
    b.formula("a", "A1", "=b!A1 + 1");
    b.set("a", "B1", Variant::integer(3));
    b.formula("a", "C1", "=SUM(a!A1:B1)");
    ASSERT_EQ(b.recalc(true), true);
    EXPECT_EQ(b.value("b", "A1"), "Integer:30");
    EXPECT_EQ(b.value("a", "A1"), "Integer:31");
    EXPECT_EQ(b.value("a", "C1"), "Integer:34");
}

// A cycle does not fail the recalculation. Its members run once, reading whatever values stand at
// that moment, and nothing is repeated until it settles. That makes the old values part of the
// result, so the test must supply them.
TEST_F(WorkbookTest, Recalc_CycleMembersEvaluatedOnceInNodeOrder) {
    Book b;
    b.formula("s", "A1", "=s!B1 + 1", Variant::integer(100));
    b.formula("s", "B1", "=A1 + 1", Variant::integer(200));
    ASSERT_EQ(b.recalc(true), true);
    EXPECT_EQ(b.value("s", "A1"), "Integer:201");  // B1's old value
    EXPECT_EQ(b.value("s", "B1"), "Integer:202");  // A1's new value

    // A1 reads the cycle C1 <-> D1 and sorts before it: it sees C1's old value.
    Book c;
    c.formula("s", "A1", "=s!C1", Variant::integer(0));
    // C1 takes D1's old 20 and becomes 21; D1 then reads the new 21 and becomes 22. A second round
    // would give 23 and 24.
    c.formula("s", "C1", "=D1 + 1", Variant::integer(10));
    c.formula("s", "D1", "=C1 + 1", Variant::integer(20));
    ASSERT_EQ(c.recalc(true), true);
    EXPECT_EQ(c.value("s", "A1"), "Integer:10");
    EXPECT_EQ(c.value("s", "C1"), "Integer:21");
    EXPECT_EQ(c.value("s", "D1"), "Integer:22");
}

// Cells listed as dirty are starting points: their stored values are taken as given, and the cells
// that read them, directly or through others, are computed again.
TEST_F(WorkbookTest, Recalc_IncrementalReachesRangeReadersAndTheirDependents) {
    auto make = [](Book& b) {
        for (int r = 1; r <= 5; ++r) b.set("Sheet1", ("B" + std::to_string(r)).c_str(), Variant::integer(r));
        b.formula("Sheet1", "C1", "=SUM(Sheet1!B1:B5)", Variant::integer(0));
        b.formula("Sheet1", "D1", "=C1*2", Variant::integer(0));
        b.formula("Sheet1", "E1", "=Sheet1!B9", Variant::integer(-7));
        // Replaces the constant 2 set by the loop with a formula whose stored value is 99.
        // Evaluating B2 would give 2 and a sum of 15, so the total of 112 shows that a dirty
        // formula cell is read and not run.
        b.formula("Sheet1", "B2", "=1+1", Variant::integer(99));
    };
    Book b;
    make(b);
    DirtyCells dirty{{"Sheet1", {types::CellCoord{2, 2}}}};
    ASSERT_EQ(b.recalc(false, &dirty), true);
    EXPECT_EQ(b.value("Sheet1", "C1"), "Integer:112");  // 1 + 99 + 3 + 4 + 5: B2 itself is not recalculated
    EXPECT_EQ(b.value("Sheet1", "D1"), "Integer:224");
    EXPECT_EQ(b.value("Sheet1", "B2"), "Integer:99");
    EXPECT_EQ(b.value("Sheet1", "E1"), "Integer:-7");
    // The caller's dirty map must come back as it was: the cells found downstream may not be added
    // to it.
    EXPECT_EQ(dirty.size(), 1u);

    // An empty dirty map, no dirty map, and a map of empty sets all answer true and write nothing.
    for (int variant = 0; variant < 3; ++variant) {
        Book c;
        make(c);
        DirtyCells none;
        DirtyCells empty_sets{{"Sheet1", {}}};
        // With full off, a missing map means that nothing changed; it does not fall back to a full
        // pass. C1 keeps its 0, where a recalculation would have stored 112.
        const DirtyCells* d = variant == 0 ? &none : variant == 1 ? nullptr : &empty_sets;
        ASSERT_EQ(c.recalc(false, d), true) << variant;
        EXPECT_EQ(c.value("Sheet1", "C1"), "Integer:0") << variant;
    }
}

TEST_F(WorkbookTest, Recalc_WholeColumnsAndRowsFeedTheGraph) {
    Book b;
    b.set("s", "A1", Variant::integer(1));
    b.set("s", "A7", Variant::integer(2));
    // Row 900000 lies far from the other cells, so a reader of t!C:C must reach down the column
    // and not stop at the rows that look used.
    b.set("t", "C900000", Variant::integer(40));
    b.set("t", "B3", Variant::integer(500));
    b.formula("s", "B1", "=SUM(s!A:A)", Variant::integer(0));
    // Column C of t gives 40 and row 3 gives 500 from B3, so the result is 540 squared, 291600.
    // When B3 drops to 0 further down, 40 squared leaves 1600.
    b.formula("s", "B2", "=SUM(t!C:C, t!3:3)^2", Variant::integer(0));
    b.formula("s", "B3", "=s!B1*10%", Variant::integer(0));
    // Column B of s holds nothing but formulas, so this cell has to wait for the three of them: 3
    // + 291600 + 0.3. It shows that a whole column orders the formulas inside it before its
    // reader.
    b.formula("t", "A1", "=SUM(s!$B:$B)", Variant::integer(0));
    ASSERT_EQ(err(b.recalc(true)), "<no failure>");
    EXPECT_EQ(b.value("s", "B1"), "Integer:3");
    EXPECT_EQ(b.value("s", "B2"), "Integer:291600");
    EXPECT_EQ(b.value("s", "B3"), "Float:0.30000000000000004");
    EXPECT_EQ(b.value("t", "A1"), "Float:291603.3");
    // A changed cell inside a whole column re-evaluates its readers and theirs.
    b.set("s", "A7", Variant::integer(12));
    DirtyCells dirty{{"s", {types::CellCoord{7, 1}}}};
    ASSERT_EQ(b.recalc(false, &dirty), true);
    EXPECT_EQ(b.value("s", "B1"), "Integer:13");
    EXPECT_EQ(b.value("s", "B3"), "Float:1.3");
    // B2 reads sheet t alone, so the change in s!A7 must leave it as it was, while the total on t
    // moves by 10 through B1 and by 1 through B3.
    EXPECT_EQ(b.value("s", "B2"), "Integer:291600");
    EXPECT_EQ(b.value("t", "A1"), "Float:291614.3");
    // So does a change in a whole row on another sheet.
    b.set("t", "B3", Variant::integer(0));
    DirtyCells row_dirty{{"t", {types::CellCoord{3, 2}}}};
    ASSERT_EQ(b.recalc(false, &row_dirty), true);
    EXPECT_EQ(b.value("s", "B2"), "Integer:1600");
}

// Runs two equal workbooks to the same change, one by a full pass and one from the dirty cell.
// With 1 as input the total is 2 + 7 = 9 and the label "small"; with 9 it is 18 + 7 = 25 and the
// label flips to "big", so numbers and texts both have to follow.
TEST_F(WorkbookTest, Recalc_IncrementalFromAChangedConstantEqualsFull) {
    auto make = [](Book& b, int64_t seed) {
        b.set("in", "A1", Variant::integer(seed));
        b.set("in", "A2", Variant::integer(7));
        b.formula("calc", "A1", "=in!A1 * 2");
        b.formula("calc", "A2", "=SUM(calc!A1, in!A2)");
        b.formula("calc", "B1", "=IF(calc!A2 > 20, \"big\", \"small\")");
        b.formula("out", "A1", "=calc!A2 & \"/\" & calc!B1");
        b.formula("out", "A2", "=in!A2 + 1");
    };
    Book full, inc;
    make(full, 1);
    make(inc, 1);
    ASSERT_EQ(inc.recalc(true), true);
    full.set("in", "A1", Variant::integer(9));
    inc.set("in", "A1", Variant::integer(9));
    inc.set("out", "A2", Variant::integer(-1));  // not downstream of in!A1: must stay
    ASSERT_EQ(full.recalc(true), true);
    // The dirty key is written "IN" while the sheet is "in": sheet names in the dirty map are
    // matched without regard to case.
    DirtyCells dirty{{"IN", {types::CellCoord{1, 1}}}};
    ASSERT_EQ(inc.recalc(false, &dirty), true);
    for (const char* addr : {"A1", "A2", "B1"}) EXPECT_EQ(inc.value("calc", addr), full.value("calc", addr)) << addr;
    EXPECT_EQ(inc.value("out", "A1"), full.value("out", "A1"));
    EXPECT_EQ(inc.value("out", "A1"), "Str:25/big");
    EXPECT_EQ(inc.value("out", "A2"), "Integer:-1");
}

TEST_F(WorkbookTest, Recalc_BuiltReferencesSettleOnTheCellsTheyRead) {
    // A1 reads A5 through INDIRECT and comes first in the order: its first value fails on the
    // text A5 held before; the next pass reads A5's new value, and the failure goes.
    Book b;
    b.set("s", "B1", Variant::integer(4));
    // 4/INDIRECT("A5") depends on a cell named inside a string. Once A5 holds 4 - 2 = 2 the
    // quotient is 2, and A2, which reads A1 in the ordinary way, has to be brought along to 20.
    b.formula("s", "A1", "=s!B1/INDIRECT(\"A5\")");
    b.formula("s", "A2", "=A1*10");
    b.formula("s", "A5", "=s!B1-2", Variant::str("text"));
    std::vector<FailedCell> failed;
    ASSERT_EQ(recalculate(b.view(), {}, {}, {}, nullptr, true, nullptr, &failed), true);
    EXPECT_EQ(b.value("s", "A1"), "Integer:2");
    EXPECT_EQ(b.value("s", "A2"), "Integer:20");
    // The first pass did fail on the text in A5, so the list must describe the final state: a
    // failure that a later pass resolves is taken out again.
    EXPECT_TRUE(failed.empty());
}

TEST_F(WorkbookTest, Recalc_FailuresBecomeErrorValuesAndThePassGoesOn) {
    // Each failing formula stores the error value of its failure and keeps the failure's text;
    // the formulas after it and those that read it are computed from that value.
    struct Case {
        const char* formula;
        const char* value;
        const char* failure;  // "" when the formula gives its error value without failing
    } cases[] = {
        {"=s!B1+1", "Error:#VALUE!", "Cannot convert 'x' to a number"},
        {"=Nowhere!A1", "Error:#REF!", "unknown worksheet in formula reference: nowhere"},
        {"=NOT(s!B2, 1)", "Error:#VALUE!", "NOT requires 1 argument"},
        {"=s!B2/0", "Error:#DIV/0!", ""},
        {"=NOSUCHFUNCTION(s!B2)", "Error:#NAME?", ""},
        {"=10^400+s!B2", "Error:#NUM!", ""},
    };
    // The neighbours show how far an error spreads. A3 catches it, A7 then sees an ordinary text,
    // A5 passes the same error on, and A6 does not read A2 and must still come to 2. The old 7 in
    // A2 must be gone, so a failure replaces the value instead of keeping it.
    for (const Case& c : cases) {
        Book b;
        b.set("s", "B1", Variant::str("x")).set("s", "B2", Variant::integer(1));
        b.formula("s", "A2", c.formula, Variant::integer(7));
        b.formula("s", "A3", "=IFERROR(s!A2, \"caught\")");
        b.formula("s", "A4", "=ISERROR(A2)");
        b.formula("s", "A7", "=ISERROR(A3)");
        b.formula("s", "A5", "=SUM(A2, 1)");
        b.formula("s", "A6", "=s!B2 + 1");
        std::vector<FailedCell> failed;
        ASSERT_EQ(recalculate(b.view(), {}, {}, {}, nullptr, true, nullptr, &failed), true) << c.formula;
        EXPECT_EQ(b.value("s", "A2"), c.value) << c.formula;
        EXPECT_EQ(b.value("s", "A3"), "Str:caught") << c.formula;
        EXPECT_EQ(b.value("s", "A4"), "Boolean:TRUE") << c.formula;
        EXPECT_EQ(b.value("s", "A7"), "Boolean:FALSE") << c.formula;
        EXPECT_EQ(b.value("s", "A5"), c.value) << c.formula;
        EXPECT_EQ(b.value("s", "A6"), "Integer:2") << c.formula;
        EXPECT_EQ(b.cell("s", "A2").formula(), c.formula);
        if (*c.failure) {
            // One entry, although A5 ends with an error value too: a formula that merely passes on
            // an error it has read did not fail itself and is not listed.
            ASSERT_EQ(failed.size(), 1u) << c.formula;
            EXPECT_EQ(failed[0].sheet, "s");
            EXPECT_EQ(failed[0].row, 2u);
            EXPECT_EQ(failed[0].failure.text(), c.failure);
        } else {
            EXPECT_TRUE(failed.empty()) << c.formula;
        }
    }
}

// Fixes the mapping from failure codes to cell errors. With the Worksheet code the attached number
// selects the error, and a number that matches none, 99 here, gives #VALUE!.
TEST_F(WorkbookTest, Recalc_FailureCodesToErrorValues) {
    struct Case {
        Failure failure;
        types::ExcelError value;
        bool ends;
    } cases[] = {
        {Failure("Cannot convert 'x' to a number"), types::ExcelError::Value, false},
        {Failure("MOD division by zero", FailureCode::Worksheet, int32_t(types::ExcelError::DivZero)), types::ExcelError::DivZero, false},
        {Failure("x", FailureCode::Worksheet, int32_t(types::ExcelError::Num)), types::ExcelError::Num, false},
        {Failure("x", FailureCode::Worksheet, int32_t(types::ExcelError::NA)), types::ExcelError::NA, false},
        {Failure("x", FailureCode::Worksheet, 99), types::ExcelError::Value, false},
        {Failure("#SPILL!: target cell 2:1 is occupied", FailureCode::Spill), types::ExcelError::Spill, false},
        {Failure("unknown worksheet in formula reference: x", FailureCode::Resolution), types::ExcelError::Ref, false},
        {Failure("Undefined variable: 'x'", FailureCode::UndefinedName), types::ExcelError::Name, false},
        {Failure("too big", FailureCode::Limit), types::ExcelError::Num, false},
        {Failure("Unexpected end of formula", FailureCode::Parse), types::ExcelError::Value, false},
        {Failure("Type mismatch", FailureCode::Vba, 13), types::ExcelError::Value, false},
        {Failure("TIMEOUT: x", FailureCode::Timeout), types::ExcelError::Value, true},
        {Failure("CANCELED: x", FailureCode::Canceled), types::ExcelError::Value, true},
        {Failure("BUDGET: x", FailureCode::Budget), types::ExcelError::Value, true},
        {Failure("SECURITY: x", FailureCode::Security), types::ExcelError::Value, true},
        // The code decides, never the wording.
        {Failure("TIMEOUT: only a text"), types::ExcelError::Value, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_value_of(c.failure), c.value) << c.failure.text();
        EXPECT_EQ(ends_recalculation(c.failure), c.ends) << c.failure.text();
        // What IFERROR, IFNA and the type tests see of a failing argument.
        const Result<Variant> seen = as_error_value(fail(c.failure));
        // Failures that end the recalculation must come through as failures with their code
        // intact. Turned into error values they could be caught by IFERROR, and a formula could
        // run on past its own timeout or cancellation.
        if (c.ends) {
            ASSERT_FALSE(seen) << c.failure.text();
            EXPECT_EQ(seen.error().code, c.failure.code);
        } else {
            ASSERT_TRUE(seen) << c.failure.text();
            EXPECT_TRUE(seen->eq(Variant::error(c.value))) << c.failure.text();
        }
    }
    // Results that are not finite do not reach a cell: infinity and NaN are stored as #NUM!. In an
    // array this is done element by element, so the 1 beside the NaN and the shape of 2 rows by 1
    // column remain.
    EXPECT_TRUE(stored_result(Variant::float_(std::numeric_limits<double>::infinity()), nullptr).eq(Variant::error(types::ExcelError::Num)));
    Variant arr = stored_result(Variant::array({Variant::float_(std::nan("")), Variant::integer(1)}, 2, 1), nullptr);
    EXPECT_TRUE(arr.as_array()[0].eq(Variant::error(types::ExcelError::Num)));
    EXPECT_EQ(arr.array_rows(), 2u);
}

TEST_F(WorkbookTest, Recalc_SkippedFormulasAndBrokenNames) {
    // Unparsable formulas and broken names are skipped silently.
    Book d;
    // No table reference matches Table9[x], so the formula cannot be parsed and A1 keeps its 3. A3
    // then reads that stored value and gives 4: a skipped cell still serves its readers. This
    // differs from a formula that fails while being evaluated, which stores an error.
    d.formula("s", "A1", "=SUM(Table9[x])", Variant::integer(3));
    d.formula("s", "A2", "=broken + 1", Variant::integer(4));
    d.formula("s", "A3", "=s!A1 + 1");
    // A name whose areas were deleted ("#REF!") is the error value #REF!.
    d.formula("s", "A4", "=gone + 1", Variant::integer(6));
    ASSERT_EQ(d.recalc(true, nullptr, NameTable{{"broken", "A1 A2"}, {"gone", "#REF!"}}), true);
    EXPECT_EQ(d.value("s", "A1"), "Integer:3");
    EXPECT_EQ(d.value("s", "A2"), "Integer:4");
    EXPECT_EQ(d.value("s", "A3"), "Integer:4");
    EXPECT_EQ(d.value("s", "A4"), "Error:#REF!");
}

TEST_F(WorkbookTest, Recalc_SheetCountAndRowLimitsAtTheirBoundaries) {
    auto build = [](Book& b, int sheets) {
        char key[16];
        for (int i = 0; i < sheets; ++i) {
            // Zero padding makes the alphabetical order of the keys equal to their numeric order,
            // so s2147 is the last sheet whether sheets are taken by tab or by key.
            std::snprintf(key, sizeof key, "s%04d", i);
            b.sheet(key);
        }
        // The qualified reference is what brings in the workbook pass; without one, recalc would
        // answer false and the limits would not be put to the test.
        b.formula("s0000", "A1", "=s0001!A1");
    };
    Book ok;
    build(ok, 2148);
    EXPECT_EQ(ok.recalc(true), true);
    Book too_many;
    build(too_many, 2149);
    EXPECT_EQ(err(too_many.recalc(true)), "too many worksheets for formula coordinate remapping");

    // Sheet 2,148 starts at row 4,294,000,001 of the combined map.
    Book last_ok;
    build(last_ok, 2148);
    // Each sheet takes a band of 2,000,000 rows, so the last one starts after 2147 * 2,000,000 =
    // 4,294,000,000. Row 967295 then lands on 4,294,967,295, the largest 32-bit unsigned number,
    // and row 967296 in the next workbook is one too many.
    last_ok.set("s2147", "A967295", Variant::integer(1));
    last_ok.formula("s0000", "B1", "=s2147!A967295 + 1");
    ASSERT_EQ(last_ok.recalc(true), true);
    EXPECT_EQ(last_ok.value("s0000", "B1"), "Integer:2");
    Book overflow;
    build(overflow, 2148);
    overflow.set("s2147", "A967296", Variant::integer(1));
    EXPECT_EQ(err(overflow.recalc(true)), "worksheet row overflows formula coordinate remapping");
}

// None of these formulas has a qualifier in its own text. The sheets come in through the names and
// table references, so these must be replaced before the choice of the workbook pass is made.
TEST_F(WorkbookTest, Recalc_NamesLocalBeforeGlobalAndStructuredRefs) {
    Book b;
    b.set("Sheet1", "B1", Variant::integer(10)).set("Sheet2", "C1", Variant::integer(20));
    b.formula("Sheet1", "A1", "=Rate * 2");
    b.formula("Sheet2", "A1", "=Rate * 2");
    b.set("Sheet1", "C2", Variant::integer(3)).set("Sheet1", "C3", Variant::integer(4));
    b.formula("Sheet1", "D2", "=[@Qty] * 10");
    b.formula("Sheet1", "D3", "=[@Qty] * 10");
    b.formula("Sheet1", "E1", "=SUM(Table1[Qty])");
    const NameTable global{{"rate", "Sheet1!$B$1"}};
    // The local table is keyed by the folded sheet name, although the sheet itself is "Sheet2".
    // There Rate is 20 and gives 40; Sheet1 has no local table and falls back to the global 10,
    // which gives 20.
    const LocalNameTables local{{"sheet2", {{"rate", "Sheet2!$C$1"}}}};
    // One template serves both rows: in D2 it reads C2, 3 * 10 = 30, and in D3 it reads C3, 4 * 10
    // = 40. The plain entry covers the whole column and sums to 7.
    const StructuredRefMap refs{{"[@qty]", "@sheet:Sheet1;rows:2-3|Sheet1!$C${row}"}, {"table1[qty]", "Sheet1!$C$2:$C$3"}};
    ASSERT_EQ(b.recalc(true, nullptr, global, local, refs), true);
    EXPECT_EQ(b.value("Sheet1", "A1"), "Integer:20");
    EXPECT_EQ(b.value("Sheet2", "A1"), "Integer:40");
    EXPECT_EQ(b.value("Sheet1", "D2"), "Integer:30");
    EXPECT_EQ(b.value("Sheet1", "D3"), "Integer:40");
    EXPECT_EQ(b.value("Sheet1", "E1"), "Integer:7");
}

// Names made of letters and digits that are no cell of the grid are names; AB12 stays the cell.
// A LAMBDA held by a name is called by the name with its arguments, one without parameters by
// the name alone; a name with parameters given alone stays the LAMBDA, for MAP and its kin. A
// name that holds no LAMBDA, or no name at all, called with arguments, is #NAME?.
TEST_F(WorkbookTest, Recalc_NamesOfLettersAndDigitsAndLambdaNames) {
    Book b;
    b.set("Settings", "C6", Variant::str("12 Main Street")).set("Settings", "D9", Variant::integer(2024));
    b.set("Main", "AB12", Variant::integer(5)).set("Main", "A3", Variant::integer(10));
    // "ab12" is defined as 99 although AB12 is a cell holding 5, so a wrong preference shows at
    // once in B3. "twice" uses the prefixed spelling found in workbook files and "addtwo" the
    // plain one; both must be callable, also nested: 1 + twice(3) = 7.
    const NameTable global{{"addressline1", "Settings!$C$6"}, {"total2024", "Settings!$D$9"}, {"named3", "Main!$A$3"},
                           {"ab12", "99"}, {"twice", "_xlfn.LAMBDA(_xlpm.x, _xlpm.x*2)"}, {"seven", "LAMBDA(7)"},
                           {"addtwo", "LAMBDA(a, b, a + b)"}};
    const struct {
        const char* cell;
        const char* formula;
        const char* want;
    } cases[] = {
        {"B1", "=AddressLine1", "Str:12 Main Street"},
        {"B2", "=Total2024 + NAMED3", "Integer:2034"},
        {"B3", "=AB12", "Integer:5"},
        {"B4", "=twice(4)", "Integer:8"},
        {"B5", "=seven()", "Integer:7"},
        {"B6", "=twice(NAMED3) + seven", "Integer:27"},
        {"B7", "=addtwo(1, twice(3))", "Integer:7"},
        {"B8", "=SUM(MAP(A3:A4, twice))", "Integer:20"},
        {"B9", "=Total2024(1)", "Error:#NAME?"},
        {"B10", "=nowhere(1) + Rate5", "Error:#NAME?"},
        {"B11", "=twice(1, 2)", "Error:#VALUE!"},
    };
    // The formulas are placed together and run in a single pass, so the error cases also show that
    // they do not disturb the others. B8 maps over A3 and the empty A4, which gives 20 + 0.
    for (const auto& c : cases) b.formula("Main", c.cell, c.formula);
    ASSERT_EQ(b.recalc(true, nullptr, global), true);
    for (const auto& c : cases) EXPECT_EQ(b.value("Main", c.cell), c.want) << c.formula;
}

// Sheet keys come folded from the model (full lower-casing); qualifiers are folded the same way.
TEST_F(WorkbookTest, Recalc_NonAsciiSheetQualifiersFindTheirSheets) {
    Book b;
    b.set("ärger", "A1", Variant::integer(5));
    b.formula("übersicht", "A1", "='Ärger'!A1 + 1");
    b.formula("übersicht", "A2", "=SUM('ÄRGER'!A1:A3)");
    ASSERT_EQ(b.recalc(true), true);
    EXPECT_EQ(b.value("übersicht", "A1"), "Integer:6");
    EXPECT_EQ(b.value("übersicht", "A2"), "Integer:5");
    // The cycle check and the two reports resolve sheets on their own, so the folding of Ä and Ü
    // is checked in them as well. An empty diagnostics list means that both spellings of the sheet
    // were found.
    EXPECT_FALSE(has_formula_cycle(b.view()));
    auto deps = formula_dependencies(b.view());
    ASSERT_EQ(deps.size(), 2u);
    EXPECT_EQ(deps[0].target_sheet, "ärger");
    EXPECT_TRUE(formula_dependency_diagnostics(b.view()).empty());
}

// An evaluated cell keeps its formula in the combined map: a later FORMULATEXT sees it.
TEST_F(WorkbookTest, Recalc_EvaluatedCellsKeepTheirFormulaText) {
    Book b;
    b.set("a", "A1", Variant::integer(1));
    b.formula("a", "B1", "=a!A1 + 1");
    // Reads B1 in three ways in one formula. Since B1 is evaluated first, storing its 2 must not
    // wipe its text: the result needs the formula, the TRUE and the new value together.
    b.formula("a", "C1", "=FORMULATEXT(B1) & \"|\" & ISFORMULA(a!B1) & \"|\" & B1");
    ASSERT_EQ(b.recalc(true), true);
    EXPECT_EQ(b.value("a", "C1"), "Str:=a!A1 + 1|TRUE|2");
}

// SHEET() counts tab positions, and row-reporting and row-moving functions see each sheet's
// own rows, as in the per-sheet evaluation.
TEST_F(WorkbookTest, Recalc_SheetNumbersAndRowsAsEachSheetSeesThem) {
    Book b;  // tab order: zeta, alpha (key order is the other way round)
    // Position 1 times 10 plus 2 sheets gives 12. The product with 0 adds nothing to the value; it
    // is there to put a reference to the other sheet into the formula.
    b.formula("zeta", "A1", "=SHEET() * 10 + SHEETS() + 0 * alpha!A9");
    b.set("alpha", "A4", Variant::integer(44)).set("alpha", "A5", Variant::integer(55));
    b.formula("zeta", "A2", "=CELL(\"row\", zeta!A5) & CELL(\"address\", alpha!B7)");
    // Moves three rows down from alpha!A1 and takes two rows, A4 and A5: 44 + 55 = 99.
    b.formula("zeta", "A3", "=SUM(OFFSET(alpha!A1, 3, 0, 2, 1))");
    // Going one row up from the first row must fail, even if another sheet's rows come right
    // before zeta's in the combined map.
    b.formula("zeta", "A4", "=IFERROR(SUM(OFFSET(zeta!A1, -1, 0)), \"outside\")");
    b.formula("alpha", "A1", "=IFERROR(SUM(OFFSET(alpha!A1048576, 1, 0)), \"outside\")");
    b.formula("alpha", "A2", "=SHEET() + 0 * zeta!A9");
    b.formula("alpha", "A3", "=CELL(\"row\") + CELL(\"row\", A3)");
    // A row beyond the sheet stays in its own sheet's band: not zeta's A5.
    b.set("zeta", "A5", Variant::integer(77));
    // With bands of 2,000,000 rows and alpha placed first by key, row 2000005 would fall on zeta's
    // A5 and add its 77. The expected 55 is alpha!A5 alone, the row past the end counting as
    // empty.
    b.formula("zeta", "B1", "=N(alpha!A2000005) + N(alpha!A5)");
    ASSERT_EQ(err(b.recalc(true)), "<no failure>");
    EXPECT_EQ(b.value("zeta", "A1"), "Integer:12");
    EXPECT_EQ(b.value("alpha", "A2"), "Integer:2");
    EXPECT_EQ(b.value("zeta", "A2"), "Str:5$B$7");
    EXPECT_EQ(b.value("zeta", "A3"), "Integer:99");
    EXPECT_EQ(b.value("zeta", "A4"), "Str:outside");
    // Rows past the sheet's last row read Empty, as in the per-sheet evaluation.
    EXPECT_EQ(b.value("alpha", "A1"), "Integer:0");
    EXPECT_EQ(b.value("alpha", "A3"), "Integer:4");
    EXPECT_EQ(b.value("zeta", "B1"), "Integer:55");
}

// SHEET of a reference is the tab position of the sheet it lies on, SHEET of a text that of
// the sheet it names; SHEETS of a reference across sheets counts the sheets it spans.
TEST_F(WorkbookTest, Recalc_SheetAndSheetsOfReferences) {
    Book b;  // tab order: zeta, alpha, gamma
    b.formula("zeta", "A1", "=SHEET(alpha!B2)");
    b.set("alpha", "A1", Variant::integer(1));
    b.set("gamma", "A1", Variant::integer(1));
    b.formula("zeta", "A2", "=SHEET(gamma!A1:B3) * 10 + SHEET(A7)");
    b.formula("alpha", "A2", "=SHEET(\"GAMMA\") * 10 + SHEET(zeta!A1)");
    b.formula("alpha", "A3", "=ISNA(SHEET(\"nope\"))");
    // Packs three counts into one number: zeta to gamma spans 3 sheets, alpha to gamma 2, and a
    // single sheet is 1, so 321. In alphabetical order zeta to gamma would span just 2. The
    // formula on gamma names its run backwards and must still count 3.
    b.formula("zeta", "A3", "=SHEETS(zeta:gamma!A1) * 100 + SHEETS(alpha:gamma!B2) * 10 + SHEETS(alpha!A1)");
    b.formula("gamma", "A2", "=SHEETS(gamma:zeta!A1:B2)");
    ASSERT_EQ(err(b.recalc(true)), "<no failure>");
    EXPECT_EQ(b.value("zeta", "A1"), "Integer:2");
    EXPECT_EQ(b.value("zeta", "A2"), "Integer:31");
    EXPECT_EQ(b.value("alpha", "A2"), "Integer:31");
    EXPECT_EQ(b.value("alpha", "A3"), "Boolean:TRUE");
    EXPECT_EQ(b.value("zeta", "A3"), "Integer:321");
    EXPECT_EQ(b.value("gamma", "A2"), "Integer:3");
}

// ---- Cycle check ---------------------------------------------------------------------------

TEST_F(WorkbookTest, Cycle_Table) {
    const struct {
        std::vector<std::tuple<const char*, const char*, const char*>> formulas;  // sheet, cell, text
        bool cycle;
    } cases[] = {
        {{}, false},
        {{{"s", "A1", "=SUM("}, {"s", "A2", "=)"}}, false},
        {{{"s", "A1", "=A1"}}, true},
        {{{"s", "A2", "=SUM(A1:A3)"}}, true},
        {{{"s", "A1", "=B1"}, {"s", "B1", "=A1"}}, true},
        {{{"s", "A1", "=B1"}, {"s", "B1", "=C1"}}, false},
        {{{"Sheet1", "A1", "=Sheet2!A1"}, {"Sheet2", "A1", "=SHEET1!A1"}}, true},
        {{{"Sheet1", "A1", "=Loop"}}, false},
        {{{"s", "A1", "=B1"}, {"s", "B1", "=A1"}, {"s", "C1", "=A1+B1"}}, true},
        {{{"s", "A1", "=Missing!A1"}, {"s", "B1", "=A1"}}, false},
        // A formula reading only its own cell's formula waits for nothing of its own.
        {{{"s", "A1", "=FORMULATEXT(A1)"}}, false},
        {{{"s", "A1", "=ISFORMULA(A1)"}}, false},
        {{{"s", "A2", "=SUM(ISFORMULA(A1:A3))"}}, false},
        {{{"s", "A1", "=_xlfn.FORMULATEXT(A1)"}, {"s", "B1", "=A1"}}, false},
        {{{"s", "A1", "=FORMULATEXT(A1)&A1"}}, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        Book b;
        // Makes sure that the sheet exists even for the case without formulas, so that case tests
        // a sheet with no cells and not a workbook with no sheets.
        b.sheet("s");
        for (auto [sheet, cell, text] : cases[i].formulas) b.formula(sheet, cell, text);
        EXPECT_EQ(has_formula_cycle(b.view()), cases[i].cycle) << "case " << i;
    }
}

// ---- Reports -------------------------------------------------------------------------------

std::string edges_text(const std::vector<FormulaDependency>& deps) {
    std::string out;
    for (const auto& d : deps)
        out += d.sheet + "!" + types::cell_name(d.row, d.col) + "->" + d.target_sheet + ":" + d.target_kind + ":" +
               types::cell_name(d.target_start_row, d.target_start_col) + ":" + types::cell_name(d.target_end_row, d.target_end_col) +
               " ";
    return out;
}

// Prints just the first cell of a candidate, so the range C1:D2 shows up as C1:range.
std::string candidates_text(const std::vector<FormulaIoCandidate>& list) {
    std::string out;
    for (const auto& c : list) out += c.sheet + "!" + types::cell_name(c.row, c.col) + ":" + c.kind + " ";
    return out;
}

TEST_F(WorkbookTest, Reports_EdgesCandidatesAndFindings) {
    Book b;
    // A1 is read three times, twice without a sheet and once with it, yet gives one edge: the
    // report merges equal targets, unlike collect_dependencies. The range in D1 is written
    // backwards and is reported with its corners sorted.
    b.formula("Data", "C1", "=A1+Data!A1+SUM(data!A1:B2)+A1");
    b.formula("Data", "D1", "=SUM(B2:A1)");
    EXPECT_EQ(edges_text(formula_dependencies(b.view())),
              "Data!C1->data:cell:A1:A1 Data!C1->data:range:A1:B2 Data!D1->data:range:A1:B2 ");

    Book other;
    // Three spellings of one missing sheet fold to the same name and give a single finding, while
    // the inputs still list the three places read. A2 cannot be parsed, but nothing reads it, so
    // it remains an output.
    other.formula("s", "A1", "=Other!A1 + other!B1 + OTHER!C1:D2");
    other.formula("s", "A2", "=SUM(");
    auto findings = formula_dependency_diagnostics(other.view());
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(std::string(findings[0].kind) + ":" + findings[0].detail, "unresolved_sheet:other");
    EXPECT_EQ(std::string(findings[1].kind) + ":" + findings[1].detail, "parse_error:formula could not be parsed");
    auto io = formula_io_candidates(other.view());
    EXPECT_EQ(candidates_text(io.inputs), "other!A1:cell other!B1:cell other!C1:range ");
    EXPECT_EQ(candidates_text(io.outputs), "s!A1:formula s!A2:formula ");

    Book cycle;
    // Both cells hold formulas and are read by each other, so there is neither an input nor an
    // output. The one finding is about the graph as a whole and therefore carries an empty sheet.
    cycle.formula("s", "A1", "=B1").formula("s", "B1", "=A1");
    EXPECT_EQ(formula_dependencies(cycle.view()).size(), 2u);
    auto cio = formula_io_candidates(cycle.view());
    EXPECT_TRUE(cio.inputs.empty());
    EXPECT_TRUE(cio.outputs.empty());
    auto cf = formula_dependency_diagnostics(cycle.view());
    ASSERT_EQ(cf.size(), 1u);
    EXPECT_EQ(cf[0].sheet, "");
    EXPECT_EQ(cf[0].detail, "formula dependency graph contains a cycle");

    // A range covering a formula cell reads it: no output candidate there.
    Book covered;
    covered.formula("Sheet", "A5", "=1").formula("Sheet", "B1", "=SUM(A1:A10)");
    auto cov = formula_io_candidates(covered.view());
    EXPECT_EQ(candidates_text(cov.inputs), "sheet!A1:range ");
    EXPECT_EQ(candidates_text(cov.outputs), "sheet!B1:formula ");

    // Separately keyed case spellings interleave by row and are not merged.
    Book twins;
    // Both keys fold to sheet1 as targets but stay apart as sources. The edges come out by row, 1,
    // 2, 3, and not one sheet after the other.
    twins.formula("Sheet1", "A2", "=X1").formula("SHEET1", "A1", "=X1").formula("SHEET1", "A3", "=X1");
    EXPECT_EQ(edges_text(formula_dependencies(twins.view())),
              "SHEET1!A1->sheet1:cell:X1:X1 Sheet1!A2->sheet1:cell:X1:X1 SHEET1!A3->sheet1:cell:X1:X1 ");

    Book none;
    none.set("s", "A1", Variant::integer(1));
    EXPECT_TRUE(formula_dependencies(none.view()).empty());
    EXPECT_TRUE(formula_io_candidates(none.view()).inputs.empty());
    EXPECT_TRUE(formula_dependency_diagnostics(none.view()).empty());
}

// ---- References across a run of sheets ------------------------------------------------------

TEST_F(WorkbookTest, SheetRuns_ExpandIntoTheSheetsOfTheRunWhereAFunctionTakesThem) {
    // The run is resolved by position in this list, so its ends may be written in either order:
    // Mar:Feb gives feb, then mar, and Summary:Jan covers the four tabs.
    const std::string tabs[] = {"jan", "feb", "mar", "summary"};
    // SUM and MAX accept a list, so a run becomes one argument per sheet. COUNTBLANK takes a
    // single range and is therefore called once per sheet and added up. If one end of the run is
    // missing the result is #REF!, except in ISREF, which answers FALSE.
    const std::pair<const char*, const char*> cases[] = {
        {"SUM(Jan:Mar!B5)", "SUM(jan!B5, feb!B5, mar!B5)"},
        {"SUM(Mar:Feb!B5, 1)", "SUM(feb!B5, mar!B5, 1)"},
        {"SUM(Feb:Feb!$B$1:C2)", "SUM(feb!$B$1:C2)"},
        {"MAX(Summary:Jan!A:A)", "MAX(jan!A:A, feb!A:A, mar!A:A, summary!A:A)"},
        {"SUM(Jan:Nope!B5)", "SUM(#REF!)"},
        {"COUNTBLANK(Jan:Feb!B1:B2)", "SUM(COUNTBLANK(jan!B1:B2), COUNTBLANK(feb!B1:B2))"},
        {"COUNTBLANK(Nope:Feb!B1)", "#REF!"},
        {"ISREF(Feb:Jan!B1)", "TRUE"},
        {"ISREF(Feb:Nope!B1)", "FALSE"},
        // Functions that read one reference argument as a list of cells take the run's areas
        // as that one argument; their other arguments are single values, where a run is #VALUE!.
        {"LARGE(Jan:Mar!B2:B9, 2)", "LARGE(SHEET RUN AREAS(jan!B2:B9, feb!B2:B9, mar!B2:B9), 2)"},
        {"RANK(1, Mar:Feb!B2)", "RANK(1, SHEET RUN AREAS(feb!B2, mar!B2))"},
        {"RANK(Jan:Feb!B2, B1:B2)", "RANK(#VALUE!, B1:B2)"},
        {"LARGE(B1:B3, Jan:Feb!B2)", "LARGE(B1:B3, #VALUE!)"},
        {"SUBTOTAL(9, Jan:Feb!B2, C1, Feb:Mar!C1)",
         "SUBTOTAL(9, SHEET RUN AREAS(jan!B2, feb!B2), C1, SHEET RUN AREAS(feb!C1, mar!C1))"},
        {"SUBTOTAL(Jan:Feb!B2, B1)", "SUBTOTAL(#VALUE!, B1)"},
        {"AGGREGATE(14, 6, Jan:Nope!B2, 1)", "#REF!"},
        // Elsewhere: #VALUE!, or #REF! for a run the workbook lacks.
        {"Jan:Mar!B5", "#VALUE!"},
        {"Jan:Mar!B5+1", "(#VALUE! + 1)"},
        {"VLOOKUP(1, Jan:Mar!B2:C5, 1, 0)", "VLOOKUP(1, #VALUE!, 1, 0)"},
        {"SUMPRODUCT(Jan:Mar!B2)", "SUMPRODUCT(#VALUE!)"},
        {"SUM(-Jan:Mar!B5)", "SUM(-(#VALUE!))"},
        {"IFERROR(Nope:Jan!B5, SUM(Jan:Feb!B5))", "IFERROR(#REF!, SUM(jan!B5, feb!B5))"},
    };
    for (const auto& [text, want] : cases) {
        FormulaExpr t = tree(text);
        // Changes the tree in place. Afterwards no run may be left at any depth, even where it was
        // replaced by an error, because evaluation works on the expanded tree.
        expand_sheet_runs(t, tabs);
        EXPECT_EQ(formula::testing::tree_text(t), want) << text;
        EXPECT_FALSE(holds_sheet_run(t)) << text;
    }
}

TEST_F(WorkbookTest, SheetRuns_ComputeAndFollowWritesOnEverySheetOfTheRun) {
    Book b;
    const char* months[] = {"Jan", "Feb", "Mar"};
    for (int i = 0; i < 3; ++i) {
        b.set(months[i], "B5", Variant::integer(10 * (i + 1)));
        b.set(months[i], "B2", Variant::integer(i + 1));
    }
    // The one text in the block. It adds to the counts but not to the sums: COUNTA finds 3 + 3 + 1
    // = 7 filled cells, and COUNTBLANK the other 17 of 3 * 8.
    b.set("Feb", "C3", Variant::str("x"));
    b.formula("Summary", "A1", "=SUM(Jan:Mar!B5)");
    b.formula("Summary", "A2", "=AVERAGE(Mar:Jan!B5)");
    b.formula("Summary", "A3", "=COUNTA(Jan:Mar!B2:C5)");
    b.formula("Summary", "A4", "=COUNTBLANK(Jan:Mar!B2:C5)");
    b.formula("Summary", "A5", "=Jan:Mar!B5");
    b.formula("Summary", "A6", "=SUM(Jan:April!B5)");
    b.formula("Summary", "A7", "=A1*2");
    b.formula("Summary", "A8", "=PRODUCT(Jan:Mar!B2)+SUMSQ(Jan:Feb!B2)");
    // The functions that read the run as one argument.
    const std::pair<const char*, const char*> one_argument[] = {
        {"=LARGE(Jan:Mar!B2:B5, 2)", "Integer:20"},
        {"=SMALL(Mar:Jan!B2:C5, 4)", "Integer:10"},
        {"=RANK(20, Jan:Mar!B5)", "Integer:2"},
        {"=RANK.AVG(2, Jan:Mar!B2, 1)", "Integer:2"},
        {"=PERCENTILE.INC(Jan:Mar!B5, 0.25)", "Integer:15"},
        {"=QUARTILE.EXC(Jan:Mar!B5, 2)", "Integer:20"},
        {"=SUBTOTAL(9, Jan:Mar!B2:B5, 100)", "Integer:166"},
        {"=SUBTOTAL(103, Jan:Mar!B2:C5)", "Integer:7"},
        {"=AGGREGATE(14, 6, Jan:Mar!B2:B5, 1)", "Integer:30"},
        {"=AGGREGATE(12, 4, Jan:Mar!B5, Feb:Mar!B2)", "Integer:10"},
        {"=LARGE(Jan:April!B5, 1)", "Error:#REF!"},
        {"=SUMPRODUCT(LARGE(Jan:Mar!B5, {1,2}))", "Integer:50"},
    };
    // Matched by index with the table above, so it needs at least as many addresses; a new row
    // there needs a new cell here.
    const char* cells[] = {"C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8", "C9", "C10", "C11", "C12"};
    for (size_t i = 0; i < std::size(one_argument); ++i) b.formula("Summary", cells[i], one_argument[i].first);
    ASSERT_EQ(b.recalc(true), true);
    for (size_t i = 0; i < std::size(one_argument); ++i)
        EXPECT_EQ(b.value("Summary", cells[i]), one_argument[i].second) << one_argument[i].first;
    EXPECT_EQ(b.value("Summary", "A1"), "Integer:60");
    EXPECT_EQ(b.value("Summary", "A2"), "Float:20");
    EXPECT_EQ(b.value("Summary", "A3"), "Integer:7");
    EXPECT_EQ(b.value("Summary", "A4"), "Integer:17");
    EXPECT_EQ(b.value("Summary", "A5"), "Error:#VALUE!");
    EXPECT_EQ(b.value("Summary", "A6"), "Error:#REF!");
    EXPECT_EQ(b.value("Summary", "A7"), "Integer:120");
    EXPECT_EQ(b.value("Summary", "A8"), "Integer:11");
    // A write in the middle sheet reaches the formulas (and their readers) in an incremental pass.
    b.set("Feb", "B5", Variant::integer(1000));
    // Row 5, column 2 of the middle sheet, which no formula names in its text. The edge exists
    // because the run was expanded: A1 becomes 10 + 1000 + 30 = 1040, A7 doubles it, and the
    // second largest in C1 moves from 20 to 30.
    DirtyCells dirty{{"Feb", {types::CellCoord{5, 2}}}};
    ASSERT_EQ(b.recalc(false, &dirty), true);
    EXPECT_EQ(b.value("Summary", "A1"), "Integer:1040");
    EXPECT_EQ(b.value("Summary", "A7"), "Integer:2080");
    EXPECT_EQ(b.value("Summary", "C1"), "Integer:30");
    // A defined name holding a run of sheets works where the run works.
    b.formula("Summary", "A9", "=SUM(Fives)+MAX(Fives)");
    // The run appears only after the name is replaced, so names have to be expanded before runs.
    // The result is the sum 1040 plus the maximum 1000.
    ASSERT_EQ(b.recalc(true, nullptr, NameTable{{"fives", "Jan:Mar!$B$5"}}), true);
    EXPECT_EQ(b.value("Summary", "A9"), "Integer:2040");
}

}  // namespace
}  // namespace korvane::formula::workbook
