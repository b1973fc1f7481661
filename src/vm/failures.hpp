// The VBA view of runtime failures: the Err record, the failure-text to error-number mapping,
// the structured records of the last resolution failure and the last failed argument binding
// (for macro diagnosis), and the word filter that tells whether a statement names an external
// effect.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "vm/range_ref.hpp"

namespace korvane::vm {

struct RaisedError {
    int64_t number = 0;
    std::string description;
    std::string source;
    std::string help_file;
    int64_t help_context = 0;
    bool operator==(const RaisedError&) const = default;
};

// The last failed argument binding, kept for macro diagnosis.
struct ArgumentFailure {
    std::string procedure;
    std::string message;                  // the text the call failed with
    std::optional<std::string> parameter; // when the failure concerns one existing parameter
    size_t position = 0;                  // 1-based; 0 for the argument list as a whole
    bool operator==(const ArgumentFailure&) const = default;
};

// Evidence of a failed sheet or workbook lookup.
struct ResolutionEvidence {
    std::string expression;              // the reference as the program wrote it
    std::string requested;               // name, or the index as decimal text
    std::vector<std::string> available;  // the names that exist
    std::optional<std::string> suggested;
    bool operator==(const ResolutionEvidence&) const = default;
};

// Source offsets (start, end) of the Copy statement a paste relied on; (0, 0) when the
// interpreter had no statement position at the copy.
using CopyPosition = std::pair<uint32_t, uint32_t>;

// The last structured resolution failure; 13 kinds in their fixed order (the order is the
// diagnosis code order, see resolution_failure_code).
struct ResolutionFailureKind {
    struct WorksheetNotFound { ResolutionEvidence evidence; bool operator==(const WorksheetNotFound&) const = default; };
    struct WorkbookNotFound { ResolutionEvidence evidence; bool operator==(const WorkbookNotFound&) const = default; };
    struct ArrayIndexOutOfBounds {
        std::string name;
        int64_t index = 0, lower = 0, upper = 0;
        bool operator==(const ArrayIndexOutOfBounds&) const = default;
    };
    struct PasteShapeMismatch {
        std::string source_addr, dest_addr;
        uint64_t source_rows = 0, source_cols = 0, dest_rows = 0, dest_cols = 0;
        uint32_t dest_first_row = 0, dest_first_col = 0;
        bool transpose = false;
        CopyPosition copy_position;
        bool operator==(const PasteShapeMismatch&) const = default;
    };
    struct PasteWithoutCopy { std::string dest_addr; bool operator==(const PasteWithoutCopy&) const = default; };
    struct SheetProtected { std::string sheet; bool operator==(const SheetProtected&) const = default; };
    struct PasteIntoNonAnchorMergedCell {
        std::string dest_addr, dest_sheet;
        Rect merged_range;
        CopyPosition copy_position;
        bool operator==(const PasteIntoNonAnchorMergedCell&) const = default;
    };
    struct PastePartialMergedRange {
        std::string dest_addr, dest_sheet;
        std::vector<Rect> conflicts;
        CopyPosition copy_position;
        bool operator==(const PastePartialMergedRange&) const = default;
    };
    struct PasteMergeLayoutMismatch {
        std::string source_addr, source_sheet, dest_addr, dest_sheet;
        std::vector<Rect> conflicts;
        CopyPosition copy_position;
        bool operator==(const PasteMergeLayoutMismatch&) const = default;
    };
    struct MultiAreaToSingleAreaPaste {
        std::vector<Rect> source_areas, destination_areas;
        bool operator==(const MultiAreaToSingleAreaPaste&) const = default;
    };
    struct MultiAreaCountMismatch {
        std::vector<Rect> source_areas, destination_areas;
        bool operator==(const MultiAreaCountMismatch&) const = default;
    };
    struct MultiAreaShapeMismatch {
        uint64_t area_index = 0;
        Rect source_area, destination_area;
        bool operator==(const MultiAreaShapeMismatch&) const = default;
    };
    struct MultiAreaPasteUnsupported {
        std::vector<Rect> source_areas, destination_areas;
        bool operator==(const MultiAreaPasteUnsupported&) const = default;
    };

