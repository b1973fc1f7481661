// The built-in function dispatcher. A call arrives as its lower-cased name and its argument
// expressions; the name is resolved with one table lookup over the families' tables. A few
// forms look at the unevaluated arguments first; then every argument is evaluated once, left
// to right (also those a function ignores); then the function runs after its minimum argument
// count is checked. Names beginning "wsf_" (WorksheetFunction.X) and "app_" (Application.X) go
// to the WorksheetFunction bridge.
//
// The same dispatcher answers the front end's compile checks: what a no-argument call of a
// name reports tells whether the name is a built-in and what its unresolved call says.
#include <algorithm>
#include <array>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "parser/compile_checks.hpp"
#include "vm/builtin_names.hpp"
#include "vm/builtins.hpp"
#include "vm/argument_binding.hpp"
#include "vm/builtins_internal.hpp"
#include "vm/objects.hpp"

namespace korvane::vm {
namespace {

using builtins::Entry;
using types::Variant;

const std::unordered_map<std::string_view, const Entry*>& builtin_table() {
    static const auto table = [] {
        std::unordered_map<std::string_view, const Entry*> t;
        for (auto family : {builtins::text_entries(), builtins::conversion_entries(), builtins::array_info_entries(),
                            builtins::clock_entries(), builtins::date_entries(), builtins::math_entries(),
                            builtins::formatting_entries(), builtins::dialog_entries()})
            for (const Entry& e : family)
                if (!t.emplace(e.name, &e).second) throw InternalFailure("built-in listed twice: " + std::string(e.name));
        return t;
    }();
    return table;
}

// The entry of a name; none when no built-in has it. A program calls its built-ins from a few
// places, each naming the function with the same characters of its syntax tree: the answers
// are kept per thread in a small table placed by the address of those characters. A kept answer
// counts only when its name reads the same, since an address may later hold another text.
const Entry* find_builtin(std::string_view name) {
    struct Slot {
        const char* at = nullptr;
        uint8_t size = 0;
        std::array<char, 24> text{};
        const Entry* entry = nullptr;
    };
    constexpr size_t kSlots = 64;
    thread_local std::array<Slot, kSlots> slots;
    if (name.size() > std::tuple_size_v<decltype(Slot::text)>) {
        auto it = builtin_table().find(name);
        return it == builtin_table().end() ? nullptr : it->second;
    }
    Slot& slot = slots[(reinterpret_cast<uintptr_t>(name.data()) >> 3) % kSlots];
    if (slot.at == name.data() && slot.size == name.size() &&
        std::equal(name.begin(), name.end(), slot.text.begin()))
        return slot.entry;
    auto it = builtin_table().find(name);
    slot.at = name.data();
    slot.size = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), slot.text.begin());
    slot.entry = it == builtin_table().end() ? nullptr : it->second;
    return slot.entry;
}

// Arguments of most calls fit here; longer lists go to the heap.
constexpr size_t kInlineArgs = 6;

}  // namespace

Result<Variant> Interpreter::eval_vba_func(const std::string& name_text, std::span<const parser::ast::Expr> args) {
    // Compared as a view: lengths first, so the common built-ins pass the special names at once.
    const std::string_view name = name_text;
    if (name == "erl") {
        if (!args.empty()) return fail(std::string("Erl takes no arguments"));
        return Variant::integer(err.line);
    }
    if (name == "evaluate" || name == "app_evaluate") {
        if (args.size() != 1) return fail(std::string("Evaluate requires 1 argument"));
        KV_ASSIGN(text, eval_expr(args[0]));
        return evaluate_text(vba_to_str(text));
    }
    if (name == "app_run") return detail::application_run(*this, args);
    // Application.Wait never blocks a run on the wall clock: the time is evaluated (a wrong
    // argument still fails) and Wait answers True at once.
    if (name == "app_wait") {
        if (args.size() != 1) return fail(std::string("Application.Wait requires 1 argument"));
        KV_ASSIGN(when, eval_expr(args[0]));
        (void)when;
        return Variant::boolean(true);
    }
    const Entry* entry = find_builtin(name);
    // A call the sandbox refuses fails before its arguments are evaluated, whatever they are.
    if (!entry) {
        const std::string_view bare = name.starts_with("app_") ? std::string_view(name).substr(4) : std::string_view(name);
        if (refuses_call(bare)) return fail(refuse_external_effect(std::string(bare) + " called as a function"));
    }
    if (entry && entry->pre)
        if (auto done = entry->pre(*this, args)) return std::move(*done);

    // WorksheetFunction.X(...) and Application.X(...): ranges go to the worksheet functions as
    // ranges.
    if (!entry && name.size() >= 4 && (name.starts_with("app_") || name.starts_with("wsf_"))) {
        std::vector<WsfArgument> wsf_args;
        wsf_args.reserve(args.size());
        for (const parser::ast::Expr& a : args) {
            KV_ASSIGN(arg, wsf_argument(a));
            wsf_args.push_back(std::move(arg));
        }
        const std::string_view member = std::string_view(name).substr(4);
        if (name.starts_with("app_")) return eval_wsf(*this, member, wsf_args, true);
        // WorksheetFunction.VLookup(...) whose answer is an error value raises run-time error
        // 1004, as in the spreadsheet program, so that On Error sees a key that is missing;
        // Application.VLookup(...) hands the error value back instead.
        KV_ASSIGN(r, eval_wsf(*this, member, wsf_args));
        if (r.is_error())
            return fail("Unable to get the " + worksheet_function_member_name(member) + " property of the WorksheetFunction class");
        return r;
    }
    // A VBA function's argument left out (Replace(s, "a", "b", , , 1)) reads as Empty, which the
    // functions take as absent; ones left out at the end are dropped, so Mid(s, 2, ) is Mid(s, 2).
    if (entry)
        while (!args.empty() && args.back().is<parser::ast::Expr::OmittedArg>()) args = args.first(args.size() - 1);
    std::array<Variant, kInlineArgs> inline_vals;
    std::vector<Variant> heap_vals;
    std::span<Variant> vals;
    if (args.size() <= kInlineArgs) {
        vals = std::span<Variant>(inline_vals).first(args.size());
    } else {
        heap_vals.resize(args.size());
        vals = heap_vals;
    }
    for (size_t i = 0; i < args.size(); ++i) {
        if (entry && args[i].is<parser::ast::Expr::OmittedArg>()) continue;
        KV_ASSIGN(v, eval_expr(args[i]));
        vals[i] = std::move(v);
    }

    if (!entry) return fail(FailureCode::UnknownProcedure, "Unknown VBA function: '" + name_text + "'");
    if (vals.size() < entry->min_args) return fail(std::string(entry->too_few));
    builtins::Call call{*this, args, vals};
    return entry->fn(call);
}

