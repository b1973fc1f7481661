// The extension module korvane, created by multi-phase initialisation: importing it runs the
// exec slot, which registers the module's contents from one table and does nothing else.
#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/unicode.hpp"
#include "diagnose/diagnose_source.hpp"
#include "python/args.hpp"
#include "python/convert.hpp"
#include "python/failures.hpp"
#include "python/gil.hpp"
#include "python/stream_objects.hpp"
#include "python/vm_object.hpp"
#include "reader/reader.hpp"

namespace korvane::python {

// Returns a borrowed reference; the static keeps the owned one. If creation fails, type stays null
// with Python's error pending, and the next call tries again. module_exec calls this first, so
// guarded normally finds the class ready when it has to report an escaped exception.
PyObject* internal_panic_type() {
    static PyObject* type = nullptr;
    if (!type)
        type = PyErr_NewExceptionWithDoc("korvane.InternalPanic",
                                         "An unexpected internal failure below the module boundary.",
                                         PyExc_BaseException, nullptr);
    return type;
}

// Works like internal_panic_type, but this class derives from RuntimeError, so an ordinary except
// Exception catches it, and module_exec also publishes it in the module.
PyObject* internal_error_type() {
    static PyObject* type = nullptr;
    if (!type)
        type = PyErr_NewExceptionWithDoc("korvane.InternalError",
                                         "An internal defect of the korvane module was hit.", PyExc_RuntimeError,
                                         nullptr);
    return type;
}

namespace {

PyObject* hello(PyObject*, PyObject*) {
    return guarded([] { return PyUnicode_FromString("Hello from korvane!"); });
}

// The order of the names fixes the indexes used below: a[0] is path and a[6] is external_links. A
// new parameter needs a larger count here, a larger array and its own conversion.
const Signature kLoad{"load_workbook",
                      {"path", "sheet", "on_msgbox", "max_work_units", "timeout_ms", "cancellation", "external_links"},
                      7, 1};

// Works in two steps with different guards. The first turns the Python arguments into C++ locals;
// a C++ exception there becomes MemoryError or the internal panic. The second loads the file, and
// there an escaping exception becomes InternalError with the context text.
PyObject* load_workbook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[7];
    std::string path, links = "preserve";
    bool msgbox_error = false;
    std::optional<std::string> sheet;
    std::optional<uint64_t> max_units, timeout;
    // Borrowed: the caller keeps the argument alive for the length of the call.
    PyObject* cancel = nullptr;
    {
        // The None returned at the end only says that all arguments were accepted; it is dropped
        // again below. Null means that an exception is already pending.
        PyObject* r = guarded([&]() -> PyObject* {
            if (!bind_args(kLoad, args, nargs, kwnames, a)) return nullptr;
            if (!arg_path(a[0], "path", path)) return nullptr;
            if (a[1] && !arg_opt_str(a[1], "sheet", sheet)) return nullptr;
            if (a[2] && !arg_on_msgbox(a[2], msgbox_error)) return nullptr;
            if (a[3] && !arg_opt_u64(a[3], "max_work_units", max_units)) return nullptr;
            if (a[4] && !arg_opt_u64(a[4], "timeout_ms", timeout)) return nullptr;
            if (a[5] && a[5] != Py_None) {
                if (!is_read_cancellation(a[5])) {
                    type_error_for(a[5], "cancellation", "ReadCancellation or None");
                    return nullptr;
                }
                cancel = a[5];
            }
            if (a[6] && !arg_str(a[6], "external_links", links)) return nullptr;
            Py_RETURN_NONE;
        });
        if (!r) return nullptr;
        Py_DECREF(r);
    }
    return guarded_internal("loading workbook", [&]() -> PyObject* {
        reader::ReadOptions options;
        // Lowering the text first makes the choice independent of ASCII case, so Reject and reject
        // pick the same policy.
        std::string policy = unicode::ascii_lower(links);
        if (policy == "preserve") options.external_links = reader::ExternalLinkPolicy::Preserve;
        else if (policy == "reject") options.external_links = reader::ExternalLinkPolicy::Reject;
        else if (policy == "drop") options.external_links = reader::ExternalLinkPolicy::Drop;
        else return raise(PyExc_ValueError, "external_links must be 'preserve', 'reject', or 'drop'");
        if (cancel) options.cancellation = cancellation_flag(cancel);
        // Zero is refused instead of being taken as no limit; leaving the argument out or passing
        // None gives the default below.
        if (max_units && *max_units == 0) return raise(PyExc_ValueError, "max_work_units must be greater than zero");
        // 2147483648 is 2 to the power of 31, the 2 GiB that the docstring names.
        options.max_work_units = max_units ? *max_units : uint64_t(2147483648ull);
        if (timeout && *timeout == 0) return raise(PyExc_ValueError, "read timeout_ms must be greater than zero");
        options.timeout_ms = timeout;

        // The unique_ptr frees the whole interpreter state on each early return below; only a
        // successful load moves it into the Vm object.
        auto st = std::make_unique<VmState>();
        vm::Vm& v = *st->vm;
        v.modes.msgbox_error = msgbox_error;
        // The model's one load sequence; a failure to read the file is an OSError, a file
        // that holds no sheet a ValueError.
        model::Workbook& target = v.wb;
        // The lambda runs without the interpreter lock, so it uses only C++ values: the path, the
        // options and the workbook.
        auto loaded = without_gil([&] {
            auto done = target.load_workbook_file(path, options);
            // The load frees its parse tables and part texts as it goes, but the C heap keeps
            // those pages; hand them back, so that what Python builds next (a sheet's values,
            // say) does not come on top of them.
#if defined(__GLIBC__)
            malloc_trim(0);
#endif
            return done;
        });
        if (!loaded) {
            const Failure& f = loaded.error();
            // A canceled read, a passed deadline and a used-up budget count as read failures too,
            // so they leave as OSError with the path at hand; every other failure becomes a
            // ValueError.
            const bool read = f.is(FailureCode::Io) || f.is(FailureCode::ReaderCanceled) ||
                              f.is(FailureCode::ReaderTimeout) || f.is(FailureCode::ReaderBudget);
            return read ? raise_os_error(f, path) : raise(PyExc_ValueError, f.text());
        }
        model::Workbook& wb = v.wb;
        // Possible only now, because the sheets exist once the file is loaded. A name that cannot
        // be made active ends the call with ValueError, and the loaded state is freed.
        if (sheet)
            if (auto s = wb.set_active_sheet(model::Workbook::sheet_key(*sheet)); !s)
                return raise(PyExc_ValueError, s.error());
        return new_vm_object(std::move(st));
    });
}

const Signature kRunMacro{"run_macro", {"vba_code", "macro_name", "on_msgbox", "timeout_ms"}, 4, 2};

// Runs the macro in an interpreter state that lives only for this call. The cells are turned into
// a dict while st still exists; afterwards the state is destroyed, so nothing carries over from
// one call to the next.
PyObject* run_macro(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* a[4];
        if (!bind_args(kRunMacro, args, nargs, kwnames, a)) return nullptr;
        std::string code, macro;
        bool msgbox_error = false;
        std::optional<uint64_t> timeout;
        if (!arg_str(a[0], "vba_code", code) || !arg_str(a[1], "macro_name", macro)) return nullptr;
        if (a[2] && !arg_on_msgbox(a[2], msgbox_error)) return nullptr;
        if (a[3] && !arg_opt_u64(a[3], "timeout_ms", timeout)) return nullptr;
        // Checked before the state is built, so a bad deadline costs no interpreter setup.
        if (timeout && *timeout == 0) return raise(PyExc_ValueError, "timeout_ms must be greater than zero");
        VmState st;
        st.vm->modes.msgbox_error = msgbox_error;
        st.default_timeout_ms = timeout;
        // The macro's own result serves only as the sign of success. The caller gets the cells of
        // the sheet that is active after the run, which need not be the one active at its start.
        PyRef r = PyRef::steal(run_on_state(st, code, macro, std::nullopt, false));
        if (!r) return nullptr;
        return cell_dict(st.vm->wb, st.vm->wb.active());
    });
}

