// The Vm snapshot: every sheet's cells, formulas, merges and the dependency reports in one
// dictionary.
#include "python/vm_binding.hpp"

#include "formula/workbook/workbook.hpp"
#include "python/args.hpp"
#include "python/vm_methods.hpp"
#include "types/a1.hpp"

namespace korvane::python {

using types::Variant;

namespace {

// ---- Snapshot ------------------------------------------------------------------------------

std::string interval_text(const model::Interval& iv, bool cols) {
    // Both ends are written even when they are equal, so a single row 3 becomes "3:3" and rows 3
    // to 5 become "3:5".
    if (cols) return types::col_letters(iv.first) + ":" + types::col_letters(iv.last);
    return std::to_string(iv.first) + ":" + std::to_string(iv.last);
}

// Builds a dict whose values are all Python strings and returns it as a new reference, which
// callers wrap with PyRef::steal. On failure the result is null and the PyRef drops the
// half-filled dict.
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
    // Holds raw pointers into the maps owned by the vector above, so that vector must live until
    // the last report below has run.
    formula::workbook::WorkbookCells sheets;
    // A key for which wb.sheet() gives null adds no entry here, so the reports skip it.
    for (const std::string& key : wb.order())
        if (const model::Sheet* s = wb.sheet(key)) {
            auto map = std::make_unique<formula::eval::CellMap>();
            map->reserve(s->content.cells.size());
            s->content.cells.for_each([&](uint32_t r, uint32_t c, const types::CellContent& cell) {
                map->emplace(types::CellCoord{r, c}, cell);
            });
            // Moving the unique_ptr, or growing the vector later, leaves the map itself where it
            // is on the heap. The pointers already stored in sheets therefore stay valid.
            maps.push_back(std::move(map));
            sheets.push_back({key, maps.back().get(), nullptr});
        }
    PyRef deps = PyRef::steal(PyList_New(0));
    if (!deps) return false;
    for (const auto& dep : formula::workbook::formula_dependencies(sheets)) {
        // Only a "range" target uses the end corner. Any other kind is named by its start cell
        // alone, so start row 3, column 2 gives "B3".
        std::string target = dep.target_kind == std::string_view("range")
                                 ? two_corner(dep.target_start_row, dep.target_start_col, dep.target_end_row,
                                              dep.target_end_col)
                                 : types::cell_name(dep.target_start_row, dep.target_start_col);
        PyRef item = PyRef::steal(report_dict({{"sheet", dep.sheet},
                                               {"address", types::cell_name(dep.row, dep.col)},
                                               {"target_sheet", dep.target_sheet},
                                               {"target_kind", dep.target_kind},
                                               {"target_address", target}}));
        // PyList_Append takes its own reference, so item still releases the one it holds at the
        // end of each pass.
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
    // Turns one candidate vector into a new list of dicts; it serves both inputs and outputs. A
    // null result is not tested at the calls below, which rely on set_item to report it as a
    // failure.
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
    // The chain stops at the first failure, which can leave d with only some of these keys. The
    // caller must then discard d, as m_snapshot does.
    return set_item(d, "dependencies", deps) && set_item(d, "dependency_diagnostics", diags) &&
           set_item(d, "has_formula_cycle", PyRef::steal(PyBool_FromLong(cycle))) &&
           set_item(d, "input_candidates", PyRef::steal(candidates(io.inputs))) &&
           set_item(d, "output_candidates", PyRef::steal(candidates(io.outputs)));
}

// Both arguments are optional: an omitted one arrives as a null slot and keeps its default of
// false.
const Signature kSnapshot{"snapshot", {"include_formulas", "include_dependencies"}, 2, 0};

}  // namespace

// Builds the result piece by piece, with a PyRef owning each partial object, so any early return
// frees what was made so far. The "formulas" key and the five dependency keys appear only when
// asked for; the others are always present.
VM_METHOD(m_snapshot) {
    // Taken before the workbook is touched and held until the method returns. The flag is false
    // because nothing is changed; methods that edit the workbook pass true.
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSnapshot, 2);
        bool formulas = false, deps = false;
        if (a[0] && !arg_bool(a[0], "include_formulas", formulas)) return nullptr;
        if (a[1] && !arg_bool(a[1], "include_dependencies", deps)) return nullptr;
        const vm::Vm& v = *ST.vm;
        const model::Workbook& wb = v.wb;
        // Each per-sheet dict below is filled from this one list, so they all have the same keys.
        // "sheet_order" comes from wb.order() instead.
        std::vector<std::string> keys = wb.sheet_names();
        PyRef d = PyRef::steal(PyDict_New());
        if (!d) return nullptr;
        PyRef names = PyRef::steal(PyDict_New());
        if (!names) return nullptr;
        for (const auto& [k, val] : wb.workbook_names)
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
            // Without a sheet object the three lists stay empty, but the key is still added to
            // every dict.
            if (s) {
                for (const auto& x : s->merged) m.push_back(two_corner(x.first_row, x.first_col, x.last_row, x.last_col));
                if (s->visibility) {
                    for (const auto& iv : s->visibility->hidden_rows) r.push_back(interval_text(iv, false));
                    for (const auto& iv : s->visibility->hidden_cols) c.push_back(interval_text(iv, true));
                }
            }
            // A sheet with no recorded state is reported as visible.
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
            if (!set_item(sheets.get(), k, PyRef::steal(cell_dict(wb, k)))) return nullptr;
            if (formulas) {
                PyRef f = PyRef::steal(PyDict_New());
                if (!f) return nullptr;
                // The callback's return cannot end the walk, so after a failure this flag turns
                // the remaining visits into no-ops. That keeps further Python calls from running
                // while an exception is pending.
                bool ok = true;
                if (cells)
                    cells->for_each([&](uint32_t r, uint32_t c, const types::CellContent& cell) {
                        if (!ok || !cell.has_formula()) return;
                        PyRef key = PyRef::steal(coord_key(r, c));
                        PyRef val = PyRef::steal(new_str(cell.formula()));
                        if (!key || !val || PyDict_SetItem(f.get(), key.get(), val.get()) < 0) ok = false;
                    });
                // A sheet without formulas still gets an entry, an empty dict.
                if (!ok || !set_item(fdict.get(), k, f)) return nullptr;
            }
        }
        if (!set_item(d.get(), "sheets", sheets)) return nullptr;
        // Leaving the key out when formulas were not requested lets a reader tell "not asked" from
        // "none found".
        if (formulas && !set_item(d.get(), "formulas", fdict)) return nullptr;
        // Works from the workbook itself, so it does not need include_formulas to be set.
        if (deps && !add_dependency_reports(d.get(), wb)) return nullptr;
        // Hands the only owned reference to the caller; without release() the PyRef would free the
        // dict on return.
        return d.release();
    });
}

}  // namespace korvane::python
