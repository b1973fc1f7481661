// kvtool recalc-graph --batch
// One workbook per input line, as JSON:
//   {"sheets": [[NAME, {A1: VALUE, ...}], ...], "changes": [[NAME, A1, VALUE], ...]}
// VALUE is a number (integral: Integer), a boolean, or a string; a string starting with "="
// is a formula. Sheets are listed in tab order and keyed by their folded names.
// For each workbook one JSON line: the cycle check, a full recalculation (its answer, failure,
// evaluation order and values), then the changes applied to the recalculated cells and both an
// incremental recalculation seeded with the changed cells and a full one, with their values:
//   {"cycle", "recalculated", "error", "order", "values", "incremental_order", "incremental",
//    "incremental_error", "full_after", "full_after_error"}
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/workbook/workbook.hpp"
#include "json_in.hpp"
#include "json_out.hpp"
#include "kvtool.hpp"
#include "types/a1.hpp"

namespace korvane::kvtool {
namespace {

using formula::eval::CellMap;
using types::CellContent;
using types::Variant;

CellContent cell_of(const Json& v) {
    switch (v.kind) {
        case Json::Kind::Bool: return CellContent(Variant::boolean(v.b));
        case Json::Kind::Number:
            return CellContent(v.integral ? Variant::integer(static_cast<int64_t>(v.number)) : Variant::float_(v.number));
        case Json::Kind::String:
            if (!v.text.empty() && v.text[0] == '=') return CellContent(Variant(), v.text);
            return CellContent(Variant::str(v.text));
        default: return CellContent();
    }
}

struct Workbook {
    std::vector<std::string> names;
    std::vector<CellMap> maps;
    formula::workbook::WorkbookCells view() {
        formula::workbook::WorkbookCells out;
        for (size_t i = 0; i < names.size(); ++i) out.push_back({formula::workbook::fold_sheet_key(names[i]), &maps[i]});
        return out;
    }
};

void append_order(std::string& out, const std::vector<formula::workbook::EvaluatedCell>& order) {
    out += "[";
    for (size_t i = 0; i < order.size(); ++i) {
        if (i) out += ", ";
        json::append_string(out, order[i].sheet + "!" + types::cell_name(order[i].row, order[i].col));
    }
    out += "]";
}

void append_values(std::string& out, Workbook& wb) {
    // Formula cells only, sorted, so both sides of a comparison list the same keys.
    std::map<std::string, std::string> values;
    for (size_t i = 0; i < wb.names.size(); ++i) {
        const std::string sheet = formula::workbook::fold_sheet_key(wb.names[i]);
        for (const auto& [coord, content] : wb.maps[i]) {
            if (!content.has_formula()) continue;
            values[sheet + "!" + types::cell_name(coord.row, coord.col)] =
                std::string(types::tag_name(content.value.tag())) + ":" + formula::eval::to_str(content.value);
        }
    }
    out += "{";
    bool first = true;
    for (const auto& [k, v] : values) {
        if (!first) out += ", ";
        first = false;
        json::append_string(out, k);
        out += ": ";
        json::append_string(out, v);
    }
    out += "}";
}

void append_error(std::string& out, const Result<bool>& r) {
    if (r) out += "null";
    else json::append_string(out, r.error());
}

std::string run_one(const Json& doc) {
    Workbook wb;
    const Json* sheets = doc.get("sheets");
    if (!sheets || sheets->kind != Json::Kind::Array) return "{\"error\": \"missing sheets\"}";
    for (const Json& s : sheets->items) {
        if (s.items.size() != 2 || s.items[0].kind != Json::Kind::String) return "{\"error\": \"bad sheet entry\"}";
        wb.names.push_back(s.items[0].text);
        CellMap map;
        for (const auto& [addr, v] : s.items[1].members) {
            auto c = types::parse_cell_addr(addr);
            if (!c) return "{\"error\": \"bad cell address\"}";
            map[*c] = cell_of(v);
        }
        wb.maps.push_back(std::move(map));
    }
    const formula::workbook::NameTable no_names;
    const formula::workbook::LocalNameTables no_local;
    const formula::workbook::StructuredRefMap no_refs;

    std::string out = "{\"cycle\": ";
    out += formula::workbook::has_formula_cycle(wb.view()) ? "true" : "false";
    std::vector<formula::workbook::EvaluatedCell> order;
    auto full = formula::workbook::recalculate(wb.view(), no_names, no_local, no_refs, nullptr, true, &order);
    out += ", \"recalculated\": ";
    out += full && *full ? "true" : "false";
    out += ", \"error\": ";
    append_error(out, full);
    out += ", \"order\": ";
    append_order(out, order);
    out += ", \"values\": ";
    append_values(out, wb);

    // The changes, applied to the recalculated workbook.
    formula::workbook::DirtyCells dirty;
    if (const Json* changes = doc.get("changes")) {
        for (const Json& ch : changes->items) {
            if (ch.items.size() != 3) return "{\"error\": \"bad change entry\"}";
            auto c = types::parse_cell_addr(ch.items[1].text);
            if (!c) return "{\"error\": \"bad cell address\"}";
            for (size_t i = 0; i < wb.names.size(); ++i) {
                if (wb.names[i] != ch.items[0].text) continue;
                wb.maps[i][*c] = cell_of(ch.items[2]);
                dirty[wb.names[i]].insert(*c);
            }
        }
    }
    Workbook full_wb = wb;
    std::vector<formula::workbook::EvaluatedCell> inc_order;
    auto inc = formula::workbook::recalculate(wb.view(), no_names, no_local, no_refs, &dirty, false, &inc_order);
    out += ", \"incremental_order\": ";
    append_order(out, inc_order);
    out += ", \"incremental_error\": ";
    append_error(out, inc);
    out += ", \"incremental\": ";
    append_values(out, wb);
    auto again = formula::workbook::recalculate(full_wb.view(), no_names, no_local, no_refs, nullptr, true);
    out += ", \"full_after_error\": ";
    append_error(out, again);
    out += ", \"full_after\": ";
    append_values(out, full_wb);
    out += "}";
    return out;
}

int run(const Args& args) {
    if (args.size() != 1 || args[0] != "--batch") return print_error("usage: kvtool recalc-graph --batch");
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        auto doc = parse_json(line);
        std::string out;
        if (!doc) {
            json_error_object(out, doc.error());
        } else {
            out = run_one(*doc);
        }
        out += "\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace

KVTOOL_COMMAND("recalc-graph", "recalc-graph --batch (JSON workbooks on standard input, one per line)", run);

}  // namespace korvane::kvtool
