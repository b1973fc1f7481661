#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formula/parser.hpp"
#include "tree_text.hpp"

namespace korvane::formula {
namespace {

using parser::CharSpan;
using parser::parse;
using parser::parse_with_refs;
using parser::RefOccurrence;
using testing::tree_text;

struct TreeCase {
    const char* text;
    const char* tree;
};

TEST(FormulaParser, BuildsTheExpectedTrees) {
    const TreeCase cases[] = {
        {" ==1+2 ", "(1 + 2)"},
        {"1-2-3", "((1 - 2) - 3)"},
        {"1+2*3&4=5", "(((1 + (2 * 3)) & 4) = 5)"},
        {"1<2", "(1 < 2)"},
        {"1<=2", "(1 <= 2)"},
        {"1<>2", "(1 <> 2)"},
        {"1>2", "(1 > 2)"},
        {"1>=2", "(1 >= 2)"},
        {"1 / 2", "(1 / 2)"},
        {"-A1*2", "(-(A1) * 2)"},
        {"2*-3", "(2 * -(3))"},
        {"2--3", "(2 - -(3))"},
        {"+5", "5"},
        {"- (1)", "-(1)"},
        // A run of signs: plus signs drop out, minus signs negate (two at most, which turn
        // TRUE into 1 as the SUMPRODUCT(--(...)) idiom needs).
        {"--1", "-(-(1))"},
        {"+-1", "-(1)"},
        {"-+1", "-(1)"},
        {"- - -A1", "-(A1)"},
        {"----(A1>0)", "-(-((A1 > 0)))"},
        {"1--1", "(1 - -(1))"},
        {"1.", "1"},
        {"0.25", "0.25"},
        {"007", "7"},
        {"\"a\"\"b\"&\"\"", "(\"a\"b\" & \"\")"},
        {"sum(a1, ,b2)", "SUM(A1, _, B2)"},
        {"F(1,)", "F(1, _)"},
        {"F(,1)", "F(_, 1)"},
        {"F(,)", "F(_, _)"},
        {"F()", "F()"},
        {"F( 1 , 2 )", "F(1, 2)"},
        {"TRUE", "TRUE"},
        {"true", "TRUE"},
        {"False", "FALSE"},
        {"TRUE()", "TRUE()"},
        // Letters and digits whose letters name no column of the grid (more than three
        // letters, or past XFD) are a name; a row outside the grid stays a reference.
        {"TRUE1", "TRUE1()"},
        {"AddressLine1", "ADDRESSLINE1()"},
        {"XFE1+NAMED3", "(XFE1() + NAMED3())"},
        {"AB12+$XFE$1", "(AB12 + $XFE$1)"},
        {"x1", "X1"},
        {"A0", "A0"},
        {"XFD1048576", "XFD1048576"},
        {"B5:A1", "B5:A1"},
        {"A1 : B2", "A1:B2"},
        {"Data!$A$1:B$2", "Data!$A$1:B$2"},
        {"'It''s'!B2", "'It''s'!B2"},
        {"LOG10(100)", "LOG10(100)"},
        // A reference union in parentheses: one call holding its areas in order.
        {"INDEX((A1:B2, D1:E2), 1, 2, 2)", "INDEX(REFERENCE UNION(A1:B2, D1:E2), 1, 2, 2)"},
        {"AREAS((A1,(Data!B2:C3,INDEX(A:A,2)),A1:OFFSET(A1,1,1)))",
         "AREAS(REFERENCE UNION(A1, REFERENCE UNION(Data!B2:C3, INDEX(A:A, 2)), [A1 : OFFSET(A1, 1, 1)]))"},
        // An area a deletion took (#REF!, with or without a prefix) makes the union #REF!, and
        // an end of a range that a deletion took makes the range #REF!.
        {"COUNT((Data!#REF!,Data!A3))", "COUNT(#REF!)"},
        {"SUM((A3, 'My Sheet'!#REF!))", "SUM(#REF!)"},
        {"AREAS((A1,(A2,#ref!)))", "AREAS(#REF!)"},
        {"SUM(A1:#REF!)", "SUM(#REF!)"},
        {"Data!A1 : Data!#REF!+1", "(#REF! + 1)"},
        // The range operator where a side is computed or carries its own prefix; it binds
        // tighter than a sign and chains to the left. Two plain corners stay one range.
        {"A1:INDEX(A:A,COUNTA(A:A))", "[A1 : INDEX(A:A, COUNTA(A:A))]"},
        {"SUM(INDEX(B2:B100, 3):B10)", "SUM([INDEX(B2:B100, 3) : B10])"},
        {"AVERAGE(OFFSET(A1,1,0) : A9)", "AVERAGE([OFFSET(A1, 1, 0) : A9])"},
        {"Data!$A$1:INDEX(Data!$A:$A, 3)", "[Data!$A$1 : INDEX(Data!$A:$A, 3)]"},
        {"Sheet1!A1:Sheet1!B2", "[Sheet1!A1 : Sheet1!B2]"},
        {"A1:'My Sheet'!B2", "[A1 : 'My Sheet'!B2]"},
        {"a1 : choose (2, B1, B2)", "[A1 : CHOOSE(2, B1, B2)]"},
        {"INDEX(A:A,2):B4:C5", "[INDEX(A:A, 2) : B4:C5]"},
        {"A1:B2:IF(1,C3)", "[A1:B2 : IF(1, C3)]"},
        {"A1:INDEX(A:A,2):B9", "[[A1 : INDEX(A:A, 2)] : B9]"},
        {"-A1:OFFSET(A1,1,1)%", "%(-([A1 : OFFSET(A1, 1, 1)]))"},
        {"INDEX(A:A,1):INDIRECT(\"B2\")", "[INDEX(A:A, 1) : INDIRECT(\"B2\")]"},
        // Names with underscores are names, never cells, whatever letters and digits they hold.
        {"Tax_Rate*2", "(TAX_RATE() * 2)"},
        {"SUM(Sales_Q1) + Q1_Total", "(SUM(SALES_Q1()) + Q1_TOTAL())"},
        {"_Rate + A1_", "(_RATE() + A1_())"},
        {"LET(my_var, 1, my_var + 1)", "LET(MY_VAR(), 1, (MY_VAR() + 1))"},
        {"My_Func (2)", "MY_FUNC(2)"},
        {"a.b_c", "A.B_C()"},
        {"DEC2HEX(255)", "DEC2HEX(255)"},
        {"SUMX2MY2(A1:A2,B1:B2)", "SUMX2MY2(A1:A2, B1:B2)"},
        {"atan2 (1,2)", "ATAN2(1, 2)"},
        {"A1(2)", "A1(2)"},
        {"f.dist.rt(1,2,3)", "F.DIST.RT(1, 2, 3)"},
        {"T.TEST", "T.TEST()"},
        {"NOW", "NOW()"},
        {"LAMBDA(x, x+1)(2)", "LAMBDA(X(), (X() + 1))(2)"},
        {"LAMBDA(x, x) ( 2 , 3 )", "LAMBDA(X(), X())(2, 3)"},
        {"LET(x,1,x)", "LET(X(), 1, X())"},
        {"((1))", "1"},
        // Power and percent: unary sign, then %, then ^ (left to right), then * and /.
        {"2^3", "(2 ^ 3)"},
        {"2^3^2", "((2 ^ 3) ^ 2)"},
        {"-2^2", "(-(2) ^ 2)"},
        {"2^-1", "(2 ^ -(1))"},
        {"2*3^2", "(2 * (3 ^ 2))"},
        {"50%", "%(50)"},
        {"50 %%", "%(%(50))"},
        {"-50%^2", "(%(-(50)) ^ 2)"},
        {"50%*4", "(%(50) * 4)"},
        {"A1%", "%(A1)"},
        // Exponents.
        {"1E+30", "1e+30"},
        {"2.5e-3", "0.0025000000000000001"},
        {"1e5", "100000"},
        {"1E+3+1", "(1000 + 1)"},
        // Error literals, in any case, and #REF! left by the rewriters.
        {"#N/A", "#N/A"},
        {"#div/0!", "#DIV/0!"},
        {"IF(ISNA(#N/A),1,2)", "IF(ISNA(#N/A), 1, 2)"},
        {"#NULL!&#VALUE!&#NAME?&#NUM!", "(((#NULL! & #VALUE!) & #NAME?) & #NUM!)"},
        {"#GETTING_DATA", "#GETTING_DATA"},
        {"#SPILL!+#CALC!", "(#SPILL! + #CALC!)"},
        {"Sheet1!#REF!+1", "(#REF! + 1)"},
        {"'My Sheet'!#REF!", "#REF!"},
        // Whole columns and rows.
        {"A:A", "A:A"},
        {"$B:$D", "$B:$D"},
        {"Sheet2!C:C", "Sheet2!C:C"},
        {"SUM(a:b, 1:1)", "SUM(A:B, 1:1)"},
        {"$3:$5", "$3:$5"},
        {"'A b'!2 : 3", "'A b'!2:3"},
        // Array constants.
        {"{1,2;3,4}", "{1,2;3,4}"},
        {"{\"a\",TRUE,#N/A}", "{\"a\",TRUE,#N/A}"},
        {"{ -1 ; +2.5 ; false }", "{-(1);2.5;FALSE}"},
        {"INDEX({1,2;3,4},2,1)", "INDEX({1,2;3,4}, 2, 1)"},
        // Name prefixes of newer functions and parameters.
        {"_xlfn.XLOOKUP(1,A1:A2,B1:B2)", "XLOOKUP(1, A1:A2, B1:B2)"},
        {"_xlfn._xlws.SORT(A1:A3)", "SORT(A1:A3)"},
        {"_xlfn.FLOOR.PRECISE(2.5)", "FLOOR.PRECISE(2.5)"},
        {"_XLFN.IFS(TRUE,1)", "IFS(TRUE, 1)"},
        {"_xlfn.LET(_xlpm.x,1,_xlpm.x+1)", "LET(X(), 1, (X() + 1))"},
        {"\t1\t+\t2", "(1 + 2)"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
        EXPECT_EQ(tree_text(*r), c.tree) << c.text;
    }
}

TEST(FormulaParser, LambdaCallShape) {
    auto r = parse("LAMBDA(x, x+1)(2)");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->kind, ast::ExprKind::LambdaCall);
    ASSERT_EQ(r->args().size(), 1u);
    EXPECT_EQ(r->args()[0].kind, ast::ExprKind::Number);
    EXPECT_EQ(r->callee().kind, ast::ExprKind::Call);
    EXPECT_EQ(r->callee().name(), "LAMBDA");
    EXPECT_EQ(r->callee().args().size(), 2u);
    EXPECT_TRUE(r->callee().args()[0].is_bare_name());
}

struct ErrorCase {
    const char* text;
    const char* message;
};

TEST(FormulaParser, RefusesWithTheExactMessage) {
    const ErrorCase cases[] = {
        {"", "Unexpected end of formula"},
        {"=", "Unexpected end of formula"},
        {"  ", "Unexpected end of formula"},
        {"1+", "Unexpected end of formula"},
        {"SUM(1,", "Unexpected end of formula"},
        {"SUM(", "Unexpected end of formula"},
        {"1 2", "Unexpected input at position 2: '2'"},
        {"=A1 B1", "Unexpected input at position 3: 'B1'"},
        {"= =1", "Unexpected character: '='"},
        {"R1C1", "Unexpected input at position 2: 'C1'"},
        {"2^^3", "Unexpected character: '^'"},
        {"%1", "Unexpected character: '%'"},
        {"1E", "Unexpected input at position 1: 'E'"},
        {"1E+", "Unexpected input at position 1: 'E+'"},
        {"#FOO!", "Unexpected character: '#'"},
        {"#N/", "Unexpected character: '#'"},
        {"Sheet1!#N/A", "Expected column letters in range"},
        {"{1,2;3}", "Array constant rows must have the same number of elements"},
        {"{A1}", "Expected a constant in array"},
        {"{1+2}", "Expected ',', ';' or '}' in array"},
        {"{}", "Expected a constant in array"},
        {"{1", "Expected ',', ';' or '}' in array"},
        {"{-x}", "Expected a constant in array"},
        {"_xlfn.", "Unexpected end of formula"},
        {"_xlfn.1", "Unexpected character: '1'"},
        {"A:A1", "Unexpected input at position 1: ':A1'"},
        {"1:A", "Unexpected input at position 1: ':A'"},
        {"1:4294967296", "number too large to fit in target type"},
        {"Table1[Col]", "Unexpected input at position 6: '[Col]'"},
        {".5", "Unexpected character: '.'"},
        {"--", "Unexpected end of formula"},
        {"_", "Unexpected character: '_'"},
        {"_+1", "Unexpected character: '_'"},
        {"$Tax_Rate", "Expected row number after 'TAX'"},
        {"é", "Unexpected character: 'é'"},
        {"1\u00a0+2", "Unexpected input at position 1: '\u00a0+2'"},
        {"LAMBDA(x,x)(1)(2)", "Unexpected input at position 14: '(2)'"},
        {"SUM(1", "Expected ')' after arguments"},
        {"SUM(1 2)", "Expected ')' after arguments"},
        {"(1", "Expected ')'"},
        {"(1 2)", "Expected ')'"},
        // Every area of a union is a reference.
        {"(A1, 2)", "Expected ')'"},
        {"(#REF!, 2)", "Expected ')'"},
        {"(1, A1)", "Expected ')'"},
        {"SUM((A1, B1+1))", "Expected ')'"},
        {"(A1, )", "Unexpected character: ')'"},
        {"(A1, B1", "Expected ')'"},
        {"\"abc", "Unterminated string literal"},
        {"\"a\"\"", "Unterminated string literal"},
        {"'abc", "Unterminated sheet name (missing closing ')"},
        {"'ab''c", "Unterminated sheet name (missing closing ')"},
        {"'abc'", "Unexpected character: '''"},
        {"'abc'+1", "Unexpected character: '''"},
        {"$1", "Expected column letters after '$'"},
        {"$$A1", "Expected column letters after '$'"},
        {"$a", "Expected row number after 'A'"},
        {"ab$", "Expected row number after 'AB'"},
        {"Sheet1!1", "Expected column letters in range"},
        {"Sheet1! A1", "Expected column letters in range"},
        {"A1:1", "Expected column letters in range"},
        {"A1:B", "Expected row number after 'B' in range"},
        {"Sheet1!b$", "Expected row number after 'B' in range"},
        // The range operator takes references and reference functions, never other values,
        // a side in parentheses, a spill reference or a prefixed whole row.
        {"(A1):B2", "Unexpected input at position 4: ':B2'"},
        {"A1:(B2)", "Expected column letters in range"},
        {"IF(1,A1):SUM(1)", "Unexpected input at position 8: ':SUM(1)'"},
        {"SUM(A1):B2", "Unexpected input at position 7: ':B2'"},
        {"INDEX(A:A,1):A1#", "Unexpected input at position 12: ':A1#'"},
        {"A1:Sheet1!1:2", "Unexpected input at position 9: '!1:2'"},
        {"INDEX(A:A,1):", "Unexpected input at position 12: ':'"},
        {"A1:INDEX(A:A", "Expected ')' after arguments"},
        {"A1:B2_x", "Unexpected input at position 5: '_x'"},
        {"A4294967296", "number too large to fit in target type"},
        {"A1:B4294967296", "number too large to fit in target type"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_FALSE(r.has_value()) << c.text << " parsed as " << tree_text(*r);
        EXPECT_EQ(r.error(), c.message) << c.text;
    }
    auto big = parse("A4294967295");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->start.row, 4294967295u);
}

TEST(FormulaParser, ColumnLettersSaturate) {
    auto r = parse("$ZZZZZZZZZZ1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->start.col, 4294967295u);
    auto r2 = parse("$XFE1");
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->start.col, 16385u);
}

TEST(FormulaParser, UnionWithDeletedAreaStillRecordsItsReferences) {
    // The areas beside the #REF! keep their occurrences, so that later edits still move them.
    auto r = parse_with_refs("COUNT((Data!#REF!, Data!A3:A4, (B1,#REF!)))");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->refs.size(), 2u);
    EXPECT_EQ(r->refs[0].span, (CharSpan{24, 29}));
    EXPECT_EQ(r->refs[1].span, (CharSpan{32, 34}));
    ASSERT_EQ(r->ref_error_prefixes.size(), 1u);
    EXPECT_EQ(r->ref_error_prefixes[0].name, "Data");
}

TEST(FormulaParser, RecordsQualifiersAndSpansInCharacters) {
    auto r = parse_with_refs("'It''s'!B2");
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->expr.sheet);
    EXPECT_EQ(r->expr.sheet->raw, "'It''s'");
    EXPECT_EQ(r->expr.sheet->name, "It's");
    EXPECT_EQ(r->expr.sheet->start, 0u);
    EXPECT_EQ(r->expr.sheet->end, 7u);
    ASSERT_EQ(r->refs.size(), 1u);
    EXPECT_EQ(r->refs[0].kind, RefOccurrence::Kind::Cell);
    EXPECT_EQ(r->refs[0].span, (CharSpan{8, 10}));
    EXPECT_EQ(r->refs[0].sheet, *r->expr.sheet);

