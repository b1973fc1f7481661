// kvtool model-recalc FILE
// Loads FILE into a new interpreter as model-dump does, recalculates it once with spills (in a
// new interpreter the first pass is full: every formula of every sheet is evaluated, then
// every sheet's arrays spill) and prints
//   {"sheets": [{"name": NAME, "cells": {"A1": {"type", "value", "formula"}, ...}}, ...]}
// with the sheets in tab order and the cells row-major, or {"error": TEXT} with status 1. A
// formula cell whose evaluation failed (it holds the error value of its failure) has a
// "failure" member with the failure's text.
#include <algorithm>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "json_out.hpp"
#include "kvtool.hpp"
#include "types/a1.hpp"
#include "vm/vm.hpp"

namespace korvane::kvtool {
namespace {

void cells_json(std::string& out, const std::string& key, const model::CellStore& cells,
                const model::FormulaFailures& failures) {
    std::vector<std::pair<types::CellCoord, const types::CellContent*>> all;
    all.reserve(cells.size());
    cells.for_each([&](uint32_t r, uint32_t c, const types::CellContent& cell) { all.push_back({{r, c}, &cell}); });
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out += "{";
    for (size_t i = 0; i < all.size(); ++i) {
        if (i) out += ", ";
        json_key(out, types::cell_name(all[i].first.row, all[i].first.col));
        out += "{";
        json_value_members(out, all[i].second->value);
        out += ", \"formula\": ";
        if (all[i].second->has_formula()) json::append_string(out, all[i].second->formula());
        else out += "null";
        if (all[i].second->has_formula() && all[i].second->value.is_error())
            if (auto f = failures.find({key, all[i].first}); f != failures.end()) {
                out += ", \"failure\": ";
                json::append_string(out, f->second);
            }
        out += "}";
    }
    out += "}";
}

int run(const Args& args) {
    if (args.size() != 1) return print_error("usage: kvtool model-recalc FILE");
    const auto owner = vm::Vm::create();
    vm::Vm& vm = *owner;
    auto loaded = vm.wb.load_workbook_file(args[0]);
    Status st = loaded ? Status() : Status(std::unexpected(loaded.error()));
    model::FormulaFailures failures;
    if (st) st = vm.recalculate_all_with_spills(&failures);
    if (!st) return print_error(st.error());
    std::string out = "{\"sheets\": [";
    bool first = true;
    for (const std::string& key : vm.wb.order()) {
        const model::Sheet* s = vm.wb.sheet(key);
        if (!s) continue;
        if (!first) out += ", ";
        first = false;
        out += "{";
        json_key(out, "name");
        json::append_string(out, vm.wb.sheet_display_name(key));
        out += ", ";
        json_key(out, "cells");
        cells_json(out, key, s->content.cells, failures);
        out += "}";
    }
    out += "]}";
    emit_line(out);
    return 0;
}

}  // namespace

KVTOOL_COMMAND("model-recalc", "model-recalc FILE", run);

}  // namespace korvane::kvtool
