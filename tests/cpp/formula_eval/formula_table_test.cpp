// Formulas evaluated end to end (parser, evaluator, operators, collectors, scopes), each with
// its cells and the expected "Case:display" or "!failure text".
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "eval_support.hpp"
#include "formula/eval/scopes.hpp"
#include "types/vba_array.hpp"

namespace korvane::formula::eval {
namespace {

using testing::make_cells;
using testing::render;
using testing::run;
using types::ExcelError;
using types::Variant;

// One row of a table. Addresses not listed stay out of the map and read as empty cells. The
// expected text is compared whole, tag included, so "Integer:3" and "Float:3" are different
// outcomes.
struct Case {
    const char* formula;
    std::vector<std::pair<const char*, Variant>> cells;
    const char* expected;
};

// Short builders keep each row on one line. D takes a day serial, not a date text: 45000 displays
// as 2023-03-15.
Variant I(int64_t v) { return Variant::integer(v); }
Variant F(double v) { return Variant::float_(v); }
Variant S(const char* s) { return Variant::str(s); }
Variant B(bool b) { return Variant::boolean(b); }
Variant D(int64_t serial) { return Variant::date(serial); }
Variant E(ExcelError e) { return Variant::error(e); }
// Builds an array held by one cell, which is not the same as a range. The flat list behaves as a
// single row: SEQUENCE(2) plus a cell holding {#N/A, 5} is a column against a row and gives the 2
// x 2 result #N/A, 6, #N/A, 7.
Variant A(types::VariantList items) { return Variant::array(std::move(items)); }

// Every row gets a fresh map, so no cell carries over to the next. The EXPECT checks let the
// remaining rows run after a mismatch, and the formula in the message tells which row it was.
void run_table(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        CellMap cells;
        for (const auto& [addr, v] : c.cells) cells[*types::parse_cell_addr(addr)] = types::CellContent(v);
        EXPECT_EQ(render(run(c.formula, cells)), c.expected) << "formula: " << c.formula;
        // Bindings outlive a single call to run if a scope is not unwound, and a leftover name
        // could make a later row such as "=x" resolve instead of giving #NAME?. Checking after
        // each row pins the leak to the formula that caused it, failed formulas included.
        EXPECT_EQ(binding_depth(), 0u) << "scope left behind by " << c.formula;
    }
}

// A literal with no fraction is an Integer even when written 3.0. At the edge of the range
// 9223372036854775808, which is 2^63, gives the Integer one below it, while 10000000000000000000
// stays a Float. A bare range is refused as a final result, yet becomes an array as soon as an
// operator, a function of single values or a LET body takes it.
TEST(FormulaTable, LiteralsReferencesAndNegation) {
    // The smallest int64 has no positive counterpart, so its row expects the same value back from
    // negation. The Float -2^63 inside an array negates to the Integer 9223372036854775807
    // instead.
    const Variant min = I(std::numeric_limits<int64_t>::min());
    // Arrays print row by row. MOD({5,7}, {2;3;4}) stretches a row over a column into 3 x 2: 5 and
    // 7 modulo 2 give 1, 1, modulo 3 give 2, 1 and modulo 4 give 1, 3. Two rows of unequal length
    // are not stretched, so the third place is #N/A. A reference to another sheet fails the whole
    // formula even in the branch IF does not take or under an unknown function name, so that check
    // cannot wait until the reference is evaluated.
    run_table({
        {"=3", {}, "Integer:3"},
        {"=3.0", {}, "Integer:3"},
        {"=2.5", {}, "Float:2.5"},
        {"=0", {}, "Integer:0"},
        {"=9223372036854775807", {}, "Integer:9223372036854775807"},
        {"=9223372036854775808", {}, "Integer:9223372036854775807"},
        {"=10000000000000000000", {}, "Float:10000000000000000000"},
        {"=99999999999999999999", {}, "Float:100000000000000000000"},
        {"=\"a\"\"b\"", {}, "Str:a\"b"},
        {"=TRUE", {}, "Boolean:True"},
        {"=false", {}, "Boolean:False"},
        {"=A1", {}, "Empty:"},
        {"=A1", {{"A1", E(ExcelError::DivZero)}}, "Error:#DIV/0!"},
        {"=B2", {{"B2", D(45000)}}, "Date:2023-03-15"},
        {"=XFD1048576", {{"XFD1048576", S("far")}}, "Str:far"},
        {"=A1:B2", {}, "!Range cannot be used as a scalar value"},
        // A range as an operand is the array of its cells, an empty cell reading as Empty.
        {"=A1:A3+1", {{"A2", I(5)}}, "Array:[1, 6, 1]"},
        {"=-A1:A3", {{"A2", I(5)}}, "Array:[0, -5, 0]"},
        {"=A1:B2*10", {{"A1", I(1)}, {"B1", I(2)}, {"A2", I(3)}, {"B2", I(4)}}, "Array:[10, 20, 30, 40]"},
        // Functions of single values give one result per element, arguments stretched as the
        // operators stretch them; an element the function refuses is #VALUE!.
        {"=ABS(A1:A2-3)", {{"A1", I(1)}, {"A2", I(5)}}, "Array:[2, 2]"},
        {"=ISNUMBER({1,\"a\"})", {}, "Array:[True, False]"},
        {"=LEN(A1:A2)", {{"A1", S("abc")}}, "Array:[3, 0]"},
        {"=ROUND({1.25;2.5}, {0,1})", {}, "Array:[1, 1.3, 3, 2.5]"},
        {"=SQRT({4,\"x\"})", {}, "Array:[2, #VALUE!]"},
        {"=N({1,\"a\",TRUE})", {}, "Array:[1, 0, 1]"},
        {"=N(A1:A3)", {{"A1", I(4)}, {"A2", S("x")}}, "Array:[4, 0, 0]"},
        {"=T(A1:A3)", {{"A1", I(4)}, {"A2", S("x")}}, "Array:[, x, ]"},
        {"=N(A1)", {{"A1", I(4)}}, "Integer:4"},
        {"=LEN(LET(x, {\"ab\",\"c\"}, x))", {}, "Array:[2, 1]"},
        {"=LET(x, {\"ab\",\"c\"}, LEN(x))", {}, "Array:[2, 1]"},
        // A range bound by LET or passed to a LAMBDA is the array of its cells.
        {"=LET(r, A1:A3, SUM(r) + ROWS(r))", {{"A1", I(1)}, {"A3", I(5)}}, "Integer:9"},
        {"=LET(r, A1:A2, r * 2)", {{"A1", I(1)}, {"A2", I(5)}}, "Array:[2, 10]"},
        {"=LAMBDA(x, SUM(x))(A1:A2)", {{"A1", I(1)}, {"A2", I(5)}}, "Integer:6"},
        {"=LET(x, 1, A1:A2)", {{"A1", I(1)}, {"A2", I(5)}}, "Array:[1, 5]"},
        {"=MOD({5,7}, {2;3;4})", {}, "Array:[1, 1, 2, 1, 1, 3]"},
        {"=MOD({5,7}, {2,3,4})", {}, "Array:[1, 1, #N/A]"},
        {"=LEFT({\"abc\";\"de\"}, {1,2,3})", {}, "Array:[a, ab, abc, d, de, de]"},
        {"=MID({\"abc\";\"de\";\"f\"}, {1;2}, 1)", {}, "Array:[a, e, #N/A]"},
        // Every family's functions of single values, and the single-value arguments of functions
        // that also read a list: the list (holidays, the ranked data, known values, the
        // delimiter) stays one argument.
        {"=ROUND(T.DIST({0;1}, 5, TRUE), 4)", {}, "Array:[0.5, 0.8184]"},
        {"=BINOM.INV(10, 0.5, {0.2,0.8})", {}, "Array:[4, 6]"},
        {"=ROUND(ERF.PRECISE(A1:A2), 4)", {{"A1", I(1)}, {"A2", F(0.5)}}, "Array:[0.8427, 0.5205]"},
        {"=DEC2BIN({5;6}, 4)", {}, "Array:[0101, 0110]"},
        {"=BITAND({12,5}, 6)", {}, "Array:[4, 4]"},
        {"=IMABS({\"3+4i\";\"-2\"})", {}, "Array:[5, 2]"},
        {"=CONVERT({1;2}, \"m\", \"cm\")", {}, "Array:[100, 200]"},
        {"=DISC(DATE(2024,1,1), DATE(2025,1,1), {97;98}, 100)", {}, "Array:[0.03, 0.02]"},
        {"=COUPNUM(DATE(2024,1,1), DATE({2026;2027},1,1), 2)", {}, "Array:[4, 6]"},
        {"=ERROR.TYPE({#N/A,#DIV/0!})", {}, "Array:[7, 2]"},
        {"=ADDRESS({1;2}, 3)", {}, "Array:[$C$1, $C$2]"},
        {"=PERCENTRANK.INC(A1:A4, {2;3})", {{"A1", I(1)}, {"A2", I(2)}, {"A3", I(3)}, {"A4", I(4)}},
         "Array:[0.333, 0.666]"},
        {"=FORECAST({4,5}, A1:A3, B1:B3)", {{"A1", I(2)}, {"A2", I(4)}, {"A3", I(6)}, {"B1", I(1)}, {"B2", I(2)}, {"B3", I(3)}},
         "Array:[8, 10]"},
        {"=TEXTBEFORE({\"a-b\";\"cd-e\"}, \"-\")", {}, "Array:[a, cd]"},
        {"=WORKDAY(DATE(2024,1,5), {1;2}, A1:A2)", {{"A1", D(45299)}}, "Array:[2024-01-09, 2024-01-10]"},
        {"=NETWORKDAYS.INTL(DATE(2024,1,1), DATE(2024,1,{7;14}), 11)", {}, "Array:[6, 12]"},
        // The type tests still see a failing argument as an error value.
        {"=ISERROR(A1:A2000000)", {}, "Boolean:True"},
        {"=Sheet1!A1", {{"A1", I(1)}}, "!cross-sheet formula evaluation requires a workbook context"},
        {"=IF(FALSE, Sheet2!A1, 1)", {}, "!cross-sheet formula evaluation requires a workbook context"},
        {"=FOO(1, 'x y'!A1:B2)", {}, "!cross-sheet formula evaluation requires a workbook context"},
        {"=LAMBDA(x, x)(Data!A1)", {}, "!cross-sheet formula evaluation requires a workbook context"},
        // A single value is negated as spreadsheets negate it: an empty cell is 0, TRUE 1, a
        // numeric text its number, a date its serial; an error stays; other text is #VALUE!.
        {"=-A1", {}, "Integer:0"},
        {"=-TRUE", {}, "Integer:-1"},
        {"=-\"5\"", {}, "Integer:-5"},
        {"=-\"x\"", {}, "Error:#VALUE!"},
        {"=-(1/0)", {}, "Error:#DIV/0!"},
        {"=-A1", {{"A1", D(5)}}, "Integer:-5"},
        {"=-A1", {{"A1", E(ExcelError::NA)}}, "Error:#N/A"},
        {"=--(A1>0)", {{"A1", I(3)}}, "Integer:1"},
        {"=-A1", {{"A1", F(2.5)}}, "Float:-2.5"},
        {"=-A1", {{"A1", F(0.0)}}, "Float:-0"},
        {"=-A1", {{"A1", min}}, "Integer:-9223372036854775808"},
        {"=-A1", {{"A1", A({B(true), S("2"), Variant(), S("x")})}}, "Array:[-1, -2, 0, #VALUE!]"},
        {"=-A1", {{"A1", A({E(ExcelError::Ref), F(0.5), A({I(1)}), D(3)})}}, "Array:[#REF!, -0.5, #VALUE!, -3]"},
        {"=-A1", {{"A1", A({F(-9223372036854775808.0)})}}, "Array:[9223372036854775807]"},
        {"=2*-3", {}, "Integer:-6"},
        {"=2--3", {}, "Integer:5"},
    });
}

TEST(FormulaTable, FileSyntaxPowersPercentsErrorsWholeRangesAndArrays) {
    // Some rows use sums that reveal which part went wrong: the IFERROR row adds 1, 10 and 1 to
    // reach 12. ROWS(A:A)+COLUMNS(2:3) is 1048576 + 16384 = 1064960, so the size comes from the
    // sheet and not from the stored cells. In the AVERAGEIFS row B20 is left out because A20 is
    // empty and does not satisfy ">1", leaving (10 + 20) / 2 = 15.
    run_table({
        // "^" computes as POWER: pow under the integral-result rule, no domain test.
        {"=2^10", {}, "Integer:1024"},
        {"=-2^2", {}, "Integer:4"},
        {"=2^3^2", {}, "Integer:64"},
        {"=2*3^2", {}, "Integer:18"},
        {"=2^0.5", {}, "Float:1.4142135623730951"},
        {"=2^-1", {}, "Float:0.5"},
        {"=0^-1", {}, "Error:#DIV/0!"},
        {"=2^63", {}, "Integer:9223372036854775807"},
        {"=2^64", {}, "Float:18446744073709552000"},
        {"=\"3\"^A1", {{"A1", B(true)}}, "Integer:3"},
        {"=A1^2", {{"A1", E(ExcelError::Num)}}, "Error:#NUM!"},
        {"=\"x\"^2", {}, "!Cannot convert 'x' to a number"},
        // Postfix percent: after the sign, before "^".
        {"=50%*4", {}, "Integer:2"},
        {"=-50%", {}, "Float:-0.5"},
        {"=10%^2", {}, "Float:0.010000000000000002"},
        {"=200%%", {}, "Float:0.02"},
        {"=A1%", {{"A1", S("50")}}, "Float:0.5"},
        {"=A1%", {{"A1", E(ExcelError::NA)}}, "Error:#N/A"},
        {"={1,\"x\",#N/A}%", {}, "Array:[0.01, #VALUE!, #N/A]"},
        // Exponents.
        {"=1E+3+1", {}, "Integer:1001"},
        {"=2.5e-3", {}, "Float:0.0025"},
        {"=1E+308*10", {}, "Error:#NUM!"},
        {"=IFERROR(1E+308*10,1)+IFERROR(0^-1,10)+ISERROR(EXP(1000))", {}, "Integer:12"},
        {"={0,2}^-1", {}, "Array:[#DIV/0!, 0.5]"},
        // Error literals are values (#SPILL! and #CALC! too); #GETTING_DATA reads as text.
        {"=IF(ISNA(#N/A),1,2)", {}, "Integer:1"},
        {"=#DIV/0!", {}, "Error:#DIV/0!"},
        {"=ISERROR(#NULL!)", {}, "Boolean:True"},
        {"=#REF!+1", {}, "Error:#REF!"},
        // A union or range with an area a deletion took reads as that deleted reference: the
        // functions that read it as a reference give #REF!, COUNT skips it and COUNTA counts it.
        {"=SUM((#REF!,A1))", {{"A1", I(4)}}, "Error:#REF!"},
        {"=MAX((A1,(A2,#REF!)))", {{"A1", I(4)}}, "Error:#REF!"},
        {"=AREAS((A1,#REF!))", {}, "Error:#REF!"},
        {"=INDEX((#REF!,A1:A2),1,1,2)", {{"A1", I(4)}}, "Error:#REF!"},
        {"=COUNT((#REF!,A1))", {{"A1", I(4)}}, "Integer:0"},
        {"=COUNTA((A1,#REF!))", {{"A1", I(4)}}, "Integer:1"},
        {"=SUM(A1:#REF!)", {{"A1", I(4)}}, "Error:#REF!"},
        {"=#SPILL!", {}, "Error:#SPILL!"},
        {"=#CALC!", {}, "Error:#CALC!"},
        {"=#GETTING_DATA", {}, "Str:#GETTING_DATA"},
        {"=ERROR.TYPE(#CALC!)", {}, "Integer:14"},
        {"=ISERR(#CALC!)", {}, "Boolean:True"},
        {"=ERROR.TYPE(#SPILL!)", {}, "Integer:9"},
        // Prefixed names call the function without its prefix.
        {"=_xlfn.IFS(TRUE,1)", {}, "Integer:1"},
        {"=_xlfn.LET(_xlpm.x,2,_xlpm.x^2)", {}, "Integer:4"},
        // Whole columns and rows fold over the stored cells only.
        {"=SUM(A:A)", {{"A1", I(1)}, {"A7", I(6)}, {"A1048576", I(100)}, {"B7", I(1000)}}, "Integer:107"},
        {"=SUM(1:1)", {{"A1", I(1)}, {"XFD1", I(2)}, {"A2", I(50)}}, "Integer:3"},
        {"=SUM($B:$C)", {{"B3", I(1)}, {"C900000", I(2)}, {"D1", I(4)}}, "Integer:3"},
        {"=SUM(A:A, 1)", {{"A2", I(2)}, {"A900000", I(4)}}, "Integer:7"},
        {"=COUNTA(A:A)+COUNTA(2:2)", {{"A2", I(2)}, {"A5", S("x")}, {"C2", S("y")}}, "Integer:4"},
        {"=COUNTA(B:B)", {{"A2", I(2)}}, "Integer:0"},
        {"=AVERAGEIFS(B:B, A:A, \">1\")", {{"A2", I(2)}, {"B2", I(10)}, {"A9", I(5)}, {"B9", I(20)}, {"B20", I(1)}},
         "Float:15"},
        // Array constants are arrays of their shape.
        {"={1,2;3,4}", {}, "Array:[1, 2, 3, 4]"},
        {"={1,2;3,4}*{10;100}", {}, "Array:[10, 20, 300, 400]"},
        {"={\"a\",TRUE,#N/A}", {}, "Array:[a, True, #N/A]"},
        {"=SUM({1,2;3,-4})", {}, "Integer:2"},
        {"=INDEX({1,2;3,4},2,1)", {}, "Integer:3"},
        {"=ROWS({1,2;3,4;5,6})*10+COLUMNS({1,2;3,4;5,6})", {}, "Integer:32"},
        // A whole column keeps its size where a function asks for it.
        {"=ROWS(A:A)+COLUMNS(2:3)", {{"A2", I(1)}}, "Integer:1064960"},
        {"=INDEX(A:A,7)+INDEX(1:1,1,3)", {{"A7", I(5)}, {"C1", I(2)}}, "Integer:7"},
    });
}

// Arithmetic runs on doubles, and a result without a fraction that fits becomes an Integer. This
// is why 9007199254740993+0 loses its last unit: 2^53 + 1 has no double. 2^62*2 gives the largest
// Integer, 2^62*4 is too large and stays a Float, and 0-2^63 is exactly the smallest Integer. A
// result that is not finite is #NUM!.
TEST(FormulaTable, ArithmeticAndIntegralResults) {
    // Three outcomes must stay distinct. With two error operands the left one wins, so swapping A1
    // and B1 swaps the result. An error value also wins over a text that cannot be converted, on
    // whichever side it stands. Without an error value such a text fails the whole formula, shown
    // by "!", though unary minus on it gives #VALUE!. A date text reads as its serial and a time
    // as a fraction of a day, so "12:30"*24 is 12.5.
    run_table({
        {"=1+2", {}, "Integer:3"},
        {"=1-2", {}, "Integer:-1"},
        {"=7/2", {}, "Float:3.5"},
        {"=6/3", {}, "Integer:2"},
        {"=0.1+0.2", {}, "Float:0.30000000000000004"},
        {"=0.5+0.5", {}, "Integer:1"},
        {"=4611686018427387904*2", {}, "Integer:9223372036854775807"},
        {"=4611686018427387904*4", {}, "Float:18446744073709552000"},
        {"=0-4611686018427387904*2", {}, "Integer:-9223372036854775808"},
        {"=9007199254740993+0", {}, "Integer:9007199254740992"},
        {"=A1*A1", {{"A1", F(1e200)}}, "Error:#NUM!"},
        {"=A1-A1", {{"A1", F(std::numeric_limits<double>::infinity())}}, "Error:#NUM!"},
        {"=TRUE+1", {}, "Integer:2"},
        {"=FALSE*5", {}, "Integer:0"},
        {"=A1+1", {{"A1", D(45000)}}, "Integer:45001"},
        {"=A1-A1", {{"A1", D(45000)}}, "Integer:0"},
        {"=A1+1", {}, "Integer:1"},
        {"=A1+1", {{"A1", Variant::null()}}, "Integer:1"},
        {"=\"5\"+1", {}, "Integer:6"},
        // A text reads as typing it into a cell would: blanks around a number, a percent,
        // thousands commas, a currency sign, parentheses, dates and times.
        {"=\" 5\"+1", {}, "Integer:6"},
        {"=\"5 \"+1", {}, "Integer:6"},
        {"=\"2024-03-15\"+1", {}, "Integer:45367"},
        {"=\"2024-03-15\"-\"2024-03-01\"", {}, "Integer:14"},
        {"=\"3/15/2024\"-\"3/1/2024\"", {}, "Integer:14"},
        {"=\"12:30\"*24", {}, "Float:12.5"},
        {"=\"2024-03-15 18:00\"+0", {}, "Float:45366.75"},
        {"=\"15-Mar-2024\"+0", {}, "Integer:45366"},
        {"=\"9:00 AM\"/\"12:00\"", {}, "Float:0.75"},
        {"=-\"2024-03-15\"", {}, "Integer:-45366"},
        {"=-{\"1:00\",\"x\"}", {}, "Array:[-0.041666666666666664, #VALUE!]"},
        {"=\"12:00\"%", {}, "Float:0.005"},
        {"=\"12:00\"^1", {}, "Float:0.5"},
        {"=\"(5)\"+0", {}, "Integer:-5"},
        {"=A1*2", {{"A1", S("$1.50")}}, "Integer:3"},
        {"=\"2024-02-30\"+0", {}, "!Cannot convert '2024-02-30' to a number"},
        {"=\"2024-13-01\"+0", {}, "!Cannot convert '2024-13-01' to a number"},
        // Comparisons still order a text after every number.
        {"=\"2024-03-15\">5", {}, "Boolean:True"},
        {"=\"1e3\"*1", {}, "Integer:1000"},
        {"=\"-.5\"*2", {}, "Integer:-1"},
        {"=\"5.\"+0", {}, "Integer:5"},
        {"=\"+7\"+0", {}, "Integer:7"},
        {"=\"inf\"+0", {}, "!Cannot convert 'inf' to a number"},
        {"=\"-Infinity\"+0", {}, "!Cannot convert '-Infinity' to a number"},
        {"=\"NaN\"*1", {}, "!Cannot convert 'NaN' to a number"},
        {"=\"1e999\"+0", {}, "Error:#NUM!"},
        {"=\"50%\"+0", {}, "Float:0.5"},
        {"=\"1,000\"+0", {}, "Integer:1000"},
        {"=\"$5\"+0", {}, "Integer:5"},
        {"=\"0x10\"+0", {}, "!Cannot convert '0x10' to a number"},
        {"=\"1_000\"+0", {}, "!Cannot convert '1_000' to a number"},
        {"=\"TRUE\"+0", {}, "!Cannot convert 'TRUE' to a number"},
        {"=\"\"+0", {}, "!Cannot convert '' to a number"},
        {"=\".\"+0", {}, "!Cannot convert '.' to a number"},
        {"=\"1e\"+0", {}, "!Cannot convert '1e' to a number"},
        {"=\"nan(1)\"+0", {}, "!Cannot convert 'nan(1)' to a number"},
        {"=A1+1", {{"A1", A({I(1), I(2)})}}, "Array:[2, 3]"},
        {"=A1+1", {{"A1", Variant::record({})}}, "!Cannot convert record to number"},
        {"=1/0", {}, "Error:#DIV/0!"},
        {"=0/0", {}, "Error:#DIV/0!"},
        {"=1/FALSE", {}, "Error:#DIV/0!"},
        {"=1/A1", {}, "Error:#DIV/0!"},
        {"=1/\"0\"", {}, "Error:#DIV/0!"},
        {"=1/\"-0\"", {}, "Error:#DIV/0!"},
        {"=1/A1", {{"A1", F(-0.0)}}, "Error:#DIV/0!"},
        {"=A1+B1", {{"A1", E(ExcelError::NA)}, {"B1", E(ExcelError::DivZero)}}, "Error:#N/A"},
        {"=B1+A1", {{"A1", E(ExcelError::NA)}, {"B1", E(ExcelError::DivZero)}}, "Error:#DIV/0!"},
        {"=1+A1", {{"A1", E(ExcelError::Num)}}, "Error:#NUM!"},
        {"=\"x\"+A1", {{"A1", E(ExcelError::Num)}}, "Error:#NUM!"},
        {"=A1=A1", {{"A1", E(ExcelError::Null)}}, "Error:#NULL!"},
        {"=A1&\"x\"", {{"A1", E(ExcelError::Ref)}}, "Error:#REF!"},
        {"=(1/0)+\"x\"", {}, "Error:#DIV/0!"},
        {"=\"x\"+(1/0)", {}, "Error:#DIV/0!"},
    });
}

// Equality does not convert between types: "1"=1 and TRUE=1 are both False. Ordering does not
// convert either but ranks the types, numbers before texts before Booleans, so "10"<9 is False
// whatever the digits say. Only a blank cell adapts to the other side.
TEST(FormulaTable, ComparisonsAcrossTypes) {
    // Equality ignores case for ASCII letters, while the accented pair in upper and lower case
    // stays unequal. A NaN is unequal even to itself, and ordering it fails instead of giving an
    // answer. Comparisons run after arithmetic and "&" and group from the left: 1=2=FALSE is
    // (1=2)=FALSE, hence True.
    run_table({
        {"=1=1", {}, "Boolean:True"},
        {"=1<>1", {}, "Boolean:False"},
        {"=\"abc\"=\"ABC\"", {}, "Boolean:True"},
        {"=\"abc\"<>\"ABD\"", {}, "Boolean:True"},
        {"=\"\xC3\xA9\"=\"\xC3\x89\"", {}, "Boolean:False"},
        {"=\"\xC3\xA9\"=\"\xC3\xA9\"", {}, "Boolean:True"},
        {"=\"1\"=1", {}, "Boolean:False"},
        {"=TRUE=1", {}, "Boolean:False"},
        {"=TRUE=TRUE", {}, "Boolean:True"},
        // A cell holding nothing equals the empty text, 0 and FALSE under = (and only under =:
        // lookups match it with nothing but another blank cell).
        {"=A1=\"\"", {}, "Boolean:True"},
        {"=A1=0", {}, "Boolean:True"},
        {"=A1=FALSE", {}, "Boolean:True"},
        {"=A1<>\"\"", {}, "Boolean:False"},
        {"=A1=\"x\"", {}, "Boolean:False"},
        {"=A1=1", {}, "Boolean:False"},
        {"=IF(A1=\"\", \"blank\", A1)", {}, "Str:blank"},
        {"=MATCH(\"\", {\"a\", \"\"}, 0)", {}, "Integer:2"},
        {"=A1=B1", {}, "Boolean:True"},
        {"=A1<>B1", {}, "Boolean:False"},
        {"=A1=B1", {{"A1", F(45000.0)}, {"B1", D(45000)}}, "Boolean:False"},
        {"=A1=B1", {{"A1", I(45000)}, {"B1", D(45000)}}, "Boolean:True"},
        {"=A1=B1", {{"A1", D(7)}, {"B1", D(7)}}, "Boolean:True"},
        {"=A1=1", {{"A1", F(1.0)}}, "Boolean:True"},
        {"=A1=A1", {{"A1", F(std::nan(""))}}, "Boolean:False"},
        {"=A1=B1", {{"A1", Variant::null()}, {"B1", Variant::null()}}, "Boolean:False"},
        {"=A1=B1", {{"A1", Variant::record({})}, {"B1", Variant::record({})}}, "Boolean:False"},
        {"=2<3", {}, "Boolean:True"},
        {"=3<=3", {}, "Boolean:True"},
        {"=3>3", {}, "Boolean:False"},
        {"=3>=4", {}, "Boolean:False"},
        {"=TRUE>0", {}, "Boolean:True"},
        {"=\"2\">1", {}, "Boolean:True"},
        {"=A1<1", {}, "Boolean:True"},
        {"=A1>44999", {{"A1", D(45000)}}, "Boolean:True"},
        // Texts compare ignoring case, after every number and before every Boolean; a blank
        // cell is the other side's zero.
        {"=\"a\"<\"b\"", {}, "Boolean:True"},
        {"=\"B\">\"a\"", {}, "Boolean:True"},
        {"=\"Z\"<\"a\"", {}, "Boolean:False"},
        {"=\"abc\">=\"ABC\"", {}, "Boolean:True"},
        {"=1<\"b\"", {}, "Boolean:True"},
        {"=\"10\"<9", {}, "Boolean:False"},
        {"=\"nan\"<1", {}, "Boolean:False"},
        {"=1>=\"NaN\"", {}, "Boolean:False"},
        {"=3<FALSE", {}, "Boolean:True"},
        {"=FALSE<TRUE", {}, "Boolean:True"},
        {"=A1<\"a\"", {}, "Boolean:True"},
        {"=A1>=\"\"", {}, "Boolean:True"},
        {"=A1<1", {{"A1", F(std::nan(""))}}, "!Cannot compare NaN values"},
        {"=A1:A2>\"m\"", {{"A1", S("zebra")}, {"A2", S("Apple")}}, "Array:[True, False]"},
        {"=A1<1", {{"A1", A({I(0), I(2)})}}, "Array:[True, False]"},
        {"=1=2=FALSE", {}, "Boolean:True"},
        {"=1+1=2", {}, "Boolean:True"},
        {"=\"a\"&1=\"a1\"", {}, "Boolean:True"},
    });
}

// COUNTIF, COUNTIFS and SUMIF criteria that read as a logical or an error value take those values
// alone, never texts spelt the same, also after "<>".
TEST(FormulaTable, LogicalAndErrorCriteria) {
    // Each logical or error value in column A sits beside a text spelt the same, so a match on
    // spelling alone would raise the count. Column B holds powers of two, so a sum tells exactly
    // which rows were taken.
    const std::vector<std::pair<const char*, Variant>> cells = {
        {"A1", B(true)}, {"A2", S("TRUE")}, {"A3", B(false)}, {"A4", E(ExcelError::NA)}, {"A5", S("#N/A")},
        {"B1", I(1)}, {"B2", I(2)}, {"B3", I(4)}, {"B4", I(8)}, {"B5", I(16)}};
    // SUMIF with "<>#N/A" gives 1 + 2 + 4 + 16 = 23: only the real error beside 8 is left out, and
    // the text "#N/A" beside 16 stays in.
    run_table({
        {"=COUNTIF(A1:A3, \"TRUE\")", cells, "Integer:1"},
        {"=COUNTIF(A1:A3, \"true\")", cells, "Integer:1"},
        {"=COUNTIF(A1:A3, \"<>TRUE\")", cells, "Integer:2"},
        {"=COUNTIF(A1:A5, \"#N/A\")", cells, "Integer:1"},
        {"=COUNTIF(A1:A5, \"<>#N/A\")", cells, "Integer:4"},
        {"=COUNTIFS(A1:A5, \"FALSE\", B1:B5, \">1\")", cells, "Integer:1"},
        {"=SUMIF(A1:A5, \"TRUE\", B1:B5)", cells, "Integer:1"},
        {"=SUMIF(A1:A5, \"<>#N/A\", B1:B5)", cells, "Integer:23"},
        {"=COUNTIF(A1:A5, TRUE)", cells, "Integer:1"},
    });
}

// Joining has its own number format, separate from the display of a result: 0.1+0.2 shows all its
// digits as a Float but joins as 0.3. The criterion row depends on dates joining as serials, since
// ">="&A1 must become ">=45000" to count one of the two dates.
TEST(FormulaTable, Concatenation) {
    // LEN reads the same joined text: 9.00719925474099E+15 has 16 characters before the exponent
    // and 4 in it, hence 20. In -2^53 the sign belongs to the base, and the result is still
    // negative because the power is odd.
    run_table({
        // & writes a Boolean as TRUE or FALSE and a date as its serial, as spreadsheets join them.
        {"=\"a\"&TRUE", {}, "Str:aTRUE"},
        {"=\"a\"&FALSE", {}, "Str:aFALSE"},
        {"=1.5&\"x\"", {}, "Str:1.5x"},
        {"=1&2", {}, "Str:12"},
        {"=A1&\"|\"", {{"A1", D(45000)}}, "Str:45000|"},
        {"=COUNTIF(A1:A2, \">=\"&A1)", {{"A1", D(45000)}, {"A2", D(44999)}}, "Integer:1"},
        {"=A1&\"x\"", {}, "Str:x"},
        {"=A1&\"x\"", {{"A1", F(1e21)}}, "Str:1E+21x"},
        {"=A1&\"x\"", {{"A1", F(1.5e-7)}}, "Str:0.00000015x"},
        {"=A1&\"x\"", {{"A1", Variant::null()}}, "Str:Nullx"},
        {"=A1&\"x\"", {{"A1", A({I(1), I(2)})}}, "Array:[1x, 2x]"},
        {"=\"\"&\"\"", {}, "Str:"},
        {"=1/4&\"\"", {}, "Str:0.25"},
        // A fractional number joins with the 15 significant digits a cell shows.
        {"=(0.1+0.2)&\"\"", {}, "Str:0.3"},
        {"=1/3&\"\"", {}, "Str:0.333333333333333"},
        {"=2/3&\"\"", {}, "Str:0.666666666666667"},
        {"=\"Total: \"&A1", {{"A1", F(1234.5600000000002)}}, "Str:Total: 1234.56"},
        {"=A1&\"\"", {{"A1", F(-0.000012345678901234567)}}, "Str:-0.0000123456789012346"},
        {"=A1&\"\"", {{"A1", F(123456789012345.6)}}, "Str:123456789012346"},
        // From 16 whole digits on, the exponent form with those 15 digits, as spreadsheets join it.
        {"=2^53&\"\"", {}, "Str:9.00719925474099E+15"},
        {"=-2^53&\"\"", {}, "Str:-9.00719925474099E+15"},
        {"=10^15&\"|\"&(10^15-1)", {}, "Str:1E+15|999999999999999"},
        {"=A1&\"\"", {{"A1", F(1.2345e150)}}, "Str:1.2345E+150"},
        // Below 1E-9 too (never twenty places of zeros); 1E-9 itself still joins positionally.
        {"=1E-20&\"\"", {}, "Str:1E-20"},
        {"=LEN(1E-20)", {}, "Integer:5"},
        {"=-1.5E-19&\"|\"&1E-17", {}, "Str:-1.5E-19|1E-17"},
        {"=1E-9&\"|\"&-9.9E-10&\"|\"&(0.1*3-0.3)", {}, "Str:0.000000001|-9.9E-10|5.55111512312578E-17"},
        {"=A1&\"\"", {{"A1", F(1.2345e-150)}}, "Str:1.2345E-150"},
        {"=(1/3)*1E-18&\"\"", {}, "Str:3.33333333333333E-19"},
        {"=LEN(2^53)", {}, "Integer:20"},
    });
}

// A side of extent one is stretched, and any other mismatch is padded with #N/A. In
// {1,2}*{1;2;3}+SEQUENCE(2,3) the product is 3 x 2 and the sum 3 x 3. Only the top left 2 x 2
// block exists on both sides, giving 1+1, 2+2, 2+4 and 4+5, and the other five places are #N/A.
TEST(FormulaTable, ArrayBroadcasting) {
    // Padding in IF matters only where the padded value is chosen: with four conditions and a
    // two-element FALSE branch, the third row still takes 3 and the fourth is #N/A. An empty array
    // stays empty against a single value but gives #VALUE! against another array. The last row
    // asks for 1000000 x 1000 elements and must be refused for its size.
    run_table({
        {"=SEQUENCE(3)+SEQUENCE(1,4)", {}, "Array:[2, 3, 4, 5, 3, 4, 5, 6, 4, 5, 6, 7]"},
        {"=SEQUENCE(1,4)*SEQUENCE(3)", {}, "Array:[1, 2, 3, 4, 2, 4, 6, 8, 3, 6, 9, 12]"},
        // Different extents: the larger one, #N/A past the shorter array (the values that
        // both reach are kept, as {=A2:A3*B2:B5} shows 6, 7, #N/A, #N/A).
        {"=SEQUENCE(3)+SEQUENCE(2)", {}, "Array:[2, 4, #N/A]"},
        {"=SEQUENCE(2,3)+SEQUENCE(2,2)", {}, "Array:[2, 4, #N/A, 7, 9, #N/A]"},
        {"={1,2}*{1;2;3}+SEQUENCE(2,3)", {}, "Array:[2, 4, #N/A, 6, 9, #N/A, #N/A, #N/A, #N/A]"},
        {"={1,2}&{\"a\",\"b\",\"c\"}", {}, "Array:[1a, 2b, #N/A]"},
        // IF's condition and branches broadcast together in the same way.
        {"=IF({TRUE;FALSE;TRUE;FALSE}, {1;2;3;4}, {\"x\";\"y\"})", {}, "Array:[1, y, 3, #N/A]"},
        {"=IF({TRUE;FALSE}, {1;2;3}, 0)", {}, "Array:[1, 0, #N/A]"},
        {"=IF({TRUE;FALSE;TRUE}, {1;2;3}, {\"lo\",\"hi\"})", {}, "Array:[1, 1, lo, hi, 3, 3]"},
        {"=IF({TRUE,FALSE}, 1)", {}, "Array:[1, False]"},
        {"=IF({1;#N/A}, {5,6}, 0)", {}, "Array:[5, 6, #N/A, #N/A]"},
        {"=SEQUENCE(2,3)+SEQUENCE(1,3)", {}, "Array:[2, 4, 6, 5, 7, 9]"},
        {"=SEQUENCE(2,3)+SEQUENCE(2,1)", {}, "Array:[2, 3, 4, 6, 7, 8]"},
        {"=SEQUENCE(1)+1", {}, "Integer:2"},
        {"=A1+1", {{"A1", A({I(1)})}}, "Array:[2]"},
        {"=10+SEQUENCE(2,2)", {}, "Array:[11, 12, 13, 14]"},
        {"=SEQUENCE(3)>1", {}, "Array:[False, True, True]"},
        {"=SEQUENCE(2)/0", {}, "Array:[#DIV/0!, #DIV/0!]"},
        {"=SEQUENCE(2)&\"x\"", {}, "Array:[1x, 2x]"},
        {"=SEQUENCE(2)+\"x\"", {}, "Array:[#VALUE!, #VALUE!]"},
        {"=SEQUENCE(2)+A1", {{"A1", E(ExcelError::NA)}}, "Error:#N/A"},
        {"=SEQUENCE(2)+A1", {{"A1", A({E(ExcelError::NA), I(5)})}}, "Array:[#N/A, 6, #N/A, 7]"},
        {"=SEQUENCE(1,2)+A1", {{"A1", A({E(ExcelError::NA), I(5)})}}, "Array:[#N/A, 7]"},
        {"=-SEQUENCE(3)", {}, "Array:[-1, -2, -3]"},
        {"=(SEQUENCE(3)+SEQUENCE(1,4))*10", {}, "Array:[20, 30, 40, 50, 30, 40, 50, 60, 40, 50, 60, 70]"},
        {"=SEQUENCE(3)+1+1+1", {}, "Array:[4, 5, 6]"},
        {"=SEQUENCE(3)+SEQUENCE(1,4)+SEQUENCE(3)", {}, "Array:[3, 4, 5, 6, 5, 6, 7, 8, 7, 8, 9, 10]"},

        {"=A1+1", {{"A1", A({})}}, "Array:[]"},
        {"=A1+SEQUENCE(2)", {{"A1", A({})}}, "Error:#VALUE!"},
        {"=A1+SEQUENCE(1,2)", {{"A1", A({})}}, "Error:#VALUE!"},
        {"=SEQUENCE(1000000)+SEQUENCE(1,1000)", {},
         "!Array result too large (1000000 x 1000 elements); maximum is 10,000,000"},
    });
}

// An element whose operation fails holds #VALUE! (or the error its failure carries); the other
// elements keep their results and the formulas around them go on.
TEST(FormulaTable, ElementFailuresStayInTheirElement) {
    // Column A mixes a text, a negative number and a Boolean among plain numbers, so each way of
    // treating them gives a different total. Column B numbers the rows and serves as the weight in
    // the sums.
    const std::vector<std::pair<const char*, Variant>> mixed = {
        {"A1", I(1)}, {"A2", S("a")}, {"A3", I(3)}, {"A4", I(-2)}, {"A5", B(true)},
        {"B1", I(1)}, {"B2", I(2)}, {"B3", I(3)}, {"B4", I(4)}, {"B5", I(5)}};
    // Worked totals: SUM over IF(ISNUMBER(...)) adds 2 + 6 - 4 = 4, leaving out the text and TRUE.
    // The product with IFERROR is 1 + 0 + 9 - 8 + 5 = 7. The test A1:A5>0 holds for the text and
    // TRUE too, as both rank after numbers, so the weights are 1 + 2 + 3 + 5 = 11. A bad text
    // given as a single argument, as in SEQUENCE(2, 1, "x"), still fails the whole formula.
    run_table({
        {"={1,\"a\",3}*2", {}, "Array:[2, #VALUE!, 6]"},
        {"=A1:A3*2", mixed, "Array:[2, #VALUE!, 6]"},
        {"=A1:A3+1", mixed, "Array:[2, #VALUE!, 4]"},
        {"=10-A1:A3", mixed, "Array:[9, #VALUE!, 7]"},
        {"=A1:A3/{1;0;2}", mixed, "Array:[1, #VALUE!, 1.5]"},
        {"=A1:A3^2", mixed, "Array:[1, #VALUE!, 9]"},
        {"=-A1:A3", mixed, "Array:[-1, #VALUE!, -3]"},
        {"=A1:A3%", mixed, "Array:[0.01, #VALUE!, 0.03]"},
        {"=A1:A3&\"x\"", mixed, "Array:[1x, ax, 3x]"},
        {"=A1:A3=\"a\"", mixed, "Array:[False, True, False]"},
        {"=A1:A3<2", mixed, "Array:[True, False, False]"},
        {"={1;\"a\"}/{2,0}", {}, "Array:[0.5, #DIV/0!, #VALUE!, #VALUE!]"},
        {"=SEQUENCE(2, 1, \"x\")+1", {}, "!Cannot convert 'x' to a number"},
        {"=SUM(IF(ISNUMBER(A1:A5),A1:A5*2))", mixed, "Integer:4"},
        {"=IFERROR(A1:A5*1,0)", mixed, "Array:[1, 0, 3, -2, 1]"},
        {"=SUM(IFERROR(A1:A5*B1:B5,0))", mixed, "Integer:7"},
        {"=SUMPRODUCT(--(A1:A5>0),B1:B5)", mixed, "Integer:11"},
        {"=SUMPRODUCT(ISNUMBER(A1:A5*1)*B1:B5)", mixed, "Integer:13"},
        {"=COUNT(A1:A5*1)", mixed, "Integer:4"},
        {"=ABS(A1:A4)", mixed, "Array:[1, #VALUE!, 3, 2]"},
        {"=ROUND(A1:A3/4,1)", mixed, "Array:[0.3, #VALUE!, 0.8]"},
        {"=LEN(A1:A3*10)", mixed, "Array:[2, #VALUE!, 2]"},
        {"=VALUE({\"1\",\"a\"})", {}, "Array:[1, #VALUE!]"},
        {"=ISERROR(A1:A3*1)", mixed, "Array:[False, True, False]"},
    });
}

// How a value reaches the function decides whether it counts. TRUE typed as an argument adds 1,
// while TRUE or "7" in a referenced cell is skipped, whether the reference is one cell or a range.
// Dates count by serial both ways.
TEST(FormulaTable, SumFamilyAndStatisticsCollectors) {
    // When several cells hold errors, the first in reading order wins, not the first as the range
    // was written: A3:A1 still reports A1 to A3 from the top, and B1:A2 meets B1 in the first row
    // before A2. For SUM a failing argument turns into #VALUE!, whereas DEVSQ passes the failure
    // on, so the same oversized range has two different outcomes.
    run_table({
        {"=SUM(A1:A3)", {{"A1", S("5")}, {"A2", S("abc")}, {"A3", B(true)}}, "Integer:0"},
        {"=SUM(A1)", {{"A1", S("5")}}, "Integer:0"},   // a reference's text is skipped, as in a range
        {"=SUM(A1)", {{"A1", S("abc")}}, "Integer:0"},
        {"=SUM(TRUE, 2)", {}, "Integer:3"},
        {"=SUM(A1, 1)", {}, "Integer:1"},
        {"=SUM(,1)", {}, "Integer:1"},
        {"=AVERAGE(A1, A2)", {{"A1", I(4)}}, "Float:4"},  // the blank A2 is skipped
        {"=AVERAGE(A1:A2)", {{"A1", I(4)}}, "Float:4"},
        {"=SUM(A1:A3)", {{"A1", I(1)}, {"A2", E(ExcelError::NA)}, {"A3", E(ExcelError::DivZero)}}, "Error:#N/A"},
        {"=SUM(A3:A1)", {{"A1", I(1)}, {"A2", E(ExcelError::NA)}, {"A3", E(ExcelError::DivZero)}}, "Error:#N/A"},
        {"=SUM(B1:A2)", {{"A2", E(ExcelError::Ref)}, {"B1", E(ExcelError::Num)}}, "Error:#NUM!"},
        {"=SUM(A1)", {{"A1", D(10)}}, "Integer:10"},
        {"=SUM(A1:A1)", {{"A1", D(10)}}, "Integer:10"},  // a date in a range is its serial too
        {"=SUM(A1:A2)", {{"A1", F(1.5)}, {"A2", I(2)}}, "Float:3.5"},
        // One range is read straight from the cells, without the collection limit; with a
        // second argument the range is collected, and the limit's failure gives #VALUE!.
        {"=SUM(A1:A1000001)", {{"A1000001", I(4)}}, "Integer:4"},
        {"=SUM(A1:A1000001, 1)", {}, "Error:#VALUE!"},
        {"=SUM()", {}, "Integer:0"},
        {"=SUM(0.1, 0.2)", {}, "Float:0.30000000000000004"},
        {"=SUM(A1:A3)", {{"A1", I(5)}, {"A2", S("7")}, {"A3", B(true)}}, "Integer:5"},
        {"=SUM(A1, A2, A3)", {{"A1", I(5)}, {"A2", S("7")}, {"A3", B(true)}}, "Integer:5"},
        {"=SUM(A2:A3, \"x\")", {{"A1", I(5)}, {"A2", S("7")}, {"A3", B(true)}}, "Error:#VALUE!"},
        {"=SUM(1/0, 1)", {}, "Error:#DIV/0!"},
        {"=SUM(\"x\"+1)", {}, "Error:#VALUE!"},
        {"=SUM(A1)", {{"A1", A({I(1), S("2"), E(ExcelError::Num)})}}, "Error:#NUM!"},
        {"=SUM(A1)", {{"A1", A({I(1), S("2"), B(true)})}}, "Integer:1"},
        {"=SUM(SEQUENCE(4))", {}, "Integer:10"},
        {"=SUM(OFFSET(A1, 1, 1))", {{"B2", I(7)}}, "Integer:7"},
        {"=SUM(offset(A1, 0, 0, 2, 2))", {{"A1", I(1)}, {"B2", I(2)}, {"C3", I(100)}}, "Integer:3"},
        {"=SUM(OFFSET(B2, -2, 0))", {}, "Error:#VALUE!"},
        {"=DEVSQ(A1:A2)", {{"A1", S("1")}, {"A2", S("2")}}, "!DEVSQ: no numeric values"},
        {"=DEVSQ(A1:A2)", {{"A1", I(1)}, {"A2", F(std::nan(""))}}, "!DEVSQ: error argument"},
        {"=DEVSQ(A1:A2)", {{"A1", I(1)}, {"A2", E(ExcelError::NA)}}, "!DEVSQ: error argument"},
        {"=DEVSQ(A1:A3, 3)", {{"A1", I(1)}, {"A2", B(true)}, {"A3", D(9)}}, "Float:34.66666666666667"},  // 1, 9 and 3
        // Typed arguments count: TRUE as 1, "4" as 4 (the mean 2.5, squares 2.25 and 2.25).
        {"=DEVSQ(TRUE, \"4\")", {}, "Float:4.5"},
        {"=DEVSQ(TRUE, \"x\")", {}, "!Cannot convert 'x' to a number"},
        {"=DEVSQ(A1:A1000001)", {}, "!Range too large (1000001 cells); maximum is 1,000,000"},
    });
}

// Every place that orders texts orders them as the collation does, case ignored: the
// operators, criteria, approximate and binary lookups and SORT. The list is in that order
// (a byte order would put "Émile" after "Zoe" and "résumé" after "resumes").
TEST(FormulaTable, TextsOrderByTheCollationEverywhere) {
    // A1:A8 must stay in collation order, because the approximate and binary lookups depend on it.
    // Column B holds each row's position, so a value returned from B names the row that was found.
    // C1:C4 is a shuffled subset for the sorting rows.
    const std::vector<std::pair<const char*, Variant>> list = {
        {"A1", S("_id")}, {"A2", S("A-10")},  {"A3", S("a10")}, {"A4", S("A2")},
        {"A5", S("\xc3\x89mile")}, {"A6", S("r\xc3\xa9sum\xc3\xa9")}, {"A7", S("resumes")}, {"A8", S("Zoe")},
        {"B1", I(1)}, {"B2", I(2)}, {"B3", I(3)}, {"B4", I(4)}, {"B5", I(5)}, {"B6", I(6)}, {"B7", I(7)}, {"B8", I(8)},
        {"C1", S("\xc3\x89mile")}, {"C2", S("Zoe")}, {"C3", S("a10")}, {"C4", S("A-10")}};
    // COUNTIF "<m" takes the first five entries, and "<resumes" adds the accented word before it
    // for six. MATCH of "a1" stops at row 2: "A-10" comes before it because the hyphen sorts ahead
    // of digits, and "a10" after it because it is longer. In the HLOOKUP row the literal is split
    // before "c", since a hexadecimal escape takes in every hex digit that follows and would
    // swallow the letter.
    run_table({
        {"=\"_id\"<\"1\"", {}, "Boolean:True"},
        {"=\"\xc3\x89mile\"<\"Zoe\"", {}, "Boolean:True"},
        {"=\"a-b\"<\"ab\"", {}, "Boolean:True"},
        {"=\"ABC\"<\"abc\"", {}, "Boolean:False"},
        {"=\"ABC\"<=\"abc\"", {}, "Boolean:True"},
        {"=\"ABC\"=\"abc\"", {}, "Boolean:True"},
        {"=A5>C1", list, "Boolean:False"},
        {"=COUNTIF(A1:A8, \"<m\")", list, "Integer:5"},
        {"=COUNTIF(A1:A8, \"<resumes\")", list, "Integer:6"},
        {"=COUNTIF(A1:A8, \">=\xc3\xa9\")", list, "Integer:4"},
        {"=COUNTIFS(A1:A8, \">a\", A1:A8, \"<=e\")", list, "Integer:3"},
        {"=MATCH(\"F\", A1:A8, 1)", list, "Integer:5"},
        {"=MATCH(\"a1\", A1:A8, 1)", list, "Integer:2"},
        {"=VLOOKUP(\"rz\", A1:B8, 2, TRUE)", list, "Integer:7"},
        {"=LOOKUP(\"s\", A1:A8, B1:B8)", list, "Integer:7"},
        {"=XLOOKUP(\"f\", A1:A8, B1:B8, , -1, 2)", list, "Integer:5"},
        {"=XMATCH(\"zz\", A1:A8, -1, 2)", list, "Integer:8"},
        {"=HLOOKUP(\"b\", {\"_\",\"a-b\",\"ab\",\"\xc3\xa1" "c\";1,2,3,4}, 2, TRUE)", {}, "Integer:4"},
        {"=SORT(C1:C4)", list, "Array:[A-10, a10, \xc3\x89mile, Zoe]"},
        {"=SORTBY(C1:C4, C1:C4, -1)", list, "Array:[Zoe, \xc3\x89mile, a10, A-10]"},
    });
}

// Blank cells decide many of these counts. An empty cell satisfies "<>" with a value, but no
// numeric comparison, so over a million rows "<1" finds a single cell while "<>1" finds them all.
TEST(FormulaTable, CriteriaThroughCounting) {
    // The same 5 as Integer, Float, text and date serial, so a count of 4 shows that the type does
    // not matter here.
    const std::vector<std::pair<const char*, Variant>> fives = {
        {"A1", I(5)}, {"A2", F(5.0)}, {"A3", S("5")}, {"A4", D(5)}};
    // A6 is left out on purpose, so A1:A7 includes one blank cell.
    const std::vector<std::pair<const char*, Variant>> mixed = {
        {"A1", I(5)}, {"A2", I(6)}, {"A3", I(4)}, {"A4", B(true)}, {"A5", S("abc")}, {"A7", B(false)}};
    // "=" and the empty criterion differ: "=" takes only cells holding nothing, while "" takes the
    // empty text as well, so A1:C3 with one number gives 9 - 1 = 8. Wildcards work in equality and
    // "<>" but not in orderings, where ">a*" compares with the literal text. Patterns fold case
    // beyond ASCII, so an accented capital followed by "*" matches its small letter, though the
    // plain criterion does not.
    run_table({
        {"=COUNTIF(A1:A4, \"5\")", fives, "Integer:4"},   // a criterion written as text takes the text 5
        {"=COUNTIF(A1:A4, 5)", fives, "Integer:4"},       // and so does the number 5
        {"=COUNTIF(A1:A7, \">= 5\")", mixed, "Integer:0"},
        {"=COUNTIF(A1:A7, \">=5\")", mixed, "Integer:2"},
        {"=COUNTIF(A1:A7, \"<5\")", mixed, "Integer:1"},      // 4: numbers only
        {"=COUNTIF(A1:A7, \"<>\")", mixed, "Integer:6"},
        {"=COUNTIF(A1:A7, \"<>5\")", mixed, "Integer:6"},     // 6, 4, TRUE, abc, empty A6, FALSE
        // "=x" is the criterion x; "=" alone counts the cells holding nothing.
        {"=COUNTIF(A1:A3, \"=5\")", {{"A1", S("=5")}, {"A2", I(5)}, {"A3", S("5")}}, "Integer:2"},
        {"=COUNTIF(A1:A3, \"=\"&\"APPLE\")", {{"A1", S("apple")}, {"A2", S("=apple")}, {"A3", S("pear")}}, "Integer:1"},
        {"=COUNTIF(A1:A3, \"=\")", {{"A1", S("=")}, {"A2", S("")}}, "Integer:1"},
        // A comparison with a text orders texts ignoring case and counts no number.
        {"=COUNTIF(A1:A5, \">b\")", {{"A1", S("apple")}, {"A2", S("Banana")}, {"A3", S("cherry")}, {"A4", I(5)}}, "Integer:2"},
        {"=COUNTIF(A1:A5, \"<=Banana\")", {{"A1", S("apple")}, {"A2", S("banana")}, {"A3", S("cherry")}, {"A4", I(5)}}, "Integer:2"},
        {"=COUNTIF(A1:A3, \"a*\")", {{"A1", S("apple")}, {"A2", S("A")}, {"A3", S("b")}}, "Integer:2"},
        // Patterns match texts only: "*" counts the cells holding text, not numbers or blanks.
        {"=COUNTIF(A1:A3, \"1*\")", {{"A1", I(10)}, {"A2", I(21)}, {"A3", S("10")}}, "Integer:1"},
        {"=COUNTIF(A1:A3, \"*\")", {{"A1", I(10)}, {"A2", S("x")}}, "Integer:1"},
        {"=COUNTIF(A:A, \"*\")", {{"A1", I(10)}, {"A2", S("x")}, {"A9", S("")}}, "Integer:2"},
        {"=COUNTIF(A1:A3, \"<>*\")", {{"A1", I(10)}, {"A2", S("x")}}, "Integer:2"},
        {"=COUNTIF(A1:A4, \"?\")", {{"A1", S("a")}, {"A2", I(7)}, {"A3", S("ab")}, {"A4", I(12)}}, "Integer:1"},
        {"=SUMIF(A1:A3, \"*\", B1:B3)", {{"A1", I(1)}, {"A2", S("x")}, {"B1", I(10)}, {"B2", I(20)}, {"B3", I(40)}}, "Integer:20"},
        {"=COUNTIF(A1:A2, \"~*\")", {{"A1", S("*")}, {"A2", S("a*")}}, "Integer:1"},
        {"=COUNTIF(A1:A2, \"a~\")", {{"A1", S("a~")}, {"A2", S("a")}}, "Integer:1"},
        {"=COUNTIF(A1:A2, \"true\")", {{"A1", B(true)}, {"A2", S("TRUE")}}, "Integer:1"},  // the logical value only
        {"=COUNTIF(A1:A2, \"#N/A\")", {{"A1", E(ExcelError::NA)}, {"A2", E(ExcelError::Value)}}, "Integer:1"},
        {"=COUNTIF(A1:A2, \"ABC\")", {{"A1", S("abc")}, {"A2", S("abd")}}, "Integer:1"},
        {"=COUNTIF(A1, \"\xC3\x89\")", {{"A1", S("\xC3\xA9")}}, "Integer:0"},
        {"=COUNTIF(A1, \"\xC3\x89*\")", {{"A1", S("\xC3\xA9")}}, "Integer:1"},
        {"=COUNTIF(A1, \"STRASSE*\")", {{"A1", S("stra\xC3\x9F" "e")}}, "Integer:1"},
        {"=COUNTIF(A1:A3, \"<>a*\")", {{"A1", S("a*")}, {"A2", S("ab")}, {"A3", S("ba")}}, "Integer:1"},
        {"=COUNTIF(A1:A4, \"<>*an*\")", {{"A1", S("banana")}, {"A2", S("kiwi")}, {"A3", I(5)}}, "Integer:3"},
        {"=COUNTIF(A1:A2, \">a*\")", {{"A1", S("a*")}, {"A2", I(5)}}, "Integer:0"},
        {"=COUNTIF(A1:A3, \"2023-03-15\")", {{"A1", D(45000)}}, "Integer:1"},
        {"=COUNTIF(A1:C3, \"\")", {{"B2", S("")}, {"A1", I(1)}}, "Integer:8"},
        {"=COUNTIF(A1:A1000000, \"<1\")", {{"A5", I(3)}, {"A9", I(0)}}, "Integer:1"},  // empty cells are no numbers
        {"=COUNTIF(A1:A1000000, \"<>1\")", {{"A5", I(3)}}, "Integer:1000000"},
    });
}

// Bindings are made one at a time from the left, and a later one hides an earlier one of the same
// name. In LET(x, 1, y, x + 1, x, y * 10, x + y) y becomes 2, then x becomes 20, and the sum is
// 22. Reading x before it is bound gives #NAME?. Names that read as a cell address, such as x1, or
// as TRUE are refused.
TEST(FormulaTable, LetAndLambdaScopes) {
    // SEQUENCE(0) fails with its own text, which makes it a probe for evaluation order. LAMBDA(1,
    // 2)(SEQUENCE(0)) reports that text, so the arguments are evaluated before the parameter names
    // are checked. The last argument of LAMBDA is the body, so LAMBDA(x) takes no parameters. A
    // place left blank in a call is omitted, but a blank value in LET is not. In the
    // five-parameter row the blank c joins as nothing and its ISOMITTED adds the final 1, giving
    // 12451.
    run_table({
        {"=LET(x, 2, x)", {}, "Integer:2"},
        // Each value sees the names bound before it in the same LET.
        {"=LET(x, 1, y, x + 1, y)", {}, "Integer:2"},
        {"=LET(x, 1, x, x + 1, x)", {}, "Integer:2"},
        {"=LET(x, 1, y, x + 1, x, y * 10, x + y)", {}, "Integer:22"},
        {"=LET(y, x + 1, x, 1, y)", {}, "Error:#NAME?"},
        {"=LET(x, 1, LET(y, x + 1, y))", {}, "Integer:2"},
        {"=LET(x, 1, x, 2, x)", {}, "Integer:2"},
        {"=LET(x, 5, X)", {}, "Integer:5"},
        {"=LET(sum, 1, SUM(2, 3))", {}, "Integer:5"},
        {"=LET(sum, 1, sum)", {}, "Integer:1"},
        {"=LET(A1, 1, A1)", {}, "!LET: name arguments must be identifiers"},
        {"=LET(x1, 1, x1)", {}, "!LET: name arguments must be identifiers"},
        {"=LET(TRUE, 1, 2)", {}, "!LET: name arguments must be identifiers"},
        {"=LET(x, 1)", {}, "!LET requires an odd number of arguments: LET(name, val, ..., result)"},
        {"=LET()", {}, "!LET requires an odd number of arguments: LET(name, val, ..., result)"},
        {"=LET(x, 1, y, 2)", {}, "!LET requires an odd number of arguments: LET(name, val, ..., result)"},
        {"=LET(x, SEQUENCE(0), 1, 2, x)", {}, "!SEQUENCE dimensions must be positive integers"},
        {"=LET(x, 1, 1, -TRUE, x)", {}, "!LET: name arguments must be identifiers"},
        {"=LET(x, , x)", {}, "Empty:"},
        {"=LET(x, , ISOMITTED(x))", {}, "Boolean:False"},
        {"=LET(x, 1/0, x)", {}, "Error:#DIV/0!"},
        {"=LET(x, A1, x+1)", {{"A1", I(41)}}, "Integer:42"},
        {"=LET(x, 2, y, 3, x*y)", {}, "Integer:6"},
        {"=LET(x, 1, LET(x, 2, x) + x)", {}, "Integer:3"},
        {"=LET(x, SEQUENCE(3), x+1)", {}, "Array:[2, 3, 4]"},
        {"=LAMBDA(x, x + 1)(2)", {}, "Integer:3"},
        {"=LAMBDA(x, y, ISOMITTED(y))(1)", {}, "Boolean:True"},
        {"=LAMBDA(x, y, ISOMITTED(y))(1, )", {}, "Boolean:True"},
        {"=LAMBDA(x, y, ISOMITTED(x))(1, )", {}, "Boolean:False"},
        {"=LAMBDA(x, y, y)(1)", {}, "Empty:"},
        {"=LAMBDA(x, y, x&y)(, 2)", {}, "Str:2"},
        {"=LAMBDA(x, x)(1, 2)", {}, "!LAMBDA: expected at most 1 args, got 2"},
        {"=LAMBDA(x)(1)", {}, "!LAMBDA: expected at most 0 args, got 1"},
        {"=LAMBDA(7)()", {}, "Integer:7"},
        {"=LAMBDA()()", {}, "!LAMBDA requires at least 1 argument"},
        {"=LAMBDA(1, 2)(3)", {}, "!LAMBDA: parameter names must be identifiers"},
        {"=LAMBDA(x, x, x)(1, 2)", {}, "Integer:2"},
        {"=LAMBDA(a, b, c, d, e, a&b&c&d&e&N(ISOMITTED(c)))(1, 2, , 4, 5)", {}, "Str:12451"},
        {"=LAMBDA(a, b, c, d, e, a&b&c&d&e)(1, 2, 3, 4, 5, 6)", {}, "!LAMBDA: expected at most 5 args, got 6"},
        {"=LAMBDA(x, x)(SEQUENCE(0))", {}, "!SEQUENCE dimensions must be positive integers"},
        {"=LAMBDA(1, 2)(SEQUENCE(0))", {}, "!SEQUENCE dimensions must be positive integers"},
        {"=LAMBDA(x, x + 1)", {}, "Str:#LAMBDA"},
        {"=LAMBDA()", {}, "Str:#LAMBDA"},
        {"=LET(f, LAMBDA(x, x + 1), f(2))", {}, "Integer:3"},
        {"=LET(f, LAMBDA(x, x + 1), f)", {}, "Str:#LAMBDA"},
        {"=LET(k, 10, LAMBDA(v, v * k)(4))", {}, "Integer:40"},
        {"=LAMBDA(k, LET(k, k * 2, k))(5)", {}, "Integer:10"},
        {"=LAMBDA(x, LAMBDA(y, x + y)(2))(1)", {}, "Integer:3"},
        {"=LAMBDA(x, SEQUENCE(x))(0)", {}, "!SEQUENCE dimensions must be positive integers"},
        {"=ISOMITTED(y)", {}, "Boolean:False"},
        {"=ISOMITTED(1/0)", {}, "Boolean:False"},
        {"=ISOMITTED()", {}, "!ISOMITTED requires 1 argument"},
        {"=ISOMITTED(,)", {}, "!ISOMITTED requires 1 argument"},
        {"=ISOMITTED(,1)", {}, "!ISOMITTED requires 1 argument"},
        {"=LAMBDA(x, y, ISOMITTED(Y))(1)", {}, "Boolean:True"},
        {"=x", {}, "Error:#NAME?"},
        {"=LET(x, 1, x) + x", {}, "Error:#NAME?"},
    });
}

// A lambda given to MAP still sees the names of the LET around it, and parameters beyond the one
// MAP supplies count as omitted. A failure in the body fails the whole MAP instead of staying in
// one element.
TEST(FormulaTable, LambdaHelpersAndRepeatedBodies) {
    // The sizes 2, 1, 2, 3 grow, shrink and repeat. For n = 2 the sums are 2, 3, 3 and 4, making
    // 12, which has to come out again on the third call after a different size in between.
    run_table({
        {"=LET(k, 10, MAP(SEQUENCE(3), LAMBDA(v, v * k)))", {}, "Array:[10, 20, 30]"},
        {"=MAP(SEQUENCE(2), LAMBDA(v, w, ISOMITTED(w)))", {}, "Array:[True, True]"},
        {"=MAP(SEQUENCE(2), LAMBDA(v, SEQUENCE(0)))", {}, "!SEQUENCE dimensions must be positive integers"},
        {"=MAP(SEQUENCE(2), 5)", {}, "!expected a LAMBDA expression"},
        {"=MAP(SEQUENCE(2), LAMBDA(x))", {}, "!LAMBDA: expected at most 0 args, got 1"},
        {"=MAP(SEQUENCE(2), LAMBDA(1, 2))", {}, "!LAMBDA: parameter names must be identifiers"},
        {"=MAP(SEQUENCE(2), lambda(v, v + 1))", {}, "Array:[2, 3]"},
        // The same body yields differently shaped arrays on each call; nothing learnt about
        // one call's shapes may leak into the next.
        {"=MAP(A1, LAMBDA(n, SUM((SEQUENCE(n) + SEQUENCE(1, n)) * 1)))", {{"A1", A({I(2), I(1), I(2), I(3)})}},
         "Array:[12, 2, 12, 36]"},
        {"=MAP(A1, LAMBDA(n, LET(m, n, SUM(SEQUENCE(m) * SEQUENCE(1, m) + 0))))", {{"A1", A({I(3), I(1)})}},
         "Array:[36, 1]"},
    });
}

TEST(FormulaTable, LongOperatorChainsOverArrays) {
    // Each operator derives its operands' shapes; without reuse a chain of n operators would
    // evaluate its innermost operand 2^n times and never finish.
    std::string chain = "=SEQUENCE(2)";
    // Each "+1" wraps the chain so far as its left operand, so the two elements end at 1 + 200 and
    // 2 + 200.
    for (int i = 0; i < 200; ++i) chain += "+1";
    CellMap cells;
    EXPECT_EQ(render(run(chain, cells)), "Array:[201, 202]");
    std::string nested = "=SEQUENCE(2)";
    // substr(1) drops the leading "=" before the formula is wrapped again. Adding and subtracting
    // the same row leaves the values alone but widens the 2 x 1 column to 2 x 2, so every round
    // combines shapes and the result is still 1, 1, 2, 2.
    for (int i = 0; i < 60; ++i) nested = "=(" + nested.substr(1) + ")*1+SEQUENCE(1,2)-SEQUENCE(1,2)";
    EXPECT_EQ(render(run(nested, cells)), "Array:[1, 1, 2, 2]");
}

TEST(FormulaTable, DeepestParsableFormulasEvaluate) {
    CellMap cells;
    std::string lets = "=", negs = "=", lambdas = "=";
    // The names alternate between xx and x, so 255 nested scopes are open at once with each name
    // bound many times over. Both hold 1, and the upper-case XX+X in the middle must find them and
    // give 2.
    for (int i = 0; i < 255; ++i) lets += "LET(x" + std::string(i % 2 ? "" : "x") + ", 1, ";
    lets += "XX+X";
    for (int i = 0; i < 255; ++i) lets += ")";
    EXPECT_EQ(render(run(lets, cells)), "Integer:2");
    // The count is even, so the signs cancel and the array comes back as it was.
    for (int i = 0; i < 128; ++i) negs += "-(";
    negs += "SEQUENCE(2)";
    for (int i = 0; i < 128; ++i) negs += ")";
    EXPECT_EQ(render(run(negs, cells)), "Array:[1, 2]");
    // Every level binds v again to 1, so the innermost body gives 2 whichever level it reads. The
    // closing loop supplies one call per lambda.
    for (int i = 0; i < 120; ++i) lambdas += "LAMBDA(v, ";
    lambdas += "v+1";
    for (int i = 0; i < 120; ++i) lambdas += ")(1)";
    EXPECT_EQ(render(run(lambdas, cells)), "Integer:2");
}

TEST(FormulaTable, HandBuiltTreesDeeperThanAnyFormula) {
    ast::FormulaExpr e = ast::FormulaExpr::make_number(1);
    // Built directly because the parser is not involved here. Moving the tree into each new node
    // avoids copying everything below it on every step.
    for (int i = 0; i < 10000; ++i) e = ast::FormulaExpr::make_neg(std::move(e));
    CellMap cells;
    // Excess depth must come back as an ordinary failure instead of exhausting the stack. The
    // sheet search below goes through the same tree and has to return as well.
    EXPECT_EQ(render(evaluate(e, cells)), "!Formula is nested too deeply to evaluate");
    EXPECT_FALSE(references_another_sheet(e));
    // The foreign reference is hidden in the argument of a called lambda, under a minus sign,
    // within a function call, so the search has to follow all of these. The last check holds the
    // same spelling as a string, which is no reference.
    EXPECT_TRUE(references_another_sheet(testing::tree_of("1+F(A1, -LAMBDA(x, x)('My S'!B1))")));
    EXPECT_TRUE(references_another_sheet(testing::tree_of("LAMBDA(x, x)(Data!A1:B2)")));
    EXPECT_FALSE(references_another_sheet(testing::tree_of("1+F(A1, \"Data!A1\", B1:C2)")));
}

// The name alone decides these results: FOO(1/0) is #NAME? and not #DIV/0!, and CUBEVALUE(1/0) is
// #N/A. Arguments that would fail elsewhere, such as a bare range, change nothing.
TEST(FormulaTable, DispatcherOutcomes) {
    // A name bound by LET takes precedence over a bare function name, so RTD reads the bound 3,
    // while CALL without parentheses still gives #N/A.
    run_table({
        {"=FOO(1)", {}, "Error:#NAME?"},
        {"=FOO", {}, "Error:#NAME?"},
        {"=FOO(1/0)", {}, "Error:#NAME?"},
        {"=FOO(-TRUE)", {}, "Error:#NAME?"},
        {"=FOO(A1:B2)", {}, "Error:#NAME?"},
        {"=STOCKHISTORY(A1:B2)", {}, "Error:#N/A"},
        {"=WEBSERVICE(\"x\")", {}, "Error:#N/A"},
        {"=CALL()", {}, "Error:#N/A"},
        {"=CALL", {}, "Error:#N/A"},
        {"=RTD(-TRUE)", {}, "Error:#N/A"},
        {"=REGISTER.ID(1, 2)", {}, "Error:#N/A"},
        {"=CUBEVALUE(1/0)", {}, "Error:#N/A"},
        {"=IMAGE(\"u\")", {}, "Error:#N/A"},
        {"=LET(rtd, 3, RTD)", {}, "Integer:3"},
        {"=1+FOO(1)", {}, "Error:#NAME?"},
        {"=FORECAST.ETS.CONFINTX(1)", {}, "Error:#NAME?"},
    });
}

// Each scope binds its name before the body fails, so the unwinding happens on the failure path.
// Reading the same name in the next formula proves that it is gone, which the depth alone would
// not show.
TEST(FormulaTable, FailedScopesLeaveNothingBehind) {
    CellMap cells;
    EXPECT_EQ(render(run("=LET(x, 1, SEQUENCE(0))", cells)), "!SEQUENCE dimensions must be positive integers");
    EXPECT_EQ(render(run("=x", cells)), "Error:#NAME?");
    EXPECT_EQ(render(run("=LAMBDA(y, SEQUENCE(0))(1)", cells)), "!SEQUENCE dimensions must be positive integers");
    EXPECT_EQ(render(run("=y", cells)), "Error:#NAME?");
    EXPECT_EQ(binding_depth(), 0u);
}

}  // namespace
}  // namespace korvane::formula::eval
