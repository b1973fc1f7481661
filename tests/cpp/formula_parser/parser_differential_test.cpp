// The parser against the plain recursive-descent oracle of reference_parser.cpp, over shapes
// that stress its own fast paths (ASCII and wide texts, argument lists past the look-ahead,
// texts just around the length below which no shape check runs, the limits) and over seeded
// random formulas with mutated copies: the same trees (sheet-reference flags included), the same
// reference occurrences and "#REF!" prefixes, the same messages, through both entry points.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "formula/parser.hpp"
#include "reference_parser.hpp"
#include "tree_text.hpp"

namespace korvane::formula {
namespace {

using ast::FormulaExpr;

// Equality ignores has_sheet_ref; callers rely on it, so the flags are compared node by node.
bool same_flags(const FormulaExpr& a, const FormulaExpr& b) {
    // An explicit work list replaces recursion. Children are paired by index, so their counts must
    // be compared before any pair is added.
    std::vector<std::pair<const FormulaExpr*, const FormulaExpr*>> work{{&a, &b}};
    while (!work.empty()) {
        auto [x, y] = work.back();
        work.pop_back();
        if (x->has_sheet_ref != y->has_sheet_ref || x->children.size() != y->children.size()) return false;
        for (size_t i = 0; i < x->children.size(); ++i) work.emplace_back(&x->children[i], &y->children[i]);
    }
    return true;
}

// Compares one text; returns a description of the first difference, or "".
std::string difference(const std::string& text) {
    // The reference parser's result is the expected one, and both entry points are held against
    // it. The checks run from coarse to fine: outcome, message, tree, flags, then the reference
    // lists, so the text returned names the first level that differs.
    auto want = reference::parse_with_refs(text);
    auto got = parser::parse_with_refs(text);
    auto tree = parser::parse(text);
    // After this line all three results agree on success or failure, which makes reading their
    // errors or values below valid.
    if (want.has_value() != got.has_value() || want.has_value() != tree.has_value()) return "outcome differs";
    if (!want) {
        if (got.error() != want.error()) return "message: " + got.error().text() + " | want " + want.error().text();
        if (tree.error() != want.error()) return "parse() message: " + tree.error().text() + " | want " + want.error().text();
        return "";
    }
    if (!(got->expr == want->expr)) {
        return "tree: " + testing::tree_text(got->expr) + " | want " + testing::tree_text(want->expr);
    }
    if (!(*tree == want->expr)) return "parse() tree: " + testing::tree_text(*tree);
    // Flags are compared after the trees because equality passes over them. The reference lists
    // that follow come from parse_with_refs alone, as parse() returns just a tree.
    if (!same_flags(got->expr, want->expr) || !same_flags(*tree, want->expr)) return "sheet-reference flags";
    if (got->refs != want->refs) return "reference occurrences";
    if (got->ref_error_prefixes != want->ref_error_prefixes) return "#REF! prefixes";
    return "";
}

// The separator goes between items and not after the last: "A1" three times with "," gives
// "A1,A1,A1". An empty separator gives plain repetition, used below for nested calls.
std::string repeat_join(const std::string& item, size_t n, const std::string& sep) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += sep;
        s += item;
    }
    return s;
}

