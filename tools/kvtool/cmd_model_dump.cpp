// kvtool model-dump FILE [--ops OPS.json] [--summary] [--time]
// Loads FILE into a workbook model (FILE "-": a new, empty one), applies a JSON list of
// operations {"op": NAME, ...} in order and prints
//   {"ok": true, "results": [...], "workbook": {...}}   or   {"ok": false, "error": TEXT}
// One result per op: null, the value read, true/false (undo, redo, commit, abort) or
// {"error": TEXT} (with "kind", the resolution-failure code, when the op recorded one); later
// ops still run. --time adds "us", the microseconds of applying the ops (after the load), and
// "op_us", those of each op. --summary prints sheets without their cells and tables.
#include <chrono>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "formula/parser.hpp"
#include "base/numtext.hpp"
#include "json_in.hpp"
#include "json_out.hpp"
#include "kvtool.hpp"
#include "model/recalc.hpp"
#include "model_ops.hpp"
#include "model/workbook.hpp"
#include "model_dump_clipboard.hpp"
#include "model_dump_features.hpp"
#include "model_dump_structural.hpp"
#include "reader/reader.hpp"
#include "xml/text.hpp"
#include "types/a1.hpp"
#include "types/excel_error.hpp"
#include "vm/failures.hpp"
#include "vm/vm.hpp"
#include "types/dates.hpp"

namespace korvane::kvtool {
namespace {

using model::Rect;
using model::StyleAttrEdit;
using model::Workbook;
using types::Tag;
using types::Variant;

// ---- Values ----

Result<Variant> value_of(const Json& j, int depth = 0) {
    // Arrays alone raise the depth. The outermost array is at depth 0 and the test refuses depth
    // 9, so nine arrays inside one another are accepted and a tenth fails.
    switch (j.kind) {
        case Json::Kind::Null: return Variant();
        case Json::Kind::Bool: return Variant::boolean(j.b);
        case Json::Kind::Number:
            // The bound lies just below 2^63, about 9.223e18, so the cast to int64_t stays in
            // range. A whole number beyond it, such as 1e19, becomes a Float instead of
            // overflowing.
            if (j.integral && std::fabs(j.number) < 9.2e18) return Variant::integer(static_cast<int64_t>(j.number));
            return Variant::float_(j.number);
        case Json::Kind::String: return Variant::str(j.text);
        case Json::Kind::Array: {
            if (depth > 8) return fail("value nested too deeply");
            types::VariantList items;
            for (const Json& e : j.items) {
                KV_ASSIGN(v, value_of(e, depth + 1));
                items.push_back(std::move(v));
            }
            return Variant::array(std::move(items));
        }
        case Json::Kind::Object: {
            // An object can stand for an error value and nothing else. {"error": "#N/A"} gives
            // that error; a missing or non-text "error" member, or a text that error_from_str does
            // not know, falls through to the failure.
            const Json* e = j.get("error");
            if (e && e->kind == Json::Kind::String)
                if (auto err = types::error_from_str(e->text)) return Variant::error(*err);
            return fail("bad value: an object must be {\"error\": \"#N/A\"} or another error text");
        }
    }
    return Variant();
}

// The value in the same encoding as the input values; a Float keeps a fraction mark.
void print_value(std::string& out, const Variant& v) {
    // Dates are written as bare serial numbers, so on reading the output back through value_of a
    // Date returns as a number.
    switch (v.tag()) {
        case Tag::Integer: append_int(out, v.as_integer()); break;
        case Tag::Date: types::append_date_serial(out, v.as_date_serial()); break;
        case Tag::Float: {
            double d = v.as_float();
            json::append_number(out, d);
            // The mark keeps a whole Float apart from an Integer: Float 3 ends in .0 while Integer
            // 3 does not. 2.5 fails the trunc test because it already shows a fraction, and from
            // 1e15 on nothing is added.
            if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) out += ".0";
            break;
        }
        case Tag::Str: json::append_string(out, v.as_str()); break;
        case Tag::Boolean: out += v.as_boolean() ? "true" : "false"; break;
        case Tag::Error:
            out += "{\"error\": ";
            json::append_string(out, types::error_text(v.as_error()));
            out += "}";
            break;
        case Tag::Array: {
            out += "[";
            const auto& items = v.as_array();
            for (size_t i = 0; i < items.size(); ++i) {
                if (i) out += ", ";
                print_value(out, items[i]);
            }
            out += "]";
            break;
        }
        // Tags without a case of their own end here, so an Empty value prints as the same null
        // that value_of reads.
        default: out += "null"; break;
    }
}

void print_grid(std::string& out, const std::vector<std::vector<Variant>>& rows) {
    out += "[";
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i) out += ", ";
        out += "[";
        for (size_t j = 0; j < rows[i].size(); ++j) {
            if (j) out += ", ";
            print_value(out, rows[i][j]);
        }
        out += "]";
    }
    out += "]";
}

// ---- Op arguments ----

Result<const Json*> member(const Json& op, std::string_view name, Json::Kind kind) {
    // The returned pointer leads into op, so it is valid as long as op is. A missing member and
    // one of the wrong kind give the same message.
    const Json* m = op.get(name);
    if (!m || m->kind != kind) return fail("op needs \"" + std::string(name) + "\"");
    return m;
}

Result<std::string> text_arg(const Json& op, std::string_view name) {
    KV_ASSIGN(m, member(op, name, Json::Kind::String));
    return m->text;
}

Result<uint32_t> u32_arg(const Json& op, std::string_view name) {
    KV_ASSIGN(m, member(op, name, Json::Kind::Number));
    // The range is tested on the number before the cast, since converting an out-of-range double
    // to an unsigned integer is undefined. 0 and 4294967295 pass; -1, 1.5 and 4294967296 fail.
    if (!m->integral || m->number < 0 || m->number > 4294967295.0) return fail("\"" + std::string(name) + "\" must be a 32-bit count");
    return static_cast<uint32_t>(m->number);
}

// Absent, null and values that are not a JSON boolean all read as false, so an op's flag has to be
// a literal true to take effect; the number 1 does not count.
bool bool_arg(const Json& op, std::string_view name) {
    const Json* m = op.get(name);
    return m && m->kind == Json::Kind::Bool && m->b;
}

