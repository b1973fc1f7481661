// The Vm class: construction, execution, copies, budgets, trace, saving, cells and ranges,
// sheets, the snapshot, history, transactions, events, names and variables. Every method
// borrows the object (shared when it only reads, exclusive otherwise) before its arguments are
// converted, then calls one operation of the interpreter or its workbook model.
#include "python/vm_object.hpp"
#include "python/vm_binding.hpp"
#include "python/vm_styles.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "base/debug_text.hpp"
#include "base/unicode.hpp"
#include "formula/workbook/workbook.hpp"
#include "model/range_edits.hpp"
#include "model/structural_edits.hpp"
#include "parser/module_parser.hpp"
#include "python/args.hpp"
#include "python/convert.hpp"
#include "python/failures.hpp"
#include "python/vm_features.hpp"
#include "reader/xml_text.hpp"
#include "types/a1.hpp"
#include "writer/model_view.hpp"
#include "writer/ods_writer.hpp"
#include "writer/save_pipeline.hpp"

namespace korvane::python {

using types::Variant;

namespace {

PyTypeObject* g_vm_type = nullptr;

struct PyVm {
    PyObject_HEAD
    VmState* st;
    Py_ssize_t borrow;  // -1 exclusive, 0 free, n > 0 shared n times
};

PyVm* as_vm(PyObject* o) { return reinterpret_cast<PyVm*>(o); }

}  // namespace

Borrow::Borrow(PyObject* self, bool exclusive) : o_(self), exclusive_(exclusive) {
    PyVm* v = as_vm(o_);
    if (exclusive_) {
        if (v->borrow != 0) {
            note_borrow_refusal();
            PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
            return;
        }
        v->borrow = -1;
    } else {
        if (v->borrow < 0) {
            note_borrow_refusal();
            PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
            return;
        }
        ++v->borrow;
    }
    ok_ = true;
}

Borrow::~Borrow() {
    if (!ok_) return;
    PyVm* v = as_vm(o_);
    if (exclusive_) v->borrow = 0;
    else --v->borrow;
}

PyObject* value_error(std::string_view m) { return raise(PyExc_ValueError, m); }
PyObject* runtime_error(std::string_view m) { return raise(PyExc_RuntimeError, m); }

bool resolve_sheet(VmState& st, const std::optional<std::string>& sheet, std::string& key) {
    auto r = st.vm.wb.resolve_sheet_key(sheet);
    if (!r) {
        value_error(r.error());
        return false;
    }
    key = std::move(*r);
    return true;
}

bool opt_sheet_arg(PyObject* o, std::optional<std::string>& out) {
    if (!o) return out.reset(), true;
    return arg_opt_str(o, "sheet", out);
}

// ---- Range addresses -----------------------------------------------------------------------

std::optional<std::string> validate_range_addr(std::string_view addr, Rect4& out) {
    std::string q = debug_quoted(addr);
    if (addr.find(',') != std::string_view::npos) return "multi-area address not supported: " + q;
    std::string text;
    for (char ch : addr)
        if (ch != '$') text += ch;
    auto p = types::parse_range_addr(text);
    if (!p) return "invalid range address: " + q;
    if (p->first.row == 0 || p->first.col == 0 || p->second.row == 0 || p->second.col == 0)
        return "invalid range address (row/column must be >= 1): " + q;
    if (p->second.row < p->first.row || p->second.col < p->first.col) return "reversed range address: " + q;
    out = {p->first.row, p->first.col, p->second.row, p->second.col};
    return std::nullopt;
}

bool addr_arg(PyObject* o, Rect4& out) {
    std::string addr;
    if (!arg_str(o, "addr", addr)) return false;
    if (auto e = validate_range_addr(addr, out)) {
        value_error(*e);
        return false;
    }
    return true;
}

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

namespace {

std::string timeout_zero() { return "timeout_ms must be greater than zero"; }

// ---- Run helpers ---------------------------------------------------------------------------

struct DeadlineScope {
    vm::Vm& vm;
    DeadlineScope(vm::Vm& v, std::optional<uint64_t> ms) : vm(v) {
        if (ms) vm.counters.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(*ms);
        else vm.counters.deadline.reset();
    }
    ~DeadlineScope() { vm.counters.deadline.reset(); }
};

std::optional<uint64_t> effective_timeout(const VmState& st, std::optional<uint64_t> call) {
    return call ? call : st.default_timeout_ms;
}

// Parses without the cache; false with SyntaxError and the class "parse_error".
std::shared_ptr<const parser::ast::Program> parse_fresh(VmState& st, const std::string& code) {
    auto p = parser::parse(code);
    if (!p) {
        st.last_class = "parse_error";
        raise(PyExc_SyntaxError, p.error());
        return nullptr;
    }
    return std::make_shared<const parser::ast::Program>(std::move(*p));
}

// ---- Cell dictionaries ---------------------------------------------------------------------

PyObject* coord_key(uint32_t r, uint32_t c) { return Py_BuildValue("(II)", r, c); }

}  // namespace

PyObject* cell_dict(const model::CellStore* cells) {
    PyRef d = PyRef::steal(PyDict_New());
    if (!d || !cells) return d.release();
    bool ok = true;
    cells->for_each([&](uint32_t r, uint32_t c, const types::CellContent& cell) {
        if (!ok || cell.value.is_empty()) return;
        PyRef k = PyRef::steal(coord_key(r, c));
        PyRef v = PyRef::steal(variant_to_py(cell.value));
        if (!k || !v || PyDict_SetItem(d.get(), k.get(), v.get()) < 0) ok = false;
    });
    return ok ? d.release() : nullptr;
}

PyObject* run_on_state(VmState& st, const std::string& code, const std::string& macro,
                       std::optional<uint64_t> timeout_ms, bool with_events) {
    st.last_class.reset();
    if (!st.cache || st.cache->source != code) {
        auto prog = parse_fresh(st, code);
        if (!prog) return nullptr;
        st.cache = ProgramCache{code, std::move(prog)};
    }
    auto program = st.cache->program;
    Status r;
    {
        DeadlineScope d(st.vm, effective_timeout(st, timeout_ms));
        r = with_events ? st.vm.run_sub_with_events(*program, macro) : st.vm.run_sub(*program, macro);
    }
    if (!r) {
        st.last_class = record_error_termination(st.vm, r.error());
        return exception_for_error(r.error());
    }
    st.last_class = "success";
    Py_RETURN_NONE;
}

VmState& vm_state(PyObject* o) { return *as_vm(o)->st; }
PyTypeObject* vm_type() { return g_vm_type; }

PyObject* new_vm_object(std::unique_ptr<VmState> st) {
    PyRef o = PyRef::steal(g_vm_type->tp_alloc(g_vm_type, 0));
    if (!o) return nullptr;
    as_vm(o.get())->st = st.release();
    as_vm(o.get())->borrow = 0;
    return o.release();
}

namespace {


// ---- Construction --------------------------------------------------------------------------

PyObject* vm_new(PyTypeObject*, PyObject* args, PyObject* kwds) {
    return guarded([&]() -> PyObject* {
        static const char* kw[] = {"on_msgbox", "timeout_ms", nullptr};
        PyObject* on_msgbox = nullptr;
        PyObject* timeout = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OO:Vm", const_cast<char**>(kw), &on_msgbox, &timeout))
            return nullptr;
        std::string mode = "skip";
        std::optional<uint64_t> t;
        if (on_msgbox && !arg_str(on_msgbox, "on_msgbox", mode)) return nullptr;
        if (timeout && !arg_opt_u64(timeout, "timeout_ms", t)) return nullptr;
        if (t && *t == 0) return value_error(timeout_zero());
        auto st = std::make_unique<VmState>();
        st->vm.modes.msgbox_error = mode == "error";
        st->default_timeout_ms = t;
        return new_vm_object(std::move(st));
    });
}

void vm_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    delete as_vm(self)->st;
    tp->tp_free(self);
    Py_DECREF(tp);
}

// ---- Execution -----------------------------------------------------------------------------

const Signature kRun{"run", {"vba_code", "macro_name", "timeout_ms"}, 3, 2};
const Signature kRunEvents{"run_with_events", {"vba_code", "macro_name", "timeout_ms"}, 3, 2};

PyObject* run_common(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, bool events) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(sig, 3);
        std::string code, macro;
        std::optional<uint64_t> t;
        if (!arg_str(a[0], "vba_code", code) || !arg_str(a[1], "macro_name", macro)) return nullptr;
        if (a[2] && !arg_opt_u64(a[2], "timeout_ms", t)) return nullptr;
        if (t && *t == 0) return value_error(timeout_zero());
        return run_on_state(ST, code, macro, t, events);
    });
}

