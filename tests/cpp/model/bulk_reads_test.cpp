// Reading ranges in runs (CellSource::visit_runs) against reading them cell by cell: over
// random blocks of mixed content (numbers, texts, Booleans, stored Empty cells, errors, holes)
// held in each kind of source, the runs hand over exactly the cells visit_block visits, and
// the range functions give the same results, to the last bit, whichever source holds the cells
// and however the cells are cut into runs, and the same as workbook recalculation gives.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "formula/eval/cells.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/parser.hpp"
#include "formula/workbook/workbook.hpp"
#include "model/cell_store.hpp"
#include "types/a1.hpp"

namespace korvane::model {
namespace {

using formula::eval::CellBlock;
using formula::eval::CellMap;
using formula::eval::CellMapSource;
using formula::eval::CellRun;
using formula::eval::CellSource;
using formula::eval::CellVisitor;
using formula::eval::DenseBlockSource;
using formula::eval::RunVisitor;
using types::CellContent;
using types::ExcelError;
using types::Variant;

// A grid of rows x cols cells anchored at (top, left); a hole is a cell that holds nothing, a
// stored Empty a cell stored without a value (dense blocks hold both as Empty).
struct Grid {
    uint32_t top, left, rows, cols;
    std::vector<Variant> values;
    std::vector<uint8_t> stored;
};

// Without holes, nothing is missing and nothing is Empty (dense blocks then hand over whole
// columns unscanned).
Grid random_grid(std::mt19937_64& rng, uint32_t top, uint32_t left, uint32_t rows, uint32_t cols, bool with_errors,
                 bool with_holes = true) {
    static const char* const kTexts[] = {"apple", "Apricot", "banana", "APPLE", "12", "", "ap", "kiwi"};
    Grid g{top, left, rows, cols, {}, {}};
    std::uniform_int_distribution<int> kind(0, 99);
    for (uint64_t i = 0; i < uint64_t(rows) * cols; ++i) {
        const int k = with_holes ? kind(rng) : 16 + kind(rng) % 84;
        Variant v;
        uint8_t stored = 1;
        if (k < 12) stored = 0;  // a hole
        else if (k < 16) v = Variant();  // a stored Empty
        else if (k < 42) v = Variant::integer(int64_t(rng() % 2001) - 1000);
        else if (k < 70) v = Variant::float_(double(int64_t(rng() % 2000001) - 1000000) / 1000.0);
        else if (k < 72) v = Variant::float_(-0.0);
        else if (k < 86) v = Variant::str(kTexts[rng() % 8]);
        else if (k < 92) v = Variant::boolean(rng() % 2 == 0);
        else if (k < 95) v = Variant::date(int64_t(rng() % 50000));
        else if (with_errors && k < 96) v = Variant::error(rng() % 2 ? ExcelError::NA : ExcelError::DivZero);
        else v = Variant::integer(int64_t(rng() % 7));
        g.values.push_back(std::move(v));
        g.stored.push_back(stored);
    }
    return g;
}

DenseBlockSource dense_of(const Grid& g) {
    std::vector<Variant> values;
    for (size_t i = 0; i < g.values.size(); ++i) values.push_back(g.stored[i] ? g.values[i] : Variant());
    return DenseBlockSource(g.top, g.left, g.rows, g.cols, std::move(values));
}

template <class Put>
void each_stored(const Grid& g, Put put) {
    for (uint32_t r = 0; r < g.rows; ++r)
        for (uint32_t c = 0; c < g.cols; ++c)
            if (g.stored[size_t(r) * g.cols + c]) put(g.top + r, g.left + c, g.values[size_t(r) * g.cols + c]);
}

CellStore store_of(const Grid& g) {
    CellStore store;
    each_stored(g, [&](uint32_t r, uint32_t c, const Variant& v) { store.set(r, c, CellContent(v)); });
    return store;
}

CellMap map_of(const Grid& g) {
    CellMap map;
    each_stored(g, [&](uint32_t r, uint32_t c, const Variant& v) { map[types::CellCoord{r, c}] = CellContent(v); });
    return map;
}

// The per-cell reading: every coordinate probed through value_at (the base class's
// visit_block), the runs gathered from it (the base class's visit_runs).
class ProbingSource final : public CellSource {
public:
    explicit ProbingSource(const CellSource& inner) : inner_(inner) {}
    const Variant* value_at(uint32_t row, uint32_t col) const override { return inner_.value_at(row, col); }
    const std::string* formula_at(uint32_t row, uint32_t col) const override { return inner_.formula_at(row, col); }
    size_t stored_count() const override { return inner_.stored_count(); }

private:
    const CellSource& inner_;
};

// The inner source's cells, each handed over as a run of its own.
class SingleCellRuns final : public CellSource {
public:
    explicit SingleCellRuns(const CellSource& inner) : inner_(inner) {}
    const Variant* value_at(uint32_t row, uint32_t col) const override { return inner_.value_at(row, col); }
    const std::string* formula_at(uint32_t row, uint32_t col) const override { return inner_.formula_at(row, col); }
    size_t stored_count() const override { return inner_.stored_count(); }
    bool visit_block(const CellBlock& block, CellVisitor visit) const override { return inner_.visit_block(block, visit); }
    uint32_t last_stored_row(uint32_t top, uint32_t bottom) const override { return inner_.last_stored_row(top, bottom); }
    bool visit_runs(const CellBlock& block, RunVisitor visit) const override {
        return inner_.visit_block(block, [&](uint32_t r, uint32_t c, const Variant& v) {
            CellRun run;
            run.row = r;
            run.col = c;
            run.count = 1;
            run.first = &v;
            return visit(run);
        });
    }

private:
    const CellSource& inner_;
};

using Visit = std::tuple<uint32_t, uint32_t, const Variant*>;

std::vector<Visit> cells_of(const CellSource& s, const CellBlock& b, size_t stop_after = SIZE_MAX, bool* completed = nullptr) {
    std::vector<Visit> out;
    const bool done = s.visit_block(b, [&](uint32_t r, uint32_t c, const Variant& v) {
        out.emplace_back(r, c, &v);
        return out.size() < stop_after;
    });
    if (completed) *completed = done;
    return out;
}

uint64_t bits_of(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// The runs' cells with the positions their run implies; every run non-empty, and the packed
// numbers a run hands over are its values. `packed_runs` counts the runs that hand them over.
std::vector<Visit> runs_of(const CellSource& s, const CellBlock& b, size_t stop_after = SIZE_MAX, bool* completed = nullptr,
                           size_t* packed_runs = nullptr) {
    std::vector<Visit> out;
    const bool done = s.visit_runs(b, [&](const CellRun& run) {
        EXPECT_GT(run.count, 0u);
        if (run.numbers) {
            if (packed_runs) ++*packed_runs;
            for (uint32_t i = 0; i < run.count; ++i) {
                EXPECT_TRUE(run[i].is_integer() || run[i].is_float()) << run[i].debug();
                EXPECT_EQ(bits_of(run.numbers[i]), bits_of(run[i].number_unchecked())) << run[i].debug();
            }
        }
        uint64_t r = run.row, c = run.col;
        for (uint32_t i = 0; i < run.count; ++i) {
            out.emplace_back(uint32_t(r), uint32_t(c), &run[i]);
            if (out.size() == stop_after) return false;
            if (c == b.right) {
                ++r;
                c = b.left;
            } else {
                ++c;
            }
        }
        return true;
    });
    if (completed) *completed = done;
    return out;
}

// Blocks over and around a grid: whole, single columns and rows, the grid's exact width,
// partial, reaching past its edges, outside it.
std::vector<CellBlock> blocks_around(const Grid& g, std::mt19937_64& rng) {
    const uint32_t bottom = g.top + g.rows - 1, right = g.left + g.cols - 1;
    std::vector<CellBlock> out = {
        {g.top, g.left, bottom, right},
        {g.top, g.left + 1, bottom, g.left + 1},
        {1, g.left, bottom + 40, g.left},
        {g.top + 3, g.left, g.top + 3, right},
        {g.top + 2, g.left, bottom - 1, right},
        {1, 1, bottom + 5, right + 5},
        {bottom + 1, 1, bottom + 90, right},
        {g.top + 30, g.left + 30, g.top + 34, g.left + 34},
    };
    for (int i = 0; i < 12; ++i) {
        auto pick = [&](uint32_t lo, uint32_t hi) { return lo + uint32_t(rng() % (hi - lo + 1)); };
        out.push_back(CellBlock::spanning(pick(1, bottom + 3), pick(1, right + 3), pick(1, bottom + 3), pick(1, right + 3)));
    }
    return out;
}

// Everything of a result that may differ: the kind, the bits of a number, the text.
std::string exact(const Result<Variant>& r) {
    if (!r) return "failure: " + r.error().text();
    std::string out = r->debug();
    if (r->is_float()) out += " bits " + std::to_string(bits_of(r->as_float()));
    return out;
}

TEST(BulkReads, RunsHandOverTheCellsOfVisitBlockInEverySource) {
    std::mt19937_64 rng(20261215);
    for (int trial = 0; trial < 9; ++trial) {
        const uint32_t top = trial % 2 ? 1 : 30, left = trial % 3 ? 1 : 7;
        Grid g = random_grid(rng, top, left, 70 + trial * 9, 1 + trial * 8, true, trial % 3 != 2);
        // In every other trial the first column holds numbers alone, which a dense block also
        // keeps packed.
        if (trial % 2 == 0) {
            for (uint32_t r = 0; r < g.rows; ++r) {
                const size_t at = size_t(r) * g.cols;
                g.values[at] = r % 3 ? Variant::float_(r * 0.25 - 7) : Variant::integer(int64_t(r) - 40);
                g.stored[at] = 1;
            }
            const DenseBlockSource packed = dense_of(g);
            size_t packed_runs = 0;
            const CellBlock column{g.top, g.left, g.top + g.rows - 1, g.left};
            EXPECT_EQ(runs_of(packed, column, SIZE_MAX, nullptr, &packed_runs), cells_of(packed, column));
            EXPECT_GT(packed_runs, 0u) << "trial " << trial;
        }
        const DenseBlockSource dense = dense_of(g);
        const CellStore store = store_of(g);
        const CellMap map = map_of(g);
        const CellMapSource mapped(map);
        const ProbingSource probing(store);
        const std::vector<std::pair<const char*, const CellSource*>> sources = {
            {"dense", &dense}, {"store", &store}, {"map", &mapped}, {"probing", &probing}};
        for (const CellBlock& b : blocks_around(g, rng)) {
            for (const auto& [name, source] : sources) {
                SCOPED_TRACE(std::string(name) + " trial " + std::to_string(trial) + " block " + std::to_string(b.top) + "," +
                             std::to_string(b.left) + ":" + std::to_string(b.bottom) + "," + std::to_string(b.right));
                const std::vector<Visit> cells = cells_of(*source, b);
                EXPECT_EQ(runs_of(*source, b), cells);
                // A visitor that stops ends the walk there, in both forms.
                if (cells.size() > 2) {
                    bool cells_done = true, runs_done = true;
                    const size_t stop = 1 + rng() % (cells.size() - 1);
                    auto a = cells_of(*source, b, stop, &cells_done);
                    auto r = runs_of(*source, b, stop, &runs_done);
                    EXPECT_EQ(a, r);
                    EXPECT_FALSE(cells_done);
                    EXPECT_FALSE(runs_done);
                }
            }
        }
    }
}

// The range functions whose readers go through runs, with several range shapes each.
const char* const kFormulas[] = {
    "=SUM(A1:A{B})",
    "=SUM(A1:{R}{B})",
    "=SUM(B3:C{B}, 4, A2:A9)",
    "=COUNT(A1:{R}{B})",
    "=COUNTA(B1:{R}{B})",
    "=COUNTBLANK(A1:{R}{B})",
    "=AVERAGE(A1:{R}{B})",
    "=MAX(B1:{R}{B})",
    "=VAR.S(A1:{R}{B})",
    "=STDEV.S(A2:B{B})",
    "=MEDIAN(A1:{R}{B})",
    "=MEDIAN(C1:C{B}, 3, A1:A{B})",
    "=LARGE(A1:{R}{B}, 3)",
    "=LARGE(A1:B{B}, 40)",
    "=SMALL(B1:{R}{B}, 2)",
    "=PERCENTILE.EXC(A1:{R}{B}, 0.4)",
    "=CORREL(A1:A{B}, B1:B{B})",
    "=CORREL(A1:B{B}, C1:D{B})",
    "=SUMPRODUCT(A1:A{B}, C1:C{B})",
    "=SUMPRODUCT(A1:B{B}, C1:D{B})",
    "=SUMIFS(A1:A{B}, B1:B{B}, \">0\", C1:C{B}, \"apple\")",
    "=SUMIFS(A1:B{B}, C1:D{B}, \"<>apple\")",
    "=COUNTIFS(A1:A{B}, \">=10\", B1:B{B}, \"<>0\")",
    "=AVERAGEIFS(A1:A{B}, B1:B{B}, \"ap*\")",
    "=COUNTIFS(A1:{R}{B}, \"*E\", B1:{R}{B}, \"<>*p*\")",
    "=AVERAGEIFS(B1:B{B}, A1:A{B}, \">-500\", C1:C{B}, \"<500\")",
    "=SUMIF(A1:A{B}, \"<100\", B1:B{B})",
    "=MAXIFS(A1:A{B}, B1:B{B}, \">0\")",
};

std::string formula_for(const char* pattern, const Grid& g) {
    std::string f = pattern;
    const std::string bottom = std::to_string(g.top + g.rows - 1), right = types::col_letters(g.left + g.cols - 1);
    for (size_t at; (at = f.find("{B}")) != std::string::npos;) f.replace(at, 3, bottom);
    for (size_t at; (at = f.find("{R}")) != std::string::npos;) f.replace(at, 3, right);
    return f;
}

TEST(BulkReads, RangeFunctionsAgreeOverEverySourceAndRecalculation) {
    std::mt19937_64 rng(7);
    for (int trial = 0; trial < 8; ++trial) {
        // Several tiles of the store; errors in some trials only (an error decides most results).
        const uint32_t top = trial < 4 ? 1 : 2;
        const Grid g = random_grid(rng, top, 1, 45 + trial * 11, 4 + trial % 3 * 15, trial % 4 == 3, trial % 4 != 1);
        const DenseBlockSource dense = dense_of(g);
        const CellStore store = store_of(g);
        const CellMap map = map_of(g);
        const CellMapSource mapped(map);
        const ProbingSource probing(store);
        const SingleCellRuns single_dense(dense), single_store(store);
        const std::vector<std::pair<const char*, const CellSource*>> sources = {
            {"dense", &dense},        {"store", &store},           {"map", &mapped},
            {"dense, one cell a run", &single_dense}, {"store, one cell a run", &single_store}};
        // The same cells as one sheet of a workbook, the formulas on another.
        CellMap data = map_of(g), calc;
        uint32_t row = 1;
        for (const char* pattern : kFormulas) {
            std::string text = formula_for(pattern, g);
            for (size_t at = 0; (at = text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ", at)) != std::string::npos;) {
                // Qualify each reference (a column letter followed by a row number).
                size_t end = at;
                while (end < text.size() && std::isupper(static_cast<unsigned char>(text[end]))) ++end;
                const bool reference = end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) &&
                                       (at == 0 || text[at - 1] != ':');
                if (reference) {
                    text.insert(at, "Data!");
                    end += 5;
                }
                at = end;
            }
            calc[types::CellCoord{row++, 1}] = CellContent(Variant(), text);
        }
        formula::workbook::WorkbookCells book = {{"Data", &data}, {"Calc", &calc}};
        auto recalculated = formula::workbook::recalculate(book, {}, {}, {}, nullptr, true);
        ASSERT_TRUE(recalculated) << recalculated.error();

        row = 1;
        for (const char* pattern : kFormulas) {
            const std::string text = formula_for(pattern, g);
            SCOPED_TRACE(text + " trial " + std::to_string(trial));
            auto tree = formula::parser::parse(text);
            ASSERT_TRUE(tree) << tree.error();
            const std::string expected = exact(formula::eval::evaluate(*tree, probing));
            for (const auto& [name, source] : sources) EXPECT_EQ(exact(formula::eval::evaluate(*tree, *source)), expected) << name;
            const Variant& stored = calc.at(types::CellCoord{row++, 1}).value;
            if (expected.rfind("failure", 0) != 0) {
                EXPECT_EQ(exact(stored), expected) << "recalculated";
            }
        }
    }
}

// Each range of the formula read through OFFSET instead ("A1:B9" becomes "OFFSET(A1,0,0,9,2)"):
// the functions then take their list paths (collected values) in place of the range folds.
std::string through_offset(const std::string& text) {
    static const std::regex kRange("([A-Z]+)([0-9]+):([A-Z]+)([0-9]+)");
    std::string out;
    auto col_number = [](const std::string& letters) {
        uint32_t n = 0;
        for (char ch : letters) n = n * 26 + uint32_t(ch - 'A' + 1);
        return n;
    };
    std::sregex_iterator it(text.begin(), text.end(), kRange), end;
    size_t at = 0;
    for (; it != end; ++it) {
        const std::smatch& m = *it;
        const uint32_t rows = uint32_t(std::stoul(m[4].str()) - std::stoul(m[2].str()) + 1);
        const uint32_t cols = col_number(m[3].str()) - col_number(m[1].str()) + 1;
        out += text.substr(at, size_t(m.position(0)) - at);
        out += "OFFSET(" + m[1].str() + m[2].str() + ",0,0," + std::to_string(rows) + "," + std::to_string(cols) + ")";
        at = size_t(m.position(0) + m.length(0));
    }
    return out + text.substr(at);
}

// The range folds (sums and counts straight from runs, the variance read twice, the paired
// and banded reads, LARGE and SMALL without a list, the criteria over plain ranges) against the list paths the same formulas
// take when their ranges come through OFFSET: the same result to the last bit, over mixed
// blocks with holes, stored Empty cells and errors, from a dense block and from the store.
TEST(BulkReads, RangeFoldsAgreeWithTheListPaths) {
    const char* const folds[] = {
        "=SUM(A1:{R}{B})",
        "=SUM(B1:B{B})",
        "=AVERAGE(A1:{R}{B})",
        "=AVERAGE(C1:C{B})",
        "=AVERAGE(B2:C{B}, 4, A1:A9)",
        "=VAR.S(A1:{R}{B})",
        "=VAR.P(A1:A{B}, C1:C{B})",
        "=STDEV.S(A2:B{B})",
        "=CORREL(A1:A{B}, B1:B{B})",
        "=CORREL(A1:B{B}, C1:D{B})",
        "=COVARIANCE.S(A1:A{B}, C2:C{B})",
        "=SUMPRODUCT(A1:A{B}, C1:C{B})",
        "=SUMPRODUCT(A1:B{B}, C1:D{B}, B1:C{B})",
        "=LARGE(A1:{R}{B}, 3)",
        "=SMALL(B1:{R}{B}, 2)",
        "=SMALL(A1:{R}{B}, 1)",
        "=LARGE(A1:B{B}, 40)",
        "=SUMIFS(A1:A{B}, B1:B{B}, \">0\", C1:C{B}, \"apple\")",
        "=SUMIFS(A1:B{B}, C1:D{B}, \"<>apple\")",
        "=COUNTIFS(A1:A{B}, \">=10\", B1:B{B}, \"<>0\")",
        "=COUNTIFS(A1:{R}{B}, \"*E\", B1:{R}{B}, \"<>*p*\")",
        "=AVERAGEIFS(B1:B{B}, A1:A{B}, \">-500\", C1:C{B}, \"<500\")",
        "=AVERAGEIFS(A1:A{B}, B1:B{B}, \"ap*\")",
        "=MAXIFS(A1:A{B}, B1:B{B}, \">0\")",
        "=SUMIFS(C1:C{B}, A1:A{B}, \"<=500\", B1:B{B}, \"<>kiwi\")",
        "=COUNTIFS(C1:C{B}, \"<0\", A1:A{B}, \"banana\")",
        // Text criteria shorter, longer and as long as the texts, in other letter cases.
        "=COUNTIFS(A1:{R}{B}, \"APRICOT\")",
        "=SUMIFS(A1:A{B}, C1:C{B}, \"<>Apple\")",
        "=COUNTIFS(B1:{R}{B}, \"a\")",
        "=COUNTIFS(B1:{R}{B}, \"\")",
        "=AVERAGEIFS(A1:A{B}, B1:B{B}, \"apple pie with cream\")",
    };
    std::mt19937_64 rng(11);
    for (int trial = 0; trial < 10; ++trial) {
        // The last two blocks are thousands of rows long: the criteria functions read them a few
        // thousand positions at a time.
        const Grid g = trial < 8 ? random_grid(rng, 1, 1, 40 + trial * 13, 4 + trial % 3 * 5, trial % 4 == 3, trial % 4 != 1)
                                 : random_grid(rng, 1, 1, 6000, trial == 8 ? 4 : 7, trial == 9);
        const DenseBlockSource dense = dense_of(g);
        const CellStore store = store_of(g);
        for (const char* pattern : folds) {
            const std::string text = formula_for(pattern, g), listed = through_offset(text);
            SCOPED_TRACE(text + " against " + listed + ", trial " + std::to_string(trial));
            auto tree = formula::parser::parse(text);
            auto list_tree = formula::parser::parse(listed);
            ASSERT_TRUE(tree && list_tree);
            for (const CellSource* source : {static_cast<const CellSource*>(&dense), static_cast<const CellSource*>(&store)})
                EXPECT_EQ(exact(formula::eval::evaluate(*tree, *source)), exact(formula::eval::evaluate(*list_tree, *source)));
        }
    }
}

// SUM and AVERAGE add their first 1024 numbers one after another and the rest in four lanes,
// whatever holds the numbers: 1E+16 followed by ones loses every one in a running sum (1E+16 + 1
// rounds back to 1E+16), as it does over the first 1024 numbers; past them the three lanes that
// do not hold 1E+16 keep theirs. The same sum comes from a packed column, from a column read
// cell by cell (a text at its foot), from the store, from a map, one cell a run, and from the
// same numbers read as a list (OFFSET) or as direct arguments.
TEST(BulkReads, LongSumsAddInTheSameOrderWhateverHoldsTheNumbers) {
    Grid g{1, 1, 2049, 1, {}, {}};
    g.values.push_back(Variant::float_(1e16));
    for (int i = 1; i < 2048; ++i) g.values.push_back(Variant::integer(1));
    g.values.push_back(Variant::str("total"));
    g.stored.assign(g.values.size(), 1);
    Grid plain = g;  // the same numbers without the text: a packed column
    plain.rows = 2048;
    plain.values.pop_back();
    plain.stored.pop_back();
    const DenseBlockSource packed = dense_of(plain), dense = dense_of(g);
    const CellStore store = store_of(g);
    const CellMap map = map_of(g);
    const CellMapSource mapped(map);
    const SingleCellRuns single(store);
    struct Case {
        const char* formula;
        const char* expected;
    };
    const Case cases[] = {
        {"=SUM(A1:A2048)", "Integer(10000000000000768)"},
        {"=SUM(A1:A2049)", "Integer(10000000000000768)"},
        {"=SUM(OFFSET(A1,0,0,2048,1))", "Integer(10000000000000768)"},
        {"=SUM(A1:A1024)", "Integer(10000000000000000)"},  // in order: every one lost
        {"=SUM(A1:A1025)", "Integer(10000000000000000)"},  // the 1025th is lost in the first lane
        {"=SUM(A1:A1028)", "Integer(10000000000000002)"},  // (1E+16 + 1) + (1 + 1): one lost
        {"=AVERAGE(A1:A2048)", "Float(4882812500000.375)"},
        {"=AVERAGE(OFFSET(A1,0,0,1024,1), A1025:A2048)", "Float(4882812500000.375)"},
        {"=SUM(A2:A2048)", "Integer(2047)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        auto tree = formula::parser::parse(c.formula);
        ASSERT_TRUE(tree) << tree.error();
        for (const CellSource* source : std::initializer_list<const CellSource*>{&packed, &dense, &store, &mapped, &single})
            EXPECT_EQ(formula::eval::evaluate(*tree, *source)->debug(), c.expected);
    }
}

}  // namespace
}  // namespace korvane::model
