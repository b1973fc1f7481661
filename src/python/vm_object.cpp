// The Vm class: its construction, the borrow every method takes, the helpers the method
// families share and the type with its method table. Every method borrows the object (shared
// when it only reads, exclusive otherwise) before its arguments are converted, then calls one
// operation of the interpreter or its workbook model; the methods live in one file per family
// (python/vm_methods.hpp lists them).
#include "python/vm_object.hpp"
#include "python/vm_binding.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/debug_text.hpp"
#include "base/unicode.hpp"
#include "parser/module_parser.hpp"
#include "python/args.hpp"
#include "python/cell_values.hpp"
#include "python/convert.hpp"
#include "python/failures.hpp"
#include "python/gil.hpp"
#include "python/vm_features.hpp"
#include "python/vm_methods.hpp"
#include "python/vm_styles.hpp"
#include "types/a1.hpp"

namespace korvane::python {

using types::Variant;

namespace {

// The one type object of the class, filled by init_vm_type and null until then. new_vm_object
// allocates through it without a test, so the type must exist before the first Vm is made.
PyTypeObject* g_vm_type = nullptr;

// The thread whose calls hold a Vm. Long calls run without the interpreter lock, so another
// thread may call while one is in progress: it waits here until the object is free, and calls
// of one object from several threads are served one thread at a time. The borrow count and
// the owner change only under the mutex.
struct VmLock {
    // Guards borrow and owner for the length of one check or change, not for the length of a call.
    // What marks a Vm as in use between the constructor and the destructor of a Borrow is the
    // count, so a nested call of the same thread can lock the mutex again.
    std::mutex mutex;
    std::condition_variable freed;
    // The identifier PyThread_get_thread_ident gave for the holding thread, 0 while the object is
    // free. It has a meaning just while borrow is not 0, which is why the constructor tests borrow
    // first.
    unsigned long owner = 0;
};

// The memory comes from the type's tp_alloc, which zeroes it and runs no C++ constructors. So the
// struct holds plain pointers and a count, and the state and the lock, which need construction,
// are made with new and deleted in vm_dealloc.
struct PyVm {
    PyObject_HEAD
    VmState* st;
    Py_ssize_t borrow;  // -1 exclusive, 0 free, n > 0 shared n times (all by the owner's thread)
    VmLock* lock;
};

PyVm* as_vm(PyObject* o) { return reinterpret_cast<PyVm*>(o); }

}  // namespace

// Takes the object for one call, or sets an exception and returns without setting ok_. A free
// object is taken at once. One held by another thread is waited for, even when both calls just
// read. One held by this thread is shared again or refused, since a thread that waited for itself
// would wait for good. Callers test the Borrow and return null when it failed, as the exception is
// already there.
Borrow::Borrow(PyObject* self, bool exclusive) : o_(self), exclusive_(exclusive) {
    PyVm* v = as_vm(o_);
    VmLock& lock = *v->lock;
    const unsigned long me = PyThread_get_thread_ident();
    std::unique_lock held(lock.mutex);
    if (v->borrow != 0 && lock.owner != me) {
        // Another thread's call holds the object: wait for it without the interpreter lock.
        held.unlock();
        // The holder may need the interpreter lock to finish its call, so sleeping here with it
        // would block both threads for good. The mutex had to be released as well, because the
        // lambda locks it again and a std::mutex cannot be locked twice by one thread.
        without_gil([&] {
            std::unique_lock waiting(lock.mutex);
            // The predicate runs with the mutex held, and the wait returns with it held, so count
            // and owner are set before another waiter can see 0. A thread that wakes and finds the
            // object taken again goes back to sleep.
            lock.freed.wait(waiting, [&] { return v->borrow == 0; });
            v->borrow = exclusive_ ? -1 : 1;
            lock.owner = me;
        });
        ok_ = true;
        return;
    }
    // A call made while this thread's own call holds the object (Python code run inside it).
    if (exclusive_) {
        // An exclusive call needs the count at 0, so it is refused inside a read as well as inside
        // a write. When a read holds the object once and Python code it runs calls an exclusive
        // method, borrow is 1 and RuntimeError follows; the read can count on the state it is
        // going through.
        if (v->borrow != 0) {
            note_borrow_refusal();
            PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
            return;
        }
        v->borrow = -1;
    } else {
        // A read inside a read is allowed: the count goes from 1 to 2, and back to 1 when the
        // inner Borrow ends. Inside an exclusive call the count is -1 and the read is refused,
        // since the state may be half changed.
        if (v->borrow < 0) {
            note_borrow_refusal();
            PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
            return;
        }
        ++v->borrow;
    }
    lock.owner = me;
    ok_ = true;
}

Borrow::~Borrow() {
    // A refused Borrow owns no part of the count; lowering it here would release the hold of the
    // outer call.
    if (!ok_) return;
    PyVm* v = as_vm(o_);
    VmLock& lock = *v->lock;
    std::lock_guard held(lock.mutex);
    if (exclusive_) v->borrow = 0;
    else --v->borrow;
    if (v->borrow == 0) {
        lock.owner = 0;
        // Wakes all waiters; the first to get the mutex takes the object, and the others find the
        // count non-zero and sleep on. When a nested read ends, the count is still above 0 and
        // nobody is woken.
        lock.freed.notify_all();
    }
}

PyObject* value_error(std::string_view m) { return raise(PyExc_ValueError, m); }
PyObject* runtime_error(std::string_view m) { return raise(PyExc_RuntimeError, m); }

// Turns an optional sheet argument into the key that the model's functions expect. Which sheet an
// absent name stands for is decided in resolve_sheet_key. On failure ValueError is set, false is
// returned and key keeps its old value.
bool resolve_sheet(VmState& st, const std::optional<std::string>& sheet, std::string& key) {
    auto r = st.vm->wb.resolve_sheet_key(sheet);
    if (!r) {
        value_error(r.error());
        return false;
    }
    key = std::move(*r);
    return true;
}

// A null pointer is a parameter the call left out; it clears out, so a value from earlier use
// cannot remain. Anything else is converted by arg_opt_str, whose failure is passed on as false.
bool opt_sheet_arg(PyObject* o, std::optional<std::string>& out) {
    if (!o) return out.reset(), true;
    return arg_opt_str(o, "sheet", out);
}

// ---- Range addresses -----------------------------------------------------------------------

// One corner of an address, with its "$" signs removed: column letters, an optional "+", the row digits,
// surrounded by white space or not. The A1 reader takes any characters before the digits as the column,
// so without this "Sheet1!A1" or "A 1" would name some far column instead of failing. Returns the
// corner without its "+", or nothing when it is not a cell.
static std::optional<std::string> a1_corner(std::string_view corner) {
    // Three steps must use up the whole trimmed text: letters, one optional plus sign, digits. "
    // B+12 " gives "B12". "Sheet1!A1" reads "Sheet" and "1", then stops at the exclamation mark
    // with characters left over and fails.
    std::string_view t = unicode::trim(corner);
    size_t i = 0;
    while (i < t.size() && ((t[i] >= 'A' && t[i] <= 'Z') || (t[i] >= 'a' && t[i] <= 'z'))) ++i;
    if (i == 0) return std::nullopt;
    std::string out(t.substr(0, i));
    if (i < t.size() && t[i] == '+') ++i;
    // Remembers where the digits start, so that an empty run can be told from a real one: in "A"
    // and in "A 1" the index does not move on, and the corner is refused. Whole-column addresses
    // such as "A:C" are therefore not accepted, and whole-row ones such as "1:5" fail above for
    // want of a letter.
    size_t digits = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == digits || i != t.size()) return std::nullopt;
    out += t.substr(digits);
    return out;
}

