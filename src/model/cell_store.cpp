// The cell store's walks over blocks: the tiled map's walk, and for long stretches of one
// column the column's packed copy, made once and kept until the column changes.
#include "model/cell_store.hpp"

#include "formula/eval/column_keep.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <tuple>

namespace korvane::model {

using formula::eval::CellBlock;
using formula::eval::CellRun;

namespace {

// A packed copy to make: the column and its rows (inclusive).
struct PackRequest {
    uint32_t col, top, bottom;
};

// The rows a new copy of the column covers: those asked for, those of the copy it replaces
// when that one is still current, and as far again below, so that walks that go down a column
// a window at a time make a copy a few times, not once per window. Nothing when the current
// copy already covers the rows.
std::optional<PackRequest> pack_request(const CellStore& store, const std::vector<std::shared_ptr<const CellStore::PackedColumn>>& packed,
                                        uint32_t col, uint32_t top, uint32_t bottom) {
    if (col < packed.size() && packed[col]) {
        const CellStore::PackedColumn& kept = *packed[col];
        if (store.columns_unchanged_since(kept.stamp, col, col)) {
            if (kept.top <= top && kept.bottom >= bottom) return std::nullopt;
            top = std::min(top, kept.top);
            bottom = std::max(bottom, kept.bottom);
        }
    }
    bottom = static_cast<uint32_t>(std::min<uint64_t>(UINT32_MAX, 2 * uint64_t(bottom) - top + 1));
    return PackRequest{col, top, bottom};
}

// Makes the copies asked for (columns in ascending order, each once) in one walk over the
// rows they span: a walk down one column reads its cells' lines as a walk over all of them
// would, so several columns cost about one.
std::vector<std::shared_ptr<CellStore::PackedColumn>> make_packed(const TiledMap<types::CellContent>& map, uint64_t stamp,
                                                                   const std::vector<PackRequest>& asked) {
    std::vector<std::shared_ptr<CellStore::PackedColumn>> made;
    uint32_t top = UINT32_MAX, bottom = 0;
    for (const PackRequest& a : asked) {
        auto p = std::make_shared<CellStore::PackedColumn>();
        p->stamp = stamp;
        p->top = a.top;
        p->bottom = a.bottom;
        top = std::min(top, a.top);
        bottom = std::max(bottom, a.bottom);
        made.push_back(std::move(p));
    }
    if (made.empty()) return made;
    // Room for every row up to the last stored one, or for every stored cell when fewer;
    // what is left over is given back below.
    const uint32_t last = map.last_row(top, bottom);
    for (size_t i = 0; i < made.size(); ++i)
        if (last >= asked[i].top)
            made[i]->values.reserve(std::min<uint64_t>(uint64_t(std::min(last, asked[i].bottom)) - asked[i].top + 1, map.size()));
    std::vector<uint64_t> next(made.size(), 0);  // per copy: the row after the last one copied
    auto add = [&](size_t i, uint32_t r, const types::CellContent& cell) {
        CellStore::PackedColumn& p = *made[i];
        if (r != next[i]) p.stretches.push_back({r, static_cast<uint32_t>(p.values.size()), 0});
        p.values.push_back(cell.value);
        ++p.stretches.back().count;
        next[i] = uint64_t(r) + 1;
    };
    if (made.size() == 1) {
        map.visit_column(asked[0].col, asked[0].top, asked[0].bottom, [&](uint32_t r, const types::CellContent& cell) {
            add(0, r, cell);
            return true;
        });
    } else {
        const uint32_t left = asked.front().col, right = asked.back().col;
        std::vector<int32_t> slot(size_t(right - left) + 1, -1);  // by column: its copy, or -1
        for (size_t i = 0; i < asked.size(); ++i) slot[asked[i].col - left] = int32_t(i);
        map.visit_rect(top, left, bottom, right, [&](uint32_t r, uint32_t c, const types::CellContent& cell) {
            const int32_t i = slot[c - left];
            if (i >= 0 && r >= asked[size_t(i)].top && r <= asked[size_t(i)].bottom) add(size_t(i), r, cell);
            return true;
        });
    }
    for (auto& p : made) {
        if (p->values.capacity() > p->values.size() + p->values.size() / 8) p->values.shrink_to_fit();
        p->stretches.shrink_to_fit();
    }
    return made;
}

}  // namespace

std::shared_ptr<const CellStore::PackedColumn> CellStore::packed_column(uint32_t col, uint32_t top, uint32_t bottom) const {
    std::lock_guard<CopyLock> hold(packed_lock_);
    // Rows below the last stored one hold nothing to copy: a whole-column read asks for
    // them, and a copy that ends at the last stored row covers it.
    bottom = std::max(top, map_.last_row(top, bottom));
    const auto asked = pack_request(*this, packed_, col, top, bottom);
    if (!asked) return packed_[col];
    auto made = make_packed(map_, stamp_, {*asked});
    if (col >= packed_.size()) packed_.resize(size_t(col) + 1);
    packed_[col] = made.front();
    return packed_[col];
}

void CellStore::expect_reads(const std::vector<CellBlock>& blocks) const {
    // Blocks of one column, cut at the last stored row as a whole-column reference is read,
    // that are long enough to be read from a copy and hold no formula (a formula's result
    // written in the pass would drop the copy before it is read).
    // Many formulas read the same block (an absolute range filled down a column): each distinct
    // one is looked at once, so the check for formulas in it is paid once, not once per reader.
    std::vector<CellBlock> distinct;
    for (const CellBlock& b : blocks)
        if (b.left == b.right && b.top != 0 && b.rows() >= kPackedMinRows) distinct.push_back(b);
    std::sort(distinct.begin(), distinct.end(), [](const CellBlock& a, const CellBlock& b) {
        return std::tie(a.left, a.top, a.bottom) < std::tie(b.left, b.top, b.bottom);
    });
    distinct.erase(std::unique(distinct.begin(), distinct.end(),
                               [](const CellBlock& a, const CellBlock& b) {
                                   return a.left == b.left && a.top == b.top && a.bottom == b.bottom;
                               }),
                   distinct.end());
    std::vector<PackRequest> asked;
    for (const CellBlock& b : distinct) {
        const uint32_t bottom = map_.last_row(b.top, b.bottom);
        if (bottom < b.top || uint64_t(bottom) - b.top + 1 < kPackedMinRows) continue;
        if (holds_formula_in(CellBlock{b.top, b.left, bottom, b.right}).value_or(true)) continue;
        asked.push_back({b.left, b.top, bottom});
    }
    if (asked.size() < 2) return;  // one column is made as fast at its first walk
    // One request per column, over the rows of all blocks of it.
    std::sort(asked.begin(), asked.end(), [](const PackRequest& a, const PackRequest& b) { return a.col < b.col; });
    std::vector<PackRequest> merged;
    for (const PackRequest& a : asked) {
        if (!merged.empty() && merged.back().col == a.col) {
            merged.back().top = std::min(merged.back().top, a.top);
            merged.back().bottom = std::max(merged.back().bottom, a.bottom);
        } else {
            merged.push_back(a);
        }
    }
    std::lock_guard<CopyLock> hold(packed_lock_);
    std::vector<PackRequest> wanted;
    for (const PackRequest& m : merged)
        if (auto w = pack_request(*this, packed_, m.col, m.top, m.bottom)) wanted.push_back(*w);
    if (wanted.empty()) return;
    auto made = make_packed(map_, stamp_, wanted);
    if (wanted.back().col >= packed_.size()) packed_.resize(size_t(wanted.back().col) + 1);
    for (size_t i = 0; i < wanted.size(); ++i) packed_[wanted[i].col] = std::move(made[i]);
}

formula::eval::KeptColumn CellStore::kept_column(uint32_t col, uint32_t, uint32_t) const {
    std::lock_guard<CopyLock> hold(packed_lock_);
    if (col >= keeps_.size()) keeps_.resize(size_t(col) + 1);
    Keep& kept = keeps_[col];
    if (!kept.keep || !columns_unchanged_since(kept.stamp, col, col)) {
        kept.stamp = stamp_;
        kept.keep = std::make_shared<formula::eval::ColumnKeep>();
    }
    return {kept.keep, 0};
}

std::optional<bool> CellStore::holds_formula_in(const CellBlock& block) const {
    bool found = false;
    formula_cells_.visit_rect(block.top, block.left, block.bottom, block.right, [&](uint32_t r, uint32_t c, const Present&) {
        const types::CellContent* cell = map_.find(r, c);
        found = cell && cell->has_formula();
        return !found;
    });
    return found;
}

namespace {

// Calls f(row, first value, count) for each stretch of stored cells of the packed column
// within rows [top, bottom], cut to them; false when f stopped.
template <class F>
bool for_each_stretch(const CellStore::PackedColumn& p, uint32_t top, uint32_t bottom, F&& f) {
    using Stretch = CellStore::PackedColumn::Stretch;
    // From the stretch that holds the top row, or the first below it.
    auto it = std::upper_bound(p.stretches.begin(), p.stretches.end(), top,
                               [](uint32_t row, const Stretch& s) { return row < s.row; });
    if (it != p.stretches.begin() && uint64_t(std::prev(it)->row) + std::prev(it)->count > top) --it;
    for (; it != p.stretches.end() && it->row <= bottom; ++it) {
        const uint64_t from = std::max(it->row, top);
        const uint64_t to = std::min<uint64_t>(uint64_t(it->row) + it->count - 1, bottom);  // inclusive
        if (from > to) continue;
        if (!f(uint32_t(from), &p.values[it->at + (from - it->row)], uint32_t(to - from + 1))) return false;
    }
    return true;
}

}  // namespace

bool CellStore::visit_block(const CellBlock& block, formula::eval::CellVisitor visit) const {
    if (block.left == block.right && block.rows() >= kPackedMinRows) {
        const auto packed = packed_column(block.left, block.top, block.bottom);
        return for_each_stretch(*packed, block.top, block.bottom, [&](uint32_t row, const types::Variant* v, uint32_t n) {
            for (uint32_t i = 0; i < n; ++i)
                if (!visit(row + i, block.left, v[i])) return false;
            return true;
        });
    }
    return map_.visit_rect(block.top, block.left, block.bottom, block.right,
                           [&](uint32_t r, uint32_t c, const types::CellContent& cell) { return visit(r, c, cell.value); });
}

bool CellStore::visit_runs(const CellBlock& block, formula::eval::RunVisitor visit) const {
    if (block.left == block.right && block.rows() >= kPackedMinRows) {
        const auto packed = packed_column(block.left, block.top, block.bottom);
        return for_each_stretch(*packed, block.top, block.bottom, [&](uint32_t row, const types::Variant* v, uint32_t n) {
            CellRun run;
            run.row = row;
            run.col = block.left;
            run.count = n;
            run.stride = sizeof(types::Variant);
            run.first = v;
            return visit(run);
        });
    }
    formula::eval::RunGatherer runs(block, visit);
    const bool go_on = map_.visit_rect(block.top, block.left, block.bottom, block.right,
                                       [&](uint32_t r, uint32_t c, const types::CellContent& cell) { return runs.add(r, c, cell.value); });
    return go_on && runs.finish();
}

}  // namespace korvane::model
