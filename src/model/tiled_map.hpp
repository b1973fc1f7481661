// A copy-on-write map from 1-based (row, column) to a value, in blocks aligned with the 32 x 32
// cell tiles. The blocks hang under a radix tree of fan-out 8: first the digits of the tile
// row, then those of the tile column, with as many levels as the largest tile row and tile
// column stored need; a block is two more levels over its 64 lines (16 cells of a row each).
// A copy shares everything with its original; the first write after a copy clones only the
// path to the written line (a few nodes of 8 pointers and the one line of at most 16 entries),
// so an undo snapshot costs a few pointer copies and a single-cell write after it copies a
// small amount that grows only with the number of digits of the sheet's extent, not with the
// number of cells it holds. Each copy keeps its own count of stored entries.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace korvane::model {

inline constexpr uint32_t kTileSide = 32;
inline constexpr uint32_t kTileCells = kTileSide * kTileSide;

// (tile row, tile column) of a cell, and its index inside the tile (row-major, 0..1023).
inline uint32_t tile_of(uint32_t n) noexcept { return (n - 1) / kTileSide; }
inline uint16_t index_in_tile(uint32_t row, uint32_t col) noexcept {
    return static_cast<uint16_t>(((row - 1) % kTileSide) * kTileSide + (col - 1) % kTileSide);
}

template <class V>
class TiledMap {
public:
    struct Entry {
        uint16_t index;
        V value;
    };
    // 16 cells of a tile row: its entries sorted by index, each index once.
    using Line = std::vector<Entry>;

    TiledMap() = default;

    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    void clear() noexcept {
        root_.reset();
        row_levels_ = col_levels_ = 0;
        size_ = 0;
    }

    // True when both maps share their whole directory (no write since one was copied from
    // the other); used by tests and the undo benchmark.
    bool shares_with(const TiledMap& o) const noexcept { return root_ && root_ == o.root_; }

    const V* find(uint32_t row, uint32_t col) const {
        if (row == 0 || col == 0) return nullptr;
        const Node* b = find_block(tile_of(row), tile_of(col));
        const Line* l = b ? line_of(*b, line_key(row, col)) : nullptr;
        if (!l) return nullptr;
        uint16_t idx = index_in_tile(row, col);
        auto it = lower(*l, idx);
        return (it != l->end() && it->index == idx) ? &it->value : nullptr;
    }
    bool contains(uint32_t row, uint32_t col) const { return find(row, col) != nullptr; }

    // Writable access to a stored entry (clones the shared path first); nullptr when absent.
    V* find_mut(uint32_t row, uint32_t col) {
        if (!find(row, col)) return nullptr;
        Line& l = line_mut(row, col);
        auto it = lower(l, index_in_tile(row, col));
        return &it->value;
    }

    // Stores the value; returns true when the cell was not stored before. Row or column 0 is a
    // defect of the caller (nothing is ever stored outside the sheet).
    bool set(uint32_t row, uint32_t col, V value) {
        if (row == 0 || col == 0) throw InternalFailure("cell position 0 cannot be stored");
        // A value without state (a position set's) stored again changes nothing: the path is
        // left shared.
        if constexpr (std::is_empty_v<V>)
            if (contains(row, col)) return false;
        Line& b = line_mut(row, col);
        uint16_t idx = index_in_tile(row, col);
        if (b.empty() || b.back().index < idx) {
            b.push_back(Entry{idx, std::move(value)});
            ++size_;
            return true;
        }
        auto it = lower(b, idx);
        if (it != b.end() && it->index == idx) {
            it->value = std::move(value);
            return false;
        }
        b.insert(it, Entry{idx, std::move(value)});
        ++size_;
        return true;
    }

