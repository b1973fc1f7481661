/*
 * Answers lookups and walks over blocks of cells for two kinds of storage: a map of single cells
 * and a dense rectangle of values held row by row. The base class derives visit_block from
 * value_at, and visit_runs and last_stored_row from visit_block; the two sources replace the steps
 * their storage can do faster. Visitors return false to stop, and the walk then returns false as
 * well. The dense source computes its per-column empty counts and packed numbers once in its
 * constructor, and visit_runs relies on them matching the values.
 */
#include "formula/eval/cells.hpp"

#include <algorithm>

#include "base/result.hpp"

namespace korvane::formula::eval {

// The counters are 64-bit because `bottom` or `right` may be UINT32_MAX, where a 32-bit counter
// would wrap to 0 and never pass the limit. Coordinates without a value are skipped.
bool CellSource::visit_block(const CellBlock& block, CellVisitor visit) const {
    for (uint64_t r = block.top; r <= block.bottom; ++r) {
        for (uint64_t c = block.left; c <= block.right; ++c) {
            const Variant* v = value_at(static_cast<uint32_t>(r), static_cast<uint32_t>(c));
            if (v && !visit(static_cast<uint32_t>(r), static_cast<uint32_t>(c), *v)) return false;
        }
    }
    return true;
}

RunGatherer::RunGatherer(const CellBlock& block, RunVisitor visit) noexcept
    : visit_(visit), left_(block.left), right_(block.right) {
    run_.table = table_;
}

bool CellSource::visit_runs(const CellBlock& block, RunVisitor visit) const {
    RunGatherer runs(block, visit);
    // A stop requested during the walk returns before finish, so finish runs only after every cell
    // was added.
    if (!visit_block(block, [&](uint32_t r, uint32_t c, const Variant& v) { return runs.add(r, c, v); })) return false;
    return runs.finish();
}

// Gives 0 when no cell is found, which cannot be mistaken for a row since rows start at 1. The
// block spans every possible column, so this suits sources whose visit_block does not probe each
// coordinate.
uint32_t CellSource::last_stored_row(uint32_t top, uint32_t bottom) const {
    uint32_t last = 0;
    visit_block(CellBlock{top, 1, bottom, UINT32_MAX}, [&](uint32_t r, uint32_t, const Variant&) {
        last = r > last ? r : last;
        return true;
    });
    return last;
}

// One pass over the map, whatever the size of the row range. An entry counts even if its value is
// Empty.
uint32_t CellMapSource::last_stored_row(uint32_t top, uint32_t bottom) const {
    uint32_t last = 0;
    for (const auto& [coord, cell] : *map_)
        if (coord.row >= top && coord.row <= bottom && coord.row > last) last = coord.row;
    return last;
}

// The pointer leads into the map's entry and lasts no longer than it. An entry with an Empty value
// still gives a pointer, unlike in DenseBlockSource.
const Variant* CellMapSource::value_at(uint32_t row, uint32_t col) const {
    auto it = map_->find(types::CellCoord{row, col});
    return it == map_->end() ? nullptr : &it->second.value;
}

const std::string* CellMapSource::formula_at(uint32_t row, uint32_t col) const {
    auto it = map_->find(types::CellCoord{row, col});
    return it == map_->end() ? nullptr : it->second.formula_ptr();
}

bool CellMapSource::visit_block(const CellBlock& block, CellVisitor visit) const {
    if (map_->empty()) return true;
    // Probing costs one lookup per coordinate; scanning costs one pass over the map plus a
    // sort of the hits. Probe when the block is not much larger than the map.
    if (block.area() <= 4 * static_cast<uint64_t>(map_->size()) + 64) return CellSource::visit_block(block, visit);
    // With 100 stored cells the limit above is 464: a 20 by 20 block (400) is probed, a 30 by 30
    // block (900) is scanned here. The hits point into the map, so its entries must stay in place
    // until the visits are done.
    std::vector<std::pair<uint64_t, const Variant*>> hits;
    for (const auto& [coord, cell] : *map_) {
        if (coord.row >= block.top && coord.row <= block.bottom && coord.col >= block.left && coord.col <= block.right)
            hits.emplace_back(coord.key(), &cell.value);
    }
    std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, value] : hits) {
        auto coord = types::CellCoord::from_key(key);
        if (!visit(coord.row, coord.col, *value)) return false;
    }
    return true;
}

DenseBlockSource::DenseBlockSource(uint32_t top, uint32_t left, uint32_t rows, uint32_t cols, std::vector<Variant> values)
    : top_(top), left_(left), rows_(rows), cols_(cols), values_(std::move(values)) {
    // Multiplied in 64 bits: 65,536 by 65,536 would wrap to 0 in 32 bits and match an empty
    // vector.
    if (uint64_t(rows) * cols != values_.size()) throw InternalFailure("dense block size does not match its values");
    // The last row and column must fit in 32 bits too: `top` 4,294,967,295 is accepted with one
    // row and refused with two.
    if (top == 0 || left == 0 || uint64_t(top) + rows - 1 > UINT32_MAX || uint64_t(left) + cols - 1 > UINT32_MAX)
        throw InternalFailure("dense block outside the coordinate space");
    empty_in_col_.assign(cols, 0);
    std::vector<uint8_t> plain(cols, 1);  // whether the column holds Integers and Floats alone
    // `cols` cannot be 0 inside the loop, as the size check then leaves no values to visit.
    for (size_t i = 0; i < values_.size(); ++i) {
        const bool empty = values_[i].is_empty();
        stored_ += empty ? 0 : 1;
        empty_in_col_[i % cols] += empty ? 1 : 0;
        if (!values_[i].is_integer() && !values_[i].is_float()) plain[i % cols] = 0;
    }
    // A column that is not purely numeric keeps an empty vector, which visit_runs takes as the
    // sign that there are no packed numbers.
    packed_.resize(cols);
    for (uint32_t c = 0; c < cols && rows != 0; ++c) {
        if (!plain[c]) continue;
        std::vector<double>& column = packed_[c];
        column.resize(rows);
        for (uint64_t r = 0; r < rows; ++r) column[r] = values_[r * cols + c].number_unchecked();
    }
}