// "sheet" resolved to its key; the active sheet without one.
Result<std::string> sheet_arg(const Workbook& wb, const Json& op, std::string_view name = "sheet") {
    // A null sheet means the same as none at all. A value of another kind fails instead of falling
    // back to the active sheet, so a mistyped argument cannot redirect an edit there.
    const Json* m = op.get(name);
    if (!m || m->kind == Json::Kind::Null) return wb.active();
    if (m->kind != Json::Kind::String) return fail("\"" + std::string(name) + "\" must be a text");
    return wb.resolve_sheet_key(m->text);
}

// The address goes through the workbook's own resolver, and whatever that reports is replaced by
// one message quoting the text. The resulting Rect holds both corners, inclusive, in the order
// row, column, row, column.
Result<Rect> range_arg(const Workbook& wb, const Json& op, std::string_view name) {
    KV_ASSIGN(text, text_arg(op, name));
    auto r = wb.resolve_range_addr(text);
    if (!r) return fail("Range: invalid address '" + text + "'");
    return Rect{r->first.row, r->first.col, r->second.row, r->second.col};
}

// Goes through range_arg, so a range is accepted where a cell is wanted and its first corner is
// used: B2:C5 means B2.
Result<model::CellCoord> cell_arg(const Workbook& wb, const Json& op, std::string_view name) {
    KV_ASSIGN(r, range_arg(wb, op, name));
    return model::CellCoord{r.first_row, r.first_col};
}

// Keeps three states apart: true, false and not given. A style edit needs the third one, because
// "bold": false is a request to set the attribute while a missing member asks for nothing. A
// member of the wrong kind also counts as not given.
std::optional<bool> opt_bool(const Json& o, std::string_view k) {
    const Json* m = o.get(k);
    if (m && m->kind == Json::Kind::Bool) return m->b;
    return std::nullopt;
}
std::optional<std::string> opt_text(const Json& o, std::string_view k) {
    const Json* m = o.get(k);
    if (m && m->kind == Json::Kind::String) return m->text;
    return std::nullopt;
}

// Just the presence of the "style" object is enforced. Inside it, unknown or mistyped members are
// passed over without an error and their fields stay unset. An empty "font" object still yields a
// FontEdit, one with nothing set, which style_json prints differently from no font at all.
Result<StyleAttrEdit> style_arg(const Json& op) {
    KV_ASSIGN(s, member(op, "style", Json::Kind::Object));
    StyleAttrEdit e;
    if (const Json* f = s->get("font"); f && f->kind == Json::Kind::Object) {
        reader::FontEdit font;
        if (const Json* sz = f->get("size"); sz && sz->kind == Json::Kind::Number) font.size = sz->number;
        font.color = opt_text(*f, "color");
        font.name = opt_text(*f, "name");
        font.bold = opt_bool(*f, "bold");
        font.italic = opt_bool(*f, "italic");
        font.underline = opt_bool(*f, "underline");
        font.strike = opt_bool(*f, "strike");
        e.font = std::move(font);
    }
    e.fill = opt_text(*s, "fill");
    if (const Json* b = s->get("border"); b && b->kind == Json::Kind::Object) {
        reader::BorderEdit border;
        // A side given as an object becomes an edit even when it is empty; its style and color are
        // then both unset. A side that is absent or of another kind stays nullopt.
        auto side = [&](std::string_view k) -> std::optional<reader::BorderSideEdit> {
            const Json* m = b->get(k);
            if (!m || m->kind != Json::Kind::Object) return std::nullopt;
            return reader::BorderSideEdit{opt_text(*m, "style"), opt_text(*m, "color")};
        };
        border.left = side("left");
        border.right = side("right");
        border.top = side("top");
        border.bottom = side("bottom");
        border.diagonal = side("diagonal");
        e.border = std::move(border);
    }
    if (const Json* a = s->get("alignment"); a && a->kind == Json::Kind::Object) {
        reader::AlignmentEdit al;
        al.horizontal = opt_text(*a, "horizontal");
        al.vertical = opt_text(*a, "vertical");
        al.wrap_text = opt_bool(*a, "wrap_text");
        // A negative or fractional indent is ignored like a mistyped one. The sign test has to
        // come before the cast to an unsigned type.
        if (const Json* n = a->get("indent"); n && n->kind == Json::Kind::Number && n->integral && n->number >= 0)
            al.indent = static_cast<uint32_t>(n->number);
        e.alignment = std::move(al);
    }
    if (const Json* p = s->get("protection"); p && p->kind == Json::Kind::Object)
        e.protection = model::ProtectionEdit{opt_bool(*p, "locked"), opt_bool(*p, "hidden")};
    e.named_style = opt_text(*s, "named_style");
    return e;
}

// Worksheet.Visible values: -1 or true visible, 0 or false hidden, 2 very hidden.
Result<model::SheetState> visibility_arg(const Json& op) {
    // The match on numbers is exact, so 1 is refused although true is accepted. Everything that
    // finds no match, a missing value included, reaches the failure at the end.
    const Json* v = op.get("value");
    if (v && v->kind == Json::Kind::Bool) return v->b ? model::SheetState::Visible : model::SheetState::Hidden;
    if (v && v->kind == Json::Kind::Number && v->integral) {
        if (v->number == -1) return model::SheetState::Visible;
        if (v->number == 0) return model::SheetState::Hidden;
        if (v->number == 2) return model::SheetState::VeryHidden;
    }
    // Builds just the text for the message. It stays empty when there is no value or when value_of
    // cannot convert it, so the failure about visibility is reported rather than one about the
    // conversion.
    std::string shown;
    if (v) {
        auto val = value_of(*v);
        if (val) shown = val->to_string();
    }
    return fail("Worksheet.Visible requires xlSheetVisible, xlSheetHidden, or xlSheetVeryHidden; got " + shown);
}

// Two layers carry different answers: the Result fails for a malformed position, and the optional
// inside is empty when none was given. add_sheet passes the empty one on to the workbook, while
// move_sheet turns it into an error.
Result<std::optional<size_t>> position_arg(const Json& op) {
    const Json* p = op.get("position");
    if (!p || p->kind == Json::Kind::Null) return std::optional<size_t>();
    if (p->kind != Json::Kind::Number || !p->integral || p->number < 0) return fail("\"position\" must be a 0-based index");
    return std::optional<size_t>(static_cast<size_t>(p->number));
}