VM_METHOD(m_run) { return run_common(self, kRun, args, nargs, kwnames, false); }
VM_METHOD(m_run_with_events) { return run_common(self, kRunEvents, args, nargs, kwnames, true); }

const Signature kRunEvent{"run_event", {"vba_code", "event_name", "timeout_ms"}, 3, 2};
const Signature kRunChange{"run_worksheet_change", {"vba_code", "target_address", "timeout_ms"}, 3, 2};

// run_event and run_worksheet_change: parse without touching the program cache, run one dispatch
// under the deadline, and raise RuntimeError with the failure text whatever its prefix.
template <class Dispatch>
PyObject* dispatch_common(PyObject* self, const Signature& sig, const char* second, PyObject* const* args,
                          Py_ssize_t nargs, PyObject* kwnames, Dispatch dispatch) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(sig, 3);
        std::string code, name;
        std::optional<uint64_t> t;
        if (!arg_str(a[0], "vba_code", code) || !arg_str(a[1], second, name)) return nullptr;
        if (a[2] && !arg_opt_u64(a[2], "timeout_ms", t)) return nullptr;
        if (t && *t == 0) return value_error(timeout_zero());
        VmState& st = ST;
        st.last_class.reset();
        auto prog = parse_fresh(st, code);
        if (!prog) return nullptr;
        Result<bool> r;
        {
            DeadlineScope d(st.vm, effective_timeout(st, t));
            r = dispatch(st.vm, *prog, name);
        }
        if (!r) {
            st.last_class = record_error_termination(st.vm, r.error());
            return runtime_error(r.error());
        }
        st.last_class = "success";
        return PyBool_FromLong(*r);
    });
}

VM_METHOD(m_run_event) {
    return dispatch_common(self, kRunEvent, "event_name", args, nargs, kwnames,
                           [](vm::Vm& vm, const parser::ast::Program& p, const std::string& event) {
                               return vm.run_event(p, event);
                           });
}

VM_METHOD(m_run_worksheet_change) {
    return dispatch_common(self, kRunChange, "target_address", args, nargs, kwnames,
                           [](vm::Vm& vm, const parser::ast::Program& p, const std::string& target) {
                               return vm.run_worksheet_change(p, target);
                           });
}

const Signature kRunAndSave{"run_and_save", {"vba_code", "macro_name", "output_path", "timeout_ms"}, 4, 3};
VM_METHOD(m_run_and_save) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kRunAndSave, 4);
        std::string code, macro, out;
        std::optional<uint64_t> t;
        if (!arg_str(a[0], "vba_code", code) || !arg_str(a[1], "macro_name", macro) ||
            !arg_str(a[2], "output_path", out))
            return nullptr;
        if (a[3] && !arg_opt_u64(a[3], "timeout_ms", t)) return nullptr;
        if (t && *t == 0) return value_error(timeout_zero());
        VmState& st = ST;
        // The work happens on a copy: it shares only the cancellation flag with this object
        // and replaces this object's state only when the run, the recalculation and the save
        // all succeeded.
        auto copy = std::make_unique<VmState>();
        copy->vm = st.vm;
        copy->default_timeout_ms = st.default_timeout_ms;
        copy->cache = st.cache;
        PyRef ran = PyRef::steal(run_on_state(*copy, code, macro, t, false));
        if (!ran) {
            st.last_class = copy->last_class;
            return nullptr;
        }
        if (auto r = copy->vm.recalculate_all_with_spills(); !r) {
            st.last_class = record_error_termination(copy->vm, r.error());
            return runtime_error(r.error());
        }
        Status saved = writer::validate_output_extension(out);
        if (saved) {
            writer::ModelView view(copy->vm.wb, copy->vm.counters.cancellation.get());
            std::string lower = unicode::ascii_lower(out);
            saved = lower.ends_with(".ods") ? writer::save_ods_impl(view, out)
                                            : writer::save_xlsx_impl(view, out, true, true);
        }
        if (!saved) {
            st.last_class = "io_error";
            return raise(PyExc_OSError, saved.error());
        }
        st.vm = std::move(copy->vm);
        st.cache = std::move(copy->cache);
        st.last_class = "success";
        Py_RETURN_NONE;
    });
}

const Signature kFork{"fork", {}, 0, 0};
VM_METHOD(m_fork) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kFork, 1);
        (void)a;
        auto copy = std::make_unique<VmState>();
        copy->vm = ST.vm;
        copy->default_timeout_ms = ST.default_timeout_ms;
        copy->cache = ST.cache;
        return new_vm_object(std::move(copy));
    });
}

const Signature kSetBudgets{
    "set_budgets", {"max_instructions", "max_call_depth", "max_string_bytes", "max_array_elements", "max_cells"}, 5, 0};
VM_METHOD(m_set_budgets) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSetBudgets, 5);
        vm::Budgets nb;  // omitted: the defaults
        std::optional<size_t> vm::Budgets::*fields[] = {&vm::Budgets::max_instructions, &vm::Budgets::max_call_depth,
                                                        &vm::Budgets::max_string_bytes,
                                                        &vm::Budgets::max_array_elements, &vm::Budgets::max_cells};
        const char* const* names = kSetBudgets.names.begin();
        for (int i = 0; i < 5; ++i) {
            if (!a[i]) continue;
            if (i == 0) {
                std::optional<uint64_t> v;
                if (!arg_opt_u64(a[i], names[i], v)) return nullptr;
                nb.*fields[i] = v ? std::optional<size_t>(static_cast<size_t>(*v)) : std::nullopt;
            } else if (!arg_opt_usize(a[i], names[i], nb.*fields[i])) {
                return nullptr;
            }
        }
        for (int i = 0; i < 5; ++i)
            if (nb.*fields[i] && *(nb.*fields[i]) == 0)
                return value_error(std::string(names[i]) + " must be greater than zero");
        ST.vm.set_budgets(nb);
        Py_RETURN_NONE;
    });
}

const Signature kEnableTrace{"enable_trace", {"execution_id", "source_hash", "max_events", "max_bytes"}, 4, 2};
VM_METHOD(m_enable_trace) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kEnableTrace, 4);
        std::string id, hash;
        size_t events = 4096, bytes = 262144;
        if (!arg_str(a[0], "execution_id", id) || !arg_str(a[1], "source_hash", hash)) return nullptr;
        if (a[2] && !arg_usize(a[2], "max_events", events)) return nullptr;
        if (a[3] && !arg_usize(a[3], "max_bytes", bytes)) return nullptr;
        if (events == 0) return value_error("max_events must be greater than zero");
        if (bytes == 0) return value_error("max_bytes must be greater than zero");
        ST.vm.enable_trace_with_limits(std::move(id), std::move(hash), events, bytes);
        Py_RETURN_NONE;
    });
}

const Signature kTakeTrace{"take_trace", {}, 0, 0};
VM_METHOD(m_take_trace) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kTakeTrace, 1);
        (void)a;
        vm::Vm& v = ST.vm;
        std::vector<vm::TraceEvent> events = std::move(v.out.trace_events);
        v.out.trace_events.clear();
        v.out.trace_bytes = 0;
        v.out.trace_limit_reached = false;
        PyRef list = PyRef::steal(PyList_New(0));
        if (!list) return nullptr;
        for (const auto& e : events) {
            PyRef d = PyRef::steal(PyDict_New());
            if (!d) return nullptr;
            PyRef proc = e.procedure ? PyRef::steal(new_str(*e.procedure)) : PyRef::borrow(Py_None);
            PyRef span = e.span ? PyRef::steal(Py_BuildValue("{s:n,s:n}", "start", Py_ssize_t(e.span->start), "end",
                                                             Py_ssize_t(e.span->end)))
                                : PyRef::borrow(Py_None);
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
            if (PyList_Append(list.get(), d.get()) < 0) return nullptr;
        }
        return list.release();
    });
}

