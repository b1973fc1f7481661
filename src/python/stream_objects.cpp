// StreamReader and StreamWriter: thin Python layers over StreamReaderCore and
// StreamWriterCore. The cores hold the state, the limits and the failure texts; this file binds
// the arguments, converts the values and maps each failure kind to its Python exception. The
// waits and the file work run without the interpreter lock; each object's lock keeps callers
// from several threads apart.
#include "python/stream_objects.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "python/args.hpp"
#include "python/convert.hpp"
#include "python/failures.hpp"
#include "python/gil.hpp"
#include "stream/stream_reader.hpp"
#include "stream/stream_writer.hpp"

namespace korvane::python {
namespace {

using stream::FailureKind;
using stream::StreamFailure;

// Both hold an owned reference from init_stream_types that is kept for the life of the process.
// The constructors allocate from them, so they must be set before any reader or writer is made.
PyTypeObject* g_reader_type = nullptr;
PyTypeObject* g_writer_type = nullptr;

// `path` is the file the reader or writer works on, named by an OSError.
PyObject* raise_failure(const StreamFailure& f, std::string_view path = {}) {
    PyObject* type = nullptr;
    switch (f.kind) {
        case FailureKind::Value: type = PyExc_ValueError; break;
        // The only kind that uses path; callers whose check involves no file leave it empty.
        case FailureKind::OS: return raise_os_error(f.text, path);
        case FailureKind::Interrupted: type = PyExc_InterruptedError; break;
        case FailureKind::Timeout: type = PyExc_TimeoutError; break;
        case FailureKind::Internal: type = internal_error_type(); break;
    }
    // internal_error_type returns null when the class could not be created, and Python's error for
    // that is already pending.
    if (!type) return nullptr;
    return raise(type, f.text);
}

// The stream package's cell format for a value written from a Python date.
stream::CellStyle stream_style(DateShown shown) {
    // None leaves the switch and gets the Default style. That is the case for each value where
    // py_to_variant leaves its out-parameter untouched.
    switch (shown) {
        case DateShown::Date: return stream::CellStyle::Date;
        case DateShown::DateTime: return stream::CellStyle::DateTime;
        case DateShown::Time: return stream::CellStyle::Time;
        case DateShown::Elapsed: return stream::CellStyle::Elapsed;
        case DateShown::None: break;
    }
    return stream::CellStyle::Default;
}

// Keeps a missing limit apart from a limit of zero: the first becomes None, the second the number
// 0.
PyObject* opt_to_py(std::optional<uint64_t> v) {
    if (!v) Py_RETURN_NONE;
    return PyLong_FromUnsignedLongLong(*v);
}

// An argument that was left out arrives as null and keeps what the caller stored in out; so does
// one that converts to an empty optional. Only a real number overwrites it. The value passes
// through size_t, so its range is that of the platform's size_t.
bool arg_opt_limit(PyObject* o, const char* name, std::optional<uint64_t>& out) {
    if (!o) return true;
    std::optional<size_t> v;
    if (!arg_opt_usize(o, name, v)) return false;
    if (v) out = *v;
    return true;
}

// The same for a limit that always has a value: out comes in holding the default, and a missing
// argument leaves it there.
bool arg_limit(PyObject* o, const char* name, uint64_t& out) {
    if (!o) return true;
    size_t v = 0;
    if (!arg_usize(o, name, v)) return false;
    out = v;
    return true;
}

// Calls a fast-call body with the arguments of a tp_new call (tuple and dict).
template <class Fn>
PyObject* with_fastcall(PyObject* args, PyObject* kwds, Fn&& fn) {
    // Lays the arguments out as a fast call does: positional values first, then the keyword
    // values, with their names in a separate tuple. For StreamReader("a.xlsx", max_rows=5) the
    // stack holds "a.xlsx" and 5, nargs is 1 and kwnames is ("max_rows",). The stack only borrows
    // its entries; args and kwds keep them alive during the call.
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    std::vector<PyObject*> stack(args ? &PyTuple_GET_ITEM(args, 0) : nullptr,
                                 args ? &PyTuple_GET_ITEM(args, 0) + nargs : nullptr);
    PyRef kwnames;
    // Without keywords kwnames stays null, which is also what Python passes in a fast call that
    // has none.
    if (kwds && PyDict_GET_SIZE(kwds) > 0) {
        kwnames = PyRef::steal(PyTuple_New(PyDict_GET_SIZE(kwds)));
        if (!kwnames) return nullptr;
        Py_ssize_t pos = 0, i = 0;
        PyObject *k, *v;
        while (PyDict_Next(kwds, &pos, &k, &v)) {
            // PyDict_Next only lends the key, and PyTuple_SET_ITEM takes over a reference, so one
            // has to be added first.
            Py_INCREF(k);
            PyTuple_SET_ITEM(kwnames.get(), i++, k);
            // Name and value are stored in the same turn, so the name at index i belongs to the
            // stack entry at nargs + i.
            stack.push_back(v);
        }
    }
    return fn(stack.data(), nargs, kwnames.get());
}

// ---- StreamReader ----------------------------------------------------------------------------

struct PyStreamReader {
    // The members are plain pointers because tp_alloc only fills the memory with zeros and runs no
    // C++ constructor. make_reader fills them and reader_dealloc deletes them. None of them is a
    // Python object.
    PyObject_HEAD
    stream::StreamReaderCore* core;
    stream::StreamRow* row;  // receive slot, reused between calls
    std::string* path;       // the workbook's path, for the OSError of a failed read
    bool include_row_numbers;
    // To be held by whoever uses core or row, since a step in progress may have given the
    // interpreter lock back.
    NativeLock* lock;
};

PyStreamReader* as_reader(PyObject* o) { return reinterpret_cast<PyStreamReader*>(o); }

const Signature kReaderSig{"StreamReader",
                           {"path", "sheet", "include_row_numbers", "max_rows", "max_row_bytes", "max_columns",
                            "timeout_ms", "cancellation"},
                           8, 1};
// Shares the name list and counts with the type's constructor, so both ways of making a reader
// accept the same arguments.
const Signature kOpenStreamSig{"open_stream", kReaderSig.names, 8, 1};

// Serves both the StreamReader constructor and open_stream. It converts the arguments, opens the
// core without the interpreter lock, allocates the C++ parts and only then creates the Python
// object that takes them over.
PyObject* make_reader(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* a[8];
        if (!bind_args(sig, args, nargs, kwnames, a)) return nullptr;
        std::string path;
        stream::ReaderOptions options;
        bool with_numbers = false;
        if (!arg_path(a[0], "path", path)) return nullptr;
        if (a[1] && !arg_opt_str(a[1], "sheet", options.sheet)) return nullptr;
        if (a[2] && !arg_bool(a[2], "include_row_numbers", with_numbers)) return nullptr;
        // No check for null in front, unlike the lines above: arg_opt_limit handles a missing
        // argument itself.
        if (!arg_opt_limit(a[3], "max_rows", options.max_rows)) return nullptr;
        if (!arg_opt_limit(a[4], "max_row_bytes", options.max_row_bytes)) return nullptr;
        if (!arg_opt_limit(a[5], "max_columns", options.max_columns)) return nullptr;
        if (a[6] && !arg_opt_u64(a[6], "timeout_ms", options.timeout_ms)) return nullptr;
        if (a[7] && a[7] != Py_None) {
            if (!is_read_cancellation(a[7])) {
                type_error_for(a[7], "cancellation", "ReadCancellation or None");
                return nullptr;
            }
            options.cancellation = cancellation_flag(a[7]);
        }
        // Opening does file work, so other Python threads may run meanwhile; the lambda touches
        // only path and options.
        auto core = without_gil([&] { return stream::StreamReaderCore::open(path, options); });
        if (!core) return raise_failure(core.error(), path);
        // These allocations can throw, so they come before the Python object exists. If one of
        // them or tp_alloc fails, the unique_ptrs free the parts, the core included, and no
        // half-filled object is ever seen.
        auto row = std::make_unique<stream::StreamRow>();
        auto kept = std::make_unique<std::string>(path);
        auto lock = std::make_unique<NativeLock>();
        PyRef self = PyRef::steal(g_reader_type->tp_alloc(g_reader_type, 0));
        if (!self) return nullptr;
        PyStreamReader* r = as_reader(self.get());
        // From here on nothing can fail. Each release hands a part to the object, which
        // reader_dealloc frees later.
        r->lock = lock.release();
        r->core = core->release();
        r->row = row.release();
        r->path = kept.release();
        r->include_row_numbers = with_numbers;
        return self.release();
    });
}