// The formula ops: formula cells, recalculation, spills; none when the op is not one of them.
std::optional<Status> apply_formula_op(vm::Vm& vm, const std::string& name, const Json& op, std::string& out) {
    // An empty optional tells apply to keep looking for a handler; a Status, good or failed, means
    // the op was recognised here and ends the search. Ops that print their own result return at
    // once, and the others fall to the shared null at the bottom.
    Workbook& wb = vm.wb;
    if (name == "set_formula") {
        KV_ASSIGN(cell, cell_arg(wb, op, "cell"));
        KV_ASSIGN(text, text_arg(op, "formula"));
        // The call takes no sheet, and a "sheet" member of the op is not read here; the address
        // alone goes in.
        KV_TRY(vm.set_cell_formula(cell.row, cell.col, std::move(text)));
    } else if (name == "read_formulas") {
        // Unlike sheet_arg this does not resolve the name to a key: the text is passed on as
        // written, and a "sheet" that is not a text means the active sheet.
        const Json* s = op.get("sheet");
        std::string sheet = s && s->kind == Json::Kind::String ? s->text : wb.active();
        KV_ASSIGN(rect, range_arg(wb, op, "range"));
        auto rows = vm.read_formula_rect(sheet, rect.first_row, rect.first_col, rect.last_row, rect.last_col);
        out += "[";
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i) out += ", ";
            out += "[";
            for (size_t j = 0; j < rows[i].size(); ++j) {
                if (j) out += ", ";
                json_opt_string(out, rows[i][j]);
            }
            out += "]";
        }
        out += "]";
        return Status{};
    } else if (name == "set_calc_mode") {
        // Without a "manual" member the flag is false, so the bare op turns manual calculation
        // off.
        KV_TRY(vm.set_calc_mode(bool_arg(op, "manual")));
    } else if (name == "recalc") {
        KV_TRY(vm.recalculate_all());
    } else if (name == "recalc_spills") {
        KV_TRY(vm.recalculate_all_with_spills());
    } else if (name == "spill_shape") {
        KV_ASSIGN(key, sheet_arg(wb, op));
        KV_ASSIGN(cell, cell_arg(wb, op, "cell"));
        const model::CellStore* cells = wb.get_sheet_cells(key);
        // A chain of lookups in which each step may find nothing: no such sheet, no cell there, no
        // formula in it, or a formula that does not parse. Each of these leaves shape empty and
        // prints null, not an error. A non-null c implies a non-null cells, which is why *cells
        // may be dereferenced further down.
        const types::CellContent* c = cells ? cells->find(cell.row, cell.col) : nullptr;
        std::optional<std::pair<uint64_t, uint64_t>> shape;
        if (c && c->has_formula())
            if (auto tree = formula::parser::parse(c->formula()))
                shape = model::formula_spill_shape(*tree, *cells, c->value, [&wb](std::string_view name) -> const formula::eval::CellSource* {
                    return wb.get_sheet_cells(name);
                });
        if (shape) {
            out += "[";
            append_uint(out, shape->first);
            out += ", ";
            append_uint(out, shape->second);
            out += "]";
        } else {
            out += "null";
        }
        return Status{};
    } else {
        // Reached before anything was appended to out, so the handler that apply tries next starts
        // with the same text.
        return std::nullopt;
    }
    out += "null";
    return Status{};
}