    std::variant<WorksheetNotFound, WorkbookNotFound, ArrayIndexOutOfBounds, PasteShapeMismatch, PasteWithoutCopy,
                 SheetProtected, PasteIntoNonAnchorMergedCell, PastePartialMergedRange, PasteMergeLayoutMismatch,
                 MultiAreaToSingleAreaPaste, MultiAreaCountMismatch, MultiAreaShapeMismatch, MultiAreaPasteUnsupported>
        v;
    bool operator==(const ResolutionFailureKind&) const = default;
};

// "WORKSHEET_NOT_FOUND", "WORKBOOK_NOT_FOUND", "ARRAY_INDEX_OUT_OF_BOUNDS", ...
std::string_view resolution_failure_code(const ResolutionFailureKind& k);

// The failures with a fixed VBA error number: the number is Err.Number, each has one text.
enum class VbaError : int32_t {
    InvalidCall = 5,         // "Invalid procedure call or argument"
    Overflow = 6,            // "Integer division overflow"
    SubscriptOutOfRange = 9, // "Subscript out of range"
    DivisionByZero = 11,     // "Division by zero"
    TypeMismatch = 13,       // "Type mismatch"
    ObjectNotSet = 91,       // "Object variable or With block variable not set"
    InvalidUseOfNull = 94,   // "Invalid use of Null"
    ObjectRequired = 424,    // "Object required"
    DuplicateKey = 457,      // "This key is already associated with an element of this collection"
};
std::string_view vba_error_text(VbaError e);
// The failure of a numbered VBA error: its text, code Vba and the number.
Failure vba_failure(VbaError e);
// Error 6 as a value too large for its result reports it: "Overflow" (the numbered text above
// is the integer division's).
Failure overflow_failure();

// The failure of an Err.Raise with this description. A raised error takes the kind its
// description names, so that a macro that re-raises a caught failure (Err.Raise Err.Number,
// , Err.Description) passes its kind on: a description in one of the system's own forms
// ("TIMEOUT: ...", "CANCELED: ...", "BUDGET: ...", "SECURITY: blocked external VBA effect: ...",
// "MsgBox: ...", "Parse error ...", "Undefined variable: '...", a missing procedure or sheet, a
// numbered error's text) is a failure of that kind; any other is General.
Failure raised_failure(std::string description);

// The VBA error number of a failure (the number of a numbered VBA error, 9 for a sheet that
// does not exist, any other failure 1004) with a copy of its text.
std::pair<int64_t, std::string> classify_vba_error_number(const Failure& failure);
// The default Err.Description of an error number.
std::string_view default_description_for_vba_error_number(int64_t number);
// True when the text contains a word of an external effect (ASCII-lower-cased substring test).
// A screen of texts only: the interpreter's refusals go by what a statement acts through
// (is_external_statement, is_refused_builtin, the workbook's file methods), never by words
// inside a longer name.
bool is_blocked_external_effect(std::string_view text);
// True for the statements (by their lower-case keyword) that act on files, folders, processes,
// the keyboard or the registry: Open, Close #, Kill, MkDir, RmDir, ChDir, ChDrive, FileCopy,
// Name ... As, SetAttr, SendKeys, AppActivate, DeleteSetting, Reset, Lock, Unlock, Put, Get,
// Write #, Input #, Line Input # and Print #. None is modelled; they are refused as external
// effects.
bool is_external_statement(std::string_view keyword);
// True for the built-in functions (by their lower-case name) that would reach outside the
// workbook: start a process (Shell), read the environment (Environ, Command), the file system
// (Dir, FileLen, GetAttr, FileDateTime, CurDir, FreeFile, EOF, LOF, Loc, Seek, FileAttr, Input,
// InputB) or the registry (GetSetting, GetAllSettings, SaveSetting), make or fetch external
// objects (CreateObject, GetObject), or run code named by a text (CallByName, the macro-sheet
// ExecuteExcel4Macro). None is modelled; a call of one, as a function or as a statement, is
// refused as an external effect, whether it is written with parentheses, without them (x =
// FreeFile) or qualified by the VBA library (VBA.Shell).
bool is_refused_builtin(std::string_view name);
// Every refused built-in's name, lower case.
std::span<const std::string_view> refused_builtin_names();
// True for the statements that leave nothing a workbook keeps and run as nothing: DoEvents,
// Beep and Randomize (the generator behind Rnd seeds itself from the clock on its first draw).
bool leaves_nothing_to_keep(std::string_view keyword);
// True for the Application properties that only change what a screen shows (ScreenUpdating,
// DisplayAlerts, StatusBar, Cursor, ...): setting one is accepted and does nothing.
bool is_screen_only_application_property(std::string_view property);
// True for the names of application objects the interpreter does not model (Selection,
// ActiveCell, ActiveWindow, ActiveChart, Application): a statement that writes through one,
// when no variable of the program has that name, is refused rather than taken as a record.
bool is_unmodelled_application_object(std::string_view name);
// The failure of a statement that writes through a member the interpreter does not model:
// "'{member}' is not supported" (code NotImplemented).
Failure not_supported(std::string_view member);
// The failure of a sheet's Copy without Before:= or After:=, which would make a new workbook:
// "'copy' without Before or After is not supported" (code NotImplemented).
Failure sheet_copy_without_place();
// The failure of .Delete or .Insert on a range that is neither whole rows nor whole columns,
// whose cells alone would shift: "'delete' is not supported for a block of cells ..." (code
// NotImplemented), naming whole rows or columns as what can be deleted or inserted.
Failure block_shift_not_supported(bool insert);

// The kind of the first failure of a run, which the Python layer reads for its termination
// class and the tools print (the numbers are the stable values they print).
enum class FailureCategory : uint8_t {
    UndefinedVariable = 0,
    UnknownProcedure = 1,
    SheetNotFound = 2,
    MsgBox = 3,
    ObjectNotSet = 4,
    Security = 5,
    Other = 6,
    None = 255,
};
FailureCategory failure_category_of(const Failure& failure);


}  // namespace korvane::vm
