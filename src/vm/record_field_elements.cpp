// Elements of the array a field of a user-defined Type holds: r.Items(i) read and assigned, the
// same on an element of an array of records (recs(k).Items(i)) and inside With r. The parser
// reads r.Items(i) as a member call (it cannot tell a record from an object); the record is
// found here, when the statement runs.
#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"
#include "vm/values.hpp"

namespace korvane::vm {

using parser::ast::Expr;
using types::Variant;
using types::VbaArray;
using namespace detail;

namespace {

// The element at `subs` of the array a field holds: 9 outside its bounds or where the field
// holds no array yet (a dynamic array field before its ReDim), 13 where it holds a value that
// is no array.
Result<Variant*> element_of_field(Variant& field, const std::vector<int64_t>& subs) {
    if (field.is_vba_array()) {
        VbaArray& arr = field.as_vba_array();
        auto pos = VbaArray::linear_index_for(arr.bounds, subs);
        if (!pos || *pos >= arr.elements.size()) return fail(vba_failure(VbaError::SubscriptOutOfRange));
        return &arr.elements[*pos];
    }
    if (field.is_array()) {
        auto& list = field.as_array();
        if (subs.size() != 1 || subs[0] < 0 || static_cast<uint64_t>(subs[0]) >= list.size())
            return fail(vba_failure(VbaError::SubscriptOutOfRange));
        return &list[static_cast<size_t>(subs[0])];
    }
    if (field.is_empty()) return fail(vba_failure(VbaError::SubscriptOutOfRange));
    return fail(vba_failure(VbaError::TypeMismatch));
}

// The element the record's field and the evaluated subscripts name. The record is looked up
// after the subscripts were evaluated: their evaluation may have changed the variables.
Result<Variant*> field_element(Interpreter& vm, const WithValue::RecordVariable& record, const std::string& field,
                               const std::vector<int64_t>& subs) {
    KV_ASSIGN(rec, with_record(vm, record, false));
    if (!rec || !rec->is_record()) return fail(vba_failure(VbaError::ObjectRequired));
    auto it = rec->as_record().find(field);
    if (it == rec->as_record().end()) return fail("Method or data member not found: '" + field + "'");
    return element_of_field(it->second, subs);
}

}  // namespace

std::optional<WithValue::RecordVariable> detail::member_record(Interpreter& vm, const std::optional<std::string>& object) {
    if (!object) {
        if (vm.calls.with_stack.empty()) return std::nullopt;
        if (auto* rv = std::get_if<WithValue::RecordVariable>(&vm.calls.with_stack.back().v)) return *rv;
        return std::nullopt;
    }
    const Variant* v = nullptr;
    if (auto it = vm.locals().values.find(*object); it != vm.locals().values.end()) v = &it->second;
    else v = vm.module_variable(*object);
    if (!v || !v->is_record()) return std::nullopt;
    return WithValue::RecordVariable{*object};
}

Result<Variant> detail::record_field_element_value(Interpreter& vm, const WithValue::RecordVariable& record,
                                                   const std::string& field, const std::vector<Expr>& subscripts) {
    KV_ASSIGN(subs, vm.eval_array_indices(subscripts));
    KV_ASSIGN(element, field_element(vm, record, field, subs));
    return *element;
}

Status detail::record_field_element_assign(Interpreter& vm, const WithValue::RecordVariable& record,
                                           const std::string& field, const std::vector<Expr>& subscripts,
                                           Variant value) {
    KV_ASSIGN(subs, vm.eval_array_indices(subscripts));
    KV_ASSIGN(element, field_element(vm, record, field, subs));
    // The field's array keeps no element type (its Type line declares it): the element holds
    // the value as an element of a Variant array does.
    hold_in_variant(value);
    *element = std::move(value);
    return {};
}

}  // namespace korvane::vm