// The type argument can be ignored: reader_spec does not set Py_TPFLAGS_BASETYPE, so there are no
// subclasses to allocate for.
PyObject* reader_new(PyTypeObject*, PyObject* args, PyObject* kwds) {
    return with_fastcall(args, kwds, [](PyObject* const* a, Py_ssize_t n, PyObject* k) {
        return make_reader(kReaderSig, a, n, k);
    });
}

// The type is read first, because self is gone after tp_free. An instance of a type made from a
// spec holds a reference to that type, taken by tp_alloc, and it is given back last. No lock is
// taken, as nobody else holds a reference by now.
void reader_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    // Destroying the core drops the receiving end, which releases the worker.
    delete as_reader(self)->core;
    delete as_reader(self)->row;
    delete as_reader(self)->path;
    delete as_reader(self)->lock;
    tp->tp_free(self);
    Py_DECREF(tp);
}

PyObject* reader_iter(PyObject* self) { return Py_NewRef(self); }

// The core waits for the worker without the interpreter lock; the row is converted with it.
// A row of a batch already received is taken with the lock held: there is nothing to wait for.
PyObject* reader_next(PyObject* self) {
    return guarded([&]() -> PyObject* {
        PyStreamReader* r = as_reader(self);
        // Held until the row has been converted. Otherwise a second thread calling next could
        // overwrite the shared row while its values are being read.
        NativeLock::Held held(*r->lock);
        // Only a starting value for the out-parameter; it is read only when next reports Failed.
        StreamFailure failure{FailureKind::Internal, {}};
        auto step = [&] { return r->core->next(*r->row, failure); };
        switch (r->core->ready() ? step() : without_gil(step)) {
            // Null without a pending exception is how an iterator tells Python that it has ended.
            case stream::StreamReaderCore::Step::Stop: return nullptr;
            case stream::StreamReaderCore::Step::Failed: return raise_failure(failure, *r->path);
            case stream::StreamReaderCore::Step::Row: break;
        }
        PyRef values = PyRef::steal(row_values_to_py(r->row->values, r->row->kinds, r->core->date1904()));
        // Covers two cases: a failed conversion gives null with its error pending, and a reader
        // without row numbers returns the bare row.
        if (!values || !r->include_row_numbers) return values.release();
        PyRef number = PyRef::steal(PyLong_FromUnsignedLong(r->row->number));
        if (!number) return nullptr;
        // PyTuple_Pack takes references of its own, so number and values still release theirs.
        return PyTuple_Pack(2, number.get(), values.get());
    });
}

