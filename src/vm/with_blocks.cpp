// With blocks: the target turned into a With value, the body run with it on the With stack,
// and the dotted member reads and assignments against the innermost With value.
#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"
#include "vm/range_statements.hpp"
#include "vm/values.hpp"

namespace korvane::vm {

using parser::ast::Expr;
using parser::ast::Stmt;
using parser::ast::WithMember;
using parser::ast::WithTarget;
using types::Variant;
using namespace detail;

namespace {

// Heap objects are carried over by id, so the block works on the same collection, dictionary or
// instance as the variable it came from. type_name matters only for a class instance. A kind
// without a branch becomes an Other with no name, which member assignment refuses by the member's
// name instead.
WithValue with_of(const ObjectRef& o, std::optional<std::string> type_name) {
    return std::visit(
        [&](const auto& x) -> WithValue {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, ObjectRef::Range>) return WithValue{WithValue::Range{x.range.sheet, x.range.areas}};
            else if constexpr (std::is_same_v<T, ObjectRef::Collection>) return WithValue{WithValue::Collection{x.id}};
            else if constexpr (std::is_same_v<T, ObjectRef::Dictionary>) return WithValue{WithValue::Dictionary{x.id}};
            else if constexpr (std::is_same_v<T, ObjectRef::ClassInstance>)
                return WithValue{WithValue::ClassInstance{type_name, x.id}};
            else if constexpr (std::is_same_v<T, ObjectRef::Worksheet>) return WithValue{WithValue::Worksheet{x.sheet}};
            else if constexpr (std::is_same_v<T, ObjectRef::ListObject>)
                return WithValue{WithValue::ListObject{x.sheet, x.name, x.column, x.row}};
            else if constexpr (std::is_same_v<T, ObjectRef::WorksheetFunction>) return WithValue{WithValue::WorksheetFunction{}};
            // With app: as With Application.
            else if constexpr (std::is_same_v<T, ObjectRef::Application>) return WithValue{WithValue::Other{"application"}};
            else return WithValue{WithValue::Other{}};
        },
        o.v);
}

// The procedure's own object types come first, so a local declaration hides whatever
// object_target_static_type would find for the same name. For a class instance the result becomes
// the view through which its members are looked up.
std::optional<std::string> local_type(const Interpreter& vm, const std::string& name) {
    const auto& t = vm.locals().object_types;
    if (auto it = t.find(name); it != t.end()) return it->second;
    return object_target_static_type(vm, name);
}

// The array name and subscripts of a With target that names an element of an array variable
// (With sales(i), With grid(r, c)) rather than an object.
std::optional<std::pair<const std::string*, std::vector<Expr>>> record_array_element(Interpreter& vm,
                                                                                       const WithTarget::Object& o) {
    using parser::ast::ObjectExpr;
    // A target with members after the element, such as sales(i).x, is left to the object path in
    // eval_with_target.
    if (!o.members.empty()) return std::nullopt;
    const std::string* name = nullptr;
    std::vector<Expr> subs;
    if (const auto* ix = o.object.get_if<ObjectExpr::Indexed>(); ix && !ix->args.empty()) {
        name = &ix->name;
        subs = ix->args;
    } else if (const auto* it = o.object.get_if<ObjectExpr::Item>(); it && it->object) {
        // The pointer refers to the name inside the syntax tree, so it stays valid as long as the
        // With target does. The subscript expressions are copied and not yet evaluated.
        name = &*it->object;
        subs.push_back(*it->index);
    }
    // An object name or an array of objects must go through eval_object_expr, so both are ruled
    // out before the name is accepted as an array of values.
    if (!name || object_of_name(vm, *name) || vm.vars.object_arrays.contains(*name) || !vm.is_array_variable(*name))
        return std::nullopt;
    return std::pair{name, std::move(subs)};
}

// Runs once, when the block is entered, and fixes what the target means for the whole body: cell
// indexes and subscripts are already evaluated and sheets are held by name. Records are the
// exception in part, since they are kept as a name and looked up again by with_record at each
// access.
Result<WithValue> eval_with_target(Interpreter& vm, const WithTarget& t) {
    if (auto* c = std::get_if<WithTarget::Cells>(&t.target)) {
        KV_ASSIGN(rv, vm.eval_expr(c->row));
        KV_ASSIGN(row, to_cell_index(rv, "row"));
        KV_ASSIGN(cv, vm.eval_expr(c->column));
        KV_ASSIGN(col, to_cell_index(cv, "col"));
        // The active sheet's name is stored with the cell, so activating another sheet inside the
        // body does not move the target.
        return WithValue{WithValue::Range{vm.wb.active(), {Rect{row, col, row, col}}}};
    }
    if (auto* o = std::get_if<WithTarget::Object>(&t.target)) {
        // With sales(i): an element of an array of records, not of objects.
        if (auto element = record_array_element(vm, *o)) {
            // The subscripts are stored as numbers. With sales(i) entered at i = 2 keeps {2}, and
            // the body still works on sales(2) after it sets i to 3.
            KV_ASSIGN(subs, vm.eval_array_indices(element->second));
            return WithValue{WithValue::RecordVariable{*element->first, std::move(subs)}};
        }
        KV_ASSIGN(obj, vm.eval_object_expr(o->object));
        if (!o->members.empty()) {
            // With ws.Sort: the sheet's Sort object, whose members the block sets and calls.
            if (auto* ws = std::get_if<ObjectRef::Worksheet>(&obj.v); ws && o->members == std::vector<std::string>{"sort"})
                return WithValue{WithValue::Worksheet{ws->sheet, o->members}};
            // Members after a range are not resolved here; they are kept with the range and put in
            // front of the path when a member is assigned. Members after any other object, apart
            // from a sheet's sort, are refused here, before the body runs.
            auto* r = std::get_if<ObjectRef::Range>(&obj.v);
            if (!r) return fail(not_supported(o->members.front()));
            return WithValue{WithValue::Range{r->range.sheet, r->range.areas, o->members}};
        }
        // Only a plain variable has a declared type to pass on; for other object expressions the
        // instance is used without a view.
        std::optional<std::string> type;
        if (auto* v = o->object.get_if<parser::ast::ObjectExpr::Var>()) type = local_type(vm, v->name);
        return with_of(obj, std::move(type));
    }
    // An object held by the name wins. The special names below apply only when there is none, and
    // most of them also require that no local or module variable has the name, so that a program's
    // own variable called activesheet keeps its meaning.
    if (auto* v = std::get_if<WithTarget::Variable>(&t.target)) {
        auto obj = object_of_name(vm, v->name);
        // With WorksheetFunction: the object of the worksheet functions.
        if (!obj && v->name == "worksheetfunction" && names_worksheet_function(vm, v->name))
            return WithValue{WithValue::WorksheetFunction{}};
        // With ActiveSheet: the sheet active when the block begins.
        if (!obj && v->name == "activesheet" && !vm.locals().values.contains(v->name) && !vm.module_variable_key(v->name))
            return WithValue{WithValue::Worksheet{vm.wb.active()}};
        if (!obj && names_selection(v->name) && !vm.locals().values.contains(v->name) && !vm.module_variable_key(v->name)) {
            // The selected areas are copied into the With value, so a Select inside the body
            // changes the selection but not the block's target.
            RangeRef sel = *selection_object(vm, v->name);
            return WithValue{WithValue::Range{sel.sheet, sel.areas}};
        }
        // The name is kept so that a later member assignment can report which object is not
        // supported.
        if (!obj && is_unmodelled_application_object(v->name) && !vm.locals().values.contains(v->name) &&
            !vm.module_variable_key(v->name))
            return WithValue{WithValue::Other{v->name}};
        // Any other name is taken as a record variable without checking that it exists. A read in
        // the body then gives Empty, and the first member assignment creates the record.
        if (!obj) return WithValue{WithValue::RecordVariable{v->name}};
        // A variable holding Nothing fails on entry, so no statement of the body runs.
        if (obj->is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
        return with_of(*obj, local_type(vm, v->name));
    }
    return WithValue{WithValue::Other{}};
}

// The record variable a With block on a plain name works on: the variable a read finds.
Variant* record_variable(Interpreter& vm, const std::string& name, bool create) {
    // Locals come before module variables, and a missing name is created among the locals only
    // when asked. A variable that exists is returned whatever it holds, even if that is not a
    // record. The pointer leads into the variable table, so it is for immediate use and not for
    // keeping across statements.
    auto& vals = vm.locals().values;
    if (auto it = vals.find(name); it != vals.end()) return &it->second;
    if (auto k = vm.module_variable_key(name)) return &vm.vars.module_values.at(*k);
    if (!create) return nullptr;
    return &vals.emplace(name, Variant::record(types::Record{})).first->second;
}

}  // namespace

// Finds the storage behind a record target anew for each access. The result is null when the
// variable is not found and not created. Creation is passed on only for a plain name, so a missing
// array is never replaced by a record.
Result<Variant*> detail::with_record(Interpreter& vm, const WithValue::RecordVariable& rv, bool create) {
    Variant* var = record_variable(vm, rv.name, create && rv.subs.empty());
    if (!var || rv.subs.empty()) return var;
    Variant* elem = nullptr;
    if (var->is_vba_array()) {
        types::VbaArray& arr = var->as_vba_array();
        // linear_index turns the subscripts into one position in the flat element list; no
        // position, or one past the stored elements, leaves elem null and ends as a subscript
        // error.
        auto pos = arr.linear_index(rv.subs);
        if (pos && *pos < arr.elements.size()) elem = &arr.elements[*pos];
    } else if (var->is_array() && rv.subs.size() == 1 && rv.subs[0] >= 0 &&
               uint64_t(rv.subs[0]) < var->as_array().size()) {
        // A plain array takes exactly one subscript, counted from 0: with three elements, 0 to 2
        // are accepted, while 3 and -1 end as SubscriptOutOfRange.
        elem = &var->as_array()[size_t(rv.subs[0])];
    }
    if (!elem) return fail(vba_failure(VbaError::SubscriptOutOfRange));
    // Only a write turns an element into a record, dropping what it held before. A read leaves it
    // as it is, and with_member_read then gives Empty for its members.
    if (create && !elem->is_record()) *elem = Variant::record(types::Record{});
    return elem;
}

namespace {

// Walks path[0..n-2] as object members of a class instance.
Result<std::pair<uint64_t, std::optional<std::string>>> walk_instance(Interpreter& vm, uint64_t id, std::optional<std::string> view,
                                                                      const std::vector<std::string>& path) {
    // The last name is left to the caller, which reads or assigns it. For the path a, b, c the
    // loop steps into a and then b, and returns b's id with c still to do; a path of one name
    // returns the id unchanged. Writing i + 1 < size also keeps an empty path from wrapping below
    // zero.
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        std::optional<std::string> next_view;
        // The next view must be taken while id still names the owner of this field. The member
        // itself is read through the current view, and both are replaced together at the end of
        // the round.
        if (const auto* f = class_field_def(vm, id, path[i]); f && f->type_name) next_view = ascii_lower(*f->type_name);
        KV_ASSIGN(next, class_member_object(vm, id, path[i], nullptr, view));
        auto nid = instance_id(next);
        if (!nid) return fail("Object member '" + path[i + 1] + "' requires a class instance");
        id = *nid;
        view = std::move(next_view);
    }
    return std::pair{id, view};
}

}  // namespace

