// Reports of how a workbook's formulas depend on each other: the edges, the cells that look
// like inputs and outputs, and the problems found on the way. They parse formulas and walk
// their trees; nothing is evaluated.
#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "formula/parser.hpp"
#include "formula/workbook/graph.hpp"
#include "formula/workbook/sheet_runs.hpp"
#include "formula/workbook/workbook.hpp"

namespace korvane::formula::workbook {

namespace {

// Both pointers refer into the workbook passed to formula_cells, so a FormulaCell is usable only
// while that workbook is alive and its cell contents stay put.
struct FormulaCell {
    const SheetCells* sheet;
    uint32_t row, col;
    const std::string* text;
};

// Every formula cell, sheets in key order and cells in row-major order, so that ties of the
// stable sorts below come out the same on every run.
std::vector<FormulaCell> formula_cells(const WorkbookCells& sheets) {
    std::vector<const SheetCells*> ordered;
    for (const SheetCells& s : sheets) ordered.push_back(&s);
    // Sheets are ordered by their keys as spelled, not folded; sheets with equal keys keep their
    // workbook order.
    std::stable_sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->key < b->key; });
    std::vector<FormulaCell> out;
    for (const SheetCells* s : ordered) {
        const size_t first = out.size();
        for (const auto& [coord, content] : *s->cells)
            if (content.has_formula()) out.push_back({s, coord.row, coord.col, &content.formula()});
        // Sorting starts at this sheet's first entry, so cells become row-major within the sheet
        // while the sheets already gathered keep their place. The order in which the cell
        // container iterates therefore has no effect.
        std::sort(out.begin() + first, out.end(), [](const FormulaCell& a, const FormulaCell& b) {
            return std::tie(a.row, a.col) < std::tie(b.row, b.col);
        });
    }
    return out;
}

}  // namespace

// Collects one edge per reference of each formula that parses, sorts them by source cell and then
// by target, and drops repeats. formula_io_candidates builds on this list.
std::vector<FormulaDependency> formula_dependencies(const WorkbookCells& sheets) {
    const std::vector<std::string> tab_keys = detail::folded_sheet_keys(sheets);
    std::vector<FormulaDependency> edges;
    std::vector<CellDependency> cells;
    std::vector<RangeDependency> ranges;
    for (const FormulaCell& fc : formula_cells(sheets)) {
        auto parsed = parser::parse_with_refs(*fc.text);
        // A formula that does not parse adds no edges here; formula_dependency_diagnostics is
        // where it shows up, as a parse_error.
        if (!parsed) continue;
        // Must come before collect_dependencies, which reads the same tree.
        expand_sheet_runs(parsed->expr, tab_keys);
        // Both vectors are reused across formulas, so without clearing them this cell would be
        // given the references of the formulas before it.
        cells.clear();
        ranges.clear();
        collect_dependencies(parsed->expr, fc.sheet->key, cells, ranges);
        // A single cell is stored as a rectangle whose start and end are equal, so both kinds of
        // edge have the same fields.
        for (const CellDependency& d : cells)
            edges.push_back({fc.sheet->key, fc.row, fc.col, d.sheet, "cell", d.row, d.col, d.row, d.col});
        for (const RangeDependency& r : ranges)
            edges.push_back({fc.sheet->key, fc.row, fc.col, r.sheet, "range", r.first_row, r.first_col, r.last_row, r.last_col});
    }
    // Folded source keys are computed once per edge, and indices are sorted instead of the edges,
    // so that folded[i] keeps belonging to edges[i] during the sort.
    std::vector<std::string> folded(edges.size());
    std::vector<size_t> idx(edges.size());
    for (size_t i = 0; i < edges.size(); ++i) {
        folded[i] = fold_sheet_key(edges[i].sheet);
        idx[i] = i;
    }
    std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
        const FormulaDependency &x = edges[a], &y = edges[b];
        return std::forward_as_tuple(folded[a], x.row, x.col, x.target_sheet, std::string_view(x.target_kind), x.target_start_row,
                                     x.target_start_col, x.target_end_row, x.target_end_col) <
               std::forward_as_tuple(folded[b], y.row, y.col, y.target_sheet, std::string_view(y.target_kind), y.target_start_row,
                                     y.target_start_col, y.target_end_row, y.target_end_col);
    });
    std::vector<FormulaDependency> out;
    out.reserve(edges.size());
    for (size_t i : idx) {
        const FormulaDependency& e = edges[i];
        // Equal edges are neighbours after the sort, so comparing with the last one kept is
        // enough: of three equal edges in a row, the first is kept and two are skipped.
        if (!out.empty()) {
            const FormulaDependency& p = out.back();
            if (p.sheet == e.sheet && p.row == e.row && p.col == e.col && p.target_sheet == e.target_sheet &&
                std::string_view(p.target_kind) == e.target_kind && p.target_start_row == e.target_start_row &&
                p.target_start_col == e.target_start_col && p.target_end_row == e.target_end_row &&
                p.target_end_col == e.target_end_col)
                continue;
        }
        out.push_back(e);
    }
    return out;
}

