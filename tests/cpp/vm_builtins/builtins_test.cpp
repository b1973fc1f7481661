// The VBA built-in functions and the WorksheetFunction bridge, called the way expression
// evaluation calls them: an expression text is parsed and evaluated by a fresh interpreter.
// Expected values are written as the value's diagnostic form (so Integer and Float narrowing
// shows), "!" followed by a failure text, or "?" followed by a case name when only the case
// is fixed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/module_parser.hpp"
#include "parser/parse_state.hpp"
#include "types/vba_array.hpp"
#include "vm/builtins.hpp"
#include "vm/builtins_internal.hpp"
#include "vm/interpreter.hpp"

using namespace korvane;
using namespace korvane::vm;
using types::Variant;

namespace {

// A VbaArray as "lo..hi[item, item]" with the items' diagnostic forms; other values as their
// diagnostic form.
std::string show(const Variant& v) {
    // Only a VbaArray needs its own form; every other kind already shows what matters in its debug
    // text.
    if (!v.is_vba_array()) return v.debug();
    const auto& a = v.as_vba_array();
    std::string out;
    // Each dimension is followed by a space, so a 2 by 2 array from 1 reads "1..2 1..2 [...]". The
    // items follow flat, in storage order, not grouped by row.
    for (const auto& b : a.bounds) out += std::to_string(b.lower) + ".." + std::to_string(b.upper) + " ";
    out += "[";
    for (size_t i = 0; i < a.elements.size(); ++i) out += (i ? ", " : "") + a.elements[i].debug();
    return out + "]";
}

// The leading "!" keeps a failure text apart from a diagnostic form, so a call that fails cannot
// match a row that expects a value.
std::string outcome(const Result<Variant>& r) {
    if (!r) return "!" + r.error().text();
    return show(*r);
}

// Only evaluation failures are returned. A text that does not parse throws instead, so a mistyped
// row cannot pass as an expected "!" outcome.
Result<Variant> eval_in(Interpreter& vm, const std::string& text) {
    auto e = parser::parse_expression_text(text);
    if (!e) throw std::runtime_error("parse failed: " + text + ": " + e.error().text());
    // The flag is set again on each call and not cleared here, so an interpreter used once by this
    // helper stays marked as running.
    vm.wb.limits().in_run = true;  // evaluated as a macro run evaluates it
    return vm.eval_expr(*e);
}

// A "?" row fixes only the kind, which suits clock readings and random draws, where the value
// changes from run to run. Any other row compares the whole text of outcome().
void expect_outcome(const Result<Variant>& r, const std::string& want) {
    if (!want.empty() && want[0] == '?') {
        // An ASSERT leaves only this helper, so a failed row does not stop the rows after it.
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(types::tag_name(r->tag()), want.substr(1));
        return;
    }
    EXPECT_EQ(outcome(r), want);
}

// One table row: expr is normally an expression to parse, but the test of calls without arguments
// uses it for a bare function name. The form of want is explained at the top.
struct Case {
    std::string expr;
    std::string want;
};

// The rows share the given interpreter and run in order, so variables, cells and the random
// generator carry over from one row to the next.
void check(Interpreter& vm, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // Puts the expression into a failure message, since the shared helper's source position is
        // the same for all rows.
        SCOPED_TRACE(c.expr);
        expect_outcome(eval_in(vm, c.expr), c.want);
    }
}

// For rows that need no prepared state. One interpreter serves the whole table, not one for each
// row.
void check(const std::vector<Case>& cases) {
    Interpreter vm;
    check(vm, cases);
}

// The result of a whole program. An empty failure means success, and lines holds whatever was
// printed, also when the run failed later.
struct Outcome {
    std::string failure;
    std::vector<std::string> lines;
};

// Parses a module and runs its Main on the caller's interpreter, so cells and variables set
// beforehand are visible to the macro. A parse error throws; a run-time error comes back as text
// in the outcome.
Outcome run(const std::string& src, Interpreter& vm) {
    auto p = parser::parse(src);
    if (!p) throw std::runtime_error("parse failed: " + p.error().text());
    auto r = vm.run_sub(*p, "Main");
    // The output is copied from the interpreter whole: a second run on the same one may need to
    // allow for lines printed before.
    return Outcome{r ? std::string() : r.error(), vm.out.debug_output};
}

// Uses a new interpreter, so nothing set up by the calling test is visible to the macro.
Outcome run(const std::string& src) {
    Interpreter vm;
    return run(src, vm);
}

}  // namespace