PyObject* p_last_termination_class(PyObject* self, void*) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        if (!ST.last_class) Py_RETURN_NONE;
        return new_str(*ST.last_class);
    });
}

const Signature kSave{"save_workbook", {"path"}, 1, 1};
const Signature kSaveFast{"save_workbook_fast", {"path"}, 1, 1};
PyObject* save_common(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(sig, 1);
        std::string path;
        if (!arg_str(a[0], "path", path)) return nullptr;
        const vm::Vm& v = ST.vm;
        writer::ModelView view(v.wb, v.counters.cancellation.get());
        bool sync = &sig == &kSave;
        if (auto r = writer::save_workbook_impl_with_sync(view, path, sync); !r) return raise(PyExc_OSError, r.error());
        Py_RETURN_NONE;
    });
}
VM_METHOD(m_save_workbook) { return save_common(self, kSave, args, nargs, kwnames); }
VM_METHOD(m_save_workbook_fast) { return save_common(self, kSaveFast, args, nargs, kwnames); }

const Signature kSetCancellation{"set_cancellation", {"cancellation"}, 1, 1};
VM_METHOD(m_set_cancellation) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSetCancellation, 1);
        if (a[0] == Py_None) {
            ST.vm.counters.cancellation.reset();
            Py_RETURN_NONE;
        }
        if (!is_read_cancellation(a[0])) {
            type_error_for(a[0], "cancellation", "ReadCancellation or None");
            return nullptr;
        }
        ST.vm.counters.cancellation = cancellation_flag(a[0]);
        Py_RETURN_NONE;
    });
}

const Signature kAssertPolicy{"set_debug_assert_policy", {"policy"}, 1, 1};
VM_METHOD(m_set_debug_assert_policy) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kAssertPolicy, 1);
        std::string p;
        if (!arg_str(a[0], "policy", p)) return nullptr;
        p = unicode::ascii_lower(p);
        if (p != "error" && p != "ignore") return value_error("debug assert policy must be 'ignore' or 'error'");
        ST.vm.modes.debug_assert_error = p == "error";
        Py_RETURN_NONE;
    });
}

// ---- Cells and ranges ----------------------------------------------------------------------

const Signature kCells{"cells", {}, 0, 0};
VM_METHOD(m_cells) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kCells, 1);
        (void)a;
        return cell_dict(&ST.vm.wb.cells());
    });
}

const Signature kGetCell{"get_cell", {"row", "col"}, 2, 2};
VM_METHOD(m_get_cell) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kGetCell, 2);
        uint32_t r = 0, c = 0;
        if (!arg_u32(a[0], "row", r) || !arg_u32(a[1], "col", c)) return nullptr;
        return variant_to_py(ST.vm.wb.get_cell(r, c));
    });
}

const Signature kSetCell{"set_cell", {"row", "col", "value", "trigger_events"}, 4, 3};
VM_METHOD(m_set_cell) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSetCell, 4);
        uint32_t r = 0, c = 0;
        bool trigger = false;
        if (!arg_u32(a[0], "row", r) || !arg_u32(a[1], "col", c)) return nullptr;
        Variant v;
        if (!py_to_variant(a[2], v)) return nullptr;
        if (a[3] && !arg_bool(a[3], "trigger_events", trigger)) return nullptr;
        VmState& st = ST;
        if (auto s = st.vm.check_variant_budget(v); !s) return value_error(s.error());
        if (trigger && !st.cache) return runtime_error("trigger_events requires a previously parsed VBA program");
        if (auto s = st.vm.set_cell_value(r, c, std::move(v)); !s) return value_error(s.error());
        if (trigger) {
            // The handlers run from a copy of the cached program, under the constructor's timeout
            // only; the written cell stays written whatever the handler does.
            auto program = st.cache->program;
            const std::string target = reader::xlsx_col_letters(c) + std::to_string(r);
            Result<bool> ran;
            {
                DeadlineScope d(st.vm, st.default_timeout_ms);
                ran = st.vm.run_worksheet_change(*program, target);
            }
            if (!ran) return runtime_error(ran.error());
        }
        Py_RETURN_NONE;
    });
}

const Signature kGetRange{"get_range", {"addr", "sheet"}, 2, 1};
VM_METHOD(m_get_range) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kGetRange, 2);
        Rect4 rc{};
        std::optional<std::string> sheet;
        std::string key;
        if (!addr_arg(a[0], rc) || !opt_sheet_arg(a[1], sheet) || !resolve_sheet(ST, sheet, key)) return nullptr;
        auto g = ST.vm.wb.read_rect(key, rc.r1, rc.c1, rc.r2, rc.c2);
        if (!g) return value_error(g.error());
        return grid_to_py(*g);
    });
}

const Signature kSetRange{"set_range", {"addr", "values", "sheet"}, 3, 2};
VM_METHOD(m_set_range) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSetRange, 3);
        Rect4 rc{};
        std::optional<std::string> sheet;
        std::string key;
        if (!addr_arg(a[0], rc) || !opt_sheet_arg(a[2], sheet) || !resolve_sheet(ST, sheet, key)) return nullptr;
        std::vector<std::vector<Variant>> grid;
        std::vector<size_t> lengths;
        PyRef rows = PyRef::steal(PyObject_GetIter(a[1]));
        if (!rows) return nullptr;
        while (PyRef row = PyRef::steal(PyIter_Next(rows.get()))) {
            PyRef items = PyRef::steal(PyObject_GetIter(row.get()));
            if (!items) return nullptr;
            std::vector<Variant> values;
            while (PyRef item = PyRef::steal(PyIter_Next(items.get()))) {
                Variant v;
                if (!py_to_variant(item.get(), v)) return nullptr;
                values.push_back(std::move(v));
            }
            if (PyErr_Occurred()) return nullptr;
            lengths.push_back(values.size());
            grid.push_back(std::move(values));
        }
        if (PyErr_Occurred()) return nullptr;
        if (auto e = check_grid_shape(rc.r2 - rc.r1 + 1, rc.c2 - rc.c1 + 1, lengths)) return value_error(*e);
        if (auto s = ST.vm.wb.write_rect(key, rc.r1, rc.c1, grid); !s) return value_error(s.error());
        Py_RETURN_NONE;
    });
}

const Signature kGetRangeFormulas{"get_range_formulas", {"addr", "sheet"}, 2, 1};
VM_METHOD(m_get_range_formulas) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kGetRangeFormulas, 2);
        Rect4 rc{};
        std::optional<std::string> sheet;
        std::string key;
        if (!addr_arg(a[0], rc) || !opt_sheet_arg(a[1], sheet) || !resolve_sheet(ST, sheet, key)) return nullptr;
        uint64_t rows = uint64_t(rc.r2) - rc.r1 + 1, cols = uint64_t(rc.c2) - rc.c1 + 1;
        if (auto s = ST.vm.wb.check_rect_cells(rows * cols); !s) return value_error(s.error());
        auto grid = ST.vm.read_formula_rect(key, rc.r1, rc.c1, rc.r2, rc.c2);
        PyRef outer = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(grid.size())));
        if (!outer) return nullptr;
        for (size_t i = 0; i < grid.size(); ++i) {
            PyObject* row = PyList_New(static_cast<Py_ssize_t>(grid[i].size()));
            if (!row) return nullptr;
            PyList_SET_ITEM(outer.get(), static_cast<Py_ssize_t>(i), row);
            for (size_t j = 0; j < grid[i].size(); ++j) {
                PyObject* item = grid[i][j] ? new_str(*grid[i][j]) : (Py_INCREF(Py_None), Py_None);
                if (!item) return nullptr;
                PyList_SET_ITEM(row, static_cast<Py_ssize_t>(j), item);
            }
        }
        return outer.release();
    });
}

