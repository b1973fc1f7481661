// Built-in array and information functions: LBound, UBound, Array, Range, IsArray, IsObject,
// IsMissing, IsNumeric, IsNull, IsEmpty, TypeName and VarType. Arrays of objects live outside
// the value world (the interpreter's object-array table), so LBound, UBound and IsArray look at
// a plain variable name before evaluating it, and IsObject never evaluates its argument.
#include "base/unicode.hpp"
#include "types/vba_array.hpp"
#include "vm/argument_binding.hpp"
#include "vm/builtins_internal.hpp"
#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"

namespace korvane::vm {

std::optional<ObjectRef> Interpreter::class_object_field(uint64_t instance, std::string_view name) const {
    auto inst = heaps.class_instances.find(instance);
    if (inst == heaps.class_instances.end()) return std::nullopt;
    auto f = inst->second.objects.find(std::string(name));
    if (f == inst->second.objects.end()) return std::nullopt;
    return f->second;
}

namespace builtins {
namespace {

using parser::ast::Expr;
using types::Tag;
using types::Variant;

// The object array a plain variable names, if any.
const ObjectArray* object_array_named(const Interpreter& vm, const Expr& e) {
    const auto* v = e.get_if<Expr::Var>();
    if (!v) return nullptr;
    auto it = vm.vars.object_arrays.find(v->name);
    return it == vm.vars.object_arrays.end() ? nullptr : &it->second;
}

// LBound / UBound of an object array: the dimension is the second argument.
std::optional<Result<Variant>> object_array_bound(Interpreter& vm, std::span<const Expr> exprs, bool upper) {
    if (exprs.empty()) return std::nullopt;
    if (!object_array_named(vm, exprs[0])) return std::nullopt;
    auto dim = vm.array_func_dimension(exprs.size() > 1 ? &exprs[1] : nullptr);
    if (!dim) return fail(std::move(dim.error()));
    // Evaluating the dimension may have run code (a Function call); the array is looked up
    // again rather than kept by address.
    const ObjectArray* arr = object_array_named(vm, exprs[0]);
    if (!arr || *dim == 0 || *dim > arr->bounds.size()) return fail(vba_failure(VbaError::SubscriptOutOfRange));
    const auto& b = arr->bounds[*dim - 1];
    return Variant::integer(upper ? b.upper : b.lower);
}

std::optional<Result<Variant>> pre_lbound(Interpreter& vm, std::span<const Expr> exprs) {
    return object_array_bound(vm, exprs, false);
}
std::optional<Result<Variant>> pre_ubound(Interpreter& vm, std::span<const Expr> exprs) {
    return object_array_bound(vm, exprs, true);
}

std::optional<Result<Variant>> pre_isarray(Interpreter& vm, std::span<const Expr> exprs) {
    if (!exprs.empty() && object_array_named(vm, exprs[0])) return Variant::boolean(true);
    return std::nullopt;
}

// IsObject looks at its argument only: a Function returning an object type, an object array,
// an object variable, or an object field of the running class instance.
std::optional<Result<Variant>> pre_isobject(Interpreter& vm, std::span<const Expr> exprs) {
    if (exprs.size() != 1) return fail("IsObject requires 1 argument");
    const Expr& e = exprs[0];
    if (const auto* call = e.get_if<Expr::Call>()) {
        if (const auto* f = detail::find_function(vm, call->name)) {
            const auto& rt = (*f)->return_type;
            if (rt && vm.is_object_type_name(*rt)) return Variant::boolean(true);
        }
        return Variant::boolean(vm.vars.object_arrays.contains(call->name));
    }
    if (const auto* var = e.get_if<Expr::Var>()) {
        if (vm.object_variable_ref(var->name)) return Variant::boolean(true);
        if (!vm.calls.instance_stack.empty() && vm.class_object_field(vm.calls.instance_stack.back(), var->name))
            return Variant::boolean(true);
        return Variant::boolean(false);
    }
    return Variant::boolean(false);
}

// Never reached: IsObject always ends in its unevaluated form.
Result<Variant> fn_isobject(Call&) { return fail("IsObject requires 1 argument"); }

Result<Variant> bound(Call& c, bool upper) {
    const Variant& a = c.vals[0];
    if (a.is_array()) return Variant::integer(upper ? static_cast<int64_t>(a.as_array().size()) - 1 : 0);
    if (!a.is_vba_array()) return fail(upper ? "UBound: argument is not an array" : "LBound: argument is not an array");
    size_t dim = 1;
    if (c.vals.size() > 1) {
        KV_ASSIGN(d, number(c.vals[1]));
        dim = static_cast<size_t>(std::max<int64_t>(sat_i64(d), 0));
    }
    const auto& arr = a.as_vba_array();
    KV_ASSIGN(b, upper ? arr.ubound(dim) : arr.lbound(dim));
    return Variant::integer(b);
}

Result<Variant> fn_lbound(Call& c) { return bound(c, false); }
Result<Variant> fn_ubound(Call& c) { return bound(c, true); }

Result<Variant> fn_isarray(Call& c) {
    return Variant::boolean(!c.vals.empty() && (c.vals[0].is_array() || c.vals[0].is_vba_array()));
}

Result<Variant> fn_ismissing(Call& c) {
    if (c.vals.size() != 1) return fail("IsMissing requires 1 argument");
    const auto* var = c.exprs[0].get_if<Expr::Var>();
    if (!var) return fail("IsMissing requires a parameter variable");
    const auto& frames = c.vm.calls.call_frames;
    return Variant::boolean(!frames.empty() && frames.back().omitted_parameters.contains(var->name));
}

Result<Variant> fn_isnumeric(Call& c) {
    if (c.vals.empty()) return Variant::boolean(false);
    const Variant& v = c.vals[0];
    switch (v.tag()) {
        case Tag::Integer:
        case Tag::Float:
        case Tag::Boolean:
        case Tag::Empty: return Variant::boolean(true);
        case Tag::Str: return Variant::boolean(vba_text_number(v.as_str()).has_value());
        default: return Variant::boolean(false);
    }
}

Result<Variant> fn_isnull(Call& c) { return Variant::boolean(!c.vals.empty() && c.vals[0].is_null()); }
Result<Variant> fn_isempty(Call& c) { return Variant::boolean(c.vals.empty() || c.vals[0].is_empty()); }
// IsError: whether the value is an error value (what Application.Match gives for no match).
Result<Variant> fn_iserror(Call& c) { return Variant::boolean(!c.vals.empty() && c.vals[0].is_error()); }

struct TypeRow {
    std::string_view name;
    int64_t var_type;
};

// Indexed by the Variant case.
constexpr TypeRow kTypes[] = {
    {"Long", 3},      {"Double", 5},    {"String", 8},     {"Boolean", 11},      {"Date", 7},  {"Error", 10},
    {"Empty", 0},     {"Null", 1},      {"Variant()", 8204}, {"Variant()", 8204}, {"Object", 0},
};
static_assert(std::size(kTypes) == static_cast<size_t>(Tag::Record) + 1);

// A Single and a Currency are Floats that know their type.
const TypeRow& type_row(const Variant& v) {
    static constexpr TypeRow kSingle{"Single", 4}, kCurrency{"Currency", 6}, kInteger{"Integer", 2}, kByte{"Byte", 17};
    if (vba_integer_type(v) == kVbaInteger) return kInteger;
    if (vba_integer_type(v) == kVbaByte) return kByte;
    // A whole number past Long's range is one VBA holds only as a Double (3000000000), and so
    // is a whole result of Double arithmetic (1.5 * 2).
    static constexpr TypeRow kDouble{"Double", 5};
    if (vba_integer_type(v) == kVbaWholeDouble) return kDouble;
    if (v.is_integer() && !v.integer_type() && !fits_vba_integer(v.as_integer(), kVbaLong)) return kDouble;
    if (v.is_single()) return kSingle;
    if (v.is_currency()) return kCurrency;
    return kTypes[static_cast<size_t>(v.tag())];
}

Result<Variant> fn_typename(Call& c) { return Variant::str(type_row(c.vals[0]).name); }

// The type name of an object, as VBA gives it: "Range", "Worksheet", the class name of an
// instance, "Nothing".
std::string object_type_name(const Interpreter& vm, const ObjectRef& obj) {
    struct Visit {
        const Interpreter& vm;
        std::string operator()(const ObjectRef::Range&) const { return "Range"; }
        std::string operator()(const ObjectRef::Collection&) const { return "Collection"; }
        std::string operator()(const ObjectRef::Dictionary&) const { return "Dictionary"; }
        std::string operator()(const ObjectRef::ClassInstance& i) const {
            auto it = vm.heaps.class_instances.find(i.id);
            if (it == vm.heaps.class_instances.end()) return "Object";
            const ClassInstance& inst = it->second;
            if (inst.definition && !inst.definition->display_name.empty()) return inst.definition->display_name;
            return inst.class_name;
        }
        std::string operator()(const ObjectRef::Worksheet&) const { return "Worksheet"; }
        std::string operator()(const ObjectRef::Workbook&) const { return "Workbook"; }
        std::string operator()(const ObjectRef::WorksheetFunction&) const { return "WorksheetFunction"; }
        std::string operator()(const ObjectRef::Application&) const { return "Application"; }
        std::string operator()(const ObjectRef::Nothing&) const { return "Nothing"; }
        std::string operator()(const ObjectRef::ListObject& lo) const { return detail::list_object_type_name(lo); }
    };
    return std::visit(Visit{vm}, obj.v);
}

// The element type of an array declared with a built-in type (Dim a() As Integer, locally or
// at module level), as TypeName names it, with its VarType code; none for an array of Variants
// or of another type.
std::optional<TypeRow> typed_array_row(Interpreter& vm, const Expr& e) {
    const std::string* t = nullptr;
    const Variant* value = nullptr;
    if (const auto* var = e.get_if<Expr::Var>()) {
        t = detail::declared_array_type(vm, var->name);
        const auto v = vm.locals().values.find(var->name);
        value = v != vm.locals().values.end() ? &v->second : vm.module_variable(var->name);
    } else if (const auto* m = e.get_if<Expr::MemberRead>()) {
        // Module1.arr: the module-level array of that module, when the running code sees it
        // (else the read that follows fails as the member fails).
        const std::string* module = detail::standard_module_named(vm, m->object);
        const ModuleKey key{module ? std::optional<std::string>(*module) : std::nullopt, m->member};
        if (module && ((vm.vars.current_module && *vm.vars.current_module == *module) || vm.vars.public_members.contains(key))) {
            if (auto a = vm.vars.module_array_types.find(key); a != vm.vars.module_array_types.end()) t = &a->second;
            if (auto v = vm.vars.module_values.find(key); v != vm.vars.module_values.end()) value = &v->second;
        }
    }
    if (!t || !value || !value->is_vba_array()) return std::nullopt;
    static constexpr TypeRow kElements[] = {
        {"Integer()", 2}, {"Long()", 3},     {"Single()", 4},  {"Double()", 5},  {"Currency()", 6},
        {"Date()", 7},    {"String()", 8},   {"Boolean()", 11}, {"Byte()", 17},  {"LongLong()", 20},
    };
    const std::string type = unicode::ascii_lower(*t);
    for (const TypeRow& row : kElements)
        if (unicode::ascii_lower(row.name.substr(0, row.name.size() - 2)) == type) return TypeRow{row.name, 8192 + row.var_type};
    return std::nullopt;
}

// TypeName of an object variable (or an object field of the running instance) names the
// object's type, and of a typed array its element type ("Integer()"). Anything else is
// evaluated and named by its value.
std::optional<Result<Variant>> pre_typename(Interpreter& vm, std::span<const Expr> exprs) {
    if (exprs.size() != 1) return std::nullopt;
    const Expr& e = exprs[0];
    if (auto row = typed_array_row(vm, e)) return Variant::str(row->name);
    if (const auto* var = e.get_if<Expr::Var>()) {
        if (const ObjectRef* obj = vm.object_variable_ref(var->name)) return Variant::str(object_type_name(vm, *obj));
        if (!vm.calls.instance_stack.empty())
            if (auto obj = vm.class_object_field(vm.calls.instance_stack.back(), var->name))
                return Variant::str(object_type_name(vm, *obj));
    }
    // TypeName(objs(i)), TypeName(c(1)), TypeName(f()), TypeName(New K): the object an element
    // of an array of objects (Nothing included), a call, a read through an object path or a
    // container's item gives; a value falls through to the value's type name. A call
    // of Range reads the same whether .Value follows or not, and gives the value's type.
    const auto* call = e.get_if<Expr::Call>();
    if ((call && call->name != "range") || e.is<Expr::ObjectRead>()) {
        KV_ASSIGN(obj, variant_object_argument(vm, e));
        if (obj) return Variant::str(object_type_name(vm, *obj));
    } else if (e.is<Expr::ItemRead>()) {
        KV_ASSIGN(item, detail::eval_collection_value(vm, e));
        if (const auto* obj = std::get_if<ObjectRef>(&item.v)) return Variant::str(object_type_name(vm, *obj));
        return Variant::str(type_row(std::get<Variant>(item.v)).name);
    }
    return std::nullopt;
}
// VarType of a typed array: vbArray (8192) plus its element type's code.
std::optional<Result<Variant>> pre_vartype(Interpreter& vm, std::span<const Expr> exprs) {
    if (exprs.size() != 1) return std::nullopt;
    if (auto row = typed_array_row(vm, exprs[0])) return Variant::integer(row->var_type);
    return std::nullopt;
}

Result<Variant> fn_vartype(Call& c) {
    return Variant::integer(type_row(c.vals[0]).var_type);
}

Result<Variant> fn_array(Call& c) {
    types::VariantList items;
    items.reserve(c.vals.size());
    for (Variant& v : c.vals) items.push_back(std::move(v));
    return Variant::vba_array(types::VbaArray::from_vec(std::move(items)));
}

// Range(address): the values of one or several areas of the active sheet, or of the sheet the
// address names ("Data!A2:B9").
Result<Variant> fn_range(Call& c) {
    if (c.vals.empty() || !c.vals[0].is_str()) return fail("Range: requires a string address argument");
    const std::string& addr = c.vals[0].as_str();
    if (auto areas = c.vm.wb.resolve_multi_area_addr(addr))
        return c.vm.read_range_ref_value(RangeRef{c.vm.wb.active(), std::move(*areas)});
    auto ref = c.vm.wb.resolve_range_ref(addr);
    if (!ref || addr.find('!') == std::string::npos) return fail("Range: invalid address '" + addr + "'");
    return c.vm.read_range_ref_value(*ref);
}

constexpr Entry kEntries[] = {
    {"lbound", 1, "LBound requires 1 argument", fn_lbound, pre_lbound},
    {"ubound", 1, "UBound requires 1 argument", fn_ubound, pre_ubound},
    {"isarray", 0, "", fn_isarray, pre_isarray},
    {"isobject", 1, "IsObject requires 1 argument", fn_isobject, pre_isobject},
    {"ismissing", 1, "IsMissing requires 1 argument", fn_ismissing},
    {"isnumeric", 0, "", fn_isnumeric},
    {"isnull", 0, "", fn_isnull},
    {"isempty", 0, "", fn_isempty},
    {"iserror", 0, "", fn_iserror},
    {"typename", 1, "TypeName requires 1 argument", fn_typename, pre_typename},
    {"vartype", 1, "VarType requires 1 argument", fn_vartype, pre_vartype},
    {"array", 0, "", fn_array},
    {"range", 1, "Range: requires a string address argument", fn_range},
};

}  // namespace

std::span<const Entry> array_info_entries() { return kEntries; }

}  // namespace builtins
}  // namespace korvane::vm