// The path must hold at least one name, since its last one is used unchecked;
// exec_with_member_assign refuses an empty path first.
Status detail::assign_instance_path(Interpreter& vm, uint64_t id, std::optional<std::string> view,
                                   const std::vector<std::string>& path, Variant value) {
    KV_ASSIGN(target, walk_instance(vm, id, std::move(view), path));
    auto [owner, owner_view] = target;
    // A Property Let of that name takes precedence, so its code runs; only without one is the
    // value stored in the field directly.
    if (class_property_for(vm, owner, path.back(), parser::ast::PropertyKind::Let, owner_view, true))
        return call_property_let(vm, owner, path.back(), {}, std::move(value), std::nullopt, owner_view);
    return set_class_field(vm, owner, path.back(), std::move(value));
}

// The status is kept until the end so that the stack is popped when the body fails too; otherwise
// later dotted members would resolve against a block that has ended. Collections are reclaimed
// after the pop, when the block's own value is no longer on the stack.
Status detail::run_with_body(Interpreter& vm, WithValue value, const parser::ast::Body& body) {
    vm.calls.with_stack.push_back(std::move(value));
    Status r = vm.exec_block(body);
    vm.calls.with_stack.pop_back();
    vm.reclaim_unreachable_collections();
    return r;
}

Status detail::exec_with(Interpreter& vm, const Stmt::With& w) {
    // The target is evaluated before anything is pushed, so a nested With whose target starts with
    // a dot still refers to the outer block, and a failing target leaves the stack as it was.
    KV_ASSIGN(value, eval_with_target(vm, w.target));
    return run_with_body(vm, std::move(value), w.body);
}