const Signature kSetFormula{"set_cell_formula", {"row", "col", "formula"}, 3, 3};
VM_METHOD(m_set_cell_formula) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSetFormula, 3);
        uint32_t r = 0, c = 0;
        std::string f;
        if (!arg_u32(a[0], "row", r) || !arg_u32(a[1], "col", c) || !arg_str(a[2], "formula", f)) return nullptr;
        if (auto s = ST.vm.set_cell_formula(r, c, std::move(f)); !s) return value_error(s.error());
        Py_RETURN_NONE;
    });
}

const Signature kSetFormulaBatch{"set_cell_formula_batch", {"formulas"}, 1, 1};
VM_METHOD(m_set_cell_formula_batch) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSetFormulaBatch, 1);
        if (!arg_dict(a[0], "formulas")) return nullptr;
        // Entries in the dict's own order; the first failure stops, earlier entries stay set.
        PyRef items = PyRef::steal(PyDict_Items(a[0]));
        if (!items) return nullptr;
        Py_ssize_t n = PyList_GET_SIZE(items.get());
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* item = PyList_GET_ITEM(items.get(), i);
            PyObject* k = PyTuple_GET_ITEM(item, 0);
            PyObject* f = PyTuple_GET_ITEM(item, 1);
            uint32_t r = 0, c = 0;
            bool key_ok = PyTuple_Check(k) && PyTuple_GET_SIZE(k) == 2 && PyIndex_Check(PyTuple_GET_ITEM(k, 0)) &&
                          PyIndex_Check(PyTuple_GET_ITEM(k, 1)) && !PyBool_Check(PyTuple_GET_ITEM(k, 0)) &&
                          !PyBool_Check(PyTuple_GET_ITEM(k, 1));
            if (key_ok && (!arg_u32(PyTuple_GET_ITEM(k, 0), "row", r) || !arg_u32(PyTuple_GET_ITEM(k, 1), "col", c))) {
                if (!PyErr_ExceptionMatches(PyExc_OverflowError) && !PyErr_ExceptionMatches(PyExc_TypeError))
                    return nullptr;
                PyErr_Clear();
                key_ok = false;
            }
            if (!key_ok) {
                PyErr_SetString(PyExc_TypeError, "keys must be (row, col) tuples of integers");
                return nullptr;
            }
            std::string text;
            if (!PyUnicode_Check(f)) {
                PyErr_SetString(PyExc_TypeError, "values must be formula strings");
                return nullptr;
            }
            if (!arg_str(f, "formulas", text)) return nullptr;
            if (auto s = ST.vm.set_cell_formula(r, c, std::move(text)); !s) return value_error(s.error());
        }
        Py_RETURN_NONE;
    });
}

// iter_rows / iter_cols share their argument handling.
const Signature kIterRows{"iter_rows", {"min_row", "max_row", "min_col", "max_col", "sheet"}, 5, 0};
const Signature kIterCols{"iter_cols", {"min_row", "max_row", "min_col", "max_col", "sheet"}, 5, 0};
PyObject* iter_common(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      bool by_rows) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(sig, 5);
        uint32_t min_row = 1, min_col = 1;
        std::optional<uint32_t> max_row, max_col;
        std::optional<std::string> sheet;
        if (a[0] && !arg_u32(a[0], "min_row", min_row)) return nullptr;
        if (a[1] && !arg_opt_u32(a[1], "max_row", max_row)) return nullptr;
        if (a[2] && !arg_u32(a[2], "min_col", min_col)) return nullptr;
        if (a[3] && !arg_opt_u32(a[3], "max_col", max_col)) return nullptr;
        if (!opt_sheet_arg(a[4], sheet)) return nullptr;
        if (min_row == 0 || min_col == 0 || (max_row && *max_row == 0) || (max_col && *max_col == 0))
            return value_error("row/column numbers must be >= 1");
        std::string key;
        if (!resolve_sheet(ST, sheet, key)) return nullptr;
        auto g = by_rows ? ST.vm.wb.iter_rows_values(key, min_row, max_row, min_col, max_col)
                         : ST.vm.wb.iter_cols_values(key, min_row, max_row, min_col, max_col);
        if (!g) return value_error(g.error());
        return grid_to_py(*g);
    });
}
VM_METHOD(m_iter_rows) { return iter_common(self, kIterRows, args, nargs, kwnames, true); }
VM_METHOD(m_iter_cols) { return iter_common(self, kIterCols, args, nargs, kwnames, false); }

// The extent of the non-empty cells of a sheet, or none.
std::optional<Rect4> used_extent(const model::CellStore* cells) {
    std::optional<Rect4> e;
    if (!cells) return e;
    cells->for_each([&](uint32_t r, uint32_t c, const types::CellContent& cell) {
        if (cell.value.is_empty()) return;
        if (!e) e = Rect4{r, c, r, c};
        e->r1 = std::min(e->r1, r);
        e->c1 = std::min(e->c1, c);
        e->r2 = std::max(e->r2, r);
        e->c2 = std::max(e->c2, c);
    });
    return e;
}

enum class Extent { MaxRow, MaxCol, Dimension };
const Signature kMaxRow{"max_row", {"sheet"}, 1, 0};
const Signature kMaxCol{"max_column", {"sheet"}, 1, 0};
const Signature kDimension{"calculate_dimension", {"sheet"}, 1, 0};
PyObject* extent_common(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames, Extent what) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(sig, 1);
        std::optional<std::string> sheet;
        std::string key;
        if (!opt_sheet_arg(a[0], sheet) || !resolve_sheet(ST, sheet, key)) return nullptr;
        auto e = used_extent(ST.vm.wb.get_sheet_cells(key));
        if (!e) Py_RETURN_NONE;
        switch (what) {
            case Extent::MaxRow: return PyLong_FromUnsignedLong(e->r2);
            case Extent::MaxCol: return PyLong_FromUnsignedLong(e->c2);
            case Extent::Dimension: return new_str(two_corner(e->r1, e->c1, e->r2, e->c2));
        }
        Py_RETURN_NONE;
    });
}
VM_METHOD(m_max_row) { return extent_common(self, kMaxRow, args, nargs, kwnames, Extent::MaxRow); }
VM_METHOD(m_max_column) { return extent_common(self, kMaxCol, args, nargs, kwnames, Extent::MaxCol); }
VM_METHOD(m_calculate_dimension) { return extent_common(self, kDimension, args, nargs, kwnames, Extent::Dimension); }

const Signature kAppendRow{"append_row", {"values", "sheet"}, 2, 1};
VM_METHOD(m_append_row) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kAppendRow, 2);
        std::optional<std::string> sheet;
        if (!opt_sheet_arg(a[1], sheet)) return nullptr;
        PyRef it = PyRef::steal(PyObject_GetIter(a[0]));
        if (!it) return nullptr;
        std::vector<Variant> values;
        while (PyRef item = PyRef::steal(PyIter_Next(it.get()))) {
            Variant v;
            if (!py_to_variant(item.get(), v)) return nullptr;
            values.push_back(std::move(v));
        }
        if (PyErr_Occurred()) return nullptr;
        if (values.empty()) return value_error("append_row: values must not be empty");
        std::string key;
        if (!resolve_sheet(ST, sheet, key)) return nullptr;
        auto r = ST.vm.wb.append_row_values(key, values);
        if (!r) return value_error(r.error());
        return PyLong_FromUnsignedLong(*r);
    });
}

