// Random formulas built from the evaluator's own constructs: every evaluation must leave the
// scope stack empty, and evaluating the same formula again (also after other formulas ran on
// the thread) must give the same outcome.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "eval_support.hpp"
#include "formula/eval/scopes.hpp"

namespace korvane::formula::eval {
namespace {

// Builds formula text by recursive descent, all choices drawn from one seeded engine. A seed
// repeats its formulas within one build, but the order in which the operands of + draw is
// unspecified in C++, so another compiler may produce different ones.
class FormulaGen {
public:
    explicit FormulaGen(uint32_t seed) : rng_(seed) {}

    // The result has no leading "=". Each nested call passes depth - 1, so recursion ends at a
    // leaf.
    std::string expr(int depth) {
        if (depth <= 0) return leaf();
        switch (pick(12)) {
            case 0:
            // Operands are not parenthesized, so precedence can regroup them: "1+2" and "3" joined
            // by "*" give 1+2*3.
            case 1: return expr(depth - 1) + op() + expr(depth - 1);
            case 2: return "-(" + expr(depth - 1) + ")";
            case 3: return "(" + expr(depth - 1) + ")";
            case 4: return "LET(x, " + expr(depth - 1) + ", y, " + expr(depth - 1) + ", " + expr(depth - 1) + ")";
            // Two parameters but one argument, or one and an empty second, so ISOMITTED(y) in the
            // body meets a y that was given no value.
            case 5: return "LAMBDA(x, y, " + expr(depth - 1) + ")(" + expr(depth - 1) + (pick(2) ? ", )" : ")");
            case 6: return "ISOMITTED(" + (pick(2) ? std::string("y") : expr(depth - 1)) + ")";
            case 7: return "SEQUENCE(" + std::to_string(1 + pick(3)) + (pick(2) ? ", " + std::to_string(1 + pick(3)) : "") + ")";
            case 8: return "SUM(" + expr(depth - 1) + ", " + range() + ")";
            case 9: return "COUNTIF(" + range() + ", " + criterion() + ")";
            case 10: return "MAP(SEQUENCE(" + std::to_string(1 + pick(3)) + "), LAMBDA(x, " + expr(depth - 1) + "))";
            default: return "DEVSQ(" + range() + ", " + expr(depth - 1) + ")";
        }
    }

private:
    // The distribution includes both ends, hence n - 1; n must be at least 1. Callers pass table
    // lengths as literals, so a changed table needs its count changed too.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    std::string op() {
        static const char* ops[] = {"+", "-", "*", "/", "&", "=", "<>", "<", "<=", ">", ">="};
        return ops[pick(11)];
    }
    std::string range() {
        static const char* ranges[] = {"A1:B3", "B3:A1", "A1:A1", "C1:C2", "A2:C3"};
        return ranges[pick(5)];
    }
    std::string criterion() {
        static const char* crits[] = {"\">1\"", "\"<>\"", "\"a*\"", "\"?\"", "2", "\"x\"", "\"<>2\"", "\"~*\""};
        return crits[pick(8)];
    }
    std::string leaf() {
        // x and y can land outside any LET or LAMBDA that binds them, and D9 is a cell the test
        // leaves unset.
        static const char* leaves[] = {"1", "2.5", "0", "\"x\"", "\"3\"", "TRUE", "FALSE", "A1", "B2", "C3", "D9",
                                       "x", "y", "FOO", "A1:B2", "RTD(1)", "1/0", "\"\""};
        return leaves[pick(18)];
    }
    std::mt19937 rng_;
};

TEST(RandomFormulas, ScopesUnwindAndResultsRepeat) {
    const CellMap cells = testing::make_cells({{"A1", Variant::integer(2)}, {"A2", Variant::str("ab")},
                                               {"B1", Variant::boolean(true)}, {"B2", Variant::float_(0.5)},
                                               {"B3", Variant::error(types::ExcelError::NA)},
                                               {"C1", Variant::array({Variant::integer(1), Variant::integer(2)})}});
    FormulaGen gen(12345);
    std::vector<std::string> formulas;
    std::vector<std::string> first;
    for (int i = 0; i < 3000; ++i) {
        // Depth cycles through 1 to 4.
        std::string f = "=" + gen.expr(1 + i % 4);
        formulas.push_back(f);
        first.push_back(testing::render(testing::run(f, cells)));
        // Asserting after each run stops at the very formula that left a binding behind.
        ASSERT_EQ(binding_depth(), 0u) << f;
    }
    for (size_t i = 0; i < formulas.size(); ++i) EXPECT_EQ(testing::render(testing::run(formulas[i], cells)), first[i]) << formulas[i];
    int values = 0;
    // Only a leading "!" marks a failure; an error value rendered as "Error:#VALUE!" counts as a
    // value.
    for (const auto& r : first) values += r[0] != '!';
    // The mix must reach both outcomes, or the walk above checks little.
    int parse_failures = 0;
    for (const auto& r : first) parse_failures += r.rfind("!parse:", 0) == 0;
    EXPECT_EQ(parse_failures, 0);
    EXPECT_GT(values, 300);
    // Fewer than 2900 values means at least 101 of the 3000 formulas failed, none of them in
    // parsing.
    EXPECT_LT(values, 2900);
}

}  // namespace
}  // namespace korvane::formula::eval