// Closing waits for the worker to let go.
void close_reader(PyStreamReader* r) {
    // The object's lock comes first, so a close from another thread waits until a step in progress
    // has returned. The interpreter lock is then given up a second time for the wait inside close.
    NativeLock::Held held(*r->lock);
    without_gil([&] { r->core->close(); });
}

PyObject* reader_close(PyObject* self, PyObject*) {
    close_reader(as_reader(self));
    Py_RETURN_NONE;
}

PyObject* reader_enter(PyObject* self, PyObject*) { return Py_NewRef(self); }

// The names exist for binding only. All three arguments are required, as Python passes them to
// each __exit__ call.
const Signature kReaderExit{"__exit__", {"_ty", "_value", "_tb"}, 3, 3};

// Closes the reader whether the block ended normally or by an exception, since reading leaves
// nothing to publish. Returning False lets an exception from the block go on.
PyObject* reader_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[3];
    if (!bind_args(kReaderExit, args, nargs, kwnames, a)) return nullptr;
    close_reader(as_reader(self));
    Py_RETURN_FALSE;
}

// A reader's or writer's state (Obj: its Python object), read while no other thread steps it.
template <class Obj, class F>
PyObject* core_state(PyObject* self, F&& f) {
    // Works for both structs because each has members called core and lock. Reading a property
    // while another thread is inside a long step waits for that step to end, with the interpreter
    // lock handed back meanwhile.
    Obj* o = reinterpret_cast<Obj*>(self);
    NativeLock::Held held(*o->lock);
    return f(*o->core);
}
// Fixes the object type, so that the getters below only say what they read from the core.
template <class F>
PyObject* reader_state(PyObject* self, F&& f) {
    return core_state<PyStreamReader>(self, std::forward<F>(f));
}