const Signature kCellsDf{"cells_df", {}, 0, 0};
VM_METHOD(m_cells_df) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kCellsDf, 1);
        (void)a;
        PyRef pandas = PyRef::steal(PyImport_ImportModule("pandas"));
        if (!pandas) {
            PyErr_Clear();
            PyErr_SetString(PyExc_ImportError,
                            "pandas is required for cells_df(); install it with: pip install pandas");
            return nullptr;
        }
        PyRef frame = PyRef::steal(PyObject_GetAttrString(pandas.get(), "DataFrame"));
        if (!frame) return nullptr;
        const model::CellStore& cells = ST.vm.wb.cells();
        if (cells.size() == 0) return PyObject_CallNoArgs(frame.get());
        uint32_t R = 0, C = 0;
        cells.for_each([&](uint32_t r, uint32_t c, const types::CellContent&) {
            R = std::max(R, r);
            C = std::max(C, c);
        });
        if (auto s = ST.vm.wb.check_rect_cells(uint64_t(R) * C); !s) return value_error(s.error());
        PyRef rows = PyRef::steal(PyList_New(R));
        if (!rows) return nullptr;
        for (uint32_t i = 0; i < R; ++i) {
            PyObject* row = PyList_New(C);
            if (!row) return nullptr;
            for (uint32_t j = 0; j < C; ++j) {
                Py_INCREF(Py_None);
                PyList_SET_ITEM(row, j, Py_None);
            }
            PyList_SET_ITEM(rows.get(), i, row);
        }
        bool ok = true;
        cells.for_each([&](uint32_t r, uint32_t c, const types::CellContent& cell) {
            if (!ok || cell.value.is_empty()) return;
            PyObject* v = variant_to_py(cell.value);
            if (!v) {
                ok = false;
                return;
            }
            PyList_SetItem(PyList_GET_ITEM(rows.get(), r - 1), c - 1, v);
        });
        if (!ok) return nullptr;
        PyRef colnums = PyRef::steal(PyList_New(C));
        PyRef rownums = PyRef::steal(PyList_New(R));
        if (!colnums || !rownums) return nullptr;
        for (uint32_t j = 0; j < C; ++j) PyList_SET_ITEM(colnums.get(), j, PyLong_FromUnsignedLong(j + 1));
        for (uint32_t i = 0; i < R; ++i) PyList_SET_ITEM(rownums.get(), i, PyLong_FromUnsignedLong(i + 1));
        PyRef kw = PyRef::steal(PyDict_New());
        if (!kw || PyDict_SetItemString(kw.get(), "columns", colnums.get()) < 0 ||
            PyDict_SetItemString(kw.get(), "index", rownums.get()) < 0)
            return nullptr;
        PyRef posargs = PyRef::steal(PyTuple_Pack(1, rows.get()));
        if (!posargs) return nullptr;
        return PyObject_Call(frame.get(), posargs.get(), kw.get());
    });
}

// ---- Sheets and structure ------------------------------------------------------------------

const Signature kGetSheet{"get_sheet", {"name"}, 1, 1};
VM_METHOD(m_get_sheet) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kGetSheet, 1);
        std::string name;
        if (!arg_str(a[0], "name", name)) return nullptr;
        return cell_dict(ST.vm.wb.get_sheet_cells(name));
    });
}

const Signature kSetSheet{"set_sheet", {"name", "index"}, 2, 1};
VM_METHOD(m_set_sheet) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSetSheet, 2);
        std::string name;
        std::optional<size_t> index;
        if (!arg_str(a[0], "name", name)) return nullptr;
        if (a[1] && !arg_opt_usize(a[1], "index", index)) return nullptr;
        model::Workbook& wb = ST.vm.wb;
        if (!wb.has_sheet(model::Workbook::sheet_key(name)))
            if (auto s = wb.add_sheet(name, index); !s) return value_error(s.error());
        if (auto s = wb.set_active_sheet(name); !s) return value_error(s.error());
        Py_RETURN_NONE;
    });
}

PyObject* str_list(const std::vector<std::string>& v) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(v.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < v.size(); ++i) {
        PyObject* s = new_str(v[i]);
        if (!s) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);
    }
    return list.release();
}

const Signature kSheetNames{"sheet_names", {}, 0, 0};
VM_METHOD(m_sheet_names) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSheetNames, 1);
        (void)a;
        return str_list(ST.vm.wb.sheet_names());
    });
}

const Signature kActiveSheet{"active_sheet", {}, 0, 0};
VM_METHOD(m_active_sheet) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kActiveSheet, 1);
        (void)a;
        return new_str(ST.vm.wb.active());
    });
}

const char* state_text(model::SheetState s) {
    switch (s) {
        case model::SheetState::Hidden: return "hidden";
        case model::SheetState::VeryHidden: return "veryHidden";
        default: return "visible";
    }
}

const Signature kSheetState{"sheet_state", {"name"}, 1, 1};
VM_METHOD(m_sheet_state) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSheetState, 1);
        std::string name;
        if (!arg_str(a[0], "name", name)) return nullptr;
        auto s = ST.vm.wb.sheet_state(name);
        if (!s) return value_error(s.error());
        return PyUnicode_FromString(state_text(*s));
    });
}

const Signature kSheetId{"sheet_id", {"name"}, 1, 1};
VM_METHOD(m_sheet_id) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSheetId, 1);
        std::string name;
        if (!arg_str(a[0], "name", name)) return nullptr;
        auto s = ST.vm.wb.sheet_id(name);
        if (!s) return value_error(s.error());
        if (!*s) Py_RETURN_NONE;
        return new_str(**s);
    });
}

const Signature kSheetNameForId{"sheet_name_for_id", {"sheet_id"}, 1, 1};
VM_METHOD(m_sheet_name_for_id) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSheetNameForId, 1);
        std::string id;
        if (!arg_str(a[0], "sheet_id", id)) return nullptr;
        auto s = ST.vm.wb.sheet_name_for_id(id);
        if (!s) return value_error(s.error());
        return new_str(*s);
    });
}

const Signature kCopySheet{"copy_sheet", {"source_name", "new_name"}, 2, 2};
VM_METHOD(m_copy_sheet) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kCopySheet, 2);
        std::string src, dst;
        if (!arg_str(a[0], "source_name", src) || !arg_str(a[1], "new_name", dst)) return nullptr;
        if (auto s = ST.vm.wb.copy_sheet(src, dst); !s) return value_error(s.error());
        Py_RETURN_NONE;
    });
}

const Signature kMoveSheet{"move_sheet", {"name", "new_index"}, 2, 2};
VM_METHOD(m_move_sheet) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kMoveSheet, 2);
        std::string name;
        size_t idx = 0;
        if (!arg_str(a[0], "name", name) || !arg_usize(a[1], "new_index", idx)) return nullptr;
        if (auto s = ST.vm.wb.move_sheet(name, idx); !s) return value_error(s.error());
        Py_RETURN_NONE;
    });
}

const Signature kDeleteSheet{"delete_sheet", {"name"}, 1, 1};
VM_METHOD(m_delete_sheet) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kDeleteSheet, 1);
        std::string name;
        if (!arg_str(a[0], "name", name)) return nullptr;
        if (auto s = ST.vm.wb.delete_sheet(name); !s) return value_error(s.error());
        Py_RETURN_NONE;
    });
}

const Signature kRenameSheet{"rename_sheet", {"old_name", "new_name"}, 2, 2};
VM_METHOD(m_rename_sheet) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kRenameSheet, 2);
        std::string from, to;
        if (!arg_str(a[0], "old_name", from) || !arg_str(a[1], "new_name", to)) return nullptr;
        if (auto s = ST.vm.rename_sheet(from, to); !s) return value_error(s.error());
        Py_RETURN_NONE;
    });
}

// Row and column insertion and deletion: argument checks, then the model (whose own refusal,
// a cell that an insertion would push off the sheet, is a ValueError).
const Signature kInsertRows{"insert_rows", {"idx", "amount", "sheet"}, 3, 1};
const Signature kDeleteRows{"delete_rows", {"idx", "amount", "sheet"}, 3, 1};
const Signature kInsertCols{"insert_cols", {"idx", "amount", "sheet"}, 3, 1};
const Signature kDeleteCols{"delete_cols", {"idx", "amount", "sheet"}, 3, 1};
using BandEdit = Status (*)(model::Workbook&, std::string_view, uint64_t, uint64_t);
PyObject* band_common(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, bool rows, BandEdit edit) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(sig, 3);
        uint32_t idx = 0, amount = 1;
        std::optional<std::string> sheet;
        if (!arg_u32(a[0], "idx", idx)) return nullptr;
        if (a[1] && !arg_u32(a[1], "amount", amount)) return nullptr;
        if (!opt_sheet_arg(a[2], sheet)) return nullptr;
        uint32_t limit = rows ? types::kMaxRows : types::kMaxCols;
        if (idx == 0 || amount == 0 || idx > limit || amount > limit)
            return value_error(rows ? "idx and amount must be between 1 and 1_048_576"
                                    : "idx and amount must be between 1 and 16_384");
        std::string key;
        if (!resolve_sheet(ST, sheet, key)) return nullptr;
        if (auto st = edit(ST.vm.wb, key, idx, amount); !st) return value_error(st.error());
        Py_RETURN_NONE;
    });
}
VM_METHOD(m_insert_rows) { return band_common(self, kInsertRows, args, nargs, kwnames, true, &model::insert_rows_on_sheet); }
VM_METHOD(m_delete_rows) { return band_common(self, kDeleteRows, args, nargs, kwnames, true, &model::delete_rows_on_sheet); }
VM_METHOD(m_insert_cols) { return band_common(self, kInsertCols, args, nargs, kwnames, false, &model::insert_cols_on_sheet); }
VM_METHOD(m_delete_cols) { return band_common(self, kDeleteCols, args, nargs, kwnames, false, &model::delete_cols_on_sheet); }