    // Bulk filling in row-major order (loading): consecutive cells of one line are appended
    // without looking the line up again. Falls back to set() for anything out of order.
    class Appender {
    public:
        explicit Appender(TiledMap& m) : m_(m) {}
        // Room to reserve in the lines of a block the appender opens empty (from the count of
        // cells that will land in the block), so loading moves few entries twice.
        void expect(uint32_t tr, uint32_t tc, size_t n) { expected_[(uint64_t(tr) << 32) | tc] = n; }
        void add(uint32_t row, uint32_t col, V value) {
            if (row == 0 || col == 0) throw InternalFailure("cell position 0 cannot be stored");
            uint32_t tr = tile_of(row), tc = tile_of(col);
            uint16_t idx = index_in_tile(row, col);
            if (!line_ || tr != tr_ || tc != tc_ || row != row_ || (col - 1) % kTileSide / kLineWidth != half_) {
                line_ = &m_.line_mut(row, col);
                tr_ = tr;
                tc_ = tc;
                row_ = row;
                half_ = (col - 1) % kTileSide / kLineWidth;
                if (line_->empty() && !expected_.empty()) {
                    auto it = expected_.find((uint64_t(tr) << 32) | tc);
                    if (it != expected_.end()) line_->reserve(std::min<size_t>(it->second, kLineWidth));
                }
            }
            if (!line_->empty() && line_->back().index >= idx) {
                m_.set(row, col, std::move(value));
                line_ = nullptr;
                return;
            }
            line_->push_back(Entry{idx, std::move(value)});
            ++m_.size_;
        }

    private:
        TiledMap& m_;
        std::unordered_map<uint64_t, size_t> expected_;
        Line* line_ = nullptr;
        uint32_t tr_ = 0, tc_ = 0, row_ = 0, half_ = 0;
    };

    // Memory of a rewrite over several maps that share blocks: each block (and each directory
    // above it) is rewritten once, and maps that shared it share the result.
    struct RewriteMemo {
        std::unordered_map<const void*, std::pair<std::shared_ptr<const void>, std::shared_ptr<void>>> done;
    };

    // Replaces every entry for which f(row, column, value) returns a new value; the blocks
    // holding no such entry stay shared.
    template <class F>
    void rewrite_entries(F&& f, RewriteMemo& memo) {
        if (root_) root_ = std::static_pointer_cast<Node>(rewrite_tree(root_, 0, 0, 0, f, memo));
    }

    // Removes the cell; returns true when it was stored.
    bool erase(uint32_t row, uint32_t col) {
        if (!find(row, col)) return false;
        Line& l = line_mut(row, col);
        l.erase(lower(l, index_in_tile(row, col)));
        --size_;
        if (l.empty()) drop_line(row, col);
        return true;
    }

    // Every stored entry, tile by tile (tile rows, then tile columns, then row-major within
    // the tile): f(row, column, value).
    template <class F>
    void for_each(F&& f) const {
        if (!root_) return;
        walk_levels(root_.get(), row_levels_, 0, 0, UINT32_MAX, [&](uint32_t tr, const void* cols) {
            return walk_levels(cols, col_levels_, 0, 0, UINT32_MAX, [&](uint32_t tc, const void* bp) {
                for (const auto& gp : static_cast<const Node*>(bp)->kids)
                    if (gp)
                        for (const auto& lp : static_cast<const Node*>(gp.get())->kids)
                            if (lp)
                                for (const Entry& e : *static_cast<const Line*>(lp.get()))
                                    f(tr * kTileSide + e.index / kTileSide + 1, tc * kTileSide + e.index % kTileSide + 1,
                                      e.value);
                return true;
            });
        });
    }

