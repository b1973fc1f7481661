/*
 * Turns the references in formula cells into a graph of which cell feeds which, and derives a
 * calculation order from it. SheetIds numbers the folded sheet names, so that a cell becomes three
 * integers that compare quickly. Building asks each tree for its references, records them as edges
 * sorted by the cell read, and counts for each node the formula cells it waits for. Ordering then
 * works down a copy of those counts, finding readers by binary search.
 */
#include "formula/workbook/graph.hpp"

#include <algorithm>
#include <deque>
#include <unordered_set>

namespace korvane::formula::workbook::detail {

SheetIds::SheetIds(std::vector<std::string> folded_keys) {
    // Sorting before numbering makes ids follow byte order, and duplicates collapse: keys b, a, b
    // give a = 0, b = 1 and known_ = 2.
    std::sort(folded_keys.begin(), folded_keys.end());
    folded_keys.erase(std::unique(folded_keys.begin(), folded_keys.end()), folded_keys.end());
    for (auto& k : folded_keys) {
        // The map must copy the key before the next line moves it away.
        ids_.emplace(k, static_cast<uint32_t>(names_.size()));
        names_.push_back(std::move(k));
    }
    known_ = static_cast<uint32_t>(names_.size());
}

// An id is the key's index in names_, so the map and the list grow together. Growth may move the
// strings: a reference from name() must not be kept across this call.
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
    g.cells = nodes;
    g.in_degree.assign(n, 0);
    g.edges.reserve(n);
    // Formula cells indexed by position: per sheet, per column, the rows in ascending order.
    // A range then visits only the formula columns it spans and the rows inside it.
    std::vector<std::map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>>> by_column(ids.workbook_sheets());
    // Needs each node's sheet id to be below workbook_sheets().
    for (uint32_t i = 0; i < n; ++i) by_column[nodes[i].sheet][nodes[i].col].push_back({nodes[i].row, i});
    for (auto& sheet : by_column)
        for (auto& [col, rows] : sheet) std::sort(rows.begin(), rows.end());
    g.range_readers.resize(ids.workbook_sheets());

    std::vector<CellDependency> cells;
    std::vector<RangeDependency> ranges;
    // The cells this node already reads: most nodes read a few, kept in a short list; past
    // that, a set.
    constexpr size_t kShortList = 32;
    std::vector<CellKey> linked;
    std::unordered_set<CellKey, CellKeyHash> linked_set;
    auto link = [&](const CellKey& key) {
        if (linked.size() < kShortList) {
            if (std::find(linked.begin(), linked.end(), key) != linked.end()) return false;
            linked.push_back(key);
            // The 32nd key copies the list into the set; from then on the list stays full and the
            // set alone decides.
            if (linked.size() == kShortList) linked_set.insert(linked.begin(), linked.end());
            return true;
        }
        return linked_set.insert(key).second;
    };
    for (uint32_t i = 0; i < n; ++i) {
        cells.clear();
        ranges.clear();
        linked.clear();
        linked_set.clear();
        collect_dependencies(tree_of(i), ids.name(nodes[i].sheet), cells, ranges);
        // A formula that asks only for its own cell's formula (FORMULATEXT of itself) does not
        // wait for itself.
        const CellKey own = nodes[i];
        for (const CellDependency& d : cells) {
            const CellKey key{ids.id(d.sheet), d.row, d.col};
            if (d.formula_only && key == own) continue;
            // Other references to the own cell stay: =A1 in A1 gives the node a count that never
            // reaches zero, which exposes the cycle.
            if (!link(key)) continue;
            // A cell without a formula gets an edge, so its readers can be found, but no count, as
            // there is nothing to wait for.
            if (g.node_of(key) >= 0) ++g.in_degree[i];
            g.edges.push_back({key, i});
        }
        for (const RangeDependency& r : ranges) {
            const uint32_t sid = ids.id(r.sheet);
            if (sid >= by_column.size()) continue;  // a sheet the workbook does not have
            // The whole rectangle is kept because the loop below adds edges for formula cells
            // only.
            g.range_readers[sid].push_back({r.first_row, r.first_col, r.last_row, r.last_col, i});
            const auto& columns = by_column[sid];
            // For B2:D10 with formulas in columns A, C and F, only column C is visited.
            for (auto col = columns.lower_bound(r.first_col); col != columns.end() && col->first <= r.last_col; ++col) {
                const auto& rows = col->second;
                auto it = std::lower_bound(rows.begin(), rows.end(), std::pair<uint32_t, uint32_t>{r.first_row, 0});
                for (; it != rows.end() && it->first <= r.last_row; ++it) {
                    const CellKey key{sid, it->first, col->first};
                    if (r.formula_only && key == own) continue;
                    // Single cells went through the same link, so =A1+SUM(A1:A3) counts A1 once.
                    if (!link(key)) continue;
                    ++g.in_degree[i];
                    g.edges.push_back({key, i});
                }
            }
        }
    }
    std::sort(g.edges.begin(), g.edges.end());
    return g;
}

int64_t FormulaGraph::node_of(const CellKey& cell) const {
    auto it = std::lower_bound(cells.begin(), cells.end(), cell);
    return it != cells.end() && *it == cell ? int64_t(it - cells.begin()) : -1;
}

std::span<const std::pair<CellKey, uint32_t>> FormulaGraph::readers_of(const CellKey& cell) const {
    auto lo = std::lower_bound(edges.begin(), edges.end(), cell,
                               [](const std::pair<CellKey, uint32_t>& e, const CellKey& k) { return e.first < k; });
    auto hi = lo;
    while (hi != edges.end() && hi->first == cell) ++hi;
    // The span points into edges and is valid only while they stay unchanged.
    return {lo, hi};
}

std::vector<uint32_t> FormulaGraph::order(bool& complete) const {
    const size_t n = in_degree.size();
    std::vector<uint32_t> degree = in_degree;
    std::vector<uint32_t> out;
    out.reserve(n);
    std::deque<uint32_t> queue;
    for (uint32_t i = 0; i < n; ++i)
        if (degree[i] == 0) queue.push_back(i);
    std::vector<bool> placed(n, false);
    while (!queue.empty()) {
        const uint32_t v = queue.front();
        queue.pop_front();
        out.push_back(v);
        placed[v] = true;
        // Each edge from a formula cell matches one increment made in build, so a count reaches
        // zero once and cannot wrap.
        for (const auto& [cell, r] : readers_of(cells[v]))
            if (--degree[r] == 0) queue.push_back(r);
    }
    complete = out.size() == n;
    // This also takes in nodes downstream of a cycle: with A1 =B1, B1 =A1 and C1 =A1, none is
    // placed and they follow as A1, B1, C1.
    for (uint32_t i = 0; i < n; ++i)
        if (!placed[i]) out.push_back(i);
    return out;
}

}  // namespace korvane::formula::workbook::detail
