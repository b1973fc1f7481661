#include "formula/workbook/graph.hpp"

#include <algorithm>
#include <deque>
#include <unordered_set>

namespace korvane::formula::workbook::detail {

SheetIds::SheetIds(std::vector<std::string> folded_keys) {
    std::sort(folded_keys.begin(), folded_keys.end());
    folded_keys.erase(std::unique(folded_keys.begin(), folded_keys.end()), folded_keys.end());
    for (auto& k : folded_keys) {
        ids_.emplace(k, static_cast<uint32_t>(names_.size()));
        names_.push_back(std::move(k));
    }
    known_ = static_cast<uint32_t>(names_.size());
}

uint32_t SheetIds::id(const std::string& folded) {
    auto [it, inserted] = ids_.emplace(folded, static_cast<uint32_t>(names_.size()));
    if (inserted) names_.push_back(folded);
    return it->second;
}

int64_t SheetIds::find(std::string_view folded) const {
    auto it = ids_.find(folded);
    if (it == ids_.end() || it->second >= known_) return -1;
    return it->second;
}

FormulaGraph FormulaGraph::build(const std::vector<GraphNode>& nodes, SheetIds& ids) {
    std::vector<CellKey> cells;
    cells.reserve(nodes.size());
    for (const GraphNode& node : nodes) cells.push_back(node.cell);
    return build(cells, ids, [&](uint32_t i) -> const ast::FormulaExpr& { return *nodes[i].tree; });
}

FormulaGraph FormulaGraph::build(const std::vector<CellKey>& nodes, SheetIds& ids,
                                 eval::FunctionRef<const ast::FormulaExpr&(uint32_t)> tree_of) {
    FormulaGraph g;
    const size_t n = nodes.size();
    g.in_degree.assign(n, 0);
    g.node_of.reserve(n);
    g.dependents.reserve(n);
    // Formula cells indexed by position: per sheet, per column, the rows in ascending order.
    // A range then visits only the formula columns it spans and the rows inside it.
    std::vector<std::map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>>> by_column(ids.workbook_sheets());
    for (uint32_t i = 0; i < n; ++i) {
        g.node_of.emplace(nodes[i], i);
        by_column[nodes[i].sheet][nodes[i].col].push_back({nodes[i].row, i});
    }
    for (auto& sheet : by_column)
        for (auto& [col, rows] : sheet) std::sort(rows.begin(), rows.end());
    g.range_readers.resize(ids.workbook_sheets());

    std::vector<CellDependency> cells;
    std::vector<RangeDependency> ranges;
    std::unordered_set<CellKey, CellKeyHash> linked;
    for (uint32_t i = 0; i < n; ++i) {
        cells.clear();
        ranges.clear();
        linked.clear();
        collect_dependencies(tree_of(i), ids.name(nodes[i].sheet), cells, ranges);
        for (const CellDependency& d : cells) {
            const CellKey key{ids.id(d.sheet), d.row, d.col};
            if (!linked.insert(key).second) continue;
            if (g.node_of.count(key)) ++g.in_degree[i];
            g.dependents[key].push_back(i);
        }
        for (const RangeDependency& r : ranges) {
            const uint32_t sid = ids.id(r.sheet);
            if (sid >= by_column.size()) continue;  // a sheet the workbook does not have
            g.range_readers[sid].push_back({r.first_row, r.first_col, r.last_row, r.last_col, i});
            const auto& columns = by_column[sid];
            for (auto col = columns.lower_bound(r.first_col); col != columns.end() && col->first <= r.last_col; ++col) {
                const auto& rows = col->second;
                auto it = std::lower_bound(rows.begin(), rows.end(), std::pair<uint32_t, uint32_t>{r.first_row, 0});
                for (; it != rows.end() && it->first <= r.last_row; ++it) {
                    const CellKey key{sid, it->first, col->first};
                    if (!linked.insert(key).second) continue;
                    ++g.in_degree[i];
                    g.dependents[key].push_back(i);
                }
            }
        }
    }
    return g;
}

std::vector<uint32_t> FormulaGraph::order(bool& complete) const {
    const size_t n = in_degree.size();
    std::vector<uint32_t> degree = in_degree;
    std::vector<uint32_t> out;
    out.reserve(n);
    std::deque<uint32_t> queue;
    for (uint32_t i = 0; i < n; ++i)
        if (degree[i] == 0) queue.push_back(i);
    std::vector<CellKey> cell_of(n);
    for (const auto& [key, idx] : node_of) cell_of[idx] = key;
    std::vector<bool> placed(n, false);
    std::vector<uint32_t> readers;
    while (!queue.empty()) {
        const uint32_t v = queue.front();
        queue.pop_front();
        out.push_back(v);
        placed[v] = true;
        auto it = dependents.find(cell_of[v]);
        if (it == dependents.end()) continue;
        readers = it->second;
        std::sort(readers.begin(), readers.end());
        for (uint32_t r : readers)
            if (--degree[r] == 0) queue.push_back(r);
    }
    complete = out.size() == n;
    for (uint32_t i = 0; i < n; ++i)
        if (!placed[i]) out.push_back(i);
    return out;
}

}  // namespace korvane::formula::workbook::detail
