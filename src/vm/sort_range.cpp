// Range sort: the rows of a rectangle ordered by one key column and written back as values.
// The row comparison (cmp_variants) is not a strict weak ordering (NaN compares equal to
// every number, mixed kinds compare by display text), which std::sort does not allow; a
// merge sort of our own only ever asks "is b before a", so any answers give a valid
// permutation, and equal keys keep their order in both directions.
#include <algorithm>
#include <compare>
#include <map>
#include <vector>

#include "base/stop_signal.hpp"
#include "model/workbook.hpp"
#include "vm/values.hpp"
#include "vm/interpreter.hpp"

namespace korvane::vm {

using types::Variant;

namespace {

using Row = std::vector<Variant>;

// Stable bottom-up merge sort of `rows`; `after(a, b)` is true when a must come after b. False
// when the work on the thread had to stop (the rows are then in no particular order).
template <class Before>
bool stable_merge_sort(std::vector<Row>& rows, Before&& after) {
    const size_t n = rows.size();
    std::vector<Row> buffer(n);
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            if (stop_requested(2 * width / kCellsPerStopUnit + 1)) return false;
            size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            // Take from the right run only when its head must come strictly before the left's.
            while (i < mid && j < hi) buffer[k++] = std::move(after(rows[i], rows[j]) ? rows[j++] : rows[i++]);
            while (i < mid) buffer[k++] = std::move(rows[i++]);
            while (j < hi) buffer[k++] = std::move(rows[j++]);
        }
        rows.swap(buffer);
    }
    return true;
}

}  // namespace

Status Interpreter::sort_range_on_sheet(std::string_view key, uint32_t first_row, uint32_t first_col, uint32_t last_row,
                                        uint32_t last_col, uint32_t key_col, bool descending, bool header) {
    const size_t key_index = key_col >= first_col ? size_t(key_col - first_col) : 0;
    const uint64_t start = uint64_t(first_row) + (header ? 1 : 0);
    if (start > last_row) return {};  // only a header row, or nothing: no row to sort or write
    KV_ASSIGN(rows, wb.read_rect(key, uint32_t(start), first_col, last_row, last_col));
    // Pictures placed in the sorted cells (their value metadata) go with their rows: each row
    // carries its old position past its last cell, where the key never reads.
    std::map<types::CellCoord, uint32_t> moved_metadata;
    const model::Sheet* sheet = wb.sheet(key);
    const bool carry_metadata = sheet && !sheet->content.value_metadata.empty();
    const size_t width = size_t(last_col - first_col) + 1;
    if (carry_metadata)
        for (size_t i = 0; i < rows.size(); ++i) {
            rows[i].resize(width);
            rows[i].push_back(Variant::integer(int64_t(i)));
        }
    if (rows.size() >= 2) {
        static const Variant kEmpty;
        auto key_of = [&](const Row& r) -> const Variant& { return key_index < width && key_index < r.size() ? r[key_index] : kEmpty; };
        // A sort the run's stop cut short writes nothing.
        if (!stable_merge_sort(rows, [&](const Row& a, const Row& b) {
                std::strong_ordering o = cmp_variants(key_of(a), key_of(b));
                return descending ? o < 0 : o > 0;
            }))
            return stop_status();
    }
    if (carry_metadata) {
        const auto& metadata = sheet->content.value_metadata;
        for (size_t i = 0; i < rows.size(); ++i) {
            const uint32_t old_row = uint32_t(start + uint64_t(rows[i].back().as_integer()));
            rows[i].pop_back();
            for (auto it = metadata.lower_bound({old_row, first_col});
                 it != metadata.end() && it->first.row == old_row && it->first.col <= last_col; ++it)
                moved_metadata[{uint32_t(start + i), it->first.col}] = it->second;
        }
    }
    KV_TRY(wb.write_rect(key, uint32_t(start), first_col, rows));
    if (carry_metadata) {
        auto& metadata = wb.sheet_mut(key)->content.value_metadata;
        metadata.insert(moved_metadata.begin(), moved_metadata.end());
    }
    return {};
}

}  // namespace korvane::vm
