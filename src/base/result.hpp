// Result<T>: every operation returns its value or a Failure: the message text, which travels
// unchanged to the Python boundary, and a code that says what kind of failure it is. Decisions
// about a failure (which exception, which Err.Number, which worksheet error value) read the
// code, never the wording. InternalFailure marks a broken invariant (a defect, never bad input).
//
// The form, in short:
// - `fail(text)` is a failure of no particular kind (General); `fail(code, text[, detail])` one
//   of a kind; `fail(failure)`, KV_TRY and KV_ASSIGN pass a failure on with its code. A new text
//   built from a failure's text is General again unless it is made with `fail_like`.
// - The place that makes a failure says its kind: a deadline (Timeout), the cancellation flag
//   (Canceled, and the reader's ReaderCanceled), a budget (Budget, ReaderBudget), a refused
//   effect (Security), a text that does not parse (Parse), a refused MsgBox (MsgBox), a numbered
//   VBA error (Vba, detail: the number; vm::vba_failure), a missing sheet or workbook
//   (Resolution, detail: what was looked for; fail_unresolved), a worksheet error
//   (types::fail_error, detail: the ExcelError), a blocked spill (Spill), a size limit (Limit),
//   a file that cannot be read (Io), an undefined variable, a missing procedure, an
//   unimplemented member. A failure of the operating system on a file (Io, fail_os) carries its
//   error number and whether it concerns the file itself or the directory meant to hold it, so
//   that the Python layer raises the matching OSError subclass with errno and filename.
// - The decisions read the code: the Python exception and termination class
//   (python/failures.cpp), the failure category and Err.Number (vm/failures.cpp), whether a name
//   is a VBA built-in (vm/builtins_dispatch.cpp), and the error value a failing formula shows in
//   a recalculation (formula::workbook::error_value_of), which also says which failures end a
//   recalculation instead (ends_recalculation).
// - The one failure whose kind comes from its text is the one a macro raises (Err.Raise): its
//   description is all it has, and a description in one of the forms above keeps that kind
//   (vm::raised_failure), so that re-raising a caught error passes its kind on.
#pragma once
#include <cstdint>
#include <expected>
#include <stdexcept>
#include <string>
#include <utility>

namespace korvane {

// The kind of a failure. `General` is a failure with nothing more specific to say (an
// evaluation or editing failure); recalculation shows it as #VALUE!.
enum class FailureCode : uint8_t {
    General = 0,
    Parse,            // formula or VBA text that does not parse
    Timeout,          // a deadline passed ("TIMEOUT: ...")
    Canceled,         // the cancellation flag was set ("CANCELED: ...")
    Security,         // a refused external effect ("SECURITY: ...")
    Budget,           // an interpreter budget was exceeded ("BUDGET: ...")
    ReaderCanceled,   // reading stopped by the cancellation flag ("READER_CANCELED: ...")
    ReaderTimeout,    // reading passed its deadline ("READER_TIMEOUT: ...")
    ReaderBudget,     // reading ran out of work units ("READER_WORK_BUDGET: ...")
    Limit,            // a size limit of the model or the reader (cells, elements, bytes)
    Worksheet,        // an evaluation failure with a worksheet error value; detail: the ExcelError
    Vba,              // a numbered VBA runtime error; detail: the error number
    Resolution,       // a sheet or workbook that a macro names does not exist
    MsgBox,           // a MsgBox refused by the MsgBox policy
    Spill,            // a spill whose target cells are occupied ("#SPILL!: ...")
    Cycle,            // a circular reference between formulas
    Io,               // a file that cannot be read or written
    UndefinedName,    // a variable that is not defined ("Undefined variable: ...")
    UnknownProcedure, // a Sub, Function or VBA built-in that does not exist
    NotImplemented,   // a member, method or statement the interpreter does not provide
};

// A failure: the message text (the object is that text, so every place that reads a failure
// as a string keeps doing so) and its code. `detail` carries the worksheet error (as the
// ExcelError's underlying value) of a Worksheet failure and the number of a Vba failure.
struct Failure : std::string {
    FailureCode code = FailureCode::General;
    int32_t detail = 0;

    Failure() = default;
    // Explicit: a text becomes a failure only where the code says so, with the kind it gives
    // (fail, fail_like), never by a silent conversion that would leave it General.
    explicit Failure(std::string text, FailureCode c = FailureCode::General, int32_t d = 0)
        : std::string(std::move(text)), code(c), detail(d) {}
    explicit Failure(const char* text) : std::string(text) {}