    // Positions after non-ASCII names count characters, not bytes, of the prepared text.
    auto u = parse_with_refs("  =SUM('Données été'!$A$1 : b2, Ünï!C3)");
    ASSERT_TRUE(u) << u.error();
    ASSERT_EQ(u->refs.size(), 2u);
    const RefOccurrence& range = u->refs[0];
    EXPECT_EQ(range.kind, RefOccurrence::Kind::Range);
    ASSERT_TRUE(range.sheet);
    EXPECT_EQ(range.sheet->raw, "'Données été'");
    EXPECT_EQ(range.sheet->name, "Données été");
    EXPECT_EQ(range.sheet->start, 4u);
    EXPECT_EQ(range.sheet->end, 17u);
    EXPECT_EQ(range.span, (CharSpan{18, 27}));
    EXPECT_EQ(range.first_span, (CharSpan{18, 22}));
    EXPECT_EQ(range.second_span, (CharSpan{25, 27}));
    EXPECT_EQ(range.start, (ast::CellCorner{1, 1, true, true}));
    EXPECT_EQ(range.end, (ast::CellCorner{2, 2, false, false}));
    const RefOccurrence& cell = u->refs[1];
    ASSERT_TRUE(cell.sheet);
    EXPECT_EQ(cell.sheet->raw, "Ünï");
    EXPECT_EQ(cell.sheet->start, 29u);
    EXPECT_EQ(cell.sheet->end, 32u);
    EXPECT_EQ(cell.span, (CharSpan{33, 35}));
    // A non-ASCII letter starts no reference: it may begin an unquoted prefix, and without a
    // "!" it is an unexpected character.
    EXPECT_EQ(parse("1+Δ1").error(), "Unexpected character: 'Δ'");
    auto e = parse("SUM(Ünï!C3) é");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "Unexpected input at position 12: 'é'");
}

