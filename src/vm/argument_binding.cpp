// Argument binding: named and omitted arguments, Optional defaults, ParamArray, the count
// checks, ByRef targets, object arguments, and the coercion to a declared parameter type.
#include <cmath>
#include <limits>

#include "vm/argument_binding.hpp"
#include "vm/builtins_internal.hpp"
#include "vm/currency.hpp"
#include "vm/call_frame.hpp"
#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"
#include "vm/range_statements.hpp"
#include "vm/values.hpp"

namespace korvane::vm {

using parser::ast::Expr;
using parser::ast::ParamMode;
using types::Variant;
using namespace detail;

namespace {

// Each parameter mode is one alternative of the variant held in ParamMode, so the kind of a
// parameter is told by its type and never by a flag.
template <class M>
bool mode_is(const ParamMode& m) { return std::holds_alternative<M>(m.mode); }

// The argument forms that may name an object rather than a value.
bool may_name_object(const Expr& e) {
    // Call is on the list because Range("A1"), an item of a Collection or Dictionary, an element
    // of an object array and a Function's result can all arrive in that form. A form left out here
    // is bound as a plain value without being tried as an object, so this list and the branches of
    // variant_object_argument have to be kept in step.
    return e.is<Expr::Var>() || e.is<Expr::RangeRead>() || e.is<Expr::CellsRead>() || e.is<Expr::SheetRangeRead>() ||
           e.is<Expr::SheetCellsRead>() || e.is<Expr::ObjectRead>() || e.is<Expr::Call>();
}

// True with or without a default expression; default_of tells those two cases apart.
bool is_optional(const ParamMode& m) { return mode_is<ParamMode::Optional>(m) || mode_is<ParamMode::OptionalByVal>(m); }
// ParamArray is neither required nor optional by these tests, since it may receive no arguments at
// all. A new mode must be placed in one of them, or the count check in bind_call_arguments will
// not see it.
bool is_required(const ParamMode& m) {
    return mode_is<ParamMode::Implicit>(m) || mode_is<ParamMode::ByRef>(m) || mode_is<ParamMode::ByVal>(m);
}
// The modes under which a change made by the procedure goes back to the caller's variable. A
// parameter with no keyword (Implicit) is among them, as VBA passes by reference by default;
// ByVal, OptionalByVal and ParamArray are not.
bool takes_target(const ParamMode& m) {
    return mode_is<ParamMode::Implicit>(m) || mode_is<ParamMode::ByRef>(m) || mode_is<ParamMode::Optional>(m);
}
// Null has two meanings: the parameter is not optional, or it is optional without a default.
// Callers that must tell them apart ask is_optional as well. The pointer belongs to the ParamMode,
// so it is valid only as long as that lives.
const Expr* default_of(const ParamMode& m) {
    if (auto* o = std::get_if<ParamMode::Optional>(&m.mode)) return o->default_value.get();
    if (auto* o = std::get_if<ParamMode::OptionalByVal>(&m.mode)) return o->default_value.get();
    return nullptr;
}

}  // namespace

namespace {

// Lets the usual call, with positional arguments only, skip the rebuilding of its argument list.
bool any_named(std::span<const Expr> args) {
    for (const auto& a : args)
        if (a.is<Expr::NamedArg>()) return true;
    return false;
}

}  // namespace

// Puts the arguments in parameter order, giving one expression per parameter. For parameters a, b,
// c and the call f 1, c:=3, the slots become 1, none, 3; if b is optional the result is 1,
// OmittedArg, 3, otherwise the call fails for the missing b. Without named arguments the list is
// returned as it came, with no check of its length.
Result<std::vector<Expr>> normalize_named_args(std::span<const std::string> params, std::span<const ParamMode> modes,
                                               std::span<const Expr> args) {
    if (!any_named(args)) return std::vector<Expr>(args.begin(), args.end());
    // Every argument is given one slot per parameter here, and a ParamArray would need several, so
    // the mix is refused before any slot is filled.
    for (const auto& m : modes)
        if (mode_is<ParamMode::ParamArray>(m)) return fail("named arguments cannot be combined with ParamArray yet");
    // The slots point into args and into the named arguments' own expressions; nothing is copied
    // until the output is built, so args must stay in place until then.
    std::vector<const Expr*> slots(params.size(), nullptr);
    size_t cursor = 0;
    bool seen_named = false;
    for (const auto& a : args) {
        if (auto* n = a.get_if<Expr::NamedArg>()) {
            seen_named = true;
            // Names are matched without regard to case, as VBA identifiers are.
            size_t i = 0;
            while (i < params.size() && !ascii_iequal(params[i], n->name)) ++i;
            if (i == params.size()) return fail("unknown named argument '" + n->name + "'");
            // Also catches a parameter already filled by position: f 1, a:=2 gives a twice when a
            // is the first parameter.
            if (slots[i]) return fail("duplicate named argument '" + n->name + "'");
            slots[i] = n->value.get();
            continue;
        }
        // Once a name has been used, a position no longer says which parameter is meant, so f
        // b:=2, 1 is refused.
        if (seen_named) return fail("positional argument cannot follow a named argument");
        while (cursor < slots.size() && slots[cursor]) ++cursor;
        if (cursor == slots.size()) return fail("too many positional arguments");
        slots[cursor++] = &a;
    }
    std::vector<Expr> out;
    out.reserve(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        // A gap is kept as OmittedArg and not dropped, because later parameters would otherwise
        // move up one place. The default is not filled in here; bind_call_arguments does that when
        // it meets the OmittedArg.
        if (slots[i]) out.push_back(*slots[i]);
        else if (i < modes.size() && is_optional(modes[i])) out.push_back(Expr::OmittedArg{});
        else return fail("missing argument '" + params[i] + "' in named call");
    }
    return out;
}

// Type names are compared in lower case. No type, an empty one, or a name that none of the
// branches handles (Variant, for one) leaves the value as it is. The callers that bind arguments
// go through coerce_call_argument, which adds the procedure and position to a failure.
Result<Variant> detail::coerce_declared_argument(Variant value, const std::optional<std::string>& type) {
    if (!type || type->empty()) return value;
    std::string t = ascii_lower(*type);
    // Rounds first and checks the range afterwards, so the rounded number decides: for a Byte,
    // 255.4 becomes 255 and fits, while 255.6 becomes 256 and overflows. A vba_type of 0 stands
    // for LongLong, whose result is a plain integer without a narrower type tag.
    auto integral = [&](uint32_t vba_type) -> Result<Variant> {
        KV_ASSIGN(f, builtins::number(value));
        int64_t n = round_half_even_i64(f);
        // VBA's error 6, which On Error handlers test for.
        if (!fits_vba_integer(n, vba_type)) return fail(overflow_failure());
        return vba_type ? Variant::typed_integer(n, vba_type) : Variant::integer(n);
    };
    if (t == "byte") return integral(kVbaByte);
    if (t == "integer") return integral(kVbaInteger);
    if (t == "long") return integral(kVbaLong);
    if (t == "longlong") return integral(0);
    if (t == "single") {
        // Only a finite number can overflow here; an infinity or NaN passes the test and is handed
        // on to Variant::single.
        KV_ASSIGN(f, builtins::number(value));
        // Past a Single's range is VBA's error 6, Overflow.
        if (std::isfinite(f) && std::fabs(f) > double(std::numeric_limits<float>::max())) return fail(overflow_failure());
        return Variant::single(f);
    }
    // A Decimal parameter is held as a double, so it has a double's precision.
    if (t == "double" || t == "decimal") {
        KV_ASSIGN(f, builtins::number(value));
        return Variant::float_(f);
    }
    if (t == "currency") {
        return to_currency(value);
    }
    if (t == "date") {
        if (value.is_date()) return value;
        // A number is the serial of a date and its time of day; a text is read as CDate reads
        // it.
        if (value.is_integer()) return Variant::date(double(value.as_integer()));
        // An infinity or NaN is no date serial; it falls through to the conversion failure below.
        if (value.is_float() && std::isfinite(value.as_float())) return Variant::date(value.as_float());
        if (value.is_str()) return builtins::to_date(value);
        if (value.is_null()) return fail(vba_failure(VbaError::InvalidUseOfNull));
        return fail("Cannot convert '" + vba_to_str(value) + "' to Date");
    }
    if (t == "string") {
        // Null has to be caught before the text conversion below, because a String cannot hold it
        // and VBA reports error 94 for the attempt.
        if (value.is_null()) return fail(vba_failure(VbaError::InvalidUseOfNull));
        if (value.is_str()) return value;
        return Variant::str(vba_to_str(value));
    }
    if (t == "boolean") {
        if (value.is_boolean()) return value;
        // Any number but zero is True, fractions included: 0.5 gives True because nothing is
        // rounded first.
        KV_ASSIGN(f, to_f64(value));
        return Variant::boolean(f != 0.0);
    }
    return value;
}

// Records which argument failed in err and hands the message back, so that a caller can write
// fail(argument_failure(...)) in one step. Positions count from 1; position 0 with no parameter
// name marks a failure of the call as a whole, such as a wrong number of arguments.
std::string Interpreter::argument_failure(std::string_view procedure, size_t position, std::optional<std::string> parameter,
                                          std::string message) {
    // The message is copied into the record and not moved, because it is also the return value.
    err.argument_failure = ArgumentFailure{std::string(procedure), message, std::move(parameter), position};
    return message;
}

Result<Variant> Interpreter::coerce_call_argument(std::string_view procedure, size_t position, const std::string& parameter,
                                                  Variant value, const std::optional<std::string>& type) {
    // On failure the text is put behind a prefix that names the place, as in "argument 2 of
    // 'total': " followed by the conversion's own message. A success passes through untouched.
    auto r = coerce_declared_argument(std::move(value), type);
    if (r) return r;
    return fail(argument_failure(procedure, position, parameter,
                                 "argument " + std::to_string(position) + " of '" + std::string(procedure) + "': " +
                                     r.error().text()));
}

namespace {

// The record owner of a name for a ByRef key: "l:" a local holding a Record, else "m:" a
// module variable holding one.
Result<std::string> record_owner(Interpreter& vm, const std::string& name) {
    // Locals are looked at before module variables, so a local record hides a module one of the
    // same name.
    if (auto it = vm.locals().values.find(name); it != vm.locals().values.end() && it->second.is_record())
        return "l:" + name;
    // A variable without a module name leaves that part empty, giving "m::rec"; the second colon
    // stays so that the key keeps its shape.
    if (auto k = vm.module_variable_key(name); k && vm.vars.module_values.at(*k).is_record())
        return "m:" + k->module.value_or("") + ":" + k->name;
    return fail("'" + name + "' is not a record");
}

// Subscripts 2 and -1 become "2,-1"; no subscripts give an empty string. The comma keeps 1,23 and
// 12,3 apart in a key.
std::string join_subs(const std::vector<int64_t>& subs) {
    std::string s;
    for (size_t i = 0; i < subs.size(); ++i) {
        if (i) s += ',';
        s += std::to_string(subs[i]);
    }
    return s;
}

// Looks only at the list's own elements, not into nested arrays; an empty list has no record.
bool has_record(const types::VariantList& l) {
    for (const auto& v : l)
        if (v.is_record()) return true;
    return false;
}

}  // namespace

namespace {

// A parameter that takes whatever it is given: no type, or Variant.
bool takes_any(const std::optional<std::string>& type) { return !type || type->empty() || ascii_iequal(*type, "variant"); }

}  // namespace

// The object an argument passes to a Variant parameter: an object variable, ActiveSheet and the
// workbook names, a range reached any way (Range("A1:B2"), Cells(r, c), ws.Cells(1, 1),
// r.Offset(1, 0)), an object a Function returns or an object a Collection or Dictionary holds;
// none when the argument is a value.
Result<std::optional<ObjectRef>> variant_object_argument(Interpreter& vm, const Expr& arg) {
    using Opt = std::optional<ObjectRef>;
    // The names are compared with lower-case literals as they stand, so they must already be in
    // lower case. The order matters: an object variable is looked up first and thus hides a
    // built-in name such as ActiveSheet.
    if (auto* v = arg.get_if<Expr::Var>()) {
        if (const ObjectRef* o = vm.object_variable_ref(v->name)) return Opt(*o);
        if (v->name == "activesheet") return Opt(ObjectRef::Worksheet{vm.wb.active()});
        if (v->name == "activeworkbook" || v->name == "thisworkbook") return Opt(ObjectRef::Workbook{});
        if (names_application(vm, v->name)) return Opt(ObjectRef::Application{});
        if (v->name == "worksheetfunction" && names_worksheet_function(vm, v->name)) return Opt(ObjectRef::WorksheetFunction{});
        if (auto sel = selection_object(vm, v->name)) return Opt(ObjectRef::Range{std::move(*sel)});
        if (object_of_name(vm, v->name)) {
            KV_ASSIGN(o, vm.resolve_object_name(v->name));
            return Opt(std::move(o));
        }
        return object_of_expr(vm, arg);
    }
    if (arg.is<Expr::RangeRead>() || arg.is<Expr::CellsRead>() || arg.is<Expr::SheetRangeRead>() ||
        arg.is<Expr::SheetCellsRead>()) {
        // These forms can only mean a range, so a failure to resolve one ends the binding with
        // that error and does not fall back to passing a value.
        KV_ASSIGN(r, range_of_expr(vm, arg));
        return Opt(ObjectRef::Range{std::move(r)});
    }
    // With an empty path and no arguments the expression stands for the object itself. With a path
    // it reads a member, which the caller evaluates as a value.
    if (auto* o = arg.get_if<Expr::ObjectRead>(); o && o->path.empty() && o->args.empty()) {
        KV_ASSIGN(r, vm.eval_object_expr(*o->target));
        return Opt(std::move(r));
    }
    if (auto* c = arg.get_if<Expr::Call>()) {
        // If the macro has an array called range, range(1) is an element of it and not a worksheet
        // range.
        if (c->name == "range" && c->args.size() == 1 && !vm.is_array_variable("range")) {
            KV_ASSIGN(r, range_of_expr(vm, arg));
            return Opt(ObjectRef::Range{std::move(r)});
        }
        if (const ObjectRef* o = vm.object_variable_ref(c->name); o && c->args.size() == 1) {
            if (auto* col = std::get_if<ObjectRef::Collection>(&o->v)) {
                // The id is copied before the index is evaluated, because the index may call a
                // Function that assigns to the variable o points at; o is not used after that. The
                // Dictionary branch does the same.
                const uint64_t id = col->id;
                KV_ASSIGN(i, vm.eval_expr(c->args[0]));
                KV_ASSIGN(item, collection_value(vm, id, i));
                if (auto* obj = std::get_if<ObjectRef>(&item.v)) return Opt(*obj);
                // The collection holds a plain value under this index, so the argument is a value
                // and not an object.
                return Opt();
            }
            if (auto* d = std::get_if<ObjectRef::Dictionary>(&o->v)) {
                const uint64_t id = d->id;
                KV_ASSIGN(k, vm.eval_expr(c->args[0]));
                if (auto obj = dictionary_object_value(vm, id, k)) return Opt(std::move(*obj));
                return Opt();
            }
        }
        if (vm.vars.object_arrays.contains(c->name)) {
            KV_ASSIGN(r, vm.object_array_item(c->name, c->args));
            return Opt(std::move(r));
        }
        // The decision rests on the declared return type, so the Function is not run just to find
        // out what it returns. One declared without an object type takes the value path in
        // bind_call_arguments.
        if (const auto* f = find_function(vm, c->name);
            f && (*f)->return_type && vm.is_object_type_name(*(*f)->return_type))
            return object_of_expr(vm, arg);
    }
    // An empty result is no failure: it tells bind_call_arguments to evaluate the argument as a
    // value.
    return Opt();
}

// Builds the key under which an array element is written back after the call. With i = 2, a local
// grid(i, 3) gives the array prefix followed by "l:grid|2,3".
Result<std::optional<std::string>> array_byref_target(Interpreter& vm, const std::string& name, const std::vector<Expr>& subs) {
    // The subscripts are turned into numbers now, so a procedure that changes i still writes back
    // to the element named at the time of the call.
    KV_ASSIGN(idx, vm.eval_array_indices(subs));
    std::string owner;
    if (auto it = vm.locals().values.find(name);
        it != vm.locals().values.end() && (it->second.is_array() || it->second.is_vba_array()))
        owner = "l:" + name;
    else if (auto k = vm.module_variable_key(name))
        owner = "m:" + k->module.value_or("") + ":" + k->name;
    else
        return fail("'" + name + "' is not an array");
    return std::optional<std::string>(std::string(kByrefArrayPrefix) + owner + "|" + join_subs(idx));
}

// Gives the key for writing back to the caller's variable, with three outcomes: a key, no key (the
// argument is passed as a copy), or a failure when the owner of a field is not a record. A plain
// variable's key is its bare name; elements and fields carry a prefix that tells the kinds of key
// apart.
Result<std::optional<std::string>> scalar_byref_target(Interpreter& vm, const Expr& arg, const ParamMode& mode, size_t position,
                                                       std::string_view procedure) {
    if (auto* v = arg.get_if<Expr::Var>()) {
        if (takes_target(mode)) return std::optional<std::string>(v->name);
        return std::optional<std::string>();
    }
    if (!takes_target(mode)) return std::optional<std::string>();
    if (auto* m = arg.get_if<Expr::MemberRead>()) {
        // A member of an object with a property is tried first; only when that gives no key must
        // the name belong to a record.
        if (auto key = property_byref_key(vm, m->object, m->member)) return std::optional<std::string>(std::move(*key));
        KV_ASSIGN(owner, record_owner(vm, m->object));
        return std::optional<std::string>(std::string(kByrefRecordPrefix) + owner + "|" + m->member);
    }
    if (auto* r = arg.get_if<Expr::RecordFieldRead>()) {
        KV_ASSIGN(owner, record_owner(vm, r->object));
        // Nested fields are joined with dots, so r.address.city ends in "|address.city".
        std::string path;
        for (size_t i = 0; i < r->fields.size(); ++i) {
            if (i) path += '.';
            path += r->fields[i];
        }
        return std::optional<std::string>(std::string(kByrefRecordPrefix) + owner + "|" + path);
    }
    // recs(k).Items(i), an element of a record's array field, has no write-back key: it is passed
    // as a copy of its value.
    if (auto* a = arg.get_if<Expr::ArrayElementField>(); a && a->field_args.empty()) {
        std::string owner;
        if (auto it = vm.locals().values.find(a->array);
            it != vm.locals().values.end() &&
            ((it->second.is_array() && has_record(it->second.as_array())) || it->second.is_vba_array()))
            owner = "l:" + a->array;
        else if (auto k = vm.module_variable_key(a->array)) {
            // A module variable qualifies only if an element is a record, whichever of the two
            // array forms it has.
            const Variant& mv = vm.vars.module_values.at(*k);
            if ((mv.is_array() && has_record(mv.as_array())) || (mv.is_vba_array() && has_record(mv.as_vba_array().elements)))
                owner = "m:" + k->module.value_or("") + ":" + k->name;
        }
        if (owner.empty()) return fail("'" + a->array + "' is not a record array");
        KV_ASSIGN(idx, vm.eval_array_indices(a->indices));
        // The key has three parts after the prefix: owner, subscripts, field. A local
        // recs(2).total gives "l:recs|2|total".
        return std::optional<std::string>(std::string(kByrefRecordArrayPrefix) + owner + "|" + join_subs(idx) + "|" +
                                          a->field);
    }
    if (auto* c = arg.get_if<Expr::Call>(); c && vm.is_array_variable(c->name)) return array_byref_target(vm, c->name, c->args);
    // Any other argument (AddOne (a), AddOne Cells(1, 1).Value, AddOne a + 1) is an expression:
    // VBA passes its value in a temporary, even to an explicit ByRef parameter.
    (void)mode;
    (void)position;
    (void)procedure;
    return std::optional<std::string>();
}

// Works in three steps: put named arguments in order, check the count, then bind parameter by
// parameter. The result has one BoundArg per parameter in declaration order, which
// enter_bound_arguments relies on to pair them with names by index. The list of modes must be at
// least as long as params, since it is read without a check; types may be shorter, and a parameter
// past its end has no type.
Result<BoundArgs> bind_call_arguments(Interpreter& vm, std::string_view proc, std::span<const std::string> params,
                                      std::span<const std::optional<std::string>> types,
                                      std::span<const ParamMode> modes, std::span<const Expr> raw_args,
                                      bool object_path) {
    // A call without arguments of a procedure without parameters binds nothing and cannot
    // fail: most Property Gets and many Subs are called so.
    if (params.empty() && raw_args.empty()) return BoundArgs{};
    // Only a call with named arguments needs its argument list rebuilt in parameter order; any
    // other binds straight from the call's own expressions.
    std::vector<Expr> normalized;
    // The span refers either to the caller's list or to normalized, which is declared outside the
    // branch so that it outlives the loop below.
    std::span<const Expr> args = raw_args;
    if (any_named(raw_args)) {
        auto n = normalize_named_args(params, modes, raw_args);
        if (!n) return fail(vm.argument_failure(proc, 0, std::nullopt, n.error()));
        normalized = std::move(*n);
        args = normalized;
    }
    size_t required = 0;
    bool has_param_array = false;
    for (const auto& m : modes) {
        required += is_required(m) ? 1 : 0;
        has_param_array = has_param_array || mode_is<ParamMode::ParamArray>(m);
    }
    size_t n = args.size();
    // Blank places count as arguments, so f , 2 passes this test with two and the missing first
    // one is reported in the loop, by name. With one required parameter, one optional and a
    // ParamArray, the minimum is 1 and there is no maximum.
    if (n < required || (!has_param_array && n > params.size()))
        return fail(vm.argument_failure(
            proc, 0, std::nullopt,
            "'" + std::string(proc) + "' expects " + (object_path ? "at least " : "") + std::to_string(required) +
                " argument(s), got " + std::to_string(n)));

    BoundArgs out;
    out.args.reserve(params.size());
    // Objects already bound are held outside every variable until the frame takes them: a
    // later argument's evaluation (a Function that adds to a Collection, say) may reclaim.
    RootGuard roots(vm);
    // The cursor runs over the arguments and i over the parameters. They part when the arguments
    // run out or a ParamArray takes several.
    size_t cursor = 0;
    for (size_t i = 0; i < params.size(); ++i) {
        const ParamMode& mode = modes[i];
        const std::optional<std::string>& type = i < types.size() ? types[i] : std::nullopt;
        size_t pos = i + 1;
        BoundArg b;
        if (mode_is<ParamMode::ParamArray>(mode)) {
            // Takes all remaining arguments, evaluated from left to right and without coercion.
            // When none are left, the parameter is an empty array and not an omitted one.
            types::VariantList items;
            for (; cursor < args.size(); ++cursor) {
                KV_ASSIGN(v, vm.eval_expr(args[cursor]));
                items.push_back(std::move(v));
            }
            b.value = Variant::array(std::move(items));
            out.args.push_back(std::move(b));
            continue;
        }
        // Two cases meet here: the arguments have run out, or this place was left blank between
        // commas.
        if (cursor >= args.size() || args[cursor].is<Expr::OmittedArg>()) {
            const Expr* def = default_of(mode);
            if (!def && !is_optional(mode))
                return fail(vm.argument_failure(proc, pos, params[i],
                                                "missing required argument " + std::to_string(pos) + " of '" +
                                                    std::string(proc) + "'"));
            // A blank has a place in the list and must be stepped over; otherwise f , 2 would
            // offer the same blank to the second parameter and the 2 would never be reached.
            if (cursor < args.size()) ++cursor;
            bool obj_param = object_path && type && vm.is_object_type_name(*type);
            if (!def) {
                // An Optional parameter without a default (Optional title As Variant) is
                // missing, as IsMissing tells; it holds its type's initial value (Empty for a
                // Variant, 0 for a number, "" for a String, Nothing for an object).
                if (obj_param) {
                    b.object = ObjectRef{};
                } else {
                    KV_ASSIGN(c, vm.coerce_call_argument(proc, pos, params[i], Variant(), type));
                    b.value = std::move(c);
                }
                out.omitted.insert(params[i]);
                out.args.push_back(std::move(b));
                continue;
            }
            if (obj_param) {
                // A default goes through the same evaluation and type check as an argument written
                // out, but gets no write-back target, as no variable of the caller stands behind
                // it.
                KV_ASSIGN(o, eval_object_argument(vm, *def, *type));
                roots.pin(o);
                b.object = std::move(o);
            } else {
                KV_ASSIGN(v, vm.eval_expr(*def));
                KV_ASSIGN(c, vm.coerce_call_argument(proc, pos, params[i], std::move(v), type));
                b.value = std::move(c);
            }
            // A parameter filled from its default is recorded as omitted too, so this set tells
            // what the caller left out and not which parameters lack a value.
            out.omitted.insert(params[i]);
            out.args.push_back(std::move(b));
            continue;
        }
        const Expr& arg = args[cursor++];
        if (object_path && type && vm.is_object_type_name(*type)) {
            // An object expression that is no variable (Range("A1"), ws.Cells(1, 1)) is passed
            // as a temporary, as VBA passes it.
            if (auto* v = arg.get_if<Expr::Var>(); v && takes_target(mode)) b.object_target = v->name;
            KV_ASSIGN(o, eval_object_argument(vm, arg, *type));
            roots.pin(o);
            b.object = std::move(o);
            out.args.push_back(std::move(b));
            continue;
        }
        if (takes_any(type) && !mode_is<ParamMode::ParamArray>(mode) && may_name_object(arg)) {
            // An object given to a Variant parameter arrives as the object (ByVal copies the
            // reference, not the value), as VBA passes it; ByRef writes back a variable's object.
            KV_ASSIGN(o, variant_object_argument(vm, arg));
            // With no object found, control falls through and the argument is bound as a value
            // below.
            if (o) {
                // Only a real object variable can be written back to. ActiveSheet is also a plain
                // name, but there is no variable behind it to assign.
                if (auto* v = arg.get_if<Expr::Var>(); v && takes_target(mode) && vm.object_variable_ref(v->name))
                    b.object_target = v->name;
                roots.pin(*o);
                b.object = std::move(*o);
                // Marks an object that reached a parameter not declared as an object type, which
                // b.object alone does not show.
                b.variant_object = true;
                out.args.push_back(std::move(b));
                continue;
            }
        }
        // The two paths differ in what can be written back to. On the object path these are
        // variables and array elements; on the other, scalar_byref_target also covers properties
        // and record fields, and its failure is reported with the argument's position.
        if (object_path) {
            if (takes_target(mode)) {
                if (auto* v = arg.get_if<Expr::Var>()) b.target = v->name;
                else if (auto* c = arg.get_if<Expr::Call>(); c && vm.is_array_variable(c->name)) {
                    KV_ASSIGN(t, array_byref_target(vm, c->name, c->args));
                    b.target = std::move(t);
                }  // any other expression is passed as a temporary
            }
        } else {
            auto t = scalar_byref_target(vm, arg, mode, pos, proc);
            if (!t) return fail(vm.argument_failure(proc, pos, params[i], t.error()));
            b.target = std::move(*t);
        }
        KV_ASSIGN(v, vm.eval_expr(arg));
        // The parameter receives the value converted to its own type, while the target still names
        // the caller's variable: the conversion changes what is passed, not the variable itself.
        KV_ASSIGN(c, vm.coerce_call_argument(proc, pos, params[i], std::move(v), type));
        b.value = std::move(c);
        out.args.push_back(std::move(b));
    }
    return out;
}

// Resolves an argument for a parameter declared with an object type. Unlike
// variant_object_argument, it treats an argument that is no object as a failure, because such a
// parameter cannot take a plain value.
Result<ObjectRef> eval_object_argument(Interpreter& vm, const Expr& arg, const std::string& type) {
    // Foo x, (r): an argument in parentheses is a value, not the object (as "Foo (r)" is).
    if (arg.is<Expr::Parenthesized>()) return fail(vba_failure(VbaError::ObjectRequired));
    ObjectRef obj;
    if (auto* v = arg.get_if<Expr::Var>()) {
        // An ObjectRef without content is Nothing, the same state an omitted object parameter
        // gets.
        if (v->name == "nothing") obj = ObjectRef{};
        else if (v->name == "activesheet") obj = ObjectRef::Worksheet{vm.wb.active()};
        else if (v->name == "activeworkbook" || v->name == "thisworkbook") obj = ObjectRef::Workbook{};
        else if (names_application(vm, v->name)) obj = ObjectRef::Application{};
        else if (v->name == "worksheetfunction" && names_worksheet_function(vm, v->name)) obj = ObjectRef::WorksheetFunction{};
        else {
            KV_ASSIGN(r, vm.resolve_object_name(v->name));
            obj = std::move(r);
        }
    } else if (auto* c = arg.get_if<Expr::Call>(); c && vm.vars.object_arrays.contains(c->name)) {
        KV_ASSIGN(r, vm.object_array_item(c->name, c->args));
        obj = std::move(r);
    } else {
        KV_ASSIGN(r, object_of_expr(vm, arg));
        // Range("A1:B2"), Cells(r, c), ws.Range("A1"): a range reached any way, as a Variant
        // parameter takes it.
        if (!r) {
            KV_ASSIGN(any, variant_object_argument(vm, arg));
            r = std::move(any);
        }
        if (!r) return fail("Object parameter requires an object variable or object item");
        obj = std::move(*r);
    }
    // The type check comes last and applies to every way the object was found, Nothing included.
    if (!vm.object_ref_matches_type(obj, type)) return fail("Object argument requires '" + type + "'");
    return obj;
}

// Moves the bound values into the new frame, so a BoundArgs can be entered only once. The result
// says whether any parameter has a write-back target, which tells the caller whether there is
// anything to copy back after the call.
bool enter_bound_arguments(CallFrame& frame, std::span<const std::string> params,
                           std::span<const std::optional<std::string>> types, BoundArgs& bound) {
    bool writes_back = false;
    for (size_t i = 0; i < params.size() && i < bound.args.size(); ++i) {
        BoundArg& b = bound.args[i];
        const std::string& name = params[i];
        // A parameter lives either among the frame's objects or among its values, and each kind
        // has its own alias map, so a name is never entered in both here.
        if (b.object) {
            frame.locals.objects.insert_or_assign(name, std::move(*b.object));
            // The declared type is kept for parameters with a specific one. A Variant or untyped
            // parameter gets no entry, as it is not tied to one kind of object.
            if (i < types.size() && types[i] && !ascii_iequal(*types[i], "variant"))
                frame.locals.object_types.insert_or_assign(name, ascii_lower(*types[i]));
            if (b.object_target) {
                frame.object_byref_alias_map.insert_or_assign(name, *b.object_target);
                writes_back = true;
            }
        } else {
            frame.locals.values.insert_or_assign(name, std::move(b.value));
            if (b.target) {
                frame.byref_alias_map.insert_or_assign(name, *b.target);
                writes_back = true;
            }
        }
    }
    // Moved only when something was omitted; otherwise the frame's own member is left as it is.
    if (!bound.omitted.empty()) frame.omitted_parameters = std::move(bound.omitted);
    return writes_back;
}

}  // namespace korvane::vm