    // The stored entries inside the rectangle (inclusive, top <= bottom, left <= right) in
    // row-major order: f(row, column, value) returns false to stop; the result is false when
    // it stopped.
    template <class F>
    bool visit_rect(uint32_t top, uint32_t left, uint32_t bottom, uint32_t right, F&& f) const {
        if (!root_ || top == 0 || left == 0 || top > bottom || left > right) return true;
        uint32_t t0 = tile_of(top), t1 = tile_of(bottom), c0 = tile_of(left), c1 = tile_of(right);
        std::vector<const Node*> band;
        std::vector<uint32_t> band_cols;
        return walk_levels(root_.get(), row_levels_, 0, t0, t1, [&](uint32_t tr, const void* cols) {
            band.clear();
            band_cols.clear();
            walk_levels(cols, col_levels_, 0, c0, c1, [&](uint32_t tc, const void* bp) {
                band.push_back(static_cast<const Node*>(bp));
                band_cols.push_back(tc);
                return true;
            });
            if (band.empty()) return true;
            uint32_t rfirst = std::max(top, tr * kTileSide + 1);
            uint32_t rlast = static_cast<uint32_t>(std::min<uint64_t>(bottom, uint64_t(tr) * kTileSide + kTileSide));
            for (uint32_t row = rfirst; row <= rlast; ++row) {
                uint32_t lr = (row - 1) % kTileSide;
                for (size_t i = 0; i < band.size(); ++i) {
                    uint32_t tc = band_cols[i];
                    uint32_t cfirst = std::max(left, tc * kTileSide + 1);
                    uint32_t clast = static_cast<uint32_t>(std::min<uint64_t>(right, uint64_t(tc) * kTileSide + kTileSide));
                    uint16_t lo = static_cast<uint16_t>(lr * kTileSide + (cfirst - 1) % kTileSide);
                    uint16_t hi = static_cast<uint16_t>(lr * kTileSide + (clast - 1) % kTileSide);
                    for (uint32_t h = (cfirst - 1) % kTileSide / kLineWidth; h <= (clast - 1) % kTileSide / kLineWidth; ++h) {
                        const Line* line = line_of(*band[i], lr * kLinesPerRow + h);
                        if (!line) continue;
                        for (auto it = lower(*line, lo); it != line->end() && it->index <= hi; ++it)
                            if (!f(row, tc * kTileSide + it->index % kTileSide + 1, it->value)) return false;
                    }
                }
                if (row == rlast) break;  // rlast may be 4294967295
            }
            return true;
        });
    }

private:
    // Each tree level takes 3 bits of the tile row or of the tile column.
    static constexpr unsigned kDigitBits = 3;
    static constexpr uint32_t kFan = 1u << kDigitBits;

    // A tree node: its children are nodes of the next level, or lines below the last level.
    // Below the levels over the tile row and the tile column, a tile's block is two levels over
    // its line keys: 8 groups of 8 lines.
    struct Node {
        std::array<std::shared_ptr<void>, kFan> kids;
    };
    // A line holds 16 cells of a tile row: each tile row has two, and a block's 64 lines are
    // keyed by row inside the tile, then half.
    static constexpr uint32_t kLineWidth = 16;
    static constexpr uint32_t kLinesPerRow = kTileSide / kLineWidth;
    static uint32_t line_key(uint32_t row, uint32_t col) noexcept {
        return (row - 1) % kTileSide * kLinesPerRow + (col - 1) % kTileSide / kLineWidth;
    }
    static const Line* line_of(const Node& block, uint32_t key) {
        const Node* g = static_cast<const Node*>(block.kids[key / kFan].get());
        return g ? static_cast<const Line*>(g->kids[key % kFan].get()) : nullptr;
    }

    static typename Line::const_iterator lower(const Line& b, uint16_t idx) {
        return std::lower_bound(b.begin(), b.end(), idx, [](const Entry& e, uint16_t k) { return e.index < k; });
    }
    static typename Line::iterator lower(Line& b, uint16_t idx) {
        return std::lower_bound(b.begin(), b.end(), idx, [](const Entry& e, uint16_t k) { return e.index < k; });
    }
    // The key's digit at a level (0: the lowest).
    static uint32_t digit(uint32_t key, unsigned level) noexcept { return (key >> (kDigitBits * level)) & (kFan - 1); }
    // Whether `levels` levels reach the key (tile rows and columns are below 2^27: 9 levels at most).
    static bool within(uint32_t key, unsigned levels) noexcept { return (uint64_t(key) >> (kDigitBits * levels)) == 0; }
    static unsigned levels_for(uint32_t key) noexcept {
        unsigned n = 1;
        while (!within(key, n)) ++n;
        return n;
    }