// Every function of the dispatcher and the bridge called without arguments: the arity text or
// the value, and what the compile-check probe answers for the name.
TEST(VmBuiltins, NoArgumentCallsAndTheProbe) {
    // The names are written in lower case, with "wsf_" marking members of WorksheetFunction. Some
    // failure texts are shared: csng answers with CDbl's text, and cint, clng and cbyte have one
    // text between them. A few names answer without arguments: isempty gives True, isnumeric and
    // isnull give False, and array gives an empty array with bounds 0..-1.
    const std::vector<Case> cases = {
        {"lbound", "!LBound requires 1 argument"},
        {"ubound", "!UBound requires 1 argument"},
        {"isarray", "Boolean(false)"},
        {"isobject", "!IsObject requires 1 argument"},
        {"ismissing", "!IsMissing requires 1 argument"},
        {"isnumeric", "Boolean(false)"},
        {"isnull", "Boolean(false)"},
        {"isempty", "Boolean(true)"},
        {"typename", "!TypeName requires 1 argument"},
        {"vartype", "!VarType requires 1 argument"},
        {"format", "!Format requires at least 1 argument"},
        {"replace", "!Replace requires at least 3 arguments"},
        {"instr", "!InStr requires at least 2 arguments"},
        {"iif", "!IIf requires 3 arguments"},
        {"int", "!INT requires 1 argument"},
        {"fix", "!Fix requires 1 argument"},
        {"sgn", "!Sgn requires 1 argument"},
        {"round", "!Round requires 1 argument"},
        {"str", "!Str requires 1 argument"},
        {"val", "!Val requires 1 argument"},
        {"len", "!Len requires 1 argument"},
        {"mid", "!Mid requires at least 2 arguments"},
        {"left", "!Left requires 2 arguments"},
        {"right", "!Right requires 2 arguments"},
        {"trim", "!Trim requires 1 argument"},
        {"ltrim", "!LTrim requires 1 argument"},
        {"rtrim", "!RTrim requires 1 argument"},
        {"ucase", "!UCase requires 1 argument"},
        {"lcase", "!LCase requires 1 argument"},
        {"abs", "!Abs requires 1 argument"},
        {"sqr", "!Sqr requires 1 argument"},
        {"chr", "!Chr requires 1 argument"},
        {"asc", "!Asc requires 1 argument"},
        {"cstr", "!CStr requires 1 argument"},
        {"cdbl", "!CDbl requires 1 argument"},
        {"csng", "!CDbl requires 1 argument"},
        {"cint", "!CByte/CInt/CLng requires 1 argument"},
        {"clng", "!CByte/CInt/CLng requires 1 argument"},
        {"cbyte", "!CByte/CInt/CLng requires 1 argument"},
        {"cbool", "!CBool requires 1 argument"},
        {"now", "?Date"},
        {"date", "?Date"},
        {"time", "?Date"},
        {"join", "!Join requires at least 1 argument"},
        {"split", "!Split requires at least 1 argument"},
        {"array", "0..-1 []"},
        {"range", "!Range: requires a string address argument"},
        {"log", "!Log requires 1 argument"},
        {"exp", "!Exp requires 1 argument"},
        {"sin", "!Sin requires 1 argument"},
        {"cos", "!Cos requires 1 argument"},
        {"tan", "!Tan requires 1 argument"},
        {"atn", "!Atn requires 1 argument"},
        {"rnd", "?Float"},
        {"hex", "!Hex requires 1 argument"},
        {"oct", "!Oct requires 1 argument"},
        {"string", "!String requires 2 arguments"},
        {"strconv", "!StrConv requires at least 2 arguments"},
        {"filter", "!Filter requires at least 2 arguments"},
        {"isdate", "!IsDate requires 1 argument"},
        {"cdate", "!CDate requires 1 argument"},
        {"datevalue", "!DateValue requires 1 argument"},
        {"timevalue", "!TimeValue requires 1 argument"},
        {"ccur", "!CCur requires 1 argument"},
        {"cdec", "!CDec requires 1 argument"},
        {"clnglng", "!CLngLng requires 1 argument"},
        {"datepart", "!DatePart requires at least 2 arguments"},
        {"monthname", "!MonthName requires at least 1 argument"},
        {"weekdayname", "!WeekdayName requires at least 1 argument"},
        {"timer", "?Float"},
        {"choose", "!Choose requires at least 2 arguments"},
        {"switch", "!Switch requires at least 2 arguments"},
        {"formatnumber", "!FormatNumber requires at least 1 argument"},
        {"formatpercent", "!FormatPercent requires at least 1 argument"},
        {"formatcurrency", "!FormatCurrency requires at least 1 argument"},
        {"formatdatetime", "!FormatDateTime requires at least 1 argument"},
        {"wsf_sum", "Integer(0)"},
        {"wsf_max", "!WorksheetFunction.Max: no values"},
        {"wsf_min", "!WorksheetFunction.Min: no values"},
        {"wsf_average", "!WorksheetFunction.Average: no values"},
        {"wsf_count", "Integer(0)"},
        {"wsf_counta", "Integer(0)"},
        {"wsf_countblank", "Integer(0)"},
        {"wsf_countif", "!WorksheetFunction.CountIf requires 2 arguments"},
        {"wsf_sumif", "!WorksheetFunction.SumIf requires at least 2 arguments"},
        {"wsf_abs", "!Abs: no arg"},
        {"wsf_log", "!Log: no arg"},
        {"wsf_sqrt", "!Sqrt: no arg"},
        {"wsf_round", "!WorksheetFunction.Round requires arguments"},
        {"wsf_power", "!Power requires 2 arguments"},
        {"wsf_match", "!Match: requires at least 2 arguments"},
        {"wsf_index", "!Index: requires at least 2 arguments"},
        {"wsf_xmatch", "!WorksheetFunction.XMatch requires 2 to 4 arguments"},
        {"wsf_xlookup", "!WorksheetFunction.XLookup requires 3 to 6 arguments"},
        {"wsf_textjoin", "!WorksheetFunction.TextJoin requires at least 3 arguments"},
        {"foo", "!Unknown VBA function: 'foo'"},
        {"wsf_foo", "!WorksheetFunction.Foo is not implemented"},
        {"wsf_", "!WorksheetFunction. is not implemented"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        // Each name gets its own interpreter, so no call depends on what an earlier one left
        // behind.
        Interpreter vm;
        // The empty argument list goes straight to the dispatcher, without the parser having a say
        // in how a bare name is read.
        auto r = vm.eval_vba_func(c.expr, {});
        expect_outcome(r, c.want);
        // Written for the three unknown names in this table. The prefix "wsf_f" matches just
        // wsf_foo here; a new row for a real member starting with f would be counted as unknown
        // and needs this line changed.
        bool unknown = c.expr == "foo" || c.expr.starts_with("wsf_f") || c.expr == "wsf_";
        EXPECT_EQ(is_known_builtin_function(c.expr), !unknown);
        auto text = builtin_call_error(c.expr);
        // The probe must have a text exactly when the call without arguments fails, and none when
        // it gives a value.
        EXPECT_EQ(text.has_value(), c.want[0] == '!');
        if (text) {
            // The probe's text must also be the run-time text, word for word, so a compile check
            // and a run report the same failure.
            EXPECT_EQ("!" + *text, c.want);
        }
    }
}

// Positions and lengths count characters, not UTF-8 bytes: "héllo" has length 5, and Mid from 2
// for 3 gives "éll". Comparison is by exact character unless the compare argument asks for text. A
// start below 1 is read as 1 by Mid and InStr, while Replace refuses 0.
TEST(VmBuiltins, TextFunctions) {
    // A case-blind search folds "ß" to "ss" but reports the position in the original text: "se" in
    // "Straße" begins inside the ß, so the answer is 5. Replace takes matches from the left
    // without overlap, so "aaa" becomes "ba". Chr refuses 55296, the first surrogate, and 1114112,
    // one past the last Unicode code point. Trim removes the ideographic space and a tab, but
    // RTrim keeps a zero-width space. Format rounds 2.675 to 2.68 although the stored double lies
    // slightly below it.
    check({
        {"LEN(\"héllo\")", "Integer(5)"},
        {"len(12.5)", "Integer(4)"},
        {"Len(Null)", "Integer(4)"},
        {"Len(Empty)", "Integer(0)"},
        {"Mid(\"héllo\", 2, 3)", "Str(\"éll\")"},
        {"Mid(\"abc\", 0)", "Str(\"abc\")"},
        {"Mid(\"abc\", 5)", "Str(\"\")"},
        {"Mid(\"abc\", 2, -1)", "Str(\"\")"},
        {"Mid(\"abc\", \"x\")", "!Cannot convert 'x' to number"},
        {"Left(\"abc\", -1)", "Str(\"\")"},
        {"Left(\"héllo\", 2)", "Str(\"hé\")"},
        {"Right(\"abc\", 10)", "Str(\"abc\")"},
        {"Right(\"héllo\", 3)", "Str(\"llo\")"},
        {"InStr(\"Hello\", \"LL\")", "Integer(0)"},  // binary unless Option Compare Text
        {"InStr(1, \"Hello\", \"LL\", vbTextCompare)", "Integer(3)"},
        {"InStr(3, \"abcabc\", \"a\")", "Integer(4)"},
        {"InStr(0, \"abc\", \"a\")", "Integer(1)"},
        {"InStr(-5, \"abc\", \"c\")", "Integer(3)"},
        {"InStr(10, \"abc\", \"a\")", "Integer(0)"},
        {"InStr(\"abc\", \"\")", "Integer(1)"},
        {"InStr(2, \"abc\", \"\")", "Integer(2)"},
        {"InStr(\"\", \"a\")", "Integer(0)"},
        {"InStr(\"ab\", \"abc\")", "Integer(0)"},
        {"InStr(\"Straße\", \"se\")", "Integer(0)"},
        {"InStr(1, \"Straße\", \"se\", 1)", "Integer(5)"},
        {"InStr(\"Straße\", \"SS\")", "Integer(0)"},
        {"InStr(\"xÉCOLE\", \"é\")", "Integer(0)"},
        {"InStr(1, \"xÉCOLE\", \"é\", 1)", "Integer(2)"},
        {"InStr(1, \"aXbxc\", \"x\", 0)", "Integer(4)"},
        {"Replace(\"aXbxc\", \"x\", \"-\")", "Str(\"aXb-c\")"},
        {"Replace(\"abc\", \"\", \"-\")", "Str(\"abc\")"},
        {"Replace(\"aaa\", \"aa\", \"b\")", "Str(\"ba\")"},
        // start cuts the result at that character, count caps the replacements, compare 1 matches case-blind
        {"Replace(\"héllo\", \"é\", \"e\", 9)", "Str(\"\")"},
        {"Replace(\"héllo\", \"l\", \"L\", 2)", "Str(\"éLLo\")"},
        {"Replace(\"aaaa\", \"a\", \"b\", 2, 2)", "Str(\"bba\")"},
        {"Replace(\"aaaa\", \"a\", \"b\", 1, 0)", "Str(\"aaaa\")"},
        {"Replace(\"Hello hELLO\", \"hello\", \"bye\", 1, -1, vbTextCompare)", "Str(\"bye bye\")"},
        {"Replace(\"ÄäÄ\", \"ä\", \"o\", 1, 2, 1)", "Str(\"ooÄ\")"},
        {"Replace(\"abc\", \"b\", \"x\", 0)", "!Invalid procedure call or argument"},
        {"Replace(\"abc\", \"b\", \"x\", 1, -2)", "!Invalid procedure call or argument"},
        {"Trim(Chr(12288) & \" a b\" & Chr(9))", "Str(\"a b\")"},
        {"LTrim(Chr(133) & \" a \")", "Str(\"a \")"},
        {"RTrim(\" a \" & Chr(8203))", "Str(\" a \\u{200b}\")"},
        {"UCase(\"straße\")", "Str(\"STRASSE\")"},
        {"LCase(\"ΣΑΣ\")", "Str(\"σας\")"},
        {"UCase(Null)", "Str(\"\")"},
        {"Chr(65.9)", "Str(\"A\")"},
        {"Chr(55296)", "!Chr: invalid code 55296"},
        {"Chr(1114112)", "!Chr: invalid code 1114112"},
        {"Chr(128512)", "Str(\"😀\")"},
        {"Len(Chr(-3))", "Integer(1)"},
        {"Asc(Chr(0))", "Integer(0)"},
        {"Asc(\"\")", "!Asc: empty string"},
        {"Asc(\"😀x\")", "Integer(128512)"},
        {"Join(Array(1, True, Null), \"-\")", "Str(\"1-True-\")"},
        {"Join(Array(\"a\", \"b\"))", "Str(\"a b\")"},
        {"Join(\"x\", \"-\")", "Str(\"x\")"},
        {"Join(Array())", "Str(\"\")"},
        {"Split(\"a,b,,c\", \",\")", "0..3 [Str(\"a\"), Str(\"b\"), Str(\"\"), Str(\"c\")]"},
        // An empty text has no pieces; an empty delimiter leaves the text whole.
        {"UBound(Split(\"\", \",\")) & \"|\" & Join(Split(\"\"), \"-\") & \"|\" & LBound(Split(\"\"))", "Str(\"-1||0\")"},
        {"Split(\"aé\", \"\")", "0..0 [Str(\"aé\")]"},
        {"Split(\"a b\")", "0..1 [Str(\"a\"), Str(\"b\")]"},
        // a limit keeps the rest of the text, delimiters and all, in the last piece
        {"Split(\"aXbxc\", \"x\", 1)", "0..0 [Str(\"aXbxc\")]"},
        {"Split(\"k=a=b\", \"=\", 2)", "0..1 [Str(\"k\"), Str(\"a=b\")]"},
        {"Split(\"a,b\", \",\", 0)", "0..-1 []"},
        {"Split(\"aXbxc\", \"x\", -1, vbTextCompare)", "0..2 [Str(\"a\"), Str(\"b\"), Str(\"c\")]"},
        {"Split(\"aXbxc\", \"x\", 5, 0)", "0..1 [Str(\"aXb\"), Str(\"c\")]"},
        {"Split(\"a,b\", \",\", -2)", "!Invalid procedure call or argument"},
        {"Format(1234.567, \"#,##0.00\")", "Str(\"1,234.57\")"},
        {"Format(2.675, \"0.00\")", "Str(\"2.68\")"},
        {"Format(0.256, \"0.0%\")", "Str(\"25.6%\")"},
        {"Format(1234.5, \"$#,##0\")", "Str(\"$1,235\")"},
        {"Format(45366, \"yyyy-mm-dd\")", "Str(\"2024-03-15\")"},
        {"Format(#3/15/2024#, \"yyyy-mm-dd\")", "Str(\"2024-03-15\")"},
        {"Format(#3/15/2024 6:30 PM#, \"General Date\")", "Str(\"3/15/2024 6:30:00 PM\")"},
        {"Format(#3/15/2024#, \"dddd d mmmm\")", "Str(\"Friday 15 March\")"},
        {"Format(#3/15/2024 6:30 PM#, \"yyyy hh:nn\")", "Str(\"2024 18:30\")"},
        {"Format(45366.75, \"Long Date\") & \" \" & Format(45366.75, \"Short Time\")",
         "Str(\"Friday, March 15, 2024 18:00\")"},
        {"Format(\"abc\", \"0.00\")", "Str(\"abc\")"},
        {"Format(1234567)", "Str(\"1234567\")"},
        // Where the worksheet's TEXT differs, Format keeps its own answers: the sign of a
        // negative number rounded to zero, General Number with every shown digit.
        {"Format(-0.4, \"0\")", "Str(\"-0\")"},
        {"Format(-0.001, \"0.00\")", "Str(\"-0.00\")"},
        {"Format(1 / 3, \"General Number\")", "Str(\"0.333333333333333\")"},
    });
}

// Dates count days from 1899-12-30 (worksheet serials from 1900-03-01 on); a component past its
// range carries into the next; a result with a time of day is a Date with a fraction.
TEST(VmBuiltins, DateFunctions) {
    // DateSerial carries and DateAdd clamps: day 30 of February 2024 becomes 1 March (45352), but
    // 31 January plus one month stays at 29 February (45351). DateAdd keeps the time of day, as
    // 45292.5 plus a quarter shows. DateDiff counts boundaries crossed, not time elapsed: 45292.99
    // to 45293.01 is under half an hour yet one hour. "w" counts whole weeks, so 13 days give 1,
    // while "ww" counts week starts: Saturday to Sunday gives 1, or 0 when weeks begin on
    // Saturday.
    check({
        {"DateSerial(2024, 2, 30)", "Date(45352)"},
        {"DateSerial(2024, 14, 0)", "Date(45688)"},  // month 14, day 0: 2025-01-31
        {"DateSerial(24, 1, 1)", "Date(45292)"},     // two-digit years: 0 to 29 are 2000s
        {"DateSerial(99, 1, 1)", "Date(36161)"},     // 30 to 99 are 1900s
        {"DateSerial(10000, 1, 1)", "!Invalid procedure call or argument"},
        {"DateSerial(2024, 1)", "!DateSerial requires 3 arguments"},
        {"TimeSerial(13, 45, 30)", "Date(0.5732638888888889)"},
        {"Year(45352) & \"-\" & Month(45352) & \"-\" & Day(45352)", "Str(\"2024-3-1\")"},
        {"Year(\"45352\")", "Integer(2024)"},
        {"Year(\"soon\")", "!Cannot convert 'soon' to number"},
        {"Hour(0.75) & \":\" & Minute(0.7507) & \":\" & Second(TimeSerial(0, 0, 59))", "Str(\"18:1:59\")"},
        {"Weekday(DateSerial(2024, 12, 15))", "Integer(1)"},     // a Sunday
        {"Weekday(DateSerial(2024, 12, 15), 2)", "Integer(7)"},  // Monday first
        {"Weekday(1, 8)", "!Invalid procedure call or argument"},
        {"DateAdd(\"m\", 1, DateSerial(2024, 1, 31))", "Date(45351)"},  // the last day of February
        {"DateAdd(\"yyyy\", -1, DateSerial(2024, 2, 29))", "Date(44985)"},
        {"DateAdd(\"q\", 1, 45292.5)", "Date(45383.5)"},
        {"DateAdd(\"ww\", 2, 45292)", "Date(45306)"},
        {"DateAdd(\"h\", 30, 45292)", "Date(45293.25)"},
        {"DateAdd(\"n\", -90, 45292)", "Date(45291.9375)"},
        {"DateAdd(\"x\", 1, 45292)", "!Invalid procedure call or argument"},
        {"DateDiff(\"d\", DateSerial(2024, 1, 1), DateSerial(2024, 3, 1))", "Integer(60)"},
        {"DateDiff(\"m\", DateSerial(2023, 12, 31), DateSerial(2024, 1, 1))", "Integer(1)"},
        {"DateDiff(\"yyyy\", DateSerial(2024, 12, 31), DateSerial(2023, 1, 1))", "Integer(-1)"},
        {"DateDiff(\"q\", DateSerial(2024, 3, 31), DateSerial(2024, 4, 1))", "Integer(1)"},
        {"DateDiff(\"w\", 45292, 45305)", "Integer(1)"},
        {"DateDiff(\"ww\", DateSerial(2024, 12, 14), DateSerial(2024, 12, 15))", "Integer(1)"},
        {"DateDiff(\"ww\", DateSerial(2024, 12, 14), DateSerial(2024, 12, 15), 7)", "Integer(0)"},
        {"DateDiff(\"h\", 45292.99, 45293.01)", "Integer(1)"},
        {"DateDiff(\"s\", 45292, 45292.5)", "Integer(43200)"},
    });
}

// InStrRev searches backward from the start argument but still counts the answer from the left. A
// start of -1 means the end of the text, a start past the end finds nothing, and 0 is refused.
TEST(VmBuiltins, SearchCompareAndBuildTexts) {
    // In "a/b/c" the slashes are at 2 and 4; starting at 3 leaves just the one at 2. StrComp
    // compares character codes by default, so "abc" sorts after "ABC" and gives 1. A Null operand
    // gives Null instead of a number.
    check({
        {"InStrRev(\"a/b/c\", \"/\")", "Integer(4)"},
        {"InStrRev(\"a/b/c\", \"/\", 3)", "Integer(2)"},
        {"InStrRev(\"abcABC\", \"bc\")", "Integer(2)"},  // binary: case counts
        {"InStrRev(\"abcABC\", \"bc\", -1, 1)", "Integer(5)"},
        {"InStrRev(\"abc\", \"\", 2)", "Integer(2)"},
        {"InStrRev(\"abc\", \"a\", 9)", "Integer(0)"},
        {"InStrRev(\"abc\", \"a\", 0)", "!Invalid procedure call or argument"},
        {"StrComp(\"abc\", \"ABC\")", "Integer(1)"},
        {"StrComp(\"abc\", \"ABC\", 1)", "Integer(0)"},
        {"StrComp(\"a\", \"b\")", "Integer(-1)"},
        {"StrComp(Null, \"b\")", "Null"},
        {"\"[\" & Space(3) & \"]\"", "Str(\"[   ]\")"},
        {"StrReverse(\"héllo\")", "Str(\"olléh\")"},
    });
}

// Conversions to whole numbers round first and check the range afterwards: CLng(2147483647.4) fits
// because it rounds down to the largest Long, while CByte(255.5) becomes 256 and overflows.
TEST(VmBuiltins, ConversionAndMath) {
    // Int rounds down and Fix cuts toward zero: -2.5 gives -3 and -2. Round and CInt send ties to
    // the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Round(2.675, 2) treats the number as the
    // decimal it shows, a tie that goes to 2.68. CBool is True for anything other than zero, NaN
    // included. Str puts a space where a minus sign would go, and only for numbers: "ab" and True
    // get none.
    check({
        {"Int(-2.5)", "Integer(-3)"},
        {"Int(2.5)", "Integer(2)"},
        {"Fix(-2.5)", "Integer(-2)"},
        {"Int(10 ^ 300)", "Float(1e300)"},
        {"Fix(Sqr(-1))", "Float(NaN)"},
        {"Int(\"x\")", "!Cannot convert 'x' to number"},
        {"Sgn(-0.5)", "Integer(-1)"},
        {"Sgn(0)", "Integer(0)"},
        {"Sgn(Sqr(-1))", "Integer(0)"},
        {"Sgn(3)", "Integer(1)"},
        {"Round(2.5)", "Integer(2)"},
        {"Round(3.5)", "Integer(4)"},
        {"Round(-2.5)", "Integer(-2)"},
        {"Round(1.5)", "Integer(2)"},
        {"Round(0.125, 2)", "Float(0.12)"},
        {"Round(2.675, 2)", "Float(2.68)"},
        {"Round(1, -1)", "!Invalid procedure call or argument"},
        {"Abs(-3)", "Integer(3)"},
        {"Abs(-2.5)", "Float(2.5)"},
        {"Abs(True)", "Integer(1)"},
        {"Sqr(4)", "Float(2.0)"},
        {"Sqr(-1)", "Float(NaN)"},
        {"Val(\"  12abc\")", "Integer(12)"},
        {"Val(\"1.5e3\")", "Integer(1500)"},  // Val reads an exponent
        {"Val(True)", "Integer(0)"},
        {"Val(\"abc\")", "Integer(0)"},
        {"Str(7)", "Str(\" 7\")"},
        {"Str(1.5)", "Str(\" 1.5\")"},
        {"Str(-7)", "Str(\"-7\")"},
        {"Str(\"ab\")", "Str(\"ab\")"},
        {"Str(Null)", "Str(\"Null\")"},
        {"Str(True)", "Str(\"True\")"},
        {"CStr(Null)", "Str(\"Null\")"},
        {"CStr(Empty)", "Str(\"\")"},
        {"CStr(1.5)", "Str(\"1.5\")"},
        {"CStr(Array(1, 2))", "Str(\"[1, 2]\")"},
        {"CDbl(\"2.5\")", "Float(2.5)"},
        {"CDbl(1)", "Float(1.0)"},
        {"CSng(0.1)", "Float(0.1)"},
        {"CInt(2.5)", "Integer(2)"},
        {"CInt(3.5)", "Integer(4)"},
        {"CInt(-0.5)", "Integer(0)"},
        {"CInt(40000)", "!Overflow"},
        {"CByte(255.5)", "!Overflow"},
        {"CByte(-0.5)", "Integer(0)"},
        {"CLng(2147483647.4)", "Integer(2147483647)"},
        {"CLng(-2147483649)", "!Overflow"},
        {"CLng(\"abc\")", "!Cannot convert 'abc' to number"},
        {"CBool(\" TRUE \")", "Boolean(true)"},
        {"CBool(\"false\")", "Boolean(false)"},
        {"CBool(\"0\")", "Boolean(false)"},
        {"CBool(\" 1\")", "Boolean(true)"},  // " 1" reads as 1, as VBA reads it
        {"CBool(0.5)", "Boolean(true)"},
        {"CBool(Sqr(-1))", "Boolean(true)"},
        {"CBool(Null)", "!Invalid use of Null"},
        {"CBool(Empty)", "Boolean(false)"},
        {"IIf(True, 1, 2)", "Integer(1)"},
        {"IIf(0, \"a\", \"b\")", "Str(\"b\")"},
    });
}

// Hex and Oct show a negative number in two's complement, as wide as its type: 16 bits for an
// Integer, 32 for a Long, and 64 once the value is below the Long range.
TEST(VmBuiltins, MathAndRadixFunctions) {
    // -1 gives FFFF, -1& gives FFFFFFFF, and -2147483649, one below the smallest Long, gives
    // sixteen digits. Fractions round to even first, so 2.5, 3.5 and "10" give 2, 4 and A, joined
    // as "24A". Exp(709) still fits a double; Exp(710) does not and is an overflow. Atn(1) * 4 is
    // compared to its last digit.
    check({
        {"Log(1)", "Float(0.0)"},
        {"Log(0)", "!Invalid procedure call or argument"},
        {"Log(-1)", "!Invalid procedure call or argument"},
        {"Log(Exp(3)) > 2.999999 And Log(Exp(3)) < 3.000001", "Boolean(true)"},
        {"Exp(0)", "Float(1.0)"},
        {"Exp(709)", "?Float"},
        {"Exp(710)", "!Overflow"},
        {"Sin(0) & \" \" & Cos(0) & \" \" & Tan(0)", "Str(\"0 1 0\")"},
        {"Atn(1) * 4", "Float(3.141592653589793)"},
        {"Hex(255)", "Str(\"FF\")"},
        {"Hex(0)", "Str(\"0\")"},
        {"Hex(-1)", "Str(\"FFFF\")"},  // -1 is an Integer
        {"Hex(-1&)", "Str(\"FFFFFFFF\")"},
        {"Hex(-2147483648)", "Str(\"80000000\")"},
        {"Hex(-2147483649)", "Str(\"FFFFFFFF7FFFFFFF\")"},
        {"Hex(2 ^ 40)", "Str(\"10000000000\")"},
        {"Hex(2.5) & Hex(3.5) & Hex(\"10\")", "Str(\"24A\")"},  // ties to even, texts read as numbers
        {"Hex(2 ^ 63)", "!Overflow"},
        {"Hex(\"x\")", "!Cannot convert 'x' to number"},
        {"Oct(8)", "Str(\"10\")"},
        {"Oct(-1)", "Str(\"177777\")"},
        {"Oct(-1&)", "Str(\"37777777777\")"},
        {"Oct(-2147483649)", "Str(\"1777777777757777777777\")"},
    });
    // An overflow is VBA's error 6.
    Outcome o = run("Sub Main()\nOn Error Resume Next\nx = Hex(10 ^ 20)\nDebug.Print Err.Number, Err.Description\nEnd Sub\n");
    // The error was handled inside the macro, so the run itself must count as successful.
    EXPECT_EQ(o.failure, "");
    // The comma in Debug.Print becomes a tab, which puts number and description on one line.
    EXPECT_EQ(o.lines, std::vector<std::string>{"6\tOverflow"});
}

// Rnd draws from one generator: a negative argument seeds it (the same number and sequence for
// the same seed), 0 repeats the last number drawn.
TEST(VmBuiltins, RndSeedsRepeatsAndDraws) {
    // One interpreter serves the whole table on purpose: the generator's state flows from row to
    // row, and from the left operand to the right one within a row.
    Interpreter vm;
    // "Rnd = Rnd(0)" draws on the left and repeats that number on the right. "Rnd(7) = Rnd(0)"
    // shows that a positive argument draws like none at all. "Rnd = Rnd" makes two draws, which
    // must differ.
    check(vm, {
                  {"Rnd(-1) = Rnd(-1)", "Boolean(true)"},
                  {"Rnd(-1) = Rnd(-2)", "Boolean(false)"},
                  {"Rnd = Rnd(0)", "Boolean(true)"},
                  {"Rnd(7) = Rnd(0)", "Boolean(true)"},
                  {"Rnd(0) = Rnd(0)", "Boolean(true)"},
                  {"Rnd = Rnd", "Boolean(false)"},
              });
    // Starting with a negative argument resets the generator, so whatever the rows above drew does
    // not matter. Joining three numbers as text lets one comparison cover the seed's own number
    // and both draws after it.
    auto sequence = [&] { return eval_in(vm, "Rnd(-5) & \" \" & Rnd & \" \" & Rnd(1)"); };
    // Each call reseeds; without that the second sequence would go on where the first one stopped.
    auto first = sequence(), second = sequence();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);

    // A fresh interpreter's Rnd(0) draws; a thousand draws stay within [0, 1) and spread over it.
    Interpreter fresh;
    // Nothing has been drawn in this interpreter, so there is no last number for 0 to repeat. Just
    // the kind is checked, as the value is not fixed.
    expect_outcome(eval_in(fresh, "Rnd(0)"), "?Float");
    Outcome o = run(
        "Sub Main()\nlo = 1: hi = 0\nFor i = 1 To 1000\nx = Rnd\nIf x < lo Then lo = x\nIf x > hi Then hi = x\nNext\n"
        "Debug.Print lo >= 0, hi < 1, hi - lo > 0.9\nEnd Sub\n");
    EXPECT_EQ(o.failure, "");
    // The macro starts with lo at 1 and hi at 0, the wrong way round, so both end up set by draws
    // and not by their starting values.
    EXPECT_EQ(o.lines, std::vector<std::string>{"True\tTrue\tTrue"});
}

