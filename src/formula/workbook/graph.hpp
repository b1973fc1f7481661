// Private to the workbook operations: the dependency graph between formula cells that the
// recalculation and the cycle check both build.
#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <string>
#include <unordered_map>
#include <vector>

#include "formula/ast.hpp"
#include "formula/workbook/workbook.hpp"

namespace korvane::formula::workbook::detail {

// A cell of a sheet, the sheet given by its id (ids follow the byte order of folded keys for
// the sheets of the workbook; sheets that only references name get later ids).
struct CellKey {
    uint32_t sheet = 0, row = 0, col = 0;
    bool operator==(const CellKey&) const = default;
    auto operator<=>(const CellKey&) const = default;
};
struct CellKeyHash {
    size_t operator()(const CellKey& k) const noexcept {
        uint64_t x = (uint64_t(k.sheet) * 0x9E3779B97F4A7C15ull) ^ ((uint64_t(k.row) << 32) | k.col);
        x *= 0xBF58476D1CE4E5B9ull;
        return static_cast<size_t>(x ^ (x >> 31));
    }
};

class SheetIds {
public:
    // `folded_keys` are the workbook's folded sheet keys (any order, duplicates allowed).
    explicit SheetIds(std::vector<std::string> folded_keys);
    // The id of a folded key; unknown keys get a new id.
    uint32_t id(const std::string& folded);
    // The id of a workbook sheet, or -1 when no sheet has that folded key.
    int64_t find(std::string_view folded) const;
    uint32_t workbook_sheets() const noexcept { return known_; }
    const std::string& name(uint32_t id) const { return names_[id]; }

private:
    std::map<std::string, uint32_t, std::less<>> ids_;
    std::vector<std::string> names_;
    uint32_t known_ = 0;
};

struct GraphNode {
    CellKey cell;
    const ast::FormulaExpr* tree = nullptr;
};

struct RangeReader {
    uint32_t first_row, first_col, last_row, last_col;
    uint32_t node;
};

// Nodes are indexed in node order (sheet, row, column); `nodes` must come sorted that way.
struct FormulaGraph {
    // The nodes' cells in node order.
    std::vector<CellKey> cells;
    std::vector<uint32_t> in_degree;
    // Every referenced cell, formula or not, with a node that reads it (each pair once), sorted
    // by cell, then reader.
    std::vector<std::pair<CellKey, uint32_t>> edges;
    // Per sheet id, the range references and their readers.
    std::vector<std::vector<RangeReader>> range_readers;

    static FormulaGraph build(const std::vector<GraphNode>& nodes, SheetIds& ids);
    // The same over the nodes' cells, with each node's tree asked of `tree_of` (node index) when
    // its references are collected; the reference stays in use only until the next call.
    static FormulaGraph build(const std::vector<CellKey>& cells, SheetIds& ids,
                              eval::FunctionRef<const ast::FormulaExpr&(uint32_t)> tree_of);
    // The node of a formula cell, or -1.
    int64_t node_of(const CellKey& cell) const;
    // The nodes that read a cell, ascending.
    std::span<const std::pair<CellKey, uint32_t>> readers_of(const CellKey& cell) const;
    // Kahn's order with a first-in first-out queue; nodes left in cycles follow in node order.
    // `complete` tells whether every node reached in-degree zero.
    std::vector<uint32_t> order(bool& complete) const;
};

// The sheets' folded keys in the caller's (tab) order.
std::vector<std::string> folded_sheet_keys(const WorkbookCells& sheets);

}  // namespace korvane::formula::workbook::detail