const Variant* DenseBlockSource::value_at(uint32_t row, uint32_t col) const {
    // Checked before the subtractions, which would wrap around in unsigned arithmetic.
    if (row < top_ || col < left_) return nullptr;
    uint64_t r = row - top_, c = col - left_;
    if (r >= rows_ || c >= cols_) return nullptr;
    const Variant& v = values_[r * cols_ + c];
    return v.is_empty() ? nullptr : &v;
}

bool DenseBlockSource::visit_block(const CellBlock& block, CellVisitor visit) const {
    if (rows_ == 0 || cols_ == 0) return true;
    // Clips the block to the stored rectangle: stored rows 5 to 7 and block rows 1 to 6 leave 5 to
    // 6. Without overlap a start lies past its end and nothing is visited.
    uint64_t top = std::max<uint64_t>(block.top, top_), bottom = std::min<uint64_t>(block.bottom, uint64_t(top_) + rows_ - 1);
    uint64_t left = std::max<uint64_t>(block.left, left_), right = std::min<uint64_t>(block.right, uint64_t(left_) + cols_ - 1);
    for (uint64_t r = top; r <= bottom && top <= bottom; ++r) {
        const Variant* row = values_.data() + (r - top_) * cols_;
        for (uint64_t c = left; c <= right; ++c) {
            const Variant& v = row[c - left_];
            if (!v.is_empty() && !visit(static_cast<uint32_t>(r), static_cast<uint32_t>(c), v)) return false;
        }
    }
    return true;
}

bool DenseBlockSource::visit_runs(const CellBlock& block, RunVisitor visit) const {
    if (rows_ == 0 || cols_ == 0) return true;
    const uint64_t top = std::max<uint64_t>(block.top, top_), bottom = std::min<uint64_t>(block.bottom, uint64_t(top_) + rows_ - 1);
    const uint64_t left = std::max<uint64_t>(block.left, left_), right = std::min<uint64_t>(block.right, uint64_t(left_) + cols_ - 1);
    if (top > bottom || left > right) return true;
    // Hands over `length` values from `from`, `step` values apart, whose first sits at (row,
    // col) and whose positions are consecutive in the block: split at Empty values (cells that
    // hold nothing) and into pieces that stay in the cache between this scan and the visitor.
    // Where the block's columns hold no Empty value there is nothing to look for, and the
    // values go to the visitor unscanned, in long pieces.
    bool holes = false;
    // The counts cover whole columns, so an Empty value outside the block's rows also selects the
    // scanning path; that costs time but changes no result.
    for (uint64_t c = left; c <= right && !holes; ++c) holes = empty_in_col_[c - left_] != 0;
    const uint64_t piece = holes ? 2048 : uint64_t(1) << 20;
    // `packed`: the packed doubles of the values, when they are one packed column's.
    auto emit = [&](const Variant* from, uint64_t step, uint64_t length, uint64_t row, uint64_t col,
                    const double* packed = nullptr) {
        uint64_t i = 0;
        while (i < length) {
            if (holes) {
                while (i < length && from[i * step].is_empty()) ++i;
            }
            const uint64_t begin = i;
            const uint64_t limit = std::min(length, begin + piece);
            if (holes) {
                while (i < limit && !from[i * step].is_empty()) ++i;
                // Happens only when the skip above ran to the end, so `i` equals `length` and the
                // loop ends.
                if (i == begin) continue;
            } else {
                i = limit;
            }
            // The position of value `begin`: along a column, a row, or rows of the full width.
            uint64_t r = row, c = col;
            // A source one column wide has step 1 even along its column; the other branch then
            // works with width 1 and also moves down one row per value.
            if (step != 1) r += begin;
            else {
                // With width 3, starting at the left edge, value 7 lies 2 rows down and 1 column
                // in.
                const uint64_t width = right - left + 1, at = (col - left) + begin;
                r += at / width;
                c = left + at % width;
            }
            CellRun run;
            run.row = static_cast<uint32_t>(r);
            run.col = static_cast<uint32_t>(c);
            run.count = static_cast<uint32_t>(i - begin);
            run.stride = static_cast<size_t>(step * sizeof(Variant));
            run.first = from + begin * step;
            if (packed) run.numbers = packed + begin;
            if (!visit(run)) return false;
        }
        return true;
    };
    const Variant* origin = values_.data() + (top - top_) * cols_ + (left - left_);
    // The requested block itself must be one column wide. If a wider block was merely clipped to
    // one, its values are not consecutive positions in the block and go out row by row below.
    if (left == right && block.left == block.right) {  // one column
        const std::vector<double>& column = packed_[left - left_];
        return emit(origin, cols_, bottom - top + 1, top, left, column.empty() ? nullptr : column.data() + (top - top_));
    }
    // Rows join into one sequence only if the block asks for exactly the source's columns;
    // otherwise unrequested values or positions without storage lie between them.
    if (left == block.left && right == block.right && right - left + 1 == cols_)
        return emit(origin, 1, (bottom - top + 1) * cols_, top, left);  // whole rows, contiguous
    for (uint64_t r = top; r <= bottom; ++r)
        if (!emit(origin + (r - top) * cols_, 1, right - left + 1, r, left)) return false;
    return true;
}

}  // namespace korvane::formula::eval