const Signature kDiagnose{"diagnose_macro", {"vba_code", "macro_name", "workbook_path"}, 3, 3};

// Uses the same two steps as load_workbook: arguments under guarded, the work under
// guarded_internal.
PyObject* diagnose_macro(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[3];
    std::string code, macro, path;
    {
        PyObject* r = guarded([&]() -> PyObject* {
            if (!bind_args(kDiagnose, args, nargs, kwnames, a)) return nullptr;
            if (!arg_str(a[0], "vba_code", code) || !arg_str(a[1], "macro_name", macro) ||
                !arg_path(a[2], "workbook_path", path))
                return nullptr;
            Py_RETURN_NONE;
        });
        if (!r) return nullptr;
        Py_DECREF(r);
    }
    return guarded_internal("diagnosing macro", [&]() -> PyObject* {
        // The whole diagnosis runs without the interpreter lock. This works because code, macro
        // and path are C++ strings filled in the first step, and the result is turned into a str
        // only after the lock is back.
        auto doc = without_gil([&] { return diagnose::diagnose_source(code, macro, path); });
        if (!doc) {
            // A SyntaxError says where the source stops parsing, as run() says it.
            if (doc.error().kind == diagnose::DiagnoseFailure::Kind::Syntax) return raise_syntax_error(doc.error().message, code);
            return raise_os_error(doc.error().message, path);
        }
        return new_str(*doc);
    });
}

