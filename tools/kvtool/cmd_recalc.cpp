// kvtool recalc FILE [FILE...]
// Reads each workbook (shared formulas expanded), runs the full cross-sheet recalculation with
// the workbook's defined names (sheet keys are the sheet names folded to lower case, as the
// workbook model keys them) and prints, one JSON line per file, the sheets' cells in the
// layout of `kvtool read`:
//   {"recalculated": bool, "sheets": [{"name": ..., "cells": {"A1": {"type", "value", "formula"}}}]}
// or {"error": text}. "recalculated" false means that no formula refers to another sheet or a
// defined name: the values are printed as read. Structured references need the tables'
// replacement map, which the workbook model builds; here none is given.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "formula/workbook/workbook.hpp"
#include "formula/workbook_read.hpp"
#include "json_out.hpp"
#include "kvtool.hpp"
#include "reader/read_workbook.hpp"
#include "types/a1.hpp"
#include "types/excel_error.hpp"

namespace korvane::kvtool {
namespace {

using formula::eval::CellMap;
using types::CellContent;
using types::Variant;

Result<std::string> recalc_file(const std::string& path) {
    std::vector<std::string> names;
    std::vector<CellMap> maps;
    std::vector<reader::XlsxDefinedName> defined;
    auto load = [&](const reader::WorkbookSheet& s) {
        names.push_back(s.name);
        CellMap map;
        for (const auto& e : s.cells) map[e.coord()] = CellContent(e.value);
        for (const auto& e : s.formulas) map[e.coord()].set_formula(e.value);
        maps.push_back(std::move(map));
    };
    reader::ReadOptions options;
    if (reader::input_format(path) == reader::InputFormat::Package) {
        auto r = formula::read_workbook_buffer(path, options);
        if (!r) return fail(r.error());
        for (const auto& s : r->sheets) load(s.sheet);
        defined = std::move(r->defined_names);
    } else {
        auto r = formula::read_workbook(path, options);
        if (!r) return fail(r.error());
        for (const auto& s : *r) load(s);
    }

    formula::workbook::WorkbookCells sheets;
    for (size_t i = 0; i < names.size(); ++i) sheets.push_back({formula::workbook::fold_sheet_key(names[i]), &maps[i]});
    formula::workbook::NameTable global;
    formula::workbook::LocalNameTables local;
    for (const auto& d : defined) {
        const std::string name = unicode::ascii_lower(d.name);
        if (!d.local_sheet_id) {
            global.emplace(name, d.formula);
        } else if (*d.local_sheet_id < names.size()) {
            local[sheets[*d.local_sheet_id].key].emplace(name, d.formula);
        }
    }
    auto done = formula::workbook::recalculate(sheets, global, local, {}, nullptr, true);
    if (!done) return fail(done.error());

    std::string out = "{\"recalculated\": ";
    out += *done ? "true" : "false";
    out += ", \"sheets\": [";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += "{\"name\": ";
        json::append_string(out, names[i]);
        out += ", \"cells\": {";
        std::vector<types::CellCoord> coords;
        coords.reserve(maps[i].size());
        for (const auto& [c, content] : maps[i]) coords.push_back(c);
        std::sort(coords.begin(), coords.end());
        for (size_t k = 0; k < coords.size(); ++k) {
            const CellContent& content = maps[i].at(coords[k]);
            if (k) out += ", ";
            json::append_string(out, types::cell_name(coords[k].row, coords[k].col));
            out += ": {";
            json_value_members(out, content.value);
            out += ", \"formula\": ";
            if (content.has_formula()) json::append_string(out, content.formula());
            else out += "null";
            out += "}";
        }
        out += "}}";
    }
    out += "]}";
    return out;
}

int run(const Args& args) {
    if (args.empty()) return print_error("usage: kvtool recalc FILE [FILE...]");
    for (const std::string& path : args) {
        auto result = recalc_file(path);
        std::string out;
        if (result) {
            out = std::move(*result);
        } else {
            json_error_object(out, result.error());
        }
        out += "\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace

KVTOOL_COMMAND("recalc", "recalc FILE [FILE...]: full cross-sheet recalculation, cells printed as by read", run);

}  // namespace korvane::kvtool
