// Declaration and assignment statements: Dim and its array, record and object forms, Static,
// ReDim, Erase, and the assignments to variables, array elements, record fields, object
// variables and members.
#include "base/utf8.hpp"
#include "vm/builtin_names.hpp"
#include "vm/interp_internal.hpp"
#include "vm/range_statements.hpp"
#include "vm/objects.hpp"
#include "vm/values.hpp"

namespace korvane::vm {

using parser::ast::Stmt;
using parser::ast::ObjectExpr;
using types::Variant;
using types::VbaArray;
using types::ArrayBound;
using namespace detail;

Result<ObjectRef> detail::eval_simple_object_expr(Interpreter& vm, const ObjectExpr& o) {
    if (auto* v = o.get_if<ObjectExpr::Var>()) {
        if (std::string_view(v->name) == "nothing") return ObjectRef{};
        if (v->name == "activesheet") return ObjectRef(ObjectRef::Worksheet{vm.wb.active()});
        if (v->name == "activeworkbook" || v->name == "thisworkbook") return ObjectRef(ObjectRef::Workbook{});
        if (names_application(vm, v->name)) return ObjectRef(ObjectRef::Application{});
        if (v->name == "worksheetfunction" && names_worksheet_function(vm, v->name))
            return ObjectRef(ObjectRef::WorksheetFunction{});
        if (names_selection(v->name) && !vm.object_variable_ref(v->name) && !vm.locals().values.contains(v->name))
            return ObjectRef(ObjectRef::Range{*selection_object(vm, v->name)});
        return vm.resolve_object_name(v->name);
    }
    if (auto* n = o.get_if<ObjectExpr::NewObject>()) {
        // New of a class module, the common case, goes straight to the class; the built-in
        // objects and the failures take the general path (which tests the stack first too).
        KV_TRY(check_native_stack());
        if (RegisteredClass c = find_registered_class(vm, n->class_name); c.definition) return new_instance_of(vm, c);
        return vm.eval_object_expr(o);
    }
    if (auto* r = o.get_if<ObjectExpr::Range>()) {
        KV_ASSIGN(address, detail::range_address(vm, r->address, r->address_expr));
        // A defined name gives its own sheet.
        auto ref = vm.wb.resolve_range_ref(address);
        if (!ref || ref->areas.size() != 1) return fail("Range: invalid address '" + address + "'");
        return ObjectRef(ObjectRef::Range{std::move(*ref)});
    }
    return vm.eval_object_expr(o);
}

namespace {

bool is_builtin_object_type(const std::string& t) {
    return t == "range" || t == "object" || t == "workbook" || t == "worksheet" || t == "collection" ||
           t == "dictionary" || t == "scripting.dictionary" || t == "worksheetfunction" || t == "application";
}

Variant& local_slot(Interpreter& vm, const std::string& name) {
    auto& vals = vm.locals().values;
    auto it = vals.find(name);
    if (it == vals.end()) it = vals.emplace(name, Variant()).first;
    return it->second;
}

// The store a write reaches: the running procedure's variable first, then the module-level one.
Variant* write_target(Interpreter& vm, const std::string& name) {
    auto& vals = vm.locals().values;
    if (auto it = vals.find(name); it != vals.end()) return &it->second;
    return vm.module_variable(name);
}

// The elements of an array of a built-in type start at that type's empty value (0 in a Long
// array), as a scalar of that type does; an element of such an array is never Empty.
// Those of an array of a user Type start as its default record.
Status fill_empty_elements(const Interpreter& vm, VbaArray& a, const std::string& elem_type) {
    if (elem_type.empty()) return {};
    // A built-in type's value needs no look-up in the program's Types.
    Variant zero = default_for_declared_type(elem_type);
    if (zero.is_empty())
        if (auto fields = vm.resolve_type_fields(elem_type)) {
            KV_ASSIGN(rec, make_record_default(*fields, vm));
            zero = std::move(rec);
        }
    if (zero.is_empty()) return {};
    for (auto& e : a.elements)
        if (e.is_empty()) e = zero;
    return {};
}

Result<Variant> fresh_or_preserved(Interpreter& vm, const Variant* old, bool preserve, std::vector<ArrayBound> bounds,
                                   const std::string& elem_type) {
    if (preserve && old && old->is_vba_array() && old->as_vba_array().bounds.size() == bounds.size()) {
        KV_ASSIGN(a, redim_preserve(old->as_vba_array(), std::move(bounds)));
        KV_TRY(fill_empty_elements(vm, a, elem_type));
        return Variant::vba_array(std::move(a));
    }
    KV_ASSIGN(a, VbaArray::new_zeroed(std::move(bounds)));
    KV_TRY(fill_empty_elements(vm, a, elem_type));
    return Variant::vba_array(std::move(a));
}

// An element of an array a path reaches: the subscripts of a VBA array, or the one 0-based index
// of a plain list.
Result<Variant*> path_element(Interpreter& vm, Variant* arr, const std::string& name, const std::vector<int64_t>& subs) {
    if (arr->is_vba_array()) {
        VbaArray& a = arr->as_vba_array();
        auto pos = a.linear_index(subs);
        if (!pos || *pos >= a.elements.size()) return fail(vm.vba_array_oob_error_for(name, subs, a.bounds));
        return &a.elements[*pos];
    }
    if (arr->is_array() && subs.size() == 1) {
        auto& list = arr->as_array();
        if (subs[0] < 0 || uint64_t(subs[0]) >= list.size())
            return fail(vm.array_oob_error(name, subs[0], 0, static_cast<int64_t>(list.size())));
        return &list[size_t(subs[0])];
    }
    return fail(vba_failure(VbaError::TypeMismatch));
}

// The field of a record, or the failure for a value that is no record or a record without it.
Result<Variant*> path_field(Variant* v, const std::string& field) {
    if (!v->is_record()) return fail(vba_failure(VbaError::ObjectRequired));
    auto it = v->as_record().find(field);
    if (it == v->as_record().end()) return fail("Method or data member not found: '" + field + "'");
    return &it->second;
}

}  // namespace

Result<Variant*> detail::record_path_slot(Interpreter& vm, const std::string& name, const std::vector<parser::ast::Expr>& indices,
                                          const std::string& field, const std::vector<parser::ast::Expr>& field_args,
                                          const std::vector<std::string>& rest) {
    std::vector<int64_t> root_subs, field_subs;
    if (!indices.empty()) {
        KV_ASSIGN(s, vm.eval_array_indices(indices));
        root_subs = std::move(s);
    }
    if (!field_args.empty()) {
        KV_ASSIGN(s, vm.eval_array_indices(field_args));
        field_subs = std::move(s);
    }
    Variant* cur = write_target(vm, name);
    if (!cur) return fail(vba_failure(VbaError::ObjectRequired));
    if (!indices.empty()) {
        if (!cur->is_vba_array() && !cur->is_array()) return fail("'" + name + "' is not an array");
        KV_ASSIGN(e, path_element(vm, cur, name, root_subs));
        cur = e;
    }
    KV_ASSIGN(f, path_field(cur, field));
    cur = f;
    if (!field_args.empty()) {
        KV_ASSIGN(e, path_element(vm, cur, field, field_subs));
        cur = e;
    }
    for (const std::string& next : rest) {
        KV_ASSIGN(n, path_field(cur, next));
        cur = n;
    }
    return cur;
}

namespace {

// path = value along a record path; the value is evaluated before the path is walked, so that
// nothing it runs can move the field.
Status assign_record_path(Interpreter& vm, const std::string& name, const std::vector<parser::ast::Expr>& indices,
                          const std::string& field, const std::vector<parser::ast::Expr>& field_args,
                          const std::vector<std::string>& rest, const parser::ast::Expr& value_expr) {
    KV_ASSIGN(value, vm.eval_expr(value_expr));
    KV_TRY(vm.check_variant_budget(value));
    KV_ASSIGN(slot, record_path_slot(vm, name, indices, field, field_args, rest));
    *slot = std::move(value);
    return {};
}

}  // namespace

bool detail::holds_record(Interpreter& vm, const std::string& name) {
    const Variant* v = write_target(vm, name);
    return v && v->is_record();
}

namespace {

// ReDim rec.Items(...) or recs(i).Items(...): the array field of a record (of an element of an
// array of records) gets the new array, or with Preserve the old one resized.
Status redim_record_field(Interpreter& vm, const Stmt::ReDim& r, std::vector<ArrayBound> bounds) {
    std::vector<int64_t> subs;
    if (!r.element.empty()) {
        KV_ASSIGN(s, vm.eval_array_indices(r.element));
        subs = std::move(s);
    }
    Variant* target = write_target(vm, r.name);
    if (!target) return fail(vba_failure(VbaError::ObjectRequired));
    if (!r.element.empty()) {
        if (!target->is_vba_array()) return fail("'" + r.name + "' is not an array");
        VbaArray& arr = target->as_vba_array();
        auto pos = arr.linear_index(subs);
        if (!pos || *pos >= arr.elements.size()) return fail(vm.vba_array_oob_error_for(r.name, subs, arr.bounds));
        target = &arr.elements[*pos];
    }
    std::string elem_type = r.elem_type;
    for (const auto& field : r.fields) {
        if (!target->is_record()) return fail(vba_failure(VbaError::ObjectRequired));
        auto& rec = target->as_record();
        auto it = rec.find(field);
        if (it == rec.end()) return fail("Method or data member not found: '" + field + "'");
        // Without As, the elements take the type the Type declares for the field.
        if (r.elem_type.empty() && &field == &r.fields.back()) elem_type = array_field_element_type(vm, rec, field).value_or("");
        target = &it->second;
    }
    KV_ASSIGN(v, fresh_or_preserved(vm, target, r.preserve, std::move(bounds), elem_type));
    KV_TRY(vm.check_variant_budget(v));
    *target = std::move(v);
    return {};
}

[[gnu::noinline]] Status redim(Interpreter& vm, const Stmt::ReDim& r) {
    KV_ASSIGN(bounds, vm.eval_array_bounds(r.dims));
    if (!r.fields.empty()) return redim_record_field(vm, r, std::move(bounds));
    if (auto oa = vm.vars.object_arrays.find(r.name); oa != vm.vars.object_arrays.end()) {
        KV_ASSIGN(fresh, Interpreter::new_object_array(vm.budgets.max_array_elements, bounds, oa->second.type));
        ObjectArray next = std::move(fresh);
        const ObjectArray& old = oa->second;
        if (r.preserve) {
            bool same = old.bounds.size() == bounds.size() && !bounds.empty();
            for (size_t i = 0; same && i + 1 < bounds.size(); ++i) same = old.bounds[i] == bounds[i];
            if (!same) return fail("ReDim Preserve can only change the last object-array dimension");
            size_t dims = old.bounds.size();
            std::vector<int64_t> sub(dims);
            for (size_t i = 0; i < dims; ++i) sub[i] = old.bounds[i].lower;
            for (size_t n = 0; n < old.items.size(); ++n) {
                if (auto pos = VbaArray::linear_index_for(next.bounds, sub); pos && *pos < next.items.size())
                    next.items[*pos] = old.items[n];
                for (size_t d = dims; d-- > 0;) {
                    if (++sub[d] <= old.bounds[d].upper) break;
                    sub[d] = old.bounds[d].lower;
                }
            }
        }
        oa->second = std::move(next);
        vm.reclaim_unreachable_collections();
        return {};
    }
    // Writes find the running procedure's variable before a module variable.
    auto& vals = vm.locals().values;
    if (auto it = vals.find(r.name); it == vals.end()) {
        if (Variant* m = vm.module_variable(r.name)) {
            const std::string* declared = detail::declared_array_type(vm, r.name);
            const std::string elem_type = !r.elem_type.empty() || !declared ? r.elem_type : *declared;
            KV_ASSIGN(v, fresh_or_preserved(vm, m, r.preserve, std::move(bounds), elem_type));
            KV_TRY(vm.check_variant_budget(v));
            *m = std::move(v);
            return {};
        }
    }
    auto it = vals.find(r.name);
    auto& types = vm.locals().array_types;
    if (!r.elem_type.empty()) types.insert_or_assign(r.name, r.elem_type);
    const auto declared = types.find(r.name);
    const std::string elem_type = declared == types.end() ? std::string() : declared->second;
    KV_ASSIGN(v, fresh_or_preserved(vm, it == vals.end() ? nullptr : &it->second, r.preserve, std::move(bounds), elem_type));
    KV_TRY(vm.check_variant_budget(v));
    local_slot(vm, r.name) = std::move(v);
    return {};
}

[[gnu::noinline]] Status erase(Interpreter& vm, const std::string& name) {
    if (auto oa = vm.vars.object_arrays.find(name); oa != vm.vars.object_arrays.end()) {
        for (auto& o : oa->second.items) o = ObjectRef{};
        vm.reclaim_unreachable_collections();
        return {};
    }
    auto clear = [](Variant& v) {
        for (auto& e : v.as_vba_array().elements) e = Variant();
    };
    if (auto it = vm.locals().values.find(name); it != vm.locals().values.end()) {
        if (it->second.is_vba_array()) {
            clear(it->second);
            if (auto t = vm.locals().array_types.find(name); t != vm.locals().array_types.end())
                KV_TRY(fill_empty_elements(vm, it->second.as_vba_array(), t->second));
        }
        return {};
    }
    if (Variant* v = vm.module_variable(name))
        if (v->is_vba_array()) {
            clear(*v);
            if (const std::string* t = detail::declared_array_type(vm, name)) KV_TRY(fill_empty_elements(vm, v->as_vba_array(), *t));
        }
    return {};
}

[[gnu::noinline]] Status dim_record(Interpreter& vm, const Stmt::DimRecord& d) {
    if (auto fields = vm.resolve_type_fields(d.type_name)) {
        KV_ASSIGN(rec, make_record_default(*fields, vm));
        local_slot(vm, d.name) = std::move(rec);
        return {};
    }
    std::string t = ascii_lower(d.type_name);
    if (is_builtin_object_type(t) || vm.program.class_table.contains(t)) {
        Locals& l = vm.locals();
        l.object_types[d.name] = t;
        if (!l.objects.contains(d.name)) l.objects[d.name] = ObjectRef{};
    }
    return {};
}

[[gnu::noinline]] Status dim_object_array(Interpreter& vm, const Stmt::DimObjectArray& d) {
    if (vm.is_object_type_name(d.type_name)) {
        std::vector<ArrayBound> bounds;
        if (!d.dims.empty()) {
            KV_ASSIGN(b, vm.eval_array_bounds(d.dims));
            bounds = std::move(b);
        }
        KV_ASSIGN(a, Interpreter::new_object_array(vm.budgets.max_array_elements, std::move(bounds), ascii_lower(d.type_name)));
        vm.vars.object_arrays[d.name] = std::move(a);
        return {};
    }
    // An array of a user Type is a VbaArray with its declared bounds and default records,
    // addressed with all its subscripts, as at module level.
    Variant elem;
    if (auto fields = vm.resolve_type_fields(d.type_name)) {
        KV_ASSIGN(rec, make_record_default(*fields, vm));
        elem = std::move(rec);
    }
    Variant value;
    if (d.dims.empty()) {
        value = Variant::vba_array(VbaArray{});
    } else {
        KV_ASSIGN(bounds, vm.eval_array_bounds(d.dims));
        KV_ASSIGN(a, VbaArray::new_zeroed(std::move(bounds)));
        VbaArray arr = std::move(a);
        KV_TRY(vm.check_variant_budget(Variant::vba_array(VbaArray{arr.bounds, {}})));
        if (vm.budgets.max_array_elements && arr.elements.size() > *vm.budgets.max_array_elements)
            return fail(array_budget_message(arr.elements.size(), *vm.budgets.max_array_elements));
        for (auto& e : arr.elements) e = elem;
        value = Variant::vba_array(std::move(arr));
    }
    KV_TRY(vm.check_variant_budget(value));
    local_slot(vm, d.name) = std::move(value);
    return {};
}

// Mid(s, start[, length]) = text, the Mid statement: replaces characters of the string variable
// s in place, from start on, as many as the text has, at most length and never past the end of
// s (s keeps its length). It reads as an element write of an array named Mid, which no variable
// of the program is.
Status mid_statement(Interpreter& vm, const Stmt::ArrayElementAssign& a, const Variant& value) {
    const auto* var = a.indices.empty() ? nullptr : a.indices[0].get_if<parser::ast::Expr::Var>();
    if (!var || a.indices.size() > 3 || a.indices.size() < 2)
        return fail("the Mid statement takes a string variable, a start and an optional length: Mid(s, 2, 3) = \"abc\"");
    KV_ASSIGN(current, vm.eval_expr(a.indices[0]));
    KV_ASSIGN(start_value, vm.eval_expr(a.indices[1]));
    KV_ASSIGN(start_number, to_f64(start_value));
    const int64_t start = trunc_i64(start_number);
    std::optional<int64_t> length;
    if (a.indices.size() == 3) {
        KV_ASSIGN(length_value, vm.eval_expr(a.indices[2]));
        KV_ASSIGN(length_number, to_f64(length_value));
        length = trunc_i64(length_number);
        if (*length < 0) return fail(vba_failure(VbaError::InvalidCall));
    }
    const std::string s = vba_to_str(current);
    const std::string text = vba_to_str(value);
    // Byte offsets of each character of s and of the text.
    auto offsets = [](std::string_view t) {
        std::vector<size_t> at;
        for (size_t i = 0; i < t.size();) {
            at.push_back(i);
            utf8::next(t, i);
        }
        at.push_back(t.size());
        return at;
    };
    const std::vector<size_t> in_s = offsets(s), in_text = offsets(text);
    const int64_t s_len = int64_t(in_s.size()) - 1;
    if (start < 1 || start > s_len) return fail(vba_failure(VbaError::InvalidCall));
    int64_t n = int64_t(in_text.size()) - 1;
    if (length) n = std::min(n, *length);
    n = std::min(n, s_len - (start - 1));
    std::string out = s.substr(0, in_s[size_t(start - 1)]);
    out += std::string_view(text).substr(0, in_text[size_t(n)]);
    out += std::string_view(s).substr(in_s[size_t(start - 1 + n)]);
    return vm.assign_scalar_variable(var->name, Variant::str(std::move(out)));
}

[[gnu::noinline]] Status array_element_assign(Interpreter& vm, const Stmt::ArrayElementAssign& a) {
    KV_ASSIGN(value, vm.eval_expr(a.value));
    KV_TRY(vm.check_variant_budget(value));
    if ((a.name == "mid" || a.name == "mid$") && !write_target(vm, a.name) && !vm.object_variable_ref(a.name))
        return mid_statement(vm, a, value);
    if (const ObjectRef* o = vm.object_variable_ref(a.name)) {
        if (auto* rg = std::get_if<ObjectRef::Range>(&o->v)) {
            RangeRef range = rg->range;
            KV_ASSIGN(cell, vm.range_default_item_of(a.indices, range));
            return detail::write_cell_entry(vm, cell, value);
        }
        if (auto* d = std::get_if<ObjectRef::Dictionary>(&o->v)) {
            uint64_t id = d->id;
            if (a.indices.size() != 1) return fail("Dictionary '" + a.name + "' Item requires exactly one key");
            KV_ASSIGN(key, vm.eval_expr(a.indices[0]));
            return dictionary_assign(vm, id, key, CollectionValue{std::move(value)});
        }
    }
    KV_ASSIGN(subs, vm.eval_array_indices(a.indices));
    Variant* target = write_target(vm, a.name);
    if (!target || !target->is_vba_array()) return fail("'" + a.name + "' is not an array");
    VbaArray& arr = target->as_vba_array();
    auto pos = VbaArray::linear_index_for(arr.bounds, subs);
    if (!pos) return fail(vm.vba_array_oob_error_for(a.name, subs, arr.bounds));
    if (*pos >= arr.elements.size()) return fail(vba_failure(VbaError::SubscriptOutOfRange));
    // An element of an array of a numeric type or String takes its type as a variable of that
    // type does (a(1) = "5" in a Long array stores 5); an element of a Variant array holds a
    // whole number as a Variant variable does, so that its arithmetic widens (a(0) = a(0) + 1
    // past 32767 gives a Long) instead of overflowing.
    std::optional<DeclaredScalar> declared;
    if (const std::string* t = detail::declared_array_type(vm, a.name)) declared = detail::declared_scalar(ascii_lower(*t));
    if (declared) {
        KV_ASSIGN(converted, detail::convert_assigned_value(std::move(value), *declared));
        value = std::move(converted);
    } else {
        hold_in_variant(value);
    }
    arr.elements[*pos] = std::move(value);
    return {};
}

// A scalar field of Me, the instance whose class procedure runs.
bool names_me_field(Interpreter& vm, const std::string& name) {
    const ClassDefinition* cls = nullptr;
    ClassInstance* inst = me_instance(vm, cls);
    if (!inst || !cls) return false;
    const ClassMember* m = class_member_info(vm, *cls, name);
    return m && m->field;
}

// name.a.b = v. On a class instance (an object variable, Me or an object field of Me) the
// chain is walked as inside With. Through any other object, and through the application
// objects the interpreter does not model (r.Font.Bold, ws.Tab.Color, Selection.Font.Bold,
// ActiveCell.Interior.Color), the chain reaches a member that is not modelled: the statement
// fails naming it, as the one-member writes do, before its value is evaluated. Otherwise it
// is a field write of a user-defined Type variable. A name that no scope holds is an Empty
// Variant, which has no fields: VBA's error 424 rather than a new record of that name.
[[gnu::noinline]] Status record_field_assign(Interpreter& vm, const Stmt::RecordFieldAssign& r) {
    const ObjectRef* o = vm.object_variable_ref(r.name);
    if (o && o->is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
    if (o || (!vm.locals().values.contains(r.name) && !vm.module_variable_key(r.name))) {
        if (auto obj = o ? std::optional<ObjectRef>(*o) : object_of_name(vm, r.name)) {
            // r.Font.Bold = True on a range variable.
            if (auto* rg = std::get_if<ObjectRef::Range>(&obj->v); rg && is_format_path(r.path)) {
                RangeRef range = rg->range;
                KV_ASSIGN(value, vm.eval_expr(r.value));
                return assign_range_path(vm, range, r.path, value);
            }
            if (auto id = instance_id(*obj)) {
                RootGuard roots(vm);
                roots.pin(*obj);  // the value's evaluation may drop the last variable holding it
                KV_ASSIGN(value, vm.eval_expr(r.value));
                KV_TRY(vm.check_variant_budget(value));
                return assign_instance_path(vm, *id, object_target_static_type(vm, r.name), r.path, std::move(value));
            }
            return fail(not_supported(r.path.front()));
        }
        if (names_special_object(r.name)) return fail(not_supported(r.path.front()));
        if (is_unmodelled_application_object(r.name)) return fail(not_supported(r.name));
        if (!names_me_field(vm, r.name)) return fail(vba_failure(VbaError::ObjectRequired));
    }
    KV_ASSIGN(value, vm.eval_expr(r.value));
    KV_TRY(vm.check_variant_budget(value));
    auto& vals = vm.locals().values;
    if (!vals.contains(r.name))
        if (Variant* m = vm.module_variable(r.name); m && m->is_record()) {
            nested_set(*m, r.path, 0, std::move(value));
            return {};
        }
    auto it = vals.find(r.name);
    if (it == vals.end()) it = vals.emplace(r.name, Variant::record(types::Record{})).first;
    nested_set(it->second, r.path, 0, std::move(value));
    return {};
}

// Cells(r, c).Font.Bold = True, Range("A1").Offset(1, 0).Value = v, ws.Range(ws.Cells(1, 1),
// ws.Cells(n, 3)).NumberFormat = "0.00": the object path names a range, written through the
// path's member.
[[gnu::noinline]] Status object_assign(Interpreter& vm, const Stmt::ObjectAssign& a) {
    // o.Parts(2).Name = x where o holds a record: a field of a record its array field holds.
    if (const auto* m = a.target.get_if<ObjectExpr::MethodCall>(); m && m->object && !a.path.empty() && holds_record(vm, *m->object))
        return assign_record_path(vm, *m->object, {}, m->method, m->args, a.path, a.value);
    KV_ASSIGN(obj, vm.eval_object_expr(a.target));
    auto* r = std::get_if<ObjectRef::Range>(&obj.v);
    if (auto* ws = std::get_if<ObjectRef::Worksheet>(&obj.v); ws && a.path.size() >= 2 && a.path.front() == "sort") {
        const std::string sheet = ws->sheet;
        KV_ASSIGN(value, vm.eval_expr(a.value));
        return sheet_sort_member(vm, sheet, std::vector<std::string>(a.path.begin() + 1, a.path.end()), nullptr, &value);
    }
    if (auto* lo = std::get_if<ObjectRef::ListObject>(&obj.v)) {
        const ObjectRef::ListObject table = *lo;
        KV_ASSIGN(value, vm.eval_expr(a.value));
        return list_object_assign(vm, table, a.path, value);
    }
    if (!r) {
        if (obj.is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
        return fail(not_supported(a.path.front()));
    }
    RangeRef range = std::move(r->range);
    KV_ASSIGN(value, vm.eval_expr(a.value));
    KV_TRY(vm.check_variant_budget(value));
    return assign_range_path(vm, range, a.path, value);
}

[[gnu::noinline]] Status record_array_field_assign(Interpreter& vm, const Stmt::RecordArrayFieldAssign& r) {
    // recs(i).Inner.Name = x, o.Parts(2).Name = x: a field of a nested record.
    if (!r.rest.empty()) {
        if (vm.vars.object_arrays.contains(r.name) || object_of_name(vm, r.name)) return fail(not_supported(r.rest.back()));
        return assign_record_path(vm, r.name, r.indices, r.field, r.field_args, r.rest, r.value);
    }
    // objs(i).Name = x: a member of an element of an array of objects.
    if (vm.vars.object_arrays.contains(r.name)) return object_element_assign(vm, r);
    if (auto o = object_of_name(vm, r.name); o) {
        // r(2, 3).Value = x: a cell of a range variable, counted as its Cells are.
        if (const auto* rg = std::get_if<ObjectRef::Range>(&o->v)) {
            if (!r.field_args.empty()) return fail(not_supported(r.field));
            RangeRef range = rg->range;
            KV_ASSIGN(cell, vm.range_default_item_of(r.indices, range));
            KV_ASSIGN(value, vm.eval_expr(r.value));
            KV_TRY(vm.check_variant_budget(value));
            return assign_range_path(vm, cell, {r.field}, value);
        }
        return object_element_assign(vm, r);
    }
    KV_ASSIGN(value, vm.eval_expr(r.value));
    KV_TRY(vm.check_variant_budget(value));
    // recs(k).Items(i) = v: an element of the array field of an element of an array of records.
    if (!r.field_args.empty()) {
        if (r.indices.empty()) return fail(vba_failure(VbaError::SubscriptOutOfRange));
        KV_ASSIGN(subs, vm.eval_array_indices(r.indices));
        return record_field_element_assign(vm, WithValue::RecordVariable{r.name, std::move(subs)}, r.field,
                                           r.field_args, std::move(value));
    }
    auto set_field = [&](Variant& elem) {
        if (!elem.is_record()) elem = Variant::record(types::Record{});
        elem.as_record().insert_or_assign(r.field, std::move(value));
    };
    auto& vals = vm.locals().values;
    auto it = vals.find(r.name);
    if (it == vals.end()) {
        if (!vm.module_variable(r.name)) return fail("'" + r.name + "' is not an array");
        KV_ASSIGN(subs, vm.eval_array_indices(r.indices));
        Variant* m = vm.module_variable(r.name);
        if (!m || !m->is_vba_array()) return fail("'" + r.name + "' is not an array");
        VbaArray& arr = m->as_vba_array();
        auto pos = arr.linear_index(subs);
        if (!pos || *pos >= arr.elements.size()) return fail(vba_failure(VbaError::SubscriptOutOfRange));
        set_field(arr.elements[*pos]);
        return {};
    }
    if (r.indices.empty()) return fail(vba_failure(VbaError::SubscriptOutOfRange));
    if (it->second.is_vba_array()) {
        KV_ASSIGN(subs, vm.eval_array_indices(r.indices));
        auto cur = vm.locals().values.find(r.name);
        if (cur == vm.locals().values.end() || !cur->second.is_vba_array()) return fail("'" + r.name + "' is not an array");
        VbaArray& arr = cur->second.as_vba_array();
        auto pos = arr.linear_index(subs);
        if (!pos || *pos >= arr.elements.size()) return fail(vm.vba_array_oob_error_for(r.name, subs, arr.bounds));
        set_field(arr.elements[*pos]);
        return {};
    }
    KV_ASSIGN(iv, vm.eval_expr(r.indices[0]));
    KV_ASSIGN(f, to_f64(iv));
    int64_t i = trunc_i64(f);
    uint64_t idx = i < 0 ? 0 : static_cast<uint64_t>(i);
    auto cur = vm.locals().values.find(r.name);
    if (cur == vm.locals().values.end() || !cur->second.is_array()) return fail("'" + r.name + "' is not an array");
    auto& list = cur->second.as_array();
    if (idx >= list.size()) return fail(vm.array_oob_error(r.name, static_cast<int64_t>(idx), 0, static_cast<int64_t>(list.size())));
    set_field(list[idx]);
    return {};
}

// A Function of the program, or of the running class instance, of that name.
bool names_a_function(const Interpreter& vm, const std::string& name) {
    if (find_function(vm, name)) return true;
    if (vm.calls.instance_stack.empty()) return false;
    auto inst = vm.heaps.class_instances.find(vm.calls.instance_stack.back());
    if (inst == vm.heaps.class_instances.end()) return false;
    const ClassDefinition* cls = definition_of(vm, inst->second);
    return cls && cls->functions.contains(name);
}

[[gnu::noinline]] Status set_object(Interpreter& vm, const Stmt::SetObject& s) {
    if (!vm.calls.instance_stack.empty()) {
        auto inst = vm.heaps.class_instances.find(vm.calls.instance_stack.back());
        if (inst != vm.heaps.class_instances.end()) {
            const ClassDefinition* cls = definition_of(vm, inst->second);
            if (cls && cls->fields.contains(s.name) &&
                !vm.locals().objects.contains(s.name) && !vm.module_object(s.name)) {
                uint64_t id = vm.calls.instance_stack.back();
                KV_ASSIGN(obj, vm.eval_object_expr(s.value));
                RootGuard roots(vm);
                roots.pin(obj);
                KV_TRY(set_class_object_field(vm, id, s.name, std::move(obj)));
                vm.reclaim_unreachable_collections();
                return {};
            }
        }
    }
    if (auto* v = s.value.get_if<ObjectExpr::Var>()) {
        // Compared as a view: the length decides most mismatches without scanning the text.
        std::string_view n = v->name;
        bool known = is_provided_object_name(n) || n == "nothing" || vm.object_variable_ref(n) != nullptr ||
                     (n == "me" && !vm.calls.instance_stack.empty());
        if (!known) {
            // A Function named without parentheses gives its object. Any other name is no
            // object the program or the interpreter holds (Selection, ActiveCell, a misspelt
            // name): the statement fails rather than leave the variable as it was.
            if (!names_a_function(vm, v->name)) return fail(not_supported(n));
            KV_ASSIGN(obj, vm.eval_object_expr(s.value));
            return vm.assign_object_variable(s.name, std::move(obj));
        }
    }
    KV_ASSIGN(obj, eval_simple_object_expr(vm, s.value));
    return vm.assign_object_variable(s.name, std::move(obj));
}

[[gnu::noinline]] Status member_assign(Interpreter& vm, const Stmt::MemberAssign& m) {
    const ObjectRef* o = vm.object_variable_ref(m.object);
    if (o && o->is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
    if (!o)
        if (const std::string* module = standard_module_named(vm, m.object))
            if (auto done = module_member_assign(vm, *module, m.member, m.value)) return std::move(*done);
    if (auto* ci = o ? std::get_if<ObjectRef::ClassInstance>(&o->v) : nullptr; ci && !names_special_object(m.object))
        return class_member_assign(vm, ci->id, m.member, {}, m.value, object_target_static_type(vm, m.object));
    if ((m.object == "me" && !vm.calls.instance_stack.empty()) ||
        (o && std::holds_alternative<ObjectRef::ClassInstance>(o->v))) {
        KV_ASSIGN(target, object_target_ref(vm, m.object));
        return class_member_assign(vm, *instance_id(*target), m.member, {}, m.value,
                                   object_target_static_type(vm, m.object));
    }
    if (!o && !vm.calls.instance_stack.empty())
        if (auto f = object_of_name(vm, m.object); f && instance_id(*f))
            return class_member_assign(vm, *instance_id(*f), m.member, {}, m.value,
                                       object_target_static_type(vm, m.object));
    if (o)
        if (auto* ws = std::get_if<ObjectRef::Worksheet>(&o->v)) {
            std::string key = ws->sheet;
            KV_ASSIGN(value, vm.eval_expr(m.value));
            return vm.set_worksheet_property(key, key, m.member, value);
        }
    // app.ScreenUpdating = False with app = Application.
    if (o && std::holds_alternative<ObjectRef::Application>(o->v)) {
        if (!is_settable_application_property(m.member)) return fail(not_supported(m.member));
        KV_ASSIGN(value, vm.eval_expr(m.value));
        return application_assign(vm, m.member, value);
    }
    if (auto* lo = o ? std::get_if<ObjectRef::ListObject>(&o->v) : nullptr) {
        const ObjectRef::ListObject table = *lo;
        KV_ASSIGN(value, vm.eval_expr(m.value));
        return list_object_assign(vm, table, std::span<const std::string>(&m.member, 1), value);
    }
    if (o && std::holds_alternative<ObjectRef::Range>(o->v)) {
        RangeRef range = std::get<ObjectRef::Range>(o->v).range;
        if (m.member == "value" || m.member == "value2" || parser::ast::is_formula_member(m.member) ||
            is_format_path({m.member})) {
            KV_ASSIGN(value, vm.eval_expr(m.value));
            return assign_range_path(vm, range, {m.member}, value);
        }
        return fail(not_supported(m.member));
    }
    if (auto* d = o ? std::get_if<ObjectRef::Dictionary>(&o->v) : nullptr) {
        uint64_t id = d->id;
        if (m.member == "comparemode") {
            KV_ASSIGN(mode, vm.eval_expr(m.value));
            return set_compare_mode(vm, id, mode);
        }
        return fail(not_supported(m.member));
    }
    if (o && std::holds_alternative<ObjectRef::Collection>(o->v)) return fail(not_supported(m.member));
    // Selection.Value = 9 and the like: an application object the interpreter does not model,
    // not a record variable of the program.
    if (!o && is_unmodelled_application_object(m.object) && !vm.locals().values.contains(m.object) &&
        !vm.module_variable_key(m.object))
        return fail(not_supported(m.object));
    KV_ASSIGN(value, vm.eval_expr(m.value));
    KV_TRY(vm.check_variant_budget(value));
    auto& vals = vm.locals().values;
    if (!vals.contains(m.object))
        if (Variant* mv = vm.module_variable(m.object); mv && mv->is_record()) {
            mv->as_record().insert_or_assign(m.member, std::move(value));
            return {};
        }
    Variant& slot = local_slot(vm, m.object);
    if (!slot.is_record()) slot = Variant::record(types::Record{});
    slot.as_record().insert_or_assign(m.member, std::move(value));
    return {};
}

// The rarer declarations, kept out of line so that the switch below stays small for the
// assignments that loops run over and over.
// Dim n As Long starts n at 0 and Dim s As String at "", as a module-level declaration does;
// an existing local keeps its value (a Dim inside a loop does not reset it). The numeric and
// String types are recorded, so that assignments convert to them.
[[gnu::noinline]] Status dim_variable(Interpreter& vm, const Stmt::Dim& d) {
    Locals& l = vm.locals();
    if (!l.values.contains(d.name)) l.values.emplace(d.name, default_for_declared_type(d.type_name));
    if (auto t = declared_scalar(d.type_name)) l.scalar_types.insert_or_assign(d.name, *t);
    return {};
}

[[gnu::noinline]] Status dim_array(Interpreter& vm, const Stmt::DimArray& d) {
    if (d.elem_type.empty()) vm.locals().array_types.erase(d.name);
    else vm.locals().array_types.insert_or_assign(d.name, d.elem_type);
    if (d.dims.empty()) {
        local_slot(vm, d.name) = Variant::vba_array(VbaArray{});
        return {};
    }
    KV_ASSIGN(bounds, vm.eval_array_bounds(d.dims));
    KV_ASSIGN(a, VbaArray::new_zeroed(std::move(bounds)));
    KV_TRY(fill_empty_elements(vm, a, d.elem_type));
    Variant v = Variant::vba_array(std::move(a));
    KV_TRY(vm.check_variant_budget(v));
    local_slot(vm, d.name) = std::move(v);
    return {};
}

[[gnu::noinline]] Status dim_object(Interpreter& vm, const Stmt::DimObject& d) {
    vm.locals().object_types[d.name] = ascii_lower(d.type_name);
    KV_ASSIGN(obj, eval_simple_object_expr(vm, d.new_object));
    return vm.assign_object_variable(d.name, std::move(obj));
}

[[gnu::noinline]] Status set_array_element(Interpreter& vm, const Stmt::SetArrayElement& a) {
    if (const ObjectRef* d = vm.object_variable_ref(a.name); d && std::holds_alternative<ObjectRef::Dictionary>(d->v))
        return set_dictionary_item(vm, a);
    KV_ASSIGN(obj, eval_simple_object_expr(vm, a.value));
    KV_ASSIGN(subs, vm.eval_array_indices(a.indices));
    auto it = vm.vars.object_arrays.find(a.name);
    if (it == vm.vars.object_arrays.end()) return fail("'" + a.name + "' is not an object array");
    if (!vm.object_ref_matches_type(obj, it->second.type))
        return fail("Object array '" + a.name + "' requires '" + it->second.type + "'");
    KV_ASSIGN(pos, VbaArray::linear_index_for(it->second.bounds, subs));
    if (pos >= it->second.items.size()) return fail(vba_failure(VbaError::SubscriptOutOfRange));
    it->second.items[pos] = std::move(obj);
    vm.reclaim_unreachable_collections();
    return {};
}

}  // namespace

Status detail::exec_declaration(Interpreter& vm, const Stmt& s) {
    using K = parser::ast::StmtKind;
    switch (s.kind()) {
        case K::Assign: {
            const auto& a = s.as<Stmt::Assign>();
            KV_ASSIGN(v, vm.eval_expr(a.value));
            return assign_scalar_named(vm, vm.locals(), a.name, std::move(v));
        }
        case K::SetObject: return set_object(vm, s.as<Stmt::SetObject>());
        case K::MemberAssign: return member_assign(vm, s.as<Stmt::MemberAssign>());
        case K::Dim: return dim_variable(vm, s.as<Stmt::Dim>());
        case K::Static: return vm.register_static_declaration(*s.as<Stmt::Static>().inner);
        case K::DimArray: return dim_array(vm, s.as<Stmt::DimArray>());
        case K::ReDim: return redim(vm, s.as<Stmt::ReDim>());
        case K::Erase: return erase(vm, s.as<Stmt::Erase>().name);
        case K::DimRecord: return dim_record(vm, s.as<Stmt::DimRecord>());
        case K::DimObject: return dim_object(vm, s.as<Stmt::DimObject>());
        case K::DimObjectArray: return dim_object_array(vm, s.as<Stmt::DimObjectArray>());
        case K::ArrayElementAssign: return array_element_assign(vm, s.as<Stmt::ArrayElementAssign>());
        case K::RecordFieldAssign: return record_field_assign(vm, s.as<Stmt::RecordFieldAssign>());
        case K::RecordArrayFieldAssign: return record_array_field_assign(vm, s.as<Stmt::RecordArrayFieldAssign>());
        case K::ObjectAssign: return object_assign(vm, s.as<Stmt::ObjectAssign>());
        case K::ObjectCall: {
            const auto& c = s.as<Stmt::ObjectCall>();
            // name(i).Method args over a name that holds no object, or over an object the
            // interpreter does not model as a statement's target: the unmodeled statement.
            const auto run_unmodeled = [&]() -> Status {
                return vm.run_unsupported(*c.unsupported);
            };
            if (c.unsupported) {
                const auto& ix = c.target.as<ObjectExpr::Indexed>();
                if (!vm.vars.object_arrays.contains(ix.name) && !object_of_name(vm, ix.name)) return run_unmodeled();
            }
            KV_ASSIGN(obj, vm.eval_object_expr(c.target));
            // lo.ListRows.Add, ws.ListObjects.Add ...: the object made is not kept.
            if (c.path.empty()) return {};
            if (obj.is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
            // objs(i).Method args: a method of a class instance, Collection or Dictionary.
            if (c.path.size() == 1) {
                RootGuard roots(vm);
                roots.pin(obj);
                if (auto id = instance_id(obj)) {
                    std::optional<std::string> view;
                    if (const auto* ix = c.target.get_if<ObjectExpr::Indexed>())
                        if (auto a = vm.vars.object_arrays.find(ix->name); a != vm.vars.object_arrays.end())
                            view = a->second.type;
                    Status r = class_method_stmt(vm, *id, c.path[0], c.args, view, true);
                    if (r) vm.reclaim_unreachable_collections();
                    return r;
                }
                if (std::holds_alternative<ObjectRef::Collection>(obj.v) || std::holds_alternative<ObjectRef::Dictionary>(obj.v))
                    return container_method_stmt(vm, obj, c.path[0], c.args);
            }
            if (c.unsupported && !std::holds_alternative<ObjectRef::Range>(obj.v)) return run_unmodeled();
            if (std::holds_alternative<ObjectRef::ListObject>(obj.v)) return fail(not_supported(c.path.back()));
            // ws.Sort.SortFields.Add Key:=..., ws.Sort.Apply: the sheet's Sort object.
            if (auto* ws = std::get_if<ObjectRef::Worksheet>(&obj.v); ws && c.path.size() >= 2 && c.path.front() == "sort")
                return sheet_sort_member(vm, ws->sheet, std::vector<std::string>(c.path.begin() + 1, c.path.end()),
                                         &c.args, nullptr);
            auto* r = std::get_if<ObjectRef::Range>(&obj.v);
            if (!r) return fail(not_supported(c.path.back()));
            RangeRef range = std::move(r->range);
            if (c.destination) {
                KV_ASSIGN(dest, vm.eval_object_expr(*c.destination));
                KV_ASSIGN(to, expect_range_ref(dest, "Copy"));
                KV_TRY(vm.copy_areas_to_clipboard(range.sheet, range.areas, model::range_address(range.areas),
                                                  c.path.back() == "cut"));
                return paste_into(vm, to);
            }
            if (c.path.size() == 1)
                if (auto done = range_method_with_args(vm, range, c.path.back(), c.args)) return *done;
            return range_method(vm, range, c.path);
        }
        case K::SetArrayElement: return set_array_element(vm, s.as<Stmt::SetArrayElement>());
        case K::SetProperty: return property_statement(vm, s.as<Stmt::SetProperty>());
        case K::LetProperty: return property_statement(vm, s.as<Stmt::LetProperty>());
        default: throw InternalFailure("exec_declaration: not a declaration statement");
    }
}

}  // namespace korvane::vm
