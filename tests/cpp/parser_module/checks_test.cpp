// Entry-point resolution, collision queries and the compile checks.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "helpers.hpp"
#include "parser/compile_checks.hpp"
#include "parser/entry_points.hpp"

namespace korvane::parser {
namespace {

// Returns a parsed module for tests that need a real program. EXPECT_TRUE is used because gtest's
// ASSERT macros cannot appear in a function that returns a value. After a parse failure the test
// is marked failed and goes on with an empty Program, so the failures that follow in the same test
// may just be consequences.
ast::Program must_parse(std::string_view src) {
    auto r = parse(src);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? std::move(*r) : ast::Program{};
}

// The class module comes first in the project and has its own Main, so a lookup that failed to
// skip it would return the wrong procedure. With two standard modules defining Main, the one
// listed earlier wins.
TEST(EntryPoints, ResolutionSkipsClassModulesAndMatchesCase) {
    const ast::Program std1 = must_parse("Sub Main()\nEnd Sub\nFunction Calc()\nEnd Function\n");
    const ast::Program cls = must_parse("VERSION 1.0 CLASS\nSub Main()\nEnd Sub\nSub OnlyInClass()\nEnd Sub\n");
    const ast::Program std2 = must_parse("Sub Other()\nEnd Sub\nSub Main()\nEnd Sub\n");
    // The project stores the addresses of the programs above, so they must outlive it and stay
    // where they are. The expected results are addresses inside those same programs, which means
    // an equal-looking copy of a Sub would not pass.
    const Project project{{"Klass", &cls}, {"module1", &std1}, {"Mod2", &std2}};
    EXPECT_EQ(resolve_entrypoint(project, "main"), &std1.subs[0]);
    EXPECT_EQ(resolve_entrypoint(project, "MAIN"), &std1.subs[0]);
    EXPECT_EQ(resolve_entrypoint(project, "other"), &std2.subs[0]);
    EXPECT_EQ(resolve_entrypoint(project, "module1.Main"), &std1.subs[0]);
    EXPECT_EQ(resolve_entrypoint(project, "onlyinclass"), nullptr);
    EXPECT_EQ(resolve_entrypoint(project, "calc"), nullptr);          // Functions are no entry points
    EXPECT_EQ(resolve_entrypoint(project, "Mod2.main"), nullptr);     // module part is lower-cased
    EXPECT_EQ(resolve_entrypoint(project, "module1.other"), nullptr); // other modules not searched
    EXPECT_EQ(resolve_entrypoint(project, "module1."), nullptr);
    EXPECT_EQ(resolve_entrypoint(project, "klass.main"), nullptr);
    // The module part is split at the last dot.
    const ast::Program dotted = must_parse("Sub Run()\nEnd Sub\n");
    // Splitting "a.b.run" at the first dot would look for module "a" and procedure "b.run" and
    // find nothing.
    const Project p2{{"a.b", &dotted}};
    EXPECT_EQ(resolve_entrypoint(p2, "a.b.run"), &dotted.subs[0]);
}

// Names are reported in lower case, with one module entry for each definition. The second module
// declares Zeta before Tidy, so the expected order comes from the first module. Alone has a single
// definition and is not reported.
TEST(EntryPoints, CollisionsInOrderOfFirstAppearance) {
    const ast::Program m1 = must_parse("Sub Tidy()\nEnd Sub\nSub Zeta()\nEnd Sub\nFunction F()\nEnd Function\n"
                                       "Function F()\nEnd Function\n");
    const ast::Program m2 = must_parse("Sub Zeta()\nEnd Sub\nSub Tidy()\nEnd Sub\nSub Alone()\nEnd Sub\n");
    const ast::Program cls = must_parse("VERSION 1.0 CLASS\nSub Tidy()\nEnd Sub\n");
    const Project project{{"First", &m1}, {"Cls", &cls}, {"Second", &m2}};
    EXPECT_EQ(find_cross_module_sub_collisions(project),
              (std::vector<NameCollision>{{"tidy", {"First", "Second"}}, {"zeta", {"First", "Second"}}}));
    // Both definitions of F sit in one module, so the same module name is listed twice: a repeat
    // inside a module counts as a collision too.
    EXPECT_EQ(find_cross_module_func_collisions(project), (std::vector<NameCollision>{{"f", {"First", "First"}}}));
    // Tidy exists in the class and in one standard module. Class modules do not count, which
    // leaves a single definition and no collision.
    const Project only_class{{"Cls", &cls}, {"First", &m2}};
    EXPECT_TRUE(find_cross_module_sub_collisions(only_class).empty());
}

// Type names are compared without regard to case: B and b collide, a and A collide, and c stands
// alone. The result is sorted, since B appears first in the source but "a" comes first in the
// answer.
TEST(EntryPoints, TypeCollisionsSorted) {
    const ast::Program p = must_parse("Type B\nEnd Type\nType a\nEnd Type\nType b\nEnd Type\nType A\nEnd Type\n"
                                      "Type c\nEnd Type\n");
    EXPECT_EQ(find_type_collisions(p), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(find_type_collisions(must_parse("Type x\nEnd Type\n")).empty());
}

// A stand-in for the interpreter: a fixed table of built-ins, counting how often it is asked.
class TableProbe : public check::BuiltinProbe {
public:
    // Two levels of answer: a missing key means the name is no built-in, while a key holding
    // nullopt means a built-in that can be called bare without an error. Keys must be lower case,
    // because the checks ask with lower-cased names.
    std::map<std::string, std::optional<std::string>> builtins;  // name -> call error when called bare
    // Mutable because the probe's methods are const. Just is_known_builtin_function counts, so the
    // caching test can measure how often that question reaches the probe.
    mutable int known_calls = 0;
    bool is_known_builtin_function(const std::string& name) const override {
        ++known_calls;
        return builtins.count(name) > 0;
    }
    // The "(from the probe)" ending lets a test tell this text from the check's own fallback
    // message, which has the same beginning.
    std::optional<std::string> builtin_call_error(const std::string& name) const override {
        if (auto it = builtins.find(name); it != builtins.end()) return it->second;
        return "Unknown VBA function: '" + name + "' (from the probe)";
    }
    // The names the stand-in reads without a declaration.
    bool is_builtin_name(const std::string& name) const override {
        // A constant left out here, such as vbcrlf, is reported as undeclared by the strict check,
        // and one of the strict cases relies on that.
        return name == "nothing" || name == "empty" || name == "null";
    }
};

TableProbe standard_probe() {
    TableProbe p;
    p.builtins["len"] = "Len requires 1 argument";
    p.builtins["now"] = std::nullopt;
    return p;
}

// Turns the result of either check into one comparable string, "ok" or "message @start..end".
// Offsets are 0-based and the end is exclusive: after "Sub a()" and its line break (8 characters),
// "GoTo done" with its line break takes 10, giving @8..18.
std::string check_text(std::string_view src, bool strict = false, const check::NameSet& extra = {}) {
    ast::Program prog = must_parse(src);
    TableProbe probe = standard_probe();
    auto err = strict ? check::compile_check_errors_strict(prog, extra, probe)
                      : check::compile_check_errors(prog, extra, probe);
    if (!err) return "ok";
    return err->message + " @" + std::to_string(err->span.start) + ".." + std::to_string(err->span.end);
}

// A check returns at most one error, so a source with several faults shows which is found first.
// That is how the cases pin the order of checking.
TEST(CompileChecks, OrdinaryCheck) {
    struct Case {
        const char* src;
        const char* expected;
    };
    // Spans have to be recounted when a source changes. In the three-procedure case the Property
    // takes 37 characters, the Function 37 more and the Sub header 8, so "z = Bad2()" starts at 82
    // and, being 10 characters plus a line break, ends at 93.
    const Case cases[] = {
        {"", "ok"},
        {"Sub a()\nEnd Sub\nFunction b()\nEnd Function\n", "ok"},
        // Labels are procedure-wide, nested bodies included.
        {"Sub a()\nIf x Then\nGoTo done\nEnd If\ndone:\nEnd Sub\n", "ok"},
        {"Sub a()\nGoTo done\nEnd Sub\nSub b()\ndone:\nEnd Sub\n", "GoTo: label 'done' not found @8..18"},
        {"Sub a()\nOn Error GoTo h\nEnd Sub\n", "On Error GoTo: label 'h' not found @8..24"},
        {"Sub a()\nCall Nowhere\nEnd Sub\n", "Sub/Function 'nowhere' not found @8..21"},
        {"Sub a()\nCall Tally(1, 2)\nEnd Sub\nSub Tally(a)\nEnd Sub\n", "'tally' expects 1 argument(s), got 2 @8..25"},
        {"Sub a()\nCall Tally\nEnd Sub\nSub Tally(a, Optional b)\nEnd Sub\n",
         "'tally' expects 1..2 argument(s), got 0 @8..19"},
        {"Sub a()\nCall Tally\nEnd Sub\nSub Tally(a, ParamArray r())\nEnd Sub\n",
         "'tally' expects 1 or more argument(s), got 0 @8..19"},
        {"Sub a()\nCall Tally(1, 2, 3, 4)\nEnd Sub\nSub Tally(a, ParamArray r())\nEnd Sub\n", "ok"},
        // Function calls inside expressions.
        {"Sub a()\nx = Foo(1)\nEnd Sub\n", "Unknown VBA function: 'foo' (from the probe) @8..19"},
        {"Sub a()\nx = Len(\"s\")\nEnd Sub\n", "ok"},
        {"Sub a()\nx = Twice(1, 2)\nEnd Sub\nFunction Twice(n)\nEnd Function\n",
         "'twice' expects 1 argument(s), got 2 @8..24"},
        {"Sub a()\nDim foo(5)\nx = foo(1)\nEnd Sub\n", "ok"},
        {"Sub a()\nfoo = 1\nx = foo(1, 2, 3)\nEnd Sub\nFunction foo(n)\nEnd Function\n", "ok"},
        {"Sub a()\nx = Total()\nEnd Sub\nProperty Get Total()\nEnd Property\n",
         "Unknown VBA function: 'total' (from the probe) @8..20"},
        // Calls nested in arguments, and the internal sheet reads.
        {"Sub a()\nx = Len(Foo(1))\nEnd Sub\n", "Unknown VBA function: 'foo' (from the probe) @8..24"},
        {"Sub a()\nx = Sheets.Count + ActiveSheet.Index\nEnd Sub\n", "ok"},
        // Named-argument values are not examined.
        {"Sub a()\nCall b(n:=Foo(1))\nEnd Sub\nSub b(Optional n)\nEnd Sub\n", "ok"},
        // Module variables and class fields are in scope.
        {"Dim arr(3)\nSub a()\nx = arr(1)\nEnd Sub\n", "ok"},
        {"VERSION 1.0 CLASS\nPrivate items(3)\nSub a()\nx = items(1) + me(1)\nEnd Sub\n", "ok"},
        // Subs are checked before Functions, which are checked before Properties.
        {"Property Get p()\nGoTo x\nEnd Property\nFunction f()\ny = Bad1()\nEnd Function\nSub s()\nz = Bad2()\nEnd Sub\n",
         "Unknown VBA function: 'bad2' (from the probe) @82..93"},
        {"Property Get p()\nGoTo x\nEnd Property\nFunction f()\ny = Bad1()\nEnd Function\n",
         "Unknown VBA function: 'bad1' (from the probe) @50..61"},
        // Within one statement: the label, then the Call's own name, then the calls in order, then nested bodies.
        {"Sub a()\nCall Missing(Foo(1))\nEnd Sub\n", "Sub/Function 'missing' not found @8..29"},
        {"Sub a()\nIf Foo(1) Then\nx = Bar()\nEnd If\nEnd Sub\n", "Unknown VBA function: 'foo' (from the probe) @8..40"},
        {"Sub a()\nIf 1 Then\nx = Bar()\nEnd If\nEnd Sub\n", "Unknown VBA function: 'bar' (from the probe) @18..28"},
        // Object expressions of Set and expressions in declarations and With targets.
        {"Sub a()\nSet r = col.Item(Idx(1))\nEnd Sub\n", "Unknown VBA function: 'idx' (from the probe) @8..33"},
        {"Sub a()\nDim m(Size())\nEnd Sub\n", "Unknown VBA function: 'size' (from the probe) @8..22"},
        {"Sub a()\nWith Cells(Row(), 1)\nEnd With\nEnd Sub\n", "Unknown VBA function: 'row' (from the probe) @8..38"},
        // The extra name set counts as known.
        {"Sub a()\nx = Ext(1)\nCall Ext2\nEnd Sub\n", "Unknown VBA function: 'ext' (from the probe) @8..19"},
        // A bare call of a procedure is checked as its Call form; one of any other name is the
        // Unsupported statement it stands for, arguments included.
        {"Sub a()\nTally 1, 2\nEnd Sub\nSub Tally(a)\nEnd Sub\n", "'tally' expects 1 argument(s), got 2 @8..19"},
        {"Sub a()\nTally Foo(1)\nEnd Sub\nSub Tally(a)\nEnd Sub\n", "Unknown VBA function: 'foo' (from the probe) @8..21"},
        {"Sub a()\nTally 1\nEnd Sub\nSub Tally(a)\nEnd Sub\n", "ok"},
        {"Sub a()\nShell Foo(1)\nBeep\nEnd Sub\n", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(check_text(c.src), c.expected) << c.src;
    // The same source fails in the table above because of 'ext'. Getting "ok" needs both extra
    // names to be accepted, one as a function in an expression and the other as the target of a
    // Call.
    EXPECT_EQ(check_text("Sub a()\nx = Ext(1)\nCall Ext2\nEnd Sub\n", false, {"ext", "ext2"}), "ok");
}

// Builds the Call form from each bare form and compares the two parsed statements. "DoWork a, b"
// is cut at its first space into "Call DoWork(a, b)", while a form without a space just gets "Call
// " in front.
TEST(BareCalls, AreTheCallOfTheirCallForm) {
    for (const char* form : {"DoWork a, b", "DoWork", "DoWork x:=1, \"s\" & t"}) {
        std::string bare = form;
        const size_t space = bare.find(' ');
        std::string call = space == std::string::npos ? "Call " + bare
                                                      : "Call " + bare.substr(0, space) + "(" + bare.substr(space + 1) + ")";
        const ast::Program b = must_parse("Sub t()\n" + bare + "\nEnd Sub\n");
        const ast::Program c = must_parse("Sub t()\n" + call + "\nEnd Sub\n");
        // The at() calls throw if the parser produced no Sub or no statement, so the test fails
        // there instead of reading past the end.
        const auto& bc = b.subs.at(0).body.at(0).stmt.as<ast::Stmt::Call>();
        const auto& cc = c.subs.at(0).body.at(0).stmt.as<ast::Stmt::Call>();
        EXPECT_EQ(bc.name, cc.name) << form;
        // Must stop the test on a mismatch, since the loop below indexes both argument lists by
        // the length of the first.
        ASSERT_EQ(bc.args.size(), cc.args.size()) << form;
        for (size_t i = 0; i < bc.args.size(); ++i) EXPECT_EQ(dump(bc.args[i]), dump(cc.args[i])) << form;
        EXPECT_FALSE(cc.bare_unsupported) << form;
        // The parser attaches this message to bare calls even though their name may turn out to be
        // a procedure; the Call form carries none. The assertion also guards the dereference that
        // follows.
        ASSERT_TRUE(bc.bare_unsupported) << form;
        EXPECT_EQ(*bc.bare_unsupported,
                  "'dowork' as a bare statement (no Call keyword or parentheses) is not supported and was skipped");
    }
}

// A probe may reject a name without offering a text. The check must still report an error and word
// it itself, not take the missing text as success.
TEST(CompileChecks, FallbackTextWhenTheProbeGivesNone) {
    class Quiet : public check::BuiltinProbe {
    public:
        bool is_known_builtin_function(const std::string&) const override { return false; }
        std::optional<std::string> builtin_call_error(const std::string&) const override { return std::nullopt; }
    } quiet;
    ast::Program prog = must_parse("Sub a()\nx = Foo(1)\nEnd Sub\n");
    auto err = check::compile_check_errors(prog, {}, quiet);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message, "Unknown VBA function: 'foo'");
}

// Under Option Explicit, reading or assigning an undeclared name is an error, and so is using one
// as a loop variable. Parameters, Static variables, module variables and the procedure's own name
// count as declared.
TEST(CompileChecks, StrictCheck) {
    struct Case {
        const char* src;
        const char* expected;
    };
    // "Option Explicit" with its line break adds 16 characters, so the first statement of the Sub
    // starts at 24. In the ReDim case the error falls on the next statement, at 35: ReDim passes
    // without complaint but does not declare q.
    const Case cases[] = {
        {"Sub a()\ny = 1\nEnd Sub\n", "ok"},  // no Option Explicit
        {"Option Explicit\nSub a()\ny = 1\nEnd Sub\n",
         "Variable 'y' used without declaration under Option Explicit @24..30"},
        {"Option Explicit\nSub a()\nDim y\ny = 1\nEnd Sub\n", "ok"},
        {"Option Explicit\nSub a()\nFor i = 1 To 3\nNext\nEnd Sub\n",
         "Variable 'i' used without declaration under Option Explicit @24..44"},
        {"Option Explicit\nSub a()\nDim x\nx = vbCrLf\nEnd Sub\n",
         "Variable 'vbcrlf' used without declaration under Option Explicit @30..41"},
        {"Option Explicit\nSub a()\nDim x\nx = Now\nx = Nothing\nx = True & Empty\nEnd Sub\n", "ok"},
        {"Option Explicit\nSub a()\nStatic n As Long\nn = n + 1\nEnd Sub\n", "ok"},
        {"Option Explicit\nSub a()\nReDim q(3)\nq(1) = 2\nEnd Sub\n",
         "Variable 'q' used without declaration under Option Explicit @35..44"},
        {"Option Explicit\nDim shared\nSub a(p)\nshared = p + a\nEnd Sub\n", "ok"},
        {"Option Explicit\nSub a()\nDim x\nx = Helper(1) + y\nEnd Sub\nFunction Helper(n)\nEnd Function\n",
         "Variable 'y' used without declaration under Option Explicit @30..48"},
        {"Option Explicit\nSub a()\nDim x\nx = obj.Name\nEnd Sub\n",
         "Variable 'obj' used without declaration under Option Explicit @30..43"},
        {"Option Explicit\nSub a()\nIf z Then\nEnd If\nEnd Sub\n",
         "Variable 'z' used without declaration under Option Explicit @24..41"},
        {"Option Explicit\nSub a()\nDim c\nFor Each v In c\nNext\nEnd Sub\n",
         "Variable 'v' used without declaration under Option Explicit @30..51"},
        // A WorksheetFunction call as a statement assigns to a hidden variable, not to a name
        // the source used.
        {"Option Explicit\nSub a()\nDim n\nWorksheetFunction.Sum(n, 1)\nEnd Sub\n", "ok"},
        {"Option Explicit\nVERSION 1.0 CLASS\nPrivate m\nSub a()\nm = Me.Count\nEnd Sub\n", "ok"},
        // Bare calls: the arguments of a procedure's call are read; any other bare call is skipped.
        {"Option Explicit\nSub a()\nb q\nEnd Sub\nSub b(x)\nEnd Sub\n",
         "Variable 'q' used without declaration under Option Explicit @24..28"},
        {"Option Explicit\nSub a()\nKill q\nEnd Sub\n", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(check_text(c.src, true), c.expected) << c.src;
}

// Covers the overload without a probe argument, which uses the installed one. That probe is shared
// by later calls, so the test removes it again. The test keeps its own shared_ptr to read the
// counter afterwards.
TEST(CompileChecks, InstalledProbeIsCachedByName) {
    auto probe = std::make_shared<TableProbe>(standard_probe());
    check::install_builtin_probe(probe);
    ast::Program prog = must_parse("Sub a()\nx = Len(1) + Len(2)\ny = Len(3)\nEnd Sub\nSub b()\nz = Len(4)\nEnd Sub\n");
    EXPECT_FALSE(check::compile_check_errors(prog, {}).has_value());
    EXPECT_FALSE(check::compile_check_errors(prog, {}).has_value());
    // The program calls Len four times across two Subs and is checked twice, yet the probe is
    // asked once. The answer is therefore kept across statements, procedures and separate checks.
    EXPECT_EQ(probe->known_calls, 1);
    ast::Program bad = must_parse("Sub a()\nx = Foo()\nEnd Sub\n");
    auto err = check::compile_check_errors(bad, {});
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message, "Unknown VBA function: 'foo' (from the probe)");
    // Removing the probe must also drop the remembered answers. If the cached yes for "len"
    // survived, the check below would still pass the program.
    check::install_builtin_probe(nullptr);
    // Without a probe no name is a built-in.
    auto none = check::compile_check_errors(prog, {});
    ASSERT_TRUE(none.has_value());
    // The message lacks the probe's ending, which shows that the check's own fallback text was
    // used.
    EXPECT_EQ(none->message, "Unknown VBA function: 'len'");
}

}  // namespace
}  // namespace korvane::parser