Result<WsfArgument> Interpreter::wsf_argument(const parser::ast::Expr& arg) {
    using parser::ast::Expr;
    const Expr& e = arg.is<Expr::NamedArg>() ? *arg.as<Expr::NamedArg>().value : arg;
    std::optional<ObjectRef> obj;
    if (e.is<Expr::RangeRead>() || e.is<Expr::CellsRead>() || e.is<Expr::SheetRangeRead>() || e.is<Expr::SheetCellsRead>() ||
        (e.is<Expr::Call>() && e.as<Expr::Call>().name == "range" && e.as<Expr::Call>().args.size() == 1 &&
         !is_array_variable("range"))) {
        KV_ASSIGN(o, variant_object_argument(*this, e));
        obj = std::move(o);
    } else if (const auto* o = e.get_if<Expr::ObjectRead>(); o && o->path.empty() && o->args.empty()) {
        // The object is evaluated once: what is not a range is read as eval_expr reads it.
        KV_ASSIGN(target, eval_object_expr(*o->target));
        if (target.is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
        if (auto* lo = std::get_if<ObjectRef::ListObject>(&target.v)) {
            KV_ASSIGN(v, detail::list_object_read(*this, *lo, {}));
            return WsfArgument{std::move(v), std::nullopt};
        }
        if (!std::holds_alternative<ObjectRef::Range>(target.v))
            return fail("Object required: the expression does not name a range");
        obj = std::move(target);
    } else if (const auto* v = e.get_if<Expr::Var>()) {
        if (const ObjectRef* held = object_variable_ref(v->name); held && std::holds_alternative<ObjectRef::Range>(held->v))
            obj = *held;
    }
    if (obj)
        if (const auto* r = std::get_if<ObjectRef::Range>(&obj->v)) {
            const RangeRef& range = r->range;
            if (range.areas.size() == 1 && !range.areas.front().empty()) {
                KV_TRY(settle_formulas_before_reading(range.sheet, range.areas.front()));
                return WsfArgument{Variant(), range};
            }
            // Several areas go as the values Range.Value reads.
            KV_ASSIGN(v, read_range_ref_value(range));
            return WsfArgument{std::move(v), std::nullopt};
        }
    KV_ASSIGN(v, eval_expr(arg));
    return WsfArgument{std::move(v), std::nullopt};
}

namespace {

Result<Variant> no_argument_call(const std::string& name) {
    Interpreter fresh;
    return fresh.eval_vba_func(name, {});
}

class VmBuiltinProbe final : public parser::check::BuiltinProbe {
public:
    bool is_known_builtin_function(const std::string& name) const override { return vm::is_known_builtin_function(name); }
    std::optional<std::string> builtin_call_error(const std::string& name) const override {
        return vm::builtin_call_error(name);
    }
    bool is_builtin_name(const std::string& name) const override { return vm::is_builtin_name(name); }
};

}  // namespace

bool is_known_builtin_function(const std::string& name) {
    auto r = no_argument_call(name);
    if (r) return true;
    return !(r.error().is(FailureCode::UnknownProcedure) || r.error().is(FailureCode::NotImplemented));
}

std::optional<std::string> builtin_call_error(const std::string& name) {
    auto r = no_argument_call(name);
    if (r) return std::nullopt;
    return std::move(r.error());
}

void install_builtin_probe() {
    static std::once_flag once;
    std::call_once(once, [] { parser::check::install_builtin_probe(std::make_shared<VmBuiltinProbe>()); });
}

}  // namespace korvane::vm