Status detail::exec_with_member_assign(Interpreter& vm, const Stmt::WithMemberAssign& a) {
    // The right side is evaluated and measured before the target is touched, so a failure in
    // either step leaves the target unwritten.
    KV_ASSIGN(value, vm.eval_expr(a.value));
    KV_TRY(vm.check_variant_budget(value));
    KV_ASSIGN(w, current_with(vm));
    if (auto* p = std::get_if<WithMember::Path>(&a.member.member)) {
        const auto& path = p->path;
        if (auto* r = std::get_if<WithValue::Range>(&w.v)) {
            if (path.empty()) return {};
            RangeRef range{r->sheet, r->areas};
            if (r->members.empty()) return assign_range_path(vm, range, path, value);
            // The members named in the With line go in front of those of the statement. With
            // r.Font followed by .Bold = True assigns the path font, bold on r.
            std::vector<std::string> full = r->members;
            full.insert(full.end(), path.begin(), path.end());
            return assign_range_path(vm, range, full, value);
        }
        if (auto* ws = std::get_if<WithValue::Worksheet>(&w.v)) {
            if (path.empty()) return fail("Worksheet member name is empty");
            // A sheet value has members only when the target was ws.Sort, so the assignment goes
            // to the Sort object and not to a property of the sheet.
            if (!ws->members.empty()) return sheet_sort_member(vm, ws->sheet, path, nullptr, &value);
            // Arrays, records and other values outside these four kinds are refused by name here,
            // before the sheet is asked to take them.
            if (!(value.is_integer() || value.is_float() || value.is_str() || value.is_boolean()))
                return fail("Worksheet property '" + path.front() + "' cannot accept " + vba_to_str(value));
            return vm.set_worksheet_property(ws->sheet, ws->sheet, path.front(), value);
        }
        if (auto* ci = std::get_if<WithValue::ClassInstance>(&w.v)) {
            if (path.empty()) return fail("Class member name is empty");
            return assign_instance_path(vm, ci->id, ci->type_name, path, std::move(value));
        }
        if (auto* lo = std::get_if<WithValue::ListObject>(&w.v)) {
            const ObjectRef::ListObject table{lo->sheet, lo->name, lo->column, lo->row};
            return list_object_assign(vm, table, path, value);
        }
        if (auto* rv = std::get_if<WithValue::RecordVariable>(&w.v)) {
            KV_ASSIGN(var, with_record(vm, *rv, true));
            // The value was evaluated at the top, so no expression runs between finding the record
            // and writing to it, which could otherwise move or remove the storage that var points
            // to.
            nested_set(*var, path, 0, std::move(value));
            return {};
        }
        // With Application: .ScreenUpdating = False, .Calculation = xlCalculationManual.
        if (auto* o = std::get_if<WithValue::Other>(&w.v);
            o && o->name == "application" && path.size() == 1 && is_settable_application_property(path.front()))
            return application_assign(vm, path.front(), value);
        // This comes after the application case, so a property of Application that cannot be set
        // also ends here, reported under the object's name. Collections, dictionaries and unnamed
        // targets reach the next line, which reports the member instead.
        if (auto* o = std::get_if<WithValue::Other>(&w.v); o && !o->name.empty()) return fail(not_supported(o->name));
        return fail(not_supported(path.empty() ? std::string_view("with") : std::string_view(path.front())));
    }
    if (auto* c = std::get_if<WithMember::Cells>(&a.member.member)) {
        RangeRef cell;
        // Inside a With on a range, .Cells counts from that range, so the evaluated row and column
        // go to relative_cell_ref as they are. For every other With value they are absolute cell
        // indexes.
        if (auto* r = std::get_if<WithValue::Range>(&w.v)) {
            KV_ASSIGN(rv, vm.eval_expr(*c->row));
            KV_ASSIGN(cv, vm.eval_expr(*c->column));
            KV_ASSIGN(ref, relative_cell_ref(RangeRef{r->sheet, r->areas}, rv, cv));
            cell = std::move(ref);
        } else {
            KV_ASSIGN(rv, vm.eval_expr(*c->row));
            KV_ASSIGN(row, to_cell_index(rv, "row"));
            KV_ASSIGN(cv, vm.eval_expr(*c->column));
            KV_ASSIGN(col, to_cell_index(cv, "col"));
            // The active sheet is only the fallback; a With on a worksheet replaces it, so .Cells
            // reaches that sheet even when another one is active.
            std::string sheet = vm.wb.active();
            if (auto* ws = std::get_if<WithValue::Worksheet>(&w.v)) sheet = ws->sheet;
            cell = RangeRef::single(sheet, Rect{row, col, row, col});
        }
        return assign_range_path(vm, cell, c->chain, value);
    }
    // std::get throws for a different alternative, so a further kind of WithMember needs its own
    // branch above this line.
    const auto& rg = std::get<WithMember::Range>(a.member.member);
    RangeRef range;
    if (auto* r = std::get_if<WithValue::Range>(&w.v)) {
        // The address is taken relative to the With range, as .Cells is above; without a range it
        // is parsed as an absolute address on the With sheet or the active one.
        KV_ASSIGN(ref, model::relative_address_ref(RangeRef{r->sheet, r->areas}, rg.address));
        range = std::move(ref);
    } else {
        auto rc = types::parse_range_addr(rg.address);
        if (!rc) return fail("Invalid range address '" + rg.address + "'");
        std::string sheet = vm.wb.active();
        if (auto* ws = std::get_if<WithValue::Worksheet>(&w.v)) sheet = ws->sheet;
        range = RangeRef::single(sheet, Rect{rc->first.row, rc->first.col, rc->second.row, rc->second.col});
    }
    return assign_range_path(vm, range, rg.chain, value);
}