const Signature kMerge{"merge_cells", {"addr", "sheet"}, 2, 1};
const Signature kUnmerge{"unmerge_cells", {"addr", "sheet"}, 2, 1};
PyObject* merge_common(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(sig, 2);
        Rect4 rc{};
        std::optional<std::string> sheet;
        std::string key;
        if (!addr_arg(a[0], rc) || !check_sheet_bounds(rc) || !opt_sheet_arg(a[1], sheet) ||
            !resolve_sheet(ST, sheet, key))
            return nullptr;
        const model::Rect r{rc.r1, rc.c1, rc.r2, rc.c2};
        Status st = &sig == &kMerge ? model::merge_cells(ST.vm.wb, key, r) : model::unmerge_cells(ST.vm.wb, key, r);
        if (!st) return value_error(st.error());
        Py_RETURN_NONE;
    });
}
VM_METHOD(m_merge_cells) { return merge_common(self, kMerge, args, nargs, kwnames); }
VM_METHOD(m_unmerge_cells) { return merge_common(self, kUnmerge, args, nargs, kwnames); }

const Signature kMergedCells{"merged_cells", {"sheet"}, 1, 0};
VM_METHOD(m_merged_cells) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kMergedCells, 1);
        std::optional<std::string> sheet;
        std::string key;
        if (!opt_sheet_arg(a[0], sheet) || !resolve_sheet(ST, sheet, key)) return nullptr;
        std::vector<std::string> out;
        if (const model::Sheet* s = ST.vm.wb.sheet(key))
            for (const auto& m : s->merged) out.push_back(two_corner(m.first_row, m.first_col, m.last_row, m.last_col));
        return str_list(out);
    });
}

PyObject* u32_list(const std::vector<uint32_t>& v) {
    std::set<uint32_t> uniq(v.begin(), v.end());
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    for (uint32_t n : uniq) {
        PyRef i = PyRef::steal(PyLong_FromUnsignedLong(n));
        if (!i || PyList_Append(list.get(), i.get()) < 0) return nullptr;
    }
    return list.release();
}

const Signature kHiddenRows{"hidden_rows", {"sheet"}, 1, 0};
const Signature kHiddenCols{"hidden_columns", {"sheet"}, 1, 0};
PyObject* hidden_common(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames, bool rows) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(sig, 1);
        std::optional<std::string> sheet;
        std::string key;
        if (!opt_sheet_arg(a[0], sheet) || !resolve_sheet(ST, sheet, key)) return nullptr;
        return u32_list(rows ? ST.vm.wb.hidden_rows_on_sheet(key) : ST.vm.wb.hidden_columns_on_sheet(key));
    });
}
VM_METHOD(m_hidden_rows) { return hidden_common(self, kHiddenRows, args, nargs, kwnames, true); }
VM_METHOD(m_hidden_columns) { return hidden_common(self, kHiddenCols, args, nargs, kwnames, false); }

const Signature kSetRowHidden{"set_row_hidden", {"row", "hidden", "sheet"}, 3, 1};
const Signature kSetColHidden{"set_column_hidden", {"col", "hidden", "sheet"}, 3, 1};
PyObject* set_hidden_common(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames, bool rows) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(sig, 3);
        const char* name = rows ? "row" : "col";
        uint32_t n = 0;
        bool hidden = true;
        std::optional<std::string> sheet;
        if (!arg_u32(a[0], name, n)) return nullptr;
        if (a[1] && !arg_bool(a[1], "hidden", hidden)) return nullptr;
        if (!opt_sheet_arg(a[2], sheet)) return nullptr;
        if (rows && (n == 0 || n > types::kMaxRows)) return value_error("row must be between 1 and 1_048_576");
        if (!rows && (n == 0 || n > types::kMaxCols)) return value_error("col must be between 1 and 16_384");
        std::string key;
        if (!resolve_sheet(ST, sheet, key)) return nullptr;
        if (rows) ST.vm.wb.set_row_hidden_on_sheet(key, n, hidden);
        else ST.vm.wb.set_column_hidden_on_sheet(key, n, hidden);
        Py_RETURN_NONE;
    });
}
VM_METHOD(m_set_row_hidden) { return set_hidden_common(self, kSetRowHidden, args, nargs, kwnames, true); }
VM_METHOD(m_set_column_hidden) { return set_hidden_common(self, kSetColHidden, args, nargs, kwnames, false); }

const Signature kRowHeight{"row_height", {"row", "sheet"}, 2, 1};
const Signature kColWidth{"column_width", {"col", "sheet"}, 2, 1};
PyObject* size_common(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, bool rows) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(sig, 2);
        uint32_t n = 0;
        std::optional<std::string> sheet;
        std::string key;
        if (!arg_u32(a[0], rows ? "row" : "col", n) || !opt_sheet_arg(a[1], sheet) || !resolve_sheet(ST, sheet, key))
            return nullptr;
        auto v = rows ? ST.vm.wb.row_height_on_sheet(key, n) : ST.vm.wb.column_width_on_sheet(key, n);
        if (!v) Py_RETURN_NONE;
        return PyFloat_FromDouble(*v);
    });
}
VM_METHOD(m_row_height) { return size_common(self, kRowHeight, args, nargs, kwnames, true); }
VM_METHOD(m_column_width) { return size_common(self, kColWidth, args, nargs, kwnames, false); }

const Signature kMoveRange{"move_range", {"addr", "rows", "cols", "sheet"}, 4, 1};
VM_METHOD(m_move_range) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kMoveRange, 4);
        Rect4 rc{};
        int64_t dr = 0, dc = 0;
        std::optional<std::string> sheet;
        if (!addr_arg(a[0], rc)) return nullptr;
        if (a[1] && !arg_isize(a[1], "rows", dr)) return nullptr;
        if (a[2] && !arg_isize(a[2], "cols", dc)) return nullptr;
        if (!opt_sheet_arg(a[3], sheet) || !check_sheet_bounds(rc)) return nullptr;
        // Sums in 128 bits: the offsets may be anywhere in the signed 64-bit range.
        __int128 nr1 = __int128(rc.r1) + dr, nc1 = __int128(rc.c1) + dc;
        __int128 nr2 = __int128(rc.r2) + dr, nc2 = __int128(rc.c2) + dc;
        if (nr1 <= 0 || nc1 <= 0) return value_error("move destination is out of bounds (row/col must stay >= 1)");
        if (nr2 > types::kMaxRows || nc2 > types::kMaxCols)
            return value_error("move destination exceeds sheet bounds (max row 1048576, max col 16384)");
        std::string key;
        if (!resolve_sheet(ST, sheet, key)) return nullptr;
        const model::Rect r{rc.r1, rc.c1, rc.r2, rc.c2};
        if (auto st = model::move_range_on_sheet(ST.vm.wb, key, r, uint32_t(nr1), uint32_t(nc1)); !st)
            return value_error(st.error());
        Py_RETURN_NONE;
    });
}

