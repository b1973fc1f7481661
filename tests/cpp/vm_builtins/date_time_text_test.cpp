// Dates with a time of day and numbers turned to text, as VBA in the en-US locale gives them:
// each case is an expression and the text CStr, & or the value's type name gives for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/module_parser.hpp"
#include "parser/parse_state.hpp"
#include "vm/interpreter.hpp"

using namespace korvane;
using namespace korvane::vm;
using types::Variant;

namespace {

struct Case {
    std::string expr;
    std::string want;  // the text of the value, or "!" and a failure text
};

std::string outcome(Interpreter& vm, const std::string& text) {
    auto e = parser::parse_expression_text(text);
    if (!e) throw std::runtime_error("parse failed: " + text + ": " + e.error().text());
    auto r = vm.eval_expr(*e);
    if (!r) return "!" + r.error().text();
    if (!r->is_str()) return "not a text: " + r->debug();
    return r->as_str();
}

void check(const std::vector<Case>& cases) {
    Interpreter vm;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(outcome(vm, c.expr), c.want);
    }
}

// Runs Sub Main of a module; the Debug.Print lines and MsgBox prompts it gave, or its failure.
std::vector<std::string> run_main(const std::string& src) {
    auto p = parser::parse(src);
    if (!p) throw std::runtime_error("parse failed: " + p.error().text());
    Interpreter vm;
    auto r = vm.run_sub(*p, "Main");
    if (!r) return {"!" + r.error().text()};
    std::vector<std::string> lines = vm.out.debug_output;
    for (const auto& m : vm.out.msgbox) lines.push_back("MsgBox " + m);
    return lines;
}

}  // namespace

// A Date holds its time of day: the clock, the time functions, literals, conversions and date
// arithmetic give Date values whose text and parts show the time.
TEST(VmDateTime, DatesKeepTheirTimeOfDay) {
    check({
        {"TypeName(Now) & \" \" & TypeName(Time) & \" \" & TypeName(Date)", "Date Date Date"},
        {"TypeName(TimeValue(\"13:45\")) & \" \" & TypeName(TimeSerial(13, 45, 0))", "Date Date"},
        {"CStr(TimeValue(\"13:45\"))", "13:45:00"},
        {"CStr(TimeSerial(13, 45, 0))", "13:45:00"},
        {"CStr(TimeSerial(0, 0, 0))", "00:00:00"},
        {"CStr(TimeValue(\"12:05 AM\")) & \"|\" & CStr(TimeValue(\"12:05 PM\"))", "00:05:00|12:05:00"},
        {"CStr(CDate(\"2026-01-02 13:45\"))", "2026-01-02 13:45:00"},
        {"CStr(CDate(\"1/2/2026 1:45 PM\"))", "2026-01-02 13:45:00"},
        {"CStr(#1/2/2026 1:45:00 PM#)", "2026-01-02 13:45:00"},
        {"TypeName(#1/2/2026 1:45:00 PM#)", "Date"},
        {"CStr(CDbl(#1/2/2026 1:45:00 PM#))", "46024.5729166667"},
        {"CStr(DateAdd(\"h\", 3, #1/2/2026 1:45:00 PM#))", "2026-01-02 16:45:00"},
        {"CStr(DateAdd(\"n\", -105, #1/2/2026 1:45:00 PM#))", "2026-01-02 12:00:00"},
        {"CStr(DateAdd(\"s\", 30, #1/2/2026 11:59:45 PM#))", "2026-01-03 00:00:15"},
        {"CStr(DateAdd(\"d\", 1, #1/2/2026 1:45:00 PM#))", "2026-01-03 13:45:00"},
        {"CStr(DateAdd(\"m\", 1, #1/31/2026 6:00:00 AM#))", "2026-02-28 06:00:00"},
        {"CStr(DateDiff(\"h\", #1/2/2026 1:45:00 PM#, #1/3/2026 9:15:00 AM#))", "20"},
        {"CStr(DateDiff(\"n\", #1:45:00 PM#, #2:10:30 PM#))", "25"},
        {"CStr(DateDiff(\"s\", #1/2/2026 11:59:59 PM#, #1/3/2026#))", "1"},
        {"Hour(#1/2/2026 1:45:30 PM#) & \":\" & Minute(#1/2/2026 1:45:30 PM#) & \":\" & Second(#1/2/2026 1:45:30 PM#)",
         "13:45:30"},
        {"CStr(#1/2/2026# + 0.5) & \" \" & TypeName(#1/2/2026# + 0.5)", "2026-01-02 12:00:00 Date"},
        {"CStr(#1/2/2026 6:00:00 PM# - 0.25)", "2026-01-02 12:00:00"},
        {"CStr(#1/3/2026 6:00:00 AM# - #1/2/2026 6:00:00 PM#)", "0.5"},
        {"TypeName(DateSerial(2026, 1, 2) + TimeSerial(13, 45, 0)) & \" \" & CStr(DateSerial(2026, 1, 2) + TimeSerial(13, 45, 0))",
         "Date 2026-01-02 13:45:00"},
        {"Format(#1/2/2026 1:45:00 PM#, \"hh:mm\")", "13:45"},
        {"Format(#1/2/2026 1:45:07 PM#, \"yyyy-mm-dd hh:nn:ss\")", "2026-01-02 13:45:07"},
        {"Format(TimeValue(\"13:45\"), \"h:mm AM/PM\")", "1:45 PM"},
        {"CStr(CDate(45000.75))", "2023-03-15 18:00:00"},
        {"CStr(#1/2/2026 1:45:00 PM# = CDate(\"2026-01-02 13:45\"))", "True"},
        {"CStr(#1/2/2026 12:00:00 PM# = 46024.5)", "True"},
        {"CStr(#1/2/2026 1:45:00 PM# > #1/2/2026#)", "True"},
        // Before 1899-12-30 the time counts away from zero: -1.25 is 29 December, 6 AM.
        {"CStr(CDbl(#12/29/1899 6:00:00 AM#))", "-1.25"},
        {"CStr(CDate(-1.25))", "1899-12-29 06:00:00"},
        {"Day(-1.25) & \" \" & Hour(-1.25)", "29 6"},
        {"CStr(DateAdd(\"h\", 12, CDate(-1.25)))", "1899-12-29 18:00:00"},
        {"CStr(TimeValue(CDate(-1.25)))", "06:00:00"},
        {"CStr(DateValue(#1/2/2026 1:45:00 PM#))", "2026-01-02"},
        {"CStr(TimeValue(#1/2/2026 1:45:00 PM#))", "13:45:00"},
        // A whole day keeps this interpreter's YYYY-MM-DD text.
        {"CStr(DateSerial(2026, 1, 2)) & \" \" & CStr(#1/2/2026#)", "2026-01-02 2026-01-02"},
    });
}