PyObject* reader_closed(PyObject* self, void*) {
    return reader_state(self, [](auto& core) { return PyBool_FromLong(core.closed()); });
}

// Gives None as long as the core reports no reason.
PyObject* reader_termination_reason(PyObject* self, void*) {
    return reader_state(self, [](auto& core) -> PyObject* {
        auto reason = core.termination_reason();
        if (!reason) Py_RETURN_NONE;
        return new_str(*reason);
    });
}

PyObject* reader_limit_reached(PyObject* self, void*) {
    return reader_state(self, [](auto& core) { return PyBool_FromLong(core.limit_reached()); });
}

PyObject* reader_rows_read(PyObject* self, void*) {
    return reader_state(self, [](auto& core) { return PyLong_FromUnsignedLongLong(core.rows_read()); });
}

// For the functions that take arguments. The cast removes the compiler's check of the parameters,
// so each function named here must have the four-parameter form that bind_args is fed from.
#define FAST(name, fn, doc) \
    {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)), METH_FASTCALL | METH_KEYWORDS, PyDoc_STR(doc)}

PyMethodDef reader_methods[] = {
    {"close", reader_close, METH_NOARGS,
     PyDoc_STR("close($self)\n--\n\nStop reading and release the worker receiver.")},
    {"__enter__", reader_enter, METH_NOARGS, PyDoc_STR("__enter__($self)\n--\n\n")},
    FAST("__exit__", reader_exit, "__exit__($self, _ty, _value, _tb)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

// The null after each getter is the missing setter: assigning to one of these attributes from
// Python raises AttributeError.
PyGetSetDef reader_getset[] = {
    {"closed", reader_closed, nullptr, "Whether this reader has been explicitly closed or exhausted.", nullptr},
    {"termination_reason", reader_termination_reason, nullptr,
     "Terminal state after exhaustion, a limit, cancellation, timeout, error, or close.", nullptr},
    {"limit_reached", reader_limit_reached, nullptr,
     "Whether iteration stopped because more rows existed beyond max_rows.", nullptr},
    {"rows_read", reader_rows_read, nullptr, "Number of rows returned to the caller.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Used in the docstrings of both StreamReader and open_stream. Nothing ties it to kReaderSig, so a
// change to the names or their order there has to be repeated here.
#define READER_SIGNATURE                                                                                           \
    "(path, sheet=None, include_row_numbers=False, max_rows=None, max_row_bytes=None, max_columns=None, "          \
    "timeout_ms=None, cancellation=None)"

PyType_Slot reader_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(reader_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(reader_dealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(reader_iter)},
    {Py_tp_iternext, reinterpret_cast<void*>(reader_next)},
    {Py_tp_methods, reader_methods},
    {Py_tp_getset, reader_getset},
    {Py_tp_doc, const_cast<char*>("StreamReader" READER_SIGNATURE
                                  "\n--\n\nThe rows of one worksheet, read by a background worker one at a time.")},
    {0, nullptr},
};

// The 0 is the item size, as instances have no variable part. The type does not take part in
// cyclic garbage collection, which fits a struct that holds no Python references.
// Py_TPFLAGS_IMMUTABLETYPE stops Python code from setting attributes on the class.
PyType_Spec reader_spec = {"korvane.StreamReader", sizeof(PyStreamReader), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, reader_slots};

PyObject* open_stream(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return make_reader(kOpenStreamSig, args, nargs, kwnames);
}

// ---- StreamWriter ----------------------------------------------------------------------------

struct PyStreamWriter {
    // Follows the same rule as the reader: zero-filled by tp_alloc, filled by wrap_writer, deleted
    // by writer_dealloc.
    PyObject_HEAD
    stream::StreamWriterCore* core;
    stream::PendingRow* row;  // the row being admitted, reused between calls
    std::string* path;        // the destination, for the OSError of a failed write
    NativeLock* lock;
};

PyStreamWriter* as_writer(PyObject* o) { return reinterpret_cast<PyStreamWriter*>(o); }

// The last part of both ways to create a writer, run with the interpreter lock held again. It
// takes the core by value, so the core is destroyed here on each path that does not hand it to a
// Python object.
PyObject* wrap_writer(std::expected<std::unique_ptr<stream::StreamWriterCore>, StreamFailure> core,
                      const std::string& path) {
    if (!core) return raise_failure(core.error(), path);
    // Allocated before the Python object for the same reason as in make_reader: what can throw
    // comes first.
    auto row = std::make_unique<stream::PendingRow>();
    auto kept = std::make_unique<std::string>(path);
    auto lock = std::make_unique<NativeLock>();
    PyRef self = PyRef::steal(g_writer_type->tp_alloc(g_writer_type, 0));
    if (!self) return nullptr;  // the core's destructor removes its temporary file
    // Nothing below can fail, so the object always ends up with all four parts.
    as_writer(self.get())->lock = lock.release();
    as_writer(self.get())->core = core->release();
    as_writer(self.get())->row = row.release();
    as_writer(self.get())->path = kept.release();
    return self.release();
}

const Signature kWriterSig{"StreamWriter", {"path", "max_pending_bytes", "max_rows", "max_columns"}, 4, 1};
const Signature kCreateStreamSig{"create_stream", kWriterSig.names, 4, 1};
// Has five names, but path is the only one that may be given by position, matching the star in the
// docstring. The limits have to be passed by name.
const Signature kBoundedSig{"create_stream_bounded",
                            {"path", "max_row_bytes", "max_work_bytes", "max_rows", "max_columns"}, 1, 1};

// Serves the StreamWriter constructor and create_stream, where each limit may be absent.
// create_stream_bounded has its own body because its limits always have a value.
PyObject* make_writer(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* a[4];
        if (!bind_args(sig, args, nargs, kwnames, a)) return nullptr;
        std::string path;
        // An empty optional reaches the core as no limit given; what applies then is decided
        // there.
        std::optional<uint64_t> pending, rows, columns;
        if (!arg_path(a[0], "path", path)) return nullptr;
        if (!arg_opt_limit(a[1], "max_pending_bytes", pending) || !arg_opt_limit(a[2], "max_rows", rows) ||
            !arg_opt_limit(a[3], "max_columns", columns))
            return nullptr;
        return wrap_writer(without_gil([&] { return stream::StreamWriterCore::create(path, pending, rows, columns); }),
                           path);
    });
}

// Ignores the type argument for the same reason as reader_new: the type cannot be subclassed.
PyObject* writer_new(PyTypeObject*, PyObject* args, PyObject* kwds) {
    return with_fastcall(args, kwds, [](PyObject* const* a, Py_ssize_t n, PyObject* k) {
        return make_writer(kWriterSig, a, n, k);
    });
}

PyObject* create_stream(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return make_writer(kCreateStreamSig, args, nargs, kwnames);
}

PyObject* create_stream_bounded(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* a[5];
        if (!bind_args(kBoundedSig, args, nargs, kwnames, a)) return nullptr;
        std::string path;
        // These are the defaults: 16 MiB for one row, 1 GiB for all rows together, and 1048576
        // rows by 16384 columns, the size of an .xlsx worksheet. The docstring of
        // create_stream_bounded repeats the numbers and has to change with them.
        uint64_t row_bytes = 16'777'216, work_bytes = 1'073'741'824, rows = 1'048'576, columns = 16'384;
        if (!arg_path(a[0], "path", path)) return nullptr;
        if (!arg_limit(a[1], "max_row_bytes", row_bytes) || !arg_limit(a[2], "max_work_bytes", work_bytes) ||
            !arg_limit(a[3], "max_rows", rows) || !arg_limit(a[4], "max_columns", columns))
            return nullptr;
        return wrap_writer(without_gil(
            [&] { return stream::StreamWriterCore::create_bounded(path, row_bytes, work_bytes, rows, columns); }),
                           path);
    });
}