TEST(FormulaParserDifferential, ChosenShapes) {
    // Valid and refused texts are mixed freely, since the reference parser decides what is
    // expected. A new case needs just the text.
    std::vector<std::string> texts = {
        "VLOOKUP(A7, Data!$A$1:$B$100000, 2, FALSE)",
        "_xlfn.XLOOKUP(A7, Data!$A$1:$A$100000, Data!$B$1:$B$100000, -1, -1, 2)",
        "=$A$1+A4", "SUM(Edit!A3:A7)", " = Edit!C9+1 ", "SUM(A:C, 1:3, $B:$B, Sheet1!$2:$2)",
        "'It''s'!A1 & \"say \"\"hi\"\"\"", "'Ünïcødé €'!B2:C3*Résumé!A1", "\u3000=1\u00a0",
        "\"ü€\"&A1", "x\u00e9", "Sheet1!#REF!+'A b'!#ref!", "Sheet1!#N/A", "LOG10(100)+DEC2HEX(255)+A1(2)",
        "F.DIST(1,2,TRUE)", "_xlfn._xlws.SORT(A1:B9)", "_xlpm.x", "_xlfn.", "_xlfn.1", "LAMBDA(_xlpm.x,_xlpm.x+1)(3)",
        "{1,-2.5e-3;\"a\",#N/A;TRUE,false}", "{1,2;3}", "{1:2}", "f(,)", "f( )", "f(1,)", "f(,,1)", "f(\"(,)\",'a,b'!A1)",
        "f({1,2},g(1,2),3)", "-50%%", "1 %", "+-1", "2^3^2", "-2^2", "1e400", "123456789012345678901234567890", "3.",
        "0001", "A0", "XFE1048577", "A4294967296", "$A", "A$", "A$B", "1:99999999999", "A:", "\"abc", "'abc",
        "(1", "1)", ")", "", "=", "#", "#DIV/0!", "a.b$", "TRUE1", "x1.y", "A1 (2)", "A1 :B2", "A1: B2",
        // The range operator between computed or prefixed references, and texts around it.
        "SUM(A1:INDEX(A:A, COUNTA(A:A)))", "Sheet1!A1:Sheet1!B2", "INDEX(A:A,2):B4:C5", "A1 : index (A:A, 2)",
        "A1:Sheet1!1:2", "INDEX(A:A,1):A1#", "(A1):B2", "A1:(B2)", "IF(1,A1):SUM(1)", "A1:'x'!B2", "A1:'x'!",
        "-A1:OFFSET(A1,1,1)%", "A1:INDEX(1,1):B2", "1:2:INDEX(A:A,1)", "A:A:CHOOSE(1,B1)", "A1:B2:C3", "A1:LOG10(1)",
        "A1:B2_x", "A1:INDIRECT(\"B2\")", "A1:Sheet1!B2(1)", "INDEX(A:A,1):", "SUM(1):2", "A1:IF(1,2)",
        "'a b'!A1:'a b'!C3", "A1:\u00e9!B2",
        // Reference unions, and parentheses with commas that are none.
        "INDEX((A1:B2,D1:E2),1,2,2)", "AREAS(( A1 , (B2:C3,INDEX(A:A,2)) ))", "SUM((A1,2))", "(1,A1)", "(A1,)",
        "(A1,B1", "(A1:B2,Sheet1!C3:D4,A1:INDEX(A:A,3))", "((A1,B1),C1)",
        "COUNT((Data!#REF!,Data!A3))", "SUM(('a b'!#REF!, (A1,#REF!)))", "(#REF!,2)", "SUM(A1:#REF!)",
        "Data!A1:Data!#REF!", "A1 : #ref!+1",
        // References across a run of sheets, and texts around them.
        "SUM(Jan:Dec!B5)", "'Jan 2026:Dec 2026'!B5:C6", "Jan:Dec!A:A", "Jan:Dec!$1:2", "A:B!C1", "Jan:Dec!#REF!",
        "Jan:Dec!A1#", "Jan:Dec", "Jan:Dec!", "Jan:1!A1", "J\u00e4n:D\u00e9c!B5", "'It''s:x'!A1", "'a:'!A1",
        "Jan:Dec!A1:INDEX(A:A,2)", "A1:Jan:Dec!B2", "Jan:Dec!A1:Jan!B2", "_x:y!A1", "Jan :Dec!A1",
    };
    // Argument lists and arrays longer than the argument count's look-ahead.
    texts.push_back("SUM(" + repeat_join("A1", 1500, ",") + ")");
    // The commas inside the quoted items must not be counted as argument separators, even past the
    // look-ahead.
    texts.push_back("SUM(" + repeat_join("\"a,b\"", 900, ",") + ")");
    texts.push_back("{" + repeat_join("1", 1200, ",") + "}");
    // Sums of ones around the length below which the shape check is skipped, and past depth 256.
    for (size_t n : {63u, 64u, 65u, 66u, 257u, 258u}) texts.push_back(repeat_join("1", n, "+"));
    // Here n is the whole length, the minus sign included, so these texts are 126 to 129 bytes
    // long. The sums above have 2n - 1 bytes: 64 and 65 ones give 127 and 129.
    for (size_t n : {126u, 127u, 128u, 129u}) texts.push_back("-" + std::string(n - 1, '1'));
    // These two texts sit on either side of 256 levels of parentheses. The nested F calls after
    // them go to 257 levels with real call nodes.
    texts.push_back(std::string(256, '(') + "1" + std::string(256, ')'));
    texts.push_back(std::string(257, '(') + "1" + std::string(257, ')'));
    texts.push_back(repeat_join("F(", 257, "") + "1" + std::string(257, ')'));
    texts.push_back("SUM(" + repeat_join("A1", 100'001, ",") + ")");
    texts.push_back("SUM(" + repeat_join("1", 200'000, ",") + ")");
    // Some of these texts run to hundreds of thousands of characters, so a failure prints just the
    // first 200.
    for (const std::string& t : texts) EXPECT_EQ(difference(t), "") << t.substr(0, 200);
}

// Seeded random formulas over every node kind, a share of them mutated into refusals.
class Generator {
public:
    // A fixed seed makes a run repeatable with the same build. The standard leaves the
    // distributions' algorithms open, so another standard library may produce other formulas.
    explicit Generator(uint64_t seed) : rng_(seed) {}

    std::string formula() {
        // About three in ten formulas are mutated. The leading sign and the blanks are added
        // afterwards, so a mutation does not touch them.
        std::string f = expr(0);
        if (chance(0.3)) f = mutate(f);
        return pick<std::string>({"", "", "=", " =", "==", "\u3000"}) + f + pick<std::string>({"", "", " ", "\u00a0"});
    }

private:
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    // The distribution includes both ends, hence n - 1. n must be at least 1, as zero would wrap
    // round to the largest size_t.
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    template <class T>
    T pick(std::initializer_list<T> items) {
        // The whole list is built before one item is chosen, so random calls inside it use up
        // draws even when their item is not picked. Repeating an item raises its odds: blank()
        // gives an empty string half the time.
        return *(items.begin() + below(items.size()));
    }
    std::string blank() { return pick<std::string>({"", "", "", " ", "\t", "  "}); }
    std::string letters(size_t col) { return testing::letters(static_cast<uint32_t>(col)); }

    std::string corner() {
        // The values sit at the edges: 26 and 27 are Z and AA, 702 and 703 are ZZ and AAA, and
        // 16384 is the last column of a sheet, so 16385 is one too far.
        std::string col = letters(pick<size_t>({1, 2, 26, 27, 702, 703, 16384, 16385, 1 + below(20000)}));
        if (chance(0.3))
            for (char& c : col) c = static_cast<char>(c + 32);
        // The same idea for rows: zero, the last row 1048576 and the one after it, and both sides
        // of the largest 32-bit unsigned value.
        std::string row = std::to_string(pick<uint64_t>({0, 1, 2, 99, 1048576, 1048577, 4294967295u, 4294967296u,
                                                          1 + below(2'000'000)}));
        return (chance(0.3) ? "$" : "") + col + (chance(0.3) ? "$" : "") + row;
    }

    std::string ref() {
        std::string prefix;
        if (chance(0.35)) {
            prefix = pick<std::string>({"Sheet1", "Data", "'My Sheet'", "'It''s'", "'Ünïcødé €'", "Résumé", "_x",
                                        "'1abc'", "'a!b'", "x١"}) + "!";
        }
        // Out of 100 draws, 45 give a single cell, 35 a cell range, 10 a column range, 7 a row
        // range and 3 a #REF!. Ends are not ordered, and row ranges may hold 0 or a row past the
        // sheet's end.
        const size_t k = below(100);
        if (k < 45) return prefix + corner();
        if (k < 80) return prefix + corner() + blank() + ":" + blank() + corner();
        if (k < 90) return prefix + (chance(0.3) ? "$" : "") + letters(1 + below(800)) + ":" + letters(1 + below(800));
        if (k < 97) return prefix + std::to_string(below(1'100'000)) + ":" + (chance(0.3) ? "$" : "") + std::to_string(below(99));
        return prefix + "#REF!";
    }

    std::string number() {
        // Besides ordinary numbers there are values too large for a double, long runs of digits,
        // and an exponent without digits.
        return pick<std::string>({std::to_string(below(1000)), std::to_string(below(100000)) + "." + std::to_string(below(1000)),
                                  "1E+30", "2.5e-3", "1e5", "0.5", "123456789012345678901234567890", "1e400", "7", "3.",
                                  "12%", "1e", "0000000000000000000001", "999999999999999"});
    }

    // The contents include doubled quotes, a comma and an opening parenthesis, which must not be
    // taken for syntax inside a string.
    std::string text() { return "\"" + pick<std::string>({"", "abc", "say \"\"hi\"\"", "ü€", "a,b", "(", "#N/A"}) + "\""; }

    std::string array() {
        // Rows and columns are drawn once, so an array is rectangular unless a later mutation
        // breaks it.
        const size_t rows = 1 + below(3), cols = 1 + below(3);
        std::string s = "{";
        for (size_t r = 0; r < rows; ++r) {
            if (r) s += ";";
            for (size_t c = 0; c < cols; ++c) {
                if (c) s += ",";
                const size_t k = below(6);
                s += k == 0 ? number() : k == 1 ? "-" + number() : k == 2 ? text() : k == 3 ? "TRUE" : k == 4 ? "false" : "#N/A";
            }
        }
        return s + "}";
    }

    std::string expr(int depth) {
        const size_t k = below(100);
        // Past depth 4 just leaves are produced, which keeps formulas bounded. Above that, 30 in
        // 100 draws are leaves, 25 binary operations, 25 calls, 4 ranges, 4 parentheses, 6 signs
        // and 6 percents.
        if (depth > 4 || k < 30) {
            switch (below(7)) {
                case 0:
                case 1: return ref();
                case 2: return number();
                case 3: return text();
                case 4: return pick<std::string>({"#NULL!", "#DIV/0!", "#value!", "#REF!", "#NAME?", "#NUM!", "#N/A",
                                                  "#GETTING_DATA", "#SPILL!", "#CALC!", "#BAD"});
                case 5: return pick<std::string>({"TRUE", "false", "NOW", "pi", "é"});
                default: return array();
            }
        }
        if (k < 55) {
            return expr(depth + 1) + blank() +
                   pick<std::string>({"+", "-", "*", "/", "^", "&", "=", "<>", "<", "<=", ">", ">="}) + blank() +
                   expr(depth + 1);
        }
        if (k < 80) {
            if (chance(0.05)) return "LAMBDA(_xlpm.x, _xlpm.x+1)(" + expr(depth + 1) + ")";
            // Several names could also be read as cell references, such as LOG10, A1 and R2C3, so
            // the parser has to look past blanks for the parenthesis.
            std::string call = pick<std::string>({"SUM", "if", "VLOOKUP", "_xlfn.XLOOKUP", "_xlfn._xlws.SORT", "LOG10",
                                                  "DEC2HEX", "SUMX2MY2", "A1", "Average", "F.DIST", "_xlpm.x", "x1",
                                                  "R2C3", "TRUE"}) + blank() + "(";
            const size_t n = below(5);
            for (size_t i = 0; i < n; ++i) {
                if (i) call += ",";
                // One argument in ten is left empty, giving lists such as "f(,1)".
                call += blank() + (chance(0.9) ? expr(depth + 1) : "") + blank();
            }
            return call + ")";
        }
        if (k < 84) return range_side(depth) + blank() + ":" + blank() + range_side(depth);
        if (k < 88) return "(" + expr(depth + 1) + ")";
        if (k < 94) return pick<std::string>({"-", "+"}) + expr(depth + 1);
        return expr(depth + 1) + blank() + "%";
    }

    // A side of the range operator: mostly a reference or a call that can give one.
    std::string range_side(int depth) {
        // Five of the six choices begin with or contain a reference, but the last allows any
        // expression, so some ranges have sides that are not valid.
        switch (below(6)) {
            case 0: return ref();
            case 1: return pick<std::string>({"INDEX", "index", "OFFSET", "CHOOSE", "IF", "INDIRECT", "SUM"}) + blank() +
                           "(" + ref() + "," + blank() + expr(depth + 1) + ")";
            case 2: return "OFFSET(" + ref() + ",1,0" + (chance(0.5) ? ",2,2" : "") + ")";
            case 3: return "CHOOSE(" + expr(depth + 1) + "," + ref() + "," + ref() + ")";
            // This case chains ranges, as in A1:B2:C3. The depth does not limit range_side itself;
            // the chain ends because this branch is taken just one time in six.
            case 4: return range_side(depth + 1) + ":" + ref();
            default: return expr(depth + 1);
        }
    }

    std::string mutate(const std::string& s) {
        if (s.empty()) return s;
        // The position is a byte, not a character, so deleting or cutting here can split a UTF-8
        // sequence and give the parsers malformed text.
        const size_t i = below(s.size());
        const size_t k = below(10);
        // Four in ten mutations delete one byte, four in ten insert a character that matters to
        // the grammar, and the rest cut the text off, possibly down to nothing.
        if (k < 4) return s.substr(0, i) + s.substr(i + 1);
        static const std::string kInsert = "()!:$,;{}\"'#._%-+ A1";
        if (k < 8) return s.substr(0, i) + kInsert[below(kInsert.size())] + s.substr(i);
        return s.substr(0, i);
    }

    std::mt19937_64 rng_;
};

TEST(FormulaParserDifferential, RandomFormulas) {
    Generator gen(20261214);
    size_t refused = 0, differing = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string f = gen.formula();
        if (!parser::parse(f)) ++refused;
        const std::string d = difference(f);
        // The count goes up for each difference, but just the first ten are printed, so one broad
        // fault does not flood the log.
        if (!d.empty() && ++differing <= 10) ADD_FAILURE() << f << "\n  " << d;
    }
    EXPECT_EQ(differing, 0u);
    // The mix must exercise both outcomes broadly, or it proves little.
    EXPECT_GT(refused, 2000u);
    // With the line above, this keeps refusals between 10 and 60 percent of the 20,000 formulas. A
    // change to the generator's odds may move the share out of these bounds.
    EXPECT_LT(refused, 12000u);
}

}  // namespace
}  // namespace korvane::formula