// A variable declared As Date takes numbers and texts as dates, keeping the time of day.
TEST(VmDateTime, DeclaredDateVariables) {
    const std::string src =
        "Sub Main()\n"
        "    Dim d As Date\n"
        "    d = 45000.75\n"
        "    Debug.Print TypeName(d) & \" \" & d\n"
        "    d = \"2026-01-02 13:45\"\n"
        "    Debug.Print d\n"
        "    d = d + 1 / 24\n"
        "    Debug.Print d\n"
        "    Debug.Print Shift(#1/2/2026 6:00:00 AM#)\n"
        "End Sub\n"
        "Function Shift(ByVal t As Date) As String\n"
        "    Shift = CStr(t + 0.25)\n"
        "End Function\n";
    EXPECT_EQ(run_main(src), (std::vector<std::string>{"Date 2023-03-15 18:00:00", "2026-01-02 13:45:00",
                                                        "2026-01-02 14:45:00", "2026-01-02 12:00:00"}));
}

// Doubles turned to text give at most 15 significant digits, in E notation as VBA writes it,
// wherever a text is made of them.
TEST(VmNumberText, FifteenSignificantDigits) {
    check({
        {"0.1 + 0.2 & \"\"", "0.3"},
        {"CStr(0.1 + 0.2)", "0.3"},
        {"CStr(1 / 3)", "0.333333333333333"},
        {"CStr(2 / 3)", "0.666666666666667"},
        {"CStr(1E15)", "1E+15"},
        {"CStr(1E16)", "1E+16"},
        {"CStr(1E14)", "100000000000000"},
        {"CStr(123456789012345678)", "1.23456789012346E+17"},
        {"CStr(1E15 * 10)", "1E+16"},
        {"CStr(-1.5E-7)", "-1.5E-07"},
        {"CStr(1.23456789012346E-05)", "1.23456789012346E-05"},
        {"CStr(0.0001)", "0.0001"},
        {"CStr(-0.5)", "-0.5"},
        {"CStr(1.5)", "1.5"},
        {"CStr(100)", "100"},
        {"CStr(-1E-300 * 1E-300)", "0"},
        {"CStr(CCur(1 / 3))", "0.3333"},
        {"Str(5)", " 5"},
        {"Str(-0.5)", "-0.5"},
        {"Str(0.1 + 0.2)", " 0.3"},
        {"Str(1E16)", " 1E+16"},
        {"\"[\" & 1 / 3 & \"]\"", "[0.333333333333333]"},
        {"Format(0.1 + 0.2)", "0.3"},
        {"Join(Array(0.1 + 0.2, 1 / 4), \";\")", "0.3;0.25"},
        {"CStr(Len(0.1 + 0.2))", "3"},
    });
}

TEST(VmNumberText, PrintMsgBoxAndStringVariables) {
    const std::string src =
        "Sub Main()\n"
        "    Dim s As String\n"
        "    s = 0.1 + 0.2\n"
        "    Debug.Print s\n"
        "    Debug.Print 0.1 + 0.2, 1 / 3\n"
        "    MsgBox 0.1 + 0.2\n"
        "End Sub\n";
    const auto lines = run_main(src);
    ASSERT_EQ(lines.size(), 3u) << (lines.empty() ? "" : lines[0]);
    EXPECT_EQ(lines[0], "0.3");
    EXPECT_EQ(lines[1], "0.3\t0.333333333333333");
    EXPECT_EQ(lines[2], "MsgBox 0.3");
}