// Frees the parts in the same order as reader_dealloc, with the type's reference given back last.
void writer_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    // An open writer is aborted by its core: nothing is published, the temporary file goes.
    delete as_writer(self)->core;
    delete as_writer(self)->row;
    delete as_writer(self)->path;
    delete as_writer(self)->lock;
    tp->tp_free(self);
    Py_DECREF(tp);
}

// Admits the items one at a time: each is estimated before it is converted and checked
// against the limits, so an oversized text is refused before it is copied. Any failure before
// the row is written leaves the writer as it was.
PyObject* append_values(PyStreamWriter* w, PyObject* values) {
    // Held from begin_row to the written row, so the items of two threads cannot mix in the shared
    // row buffer.
    NativeLock::Held held(*w->lock);
    stream::StreamWriterCore& core = *w->core;
    // Asked before values is iterated, so a refused row takes nothing out of a generator.
    if (auto f = core.begin_row()) return raise_failure(*f, *w->path);
    PyRef it = PyRef::steal(PyObject_GetIter(values));
    if (!it) return nullptr;
    stream::PendingRow& row = *w->row;
    // An earlier append that failed halfway returned without emptying the buffer, so its items are
    // dropped here.
    row.clear();
    // PyIter_Next returns null both at the end and on an error; the check after the loop tells the
    // two apart.
    while (PyObject* raw = PyIter_Next(it.get())) {
        PyRef item = PyRef::steal(raw);
        bool is_text = PyUnicode_Check(item.get());
        Py_ssize_t len = 0;
        // The length is counted in UTF-8 bytes, not characters: "é" counts as 2. A text that has
        // no UTF-8 form, such as one with a lone surrogate, fails here with Python's exception.
        // For anything that is not text len stays 0.
        if (is_text && !PyUnicode_AsUTF8AndSize(item.get(), &len)) return nullptr;
        if (auto f = core.admission().check_item(row, stream::estimated_item_bytes(is_text, uint64_t(len))))
            return raise_failure(*f);
        types::Variant v;
        // Filled by py_to_variant when the item is a date or time, because the variant alone does
        // not carry the cell format to write.
        DateShown shown = DateShown::None;
        if (!py_to_variant(item.get(), v, &shown)) return nullptr;
        if (auto f = core.admission().accept(row, std::move(v))) return raise_failure(*f);
        // Sets the style of the item just accepted, so it has to follow accept.
        row.style_last(stream_style(shown));
    }
    // The iterator itself may have raised, for example inside a generator. The row is then given
    // up before anything is written.
    if (PyErr_Occurred()) return nullptr;
    // By now the row holds only C++ values, so it can be written without the interpreter lock.
    // This step can fail on the file, so the path goes along for the OSError.
    if (auto f = without_gil([&] { return core.write_row(row); })) return raise_failure(*f, *w->path);
    row.clear();
    Py_RETURN_NONE;
}

