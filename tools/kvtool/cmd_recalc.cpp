// kvtool recalc FILE [FILE...]
// Reads each workbook (shared formulas expanded), runs the full cross-sheet recalculation with
// the workbook's defined names (sheet keys are the sheet names folded to lower case, as the
// workbook model keys them) and prints, one JSON line per file, the sheets' cells in the
// layout of `kvtool read`:
//   {"recalculated": bool, "sheets": [{"name": ..., "cells": {"A1": {"type", "value", "formula"}}}]}
// or {"error": text}. "recalculated" false means that no formula refers to another sheet or a
// defined name: the values are printed as read. A formula cell whose evaluation failed holds
// the error value of its failure and has a "failure" member with the failure's text.
// Structured references to the workbook's tables (Table1[Qty], [@Qty]) read the tables as the
// workbook model does.
#include <algorithm>
#include <charconv>
#include <map>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "formula/workbook/workbook.hpp"
#include "model/workbook_read.hpp"
#include "json_out.hpp"
#include "kvtool.hpp"
#include "model/recalc.hpp"
#include "reader/reader.hpp"
#include "types/a1.hpp"
#include "types/excel_error.hpp"

namespace korvane::kvtool {
namespace {

using formula::eval::CellBlock;
using formula::eval::CellVisitor;
using types::Variant;

// One sheet's cells as read, kept as one row-major list (values and formula texts merged) with
// the start of every row, so that a cell is found in its row's few entries and a block is read
// row by row without a hash map. The texts stay in the read result, which outlives the store.
// Recalculation only replaces the values of formula cells, which keeps the list as it is.
class ReadSheetStore final : public formula::workbook::SheetStore, public formula::eval::CellSource {
public:
    explicit ReadSheetStore(reader::WorkbookSheet& sheet) : sheet_(&sheet) {
        auto& values = sheet.cells;
        auto& formulas = sheet.formulas;
        // The readers hand both maps over normalized; normalizing again costs nothing then.
        values.normalize();
        formulas.normalize();
        cells_.reserve(values.size() + formulas.size());
        auto v = values.begin();
        auto f = formulas.begin();
        // Both lists are row-major with each cell once; a formula without a value reads Empty.
        while (v != values.end() || f != formulas.end()) {
            if (f == formulas.end() || (v != values.end() && v->key < f->key)) {
                cells_.push_back({v->coord(), std::move(v->value), nullptr});
                ++v;
            } else if (v == values.end() || f->key < v->key) {
                cells_.push_back({f->coord(), Variant(), &f->value});
                ++f;
            } else {
                cells_.push_back({v->coord(), std::move(v->value), &f->value});
                ++v;
                ++f;
            }
        }
        const uint32_t last = cells_.empty() ? 0 : cells_.back().at.row;
        row_begin_.assign(size_t(last) + 2, 0);
        size_t i = 0;
        for (uint32_t r = 0; r <= last + 1; ++r) {
            while (i < cells_.size() && cells_[i].at.row < r) ++i;
            row_begin_[r] = static_cast<uint32_t>(i);
        }
    }

    // ---- SheetStore
    const formula::eval::CellSource& source() const override { return *this; }
    // A formula the file stores without array flags is a legacy formula, as the model loads it.
    void for_each_formula(
        formula::eval::FunctionRef<void(uint32_t, uint32_t, const std::string&, types::FormulaKind)> f) const override {
        for (const Cell& c : cells_)
            if (c.formula)
                f(c.at.row, c.at.col, *c.formula,
                  sheet_->array_formulas.contains(c.at) || sheet_->plain_formula_metadata.contains(c.at)
                      ? types::FormulaKind::Dynamic
                      : types::FormulaKind::Legacy);
    }
    void store_value(uint32_t row, uint32_t col, Variant value) override {
        if (Cell* c = find(row, col)) c->value = std::move(value);
    }

