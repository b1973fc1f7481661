// The whole diagnosis path over small packages: strict runs, the recorded facts, the
// document, and the two failures that are not documents.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "diagnose/diagnose_source.hpp"
#include "diagnose/diagnosis.hpp"
#include "parser/module_parser.hpp"
#include "stream/stream_fixture.hpp"
#include "vm/builtin_names.hpp"
#include "vm/vm.hpp"

namespace {

using namespace korvane::diagnose;

// Runs short macros against a temporary two-sheet workbook and checks what the diagnosis reports.
// Each test builds its own Book, whose constructor writes the package before a path is handed on.
// The first tests go through diagnose_source, from text to a finished JSON document or a typed
// failure. The later ones parse the modules themselves and call run_diagnosis, which gives a
// structure whose cause and spans can be checked field by field. The last test also runs each
// program in a plain Vm and uses that outcome as the expected one.
struct Book {
    streamtest::TempPath file;
    Book() {
        streamtest::write_package(file.path, {{"Data", streamtest::sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")},
                                              {"Report", streamtest::sheet_xml("")}});
    }
};

std::string slurp(const std::string& path) {
    // Binary mode keeps line-end translation from hiding a changed byte in the before and after
    // comparison.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string document(const std::string& source, const std::string& path, const char* macro = "Main") {
    auto d = diagnose_source(source, macro, path);
    // The marker is not JSON, so it cannot equal an expected document, and a failed case prints
    // its reason in the mismatch.
    if (!d) return "<failed: " + d.error().message.text() + ">";
    return *d;
}

TEST(DiagnoseRun, DocumentsOfStrictRuns) {
    Book book;
    const std::string before = slurp(book.file.path);
    struct Case {
        const char* what;
        std::string source;
        std::string want;
    };
    // The raw strings use the delimiter J because the documents themselves contain a closing
    // parenthesis followed by a quote, as in Worksheets(\"Reprot\")", which would end a plain raw
    // string. Statements are indented by two spaces, hence column 3. Messages shown before a
    // failure are kept, as "start" is. In the Resume Next case the run ends at the division, so
    // "after" is missing from the messages. A missing entry has a null location and no
    // error_evidence, since no statement failed.
    const Case cases[] = {
        {"missing sheet named in a write",
         "Sub Main()\r\n  MsgBox \"start\"\r\n  Worksheets(\"Reprot\").Range(\"A1\").Value = 2\r\nEnd Sub\r\n",
         R"J({"schema_version":1,"ok":false,"message":"Sheet 'Reprot' not found","location":{"file":"<vba>",)J"
         R"J("line":3,"column":3},"root_causes":[{"code":"WORKSHEET_NOT_FOUND","certainty":"definite",)J"
         R"J("expression":"Worksheets(\"Reprot\")","requested":"Reprot","available":["data","report"],)J"
         R"J("suggested":"report","suggestions":["did you mean 'report'?"]}],"messages":["start"],)J"
         R"J("error_evidence":{"number":9,"description":"Sheet 'Reprot' not found","source":"","help_file":"",)J"
         R"J("help_context":0}})J"},
        {"sheet index past the tabs", "Sub Main()\n  Sheets(7).Range(\"A1\").Value = 1\nEnd Sub\n",
         R"J({"schema_version":1,"ok":false,"message":"Sheet index 7 not found","location":{"file":"<vba>","line":2,)J"
         R"J("column":3},"root_causes":[{"code":"WORKSHEET_NOT_FOUND","certainty":"definite","expression":)J"
         R"J("Worksheets(7)","requested":"7","available":["data","report"],"suggested":null,"suggestions":["check )J"
         R"J(the available names: data, report"]}],"messages":[],"error_evidence":{"number":9,"description":)J"
         R"J("Sheet index 7 not found","source":"","help_file":"","help_context":0}})J"},
        {"array subscript", "Sub Main()\n  Dim a(1 To 3)\n  a(5) = 1\nEnd Sub\n",
         R"J({"schema_version":1,"ok":false,"message":"Subscript out of range","location":{"file":"<vba>","line":3,)J"
         R"J("column":3},"root_causes":[{"code":"ARRAY_INDEX_OUT_OF_BOUNDS","certainty":"definite","name":"a",)J"
         R"J("index":5,"lower":1,"upper":3,"suggestions":["check that 'a' is large enough for index 5 (valid )J"
         R"J(range is 1 To 3)"]}],"messages":[],"error_evidence":{"number":9,"description":"Subscript out of )J"
         R"J(range","source":"","help_file":"","help_context":0}})J"},
        {"Resume Next hides nothing",
         "Sub Main()\n  On Error Resume Next\n  x = 1 / 0\n  MsgBox \"after\"\nEnd Sub\n",
         R"J({"schema_version":1,"ok":false,"message":"Division by zero","location":{"file":"<vba>","line":3,)J"
         R"J("column":3},"root_causes":[],"messages":[],"error_evidence":{"number":11,"description":"Division by )J"
         R"J(zero","source":"","help_file":"","help_context":0}})J"},
        {"success with side channels",
         "Sub Main()\n  MsgBox \"a\"\"q\"\n  Debug.Print \"line\" & Chr(9) & \"x\"\n  MsgBox Chr(1)\nEnd Sub\n",
         R"J({"schema_version":1,"ok":true,"messages":["a\"q","\u0001"],"debug_output":["line\tx"]})J"},
        {"missing entry", "Sub Other()\nEnd Sub\n",
         R"J({"schema_version":1,"ok":false,"message":"Sub 'Main' not found","location":null,"root_causes":[],)J"
         R"J("messages":[]})J"},
    };
    // All cases share one book, so the byte comparison after the loop covers them together.
    for (const auto& c : cases) EXPECT_EQ(document(c.source, book.file.path), c.want) << c.what;
    EXPECT_EQ(slurp(book.file.path), before) << "the diagnosis never writes the workbook";
}