const Signature kSortRange{"sort_range", {"addr", "key_col", "descending", "header", "sheet"}, 5, 2};
VM_METHOD(m_sort_range) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSortRange, 5);
        Rect4 rc{};
        uint32_t key_col = 0;
        bool desc = false, header = false;
        std::optional<std::string> sheet;
        if (!addr_arg(a[0], rc) || !arg_u32(a[1], "key_col", key_col)) return nullptr;
        if (a[2] && !arg_bool(a[2], "descending", desc)) return nullptr;
        if (a[3] && !arg_bool(a[3], "header", header)) return nullptr;
        if (!opt_sheet_arg(a[4], sheet) || !check_sheet_bounds(rc)) return nullptr;
        if (key_col < rc.c1 || key_col > rc.c2)
            return value_error("key_col " + std::to_string(key_col) + " is outside the range's column span " +
                               std::to_string(rc.c1) + "..=" + std::to_string(rc.c2));
        std::string key;
        if (!resolve_sheet(ST, sheet, key)) return nullptr;
        // The sort itself has no refusal of its own; only the rectangle's read and write can
        // refuse (the cell budget).
        if (auto st = ST.vm.sort_range_on_sheet(key, rc.r1, rc.c1, rc.r2, rc.c2, key_col, desc, header); !st)
            return value_error(st.error());
        Py_RETURN_NONE;
    });
}

// ---- Snapshot ------------------------------------------------------------------------------

bool set_item(PyObject* d, const char* k, PyRef v) { return v && PyDict_SetItemString(d, k, v.get()) == 0; }
bool set_item(PyObject* d, const std::string& k, PyRef v) {
    PyRef key = PyRef::steal(new_str(k));
    return key && v && PyDict_SetItem(d, key.get(), v.get()) == 0;
}

std::string interval_text(const model::Interval& iv, bool cols) {
    if (cols) return types::col_letters(iv.first) + ":" + types::col_letters(iv.last);
    return std::to_string(iv.first) + ":" + std::to_string(iv.last);
}

PyObject* report_dict(std::initializer_list<std::pair<const char*, std::string>> items) {
    PyRef d = PyRef::steal(PyDict_New());
    if (!d) return nullptr;
    for (const auto& [k, v] : items)
        if (!set_item(d.get(), k, PyRef::steal(new_str(v)))) return nullptr;
    return d.release();
}

// The dependency reports of every formula of the workbook, added to the snapshot.
bool add_dependency_reports(PyObject* d, const model::Workbook& wb) {
    // The reports read plain cell maps: each sheet's cells are copied into one.
    std::vector<std::unique_ptr<formula::eval::CellMap>> maps;
    formula::workbook::WorkbookCells sheets;
    for (const std::string& key : wb.order())
        if (const model::Sheet* s = wb.sheet(key)) {
            auto map = std::make_unique<formula::eval::CellMap>();
            map->reserve(s->content.cells.size());
            s->content.cells.for_each([&](uint32_t r, uint32_t c, const types::CellContent& cell) {
                map->emplace(types::CellCoord{r, c}, cell);
            });
            maps.push_back(std::move(map));
            sheets.push_back({key, maps.back().get(), nullptr});
        }
    PyRef deps = PyRef::steal(PyList_New(0));
    if (!deps) return false;
    for (const auto& dep : formula::workbook::formula_dependencies(sheets)) {
        std::string target = dep.target_kind == std::string_view("range")
                                 ? two_corner(dep.target_start_row, dep.target_start_col, dep.target_end_row,
                                              dep.target_end_col)
                                 : types::cell_name(dep.target_start_row, dep.target_start_col);
        PyRef item = PyRef::steal(report_dict({{"sheet", dep.sheet},
                                               {"address", types::cell_name(dep.row, dep.col)},
                                               {"target_sheet", dep.target_sheet},
                                               {"target_kind", dep.target_kind},
                                               {"target_address", target}}));
        if (!item || PyList_Append(deps.get(), item.get()) < 0) return false;
    }
    PyRef diags = PyRef::steal(PyList_New(0));
    if (!diags) return false;
    for (const auto& g : formula::workbook::formula_dependency_diagnostics(sheets)) {
        // A workbook-wide finding (a cycle) names no cell: its address is empty.
        std::string address = g.row && g.col ? types::cell_name(g.row, g.col) : std::string();
        PyRef item = PyRef::steal(
            report_dict({{"sheet", g.sheet}, {"address", address}, {"kind", g.kind}, {"detail", g.detail}}));
        if (!item || PyList_Append(diags.get(), item.get()) < 0) return false;
    }
    bool cycle = formula::workbook::has_formula_cycle(sheets);
    auto io = formula::workbook::formula_io_candidates(sheets);
    auto candidates = [](const std::vector<formula::workbook::FormulaIoCandidate>& v) -> PyObject* {
        PyRef list = PyRef::steal(PyList_New(0));
        if (!list) return nullptr;
        for (const auto& c : v) {
            PyRef item = PyRef::steal(
                report_dict({{"sheet", c.sheet}, {"address", types::cell_name(c.row, c.col)}, {"kind", c.kind}}));
            if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
        }
        return list.release();
    };
    return set_item(d, "dependencies", deps) && set_item(d, "dependency_diagnostics", diags) &&
           set_item(d, "has_formula_cycle", PyRef::steal(PyBool_FromLong(cycle))) &&
           set_item(d, "input_candidates", PyRef::steal(candidates(io.inputs))) &&
           set_item(d, "output_candidates", PyRef::steal(candidates(io.outputs)));
}

const Signature kSnapshot{"snapshot", {"include_formulas", "include_dependencies"}, 2, 0};
VM_METHOD(m_snapshot) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSnapshot, 2);
        bool formulas = false, deps = false;
        if (a[0] && !arg_bool(a[0], "include_formulas", formulas)) return nullptr;
        if (a[1] && !arg_bool(a[1], "include_dependencies", deps)) return nullptr;
        const vm::Vm& v = ST.vm;
        const model::Workbook& wb = v.wb;
        std::vector<std::string> keys = wb.sheet_names();
        PyRef d = PyRef::steal(PyDict_New());
        if (!d) return nullptr;
        PyRef names = PyRef::steal(PyDict_New());
        if (!names) return nullptr;
        for (const auto& [k, val] : wb.named_ranges)
            if (!set_item(names.get(), k, PyRef::steal(new_str(val)))) return nullptr;
        if (!set_item(d.get(), "schema_version", PyRef::steal(PyLong_FromLong(1))) ||
            !set_item(d.get(), "active_sheet", PyRef::steal(new_str(wb.active()))) ||
            !set_item(d.get(), "sheet_order", PyRef::steal(str_list(wb.order()))) ||
            !set_item(d.get(), "defined_names", names))
            return nullptr;
        PyRef merged = PyRef::steal(PyDict_New()), hrows = PyRef::steal(PyDict_New()),
              hcols = PyRef::steal(PyDict_New()), states = PyRef::steal(PyDict_New());
        if (!merged || !hrows || !hcols || !states) return nullptr;
        for (const auto& k : keys) {
            const model::Sheet* s = wb.sheet(k);
            std::vector<std::string> m, r, c;
            if (s) {
                for (const auto& x : s->merged) m.push_back(two_corner(x.first_row, x.first_col, x.last_row, x.last_col));
                if (s->visibility) {
                    for (const auto& iv : s->visibility->hidden_rows) r.push_back(interval_text(iv, false));
                    for (const auto& iv : s->visibility->hidden_cols) c.push_back(interval_text(iv, true));
                }
            }
            auto st = wb.sheet_state(k);
            if (!set_item(merged.get(), k, PyRef::steal(str_list(m))) ||
                !set_item(hrows.get(), k, PyRef::steal(str_list(r))) ||
                !set_item(hcols.get(), k, PyRef::steal(str_list(c))) ||
                !set_item(states.get(), k,
                          PyRef::steal(PyUnicode_FromString(state_text(st ? *st : model::SheetState::Visible)))))
                return nullptr;
        }
        if (!set_item(d.get(), "merged_ranges", merged) || !set_item(d.get(), "hidden_rows", hrows) ||
            !set_item(d.get(), "hidden_columns", hcols) || !set_item(d.get(), "sheet_states", states) ||
            !set_item(d.get(), "calculation_mode",
                      PyRef::steal(PyUnicode_FromString(v.modes.manual_calculation ? "manual" : "automatic"))) ||
            !set_item(d.get(), "workbook_date1904", PyRef::steal(PyBool_FromLong(wb.date1904))))
            return nullptr;
        PyRef sheets = PyRef::steal(PyDict_New()), fdict = PyRef::steal(PyDict_New());
        if (!sheets || !fdict) return nullptr;
        for (const auto& k : keys) {
            const model::CellStore* cells = wb.get_sheet_cells(k);
            if (!set_item(sheets.get(), k, PyRef::steal(cell_dict(cells)))) return nullptr;
            if (formulas) {
                PyRef f = PyRef::steal(PyDict_New());
                if (!f) return nullptr;
                bool ok = true;
                if (cells)
                    cells->for_each([&](uint32_t r, uint32_t c, const types::CellContent& cell) {
                        if (!ok || !cell.has_formula()) return;
                        PyRef key = PyRef::steal(coord_key(r, c));
                        PyRef val = PyRef::steal(new_str(cell.formula()));
                        if (!key || !val || PyDict_SetItem(f.get(), key.get(), val.get()) < 0) ok = false;
                    });
                if (!ok || !set_item(fdict.get(), k, f)) return nullptr;
            }
        }
        if (!set_item(d.get(), "sheets", sheets)) return nullptr;
        if (formulas && !set_item(d.get(), "formulas", fdict)) return nullptr;
        if (deps && !add_dependency_reports(d.get(), wb)) return nullptr;
        return d.release();
    });
}