// Texts are handled in whole characters here too, and an argument that names no character is
// refused: an empty text or the surrogate 55296 cannot be repeated by String.
TEST(VmBuiltins, StringStrConvAndFilter) {
    // String repeats the first character only, so "xy" gives "xxx". Proper case starts a word
    // after white space, not after an apostrophe or hyphen: "o'neil mc-donald" becomes "O'neil
    // Mc-donald", and a tab begins a new word. Filter is case-sensitive by default, so with False
    // it keeps "Apple" when asked to drop items containing "a". It compares items as texts and
    // returns texts: 22 comes back as "22". No match gives an empty array, not a failure.
    check({
        {"String(3, \"xy\")", "Str(\"xxx\")"},
        {"String(2, 65) & String(2, \"é\") & String(1, 128512)", "Str(\"AAéé😀\")"},
        {"String(2.5, \"a\") & String(0, \"a\")", "Str(\"aa\")"},
        {"String(-1, \"a\")", "!Invalid procedure call or argument"},
        {"String(2, \"\")", "!Invalid procedure call or argument"},
        {"String(2, 55296)", "!Invalid procedure call or argument"},
        {"StrConv(\"hELLO wORLD\", 3)", "Str(\"Hello World\")"},
        {"StrConv(\"  o'neil mc-donald\" & Chr(9) & \"x\", 3)", "Str(\"  O'neil Mc-donald\\tX\")"},
        {"StrConv(\"straße\", 1) & StrConv(\"ÀB\", 2)", "Str(\"STRASSEàb\")"},
        {"StrConv(\"a\", 4)", "!Invalid procedure call or argument"},
        {"StrConv(\"ab\", vbUpperCase) & WeekdayName(1, False, vbMonday)", "Str(\"ABMonday\")"},
        {"Filter(Array(\"Apple\", \"banana\", \"cherry\"), \"an\")", "0..0 [Str(\"banana\")]"},
        {"Filter(Array(\"Apple\", \"banana\", \"cherry\"), \"a\", False)", "0..1 [Str(\"Apple\"), Str(\"cherry\")]"},
        {"Filter(Array(\"Apple\", \"banana\", \"cherry\"), \"A\", True, 1)", "0..1 [Str(\"Apple\"), Str(\"banana\")]"},
        {"Filter(Array(1, 22, True), \"2\")", "0..0 [Str(\"22\")]"},
        {"Filter(Array(\"x\"), \"y\")", "0..-1 []"},
        {"Filter(\"abc\", \"a\")", "!Type mismatch"},
        {"Filter(Array(\"a\"), \"a\", True, 2)", "!Invalid procedure call or argument"},
    });
    // Only a one-dimensional array is filtered.
    Outcome o = run("Sub Main()\nDim a(1, 1)\nx = Filter(a, \"\")\nEnd Sub\n");
    // The empty search text would match any item, so the failure can only come from the array's
    // two dimensions.
    EXPECT_EQ(o.failure, "Type mismatch");
}

