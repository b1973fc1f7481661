// Vm methods that run macros and events, copy the interpreter, set its budgets, cancellation,
// trace and Debug.Assert policy, and save its workbook.
#include "python/vm_binding.hpp"

#include "base/stop_signal.hpp"
#include "base/unicode.hpp"
#include "model/recalc.hpp"
#include "python/args.hpp"
#include "python/convert.hpp"
#include "python/failures.hpp"
#include "python/gil.hpp"
#include "python/vm_methods.hpp"
#include "types/a1.hpp"
#include "vm/trace.hpp"
#include "writer/cancellable_writer.hpp"
#include "writer/model_view.hpp"
#include "writer/ods_writer.hpp"
#include "writer/save_pipeline.hpp"

namespace korvane::python {

using types::Variant;

namespace {

// ---- Execution -----------------------------------------------------------------------------

const Signature kRun{"run", {"vba_code", "macro_name", "timeout_ms"}, 3, 2};
// The two trailing numbers are the count of parameters and the count of required ones, so
// timeout_ms may be left out.
const Signature kRunEvents{"run_with_events", {"vba_code", "macro_name", "timeout_ms"}, 3, 2};

// Shared body of run and run_with_events, which differ in the signature used for binding and in
// the events flag handed to run_on_state.
PyObject* run_common(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, bool events) {
    // The flag is true in methods that change the object's state and false in those that read it.
    // The borrow sits outside the guarded lambda, so it is held until the whole call has returned.
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        // Fills a[] in the order of the signature's names. An optional argument that was left out
        // is a null entry, which is why a[2] is tested before it is converted.
        BIND(sig, 3);
        std::string code, macro;
        std::optional<uint64_t> t;
        if (!arg_str(a[0], "vba_code", code) || !arg_str(a[1], "macro_name", macro)) return nullptr;
        if (a[2] && !arg_opt_u64(a[2], "timeout_ms", t)) return nullptr;
        // run_on_state relies on its caller for this check. An empty t passes, since it means that
        // no timeout was given for this call.
        if (t && *t == 0) return value_error(timeout_zero());
        return run_on_state(ST, code, macro, t, events);
    });
}

// The second name must match the text m_run_event passes as `second`, because that text is what
// the argument conversion is given as the parameter name.
const Signature kRunEvent{"run_event", {"vba_code", "event_name", "timeout_ms"}, 3, 2};
const Signature kRunChange{"run_worksheet_change", {"vba_code", "target_address", "timeout_ms"}, 3, 2};

// run_event and run_worksheet_change: parse without touching the program cache, run one dispatch
// under the deadline, and raise RuntimeError with the failure text whatever its prefix.
template <class Dispatch>
PyObject* dispatch_common(PyObject* self, const Signature& sig, const char* second, PyObject* const* args,
                          Py_ssize_t nargs, PyObject* kwnames, Dispatch dispatch) {
    Borrow b(self, true);
    if (!b) return nullptr;
    // The order is arguments, parse, dispatch, classification, result. The dispatch callable
    // supplies the Vm entry point, so a new kind of event needs just a signature and a lambda.
    return guarded([&]() -> PyObject* {
        BIND(sig, 3);
        std::string code, name;
        std::optional<uint64_t> t;
        if (!arg_str(a[0], "vba_code", code) || !arg_str(a[1], second, name)) return nullptr;
        if (a[2] && !arg_opt_u64(a[2], "timeout_ms", t)) return nullptr;
        if (t && *t == 0) return value_error(timeout_zero());
        VmState& st = ST;
        // Drops the class of the previous call before parsing. The argument errors above return
        // earlier and leave that previous class in place.
        st.last_class.reset();
        auto prog = parse_fresh(st, code);
        if (!prog) return nullptr;
        Result<bool> r;
        // Declared outside the block below because raised() is asked after the deadline scope has
        // ended, while the scope itself needs the watch's flag.
        InterruptWatch watch;
        {
            // The braces end the deadline as soon as the dispatch returns, so the error handling
            // below runs outside it.
            DeadlineScope d(*st.vm, effective_timeout(st, t), watch.flag());
            vm::Vm& v = *st.vm;
            // The GIL is released here, so a dispatch callable must not touch Python objects. It
            // gets C++ references that were taken beforehand, and prog keeps the program alive
            // until the call is over.
            r = without_gil([&] { return dispatch(v, *prog, name); });
        }
        // The class is recorded before the interrupt check, so a run that failed because of Ctrl-C
        // still leaves its termination class behind.
        if (!r) st.last_class = record_error_termination(*st.vm, r.error());
        // A Python exception is already pending here, so the function returns without raising a
        // second one over it. It comes ahead of the result, so an interrupted call does not report
        // success.
        if (watch.raised()) return nullptr;
        if (!r) return runtime_error(r.error());
        st.last_class = "success";
        // Both true and false count as a successful run. The bool is the dispatch's own answer and
        // has no influence on last_class.
        return PyBool_FromLong(*r);
    });
}

