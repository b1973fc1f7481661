// Root causes and whole documents, built from records the way the interpreter leaves them.
#include <gtest/gtest.h>

#include "diagnose/document.hpp"

namespace {

using namespace korvane::diagnose;
using korvane::vm::Rect;
using R = korvane::vm::ResolutionFailureKind;

// Stands for the place of the earlier Copy. It is handed over apart from the failure record, whose
// own span, such as {30, 50} in the "shape" row, does not appear in the JSON.
const Location kCopy{"<vba>", 2, 5};
// Written by hand and spliced into the expected texts, so it must change together with kCopy.
const std::string kCopyJson = R"({"file":"<vba>","line":2,"column":5})";


// Runs both steps a failure goes through: root_cause_of turns the interpreter's record into a
// cause, and root_cause_json writes it. Without a copy location, the causes that have a
// "copy_location" key write null there, and the others leave the key out.
std::string cause_json(R payload, std::optional<Location> copy = std::nullopt) {
    return root_cause_json(root_cause_of(std::move(payload)), copy);
}

// Each row is compared as text, so the order of the keys, the spacing and the wording of the
// suggestions are all fixed here. Changing any of them in the writer means changing the rows too.
TEST(DiagnoseRootCauses, EveryCodeWithItsFactsAndSuggestions) {
    // "what" only labels the row in a failure message. Some expected texts use the raw string
    // delimiter J because they contain a closing parenthesis followed by a quote, which would end
    // a plain raw string early.
    struct Case {
        const char* what;
        R payload;
        std::optional<Location> copy;
        std::string want;
    };
    // A Rect is first row, first column, last row, last column: {2, 2, 4, 4} is B2:D4, and a
    // single cell prints without a colon. For a shape mismatch the suggested range starts at the
    // destination's row and column numbers and takes the source's size: 2 x 3 from row 2, column 2
    // is B2:D3, and transposed, 3 x 2, it is B2:C4. The row past Z has the address text Y7 but the
    // numbers 7 and 26, and its suggestion is Z7:AA7, so the numbers decide and not the text.
    const Case cases[] = {
        {"sheet with suggestion",
         R{R::WorksheetNotFound{{"Worksheets(\"Shet1\")", "Shet1", {"Sheet1", "Sheet2"}, "Sheet1"}}},
         std::nullopt,
         R"J({"code":"WORKSHEET_NOT_FOUND","certainty":"definite","expression":"Worksheets(\"Shet1\")",)J"
         R"("requested":"Shet1","available":["Sheet1","Sheet2"],"suggested":"Sheet1",)"
         R"("suggestions":["did you mean 'Sheet1'?"]})"},
        {"sheet without suggestion",
         R{R::WorksheetNotFound{{"Sheets(\"zzz\")", "zzz", {"alpha", "beta"}, std::nullopt}}},
         std::nullopt,
         R"J({"code":"WORKSHEET_NOT_FOUND","certainty":"definite","expression":"Sheets(\"zzz\")","requested":"zzz",)J"
         R"("available":["alpha","beta"],"suggested":null,"suggestions":["check the available names: alpha, beta"]})"},
        {"sheet without names", R{R::WorksheetNotFound{{"Sheets(3)", "3", {}, std::nullopt}}}, std::nullopt,
         R"J({"code":"WORKSHEET_NOT_FOUND","certainty":"definite","expression":"Sheets(3)","requested":"3",)J"
         R"("available":[],"suggested":null,"suggestions":[]})"},
        {"workbook", R{R::WorkbookNotFound{{"Workbooks(\"b.xlsx\")", "b.xlsx", {"a.xlsx"}, "a.xlsx"}}},
         std::nullopt,
         R"J({"code":"WORKBOOK_NOT_FOUND","certainty":"definite","expression":"Workbooks(\"b.xlsx\")",)J"
         R"("requested":"b.xlsx","available":["a.xlsx"],"suggested":"a.xlsx","suggestions":["did you mean 'a.xlsx'?"]})"},
        {"array", R{R::ArrayIndexOutOfBounds{"arr", -4, 1, 3}}, std::nullopt,
         R"({"code":"ARRAY_INDEX_OUT_OF_BOUNDS","certainty":"definite","name":"arr","index":-4,"lower":1,"upper":3,)"
         R"J("suggestions":["check that 'arr' is large enough for index -4 (valid range is 1 To 3)"]})J"},
        {"shape", R{R::PasteShapeMismatch{"A1:C2", "B2:D4", 2, 3, 3, 3, 2, 2, false, {30, 50}}}, kCopy,
         R"({"code":"PASTE_SHAPE_MISMATCH","certainty":"definite","source_addr":"A1:C2","source_rows":2,)"
         R"("source_cols":3,"dest_addr":"B2:D4","dest_rows":3,"dest_cols":3,"transpose":false,"copy_location":)" +
             kCopyJson + R"(,"suggestions":["resize the destination to B2:D3","or specify only the top-left cell B2"]})"},
        {"shape transposed", R{R::PasteShapeMismatch{"A1:C2", "B2:D4", 2, 3, 3, 3, 2, 2, true, {0, 0}}},
         std::nullopt,
         R"({"code":"PASTE_SHAPE_MISMATCH","certainty":"definite","source_addr":"A1:C2","source_rows":2,)"
         R"("source_cols":3,"dest_addr":"B2:D4","dest_rows":3,"dest_cols":3,"transpose":true,"copy_location":null,)"
         R"("suggestions":["resize the destination to B2:C4","or specify only the top-left cell B2"]})"},
        {"shape past Z", R{R::PasteShapeMismatch{"A1:B1", "Y7", 1, 2, 1, 1, 7, 26, false, {1, 2}}}, std::nullopt,
         R"({"code":"PASTE_SHAPE_MISMATCH","certainty":"definite","source_addr":"A1:B1","source_rows":1,)"
         R"("source_cols":2,"dest_addr":"Y7","dest_rows":1,"dest_cols":1,"transpose":false,"copy_location":null,)"
         R"("suggestions":["resize the destination to Z7:AA7","or specify only the top-left cell Z7"]})"},
        {"no copy", R{R::PasteWithoutCopy{"Sheet1!A1"}}, std::nullopt,
         R"({"code":"PASTE_WITHOUT_COPY","certainty":"definite","dest_addr":"Sheet1!A1","suggestions":["add a )"
         R"(Range(...).Copy before this Paste, or check whether Application.CutCopyMode was cleared first"]})"},
        {"protected", R{R::SheetProtected{"Lock\"ed"}}, std::nullopt,
         R"({"code":"SHEET_PROTECTED","certainty":"definite","sheet":"Lock\"ed",)"
         R"J("suggestions":["unprotect the sheet first: Worksheets(\"Lock\"ed\").Unprotect"]})J"},
        {"non-anchor", R{R::PasteIntoNonAnchorMergedCell{"C3", "data", Rect{2, 2, 4, 4}, {5, 9}}}, kCopy,
         R"({"code":"PASTE_INTO_NON_ANCHOR_MERGED_CELL","certainty":"definite","dest_addr":"C3","dest_sheet":"data",)"
         R"("merged_range":"B2:D4","copy_location":)" +
             kCopyJson + R"(,"suggestions":["unmerge B2:D4 before pasting","or paste into its top-left cell B2 instead"]})"},
        {"partial", R{R::PastePartialMergedRange{"A1:B2", "data", {Rect{2, 2, 3, 3}, Rect{1, 5, 1, 6}}, {0, 0}}},
         std::nullopt,
         R"({"code":"PASTE_PARTIAL_MERGED_RANGE","certainty":"definite","dest_addr":"A1:B2","dest_sheet":"data",)"
         R"("conflicts":["B2:C3","E1:F1"],"copy_location":null,"suggestions":["unmerge B2:C3, E1:F1 before )"
         R"(pasting, or resize the destination to fully contain it"]})"},
        {"layout", R{R::PasteMergeLayoutMismatch{"A1:B2", "src", "D1:E2", "dst", {Rect{1, 4, 1, 5}}, {3, 4}}}, kCopy,
         R"({"code":"PASTE_MERGE_LAYOUT_MISMATCH","certainty":"definite","source_addr":"A1:B2","source_sheet":"src",)"
         R"("dest_addr":"D1:E2","dest_sheet":"dst","conflicts":["D1:E1"],"copy_location":)" + kCopyJson +
             R"(,"suggestions":["unmerge D1:E1 before pasting","or make the source and destination merge layouts )"
             R"(identical"]})"},
        {"multi to single", R{R::MultiAreaToSingleAreaPaste{{Rect{1, 1, 1, 1}, Rect{3, 1, 4, 2}}, {Rect{1, 5, 1, 5}}}},
         std::nullopt,
         R"({"code":"MULTI_AREA_TO_SINGLE_AREA_PASTE","certainty":"definite","source_areas":[{"address":"A1",)"
         R"("rows":1,"columns":1},{"address":"A3:B4","rows":2,"columns":2}],"destination_areas":[{"address":"E1",)"
         R"("rows":1,"columns":1}],"suggestions":["paste each source area separately","copy a contiguous )"
         R"(rectangular range","use destination areas with matching count and shapes"]})"},
        {"count", R{R::MultiAreaCountMismatch{{Rect{1, 1, 1, 1}, Rect{2, 2, 2, 2}}, {}}}, std::nullopt,
         R"({"code":"MULTI_AREA_COUNT_MISMATCH","certainty":"definite","source_areas":[{"address":"A1","rows":1,)"
         R"("columns":1},{"address":"B2","rows":1,"columns":1}],"destination_areas":[],"suggestions":["match the )"
         R"(destination area count to the source area count","paste each source area separately"]})"},
        {"shape of area", R{R::MultiAreaShapeMismatch{2, Rect{3, 1, 4, 1}, Rect{3, 5, 3, 6}}}, std::nullopt,
         R"({"code":"MULTI_AREA_SHAPE_MISMATCH","certainty":"definite","area_index":2,"source_area":{"address":)"
         R"("A3:A4","rows":2,"columns":1},"destination_area":{"address":"E3:F3","rows":1,"columns":2},)"
         R"("suggestions":["resize destination area 2 to match the source area's shape","paste each source area )"
         R"(separately"]})"},
        {"unsupported", R{R::MultiAreaPasteUnsupported{{Rect{1, 1, 1, 1}}, {Rect{9, 9, 9, 9}}}}, std::nullopt,
         R"({"code":"MULTI_AREA_PASTE_UNSUPPORTED","certainty":"definite","source_areas":[{"address":"A1","rows":1,)"
         R"("columns":1}],"destination_areas":[{"address":"I9","rows":1,"columns":1}],"suggestions":["paste each )"
         R"(source area separately"]})"},
    };
    // EXPECT lets the remaining rows run after a mismatch, so one run shows every row that
    // changed.
    for (const auto& c : cases) EXPECT_EQ(cause_json(c.payload, c.copy), c.want) << c.what;
}