// Texts are read as the worksheet's DATEVALUE and TIMEVALUE read them and give VBA serials
// (1900-01-01 is day 2 here, day 1 on a worksheet).
TEST(VmBuiltins, DateConversions) {
    // Dates with slashes are read month first, so "15/1/2024" is refused. 29 February 1900 is
    // refused as well, since VBA's count has no such day; from 1 March 1900 (61) on both counts
    // agree. DateValue drops the time and TimeValue the day, so a text with only the other part
    // gives 0. IsDate is False for the plain number 45306 although CDate converts it. CCur keeps
    // four decimals with ties to even: 0.12345 gives 0.1234 and 1.23455 gives 1.2346.
    check({
        {"CDate(\"2024-01-15\")", "Date(45306)"},
        {"CDate(\"3/15/2024\") = DateSerial(2024, 3, 15)", "Boolean(true)"},
        {"CDate(\"1/15/2024 10:30\")", "Date(45306.4375)"},
        {"CDate(\"15 Jan 2024 6:00 PM\")", "Date(45306.75)"},
        {"CDate(\"January 15, 2024 18:00\")", "Date(45306.75)"},
        {"CDate(\"2024-01-15T06:00\")", "Date(45306.25)"},
        {"CDate(\"10:30 PM\")", "Date(0.9375)"},
        {"CDate(\"3/1/1900\")", "Date(61)"},
        {"CDate(\"1/1/1900\") = DateSerial(1900, 1, 1)", "Boolean(true)"},
        {"CDate(\"2/29/1900\")", "!Type mismatch"},
        {"CDate(\"nope\")", "!Type mismatch"},
        {"CDate(\"15/1/2024\")", "!Type mismatch"},
        {"CDate(\"1/15/2024 25:00\")", "!Type mismatch"},
        {"CDate(45306)", "Date(45306)"},
        {"CDate(45306.5)", "Date(45306.5)"},
        {"CDate(10 ^ 10)", "!Overflow"},
        {"CDate(Null)", "!Invalid use of Null"},
        {"DateValue(\"1/15/2024 10:30\")", "Date(45306)"},
        {"DateValue(45306.75)", "Date(45306)"},
        {"DateValue(\"10:30\")", "Date(0)"},
        {"TimeValue(\"1/15/2024 18:00\")", "Date(0.75)"},
        {"TimeValue(45306.25)", "Date(0.25)"},
        {"TimeValue(\"2024-01-15\")", "Date(0)"},
        {"TimeValue(\"x\")", "!Type mismatch"},
        {"IsDate(\"2024-01-15\") & IsDate(\"10:30 PM\") & IsDate(DateSerial(2024, 1, 1))", "Str(\"TrueTrueTrue\")"},
        {"IsDate(\"nope\") & IsDate(\"15/1/2024\") & IsDate(45306) & IsDate(\"\")", "Str(\"FalseFalseFalseFalse\")"},
        {"CCur(0.12345) & \" \" & CCur(1.23455) & \" \" & CCur(\"2.5\")", "Str(\"0.1234 1.2346 2.5\")"},
        {"CDec(1)", "Float(1.0)"},
        {"CLngLng(2.5) & \" \" & CLngLng(3.5) & \" \" & CLngLng(3000000000.4)", "Str(\"2 4 3000000000\")"},
        {"CLngLng(10 ^ 30)", "!Overflow"},
    });
    // CCur rounds as a declared Currency argument does.
    Outcome o = run(
        "Function F(ByVal c As Currency)\nF = c\nEnd Function\nSub Main()\nv = Array(0.12345, 1.23455, -7.00005, 2 ^ 40 + 0.00015)\n"
        "For Each x In v\n"
        "Debug.Print F(x) = CCur(x)\nNext\nEnd Sub\n");
    // Checked apart from the output, so a run-time error is reported by its own text and not just
    // as missing lines.
    EXPECT_EQ(o.failure, "");
    // One line for each of the four values: a tie rounded down, a tie rounded up, a negative one,
    // and a fraction beside 2^40, where a double has few digits left for it.
    EXPECT_EQ(o.lines, (std::vector<std::string>{"True", "True", "True", "True"}));
}

TEST(VmBuiltins, DatePartsAndNames) {
    Interpreter vm;
    // The value is put straight into the interpreter's variables as a Float, so the rows also show
    // that DatePart takes a plain serial number and not just a Date. The clock time becomes 66645
    // / 86400 of a day.
    vm.vars.top_level.values["d"] = Variant::float_(45366.0 + (18 * 3600 + 30 * 60 + 45) / 86400.0);  // 2024-03-15 18:30:45
    // 15 March is day 31 + 29 + 15 = 75 of the leap year. It is a Friday: 6 counted from Sunday, 5
    // counted from Monday. The interval letter may be in either case, as "S" shows. With the
    // default rule 31 December 2024 stays in week 53 and does not move to week 1 of the next year.
    check(vm, {
                  {"DatePart(\"yyyy\", d) & \" \" & DatePart(\"q\", d) & \" \" & DatePart(\"m\", d) & \" \" & DatePart(\"y\", d)",
                   "Str(\"2024 1 3 75\")"},
                  {"DatePart(\"d\", d) & \" \" & DatePart(\"w\", d) & \" \" & DatePart(\"w\", d, 2) & \" \" & DatePart(\"ww\", d)",
                   "Str(\"15 6 5 11\")"},
                  {"DatePart(\"h\", d) & \":\" & DatePart(\"n\", d) & \":\" & DatePart(\"S\", d)", "Str(\"18:30:45\")"},
                  // Week 1: the week of 1 January, the first with four days of the year, the first
                  // whole week; a day before it is in the last week of the year before.
                  {"DatePart(\"ww\", DateSerial(2021, 1, 1))", "Integer(1)"},
                  {"DatePart(\"ww\", DateSerial(2021, 1, 1), 2, 2)", "Integer(53)"},
                  {"DatePart(\"ww\", DateSerial(2021, 1, 4), 2, 2)", "Integer(1)"},
                  {"DatePart(\"ww\", DateSerial(2021, 1, 2), 1, 3)", "Integer(52)"},
                  {"DatePart(\"ww\", DateSerial(2021, 1, 3), 1, 3)", "Integer(1)"},
                  {"DatePart(\"ww\", DateSerial(2024, 12, 31))", "Integer(53)"},
                  {"DatePart(\"x\", d)", "!Invalid procedure call or argument"},
                  {"DatePart(\"ww\", d, 1, 4)", "!Invalid procedure call or argument"},
                  {"MonthName(1) & \" \" & MonthName(12, True)", "Str(\"January Dec\")"},
                  {"MonthName(13)", "!Invalid procedure call or argument"},
                  {"MonthName(0)", "!Invalid procedure call or argument"},
                  {"WeekdayName(1) & \" \" & WeekdayName(7, True) & \" \" & WeekdayName(1, False, 2)",
                   "Str(\"Sunday Sat Monday\")"},
                  {"WeekdayName(8)", "!Invalid procedure call or argument"},
              });
}

// An index or condition that selects nothing gives Null, not a failure. A failure is left for
// arguments that cannot be read at all.
TEST(VmBuiltins, ChooseAndSwitch) {
    // Choose cuts its index to a whole number: 2.9 picks the second item, and 0.9 becomes 0 and
    // picks none. Switch returns the value after the first true condition and ignores later ones.
    // Three arguments pass the minimum of two but leave a condition without a value, so they fail
    // with another text than a single argument does.
    check({
        {"Choose(2, \"a\", \"b\", \"c\")", "Str(\"b\")"},
        {"Choose(2.9, \"a\", \"b\", \"c\")", "Str(\"b\")"},
        {"Choose(0.9, \"a\")", "Null"},
        {"Choose(4, \"a\", \"b\", \"c\")", "Null"},
        {"Choose(-1, \"a\")", "Null"},
        {"Choose(\"x\", 1)", "!Cannot convert 'x' to number"},
        {"Switch(False, 1, True, 2, True, 3)", "Integer(2)"},
        {"Switch(0, \"a\", 1, \"b\")", "Str(\"b\")"},
        {"Switch(False, 1)", "Null"},
        {"Switch(False, 1, True)", "!Invalid procedure call or argument"},
        {"Switch(True)", "!Switch requires at least 2 arguments"},
    });
}

// The optional arguments after the digit count are switches with three states: -1 or True turns a
// feature on, 0 turns it off and -2 takes the default.
TEST(VmBuiltins, FormattingFunctions) {
    Interpreter vm;
    vm.vars.top_level.values["d"] = Variant::date(45306);  // Monday 2024-01-15
    // In order the switches are the leading zero, parentheses for negatives, and digit grouping:
    // FormatNumber(0.5, 2, 0) gives ".50", and a final 0 gives "1234.50" without a comma. A digit
    // count of -1 means the default two, while -2 is refused. Currency puts the minus before the
    // sign, "-$5.00". FormatDateTime without a format leaves out the time at midnight, and format
    // 5 is refused.
    check(vm, {
                  {"FormatNumber(1234.5)", "Str(\"1,234.50\")"},
                  {"FormatNumber(-1234.567, 1)", "Str(\"-1,234.6\")"},
                  {"FormatNumber(-1234.567, 1, -1, -1)", "Str(\"(1,234.6)\")"},
                  {"FormatNumber(1234.5, -1, -2, -2, 0)", "Str(\"1234.50\")"},
                  {"FormatNumber(0.5, 2, 0)", "Str(\".50\")"},
                  {"FormatNumber(7, 0)", "Str(\"7\")"},
                  {"FormatNumber(1, -2)", "!Invalid procedure call or argument"},
                  {"FormatNumber(\"x\")", "!Cannot convert 'x' to number"},
                  {"FormatPercent(0.5)", "Str(\"50.00%\")"},
                  {"FormatPercent(0.1234, 1) & \" \" & FormatPercent(-0.5, 0)", "Str(\"12.3% -50%\")"},
                  {"FormatCurrency(5) & \" \" & FormatCurrency(-5)", "Str(\"$5.00 -$5.00\")"},
                  {"FormatCurrency(1234.56, 0) & \" \" & FormatCurrency(-5, 2, -1, True)", "Str(\"$1,235 ($5.00)\")"},
                  {"FormatDateTime(d)", "Str(\"1/15/2024\")"},
                  {"FormatDateTime(d + TimeSerial(10, 30, 0))", "Str(\"1/15/2024 10:30:00 AM\")"},
                  {"FormatDateTime(d, 1)", "Str(\"Monday, January 15, 2024\")"},
                  {"FormatDateTime(d + 0.5, 2)", "Str(\"1/15/2024\")"},
                  {"FormatDateTime(TimeSerial(10, 30, 0), 3) & \" \" & FormatDateTime(TimeSerial(10, 30, 0), 4)",
                   "Str(\"10:30:00 AM 10:30\")"},
                  {"FormatDateTime(\"2024-01-15 14:05\")", "Str(\"1/15/2024 2:05:00 PM\")"},
                  {"FormatDateTime(d, 5)", "!Invalid procedure call or argument"},
                  {"FormatDateTime(\"nope\")", "!Type mismatch"},
              });
}