const Signature kRunAndSave{"run_and_save", {"vba_code", "macro_name", "output_path", "timeout_ms"}, 4, 3};

const Signature kFork{"fork", {}, 0, 0};

// The order of these names must stay the same as the order of the fields array in m_set_budgets,
// since one index is used for both.
const Signature kSetBudgets{
    "set_budgets",
    {"max_instructions", "max_call_depth", "max_string_bytes", "max_array_elements", "max_cells", "max_memory_bytes"},
    6, 0};

const Signature kEnableTrace{"enable_trace", {"execution_id", "source_hash", "max_events", "max_bytes"}, 4, 2};

const Signature kTakeTrace{"take_trace", {}, 0, 0};

// save_common tells the two saves apart by the address of the signature, so kSave and kSaveFast
// must stay separate objects and be passed by reference.
const Signature kSave{"save_workbook", {"path"}, 1, 1};
const Signature kSaveFast{"save_workbook_fast", {"path"}, 1, 1};
PyObject* save_common(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(sig, 1);
        std::string path;
        if (!arg_path(a[0], "path", path)) return nullptr;
        VmState& st = ST;
        const vm::Vm& v = *st.vm;
        // The view reads the live workbook, and the borrow held above covers the whole save. The
        // cancellation pointer is null when no cancellation is set.
        writer::ModelView view(v.wb, v.counters.cancellation.get());
        bool sync = &sig == &kSave;
        InterruptWatch watch;
        // The saves take no timeout argument, so nullopt leaves the object's default timeout as
        // the one that can apply.
        StopSignal stop = call_stop_signal(st, watch, std::nullopt, writer::kSaveCanceled, writer::kSaveTimeout);
        Status r = without_gil([&] {
            // The stop signal is installed inside the lambda, so it is in force for the writer
            // call and gone before the GIL is taken back.
            StopScope scope(&stop);
            return writer::save_workbook_impl_with_sync(view, path, sync);
        });
        if (watch.raised()) return nullptr;
        if (!r) return raise_os_error(r.error(), path);
        Py_RETURN_NONE;
    });
}

const Signature kSetCancellation{"set_cancellation", {"cancellation"}, 1, 1};

const Signature kAssertPolicy{"set_debug_assert_policy", {"policy"}, 1, 1};

}  // namespace

VM_METHOD(m_run) { return run_common(self, kRun, args, nargs, kwnames, false); }

VM_METHOD(m_run_with_events) { return run_common(self, kRunEvents, args, nargs, kwnames, true); }

VM_METHOD(m_run_event) {
    return dispatch_common(self, kRunEvent, "event_name", args, nargs, kwnames,
                           [](vm::Vm& vm, const parser::ast::Program& p, const std::string& event) {
                               return vm.run_event(p, event);
                           });
}

VM_METHOD(m_run_worksheet_change) {
    return dispatch_common(self, kRunChange, "target_address", args, nargs, kwnames,
                           [](vm::Vm& vm, const parser::ast::Program& p, const std::string& target) {
                               // The target address is passed on as the text the caller gave; no
                               // parsing or bounds check happens on this side.
                               return vm.run_worksheet_change(p, target);
                           });
}