// The span is what ties a paste failure back to its Copy statement. It is given back unchanged for
// shape, partial merge and layout mismatches.
TEST(DiagnoseRootCauses, CopySpanOnlyForThePasteCausesThatKeepOne) {
    using korvane::parser::ast::SourceSpan;
    // The extra parentheses around the expected span keep the comma inside its braces from
    // splitting the macro's arguments.
    EXPECT_EQ(copy_span_of(R{R::PasteShapeMismatch{"A1", "B1", 1, 1, 1, 2, 1, 2, false, {12, 30}}}),
              (SourceSpan{12, 30}));
    // A span that starts at offset 0 is a real one and must not be taken for a missing span.
    EXPECT_EQ(copy_span_of(R{R::PastePartialMergedRange{"A1", "s", {}, {0, 9}}}), (SourceSpan{0, 9}));
    EXPECT_EQ(copy_span_of(R{R::PasteMergeLayoutMismatch{"A1", "s", "B1", "s", {}, {4, 8}}}), (SourceSpan{4, 8}));
    // This record has a span field too, here {0, 0}, and the answer is still no span.
    EXPECT_EQ(copy_span_of(R{R::PasteIntoNonAnchorMergedCell{"A1", "s", Rect{1, 1, 2, 2}, {0, 0}}}), std::nullopt);
    // This record and the next are built without any span, so there is nothing to give back.
    EXPECT_EQ(copy_span_of(R{R::PasteWithoutCopy{"A1"}}), std::nullopt);
    EXPECT_EQ(copy_span_of(R{R::ArrayIndexOutOfBounds{"a", 5, 0, 3}}), std::nullopt);
}

