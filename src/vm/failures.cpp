// Runtime failures seen from VBA: error numbers and default descriptions, the Err object, the
// failure category and Err copy of a failed run, array-subscript failure records, and the
// external-effect word filter.
#include <array>

#include "base/numtext.hpp"
#include "vm/interpreter.hpp"

namespace korvane::vm {
namespace {

// Failures become VBA error numbers, descriptions and records here, and Err.Raise descriptions
// become failures again. Builders pair a text with a code and a detail; raised_failure recovers
// both from a text, while classify_vba_error_number and failure_category_of read only code and
// detail to choose a number or category. The Interpreter methods store the outcome in err:
// record_error uses up a pending raise, capture_runtime_failure keeps the run's first category and
// latest failure, and the array methods leave a subscript record beside the failure they return.
// The word and name tests are independent of that state.
struct NumberedText {
    VbaError error;
    std::string_view text;
};

// The nine numbered errors and their texts, in number order.
constexpr std::array<NumberedText, 9> kNumbered{{
    {VbaError::InvalidCall, "Invalid procedure call or argument"},
    {VbaError::Overflow, "Integer division overflow"},
    {VbaError::SubscriptOutOfRange, "Subscript out of range"},
    {VbaError::DivisionByZero, "Division by zero"},
    {VbaError::TypeMismatch, "Type mismatch"},
    {VbaError::ObjectNotSet, "Object variable or With block variable not set"},
    {VbaError::InvalidUseOfNull, "Invalid use of Null"},
    {VbaError::ObjectRequired, "Object required"},
    {VbaError::DuplicateKey, "This key is already associated with an element of this collection"},
}};

}  // namespace

// The variant's index picks the code, so kCodes must follow the order of the alternatives in
// ResolutionFailureKind::v: ArrayIndexOutOfBounds is index 2 and gives
// "ARRAY_INDEX_OUT_OF_BOUNDS". A new kind needs its code at the same position.
std::string_view resolution_failure_code(const ResolutionFailureKind& k) {
    static constexpr std::array<std::string_view, 13> kCodes{
        "WORKSHEET_NOT_FOUND", "WORKBOOK_NOT_FOUND", "ARRAY_INDEX_OUT_OF_BOUNDS", "PASTE_SHAPE_MISMATCH",
        "PASTE_WITHOUT_COPY", "SHEET_PROTECTED", "PASTE_INTO_NON_ANCHOR_MERGED_CELL", "PASTE_PARTIAL_MERGED_RANGE",
        "PASTE_MERGE_LAYOUT_MISMATCH", "MULTI_AREA_TO_SINGLE_AREA_PASTE", "MULTI_AREA_COUNT_MISMATCH",
        "MULTI_AREA_SHAPE_MISMATCH", "MULTI_AREA_PASTE_UNSUPPORTED"};
    return kCodes[k.v.index()];
}

std::string_view vba_error_text(VbaError e) {
    for (const auto& n : kNumbered)
        if (n.error == e) return n.text;
    // Reached when an enumerator has no row in kNumbered, so a new VbaError must be added to both.
    throw InternalFailure("unknown numbered VBA error");
}

Failure vba_failure(VbaError e) { return Failure(std::string(vba_error_text(e)), FailureCode::Vba, static_cast<int32_t>(e)); }

// Carries the same code and number as vba_failure(VbaError::Overflow), so both classify as 6; only
// the text differs.
Failure overflow_failure() {
    constexpr auto number = static_cast<int32_t>(VbaError::Overflow);
    return Failure(std::string(default_description_for_vba_error_number(number)), FailureCode::Vba, number);
}

Failure raised_failure(std::string d) {
    auto starts = [&](std::string_view p) { return d.size() >= p.size() && std::string_view(d).substr(0, p.size()) == p; };
    // The length test must come first: the sizes are unsigned, so for a shorter text the
    // subtraction would wrap and substr would throw.
    auto ends = [&](std::string_view p) {
        return d.size() >= p.size() && std::string_view(d).substr(d.size() - p.size()) == p;
    };
    FailureCode code = FailureCode::General;
    int32_t detail = 0;
    // The first match wins and case counts. The longer SECURITY prefix has to be tested before the
    // bare one, or a refused effect would get detail 1 and lose its Security category. "Sheet 'Q1'
    // not found" gives Resolution with SheetName, which classifies as error 9.
    if (starts("TIMEOUT:")) code = FailureCode::Timeout;
    else if (starts("CANCELED:")) code = FailureCode::Canceled;
    else if (starts("BUDGET:")) code = FailureCode::Budget;
    else if (starts("SECURITY: blocked external VBA effect:")) code = FailureCode::Security;
    else if (starts("SECURITY:")) code = FailureCode::Security, detail = 1;  // exempt, but not a refused effect
    else if (starts("MsgBox: ")) code = FailureCode::MsgBox;
    else if (starts("Parse error") || starts("parse error")) code = FailureCode::Parse;
    else if (starts("Undefined variable: '")) code = FailureCode::UndefinedName;
    else if (starts("Sub/Function '") || starts("Unknown VBA function: '") || (starts("Sub '") && ends("' not found")))
        code = FailureCode::UnknownProcedure;
    else if (starts("Sheet '") && ends("' not found"))
        code = FailureCode::Resolution, detail = static_cast<int32_t>(Unresolved::SheetName);
    else
        for (const auto& n : kNumbered)
            if (n.text == d) {
                // The whole text must equal a table entry: "Type mismatch" gives detail 13, while
                // "Type mismatch in x" stays General.
                code = FailureCode::Vba;
                detail = static_cast<int32_t>(n.error);
                break;
            }
    return Failure(std::move(d), code, detail);
}

std::pair<int64_t, std::string> classify_vba_error_number(const Failure& failure) {
    // For code Vba the detail is the error number itself, so no text is looked up.
    if (failure.is(FailureCode::Vba)) return {failure.detail, failure.text()};
    // A sheet asked for by a name or a tab position that does not exist is a missing member of
    // the Worksheets collection: VBA's error 9, whatever the text says.
    if (failure.is(FailureCode::Resolution) && (failure.detail == static_cast<int32_t>(Unresolved::SheetName) ||
                                                failure.detail == static_cast<int32_t>(Unresolved::SheetIndex)))
        return {static_cast<int64_t>(VbaError::SubscriptOutOfRange), failure.text()};
    return {1004, failure.text()};
}

// Numbers are compared in 64 bits, so a large one such as 4294967302 is not cut down to 6. A
// number outside the table, 0 and 1004 included, gets the general text.
std::string_view default_description_for_vba_error_number(int64_t number) {
    if (number == 6) return "Overflow";  // the failure's text differs for this one number
    for (const auto& e : kNumbered)
        if (static_cast<int64_t>(e.error) == number) return e.text;
    return "Application-defined or object-defined error";
}

bool is_blocked_external_effect(std::string_view text) {
    // The trailing space in "open " and "kill " keeps "opening" and "killed" from matching, and
    // the quoted forms catch the word as a name in a message. The array size must equal the number
    // of words, since a leftover empty entry would be found in every text.
    static constexpr std::array<std::string_view, 11> kWords{
        "shell", "createobject", "getobject", "wscript", "filesystemobject", "save", "close", "open ", "'open'",
        "kill ", "'kill'"};
    // Folding works on a copy and touches only A to Z, so the bytes of UTF-8 letters stay as they
    // are.
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    for (auto w : kWords)
        if (lower.find(w) != std::string::npos) return true;
    return false;
}

// Compares whole keywords, so "name" matches but "names" does not, and "Open" fails unless the
// caller has lower-cased it.
bool is_external_statement(std::string_view keyword) {
    static constexpr std::array<std::string_view, 22> kStatements{
        "open", "close", "kill", "mkdir", "rmdir", "chdir", "chdrive", "filecopy", "name", "setattr", "sendkeys",
        "appactivate", "deletesetting", "reset", "lock", "unlock", "put", "get", "write", "input", "line", "print"};
    for (auto s : kStatements)
        if (s == keyword) return true;
    return false;
}

namespace {
// Both the span and the membership test below read this one list, so they cannot disagree.
constexpr std::array<std::string_view, 24> kRefusedBuiltins{
    "shell",    "environ",   "command",        "dir",          "filelen",     "getattr",
    "filedatetime", "curdir", "freefile",      "eof",          "lof",         "loc",
    "seek",     "fileattr",  "input",          "inputb",       "getsetting",  "getallsettings",
    "savesetting", "createobject", "getobject", "callbyname",  "executeexcel4macro", "macroscript"};
}  // namespace

std::span<const std::string_view> refused_builtin_names() { return kRefusedBuiltins; }

bool is_refused_builtin(std::string_view name) {
    for (auto r : kRefusedBuiltins)
        if (r == name) return true;
    return false;
}

bool leaves_nothing_to_keep(std::string_view keyword) {
    return keyword == "doevents" || keyword == "beep" || keyword == "randomize";
}

// An exact match on the lower-case name; a property not listed here gives false.
bool is_screen_only_application_property(std::string_view property) {
    static constexpr std::array<std::string_view, 16> kProperties{
        "screenupdating", "displayalerts", "statusbar", "displaystatusbar", "cursor", "enablecancelkey",
        "interactive", "windowstate", "caption", "displayfullscreen", "displayformulabar", "displayscrollbars",
        "asktoupdatelinks", "enableanimations", "printcommunication", "showwindowsintaskbar"};
    for (auto p : kProperties)
        if (p == property) return true;
    return false;
}

bool is_unmodelled_application_object(std::string_view name) {
    return name == "selection" || name == "activecell" || name == "activewindow" || name == "activechart" ||
           name == "application";
}

// NotImplemented has no case of its own in the classifiers, so such a failure gets number 1004 and
// category Other.
Failure not_supported(std::string_view member) {
    std::string m = "'";
    m += member;
    m += "' is not supported";
    return Failure(std::move(m), FailureCode::NotImplemented);
}

Failure sheet_copy_without_place() {
    return Failure("'copy' without Before or After is not supported", FailureCode::NotImplemented);
}

Failure block_shift_not_supported(bool insert) {
    // The verb and its participle are chosen separately because adding "ed" to "delete" would
    // misspell it.
    const std::string_view verb = insert ? "insert" : "delete";
    std::string m = "'";
    m += verb;
    m += "' is not supported for a block of cells, whose cells alone would shift: only whole rows or columns "
         "(EntireRow, EntireColumn, Rows(...), Columns(...)) can be ";
    m += insert ? "inserted" : "deleted";
    return Failure(std::move(m), FailureCode::NotImplemented);
}

FailureCategory failure_category_of(const Failure& f) {
    switch (f.code) {
        case FailureCode::UndefinedName: return FailureCategory::UndefinedVariable;
        case FailureCode::UnknownProcedure: return FailureCategory::UnknownProcedure;
        case FailureCode::Resolution:
            // Only a missing sheet name counts as SheetNotFound; a missing tab position is Other
            // here, though its VBA number is also 9.
            return f.detail == static_cast<int32_t>(Unresolved::SheetName) ? FailureCategory::SheetNotFound
                                                                            : FailureCategory::Other;
        case FailureCode::MsgBox: return FailureCategory::MsgBox;
        case FailureCode::Vba:
            return f.detail == static_cast<int32_t>(VbaError::ObjectNotSet) ? FailureCategory::ObjectNotSet
                                                                             : FailureCategory::Other;
        // Detail 1 is what raised_failure sets for a "SECURITY:" text that is not a refused
        // effect.
        case FailureCode::Security: return f.detail == 0 ? FailureCategory::Security : FailureCategory::Other;
        // Timeouts, cancellations and budget stops land here too. None is not returned, which lets
        // capture_runtime_failure use it to mean "no failure yet".
        default: return FailureCategory::Other;
    }
}

void Interpreter::record_error(const Failure& failure) {
    // Marks only the innermost procedure; with no frame on the stack the error is still recorded.
    if (!calls.call_frames.empty()) calls.call_frames.back().trapped_error = true;
    std::optional<RaisedError> raised = std::move(err.pending_raise);
    // Moving from an optional leaves it engaged, so without this reset the next failure would be
    // taken for the same raise.
    err.pending_raise.reset();
    err.line = calls.last_line_number;
    // A raise keeps its own fields: Err.Raise 513 records 513, not the 1004 its General failure
    // would classify as.
    if (raised) {
        err.number = raised->number;
        err.description = std::move(raised->description);
        err.source = std::move(raised->source);
        err.help_file = std::move(raised->help_file);
        err.help_context = raised->help_context;
        return;
    }
    auto [number, text] = classify_vba_error_number(failure);
    err.number = number;
    err.description = std::move(text);
    // A failure that was not raised supplies no source or help, so values left from an earlier
    // error are cleared.
    err.source.clear();
    err.help_file.clear();
    err.help_context = 0;
}

// The mode belongs to the innermost frame, and a call made outside any procedure is ignored.
void Interpreter::set_current_error_mode(ErrorMode mode) {
    if (calls.call_frames.empty()) return;
    calls.call_frames.back().error_mode = std::move(mode);
}

void Interpreter::capture_runtime_failure(const Status& result) {
    if (result) return;
    const Failure& failure = result.error();
    // The first failure of a run fixes the category, while last_failure below is replaced on each
    // call.
    if (err.failure_category == FailureCategory::None) err.failure_category = failure_category_of(failure);
    // A raise still pending has not passed through record_error, so err's own fields may describe
    // an older error. It is copied and stays pending.
    if (err.pending_raise) {
        err.last_failure = *err.pending_raise;
    } else if (err.number != 0 || !err.description.empty()) {
        // Err already holds an error, so its fields are preferred to classifying the failure
        // again.
        err.last_failure = RaisedError{err.number, err.description, err.source, err.help_file, err.help_context};
    } else {
        auto [number, description] = classify_vba_error_number(failure);
        err.last_failure = RaisedError{number, std::move(description), err.source, err.help_file, err.help_context};
    }
}

Failure Interpreter::array_oob_error(std::string_view name, int64_t index, int64_t lower, int64_t count) {
    // Lower 1 and count 5 give upper 5; an empty array with lower 0 gives upper -1.
    int64_t upper = wrap_sub(wrap_add(lower, count), 1);
    err.resolution_failure = ResolutionFailureKind{
        ResolutionFailureKind::ArrayIndexOutOfBounds{std::string(name), index, lower, upper}};
    return vba_failure(VbaError::SubscriptOutOfRange);
}

Failure Interpreter::vba_array_oob_error_for(std::string_view name, std::span<const int64_t> subscripts,
                                        std::span<const types::ArrayBound> bounds) {
    // Without one subscript per dimension no single dimension can be blamed, so the detailed
    // record is skipped.
    if (!subscripts.empty() && subscripts.size() == bounds.size()) {
        for (size_t i = 0; i < bounds.size(); ++i) {
            // The first dimension out of range is reported: subscripts (2, 7) against bounds 1 to
            // 3 and 0 to 4 record index 7, lower 0 and count 5, which array_oob_error turns back
            // into upper 4.
            const auto& b = bounds[i];
            if (subscripts[i] < b.lower || subscripts[i] > b.upper)
                return array_oob_error(name, subscripts[i], b.lower, wrap_add(wrap_sub(b.upper, b.lower), 1));
        }
    }
    // Drops the record of an earlier failure so that it is not read as evidence for this one.
    err.resolution_failure.reset();
    return vba_failure(VbaError::SubscriptOutOfRange);
}

}  // namespace korvane::vm