VM_METHOD(m_run_and_save) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kRunAndSave, 4);
        std::string code, macro, out;
        std::optional<uint64_t> t;
        if (!arg_str(a[0], "vba_code", code) || !arg_str(a[1], "macro_name", macro) ||
            !arg_path(a[2], "output_path", out))
            return nullptr;
        if (a[3] && !arg_opt_u64(a[3], "timeout_ms", t)) return nullptr;
        if (t && *t == 0) return value_error(timeout_zero());
        VmState& st = ST;
        // The work happens on a copy: it shares only the cancellation flag with this object
        // and replaces this object's state only when the run, the recalculation and the save
        // all succeeded.
        auto copy = std::make_unique<VmState>();
        // Run, recalculation and save all work on this clone. An early return destroys it, which
        // leaves the workbook of this object as it was before the call.
        copy->vm = st.vm->clone();
        copy->default_timeout_ms = st.default_timeout_ms;
        // Copying the cache copies the source text but shares the parsed program through its
        // shared_ptr, so the copy can reuse it without a second parse.
        copy->cache = st.cache;
        // The macro's result is tested for null and then dropped, as the method returns None on
        // success.
        PyRef ran = PyRef::steal(run_on_state(*copy, code, macro, t, false));
        if (!ran) {
            // run_on_state wrote the class into the copy, so it has to be carried over before the
            // copy is destroyed.
            st.last_class = copy->last_class;
            return nullptr;
        }
        // The recalculation and the save each stop at the call's timeout (else the object's
        // default) from their start, at a cancellation and at Ctrl-C.
        InterruptWatch watch;
        // One watch serves both stages, but each gets its own stop signal. With timeout_ms=1000
        // the recalculation may take 1000 ms and the save another 1000 ms, on top of the run.
        vm::Vm& cv = *copy->vm;
        StopSignal recalc_stop = call_stop_signal(*copy, watch, t, model::kRecalcCanceled, model::kRecalcTimeout);
        Status recalculated = without_gil([&] {
            StopScope scope(&recalc_stop);
            return cv.recalculate_all_with_spills();
        });
        if (!recalculated) st.last_class = record_error_termination(cv, recalculated.error());
        if (watch.raised()) return nullptr;
        if (!recalculated) return exception_for_error(recalculated.error());
        // A refused extension skips the writers and ends in the same OSError branch as a failed
        // save.
        Status saved = writer::validate_output_extension(out);
        if (saved) {
            writer::ModelView view(cv.wb, cv.counters.cancellation.get());
            // The lowered copy is used for the comparison alone: "Out.ODS" selects the ODS writer,
            // and the file is still written under the path as given. Other accepted extensions go
            // to the xlsx writer.
            std::string lower = unicode::ascii_lower(out);
            StopSignal save_stop = call_stop_signal(*copy, watch, t, writer::kSaveCanceled, writer::kSaveTimeout);
            saved = without_gil([&] {
                StopScope scope(&save_stop);
                return lower.ends_with(".ods") ? writer::save_ods_impl(view, out) : writer::save_xlsx_impl(view, out, true, true);
            });
        }
        if (watch.raised()) return nullptr;
        if (!saved) {
            // Any error held in saved gets this class, whatever its text says.
            st.last_class = "io_error";
            return raise_os_error(saved.error(), out);
        }
        // The commit point: no failure return follows it. The old Vm is destroyed here, so
        // references into it must not be used afterwards. The default timeout was copied from st
        // and needs no move back.
        st.vm = std::move(copy->vm);
        st.cache = std::move(copy->cache);
        st.last_class = "success";
        Py_RETURN_NONE;
    });
}

VM_METHOD(m_fork) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kFork, 1);
        (void)a;
        // last_class is not copied, so a forked object reports None as its termination class until
        // it has run something itself.
        auto copy = std::make_unique<VmState>();
        copy->vm = ST.vm->clone();
        copy->default_timeout_ms = ST.default_timeout_ms;
        copy->cache = ST.cache;
        return new_vm_object(std::move(copy));
    });
}

VM_METHOD(m_set_budgets) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSetBudgets, 6);
        // Starting from a fresh Budgets makes each call replace the whole set. After
        // set_budgets(max_cells=10), a call with max_call_depth=5 puts max_cells back to its
        // default.
        vm::Budgets nb;  // omitted: the defaults
        std::optional<size_t> vm::Budgets::*fields[] = {&vm::Budgets::max_instructions, &vm::Budgets::max_call_depth,
                                                        &vm::Budgets::max_string_bytes,
                                                        &vm::Budgets::max_array_elements, &vm::Budgets::max_cells,
                                                        &vm::Budgets::max_memory_bytes};
        const char* const* names = kSetBudgets.names.begin();
        for (int i = 0; i < 6; ++i) {
            // Leaving an argument out keeps the default in nb, whereas an argument that converts
            // to an empty optional stores nullopt there. The two cases are different.
            if (!a[i]) continue;
            if (i == 0) {
                std::optional<uint64_t> v;
                if (!arg_opt_u64(a[i], names[i], v)) return nullptr;
                nb.*fields[i] = v ? std::optional<size_t>(static_cast<size_t>(*v)) : std::nullopt;
            } else if (!arg_opt_usize(a[i], names[i], nb.*fields[i])) {
                return nullptr;
            }
        }
        // Zeros are looked for after all conversions, so max_instructions=0 together with an
        // unconvertible max_cells reports max_cells. Nothing has reached the Vm yet, so a refused
        // call keeps the old budgets.
        for (int i = 0; i < 6; ++i)
            if (nb.*fields[i] && *(nb.*fields[i]) == 0)
                return value_error(std::string(names[i]) + " must be greater than zero");
        ST.vm->set_budgets(nb);
        Py_RETURN_NONE;
    });
}