// Returns the error text, or nothing when the address is good, so an empty answer means success.
// out is written in that case only, as first row, first column, last row, last column, counted
// from 1: "$B$2:C5" gives 2, 2, 5, 3. The size of a sheet is not tested here; check_sheet_bounds
// does that.
std::optional<std::string> validate_range_addr(std::string_view addr, Rect4& out) {
    // Quoted before the dollar signs go, so that the messages show what the caller wrote.
    std::string q = debug_quoted(addr);
    if (addr.find(',') != std::string_view::npos) return "multi-area address not supported: " + q;
    std::string text;
    for (char ch : addr)
        if (ch != '$') text += ch;
    std::string_view tv = text;
    // The first colon splits the corners. A second one stays in the right-hand part and makes it
    // fail: in "A1:B2:C3" that part is "B2:C3", which has characters after its digits.
    size_t colon = tv.find(':');
    auto first = a1_corner(tv.substr(0, colon));
    // A single cell is its own second corner: "D4" becomes "D4:D4", a range of one cell. A colon
    // with nothing after it leaves an empty corner, which is refused rather than filled in.
    auto second = colon == std::string_view::npos ? first : a1_corner(tv.substr(colon + 1));
    if (!first || !second) return "invalid range address: " + q;
    // The text is put together again from the cleaned corners, because the reader is laxer than
    // a1_corner; its part is to turn letters and digits into numbers.
    auto p = types::parse_range_addr(*first + ":" + *second);
    if (!p) return "invalid range address: " + q;
    // "A0" passes a1_corner, which looks at the kind of the characters and not at their value, so
    // a row of 0 is caught here at the latest.
    if (p->first.row == 0 || p->first.col == 0 || p->second.row == 0 || p->second.col == 0)
        return "invalid range address (row/column must be >= 1): " + q;
    // One dimension out of order is enough: "A3:B1" has its columns in order but goes from row 3
    // to row 1. The corners are not swapped for the caller. Code that gets a rectangle from here
    // can rely on its second corner not lying above or left of the first.
    if (p->second.row < p->first.row || p->second.col < p->first.col) return "reversed range address: " + q;
    out = {p->first.row, p->first.col, p->second.row, p->second.col};
    return std::nullopt;
}

// The conversion to text comes first, then the check of the address, whose message becomes a
// ValueError. A good address may still lie past the edge of the sheet, so callers that need the
// limits call check_sheet_bounds afterwards.
bool addr_arg(PyObject* o, Rect4& out) {
    std::string addr;
    if (!arg_str(o, "addr", addr)) return false;
    if (auto e = validate_range_addr(addr, out)) {
        value_error(*e);
        return false;
    }
    return true;
}

// Looks at the last corner alone, which is enough for a rectangle from validate_range_addr,
// because its first corner cannot lie beyond the last. XFD1048576 is the last cell accepted; XFE1
// is in column 16385 and fails.
bool check_sheet_bounds(const Rect4& r) {
    if (r.r2 > types::kMaxRows || r.c2 > types::kMaxCols) {
        value_error("range exceeds sheet bounds (max row 1048576, max col 16384), got row " + std::to_string(r.r2) +
                    ", col " + std::to_string(r.c2));
        return false;
    }
    return true;
}

std::string two_corner(uint32_t r1, uint32_t c1, uint32_t r2, uint32_t c2) {
    return types::cell_name(r1, c1) + ":" + types::cell_name(r2, c2);
}

std::string timeout_zero() { return "timeout_ms must be greater than zero"; }

// ---- Run helpers ---------------------------------------------------------------------------

DeadlineScope::DeadlineScope(vm::Vm& v, std::optional<uint64_t> ms, const std::atomic<bool>* interrupt) : vm(v) {
    // The time limit starts here, so in run_on_state the parsing done before does not count
    // against it. The clock is steady, so a change of the system time does not move the deadline.
    vm.counters.deadline = deadline_after(ms);
    // A bare pointer to a flag of the caller, which must outlive this scope.
    vm.counters.interrupt = interrupt;
}
// Clears both fields instead of restoring earlier values, so a scope opened inside another on the
// same Vm would leave the outer run without its limit: one run opens one scope. Without this step
// the deadline of a finished run and a pointer to a flag that is gone would stay in the counters
// for the next use.
DeadlineScope::~DeadlineScope() {
    vm.counters.deadline.reset();
    vm.counters.interrupt = nullptr;
}

// No value in gives no value out, which stands for no time limit and not for a limit of 0.
std::optional<std::chrono::steady_clock::time_point> deadline_after(std::optional<uint64_t> ms) {
    if (!ms) return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(*ms);
}

// The call's value replaces the object's and is not combined with it: with a default of 1000, a
// call with 5000 may take 5000 ms and a call with 200 is limited to 200. When the call gives none,
// the default holds; when neither is set, there is no limit.
std::optional<uint64_t> effective_timeout(const VmState& st, std::optional<uint64_t> call) {
    return call ? call : st.default_timeout_ms;
}

// Gathers what can end a long call such as the recalculation: the attached cancellation handle,
// the deadline and the Ctrl-C flag. The deadline counts from this call, so it belongs right before
// the work. The signal gets plain pointers to the handle and the flag, so the state and the watch
// must outlive it.
StopSignal call_stop_signal(const VmState& st, const InterruptWatch& watch, std::optional<uint64_t> call_timeout,
                            std::string_view canceled, std::string_view timeout) {
    return StopSignal(st.vm->counters.cancellation.get(), deadline_after(effective_timeout(st, call_timeout)), watch.flag(),
                      canceled, timeout);
}

// Parses without looking at the cache; run_on_state decides when that is needed. On a syntax error
// it records the class "parse_error", raises the exception and returns null, so that the caller
// has nothing more to do than return null itself.
std::shared_ptr<const parser::ast::Program> parse_fresh(VmState& st, const std::string& code) {
    auto p = parser::parse(code);
    if (!p) {
        st.last_class = "parse_error";
        raise_syntax_error(p.error(), code);
        return nullptr;
    }
    // Shared and const, so that the cache and a run can hold the same tree without a copy, and
    // neither can alter it for the other.
    return std::make_shared<const parser::ast::Program>(std::move(*p));
}

// ---- Cell dictionaries ---------------------------------------------------------------------

PyObject* coord_key(uint32_t r, uint32_t c) { return Py_BuildValue("(II)", r, c); }