// Arguments are evaluated once, left to right, before the function runs: also those a
// function ignores, both branches of IIf, and the arguments of a name that is no function.
TEST(VmBuiltins, EveryArgumentIsEvaluatedFirst) {
    Interpreter vm;
    // The text of the division failure is taken from the interpreter and not written here, so the
    // rows test the order of evaluation, not the wording of that message.
    auto division = eval_in(vm, "1 / 0");
    // Without a failure there would be no error text to build the expected outcome from.
    ASSERT_FALSE(division.has_value());
    const std::string div = "!" + division.error().text();
    // Each row but two hides 1 / 0 in an argument the result does not need, or that is no use to
    // the call, and the division must still win. Foo(1 / 0) reports the division, while Foo(1)
    // reports the unknown name: arguments run before the name is looked up.
    check(vm, {
                  {"IIf(True, 1, 1 / 0)", div},
                  {"Len(\"a\", 1 / 0)", div},
                  {"Foo(1 / 0)", div},
                  {"Foo(1)", "!Unknown VBA function: 'foo'"},
                  {"WorksheetFunction.Foo(1)", "!WorksheetFunction.Foo is not implemented"},
                  {"Mid(\"abc\", 1 / 0)", div},
                  {"Now(1 / 0)", div},
                  {"Choose(1, 1, 1 / 0)", div},
                  {"Switch(True, 1, False, 1 / 0)", div},
              });
}

// IsObject and IsMissing look at the argument expression itself, unlike the functions that receive
// values. So IsObject(1 / 0) is False where an evaluated argument would have failed.
TEST(VmBuiltins, ArraysAndInformation) {
    Interpreter vm;
    // The two names must exist as variables, because IsMissing accepts a variable and refuses an
    // expression such as 1 + 1.
    vm.vars.top_level.values["x"] = Variant::integer(1);
    vm.vars.top_level.values["y"] = Variant::integer(2);
    // The type of a whole number follows its size: 1 is an Integer, 40000 a Long and 3000000000 a
    // Double. VarType of an array adds vbArray and vbVariant, 8192 + 12 = 8204. Empty counts as
    // numeric but an empty text does not. The same failed Match is an Error value through
    // Application and a raised failure through WorksheetFunction, where the message spells the
    // member in its own case.
    check(vm, {
        {"LBound(Array())", "Integer(0)"},
        {"UBound(Array())", "Integer(-1)"},
        {"UBound(Split(\"a,b\", \",\"))", "Integer(1)"},
        {"UBound(Split(\"a,b\", \",\"), 2)", "!Subscript out of range"},
        {"LBound(1)", "!LBound: argument is not an array"},
        {"UBound(\"x\")", "!UBound: argument is not an array"},
        {"IsArray(Array())", "Boolean(true)"},
        {"IsArray(1)", "Boolean(false)"},
        {"IsNumeric(\" 12.5 \")", "Boolean(true)"},
        {"IsNumeric(\"1e3\")", "Boolean(true)"},
        {"IsNumeric(Chr(12288) & \"-Inf\")", "Boolean(true)"},
        {"IsNumeric(Empty)", "Boolean(true)"},
        {"IsNumeric(\"\")", "Boolean(false)"},
        {"IsNumeric(\"1,000\")", "Boolean(true)"},  // thousands separators, as en-US VBA reads them
        {"IsNumeric(True)", "Boolean(true)"},
        {"IsNumeric(Date)", "Boolean(false)"},
        {"IsNull(Null)", "Boolean(true)"},
        {"IsEmpty(Empty)", "Boolean(true)"},
        {"IsEmpty(\"\")", "Boolean(false)"},
        {"TypeName(1)", "Str(\"Integer\")"},
        {"TypeName(1&) & TypeName(40000) & TypeName(3000000000)", "Str(\"LongLongDouble\")"},
        {"TypeName(1.5)", "Str(\"Double\")"},
        {"TypeName(\"\")", "Str(\"String\")"},
        {"TypeName(True)", "Str(\"Boolean\")"},
        {"TypeName(Date)", "Str(\"Date\")"},
        {"TypeName(Null)", "Str(\"Null\")"},
        {"TypeName(Empty)", "Str(\"Empty\")"},
        {"TypeName(Array())", "Str(\"Variant()\")"},
        {"TypeName(Application.Match(9, 1))", "Str(\"Error\")"},
        {"TypeName(WorksheetFunction.Match(9, 1))", "!Unable to get the Match property of the WorksheetFunction class"},
        // The member named as the WorksheetFunction object spells it, whatever case the call used.
        {"WORKSHEETFUNCTION.VLOOKUP(9, Array(1, 2), 1, False)", "!Unable to get the VLookup property of the WorksheetFunction class"},
        {"worksheetfunction.hlookup(9, Array(1, 2), 1, False)", "!Unable to get the HLookup property of the WorksheetFunction class"},
        {"WorksheetFunction.index(Array(1, 2), 5)", "!Unable to get the Index property of the WorksheetFunction class"},
        {"WorksheetFunction.norm_s_inv(2)", "!Unable to get the Norm_S_Inv property of the WorksheetFunction class"},
        {"VarType(Array(1))", "Integer(8204)"},
        {"VarType(True)", "Integer(11)"},
        {"VarType(1.5)", "Integer(5)"},
        // The named constants macros compare VarType with, and MsgBox's.
        {"VarType(\"x\") = vbString And VarType(1.5) = vbDouble And VarType(Array(1)) = vbArray + vbVariant",
         "Boolean(true)"},
        {"vbYesNo + vbQuestion", "Integer(36)"},
        {"\"a\" & vbNewLine & \"b\" = \"a\" & vbCrLf & \"b\"", "Boolean(true)"},
        {"vbObjectError + 513", "Integer(-2147220991)"},
        {"xlDescending * 10 + xlYes", "Integer(21)"},
        {"VarType(Null)", "Integer(1)"},
        {"Array(1, \"a\")", "0..1 [Integer(1), Str(\"a\")]"},
        {"IsObject(1 / 0)", "Boolean(false)"},
        {"IsObject(x)", "Boolean(false)"},
        {"IsObject(x, y)", "!IsObject requires 1 argument"},
        {"IsMissing(x)", "Boolean(false)"},
        {"IsMissing(1 + 1)", "!IsMissing requires a parameter variable"},
        {"IsMissing(x, y)", "!IsMissing requires 1 argument"},
    });
}

// Members without a body of their own run the worksheet function of their name over the
// evaluated values, shapes included: a range read is an Array of its rows and columns, a
// two-dimensional VBA array keeps its bounds as rows and columns; array results come back as
// VBA arrays of the same rows and columns.
TEST(VmBuiltins, WorksheetFunctionReachesTheFormulaEngine) {
    Interpreter vm;
    // The repeated "x" gives Unique something to remove: three distinct texts from four cells.
    const char* column[] = {"x", "y", "x", "z"};
    // Rows count from 1 and the C++ array from 0, hence the r - 1. Column B gets the row number
    // itself, so an expected number also tells which row it came from.
    for (uint32_t r = 1; r <= 4; ++r) {
        ASSERT_TRUE(vm.set_cell_value(r, 1, Variant::str(column[r - 1])));
        ASSERT_TRUE(vm.set_cell_value(r, 2, Variant::integer(r)));
    }
    // Numbers read from cells are Floats, and Index hands them on unchanged: the sorted column
    // gives Float(4.0), while Sum narrows 4 + 3 to Integer(7). For Match with 2.5, type 1 stops at
    // the value 2, position 2 in 1 to 4; type -1 stops at 3, also position 2 in 4 to 1. A plain
    // VBA list counts as one row, so it has three columns, and its transpose has rows.
    check(vm, {
                  {"WorksheetFunction.Rows(Range(\"A1:B4\"))", "Integer(4)"},
                  {"WorksheetFunction.Columns(Range(\"A1:B4\"))", "Integer(2)"},
                  {"WorksheetFunction.Rows(WorksheetFunction.Unique(Range(\"A1:A4\")))", "Integer(3)"},
                  {"WorksheetFunction.Index(WorksheetFunction.Sort(Range(\"B1:B4\"), 1, -1), 1)", "Float(4.0)"},
                  {"WorksheetFunction.Sum(WorksheetFunction.Take(WorksheetFunction.Sort(Range(\"B1:B4\"), 1, -1), 2))",
                   "Integer(7)"},
                  {"WorksheetFunction.Choose(2, \"a\", \"b\")", "Str(\"b\")"},
                  // Index with a row and a column is the worksheet's INDEX: the item at that
                  // row and column, not the column-th item of the flattened block.
                  {"WorksheetFunction.Index(Range(\"A1:B4\"), 3, 2)", "Float(3.0)"},
                  {"WorksheetFunction.Index(Range(\"A1:B4\"), 2, 1)", "Str(\"y\")"},
                  {"Application.Index(Range(\"A1:B4\"), 5, 1)", "Error(Ref)"},
                  // A match type of 1 or -1 is the sorted search: the largest at most the value,
                  // the smallest at least it.
                  {"WorksheetFunction.Match(2.5, Range(\"B1:B4\"), 1)", "Integer(2)"},
                  {"WorksheetFunction.Match(2.5, Array(4, 3, 2, 1), -1)", "Integer(2)"},
                  {"Application.Match(2.5, Range(\"B1:B4\"), 0)", "Error(NA)"},
                  {"WorksheetFunction.Columns(Array(1, 2, 3))", "Integer(3)"},
                  {"WorksheetFunction.Rows(WorksheetFunction.Transpose(Array(1, 2)))", "Integer(2)"},
                  {"WorksheetFunction.XLookup(\"z\", WorksheetFunction.Unique(Range(\"A1:A4\")), WorksheetFunction.Sequence(3))",
                   "Integer(3)"},
                  // Through Application error values come back as values (WorksheetFunction raises
                  // them as error 1004), failures as failures, with the function's texts.
                  {"WorksheetFunction.Sequence(0)", "!SEQUENCE dimensions must be positive integers"},
                  {"WorksheetFunction.Rows()", "!ROWS requires 1 argument"},
                  {"Application.Choose(3, \"a\", \"b\")", "Error(Value)"},
                  // Names the formula engine does not serve.
                  {"WorksheetFunction.Webservice(\"x\")", "!WorksheetFunction.WebService is not implemented"},
                  {"WorksheetFunction.Foo_Bar(1)", "!WorksheetFunction.Foo_Bar is not implemented"},
              });
    // The shapes a macro sees: a two-dimensional array keeps its rows and columns.
    Outcome o = run("Sub Main()\nDim a(1 To 3, 1 To 2)\na(3, 2) = 7\n"
                    "Debug.Print WorksheetFunction.Rows(a), WorksheetFunction.Columns(a), "
                    "WorksheetFunction.Take(WorksheetFunction.Transpose(a), -1, -1), WorksheetFunction.Rows(WorksheetFunction.Transpose(a))\n"
                    "Debug.Print WorksheetFunction.Rows(WorksheetFunction.Sequence(4, 2))\nEnd Sub\n");
    // An empty failure is required first, since an aborted macro would leave fewer lines and a
    // less clear message.
    EXPECT_EQ(o.failure, "");
    // The array is 3 by 2, its transpose 2 by 3. Take with -1, -1 keeps the last row and last
    // column of the transpose, which is a(3, 2) = 7, so swapped dimensions would show.
    EXPECT_EQ(o.lines, (std::vector<std::string>{"3\t2\t7\t2", "4"}));
    // Array results come back as VBA arrays from 1: a single row one-dimensional, more rows
    // two-dimensional (a flat list read a(1, 1) as its second item and ignored the column),
    // and a write into a range spreads them over its rows and columns.
    o = run("Sub Main()\nDim a, r\na = WorksheetFunction.Sort(Range(\"A1:B4\"), 2, -1)\n"
            "Debug.Print LBound(a, 1), UBound(a, 1), LBound(a, 2), UBound(a, 2), a(1, 1), a(1, 2), a(4, 1)\n"
            "r = WorksheetFunction.Unique(WorksheetFunction.Transpose(Range(\"A1:A4\")), True)\n"
            "Debug.Print LBound(r), UBound(r), r(3)\n"
            "Range(\"D1:E4\").Value = WorksheetFunction.Sort(Range(\"A1:B4\"), 2, -1)\n"
            "Range(\"F1:F3\").Value = WorksheetFunction.Sequence(3)\n"
            "Debug.Print Range(\"D1\").Value, Range(\"E4\").Value, Range(\"F3\").Value\nEnd Sub\n",
            vm);
    // This run used the interpreter whose cells were filled above; the macro reads A1:B4 and would
    // find nothing in a new one.
    EXPECT_EQ(o.failure, "");
    // Sorted by column B from high to low the rows are z 4, x 3, y 2, x 1. That gives z and 4 for
    // the first row, x for a(4, 1), and, once written to the sheet, z in D1 and 1 in E4. Unique
    // over the transposed row leaves x, y, z, so r(3) is z.
    EXPECT_EQ(o.lines, (std::vector<std::string>{"1\t4\t1\t2\tz\t4\tx", "1\t3\tz", "z\t1\t3"}));
}