// Dispatches on the innermost With value in the same way as the assignment above, but is more
// lenient: a member that a collection, dictionary, record or unnamed target does not have reads as
// Empty instead of failing.
Result<Variant> detail::with_member_read(Interpreter& vm, const std::vector<std::string>& path) {
    KV_ASSIGN(w, current_with(vm));
    // A Range's members read as they do on a range variable (.Value, .Address, .Count,
    // .Rows.Count, ...), so that loops bounded by them inside the block run.
    if (auto* r = std::get_if<WithValue::Range>(&w.v)) return detail::range_member_read(vm, RangeRef{r->sheet, r->areas}, path);
    // With Application: .ScreenUpdating, .Calculation, .ActiveSheet.Name.
    if (auto* o = std::get_if<WithValue::Other>(&w.v); o && o->name == "application") return application_read(vm, path);
    if (auto* c = std::get_if<WithValue::Collection>(&w.v)) {
        if (path.size() == 1 && path.front() == "count") {
            // The With value holds only the id, so the count is taken from the heap at each read:
            // after the body adds a third entry to a collection of two, .Count gives 3. An id no
            // longer in the heap fails as an object that is not set.
            auto it = vm.heaps.collections.find(c->id);
            if (it == vm.heaps.collections.end()) return fail(vba_failure(VbaError::ObjectNotSet));
            return Variant::integer(static_cast<int64_t>(it->second.entries.size()));
        }
        return Variant();
    }
    if (auto* d = std::get_if<WithValue::Dictionary>(&w.v)) {
        if (path.size() == 1 && path.front() == "count") {
            auto it = vm.heaps.dictionaries.find(d->id);
            if (it == vm.heaps.dictionaries.end()) return fail(vba_failure(VbaError::ObjectNotSet));
            return Variant::integer(static_cast<int64_t>(it->second.entries.size()));
        }
        return Variant();
    }
    if (auto* ci = std::get_if<WithValue::ClassInstance>(&w.v)) {
        if (path.empty()) return fail("Class member name is empty");
        // walk_instance stops at the owner of the last name, so a path of one name is read from
        // the With instance itself, through its declared type.
        KV_ASSIGN(target, walk_instance(vm, ci->id, ci->type_name, path));
        auto [id, view] = target;
        return class_member_value(vm, id, path.back(), nullptr, view);
    }
    if (auto* ws = std::get_if<WithValue::Worksheet>(&w.v)) {
        if (path.empty()) return fail("Worksheet member name is empty");
        // The chain reader is tried first; only when it has no answer is the first name read as a
        // plain property of the sheet.
        if (auto read = detail::worksheet_chain_read(vm, ws->sheet, path)) return std::move(*read);
        return vm.worksheet_property(ws->sheet, ws->sheet, path.front());
    }
    if (auto* lo = std::get_if<WithValue::ListObject>(&w.v)) {
        const ObjectRef::ListObject table{lo->sheet, lo->name, lo->column, lo->row};
        return list_object_read(vm, table, path);
    }
    if (auto* rv = std::get_if<WithValue::RecordVariable>(&w.v)) {
        // Reading passes false for create, so looking at a member of an unknown variable does not
        // bring that variable into being.
        KV_ASSIGN(found, with_record(vm, *rv, false));
        const Variant* cur = found;
        // Descends by pointer and copies only the final value. With a holding a record whose b is
        // 7, the path a, b goes from the variable to a and then to 7. If a were the number 3, the
        // second round would find no record and give Empty. An empty path gives the whole
        // variable.
        for (const auto& f : path) {
            if (!cur || !cur->is_record()) return Variant();
            auto it = cur->as_record().find(f);
            if (it == cur->as_record().end()) return Variant();
            cur = &it->second;
        }
        return cur ? *cur : Variant();
    }
    // Reached by WorksheetFunction and by Other values that are not Application.
    return Variant();
}

}  // namespace korvane::vm