PyObject* str_list(const std::vector<std::string>& v) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(v.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < v.size(); ++i) {
        PyObject* s = new_str(v[i]);
        // The slots not yet filled are null, which the destruction of a list allows for, so
        // leaving halfway frees the list together with the strings stored so far.
        if (!s) return nullptr;
        // PyList_SET_ITEM takes over the reference, so s must not be released here. It does not
        // release what the slot held before, which is right for a fresh list.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);
    }
    return list.release();
}

// These texts are part of the Python interface: the help text of sheet_state names the same three.
// A state other than the two hidden ones reads as visible.
const char* state_text(model::SheetState s) {
    switch (s) {
        case model::SheetState::Hidden: return "hidden";
        case model::SheetState::VeryHidden: return "veryHidden";
        default: return "visible";
    }
}

// v is null when the value could not be made; the exception is then already set, and false passes
// the failure on. So a caller can nest the conversion in the call, as the loops over defined names
// and variables do. The dictionary takes a reference of its own, and v drops this one on return.
bool set_item(PyObject* d, const char* k, PyRef v) { return v && PyDict_SetItemString(d, k, v.get()) == 0; }
// The key is made by new_str, not handed over as a C string, which would end at its first zero
// byte.
bool set_item(PyObject* d, const std::string& k, PyRef v) {
    PyRef key = PyRef::steal(new_str(k));
    return key && v && PyDict_SetItem(d, key.get(), v.get()) == 0;
}

// The name is turned into the model's key once, and the same key serves the value reader and the
// cell lookup, so the two cannot mean different sheets.
PyObject* cell_dict(const model::Workbook& wb, std::string_view name) {
    const std::string key = model::Workbook::sheet_key(name);
    return SheetValues(wb, key).cell_dict(wb.get_sheet_cells(key));
}

// The path of a run: parse the code or reuse the cached program, run the macro under a time limit
// without the interpreter lock, then turn the outcome into None or an exception. The caller must
// hold the object exclusively, because the cache, last_class and the model can all change here.
PyObject* run_on_state(VmState& st, const std::string& code, const std::string& macro,
                       std::optional<uint64_t> timeout_ms, bool with_events) {
    // Cleared first, so that a run which ends before reaching a line that sets a class does not
    // show the class of the run before it.
    st.last_class.reset();
    // The cache holds one program, and the whole source text is its key: running several macros of
    // the same text in a row parses it once, and changing a single character parses again. When
    // the new text does not parse, the earlier program stays in the cache.
    if (!st.cache || st.cache->source != code) {
        auto prog = parse_fresh(st, code);
        if (!prog) return nullptr;
        st.cache = ProgramCache{code, std::move(prog)};
    }
    // A reference of its own keeps the tree alive for the whole run, whatever happens to the cache
    // meanwhile.
    auto program = st.cache->program;
    Status r;
    // Made before the inner block and asked after it, so the flag exists for as long as the
    // counters point at it.
    InterruptWatch watch;
    {
        // The block ends this scope before the outcome is handled, so the deadline and the
        // interrupt pointer are gone from the counters when the exceptions are built.
        DeadlineScope d(*st.vm, effective_timeout(st, timeout_ms), watch.flag());
        vm::Vm& v = *st.vm;
        // Other Python threads go on during the run, and one that calls this same Vm sleeps in its
        // Borrow until the call ends. Code reached from here must take the interpreter lock back
        // before it touches a Python object.
        r = without_gil([&] { return with_events ? v.run_sub_with_events(*program, macro) : v.run_sub(*program, macro); });
    }
    // Recorded before the Ctrl-C check below, so that a run stopped by Ctrl-C gets its class as
    // well.
    if (!r) st.last_class = record_error_termination(*st.vm, r.error());
    // Ctrl-C ends the run with KeyboardInterrupt (the run's failure says it was canceled).
    if (watch.raised()) return nullptr;
    // Comes after the Ctrl-C check because an exception raised here would take the place of
    // KeyboardInterrupt.
    if (!r) return exception_for_error(r.error());
    st.last_class = "success";
    Py_RETURN_NONE;
}

// For code that already holds a Borrow: neither the type of o nor the hold is checked, and the
// reference is good for as long as the object lives.
VmState& vm_state(PyObject* o) { return *as_vm(o)->st; }
PyTypeObject* vm_type() { return g_vm_type; }

// Wraps a finished state in a Python object, which owns it from then on. When the allocation
// fails, st still owns the state and frees it on return, and the exception set by tp_alloc is
// passed on.
PyObject* new_vm_object(std::unique_ptr<VmState> st) {
    PyRef o = PyRef::steal(g_vm_type->tp_alloc(g_vm_type, 0));
    if (!o) return nullptr;
    // The lock is made while st still owns the state, so nothing is lost if new throws: o then
    // releases the object, whose pointers are still null from the zeroing allocation, and
    // vm_dealloc may delete null pointers.
    as_vm(o.get())->lock = new VmLock();
    as_vm(o.get())->st = st.release();
    as_vm(o.get())->borrow = 0;
    return o.release();
}