// Applies one op and appends its result.
Status apply(vm::Vm& vm, const Json& op, std::string& out) {
    // Handlers are tried in a fixed order: formula ops, the names listed here, then clipboard,
    // feature and structural ops. The first that recognises the name decides, so a name reused
    // further down the chain would not be reached. On success one JSON value has been appended to
    // out; after a failure out may hold part of one, and the caller has to discard it.
    Workbook& wb = vm.wb;
    KV_ASSIGN(name_m, member(op, "op", Json::Kind::String));
    const std::string& name = name_m->text;
    if (auto done = apply_formula_op(vm, name, op, out)) return *done;
    if (name == "set_cell") {
        KV_ASSIGN(key, sheet_arg(wb, op));
        KV_ASSIGN(cell, cell_arg(wb, op, "cell"));
        const Json* v = op.get("value");
        // A set_cell without "value" stores Empty, the same as an explicit null. Both arms are
        // spelled as Result<Variant> because the conditional needs one type.
        KV_ASSIGN(value, v ? value_of(*v) : Result<Variant>(Variant()));
        KV_TRY(wb.set_cell_value_on_sheet(key, cell.row, cell.col, std::move(value)));
    } else if (name == "set_range") {
        KV_ASSIGN(key, sheet_arg(wb, op));
        KV_ASSIGN(rect, range_arg(wb, op, "range"));
        const Json* v = op.get("value");
        KV_ASSIGN(value, v ? value_of(*v) : Result<Variant>(Variant()));
        // One value is applied to the whole rectangle; write_rect is the op that takes a value for
        // each cell.
        KV_TRY(wb.set_scalar_range_on_sheet(key, rect, value));
    } else if (name == "write_rect") {
        KV_ASSIGN(key, sheet_arg(wb, op));
        KV_ASSIGN(cell, cell_arg(wb, op, "cell"));
        KV_ASSIGN(rows, member(op, "rows", Json::Kind::Array));
        // The whole grid is converted before the workbook is touched, so a bad value in the last
        // row leaves the sheet as it was. Rows may differ in length and are handed over that way.
        std::vector<std::vector<Variant>> grid;
        for (const Json& r : rows->items) {
            if (r.kind != Json::Kind::Array) return fail("\"rows\" must be a list of lists");
            grid.emplace_back();
            for (const Json& e : r.items) {
                KV_ASSIGN(v, value_of(e));
                grid.back().push_back(std::move(v));
            }
        }
        KV_TRY(wb.write_rect(key, cell.row, cell.col, grid));
    } else if (name == "clear") {
        KV_ASSIGN(key, sheet_arg(wb, op));
        KV_ASSIGN(rect, range_arg(wb, op, "range"));
        KV_TRY(wb.clear_range_on_sheet(key, rect, bool_arg(op, "contents_only")));
    } else if (name == "read_rect") {
        KV_ASSIGN(key, sheet_arg(wb, op));
        KV_ASSIGN(rect, range_arg(wb, op, "range"));
        KV_ASSIGN(rows, wb.read_rect(key, rect.first_row, rect.first_col, rect.last_row, rect.last_col));
        print_grid(out, rows);
        return {};
    } else if (name == "read_range") {
        KV_ASSIGN(key, sheet_arg(wb, op));
        KV_ASSIGN(rect, range_arg(wb, op, "range"));
        // Yields a single Variant for the whole range, printed by print_value, whereas read_rect
        // prints a list of rows even for one cell.
        KV_ASSIGN(v, wb.read_range_ref_value(model::RangeRef::single(key, rect)));
        print_value(out, v);
        return {};
    } else if (name == "append_row") {
        KV_ASSIGN(key, sheet_arg(wb, op));
        KV_ASSIGN(vals, member(op, "values", Json::Kind::Array));
        // Refused before any value is converted, so an empty list never reaches the workbook.
        if (vals->items.empty()) return fail("append_row: values must not be empty");
        std::vector<Variant> values;
        for (const Json& e : vals->items) {
            KV_ASSIGN(v, value_of(e));
            values.push_back(std::move(v));
        }
        // The op's result is the row number the workbook reports, not null, so a script can tell
        // where the values went.
        KV_ASSIGN(row, wb.append_row_values(key, values));
        append_uint(out, row);
        return {};
    } else if (name == "undo" || name == "redo" || name == "commit" || name == "abort") {
        // Four ops share one shape: a failure becomes the op's error, while a false from the
        // workbook is an ordinary result and prints as false. commit is wrapped in Result<bool> to
        // give the conditional's arms one type.
        KV_ASSIGN(r, name == "undo" ? wb.undo_edit() : name == "redo" ? wb.redo_edit()
                     : name == "commit" ? Result<bool>(wb.commit_edit_transaction()) : wb.abort_edit_transaction());
        out += r ? "true" : "false";
        return {};
    } else if (name == "begin") {
        KV_TRY(wb.begin_edit_transaction());
    } else if (name == "add_sheet") {
        KV_ASSIGN(n, text_arg(op, "name"));
        KV_ASSIGN(pos, position_arg(op));
        KV_TRY(wb.add_sheet(n, pos));
    } else if (name == "copy_sheet") {
        KV_ASSIGN(from, text_arg(op, "from"));
        KV_ASSIGN(to, text_arg(op, "to"));
        KV_TRY(wb.copy_sheet(from, to));
    } else if (name == "move_sheet") {
        KV_ASSIGN(n, text_arg(op, "name"));
        KV_ASSIGN(pos, position_arg(op));
        // position_arg lets a missing or null position through, which suits add_sheet; a move
        // needs a target, so it is refused here before pos is dereferenced.
        if (!pos) return fail("\"position\" must be a 0-based index");
        KV_TRY(wb.move_sheet(n, *pos));
    } else if (name == "rename_sheet") {
        KV_ASSIGN(from, text_arg(op, "from"));
        KV_ASSIGN(to, text_arg(op, "to"));
        KV_TRY(wb.rename_sheet(from, to));
    } else if (name == "delete_sheet") {
        KV_ASSIGN(n, text_arg(op, "name"));
        KV_TRY(wb.delete_sheet(n));
    } else if (name == "activate") {
        KV_ASSIGN(n, text_arg(op, "name"));
        // Passes the name as written together with the key derived from it; the sheet is not
        // looked up through sheet_arg first.
        KV_TRY(wb.activate_sheet(n, Workbook::sheet_key(n)));
    } else if (name == "set_visible") {
        KV_ASSIGN(key, sheet_arg(wb, op));
        KV_ASSIGN(state, visibility_arg(op));
        KV_TRY(wb.set_sheet_visibility(key, state));
    } else if (name == "protect") {
        KV_ASSIGN(key, sheet_arg(wb, op));
        // Without "on": true the op removes the protection, since bool_arg reads a missing flag as
        // false.
        wb.set_protected(key, bool_arg(op, "on"));
    } else if (name == "set_style" || name == "set_number_format") {
        // Both ops take the same sheet and range and differ in what they apply, so the common
        // arguments are read once. Their own argument is read before the workbook call, and a bad
        // one changes nothing.
        KV_ASSIGN(key, sheet_arg(wb, op));
        KV_ASSIGN(rect, range_arg(wb, op, "range"));
        if (name == "set_style") {
            KV_ASSIGN(style, style_arg(op));
            KV_TRY(wb.set_style_on_sheet(key, rect, style));
        } else {
            KV_ASSIGN(code, text_arg(op, "format"));
            KV_TRY(wb.set_number_format_on_sheet(key, rect, code));
        }
    } else if (name == "set_row_style" || name == "set_column_style") {
        KV_ASSIGN(key, sheet_arg(wb, op));
        bool row = name == "set_row_style";
        // The member that holds the number is named after the op: "row" for set_row_style,
        // "column" for set_column_style. Giving the other one fails as a missing member.
        KV_ASSIGN(n, u32_arg(op, row ? "row" : "column"));
        KV_ASSIGN(style, style_arg(op));
        if (row) wb.set_row_style_on_sheet(key, n, style);
        else wb.set_column_style_on_sheet(key, n, style);
    } else if (name == "copy_style") {
        KV_ASSIGN(key, sheet_arg(wb, op));
        KV_ASSIGN(from, cell_arg(wb, op, "from"));
        KV_ASSIGN(rect, range_arg(wb, op, "range"));
        KV_TRY(wb.copy_style_on_sheet(key, from, rect));
    } else if (name == "set_row_hidden" || name == "set_column_hidden") {
        KV_ASSIGN(key, sheet_arg(wb, op));
        bool row = name == "set_row_hidden";
        KV_ASSIGN(n, u32_arg(op, row ? "row" : "column"));
        // A missing "hidden" counts as false and so shows the row or column again.
        if (row) wb.set_row_hidden_on_sheet(key, n, bool_arg(op, "hidden"));
        else wb.set_column_hidden_on_sheet(key, n, bool_arg(op, "hidden"));
    } else if (name == "set_named_range") {
        // Same treatment of "sheet" as in read_formulas: the text goes on unresolved, and anything
        // but a text selects the active sheet.
        const Json* s = op.get("sheet");
        std::string sheet = s && s->kind == Json::Kind::String ? s->text : wb.active();
        KV_ASSIGN(n, text_arg(op, "name"));
        KV_ASSIGN(address, text_arg(op, "address"));
        // The remaining handlers return an optional like apply_formula_op does. Each condition
        // both runs the handler and tests whether it took the op, so at most one of them acts on
        // it, and a failed Status inside still stops the chain.
        KV_TRY(wb.set_sheet_named_range(sheet, n, address));
    } else if (auto clip = apply_clipboard_op(vm, name, op, out)) {
        return *clip;
    } else if (auto feature = apply_feature_op(wb, name, op, out)) {
        return *feature;
    } else if (auto structural = apply_structural_op(wb, name, op, out)) {
        return *structural;
    } else {
        return fail("unknown op '" + name + "'");
    }
    // Reached by the ops that change something and have no value to report. Ops that printed a
    // result have returned already; falling through to here would put a second value into the same
    // list slot.
    out += "null";
    return {};
}

