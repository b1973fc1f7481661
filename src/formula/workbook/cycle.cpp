// Whether the formula cells of a workbook depend on each other in a cycle. The stored texts are
// parsed as they are: structured references are not rewritten and names are not expanded.
#include <algorithm>
#include <vector>

#include "formula/parser.hpp"
#include "formula/workbook/graph.hpp"
#include "formula/workbook/sheet_runs.hpp"
#include "formula/workbook/workbook.hpp"

namespace korvane::formula::workbook {

namespace detail {

// The parsed formula cells of the workbook in node order (one per cell), with their trees.
struct ParsedWorkbook {
    std::vector<FormulaExpr> trees;
    std::vector<GraphNode> nodes;
};

ParsedWorkbook parse_workbook(const WorkbookCells& sheets, SheetIds& ids) {
    const std::vector<std::string> tab_keys = folded_sheet_keys(sheets);
    struct Item {
        CellKey cell;
        FormulaExpr tree;
    };
    std::vector<Item> items;
    for (const SheetCells& s : sheets) {
        const uint32_t sid = static_cast<uint32_t>(ids.find(fold_sheet_key(s.key)));
        for (const auto& [coord, content] : *s.cells) {
            if (!content.has_formula()) continue;
            auto parsed = parser::parse_with_refs(content.formula());
            if (!parsed) continue;
            // A run of sheets reads each of its sheets.
            expand_sheet_runs(parsed->expr, tab_keys);
            items.push_back({{sid, coord.row, coord.col}, std::move(parsed->expr)});
        }
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.cell < b.cell; });
    items.erase(std::unique(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.cell == b.cell; }), items.end());
    ParsedWorkbook out;
    out.trees.reserve(items.size());
    for (Item& it : items) out.trees.push_back(std::move(it.tree));
    out.nodes.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) out.nodes.push_back({items[i].cell, &out.trees[i]});
    return out;
}

std::vector<std::string> folded_sheet_keys(const WorkbookCells& sheets) {
    std::vector<std::string> keys;
    keys.reserve(sheets.size());
    for (const SheetCells& s : sheets) keys.push_back(fold_sheet_key(s.key));
    return keys;
}

}  // namespace detail

bool has_formula_cycle(const WorkbookCells& sheets) {
    if (sheets.empty()) return false;
    detail::SheetIds ids(detail::folded_sheet_keys(sheets));
    const detail::ParsedWorkbook parsed = detail::parse_workbook(sheets, ids);
    if (parsed.nodes.empty()) return false;
    const detail::FormulaGraph graph = detail::FormulaGraph::build(parsed.nodes, ids);
    bool complete = true;
    graph.order(complete);
    return !complete;
}

}  // namespace korvane::formula::workbook
