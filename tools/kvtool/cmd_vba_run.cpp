// kvtool vba-run FILE ENTRY [--module FILE]... [--workbook BOOK] [--options JSON] [--time] [--dump]
// Parses the VBA files, loads BOOK into the interpreter, applies the options, runs ENTRY
// (several times with "repeat") and prints
//   {"runs": [RUN, ...], "sheets": [{"name", "cells"}, ...], "active_sheet": key}.
// With --dump the object also holds "workbook": the model after the runs, as model-dump prints it.
// With --module the run is a multi-module run over FILE then the modules, each named by its
// Attribute VB_Name line, else its file stem. A parse failure prints {"error": ...} and exits 1.
// Options (a JSON object): the six budgets by name (a number; null switches one off),
// "on_msgbox" ("skip"|"error"), "debug_assert" ("ignore"|"error"), "timeout_ms",
// "cancel_after_polls" (a cancellation flag raised once that many polls found it clear),
// "trace" ({"execution_id", "source_hash", "max_events", "max_bytes"}), "diagnosis", "events"
// (run with events; with --module each sheet's Worksheet_Change is in the module of its code
// name), "repeat".
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/numtext.hpp"
#include "json_in.hpp"
#include "json_out.hpp"
#include "kvtool.hpp"
#include "model_ops.hpp"
#include "parser/module_parser.hpp"
#include "types/a1.hpp"
#include "vba_parse_failure.hpp"
#include "vm/trace.hpp"
#include "vm/vm.hpp"