// Inputs are referenced targets, outputs are formula cells nothing refers to. With B1 "=A1" and C1
// "=B1", A1 is an input, C1 is an output and B1 is neither.
FormulaIoCandidates formula_io_candidates(const WorkbookCells& sheets) {
    const std::vector<FormulaDependency> edges = formula_dependencies(sheets);
    // Sheets are held here by folded key and compared directly with an edge's target_sheet, so a
    // match needs both in the same form.
    std::set<std::tuple<std::string, uint32_t, uint32_t>> formula_set;
    for (const FormulaCell& fc : formula_cells(sheets)) formula_set.emplace(fold_sheet_key(fc.sheet->key), fc.row, fc.col);

    FormulaIoCandidates out;
    std::vector<FormulaIoCandidate> inputs;
    for (const FormulaDependency& e : edges) {
        // Only single-cell targets are checked against the formulas. A range stays an input
        // candidate even when some of its cells hold formulas.
        if (std::string_view(e.target_kind) == "cell" && formula_set.count({e.target_sheet, e.target_start_row, e.target_start_col}))
            continue;
        // A range is represented by its start corner alone; its end is not carried over.
        inputs.push_back({e.target_sheet, e.target_start_row, e.target_start_col, e.target_kind});
    }
    auto key = [](const FormulaIoCandidate& c) { return std::forward_as_tuple(c.sheet, c.row, c.col, std::string_view(c.kind)); };
    std::stable_sort(inputs.begin(), inputs.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
    for (const FormulaIoCandidate& c : inputs) {
        if (!out.inputs.empty() && key(out.inputs.back()) == key(c)) continue;
        out.inputs.push_back(c);
    }
    // Output candidates: formula cells that no edge reads.
    for (const auto& [sheet, row, col] : formula_set) {
        // A formula that refers to itself counts as read, so it is not an output.
        bool read = false;
        for (const FormulaDependency& e : edges) {
            if (e.target_sheet != sheet) continue;
            if (std::string_view(e.target_kind) == "cell") {
                read = e.target_start_row == row && e.target_start_col == col;
            } else {
                // Both corners are inclusive: for a range over rows 2 to 5, a formula in row 5 is
                // read and one in row 6 is not, given a matching column.
                read = row >= e.target_start_row && row <= e.target_end_row && col >= e.target_start_col && col <= e.target_end_col;
            }
            // Each edge on this sheet overwrites the flag, so the loop has to stop at the first
            // hit or a later edge could reset it to false.
            if (read) break;
        }
        // The sheet reported is the folded key, and outputs follow the set's order of sheet, row
        // and column.
        if (!read) out.outputs.push_back({sheet, row, col, "formula"});
    }
    return out;
}

std::vector<FormulaDependencyDiagnostic> formula_dependency_diagnostics(const WorkbookCells& sheets) {
    const std::vector<std::string> tab_keys = detail::folded_sheet_keys(sheets);
    std::set<std::string, std::less<>> known;
    for (const SheetCells& s : sheets) known.insert(fold_sheet_key(s.key));
    std::vector<FormulaDependencyDiagnostic> out;
    std::vector<CellDependency> cells;
    std::vector<RangeDependency> ranges;
    for (const FormulaCell& fc : formula_cells(sheets)) {
        auto parsed = parser::parse_with_refs(*fc.text);
        if (!parsed) {
            out.push_back({fc.sheet->key, fc.row, fc.col, "parse_error", "formula could not be parsed"});
            // Without a tree there are no references to check, so such a cell gets this one entry
            // only.
            continue;
        }
        expand_sheet_runs(parsed->expr, tab_keys);
        cells.clear();
        ranges.clear();
        collect_dependencies(parsed->expr, fc.sheet->key, cells, ranges);
        // Kept per formula: two references to the same unknown sheet give one entry, while another
        // formula naming that sheet gets its own.
        std::vector<std::string> missing;
        auto note = [&](const std::string& sheet) {
            if (known.count(sheet) || std::find(missing.begin(), missing.end(), sheet) != missing.end()) return;
            missing.push_back(sheet);
        };
        for (const CellDependency& d : cells) note(d.sheet);
        for (const RangeDependency& r : ranges) note(r.sheet);
        for (std::string& m : missing) out.push_back({fc.sheet->key, fc.row, fc.col, "unresolved_sheet", std::move(m)});
    }
    // A cycle is reported once for the whole workbook and tied to no cell, hence row and column 0.
    if (has_formula_cycle(sheets)) out.push_back({"", 0, 0, "cycle", "formula dependency graph contains a cycle"});
    std::vector<std::string> folded(out.size());
    std::vector<size_t> idx(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        folded[i] = fold_sheet_key(out[i].sheet);
        idx[i] = i;
    }
    // Detail is the last sort key, so several unknown sheets named by one formula come out in
    // order of name.
    std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
        return std::forward_as_tuple(folded[a], out[a].row, out[a].col, std::string_view(out[a].kind), out[a].detail) <
               std::forward_as_tuple(folded[b], out[b].row, out[b].col, std::string_view(out[b].kind), out[b].detail);
    });
    std::vector<FormulaDependencyDiagnostic> sorted;
    sorted.reserve(out.size());
    // Each index occurs once in idx, so every entry is moved from exactly once, and only after the
    // comparisons that read it are done.
    for (size_t i : idx) sorted.push_back(std::move(out[i]));
    return sorted;
}

}  // namespace korvane::formula::workbook