// Range(address) reads the active sheet: one cell's value, or a two-dimensional array of an area.
TEST(VmBuiltins, RangeReadsTheActiveSheet) {
    Interpreter vm;
    // Stored as an Integer but expected back as Float(5.0) below: a cell does not keep the
    // distinction.
    ASSERT_TRUE(vm.set_cell_value(1, 1, Variant::integer(5)));
    ASSERT_TRUE(vm.set_cell_value(2, 2, Variant::str("x")));
    // Unset cells in the area come back as Empty, in row order, with both dimensions counted from
    // 1.
    check(vm, {
                  {"Range(\"A1\")", "Float(5.0)"},
                  {"Range(\"A1:B2\")", "1..2 1..2 [Float(5.0), Empty, Empty, Str(\"x\")]"},
                  {"Range(\"A1:\")", "!Range: invalid address 'A1:'"},
              });
    // The parser reads Range("...") with a literal address itself; other arguments reach the
    // built-in only as a call.
    auto call_range = [&](const std::string& arg) {
        // The helper parses just the argument and hands the dispatcher its expression tree,
        // unevaluated, as a call would.
        auto e = parser::parse_expression_text(arg);
        if (!e) throw std::runtime_error(e.error());
        std::vector<parser::ast::Expr> args;
        args.push_back(std::move(*e));
        return outcome(vm.eval_vba_func("range", args));
    };
    EXPECT_EQ(call_range("1"), "!Range: requires a string address argument");
    // The joined text has to be evaluated before it can be read as an address, which shows the
    // built-in does so itself.
    EXPECT_EQ(call_range("\"A\" & \"1\""), "Float(5.0)");
    EXPECT_EQ(call_range("\"A1:?\""), "!Range: invalid address 'A1:?'");
    auto several = eval_in(vm, "WorksheetFunction.Sum(Range(\"A1,B2\"))");
    // The same two areas read directly from the workbook give the expected failure, so its text is
    // not repeated here.
    auto direct = vm.wb.read_range_ref_value(RangeRef{vm.wb.active(), {Rect{1, 1, 1, 1}, Rect{2, 2, 2, 2}}});
    // Must fail first: two successful reads could also be equal and would prove nothing about the
    // failure passing through unchanged.
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(outcome(several), outcome(direct));
}

// A range argument reaches the bridge as the range: its members walk the cells the sheet stores
// and count the others as blanks. Each answer must be the one the same range's values give,
// over ranges with blanks, numeric and other texts, Booleans and dates, whole columns and rows.
TEST(VmBuiltins, WorksheetFunctionsOverRangesAnswerAsOverTheirValues) {
    Interpreter vm;
    // A5, A8 and A11 stay unset while A9 holds an empty text, so blanks and empty texts can be
    // told apart. AD1 lies well to the right of the other cells, which matters for the whole row
    // "1:1".
    const std::vector<std::pair<std::string, std::string>> cells = {
        {"A1", "3"},     {"A2", "\"12\""},  {"A3", "\"x\""},  {"A4", "True"}, {"A6", "-7.5"},
        {"A7", "3"},     {"A9", "\"\""},    {"A10", "\"X\""}, {"A12", "0"},   {"B2", "5"},
        {"B3", "#2024-02-29#"}, {"B5", "\"abc\""}, {"B9", "-2"},   {"C1", "1"},    {"AD1", "\"x\""},
    };
    // The cells are written by a macro, so each value is converted the way an ordinary assignment
    // converts it, the text "12" and the date included.
    std::string writes;
    for (const auto& [addr, value] : cells) writes += "Range(\"" + addr + "\").Value = " + value + "\n";
    auto program = parser::parse("Sub Fill()\n" + writes + "End Sub\n");
    ASSERT_TRUE(program) << program.error();
    // If filling failed, the comparisons below would run over an empty sheet and agree without
    // testing anything.
    ASSERT_TRUE(vm.run_sub(*program, "Fill"));

    // "{}" marks where the argument goes. The list covers aggregates, criteria, exact, wildcard
    // and reversed searches, positions past the data, and looking for Empty, which a walk over
    // stored cells alone would not meet.
    const std::vector<std::string> calls = {
        "Sum({})",           "Max({})",          "Min({})",           "Average({})",
        "Count({})",         "CountA({})",       "CountBlank({})",    "CountIf({}, \">=2\")",
        "CountIf({}, \"x\")", "CountIf({}, 0)",   "CountIf({}, Empty)", "CountIf({}, \"<>3\")",
        "SumIf({}, \">1\")", "SumIf({}, \"\")",   "Match(3, {}, 0)",   "Match(Empty, {})",
        "Match(\"X\", {})",  "Match(0, {})",     "Index({}, 3)",      "Index({}, 11)",
        "XMatch(\"x*\", {}, 2)", "XMatch(3, {}, 0, -1)", "XMatch(Empty, {}, 0, -1)", "XLookup(3, {}, {})",
        "TextJoin(\",\", True, {})",
    };
    // The areas are a column with gaps, a whole column, a part that ends on a stored cell, a whole
    // row, and a block of three columns.
    for (const std::string area : {"A1:A12", "A:A", "B3:B9", "1:1", "A2:C12"}) {
        SCOPED_TRACE(area);
        // Reading .Value turns the area into a plain array, the reference the range form is
        // measured against. Storing it in v replaces the array of the area before.
        auto values = eval_in(vm, "Range(\"" + area + "\").Value");
        ASSERT_TRUE(values) << values.error();
        vm.vars.top_level.values["v"] = *values;
        for (const std::string& call : calls) {
            SCOPED_TRACE(call);
            // The call goes through Application, so an error such as a failed match comes back as
            // a value that can be compared, not as a raised failure.
            auto with = [&](const std::string& arg) {
                std::string text = call;
                // Replaces each mark, two in the case of XLookup. The loop ends because neither
                // argument text contains "{}" itself.
                for (size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, arg);
                return outcome(eval_in(vm, "Application." + text));
            };
            // No expected value is written down: the two forms must agree, failures included, so a
            // shared change of behaviour does not show here.
            EXPECT_EQ(with("Range(\"" + area + "\")"), with("v"));
        }
    }
}

// The forms that look at the argument expressions: object arrays, object variables, Functions
// returning objects, and omitted Optional parameters.
TEST(VmBuiltins, UnevaluatedForms) {
    // The Functions have empty bodies on purpose: IsObject(GetRange()) can then be True only by
    // the declared return type. The optional p has a default, yet must still count as missing when
    // left out.
    const std::string src =
        "Function GetRange() As Range\n"
        "End Function\n"
        "Function GetLong() As Long\n"
        "End Function\n"
        "Function F(a, Optional p = 0)\n"
        "F = IsMissing(p) & \" \" & IsMissing(a)\n"
        "End Function\n"
        "Sub Main()\n"
        "Dim ws(2 To 4, 1 To 2) As Worksheet\n"
        "Dim r As Range\n"
        "Dim n As Long\n"
        "Debug.Print LBound(ws), UBound(ws), LBound(ws, 2), UBound(ws, 2.9), IsArray(ws)\n"
        "Debug.Print IsObject(ws(2, 1)), IsObject(r), IsObject(n), IsObject(GetRange()), IsObject(GetLong())\n"
        "Debug.Print F(1), F(1, 2), IsMissing(n)\n"
        "On Error Resume Next\n"
        "Debug.Print UBound(ws, 3)\n"
        "Debug.Print Err.Description\n"
        "Err.Clear\n"
        "Debug.Print LBound(ws, -1)\n"
        "Debug.Print Err.Description\n"
        "End Sub\n";
    // The failing prints are under On Error Resume Next, so they add no line of their own; the
    // next statement prints the description.
    Outcome o = run(src);
    EXPECT_EQ(o.failure, "");
    // The dimension 2.9 is read as 2, so UBound(ws, 2.9) is 2. Err.Clear stands between the two
    // failures, so the second description cannot be a leftover of the first.
    EXPECT_EQ(o.lines, (std::vector<std::string>{"2\t4\t1\t2\tTrue", "True\tTrue\tFalse\tTrue\tFalse",
                                                  "True False\tFalse False\tFalse", "Subscript out of range",
                                                  "Subscript out of range"}));
}

// A bare name inside a class means a field of the running instance, so the answer has to change
// when an instance becomes current.
TEST(VmBuiltins, IsObjectSeesTheObjectFieldsOfTheRunningInstance) {
    Interpreter vm;
    const uint64_t id = 7;
    // The instance has a plain field "n" and an object field "target" holding a default reference.
    // The True below must therefore come from the kind of field, not from an object stored in it.
    vm.heaps.class_instances[id] = ClassInstance{"c", {{"n", Variant::integer(1)}}, {{"target", ObjectRef{}}}};
    check(vm, {{"IsObject(target)", "Boolean(false)"}});
    // Makes this instance the running one. The id has to match the key used in the heap, or the
    // lookup of the field finds nothing.
    vm.calls.instance_stack.push_back(id);
    // The same expression gave False a moment ago, so the instance stack alone decides; the plain
    // field stays False.
    check(vm, {{"IsObject(target)", "Boolean(true)"}, {"IsObject(n)", "Boolean(false)"}});
}

// Whole-number narrowing: an Integer for a finite whole result up to 2^63, else a Float.
TEST(VmBuiltins, NarrowingOfNumericResults) {
    // 2 ^ 63 is one above the largest Integer and is held at 9223372036854775807, while 2 ^ 64
    // stays a Float. -2 ^ 63 fits exactly. Narrowing looks at the result, not the arguments: 0.5 +
    // 0.5 gives an Integer and 0.5 + 0.25 a Float, and Round(1.95, 1) reaches 2 and turns into an
    // Integer. Infinity is not finite and stays a Float.
    check({
        {"Int(2 ^ 63)", "Integer(9223372036854775807)"},
        {"Int(2 ^ 64)", "Float(1.8446744073709552e19)"},
        {"Fix(-2 ^ 63)", "Integer(-9223372036854775808)"},
        {"Round(1.25, 1)", "Float(1.2)"},
        {"Round(1.95, 1)", "Integer(2)"},
        {"Abs(-0.5)", "Float(0.5)"},
        {"Val(\"4.0\")", "Integer(4)"},
        {"Val(\"4.5\")", "Float(4.5)"},
        {"WorksheetFunction.Sum(0.5, 0.25)", "Float(0.75)"},
        {"WorksheetFunction.Sum(0.5, 0.5)", "Integer(1)"},
        {"WorksheetFunction.Power(2, 10)", "Integer(1024)"},
        {"WorksheetFunction.Power(2, 0.5)", "Float(1.4142135623730951)"},
        {"WorksheetFunction.Power(0, -1)", "Float(inf)"},
    });
}