    // ---- CellSource
    const Variant* value_at(uint32_t row, uint32_t col) const override {
        const Cell* c = find(row, col);
        return c ? &c->value : nullptr;
    }
    const std::string* formula_at(uint32_t row, uint32_t col) const override {
        const Cell* c = find(row, col);
        return c ? c->formula : nullptr;
    }
    size_t stored_count() const override { return cells_.size(); }
    bool visit_block(const CellBlock& block, CellVisitor visit) const override {
        const uint32_t bottom = std::min<uint64_t>(block.bottom, last_row());
        // bottom is below UINT32_MAX: the row index never reaches it.
        for (uint32_t r = block.top; r <= bottom; ++r) {
            auto [b, e] = row_span(r);
            for (const Cell* c = first_at_or_after(b, e, block.left); c != e && c->at.col <= block.right; ++c)
                if (!visit(r, c->at.col, c->value)) return false;
        }
        return true;
    }
    uint32_t last_stored_row(uint32_t top, uint32_t bottom) const override {
        // The last cell whose row is at most `bottom`.
        auto it = std::upper_bound(cells_.begin(), cells_.end(), bottom,
                                   [](uint32_t r, const Cell& c) { return r < c.at.row; });
        if (it == cells_.begin()) return 0;
        const uint32_t row = std::prev(it)->at.row;
        return row >= top ? row : 0;
    }

    // About the bytes the cells take printed (names, members, texts), to size the output once.
    size_t printed_size_hint() const noexcept {
        size_t n = 0;
        for (const Cell& c : cells_) {
            n += 64;
            if (c.formula) n += c.formula->size() + c.formula->size() / 8;
            if (c.value.tag() == types::Tag::Str) n += c.value.as_str().size() + c.value.as_str().size() / 8;
        }
        return n;
    }

    // The cells in row-major order: f(coordinate, value, formula text or nullptr).
    template <class F>
    void for_each_cell(F&& f) const {
        for (const Cell& c : cells_) f(c.at, c.value, c.formula);
    }

private:
    struct Cell {
        types::CellCoord at;
        Variant value;
        const std::string* formula;
    };

    uint32_t last_row() const noexcept { return static_cast<uint32_t>(row_begin_.size() - 2); }
    std::pair<const Cell*, const Cell*> row_span(uint32_t row) const noexcept {
        if (size_t(row) + 1 >= row_begin_.size()) return {nullptr, nullptr};
        const Cell* base = cells_.data();
        return {base + row_begin_[row], base + row_begin_[size_t(row) + 1]};
    }
    // Rows are short in most sheets: a few entries are scanned, long rows are halved.
    static const Cell* first_at_or_after(const Cell* b, const Cell* e, uint32_t col) noexcept {
        if (e - b > 16)
            return std::lower_bound(b, e, col, [](const Cell& c, uint32_t k) { return c.at.col < k; });
        while (b != e && b->at.col < col) ++b;
        return b;
    }
    const Cell* find(uint32_t row, uint32_t col) const noexcept {
        auto [b, e] = row_span(row);
        const Cell* c = first_at_or_after(b, e, col);
        return c != e && c->at.col == col ? c : nullptr;
    }
    Cell* find(uint32_t row, uint32_t col) noexcept {
        return const_cast<Cell*>(std::as_const(*this).find(row, col));
    }

