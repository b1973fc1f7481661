// A number written as text reads as the same number wherever a function takes a number: the
// one reading VALUE and the arithmetic operators give a text (blanks around it, thousands
// commas, "$", "%", parentheses for a negative, dates and times), over the function families.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval_support.hpp"

namespace korvane::formula::eval {
namespace {

using testing::make_cells;
using testing::render;
using testing::run;
using types::Variant;

// `formula` holds "#" where the number goes: written once as `number` and once as the text
// `text` (a string literal), the two formulas give the same value, and that value is no
// failure.
struct SameAsNumber {
    const char* formula;
    const char* number;
    const char* text;
};

std::string with(std::string formula, const std::string& arg) {
    for (size_t at = formula.find('#'); at != std::string::npos; at = formula.find('#', at + arg.size()))
        formula.replace(at, 1, arg);
    return formula;
}

TEST(NumbersAsText, EveryNumberArgumentReadsTheTextAsValueDoes) {
    const CellMap cells = make_cells({{"A1", Variant::integer(4)}, {"A2", Variant::integer(9)}, {"A3", Variant::integer(16)}});
    const std::vector<SameAsNumber> cases = {
        // Numbers and rounding.
        {"=FLOOR(10, #)", "10", "\" 10 \""},
        {"=SIGN(#)", "10", "\" 10 \""},
        {"=ABS(#)", "-5", "\"(5)\""},
        {"=EXP(#)", "0.5", "\"50%\""},
        {"=LN(#)", "45301", "\"2024-01-10\""},
        {"=SQRT(#)", "0.5", "\"12:00\""},
        {"=ROUND(#, 1)", "1234.56", "\"1,234.56\""},
        {"=ROUND(2.345, #)", "2", "\" 2 \""},
        {"=MOD(#, 7)", "2.5", "\"$2.50\""},
        {"=POWER(#, 2)", "1.5", "\"1 1/2\""},
        {"=CEILING.MATH(#)", "45301.5", "\"2024-01-10 12:00\""},
        {"=FACT(#)", "5", "\" 5 \""},
        {"=COMBIN(#, 2)", "10", "\"10 \""},
        {"=LOG(#, 10)", "1000", "\"1,000\""},
        {"=ATAN2(1, #)", "1", "\" 1\""},
        {"=DEC2BIN(#)", "10", "\" 10 \""},
        {"=BITAND(#, 6)", "12", "\" 12 \""},
        {"=ISEVEN(#)", "4", "\" 4 \""},
        // Aggregates read a text given directly as its number.
        {"=GEOMEAN(#)", "47", "\"47\""},
        {"=GEOMEAN(#, 3)", "12", "\" 12 \""},
        {"=HARMEAN(#, 2)", "2", "\"200%\""},
        {"=SUM(#, 1)", "3", "\" 3 \""},
        {"=AVERAGE(#, 0)", "1000", "\"1,000\""},
        {"=MAX(#, 1)", "45301", "\"2024-01-10\""},
        {"=MIN(#, 100)", "2.5", "\"$2.50\""},
        {"=PRODUCT(#, 2)", "0.25", "\"25%\""},
        {"=SUMSQ(#)", "3", "\" 3 \""},
        {"=COUNT(#)", "5", "\" 5 \""},
        {"=MEDIAN(#, 1)", "3", "\"3\""},
        {"=MODE.SNGL(#, 3, 1)", "3", "\" 3 \""},
        {"=STDEV.S(#, 3)", "1", "\" 1 \""},
        {"=VAR.P(#, A1)", "2", "\" 2 \""},
        {"=DEVSQ(#, 4)", "1", "\"1 \""},
        {"=AVEDEV(#, 2)", "4", "\"4\""},
        {"=SKEW(#, 1, 2)", "9", "\" 9 \""},
        {"=KURT(#, 1, 2, 3)", "9", "\" 9 \""},
        {"=AVERAGEA(#, 2)", "4", "\" 4 \""},
        {"=LARGE(A1:A3, #)", "2", "\" 2 \""},
        {"=PERCENTILE.INC(A1:A3, #)", "0.5", "\"50%\""},
        {"=NORM.DIST(#, 0, 1, TRUE)", "0.5", "\" 0.5 \""},
        {"=BINOM.DIST(#, 10, 0.5, FALSE)", "3", "\" 3 \""},
        {"=POISSON.DIST(2, #, FALSE)", "1.5", "\" 1.5 \""},
        // Texts, dates, money.
        {"=LEFT(\"abcdef\", #)", "2", "\" 2 \""},
        {"=MID(\"abcdef\", #, 2)", "3", "\" 3 \""},
        {"=REPT(\"ab\", #)", "2", "\" 2 \""},
        {"=CHAR(#)", "65", "\" 65 \""},
        {"=FIXED(#, 1)", "1234.5", "\"1,234.5\""},
        {"=DATE(#, 1, 10)", "2024", "\" 2024 \""},
        {"=YEAR(#)", "45301", "\" 45301 \""},
        {"=EDATE(#, 1)", "45301", "\"2024-01-10\""},
        {"=EOMONTH(45301, #)", "2", "\" 2 \""},
        {"=WEEKDAY(#)", "45301", "\"2024-01-10\""},
        {"=PMT(#, 12, 1000)", "0.01", "\"1%\""},
        {"=FV(0.01, #, -100)", "12", "\" 12 \""},
        {"=SLN(#, 100, 5)", "1000", "\"$1,000\""},
        {"=NPER(#, -100, 1000)", "0.01", "\"1%\""},
        {"=DB(#, 100, 5, 1)", "1000", "\"$1,000\""},
        {"=WORKDAY(45301, #)", "5", "\" 5 \""},
        {"=NETWORKDAYS(#, 45310)", "45301", "\"2024-01-10\""},
        {"=DATEDIF(#, 45400, \"d\")", "45301", "\"2024-01-10\""},
        {"=HOUR(#)", "0.75", "\"18:00\""},
        {"=TEXT(#, \"0.0\")", "1234.5", "\"1,234.5\""},
        {"=ROMAN(#)", "12", "\" 12 \""},
        {"=BESSELJ(#, 1)", "2", "\" 2 \""},
        {"=CONVERT(#, \"m\", \"ft\")", "3", "\" 3 \""},
        {"=IMPOWER(\"1+i\", #)", "2", "\" 2 \""},
        {"=T.DIST(#, 5, TRUE)", "1", "\" 1 \""},
        {"=CONFIDENCE.NORM(0.05, 1, #)", "10", "\" 10 \""},
        {"=PERCENTRANK.INC(A1:A3, 9, #)", "2", "\" 2 \""},
        {"=SUBTOTAL(#, A1:A3)", "9", "\" 9 \""},
        {"=VLOOKUP(9, A1:A3, #, FALSE)", "1", "\" 1 \""},
        {"=ADDRESS(#, 2)", "3", "\" 3 \""},
        // References and arrays built from a count.
        {"=INDEX(A1:A3, #)", "2", "\" 2 \""},
        {"=CHOOSE(#, \"a\", \"b\")", "2", "\" 2 \""},
        {"=OFFSET(A1, #, 0)", "2", "\" 2 \""},
        {"=SUM(SEQUENCE(#))", "3", "\" 3 \""},
        {"=SUM(TAKE(A1:A3, #))", "2", "\" 2 \""},
        {"=SUM(EXPAND(A1:A3, #, 1, 0))", "4", "\" 4 \""},
        {"=SUM(CHOOSEROWS(A1:A3, #))", "2", "\" 2 \""},
        {"=INDEX(SORT(A1:A3, 1, #), 1)", "-1", "\" -1 \""},
        {"=MATCH(10, A1:A3, #)", "1", "\" 1 \""},
    };
    for (const SameAsNumber& c : cases) {
        const std::string as_number = render(run(with(c.formula, c.number), cells));
        const std::string as_text = render(run(with(c.formula, c.text), cells));
        EXPECT_EQ(as_text, as_number) << with(c.formula, c.text);
        EXPECT_FALSE(as_number.starts_with("!")) << with(c.formula, c.number);
    }
}

// A text that VALUE refuses is refused in a number argument too; the texts and logical values
// of ranges and arrays stay skipped by the aggregates, and a referenced cell stays a cell.
TEST(NumbersAsText, RefusedTextsAndTextsInsideRangesAndArrays) {
    const CellMap cells = make_cells({{"A1", Variant::str("47")}, {"A2", Variant::integer(2)}, {"A3", Variant::str(" -3 ")}});
    const struct {
        const char* formula;
        const char* expected;
    } cases[] = {
        {"=FLOOR(10, \"ten\")", "!Cannot convert 'ten' to a number"},
        {"=GEOMEAN(\"x\", 1)", "!Cannot convert 'x' to a number"},
        {"=MEDIAN(\"1 2\", 1)", "!Cannot convert '1 2' to a number"},
        {"=SUM(\"TRUE\")", "Error:#VALUE!"},
        {"=EXP(\"inf\")", "!Cannot convert 'inf' to a number"},
        {"=GEOMEAN(A1:A2)", "Float:2"},
        {"=GEOMEAN(A1, A2)", "Float:2"},
        {"=SUM(A1:A3)", "Integer:2"},
        {"=SUM({\"3\", 1})", "Integer:1"},
        {"=MEDIAN({\"9\", 1, 3})", "Integer:2"},
        {"=STDEV.S(A1:A3)", "!STDEV requires at least 2 values"},
        {"=COUNT(A1:A3, \"1\")", "Integer:2"},
        // A single value read from a cell into a number argument is read as typed there.
        {"=ABS(A3)", "Integer:3"},
        // Comparisons keep their order: a text sorts after every number.
        {"=\" 10 \"<5", "Boolean:False"},
        {"=\"10\"=10", "Boolean:False"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(run(c.formula, cells)), c.expected) << c.formula;
}

}  // namespace
}  // namespace korvane::formula::eval