// The cast through a plain function pointer hides the real parameter list from the compiler. A
// function given to this macro must therefore take exactly the four parameters of the flags used
// here: self, the argument array, the positional count and the keyword names.
#define FAST(name, fn, doc) \
    {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)), METH_FASTCALL | METH_KEYWORDS, PyDoc_STR(doc)}

// Python reads the part of the docstring before the two dashes as the text signature that help()
// and inspect show. The name there must equal the method's name, or the text is taken as ordinary
// documentation.
PyMethodDef hello_def = {"hello", hello, METH_NOARGS, PyDoc_STR("hello()\n--\n\n")};
PyMethodDef load_def = FAST(
    "load_workbook", load_workbook,
    "load_workbook(path, sheet=None, on_msgbox=\"skip\", max_work_units=None, timeout_ms=None, cancellation=None, "
    "external_links=\"preserve\")\n--\n\n"
    "Load cell data from a .xlsx, .xlsm or .ods file into a new Vm. VBA source is never taken from the file: "
    "pass it to the run method of Vm. sheet defaults to the first sheet; max_work_units defaults to 2 "
    "GiB-equivalent units. external_links \"preserve\" keeps external-link parts so that a later save writes "
    "them back, \"reject\" fails closed and \"drop\" removes them on save.");
PyMethodDef run_macro_def = FAST(
    "run_macro", run_macro,
    "run_macro(vba_code, macro_name, on_msgbox=\"skip\", timeout_ms=None)\n--\n\n"
    "Run a macro and return the resulting cells as {(row, col): value}. on_msgbox is \"skip\" (default) or "
    "\"error\". Raises TimeoutError when the deadline passes.");
PyMethodDef diagnose_def = FAST(
    "diagnose_macro", diagnose_macro,
    "diagnose_macro(vba_code, macro_name, workbook_path)\n--\n\n"
    "Run a macro against the workbook file in a private interpreter and return the stable diagnosis JSON "
    "document (schema version 1) as a str. Unlike run_macro, worksheets and workbooks are resolved strictly, "
    "so a missing reference becomes a structured root cause, and On Error handlers do not hide the first "
    "failure. A failing macro is reported in the document (\"ok\": false), not raised; unparsable code raises "
    "SyntaxError and a workbook that cannot be loaded raises OSError. The file is never written.");

