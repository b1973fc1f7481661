// A copy-on-write map from 1-based (row, column) to a value, in blocks aligned with the 32 x 32
// cell tiles. The blocks hang under a radix tree of fan-out 8: first the digits of the tile
// row, then those of the tile column, with as many levels as the largest tile row and tile
// column stored need; a block is two more levels over its 64 lines (16 cells of a row each).
// A copy shares everything with its original; the first write after a copy clones only the
// path to the written line (a few nodes of 8 pointers and the one line of at most 16 entries),
// so an undo snapshot costs a few pointer copies and a single-cell write after it copies a
// small amount that grows only with the number of digits of the sheet's extent, not with the
// number of cells it holds. Each copy keeps its own count of stored entries.
//
// Nodes and lines carry their own reference count and are each one allocation (a line keeps
// its entries inline), so cloning a path allocates once per level and a lookup follows one
// pointer per level.
#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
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

namespace tiled_detail {

// The head of every tree node and line: its reference count, and how the last release
// destroys it (nodes and lines of every value type share the tree's child slots).
//
// The count is atomic: copies of one workbook (an interpreter's fork, the copy a run-and-save
// works on) share nodes and may be used by different threads at once, since long calls into
// the module run without the Python interpreter lock. A node shared between two maps is never
// written: the one that writes clones its path first, and a count of 1 seen with acquire
// ordering means no other map holds the node any longer.
struct Counted {
    explicit Counted(void (*d)(Counted*) noexcept) noexcept : destroy(d) {}
    Counted(const Counted& o) noexcept : destroy(o.destroy) {}
    Counted& operator=(const Counted&) = delete;

    std::atomic<uint32_t> refs{1};
    void (*destroy)(Counted*) noexcept;
};

// An owning reference to a node or a line.
class Ref {
public:
    Ref() noexcept = default;
    // Takes over the count of a newly made object.
    explicit Ref(Counted* made) noexcept : p_(made) {}
    Ref(const Ref& o) noexcept : p_(o.p_) {
        if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() { release(p_); }

    void reset() noexcept { release(std::exchange(p_, nullptr)); }
    Counted* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Whether another reference holds the object too (then it must not be written).
    bool shared() const noexcept { return p_->refs.load(std::memory_order_acquire) > 1; }
    bool operator==(const Ref& o) const noexcept { return p_ == o.p_; }

private:
    static void release(Counted* p) noexcept {
        if (p && p->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) p->destroy(p);
    }
    Counted* p_ = nullptr;
};

}  // namespace tiled_detail

template <class V>
class TiledMap {
    using Counted = tiled_detail::Counted;
    using Ref = tiled_detail::Ref;

public:
    struct Entry {
        uint16_t index;
        V value;
    };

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
        const Entry* e = l->find(index_in_tile(row, col));
        return e ? &e->value : nullptr;
    }
    bool contains(uint32_t row, uint32_t col) const { return find(row, col) != nullptr; }

    // Writable access to a stored entry (clones the shared path first); nullptr when absent.
    V* find_mut(uint32_t row, uint32_t col) {
        if (!find(row, col)) return nullptr;
        Ref& slot = line_slot(row, col);
        return &as_line(slot).lower(index_in_tile(row, col))->value;
    }

    // Stores the value; returns true when the cell was not stored before. Row or column 0 is a
    // defect of the caller (nothing is ever stored outside the sheet).
    bool set(uint32_t row, uint32_t col, V value) {
        if (row == 0 || col == 0) throw InternalFailure("cell position 0 cannot be stored");
        // A value without state (a position set's) stored again changes nothing: the path is
        // left shared.
        if constexpr (std::is_empty_v<V>)
            if (contains(row, col)) return false;
        Ref& slot = line_slot(row, col);
        uint16_t idx = index_in_tile(row, col);
        if (!slot) slot = Line::make(1);
        Line& l = as_line(slot);
        Entry* at = l.lower(idx);
        if (at != l.end() && at->index == idx) {
            at->value = std::move(value);
            return false;
        }
        Line::insert(slot, static_cast<uint32_t>(at - l.begin()), Entry{idx, std::move(value)});
        ++size_;
        return true;
    }