    const Node* find_block(uint32_t tr, uint32_t tc) const {
        if (!root_ || !within(tr, row_levels_) || !within(tc, col_levels_)) return nullptr;
        const void* n = root_.get();
        for (unsigned l = row_levels_; l-- > 0 && n;) n = static_cast<const Node*>(n)->kids[digit(tr, l)].get();
        for (unsigned l = col_levels_; l-- > 0 && n;) n = static_cast<const Node*>(n)->kids[digit(tc, l)].get();
        return static_cast<const Node*>(n);
    }

    // Calls g(key, child) for the children `levels` levels below node n whose keys lie in
    // [lo, hi], in key order; `prefix` holds the key's digits above n. Stops and returns false
    // when g returns false.
    template <class G>
    static bool walk_levels(const void* n, unsigned levels, uint64_t prefix, uint32_t lo, uint32_t hi, G&& g) {
        if (levels == 0) return g(static_cast<uint32_t>(prefix), n);
        const Node& node = *static_cast<const Node*>(n);
        const unsigned below = kDigitBits * (levels - 1);
        for (uint32_t i = 0; i < kFan; ++i) {
            if (!node.kids[i]) continue;
            uint64_t key = (prefix << kDigitBits) | i;
            uint64_t first = key << below;
            if (first > hi) break;
            if (first + ((uint64_t(1) << below) - 1) < lo) continue;
            if (!walk_levels(node.kids[i].get(), levels - 1, key, lo, hi, g)) return false;
        }
        return true;
    }

    // Makes `p` point to an object that no other map shares, cloning it when shared.
    template <class T>
    static T& own(std::shared_ptr<T>& p) {
        if (!p) p = std::make_shared<T>();
        else if (p.use_count() > 1) p = std::make_shared<T>(*p);
        return *p;
    }
    template <class T>
    static T& own_as(std::shared_ptr<void>& p) {
        if (!p) p = std::make_shared<T>();
        else if (p.use_count() > 1) p = std::make_shared<T>(*static_cast<const T*>(p.get()));
        return *static_cast<T*>(p.get());
    }

    // Adds levels until the tree reaches the tile row and the tile column. A new row level
    // puts the root under a new root; new column levels put each column subtree (a child of
    // the last row level) under new nodes, cloning the shared row nodes above them.
    void reach(uint32_t tr, uint32_t tc) {
        if (!root_) {
            row_levels_ = levels_for(tr);
            col_levels_ = levels_for(tc);
            return;
        }
        while (!within(tr, row_levels_)) {
            auto top = std::make_shared<Node>();
            top->kids[0] = std::move(root_);
            root_ = std::move(top);
            ++row_levels_;
        }
        if (within(tc, col_levels_)) return;
        unsigned extra = levels_for(tc) - col_levels_;
        std::shared_ptr<void> root = std::move(root_);
        deepen_columns(root, row_levels_, extra);
        root_ = std::static_pointer_cast<Node>(root);
        col_levels_ += extra;
    }
    static void deepen_columns(std::shared_ptr<void>& p, unsigned row_levels, unsigned extra) {
        if (row_levels == 0) {
            for (unsigned k = 0; k < extra; ++k) {
                auto wrap = std::make_shared<Node>();
                wrap->kids[0] = std::move(p);
                p = std::move(wrap);
            }
            return;
        }
        Node& n = own_as<Node>(p);
        for (auto& kid : n.kids)
            if (kid) deepen_columns(kid, row_levels - 1, extra);
    }

    // The line of the cell, private to this map, created when missing.
    Line& line_mut(uint32_t row, uint32_t col) {
        uint32_t tr = tile_of(row), tc = tile_of(col);
        reach(tr, tc);
        Node* n = &own(root_);
        for (unsigned l = row_levels_; l-- > 0;) n = &own_as<Node>(n->kids[digit(tr, l)]);
        for (unsigned l = col_levels_; l-- > 1;) n = &own_as<Node>(n->kids[digit(tc, l)]);
        uint32_t key = line_key(row, col);
        Node& b = own_as<Node>(n->kids[digit(tc, 0)]);
        Node& g = own_as<Node>(b.kids[key / kFan]);
        return own_as<Line>(g.kids[key % kFan]);
    }