// ---- The workbook ----

void a1_key(std::string& out, model::CellCoord c) { json_key(out, types::cell_name(c.row, c.col)); }

template <class Map, class F>
void object_of(std::string& out, std::string_view name, const Map& m, F&& entry) {
    // Writes the separators between members but none before the object itself, so the caller
    // appends ", " first when something precedes it. entry has to write a key and one value for
    // each element. Anything iterable works, a map as well as a sorted vector of pairs.
    json_key(out, name);
    out += "{";
    bool first = true;
    for (const auto& e : m) {
        if (!first) out += ", ";
        first = false;
        entry(e);
    }
    out += "}";
}

template <class List, class F>
void list_of(std::string& out, std::string_view name, const List& l, F&& item) {
    // The list counterpart of object_of: item writes exactly one value, and an empty list prints
    // as [].
    json_key(out, name);
    out += "[";
    bool first = true;
    for (const auto& e : l) {
        if (!first) out += ", ";
        first = false;
        item(e);
    }
    out += "]";
}

void string_map(std::string& out, std::string_view name, const std::map<std::string, std::string>& m) {
    // std::map iterates in key order, so the same names print in the same order on every run.
    object_of(out, name, m, [&](const auto& e) {
        json_key(out, e.first);
        json::append_string(out, e.second);
    });
}

// JSON keys must be texts, so a row or column number is written as decimal digits first: row 12
// gets the key "12".
void row_key(std::string& out, uint32_t n) {
    std::string k;
    append_uint(k, n);
    json_key(out, k);
}

void opt_bool_json(std::string& out, std::string_view k, const std::optional<bool>& b) {
    json_key(out, k);
    // null means that the edit does not set the attribute, which is different from false.
    out += b ? (*b ? "true" : "false") : "null";
}

// Mirrors style_arg: the member names are the same and every unset part is printed as null.
// style_arg reads null as not given, so the printed object can serve as the "style" of another op.
// An edit with just a fill shows that fill and null for font, border, alignment, protection and
// named_style.
void style_json(std::string& out, const StyleAttrEdit& e) {
    out += "{";
    json_key(out, "font");
    if (e.font) {
        const auto& f = *e.font;
        out += "{";
        json_key(out, "size");
        if (f.size) json::append_number(out, *f.size);
        else out += "null";
        out += ", "; json_key(out, "color"); json_opt_string(out, f.color);
        out += ", "; json_key(out, "name"); json_opt_string(out, f.name);
        out += ", "; opt_bool_json(out, "bold", f.bold);
        out += ", "; opt_bool_json(out, "italic", f.italic);
        out += ", "; opt_bool_json(out, "underline", f.underline);
        out += ", "; opt_bool_json(out, "strike", f.strike);
        out += "}";
    } else {
        out += "null";
    }
    out += ", "; json_key(out, "fill"); json_opt_string(out, e.fill);
    out += ", "; json_key(out, "border");
    if (e.border) {
        out += "{";
        // The table points at the optionals inside e.border, so no side is copied. The loop below
        // counts to 5 and has to change with the number of entries.
        const std::pair<const char*, const std::optional<reader::BorderSideEdit>*> sides[] = {
            {"left", &e.border->left}, {"right", &e.border->right}, {"top", &e.border->top},
            {"bottom", &e.border->bottom}, {"diagonal", &e.border->diagonal}};
        for (size_t i = 0; i < 5; ++i) {
            if (i) out += ", ";
            json_key(out, sides[i].first);
            // second is a pointer to an optional: the first dereference asks whether the side is
            // edited, the second reaches the edit itself.
            if (*sides[i].second) {
                out += "{"; json_key(out, "style"); json_opt_string(out, (*sides[i].second)->style);
                out += ", "; json_key(out, "color"); json_opt_string(out, (*sides[i].second)->color);
                out += "}";
            } else {
                out += "null";
            }
        }
        out += "}";
    } else {
        out += "null";
    }
    out += ", "; json_key(out, "alignment");
    if (e.alignment) {
        out += "{"; json_key(out, "horizontal"); json_opt_string(out, e.alignment->horizontal);
        out += ", "; json_key(out, "vertical"); json_opt_string(out, e.alignment->vertical);
        out += ", "; opt_bool_json(out, "wrap_text", e.alignment->wrap_text);
        out += ", "; json_key(out, "indent");
        if (e.alignment->indent) append_uint(out, *e.alignment->indent);
        else out += "null";
        out += "}";
    } else {
        out += "null";
    }
    out += ", "; json_key(out, "protection");
    if (e.protection) {
        out += "{"; opt_bool_json(out, "locked", e.protection->locked);
        out += ", "; opt_bool_json(out, "hidden", e.protection->hidden);
        out += "}";
    } else {
        out += "null";
    }
    out += ", "; json_key(out, "named_style"); json_opt_string(out, e.named_style);
    out += "}";
}

const char* state_name(model::SheetState s) {
    switch (s) {
        case model::SheetState::Hidden: return "hidden";
        case model::SheetState::VeryHidden: return "veryHidden";
        // Visible has no case of its own and lands here, as would a state added later without one.
        default: return "visible";
    }
}

