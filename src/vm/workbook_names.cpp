// Names.Add: a workbook-level defined name made by a macro. The name goes into the workbook's
// defined-name store, so recalculation reads it and saving writes it like a name the file had.
#include "base/unicode.hpp"
#include "types/a1.hpp"
#include "vm/interp_internal.hpp"
#include "vm/interpreter.hpp"
#include "vm/objects.hpp"
#include "vm/values.hpp"

namespace korvane::vm {

using parser::ast::Expr;
using types::Variant;

namespace {

Failure names_add_failure(std::string_view what) {
    std::string m = "Names.Add: ";
    m += what;
    return fail(std::move(m)).error();
}

// The range an argument written as a range object names: Range("A1:B2") (also with a computed
// address), Sheets("S").Range(...),
// or a variable holding a range. None for any other expression.
Result<std::optional<RangeRef>> range_argument(Interpreter& vm, const Expr& e) {
    using Opt = std::optional<RangeRef>;
    if (const auto* r = e.get_if<Expr::RangeRead>()) {
        auto ref = vm.wb.resolve_range_ref(r->address);
        if (!ref) return fail("Range: invalid address '" + r->address + "'");
        return Opt(std::move(*ref));
    }
    if (const auto* c = e.get_if<Expr::Call>(); c && c->name == "range" && c->args.size() == 1 &&
                                                  !detail::find_function(vm, c->name)) {
        KV_ASSIGN(a, vm.eval_expr(c->args.front()));
        const std::string address = vba_to_str(a);
        auto ref = vm.wb.resolve_range_ref(address);
        if (!ref) return fail("Range: invalid address '" + address + "'");
        return Opt(std::move(*ref));
    }
    if (const auto* r = e.get_if<Expr::SheetRangeRead>()) {
        if (!r->sheet) return Opt();
        KV_ASSIGN(sheet, vm.sheet_of_expr(*r->sheet));
        KV_ASSIGN(address, detail::range_address(vm, r->address, r->address_expr));
        auto areas = model::parse_multi_area_addr(address);
        if (!areas) return fail("Range: invalid address '" + address + "'");
        return Opt(RangeRef{sheet.first, std::move(*areas)});
    }
    if (const auto* v = e.get_if<Expr::Var>()) {
        if (const ObjectRef* o = vm.object_variable_ref(v->name))
            if (const auto* rg = std::get_if<ObjectRef::Range>(&o->v)) return Opt(rg->range);
    }
    return Opt();
}

// RefersTo given as a value: formula text starting with "=" as it is; other text is a text
// constant (as a spreadsheet program takes it); a number or a truth value a constant of that
// value.
Result<std::string> refers_to_text(const Variant& v) {
    if (v.is_str()) {
        std::string_view text = v.as_str();
        if (unicode::trim(text).starts_with('=')) return std::string(text);
        std::string out = "=\"";
        for (char c : text) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
        return out;
    }
    if (v.is_boolean()) return std::string(v.as_boolean() ? "=TRUE" : "=FALSE");
    if (v.is_integer() || v.is_float()) return "=" + v.to_string();
    return fail(names_add_failure("RefersTo must be a formula text, a constant or a range"));
}

}  // namespace

bool detail::names_the_workbook_names(const Interpreter& vm, const std::optional<std::string>& name) {
    if (!name || *name != "names") return false;
    return !object_of_name(vm, *name) && !vm.locals().values.contains(*name);
}

Status detail::exec_names_add(Interpreter& vm, const std::vector<Expr>& args) {
    // Positions: Name, RefersTo, Visible; the other parameters change nothing a formula reads
    // and are refused rather than dropped.
    const Expr* slots[3] = {nullptr, nullptr, nullptr};
    size_t position = 0;
    for (const Expr& a : args) {
        if (const auto* named = a.get_if<Expr::NamedArg>()) {
            const std::string key = unicode::ascii_lower(named->name);
            size_t slot;
            if (key == "name") slot = 0;
            else if (key == "refersto") slot = 1;
            else if (key == "visible") slot = 2;
            else if (key == "referstor1c1" || key == "referstor1c1local")
                return fail(names_add_failure("RefersToR1C1 is not supported; give RefersTo in A1 form"));
            else return fail(names_add_failure("argument '" + named->name + "' is not supported"));
            slots[slot] = named->value.get();
            ++position;
            continue;
        }
        if (position >= 3) return fail(names_add_failure("only Name, RefersTo and Visible are supported"));
        if (!a.get_if<Expr::OmittedArg>()) slots[position] = &a;
        ++position;
    }
    if (!slots[0]) return fail(names_add_failure("Name is required"));
    if (!slots[1]) return fail(names_add_failure("RefersTo is required"));
    KV_ASSIGN(name_value, vm.eval_expr(*slots[0]));
    const std::string name = vba_to_str(name_value);
    if (slots[2]) {
        KV_ASSIGN(visible, vm.eval_expr(*slots[2]));
        if (!is_truthy(visible)) return fail(names_add_failure("hidden names (Visible:=False) are not supported"));
    }
    KV_ASSIGN(range, range_argument(vm, *slots[1]));
    if (range) return vm.wb.define_workbook_name_for_range(name, *range);
    KV_ASSIGN(value, vm.eval_expr(*slots[1]));
    KV_ASSIGN(text, refers_to_text(value));
    return vm.wb.define_workbook_name(name, text);
}

}  // namespace korvane::vm