    // Removes an emptied line, then each node left without children up to the root (the path
    // is already private to this map).
    void drop_line(uint32_t row, uint32_t col) {
        uint32_t tr = tile_of(row), tc = tile_of(col), key = line_key(row, col);
        std::array<std::shared_ptr<void>*, 24> path;  // the slots from the root's child down to the line
        unsigned depth = 0;
        Node* n = root_.get();
        auto down = [&](uint32_t d) {
            path[depth] = &n->kids[d];
            n = static_cast<Node*>(path[depth++]->get());
        };
        for (unsigned l = row_levels_; l-- > 0;) down(digit(tr, l));
        for (unsigned l = col_levels_; l-- > 0;) down(digit(tc, l));
        down(key / kFan);
        down(key % kFan);
        for (unsigned d = depth; d-- > 0;) {
            path[d]->reset();
            const Node& parent = d == 0 ? *root_ : *static_cast<const Node*>(path[d - 1]->get());
            for (const auto& kid : parent.kids)
                if (kid) return;
        }
        root_.reset();
        row_levels_ = col_levels_ = 0;
    }

    template <class T, class G>
    static std::shared_ptr<T> rewrite_node(const std::shared_ptr<T>& node, RewriteMemo& memo, G&& rewrite) {
        auto it = memo.done.find(node.get());
        if (it != memo.done.end()) return std::static_pointer_cast<T>(it->second.second);
        std::shared_ptr<T> result = rewrite(node);
        memo.done.emplace(node.get(), std::pair{std::shared_ptr<const void>(node), std::shared_ptr<void>(result)});
        return result;
    }

    // The rewritten subtree at `depth` (0: the root; the row levels, the column levels, the
    // two levels of a block, then a line), whose tile row and tile column digits above it are
    // tr and tc. A subtree covers the same cells in every map that shares it, so the memo
    // serves them all.
    template <class F>
    std::shared_ptr<void> rewrite_tree(const std::shared_ptr<void>& p, unsigned depth, uint32_t tr, uint32_t tc, F& f,
                                       RewriteMemo& memo) const {
        if (depth == row_levels_ + col_levels_ + 2)
            return rewrite_node(std::static_pointer_cast<Line>(p), memo,
                                [&](const std::shared_ptr<Line>& l) { return rewrite_line(l, tr, tc, f); });
        return rewrite_node(p, memo, [&](const std::shared_ptr<void>& np) {
            const Node& n = *static_cast<const Node*>(np.get());
            const bool row_digit = depth < row_levels_, col_digit = !row_digit && depth < row_levels_ + col_levels_;
            std::shared_ptr<Node> out;
            for (uint32_t i = 0; i < kFan; ++i) {
                if (!n.kids[i]) continue;
                auto kid = rewrite_tree(n.kids[i], depth + 1, row_digit ? (tr << kDigitBits) | i : tr,
                                        col_digit ? (tc << kDigitBits) | i : tc, f, memo);
                if (kid == n.kids[i]) continue;
                if (!out) out = std::make_shared<Node>(n);
                out->kids[i] = std::move(kid);
            }
            return out ? std::shared_ptr<void>(out) : np;
        });
    }

    template <class F>
    static std::shared_ptr<Line> rewrite_line(const std::shared_ptr<Line>& l, uint32_t tr, uint32_t tc, F& f) {
        std::shared_ptr<Line> lout;
        for (size_t k = 0; k < l->size(); ++k) {
            const Entry& e = (*l)[k];
            auto nv = f(tr * kTileSide + e.index / kTileSide + 1, tc * kTileSide + e.index % kTileSide + 1, e.value);
            if (!nv) continue;
            if (!lout) lout = std::make_shared<Line>(*l);
            (*lout)[k].value = std::move(*nv);
        }
        return lout ? lout : l;
    }

    std::shared_ptr<Node> root_;
    unsigned row_levels_ = 0;  // tree levels over the tile row (0 while empty)
    unsigned col_levels_ = 0;  // tree levels over the tile column below them
    size_t size_ = 0;
};

}  // namespace korvane::model