namespace {

// ---- Construction --------------------------------------------------------------------------

PyObject* vm_new(PyTypeObject*, PyObject* args, PyObject* kwds) {
    // The arguments are checked in full before a state is built, so a bad call leaves nothing to
    // undo. The type parameter can be ignored, since the class cannot be derived from and
    // new_vm_object uses g_vm_type.
    return guarded([&]() -> PyObject* {
        static const char* kw[] = {"on_msgbox", "timeout_ms", nullptr};
        PyObject* on_msgbox = nullptr;
        PyObject* timeout = nullptr;
        // Both arguments are optional and may be given by position or by name; one that is left
        // out keeps its null pointer, and its check below is skipped. The text after the colon is
        // the function name for the error messages. The cast fits the table of literals to the
        // parameter type of the C API.
        if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OO:Vm", const_cast<char**>(kw), &on_msgbox, &timeout))
            return nullptr;
        bool msgbox_error = false;
        std::optional<uint64_t> t;
        if (on_msgbox && !arg_on_msgbox(on_msgbox, msgbox_error)) return nullptr;
        if (timeout && !arg_opt_u64(timeout, "timeout_ms", t)) return nullptr;
        // A limit of 0 is refused and not read as no limit; that is expressed by leaving the value
        // out.
        if (t && *t == 0) return value_error(timeout_zero());
        auto st = std::make_unique<VmState>();
        st->vm->modes.msgbox_error = msgbox_error;
        st->default_timeout_ms = t;
        return new_vm_object(std::move(st));
    });
}

// Whoever calls a method keeps a reference to self for the length of the call, a call that is
// still waiting included. So when the last reference goes, no Borrow is open and no thread sleeps
// on the lock that is deleted here.
void vm_dealloc(PyObject* self) {
    // Read before tp_free, because the type pointer lies in the memory that is given back there.
    PyTypeObject* tp = Py_TYPE(self);
    delete as_vm(self)->st;
    delete as_vm(self)->lock;
    tp->tp_free(self);
    // An instance of a type made at run time holds a reference to that type, taken by tp_alloc. It
    // is given back last, after the type's tp_free has been used.
    Py_DECREF(tp);
}

// ---- Type ----------------------------------------------------------------------------------

#define FAST(name, fn, doc) {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)), METH_FASTCALL | METH_KEYWORDS, PyDoc_STR(doc)}

// FAST marks each function as taking an argument array and a tuple of keyword names; its cast by
// way of void (*)() fits a four-parameter function into the PyCFunction field. CPython reads the
// start of each text, up to the two dashes, as the signature for help() and inspect. It binds no
// arguments, so a name or default changed in a method's own Signature must be changed here too.
// The type keeps pointers into this array, so it has to be static, and the entry of nulls ends it.
PyMethodDef vm_methods[] = {
    FAST("run", m_run, "run($self, vba_code, macro_name, timeout_ms=None)\n--\n\n"
         "Parse and execute the VBA code, running the Sub named macro_name."),
    FAST("run_with_events", m_run_with_events, "run_with_events($self, vba_code, macro_name, timeout_ms=None)\n--\n\n"
         "Like run, but dispatch Workbook_Open first when the program has that handler (run itself stays free "
         "of events); fails before the main macro when the open handler fails."),
    FAST("run_event", m_run_event, "run_event($self, vba_code, event_name, timeout_ms=None)\n--\n\n"
         "Dispatch an explicitly requested zero-argument event procedure. Returns True when it ran, False when "
         "EnableEvents is off or re-entry is suppressed. Automatic event discovery and the Target binding of "
         "Worksheet_Change stay explicit (cell writes opt in with set_cell(..., trigger_events=True))."),
    FAST("run_worksheet_change", m_run_worksheet_change,
         "run_worksheet_change($self, vba_code, target_address, timeout_ms=None)\n--\n\n"
         "Dispatch Worksheet_Change(Target) with an explicit A1 target range on the active sheet; the handler "
         "declares one As Range parameter."),
    FAST("run_and_save", m_run_and_save, "run_and_save($self, vba_code, macro_name, output_path, timeout_ms=None)\n--\n\n"
         "Execute, recalculate and publish through the durable atomic save. The destination is untouched when "
         "execution or recalculation fails, and an existing destination stays intact when saving fails."),
    FAST("fork", m_fork, "fork($self)\n--\n\n"
         "Return an independent copy for isolated batch execution; changes to either do not affect the other."),
    FAST("set_budgets", m_set_budgets,
         "set_budgets($self, max_instructions=10000000, max_call_depth=256, max_string_bytes=16777216, "
         "max_array_elements=10000000, max_cells=5000000, max_memory_bytes=1073741824)\n--\n\n"
         "Configure deterministic value and execution budgets. An explicit None disables one budget; omitted "
         "values use the defaults, so changing one limit never disables the others. max_memory_bytes bounds "
         "what the run's texts, arrays, Dictionaries and Collections hold together."),
    FAST("enable_trace", m_enable_trace,
         "enable_trace($self, execution_id, source_hash, max_events=4096, max_bytes=262144)\n--\n\n"
         "Enable a bounded, redaction-safe trace. Records never include cell values or formulas; take_trace "
         "drains them after run returns, also after a failure."),
    FAST("take_trace", m_take_trace, "take_trace($self)\n--\n\nDrain the trace as a list of dictionaries."),
    FAST("save_workbook", m_save_workbook, "save_workbook($self, path)\n--\n\n"
         "Save all sheets to path (.xlsx, .xlsm or .ods). The save stops at the object's timeout_ms and at a "
         "cancellation of the attached handle, leaving the target as it was."),
    FAST("save_workbook_fast", m_save_workbook_fast, "save_workbook_fast($self, path)\n--\n\n"
         "Save without the final durability barrier: faster for disposable outputs, but a crash or power loss "
         "may leave the published file unwritten."),
    FAST("set_cancellation", m_set_cancellation, "set_cancellation($self, cancellation)\n--\n\n"
         "Attach a host-owned cooperative cancellation handle to execution, recalculation and saving; None clears "
         "it. Long calls release the interpreter lock, so another thread may cancel them while they run."),
    FAST("set_debug_assert_policy", m_set_debug_assert_policy, "set_debug_assert_policy($self, policy)\n--\n\n"
         "Select the policy for a failed Debug.Assert: \"ignore\" keeps batch compatibility, \"error\" returns "
         "a runtime failure."),
    FAST("cells", m_cells, "cells($self)\n--\n\nThe active sheet's non-empty cells as {(row, col): value}."),
    FAST("get_cell", m_get_cell, "get_cell($self, row, col)\n--\n\n"
         "The value of a cell of the active sheet; None when it is absent or empty."),
    FAST("set_cell", m_set_cell, "set_cell($self, row, col, value, trigger_events=False)\n--\n\n"
         "Write a value to a cell of the active sheet. With trigger_events, run the cached program's "
         "Worksheet_Change handler for the cell."),
    FAST("get_range", m_get_range, "get_range($self, addr, sheet=None)\n--\n\nThe values of an A1 range as row lists."),
    FAST("set_range", m_set_range, "set_range($self, addr, values, sheet=None)\n--\n\n"
         "Write row lists of values to an A1 range; nothing is written when the shape or a value is wrong."),
    FAST("get_range_formulas", m_get_range_formulas, "get_range_formulas($self, addr, sheet=None)\n--\n\n"
         "The formula texts of an A1 range as row lists; None for cells without a formula."),
    FAST("set_cell_formula", m_set_cell_formula, "set_cell_formula($self, row, col, formula)\n--\n\n"
         "Set and evaluate a formula in a cell of the active sheet."),
    FAST("set_cell_formula_batch", m_set_cell_formula_batch, "set_cell_formula_batch($self, formulas)\n--\n\n"
         "Set formulas from a dict {(row, col): formula} in its order; stops at the first failure."),
    FAST("iter_rows", m_iter_rows,
         "iter_rows($self, min_row=1, max_row=None, min_col=1, max_col=None, sheet=None)\n--\n\n"
         "The values of a rectangle as row lists; omitted bounds follow the used range."),
    FAST("iter_cols", m_iter_cols,
         "iter_cols($self, min_row=1, max_row=None, min_col=1, max_col=None, sheet=None)\n--\n\n"
         "The values of a rectangle as column lists; omitted bounds follow the used range."),
    FAST("max_row", m_max_row, "max_row($self, sheet=None)\n--\n\nThe last non-empty row, or None."),
    FAST("max_column", m_max_column, "max_column($self, sheet=None)\n--\n\nThe last non-empty column, or None."),
    FAST("calculate_dimension", m_calculate_dimension, "calculate_dimension($self, sheet=None)\n--\n\n"
         "The used range of the non-empty cells as a two-corner A1 text, or None."),
    FAST("append_row", m_append_row, "append_row($self, values, sheet=None)\n--\n\n"
         "Write values from column 1 in the row after the last non-empty row; returns that row."),
    FAST("cells_df", m_cells_df, "cells_df($self)\n--\n\nThe active sheet as a pandas DataFrame (1-based labels)."),
    FAST("get_sheet", m_get_sheet, "get_sheet($self, name)\n--\n\n"
         "A sheet's non-empty cells as {(row, col): value}; {} when no sheet has that name."),
    FAST("set_sheet", m_set_sheet, "set_sheet($self, name, index=None)\n--\n\n"
         "Make the named sheet active, creating it (at index, or at the end) when it does not exist."),
    FAST("sheet_names", m_sheet_names, "sheet_names($self)\n--\n\nThe sheet keys, sorted."),
    FAST("active_sheet", m_active_sheet, "active_sheet($self)\n--\n\nThe active sheet's key."),
    FAST("sheet_state", m_sheet_state, "sheet_state($self, name)\n--\n\n\"visible\", \"hidden\" or \"veryHidden\"."),
    FAST("sheet_id", m_sheet_id, "sheet_id($self, name)\n--\n\nThe sheetId the source file gave the sheet, or None."),
    FAST("sheet_name_for_id", m_sheet_name_for_id, "sheet_name_for_id($self, sheet_id)\n--\n\n"
         "The current key of the sheet with that sheetId."),
    FAST("copy_sheet", m_copy_sheet, "copy_sheet($self, source_name, new_name)\n--\n\n"
         "Copy a sheet to a new sheet at the end of the tab order."),
    FAST("move_sheet", m_move_sheet, "move_sheet($self, name, new_index)\n--\n\n"
         "Move a sheet to a 0-based tab position (clamped to the end)."),
    FAST("delete_sheet", m_delete_sheet, "delete_sheet($self, name)\n--\n\nDelete a sheet."),
    FAST("rename_sheet", m_rename_sheet, "rename_sheet($self, old_name, new_name)\n--\n\n"
         "Rename a sheet, rewriting formula references to it."),
    FAST("insert_rows", m_insert_rows, "insert_rows($self, idx, amount=1, sheet=None)\n--\n\nInsert blank rows before idx."),
    FAST("delete_rows", m_delete_rows, "delete_rows($self, idx, amount=1, sheet=None)\n--\n\nDelete rows from idx."),
    FAST("insert_cols", m_insert_cols, "insert_cols($self, idx, amount=1, sheet=None)\n--\n\nInsert blank columns before idx."),
    FAST("delete_cols", m_delete_cols, "delete_cols($self, idx, amount=1, sheet=None)\n--\n\nDelete columns from idx."),
    FAST("merge_cells", m_merge_cells, "merge_cells($self, addr, sheet=None)\n--\n\nMerge a range."),
    FAST("unmerge_cells", m_unmerge_cells, "unmerge_cells($self, addr, sheet=None)\n--\n\nRemove the merge of exactly that range."),
    FAST("merged_cells", m_merged_cells, "merged_cells($self, sheet=None)\n--\n\nThe merged ranges in stored order."),
    FAST("hidden_rows", m_hidden_rows, "hidden_rows($self, sheet=None)\n--\n\nThe hidden row numbers, ascending."),
    FAST("hidden_columns", m_hidden_columns, "hidden_columns($self, sheet=None)\n--\n\nThe hidden column numbers, ascending."),
    FAST("set_row_hidden", m_set_row_hidden, "set_row_hidden($self, row, hidden=True, sheet=None)\n--\n\nHide or show a row."),
    FAST("set_column_hidden", m_set_column_hidden, "set_column_hidden($self, col, hidden=True, sheet=None)\n--\n\n"
         "Hide or show a column."),
    FAST("row_height", m_row_height, "row_height($self, row, sheet=None)\n--\n\nThe explicit row height in points, or None."),
    FAST("column_width", m_column_width, "column_width($self, col, sheet=None)\n--\n\n"
         "The explicit column width in characters, or None."),
    FAST("set_style", m_set_style,
         "set_style($self, addr, font=None, fill=None, border=None, alignment=None, protection=None, "
         "named_style=None, sheet=None)\n--\n\n"
         "Set font, fill, border, alignment and protection properties and/or an existing named style on every "
         "cell of a range. Each dict carries only the properties to change: everything it does not mention "
         "stays as the cell's current style has it, and several calls on one cell before a save accumulate. "
         "A fill replaces the cell's whole fill. Colours are 6-digit RGB (opaque) or 8-digit ARGB hexadecimal, "
         "with or without a leading \"#\". named_style names a style of the file's cellStyles (in the file's "
         "own language); it is looked up now and applied before the other arguments. A style record shared "
         "with cells outside the range never changes; the stylesheet is written when the workbook is saved."),
    FAST("set_row_style", m_set_row_style,
         "set_row_style($self, row, font=None, fill=None, border=None, alignment=None, protection=None, "
         "named_style=None, sheet=None)\n--\n\n"
         "Set a row's default style, which applies to the row's cells without a style of their own; a cell's "
         "own set_style always wins. The dicts are those of set_style."),
    FAST("set_column_style", m_set_column_style,
         "set_column_style($self, col, font=None, fill=None, border=None, alignment=None, protection=None, "
         "named_style=None, sheet=None)\n--\n\n"
         "Set a column's default style, which applies to the column's cells without a style of their own; a "
         "cell's own set_style always wins. The dicts are those of set_style."),
    FAST("copy_style", m_copy_style, "copy_style($self, source, dest, sheet=None)\n--\n\n"
         "Copy the complete style of one source cell (font, fill, border, number format, alignment, "
         "protection) onto every cell of dest, as the source resolves when the workbook is saved, its pending "
         "edits included. A copy is resolved after every other pending style edit."),
    FAST("set_number_format", m_set_number_format, "set_number_format($self, addr, format_code, sheet=None)\n--\n\n"
         "Set a number-format code on every cell of a range, keeping the other style properties. A built-in "
         "format or one of the file's own custom formats is reused when the code matches exactly; otherwise a "
         "custom format is created at save time. Reads see the code at once; cells without a value when saved "
         "keep no format on disk."),
    FAST("get_cell_number_format", m_get_cell_number_format, "get_cell_number_format($self, row, col)\n--\n\n"
         "The number-format code of a cell of the active sheet (for example \"m/d/yyyy\"), or None for a cell "
         "without a format."),
    FAST("tables", m_tables, "tables($self, sheet=None)\n--\n\n"
         "The sheet's tables as dictionaries (name, display_name, ref, header and totals rows, style_name, "
         "auto_filter_ref, autofilter_columns, columns), in the sheet's order."),
    FAST("create_table", m_create_table,
         "create_table($self, ref, sheet=None, name=None, display_name=None, style_name=None)\n--\n\n"
         "Define a table over a range whose first row holds the headers (no empty cell); the column names are "
         "the header cells' texts. Give name or display_name (the other takes the same value). The table gets "
         "an autofilter over its whole range; no cell is written."),
    FAST("edit_table", m_edit_table,
         "edit_table($self, name, sheet=None, display_name=None, ref=None, style_name=None, totals_row_shown=None, "
         "add_columns=None, remove_columns=None)\n--\n\n"
         "Edit the first table whose display name or name is exactly name: rename its display name, move it, "
         "restyle it, show or hide its totals row, append columns at its right edge and remove columns (their "
         "cells are deleted and the columns to their right move left). None leaves a property unchanged; "
         "nothing changes when a column to remove does not exist."),
    FAST("autofilter", m_autofilter, "autofilter($self, sheet=None)\n--\n\n"
         "The sheet's own autofilter as {\"ref\": ..., \"columns\": [...]}, or None."),
    FAST("add_autofilter", m_add_autofilter, "add_autofilter($self, ref, sheet=None)\n--\n\n"
         "Install an autofilter over ref (header row included) without criteria, replacing the sheet's previous "
         "one; rows it had hidden stay hidden."),
    FAST("remove_autofilter", m_remove_autofilter, "remove_autofilter($self, sheet=None)\n--\n\n"
         "Remove the sheet's autofilter and show every row below the first row of its range."),
    FAST("set_equality_filter", m_set_equality_filter, "set_equality_filter($self, col_offset, values, sheet=None)\n--\n\n"
         "Keep the rows whose cell in the column (0-based within the filter) displays one of the values, hide "
         "the others. Every filter action re-evaluates all the filter's criteria once; later cell changes do "
         "not re-filter."),
    FAST("set_custom_filter", m_set_custom_filter,
         "set_custom_filter($self, col_offset, operator, value, and_=True, operator2=None, value2=None, "
         "sheet=None)\n--\n\n"
         "One or two conditions (equal, notEqual, greaterThan, greaterThanOrEqual, lessThan, lessThanOrEqual) "
         "joined by and (and_=True) or or; numbers compare as numbers, other values as texts. Another operator "
         "is stored, and no row passes it."),
    FAST("set_blank_filter", m_set_blank_filter, "set_blank_filter($self, col_offset, sheet=None)\n--\n\n"
         "Keep the rows whose cell in the column is empty."),
    FAST("set_top10_filter", m_set_top10_filter,
         "set_top10_filter($self, col_offset, val, top=True, percent=False, sheet=None)\n--\n\n"
         "Keep the top (or bottom) val items of the column, or val percent of its rows."),
    FAST("set_date_group_filter", m_set_date_group_filter,
         "set_date_group_filter($self, col_offset, year=None, month=None, day=None, hour=None, minute=None, second=None, grouping=\"day\", sheet=None)\n--\n\n"
         "Keep the rows whose date in the column matches every given calendar field (at least one)."),
    FAST("clear_filter_column", m_clear_filter_column, "clear_filter_column($self, col_offset, sheet=None)\n--\n\n"
         "Remove the column's criterion, if any, and re-evaluate the others."),
    FAST("set_table_equality_filter", m_set_table_equality_filter,
         "set_table_equality_filter($self, table_name, col_offset, values, sheet=None)\n--\n\n"
         "set_equality_filter on the autofilter of the named table."),
    FAST("set_table_custom_filter", m_set_table_custom_filter,
         "set_table_custom_filter($self, table_name, col_offset, operator, value, and_=True, operator2=None, "
         "value2=None, sheet=None)\n--\n\n"
         "set_custom_filter on the autofilter of the named table."),
    FAST("set_table_blank_filter", m_set_table_blank_filter,
         "set_table_blank_filter($self, table_name, col_offset, sheet=None)\n--\n\n"
         "set_blank_filter on the autofilter of the named table."),
    FAST("set_table_top10_filter", m_set_table_top10_filter,
         "set_table_top10_filter($self, table_name, col_offset, val, top=True, percent=False, sheet=None)\n--\n\n"
         "set_top10_filter on the autofilter of the named table."),
    FAST("set_table_date_group_filter", m_set_table_date_group_filter,
         "set_table_date_group_filter($self, table_name, col_offset, year=None, month=None, day=None, hour=None, minute=None, second=None, grouping=\"day\", sheet=None)\n--\n\n"
         "set_date_group_filter on the autofilter of the named table."),
    FAST("clear_table_filter_column", m_clear_table_filter_column,
         "clear_table_filter_column($self, table_name, col_offset, sheet=None)\n--\n\n"
         "clear_filter_column on the autofilter of the named table."),
    FAST("move_range", m_move_range, "move_range($self, addr, rows=0, cols=0, sheet=None)\n--\n\n"
         "Move a range by rows and columns on its sheet."),
    FAST("sort_range", m_sort_range, "sort_range($self, addr, key_col, descending=False, header=False, sheet=None)\n--\n\n"
         "Sort the rows of a range by the values of column key_col."),
    FAST("snapshot", m_snapshot, "snapshot($self, include_formulas=False, include_dependencies=False)\n--\n\n"
         "A dictionary describing the whole workbook."),
    FAST("undo", m_undo, "undo($self)\n--\n\nUndo the last cell or formula edit; False when there is none."),
    FAST("redo", m_redo, "redo($self)\n--\n\nRedo the last undone edit; False when there is none."),
    FAST("begin_transaction", m_begin_transaction, "begin_transaction($self)\n--\n\n"
         "Start an edit transaction: its writes become one undo entry."),
    FAST("commit_transaction", m_commit_transaction, "commit_transaction($self)\n--\n\n"
         "End the transaction as one undo entry; False when none is active."),
    FAST("abort_transaction", m_abort_transaction, "abort_transaction($self)\n--\n\n"
         "Restore the state from the transaction's start; False when none is active."),
    FAST("set_enable_events", m_set_enable_events, "set_enable_events($self, enabled)\n--\n\n"
         "Set Application.EnableEvents."),
    FAST("defined_names", m_defined_names, "defined_names($self)\n--\n\n"
         "The defined names of the source file as {name: formula text}."),
    FAST("set_sheet_named_range", m_set_sheet_named_range, "set_sheet_named_range($self, sheet, name, address)\n--\n\n"
         "Register a sheet-local named range for formula evaluation."),
    FAST("variables", m_variables, "variables($self)\n--\n\nThe interpreter's variables as {name: value}."),
    FAST("recalculate", m_recalculate, "recalculate($self)\n--\n\nRe-evaluate every formula cell on every sheet and spill "
                                    "dynamic arrays. A formula that fails shows the error value a spreadsheet shows; "
                                    "an array whose cells are taken shows #SPILL!. The recalculation stops at the "
                                    "object's timeout_ms (TimeoutError), at a cancellation of the attached handle and "
                                    "at Ctrl-C."),
    FAST("data_validations", m_data_validations, "data_validations($self, sheet=None)\n--\n\n"
         "The data-validation rules of a sheet, in order, as dictionaries with the keys validation_type, operator, "
         "formula1, formula2, allow_blank, prompt_title, prompt, error_style, error_title, error and sqref (one "
         "A1 text per area)."),
    FAST("add_data_validation", m_add_data_validation,
         "add_data_validation($self, sqref, validation_type, operator=None, formula1=None, formula2=None, "
         "allow_blank=True, prompt_title=None, prompt=None, error_style=None, error_title=None, error=None, "
         "sheet=None)\n--\n\n"
         "Add a data-validation rule over the areas of sqref (single-area A1 ranges separated by white space) and "
         "return its index. Usual validation types are list, whole, decimal, date, time, textLength and custom; "
         "operators between, notBetween, equal, notEqual, greaterThan, lessThan, greaterThanOrEqual and "
         "lessThanOrEqual; error styles stop, warning and information. The texts are stored as given, without a "
         "check against these lists. The input message is shown when a prompt or prompt title is given; the error "
         "alert is always shown. The rule is written on save; no cell is tested against it."),
    FAST("remove_data_validation", m_remove_data_validation, "remove_data_validation($self, index, sheet=None)\n--\n\n"
         "Remove the data-validation rule at a 0-based index; the later rules move down by one."),
    FAST("add_chart", m_add_chart,
         "add_chart($self, drawing_part, chart_type, categories, values, title=None, from_row=1, from_col=1, "
         "to_row=15, to_col=8)\n--\n\n"
         "Create a line, bar, area or pie chart in an existing drawing part of the loaded package, from two "
         "references such as Sheet1!$A$1:$A$3, anchored over the given 1-based cells. The values of both "
         "references are cached now. Returns the new part path xl/charts/chart-new-N.xml; the chart is written "
         "on save."),
    FAST("add_chart_series", m_add_chart_series, "add_chart_series($self, chart_part, categories, values, title)\n--\n\n"
         "Add a series to a chart created by add_chart (at most 65 series in all); title may be None."),
    FAST("set_chart_title", m_set_chart_title, "set_chart_title($self, chart_part, text)\n--\n\n"
         "Queue a new title text (may be empty) for a chart part of the loaded package."),
    FAST("set_chart_axis_title", m_set_chart_axis_title, "set_chart_axis_title($self, chart_part, axis_index, text)\n--\n\n"
         "Queue a title for the axis at a 0-based index of a chart part."),
    FAST("set_chart_style", m_set_chart_style, "set_chart_style($self, chart_part, style)\n--\n\n"
         "Queue a chart style number in 1..=48."),
    FAST("set_chart_legend_position", m_set_chart_legend_position,
         "set_chart_legend_position($self, chart_part, position)\n--\n\nQueue a legend position: b, tr, r, l or t."),
    FAST("set_chart_legend_overlay", m_set_chart_legend_overlay,
         "set_chart_legend_overlay($self, chart_part, overlay)\n--\n\nQueue whether the legend overlays the plot."),
    FAST("set_chart_series_formulas", m_set_chart_series_formulas,
         "set_chart_series_formulas($self, chart_part, series_index, categories, values)\n--\n\n"
         "Queue the categories and values references of a series; None leaves that one as the part has it."),
    FAST("set_chart_series_name_formula", m_set_chart_series_name_formula,
         "set_chart_series_name_formula($self, chart_part, series_index, name_formula)\n--\n\n"
         "Queue the name reference of a series."),
    FAST("set_chart_series_marker_symbol", m_set_chart_series_marker_symbol,
         "set_chart_series_marker_symbol($self, chart_part, series_index, symbol)\n--\n\n"
         "Queue a series marker symbol: circle, dash, diamond, dot, none, picture, plus, square, star, triangle or x."),
    FAST("set_chart_series_marker_size", m_set_chart_series_marker_size,
         "set_chart_series_marker_size($self, chart_part, series_index, size)\n--\n\n"
         "Queue a series marker size in 2..=72."),
    FAST("set_chart_series_smooth", m_set_chart_series_smooth,
         "set_chart_series_smooth($self, chart_part, series_index, smooth)\n--\n\nQueue the smooth flag of a series."),
    FAST("set_chart_series_invert_if_negative", m_set_chart_series_invert_if_negative,
         "set_chart_series_invert_if_negative($self, chart_part, series_index, enabled)\n--\n\n"
         "Queue the invert-if-negative flag of a series."),
    FAST("set_chart_series_deleted", m_set_chart_series_deleted,
         "set_chart_series_deleted($self, chart_part, series_index, deleted)\n--\n\nQueue the deleted flag of a series."),
    FAST("set_chart_series_cache", m_set_chart_series_cache,
         "set_chart_series_cache($self, chart_part, series_index, categories, values)\n--\n\n"
         "Queue the cached category and value points of a series (lists of str; values must read as finite "
         "numbers); None leaves that cache as the part has it."),
    FAST("set_chart_series_fill_color", m_set_chart_series_fill_color,
         "set_chart_series_fill_color($self, chart_part, series_index, color)\n--\n\n"
         "Queue a series fill colour given as six hexadecimal digits, with or without a leading #."),
    FAST("set_chart_series_line_color", m_set_chart_series_line_color,
         "set_chart_series_line_color($self, chart_part, series_index, color)\n--\n\n"
         "Queue a series line colour given as six hexadecimal digits, with or without a leading #."),
    FAST("set_chart_data_labels_position", m_set_chart_data_labels_position,
         "set_chart_data_labels_position($self, chart_part, position)\n--\n\n"
         "Queue the data-label position: bestFit, b, ctr, inBase, inEnd, l, outEnd, r or t."),
    FAST("set_chart_data_labels_separator", m_set_chart_data_labels_separator,
         "set_chart_data_labels_separator($self, chart_part, separator)\n--\n\nQueue the data-label separator."),
    FAST("set_chart_data_labels_number_format", m_set_chart_data_labels_number_format,
         "set_chart_data_labels_number_format($self, chart_part, number_format)\n--\n\n"
         "Queue the data-label number format."),
    FAST("set_chart_data_labels_show_value", m_set_chart_data_labels_show_value,
         "set_chart_data_labels_show_value($self, chart_part, show_value)\n--\n\nQueue whether data labels show the value."),
    FAST("set_chart_data_labels_show_category", m_set_chart_data_labels_show_category,
         "set_chart_data_labels_show_category($self, chart_part, show_category)\n--\n\n"
         "Queue whether data labels show the category name."),
    FAST("set_chart_data_labels_show_series_name", m_set_chart_data_labels_show_series_name,
         "set_chart_data_labels_show_series_name($self, chart_part, show_series_name)\n--\n\n"
         "Queue whether data labels show the series name."),
    FAST("set_chart_data_labels_show_percent", m_set_chart_data_labels_show_percent,
         "set_chart_data_labels_show_percent($self, chart_part, show_percent)\n--\n\n"
         "Queue whether data labels show the percentage."),
    FAST("set_chart_data_labels_show_leader_lines", m_set_chart_data_labels_show_leader_lines,
         "set_chart_data_labels_show_leader_lines($self, chart_part, show_leader_lines)\n--\n\n"
         "Queue whether data labels show leader lines."),
    FAST("set_chart_data_labels_show_bubble_size", m_set_chart_data_labels_show_bubble_size,
         "set_chart_data_labels_show_bubble_size($self, chart_part, show_bubble_size)\n--\n\n"
         "Queue whether data labels show the bubble size."),
    FAST("set_chart_data_labels_show_legend_key", m_set_chart_data_labels_show_legend_key,
         "set_chart_data_labels_show_legend_key($self, chart_part, show_legend_key)\n--\n\n"
         "Queue whether data labels show the legend key."),
    FAST("set_drawing_anchor", m_set_drawing_anchor,
         "set_drawing_anchor($self, drawing_part, anchor_index, from_row, from_col, to_row, to_col)\n--\n\n"
         "Queue new 1-based corner cells for a two-cell anchor of a drawing part."),
    FAST("set_drawing_shape_name", m_set_drawing_shape_name,
         "set_drawing_shape_name($self, drawing_part, anchor_index, name)\n--\n\nQueue a shape's name."),
    FAST("set_drawing_shape_description", m_set_drawing_shape_description,
         "set_drawing_shape_description($self, drawing_part, anchor_index, description)\n--\n\n"
         "Queue a shape's description (alternative text)."),
    FAST("set_drawing_shape_title", m_set_drawing_shape_title,
         "set_drawing_shape_title($self, drawing_part, anchor_index, title)\n--\n\nQueue a shape's title."),
    FAST("set_drawing_shape_text", m_set_drawing_shape_text,
         "set_drawing_shape_text($self, drawing_part, anchor_index, text)\n--\n\nQueue the text of a shape's first run."),
    FAST("set_drawing_shape_text_run", m_set_drawing_shape_text_run,
         "set_drawing_shape_text_run($self, drawing_part, anchor_index, run_index, text)\n--\n\n"
         "Queue the text of a shape's run at a 0-based index."),
    FAST("set_drawing_shape_hidden", m_set_drawing_shape_hidden,
         "set_drawing_shape_hidden($self, drawing_part, anchor_index, hidden)\n--\n\nQueue whether a shape is hidden."),
    FAST("set_drawing_shape_rotation", m_set_drawing_shape_rotation,
         "set_drawing_shape_rotation($self, drawing_part, anchor_index, degrees)\n--\n\n"
         "Queue a shape's rotation in whole degrees, 0..=359."),
    FAST("set_drawing_shape_flip", m_set_drawing_shape_flip,
         "set_drawing_shape_flip($self, drawing_part, anchor_index, flip_horizontal, flip_vertical)\n--\n\n"
         "Queue a shape's flips; None leaves that direction unchanged, at least one must be given."),
    FAST("set_drawing_shape_fill", m_set_drawing_shape_fill,
         "set_drawing_shape_fill($self, drawing_part, anchor_index, color)\n--\n\n"
         "Queue a shape's fill colour: six RGB or eight ARGB hexadecimal digits, with or without a leading #."),
    FAST("set_drawing_shape_line_color", m_set_drawing_shape_line_color,
         "set_drawing_shape_line_color($self, drawing_part, anchor_index, color)\n--\n\n"
         "Queue a shape's line colour: six RGB or eight ARGB hexadecimal digits, with or without a leading #."),
    FAST("set_drawing_shape_line_width", m_set_drawing_shape_line_width,
         "set_drawing_shape_line_width($self, drawing_part, anchor_index, width_points)\n--\n\n"
         "Queue a shape's line width in points, 0..=1584."),
    FAST("set_drawing_shape_line_dash", m_set_drawing_shape_line_dash,
         "set_drawing_shape_line_dash($self, drawing_part, anchor_index, dash)\n--\n\n"
         "Queue a shape's preset line dash (solid, dot, dash, lgDash, ..., matched ignoring case)."),
    FAST("set_drawing_shape_geometry", m_set_drawing_shape_geometry,
         "set_drawing_shape_geometry($self, drawing_part, anchor_index, preset)\n--\n\n"
         "Queue a shape's preset geometry (rect, roundRect, ellipse, ..., matched ignoring case)."),
    FAST("set_pivot_worksheet_source", m_set_pivot_worksheet_source,
         "set_pivot_worksheet_source($self, cache_part, sheet, reference)\n--\n\n"
         "Queue a pivot cache's worksheet source sheet and range (each may be None, not both); replaces an "
         "earlier source of that cache."),
    FAST("set_pivot_cache_field_caption", m_set_pivot_cache_field_caption,
         "set_pivot_cache_field_caption($self, cache_part, field_index, caption)\n--\n\n"
         "Queue the caption of a pivot cache field at a 0-based index."),
    FAST("set_pivot_cache_refresh_on_load", m_set_pivot_cache_refresh_on_load,
         "set_pivot_cache_refresh_on_load($self, cache_part, enabled)\n--\n\n"
         "Queue a pivot cache's refresh-on-load flag."),
    {nullptr, nullptr, 0, nullptr},
};

// The second function of an entry is the setter; null there makes the property read-only, and an
// assignment raises AttributeError. That is why events are switched by the method
// set_enable_events. The last field, the closure handed to the getter, is not used by the getters
// of the history family.
PyGetSetDef vm_getset[] = {
    {"last_termination_class", p_last_termination_class, nullptr,
     "The stable category of the most recent execution, None before the first.", nullptr},
    {"can_undo", p_can_undo, nullptr, nullptr, nullptr},
    {"can_redo", p_can_redo, nullptr, nullptr, nullptr},
    {"enable_events", p_enable_events, nullptr, "Whether Application.EnableEvents is on.", nullptr},
    {"workbook_date1904", p_workbook_date1904, nullptr, "Whether the workbook uses the 1904 date system.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// There is no tp_init slot: vm_new does the whole construction, so an object is ready as soon as
// it exists, and calling __init__ again does not reset it. Without a tp_alloc slot the type
// inherits the default allocator, which zeroes the memory as new_vm_object needs. The pair of zero
// and null ends the list.
PyType_Slot vm_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(vm_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(vm_dealloc)},
    {Py_tp_methods, vm_methods},
    {Py_tp_getset, vm_getset},
    {Py_tp_doc, const_cast<char*>(
        "Vm(on_msgbox=\"skip\", timeout_ms=None)\n--\n\n"
        "A VBA execution engine. Create one, pre-populate cells with set_cell, run a macro with run, then read "
        "the results with get_cell or cells.")},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE Python code cannot derive from the class, so an instance has exactly
// the layout of PyVm that as_vm expects. The immutable flag keeps the attributes of the class from
// being replaced at run time. No garbage-collector flag is set, so instances are freed by their
// reference count alone. The part of the name before the dot becomes __module__.
PyType_Spec vm_spec = {"korvane.Vm", sizeof(PyVm), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, vm_slots};

}  // namespace

// Must succeed before a Vm is made. A second call keeps the existing type, so old and new objects
// share one class. False means that PyType_FromSpec failed and left an exception set; a later call
// then tries again.
bool init_vm_type() {
    if (!g_vm_type) g_vm_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&vm_spec));
    return g_vm_type != nullptr;
}

}  // namespace korvane::python