namespace korvane::kvtool {
namespace {

using Kind = Json::Kind;
using types::Variant;

// Holds the options that cmd_vba_run acts on itself in its run loop; apply_options writes the
// others straight into the vm. The defaults mean one run, without events, deadline or
// cancellation.
struct RunOptions {
    int64_t repeat = 1;
    bool events = false;
    std::optional<int64_t> timeout_ms;
    std::optional<int64_t> cancel_after_polls;
};

// Wrong kind, non-integral number, a value parse_i64 refuses and a negative value all fall through
// to the same error. For example 5 gives 5, -1 parses but fails the sign test, and the text "5"
// fails the kind test.
Result<int64_t> json_count(const Json& j, std::string_view what) {
    if (j.kind == Kind::Number && j.integral)
        if (auto i = parse_i64(j.text); i && *i >= 0) return *i;
    return fail("option \"" + std::string(what) + "\" must be a non-negative integer");
}

// Checks and applies the members in the order they were given. Modes and tracing change the vm at
// once, so an error further on leaves it partly configured; the caller must give up on the vm
// then, as cmd_vba_run does by returning.
Status apply_options(vm::Vm& vm, const Json& o, RunOptions& ro) {
    if (o.kind != Kind::Object) return fail("--options must be a JSON object");
    // Starts from the vm's current budgets, so those the options do not name keep their values.
    vm::Budgets b = vm.budgets;
    // Pairs each option name with a pointer to the budget field it sets, so one loop serves all
    // six. A new budget of the same type needs just another row.
    struct BudgetKey { const char* name; std::optional<size_t> vm::Budgets::*field; };
    static const BudgetKey kBudgets[] = {{"max_instructions", &vm::Budgets::max_instructions},
                                         {"max_call_depth", &vm::Budgets::max_call_depth},
                                         {"max_string_bytes", &vm::Budgets::max_string_bytes},
                                         {"max_array_elements", &vm::Budgets::max_array_elements},
                                         {"max_cells", &vm::Budgets::max_cells},
                                         {"max_memory_bytes", &vm::Budgets::max_memory_bytes}};
    for (const auto& [name, value] : o.members) {
        bool known = false;
        for (const auto& k : kBudgets)
            if (name == k.name) {
                known = true;
                // Null empties the optional, which switches the budget off, whereas 0 is stored as
                // a real count of zero.
                if (value.kind == Kind::Null) b.*k.field = std::nullopt;
                else {
                    KV_ASSIGN(n, json_count(value, name));
                    b.*k.field = static_cast<size_t>(n);
                }
            }
        // Without this, a budget name would run on to the last else below and be rejected as
        // unknown.
        if (known) continue;
        if (name == "on_msgbox") {
            if (value.kind != Kind::String || (value.text != "skip" && value.text != "error"))
                return fail("option \"on_msgbox\" must be \"skip\" or \"error\"");
            // The text was checked just above, so whatever is not "error" here must be "skip".
            vm.modes.msgbox_error = value.text == "error";
        } else if (name == "debug_assert") {
            if (value.kind != Kind::String || (value.text != "ignore" && value.text != "error"))
                return fail("option \"debug_assert\" must be \"ignore\" or \"error\"");
            vm.modes.debug_assert_error = value.text == "error";
        } else if (name == "timeout_ms") {
            KV_ASSIGN(n, json_count(value, name));
            ro.timeout_ms = n;
        } else if (name == "cancel_after_polls") {
            KV_ASSIGN(n, json_count(value, name));
            ro.cancel_after_polls = n;
        } else if (name == "trace") {
            if (value.kind != Kind::Object) return fail("option \"trace\" must be an object");
            const Json* id = value.get("execution_id");
            const Json* hash = value.get("source_hash");
            // Both texts are required once "trace" is present. Other members of the object are not
            // checked, so a misspelt "max_events" is passed over and the default below applies.
            if (!id || id->kind != Kind::String || !hash || hash->kind != Kind::String)
                return fail("option \"trace\" needs \"execution_id\" and \"source_hash\" texts");
            size_t events = 4096, bytes = 262144;
            if (const Json* e = value.get("max_events")) {
                KV_ASSIGN(n, json_count(*e, "max_events"));
                events = static_cast<size_t>(n);
            }
            if (const Json* e = value.get("max_bytes")) {
                KV_ASSIGN(n, json_count(*e, "max_bytes"));
                bytes = static_cast<size_t>(n);
            }
            // Tracing is switched on here, while options are still being read, and not together
            // with the budgets at the end.
            vm.enable_trace_with_limits(id->text, hash->text, events, bytes);
        } else if (name == "diagnosis") {
            if (value.kind != Kind::Bool) return fail("option \"diagnosis\" must be true or false");
            vm.modes.diagnosis = value.b;
        } else if (name == "events") {
            if (value.kind != Kind::Bool) return fail("option \"events\" must be true or false");
            ro.events = value.b;
        } else if (name == "repeat") {
            // Zero is accepted: the run loop then does nothing and "runs" is an empty array, while
            // the sheets are still printed.
            KV_ASSIGN(n, json_count(value, name));
            ro.repeat = n;
        } else {
            return fail("unknown option \"" + name + "\"");
        }
    }
    // Reached after the whole object has passed its checks, so the budgets take effect together or
    // not at all.
    vm.set_budgets(b);
    return {};
}

void opt_text(std::string& out, const std::optional<std::string>& s) { json_opt_string(out, s); }

// Takes loose fields instead of a record, so that vm.err and its last_failure can both be printed
// in the same shape.
void raised(std::string& out, int64_t number, const std::string& description, const std::string& source,
            const std::string& help_file, int64_t help_context) {
    out += "{\"number\": ";
    append_int(out, number);
    out += ", \"description\": ";
    json::append_string(out, description);
    out += ", \"source\": ";
    json::append_string(out, source);
    out += ", \"help_file\": ";
    json::append_string(out, help_file);
    out += ", \"help_context\": ";
    append_int(out, help_context);
    out += "}";
}

void string_list(std::string& out, const std::vector<std::string>& list) {
    out += "[";
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ", ";
        json::append_string(out, list[i]);
    }
    out += "]";
}

// Flattens the rectangle to row before column, first corner before last: rows 2 to 5 of columns 1
// to 3 print as [2, 1, 5, 3]. Readers depend on this order, as the numbers carry no keys.
void rect_json(std::string& out, const vm::Rect& r) {
    out += "[";
    append_uint(out, r.first_row);
    out += ", ";
    append_uint(out, r.first_col);
    out += ", ";
    append_uint(out, r.last_row);
    out += ", ";
    append_uint(out, r.last_col);
    out += "]";
}

void rect_list_json(std::string& out, const std::vector<vm::Rect>& rs) {
    out += "[";
    for (size_t i = 0; i < rs.size(); ++i) {
        if (i) out += ", ";
        rect_json(out, rs[i]);
    }
    out += "]";
}

// Prints one failure as a flat object: "code" first, then the members that belong to its
// alternative. The local helpers begin with a comma, so they rely on "code" having been written
// before them.
void resolution(std::string& out, const vm::ResolutionFailureKind& k) {
    using R = vm::ResolutionFailureKind;
    out += "{\"code\": ";
    json::append_string(out, vm::resolution_failure_code(k));
    auto str = [&](const char* key, const std::string& v) {
        out += ", ";
        json_key(out, key);
        json::append_string(out, v);
    };
    auto num = [&](const char* key, int64_t v) {
        out += ", ";
        json_key(out, key);
        append_int(out, v);
    };
    // Gives the worksheet and workbook cases the same four members, so their output differs in
    // "code" alone.
    auto evidence = [&](const vm::ResolutionEvidence& e) {
        str("expression", e.expression);
        str("requested", e.requested);
        out += ", \"available\": ";
        string_list(out, e.available);
        out += ", \"suggested\": ";
        opt_text(out, e.suggested);
    };
    // The copy statement's source span, or null when the copy had none.
    auto copy_position = [&](const vm::CopyPosition& p) {
        out += ", \"copy_position\": ";
        // The pair (0, 0) stands for no position. A span that merely starts at 0, such as (0, 12),
        // still prints in full.
        if (p == vm::CopyPosition{0, 0}) {
            out += "null";
            return;
        }
        out += "{\"start\": ";
        append_uint(out, p.first);
        out += ", \"end\": ";
        append_uint(out, p.second);
        out += "}";
    };
    // The branches are chosen at compile time for each alternative of the variant, so a branch may
    // use fields that exist in its own alternative alone. The order matters where a test goes by
    // shape and not by type.
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, R::WorksheetNotFound> || std::is_same_v<T, R::WorkbookNotFound>) {
                evidence(v.evidence);
            } else if constexpr (std::is_same_v<T, R::ArrayIndexOutOfBounds>) {
                str("name", v.name);
                num("index", v.index);
                num("lower", v.lower);
                num("upper", v.upper);
            } else if constexpr (std::is_same_v<T, R::PasteWithoutCopy>) {
                str("dest_addr", v.dest_addr);
            } else if constexpr (std::is_same_v<T, R::SheetProtected>) {
                str("sheet", v.sheet);
            } else if constexpr (std::is_same_v<T, R::PasteShapeMismatch>) {
                str("source_addr", v.source_addr);
                str("dest_addr", v.dest_addr);
                num("source_rows", static_cast<int64_t>(v.source_rows));
                num("source_cols", static_cast<int64_t>(v.source_cols));
                num("dest_rows", static_cast<int64_t>(v.dest_rows));
                num("dest_cols", static_cast<int64_t>(v.dest_cols));
                num("dest_first_row", v.dest_first_row);
                num("dest_first_col", v.dest_first_col);
                out += ", \"transpose\": ";
                out += v.transpose ? "true" : "false";
                copy_position(v.copy_position);
            } else if constexpr (std::is_same_v<T, R::MultiAreaShapeMismatch>) {
                num("area_index", static_cast<int64_t>(v.area_index));
                out += ", \"source_area\": ";
                rect_json(out, v.source_area);
                out += ", \"destination_area\": ";
                rect_json(out, v.destination_area);
            } else if constexpr (requires { v.source_areas; }) {
                // Selected by having a source_areas member, not by type name. An alternative with
                // that member lands here unless an earlier branch takes it, and it must then have
                // destination_areas of the same list type.
                out += ", \"source_areas\": ";
                rect_list_json(out, v.source_areas);
                out += ", \"destination_areas\": ";
                rect_list_json(out, v.destination_areas);
            } else if constexpr (std::is_same_v<T, R::PasteIntoNonAnchorMergedCell>) {
                str("dest_addr", v.dest_addr);
                str("dest_sheet", v.dest_sheet);
                out += ", \"merged_range\": ";
                rect_json(out, v.merged_range);
                copy_position(v.copy_position);
            } else if constexpr (std::is_same_v<T, R::PastePartialMergedRange>) {
                str("dest_addr", v.dest_addr);
                str("dest_sheet", v.dest_sheet);
                out += ", \"conflicts\": ";
                rect_list_json(out, v.conflicts);
                copy_position(v.copy_position);
            } else {
                // Makes the last branch exact: an alternative added to the variant without a
                // branch of its own stops the build here, instead of being printed with the wrong
                // members.
                static_assert(std::is_same_v<T, R::PasteMergeLayoutMismatch>);
                str("source_addr", v.source_addr);
                str("source_sheet", v.source_sheet);
                str("dest_addr", v.dest_addr);
                str("dest_sheet", v.dest_sheet);
                out += ", \"conflicts\": ";
                rect_list_json(out, v.conflicts);
                copy_position(v.copy_position);
            }
        },
        k.v);
    out += "}";
}