    // Bulk filling in row-major order (loading): consecutive cells of one line are appended
    // without looking the line up again. Falls back to set() for anything out of order.
    class Appender {
    public:
        explicit Appender(TiledMap& m) : m_(m) {}
        // The count of cells that will land in a block: the lines the appender opens empty there
        // get room for that count spread over the block's rows (a line holds the cells of one
        // row), so loading moves few entries twice and a sheet of 10 columns keeps 10 entries
        // a line, not the 16 a line can hold.
        void expect(uint32_t tr, uint32_t tc, size_t n) { expected_[(uint64_t(tr) << 32) | tc] = n; }
        void add(uint32_t row, uint32_t col, V value) {
            if (row == 0 || col == 0) throw InternalFailure("cell position 0 cannot be stored");
            uint32_t tr = tile_of(row), tc = tile_of(col), key = line_key(row, col);
            uint16_t idx = index_in_tile(row, col);
            if (!slot_ || tr != tr_ || tc != tc_ || key != key_) {
                slot_ = &m_.line_slot(row, col);
                tr_ = tr;
                tc_ = tc;
                key_ = key;
                if (!*slot_) {
                    uint32_t room = 1;
                    if (!expected_.empty()) {
                        auto it = expected_.find((uint64_t(tr) << 32) | tc);
                        if (it != expected_.end())
                            room = static_cast<uint32_t>(
                                std::clamp<size_t>((it->second + kTileSide - 1) / kTileSide, 1, kLineWidth));
                    }
                    *slot_ = Line::make(room);
                }
            }
            Line& l = as_line(*slot_);
            if (l.count != 0 && l.end()[-1].index >= idx) {
                m_.set(row, col, std::move(value));
                slot_ = nullptr;
                return;
            }
            Line::insert(*slot_, l.count, Entry{idx, std::move(value)});
            ++m_.size_;
        }

    private:
        TiledMap& m_;
        std::unordered_map<uint64_t, size_t> expected_;
        Ref* slot_ = nullptr;  // the open line's slot, in a node private to the map
        uint32_t tr_ = 0, tc_ = 0, key_ = 0;
    };

    // Memory of a rewrite over several maps that share blocks: each line and each node above
    // it is rewritten once, and maps that shared it share the result.
    struct RewriteMemo {
        std::unordered_map<const void*, std::pair<Ref, Ref>> done;  // original -> (original, result)
    };

    // Replaces every entry for which f(row, column, value) returns a new value; the lines
    // holding no such entry, and the nodes above only such lines, stay shared.
    template <class F>
    void rewrite_entries(F&& f, RewriteMemo& memo) {
        if (root_) root_ = rewrite_tree(root_, 0, 0, 0, f, memo);
    }

    // Removes the cell; returns true when it was stored.
    bool erase(uint32_t row, uint32_t col) {
        if (!find(row, col)) return false;
        Ref& slot = line_slot(row, col);
        Line& l = as_line(slot);
        l.erase_at(static_cast<uint32_t>(l.lower(index_in_tile(row, col)) - l.begin()));
        --size_;
        if (l.count == 0) drop_line(row, col);
        return true;
    }