// A success carries only the version, the outcome and the messages. A failure adds message,
// location and root_causes, and these stay in the document even when they are empty or null, so a
// reader can rely on the keys.
TEST(DiagnoseDocument, SuccessAndFailureTemplates) {
    Diagnosis ok;
    ok.ok = true;
    EXPECT_EQ(to_json(ok, std::nullopt, std::nullopt), R"({"schema_version":1,"ok":true,"messages":[]})");
    // Messages pass through JSON escaping, so the quote inside the second one comes out with a
    // backslash.
    ok.messages = {"one", "t\"wo"};
    EXPECT_EQ(to_json(ok, std::nullopt, std::nullopt),
              R"({"schema_version":1,"ok":true,"messages":["one","t\"wo"]})");

    // A new Diagnosis has ok false. Its message is written as an empty string, while the absent
    // location is written as null.
    Diagnosis bare;  // a failure without message, location or root cause
    EXPECT_EQ(to_json(bare, std::nullopt, std::nullopt),
              R"({"schema_version":1,"ok":false,"message":"","location":null,"root_causes":[],"messages":[]})");

    Diagnosis f;
    f.message = "Division by zero";
    // The fields are number, description, source, help file and help context. Empty strings and a
    // zero context are written out rather than dropped.
    f.error_evidence = korvane::vm::RaisedError{11, "Division by zero", "", "", 0};
    // Evidence of a raised error is not a root cause, so root_causes stays empty beside it.
    EXPECT_EQ(to_json(f, Location{"<vba>", 4, 3}, std::nullopt),
              R"({"schema_version":1,"ok":false,"message":"Division by zero","location":{"file":"<vba>","line":4,)"
              R"("column":3},"root_causes":[],"messages":[],"error_evidence":{"number":11,"description":"Division )"
              R"(by zero","source":"","help_file":"","help_context":0}})");

    Diagnosis p;
    p.message = "Paste error";
    p.root_cause = root_cause_of(R{R::PasteWithoutCopy{"A1"}});
    p.messages = {"m"};
    // A copy location is passed, but a paste without a copy has no such key, so the location must
    // not turn up in the text.
    const std::string doc = to_json(p, Location{"<vba>", 1, 1}, kCopy);
    EXPECT_EQ(doc, R"({"schema_version":1,"ok":false,"message":"Paste error","location":{"file":"<vba>","line":1,)"
                   R"("column":1},"root_causes":[{"code":"PASTE_WITHOUT_COPY","certainty":"definite","dest_addr":)"
                   R"("A1","suggestions":["add a Range(...).Copy before this Paste, or check whether )"
                   R"(Application.CutCopyMode was cleared first"]}],"messages":["m"]})");
}

