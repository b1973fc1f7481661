// Vm methods over the edit history, transactions, events, defined names, variables and
// recalculation.
#include "python/vm_binding.hpp"

#include "model/recalc.hpp"
#include "python/args.hpp"
#include "python/convert.hpp"
#include "python/failures.hpp"
#include "python/vm_methods.hpp"
#include "types/a1.hpp"

namespace korvane::python {

using types::Variant;

namespace {

// ---- History, transactions, events, names, variables ---------------------------------------

const Signature kUndo{"undo", {}, 0, 0};
const Signature kRedo{"redo", {}, 0, 0};
const Signature kBegin{"begin_transaction", {}, 0, 0};
const Signature kCommit{"commit_transaction", {}, 0, 0};
const Signature kAbort{"abort_transaction", {}, 0, 0};

// Runs a change that takes no arguments: borrow exclusively, bind the empty signature, then hand
// the state to f. A failed Borrow has already set its exception, so null is returned with nothing
// else done. f runs inside guarded, like the bodies of the other methods, and may return null
// itself after setting an exception.
template <class F>
PyObject* noarg_exclusive(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames, F&& f) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        // The signature has no parameters, so a stays unused; the binding still has to run, as it
        // is the one step here that looks at the passed arguments.
        BIND(sig, 1);
        (void)a;
        return f(ST);
    });
}

const Signature kSetEvents{"set_enable_events", {"enabled"}, 1, 1};

const Signature kDefinedNames{"defined_names", {}, 0, 0};

const Signature kSetNamedRange{"set_sheet_named_range", {"sheet", "name", "address"}, 3, 3};

const Signature kVariables{"variables", {}, 0, 0};

const Signature kRecalculate{"recalculate", {}, 0, 0};

}  // namespace

// Undo, redo and abort fail (RuntimeError) where a snapshot cannot take back a row, column or
// move edit made after it, because sheets were added, removed, renamed or moved since.
PyObject* history_answer(const Result<bool>& r) {
    // The answer has two layers: a failed Result becomes RuntimeError, while a Result that holds
    // false is a normal answer and becomes False, for nothing to undo, nothing to redo or no
    // active transaction.
    if (!r) return runtime_error(r.error());
    return PyBool_FromLong(*r);
}

VM_METHOD(m_undo) {
    return noarg_exclusive(self, kUndo, args, nargs, kwnames,
                           [](VmState& st) { return history_answer(st.vm->wb.undo_edit()); });
}

VM_METHOD(m_redo) {
    return noarg_exclusive(self, kRedo, args, nargs, kwnames,
                           [](VmState& st) { return history_answer(st.vm->wb.redo_edit()); });
}

VM_METHOD(m_begin_transaction) {
    return noarg_exclusive(self, kBegin, args, nargs, kwnames, [](VmState& st) -> PyObject* {
        // Beginning can fail, so this method answers None or raises; the commit below, by
        // contrast, gets a bare bool from the model and passes it on.
        if (auto s = st.vm->wb.begin_edit_transaction(); !s) return runtime_error(s.error());
        Py_RETURN_NONE;
    });
}

VM_METHOD(m_commit_transaction) {
    return noarg_exclusive(self, kCommit, args, nargs, kwnames,
                           [](VmState& st) { return PyBool_FromLong(st.vm->wb.commit_edit_transaction()); });
}

VM_METHOD(m_abort_transaction) {
    return noarg_exclusive(self, kAbort, args, nargs, kwnames,
                           [](VmState& st) { return history_answer(st.vm->wb.abort_edit_transaction()); });
}

PyObject* p_can_undo(PyObject* self, void*) {
    // Waits while another thread's call holds the object, so the answer is from before or after
    // that call, not from its middle.
    Borrow b(self, false);
    if (!b) return nullptr;
    return PyBool_FromLong(!ST.vm->wb.undo_stack().empty());
}

PyObject* p_can_redo(PyObject* self, void*) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return PyBool_FromLong(!ST.vm->wb.redo_stack().empty());
}

PyObject* p_enable_events(PyObject* self, void*) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return PyBool_FromLong(ST.vm->events.enabled);
}

PyObject* p_workbook_date1904(PyObject* self, void*) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return PyBool_FromLong(ST.vm->wb.date1904);
}

VM_METHOD(m_set_enable_events) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSetEvents, 1);
        bool on = false;
        if (!arg_bool(a[0], "enabled", on)) return nullptr;
        ST.vm->events.enabled = on;
        Py_RETURN_NONE;
    });
}

VM_METHOD(m_defined_names) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kDefinedNames, 1);
        (void)a;
        auto r = ST.vm->wb.defined_names();
        if (!r) return value_error(r.error());
        PyRef d = PyRef::steal(PyDict_New());
        if (!d) return nullptr;
        // A null from new_str makes set_item return false, and d then releases the half-filled
        // dictionary.
        for (const auto& [k, v] : *r)
            if (!set_item(d.get(), k, PyRef::steal(new_str(v)))) return nullptr;
        return d.release();
    });
}

VM_METHOD(m_set_sheet_named_range) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSetNamedRange, 3);
        std::string sheet, name, address;
        if (!arg_str(a[0], "sheet", sheet) || !arg_str(a[1], "name", name) || !arg_str(a[2], "address", address))
            return nullptr;
        // An address that reads as a range must lie on the sheet (the model reports one that
        // does not read).
        if (Rect4 r{}; !validate_range_addr(address, r) && !check_sheet_bounds(r)) return nullptr;
        // Reached with an address that lies on the sheet or with one that does not read as a
        // range; "XFE1", in column 16385, has been turned away already.
        if (auto s = ST.vm->wb.set_sheet_named_range(sheet, name, address); !s) return value_error(s.error());
        Py_RETURN_NONE;
    });
}

VM_METHOD(m_variables) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kVariables, 1);
        (void)a;
        PyRef d = PyRef::steal(PyDict_New());
        if (!d) return nullptr;
        // The calendar is fixed to the VBA one, so a date held in a variable converts the same way
        // whether or not the workbook uses the 1904 system.
        for (const auto& [k, v] : ST.vm->top_level_values())
            if (!set_item(d.get(), k, PyRef::steal(variant_to_py(v, DateCalendar::Vba)))) return nullptr;
        return d.release();
    });
}

// The recalculation stops at the object's timeout (the constructor's timeout_ms) from its start,
// at a cancellation of the attached handle and at Ctrl-C (KeyboardInterrupt); a deadline raises
// TimeoutError.
VM_METHOD(m_recalculate) {
    return noarg_exclusive(self, kRecalculate, args, nargs, kwnames, [](VmState& st) -> PyObject* {
        // Declared before stop, which keeps a pointer to the watch's flag, so the flag outlives
        // the signal that reads it.
        InterruptWatch watch;
        StopSignal stop = call_stop_signal(st, watch, std::nullopt, model::kRecalcCanceled, model::kRecalcTimeout);
        vm::Vm& v = *st.vm;
        // The exclusive borrow stays in force while the interpreter lock is released: other Python
        // threads run, but a call of theirs on this Vm waits. The stop signal applies for just the
        // length of the lambda.
        Status s = without_gil([&] {
            StopScope scope(&stop);
            return v.recalculate_all_with_spills();
        });
        // Checked before the status: KeyboardInterrupt is already set at this point, and
        // exception_for_error would replace it with the error of the stopped recalculation.
        if (watch.raised()) return nullptr;
        if (!s) return exception_for_error(s.error());
        Py_RETURN_NONE;
    });
}

}  // namespace korvane::python