VM_METHOD(m_enable_trace) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kEnableTrace, 4);
        std::string id, hash;
        // Limits used when the caller leaves them out: 4096 events and 262144 bytes, which is 256
        // KiB.
        size_t events = 4096, bytes = 262144;
        if (!arg_str(a[0], "execution_id", id) || !arg_str(a[1], "source_hash", hash)) return nullptr;
        if (a[2] && !arg_usize(a[2], "max_events", events)) return nullptr;
        if (a[3] && !arg_usize(a[3], "max_bytes", bytes)) return nullptr;
        if (events == 0) return value_error("max_events must be greater than zero");
        if (bytes == 0) return value_error("max_bytes must be greater than zero");
        ST.vm->enable_trace_with_limits(std::move(id), std::move(hash), events, bytes);
        Py_RETURN_NONE;
    });
}

VM_METHOD(m_take_trace) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kTakeTrace, 1);
        (void)a;
        vm::Vm& v = *ST.vm;
        // The events are moved, not copied. The clear and the two resets that follow bring the
        // byte count and the limit flag back in line with the empty buffer, so that later
        // recording does not start with the old total.
        std::vector<vm::TraceEvent> events = std::move(v.out.trace_events);
        v.out.trace_events.clear();
        v.out.trace_bytes = 0;
        v.out.trace_limit_reached = false;
        PyRef list = PyRef::steal(PyList_New(0));
        if (!list) return nullptr;
        for (const auto& e : events) {
            PyRef d = PyRef::steal(PyDict_New());
            if (!d) return nullptr;
            // Py_None is borrowed and not stolen, because this code owns no reference to it that
            // it could give away.
            PyRef proc = e.procedure ? PyRef::steal(new_str(*e.procedure)) : PyRef::borrow(Py_None);
            PyRef span = e.span ? PyRef::steal(Py_BuildValue("{s:n,s:n}", "start", Py_ssize_t(e.span->start), "end",
                                                             Py_ssize_t(e.span->end)))
                                : PyRef::borrow(Py_None);
            // The values are all built first and checked in the loop below, where a null entry
            // means that its conversion failed.
            std::pair<const char*, PyRef> items[] = {
                {"sequence", PyRef::steal(PyLong_FromUnsignedLongLong(e.sequence))},
                {"execution_id", PyRef::steal(new_str(e.execution_id))},
                {"source_hash", PyRef::steal(new_str(e.source_hash))},
                {"kind", PyRef::steal(new_str(e.kind))},
                {"procedure", proc},
                {"span", span},
                {"detail", PyRef::steal(new_str(e.detail))},
            };
            for (auto& [k, val] : items)
                if (!val || PyDict_SetItemString(d.get(), k, val.get()) < 0) return nullptr;
            // PyList_Append takes a reference of its own, so d can drop its reference at the end
            // of the iteration.
            if (PyList_Append(list.get(), d.get()) < 0) return nullptr;
        }
        return list.release();
    });
}

PyObject* p_last_termination_class(PyObject* self, void*) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        // None stands for no recorded class, as on a new object or after a call that cleared the
        // class and stopped before setting one.
        if (!ST.last_class) Py_RETURN_NONE;
        return new_str(*ST.last_class);
    });
}

VM_METHOD(m_save_workbook) { return save_common(self, kSave, args, nargs, kwnames); }

VM_METHOD(m_save_workbook_fast) { return save_common(self, kSaveFast, args, nargs, kwnames); }

VM_METHOD(m_set_cancellation) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSetCancellation, 1);
        if (a[0] == Py_None) {
            // With the flag gone, later saves hand a null cancellation pointer to their view.
            ST.vm->counters.cancellation.reset();
            Py_RETURN_NONE;
        }
        // The type has to be established before cancellation_flag may be applied to the object. On
        // a wrong type the flag set earlier stays.
        if (!is_read_cancellation(a[0])) {
            type_error_for(a[0], "cancellation", "ReadCancellation or None");
            return nullptr;
        }
        ST.vm->counters.cancellation = cancellation_flag(a[0]);
        Py_RETURN_NONE;
    });
}

VM_METHOD(m_set_debug_assert_policy) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kAssertPolicy, 1);
        std::string p;
        if (!arg_str(a[0], "policy", p)) return nullptr;
        // Lowering first makes the check blind to ASCII case, so "Ignore" and "ERROR" are
        // accepted. Another word is a ValueError and leaves the mode unchanged.
        p = unicode::ascii_lower(p);
        if (p != "error" && p != "ignore") return value_error("debug assert policy must be 'ignore' or 'error'");
        ST.vm->modes.debug_assert_error = p == "error";
        Py_RETURN_NONE;
    });
}

}  // namespace korvane::python