// The module's contents, registered in this order.
enum class Kind { Type, Function, Exception };
// One row of the table. A Type row uses the type field and a Function row uses def; an Exception
// row uses neither, since module_exec takes internal_error_type for it.
struct Entry {
    const char* name;
    Kind kind;
    // A function and not a pointer to the type, because the table is filled before the init
    // functions have created the types.
    PyTypeObject* (*type)();
    PyMethodDef* def;
};

PyTypeObject* get_excel_error() { return excel_error_type(); }
PyTypeObject* get_cancellation() { return read_cancellation_type(); }
PyTypeObject* get_vm() { return vm_type(); }

PyTypeObject* get_stream_reader() { return stream_reader_type(); }
PyTypeObject* get_stream_writer() { return stream_writer_type(); }

// The name here becomes the module attribute, while a function's own name comes from its
// PyMethodDef, so the two have to be kept equal by hand.
const Entry kContents[] = {
    {"StreamReader", Kind::Type, get_stream_reader, nullptr},
    {"StreamWriter", Kind::Type, get_stream_writer, nullptr},
    {"ExcelError", Kind::Type, get_excel_error, nullptr},
    {"ReadCancellation", Kind::Type, get_cancellation, nullptr},
    {"Vm", Kind::Type, get_vm, nullptr},
    {"create_stream", Kind::Function, nullptr, &create_stream_def},
    {"create_stream_bounded", Kind::Function, nullptr, &create_stream_bounded_def},
    {"diagnose_macro", Kind::Function, nullptr, &diagnose_def},
    {"hello", Kind::Function, nullptr, &hello_def},
    {"load_workbook", Kind::Function, nullptr, &load_def},
    {"open_stream", Kind::Function, nullptr, &open_stream_def},
    {"run_macro", Kind::Function, nullptr, &run_macro_def},
    {"InternalError", Kind::Exception, nullptr, nullptr},
};

// Creates the types first, because the getters in the table hand out what the init functions
// stored. A return of -1 goes with a pending Python exception and makes the import fail. The panic
// class is created here too but has no row in the table, which keeps it out of the module's
// namespace.
int module_exec(PyObject* m) {
    if (!init_stream_types() || !init_value_types() || !init_vm_type() || !internal_panic_type()) return -1;
    PyRef modname = PyRef::steal(PyUnicode_FromString("korvane"));
    if (!modname) return -1;
    for (const Entry& e : kContents) {
        PyRef obj;
        switch (e.kind) {
            // Types and the exception class stay owned by their static variables, so borrow adds a
            // reference for this turn of the loop. PyCMethod_New returns a new reference, which
            // steal takes over.
            case Kind::Type: obj = PyRef::borrow(reinterpret_cast<PyObject*>(e.type())); break;
            case Kind::Function: obj = PyRef::steal(PyCMethod_New(e.def, m, modname.get(), nullptr)); break;
            case Kind::Exception: obj = PyRef::borrow(internal_error_type()); break;
        }
        // PyModule_AddObjectRef takes a reference of its own, so obj can release its one at the
        // end of each turn.
        if (!obj || PyModule_AddObjectRef(m, e.name, obj.get()) < 0) return -1;
    }
    return 0;
}

// The zero entry ends the list.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

// The 0 after the docstring is the size of the per-module state. The module has none: its types
// and exception classes live in static variables of the process.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "korvane",
    PyDoc_STR("A self-contained spreadsheet-workbook engine."),
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace korvane::python

// Returns the definition and not a finished module. The import machinery creates the module from
// it and then runs module_exec through the slot.
PyMODINIT_FUNC PyInit_korvane(void) {
    return PyModuleDef_Init(&korvane::python::module_def);
}
