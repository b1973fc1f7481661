/*
 * Checks the formula tree as a value: when two trees are equal, that copies are independent, and
 * that copying, comparing and destroying work at depths that would overflow the native stack.
 * Trees come from the parser or are built node by node with the make_ functions. Nodes own their
 * children and an optional sheet qualifier, and carry a flag telling whether a sheet reference
 * lies at or below them. Equality ignores that flag, and direct edits leave it stale until it is
 * refreshed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "formula/parser.hpp"
#include "tree_text.hpp"

namespace korvane::formula {
namespace {

using ast::FormulaExpr;

FormulaExpr parsed(const char* text) {
    auto r = parser::parse(text);
    // A refused formula ends the test with the parser's message instead of reading a result that
    // is not there.
    if (!r) throw std::runtime_error(r.error());
    return std::move(*r);
}

TEST(FormulaTree, EqualityIsStructuralOverEveryField) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Equality works on the parsed tree, not the text. Function names are upper-cased, a blank
    // argument equals an omitted one, and parentheses leave no trace. TRUE is a literal while
    // true() is a call, so these two differ.
    const Case cases[] = {
        {"=A1", "=a1", true},
        {"=A1", "=$A$1", false},
        {"=A1", "=A$1", false},
        {"Sheet2!A1", "'Sheet2'!A1", false},  // raw and end differ, the sheet is the same
        {"Sheet2!A1", "sheet2!A1", false},    // raw and name are compared bytewise
        {"A1:B2", "B2:A1", false},
        {"sum(1, ,2)", "SUM(1,,2)", true},
        {"F(1)", "F(1,)", false},
        {"NOW", "NOW()", true},
        {"1+2", "1-2", false},
        {"1+2", "(1)+(2)", true},
        {"\"a\"", "\"A\"", false},
        {"TRUE", "true()", false},
        {"LAMBDA(x,x)(1)", "LAMBDA(x,x)(2)", false},
        {"-1", "1", false},
        // The same reference at another position has other qualifier positions.
        {"Data!A1", " Data!A1", true},    // leading blanks are trimmed before positions count
        {"1+Data!A1", "1+ Data!A1", false},
    };
    for (const auto& c : cases) {
        FormulaExpr a = parsed(c.a), b = parsed(c.b);
        // Both directions are checked so that a field compared on one side alone would show up.
        EXPECT_EQ(a == b, c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(b == a, c.equal) << c.b << " vs " << c.a;
    }
}

TEST(FormulaTree, NotANumberIsUnequalToItself) {
    FormulaExpr n = FormulaExpr::make_number(std::numeric_limits<double>::quiet_NaN());
    // A shortcut that calls a node equal to itself by address would fail here.
    EXPECT_FALSE(n == n);
    FormulaExpr wrapped = FormulaExpr::make_neg(n);
    EXPECT_FALSE(wrapped == wrapped.clone());
}

TEST(FormulaTree, CopySharesNothing) {
    FormulaExpr a = parsed("SUM('My Sheet'!A1:B2, \"text\", LAMBDA(x, x)(3))");
    FormulaExpr b = a.clone();
    EXPECT_TRUE(a == b);
    EXPECT_EQ(testing::tree_text(a), testing::tree_text(b));
    ASSERT_TRUE(b.children[0].sheet);
    // The qualifier is held by pointer, so the copy needs one of its own; otherwise the rename
    // below would reach the original too.
    EXPECT_NE(a.children[0].sheet.get(), b.children[0].sheet.get());
    b.children[0].sheet->name = "Other";
    b.children[1].text = "changed";
    EXPECT_EQ(a.children[0].sheet->name, "My Sheet");
    EXPECT_EQ(a.children[1].text, "text");
    EXPECT_FALSE(a == b);

    FormulaExpr c;
    c = a;
    EXPECT_TRUE(c == a);
    c = std::move(b);
    EXPECT_FALSE(c == a);
}

TEST(FormulaTree, VeryDeepTreesCopyCompareAndDestroyWithoutRecursion) {
    // Far deeper than any native stack could follow recursively.
    FormulaExpr chain = FormulaExpr::make_number(1);
    // Each step puts the old chain in child 0, giving a tree 400,000 levels deep. The one sheet
    // reference enters halfway, so its flag has to climb 200,000 levels to the root.
    for (int i = 0; i < 400'000; ++i) {
        chain = FormulaExpr::make_binary(ast::BinaryOp::Add, std::move(chain),
                                         i == 200'000 ? FormulaExpr::make_cell_ref(ast::SheetQualifier{"S", "S", 0, 1, std::nullopt}, {1, 1})
                                                      : FormulaExpr::make_number(1));
    }
    EXPECT_TRUE(chain.has_sheet_ref);
    FormulaExpr copy = chain;
    EXPECT_TRUE(copy == chain);
    // Change the deepest leaf of the copy.
    FormulaExpr* p = &copy;
    while (!p->children.empty()) p = &p->children[0];
    // The walk along child 0 ends at the number that started the chain, so equality must reach the
    // very bottom to notice the change.
    p->number = 2;
    EXPECT_FALSE(copy == chain);

    FormulaExpr nested = FormulaExpr::make_number(1);
    for (int i = 0; i < 400'000; ++i) nested = FormulaExpr::make_neg(std::move(nested));
    size_t counter = 0;
    EXPECT_EQ(parser::validate_expr_shape(nested, 0, counter).error(), "Formula AST exceeds the maximum depth of 256");
    ast::refresh_sheet_ref_flags(nested);
    EXPECT_FALSE(nested.has_sheet_ref);
}

TEST(FormulaTree, SheetFlagIsRecomputedAfterEditsAndIgnoredByEquality) {
    FormulaExpr a = parsed("1+SUM(A1)");
    FormulaExpr b = a.clone();
    EXPECT_FALSE(b.has_sheet_ref);
    b.children[1].children[0].sheet = std::make_unique<ast::SheetQualifier>(ast::SheetQualifier{"X", "X", 6, 7, std::nullopt});
    ast::refresh_sheet_ref_flags(b);
    EXPECT_TRUE(b.has_sheet_ref);
    EXPECT_TRUE(b.children[1].has_sheet_ref);
    // No refresh follows, so the flags in b stay set while its tree again matches a, which shows
    // that equality ignores them on inner nodes as well.
    b.children[1].children[0].sheet.reset();
    a.has_sheet_ref = true;  // the flag takes no part in equality
    EXPECT_TRUE(a == b);
}

}  // namespace
}  // namespace korvane::formula
