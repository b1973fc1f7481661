// Sheet and Application statements: sheet properties, Activate / Select, With on a sheet named
// by a text, Sheets.Add, Sheets(...).Copy, Sheets(...).Delete, Protect / Unprotect,
// Application.Calculation and the other Application property assignments. EnableEvents
// switches Worksheet_Change dispatch; CutCopyMode = False (or 0, or Empty) drops the clipboard;
// the properties that only change what a screen shows (ScreenUpdating, DisplayAlerts,
// StatusBar, ...) are accepted and do nothing; any other property is refused as not supported.
#include "reader/reader.hpp"
#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"
#include "vm/range_statements.hpp"
#include "vm/values.hpp"
#include "vm/interpreter.hpp"

namespace korvane::vm {

using parser::ast::Stmt;

namespace {

// Makes `key` the active sheet again when it still exists (a body may have removed it, and the
// active sheet must always name a sheet).
void restore_active(Interpreter& vm, const std::string& key) {
    if (vm.wb.has_sheet(key) && vm.wb.active() != key) (void)vm.wb.set_active_sheet(vm.wb.sheet_display_name(key));
    vm.wb.cell_index_stale = true;
}

Status sheet_property_set(Interpreter& vm, const Stmt::SheetPropertySet& s) {
    KV_ASSIGN(sheet, vm.sheet_of_expr(s.sheet));
    KV_TRY(vm.require_sheet_exists(sheet.second, sheet.first));
    KV_ASSIGN(value, vm.eval_expr(s.value));
    return vm.set_worksheet_property(sheet.first, sheet.second, s.property, value);
}

Status sheet_activate(Interpreter& vm, const Stmt::SheetActivate& s) {
    KV_ASSIGN(sheet, vm.sheet_of_expr(s.sheet));
    return vm.activate_sheet(sheet.first, sheet.second);
}

// With Sheets("name"): unqualified Range and Cells references of the body act on that sheet,
// which must exist (a missing one fails as Err 9 before the body runs); the previous active
// sheet comes back however the body ends, unless the body made another sheet active (Activate,
// Sheets.Add, .Copy After:=...), which then stays active as it would without the With.
Status with_sheet(Interpreter& vm, const Stmt::WithSheet& w) {
    const std::string& name = w.sheet_name;  // lower-cased by the parser
    std::string key = model::Workbook::sheet_key(name);
    KV_TRY(vm.require_sheet_exists(name, key));
    std::string previous(vm.wb.active());
    KV_TRY(vm.wb.set_active_sheet(name));
    vm.wb.cell_index_stale = true;
    Status r = detail::run_with_body(vm, WithValue{WithValue::Worksheet{key}}, w.body);
    if (vm.wb.active() == key || !vm.wb.has_sheet(key)) restore_active(vm, previous);
    return r;
}

// Sheets(name).Delete. A sheet that does not exist is refused with the existence check's
// message and evidence: removing nothing would still flag a structural edit, which makes a
// later save refuse.
Status sheet_delete(Interpreter& vm, const Stmt::SheetDelete& s) {
    KV_ASSIGN(sheet, vm.sheet_of_expr(s.sheet));
    KV_TRY(vm.require_sheet_exists(sheet.second, sheet.first));
    return vm.remove_sheet(sheet.first, sheet.second);
}

// The 0-based tab position of a sheet placed before or after the sheet `anchor` names (none:
// the active sheet), which must exist (a missing one fails as Sheets(...) fails); none for
// End, after the last sheet.
Result<std::optional<size_t>> placed_position(Interpreter& vm, parser::ast::SheetsAddPlace place,
                                              const parser::ast::Box<parser::ast::Expr>& anchor_expr) {
    if (place == parser::ast::SheetsAddPlace::End) return std::optional<size_t>();
    std::pair<std::string, std::string> anchor{std::string(vm.wb.active()), std::string(vm.wb.active())};
    if (anchor_expr) {
        KV_ASSIGN(named, vm.sheet_of_expr(*anchor_expr));
        anchor = std::move(named);
    }
    KV_TRY(vm.require_sheet_exists(anchor.second, anchor.first));
    KV_ASSIGN(index, vm.wb.sheet_index(anchor.first, anchor.second));  // 1-based
    const size_t before = static_cast<size_t>(index - 1);
    return std::optional<size_t>(place == parser::ast::SheetsAddPlace::After ? before + 1 : before);
}

// Sheets.Add adds a sheet before or after the sheet Before:= or After:= names (after the last
// one without either) and makes it the active sheet, as VBA does, so that ActiveSheet and the
// unqualified Range and Cells references that follow act on it; Sheets.Add.Name = v then names
// it like ws.Name = v. Count:=n adds n sheets side by side at that place, in the order they are
// made, and the last of them becomes the active sheet (the one .Name names), as LibreOffice's
// VBA does. Each is named as a spreadsheet program
// names a new sheet: Sheet4, Sheet5 and so on. The name is evaluated first, then the count (a
// whole number of at least 1), then the sheet the place names, which must exist (a missing one
// fails as Sheets(...) fails, and nothing is added).
Status sheets_add(Interpreter& vm, const Stmt::SheetsAdd& s) {
    std::optional<types::Variant> name;
    if (s.name) {
        KV_ASSIGN(v, vm.eval_expr(*s.name));
        name = std::move(v);
    }
    int64_t count = 1;
    if (s.count) {
        KV_ASSIGN(v, vm.eval_expr(*s.count));
        KV_ASSIGN(n, to_f64(v));
        if (!(n >= 1)) return fail(vba_failure(VbaError::InvalidCall));
        count = round_half_even_i64(n);
        // More sheets than a workbook may hold fail before any is added.
        KV_TRY(reader::validate_workbook_model_count(vm.wb.order().size() + static_cast<uint64_t>(count)));
    }
    KV_ASSIGN(position, placed_position(vm, s.place, s.anchor));
    std::string added;
    for (int64_t i = 0; i < count; ++i) {
        added = vm.wb.next_added_sheet_name();
        KV_TRY(vm.wb.add_sheet(added, position));
        if (position) ++*position;
    }
    std::string key = model::Workbook::sheet_key(added);
    KV_TRY(vm.activate_sheet(key, added));
    vm.wb.cell_index_stale = true;
    if (name) return vm.set_worksheet_property(key, added, "name", *name);
    return {};
}

// Sheets(x).Copy Before:=s or After:=s: the workbook's sheet copy (cells, formulas, formats,
// tables and the sheet's other settings), placed as Sheets.Add places a sheet and named as a spreadsheet
// program names a copy ("Data (2)", then "Data (3)"). The copy becomes the active sheet, so that
// ActiveSheet.Name = ... and unqualified writes that follow act on it; a copy of a hidden sheet
// stays hidden and leaves the active sheet as it was. The source is resolved first, then the
// place; Copy without either would make a new workbook, which is refused.
Status sheet_copy(Interpreter& vm, const Stmt::SheetCopy& s) {
    std::pair<std::string, std::string> source;
    if (s.sheet) {
        KV_ASSIGN(named, vm.sheet_of_expr(*s.sheet));
        source = std::move(named);
    } else {
        KV_ASSIGN(with, detail::current_with(vm));
        const auto* ws = std::get_if<WithValue::Worksheet>(&with.v);
        if (!ws) return fail(not_supported("copy"));
        source = std::make_pair(ws->sheet, vm.wb.sheet_display_name(ws->sheet));
        KV_TRY(vm.require_sheet_exists(source.second, source.first));
    }
    if (s.place == parser::ast::SheetsAddPlace::End) return fail(sheet_copy_without_place());
    KV_ASSIGN(position, placed_position(vm, s.place, s.anchor));
    const std::string name = vm.wb.next_copy_name(vm.wb.sheet_display_name(source.first));
    KV_TRY(vm.wb.copy_sheet(source.first, name, position));
    vm.wb.cell_index_stale = true;
    const std::string key = model::Workbook::sheet_key(name);
    if (const model::Sheet* copy = vm.wb.sheet(key); copy && copy->state == model::SheetState::Visible)
        return vm.activate_sheet(key, name);
    return {};
}

Status sheet_protect(Interpreter& vm, const Stmt::SheetProtect& s) {
    KV_ASSIGN(sheet, vm.sheet_of_expr(s.sheet));
    KV_TRY(vm.require_sheet_exists(sheet.second, sheet.first));
    if (!s.protect) {
        vm.wb.set_protected(sheet.first, false);
        return {};
    }
    if (s.user_interface_only) {
        // UserInterfaceOnly:=True protects the sheet from the user only: macros keep editing it.
        KV_ASSIGN(ui, vm.eval_expr(*s.user_interface_only));
        if (is_truthy(ui)) return {};
    }
    vm.wb.set_protected(sheet.first, true);
    return {};
}

}  // namespace

Status exec_sheet_statement(Interpreter& vm, const Stmt& s) {
    using K = parser::ast::StmtKind;
    switch (s.kind()) {
        case K::SheetPropertySet: return sheet_property_set(vm, s.as<Stmt::SheetPropertySet>());
        case K::SheetActivate: return sheet_activate(vm, s.as<Stmt::SheetActivate>());
        case K::WithSheet: return with_sheet(vm, s.as<Stmt::WithSheet>());
        case K::SheetsAdd: return sheets_add(vm, s.as<Stmt::SheetsAdd>());
        case K::SheetDelete: return sheet_delete(vm, s.as<Stmt::SheetDelete>());
        case K::SheetCopy: return sheet_copy(vm, s.as<Stmt::SheetCopy>());
        case K::SheetProtect: return sheet_protect(vm, s.as<Stmt::SheetProtect>());
        default: break;
    }
    throw InternalFailure("exec_sheet_statement: not a sheet statement");
}

Status exec_application_statement(Interpreter& vm, const Stmt& s) {
    if (auto* c = s.get_if<Stmt::SetCalculation>()) return vm.set_calc_mode(c->manual);
    const auto& a = s.as<Stmt::SetApplicationProperty>();
    if (!detail::is_settable_application_property(a.property)) return fail(not_supported(a.property));
    KV_ASSIGN(value, vm.eval_expr(a.value));
    return detail::application_assign(vm, a.property, value);
}

}  // namespace korvane::vm