const Signature kAppend{"append", {"values"}, 1, 1};

PyObject* writer_append(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* a[1];
        if (!bind_args(kAppend, args, nargs, kwnames, a)) return nullptr;
        return append_values(as_writer(self), a[0]);
    });
}

// Finishing the package (compression, sync, publish) and discarding it run without the
// interpreter lock.
std::optional<StreamFailure> close_writer(PyStreamWriter* w) {
    // The failure is returned and not raised, because raising needs the interpreter lock, which
    // without_gil has given up at that point. The callers raise it after both locks are settled.
    NativeLock::Held held(*w->lock);
    return without_gil([&] { return w->core->close(); });
}

// Has no failure to report, so leaving a block by an exception cannot replace that exception with
// one about the discarded file.
void abort_writer(PyStreamWriter* w) {
    NativeLock::Held held(*w->lock);
    without_gil([&] { w->core->abort(); });
}

PyObject* writer_close(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        // The object's lock is already released here. Reading path without it is fine, as path is
        // set once in wrap_writer and does not change until the object is freed.
        if (auto f = close_writer(as_writer(self))) return raise_failure(*f, *as_writer(self)->path);
        Py_RETURN_NONE;
    });
}

PyObject* writer_abort(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        abort_writer(as_writer(self));
        Py_RETURN_NONE;
    });
}