// Apart from entry, r and run_ms, everything is read from the vm as it stands. Call it after the
// run it describes and before the next one starts, since both use the same vm.
void run_json(std::string& out, const vm::Vm& vm, std::string_view entry, const Status& r,
              std::optional<double> run_ms) {
    out += "{\"entry\": ";
    json::append_string(out, entry);
    out += ", \"ok\": ";
    out += r ? "true" : "false";
    // "ok" and "failure" come from the status the run returned, whereas "err" and the members
    // after it come from the vm's error state. "err" is printed for a successful run too.
    out += ", \"failure\": ";
    if (r) out += "null";
    else json::append_string(out, r.error());
    out += ", \"category\": ";
    // The category is printed as the enum's number, so renumbering FailureCategory changes the
    // output.
    if (vm.err.failure_category == vm::FailureCategory::None) out += "null";
    else append_uint(out, static_cast<uint8_t>(vm.err.failure_category));
    out += ", \"err\": ";
    raised(out, vm.err.number, vm.err.description, vm.err.source, vm.err.help_file, vm.err.help_context);
    out += ", \"last_failure\": ";
    if (const auto& lf = vm.err.last_failure)
        raised(out, lf->number, lf->description, lf->source, lf->help_file, lf->help_context);
    else out += "null";
    out += ", \"resolution_failure\": ";
    if (vm.err.resolution_failure) resolution(out, *vm.err.resolution_failure);
    else out += "null";
    out += ", \"argument_failure\": ";
    if (const auto& af = vm.err.argument_failure) {
        out += "{\"procedure\": ";
        json::append_string(out, af->procedure);
        out += ", \"parameter\": ";
        opt_text(out, af->parameter);
        out += ", \"position\": ";
        append_uint(out, af->position);
        out += ", \"message\": ";
        json::append_string(out, af->message);
        out += "}";
    } else {
        out += "null";
    }
    out += ", \"position\": ";
    // The span is printed as the vm holds it, without conversion to line and column, and is null
    // when the vm has no current span.
    if (const auto sp = vm.current_span()) {
        out += "{\"start\": ";
        append_uint(out, sp->start);
        out += ", \"end\": ";
        append_uint(out, sp->end);
        out += "}";
    } else {
        out += "null";
    }
    out += ", \"instructions\": ";
    append_uint(out, vm.counters.instruction_count);
    out += ", \"debug_print\": ";
    string_list(out, vm.out.debug_output);
    out += ", \"msgbox\": ";
    string_list(out, vm.out.msgbox);
    out += ", \"trace\": [";
    for (size_t i = 0; i < vm.out.trace_events.size(); ++i) {
        const auto& e = vm.out.trace_events[i];
        if (i) out += ", ";
        out += "{\"sequence\": ";
        append_uint(out, e.sequence);
        out += ", \"execution_id\": ";
        json::append_string(out, e.execution_id);
        out += ", \"source_hash\": ";
        json::append_string(out, e.source_hash);
        out += ", \"kind\": ";
        json::append_string(out, e.kind);
        out += ", \"procedure\": ";
        opt_text(out, e.procedure);
        out += ", \"span\": ";
        if (e.span) {
            out += "{\"start\": ";
            append_uint(out, e.span->start);
            out += ", \"end\": ";
            append_uint(out, e.span->end);
            out += "}";
        } else {
            out += "null";
        }
        out += ", \"detail\": ";
        json::append_string(out, e.detail);
        out += "}";
    }
    out += "], \"variables\": {";
    // Sorted by name so that the order of the output does not depend on the order in which the vm
    // lists its variables.
    auto vars = vm.top_level_values();
    std::sort(vars.begin(), vars.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < vars.size(); ++i) {
        if (i) out += ", ";
        json_key(out, vars[i].first);
        json_vba_value(out, vars[i].second);
    }
    out += "}";
    // The member is left out, not set to null, when no time is passed. Without --time the output
    // therefore holds no clock reading of its own.
    if (run_ms) {
        out += ", \"run_ms\": ";
        json::append_number(out, *run_ms);
    }
    out += "}";
}