void cells_json(std::string& out, const model::CellStore& cells) {
    // Row-major, as kvtool read prints them.
    std::vector<std::pair<model::CellCoord, const types::CellContent*>> all;
    all.reserve(cells.size());
    // Collects pointers to the stored cells instead of copying them, which holds as long as the
    // store is not changed before the printing loop ends. The sort then makes the output
    // independent of the order in which for_each visits.
    cells.for_each([&](uint32_t r, uint32_t c, const types::CellContent& cell) { all.push_back({{r, c}, &cell}); });
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    json_key(out, "cells");
    out += "{";
    for (size_t i = 0; i < all.size(); ++i) {
        if (i) out += ", ";
        a1_key(out, all[i].first);
        out += "{";
        // Writes the value's members without the enclosing braces, so that "formula" can follow
        // inside the same object.
        json_value_members(out, all[i].second->value);
        out += ", \"formula\": ";
        if (all[i].second->has_formula()) json::append_string(out, all[i].second->formula());
        else out += "null";
        out += "}";
    }
    out += "}";
}

// The set gives no order to rely on, so the positions are copied out and sorted before printing,
// which keeps dumps of equal sets identical.
void positions_json(std::string& out, std::string_view name, const model::PositionSet& set) {
    std::vector<model::CellCoord> all;
    set.for_each([&](uint32_t r, uint32_t c, const model::Present&) { all.push_back({r, c}); });
    std::sort(all.begin(), all.end());
    list_of(out, name, all, [&](const model::CellCoord& c) { json::append_string(out, types::cell_name(c.row, c.col)); });
}

void rect_strings(std::string& out, std::string_view name, const std::vector<reader::CellRect>& rects) {
    list_of(out, name, rects, [&](const reader::CellRect& r) { json::append_string(out, reader::merge_rect_to_a1(r)); });
}

const char* table_edit_name(const reader::TableEditOp& e) {
    // The names stand in the order of the alternatives of e.op and are picked by its index: 0
    // gives set_display_name, 8 gives clear_filter_column. A new or moved alternative needs the
    // same change here, or the lookup names the wrong edit or runs past the array.
    static const char* names[] = {"set_display_name", "set_ref", "set_autofilter_ref", "set_style_name", "set_totals_row_shown",
                                  "add_column", "remove_column", "set_filter_column", "clear_filter_column"};
    return names[e.op.index()];
}