// Whether a value counts depends on its kind: Sum takes True as 1 and the text "12" as 12, while
// Count takes neither a text nor True.
TEST(VmBuiltins, WorksheetFunctionAggregates) {
    // Empty counts as 0 in Average, so 4, Empty and 8 give 12 / 3 = 4. A nested array is skipped,
    // so Array(Array(1, 2), 3) sums to 3. CountA counts an empty text and CountBlank does not. NaN
    // is passed over by Max and Min. Round here sends ties away from zero, 2.5 to 3 and -2.5 to
    // -3, unlike VBA's own Round, which gives 2 and -2.
    check({
        {"WorksheetFunction.Sum(1.5, 2.5)", "Integer(4)"},
        {"WorksheetFunction.Sum(\"12\", 1)", "Integer(13)"},
        {"WorksheetFunction.Sum(True, 1)", "Integer(2)"},
        {"WorksheetFunction.Sum(Array(1, \"x\", Null, 2.5), \" 3\")", "Float(3.5)"},
        {"WorksheetFunction.Sum(Array(Array(1, 2), 3))", "Integer(3)"},
        {"Application.WorksheetFunction.Average(Array(4, Empty, 8))", "Integer(4)"},
        {"WorksheetFunction.Count(1, \"2\", True, Empty, 2.5, Date)", "Integer(2)"},
        {"WorksheetFunction.CountA(1, \"2\", True, Empty, \"\")", "Integer(4)"},
        {"WorksheetFunction.CountBlank(Array(1, \"2\", True, Empty, \"\"))", "Integer(1)"},
        {"WorksheetFunction.Max(\"a\", \"b\")", "!WorksheetFunction.Max: no values"},
        {"WorksheetFunction.Max(1, 3, 2)", "Integer(3)"},
        {"WorksheetFunction.Min(Array(2, -1.5))", "Float(-1.5)"},
        {"WorksheetFunction.Max(Sqr(-1), 2)", "Integer(2)"},
        {"WorksheetFunction.Min(2, Sqr(-1))", "Integer(2)"},
        {"WorksheetFunction.Abs(-2)", "Integer(2)"},
        {"WorksheetFunction.Abs(True)", "Integer(1)"},
        {"WorksheetFunction.Abs(\"x\")", "!Cannot convert 'x' to number"},
        {"WorksheetFunction.Log(100, 10)", "Float(2.0)"},
        {"WorksheetFunction.Log(0)", "Float(-inf)"},
        {"WorksheetFunction.Sqrt(-4)", "Float(NaN)"},
        {"WorksheetFunction.Round(2.5)", "Integer(3)"},
        {"WorksheetFunction.Round(-2.5)", "Integer(-3)"},
        {"WorksheetFunction.Round(1234.5678, 2)", "Float(1234.57)"},
        {"WorksheetFunction.Round(1.005, 2)", "Float(1.01)"},  // the number as a cell shows it, as ROUND
        {"WorksheetFunction.Round(1250, -2)", "Integer(1300)"},
        {"WorksheetFunction.Power(2)", "!Power requires 2 arguments"},
        {"WorksheetFunction.TextJoin(\"-\", True, \"a\", Empty, \"b\")", "Str(\"a-b\")"},
        {"WorksheetFunction.TextJoin(\"-\", False, \"a\", Empty, \"b\")", "Str(\"a--b\")"},
        {"WorksheetFunction.TextJoin(\",\", 1, Array(\"x\", \"\", Null, 1))", "Str(\"x,1\")"},
        {"WorksheetFunction.NoSuchFunction(1)", "!WorksheetFunction.Nosuchfunction is not implemented"},
    });
    Interpreter vm;
    auto r = eval_in(vm, "WorksheetFunction.Log(100)");
    // The kind is checked first, because asking another kind for its float would not give a number
    // to compare.
    ASSERT_TRUE(r && r->is_float());
    // Without a base the logarithm is the natural one; with base 10 the same argument gives 2.
    EXPECT_DOUBLE_EQ(r->as_float(), std::log(100.0));
}

// Through Application a value not found is an Error value, while a mode the function does not
// support is a raised failure with its own text.
TEST(VmBuiltins, WorksheetFunctionLookups) {
    // Match without a type is exact: 9 is not found in 1, 2, 3, where a sorted search would answer
    // 3. Index with one subscript reads 0 and -1 as the first item and cuts 2.9 to 2. Search mode
    // 2 expects ascending keys and -2 descending ones. Wildcards cover the whole text, so "a?c"
    // skips "abcd", and mode -1 finds the last match, "ab" at 3. XLookup compares the two sizes
    // before it searches: a missing key with unequal arrays reports the sizes.
    check({
        {"WorksheetFunction.Match(3, Array(1, 2, 3))", "Integer(3)"},
        {"WorksheetFunction.Match(\"B\", Array(\"a\", \"b\", \"c\"), 1)", "Integer(2)"},
        {"Application.Match(9, Array(1, 2, 3))", "Error(NA)"},
        {"WorksheetFunction.Index(Array(10, 20, 30), 0)", "Integer(10)"},
        {"WorksheetFunction.Index(Array(10, 20, 30), 1)", "Integer(10)"},
        {"WorksheetFunction.Index(Array(10, 20, 30), 2.9)", "Integer(20)"},
        {"WorksheetFunction.Index(Array(10, 20, 30), -1)", "Integer(10)"},
        {"Application.Index(Array(10, 20, 30), 4)", "Error(Ref)"},
        {"Application.Index(Array(), 0)", "Error(Ref)"},
        {"WorksheetFunction.XMatch(5, Array(1, 3, 5, 7), 0, 2)", "Integer(3)"},
        {"WorksheetFunction.XMatch(5, Array(7, 5, 3), 0, -2)", "Integer(2)"},
        {"Application.XMatch(4, Array(1, 3, 5), 0, 2)", "Error(NA)"},
        {"WorksheetFunction.XMatch(\"B\", Array(\"a\", \"b\"))", "Integer(2)"},
        {"WorksheetFunction.XMatch(\"a*\", Array(\"x\", \"Apple\", \"ab\", \"b\"), 2)", "Integer(2)"},
        {"WorksheetFunction.XMatch(\"A*\", Array(\"x\", \"Apple\", \"ab\", \"b\"), 2, -1)", "Integer(3)"},
        {"WorksheetFunction.XMatch(\"a?c\", Array(\"abcd\", \"ABC\"), 2)", "Integer(2)"},
        {"WorksheetFunction.XMatch(\"é\", Array(\"É\", \"é\"), 2)", "Integer(2)"},
        {"WorksheetFunction.XMatch(5, Array(5), 1)",
         "!WorksheetFunction.XMatch supports exact/wildcard match and search_mode 1/-1/2/-2"},
        {"WorksheetFunction.XMatch(5, Array(5), 0, 3)",
         "!WorksheetFunction.XMatch supports exact/wildcard match and search_mode 1/-1/2/-2"},
        {"WorksheetFunction.XMatch(\"a*\", Array(\"a\"), 2, 2)",
         "!WorksheetFunction.XMatch wildcard match is incompatible with binary search"},
        {"WorksheetFunction.XMatch(1, Array(1))", "Integer(1)"},
        {"WorksheetFunction.XMatch(1, Array(1), 0, 1, 9)", "!WorksheetFunction.XMatch requires 2 to 4 arguments"},
        {"WorksheetFunction.XLookup(2, Array(1, 2, 3), Array(\"a\", \"b\", \"c\"))", "Str(\"b\")"},
        {"WorksheetFunction.XLookup(9, Array(1, 2, 3), Array(\"a\", \"b\", \"c\", \"d\"))",
         "!WorksheetFunction.XLookup lookup and return arrays differ in size"},
        {"WorksheetFunction.XLookup(9, Array(1, 2, 3), Array(\"a\", \"b\", \"c\"), \"none\")", "Str(\"none\")"},
        {"Application.XLookup(9, Array(1, 2, 3), Array(\"a\", \"b\", \"c\"))", "Error(NA)"},
        {"WorksheetFunction.XLookup(3, Array(1, 2, 3), Array(\"a\", \"b\", \"c\"), \"n\", 0, 2)", "Str(\"c\")"},
        {"WorksheetFunction.XLookup(\"b*\", Array(\"a\", \"b\"), Array(1, 2), 0, 2, -2)",
         "!WorksheetFunction.XLookup wildcard match is incompatible with binary search"},
        {"WorksheetFunction.XLookup(1, 1, 2, 3, 2, 7)",
         "!WorksheetFunction.XLookup supports exact/wildcard match and search_mode 1/-1/2/-2"},
    });
    // A binary search over keys out of order (a text between numbers) finds nothing.
    Interpreter vm;
    auto r = eval_in(vm, "Application.XMatch(2, Array(1, \"x\", 3), 0, 2)");
    // Not found is a value here, an error code inside a successful result, so the result must be
    // present before its content is compared.
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->eq(Variant::error(types::ExcelError::NA))) << r->debug();
}

// A criterion is an optional comparison sign followed by an operand. What the operand reads as,
// number or text, decides which values can match at all.
TEST(VmBuiltins, CriteriaMatching) {
    // A numeric criterion skips texts, even for "<>": of 1, "a" and 3 just 3 differs from 1. Texts
    // compare without regard to case, and "*" is an ordinary character, so "a*" matches only
    // itself. Spaces around the whole criterion are ignored, but "> 5" with a space inside matches
    // no number. True compares as -1 here, so it is below 0. SumIf drops matches that lie past the
    // end of a shorter sum array: 1 and not 1 + 3.
    check({
        {"WorksheetFunction.CountIf(Array(1, 5, 10), \">=5\")", "Integer(2)"},
        {"WorksheetFunction.CountIf(Array(1, 5, 10), \"> 5\")", "Integer(0)"},
        {"WorksheetFunction.CountIf(Array(1, 5, 10), \" <10 \")", "Integer(2)"},
        {"WorksheetFunction.CountIf(Array(1, 5, 10), \"<=5\")", "Integer(2)"},
        {"WorksheetFunction.CountIf(Array(\"abc\", \"Abc\", \"ABC\", \"x\"), \"ABC\")", "Integer(3)"},
        {"WorksheetFunction.CountIf(Array(1, \"a\", 3), \"<>1\")", "Integer(1)"},
        {"WorksheetFunction.CountIf(Array(\"a\", \"B\"), \"<>b\")", "Integer(1)"},
        {"WorksheetFunction.CountIf(Array(5, \"5\"), 5)", "Integer(1)"},
        {"WorksheetFunction.CountIf(Array(\"=5\", 5), \"=5\")", "Integer(1)"},
        {"WorksheetFunction.CountIf(Array(\"a*\", \"ab\"), \"a*\")", "Integer(1)"},
        {"WorksheetFunction.CountIf(Array(\">\", 1), \">\")", "Integer(1)"},
        {"WorksheetFunction.CountIf(Array(True, False), \"<0\")", "Integer(1)"},
        {"WorksheetFunction.CountIf(Array(Sqr(-1), 5), \"<>5\")", "Integer(1)"},
        {"WorksheetFunction.CountIf(Array(Sqr(-1), 5), \">=5\")", "Integer(1)"},
        {"WorksheetFunction.CountIf(Array(\"ΣΑΣ\", \"σας\"), \"σασ\")", "Integer(0)"},
        {"WorksheetFunction.SumIf(Array(\"a\", \"b\", \"a\"), \"a\", Array(1, 2, 3))", "Integer(4)"},
        {"WorksheetFunction.SumIf(Array(\"a\", \"b\", \"a\"), \"a\", Array(1, 2))", "Integer(1)"},
        {"WorksheetFunction.SumIf(Array(1, 5, 10), \">=5\")", "Integer(15)"},
        {"WorksheetFunction.SumIf(Array(\"a\", \"a\", \"a\"), \"a\", Array(True, \"x\", 0.5))", "Float(1.5)"},
    });
    // Holds ready-made Variants, so a row can use Null, Empty or an exact double without going
    // through expression text.
    struct Row {
        Variant value, criterion;
        bool want;
    };
    // Null fails "<>1" but passes "<>x": a number is compared with numbers only, a text with
    // anything not equal to it. An Empty value matches both the empty text and the number 0.
    const std::vector<Row> rows = {
        {Variant::str("ABC"), Variant::str("abc"), true},
        {Variant::integer(5), Variant::str("<>nan"), true},
        {Variant::float_(5.5), Variant::str(">5"), true},
        // "<>" compares exactly: a computed 0.1 + 0.2 differs from 0.3.
        {Variant::float_(0.1 + 0.2), Variant::str("<>0.3"), true},
        {Variant::null(), Variant::str("<>1"), false},
        {Variant::null(), Variant::str("<>x"), true},
        {Variant::boolean(true), Variant::boolean(true), true},
        {Variant::str(""), Variant::str(""), true},
        {Variant(), Variant::str(""), true},
        {Variant(), Variant::integer(0), true},
    };
    // Calls the matching function directly, below CountIf and SumIf, so a failure here points at
    // the criteria rule and not at the walk over the array.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value.debug() + " vs " + r.criterion.debug());
        EXPECT_EQ(wsf_criteria_match(r.value, r.criterion), r.want);
    }
}