TEST(DiagnoseRun, ParseFailsBeforeThePathAndLoadFailsBeforeTheRun) {
    // Both the source and the path are bad here, so the Syntax kind shows that parsing is done
    // before the file is opened.
    auto syntax = diagnose_source("Sub Main(\n", "Main", "/nonexistent/book.xlsx");
    ASSERT_FALSE(syntax);
    EXPECT_EQ(syntax.error().kind, DiagnoseFailure::Kind::Syntax);

    // Now the source parses and only the path is bad. The result is a Load failure and not a
    // document with ok set to false.
    auto load = diagnose_source("Sub Main()\n  MsgBox 1\nEnd Sub\n", "Main", "/nonexistent/book.xlsx");
    ASSERT_FALSE(load);
    EXPECT_EQ(load.error().kind, DiagnoseFailure::Kind::Load);
    EXPECT_EQ(load.error().message, "cannot read '/nonexistent/book.xlsx': No such file or directory (os error 2)");
}

TEST(DiagnoseRun, SeveralModulesRunTogether) {
    Book book;
    auto main = korvane::parser::parse("Sub Main()\n  Helper 4\nEnd Sub\n");
    // The text is kept in a variable because the span check at the end searches it for the failing
    // statement.
    const std::string helper_source = "Sub Helper(n)\n  Dim a(2)\n  a(n) = 1\nEnd Sub\n";
    auto helper = korvane::parser::parse(helper_source);
    // Both results are dereferenced and moved from below, so a parse failure has to end the test
    // here.
    ASSERT_TRUE(main && helper);
    Modules modules;
    modules.emplace_back("Main", std::move(*main));
    modules.emplace_back("Tools", std::move(*helper));
    auto d = run_diagnosis(modules, "Main", book.file.path);
    ASSERT_TRUE(d) << d.error();
    EXPECT_FALSE(d->ok);
    EXPECT_EQ(d->message, "Subscript out of range");
    ASSERT_TRUE(d->root_cause);
    EXPECT_EQ(d->root_cause->code, "ARRAY_INDEX_OUT_OF_BOUNDS");
    using R = korvane::vm::ResolutionFailureKind;
    // The payload is name, index, lower bound and upper bound. Dim a(2) runs from 0 to 2, and Main
    // passes 4 as n.
    const R want{R::ArrayIndexOutOfBounds{"a", 4, 0, 2}};
    EXPECT_EQ(d->root_cause->payload, want);
    // The span is the failing statement's inside the helper's own source.
    ASSERT_TRUE(d->error_span);
    // The first "a(n)" in the helper is the assignment, at offset 27. An offset into Main's
    // source, or into both sources joined, would not match.
    EXPECT_EQ(d->error_span->start, helper_source.find("a(n)"));
    EXPECT_FALSE(d->copy_span);
}

// Under Option Explicit a diagnosis accepts every name a run reads without a declaration:
// each built-in name (constant, function read bare, provided object) read by a macro gives the
// same outcome in a run and in a diagnosis, and every constant reads without a failure.
TEST(DiagnoseRun, AcceptsEveryNameARunReadsWithoutDeclaration) {
    Book book;
    const auto constants = korvane::vm::builtin_names();
    // Guards the loop below, which would pass without checking anything if the list came back
    // empty.
    ASSERT_GT(constants.size(), 200u);
    for (std::string_view name : constants) {
        // Option Explicit is what turns an undeclared name into an error, so without it the
        // comparison would prove little.
        const std::string source = "Option Explicit\nSub Main()\n  Debug.Print " + std::string(name) + "\nEnd Sub\n";
        auto program = korvane::parser::parse(source);
        ASSERT_TRUE(program) << name;
        // A new Vm and a newly loaded workbook for each name keep one macro's effects out of the
        // next.
        auto vm = korvane::vm::Vm::create();
        ASSERT_TRUE(vm->wb.load_workbook_file(book.file.path));
        // The plain run must come before the move into modules below, because it still reads the
        // program.
        const korvane::Status run = vm->run_sub(*program, "Main");
        Modules modules;
        modules.emplace_back("Main", std::move(*program));
        auto d = run_diagnosis(modules, "Main", book.file.path);
        ASSERT_TRUE(d) << d.error();
        // The text added on a mismatch comes from whichever side failed: the diagnosis if the run
        // succeeded, otherwise the run.
        EXPECT_EQ(d->ok, run.has_value()) << name << ": " << (run ? d->message.value_or("") : run.error().text());
        // Some names may fail when read bare. That is accepted as long as both sides fail with the
        // same text.
        if (!run) {
            EXPECT_EQ(d->message, run.error().text()) << name;
        }
        if (korvane::vm::named_constant(name)) {
            EXPECT_TRUE(run) << name << ": " << run.error().text();
        }
    }
}

}  // namespace