    const std::string& text() const noexcept { return *this; }
    bool is(FailureCode c) const noexcept { return code == c; }
};

// A failure's text joins another text only through text(), so that a new failure built from it
// says at its own place which kind it has (fail_like keeps the cause's, fail makes it General).
std::string operator+(const char*, const Failure&) = delete;
std::string operator+(const std::string&, const Failure&) = delete;
std::string operator+(std::string&&, const Failure&) = delete;
std::string operator+(const Failure&, const char*) = delete;
std::string operator+(const Failure&, const std::string&) = delete;

// The detail of a Resolution failure: what could not be found.
enum class Unresolved : int32_t {
    FormulaSheet = 0,  // a sheet that a formula's reference names
    SheetName = 1,     // a sheet by name ("Sheet '{}' not found")
    Workbook = 2,      // a workbook by name
    SheetIndex = 3,    // a sheet by tab position
};

// What an operating-system failure of a file operation concerns: the file named, or the
// directory that holds it (or should: a missing directory of an output path).
enum class IoSubject : int32_t { File = 0, Directory = 1 };

// The error number and the subject of an Io failure's detail (0 and File for any other).
inline int io_errno(const Failure& f) noexcept { return f.is(FailureCode::Io) ? f.detail >> 1 : 0; }
inline IoSubject io_subject(const Failure& f) noexcept {
    return f.is(FailureCode::Io) && (f.detail & 1) ? IoSubject::Directory : IoSubject::File;
}

template <class T>
using Result = std::expected<T, Failure>;
using Status = std::expected<void, Failure>;

// A failure with nothing more specific to say.
inline std::unexpected<Failure> fail(std::string message) {
    return std::unexpected<Failure>(Failure(std::move(message)));
}
inline std::unexpected<Failure> fail(const char* message) { return std::unexpected<Failure>(Failure(message)); }
// Passes a failure on with its code.
inline std::unexpected<Failure> fail(Failure failure) { return std::unexpected<Failure>(std::move(failure)); }
inline std::unexpected<Failure> fail(FailureCode code, std::string message, int32_t detail = 0) {
    return std::unexpected<Failure>(Failure(std::move(message), code, detail));
}
inline std::unexpected<Failure> fail_unresolved(Unresolved what, std::string message) {
    return std::unexpected<Failure>(Failure(std::move(message), FailureCode::Resolution, static_cast<int32_t>(what)));
}
// A failure of the operating system (errno `err`) on a file or on its directory.
inline std::unexpected<Failure> fail_os(int err, std::string message, IoSubject subject = IoSubject::File) {
    return std::unexpected<Failure>(
        Failure(std::move(message), FailureCode::Io, static_cast<int32_t>(err) * 2 + static_cast<int32_t>(subject)));
}
// A new text that keeps the code of the failure it explains (a prefix or a wrapper).
inline std::unexpected<Failure> fail_like(const Failure& cause, std::string message) {
    return std::unexpected<Failure>(Failure(std::move(message), cause.code, cause.detail));
}

struct InternalFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace korvane

// The one pair of propagation helpers. KV_TRY(expr) evaluates a Result or Status and, on
// failure, returns its failure (text and code) from the enclosing function. KV_ASSIGN(var,
// expr) evaluates a Result and binds `var` by reference to the value it holds (the Result
// itself lives on in a hidden local), or returns its failure.
#define KV_TRY(...)                                                 \
    do {                                                            \
        if (auto kv_try_status_ = (__VA_ARGS__); !kv_try_status_)   \
            return ::korvane::fail(::korvane::Failure(std::move(kv_try_status_.error()))); \
    } while (0)
#define KV_CAT_IMPL_(a, b) a##b
#define KV_CAT_(a, b) KV_CAT_IMPL_(a, b)
#define KV_ASSIGN(var, ...)                                               \
    auto KV_CAT_(var, _kv_result_) = (__VA_ARGS__);                       \
    if (!KV_CAT_(var, _kv_result_))                                       \
        return ::korvane::fail(::korvane::Failure(std::move(KV_CAT_(var, _kv_result_).error()))); \
    auto& var = *KV_CAT_(var, _kv_result_)
