// Array values keep their rows and columns through nested formulas: every consumer of an array
// over every producer. Each producer is checked against an array constant holding its expected
// value (constants get their shape from the parser, a path of their own); then every consumer
// must answer the same over the producer as over that constant, so a producer that loses its
// shape, or a consumer that re-derives one, shows up as a difference. The data-dependent cases
// name the answer the flat-list reading gave.
#include <gtest/gtest.h>

#include <string>

#include "support.hpp"

namespace korvane::formula::testing {
namespace {

using types::ExcelError;

// A1:A4 = x, y, x, z; B1:B4 = 1, 2, 3, 4; D1:F4 a block of numbers and texts with a repeated
// row; H1:H4 = TRUE, FALSE, TRUE, TRUE.
CellMap data() {
    CellMap m = make_cells({{"A1", S("x")}, {"A2", S("y")}, {"A3", S("x")}, {"A4", S("z")},
                            {"B1", I(1)},   {"B2", I(2)},   {"B3", I(3)},   {"B4", I(4)},
                            {"D1", I(5)},   {"E1", S("a")}, {"F1", I(7)},
                            {"D2", I(2)},   {"E2", S("b")}, {"F2", I(9)},
                            {"D3", I(5)},   {"E3", S("a")}, {"F3", I(7)},
                            {"D4", I(8)},   {"E4", S("c")}, {"F4", I(1)},
                            {"H1", B(true)}, {"H2", B(false)}, {"H3", B(true)}, {"H4", B(true)}});
    return m;
}

struct Producer {
    const char* formula;
    const char* constant;  // the expected value as an array constant
};

// Every array-making formula of the engine, with its value.
const Producer kProducers[] = {
    {"D1:F2", "{5,\"a\",7;2,\"b\",9}"},
    {"{1,2;3,4;5,6}", "{1,2;3,4;5,6}"},
    {"UNIQUE(A1:A4)", "{\"x\";\"y\";\"z\"}"},
    {"UNIQUE(D1:F4)", "{5,\"a\",7;2,\"b\",9;8,\"c\",1}"},
    {"UNIQUE(D1:F4, TRUE)", "{5,\"a\",7;2,\"b\",9;5,\"a\",7;8,\"c\",1}"},
    {"UNIQUE(D1:F4, , TRUE)", "{2,\"b\",9;8,\"c\",1}"},
    {"FILTER(B1:B4, B1:B4>1)", "{2;3;4}"},
    {"FILTER(D1:F4, H1:H4)", "{5,\"a\",7;5,\"a\",7;8,\"c\",1}"},
    {"FILTER(SEQUENCE(2, 3), {TRUE,FALSE,TRUE})", "{1,3;4,6}"},
    {"SORT(B1:B4, 1, -1)", "{4;3;2;1}"},
    {"SORT(D1:F4, 3)", "{8,\"c\",1;5,\"a\",7;5,\"a\",7;2,\"b\",9}"},
    {"SORT(D1:F2, 1, 1, TRUE)", "{5,7,\"a\";2,9,\"b\"}"},
    {"SORTBY(A1:A4, B1:B4, -1)", "{\"z\";\"x\";\"y\";\"x\"}"},
    {"SEQUENCE(3, 2)", "{1,2;3,4;5,6}"},
    {"SEQUENCE(1, 4, 10)", "{10,11,12,13}"},
    {"TAKE(D1:F4, 2, -2)", "{\"a\",7;\"b\",9}"},
    {"DROP(D1:F4, 2)", "{5,\"a\",7;8,\"c\",1}"},
    {"TOCOL(D1:E2)", "{5;\"a\";2;\"b\"}"},
    {"TOROW(B1:B4)", "{1,2,3,4}"},
    {"HSTACK(B1:B3, D1:E2)", "{1,5,\"a\";2,2,\"b\";3,#N/A,#N/A}"},
    {"VSTACK(B1:B2, D1:E1)", "{1,#N/A;2,#N/A;5,\"a\"}"},
    {"EXPAND(B1:B2, 3, 2, 0)", "{1,0;2,0;0,0}"},
    {"WRAPROWS(B1:B4, 3, 0)", "{1,2,3;4,0,0}"},
    {"WRAPCOLS(B1:B4, 3, 0)", "{1,4;2,0;3,0}"},
    {"CHOOSEROWS(D1:F4, 4, 1)", "{8,\"c\",1;5,\"a\",7}"},
    {"CHOOSECOLS(D1:F4, 3)", "{7;9;7;1}"},
    {"TRANSPOSE(D1:F2)", "{5,2;\"a\",\"b\";7,9}"},
    {"TRANSPOSE(SEQUENCE(2, 3))", "{1,4;2,5;3,6}"},
    {"INDEX(D1:F4, 0, 3)", "{7;9;7;1}"},
    {"INDEX(SEQUENCE(3, 2), 0, 2)", "{2;4;6}"},
    {"OFFSET(B1, 1, 0, 3, 1)", "{2;3;4}"},
    {"INDIRECT(\"D3:E4\")", "{5,\"a\";8,\"c\"}"},
    {"MAP(B1:B4, LAMBDA(v, v*10))", "{10;20;30;40}"},
    {"SCAN(0, B1:B4, LAMBDA(a, v, a+v))", "{1;3;6;10}"},
    {"BYROW(D1:D4, LAMBDA(v, v+1))", "{6;3;6;9}"},
    {"BYCOL(D1:F1, LAMBDA(v, v&\"!\"))", "{\"5!\",\"a!\",\"7!\"}"},
    {"MAKEARRAY(2, 3, LAMBDA(r, c, r*10+c))", "{11,12,13;21,22,23}"},
    {"GROUPBY(A1:A4, B1:B4, SUM, 0, 0)", "{\"x\",4;\"y\",2;\"z\",4}"},
    {"SEQUENCE(3)*{1,10}", "{1,10;2,20;3,30}"},
    {"-SEQUENCE(2, 2)", "{-1,-2;-3,-4}"},
    {"SEQUENCE(2)%", "{0.01;0.02}"},
    {"IF(SEQUENCE(4)>2, SEQUENCE(4), 0)", "{0;0;3;4}"},
    {"IFERROR(1/(SEQUENCE(3)-2), 0)", "{-1;0;1}"},
    {"CHOOSE({1;2;1}, \"p\", \"q\")", "{\"p\";\"q\";\"p\"}"},
    {"LET(t, SEQUENCE(2, 2), t)", "{1,2;3,4}"},
    {"LAMBDA(m, m)(SEQUENCE(2, 2))", "{1,2;3,4}"},
    // The array functions of the other families.
    {"TEXTSPLIT(\"a,b;c,d;e,f\", \",\", \";\")", "{\"a\",\"b\";\"c\",\"d\";\"e\",\"f\"}"},
    {"TEXTSPLIT(\"a,b;c\", \",\", \";\", FALSE, 0, \"-\")", "{\"a\",\"b\";\"c\",\"-\"}"},
    {"TEXTSPLIT(\"p q r\", \" \")", "{\"p\",\"q\",\"r\"}"},
    {"REGEXEXTRACT(\"a1b22c3\", \"[0-9]+\", 1)", "{\"1\",\"22\",\"3\"}"},
    {"TRIMRANGE(D1:G9)", "{5,\"a\",7;2,\"b\",9;5,\"a\",7;8,\"c\",1}"},
    {"MMULT({1,2;3,4;5,6}, {1;1})", "{3;7;11}"},
    {"MINVERSE({2,0;0,4})", "{0.5,0;0,0.25}"},
    {"MUNIT(2)", "{1,0;0,1}"},
    {"LINEST({2;4;6;8}, {1;2;3;4})", "{2,0}"},
    {"TREND({2;4;6}, {1;2;3}, {4;5})", "{8;10}"},
    {"FREQUENCY(B1:B4, {2;3})", "{2;1;1}"},
    {"MODE.MULT({1;1;2;2;3})", "{1;2}"},
};

// Consumers of an array; @ stands for the producer. Those marked `values` read a range otherwise
// than a value: as an operand, where a range is refused ("Range cannot be used as a scalar
// value"), or cell by cell.
struct Consumer {
    const char* formula;
    bool values = false;
};
const Consumer kConsumers[] = {
    {"ROWS(@)"},
    {"COLUMNS(@)"},
    {"INDEX(@, 2, 1)"},
    {"INDEX(@, 0, 1)"},
    {"INDEX(@, 1, 0)"},
    {"TAKE(@, 2)"},
    {"TAKE(@, -1, 1)"},
    {"DROP(@, 1)"},
    {"DROP(@, 1, 1)"},
    {"CHOOSEROWS(@, 1, -1)"},
    {"CHOOSECOLS(@, 1)"},
    {"TRANSPOSE(@)"},
    {"VSTACK(@, @)"},
    {"HSTACK(@, @)"},
    {"TOCOL(@)"},
    {"TOROW(@, 0, TRUE)"},
    {"WRAPCOLS(@, 2)"},
    {"WRAPROWS(@, 3)"},
    {"EXPAND(@, 6, 4, 0)"},
    {"SORT(@, 1, -1)"},
    {"SORT(@, 1, 1, TRUE)"},
    {"SORTBY(@, CHOOSECOLS(@, 1), -1)"},
    {"FILTER(@, CHOOSECOLS(@, 1)<>2, \"none\")"},
    {"UNIQUE(@)"},
    {"UNIQUE(@, TRUE)"},
    {"UNIQUE(@, , TRUE)"},
    {"MAP(@, LAMBDA(v, v&\"\"))"},
    {"SCAN(\"\", @, LAMBDA(a, v, a&v))"},
    {"REDUCE(0, @, LAMBDA(a, v, a+ISTEXT(v)))"},
    // Over an array value BYROW and BYCOL call once with the whole value; a range gives its
    // cells one line at a time.
    {"BYROW(@, LAMBDA(r, ROWS(r)*10+COLUMNS(r)))", true},
    {"BYCOL(@, LAMBDA(c, ROWS(c)))", true},
    {"SUM(@)"},
    {"AGGREGATE(4, 6, @)"},
    {"MMULT(IFERROR(@*1, 0), TRANSPOSE(IFERROR(@*1, 0)))", true},
    {"SUM(IFERROR(@*SEQUENCE(ROWS(@)), 0))", true},
    {"@&\"|\"", true},
    {"@=TRANSPOSE(@)", true},
    {"IF(ISNUMBER(@), @, 0)", true},
    {"XLOOKUP(2, CHOOSECOLS(@, 1), CHOOSECOLS(@, -1), \"-\")"},
    {"LOOKUP(100, CHOOSECOLS(@, 1))"},
    {"MATCH(2, CHOOSECOLS(@, 1), 0)"},
};

std::string with(const char* consumer, const std::string& x) {
    std::string out(consumer);
    for (size_t at = out.find('@'); at != std::string::npos; at = out.find('@', at + x.size())) out.replace(at, 1, x);
    return out;
}

bool is_range(const Producer& p) { return std::string(p.formula).find('(') == std::string::npos && p.formula[0] != '{'; }

TEST(ArrayShapes, ProducersMakeTheirShape) {
    const CellMap cells = data();
    for (const Producer& p : kProducers) {
        // A range is read as an array by the functions that take it, INDEX(range, 0, 0) among them.
        const std::string formula = is_range(p) ? std::string("=INDEX(") + p.formula + ", 0, 0)" : std::string("=") + p.formula;
        const std::string expected = show(run(std::string("=") + p.constant, cells));
        EXPECT_EQ(show(run(formula, cells)), expected) << formula;
        EXPECT_EQ(run_cross_sheet(formula, cells), expected) << formula << " (cross-sheet)";
    }
}

TEST(ArrayShapes, EveryConsumerOverEveryProducer) {
    const CellMap cells = data();
    for (const Consumer& consumer : kConsumers) {
        for (const Producer& p : kProducers) {
            if (consumer.values && is_range(p)) continue;
            const std::string over_constant = show(run("=" + with(consumer.formula, p.constant), cells));
            const std::string over_producer = show(run("=" + with(consumer.formula, p.formula), cells));
            EXPECT_EQ(over_producer, over_constant) << with(consumer.formula, p.formula);
        }
    }
}

// Formulas whose answer depends on the shape of a nested result. The comments give what the
// reading of arrays as flat lists (the shape re-derived from the formula, one row for most
// functions) answered.
struct ShapedCase {
    const char* formula;
    const char* expected;
};

TEST(ArrayShapes, NestedResultsKeepTheirShape) {
    const CellMap cells = data();
    const ShapedCase cases[] = {
        // The five formulas of the report.
        {"=ROWS(UNIQUE(A1:A4))", "I3"},  // flat: I1
        {"=INDEX(UNIQUE(A1:A4), 2)", "Sy"},  // flat: E#REF!
        {"=ROWS(FILTER(B1:B4, B1:B4>1))", "I3"},  // flat: I1
        {"=TAKE(SORT(B1:B4, 1, -1), 2)", "[I4; I3]"},  // flat: [I4 I3 I2 I1]
        {"=SUM(TAKE(SORT(B1:B4, 1, -1), 2))", "I7"},  // flat: I10
        // Shapes that depend on the data.
        {"=COLUMNS(UNIQUE(D1:F1, TRUE))", "I3"},  // flat: I1
        {"=ROWS(UNIQUE(D1:F4))", "I3"},  // flat: I1
        {"=INDEX(FILTER(D1:F4, H1:H4), 3, 2)", "Sc"},  // flat: E#REF!
        {"=COLUMNS(FILTER(SEQUENCE(2, 3), {TRUE,FALSE,TRUE}))", "I2"},  // flat: I1
        {"=INDEX(SORT(D1:F2, 1, 1, TRUE), 2, 3)", "Sb"},  // flat: E#REF!
        {"=ROWS(GROUPBY(A1:A4, B1:B4, SUM, 0, 0))", "I3"},  // flat: I1
        {"=INDEX(GROUPBY(A1:A4, B1:B4, SUM, 0, 0), 3, 1)", "Sz"},  // flat: E#REF!
        {"=ROWS(TEXTSPLIT(\"a,b;c,d;e,f\", \",\", \";\"))", "I3"},  // flat: I1
        {"=INDEX(TEXTSPLIT(\"a,b;c,d;e,f\", \",\", \";\"), 3, 2)", "Sf"},  // flat: E#REF!
        {"=ROWS(TEXTSPLIT(\"a;;b\", , \";\", TRUE))", "I2"},  // flat: I1
        {"=ROWS(MODE.MULT({1;1;2;2;3}))", "I2"},  // flat: I1
        {"=INDEX(TRIMRANGE(D1:G9), 4, 2)", "Sc"},  // flat: E#REF!
        // Operators broadcast by the operands' own shapes.
        {"=SORT(B1:B4)+TRANSPOSE(SEQUENCE(2))", "[I2 I3; I3 I4; I4 I5; I5 I6]"},  // flat: E#VALUE!
        {"=UNIQUE(A1:A4)&SEQUENCE(3)", "[Sx1; Sy2; Sz3]"},  // flat: a row against a column, 3 x 3
        // Consumers that read rows and columns.
        {"=TRANSPOSE(UNIQUE(A1:A4))", "[Sx Sy Sz]"},
        {"=ROWS(TRANSPOSE(UNIQUE(A1:A4)))", "I1"},
        {"=CHOOSEROWS(SORT(D1:F4, 1, -1), 1)", "[I8 Sc I1]"},  // flat: I8
        {"=VSTACK(UNIQUE(A1:A4), \"w\")", "[Sx; Sy; Sz; Sw]"},  // flat: x y z over w and two #N/A
        {"=HSTACK(UNIQUE(A1:A4), SEQUENCE(3))", "[Sx I1; Sy I2; Sz I3]"},  // flat: x y z 1, then #N/A rows
        {"=MAP(UNIQUE(A1:A4), LAMBDA(v, v&v))", "[Sxx; Syy; Szz]"},  // flat: one row
        {"=XLOOKUP(\"z\", UNIQUE(A1:A4), SEQUENCE(3))", "I3"},
        {"=LET(u, UNIQUE(A1:A4), ROWS(u)*10+COLUMNS(u))", "I31"},  // flat: I11
        {"=ROWS(RANDARRAY(3, 2))*10+COLUMNS(RANDARRAY(3, 2))", "I32"},  // flat: I11
    };
    for (const ShapedCase& c : cases) {
        EXPECT_EQ(show(run(c.formula, cells)), c.expected) << c.formula;
        EXPECT_EQ(run_cross_sheet(c.formula, cells), c.expected) << c.formula << " (cross-sheet)";
    }
}

}  // namespace
}  // namespace korvane::formula::testing