// Prints the identity of the sheet first, then its content and pending edits. Several blocks begin
// with a bare ", ", so the members must stay in a chain where something has always been written
// before. key is used both as a printed member and for the workbook queries.
void sheet_json(std::string& out, const Workbook& wb, const std::string& key, const model::Sheet& s, bool summary) {
    out += "{"; json_key(out, "key"); json::append_string(out, key);
    out += ", "; json_key(out, "name"); json::append_string(out, wb.sheet_display_name(key));
    out += ", "; json_key(out, "state"); json::append_string(out, state_name(s.state));
    out += ", \"protected\": "; out += s.is_protected ? "true" : "false";
    out += ", "; json_key(out, "origin");
    out += "{"; json_key(out, "sheet_id"); json_opt_string(out, s.origin.sheet_id);
    out += ", "; json_key(out, "relationship_id"); json_opt_string(out, s.origin.relationship_id);
    out += ", "; json_key(out, "part_path"); json_opt_string(out, s.origin.part_path);
    out += ", "; json_key(out, "display_name"); json_opt_string(out, s.origin.display_name);
    out += "}";
    // The summary ends the object early, after the origin. cell_count is its own member: it does
    // not appear in the full form, where the cells themselves are listed.
    if (summary) {
        out += ", \"cell_count\": ";
        append_uint(out, s.content.cells.size());
        out += "}";
        return;
    }
    out += ", ";
    cells_json(out, s.content.cells);
    const auto& c = s.content;
    out += ", "; json_key(out, "append_cursor");
    if (c.append_cursor) append_uint(out, *c.append_cursor);
    else out += "null";
    // The texts are copied into a vector so that they can be sorted by position; object_of then
    // treats the pairs like entries of a map.
    std::vector<std::pair<model::CellCoord, std::string>> formulas;
    c.formulas.for_each([&](uint32_t r, uint32_t col, const model::FormulaEntry& f) { formulas.push_back({{r, col}, f.text}); });
    std::sort(formulas.begin(), formulas.end());
    out += ", ";
    object_of(out, "formula_map", formulas, [&](const auto& e) {
        a1_key(out, e.first);
        json::append_string(out, e.second);
    });
    out += ", "; positions_json(out, "changed_cells", c.changed);
    // The same set is printed under two names, so the two members are equal in every dump.
    out += ", "; positions_json(out, "dirty_formula_cells", c.dirty);
    out += ", "; positions_json(out, "dirty_formulas", c.dirty);
    out += ", "; json_key(out, "plan");
    // The plan is held through a base pointer. The cast yields null both when there is no plan and
    // when the object is of another type, and either prints as null.
    if (auto plan = std::dynamic_pointer_cast<const model::SheetFormulaPlan>(c.plan)) {
        out += "[";
        for (size_t i = 0; i < plan->order.size(); ++i) {
            if (i) out += ", ";
            // order holds indices into formulas, and the cells are printed in that sequence, not
            // by position. With order 2, 0 the cell of formulas[2] comes first and that of
            // formulas[0] second, so the list shows the plan's own sequence.
            const model::PlanFormula& f = plan->formulas[plan->order[i]];
            json::append_string(out, types::cell_name(f.row, f.col));
        }
        out += "]";
    } else {
        out += "null";
    }
    // One map under two member names, each printed in full. An entry pairs the cell with a [rows,
    // columns] list.
    for (const char* spill_key : {"spill_map", "spills"}) {
        out += ", ";
        object_of(out, spill_key, c.spills, [&](const auto& e) {
            a1_key(out, e.first);
            out += "[";
            append_uint(out, e.second.rows);
            out += ", ";
            append_uint(out, e.second.cols);
            out += "]";
        });
    }
    out += ", "; rect_strings(out, "merged_ranges", s.merged);
    out += ", ";
    list_of(out, "hidden_rows", wb.hidden_rows_on_sheet(key), [&](uint32_t n) { append_uint(out, n); });
    out += ", ";
    list_of(out, "hidden_columns", wb.hidden_columns_on_sheet(key), [&](uint32_t n) { append_uint(out, n); });
    out += ", ";
    object_of(out, "source_style_indices", s.source_styles, [&](const auto& e) {
        a1_key(out, e.first);
        append_uint(out, e.second);
    });
    // The loop compares the address of the current map to choose the member name, so both maps
    // must keep the same element type. The first holds the formats, the second the edits to them.
    for (const auto* m : {&s.number_formats, &s.number_format_edits}) {
        out += ", ";
        object_of(out, m == &s.number_formats ? "number_formats" : "number_format_edits", *m, [&](const auto& e) {
            a1_key(out, e.first);
            json::append_string(out, e.second);
        });
    }
    out += ", ";
    object_of(out, "cell_style_edits", s.cell_style_edits, [&](const auto& e) {
        a1_key(out, e.first);
        style_json(out, e.second);
    });
    out += ", ";
    // The key is the cell that receives the style and the value the cell it is taken from: a copy
    // of A1 into C3 prints as "C3": "A1".
    object_of(out, "style_copies", s.style_copies, [&](const auto& e) {
        a1_key(out, e.first);
        json::append_string(out, types::cell_name(e.second.row, e.second.col));
    });
    for (const auto* m : {&s.row_style_edits, &s.column_style_edits}) {
        out += ", ";
        // Rows and columns share the layout, with the number as key. The address comparison picks
        // the name, as for the number formats above.
        object_of(out, m == &s.row_style_edits ? "row_style_edits" : "column_style_edits", *m, [&](const auto& e) {
            row_key(out, e.first);
            style_json(out, e.second);
        });
    }
    out += ", ";
    object_of(out, "row_heights", s.row_heights, [&](const auto& e) {
        row_key(out, e.first);
        json::append_number(out, e.second);
    });
    out += ", ";
    // Each width covers a span of columns and prints as [min, max, width]; a single column has min
    // equal to max.
    list_of(out, "column_widths", s.column_widths, [&](const reader::ColumnWidth& w) {
        out += "[";
        append_uint(out, w.min);
        out += ", ";
        append_uint(out, w.max);
        out += ", ";
        json::append_number(out, w.width);
        out += "]";
    });
    out += ", ";
    object_of(out, "row_styles", s.row_styles, [&](const auto& e) {
        row_key(out, e.first);
        append_uint(out, e.second);
    });
    out += ", ";
    // Same layout as the widths, with the style index as third element.
    list_of(out, "column_styles", s.column_styles, [&](const reader::ColumnStyle& w) {
        out += "[";
        append_uint(out, w.min);
        out += ", ";
        append_uint(out, w.max);
        out += ", ";
        append_uint(out, w.style);
        out += "]";
    });
    out += ", ";
    list_of(out, "tables", s.tables, [&](const reader::TableDef& t) {
        out += "{"; json_key(out, "name"); json::append_string(out, t.name);
        out += ", "; json_key(out, "display_name"); json::append_string(out, t.display_name);
        out += ", "; json_key(out, "ref"); json::append_string(out, reader::merge_rect_to_a1(t.ref));
        out += ", "; json_key(out, "part_path"); json::append_string(out, t.part_path);
        out += ", ";
        list_of(out, "columns", t.columns, [&](const reader::TableColumn& col) { json::append_string(out, col.name); });
        out += ", ";
        // Just the kind of each pending edit is shown, not its arguments, so two set_ref edits
        // with different ranges look the same.
        list_of(out, "pending_edits", t.pending_edits, [&](const reader::TableEditOp& e) { json::append_string(out, table_edit_name(e)); });
        out += "}";
    });
    out += ", ";
    list_of(out, "data_validations", s.data_validations, [&](const reader::DataValidationRule& d) {
        out += "{"; json_key(out, "type"); json::append_string(out, d.validation_type);
        out += ", "; rect_strings(out, "sqref", d.sqref);
        out += ", "; json_key(out, "formula1"); json_opt_string(out, d.formula1);
        // The member reports sqref_moved, that is whether the rule's ranges changed, not whether
        // the rule was edited in some other way.
        out += ", \"ranges_changed\": "; out += d.sqref_moved ? "true" : "false";
        out += "}";
    });
    out += ", \"validations_edited\": "; out += s.validations_edited ? "true" : "false";
    out += ", ";
    // Each area may consist of several rectangles, hence a list of lists: one inner list for each
    // area.
    list_of(out, "conditional_format_areas", s.conditional_format_areas, [&](const std::vector<reader::CellRect>& a) {
        out += "[";
        for (size_t i = 0; i < a.size(); ++i) {
            if (i) out += ", ";
            json::append_string(out, reader::merge_rect_to_a1(a[i]));
        }
        out += "]";
    });
    out += ", ";
    list_of(out, "comment_cells", s.comment_cells, [&](const model::CellCoord& p) { json::append_string(out, types::cell_name(p.row, p.col)); });
    out += ", "; json_key(out, "autofilter");
    if (s.autofilter) {
        out += "{"; json_key(out, "ref"); json::append_string(out, reader::merge_rect_to_a1(s.autofilter->ref));
        out += ", ";
        list_of(out, "columns", s.autofilter->columns, [&](const reader::FilterColumn& f) {
            out += "{\"col_id\": "; append_uint(out, f.col_offset);
            out += ", \"col_id_changed\": "; out += f.col_offset_moved ? "true" : "false";
            out += ", "; json_key(out, "type"); json::append_string(out, reader::filter_criteria_type(f.criteria));
            out += "}";
        });
        out += "}";
    } else {
        out += "null";
    }
    // Stands outside the filter object, so the flag is printed even when the sheet has no filter
    // and the member above is null.
    out += ", \"autofilter_edited\": "; out += s.autofilter_edited ? "true" : "false";
    out += "}";
}

}  // namespace

