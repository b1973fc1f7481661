// Statements that parse but cannot act carry fixed texts; the interpreter scans them for
// refused external effects, so they are pinned here byte for byte, and the forms that reach
// outside the workbook must produce a text that the scan refuses.
#include <gtest/gtest.h>

#include <algorithm>

#include "helpers.hpp"

namespace korvane::parser {
namespace {

// The message of the one statement that `line` parses to: the Unsupported text, the text a
// bare call keeps for a name that is no procedure, the one a bare member read keeps for an
// object that is no class instance, or the one a method of an array element keeps for an array
// that holds no objects; "" otherwise.
std::string unsupported_message(std::string_view line) {
    auto r = parse("Sub t()\n" + std::string(line) + "\nEnd Sub\n");
    if (!r) return "error: " + r.error().text();
    const auto& body = r->subs.at(0).body;
    if (body.size() != 1) return "not one statement";
    const ast::Stmt* s = &body[0].stmt;
    // A single-line If holds the statement in its Then branch.
    if (const auto* i = s->get_if<ast::Stmt::If>(); i && !i->then_body.empty()) s = &i->then_body[0].stmt;
    if (const auto* u = s->get_if<ast::Stmt::Unsupported>()) return u->message;
    if (const auto* b = s->get_if<ast::Stmt::BareMemberCall>()) return b->unsupported.message;
    if (const auto* c = s->get_if<ast::Stmt::Call>(); c && c->bare_unsupported) return *c->bare_unsupported;
    if (const auto* o = s->get_if<ast::Stmt::ObjectCall>(); o && o->unsupported) return o->unsupported->message;
    return "";
}

// The interpreter's refusal test, as it documents it: the ASCII-lower-cased text contains one
// of these words.
bool refused_by_effect_scan(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    for (const char* word : {"shell", "createobject", "getobject", "wscript", "filesystemobject", "save", "close",
                             "open ", "'open'", "kill ", "'kill'"})
        if (text.find(word) != std::string::npos) return true;
    return false;
}

TEST(UnsupportedTexts, EveryTextByteForByte) {
    struct Case {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"Beep", "'beep' as a bare statement (no Call keyword or parentheses) is not supported and was skipped"},
        {"obj.Refresh", "'obj.refresh' read without assignment has no effect"},
        {"rec.a.b", "'rec.a.b' read without assignment has no effect"},
        {"arr(1).Field", "'arr(...).field' read without assignment has no effect"},
        {"Set x = 5", "'Set x = <expression> ...' targets an unmodeled object expression and was skipped"},
        {"Set x = GetObject(, \"Excel.Application\")",
         "'Set x = getobject ...' targets an unmodeled object expression and was skipped"},
        {"Debug.Trace 1", "unknown Debug member"},
        {"If c Then 5", "single-line 'If ... Then ...' branch isn't a recognized statement shape"},
        {". = 2", "With-block dotted statement is not recognized and was skipped"},
        {".Font.Size", "With-block '.font.size' read without assignment has no effect"},
        {"Range(\"A1\").EntireColumn.Group", "EntireRow/EntireColumn.group is not implemented"},
        {"Range(\"A1\").Characters.Text = 5", "Range property/method 'characters' is not implemented"},
        {"Columns(1).Group", "columns({index}).group is not implemented"},
        {"ActiveWorkbook.SaveAs \"copy.xlsx\"",
         "'activeworkbook.saveas': a macro may not save or close the workbook file; the workbook stays open as the "
         "run left it, and the caller saves it (save_workbook, run_and_save)"},
    };
    for (const auto& c : cases) EXPECT_EQ(unsupported_message(c.line), c.message) << c.line;
}

TEST(UnsupportedTexts, ExternalEffectsAreRefusedByTheScan) {
    const char* refused[] = {
        "Kill \"C:\\data\\*.xlsx\"",
        "Open \"C:\\out.txt\" For Output As #1",
        "Shell \"cmd.exe /c del x\"",
        "Set o = CreateObject(\"Scripting.FileSystemObject\")",
        "Set sh = CreateObject(\"WScript.Shell\")",
        "ThisWorkbook.Save",
        "ActiveWorkbook.Close",
        "ThisWorkbook.SaveAs",
        "ActiveWorkbook.SaveAs \"C:\\copy.xlsx\"",
        "ThisWorkbook.Close False",
        "Call ThisWorkbook.SaveCopyAs(\"b.xlsx\")",
        "Workbooks(1).Close",
        "Workbooks(\"a.xlsx\").Save",
        "If done Then ThisWorkbook.Save",
    };
    for (const char* line : refused) {
        std::string msg = unsupported_message(line);
        ASSERT_FALSE(msg.empty()) << line;
        EXPECT_FALSE(msg.starts_with("error: ")) << line << ": " << msg;
        EXPECT_TRUE(refused_by_effect_scan(msg)) << line << " -> " << msg;
    }
    // Harmless unsupported statements are not refused (they are skipped at run time).
    for (const char* line : {"Beep", "obj.Refresh", "Range(\"A1\").Select", "Debug.Trace 1"})
        EXPECT_FALSE(refused_by_effect_scan(unsupported_message(line))) << line;
}

}  // namespace
}  // namespace korvane::parser
