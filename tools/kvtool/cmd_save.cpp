// kvtool save IN OUT [--ops OPS.json] [--fast] [--readback] [--external-links preserve|reject|drop]
// Loads IN into a new interpreter's workbook (IN "-": left empty), applies the ops in order (those of
// kvtool model-dump, plus write_grid {sheet, cell, file}: the cells of a TSV file from the
// cell on, numbers as numbers, other texts as text), saves OUT and prints
//   {"ok": true, "seconds": S}        S: the save call alone
//   {"ok": false, "error": TEXT}      the load or the save failed
//   {"ok": false, "op": K, "error": TEXT}   op K (0-based) failed; nothing was saved
// The save is synced unless --fast; --readback goes through the pipeline with the readback
// check (and a sync).
#include <chrono>
#include <string>

#include "base/json.hpp"
#include "base/numtext.hpp"
#include "json_in.hpp"
#include "json_out.hpp"
#include "kvtool.hpp"
#include "model/workbook.hpp"
#include "model_ops.hpp"
#include "types/a1.hpp"
#include "vm/vm.hpp"
#include "writer/model_view.hpp"
#include "writer/save_pipeline.hpp"

namespace korvane::kvtool {
namespace {

using types::Variant;

Status write_grid(model::Workbook& wb, const Json& op) {
    const Json* file = op.get("file");
    if (!file || file->kind != Json::Kind::String) return fail("op needs \"file\"");
    std::string key = wb.active();
    if (const Json* s = op.get("sheet"); s && s->kind == Json::Kind::String) {
        auto k = wb.resolve_sheet_key(s->text);
        if (!k) return fail(k.error());
        key = *k;
    }
    uint32_t row0 = 1, col0 = 1;
    if (const Json* c = op.get("cell"); c && c->kind == Json::Kind::String) {
        auto at = types::parse_cell_addr(c->text);
        if (!at) return fail("bad cell: " + c->text);
        row0 = at->row;
        col0 = at->col;
    }
    std::string text, error;
    if (!read_file(file->text, text, error)) return fail(error);
    model::CellStore* cells = wb.sheet_cells_mut(key);
    if (!cells) return fail("Sheet '" + key + "' not found");
    uint32_t row = row0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        uint32_t col = col0;
        size_t from = 0;
        while (true) {
            size_t tab = line.find('\t', from);
            std::string_view cell = line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from);
            if (!cell.empty()) {
                if (auto st = model::check_cell_bounds(row, col); !st) return st;
                if (auto i = parse_i64(cell)) cells->set(row, col, types::CellContent(Variant::integer(*i)));
                else if (auto d = parse_f64_decimal(cell)) cells->set(row, col, types::CellContent(Variant::float_(*d)));
                else cells->set(row, col, types::CellContent(Variant::str(cell)));
            }
            ++col;
            if (tab == std::string_view::npos) break;
            from = tab + 1;
        }
        ++row;
    }
    return {};
}

int print_failure(std::string_view message) {
    std::string out = "{\"ok\": false, ";
    json_key(out, "error");
    json::append_string(out, message);
    out += "}";
    emit_line(out);
    return 1;
}

int run(const Args& args) {
    if (args.size() < 2)
        return print_error(
            "usage: kvtool save IN OUT [--ops OPS.json] [--fast] [--readback] [--external-links preserve|reject|drop]");
    const std::string& in = args[0];
    const std::string& out_path = args[1];
    std::optional<std::string> ops_path;
    bool fast = false, readback = false;
    uint8_t links = 0;
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--fast") fast = true;
        else if (args[i] == "--readback") readback = true;
        else if (args[i] == "--ops" && i + 1 < args.size()) ops_path = args[++i];
        else if (args[i] == "--external-links" && i + 1 < args.size()) {
            const std::string& p = args[++i];
            if (p == "preserve") links = 0;
            else if (p == "reject") links = 1;
            else if (p == "drop") links = 2;
            else return print_error("unknown external-link policy " + p);
        } else return print_error("unknown option " + args[i]);
    }
    Json ops;
    ops.kind = Json::Kind::Array;
    if (ops_path) {
        std::string text, error;
        if (!read_file(*ops_path, text, error)) return print_error(error);
        auto parsed = parse_json(text);
        if (!parsed) return print_error("ops: " + parsed.error().text());
        if (parsed->kind != Json::Kind::Array) return print_error("ops: expected a JSON list");
        ops = std::move(*parsed);
    }

    const auto owner = vm::Vm::create();
    vm::Vm& vm = *owner;
    model::Workbook& wb = vm.wb;
    if (in != "-") {
        auto loaded = wb.load_workbook_file(in, links);
        Status st = loaded ? Status() : Status(std::unexpected(loaded.error()));
        if (!st) return print_failure(st.error());
    }
    for (size_t k = 0; k < ops.items.size(); ++k) {
        const Json& op = ops.items[k];
        Status st;
        std::string ignored;
        if (op.kind != Json::Kind::Object) st = fail("an op must be a JSON object");
        else if (const Json* name = op.get("op"); name && name->kind == Json::Kind::String && name->text == "write_grid")
            st = write_grid(wb, op);
        else st = apply_model_op(vm, op, ignored);
        // model-dump reports a failing read as a result; a result holding an error fails too.
        if (st && ignored.starts_with("{\"error\"")) st = fail(ignored);
        if (!st) {
            std::string out = "{\"ok\": false, \"op\": ";
            append_uint(out, k);
            out += ", ";
            json_key(out, "error");
            json::append_string(out, st.error());
            out += "}";
            emit_line(out);
            return 0;
        }
    }

    writer::ModelView view(wb);
    const auto start = std::chrono::steady_clock::now();
    Status st = readback ? [&]() -> Status {
        if (auto v = writer::validate_output_extension(out_path); !v) return v;
        return writer::save_xlsx_impl(view, out_path, true, true);
    }()
                         : writer::save_workbook_impl_with_sync(view, out_path, !fast);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!st) return print_failure(st.error());
    std::string out = "{\"ok\": true, \"seconds\": ";
    json::append_number(out, seconds);
    out += "}";
    emit_line(out);
    return 0;
}

}  // namespace

KVTOOL_COMMAND("save", "save IN OUT [--ops OPS.json] [--fast] [--readback] [--external-links preserve|reject|drop]",
               run);

}  // namespace korvane::kvtool
