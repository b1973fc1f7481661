// Expression evaluation: literals, variables and constants, operators, calls of user
// Functions and arrays, cell and range reads, record reads and the Err object.
#include <algorithm>
#include <charconv>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "types/a1.hpp"
#include "vm/builtin_names.hpp"
#include "vm/cell_blocks.hpp"
#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"
#include "vm/values.hpp"

namespace korvane::vm {

using types::Variant;
using types::VbaArray;
using parser::ast::Expr;
using namespace detail;

namespace {

// Rectangle of an address text on the active sheet, or none.
std::optional<Rect> rect_of(const Interpreter& vm, std::string_view address) {
    auto r = vm.wb.resolve_range_addr(address);
    if (!r) return std::nullopt;
    return Rect{r->first.row, r->first.col, r->second.row, r->second.col};
}

// Count of a range: the cells of all its areas together (a cell in two overlapping areas
// counts twice, as the areas are listed), held to the largest count a Long-sized result keeps.
int64_t range_cell_count(const RangeRef& range) {
    constexpr uint64_t kMax = 4294967295u;
    uint64_t total = 0;
    for (const Rect& a : range.areas) total = std::min(kMax, total + std::min(kMax, a.cells()));
    return static_cast<int64_t>(total);
}

}  // namespace

int64_t detail::end_of_cell(model::Workbook& wb, const std::string& key, parser::ast::EndDirection direction,
                            uint32_t row, uint32_t col, bool column) {
    int64_t rr = row, cc = col;
    using D = parser::ast::EndDirection;
    switch (direction) {
        case D::Up: rr = wb.line_end(key, true, false, col, row); break;
        case D::Down: rr = wb.line_end(key, true, true, col, row); break;
        case D::ToLeft: cc = wb.line_end(key, false, false, row, col); break;
        case D::ToRight: cc = wb.line_end(key, false, true, row, col); break;
    }
    return column ? cc : rr;
}

namespace {

// r.Address(RowAbsolute, ColumnAbsolute), either also by name; A1 references of the range's own
// sheet only (ReferenceStyle:=xlR1C1 and External:=True are refused).
Result<Variant> range_address_with(Interpreter& vm, const RangeRef& r, const std::vector<Expr>& args) {
    bool absolute[2] = {true, true};
    size_t position = 0;
    for (const Expr& a : args) {
        const Expr* value = &a;
        std::string name;
        if (const auto* n = a.get_if<Expr::NamedArg>()) {
            name = unicode::ascii_lower(n->name);
            value = n->value.get();
        } else {
            name = position == 0 ? "rowabsolute" : position == 1 ? "columnabsolute" : position == 2 ? "referencestyle" : "external";
        }
        ++position;
        if (value->get_if<Expr::OmittedArg>()) continue;
        KV_ASSIGN(v, vm.eval_expr(*value));
        if (name == "rowabsolute" || name == "columnabsolute") {
            absolute[name == "columnabsolute" ? 1 : 0] = is_truthy(v);
        } else if (name == "referencestyle") {
            KV_ASSIGN(style, to_f64(v));
            if (style != 1) return fail(not_supported("referencestyle"));  // xlA1 is 1
        } else if (name == "external") {
            if (is_truthy(v)) return fail(not_supported("external"));
        } else {
            return fail(not_supported(name));
        }
    }
    return Variant::str(model::range_address(r.areas, absolute[0], absolute[1]));
}

// What a cell's Formula reads: its formula text, else its constant as the text that typing it
// back would store ("5", "TRUE", "#N/A", "" for an empty cell). FormulaR1C1 gives the formula
// with its references counted from the cell.
Result<Variant> cell_formula_text(Interpreter& vm, const std::string& sheet, uint32_t row, uint32_t col, bool r1c1) {
    const model::CellStore* cells = vm.wb.get_sheet_cells(sheet);
    const types::CellContent* cell = cells ? cells->find(row, col) : nullptr;
    if (!cell) return Variant::str("");
    if (cell->has_formula()) {
        if (!r1c1) return Variant::str(cell->formula());
        KV_ASSIGN(text, formula_as_r1c1(cell->formula(), row, col));
        return Variant::str(std::move(text));
    }
    const Variant& v = cell->value;
    if (v.is_boolean()) return Variant::str(v.as_boolean() ? "TRUE" : "FALSE");
    if (v.is_empty()) return Variant::str("");
    return Variant::str(vba_to_str(vba_cell_number(v)));
}

// Range.Formula, .FormulaR1C1 and .HasFormula read: one cell gives its own; a block gives a
// 1-based two-dimensional array of its cells' formulas, and HasFormula is True when every cell
// of it has one, False when none has, and Null otherwise. Of several areas the first answers.
Result<Variant> range_formula_read(Interpreter& vm, const RangeRef& r, const std::string& m) {
    if (r.areas.empty() || r.areas.front().empty()) return Variant::str("");
    const Rect& a = r.areas.front();
    if (m == "hasformula") {
        const model::CellStore* cells = vm.wb.get_sheet_cells(r.sheet);
        uint64_t with = 0;
        if (cells)
            cells->visit_rect(a.first_row, a.first_col, a.last_row, a.last_col,
                              [&](uint32_t, uint32_t, const types::CellContent& c) {
                                  with += c.has_formula() ? 1 : 0;
                                  return true;
                              });
        if (with == 0) return Variant::boolean(false);
        if (with == a.cells()) return Variant::boolean(true);
        return Variant::null();
    }
    const bool r1c1 = parser::ast::is_formula_r1c1_member(m);
    if (a.cells() == 1) return cell_formula_text(vm, r.sheet, a.first_row, a.first_col, r1c1);
    KV_TRY(vm.wb.check_array_elements(a.cells()));
    std::vector<types::ArrayBound> bounds{{1, int64_t(a.rows())}, {1, int64_t(a.cols())}};
    KV_ASSIGN(arr, VbaArray::new_zeroed(std::move(bounds)));
    size_t i = 0;
    for (uint32_t row = a.first_row;; ++row) {
        for (uint32_t col = a.first_col;; ++col) {
            KV_ASSIGN(t, cell_formula_text(vm, r.sheet, row, col, r1c1));
            arr.elements[i++] = std::move(t);
            if (col == a.last_col) break;
        }
        if (row == a.last_row) break;
    }
    return Variant::vba_array(std::move(arr));
}

}  // namespace

Result<Variant> detail::range_member_read(Interpreter& vm, const RangeRef& r, std::span<const std::string> path) {
    if (path.empty()) return Variant();
    const std::string& m = path[0];
    // r.CurrentRegion.Address, r.EntireRow.Row: the range the first member gives, then the rest.
    if (path.size() > 1) {
        KV_ASSIGN(next, range_word_member(vm, r, m));
        if (next) return range_member_read(vm, *next, path.subspan(1));
    }
    // The value of the range; members after it are not examined.
    if (m == "value") return vm.read_range_ref_value(r);
    if (m == "value2") return vm.read_range_ref_value2(r);
    if (path.size() == 1) {
        if (parser::ast::is_formula_member(m) || parser::ast::is_formula_r1c1_member(m) || m == "hasformula")
            return range_formula_read(vm, r, m);
        if (m == "address") return Variant::str(model::range_address(r.areas));
        if (m == "row") return Variant::integer(r.areas.size() == 1 ? r.areas[0].first_row : 0);
        if (m == "column") return Variant::integer(r.areas.size() == 1 ? r.areas[0].first_col : 0);
        if (m == "count") return Variant::integer(range_cell_count(r));
        if (m == "text" || m == "numberformat" || m == "numberformatlocal") {
            // What the first cell shows, or its format ("General" when it has none).
            if (r.areas.empty()) return Variant::str(m == "text" ? "" : "General");
            const Rect& a = r.areas[0];
            const std::string* code = cell_number_format(vm, r.sheet, a.first_row, a.first_col);
            if (m != "text") return Variant::str(code ? *code : std::string("General"));
            KV_ASSIGN(v, vm.read_range_ref_value(RangeRef::single(r.sheet, Rect{a.first_row, a.first_col, a.first_row, a.first_col})));
            // The cell shows its own serial, not the VBA Date it reads as.
            if (v.is_date()) v = vba_date_to_cell(v.as_date_serial());
            return Variant::str(shown_text(v, code));
        }
        // A member the interpreter does not model would read as Empty, which looks like a value.
        return fail(not_supported(m));
    }
    if (path.size() != 2) return fail(not_supported(m));
    if (m == "parent" && path[1] == "name") return Variant::str(vm.wb.sheet_display_name(r.sheet));
    if (path[1] != "count") return fail(not_supported(m));
    // Rows and Columns of a range of several areas are those of its first area; Cells counts
    // every cell of every area.
    const Rect& a = r.areas.empty() ? Rect{} : r.areas[0];
    uint64_t rows = a.last_row >= a.first_row ? uint64_t(a.last_row) - a.first_row + 1 : 0;
    uint64_t cols = a.last_col >= a.first_col ? uint64_t(a.last_col) - a.first_col + 1 : 0;
    if (m == "rows") return Variant::integer(static_cast<int64_t>(rows));
    if (m == "columns") return Variant::integer(static_cast<int64_t>(cols));
    if (m == "areas") return Variant::integer(static_cast<int64_t>(r.areas.size()));
    if (m == "cells") return Variant::integer(range_cell_count(r));
    return fail(not_supported(m));
}

std::optional<Result<Variant>> detail::worksheet_chain_read(Interpreter& vm, const std::string& sheet,
                                                            std::span<const std::string> path) {
    if (path.size() == 2 && path[1] == "count" && (path[0] == "rows" || path[0] == "columns"))
        return Result<Variant>(Variant::integer(path[0] == "rows" ? 1048576 : 16384));
    if (path.size() >= 2 && path.size() <= 3 && path[0] == "usedrange") {
        auto used = vm.wb.sheet_used_range(sheet);
        return range_member_read(vm, RangeRef::single(sheet, used ? *used : Rect{1, 1, 1, 1}), path.subspan(1));
    }
    return std::nullopt;
}

Result<std::string> detail::range_address(Interpreter& vm, const std::string& written,
                                          const parser::ast::Box<parser::ast::Expr>& computed) {
    if (!computed) return written;
    KV_ASSIGN(a, vm.eval_expr(*computed));
    return vba_to_str(a);
}

// Literals and the running procedure's variables, the most frequent operands, are answered
// here; every other expression goes to eval_compound, and every other name to
// eval_nonlocal_name, so that this entry stays small.
Result<Variant> Interpreter::eval_expr(const Expr& expr) {
    using K = parser::ast::ExprKind;
    switch (expr.kind()) {
        case K::Int: {
            // A literal has its VBA type: 200 is an Integer, so 200 * 200 overflows as in VBA.
            const auto& lit = expr.as<Expr::Int>();
            return int_literal_value(lit.value, lit.suffix);
        }
        case K::Float: {
            const auto& lit = expr.as<Expr::Float>();
            if (!lit.suffix) return Variant::float_(lit.value);
            if (lit.exact_currency) return currency_literal_value(lit.currency_units);
            return float_literal_value(lit.value, lit.suffix);
        }
        case K::Str: return Variant::str(expr.as<Expr::Str>().text);
        case K::Bool: return Variant::boolean(expr.as<Expr::Bool>().value);
        case K::Date: {
            // A Date; a time of day is the serial's fraction (counted away from zero before
            // 1899-12-30, as VBA counts it).
            const auto& d = expr.as<Expr::Date>();
            const double time = double(d.seconds) / 86400.0;
            return Variant::date(d.day < 0 ? double(d.day) - time : double(d.day) + time);
        }
        case K::Var: {
            const std::string& name = expr.as<Expr::Var>().name;
            const Locals& l = locals();
            if (auto it = l.values.find(name); it != l.values.end()) return it->second;
            return eval_nonlocal_name(name);
        }
        default: return eval_compound(expr);
    }
}

// A name that is no variable of the running procedure: a module-level variable, a constant, a
// range object variable, a field of Me, a function read without parentheses (the clock
// functions and Rnd), a named constant or a Function of the program.
[[gnu::noinline]] Result<Variant> Interpreter::eval_nonlocal_name(const std::string& name) {
    if (const Variant* m = module_variable(name)) return *m;
    if (const Variant* c = visible_constant(name)) return *c;
    if (const ObjectRef* o = object_variable_ref(name))
        if (auto* r = std::get_if<ObjectRef::Range>(&o->v)) return read_range_ref_value(r->range);
    const ClassDefinition* cls = nullptr;
    if (const ClassInstance* inst = detail::me_instance(*this, cls); inst && cls) {
        if (const ClassMember* m = detail::class_member_info(*this, *cls, name); m && m->field) {
            auto f = inst->values.find(m->name);
            return f != inst->values.end() ? f->second : Variant();
        }
    }
    if (auto ambiguous = detail::ambiguous_name_failure(*this, name)) return fail(std::move(*ambiguous));
    if (is_bare_call_builtin(name)) return eval_vba_func(name, {});
    if (auto c = named_constant(name)) return std::move(*c);
    // ActiveCell and Selection alone are their value, as Do Until IsEmpty(ActiveCell) reads it.
    if (detail::names_selection(name)) return read_range_ref_value(*detail::selection_object(*this, name));
    // A Function read without parentheses is called with no arguments (x = GetRate), the running
    // module's own first.
    if (const detail::ProcedureLookup proc = detail::find_procedure(*this, name); proc.function) {
        auto def = *proc.function;
        return call_func_def_exprs(*def, {});
    } else if (proc.ambiguous) {
        return fail(detail::ambiguous_name(name));
    }
    // A refused built-in read without parentheses (x = FreeFile, d = CurDir) is refused as its
    // call is: a name that no variable or procedure holds is the built-in.
    if (refuses_call(name)) return fail(refuse_external_effect(name + " called as a function"));
    // In a module with DefLng A-Z and the like (and no Option Explicit) a name that nothing
    // declares is a variable of that type that has not been assigned yet: n = n + 1 counts
    // from 0.
    if (const std::string* type = detail::implicit_variable_type(*this, name); type && !object_variable_ref(name))
        return detail::default_for_declared_type(*type);
    return fail(FailureCode::UndefinedName, "Undefined variable: '" + name + "'");
}

namespace {

// Cells(r, c) of the active sheet.
Result<Variant> eval_cells_read(Interpreter& vm, const Expr::CellsRead& c) {
    KV_ASSIGN(rv, vm.eval_expr(*c.row));
    KV_ASSIGN(row, to_cell_index(rv, "row"));
    KV_ASSIGN(cv, vm.eval_expr(*c.column));
    KV_ASSIGN(col, to_cell_index(cv, "col"));
    return vm.read_cell_for_macro(row, col);
}

// The interpreter's own call forms, which the parser writes with a "__" name: a worksheet's
// property, the workbook's name, the sheet count, an element of a computed array, Value2 and
// Range(...).End; nullopt for any other call.
std::optional<Result<Variant>> eval_internal_call(Interpreter& vm, const Expr::Call& c) {
    const std::string_view name = c.name;
    if (name.starts_with("__worksheet_")) {
        if (c.args.empty()) return fail("Worksheet property requires a target");
        KV_ASSIGN(sheet, vm.sheet_of_expr(c.args[0]));
        return vm.worksheet_property(sheet.first, sheet.second, name.substr(12));
    }
    if (name == "__workbook_name") {
        if (!c.args.empty()) {
            KV_ASSIGN(w, vm.eval_expr(c.args[0]));
            if (!vm.workbook_matches(w)) return fail_unresolved(Unresolved::Workbook, "Workbook '" + vba_to_str(w) + "' not found");
        }
        return Variant::str(vm.wb.workbook_file_name.value_or(std::string()));
    }
    if (name == "__worksheets_count") return Variant::integer(static_cast<int64_t>(vm.wb.order().size()));
    if (name == "__element_of" && !c.args.empty()) {
        // Split(s, ",")(1): an element of the array the first argument gives.
        KV_ASSIGN(v, vm.eval_expr(c.args[0]));
        std::vector<Expr> index_exprs(c.args.begin() + 1, c.args.end());
        KV_ASSIGN(subs, vm.eval_array_indices(index_exprs));
        if (!v.is_vba_array()) return fail(vba_failure(VbaError::TypeMismatch));
        const VbaArray& a = v.as_vba_array();
        auto pos = VbaArray::linear_index_for(a.bounds, subs);
        if (!pos || *pos >= a.elements.size()) return fail(vba_failure(VbaError::SubscriptOutOfRange));
        return a.elements[*pos];
    }
    if (name == "__value2" && c.args.size() == 1) {
        // Value2 reads no Date or Currency: a cell's date is the Double of its serial.
        KV_ASSIGN(v, vm.eval_expr(c.args[0]));
        return value2_of(std::move(v));
    }
    if (name == "__range_end" && c.args.size() == 3) {
        // Range(address computed now).End(direction).Row or .Column, on the active sheet.
        KV_ASSIGN(a, vm.eval_expr(c.args[0]));
        const std::string address = vba_to_str(a);
        auto addr = vm.wb.resolve_range_addr(address);
        if (!addr) return fail("Range: invalid address '" + address + "'");
        const auto* dir = c.args[1].get_if<Expr::Int>();
        const auto* column = c.args[2].get_if<Expr::Bool>();
        if (!dir || !column) throw InternalFailure("__range_end: direction and axis must be literals");
        return Variant::integer(end_of_cell(vm.wb, vm.wb.active(), static_cast<parser::ast::EndDirection>(dir->value),
                                            addr->first.row, addr->first.col, column->value));
    }
    return std::nullopt;
}

// name(args) where the name is an array variable, the running procedure's first, then the
// module's: the element the subscripts give; any other name is a built-in function's call.
Result<Variant> eval_array_element_or_builtin(Interpreter& vm, const Expr::Call& c) {
    const std::string& name = c.name;
    const Locals& l = vm.locals();
    if (auto it = l.values.find(name); it != l.values.end()) {
        if (it->second.is_array()) {
            if (c.args.empty()) return fail("Array '" + name + "' requires index");
            KV_ASSIGN(iv, vm.eval_expr(c.args[0]));
            KV_ASSIGN(f, to_f64(iv));
            int64_t i = trunc_i64(f);
            const auto& arr = vm.locals().values.at(name).as_array();
            if (i < 0 || static_cast<uint64_t>(i) >= arr.size())
                return fail(vm.array_oob_error(name, i, 0, static_cast<int64_t>(arr.size())));
            return arr[static_cast<size_t>(i)];
        }
        if (it->second.is_vba_array()) {
            KV_ASSIGN(subs, vm.eval_array_indices(c.args));
            auto cur = vm.locals().values.find(name);
            if (cur == vm.locals().values.end() || !cur->second.is_vba_array()) return fail("'" + name + "' is not an array");
            const VbaArray& a = cur->second.as_vba_array();
            auto pos = VbaArray::linear_index_for(a.bounds, subs);
            if (!pos || *pos >= a.elements.size()) return fail(vm.vba_array_oob_error_for(name, subs, a.bounds));
            return a.elements[*pos];
        }
    }
    auto mk = vm.module_variable_key(name);
    if (!mk) return vm.eval_vba_func(name, c.args);
    if (!vm.vars.module_values.at(*mk).is_vba_array()) return fail("'" + name + "' is not an array");
    KV_ASSIGN(subs, vm.eval_array_indices(c.args));
    auto cur = vm.vars.module_values.find(*mk);
    if (cur == vm.vars.module_values.end() || !cur->second.is_vba_array()) return fail("'" + name + "' is not an array");
    const VbaArray& a = cur->second.as_vba_array();
    auto pos = VbaArray::linear_index_for(a.bounds, subs);
    if (!pos || *pos >= a.elements.size()) return fail(vm.vba_array_oob_error_for(name, subs, a.bounds));
    return a.elements[*pos];
}

// name(args): the interpreter's own forms, then an object variable's item (a range's cell, a
// Collection's or Dictionary's item, a class's default member), a Function of the running
// class or of the program, an array's element or a built-in function.
Result<Variant> eval_call(Interpreter& vm, const Expr::Call& c) {
    KV_TRY(check_native_stack_if_deeper());
    const std::string& name = c.name;
    if (name.starts_with("__"))
        if (auto r = eval_internal_call(vm, c)) return std::move(*r);
    if (const ObjectRef* o = vm.object_variable_ref(name)) {
        if (auto* rg = std::get_if<ObjectRef::Range>(&o->v)) {
            RangeRef range = rg->range;
            KV_ASSIGN(item, vm.range_default_item_of(c.args, range));
            return vm.read_range_ref_value(item);
        }
        if (std::holds_alternative<ObjectRef::Collection>(o->v) ||
            std::holds_alternative<ObjectRef::Dictionary>(o->v) ||
            std::holds_alternative<ObjectRef::ClassInstance>(o->v)) {
            ObjectRef obj = *o;
            return object_item_value(vm, name, obj, c.args);
        }
    }
    if (!vm.calls.instance_stack.empty() && !vm.object_variable_ref(name))
        if (auto f = object_of_name(vm, name); f && !f->is_nothing())
            return object_item_value(vm, name, *f, c.args);
    if (!vm.calls.instance_stack.empty()) {
        auto inst = vm.heaps.class_instances.find(vm.calls.instance_stack.back());
        if (inst != vm.heaps.class_instances.end()) {
            const ClassDefinition* cls = detail::definition_of(vm, inst->second);
            if (cls && cls->functions.contains(name))
                return call_class_func_expr(vm, vm.calls.instance_stack.back(), name, c.args, std::nullopt);
        }
    }
    if (const detail::ProcedureLookup proc = detail::find_procedure(vm, name); proc.function) {
        auto def = *proc.function;  // keeps the definition alive for the call
        return vm.call_func_def_exprs(*def, c.args);
    } else if (proc.ambiguous) {
        return fail(detail::ambiguous_name(name));
    }
    return eval_array_element_or_builtin(vm, c);
}

// Range("A1"), Range("A1:B2"), a defined name or a sheet-qualified address: one cell's value or
// the range's values.
Result<Variant> eval_range_read(Interpreter& vm, const Expr::RangeRead& e) {
    const std::string& addr = e.address;
    auto r = rect_of(vm, addr);
    if (!r) {
        // A defined name, or an address naming its sheet ("Data!A2"), read on that sheet.
        auto ref = vm.wb.resolve_range_ref(addr);
        if (!ref) return fail("RangeRead: invalid address '" + addr + "'");
        return vm.read_range_ref_value(*ref);
    }
    if (r->first_row == r->last_row && r->first_col == r->last_col) return vm.read_cell_for_macro(r->first_row, r->first_col);
    return vm.read_range_ref_value(RangeRef::single(std::string(vm.wb.active()), *r));
}

// target.path over an object path: a table's, a worksheet's or a range's member, or the range's
// values.
Result<Variant> eval_object_read(Interpreter& vm, const Expr::ObjectRead& o) {
    // o.Parts(2).Name: a field of a record that an array field of the record o holds.
    if (const auto* m = o.target->get_if<parser::ast::ObjectExpr::MethodCall>();
        m && m->object && !o.path.empty() && o.args.empty() && detail::holds_record(vm, *m->object)) {
        KV_ASSIGN(slot, detail::record_path_slot(vm, *m->object, {}, m->method, m->args, o.path));
        return *slot;
    }
    KV_ASSIGN(obj, vm.eval_object_expr(*o.target));
    if (obj.is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
    if (auto* lo = std::get_if<ObjectRef::ListObject>(&obj.v)) return detail::list_object_read(vm, *lo, o.path);
    if (auto* ws = std::get_if<ObjectRef::Worksheet>(&obj.v); ws && o.path.size() == 1 && o.args.empty()) {
        const std::string sheet = ws->sheet;
        return vm.worksheet_property(sheet, sheet, o.path[0]);
    }
    auto* r = std::get_if<ObjectRef::Range>(&obj.v);
    if (!r) return fail("Object required: the expression does not name a range");
    if (o.path.empty()) return vm.read_range_ref_value(r->range);
    if (!o.args.empty()) return range_address_with(vm, r->range, o.args);
    return detail::range_member_read(vm, r->range, o.path);
}

// Range(address).Offset(r, c): one cell, or a rectangle moved as a whole.
Result<Variant> eval_range_offset_read(Interpreter& vm, const Expr::RangeOffsetRead& o) {
    KV_ASSIGN(written, detail::range_address(vm, o.address, o.address_expr));
    const std::string address = unicode::ascii_upper(written);
    auto base = rect_of(vm, address);
    if (!base) return fail("RangeOffsetRead: invalid address '" + address + "'");
    KV_ASSIGN(rv, vm.eval_expr(*o.row_offset));
    KV_ASSIGN(rf, to_f64(rv));
    KV_ASSIGN(cv, vm.eval_expr(*o.column_offset));
    KV_ASSIGN(cf, to_f64(cv));
    const int64_t dr = trunc_i64(rf), dc = trunc_i64(cf);
    auto inside = [](int64_t v) { return v >= 1 && v <= int64_t(UINT32_MAX); };
    const int64_t r1 = int64_t(base->first_row) + dr, c1 = int64_t(base->first_col) + dc;
    const int64_t r2 = int64_t(base->last_row) + dr, c2 = int64_t(base->last_col) + dc;
    if (r1 == r2 && c1 == c2) {
        if (!inside(r1) || !inside(c1)) return Variant();
        return vm.read_cell_for_macro(static_cast<uint32_t>(r1), static_cast<uint32_t>(c1));
    }
    if (!inside(r1) || !inside(c1) || !inside(r2) || !inside(c2))
        return fail("RangeOffsetRead: offset resolves outside worksheet coordinates");
    Rect moved{uint32_t(r1), uint32_t(c1), uint32_t(r2), uint32_t(c2)};
    return vm.read_range_ref_value(RangeRef::single(std::string(vm.wb.active()), moved));
}

// Cells.Find(what).Row or .Column: the first cell of the active sheet, in row order, equal to the
// value (case-blind unless MatchCase), 0 when none is.
Result<Variant> eval_cells_row_column(Interpreter& vm, const Expr::CellsRowColumn& c) {
    KV_ASSIGN(what, vm.eval_expr(*c.what));
    bool match_case = false;
    if (c.match_case) {
        KV_ASSIGN(m, vm.eval_expr(*c.match_case));
        match_case = is_truthy(m);
    }
    std::vector<std::pair<uint32_t, uint32_t>> coords;
    vm.cells().for_each([&](uint32_t r, uint32_t col, const types::CellContent&) { coords.emplace_back(r, col); });
    std::sort(coords.begin(), coords.end());
    auto mode = match_case ? parser::ast::OptionCompare::Binary : parser::ast::OptionCompare::Text;
    for (size_t i = 0; i < coords.size(); ++i) {
        if (i % kCellsPerStopUnit == 0) KV_TRY(vm.charge_work(1));
        const auto [r, col] = coords[i];
        if (vba_eq_with_compare(vm.get_cell(r, col), what, mode)) return Variant::integer(c.is_row ? r : col);
    }
    return Variant::integer(0);
}

// sheet.Cells(r, c): a cell of a named sheet or of a range variable.
Result<Variant> eval_sheet_cells_read(Interpreter& vm, const Expr::SheetCellsRead& c) {
    if (auto* wv = c.sheet->get_if<Expr::WorksheetVarName>()) {
        const ObjectRef* o = vm.object_variable_ref(wv->name);
        if (o)
            if (auto* rg = std::get_if<ObjectRef::Range>(&o->v)) {
                RangeRef range = rg->range;
                KV_ASSIGN(rv, vm.eval_expr(*c.row));
                KV_ASSIGN(row, to_cell_index(rv, "row"));
                KV_ASSIGN(cv, vm.eval_expr(*c.column));
                KV_ASSIGN(col, to_cell_index(cv, "col"));
                KV_ASSIGN(cell, model::relative_cell_ref(range, row, col));
                return vm.read_range_ref_value(cell);
            }
    }
    KV_ASSIGN(sheet, vm.sheet_of_expr(*c.sheet));
    const std::string& key = sheet.first;
    KV_ASSIGN(rv, vm.eval_expr(*c.row));
    KV_ASSIGN(row, to_cell_index(rv, "row"));
    KV_ASSIGN(cv, vm.eval_expr(*c.column));
    KV_ASSIGN(col, to_cell_index(cv, "col"));
    KV_TRY(vm.settle_formulas_before_reading(key, Rect{row, col, row, col}));
    const model::CellStore* cs = vm.wb.get_sheet_cells(key);
    const types::CellContent* cell = cs ? cs->find(row, col) : nullptr;
    // Read as the active sheet's cells are: a number is a Double, typed by its format.
    return vm.typed_by_number_formats(key, Rect{row, col, row, col}, vba_cell_number(cell ? cell->value : Variant()));
}

// sheet.Range(address): cells of a named sheet, or a range inside a range variable.
Result<Variant> eval_sheet_range_read(Interpreter& vm, const Expr::SheetRangeRead& s) {
    KV_ASSIGN(written, detail::range_address(vm, s.address, s.address_expr));
    const std::string address = unicode::ascii_upper(written);
    if (auto* wv = s.sheet->get_if<Expr::WorksheetVarName>()) {
        const ObjectRef* o = vm.object_variable_ref(wv->name);
        if (o)
            if (auto* rg = std::get_if<ObjectRef::Range>(&o->v)) {
                KV_ASSIGN(sub, model::relative_address_ref(rg->range, address));
                return vm.read_range_ref_value(sub);
            }
    }
    KV_ASSIGN(sheet, vm.sheet_of_expr(*s.sheet));
    const std::string& key = sheet.first;
    auto rc = types::parse_range_addr(address);
    if (!rc) {
        // Whole columns or rows (Worksheets("Rates").Range("A:B")) and several areas, read
        // as the same address on the active sheet is.
        auto areas = model::parse_multi_area_addr(address);
        if (!areas || areas->empty()) return fail("SheetRangeRead: invalid address '" + address + "'");
        return vm.read_range_ref_value(RangeRef{key, *areas});
    }
    Rect r{rc->first.row, rc->first.col, rc->second.row, rc->second.col};
    if (r.first_row == r.last_row && r.first_col == r.last_col) {
        KV_TRY(vm.settle_formulas_before_reading(key, r));
        const model::CellStore* cs = vm.wb.get_sheet_cells(key);
        const types::CellContent* cell = cs ? cs->find(r.first_row, r.first_col) : nullptr;
        return vm.typed_by_number_formats(key, r, vba_cell_number(cell ? cell->value : Variant()));
    }
    return vm.read_range_ref_value(RangeRef::single(key, r));
}

// Cells(r, c).End(direction).Row or .Column, on the active sheet, a named sheet or a With block's
// target.
Result<Variant> eval_cells_end(Interpreter& vm, const Expr::CellsEnd& c) {
    KV_ASSIGN(rv, vm.eval_expr(*c.row));
    KV_ASSIGN(row, to_cell_index(rv, "row"));
    KV_ASSIGN(cv, vm.eval_expr(*c.column));
    KV_ASSIGN(col, to_cell_index(cv, "col"));
    std::string key = vm.wb.active();
    if (const auto* with = c.sheet ? c.sheet->get_if<Expr::WithMemberRead>() : nullptr; with && with->path.empty()) {
        // Inside a With block: the target's sheet; a Range target counts the row and
        // column from its own first cell, as its .Cells(r, c) does.
        KV_ASSIGN(target, current_with(vm));
        if (auto* ws = std::get_if<WithValue::Worksheet>(&target.v)) {
            key = ws->sheet;
        } else if (auto* r = std::get_if<WithValue::Range>(&target.v)) {
            KV_ASSIGN(cell, model::relative_cell_ref(RangeRef{r->sheet, r->areas}, row, col));
            key = cell.sheet;
            row = cell.areas[0].first_row;
            col = cell.areas[0].first_col;
        }
    } else if (c.sheet) {
        KV_ASSIGN(sheet, vm.sheet_of_expr(*c.sheet));
        key = std::move(sheet.first);
    }
    return Variant::integer(end_of_cell(vm.wb, key, c.direction, row, col, c.is_column));
}

// x Is Nothing, and a Is b between two objects.
Result<Variant> eval_is_nothing(Interpreter& vm, const Expr::IsNothing& test) {
    if (test.other) {
        KV_ASSIGN(a, vm.eval_object_expr(*test.object));
        KV_ASSIGN(b, vm.eval_object_expr(*test.other));
        return Variant::boolean(a == b);
    }
    if (test.object) {
        KV_ASSIGN(o, vm.eval_object_expr(*test.object));
        return Variant::boolean(o.is_nothing());
    }
    const auto& name = test.name;
    if (const ObjectRef* o = vm.object_variable_ref(name)) return Variant::boolean(o->is_nothing());
    if (!vm.calls.instance_stack.empty()) {
        auto inst = vm.heaps.class_instances.find(vm.calls.instance_stack.back());
        if (inst != vm.heaps.class_instances.end())
            if (auto f = inst->second.objects.find(name); f != inst->second.objects.end())
                return Variant::boolean(f->second.is_nothing());
    }
    return Variant::boolean(true);
}

// obj(i) or .Item(i): an item of a range, Collection, Dictionary or class instance.
Result<Variant> eval_item_read(Interpreter& vm, const Expr::ItemRead& it) {
    if (!it.object) {
        KV_ASSIGN(w, object_target_ref(vm, std::nullopt));
        if (!w) return Variant();
        std::vector<Expr> one;
        one.push_back(*it.index);
        return object_item_value(vm, std::nullopt, *w, one);
    }
    KV_ASSIGN(target, vm.named_object_target(*it.object));
    if (auto* rg = std::get_if<ObjectRef::Range>(&target.v)) {
        RangeRef range = rg->range;
        std::vector<Expr> one;
        one.push_back(*it.index);
        KV_ASSIGN(cell, vm.range_default_item_of(one, range));
        return vm.read_range_ref_value(cell);
    }
    std::vector<Expr> one;
    one.push_back(*it.index);
    return object_item_value(vm, it.object, target, one);
}

// obj.Method(args) or .Method(args) inside With: a record's array field, a module's procedure,
// WorksheetFunction and Application calls, a container's or class's method, a range's members.
Result<Variant> eval_member_call(Interpreter& vm, const Expr::MemberCall& m) {
    // r.Items(i), or .Items(i) inside With r: an element of a record's array field.
    if (auto record = detail::member_record(vm, m.object))
        return detail::record_field_element_value(vm, *record, m.method, m.args);
    if (!m.object) {
        // .Address(False, False) inside With over a range, as on a range variable.
        if (m.method == "address" && !vm.calls.with_stack.empty()) {
            KV_ASSIGN(w, detail::current_with(vm));
            if (auto* r = std::get_if<WithValue::Range>(&w.v))
                return range_address_with(vm, RangeRef{r->sheet, r->areas}, m.args);
        }
        return object_method_value(vm, std::nullopt, m.method, m.args);
    }
    if (const std::string* module = detail::standard_module_named(vm, *m.object))
        if (auto r = detail::module_member_call(vm, *module, m.method, m.args)) return std::move(*r);
    KV_ASSIGN(target, vm.named_object_target(*m.object));
    if (std::holds_alternative<ObjectRef::WorksheetFunction>(target.v))
        return detail::worksheet_function_call(vm, m.method, m.args);
    if (std::holds_alternative<ObjectRef::Application>(target.v)) return detail::application_call(vm, m.method, m.args);
    if (std::holds_alternative<ObjectRef::Dictionary>(target.v) ||
        std::holds_alternative<ObjectRef::Collection>(target.v) ||
        std::holds_alternative<ObjectRef::ClassInstance>(target.v))
        return object_method_value(vm, m.object, m.method, m.args);
    if (auto* rg = std::get_if<ObjectRef::Range>(&target.v)) {
        if (m.method == "address") return range_address_with(vm, rg->range, m.args);
        if (m.method == "cells" || m.method == "item") {
            RangeRef range = rg->range;
            KV_ASSIGN(cell, vm.range_default_item_of(m.args, range));
            return vm.read_range_ref_value(cell);
        }
        if (m.method == "rows" || m.method == "columns" || m.method == "range")
            return object_method_value(vm, m.object, m.method, m.args);
        return fail("Object method '" + m.method + "' requires a class-module instance");
    }
    // ws.Rows(i), ws.Columns("B"), ws.Range("A1:B2") read as values (a worksheet
    // function's argument): the cells' values.
    if (std::holds_alternative<ObjectRef::Worksheet>(target.v) &&
        (m.method == "rows" || m.method == "columns" || m.method == "range" || m.method == "cells"))
        return object_method_value(vm, m.object, m.method, m.args);
    return fail("Object method '" + m.method + "' requires a class-module instance");
}

// obj.Member without arguments: a class's property or field, a worksheet's, workbook's,
// Application's, range's or table's property, a module's variable, or a record's field.
Result<Variant> eval_member_read(Interpreter& vm, const Expr::MemberRead& m) {
    const ObjectRef* o = vm.object_variable_ref(m.object);
    if (o && o->is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
    if ((m.object == "me" && !vm.calls.instance_stack.empty()) ||
        (o && std::holds_alternative<ObjectRef::ClassInstance>(o->v)))
        return object_member_read(vm, m.object, m.member);
    if (o)
        if (auto* ws = std::get_if<ObjectRef::Worksheet>(&o->v)) return vm.worksheet_property(ws->sheet, ws->sheet, m.member);
    // app.Calculation with app = Application, and Application.Calculation itself.
    if ((o && std::holds_alternative<ObjectRef::Application>(o->v)) || (!o && detail::names_application(vm, m.object)))
        return detail::application_read(vm, std::span<const std::string>(&m.member, 1));
    if ((o && std::holds_alternative<ObjectRef::Workbook>(o->v)) || m.object == "thisworkbook" ||
        m.object == "activeworkbook") {
        if (m.member == "name") return Variant::str(vm.wb.workbook_file_name.value_or(std::string()));
        return fail(FailureCode::NotImplemented, "Workbook property '" + m.member + "' is not implemented");
    }
    if (o)
        if (auto* rg = std::get_if<ObjectRef::Range>(&o->v))
            return detail::range_member_read(vm, rg->range, std::span<const std::string>(&m.member, 1));
    if (o)
        if (auto* lo = std::get_if<ObjectRef::ListObject>(&o->v)) {
            const ObjectRef::ListObject table = *lo;
            return detail::list_object_read(vm, table, std::span<const std::string>(&m.member, 1));
        }
    if (o && (std::holds_alternative<ObjectRef::Collection>(o->v) || std::holds_alternative<ObjectRef::Dictionary>(o->v)))
        return object_member_read(vm, m.object, m.member);
    if (!o && !vm.calls.instance_stack.empty())
        if (auto f = object_of_name(vm, m.object); f && !f->is_nothing())
            return object_member_read(vm, m.object, m.member);
    if (!o)
        if (const std::string* module = detail::standard_module_named(vm, m.object))
            if (auto r = detail::module_member_read(vm, *module, m.member)) return std::move(*r);
    const Variant* v = nullptr;
    if (auto it = vm.locals().values.find(m.object); it != vm.locals().values.end() && it->second.is_record()) v = &it->second;
    else if (auto k = vm.module_variable_key(m.object)) {
        const Variant& mv = vm.vars.module_values.at(*k);
        if (mv.is_record()) v = &mv;
    }
    if (!v) return Variant();
    const auto& rec = v->as_record();
    auto f = rec.find(m.member);
    return f != rec.end() ? f->second : Variant();
}

// obj.a.b...: a chain of members of an object, or of fields of nested records.
Result<Variant> eval_record_field_read(Interpreter& vm, const Expr::RecordFieldRead& r) {
    const ObjectRef* o = vm.object_variable_ref(r.object);
    if (o && o->is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
    if (o)
        if (auto* rg = std::get_if<ObjectRef::Range>(&o->v)) {
            // r.Rows.Count, r.Parent.Name, r.CurrentRegion.Rows.Count; a member the
            // interpreter does not model fails rather than read as Empty.
            return detail::range_member_read(vm, rg->range, r.fields);
        }
    if (o)
        if (auto* lo = std::get_if<ObjectRef::ListObject>(&o->v)) {
            const ObjectRef::ListObject table = *lo;
            return detail::list_object_read(vm, table, r.fields);
        }
    if (o)
        if (auto* ws = std::get_if<ObjectRef::Worksheet>(&o->v))
            if (auto read = detail::worksheet_chain_read(vm, ws->sheet, r.fields)) return std::move(*read);
    // app.ActiveSheet.Name with app = Application, and Application.ActiveSheet.Name.
    if ((o && std::holds_alternative<ObjectRef::Application>(o->v)) || (!o && detail::names_application(vm, r.object)))
        return detail::application_read(vm, r.fields);
    if (r.object == "thisworkbook" || r.object == "activeworkbook" ||
        (o && std::holds_alternative<ObjectRef::Workbook>(o->v))) {
        if (r.fields.size() == 2 && (r.fields[0] == "sheets" || r.fields[0] == "worksheets") && r.fields[1] == "count")
            return Variant::integer(static_cast<int64_t>(vm.wb.order().size()));
        return Variant();
    }
    if ((o && !std::holds_alternative<ObjectRef::Workbook>(o->v)) ||
        (!o && object_of_name(vm, r.object)))
        return object_chain_read(vm, r.object, r.fields);
    const Variant* cur = nullptr;
    if (auto it = vm.locals().values.find(r.object); it != vm.locals().values.end()) cur = &it->second;
    else if (auto k = vm.module_variable_key(r.object)) cur = &vm.vars.module_values.at(*k);
    for (const auto& f : r.fields) {
        if (!cur || !cur->is_record()) return Variant();
        auto it = cur->as_record().find(f);
        if (it == cur->as_record().end()) return Variant();
        cur = &it->second;
    }
    return cur ? *cur : Variant();
}

// name(i).field: a member of an element of an array of objects or of a range variable's cell, or
// a field of an element of an array of records.
Result<Variant> eval_array_element_field(Interpreter& vm, const Expr::ArrayElementField& a) {
    // recs(i).Inner.Name, recs(i).Parts(j).Name: a field of a nested record.
    if (!a.rest.empty()) {
        if (vm.vars.object_arrays.contains(a.array) || object_of_name(vm, a.array)) return fail(not_supported(a.rest.back()));
        KV_ASSIGN(slot, detail::record_path_slot(vm, a.array, a.indices, a.field, a.field_args, a.rest));
        return *slot;
    }
    // objs(i).Name, objs(i).Twice(): a member of an element of an array of objects.
    if (vm.vars.object_arrays.contains(a.array))
        return object_element_member(vm, a.array, a.indices, a.field, a.field_args);
    if (auto o = object_of_name(vm, a.array); o) {
        // r(2, 3).Value, r(i).Address: a cell of a range variable, counted as its Cells are.
        if (const auto* rg = std::get_if<ObjectRef::Range>(&o->v)) {
            if (!a.field_args.empty()) return fail(not_supported(a.field));
            RangeRef range = rg->range;
            KV_ASSIGN(item, vm.range_default_item_of(a.indices, range));
            return detail::range_member_read(vm, item, std::span<const std::string>(&a.field, 1));
        }
        return object_element_member(vm, a.array, a.indices, a.field, a.field_args);
    }
    // Names("Rate").RefersTo: the workbook's Names collection, whose members a macro does not
    // read; the cells a name refers to read through Range.
    if (a.array == "names" && names_the_workbook_names(vm, a.array) && !vm.is_array_variable(a.array))
        return fail(FailureCode::NotImplemented,
                    "Names(...)." + a.field + " is not supported: a macro does not read a defined name's "
                    "properties; read the cells it refers to with Range(name)");
    if (a.indices.empty()) return fail("Array '" + a.array + "' requires index");
    // recs(k).Items(i): an element of the array field of an element of an array of records.
    if (!a.field_args.empty()) {
        KV_ASSIGN(subs, vm.eval_array_indices(a.indices));
        return detail::record_field_element_value(vm, WithValue::RecordVariable{a.array, std::move(subs)},
                                                  a.field, a.field_args);
    }
    KV_ASSIGN(iv, vm.eval_expr(a.indices[0]));
    KV_ASSIGN(f, to_f64(iv));
    int64_t i = trunc_i64(f);
    const Variant* arr = nullptr;
    if (auto it = vm.locals().values.find(a.array); it != vm.locals().values.end()) arr = &it->second;
    else if (auto k = vm.module_variable_key(a.array)) arr = &vm.vars.module_values.at(*k);
    const Variant* elem = nullptr;
    if (arr && arr->is_array()) {
        const auto& list = arr->as_array();
        if (i < 0 || static_cast<uint64_t>(i) >= list.size())
            return fail(vm.array_oob_error(a.array, i, 0, static_cast<int64_t>(list.size())));
        elem = &list[static_cast<size_t>(i)];
    } else if (arr && arr->is_vba_array()) {
        const auto& va = arr->as_vba_array();
        std::vector<int64_t> subs{i};
        // Every subscript of a multi-dimensional record array addresses its element.
        if (a.indices.size() > 1) {
            KV_ASSIGN(all, vm.eval_array_indices(a.indices));
            subs = all;
        }
        auto g = va.get(subs);
        if (!g) return fail(vm.array_oob_error(a.array, i, 0, static_cast<int64_t>(va.elements.size())));
        elem = *g;
    } else {
        return fail("'" + a.array + "' is not an array");
    }
    if (elem->is_record()) {
        auto it = elem->as_record().find(a.field);
        return it != elem->as_record().end() ? it->second : Variant();
    }
    return *elem;
}

}  // namespace

[[gnu::noinline]] Result<Variant> Interpreter::eval_compound(const Expr& expr) {
    using K = parser::ast::ExprKind;
    switch (expr.kind()) {
        case K::Int:
        case K::Float:
        case K::Str:
        case K::Bool:
        case K::Date:
        case K::Var: return eval_expr(expr);
        case K::NamedArg:
            return fail("named argument '" + expr.as<Expr::NamedArg>().name + "' is only valid in a procedure call");
        case K::OmittedArg: return fail("omitted argument is only valid in a procedure call");
        case K::Binary: {
            KV_TRY(check_native_stack_if_deeper());
            const auto& b = expr.as<Expr::Binary>();
            KV_ASSIGN(l, eval_expr(*b.left));
            KV_ASSIGN(r, eval_expr(*b.right));
            return eval_binop_with_compare(b.op, std::move(l), std::move(r), modes.compare, budgets.max_string_bytes);
        }
        case K::Neg: {
            KV_TRY(check_native_stack_if_deeper());
            KV_ASSIGN(v, eval_expr(*expr.as<Expr::Neg>().operand));
            return vba_negate(std::move(v));
        }
        case K::Parenthesized: {
            KV_TRY(check_native_stack_if_deeper());
            return eval_expr(*expr.as<Expr::Parenthesized>().inner);
        }
        case K::Not: {
            KV_TRY(check_native_stack_if_deeper());
            KV_ASSIGN(v, eval_expr(*expr.as<Expr::Not>().operand));
            return vba_not(v);
        }
        case K::CellsRead: return eval_cells_read(*this, expr.as<Expr::CellsRead>());
        case K::Call: return eval_call(*this, expr.as<Expr::Call>());
        case K::RangeRead: return eval_range_read(*this, expr.as<Expr::RangeRead>());
        case K::ObjectRead: return eval_object_read(*this, expr.as<Expr::ObjectRead>());
        case K::RangeOffsetRead: return eval_range_offset_read(*this, expr.as<Expr::RangeOffsetRead>());
        case K::CellsRowColumn: return eval_cells_row_column(*this, expr.as<Expr::CellsRowColumn>());
        case K::SheetCellsRead: return eval_sheet_cells_read(*this, expr.as<Expr::SheetCellsRead>());
        case K::SheetRangeRead: return eval_sheet_range_read(*this, expr.as<Expr::SheetRangeRead>());
        case K::WorkbookSheetRef:
            return fail("Workbooks(...).Worksheets(...) is only valid as part of a Cells/Range access");
        case K::RowsCount: return Variant::integer(1048576);
        case K::ColumnsCount: return Variant::integer(16384);
        case K::CellsEnd: return eval_cells_end(*this, expr.as<Expr::CellsEnd>());
        case K::ActiveSheetName: return Variant::str(wb.sheet_display_name(wb.active()));
        case K::WorksheetVarName: {
            const auto& name = expr.as<Expr::WorksheetVarName>().name;
            auto r = resolve_object_name(name);
            if (r)
                if (auto* ws = std::get_if<ObjectRef::Worksheet>(&r->v)) return Variant::str(ws->sheet);
            return fail("'" + name + "' is not a Worksheet object variable");
        }
        case K::IsNothing: return eval_is_nothing(*this, expr.as<Expr::IsNothing>());
        case K::ItemRead: return eval_item_read(*this, expr.as<Expr::ItemRead>());
        case K::MemberCall: return eval_member_call(*this, expr.as<Expr::MemberCall>());
        case K::WithMemberRead: return with_member_read(*this, expr.as<Expr::WithMemberRead>().path);
        case K::MemberRead: return eval_member_read(*this, expr.as<Expr::MemberRead>());
        case K::RecordFieldRead: return eval_record_field_read(*this, expr.as<Expr::RecordFieldRead>());
        case K::ArrayElementField: return eval_array_element_field(*this, expr.as<Expr::ArrayElementField>());
        case K::ErrNumber: return Variant::integer(err.number);
        case K::ErrDescription: return Variant::str(err.description);
        case K::ErrSource: return Variant::str(err.source);
        case K::ErrHelpFile: return Variant::str(err.help_file);
        case K::ErrHelpContext: return Variant::integer(err.help_context);
    }
    throw InternalFailure("eval_expr: unknown expression kind");
}

Result<ObjectRef> Interpreter::named_object_target(const std::string& name) {
    if (name == "thisworkbook" || name == "activeworkbook") return ObjectRef(ObjectRef::Workbook{});
    if (detail::names_application(*this, name)) return ObjectRef(ObjectRef::Application{});
    if (name == "activesheet") return ObjectRef(ObjectRef::Worksheet{wb.active()});
    if (detail::names_selection(name) && !object_variable_ref(name) && !locals().values.contains(name))
        return ObjectRef(ObjectRef::Range{*detail::selection_object(*this, name)});
    KV_ASSIGN(r, resolve_object_name(name));
    if (r.is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
    return r;
}

Result<RangeRef> Interpreter::range_default_item_of(const std::vector<Expr>& args, const RangeRef& range) {
    if (args.size() == 1) {
        KV_ASSIGN(v, eval_expr(args[0]));
        KV_ASSIGN(i, to_cell_index(v, "index"));
        return model::range_default_item(range, i);
    }
    if (args.size() == 2) {
        KV_ASSIGN(rv, eval_expr(args[0]));
        KV_ASSIGN(row, to_cell_index(rv, "row"));
        KV_ASSIGN(cv, eval_expr(args[1]));
        KV_ASSIGN(col, to_cell_index(cv, "col"));
        return model::relative_cell_ref(range, row, col);
    }
    return fail("Range default item requires one or two indices");
}

Result<std::pair<std::string, std::string>> Interpreter::sheet_of_expr(const Expr& sheet) {
    std::pair<std::string, std::string> out;
    if (auto* wr = sheet.get_if<Expr::WorkbookSheetRef>(); wr && wr->workbook && wr->sheet) {
        // Workbooks(name).Worksheets(...): the workbook must be this one; the inner designator is
        // then read as a value.
        KV_ASSIGN(book, eval_expr(*wr->workbook));
        KV_TRY(require_workbook(book));
        KV_ASSIGN(v, eval_expr(*wr->sheet));
        KV_ASSIGN(r, resolve_sheet_value(v));
        out = std::move(r);
    } else if (auto* wv = sheet.get_if<Expr::WorksheetVarName>()) {
        KV_ASSIGN(r, resolve_sheet_object(wv->name, object_variable_ref(wv->name)));
        out = std::move(r);
    } else {
        KV_ASSIGN(v, eval_expr(sheet));
        KV_ASSIGN(r, resolve_sheet_value(v));
        out = std::move(r);
    }
    // A sheet that does not exist is a missing member of the Worksheets collection: reads and
    // writes through it fail (Err 9) rather than read Empty or create the sheet. A worksheet
    // variable whose sheet was deleted fails the same way.
    KV_TRY(require_sheet_exists(out.second, out.first));
    return out;
}

}  // namespace korvane::vm