PyObject* writer_enter(PyObject* self, PyObject*) { return Py_NewRef(self); }

const Signature kWriterExit{"__exit__", {"ty", "_value", "_tb"}, 3, 3};

// A block that ended normally publishes; one left by an exception discards the output.
PyObject* writer_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* a[3];
        if (!bind_args(kWriterExit, args, nargs, kwnames, a)) return nullptr;
        // The first argument is the exception type, which Python passes as None when the block
        // ended normally.
        if (a[0] == Py_None) {
            // A failure to publish is raised from __exit__, so the with statement itself reports
            // that no finished file was produced.
            if (auto f = close_writer(as_writer(self))) return raise_failure(*f, *as_writer(self)->path);
        } else {
            abort_writer(as_writer(self));
        }
        // False lets the exception that ended the block go on to the caller after the output was
        // discarded.
        Py_RETURN_FALSE;
    });
}

// The writer's counterpart of reader_state, with the same wait for a step in progress.
template <class F>
PyObject* writer_state(PyObject* self, F&& f) {
    return core_state<PyStreamWriter>(self, std::forward<F>(f));
}

PyObject* writer_closed(PyObject* self, void*) {
    return writer_state(self, [](auto& core) { return PyBool_FromLong(core.closed()); });
}
PyObject* writer_row_count(PyObject* self, void*) {
    return writer_state(self, [](auto& core) { return PyLong_FromUnsignedLongLong(core.row_count()); });
}
PyObject* writer_pending_bytes(PyObject* self, void*) {
    return writer_state(self, [](auto& core) { return PyLong_FromUnsignedLongLong(core.pending_bytes()); });
}
// Stands behind two attributes, max_pending_bytes and max_work_bytes, which therefore always show
// the same number.
PyObject* writer_max_pending_bytes(PyObject* self, void*) {
    return writer_state(self, [](auto& core) { return PyLong_FromUnsignedLongLong(core.limits().max_pending_bytes); });
}
// None when the core has no limit per row, as opt_to_py keeps a missing limit apart from zero.
PyObject* writer_max_row_bytes(PyObject* self, void*) {
    return writer_state(self, [](auto& core) { return opt_to_py(core.limits().max_row_bytes); });
}
PyObject* writer_max_rows(PyObject* self, void*) {
    return writer_state(self, [](auto& core) { return opt_to_py(core.limits().max_rows); });
}
PyObject* writer_max_columns(PyObject* self, void*) {
    return writer_state(self, [](auto& core) { return opt_to_py(core.limits().max_columns); });
}