TEST(FormulaParser, ReferenceOccurrencesInCompletionOrder) {
    auto r = parse_with_refs("SUM(B5:A1, Data!$A$1:B$2) + C3");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->refs.size(), 3u);
    EXPECT_TRUE(r->refs[0].is_range());
    EXPECT_EQ(r->refs[0].start, (ast::CellCorner{2, 5, false, false}));
    EXPECT_EQ(r->refs[0].end, (ast::CellCorner{1, 1, false, false}));
    EXPECT_FALSE(r->refs[0].sheet);
    const RefOccurrence& d = r->refs[1];
    EXPECT_EQ(d.start, (ast::CellCorner{1, 1, true, true}));
    EXPECT_EQ(d.end, (ast::CellCorner{2, 2, false, true}));
    EXPECT_EQ(d.span, (CharSpan{16, 24}));
    EXPECT_EQ(r->refs[2].span, (CharSpan{28, 30}));
    // The tree's range node carries the same qualifier and corners.
    const auto& range = r->expr.left().args()[1];
    EXPECT_EQ(range.kind, ast::ExprKind::RangeRef);
    EXPECT_TRUE(range.start.col_abs && range.start.row_abs && !range.end.col_abs && range.end.row_abs);
}

TEST(FormulaParser, RangeOperatorSidesAreOrdinaryReferences) {
    // Each reference inside both sides is an occurrence of its own, in text order, so that the
    // writers and rewriters find them as anywhere else.
    auto r = parse_with_refs("SUM(Data!A1:INDEX(Data!A:A, 3))");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->refs.size(), 2u);
    EXPECT_EQ(r->refs[0].kind, RefOccurrence::Kind::Cell);
    EXPECT_EQ(r->refs[0].span, (CharSpan{9, 11}));
    ASSERT_TRUE(r->refs[0].sheet);
    EXPECT_EQ(r->refs[0].sheet->name, "Data");
    EXPECT_EQ(r->refs[1].extent, ast::RefExtent::Columns);
    EXPECT_EQ(r->refs[1].span, (CharSpan{23, 26}));
    const ast::FormulaExpr& span = r->expr.args()[0];
    EXPECT_EQ(span.kind, ast::ExprKind::RangeSpan);
    EXPECT_TRUE(span.has_sheet_ref);
    // No text spells the node as a call.
    EXPECT_FALSE(parse("RANGESPAN(A1,B2)")->kind == ast::ExprKind::RangeSpan);
}

