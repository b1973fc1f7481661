// The cell store's walks over blocks: the tiled map's walk, and for long stretches of one
// column the column's packed copy, made once and kept until the column changes.
#include "model/cell_store.hpp"

#include <algorithm>

namespace korvane::model {

using formula::eval::CellBlock;
using formula::eval::CellRun;

std::shared_ptr<const CellStore::PackedColumn> CellStore::packed_column(uint32_t col, uint32_t top, uint32_t bottom) const {
    std::lock_guard<std::mutex> hold(packed_lock_);
    if (col < packed_.size() && packed_[col]) {
        const std::shared_ptr<const PackedColumn>& kept = packed_[col];
        if (columns_unchanged_since(kept->stamp, col, col)) {
            if (kept->top <= top && kept->bottom >= bottom) return kept;
            top = std::min(top, kept->top);
            bottom = std::max(bottom, kept->bottom);
        }
    }
    // The copy reaches as far again below: walks that go down a column a window at a time
    // make a copy a few times, not once per window.
    bottom = static_cast<uint32_t>(std::min<uint64_t>(UINT32_MAX, 2 * uint64_t(bottom) - top + 1));
    auto made = std::make_shared<PackedColumn>();
    made->stamp = stamp_;
    made->top = top;
    made->bottom = bottom;
    uint64_t next = 0;  // the row after the last one copied
    map_.visit_rect(top, col, bottom, col, [&](uint32_t r, uint32_t, const types::CellContent& cell) {
        if (made->stretches.empty() || r != next)
            made->stretches.push_back({r, static_cast<uint32_t>(made->values.size()), 0});
        made->values.push_back(cell.value);
        ++made->stretches.back().count;
        next = uint64_t(r) + 1;
        return true;
    });
    made->values.shrink_to_fit();
    made->stretches.shrink_to_fit();
    if (col >= packed_.size()) packed_.resize(size_t(col) + 1);
    packed_[col] = made;
    return made;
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
