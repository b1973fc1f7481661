// Module-level lines, procedure headers and parameters, statement spans, and the nesting bound.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "parser/parse_state.hpp"

namespace korvane::parser {
namespace {

using testing::module_of;
using testing::outline;

TEST(Module, HeadersOptionsFieldsAndConstants) {
    struct Case {
        const char* src;
        const char* expected;
    };
    const Case cases[] = {
        {"VERSION 1.0 CLASS\nBEGIN\n  MultiUse = -1\nEND\nAttribute VB_Name = \"Counter\"\nPrivate m As Long\n",
         "module \"Counter\" class option_base=0 explicit=false compare=Unspecified\nfield Private m As long\n"},
        {"", "module None standard option_base=0 explicit=false compare=Unspecified\n"},
        {"Option Compare Database\nOption Base 1\nOption Explicit\n",
         "module None standard option_base=1 explicit=true compare=Unspecified\n"},
        {"Option Compare Text\nOption Base -1\nOption Private Module\n",
         "module None standard option_base=0 explicit=false compare=Text\n"},
        {"Option Compare Binary\n", "module None standard option_base=0 explicit=false compare=Binary\n"},
        {"Attribute VB_Name = \"First\"\nAttribute VB_Name = \"Second\"\nAttribute VB_Name = 5\n",
         "module \"Second\" standard option_base=0 explicit=false compare=Unspecified\n"},
        {"Public g As Long\nDim a, b(3), c As String\nDim x As Long: Dim y As Long\n",
         "module None standard option_base=0 explicit=false compare=Unspecified\nvar Public g As long\n"
         "var Private a\nvar Private b([Int(3)])\nvar Private c As string\nvar Private x As long\n"},
        {"Dim buf(1 To 10) As Byte\nPublic items()\nPrivate col As New Collection, d As Scripting.Dictionary\n",
         "module None standard option_base=0 explicit=false compare=Unspecified\n"
         "var Private buf([Int(1) To Int(10)]) As byte\nvar Public items([])\nvar Private col As new\n"
         "var Private d As scripting\n"},
        {"Public WithEvents app As Application\nPublic Declare Function f Lib \"k\" ()\n",
         "module None standard option_base=0 explicit=false compare=Unspecified\ndeclare f\n"
         "var Public withevents As application\n"},
        {"Const A = 1, B = 2\nPrivate Const N As Scripting.Dictionary = 3\n",
         "module None standard option_base=0 explicit=false compare=Unspecified\nconst Private a = Int(1)\n"
         "const Private n As scripting.dictionary = Int(3)\n"},
        {"Implements IShape\nImplements IOther extra words\n",
         "module None standard option_base=0 explicit=false compare=Unspecified\nimplements ishape\n"
         "implements iother\n"},
        {"Type Pt\n  X As Long\n  Y\n  5 = x\n  Z(1 To 5) As Double\n  D As Scripting.Dictionary\nEnd Type\n",
         "module None standard option_base=0 explicit=false compare=Unspecified\n"
         "type pt {x As long, y As variant, z As double(1 to 5), d As scripting.dictionary}\n"},
        {"VERSION 1.0 CLASS\nPublic Name As String\nDim Count\n",
         "module None class option_base=0 explicit=false compare=Unspecified\nfield Public name As string\n"
         "field Private count\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(module_of(c.src), c.expected) << c.src;
}

TEST(Module, ProceduresAndParameters) {
    struct Case {
        const char* src;
        const char* expected;
    };
    const Case cases[] = {
        {"Sub f()\nEnd Sub", "sub Public f() []\n"},
        {"Private Function g(ByVal a As Long, Optional b = 2) As String\nEnd Function",
         "function Private g(ByVal a As long, Optional b = Int(2)) As string []\n"},
        {"Sub f(ByVal a As Long, ByRef Optional b As String = \"x\", ParamArray rest())\nEnd Sub",
         "sub Public f(ByVal a As long, Optional b As string = Str(\"x\"), ParamArray rest) []\n"},
        {"Sub f(ByVal Optional n = 1)\nEnd Sub", "sub Public f(OptionalByVal n = Int(1)) []\n"},
        // Optional before or after the passing keyword, with the same modes.
        {"Sub f(Optional ByVal n)\nEnd Sub", "sub Public f(OptionalByVal n) []\n"},
        {"Sub f(Optional ByVal x As Long = 5, Optional ByRef s As String = \"x\", Optional t)\nEnd Sub",
         "sub Public f(OptionalByVal x As long = Int(5), Optional s As string = Str(\"x\"), Optional t) []\n"},
        {"Sub f(ByRef Optional s = 1, Optional ByVal v)\nEnd Sub",
         "sub Public f(Optional s = Int(1), OptionalByVal v) []\n"},
        {"Sub f(a As Variant, b)\nEnd Sub", "sub Public f(a As variant, b) []\n"},
        {"Sub f(a b)\nEnd Sub", "sub Public f(a, b) []\n"},
        {"Friend Property Get Total() As Double\nEnd Property\nProperty Let Total(v)\nEnd Property\n"
         "Static Property Set Item(o As Object)\nEnd Property",
         "property Get Friend total() As double []\nproperty Let Public total(v) []\n"
         "property Set Public item(o As object) []\n"},
        {"Sub Main(): MsgBox 1: End Sub", "sub Public main() [MsgBox(Int(1))]\n"},
    };
    for (const auto& c : cases) {
        std::string got = module_of(c.src);
        const std::string head = "module None standard option_base=0 explicit=false compare=Unspecified\n";
        ASSERT_EQ(got.rfind(head, 0), 0u) << got;
        EXPECT_EQ(got.substr(head.size()), c.expected) << c.src;
    }
}

// Each failure keeps the parser's text and says where the source stops parsing: the token the
// failing expectation met (line and character, 1-based; CR LF is one line break, a character
// is a code point).
TEST(Module, Failures) {
    struct Case {
        const char* src;
        const char* message;
        uint32_t line, column;
    };
    const Case cases[] = {
        {"Sub Main\nEnd Sub", "expected LParen, got Newline", 1, 9},
        {"Sub Main()\nx = 1\n", "expected 'end', got Eof", 3, 1},
        {"Type T\n  a As Long\n", "expected 'end', got Eof", 3, 1},
        {"Type T\n  x As 5\nEnd Type", "expected identifier, got Int(5)", 2, 8},
        {"Implements\n", "expected identifier, got Newline", 1, 11},
        {"Function f() As Scripting.Dictionary\nEnd Function", "expected newline, got Dot", 1, 26},
        {"Property Put x()\nEnd Property", "expected Get, Let, or Set after Property", 1, 10},
        {"Sub f(ParamArray xs)\nEnd Sub", "expected LParen, got RParen", 1, 20},
        {"Sub f()\nEnd Function", "expected 'end', got Eof", 2, 13},
        {"Public Const = 1", "expected identifier, got Eq", 1, 14},
        {"Dim a(1", "expected RParen, got Eof", 1, 8},
        {"Sub Main()\r\n  x = (\"\xC3\xA9\"\r\nEnd Sub", "expected RParen, got Newline", 2, 11},
        {"Sub Main()\nx = #13/45/2024#\nEnd Sub", "invalid date literal: #13/45/2024#", 2, 5},
    };
    for (const auto& c : cases) {
        auto r = parse(c.src);
        ASSERT_FALSE(r.has_value()) << c.src;
        EXPECT_EQ(r.error(), c.message) << c.src;
        auto at = parse_failure_position(r.error(), c.src);
        ASSERT_TRUE(at) << c.src;
        EXPECT_EQ(at->line, c.line) << c.src;
        EXPECT_EQ(at->column, c.column) << c.src;
    }
    EXPECT_EQ(source_line_text("a\r\nbc\rd\n", 2), "bc");
    EXPECT_EQ(source_line_text("a\r\nbc\rd\n", 3), "d");
}

TEST(Module, UnrecognisedLinesBecomeWarningsWithSpans) {
    // Offsets count characters: the e-acute in the comment is one position.
    const std::string src =
        "Event Changed(x)\n"         // 0..17
        "Enum Color\n"               // 17..30 (to the next line's first token)
        "  Red = 1\n"                // 28..38
        "End Enum\n"                 // 38..47
        "BEGIN\n"                    // 47..53 (no class header: a warning)
        ": x = 1\n"                  // 53..61
        "' caf\xC3\xA9\n"            // comment only: no tokens
        "DefInt 1-9";                // 68..78 (no letter ranges; ends at Eof)
    auto r = parse(src);
    ASSERT_TRUE(r.has_value()) << r.error();
    std::string got;
    for (const auto& [msg, span] : r->warnings)
        got += std::to_string(span.start) + ".." + std::to_string(span.end) + " " + msg + "\n";
    EXPECT_EQ(got,
              "0..17 Module-level statement starting with 'event' is not recognized and was skipped\n"
              "17..30 Module-level statement starting with 'enum' is not recognized and was skipped\n"
              "30..38 Module-level statement starting with 'red' is not recognized and was skipped\n"
              "38..47 Module-level statement starting with 'end' is not recognized and was skipped\n"
              "47..53 Module-level statement starting with 'begin' is not recognized and was skipped\n"
              "53..68 Module-level statement is not recognized and was skipped\n"
              "68..78 Module-level statement starting with 'defint' is not recognized and was skipped\n");
    EXPECT_TRUE(r->module_vars.empty());
}

TEST(Module, ProceduresTakeTheModuleName) {
    auto r = parse("Sub a()\nEnd Sub\nAttribute VB_Name = \"Mod1\"\nFunction b()\nEnd Function\n"
                   "Property Get c()\nEnd Property\n");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->subs[0].module, "Mod1");
    EXPECT_EQ(r->funcs[0].module, "Mod1");
    EXPECT_EQ(r->properties[0].module, "Mod1");
    auto none = parse("Sub a()\nEnd Sub\n");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->subs[0].module.has_value());
}

TEST(Spans, StatementsReachTheNextStatement) {
    struct Case {
        const char* body;  // inside "Sub t()\n" (8 characters) ... "End Sub"
        const char* outline;
    };
    const Case cases[] = {
        // A simple statement ends where the next one begins, after its line break.
        {"x = 1\ny = 2\n", "8..14 Assign\n14..20 Assign\n"},
        // Colons: the run of colons belongs to the statement before it.
        {"a = 1 : : b = 2\n", "8..18 Assign\n18..24 Assign\n"},
        // Labels share their line with the statement after them.
        {"Fin: x = 1\n", "8..13 Label\n13..19 Assign\n"},
        // Blank lines are one token, so the span reaches the next statement's first token.
        {"x = 1\n\n\n  y = 2\n", "8..18 Assign\n18..24 Assign\n"},
        // Block statements end after the Newlines that follow their closing line.
        {"For i = 1 To 2\n  x = i\nNext\ny = 1\n",
         "8..36 For\n  25..31 Assign\n36..42 Assign\n"},
        // Single-line If: branch statements end before the colon, Else or line end.
        {"If a Then x = 1: y = 2 Else z = 3\n",
         "8..42 If\n  18..23 Assign\n  25..31 Assign\n  36..41 Assign\n"},
        // ElseIf: the nested If runs from its keyword to the End of End If.
        {"If a Then\n  x = 1\nElseIf b Then\n  x = 2\nElse If c Then\nEnd If\n",
         "8..70 If\n  20..26 Assign\n  26..63 If\n    42..48 Assign\n    48..63 If\n"},
        {"Select Case n\nCase 1\n  x = 1\nCase Else\n  x = 2\nEnd Select\n",
         "8..66 SelectCase\n  31..37 Assign\n  49..55 Assign\n"},
        {"With w\n  .Value = 1\nEnd With\n", "8..37 With\n  17..28 WithMemberAssign\n"},
    };
    for (const auto& c : cases) {
        std::string src = std::string("Sub t()\n") + c.body + "End Sub\n";
        auto r = parse(src);
        ASSERT_TRUE(r.has_value()) << c.body << ": " << r.error();
        EXPECT_EQ(outline(r->subs[0].body), c.outline) << c.body;
    }
}

TEST(Nesting, DeepBlocksFailWithTheNestingMessage) {
    // Nested Ifs and Fors, and an ElseIf chain, far beyond the bound: each gives the message
    // (and neither parsing nor destroying what was built overflows the stack).
    std::string ifs = "Sub t()\n";
    for (int i = 0; i < 5000; ++i) ifs += "If x Then\n";
    ifs += "End Sub\n";
    std::string fors = "Sub t()\n";
    for (int i = 0; i < 5000; ++i) fors += "For i = 1 To 2\n";
    fors += "End Sub\n";
    std::string elseifs = "Sub t()\nIf a Then\n";
    for (int i = 0; i < 5000; ++i) elseifs += "ElseIf b Then\n";
    elseifs += "End If\nEnd Sub\n";
    for (const std::string* src : {&ifs, &fors, &elseifs}) {
        auto r = parse(*src);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "VBA source is nested too deeply (maximum is 1000)");
    }
    // Just inside the bound, deep blocks and deep calls parse whatever stack the build's frames
    // need (this also runs under the sanitizers, whose frames are several times larger).
    std::string calls = "Sub t()\nx = ";
    for (int i = 0; i < 990; ++i) calls += "f(";
    calls += "1";
    for (int i = 0; i < 990; ++i) calls += ")";
    calls += "\nEnd Sub\n";
    std::string withs = "Sub t()\n";
    for (int i = 0; i < 990; ++i) withs += "With Range(\"A1\")\n";
    for (int i = 0; i < 990; ++i) withs += "End With\n";
    withs += "End Sub\n";
    for (const std::string* src : {&calls, &withs}) {
        auto deep = parse(*src);
        EXPECT_TRUE(deep.has_value()) << deep.error();
    }
    // Well inside the bound, nesting parses and its program can be copied and dropped.
    std::string ok = "Sub t()\n";
    for (int i = 0; i < 300; ++i) ok += "Do\n";
    for (int i = 0; i < 300; ++i) ok += "Loop\n";
    ok += "End Sub\n";
    auto r = parse(ok);
    ASSERT_TRUE(r.has_value()) << r.error();
    ast::Program copy = *r;
    const ast::Body* b = &copy.subs[0].body;
    int depth = 0;
    while (!b->empty()) {
        ++depth;
        b = ast::nested_bodies((*b)[0].stmt)[0];
    }
    EXPECT_EQ(depth, 300);
}

}  // namespace
}  // namespace korvane::parser
