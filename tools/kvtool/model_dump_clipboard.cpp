// model-dump ops of copy and paste, SpecialCells, the range sort, merging and moving:
//   copy {range}, paste {destination, transpose}   (the active sheet)
//   special_cells {sheet, range, type, mask}     -> ["A1:C1", ...]
//   sort {sheet, range, key_col, descending, header}
//   merge, unmerge {sheet, range}; move_range {sheet, range, to}
//   hidden_cells_observation {} (no range): the observation of the clipboard's copy
// A refused op gives {"error": TEXT} and, when it recorded a resolution failure,
// "kind": its code (for example "PASTE_SHAPE_MISMATCH").
#include <cmath>

#include "base/json.hpp"
#include "json_out.hpp"
#include "model/range_edits.hpp"
#include "model_dump_clipboard.hpp"
#include "model_dump_features.hpp"
#include "reader/reader.hpp"
#include "types/a1.hpp"
#include "vm/vm.hpp"

namespace korvane::kvtool {
namespace {

using model::Rect;
using model::Workbook;

bool flag(const Json& op, std::string_view k) {
    const Json* m = op_member(op, k);
    return m && m->kind == Json::Kind::Bool && m->b;
}

Result<int64_t> integer(const Json& op, std::string_view k) {
    const Json* m = op_member(op, k);
    if (!m || m->kind != Json::Kind::Number || !m->integral || std::abs(m->number) > 9.2e18)
        return fail("\"" + std::string(k) + "\" must be an integer");
    return static_cast<int64_t>(m->number);
}

Result<std::string> sheet_key(const Workbook& wb, const Json& op) {
    const Json* m = op_member(op, "sheet");
    if (!m) return wb.active();
    if (m->kind != Json::Kind::String) return fail("\"sheet\" must be a text");
    return wb.resolve_sheet_key(m->text);
}

// One area inside the grid, as the Python API's range arguments are checked.
Result<Rect> grid_rect(const Workbook& wb, const Json& op, std::string_view k) {
    KV_ASSIGN(t, op_text(op, k));
    auto r = wb.resolve_range_addr(t);
    if (!r) return fail("Range: invalid address '" + t + "'");
    KV_TRY(model::check_cell_bounds(r->second.row, r->second.col));
    return Rect{r->first.row, r->first.col, r->second.row, r->second.col};
}

// The sort key column: a column number or column letters.
Result<uint32_t> key_column(const Json& op) {
    const Json* m = op_member(op, "key_col");
    if (m && m->kind == Json::Kind::String) {
        auto c = types::parse_cell_addr(m->text + "1");
        if (!c) return fail("\"key_col\" must be a column number or letters");
        return c->col;
    }
    KV_ASSIGN(n, integer(op, "key_col"));
    if (n < 0 || n > 4294967295) return fail("\"key_col\" must be a column number or letters");
    return static_cast<uint32_t>(n);
}

void refusal(std::string& out, const vm::Vm& vm, const std::string& message, bool recorded) {
    out += "{\"error\": ";
    json::append_string(out, message);
    if (recorded && vm.err.resolution_failure) {
        out += ", \"kind\": ";
        json::append_string(out, vm::resolution_failure_code(*vm.err.resolution_failure));
    }
    out += "}";
}

}  // namespace

std::optional<Status> apply_clipboard_op(vm::Vm& vm, const std::string& name, const Json& op, std::string& out) {
    Workbook& wb = vm.wb;
    Status st;
    bool records = false;  // ops whose refusals may record a resolution failure
    if (name == "copy") {
        KV_ASSIGN(address, op_text(op, "range"));
        auto areas = wb.resolve_multi_area_addr(address);
        if (!areas) return fail("RangeCopy: invalid source range '" + address + "'");
        st = vm.copy_areas_to_clipboard(wb.active(), *areas, address);
    } else if (name == "paste") {
        KV_ASSIGN(dest, op_text(op, "destination"));
        vm.err.resolution_failure.reset();
        records = true;
        st = vm.do_paste(dest, flag(op, "transpose"));
    } else if (name == "hidden_cells_observation" && !op_member(op, "range")) {
        // Without a range: what the clipboard's copy leaves out, as diagnosis reports it.
        hidden_cells_observation_json(out, vm.hidden_cells_observation());
        return Status{};
    } else if (name == "special_cells") {
        KV_ASSIGN(key, sheet_key(wb, op));
        KV_ASSIGN(address, op_text(op, "range"));
        auto areas = wb.resolve_multi_area_addr(address);
        if (!areas) return fail("Range: invalid address '" + address + "'");
        KV_ASSIGN(type, integer(op, "type"));
        std::optional<int64_t> mask;
        if (op_member(op, "mask")) {
            KV_ASSIGN(m, integer(op, "mask"));
            mask = m;
        }
        KV_ASSIGN(found, vm.special_cells_areas(model::RangeRef{key, *areas}, type, mask));
        out += "[";
        for (size_t i = 0; i < found.size(); ++i) {
            if (i) out += ", ";
            const Rect& r = found[i];
            json::append_string(out, reader::merge_rect_to_a1({r.first_row, r.first_col, r.last_row, r.last_col}));
        }
        out += "]";
        return Status{};
    } else if (name == "sort") {
        KV_ASSIGN(key, sheet_key(wb, op));
        KV_ASSIGN(r, grid_rect(wb, op, "range"));
        KV_ASSIGN(col, key_column(op));
        st = vm.sort_range_on_sheet(key, r.first_row, r.first_col, r.last_row, r.last_col, col,
                                    flag(op, "descending"), flag(op, "header"));
    } else if (name == "merge" || name == "unmerge") {
        KV_ASSIGN(key, sheet_key(wb, op));
        KV_ASSIGN(r, grid_rect(wb, op, "range"));
        st = name == "merge" ? model::merge_cells(wb, key, r) : model::unmerge_cells(wb, key, r);
    } else if (name == "move_range") {
        KV_ASSIGN(key, sheet_key(wb, op));
        KV_ASSIGN(r, grid_rect(wb, op, "range"));
        KV_ASSIGN(to_text, op_text(op, "to"));
        auto to = types::parse_cell_addr(to_text);
        if (!to) return fail("\"to\" must be a cell address");
        st = model::move_range_on_sheet(wb, key, r, to->row, to->col);
    } else {
        return std::nullopt;
    }
    if (!st) refusal(out, vm, st.error(), records);
    else out += "null";
    return Status{};
}

}  // namespace korvane::kvtool