// The optional pieces follow messages in one fixed order: observations, debug_output,
// argument_failure, error_evidence, trace. The same expected text serves the success and the
// failure, so the two templates cannot drift apart in this part.
TEST(DiagnoseDocument, OptionalPiecesInTheirOrderOnBothOutcomes) {
    Diagnosis d;
    // The range has 8 x 3 = 24 cells; hidden row 5 takes 3 of them away, which leaves 21. The
    // hidden row is stored as a first and last pair and prints as "5:5".
    d.observation = korvane::vm::HiddenCellsObservation{"data", "B2:D9", 8, 3, {{5, 5}}, {}, 24, 21};
    d.debug_output = {"x", "y\tz"};
    // The record holds the message before the parameter, while the JSON puts it last. A missing
    // parameter becomes null, and position 0 is still written.
    d.argument_failure = korvane::vm::ArgumentFailure{"Helper", "Argument not optional", std::nullopt, 0};
    d.error_evidence = korvane::vm::RaisedError{-7, "d", "s", "h", -1};
    // The missing span, sixth in the record, prints as null; the other fields appear in the order
    // they have here.
    d.trace = {korvane::vm::TraceEvent{1, "e", "s", "statement", "Main", std::nullopt, "d"}};
    // Begins with a comma and has no closing brace, because it is joined on behind the messages
    // array and each expectation adds the brace itself.
    const std::string pieces =
        R"(,"observations":[{"code":"RANGE_CONTAINS_HIDDEN_CELLS","certainty":"observed","range":{"sheet":"data",)"
        R"("address":"B2:D9","rows":8,"columns":3},"visibility":{"hidden_rows":["5:5"],"hidden_columns":[],)"
        R"("total_cells":24,"visible_cells":21},"message":"The range contains hidden rows or columns. Excel )"
        R"(operations using visible cells only may produce a multi-area range."}],"debug_output":["x","y\tz"],)"
        R"("argument_failure":{"procedure":"Helper","parameter":null,"position":0,"message":"Argument not )"
        R"(optional"},"error_evidence":{"number":-7,"description":"d","source":"s","help_file":"h",)"
        R"("help_context":-1},"trace":[{"sequence":1,"execution_id":"e","source_hash":"s","kind":"statement",)"
        R"("procedure":"Main","span":null,"detail":"d"}])";
    d.ok = true;
    EXPECT_EQ(to_json(d, std::nullopt, std::nullopt), R"({"schema_version":1,"ok":true,"messages":[])" + pieces + "}");
    // Only the outcome and the message change from here, so any difference in the pieces comes
    // from the failure template.
    d.ok = false;
    d.message = "m";
    EXPECT_EQ(to_json(d, std::nullopt, std::nullopt),
              R"({"schema_version":1,"ok":false,"message":"m","location":null,"root_causes":[],"messages":[])" +
                  pieces + "}");

    // The counterpart to the case above: hidden columns instead of rows and a named parameter.
    // Debug output, error evidence and trace are left unset, and their keys must then be absent,
    // not empty.
    Diagnosis cols;
    cols.ok = true;
    // Column pairs print as letters, {2, 4} as "B:D", and a single column still as a pair, "Z:Z".
    // The cell counts are printed as the record gives them and are not worked out again from the
    // hidden columns.
    cols.observation = korvane::vm::HiddenCellsObservation{"s", "A1:Z3", 3, 26, {}, {{2, 4}, {26, 26}}, 78, 33};
    cols.argument_failure = korvane::vm::ArgumentFailure{"P", "Type mismatch", "count", 2};
    EXPECT_EQ(to_json(cols, std::nullopt, std::nullopt),
              R"({"schema_version":1,"ok":true,"messages":[],"observations":[{"code":"RANGE_CONTAINS_HIDDEN_CELLS",)"
              R"("certainty":"observed","range":{"sheet":"s","address":"A1:Z3","rows":3,"columns":26},)"
              R"("visibility":{"hidden_rows":[],"hidden_columns":["B:D","Z:Z"],"total_cells":78,"visible_cells":33},)"
              R"("message":"The range contains hidden rows or columns. Excel operations using visible cells only )"
              R"(may produce a multi-area range."}],"argument_failure":{"procedure":"P","parameter":"count",)"
              R"("position":2,"message":"Type mismatch"}})");
}

}  // namespace