    std::vector<Cell> cells_;
    const reader::WorkbookSheet* sheet_;  // the sheet as read: its array formulas
    std::vector<uint32_t> row_begin_;  // row r's cells are [row_begin_[r], row_begin_[r + 1])
};

// A cell name as a JSON string ("B3"): letters and digits need no escaping.
void append_cell_name(std::string& out, types::CellCoord at) {
    out += '"';
    types::append_col_letters(out, at.col);
    char digits[16];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, at.row);
    out.append(digits, end);
    out += '"';
}

Result<std::string> recalc_file(const std::string& path) {
    std::vector<reader::WorkbookSheet*> read;
    std::vector<reader::XlsxDefinedName> defined;
    std::optional<reader::WorkbookReadResult> package;
    std::vector<reader::WorkbookSheet> loaded;
    reader::ReadOptions options;
    if (reader::input_format(path) == reader::InputFormat::Package) {
        auto r = model::read_workbook_buffer(path, options);
        if (!r) return fail(r.error());
        package = std::move(*r);
        for (auto& s : package->sheets) read.push_back(&s.sheet);
        defined = std::move(package->defined_names);
    } else {
        auto r = model::read_workbook(path, options);
        if (!r) return fail(r.error());
        loaded = std::move(*r);
        for (auto& s : loaded) read.push_back(&s);
    }
    std::vector<std::unique_ptr<ReadSheetStore>> stores;
    stores.reserve(read.size());
    for (reader::WorkbookSheet* s : read) stores.push_back(std::make_unique<ReadSheetStore>(*s));

    formula::workbook::WorkbookCells sheets;
    for (size_t i = 0; i < read.size(); ++i)
        sheets.push_back({formula::workbook::fold_sheet_key(read[i]->name), nullptr, stores[i].get()});
    formula::workbook::NameTable global;
    formula::workbook::LocalNameTables local;
    // A sheet-scoped name's id counts the chart, dialog and macro sheets among the tabs.
    std::span<const reader::OtherSheetDecl> others;
    if (package) others = package->other_sheets;
    for (const auto& d : defined) {
        const std::string name = unicode::ascii_lower(d.name);
        if (!d.local_sheet_id) {
            global.emplace(name, d.formula);
        } else if (const auto index = reader::worksheet_index_of_local_sheet(*d.local_sheet_id, others, read.size())) {
            local[sheets[*index].key].emplace(name, d.formula);
        }
    }
    // The tables' parts and the sheets' own names written with their sheet's prefix
    // (=Data!Units): the structured references and the engine names they are rewritten to.
    model::StructuredRanges tables;
    for (const auto& [key, names] : local)
        for (const auto& [name, definition] : names) model::add_sheet_qualified_name(tables, key, name, definition);
    for (size_t i = 0; i < read.size(); ++i) model::add_table_ranges(tables, sheets[i].key, read[i]->tables);
    for (const auto& [name, range] : tables.table_range_names) global[name] = range;
    std::vector<formula::workbook::FailedCell> failed;
    auto done = formula::workbook::recalculate(sheets, global, local, tables.structured_refs, nullptr, true, nullptr,
                                               &failed);
    if (!done) return fail(done.error());
    // The failures behind error values, by sheet index and cell.
    std::map<std::pair<size_t, types::CellCoord>, const Failure*> failure_of;
    for (const auto& f : failed)
        for (size_t i = 0; i < sheets.size(); ++i)
            if (sheets[i].key == f.sheet) {
                failure_of[{i, types::CellCoord{f.row, f.col}}] = &f.failure;
                break;
            }

    std::string out;
    size_t hint = 64;
    for (size_t i = 0; i < read.size(); ++i) hint += read[i]->name.size() + 32 + stores[i]->printed_size_hint();
    out.reserve(hint);
    out += "{\"recalculated\": ";
    out += *done ? "true" : "false";
    out += ", \"sheets\": [";
    for (size_t i = 0; i < read.size(); ++i) {
        if (i) out += ", ";
        out += "{\"name\": ";
        json::append_string(out, read[i]->name);
        out += ", \"cells\": {";
        bool first = true;
        stores[i]->for_each_cell([&](types::CellCoord at, const Variant& value, const std::string* formula) {
            if (!first) out += ", ";
            first = false;
            append_cell_name(out, at);
            out += ": {";
            json_value_members(out, value);
            out += ", \"formula\": ";
            if (formula) json::append_string(out, *formula);
            else out += "null";
            if (auto f = failure_of.find({i, at}); f != failure_of.end()) {
                out += ", \"failure\": ";
                json::append_string(out, *f->second);
            }
            out += "}";
        });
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