// The two helpers flatten the same arguments for different uses: flat_all keeps every item
// whatever its kind, flat_nums just those that count as numbers.
TEST(VmBuiltins, Flattenings) {
    types::VariantList inner{Variant::integer(1), Variant::str("x")};
    auto vba = types::VbaArray::new_zeroed({{1, 2}, {0, 1}});
    ASSERT_TRUE(vba);
    // Each element gets its own flat position as value, so the checks below also show that the
    // array's order is kept.
    for (size_t i = 0; i < vba->elements.size(); ++i) vba->elements[i] = Variant::integer(static_cast<int64_t>(i));
    std::vector<Variant> args = {Variant::array({Variant::boolean(true), Variant::array(inner), Variant()}),
                                 Variant::vba_array(*vba), Variant::str("2.5"), Variant::null()};
    types::VariantList all = flat_all(args);
    // Three items from the list, four from the 2 by 2 array and two single values make nine. The
    // array therefore takes positions 3 to 6.
    ASSERT_EQ(all.size(), 9u);
    EXPECT_EQ(all[1], Variant::array(inner));  // one level deep only
    EXPECT_EQ(all[3], Variant::integer(0));
    EXPECT_EQ(all[6], Variant::integer(3));
    EXPECT_EQ(all[8], Variant::null());
    // True gives 1 and the Empty beside it 0; then come 0 to 3 and the text 2.5. The nested list
    // and Null add nothing, which is why seven numbers remain of nine items.
    EXPECT_EQ(flat_nums(args), (std::vector<double>{1, 0, 0, 1, 2, 3, 2.5}));
}

// Rounding at extreme decimal counts answers with the value (or 0) instead of NaN or infinity.
TEST(VmBuiltins, RoundingAtExtremeDigitCounts) {
    // Scaling by 10^400 leaves the range of a double: 1.5 times infinity divided by infinity is
    // NaN, and so is 0 times infinity. 10^300 with ten decimals overflows in the same way at
    // 10^310. Rounding 5 to 400 places left of the point leaves 0.
    check({
        {"Round(1.5, 400)", "Float(1.5)"},
        {"Round(0, 400)", "Integer(0)"},
        {"Round(10 ^ 300, 10)", "Float(1e300)"},
        {"Round(-1.5, 330)", "Float(-1.5)"},
        {"WorksheetFunction.Round(5, -400)", "Integer(0)"},
        {"WorksheetFunction.Round(1.5, 400)", "Float(1.5)"},
        {"WorksheetFunction.Round(10 ^ 300, 10)", "Float(1e300)"},
    });
}

// Results are measured before they are built: a text or array past its budget fails with the
// budget text, also where the value would only be measured later (here, by Len or UBound).
TEST(VmBuiltins, ResultsAreBoundedBeforeTheyAreBuilt) {
    Interpreter vm;
    Budgets b;
    // The limits are small enough to be reached by hand-sized texts and exact enough to test both
    // sides: 100 bytes and 3 elements.
    b.max_string_bytes = 100;
    b.max_array_elements = 3;
    vm.set_budgets(b);
    // Sixty bytes is within the limit once, but not twice, so any result that doubles it has to be
    // refused.
    vm.vars.top_level.values["s"] = Variant::str(std::string(60, 'a'));
    // The sizes in the messages are those of the result: 60 * 2 = 120 for Replace, 60 + 1 + 60 =
    // 121 for Join and TextJoin. Bytes count, not characters: 60 times "é" is 120 bytes and
    // refused, 50 times is exactly 100 and allowed. Likewise three pieces pass and four do not.
    check(vm, {
                  {"Len(Replace(s, \"a\", \"aa\"))", "!BUDGET: VBA string size limit exceeded (120 bytes; maximum is 100)"},
                  {"Len(Replace(s, \"a\", \"\"))", "Integer(0)"},
                  {"Len(Join(Array(s, s)))", "!BUDGET: VBA string size limit exceeded (121 bytes; maximum is 100)"},
                  {"Len(Join(Array(s, \"b\"), \"\"))", "Integer(61)"},
                  {"UBound(Split(\"a,b,c,d\", \",\"))", "!BUDGET: VBA array element limit exceeded (4; maximum is 3)"},
                  {"UBound(Split(\"ab\", \"\"))", "Integer(0)"},
                  {"UBound(Split(\"a,b,c\", \",\"))", "Integer(2)"},
                  {"Len(WorksheetFunction.TextJoin(\"-\", True, s, s))",
                   "!BUDGET: VBA string size limit exceeded (121 bytes; maximum is 100)"},
                  {"Len(String(60, \"é\"))", "!BUDGET: VBA string size limit exceeded (120 bytes; maximum is 100)"},
                  {"Len(String(50, \"é\"))", "Integer(50)"},
              });

    // A 16 MB text of "a" replaced by itself would need 2^48 bytes; it fails at once.
    Interpreter big;
    // 2^24 bytes is exactly the default maximum named in the message, so the text itself is
    // allowed and just the product is refused.
    big.vars.top_level.values["s"] = Variant::str(std::string(16'777'216, 'a'));
    check(big, {{"Len(Replace(s, \"a\", s))",
                 "!BUDGET: VBA string size limit exceeded (281474976710656 bytes; maximum is 16777216)"}});

    // With the string budget off, the memory budget bounds a text before it is built.
    Interpreter mem;
    // An empty optional switches a limit off; the ones not named keep their defaults.
    mem.set_budgets(Budgets{.max_string_bytes = {}, .max_memory_bytes = 1000});
    // 2000 bytes is over the memory limit and 900 is under it, so the limit is shown to refuse and
    // to allow.
    check(mem, {{"Len(String(2000, \"a\"))", "!BUDGET: VBA memory limit exceeded (2000 bytes; maximum is 1000)"},
                {"Len(String(900, \"a\"))", "Integer(900)"}});

    // With the array budget off, Split runs out of memory above 10,000,000 pieces.
    Interpreter off;
    // Every budget is off, so what still fails below does so by fixed limits and not by a setting.
    off.set_budgets(Budgets{.max_instructions = {}, .max_call_depth = {}, .max_string_bytes = {},
                            .max_array_elements = {}, .max_cells = {}, .max_memory_bytes = {}});
    // Ten million commas make 10,000,001 pieces, one more than an array may hold.
    off.vars.top_level.values["s"] = Variant::str(std::string(10'000'000, ','));
    // 2^62 times the two-byte "é" would be 2^63 bytes, so the size has to be worked out without
    // wrapping before memory is asked for.
    check(off, {{"UBound(Split(s, \",\"))", "!Out of memory"},
                {"Len(String(2 ^ 62, \"é\"))", "!Out of memory"}});
}

// Now pairs the day and the seconds of one clock reading: a call across midnight UTC is not a
// day early.
TEST(VmBuiltins, ClockFunctionsReadTheClockOnce) {
    // Static because the clock function captures nothing and can reach only variables that outlive
    // the call.
    static uint64_t ticks[3];
    static size_t next;
    // Each call hands out the next prepared reading; past the third it repeats the last one, so
    // extra readings cannot run off the array.
    builtins::set_unix_clock([] { return ticks[std::min<size_t>(next++, 2)]; });
    // A whole number of days since 1970 is midnight UTC.
    const uint64_t midnight = 20'000ull * 86'400;
    // The first reading is the last second of a day and the second is already the next day. A
    // function that read the clock twice would mix the two and be off by a day.
    ticks[0] = midnight - 1;
    ticks[1] = midnight;
    ticks[2] = midnight;
    // The counter is set back before each call, so each one starts at the second before midnight;
    // Time alone starts at 1 and sees midnight itself.
    next = 0;
    Interpreter vm;
    auto now = eval_in(vm, "Now");
    next = 0;
    auto date = eval_in(vm, "Date");
    next = 1;
    auto time = eval_in(vm, "Time()");
    // Format renders Now as a date: the year of the clock reading.
    next = 0;
    auto year = eval_in(vm, "Format(Now, \"yyyy-mm-dd hh:nn:ss\")");
    next = 0;
    // Timer takes the first reading too, so it must give 86400 - 1 = 86399 seconds.
    auto timer = eval_in(vm, "Timer");
    // The replacement is removed before any ASSERT can leave the test; otherwise a failure would
    // leave later tests with the prepared clock.
    builtins::set_unix_clock(nullptr);
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->as_float(), 86399.0);
    ASSERT_TRUE(year);
    // Day 20,000 after 1970-01-01 is 2024-10-04, so one second earlier is still 3 October.
    EXPECT_EQ(year->as_str(), "2024-10-03 23:59:59");
    ASSERT_TRUE(now && date && time);
    // 25569 is the serial of 1970-01-01, 19999 the full days since then, and the rest the seconds
    // of that same reading.
    EXPECT_EQ(now->as_date_serial(), 25569.0 + 19999.0 + 86399.0 / 86400.0);
    EXPECT_EQ(date->as_date(), 25569 + 19999);
    // Midnight is fraction 0, not 1: the time of day starts again with the new day.
    EXPECT_EQ(time->as_date_serial(), 0.0);

    // The system clock: Date is whole, Time a fraction of a day, Now their sum within a second.
    auto d = eval_in(vm, "Date");
    auto t = eval_in(vm, "Time");
    auto n = eval_in(vm, "Now");
    ASSERT_TRUE(d && t && n);
    // The time is a fraction of a day and must stay below 1, or it would add a day when joined
    // with a date.
    EXPECT_GE(t->as_date_serial(), 0.0);
    EXPECT_LT(t->as_date_serial(), 1.0);
    EXPECT_EQ(d->as_date(), static_cast<int64_t>(unix_epoch_days()) + 25569);
    // What remains after taking day and time from Now should be close to zero. The three values
    // come from separate readings, hence the allowance of one and a half seconds.
    double gap = n->as_date_serial() - static_cast<double>(d->as_date()) - t->as_date_serial();
    EXPECT_LT(std::fabs(gap), 1.5 / 86400.0);
    auto seconds = eval_in(vm, "Timer");
    ASSERT_TRUE(seconds);
    EXPECT_GE(seconds->as_float(), 0.0);
    // Timer counts seconds since midnight, so it stays below the 86400 of a full day.
    EXPECT_LT(seconds->as_float(), 86400.0);

    // Timer and Rnd without parentheses are calls, also under Option Explicit; a variable of the
    // name is the variable.
    Outcome bare = run("Option Explicit\nSub Main()\nDebug.Print Timer >= 0, Rnd < 1\nEnd Sub\n");
    // Option Explicit refuses undeclared names, so success shows that Timer and Rnd were taken as
    // calls and not as variables.
    EXPECT_EQ(bare.failure, "");
    EXPECT_EQ(bare.lines, std::vector<std::string>{"True\tTrue"});
    Outcome shadowed = run("Sub Main()\nDim timer\ntimer = 5\nDebug.Print timer\nEnd Sub\n");
    // The declared variable wins over the built-in of the same name, in the assignment as well as
    // in the print.
    EXPECT_EQ(shadowed.lines, std::vector<std::string>{"5"});
}

// The compile checks ask the dispatcher about names they cannot resolve.
TEST(VmBuiltins, CompileChecksKnowTheBuiltins) {
    // Puts the given statement into a branch that is not executed, after a line that prints. A
    // failure about that statement can then only come from the check made before the run.
    auto module = [](const std::string& branch) {
        return "Sub Main()\nDebug.Print Mid(\"abc\", 2), WorksheetFunction.Sum(1, 2)\nIf False Then\n" + branch +
               "\nEnd If\nEnd Sub\n";
    };
    // One module to try: the statement in the dead branch, the expected failure text, and the
    // lines printed.
    struct Row {
        std::string branch, failure;
        std::vector<std::string> lines;
    };
    // The rows that fail expect no output at all: the print stands first in Main, so its absence
    // shows that nothing ran. The rows that pass print "bc" and 3, and the last one shows that
    // bare Timer and Rnd are known names too.
    const std::vector<Row> rows = {
        {"x = 1", "", {"bc\t3"}},
        {"x = Foo(1)", "Unknown VBA function: 'foo'", {}},
        {"x = WorksheetFunction.NoSuchFunction(1)", "WorksheetFunction.Nosuchfunction is not implemented", {}},
        {"x = FormatNumber(Timer + Rnd) & MonthName(1) & Hex(1)", "", {"bc\t3"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.branch);
        // Each row runs in a new interpreter, so no output is left over from the row before.
        Outcome o = run(module(r.branch));
        EXPECT_EQ(o.failure, r.failure);
        EXPECT_EQ(o.lines, r.lines);
    }
}