    // Every stored entry, tile by tile (tile rows, then tile columns, then row-major within
    // the tile): f(row, column, value).
    template <class F>
    void for_each(F&& f) const {
        if (!root_) return;
        walk_levels(root_.get(), row_levels_, 0, 0, UINT32_MAX, [&](uint32_t tr, const Counted* cols) {
            return walk_levels(cols, col_levels_, 0, 0, UINT32_MAX, [&](uint32_t tc, const Counted* bp) {
                for (const Ref& gp : static_cast<const Node*>(bp)->kids)
                    if (gp)
                        for (const Ref& lp : static_cast<const Node*>(gp.get())->kids)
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
        std::vector<std::pair<uint32_t, const Node*>> band;  // tile column, block
        return walk_levels(root_.get(), row_levels_, 0, t0, t1, [&](uint32_t tr, const Counted* cols) {
            band.clear();
            walk_levels(cols, col_levels_, 0, c0, c1, [&](uint32_t tc, const Counted* bp) {
                band.emplace_back(tc, static_cast<const Node*>(bp));
                return true;
            });
            if (band.empty()) return true;
            uint32_t rfirst = std::max(top, tr * kTileSide + 1);
            uint32_t rlast = static_cast<uint32_t>(std::min<uint64_t>(bottom, uint64_t(tr) * kTileSide + kTileSide));
            for (uint32_t row = rfirst; row <= rlast; ++row) {
                uint32_t lr = (row - 1) % kTileSide;
                for (const auto& [tc, block] : band) {
                    uint32_t cfirst = std::max(left, tc * kTileSide + 1);
                    uint32_t clast = static_cast<uint32_t>(std::min<uint64_t>(right, uint64_t(tc) * kTileSide + kTileSide));
                    uint16_t lo = static_cast<uint16_t>(lr * kTileSide + (cfirst - 1) % kTileSide);
                    uint16_t hi = static_cast<uint16_t>(lr * kTileSide + (clast - 1) % kTileSide);
                    for (uint32_t h = (cfirst - 1) % kTileSide / kLineWidth; h <= (clast - 1) % kTileSide / kLineWidth; ++h) {
                        const Line* line = line_of(*block, lr * kLinesPerRow + h);
                        if (!line) continue;
                        for (const Entry* it = line->lower(lo); it != line->end() && it->index <= hi; ++it)
                            if (!f(row, tc * kTileSide + it->index % kTileSide + 1, it->value)) return false;
                    }
                }
                if (row == rlast) break;  // rlast may be 4294967295
            }
            return true;
        });
    }

    // The stored entries of one column in rows [top, bottom], top down: f(row, value) returns
    // false to stop; the result is false when it stopped. One descent per tile row finds the
    // column's block, then each row costs the lookup of its line there: a column walk reads
    // little more than the lines it passes.
    template <class F>
    bool visit_column(uint32_t col, uint32_t top, uint32_t bottom, F&& f) const {
        if (!root_ || top == 0 || col == 0 || top > bottom) return true;
        const uint32_t tc = tile_of(col);
        if (!within(tc, col_levels_)) return true;
        const uint32_t in_row = (col - 1) % kTileSide, half = in_row / kLineWidth;
        return walk_levels(root_.get(), row_levels_, 0, tile_of(top), tile_of(bottom), [&](uint32_t tr, const Counted* cols) {
            const Counted* n = cols;
            for (unsigned l = col_levels_; l-- > 0 && n;) n = static_cast<const Node*>(n)->kids[digit(tc, l)].get();
            if (!n) return true;
            const Node& block = *static_cast<const Node*>(n);
            const uint64_t base = uint64_t(tr) * kTileSide;  // the row above the tile
            const uint32_t first = uint32_t(std::max<uint64_t>(top, base + 1) - base - 1);
            const uint32_t last = uint32_t(std::min<uint64_t>(bottom, base + kTileSide) - base - 1);
            for (uint32_t lr = first; lr <= last; ++lr) {
                const Line* line = line_of(block, lr * kLinesPerRow + half);
                if (!line) continue;
                const uint16_t idx = static_cast<uint16_t>(lr * kTileSide + in_row);
                for (const Entry* e = line->begin(); e != line->end() && e->index <= idx; ++e)
                    if (e->index == idx) {
                        if (!f(uint32_t(base + lr + 1), e->value)) return false;
                        break;
                    }
            }
            return true;
        });
    }

    // The largest row in [top, bottom] that holds an entry in any column, or 0 when none does:
    // tile rows are looked at from the highest down, and within one only the existence of each
    // row's lines, so the cost follows the tiles near that row, not the entries stored.
    uint32_t last_row(uint32_t top, uint32_t bottom) const {
        if (!root_ || top == 0 || top > bottom) return 0;
        uint32_t found = 0;
        walk_levels_down(root_.get(), row_levels_, 0, tile_of(top), tile_of(bottom), [&](uint32_t tr, const Counted* cols) {
            const uint32_t rfirst = std::max(top, tr * kTileSide + 1);
            const uint32_t rlast = static_cast<uint32_t>(std::min<uint64_t>(bottom, uint64_t(tr) * kTileSide + kTileSide));
            walk_levels(cols, col_levels_, 0, 0, UINT32_MAX, [&](uint32_t, const Counted* bp) {
                const Node& block = *static_cast<const Node*>(bp);
                for (uint32_t row = rlast; row >= rfirst && row > found; --row) {
                    const uint32_t lr = (row - 1) % kTileSide;
                    for (uint32_t h = 0; h < kLinesPerRow; ++h)
                        if (line_of(block, lr * kLinesPerRow + h)) found = row;
                    if (found == row || row == rfirst) break;
                }
                return true;
            });
            return found == 0;  // the highest tile row with an entry decides
        });
        return found;
    }

private:
    // Each tree level takes 3 bits of the tile row or of the tile column.
    static constexpr unsigned kDigitBits = 3;
    static constexpr uint32_t kFan = 1u << kDigitBits;
    // A line holds 16 cells of a tile row: each tile row has two, and a block's 64 lines are
    // keyed by row inside the tile, then half.
    static constexpr uint32_t kLineWidth = 16;
    static constexpr uint32_t kLinesPerRow = kTileSide / kLineWidth;

    // A tree node: its children are nodes of the next level, or lines below the last level.
    // Below the levels over the tile row and the tile column, a tile's block is two levels over
    // its line keys: 8 groups of 8 lines.
    struct Node : Counted {
        Node() noexcept : Counted(&destroy_node) {}
        Node(const Node&) = default;
        std::array<Ref, kFan> kids;
    };
    static void destroy_node(Counted* c) noexcept { delete static_cast<Node*>(c); }

    // A line: at most kLineWidth entries sorted by index, each index once, kept inline after
    // the head in one allocation of `room` entries.
    struct alignas(alignof(Entry) > alignof(Counted) ? alignof(Entry) : alignof(Counted)) Line : Counted {
        uint32_t count = 0;
        uint32_t room;

        Entry* begin() noexcept { return reinterpret_cast<Entry*>(this + 1); }
        Entry* end() noexcept { return begin() + count; }
        const Entry* begin() const noexcept { return reinterpret_cast<const Entry*>(this + 1); }
        const Entry* end() const noexcept { return begin() + count; }
        Entry* lower(uint16_t idx) noexcept {
            return std::lower_bound(begin(), end(), idx, [](const Entry& e, uint16_t k) { return e.index < k; });
        }
        const Entry* lower(uint16_t idx) const noexcept {
            return std::lower_bound(begin(), end(), idx, [](const Entry& e, uint16_t k) { return e.index < k; });
        }
        const Entry* find(uint16_t idx) const noexcept {
            const Entry* e = lower(idx);
            return e != end() && e->index == idx ? e : nullptr;
        }

        static Ref make(uint32_t room) {
            void* mem = ::operator new(sizeof(Line) + size_t(room) * sizeof(Entry));
            return Ref(new (mem) Line(room));
        }
        // A private copy of a shared line, with the same room.
        static Ref clone(const Line& o) {
            Ref r = make(o.room);
            Line& l = *static_cast<Line*>(r.get());
            for (const Entry& e : o) {
                new (l.end()) Entry(e);
                ++l.count;
            }
            return r;
        }
        // Inserts the entry at position `at` of the line in `slot` (private to the map),
        // moving the line to a roomier allocation when it is full.
        static void insert(Ref& slot, uint32_t at, Entry e) {
            Line& l = *static_cast<Line*>(slot.get());
            if (l.count == l.room) {
                Ref bigger = make(std::min(kLineWidth, std::max<uint32_t>(2 * l.room, 2)));
                Line& b = *static_cast<Line*>(bigger.get());
                for (uint32_t i = 0; i < l.count; ++i) {
                    if (i == at) new (b.begin() + b.count++) Entry(std::move(e));
                    new (b.begin() + b.count++) Entry(std::move(l.begin()[i]));
                }
                if (at == l.count) new (b.begin() + b.count++) Entry(std::move(e));
                slot = std::move(bigger);
                return;
            }
            Entry* p = l.begin();
            if (at == l.count) {
                new (p + at) Entry(std::move(e));
            } else {
                new (p + l.count) Entry(std::move(p[l.count - 1]));
                std::move_backward(p + at, p + l.count - 1, p + l.count);
                p[at] = std::move(e);
            }
            ++l.count;
        }
        void erase_at(uint32_t at) {
            std::move(begin() + at + 1, end(), begin() + at);
            end()[-1].~Entry();
            --count;
        }

    private:
        explicit Line(uint32_t r) noexcept : Counted(&destroy_line), room(r) {}
        ~Line() {
            for (Entry& e : *this) e.~Entry();
        }
        static void destroy_line(Counted* c) noexcept {
            Line* l = static_cast<Line*>(c);
            l->~Line();
            ::operator delete(static_cast<void*>(l));
        }
    };
    static_assert(sizeof(Line) % alignof(Entry) == 0);

    static Line& as_line(const Ref& r) noexcept { return *static_cast<Line*>(r.get()); }
    static Node& as_node(const Ref& r) noexcept { return *static_cast<Node*>(r.get()); }

    static uint32_t line_key(uint32_t row, uint32_t col) noexcept {
        return (row - 1) % kTileSide * kLinesPerRow + (col - 1) % kTileSide / kLineWidth;
    }
    static const Line* line_of(const Node& block, uint32_t key) noexcept {
        const Node* g = static_cast<const Node*>(block.kids[key / kFan].get());
        return g ? static_cast<const Line*>(g->kids[key % kFan].get()) : nullptr;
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

    const Node* find_block(uint32_t tr, uint32_t tc) const noexcept {
        if (!root_ || !within(tr, row_levels_) || !within(tc, col_levels_)) return nullptr;
        const Counted* n = root_.get();
        for (unsigned l = row_levels_; l-- > 0 && n;) n = static_cast<const Node*>(n)->kids[digit(tr, l)].get();
        for (unsigned l = col_levels_; l-- > 0 && n;) n = static_cast<const Node*>(n)->kids[digit(tc, l)].get();
        return static_cast<const Node*>(n);
    }

    // Calls g(key, child) for the children `levels` levels below node n whose keys lie in
    // [lo, hi], in key order; `prefix` holds the key's digits above n. Stops and returns false
    // when g returns false.
    template <class G>
    static bool walk_levels(const Counted* n, unsigned levels, uint64_t prefix, uint32_t lo, uint32_t hi, G&& g) {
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

    // walk_levels in descending key order.
    template <class G>
    static bool walk_levels_down(const Counted* n, unsigned levels, uint64_t prefix, uint32_t lo, uint32_t hi, G&& g) {
        if (levels == 0) return g(static_cast<uint32_t>(prefix), n);
        const Node& node = *static_cast<const Node*>(n);
        const unsigned below = kDigitBits * (levels - 1);
        for (uint32_t i = kFan; i-- > 0;) {
            if (!node.kids[i]) continue;
            uint64_t key = (prefix << kDigitBits) | i;
            uint64_t first = key << below;
            if (first + ((uint64_t(1) << below) - 1) < lo) break;
            if (first > hi) continue;
            if (!walk_levels_down(node.kids[i].get(), levels - 1, key, lo, hi, g)) return false;
        }
        return true;
    }

    // Makes the node in `p` private to this map, cloning it when shared, creating it when missing.
    static Node& own_node(Ref& p) {
        if (!p) p = Ref(new Node());
        else if (p.shared()) p = Ref(new Node(as_node(p)));
        return as_node(p);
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
            Ref top(new Node());
            as_node(top).kids[0] = std::move(root_);
            root_ = std::move(top);
            ++row_levels_;
        }
        if (within(tc, col_levels_)) return;
        unsigned extra = levels_for(tc) - col_levels_;
        deepen_columns(root_, row_levels_, extra);
        col_levels_ += extra;
    }
    static void deepen_columns(Ref& p, unsigned row_levels, unsigned extra) {
        if (row_levels == 0) {
            for (unsigned k = 0; k < extra; ++k) {
                Ref wrap(new Node());
                as_node(wrap).kids[0] = std::move(p);
                p = std::move(wrap);
            }
            return;
        }
        Node& n = own_node(p);
        for (Ref& kid : n.kids)
            if (kid) deepen_columns(kid, row_levels - 1, extra);
    }

    // The slot of the cell's line with the path to it private to this map, and the line too
    // when there is one (an empty slot when not).
    Ref& line_slot(uint32_t row, uint32_t col) {
        uint32_t tr = tile_of(row), tc = tile_of(col), key = line_key(row, col);
        reach(tr, tc);
        Node* n = &own_node(root_);
        for (unsigned l = row_levels_; l-- > 0;) n = &own_node(n->kids[digit(tr, l)]);
        for (unsigned l = col_levels_; l-- > 0;) n = &own_node(n->kids[digit(tc, l)]);
        n = &own_node(n->kids[key / kFan]);
        Ref& slot = n->kids[key % kFan];
        if (slot && slot.shared()) slot = Line::clone(as_line(slot));
        return slot;
    }

    // Removes an emptied line, then each node left without children up to the root (the path
    // is already private to this map).
    void drop_line(uint32_t row, uint32_t col) {
        uint32_t tr = tile_of(row), tc = tile_of(col), key = line_key(row, col);
        std::array<Ref*, 24> path;  // the slots from the root's child down to the line
        unsigned depth = 0;
        Node* n = &as_node(root_);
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
            const Node& parent = d == 0 ? as_node(root_) : as_node(*path[d - 1]);
            for (const Ref& kid : parent.kids)
                if (kid) return;
        }
        root_.reset();
        row_levels_ = col_levels_ = 0;
    }

    // The rewritten subtree at `depth` (0: the root; the row levels, the column levels, the
    // two levels of a block, then a line), whose tile row and tile column digits above it are
    // tr and tc. A subtree covers the same cells in every map that shares it, so the memo
    // serves them all.
    template <class F>
    Ref rewrite_tree(const Ref& p, unsigned depth, uint32_t tr, uint32_t tc, F& f, RewriteMemo& memo) const {
        auto it = memo.done.find(p.get());
        if (it != memo.done.end()) return it->second.second;
        Ref out;
        if (depth == row_levels_ + col_levels_ + 2) {
            out = rewrite_line(p, tr, tc, f);
        } else {
            const Node& n = as_node(p);
            const bool row_digit = depth < row_levels_, col_digit = !row_digit && depth < row_levels_ + col_levels_;
            for (uint32_t i = 0; i < kFan; ++i) {
                if (!n.kids[i]) continue;
                Ref kid = rewrite_tree(n.kids[i], depth + 1, row_digit ? (tr << kDigitBits) | i : tr,
                                       col_digit ? (tc << kDigitBits) | i : tc, f, memo);
                if (kid == n.kids[i]) continue;
                if (!out) out = Ref(new Node(n));
                as_node(out).kids[i] = std::move(kid);
            }
            if (!out) out = p;
        }
        memo.done.emplace(p.get(), std::pair{p, out});
        return out;
    }

    template <class F>
    static Ref rewrite_line(const Ref& p, uint32_t tr, uint32_t tc, F& f) {
        const Line& l = as_line(p);
        Ref out;
        for (uint32_t k = 0; k < l.count; ++k) {
            const Entry& e = l.begin()[k];
            auto nv = f(tr * kTileSide + e.index / kTileSide + 1, tc * kTileSide + e.index % kTileSide + 1, e.value);
            if (!nv) continue;
            if (!out) out = Line::clone(l);
            as_line(out).begin()[k].value = std::move(*nv);
        }
        return out ? out : p;
    }

    Ref root_;
    unsigned row_levels_ = 0;  // tree levels over the tile row (0 while empty)
    unsigned col_levels_ = 0;  // tree levels over the tile column below them
    size_t size_ = 0;
};

}  // namespace korvane::model
