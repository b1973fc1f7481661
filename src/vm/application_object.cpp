// The Application object as a value: held in an object variable (Set app = Application, a
// parameter As Application, With Application), its members read and written through it as
// through the name Application itself. Its worksheet functions are Application.Name(...) (error
// results as error values), its objects the workbook's and the active sheet's, its settings
// calculation, events and the properties that only change what a screen shows, which keep
// what the macro set so that it reads them back.
#include <algorithm>

#include "base/unicode.hpp"
#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"
#include "vm/values.hpp"

namespace korvane::vm {

using parser::ast::Expr;
using types::Variant;

namespace {

constexpr int64_t kCalculationAutomatic = -4105;
constexpr int64_t kCalculationManual = -4135;

// What a screen-only property reads before the macro sets it: Excel's defaults.
Variant screen_default(std::string_view property) {
    if (property == "statusbar" || property == "displayfullscreen") return Variant::boolean(false);
    if (property == "cursor") return Variant::integer(-4143);        // xlDefault
    if (property == "enablecancelkey") return Variant::integer(1);   // xlInterrupt
    if (property == "windowstate") return Variant::integer(-4137);   // xlMaximized
    if (property == "caption") return Variant::str("Microsoft Excel");
    return Variant::boolean(true);
}

bool is_boolean_setting(std::string_view property) {
    return property != "statusbar" && property != "cursor" && property != "enablecancelkey" &&
           property != "windowstate" && property != "caption";
}

// The object an Application member names, then the rest of the path read on it.
Result<Variant> read_on_object(Interpreter& vm, const ObjectRef& obj, std::span<const std::string> rest) {
    if (auto* ws = std::get_if<ObjectRef::Worksheet>(&obj.v)) {
        const std::string sheet = ws->sheet;
        if (rest.size() == 1) return vm.worksheet_property(sheet, sheet, rest.front());
        if (auto read = detail::worksheet_chain_read(vm, sheet, std::vector<std::string>(rest.begin(), rest.end())))
            return std::move(*read);
    } else if (auto* rg = std::get_if<ObjectRef::Range>(&obj.v)) {
        const RangeRef range = rg->range;
        return detail::range_member_read(vm, range, rest);
    } else if (std::holds_alternative<ObjectRef::Workbook>(obj.v)) {
        if (rest.size() == 1 && rest.front() == "name") return Variant::str(vm.wb.workbook_file_name.value_or(std::string()));
        if (rest.size() == 2 && (rest[0] == "sheets" || rest[0] == "worksheets") && rest[1] == "count")
            return Variant::integer(static_cast<int64_t>(vm.wb.order().size()));
    } else if (std::holds_alternative<ObjectRef::Application>(obj.v)) {
        return detail::application_read(vm, rest);
    }
    return fail(not_supported(rest.front()));
}

}  // namespace

Result<Variant> detail::application_call(Interpreter& vm, std::string_view method, const std::vector<Expr>& args) {
    return vm.eval_expr(Expr(Expr::Call{"app_" + std::string(method), args}));
}

Result<Variant> detail::application_run(Interpreter& vm, std::span<const Expr> args) {
    if (args.empty() || args[0].is<Expr::OmittedArg>()) return fail(std::string("Application.Run requires the name of a macro"));
    // The macro's name, then at most 30 arguments.
    constexpr size_t kMaxArguments = 30;
    if (args.size() > kMaxArguments + 1) return fail(std::string("Application.Run takes at most 30 arguments after the name of the macro"));
    KV_ASSIGN(named, vm.eval_expr(args[0]));
    const std::string macro = vba_to_str(named);
    // The arguments bind as in a call written out, as copies: the procedure never writes
    // back into the caller's variables.
    const std::vector<Expr> rest(args.begin() + 1, args.end());
    // "Macro" or "Module.Macro"; a name with any other shape names no macro of this workbook.
    const std::string lower = unicode::ascii_lower(macro);
    ProcedureLookup found;
    if (const size_t dot = lower.find('.'); dot == std::string::npos) {
        found = find_procedure(vm, lower);
        if (found.ambiguous) return fail(ambiguous_name(macro));
    } else if (lower.find('.', dot + 1) == std::string::npos) {
        found = find_module_procedure(vm, lower.substr(0, dot), lower.substr(dot + 1));
    }
    if (found.sub) {
        auto keep = *found.sub;  // the definition outlives the call
        KV_TRY(vm.call_sub_def_exprs(*keep, rest, true));
        return Variant{};
    }
    if (found.function) {
        auto keep = *found.function;
        return vm.call_func_def_exprs(*keep, rest, true);
    }
    return fail("Cannot run the macro '" + macro +
                "'. The macro may not be available in this workbook or all macros may be disabled.");
}

bool detail::is_settable_application_property(std::string_view property) {
    return property == "enableevents" || property == "cutcopymode" || property == "calculation" ||
           is_screen_only_application_property(property);
}

Status detail::application_assign(Interpreter& vm, std::string_view property, const Variant& value) {
    if (property == "enableevents") {
        vm.events.enabled = is_truthy(value);
        return {};
    }
    if (property == "cutcopymode") {
        if (!is_truthy(value)) vm.clipboard.reset();
        return {};
    }
    if (property == "calculation") {
        KV_ASSIGN(mode, to_f64(value));
        return vm.set_calc_mode(mode == static_cast<double>(kCalculationManual));
    }
    if (!is_screen_only_application_property(property)) return fail(not_supported(property));
    Variant kept = value;
    if (is_boolean_setting(property)) kept = Variant::boolean(is_truthy(value));
    // StatusBar = False gives the bar back to the application; any other value is its text.
    else if (property == "statusbar" && !(value.is_boolean() && !value.as_boolean())) kept = Variant::str(vba_to_str(value));
    auto& settings = vm.modes.application_settings;
    auto it = std::find_if(settings.begin(), settings.end(), [&](const auto& s) { return s.first == property; });
    if (it != settings.end()) it->second = std::move(kept);
    else settings.emplace_back(std::string(property), std::move(kept));
    return {};
}

Result<Variant> detail::application_read(Interpreter& vm, std::span<const std::string> path) {
    if (path.empty()) return fail(not_supported("application"));
    const std::string& property = path.front();
    if (path.size() > 1) {
        KV_ASSIGN(obj, application_member_object(vm, property, nullptr));
        return read_on_object(vm, obj, path.subspan(1));
    }
    if (property == "calculation")
        return Variant::integer(vm.modes.manual_calculation ? kCalculationManual : kCalculationAutomatic);
    if (property == "enableevents") return Variant::boolean(vm.events.enabled);
    if (property == "name") return Variant::str("Microsoft Excel");
    if (is_screen_only_application_property(property)) {
        for (const auto& [name, value] : vm.modes.application_settings)
            if (name == property) return value;
        return screen_default(property);
    }
    return fail(not_supported(property));
}

}  // namespace korvane::vm