// Sheets follow the workbook's own order, while the cells within a sheet are sorted, so the same
// contents print the same way.
void sheets_json(std::string& out, const vm::Vm& vm) {
    out += "[";
    bool first_sheet = true;
    for (const auto& key : vm.wb.order()) {
        // May be null for a key. No coordinates are gathered then, the loop below does not touch
        // the pointer, and the sheet prints with empty "cells".
        const auto* cells = vm.wb.get_sheet_cells(key);
        if (!first_sheet) out += ", ";
        first_sheet = false;
        out += "{\"name\": ";
        json::append_string(out, vm.wb.sheet_display_name(key));
        out += ", \"cells\": {";
        // Coordinates are collected first and sorted as (row, column) pairs, because the order of
        // for_each is not relied on. So (1, 2) comes before (2, 1): row first, then column.
        std::vector<std::pair<uint32_t, uint32_t>> coords;
        if (cells) cells->for_each([&](uint32_t r, uint32_t c, const types::CellContent&) { coords.emplace_back(r, c); });
        std::sort(coords.begin(), coords.end());
        for (size_t i = 0; i < coords.size(); ++i) {
            // Used below without a null check. That holds because the coordinates came from this
            // same store and nothing changes it between the two steps.
            const types::CellContent* cell = cells->find(coords[i].first, coords[i].second);
            if (i) out += ", ";
            json_key(out, types::cell_name(coords[i].first, coords[i].second));
            out += "{";
            json_value_members(out, cell->value);
            out += ", \"formula\": ";
            if (cell->has_formula()) json::append_string(out, cell->formula());
            else out += "null";
            out += "}";
        }
        out += "}}";
    }
    out += "]";
}

