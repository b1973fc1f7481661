/*
 * Decides before each call whether a sheet's kept cache still holds, by comparing the store with
 * what the entry recorded last time, and then records the present state for the next call.
 */
#include "vm/worksheet_function_cells.hpp"

#include <algorithm>

#include "model/cell_store.hpp"
#include "types/a1.hpp"

namespace korvane::vm {

std::unique_ptr<formula::eval::FunctionCache>* WsfCaches::slot(std::string_view key, const model::CellStore& store,
                                                               uint32_t first_col, uint32_t last_col) {
    auto it = sheets_.find(key);
    if (it == sheets_.end()) it = sheets_.emplace(std::string(key), Entry{}).first;
    Entry& e = it->second;
    const uint32_t last_row = store.last_stored_row(1, types::kMaxRows);
    const bool valid = e.cache && e.identity == store.identity() && e.last_row == last_row &&
                       store.columns_unchanged_since(e.stamp, e.first_col, e.last_col);
    if (!valid) {
        e.cache.reset();
        e.identity = store.identity();
        e.first_col = first_col;
        e.last_col = last_col;
    } else {
        // Results of earlier calls stay in the cache, so their columns stay watched: columns 1 to
        // 2, then 5, give 1 to 5, and a change in 3 empties it too.
        e.first_col = std::min(e.first_col, first_col);
        e.last_col = std::max(e.last_col, last_col);
    }
    e.stamp = store.change_stamp();
    e.last_row = last_row;
    return &e.cache;
}

void WsfCaches::drop(std::string_view key) {
    if (auto it = sheets_.find(key); it != sheets_.end()) it->second.cache.reset();
}

}  // namespace korvane::vm