// Defined outside the anonymous namespaces so that other translation units can call it. The
// calculation mode comes in as an argument because run takes it from the Vm's modes and not from
// the workbook.
void append_workbook_json(std::string& out, const Workbook& wb, bool summary, bool manual_calculation) {
    out += "{"; json_key(out, "file_name"); json_opt_string(out, wb.workbook_file_name);
    out += ", \"date1904\": "; out += wb.date1904 ? "true" : "false";
    out += ", "; json_key(out, "active"); json::append_string(out, wb.active());
    out += ", ";
    list_of(out, "order", wb.order(), [&](const std::string& k) { json::append_string(out, k); });
    out += ", "; string_map(out, "workbook_names", wb.workbook_names);
    out += ", ";
    // Every sheet gets a member here, with an empty object when it has no names of its own.
    object_of(out, "sheet_scope_names", wb.sheets(), [&](const auto& e) {
        json_key(out, e.first);
        out += "{";
        bool first = true;
        for (const auto& [n, t] : e.second.scope_names) {
            if (!first) out += ", ";
            first = false;
            json_key(out, n);
            json::append_string(out, t);
        }
        out += "}";
    });
    out += ", "; json_key(out, "code_names"); out += "{";
    // Sheets without a code name are skipped before first is cleared, so a skipped sheet leaves no
    // stray comma. object_of cannot skip elements, which is why the loop is written out.
    bool first = true;
    for (const auto& [k, s] : wb.sheets()) {
        if (!s.code_name) continue;
        if (!first) out += ", ";
        first = false;
        json_key(out, k);
        json::append_string(out, *s.code_name);
    }
    out += "}, "; string_map(out, "rename_map", wb.sheet_rename_map);
    out += ", \"structural_edit_made\": "; out += wb.structural_edit_made ? "true" : "false";
    out += ", \"structural_edit_waiver\": "; out += wb.structural_edit_waiver ? "true" : "false";
    out += ", \"sheet_order_changed\": "; out += wb.sheet_order_changed ? "true" : "false";
    out += ", \"manual_calculation\": "; out += manual_calculation ? "true" : "false";
    out += ", \"changes_tracked\": "; out += wb.dirty_tracking_valid ? "true" : "false";
    out += ", \"full_recalc_pending\": "; out += wb.full_recalc_required ? "true" : "false";
    out += ", \"undo_depth\": "; append_uint(out, wb.undo_stack().size());
    out += ", \"redo_depth\": "; append_uint(out, wb.redo_stack().size());
    // Appends its members straight into the open object. The text before it ends with a number and
    // the text after it begins with a comma, so whatever it writes must start with ", " and end
    // without one.
    feature_workbook_json(out, wb);
    out += ", \"sheets\": [";
    first = true;
    // Follows the workbook's sheet order, not the order of the sheet map. A key without a sheet is
    // passed over, again before first is cleared.
    for (const std::string& k : wb.order()) {
        const model::Sheet* s = wb.sheet(k);
        if (!s) continue;
        if (!first) out += ", ";
        first = false;
        sheet_json(out, wb, k, *s, summary);
    }
    out += "]}";
}

namespace {

int run(const Args& args) {
    if (args.empty()) return print_error("usage: kvtool model-dump FILE [--ops OPS.json] [--summary] [--time]");
    const std::string& path = args[0];
    std::optional<std::string> ops_path;
    bool summary = false, timed = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--summary") summary = true;
        else if (args[i] == "--time") timed = true;
        else if (args[i] == "--ops" && i + 1 < args.size()) ops_path = args[++i];
        else return print_error("unknown option " + args[i]);
    }
    // Starts as an empty list, so without --ops the loop does nothing and the document still has
    // "results": [].
    Json ops;
    ops.kind = Json::Kind::Array;
    if (ops_path) {
        std::string text, error;
        // The ops are read and parsed before the workbook is loaded, so a bad ops file is reported
        // without that work and without a document on the output.
        if (!read_file(*ops_path, text, error)) return print_error(error);
        auto parsed = parse_json(text);
        if (!parsed) return print_error("ops: " + parsed.error().text());
        if (parsed->kind != Json::Kind::Array) return print_error("ops: expected a JSON list");
        ops = std::move(*parsed);
    }

    // owner has to live until the end of run: vm and wb are references into the object it holds.
    const auto owner = vm::Vm::create();
    vm::Vm& vm = *owner;
    Workbook& wb = vm.wb;
    std::string out;
    if (path != "-") {
        auto loaded = wb.load_workbook_file(path);
        Status st = loaded ? Status() : Status(std::unexpected(loaded.error()));
        // A workbook that does not load is an answer and not a usage error: it prints a document
        // with "ok": false and still returns 0. Callers must look at "ok", not at the exit status.
        if (!st) {
            out = "{\"ok\": false, ";
            json_key(out, "error");
            json::append_string(out, st.error());
            out += "}";
            emit_line(out);
            return 0;
        }
    }
    auto start = std::chrono::steady_clock::now();
    std::vector<int64_t> op_us;
    std::string results = "[";
    for (size_t i = 0; i < ops.items.size(); ++i) {
        if (i) results += ", ";
        const Json& op = ops.items[i];
        std::string one;
        // Cleared before each op, so that the "kind" reported below belongs to this op and is not
        // left over from an earlier one.
        vm.err.resolution_failure.reset();
        const auto op_start = std::chrono::steady_clock::now();
        // An element that is no object becomes a failed entry like any other, which keeps results
        // and op_us in step with the ops list.
        Status st = op.kind == Json::Kind::Object ? apply(vm, op, one) : Status(fail("an op must be a JSON object"));
        op_us.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - op_start).count());
        if (!st) {
            // The op may have appended part of its result before it failed, and leaving that in
            // place would make the list invalid JSON.
            one.clear();
            json_error_object(one, st.error());
            // A failed op also names the resolution-failure kind it recorded.
            if (vm.err.resolution_failure) {
                // Removes the closing brace of the error object, adds "kind" as a further member
                // and closes it again.
                one.pop_back();
                one += ", \"kind\": ";
                json::append_string(one, vm::resolution_failure_code(*vm.err.resolution_failure));
                one += "}";
            }
        }
        results += one;
    }
    results += "]";
    // The total also covers joining the results between ops, and each time is cut to whole
    // microseconds, so the entries of op_us may add up to less than "us".
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();

    out = "{\"ok\": true, \"results\": ";
    out += results;
    if (timed) {
        out += ", \"us\": ";
        append_int(out, us);
        out += ", \"op_us\": [";
        for (size_t i = 0; i < op_us.size(); ++i) {
            if (i) out += ", ";
            append_int(out, op_us[i]);
        }
        out += "]";
    }
    out += ", \"workbook\": ";
    append_workbook_json(out, wb, summary, vm.modes.manual_calculation);
    out += "}";
    emit_line(out);
    return 0;
}

}  // namespace

// Gives other files access to apply, which the anonymous namespace hides. The same contract holds:
// after a failed Status the caller has to drop what was appended to out.
Status apply_model_op(vm::Vm& vm, const Json& op, std::string& out) { return apply(vm, op, out); }

KVTOOL_COMMAND("model-dump", "model-dump FILE [--ops OPS.json] [--summary] [--time]", run);

}  // namespace korvane::kvtool
