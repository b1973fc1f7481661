// SUBTOTAL, AGGREGATE, the nested-subtotal test and the shared percentile.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "formula/functions/aggregate.hpp"
#include "formula/functions/statistics_percentile.hpp"
#include "support.hpp"

namespace korvane::formula::testing {
namespace {

using types::ExcelError;

// The expected text is what show() writes for a result: a leading I, F, E or S tells the kind of
// value (integer, float, error value, text), and "!" begins the message of an evaluation that
// failed. The kind is thus part of each check: "F2" and "I2" are different answers, and "E#N/A"
// differs from "!#N/A".
struct Case {
    const char* formula;
    const char* expected;
};

CellMap aggregate_cells() {
    // A4 to A6 carry both a stored value and a subtotal formula in differing spellings, while A7
    // has an ordinary formula. A sum over A1:A7 that leaves nested subtotals out is therefore
    // 1+2+3+10 = 16; changing any of these values shifts several expectations at once.
    return make_cells({{"A1", I(1)}, {"A2", I(2)}, {"A3", I(3)},
                       {"A4", I(6), "=SUBTOTAL(9,A1:A3)"},
                       {"A5", I(3), "subtotal( 9 , A1:A2 )"},  // as texts read from files are stored
                       {"A6", I(6), "_xlfn.AGGREGATE(9,4,A1:A3)"},
                       {"A7", I(10), "A1+9"},
                       {"B1", I(1)}, {"B2", E(ExcelError::NA)}, {"B3", I(3)},
                       {"C1", I(1)}, {"C2", S("2")}, {"C3", B(true)},
                       {"E1", I(5)}, {"E2", I(1)}, {"E3", I(4)}, {"E4", I(2)}, {"E5", I(3)},
                       {"F1", I(3)}, {"F2", I(1)}, {"F3", I(3)}, {"F4", I(1)},
                       {"G1", I(5)}, {"G2", I(2)}, {"G3", I(9)},
                       {"H1", I(1)}, {"H2", I(2)}, {"H3", I(3)}, {"H4", I(4)},
                       {"I1", I(1)}, {"I2", F(std::nan(""))}, {"I3", I(3)},
                       {"K1", I(1)}, {"K2", I(1)}, {"K3", I(1)}, {"K4", I(1)}});
}

// Covers which cells and arguments SUBTOTAL takes in, how it reads its function number, and what
// each function gives for empty or too few values. An error in the range becomes the result of a
// sum, but the counting functions still return a number.
TEST(Subtotal, NestedCellsErrorsAndFunctions) {
    const CellMap cells = aggregate_cells();
    // From 101 on, the reported number has its hundreds removed, so 112 is refused as 12 and 205
    // as 5, although 5 alone would be valid. A fraction is cut off: 105.9 acts as 105, the
    // minimum, giving 1. For number 8 over 1 to 4 the mean is 2.5, the squared distances add up to
    // 5, and the root of 5/4 is 1.118033988749895.
    for (const Case& c : std::initializer_list<Case>{
             {"=SUBTOTAL(9, A1:A4)", "I6"},
             {"=SUBTOTAL(9, A1:A7)", "I16"},  // subtotal cells without "=" or with the prefix are left out too
             {"=SUBTOTAL(9, A:A)", "I16"},
             {"=SUBTOTAL(109, A1:A3)", "I6"},
             {"=SUBTOTAL(9, A4)", "I6"},  // a single-cell reference is not tested
             {"=SUBTOTAL(9, SUBTOTAL(9, A1:A3), A1)", "I1"},
             {"=SUBTOTAL(112, A1)", "!SUBTOTAL: unsupported function_num 12"},
             {"=SUBTOTAL(-1, A1)", "!SUBTOTAL: unsupported function_num 0"},
             // Only 1 to 11 and 101 to 111 name functions: 205 is none (a cell shows #VALUE!).
             {"=SUBTOTAL(205, A1)", "!SUBTOTAL: unsupported function_num 5"},
             {"=ERROR.TYPE(SUBTOTAL(205, A1:A3))", "I3"},
             {"=SUBTOTAL(105.9, A1:A3)", "I1"},
             {"=SUBTOTAL(12, A1)", "!SUBTOTAL: unsupported function_num 12"},
             {"=SUBTOTAL(9, B1:B3)", "E#N/A"},
             {"=SUBTOTAL(99, B1:B3)", "E#N/A"},
             // COUNT passes an error value over and COUNTA counts it; AGGREGATE's count as well,
             // whether or not its option ignores errors.
             {"=SUBTOTAL(2, B1:B3)", "I2"},
             {"=SUBTOTAL(103, B1:B3)", "I3"},
             {"=AGGREGATE(2, 4, B1:B3)", "I2"},
             {"=AGGREGATE(3, 0, B1:B3)", "I3"},
             {"=AGGREGATE(3, 6, B1:B3)", "I2"},
             {"=AGGREGATE(1, 4, B1:B3)", "E#N/A"},
             {"=SUBTOTAL(2, C1:C3)", "I1"},
             {"=SUBTOTAL(3, C1:C3)", "I3"},
             {"=SUBTOTAL(9, 5, TRUE)", "I5"},
             {"=SUBTOTAL(1, A1:A3)", "F2"},
             {"=SUBTOTAL(4, E1:E5)", "I5"},
             {"=SUBTOTAL(5, E1:E5)", "I1"},
             {"=SUBTOTAL(6, A1:A3)", "I6"},
             {"=SUBTOTAL(7, A1:A3)", "F1"},
             {"=SUBTOTAL(8, H1:H4)", "F1.118033988749895"},
             {"=SUBTOTAL(10, A1:A3)", "F1"},
             {"=SUBTOTAL(11, A1:A3)", "F0.6666666666666666"},
             {"=SUBTOTAL(1, D1:D3)", "!SUBTOTAL: no values"},
             {"=SUBTOTAL(4, D1:D3)", "!SUBTOTAL: no values"},
             {"=SUBTOTAL(9, D1:D3)", "I0"},
             {"=SUBTOTAL(2, D1:D3)", "I0"},
             {"=SUBTOTAL(6, D1:D3)", "I1"},
             {"=SUBTOTAL(7, A1)", "!SUBTOTAL: at least 2 numeric values required"},
             {"=SUBTOTAL(11, D1)", "!SUBTOTAL: at least 1 numeric value required"},
             {"=SUBTOTAL(\"x\", A1)", "!Cannot convert 'x' to a number"},
             {"=SUBTOTAL(9, A1:B1000000)", "!Range too large (2000000 cells); maximum is 1,000,000"},
             {"=SUBTOTAL(9)", "!SUBTOTAL requires at least 2 arguments"},
         }) {
        // Every formula is evaluated twice, directly over the map and through the cross-sheet
        // pass, and both must give the same text. The formula is appended to the failure message
        // because all cases share these two lines.
        EXPECT_EQ(show(run(c.formula, cells)), c.expected) << c.formula;
        EXPECT_EQ(run_cross_sheet(c.formula, cells), c.expected) << c.formula << " (cross-sheet)";
    }
}

// Unlike SUBTOTAL, AGGREGATE takes an option as its second argument, and functions 14 to 21 need a
// further k or x after the reference. An option that is an error, a text, a fraction or above 7
// gives #VALUE!, while an omitted one acts as 0.
TEST(Aggregate, OptionsFunctionsAndArguments) {
    const CellMap cells = aggregate_cells();
    // Over 1 to 5, number 16 with k 0.3 lands at 0.3*4 = 1.2 steps past the first value, giving
    // 2.2; number 19 with quartile 1 lands at place 0.25*6 = 1.5, giving 1.5. The rank of 2 among
    // 1 to 4 is 1/3, cut to 0.333, in number 20 and 2/5 in number 21. For the mode, a tie or a
    // list without repeats yields the smallest value.
    for (const Case& c : std::initializer_list<Case>{
             {"=AGGREGATE(9, 6, B1:B3)", "I4"},
             {"=AGGREGATE(9, 4, B1:B3)", "E#N/A"},
             {"=AGGREGATE(9, 8, A1:A3)", "E#VALUE!"},
             {"=AGGREGATE(9, \"x\", A1:A3)", "E#VALUE!"},
             {"=AGGREGATE(9, 1/0, A1:A3)", "E#VALUE!"},
             {"=AGGREGATE(9, 2.5, A1:A3)", "E#VALUE!"},
             {"=AGGREGATE(9, , A1:A3)", "I6"},
             {"=AGGREGATE(9, 0, A1:A6)", "I6"},
             {"=AGGREGATE(9, 4, A1:A6)", "I21"},  // options 4 to 7 keep nested subtotals
             {"=AGGREGATE(9, 4, A1:A3, 5)", "I11"},
             {"=AGGREGATE(9, 4, E:E)", "I15"},
             {"=AGGREGATE(12, 4, E1:E5)", "I3"},
             {"=AGGREGATE(12, 4, H1:H4)", "F2.5"},
             {"=AGGREGATE(13, 4, F1:F4)", "I1"},
             {"=AGGREGATE(13, 4, G1:G3)", "I2"},
             {"=AGGREGATE(14, 4, E1:E5, 2)", "I4"},
             {"=AGGREGATE(15, 4, E1:E5, 2)", "I2"},
             {"=AGGREGATE(14, 4, E1:E5, 6)", "!AGGREGATE: k out of range"},
             {"=AGGREGATE(14, 4, E1:E5, 1.5)", "!AGGREGATE: k out of range"},
             {"=AGGREGATE(14, 4, E1:E5)", "!AGGREGATE LARGE/SMALL requires ref and k"},
             {"=AGGREGATE(14, 6, B1:B3, 1)", "I3"},
             {"=AGGREGATE(14, 4, B1:B3)", "E#N/A"},  // the error comes before the count check
             {"=AGGREGATE(16, 4, E1:E5, 0.3)", "F2.2"},
             {"=AGGREGATE(17, 4, E1:E5, 1)", "I2"},
             {"=AGGREGATE(18, 4, E1:E5, 0.5)", "I3"},
             {"=AGGREGATE(19, 4, E1:E5, 1)", "F1.5"},
             {"=AGGREGATE(18, 4, E1:E5, 0.1)", "!PERCENTILE: k is out of range"},
             {"=AGGREGATE(16, 4, E1:E5)", "!AGGREGATE percentile mode requires ref and k"},
             {"=AGGREGATE(20, 4, H1:H4, 2)", "F0.333"},
             {"=AGGREGATE(21, 4, H1:H4, 2)", "F0.4"},
             {"=AGGREGATE(20, 4, H1:H4, 2.5, 1)", "F0.5"},
             {"=AGGREGATE(20, 4, H1:H4, 2, 0)", "F0"},
             {"=AGGREGATE(20, 4, H1:H4, 5)", "!AGGREGATE: x is out of range"},
             {"=AGGREGATE(21, 4, H1:H4, 5)", "!AGGREGATE: x is out of range"},
             {"=AGGREGATE(20, 4, H1:H4, 2, -1)", "!AGGREGATE: invalid significance"},
             {"=AGGREGATE(20, 4, H1:H4)", "!AGGREGATE PERCENTRANK requires ref, x, and optional significance"},
             // A NaN among the numbers has no place in the sorted list.
             {"=AGGREGATE(20, 4, I1:I3, 2)", "!AGGREGATE: invalid percent rank input"},
             {"=AGGREGATE(21, 4, I1:I3, 2)", "!AGGREGATE: invalid percent rank input"},
             {"=AGGREGATE(22, 4, A1)", "!AGGREGATE: unsupported function_num 22"},
             {"=AGGREGATE(1, 4, D1:D3)", "!AGGREGATE: no values"},
             {"=AGGREGATE(10, 4, A1)", "!AGGREGATE: at least 2 numeric values required"},
             {"=AGGREGATE(9, 4)", "!AGGREGATE requires at least 3 arguments"},
         }) {
        EXPECT_EQ(show(run(c.formula, cells)), c.expected) << c.formula;
        EXPECT_EQ(run_cross_sheet(c.formula, cells), c.expected) << c.formula << " (cross-sheet)";
    }
}

// A sheet's cells with rows hidden by hand or by a filter, as the model's stores answer.
class HiddenRowsSource final : public eval::CellSource {
public:
    // The hidden rows are passed by value and moved in, so each source owns its own table and one
    // fixture can serve many sources.
    HiddenRowsSource(const CellMap& map, std::map<uint32_t, eval::RowHidden> hidden)
        : cells_(map), hidden_(std::move(hidden)) {}
    // Contents, formulas and block visits are all answered by the wrapped map source; only
    // row_hidden adds something, so a difference in results can come from the hidden rows alone.
    const Variant* value_at(uint32_t row, uint32_t col) const override { return cells_.value_at(row, col); }
    const std::string* formula_at(uint32_t row, uint32_t col) const override { return cells_.formula_at(row, col); }
    size_t stored_count() const override { return cells_.stored_count(); }
    bool visit_block(const eval::CellBlock& block, eval::CellVisitor visit) const override {
        return cells_.visit_block(block, visit);
    }
    // A row without an entry counts as visible, so the table needs to list only the hidden ones.
    eval::RowHidden row_hidden(uint32_t row) const override {
        auto it = hidden_.find(row);
        return it == hidden_.end() ? eval::RowHidden::No : it->second;
    }

private:
    eval::CellMapSource cells_;
    // Keyed by the row number of the cell address, starting at 1: key 2 hides the row of A2.
    std::map<uint32_t, eval::RowHidden> hidden_;
};

// The same source seen as a sheet's store, for the cross-sheet pass.
class HiddenRowsStore final : public workbook::SheetStore {
public:
    // The map is taken as a non-const reference because store_value writes results into it, while
    // source_ is built over that same map for reading.
    HiddenRowsStore(CellMap& map, std::map<uint32_t, eval::RowHidden> hidden) : map_(map), source_(map, std::move(hidden)) {}
    const eval::CellSource& source() const override { return source_; }
    // Reports only cells that have a formula, in map order; plain values such as A1 are passed
    // over.
    void for_each_formula(eval::FunctionRef<void(uint32_t, uint32_t, const std::string&, types::FormulaKind)> f) const override {
        for (const auto& [at, content] : map_)
            if (content.has_formula()) f(at.row, at.col, content.formula(), content.formula_kind());
    }
    // Only the value is replaced, so the cell keeps its formula. A position with no cell is
    // ignored and nothing is created there.
    void store_value(uint32_t row, uint32_t col, Variant value) override {
        if (auto it = map_.find(types::CellCoord{row, col}); it != map_.end()) it->second.value = std::move(value);
    }

private:
    // Held by reference, so the caller's map must outlive the store, and results can be read from
    // that map after the recalculation.
    CellMap& map_;
    HiddenRowsSource source_;
};

// Evaluates over any cell source, which the hidden-row cases need in place of a plain map. A
// syntax error comes back as a failure beginning with "parse: ", which keeps it apart from
// messages raised during evaluation.
Result<Variant> run_on(const std::string& formula, const eval::CellSource& cells) {
    auto tree = parser::parse(formula);
    if (!tree) return fail("parse: " + tree.error().text());
    return eval::evaluate(*tree, cells);
}

// The values in column A are distinct powers of ten, so a sum shows which rows were read: 1011
// lacks only the filtered A3, and 1001 lacks the hand-hidden A2 as well.
TEST(Aggregate, HiddenRowsLeftOutAsTheFunctionNumberAndOptionSay) {
    // A2 is hidden by hand, A3 by a filter; A5 holds an error in a row a filter hides.
    const CellMap cells = make_cells({{"A1", I(1)}, {"A2", I(10)}, {"A3", I(100)}, {"A4", I(1000)},
                                      {"B1", I(1)}, {"B5", E(ExcelError::NA)}, {"C2", S("x")}});
    // Rows 2 and 3 differ in how they are hidden, which is what separates SUBTOTAL's 9 from its
    // 109. Row 5 lets the error in B5 disappear: B1:B5 sums to 1 when the row is left out and
    // gives #N/A under AGGREGATE option 4, which keeps it.
    const std::map<uint32_t, eval::RowHidden> hidden{
        {2, eval::RowHidden::ByHand}, {3, eval::RowHidden::ByFilter}, {5, eval::RowHidden::ByFilter}};
    // The k functions pick from the rows that remain: the second largest of 1 and 1000 is 1, but
    // with all four rows kept it is 100. SUBTOTAL 103 over A1:C4 counts A1, A4 and B1, since C2
    // lies in a hidden row.
    for (const Case& c : std::initializer_list<Case>{
             {"=SUBTOTAL(9, A1:A4)", "I1011"},    // only the filtered row is left out
             {"=SUBTOTAL(109, A1:A4)", "I1001"},  // every hidden row is
             {"=SUBTOTAL(101, A1:A4)", "F500.5"},
             {"=SUBTOTAL(102, A:A)", "I2"},
             {"=SUBTOTAL(103, A1:C4)", "I3"},
             {"=SUBTOTAL(9, A2, A3)", "I10"},     // single cells too
             {"=SUBTOTAL(109, A2, A3, 5)", "I5"},  // values that are no reference stay
             {"=SUBTOTAL(9, B1:B5)", "I1"},       // an error in a hidden row is no result
             {"=SUBTOTAL(9, B1:B4, B5)", "I1"},
             {"=AGGREGATE(9, 5, A1:A4)", "I1001"},
             {"=AGGREGATE(9, 4, A1:A4)", "I1111"},  // the even options keep hidden rows
             {"=AGGREGATE(9, 0, A1:A4)", "I1111"},
             {"=AGGREGATE(9, 1, A1:A4)", "I1001"},
             {"=AGGREGATE(9, 7, A1:A4)", "I1001"},
             {"=AGGREGATE(9, 6, B1:B5)", "I1"},
             {"=AGGREGATE(9, 3, B1:B5)", "I1"},
             {"=AGGREGATE(9, 4, B1:B5)", "E#N/A"},
             {"=AGGREGATE(14, 5, A1:A4, 2)", "I1"},  // the k functions read their ref the same way
             {"=AGGREGATE(14, 4, A1:A4, 2)", "I100"},
             // A reference that OFFSET or INDIRECT builds leaves hidden rows out as a written one.
             {"=SUBTOTAL(9, OFFSET(A1, 0, 0, 4, 1))", "I1011"},
             {"=SUBTOTAL(109, OFFSET(A1, 0, 0, 4, 1))", "I1001"},
             {"=SUBTOTAL(109, OFFSET(A2, 0, 0))", "I0"},
             {"=SUBTOTAL(109, INDIRECT(\"A1:A4\"))", "I1001"},
             {"=SUBTOTAL(9, INDIRECT(\"R1C1:R4C1\", FALSE))", "I1011"},
             {"=SUBTOTAL(109, INDIRECT(\"A3\"))", "I0"},
             {"=SUBTOTAL(9, A1:INDIRECT(\"A4\"))", "I1011"},
             {"=AGGREGATE(9, 5, OFFSET(A4, -3, 0, 4))", "I1001"},
             {"=AGGREGATE(9, 4, OFFSET(A4, -3, 0, 4))", "I1111"},
             {"=AGGREGATE(14, 5, INDIRECT(\"A1:A4\"), 2)", "I1"},
             {"=SUBTOTAL(9, OFFSET(B1, 0, 0, 5))", "I1"},
         }) {
        const HiddenRowsSource source(cells, hidden);
        EXPECT_EQ(show(run_on(c.formula, source)), c.expected) << c.formula;
        // In the cross-sheet pass the rows are those of the sheet's band.
        CellMap a, z = cells;
        a[types::CellCoord{1, 1}] = types::CellContent(Variant::integer(1));
        // This formula makes sheet z depend on sheet a. Like the tested cell, it sits far from
        // columns A to C, so whole-column ranges such as A:A do not take it in, and its row is not
        // hidden.
        z[types::CellCoord{901, 50}] = types::CellContent(Variant(), "=a!A1");
        const types::CellCoord at{900, 50};
        z[at] = types::CellContent(Variant(), c.formula);
        HiddenRowsStore store(z, hidden);
        // Sheet a is given as a plain map, whereas z has a null map and a store instead, because
        // the store is what knows the hidden rows.
        workbook::WorkbookCells book{{"a", &a}, {"z", nullptr, &store}};
        auto done = workbook::recalculate(book, {}, {}, {}, nullptr, true, nullptr, nullptr);
        // Both the call and the flag it returns must be true before z is read. ASSERT ends the
        // whole test at the first failure, since the cell would otherwise be compared without
        // having been recalculated.
        ASSERT_TRUE(done && *done) << c.formula;
        // Reads z itself, as the store wrote the result back into that map.
        EXPECT_EQ(show(z.at(at).value), c.expected) << c.formula << " (cross-sheet)";
    }
    // A source that knows no sheet hides nothing.
    EXPECT_EQ(show(run("=SUBTOTAL(109, A1:A4)", cells)), "I1111");
    // A built reference that designates nothing fails as it did before.
    const HiddenRowsSource source(cells, hidden);
    EXPECT_EQ(show(run_on("=SUBTOTAL(9, OFFSET(A1, -1, 0))", source)), "!OFFSET: reference is outside the worksheet");
    EXPECT_EQ(show(run_on("=SUBTOTAL(9, INDIRECT(\"A1 B\"))", source)), "!INDIRECT: invalid reference 'A1 B'");
}

// The result is the first sum divided by the second: 2/4 gives F0.5, and 4/2 gives the integer I2.
// An empty total gives #DIV/0! and a NaN in the total #NUM!, both as error values, while an error
// cell in the first range makes the evaluation fail.
TEST(PercentOf, SharesOfTwoSums) {
    const CellMap cells = aggregate_cells();
    for (const Case& c : std::initializer_list<Case>{
             {"=PERCENTOF(K1:K2, K1:K4)", "F0.5"},
             {"=PERCENTOF(K1:K4, K1:K2)", "I2"},
             {"=PERCENTOF(K1, L1:L2)", "E#DIV/0!"},
             {"=PERCENTOF(B1:B3, K1:K4)", "!#N/A"},
             {"=PERCENTOF(K1:K4, I1:I3)", "E#NUM!"},
             {"=PERCENTOF(K1)", "!PERCENTOF requires 2 arguments"},
         }) {
        EXPECT_EQ(show(run(c.formula, cells)), c.expected) << c.formula;
        EXPECT_EQ(run_cross_sheet(c.formula, cells), c.expected) << c.formula << " (cross-sheet)";
    }
}

// The check works on the formula's text alone. It accepts either letter case, the _xlfn. prefix,
// repeated "=" and blanks around the name, but requires the exact name followed by a bracket. Only
// the outermost function counts, so a SUBTOTAL inside SUM is not nested in this sense.
TEST(Aggregate, NestedFormulaTest) {
    const struct {
        const char* text;
        bool nested;
    } cases[] = {
        {"=SUBTOTAL(9,A1:A3)", true},
        {"subtotal( 9 , A1:A2 )", true},
        {"= Aggregate\t(9, 4, A1)", true},
        {"_xlfn.AGGREGATE(9,4,A1:A3)", true},
        {"=_XLFN.AGGREGATE(9,4,A1:A3)", true},
        {"==SUBTOTAL(1,A1)", true},
        {"=SUBTOTAL", false},
        {"=SUM(SUBTOTAL(9,A1))", false},
        {"=SUBTOTALS(9,A1)", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(eval::is_nested_aggregate_formula(c.text), c.nested) << c.text;
}

TEST(Percentile, InterpolationRanksAndFailures) {
    auto show_p = [](std::vector<double> v, bool exclusive, double k) { return show(eval::percentile_value(std::move(v), exclusive, k)); };
    EXPECT_EQ(show_p({4, 1, 3, 2}, false, 0.5), "F2.5");
    EXPECT_EQ(show_p({4, 1, 3, 2}, false, 0.0), "I1");
    EXPECT_EQ(show_p({4, 1, 3, 2}, false, 1.0), "I4");
    // Here 0.2*5 is exactly place 1, so the value itself is returned as an integer, with no
    // interpolation.
    EXPECT_EQ(show_p({4, 1, 3, 2}, true, 0.2), "I1");
    EXPECT_EQ(show_p({5, 1, 4, 2, 3}, true, 0.25), "F1.5");
    EXPECT_EQ(show_p({5, 1, 4, 2, 3}, true, 0.1), "!PERCENTILE: k is out of range");
    EXPECT_EQ(show_p({1, 2}, false, 1.5), "!PERCENTILE: k is out of range");
    // An empty list and a NaN k share one message, whereas a numeric k outside the range, such as
    // 1.5, has its own.
    EXPECT_EQ(show_p({}, false, 0.5), "!PERCENTILE: no numeric values or invalid k");
    EXPECT_EQ(show_p({1, 2}, false, std::nan("")), "!PERCENTILE: no numeric values or invalid k");
}

}  // namespace
}  // namespace korvane::formula::testing