PyMethodDef writer_methods[] = {
    FAST("append", writer_append, "append($self, values)\n--\n\nAppend one row of values."),
    {"close", writer_close, METH_NOARGS,
     PyDoc_STR("close($self)\n--\n\nFinish the package and publish it over the destination.")},
    {"abort", writer_abort, METH_NOARGS,
     PyDoc_STR("abort($self)\n--\n\nDiscard temporary output without publishing; safe after close or failure.")},
    {"__enter__", writer_enter, METH_NOARGS, PyDoc_STR("__enter__($self)\n--\n\n")},
    FAST("__exit__", writer_exit, "__exit__($self, ty, _value, _tb)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef writer_getset[] = {
    {"closed", writer_closed, nullptr, "Whether this writer has finalized its ZIP and closed.", nullptr},
    {"row_count", writer_row_count, nullptr, "Number of rows successfully appended to the temporary ZIP.", nullptr},
    {"pending_bytes", writer_pending_bytes, nullptr,
     "Cumulative accepted-value estimate, reset on close; not retained memory.", nullptr},
    {"max_pending_bytes", writer_max_pending_bytes, nullptr,
     "Maximum cumulative accepted-value estimate (including per-cell overhead).", nullptr},
    {"max_row_bytes", writer_max_row_bytes, nullptr,
     "Separate per-row estimate in bounded mode; None in legacy mode.", nullptr},
    {"max_work_bytes", writer_max_pending_bytes, nullptr, "Total admitted work, including already-written rows.",
     nullptr},
    {"max_rows", writer_max_rows, nullptr, "Maximum number of rows accepted by this writer.", nullptr},
    {"max_columns", writer_max_columns, nullptr, "Maximum number of columns accepted in each row.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Belongs to StreamWriter and create_stream, and has to be kept in step with kWriterSig by hand.
#define WRITER_SIGNATURE "(path, max_pending_bytes=None, max_rows=None, max_columns=None)"

// Has no iterator slots, unlike the reader: a writer is only appended to.
PyType_Slot writer_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(writer_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(writer_dealloc)},
    {Py_tp_methods, writer_methods},
    {Py_tp_getset, writer_getset},
    {Py_tp_doc, const_cast<char*>("StreamWriter" WRITER_SIGNATURE
                                  "\n--\n\nAn append-only one-sheet .xlsx writer published atomically at close.")},
    {0, nullptr},
};

PyType_Spec writer_spec = {"korvane.StreamWriter", sizeof(PyStreamWriter), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, writer_slots};

}  // namespace

// The three definitions stand outside the unnamed namespace because the module's table takes their
// addresses from another source file. They must have static lifetime, since a function object
// keeps pointing to its PyMethodDef.
PyMethodDef open_stream_def = FAST("open_stream", open_stream, "open_stream" READER_SIGNATURE "\n--\n\n");
PyMethodDef create_stream_def = FAST("create_stream", create_stream, "create_stream" WRITER_SIGNATURE "\n--\n\n");
// Spells out its own signature, because its limits are keyword-only and have numbers as defaults.
PyMethodDef create_stream_bounded_def =
    FAST("create_stream_bounded", create_stream_bounded,
         "create_stream_bounded(path, *, max_row_bytes=16777216, max_work_bytes=1073741824, max_rows=1048576, "
         "max_columns=16384)\n--\n\n"
         "Append-only output with separate per-row and cumulative work admission limits.");

// Both getters return a borrowed pointer, which is null until init_stream_types has succeeded.
PyTypeObject* stream_reader_type() { return g_reader_type; }
PyTypeObject* stream_writer_type() { return g_writer_type; }

// Called by module_exec before the table is read. The checks for null make a repeated call
// harmless: types that exist are kept, and after a failure between the two the next call goes on
// with the missing one. False means that Python's error is pending.
bool init_stream_types() {
    if (!g_reader_type) {
        g_reader_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&reader_spec));
        if (!g_reader_type) return false;
    }
    if (!g_writer_type) {
        g_writer_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&writer_spec));
        if (!g_writer_type) return false;
    }
    return true;
}

}  // namespace korvane::python
