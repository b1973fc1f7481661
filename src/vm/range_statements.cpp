// The range statements. Each evaluates its parts in a fixed order, applies the protection
// check first where the statement names the sheet itself, and hands the work to the workbook
// operations: cell writes (which record undo and dispatch Worksheet_Change), the clipboard,
// row and column insertion and deletion, the sort and the autofilter.
#include "vm/range_statements.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "base/unicode.hpp"
#include "formula/rewrite.hpp"
#include "model/structural_edits.hpp"
#include "types/a1.hpp"
#include "vm/cell_blocks.hpp"
#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"
#include "vm/values.hpp"
#include "vm/interpreter.hpp"
#include "vm/workbook_features.hpp"

namespace korvane::vm {

using parser::ast::Stmt;
using types::Variant;

namespace {

// The statements that read A1 text themselves accept absolute markers as addressing does.
std::string without_dollars(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != '$') out += c;
    return out;
}

Rect rect_of(const std::pair<types::CellCoord, types::CellCoord>& a) {
    return Rect{a.first.row, a.first.col, a.second.row, a.second.col};
}

// Lowers the sheet switch depth (and restores the active sheet) however the block ends.
struct SwitchGuard {
    Interpreter& vm;
    std::optional<std::string> restore_active;
    explicit SwitchGuard(Interpreter& v) : vm(v) { ++vm.events.sheet_switch_depth; }
    ~SwitchGuard() {
        --vm.events.sheet_switch_depth;
        if (restore_active) {
            (void)vm.wb.set_active_sheet(*restore_active);
            vm.wb.cell_index_stale = true;
        }
    }
};

Status active_not_protected(Interpreter& vm) {
    std::string key(vm.wb.active());
    return vm.check_sheet_not_protected(key, vm.wb.sheet_display_name(key));
}

// A sheet expression naming a variable that holds a range: that range.
std::optional<RangeRef> range_variable(Interpreter& vm, const parser::ast::Expr& sheet) {
    auto* wv = sheet.get_if<parser::ast::Expr::WorksheetVarName>();
    if (!wv) return std::nullopt;
    const ObjectRef* obj = vm.object_variable_ref(wv->name);
    if (!obj) return std::nullopt;
    if (auto* r = std::get_if<ObjectRef::Range>(&obj->v)) return r->range;
    return std::nullopt;
}

// Runs f() with the sheet `key` active, then makes the sheet that was active before it active
// again (when it still exists); the cell index is marked stale around it.
template <class F>
Status on_sheet(Interpreter& vm, const std::string& key, F&& f) {
    const std::string previous(vm.wb.active());
    KV_TRY(vm.wb.set_active_sheet(vm.wb.sheet_display_name(key)));
    vm.wb.cell_index_stale = true;
    Status r = f();
    if (vm.wb.has_sheet(previous)) (void)vm.wb.set_active_sheet(vm.wb.sheet_display_name(previous));
    vm.wb.cell_index_stale = true;
    return r;
}

// A value a macro writes to one cell: a formula text becomes the cell's formula, any other
// text is typed as typing it into the cell types it.
Status write_cell(Interpreter& vm, const std::string& key, uint32_t row, uint32_t col, Variant value) {
    if (detail::cell_formula_text(value))
        return detail::write_cell_entry(vm, RangeRef::single(key, Rect{row, col, row, col}), value);
    KV_TRY(vm.set_cell_value_on_sheet(key, row, col, detail::typed_cell_entry(value)));
    return detail::format_written_cells(vm, key, Rect{row, col, row, col}, value);
}

Status cells_write(Interpreter& vm, const Stmt::CellsWrite& w) {
    KV_ASSIGN(rv, vm.eval_expr(w.row));
    KV_ASSIGN(row, to_cell_index(rv, "row"));
    KV_ASSIGN(cv, vm.eval_expr(w.column));
    KV_ASSIGN(col, to_cell_index(cv, "col"));
    KV_ASSIGN(value, vm.eval_expr(w.value));
    return write_cell(vm, std::string(vm.wb.active()), row, col, std::move(value));
}

// The kind of formula a range write makes: a dynamic one through Formula2; a legacy one, as the
// application writes it, through Formula, or through Value given a formula's text.
template <class Write>
types::FormulaKind formula_kind_of(const Write& w) {
    return w.dynamic_formula ? types::FormulaKind::Dynamic : types::FormulaKind::Legacy;
}

Status range_write(Interpreter& vm, const Stmt::RangeWrite& w) {
    KV_TRY(active_not_protected(vm));
    KV_ASSIGN(given, vm.eval_expr(w.value));
    KV_TRY(vm.check_variant_budget(given));
    const bool formula = w.is_formula || detail::cell_formula_text(given);
    const types::FormulaKind kind = formula_kind_of(w);
    const Variant value = formula ? given : detail::typed_cell_entry(given);
    KV_ASSIGN(address, detail::range_address(vm, w.address, w.address_expr));
    auto addr = vm.wb.resolve_range_addr(address);
    if (!addr) {
        // A defined name of a range on another sheet is written there.
        auto ref = vm.wb.resolve_range_ref(address);
        if (!ref || ref->areas.size() != 1) return fail("RangeWrite: invalid address '" + address + "'");
        KV_TRY(vm.check_sheet_not_protected(ref->sheet, vm.wb.sheet_display_name(ref->sheet)));
        if (formula)
            return on_sheet(vm, ref->sheet,
                            [&] { return detail::write_formula_rect(vm, ref->areas.front(), vba_to_str(value), kind); });
        KV_TRY(vm.set_scalar_range_on_sheet(ref->sheet, ref->areas.front(), value));
        return detail::format_written_cells(vm, ref->sheet, ref->areas.front(), given);
    }
    Rect rect = rect_of(*addr);
    if (formula) return detail::write_formula_rect(vm, rect, vba_to_str(value), kind);
    KV_TRY(vm.set_scalar_range_on_sheet(std::string(vm.wb.active()), rect, value));
    return detail::format_written_cells(vm, std::string(vm.wb.active()), rect, given);
}

Status range_offset_write(Interpreter& vm, const Stmt::RangeOffsetWrite& w) {
    KV_TRY(active_not_protected(vm));
    KV_ASSIGN(value, vm.eval_expr(w.value));
    KV_ASSIGN(written, detail::range_address(vm, w.address, w.address_expr));
    const std::string address = unicode::ascii_upper(written);
    auto base = types::parse_cell_addr(without_dollars(address));
    if (!base) return fail("RangeOffsetWrite: invalid address '" + address + "'");
    KV_ASSIGN(ro, vm.eval_expr(w.row_offset));
    KV_ASSIGN(dr, to_f64(ro));
    KV_ASSIGN(co, vm.eval_expr(w.column_offset));
    KV_ASSIGN(dc, to_f64(co));
    double row = double(base->row) + std::trunc(dr);
    double col = double(base->col) + std::trunc(dc);
    if (!(row >= 1 && row <= 4294967295.0 && col >= 1 && col <= 4294967295.0))
        return fail("RangeOffsetWrite: offset resolves outside worksheet coordinates");
    return write_cell(vm, std::string(vm.wb.active()), uint32_t(row), uint32_t(col), std::move(value));
}

Status sheet_cells_write(Interpreter& vm, const Stmt::SheetCellsWrite& w) {
    if (auto range = range_variable(vm, w.sheet)) {
        KV_ASSIGN(rv, vm.eval_expr(w.row));
        KV_ASSIGN(cv, vm.eval_expr(w.column));
        KV_ASSIGN(cell, relative_cell_ref(*range, rv, cv));
        KV_ASSIGN(value, vm.eval_expr(w.value));
        return detail::write_cell_entry(vm, cell, value);
    }
    KV_ASSIGN(sv, vm.sheet_of_expr(w.sheet));
    KV_TRY(vm.check_sheet_not_protected(sv.first, sv.second));
    KV_ASSIGN(rv, vm.eval_expr(w.row));
    KV_ASSIGN(row, to_cell_index(rv, "row"));
    KV_ASSIGN(cv, vm.eval_expr(w.column));
    KV_ASSIGN(col, to_cell_index(cv, "col"));
    KV_ASSIGN(value, vm.eval_expr(w.value));
    return write_cell(vm, sv.first, row, col, std::move(value));
}

Status sheet_range_write(Interpreter& vm, const Stmt::SheetRangeWrite& w) {
    KV_ASSIGN(address, detail::range_address(vm, w.address, w.address_expr));
    if (auto range = range_variable(vm, w.sheet)) {
        auto addr = types::parse_range_addr(without_dollars(address));
        if (!addr) return fail("SheetRangeWrite: invalid address '" + address + "'");
        KV_ASSIGN(value, vm.eval_expr(w.value));
        const Rect& base = range->areas.front();
        uint64_t fr = uint64_t(base.first_row) + addr->first.row - 1, fc = uint64_t(base.first_col) + addr->first.col - 1;
        uint64_t lr = uint64_t(base.first_row) + addr->second.row - 1, lc = uint64_t(base.first_col) + addr->second.col - 1;
        if (lr > UINT32_MAX || lc > UINT32_MAX) return fail("SheetRangeWrite: invalid address '" + address + "'");
        RangeRef target = RangeRef::single(range->sheet, Rect{uint32_t(fr), uint32_t(fc), uint32_t(lr), uint32_t(lc)});
        if (!w.is_formula) return detail::write_cell_entry(vm, target, value);
        KV_TRY(vm.check_sheet_not_protected(target.sheet, target.sheet));
        std::string previous(vm.wb.active());
        KV_TRY(vm.wb.set_active_sheet(vm.wb.sheet_display_name(target.sheet)));
        Status r = detail::write_formula_rect(vm, target.areas.front(), vba_to_str(value), formula_kind_of(w));
        (void)vm.wb.set_active_sheet(vm.wb.sheet_display_name(previous));
        vm.wb.cell_index_stale = true;
        return r;
    }
    KV_ASSIGN(sv, vm.sheet_of_expr(w.sheet));
    KV_TRY(vm.check_sheet_not_protected(sv.first, sv.second));
    auto addr = types::parse_range_addr(without_dollars(address));
    if (!addr) return fail("SheetRangeWrite: invalid address '" + address + "'");
    Rect rect{addr->first.row, addr->first.col, addr->second.row, addr->second.col};
    KV_ASSIGN(given, vm.eval_expr(w.value));
    const bool formula = w.is_formula || detail::cell_formula_text(given);
    const Variant value = formula ? given : detail::typed_cell_entry(given);
    const std::string& key = sv.first;
    if (formula) {
        std::string previous(vm.wb.active());
        KV_TRY(vm.wb.set_active_sheet(vm.wb.sheet_display_name(key)));
        vm.wb.cell_index_stale = true;
        Status r = detail::write_formula_rect(vm, rect, vba_to_str(value), formula_kind_of(w));
        (void)vm.wb.set_active_sheet(vm.wb.sheet_display_name(previous));
        vm.wb.cell_index_stale = true;
        return r;
    }
    if (rect.empty()) return {};
    KV_TRY(vm.wb.check_rect_cells(rect.cells()));
    // An array is distributed over the cells as a range write distributes it; every cell is
    // then written on its own.
    types::VariantList items;
    if (rect.cells() > 1 && value.is_vba_array()) {
        KV_TRY(vm.wb.check_array_elements(rect.cells()));
        KV_ASSIGN(spread, spread_vba_array(value.as_vba_array(), rect.rows(), rect.cols()));
        items = std::move(spread);
    } else if (rect.cells() > 1 && value.is_array()) {
        KV_TRY(vm.wb.check_scalar_range(key, rect, value));
        items = value.as_array();
    }
    size_t k = 0;
    for (uint32_t r = rect.first_row;; ++r) {
        for (uint32_t c = rect.first_col;; ++c) {
            KV_TRY(vm.set_cell_value_on_sheet(key, r, c, items.empty() ? value : items[k++]));
            if (c == rect.last_col) break;
        }
        if (r == rect.last_row) break;
    }
    return detail::format_written_cells(vm, key, rect, given);
}

Status range_clear(Interpreter& vm, const Stmt::RangeClear& w) {
    KV_ASSIGN(address, detail::range_address(vm, w.address, w.address_expr));
    auto addr = vm.wb.resolve_range_addr(address);
    if (!addr) return fail("RangeClear: invalid address '" + address + "'");
    return vm.clear_range_on_sheet(std::string(vm.wb.active()), rect_of(*addr), w.contents_only);
}

// Range(a).AutoFilter [Field:=n, Criteria1:=x]: puts an autofilter over the rectangle unless
// one already covers exactly it, then, when both arguments are given, filters column Field
// (1-based; below 1 means the first) to the one value.
Status range_autofilter(Interpreter& vm, const Stmt::RangeAutoFilter& a) {
    KV_TRY(active_not_protected(vm));
    auto addr = vm.wb.resolve_range_addr(a.address);
    if (!addr) return fail("RangeAutoFilter: invalid address '" + a.address + "'");
    std::string key(vm.wb.active());
    reader::CellRect ref{addr->first.row, addr->first.col, addr->second.row, addr->second.col};
    const model::Sheet* sheet = vm.wb.sheet(key);
    if (!sheet || !sheet->autofilter || !(sheet->autofilter->ref == ref)) add_autofilter_on_sheet(vm.wb, key, ref);
    if (!a.field || !a.criteria) return {};
    KV_ASSIGN(fv, vm.eval_expr(*a.field));
    KV_ASSIGN(fd, to_f64(fv));
    double field = std::trunc(fd);
    uint32_t col = (std::isnan(field) || field < 1) ? 0 : field >= 4294967296.0 ? UINT32_MAX : uint32_t(field) - 1;
    KV_ASSIGN(cv, vm.eval_expr(*a.criteria));
    reader::FilterCriteria criteria = reader::FilterValues{{vba_to_str(cv)}};
    return set_filter_column_on_sheet(vm.wb, key, col, criteria);
}

// ---- Clipboard -----------------------------------------------------------------------

// Pastes the clipboard at the destination of a Copy statement, when it names one.
Status paste_destination(Interpreter& vm, const std::optional<std::string>& destination) {
    if (!destination) return {};
    return vm.paste_clipboard(*destination, PasteOptions{});
}

Status range_copy(Interpreter& vm, const Stmt::RangeCopy& c) {
    auto areas = vm.wb.resolve_multi_area_addr(c.address);
    if (!areas) return fail("RangeCopy: invalid source range '" + c.address + "'");
    KV_TRY(vm.copy_areas_to_clipboard(std::string(vm.wb.active()), *areas, c.address));
    return paste_destination(vm, c.destination);
}

Status object_range_copy(Interpreter& vm, const Stmt::ObjectRangeCopy& c) {
    const ObjectRef* obj = vm.object_variable_ref(c.name);
    if (obj && std::holds_alternative<ObjectRef::Nothing>(obj->v))
        return fail(vba_failure(VbaError::ObjectNotSet));
    if (!obj) return fail("'" + c.name + "' is Nothing \xE2\x80\x94 Set was never called");
    // ws.Copy alone copies a sheet into a new workbook.
    if (std::holds_alternative<ObjectRef::Worksheet>(obj->v)) return fail(sheet_copy_without_place());
    KV_ASSIGN(range, expect_range_ref(*obj, "Copy"));
    KV_TRY(vm.copy_areas_to_clipboard(range.sheet, range.areas, "<" + c.name + ">"));
    return paste_destination(vm, c.destination);
}

Status range_paste(Interpreter& vm, const Stmt::RangePaste& p) {
    KV_ASSIGN(options, paste_special_options(vm, p.options));
    if (p.transpose) {
        KV_ASSIGN(t, vm.eval_expr(*p.transpose));
        options.transpose = is_truthy(t);
    }
    return vm.paste_clipboard(p.address, options);
}

// Sheets(name).Paste Destination:=Range(a): the paste acts on that sheet (which must exist), which
// is active only for the duration of the paste.
Status sheet_paste(Interpreter& vm, const Stmt::SheetPaste& p) {
    KV_ASSIGN(sv, vm.sheet_of_expr(p.sheet));
    if (p.destination_object) {
        KV_TRY(vm.require_sheet_exists(sv.second, sv.first));
        KV_ASSIGN(o, vm.eval_object_expr(*p.destination_object));
        if (o.is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
        const auto* to = std::get_if<ObjectRef::Range>(&o.v);
        if (!to) return fail(vba_failure(VbaError::ObjectRequired));
        return paste_into(vm, to->range);
    }
    return on_sheet(vm, sv.first, [&]() -> Status {
        std::string destination = p.destination;
        if (destination.empty()) destination = model::range_address(detail::selection_object(vm, "activecell")->areas);
        return vm.paste_clipboard(destination, PasteOptions{});
    });
}

}  // namespace

// Every cell of the rectangle gets the formula moved by its offset from the first cell, as a
// fill does, on the active sheet; then one change is dispatched for the whole rectangle.
Status detail::write_formula_rect(Interpreter& vm, const Rect& rect, const std::string& text, types::FormulaKind kind) {
    if (rect.empty()) return {};
    {
        SwitchGuard guard(vm);
        for (uint32_t r = rect.first_row; r <= rect.last_row; ++r)
            for (uint32_t c = rect.first_col; c <= rect.last_col; ++c) {
                std::string cell_text = text;
                if (r != rect.first_row || c != rect.first_col) {
                    auto moved = formula::rewrite::translate_formula(text, int64_t(r) - rect.first_row,
                                                                     int64_t(c) - rect.first_col);
                    // The rewriters give the text without its "=": it is put back as written.
                    if (moved) cell_text = formula::rewrite::with_original_surroundings(text, *moved);
                    else
                        cell_text = formula::rewrite::with_original_surroundings(
                            text, formula::rewrite::translate_formula_lexically(text, int64_t(r) - rect.first_row,
                                                                                int64_t(c) - rect.first_col));
                }
                KV_TRY(vm.set_cell_formula(r, c, std::move(cell_text), kind));
            }
    }
    return vm.dispatch_worksheet_change_after_range_write(std::string(vm.wb.active()), rect);
}


Status paste_into(Interpreter& vm, const RangeRef& to) { return paste_into(vm, to, PasteOptions{}); }

Status paste_into(Interpreter& vm, const RangeRef& to, const PasteOptions& options) {
    if (to.areas.empty()) return fail("Paste: the destination has no cells");
    const Rect& f = to.areas.front();
    // A single copied cell fills the whole destination, as a spreadsheet program fills it.
    const bool fill = vm.clipboard && vm.clipboard->rows == 1 && vm.clipboard->cols == 1 && !vm.clipboard->cut &&
                      to.areas.size() == 1 && f.cells() > 1;
    const Rect at = fill ? f : Rect{f.first_row, f.first_col, f.first_row, f.first_col};
    return on_sheet(vm, to.sheet, [&] { return vm.paste_clipboard(model::range_address({at}), options); });
}

Result<RangeRef> range_of_expr(Interpreter& vm, const parser::ast::Expr& e) {
    using parser::ast::Expr;
    const Expr* x = &e;
    if (const auto* named = x->get_if<Expr::NamedArg>()) x = &*named->value;
    std::optional<ObjectRef> obj;
    if (const auto* o = x->get_if<Expr::ObjectRead>(); o && o->path.empty() && o->args.empty()) {
        KV_ASSIGN(r, vm.eval_object_expr(*o->target));
        obj = std::move(r);
    } else if (const auto* v = x->get_if<Expr::Var>()) {
        KV_ASSIGN(r, vm.resolve_object_name(v->name));
        obj = std::move(r);
    } else if (const auto* rr = x->get_if<Expr::RangeRead>()) {
        KV_ASSIGN(r, vm.eval_object_expr(parser::ast::ObjectExpr(parser::ast::ObjectExpr::Range{rr->address, {}})));
        obj = std::move(r);
    } else if (const auto* sr = x->get_if<Expr::SheetRangeRead>(); sr && !range_variable(vm, *sr->sheet)) {
        // ws.Range("B1"), Sheets("Data").Range("A" & n): the cells of that sheet.
        KV_ASSIGN(sheet, vm.sheet_of_expr(*sr->sheet));
        std::string address = sr->address;
        if (sr->address_expr) {
            KV_ASSIGN(a, vm.eval_expr(*sr->address_expr));
            address = vba_to_str(a);
        }
        auto areas = model::parse_multi_area_addr(without_dollars(address));
        if (!areas) return fail("Method 'Range' of object '_Worksheet' failed: '" + address + "' (Error 1004)");
        return RangeRef{sheet.first, std::move(*areas)};
    } else if (const auto* sc = x->get_if<Expr::SheetCellsRead>(); sc && range_variable(vm, *sc->sheet)) {
        // r.Cells(i, j): the cell counted from the range's first cell.
        const RangeRef base = *range_variable(vm, *sc->sheet);
        if (base.areas.empty()) return fail("Range.Cells: the range has no cells");
        KV_ASSIGN(rv, vm.eval_expr(*sc->row));
        KV_ASSIGN(rf, to_f64(rv));
        KV_ASSIGN(cv, vm.eval_expr(*sc->column));
        KV_ASSIGN(cf, to_f64(cv));
        const int64_t row = int64_t(base.areas.front().first_row) + detail::trunc_i64(rf) - 1;
        const int64_t col = int64_t(base.areas.front().first_col) + detail::trunc_i64(cf) - 1;
        if (row < 1 || row > int64_t(types::kMaxRows) || col < 1 || col > int64_t(types::kMaxCols))
            return fail("Range.Cells: the cell lies outside the worksheet (Error 1004)");
        return RangeRef::single(base.sheet, Rect{uint32_t(row), uint32_t(col), uint32_t(row), uint32_t(col)});
    } else if (const auto* sc = x->get_if<Expr::SheetCellsRead>(); sc && !range_variable(vm, *sc->sheet)) {
        KV_ASSIGN(sheet, vm.sheet_of_expr(*sc->sheet));
        KV_ASSIGN(rv, vm.eval_expr(*sc->row));
        KV_ASSIGN(row, to_cell_index(rv, "row"));
        KV_ASSIGN(cv, vm.eval_expr(*sc->column));
        KV_ASSIGN(col, to_cell_index(cv, "col"));
        return RangeRef::single(sheet.first, Rect{row, col, row, col});
    } else if (const auto* call = x->get_if<Expr::Call>(); call && call->name == "range" && call->args.size() == 1 &&
                                                               !vm.is_array_variable("range")) {
        // Range("B2:B10"), Range("A" & n) of the active sheet.
        KV_ASSIGN(a, vm.eval_expr(call->args.front()));
        const std::string address = vba_to_str(a);
        auto areas = vm.wb.resolve_multi_area_addr(address);
        if (areas) return RangeRef{std::string(vm.wb.active()), std::move(*areas)};
        // An address naming its sheet ("'My Sheet'!A2:B3") or a defined name: that sheet's cells.
        if (auto ref = vm.wb.resolve_range_ref(address)) return std::move(*ref);
        return fail("Method 'Range' of object '_Global' failed: '" + address + "' (Error 1004)");
    } else if (const auto* c = x->get_if<Expr::CellsRead>()) {
        KV_ASSIGN(rv, vm.eval_expr(*c->row));
        KV_ASSIGN(row, to_cell_index(rv, "row"));
        KV_ASSIGN(cv, vm.eval_expr(*c->column));
        KV_ASSIGN(col, to_cell_index(cv, "col"));
        return RangeRef::single(std::string(vm.wb.active()), Rect{row, col, row, col});
    } else {
        KV_ASSIGN(r, detail::object_of_expr(vm, *x));
        obj = std::move(r);
    }
    if (!obj) return fail(vba_failure(VbaError::ObjectRequired));
    if (obj->is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
    auto* range = std::get_if<ObjectRef::Range>(&obj->v);
    if (!range) return fail(vba_failure(VbaError::ObjectRequired));
    return range->range;
}

// Header:=xlGuess: whether the range's first row (within the rows and columns the sheet uses)
// reads as a header.
bool guessed_header(const Interpreter& vm, const RangeRef& range) {
    if (range.areas.size() != 1) return false;
    Rect r = range.areas.front();
    if (auto used = vm.wb.sheet_used_range(range.sheet)) {
        r.last_row = std::min(r.last_row, used->last_row);
        r.last_col = std::min(r.last_col, used->last_col);
    }
    if (r.empty()) return false;
    return detail::guess_header_row(vm, range.sheet, r);
}

Status sort_range_by_keys(Interpreter& vm, const RangeRef& range, const std::vector<SortKey>& keys, bool header) {
    if (range.areas.size() != 1) return fail("Sort method of Range class failed: the range has several areas (Error 1004)");
    KV_TRY(vm.check_sheet_not_protected(range.sheet, vm.wb.sheet_display_name(range.sheet)));
    Rect r = range.areas.front();
    // A whole row or column band sorts the rows the sheet uses inside it.
    if (auto used = vm.wb.sheet_used_range(range.sheet)) {
        r.last_row = std::min(r.last_row, used->last_row);
        r.last_col = std::min(r.last_col, used->last_col);
    } else {
        return {};
    }
    if (r.empty()) return {};
    for (const SortKey& k : keys)
        if (k.column < r.first_col || k.column > r.last_col)
            return fail("Sort method of Range class failed: the sort key lies outside the sorted range (Error 1004)");
    // The sort writes the rows back as values: a formula among the sorted rows would silently
    // become its value, so such a sort is refused.
    if (const model::CellStore* cells = vm.wb.get_sheet_cells(range.sheet)) {
        const uint32_t first = header && r.first_row < r.last_row ? r.first_row + 1 : r.first_row;
        bool formula = false;
        cells->visit_rect(first, r.first_col, r.last_row, r.last_col, [&](uint32_t, uint32_t, const types::CellContent& c) {
            formula = c.has_formula();
            return !formula;
        });
        if (formula)
            return fail(not_supported("Sort of rows that hold formulas (korvane sorts values; the formulas would be lost)"));
    }
    for (auto k = keys.rbegin(); k != keys.rend(); ++k)
        KV_TRY(vm.sort_range_on_sheet(range.sheet, r.first_row, r.first_col, r.last_row, r.last_col, k->column,
                                      k->descending, header));
    return {};
}

namespace {

// A method's arguments with their lower-case names: a named argument by its name, a positional
// one by its place in `order` (a left-out one takes its place and is dropped). More positional
// arguments than `order` names fail with `too_many`.
Result<std::vector<std::pair<std::string, const parser::ast::Expr*>>> named_arguments(
    std::span<const parser::ast::Expr> args, std::span<const char* const> order, std::string_view too_many) {
    using parser::ast::Expr;
    std::vector<std::pair<std::string, const Expr*>> out;
    size_t position = 0;
    for (const Expr& a : args) {
        if (const auto* named = a.get_if<Expr::NamedArg>()) {
            out.emplace_back(unicode::ascii_lower(named->name), &*named->value);
        } else if (a.is<Expr::OmittedArg>()) {
            ++position;
        } else {
            if (position >= order.size()) return fail(std::string(too_many));
            out.emplace_back(order[position++], &a);
        }
    }
    return out;
}

// Range.Sort's arguments: Key1..Key3 (ranges; their first column is the key), Order1..Order3
// (xlAscending, xlDescending), Header (xlYes; xlNo reads the first row as data, xlGuess
// decides as Excel guesses: a first row of texts over numbers is a header),
// named or in Sort's own order. Arguments that would sort another way than korvane sorts
// (MatchCase:=True, Orientation:=xlSortRows, a custom order) are refused.
Status sort_with_args(Interpreter& vm, const RangeRef& range, const std::vector<parser::ast::Expr>& args) {
    using parser::ast::Expr;
    static const char* const kOrder[] = {"key1", "order1", "key2", "type", "order2", "key3", "order3", "header",
                                         "ordercustom", "matchcase", "orientation", "sortmethod", "dataoption1",
                                         "dataoption2", "dataoption3"};
    std::optional<uint32_t> key_cols[3];
    bool descending[3] = {false, false, false};
    bool header = false, guess = false;
    KV_ASSIGN(named, named_arguments(args, kOrder, "Range.Sort takes at most 15 arguments"));
    for (const auto& [name, value] : named) {
        if (name.size() == 4 && name.starts_with("key") && name[3] >= '1' && name[3] <= '3') {
            KV_ASSIGN(key, range_of_expr(vm, *value));
            if (key.areas.empty()) return fail("Range.Sort: the key has no cells");
            key_cols[name[3] - '1'] = key.areas.front().first_col;
            continue;
        }
        if (name == "type" || name == "sortmethod" || name.starts_with("dataoption")) {
            KV_TRY(vm.eval_expr(*value));  // how texts of digits and Asian texts sort: no effect here
            continue;
        }
        KV_ASSIGN(v, vm.eval_expr(*value));
        if (name == "matchcase") {
            if (is_truthy(v)) return fail(not_supported("Sort MatchCase:=True"));
            continue;
        }
        KV_ASSIGN(d, to_f64(v));
        const int64_t k = int64_t(d);
        if (name.size() == 6 && name.starts_with("order") && name[5] >= '1' && name[5] <= '3') {
            if (k != 1 && k != 2) return fail("Range.Sort takes " + name + " as xlAscending or xlDescending");
            descending[name[5] - '1'] = k == 2;
        } else if (name == "header") {
            if (k < 0 || k > 2) return fail("Range.Sort takes Header as xlYes, xlNo or xlGuess");
            header = k == 1;
            guess = k == 0;
        } else if (name == "orientation") {
            if (k != 1) return fail(not_supported("Sort Orientation:=" + std::to_string(k)));
        } else if (name == "ordercustom") {
            if (k != 1) return fail(not_supported("Sort OrderCustom"));
        } else {
            return fail("Range.Sort has no argument named " + name);
        }
    }
    if (range.areas.empty()) return {};
    std::vector<SortKey> keys;
    for (int i = 0; i < 3; ++i)
        if (key_cols[i]) keys.push_back(SortKey{*key_cols[i], descending[i]});
    // Without a key, the range sorts by its first column.
    if (keys.empty()) keys.push_back(SortKey{range.areas.front().first_col, descending[0]});
    if (guess) header = guessed_header(vm, range);
    return sort_range_by_keys(vm, range, keys, header);
}

}  // namespace

Status sheet_sort_member(Interpreter& vm, const std::string& sheet, const std::vector<std::string>& path,
                         const std::vector<parser::ast::Expr>* args, const types::Variant* value) {
    using parser::ast::Expr;
    SheetSortState& st = vm.sheet_sorts[sheet];
    std::string member;
    for (size_t i = 0; i < path.size(); ++i) member += (i ? "." : "") + path[i];
    static const std::vector<Expr> kNone;
    const std::vector<Expr>& list = args ? *args : kNone;
    if (value) {
        if (member == "header") {
            KV_ASSIGN(d, to_f64(*value));
            if (d < 0 || d > 2) return fail("Sort.Header takes xlYes, xlNo or xlGuess");
            st.header = d == 1;
            st.guess_header = d == 0;
            return {};
        }
        if (member == "matchcase") {
            if (is_truthy(*value)) return fail(not_supported("Sort.MatchCase = True"));
            return {};
        }
        if (member == "orientation") {
            KV_ASSIGN(d, to_f64(*value));
            if (d != 1) return fail(not_supported("Sort.Orientation = xlLeftToRight"));
            return {};
        }
        if (member == "sortmethod") return {};  // how Asian texts sort: no effect here
        return fail(not_supported("Sort." + member));
    }
    if (member == "sortfields.clear") {
        if (!list.empty()) return fail("SortFields.Clear takes no arguments");
        st.fields.clear();
        return {};
    }
    if (member == "sortfields.add" || member == "sortfields.add2") {
        // Key, SortOn, Order, CustomOrder, DataOption (named or in that order).
        static const char* const kOrder[] = {"key", "sorton", "order", "customorder", "dataoption"};
        std::optional<uint32_t> column;
        bool descending = false;
        KV_ASSIGN(named, named_arguments(list, kOrder, "SortFields.Add takes at most 5 arguments"));
        for (const auto& [name, v] : named) {
            if (name == "key") {
                KV_ASSIGN(key, range_of_expr(vm, *v));
                if (key.areas.empty()) return fail("SortFields.Add: the key has no cells");
                column = key.areas.front().first_col;
                continue;
            }
            KV_ASSIGN(x, vm.eval_expr(*v));
            if (name == "dataoption" || name == "subfield") continue;
            if (name == "customorder") return fail(not_supported("SortFields.Add CustomOrder"));
            KV_ASSIGN(d, to_f64(x));
            if (name == "sorton") {
                if (d != 0) return fail(not_supported("SortFields.Add SortOn:=" + std::to_string(int64_t(d))));
            } else if (name == "order") {
                if (d != 1 && d != 2) return fail("SortFields.Add takes Order as xlAscending or xlDescending");
                descending = d == 2;
            } else {
                return fail("SortFields.Add has no argument named " + name);
            }
        }
        if (!column) return fail("SortFields.Add requires Key");
        st.fields.push_back(SheetSortField{*column, descending});
        return {};
    }
    if (member == "setrange") {
        if (list.size() != 1) return fail("Sort.SetRange takes one range");
        KV_ASSIGN(r, range_of_expr(vm, list.front()));
        if (r.areas.size() != 1) return fail("Sort.SetRange takes a range of one area");
        st.range = std::pair{r.sheet, r.areas.front()};
        return {};
    }
    if (member == "apply") {
        if (!st.range) return fail("Apply method of Sort class failed: no range was set with SetRange (Error 1004)");
        if (st.fields.empty()) return fail("Apply method of Sort class failed: no sort field was added (Error 1004)");
        std::vector<SortKey> keys;
        for (const SheetSortField& f : st.fields) keys.push_back(SortKey{f.column, f.descending});
        const RangeRef sorted = RangeRef::single(st.range->first, st.range->second);
        return sort_range_by_keys(vm, sorted, keys, st.guess_header ? guessed_header(vm, sorted) : st.header);
    }
    return fail(not_supported("Sort." + member));
}

namespace {

// The Shift:= argument of Range.Insert (Shift, CopyOrigin) or Range.Delete (Shift), named or
// first: xlShiftDown or xlShiftToRight for an insertion, xlShiftUp or xlShiftToLeft for a
// deletion; none when it is omitted. CopyOrigin only chooses whose formats the inserted cells
// take in the spreadsheet program; the inserted cells here start without formats either way.
Result<std::optional<CellShift>> shift_argument(Interpreter& vm, bool insert,
                                                const std::vector<parser::ast::Expr>& args) {
    const char* method = insert ? "Range.Insert" : "Range.Delete";
    const parser::ast::Expr* shift = nullptr;
    size_t position = 0;
    for (const parser::ast::Expr& a : args) {
        if (const auto* named = a.get_if<parser::ast::Expr::NamedArg>()) {
            const std::string name = unicode::ascii_lower(named->name);
            if (name == "shift") shift = &*named->value;
            else if (!(insert && name == "copyorigin")) return fail(std::string(method) + " has no argument named " + name);
            continue;
        }
        if (position == 0 && !a.is<parser::ast::Expr::OmittedArg>()) shift = &a;
        if (++position > (insert ? 2u : 1u))
            return fail(std::string(method) + " takes at most " + (insert ? "2 arguments" : "1 argument"));
    }
    if (!shift) return std::optional<CellShift>();
    KV_ASSIGN(v, vm.eval_expr(*shift));
    KV_ASSIGN(d, to_f64(v));
    const int64_t k = int64_t(d);
    if (insert && k == -4121) return std::optional<CellShift>(CellShift::Down);
    if (insert && k == -4161) return std::optional<CellShift>(CellShift::Right);
    if (!insert && k == -4162) return std::optional<CellShift>(CellShift::Up);
    if (!insert && k == -4159) return std::optional<CellShift>(CellShift::Left);
    return fail(std::string(insert ? "Insert" : "Delete") + " method of Range class failed: Shift:=" +
                std::to_string(k) + " is not a direction " +
                (insert ? "an insertion shifts cells in (xlShiftDown, xlShiftToRight)"
                        : "a deletion shifts cells in (xlShiftUp, xlShiftToLeft)") +
                " (Error 1004)");
}

// Range.FillDown / FillRight: each area's first row (or column) written over the rest of the
// area as a paste writes it (formulas with relative references moved, constants, formats). The
// clipboard a macro copied before is left as it was.
Status fill_range(Interpreter& vm, const RangeRef& range, bool down) {
    std::optional<ClipboardState> saved = std::move(vm.clipboard);
    vm.clipboard.reset();
    Status done;
    for (const Rect& a : range.areas) {
        if (a.empty() || (down ? a.first_row == a.last_row : a.first_col == a.last_col)) continue;
        const Rect source = down ? Rect{a.first_row, a.first_col, a.first_row, a.last_col}
                                 : Rect{a.first_row, a.first_col, a.last_row, a.first_col};
        const Rect rest = down ? Rect{a.first_row + 1, a.first_col, a.last_row, a.last_col}
                               : Rect{a.first_row, a.first_col + 1, a.last_row, a.last_col};
        done = vm.copy_areas_to_clipboard(range.sheet, {source}, model::range_address({source}), false);
        if (done) done = paste_into(vm, RangeRef::single(range.sheet, rest));
        if (!done) break;
    }
    vm.clipboard = std::move(saved);
    return done;
}

}  // namespace

std::optional<Status> range_method_with_args(Interpreter& vm, const RangeRef& range, const std::string& method,
                                             const std::vector<parser::ast::Expr>& args) {
    if (method == "sort") return sort_with_args(vm, range, args);
    // ClearComments and ClearNotes take the notes of the cells and leave their values and formats.
    if (method == "clearcomments" || method == "clearnotes") {
        if (!args.empty()) return Status(fail("Range." + method + " takes no arguments"));
        for (const Rect& r : range.areas)
            if (auto s = vm.wb.clear_notes_on_sheet(range.sheet, r); !s) return s;
        return Status();
    }
    if (method == "filldown" || method == "fillright") {
        if (!args.empty()) return Status(fail("Range." + method + " takes no arguments"));
        return fill_range(vm, range, method == "filldown");
    }
    if (method == "pastespecial" || method == "paste") {
        auto options = paste_special_options(vm, args);
        if (!options) return Status(fail(std::move(options.error())));
        return paste_into(vm, range, *options);
    }
    if ((method == "insert" || method == "delete") && !args.empty()) {
        auto shift = shift_argument(vm, method == "insert", args);
        if (shift) return insert_or_delete_range_lines(vm, range, method == "insert", *shift);
        // Whole rows and columns move every cell whatever the direction says.
        const Rect& r = range.areas.front();
        const bool lines = range.areas.size() == 1 && ((r.first_col == 1 && r.last_col == types::kMaxCols) ||
                                                       (r.first_row == 1 && r.last_row == types::kMaxRows));
        if (!lines) return Status(fail(std::move(shift.error())));
        return insert_or_delete_range_lines(vm, range, method == "insert");
    }
    if (method == "copy" || method == "cut") {
        if (args.size() > 1) return Status(fail("Range." + method + " takes one argument, the destination"));
        KV_TRY(vm.copy_areas_to_clipboard(range.sheet, range.areas, model::range_address(range.areas), method == "cut"));
        if (args.empty()) return Status{};
        auto to = range_of_expr(vm, args.front());
        if (!to) return Status(fail(std::move(to.error())));
        return paste_into(vm, *to);
    }
    return std::nullopt;
}

Result<PasteOptions> paste_special_options(Interpreter& vm, const std::vector<parser::ast::Expr>& args) {
    static const char* const kOrder[] = {"paste", "operation", "skipblanks", "transpose"};
    PasteOptions out;
    size_t position = 0;
    for (const parser::ast::Expr& a : args) {
        std::string name;
        const parser::ast::Expr* value = &a;
        if (const auto* named = a.get_if<parser::ast::Expr::NamedArg>()) {
            name = unicode::ascii_lower(named->name);
            value = &*named->value;
        } else if (a.is<parser::ast::Expr::OmittedArg>()) {
            ++position;
            continue;
        } else {
            if (position >= std::size(kOrder)) return fail("PasteSpecial takes at most 4 arguments");
            name = kOrder[position++];
        }
        KV_ASSIGN(v, vm.eval_expr(*value));
        if (name == "transpose" || name == "skipblanks") {
            (name == "transpose" ? out.transpose : out.skip_blanks) = is_truthy(v);
            continue;
        }
        KV_ASSIGN(d, to_f64(v));
        const int64_t k = int64_t(d);
        if (name == "operation") {
            // Only xlPasteSpecialOperationNone (xlNone); adding, subtracting, multiplying or
            // dividing into the destination is not carried out.
            if (k != -4142) return fail(not_supported("PasteSpecial Operation:=" + std::to_string(k)));
            continue;
        }
        if (name != "paste") return fail("PasteSpecial has no argument named " + name);
        switch (k) {
            case -4104: case 13: out.what = PasteWhat::All; break;  // xlPasteAll, xlPasteAllUsingSourceTheme
            case -4163: out.what = PasteWhat::Values; break;
            case -4123: out.what = PasteWhat::Formulas; break;
            case -4122: out.what = PasteWhat::Formats; break;
            case 12: out.what = PasteWhat::ValuesAndNumberFormats; break;
            case 11: out.what = PasteWhat::FormulasAndNumberFormats; break;
            default: return fail(not_supported("PasteSpecial Paste:=" + std::to_string(k)));
        }
    }
    return out;
}

namespace {

// ---- Rows and columns ------------------------------------------------------------------

// Inserts or deletes `count` rows or columns of the active sheet from `at` on.
Status structural_edit(Interpreter& vm, bool insert, bool columns, uint64_t at, uint64_t count) {
    if (columns) return insert ? model::insert_cols(vm.wb, at, count) : model::delete_cols(vm.wb, at, count);
    return insert ? model::insert_rows(vm.wb, at, count) : model::delete_rows(vm.wb, at, count);
}

// Range(a).EntireRow / EntireColumn .Insert / .Delete, and Range("2:5") / Range("C:D") .Insert /
// .Delete: the rows or columns the range spans.
Status range_rows_or_columns(Interpreter& vm, const std::string& address, bool columns, bool insert) {
    KV_TRY(active_not_protected(vm));
    auto addr = vm.wb.resolve_range_addr(address);
    if (!addr) return fail(std::string(insert ? "RangeInsert" : "RangeDelete") + ": invalid address '" + address + "'");
    uint64_t first = columns ? addr->first.col : addr->first.row;
    uint64_t last = columns ? addr->second.col : addr->second.row;
    return structural_edit(vm, insert, columns, first, last - first + 1);
}

// A column reference written as text: letters ("E"), optionally absolute ("$E"), or a band of
// two such ("B:D", "$D:$B"), as the (first, last) columns with the corners ordered. Letters
// past the grid give a column past it, which the edit refuses; anything else is no reference.
std::optional<std::pair<uint64_t, uint64_t>> column_band_text(std::string_view text) {
    auto one = [](std::string_view part) -> std::optional<uint64_t> {
        if (!part.empty() && part.front() == '$') part.remove_prefix(1);
        if (part.empty()) return std::nullopt;
        uint64_t col = 0;
        for (char c : part) {
            char u = char(c >= 'a' && c <= 'z' ? c - 32 : c);
            if (u < 'A' || u > 'Z') return std::nullopt;
            col = std::min<uint64_t>(col * 26 + uint64_t(u - 'A' + 1), uint64_t(1) << 40);
        }
        return col;
    };
    auto colon = text.find(':');
    auto first = one(text.substr(0, colon));
    if (!first) return std::nullopt;
    if (colon == std::string_view::npos) return std::pair{*first, *first};
    auto last = one(text.substr(colon + 1));
    if (!last) return std::nullopt;
    return std::pair{std::min(*first, *last), std::max(*first, *last)};
}

// A band of rows as Rows takes it in text: "5:9" (either order, "$" allowed). A single number
// is left to the numeric reading.
std::optional<std::pair<uint64_t, uint64_t>> row_band_text(std::string_view text) {
    auto one = [](std::string_view part) -> std::optional<uint64_t> {
        if (!part.empty() && part.front() == '$') part.remove_prefix(1);
        if (part.empty() || part.size() > 10) return std::nullopt;
        uint64_t row = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            row = row * 10 + uint64_t(c - '0');
        }
        return row;
    };
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto first = one(text.substr(0, colon));
    auto last = one(text.substr(colon + 1));
    if (!first || !last) return std::nullopt;
    return std::pair{std::min(*first, *last), std::max(*first, *last)};
}

// Rows(n) / Columns(n) .Insert / .Delete: one row or column; the index truncates toward zero
// and a negative one reads as 0, which the edit refuses. Columns also takes its index as
// column letters or a band of them ("E", "$E", "B:D"), and Rows a band of rows ("2:2",
// "3:5"), which edits those; numeric text reads as a number, as before.
Status rows_columns_edit(Interpreter& vm, const parser::ast::Expr& index, bool columns, bool insert) {
    KV_TRY(active_not_protected(vm));
    KV_ASSIGN(iv, vm.eval_expr(index));
    if (columns && iv.is_str())
        if (auto band = column_band_text(iv.as_str()))
            return structural_edit(vm, insert, true, band->first, band->second - band->first + 1);
    if (!columns && iv.is_str())
        if (auto band = row_band_text(iv.as_str()))
            return structural_edit(vm, insert, false, band->first, band->second - band->first + 1);
    KV_ASSIGN(d, to_f64(iv));
    double t = std::trunc(d);
    uint64_t at = (std::isnan(t) || t < 1) ? 0 : t >= 4294967295.0 ? 4294967295u : uint64_t(t);
    return structural_edit(vm, insert, columns, at, 1);
}

Status range_sort(Interpreter& vm, const Stmt::RangeSort& s) {
    KV_TRY(active_not_protected(vm));
    auto addr = vm.wb.resolve_range_addr(s.address);
    if (!addr) return fail("RangeSort: invalid address '" + s.address + "'");
    bool header = s.header;
    if (s.guess_header)
        header = detail::guess_header_row(vm, std::string(vm.wb.active()),
                                          Rect{addr->first.row, addr->first.col, addr->second.row, addr->second.col});
    return vm.sort_range_on_sheet(std::string(vm.wb.active()), addr->first.row, addr->first.col, addr->second.row,
                                  addr->second.col, s.key_column, s.descending, header);
}

}  // namespace

Status insert_or_delete_range_lines(Interpreter& vm, const RangeRef& range, bool insert, std::optional<CellShift> shift) {
    const char* method = insert ? "insert" : "delete";
    if (range.areas.size() != 1) return fail(not_supported(method));
    const Rect& r = range.areas.front();
    // Whole rows or whole columns move every cell of the sheet; a block of cells shifts only the
    // cells of its columns (down or up) or rows (right or left), in the direction the Shift:=
    // argument names. Without one the spreadsheet program guesses from the block's shape; that
    // guess is refused rather than made, as taking the block as its rows would move or destroy
    // the cells of every other column.
    const bool rows = r.first_col == 1 && r.last_col == types::kMaxCols;
    const bool columns = !rows && r.first_row == 1 && r.last_row == types::kMaxRows;
    if (!rows && !columns) {
        if (!shift) return fail(block_shift_not_supported(insert));
        auto edit = [&]() -> Status {
            KV_TRY(active_not_protected(vm));
            const bool down_up = *shift == CellShift::Down || *shift == CellShift::Up;
            return model::shift_cells_on_sheet(vm.wb, vm.wb.active(), r,
                                               down_up ? model::Axis::Rows : model::Axis::Columns,
                                               insert ? model::StructuralEdit::Kind::Insert
                                                      : model::StructuralEdit::Kind::Delete);
        };
        return range.sheet == vm.wb.active() ? edit() : on_sheet(vm, range.sheet, edit);
    }
    auto edit = [&]() -> Status {
        KV_TRY(active_not_protected(vm));
        const uint64_t first = columns ? r.first_col : r.first_row;
        const uint64_t last = columns ? r.last_col : r.last_row;
        return structural_edit(vm, insert, columns, first, last - first + 1);
    };
    // The structural edits act on the active sheet.
    return range.sheet == vm.wb.active() ? edit() : on_sheet(vm, range.sheet, edit);
}

Status exec_range_statement(Interpreter& vm, const Stmt& s) {
    using K = parser::ast::StmtKind;
    switch (s.kind()) {
        case K::CellsWrite: return cells_write(vm, s.as<Stmt::CellsWrite>());
        case K::RangeWrite: return range_write(vm, s.as<Stmt::RangeWrite>());
        case K::RangeOffsetWrite: return range_offset_write(vm, s.as<Stmt::RangeOffsetWrite>());
        case K::SheetCellsWrite: return sheet_cells_write(vm, s.as<Stmt::SheetCellsWrite>());
        case K::SheetRangeWrite: return sheet_range_write(vm, s.as<Stmt::SheetRangeWrite>());
        case K::RangeClear: return range_clear(vm, s.as<Stmt::RangeClear>());
        case K::RangeAutoFilter: return range_autofilter(vm, s.as<Stmt::RangeAutoFilter>());
        case K::RangeCopy: return range_copy(vm, s.as<Stmt::RangeCopy>());
        case K::ObjectRangeCopy: return object_range_copy(vm, s.as<Stmt::ObjectRangeCopy>());
        case K::RangePaste: return range_paste(vm, s.as<Stmt::RangePaste>());
        case K::SheetPaste: return sheet_paste(vm, s.as<Stmt::SheetPaste>());
        case K::RangeDelete: {
            const auto& d = s.as<Stmt::RangeDelete>();
            return range_rows_or_columns(vm, d.address, d.entire_column, false);
        }
        case K::RangeInsert: {
            const auto& d = s.as<Stmt::RangeInsert>();
            return range_rows_or_columns(vm, d.address, d.entire_column, true);
        }
        case K::RowsColumnsDelete: {
            const auto& d = s.as<Stmt::RowsColumnsDelete>();
            return rows_columns_edit(vm, d.index, d.columns, false);
        }
        case K::RowsColumnsInsert: {
            const auto& d = s.as<Stmt::RowsColumnsInsert>();
            return rows_columns_edit(vm, d.index, d.columns, true);
        }
        case K::RangeSort: return range_sort(vm, s.as<Stmt::RangeSort>());
        case K::RangeName: {
            // The name refers to the range on its sheet, so formulas on any sheet read those cells.
            const auto& n = s.as<Stmt::RangeName>();
            auto range = vm.wb.resolve_range_ref(n.address);
            if (!range) return fail("Range: invalid address '" + n.address + "'");
            return vm.wb.define_workbook_name_for_range(n.name, *range);
        }
        default: break;
    }
    throw InternalFailure("exec_range_statement: not a range statement");
}

}  // namespace korvane::vm