// ---- History, transactions, events, names, variables ---------------------------------------

const Signature kUndo{"undo", {}, 0, 0};
const Signature kRedo{"redo", {}, 0, 0};
const Signature kBegin{"begin_transaction", {}, 0, 0};
const Signature kCommit{"commit_transaction", {}, 0, 0};
const Signature kAbort{"abort_transaction", {}, 0, 0};

template <class F>
PyObject* noarg_exclusive(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames, F&& f) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(sig, 1);
        (void)a;
        return f(ST);
    });
}

VM_METHOD(m_undo) {
    return noarg_exclusive(self, kUndo, args, nargs, kwnames,
                           [](VmState& st) { return PyBool_FromLong(st.vm.wb.undo_edit()); });
}
VM_METHOD(m_redo) {
    return noarg_exclusive(self, kRedo, args, nargs, kwnames,
                           [](VmState& st) { return PyBool_FromLong(st.vm.wb.redo_edit()); });
}
VM_METHOD(m_begin_transaction) {
    return noarg_exclusive(self, kBegin, args, nargs, kwnames, [](VmState& st) -> PyObject* {
        if (auto s = st.vm.wb.begin_edit_transaction(); !s) return runtime_error(s.error());
        Py_RETURN_NONE;
    });
}
VM_METHOD(m_commit_transaction) {
    return noarg_exclusive(self, kCommit, args, nargs, kwnames,
                           [](VmState& st) { return PyBool_FromLong(st.vm.wb.commit_edit_transaction()); });
}
VM_METHOD(m_abort_transaction) {
    return noarg_exclusive(self, kAbort, args, nargs, kwnames,
                           [](VmState& st) { return PyBool_FromLong(st.vm.wb.abort_edit_transaction()); });
}

PyObject* p_can_undo(PyObject* self, void*) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return PyBool_FromLong(!ST.vm.wb.undo_stack().empty());
}
PyObject* p_can_redo(PyObject* self, void*) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return PyBool_FromLong(!ST.vm.wb.redo_stack().empty());
}
PyObject* p_enable_events(PyObject* self, void*) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return PyBool_FromLong(ST.vm.events.enabled);
}
PyObject* p_workbook_date1904(PyObject* self, void*) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return PyBool_FromLong(ST.vm.wb.date1904);
}

const Signature kSetEvents{"set_enable_events", {"enabled"}, 1, 1};
VM_METHOD(m_set_enable_events) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSetEvents, 1);
        bool on = false;
        if (!arg_bool(a[0], "enabled", on)) return nullptr;
        ST.vm.events.enabled = on;
        Py_RETURN_NONE;
    });
}

const Signature kDefinedNames{"defined_names", {}, 0, 0};
VM_METHOD(m_defined_names) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kDefinedNames, 1);
        (void)a;
        auto r = ST.vm.wb.defined_names();
        if (!r) return value_error(r.error());
        PyRef d = PyRef::steal(PyDict_New());
        if (!d) return nullptr;
        for (const auto& [k, v] : *r)
            if (!set_item(d.get(), k, PyRef::steal(new_str(v)))) return nullptr;
        return d.release();
    });
}

const Signature kSetNamedRange{"set_sheet_named_range", {"sheet", "name", "address"}, 3, 3};
VM_METHOD(m_set_sheet_named_range) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSetNamedRange, 3);
        std::string sheet, name, address;
        if (!arg_str(a[0], "sheet", sheet) || !arg_str(a[1], "name", name) || !arg_str(a[2], "address", address))
            return nullptr;
        if (auto s = ST.vm.wb.set_sheet_named_range(sheet, name, address); !s) return value_error(s.error());
        Py_RETURN_NONE;
    });
}

const Signature kVariables{"variables", {}, 0, 0};
VM_METHOD(m_variables) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kVariables, 1);
        (void)a;
        PyRef d = PyRef::steal(PyDict_New());
        if (!d) return nullptr;
        for (const auto& [k, v] : ST.vm.vars.top_level.values)
            if (!set_item(d.get(), k, PyRef::steal(variant_to_py(v)))) return nullptr;
        return d.release();
    });
}

const Signature kRecalculate{"recalculate", {}, 0, 0};
VM_METHOD(m_recalculate) {
    return noarg_exclusive(self, kRecalculate, args, nargs, kwnames,
                           [](VmState& st) -> PyObject* {
                               if (auto s = st.vm.recalculate_all(); !s) return runtime_error(s.error());
                               Py_RETURN_NONE;
                           });
}

// ---- Type ----------------------------------------------------------------------------------

#define FAST(name, fn, doc) {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)), METH_FASTCALL | METH_KEYWORDS, PyDoc_STR(doc)}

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
         "max_array_elements=10000000, max_cells=5000000)\n--\n\n"
         "Configure deterministic value and execution budgets. An explicit None disables one budget; omitted "
         "values use the defaults, so changing one limit never disables the others."),
    FAST("enable_trace", m_enable_trace,
         "enable_trace($self, execution_id, source_hash, max_events=4096, max_bytes=262144)\n--\n\n"
         "Enable a bounded, redaction-safe trace. Records never include cell values or formulas; take_trace "
         "drains them after run returns, also after a failure."),
    FAST("take_trace", m_take_trace, "take_trace($self)\n--\n\nDrain the trace as a list of dictionaries."),
    FAST("save_workbook", m_save_workbook, "save_workbook($self, path)\n--\n\n"
         "Save all sheets to path (.xlsx, .xlsm or .ods)."),
    FAST("save_workbook_fast", m_save_workbook_fast, "save_workbook_fast($self, path)\n--\n\n"
         "Save without the final durability barrier: faster for disposable outputs, but a crash or power loss "
         "may leave the published file unwritten."),
    FAST("set_cancellation", m_set_cancellation, "set_cancellation($self, cancellation)\n--\n\n"
         "Attach a host-owned cooperative cancellation handle to execution and recalculation; None clears it."),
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
    FAST("recalculate", m_recalculate, "recalculate($self)\n--\n\nRe-evaluate every formula cell on every sheet."),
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

PyGetSetDef vm_getset[] = {
    {"last_termination_class", p_last_termination_class, nullptr,
     "The stable category of the most recent execution, None before the first.", nullptr},
    {"can_undo", p_can_undo, nullptr, nullptr, nullptr},
    {"can_redo", p_can_redo, nullptr, nullptr, nullptr},
    {"enable_events", p_enable_events, nullptr, "Whether Application.EnableEvents is on.", nullptr},
    {"workbook_date1904", p_workbook_date1904, nullptr, "Whether the workbook uses the 1904 date system.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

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

PyType_Spec vm_spec = {"korvane.Vm", sizeof(PyVm), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, vm_slots};

}  // namespace

bool init_vm_type() {
    if (!g_vm_type) g_vm_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&vm_spec));
    return g_vm_type != nullptr;
}

}  // namespace korvane::python