// The program of a file; false after printing the failure (a parse failure with its line and
// column).
bool parse_file(const std::string& path, std::optional<parser::ast::Program>& out) {
    std::string text, error;
    if (!read_file(path, text, error)) {
        print_error(error);
        return false;
    }
    auto prog = parser::parse(text);
    if (!prog) {
        // This object has no "ok" member, unlike the one vba-parse prints for the same failure.
        std::string line = "{";
        append_vba_parse_failure(line, prog.error(), text);
        line += "}";
        emit_line(line);
        return false;
    }
    // out is assigned on success alone. After a false return it still holds what the caller put
    // there, and the message has already been printed.
    out = std::move(*prog);
    return true;
}

// Reads the arguments, parses all modules, then builds the vm, loads the workbook, applies the
// options and runs. A failure before the run loop prints an error instead of the result object. A
// failure inside a run is recorded in that run's entry, and the command still returns 0.
int cmd_vba_run(const Args& args) {
    if (args.size() < 2) return print_error("usage: kvtool vba-run FILE ENTRY [--module FILE]... [--workbook BOOK] [--options JSON] [--time] [--dump]");
    std::string file = args[0], entry = args[1];
    std::vector<std::string> modules;
    std::optional<std::string> workbook, options;
    bool timed = false, dump = false;
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option that needs a value but comes last fails this test and ends up as an unknown
        // argument. Repeated --module options add up, while for --workbook and --options the last
        // one wins.
        if ((a == "--module" || a == "--workbook" || a == "--options") && i + 1 < args.size()) {
            const std::string& v = args[++i];
            if (a == "--module") modules.push_back(v);
            else if (a == "--workbook") workbook = v;
            else options = v;
        } else if (a == "--time") {
            timed = true;
        } else if (a == "--dump") {
            dump = true;
        } else {
            return print_error("unknown argument '" + a + "'");
        }
    }
    std::optional<parser::ast::Program> main_prog;
    if (!parse_file(file, main_prog)) return 1;
    std::vector<std::pair<std::string, parser::ast::Program>> project;
    // project stays empty without --module, and the run loop tests exactly that to choose between
    // a single-module and a multi-module run.
    if (!modules.empty()) {
        auto name_of = [](const std::string& path, const parser::ast::Program& p) {
            // With no module name in the source, the path "dir/Sales.bas" gives "Sales".
            return p.module_name ? *p.module_name : std::filesystem::path(path).stem().string();
        };
        // The main program is copied here, not moved, so main_prog stays whole.
        project.emplace_back(name_of(file, *main_prog), *main_prog);
        for (const auto& m : modules) {
            std::optional<parser::ast::Program> p;
            if (!parse_file(m, p)) return 1;
            // Reading the name and moving the program in one call is sound: std::move is just a
            // cast, and the contents move inside emplace_back, after name_of has returned its own
            // string.
            project.emplace_back(name_of(m, *p), std::move(*p));
        }
    }

    auto vm = vm::Vm::create();
    if (workbook) {
        auto loaded = vm->wb.load_workbook_file(*workbook);
        if (!loaded) return print_error(loaded.error());
    }
    RunOptions ro;
    if (options) {
        auto j = parse_json(*options);
        if (!j) return print_error("--options: " + j.error().text());
        // Applied after the workbook has been loaded, so the budgets and modes given here are not
        // yet set during the load.
        if (auto s = apply_options(*vm, *j, ro); !s) return print_error(s.error());
    }
    if (ro.cancel_after_polls) {
        // A count of 0 raises the flag before the first run. The hook below could not do so,
        // because it acts on a positive count alone.
        auto flag = std::make_shared<std::atomic<bool>>(*ro.cancel_after_polls == 0);
        vm->counters.cancellation = flag;
        auto left = std::make_shared<int64_t>(*ro.cancel_after_polls);
        // Counts down once per call and raises the flag when it reaches zero: with 3, the calls
        // leave 2, 1 and 0, and the third raises it. The captured shared pointers keep both
        // objects alive as long as the hook. This command does not refill the count between
        // repeated runs, so it spans them.
        vm->counters.poll_hook = [flag, left] {
            if (*left > 0 && --*left == 0) flag->store(true, std::memory_order_relaxed);
        };
    }

    std::string out = "{\"runs\": [";
    // The same vm serves all passes, and the workbook is not reloaded between them.
    for (int64_t n = 0; n < ro.repeat; ++n) {
        // Set anew for each pass, so timeout_ms limits a single run and not the whole series.
        if (ro.timeout_ms)
            vm->counters.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(*ro.timeout_ms);
        auto t0 = std::chrono::steady_clock::now();
        Status r;
        // Four entry points for two choices: an empty project means the single program, and
        // "events" picks the variant that runs with events.
        if (!project.empty()) r = ro.events ? vm->run_sub_multi_with_events(project, entry) : vm->run_sub_multi(project, entry);
        else if (ro.events) r = vm->run_sub_with_events(*main_prog, entry);
        else r = vm->run_sub(*main_prog, entry);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        // Clears the deadline so that it does not outlast the run it was set for.
        vm->counters.deadline.reset();
        if (n) out += ", ";
        run_json(out, *vm, entry, r, timed ? std::optional<double>(ms) : std::nullopt);
    }
    out += "], \"sheets\": ";
    // Printed once after the loop, so it shows the cells as the last run left them and not the
    // state after each run.
    sheets_json(out, *vm);
    out += ", \"active_sheet\": ";
    // This is the text active() returns, whereas sheets_json prints display names, so the two need
    // not be spelt alike.
    json::append_string(out, vm->wb.active());
    if (dump) {
        out += ", \"workbook\": ";
        // The calculation mode is handed over separately because it is kept in the vm's modes and
        // not in the workbook.
        append_workbook_json(out, vm->wb, false, vm->modes.manual_calculation);
    }
    out += "}";
    emit_line(out);
    return 0;
}

}  // namespace

KVTOOL_COMMAND("vba-run", "vba-run FILE ENTRY [--module FILE]... [--workbook BOOK] [--options JSON] [--time] [--dump]",
               cmd_vba_run);

}  // namespace korvane::kvtool
