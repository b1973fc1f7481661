// A copy-on-write map from 1-based (row, column) to a value, in blocks aligned with the 32 x 32
// cell tiles; each block keeps its 32 rows (lines) apart. A copy shares everything with its
// original; the first write after a copy clones only the path to the written line (the
// directory of tile rows, one tile row, the block's 32 line pointers and the one line of at
// most 32 entries), so an undo snapshot costs a few pointer copies and a single-cell write after
// it copies a few dozen entries whatever the size of the sheet. Each copy keeps its own count
// of stored entries.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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
    // One row of a tile: its entries sorted by index, each index once.
    using Line = std::vector<Entry>;

    TiledMap() = default;

    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    void clear() noexcept { root_.reset(); size_ = 0; }

    // True when both maps share their whole directory (no write since one was copied from
    // the other); used by tests and the undo benchmark.
    bool shares_with(const TiledMap& o) const noexcept { return root_ && root_ == o.root_; }

    const V* find(uint32_t row, uint32_t col) const {
        if (row == 0 || col == 0 || !root_) return nullptr;
        const Row* r = find_row(*root_, tile_of(row));
        if (!r) return nullptr;
        const Block* b = find_block(*r, tile_of(col));
        if (!b) return nullptr;
        const Line* l = b->lines[(row - 1) % kTileSide].get();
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
            if (!line_ || tr != tr_ || tc != tc_ || row != row_) {
                line_ = &m_.line_mut(row, col);
                tr_ = tr;
                tc_ = tc;
                row_ = row;
                if (line_->empty() && !expected_.empty()) {
                    auto it = expected_.find((uint64_t(tr) << 32) | tc);
                    if (it != expected_.end()) line_->reserve(std::min<size_t>(it->second, kTileSide));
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
        uint32_t tr_ = 0, tc_ = 0, row_ = 0;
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
        if (root_) root_ = rewrite_node(root_, memo, [&](const std::shared_ptr<Dir>& d) { return rewrite_dir(d, f, memo); });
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
        for (const auto& [tr, rp] : root_->rows)
            for (const auto& [tc, bp] : rp->blocks)
                for (const auto& lp : bp->lines)
                    if (lp)
                        for (const Entry& e : *lp)
                            f(tr * kTileSide + e.index / kTileSide + 1, tc * kTileSide + e.index % kTileSide + 1, e.value);
    }

    // The stored entries inside the rectangle (inclusive, top <= bottom, left <= right) in
    // row-major order: f(row, column, value) returns false to stop; the result is false when
    // it stopped.
    template <class F>
    bool visit_rect(uint32_t top, uint32_t left, uint32_t bottom, uint32_t right, F&& f) const {
        if (!root_ || top == 0 || left == 0 || top > bottom || left > right) return true;
        uint32_t t0 = tile_of(top), t1 = tile_of(bottom), c0 = tile_of(left), c1 = tile_of(right);
        auto rit = std::lower_bound(root_->rows.begin(), root_->rows.end(), t0,
                                    [](const auto& p, uint32_t k) { return p.first < k; });
        std::vector<const Block*> band;
        std::vector<uint32_t> band_cols;
        for (; rit != root_->rows.end() && rit->first <= t1; ++rit) {
            band.clear();
            band_cols.clear();
            const Row& r = *rit->second;
            auto bit = std::lower_bound(r.blocks.begin(), r.blocks.end(), c0,
                                        [](const auto& p, uint32_t k) { return p.first < k; });
            for (; bit != r.blocks.end() && bit->first <= c1; ++bit) {
                band.push_back(bit->second.get());
                band_cols.push_back(bit->first);
            }
            if (band.empty()) continue;
            uint32_t tr = rit->first;
            uint32_t rfirst = std::max(top, tr * kTileSide + 1);
            uint32_t rlast = std::min(bottom, tr * kTileSide + kTileSide);
            for (uint32_t row = rfirst; row <= rlast; ++row) {
                uint32_t lr = (row - 1) % kTileSide;
                for (size_t i = 0; i < band.size(); ++i) {
                    const Line* line = band[i]->lines[lr].get();
                    if (!line) continue;
                    uint32_t tc = band_cols[i];
                    uint32_t cfirst = std::max(left, tc * kTileSide + 1);
                    uint32_t clast = std::min(right, tc * kTileSide + kTileSide);
                    uint16_t lo = static_cast<uint16_t>(lr * kTileSide + (cfirst - 1) % kTileSide);
                    uint16_t hi = static_cast<uint16_t>(lr * kTileSide + (clast - 1) % kTileSide);
                    for (auto it = lower(*line, lo); it != line->end() && it->index <= hi; ++it)
                        if (!f(row, tc * kTileSide + it->index % kTileSide + 1, it->value)) return false;
                }
                if (row == rlast) break;  // rlast may be 4294967295
            }
        }
        return true;
    }

private:
    struct Block {
        std::array<std::shared_ptr<Line>, kTileSide> lines;  // by row inside the tile
    };
    struct Row {
        std::vector<std::pair<uint32_t, std::shared_ptr<Block>>> blocks;  // by tile column
    };
    struct Dir {
        std::vector<std::pair<uint32_t, std::shared_ptr<Row>>> rows;  // by tile row
    };

    static typename Line::const_iterator lower(const Line& b, uint16_t idx) {
        return std::lower_bound(b.begin(), b.end(), idx, [](const Entry& e, uint16_t k) { return e.index < k; });
    }
    static typename Line::iterator lower(Line& b, uint16_t idx) {
        return std::lower_bound(b.begin(), b.end(), idx, [](const Entry& e, uint16_t k) { return e.index < k; });
    }
    static const Row* find_row(const Dir& d, uint32_t tr) {
        auto it = std::lower_bound(d.rows.begin(), d.rows.end(), tr, [](const auto& p, uint32_t k) { return p.first < k; });
        return (it != d.rows.end() && it->first == tr) ? it->second.get() : nullptr;
    }
    static const Block* find_block(const Row& r, uint32_t tc) {
        auto it = std::lower_bound(r.blocks.begin(), r.blocks.end(), tc, [](const auto& p, uint32_t k) { return p.first < k; });
        return (it != r.blocks.end() && it->first == tc) ? it->second.get() : nullptr;
    }

    // Makes `p` point to an object that no other map shares, cloning it when shared.
    template <class T>
    static T& own(std::shared_ptr<T>& p) {
        if (!p) p = std::make_shared<T>();
        else if (p.use_count() > 1) p = std::make_shared<T>(*p);
        return *p;
    }

    // The line of the cell, private to this map, created when missing.
    Line& line_mut(uint32_t row, uint32_t col) {
        uint32_t tr = tile_of(row), tc = tile_of(col);
        Dir& d = own(root_);
        auto rit = std::lower_bound(d.rows.begin(), d.rows.end(), tr, [](const auto& p, uint32_t k) { return p.first < k; });
        if (rit == d.rows.end() || rit->first != tr) rit = d.rows.insert(rit, {tr, nullptr});
        Row& r = own(rit->second);
        auto bit = std::lower_bound(r.blocks.begin(), r.blocks.end(), tc, [](const auto& p, uint32_t k) { return p.first < k; });
        if (bit == r.blocks.end() || bit->first != tc) bit = r.blocks.insert(bit, {tc, nullptr});
        Block& b = own(bit->second);
        return own(b.lines[(row - 1) % kTileSide]);
    }

    // Removes an emptied line, and its block when no line is left (the path is already
    // private to this map).
    void drop_line(uint32_t row, uint32_t col) {
        uint32_t tr = tile_of(row), tc = tile_of(col);
        Dir& d = *root_;
        auto rit = std::lower_bound(d.rows.begin(), d.rows.end(), tr, [](const auto& p, uint32_t k) { return p.first < k; });
        Row& r = *rit->second;
        auto bit = std::lower_bound(r.blocks.begin(), r.blocks.end(), tc, [](const auto& p, uint32_t k) { return p.first < k; });
        Block& b = *bit->second;
        b.lines[(row - 1) % kTileSide].reset();
        for (const auto& l : b.lines)
            if (l) return;
        r.blocks.erase(bit);
        if (r.blocks.empty()) d.rows.erase(rit);
    }

    template <class T, class G>
    static std::shared_ptr<T> rewrite_node(const std::shared_ptr<T>& node, RewriteMemo& memo, G&& rewrite) {
        auto it = memo.done.find(node.get());
        if (it != memo.done.end()) return std::static_pointer_cast<T>(it->second.second);
        std::shared_ptr<T> result = rewrite(node);
        memo.done.emplace(node.get(), std::pair{std::shared_ptr<const void>(node), std::shared_ptr<void>(result)});
        return result;
    }

    template <class F>
    static std::shared_ptr<Dir> rewrite_dir(const std::shared_ptr<Dir>& d, F& f, RewriteMemo& memo) {
        std::shared_ptr<Dir> out;
        for (size_t i = 0; i < d->rows.size(); ++i) {
            uint32_t tr = d->rows[i].first;
            auto row = rewrite_node(d->rows[i].second, memo, [&](const std::shared_ptr<Row>& r) {
                std::shared_ptr<Row> rout;
                for (size_t j = 0; j < r->blocks.size(); ++j) {
                    uint32_t tc = r->blocks[j].first;
                    auto block = rewrite_node(r->blocks[j].second, memo, [&](const std::shared_ptr<Block>& b) {
                        std::shared_ptr<Block> bout;
                        for (size_t li = 0; li < kTileSide; ++li) {
                            if (!b->lines[li]) continue;
                            auto line = rewrite_node(b->lines[li], memo, [&](const std::shared_ptr<Line>& l) {
                                std::shared_ptr<Line> lout;
                                for (size_t k = 0; k < l->size(); ++k) {
                                    const Entry& e = (*l)[k];
                                    auto nv = f(tr * kTileSide + e.index / kTileSide + 1, tc * kTileSide + e.index % kTileSide + 1,
                                                e.value);
                                    if (!nv) continue;
                                    if (!lout) lout = std::make_shared<Line>(*l);
                                    (*lout)[k].value = std::move(*nv);
                                }
                                return lout ? lout : l;
                            });
                            if (line == b->lines[li]) continue;
                            if (!bout) bout = std::make_shared<Block>(*b);
                            bout->lines[li] = std::move(line);
                        }
                        return bout ? bout : b;
                    });
                    if (block == r->blocks[j].second) continue;
                    if (!rout) rout = std::make_shared<Row>(*r);
                    rout->blocks[j].second = std::move(block);
                }
                return rout ? rout : r;
            });
            if (row == d->rows[i].second) continue;
            if (!out) out = std::make_shared<Dir>(*d);
            out->rows[i].second = std::move(row);
        }
        return out ? out : d;
    }

    std::shared_ptr<Dir> root_;
    size_t size_ = 0;
};

}  // namespace korvane::model