std::string nested_parens(int n) { return std::string(n, '(') + "1" + std::string(n, ')'); }

std::string sum_of_ones(int n) {
    std::string s = "1";
    for (int i = 1; i < n; ++i) s += "+1";
    return s;
}

std::string call_args(const char* item, int n) {
    std::string s = "SUM(";
    for (int i = 0; i < n; ++i) {
        if (i) s += ',';
        s += item;
    }
    return s + ")";
}

TEST(FormulaParser, NestingNodesReferencesAndDepthLimits) {
    EXPECT_TRUE(parse(nested_parens(256)));
    EXPECT_EQ(parse(nested_parens(257)).error(), "Formula nesting exceeds the maximum depth of 256");

    // Argument lists count as nesting levels too.
    std::string calls;
    for (int i = 0; i < 256; ++i) calls += "F(";
    EXPECT_TRUE(parse(calls + "1" + std::string(256, ')')));
    EXPECT_EQ(parse("F(" + calls + "1" + std::string(257, ')')).error(),
              "Formula nesting exceeds the maximum depth of 256");

    EXPECT_TRUE(parse(sum_of_ones(257)));
    EXPECT_EQ(parse(sum_of_ones(258)).error(), "Formula AST exceeds the maximum depth of 256");

    // SUM with n arguments has n + 1 nodes.
    EXPECT_TRUE(parse(call_args("1", 199'999)));
    EXPECT_EQ(parse(call_args("1", 200'000)).error(), "Formula AST is too large (maximum is 200000 nodes)");

    auto refs_ok = parse_with_refs(call_args("A1", 100'000));
    ASSERT_TRUE(refs_ok);
    EXPECT_EQ(refs_ok->refs.size(), 100'000u);
    EXPECT_EQ(parse(call_args("A1", 100'001)).error(), "Formula has too many references (maximum is 100000)");
}

TEST(FormulaParser, MegabyteChainIsRefusedByDepthNotByCrash) {
    std::string chain = "1";
    chain.reserve(1 << 20);
    while (chain.size() + 2 <= (1u << 20)) chain += "+1";
    auto r = parse(chain);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Formula AST exceeds the maximum depth of 256");
}

TEST(FormulaParser, LengthLimitCountsBytesAfterPreparation) {
    // A string literal of exactly 1,048,576 bytes, with blanks and "=" around it.
    std::string body = "\"" + std::string(1'048'574, 'a') + "\"";
    EXPECT_TRUE(parse(" ==" + body + "\n"));
    std::string longer = "\"" + std::string(1'048'575, 'a') + "\"";
    EXPECT_EQ(parse(longer).error(), "Formula is too long (1048577 bytes; maximum is 1048576)");
    // Multi-byte characters count by their UTF-8 bytes.
    std::string wide;
    for (int i = 0; i < 524'287; ++i) wide += "é";
    EXPECT_TRUE(parse("\"" + wide + "\""));
    EXPECT_EQ(parse("\"" + wide + "é\"").error(), "Formula is too long (1048578 bytes; maximum is 1048576)");
}

TEST(FormulaParser, MessagePrecedence) {
    const ErrorCase cases[] = {
        // The length test comes before any syntax error.
        {nullptr, "Formula is too long (1048577 bytes; maximum is 1048576)"},
        // References are counted while parsing, before nodes and depth are checked.
        {nullptr, "Formula has too many references (maximum is 100000)"},
        // A syntax error stops the parse before the tree's shape is looked at.
        {nullptr, "Unexpected input at position 515: ')'"},
        // In pre-order, the node budget runs out before the deep chain at the end is reached.
        {nullptr, "Formula AST is too large (maximum is 200000 nodes)"},
        // The deep chain comes first in pre-order.
        {nullptr, "Formula AST exceeds the maximum depth of 256"},
    };
    const std::string texts[] = {
        "#" + std::string(1'048'576, '1'),
        "SUM(" + sum_of_ones(300) + "," + call_args("A1", 100'001) + ")",
        sum_of_ones(258) + ")",
        "SUM(" + call_args("1", 200'000) + "," + sum_of_ones(300) + ")",
        "SUM(" + sum_of_ones(300) + "," + call_args("1", 200'000) + ")",
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto r = parse(texts[i]);
        ASSERT_FALSE(r) << i;
        EXPECT_EQ(r.error(), cases[i].message) << i;
    }
}

TEST(FormulaParser, ValidateExprShapeUsesTheCallersCounterAndDepth) {
    auto tree = parse("SUM(1,2)");
    ASSERT_TRUE(tree);
    size_t counter = 0;
    EXPECT_TRUE(parser::validate_expr_shape(*tree, 0, counter));
    EXPECT_EQ(counter, 3u);
    counter = 199'998;
    EXPECT_EQ(parser::validate_expr_shape(*tree, 0, counter).error(),
              "Formula AST is too large (maximum is 200000 nodes)");
    counter = 0;
    EXPECT_TRUE(parser::validate_expr_shape(*tree, 255, counter));
    counter = 0;
    EXPECT_EQ(parser::validate_expr_shape(*tree, 256, counter).error(), "Formula AST exceeds the maximum depth of 256");
}

TEST(FormulaParser, SheetReferenceFlag) {
    const std::pair<const char*, bool> cases[] = {
        {"SUM(A1, 1)", false}, {"SUM(A1, Sheet2!B1)", true}, {"-('x'!A1:B2)", true},
        {"LAMBDA(x, x)(Data!A1)", true}, {"1+2", false},
    };
    for (const auto& [text, expected] : cases) {
        auto r = parse(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(r->has_sheet_ref, expected) << text;
    }
    auto r = parse("1+(2*Sheet2!A1)");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->left().has_sheet_ref);
    EXPECT_TRUE(r->right().has_sheet_ref);
    EXPECT_FALSE(r->right().left().has_sheet_ref);
}

}  // namespace
}  // namespace korvane::formula
