// Rectangle reads (with the 32 x 32 tile cache for large reads), grid writes, range
// assignment and reading, and clearing ranges.
#include <algorithm>

#include "base/stop_signal.hpp"
#include "model/model_internal.hpp"
#include "model/table_headers.hpp"
#include "model/workbook.hpp"
#include "types/vba_array.hpp"

namespace korvane::model {

using Grid = std::vector<std::vector<Variant>>;

namespace {

// Upper bound on cached tiles for one sheet. read_rect also uses it to refuse caching for a read
// that spans more tiles than this, which is what guarantees that eviction can find a tile outside
// the current span.
constexpr size_t kMaxTilesPerSheet = 256;
// A tile holding more stored values than this keeps them in a vector indexed by cell; at or below
// it they sit in a map holding just the occupied cells. build_tile and write_through_tiles both
// apply it.
constexpr size_t kDenseAbove = 128;
// Writes of up to this many values patch the cached tiles in place; larger ones drop the tiles
// they touch and let a later read rebuild them.
constexpr size_t kWriteThroughMax = 512;

// Walks the whole metadata map and not the rectangle, so the cost follows the number of metadata
// entries however large the range is.
void erase_value_metadata_in(SheetContent& c, const Rect& r) {
    std::erase_if(c.value_metadata, [&](const auto& e) { return r.contains(e.first.row, e.first.col); });
}

}  // namespace

// The unit is appended straight after the value, so a caller that wants a space must put it in the
// unit. With in_run set, "cell count", 2000, no unit and a limit of 1000 give "BUDGET: VBA cell
// count limit exceeded (2000; maximum is 1000)".
Failure budget_failure(std::string_view what, uint64_t value, std::string_view unit, uint64_t limit, bool in_run) {
    std::string m = in_run ? "BUDGET: VBA " : "BUDGET: ";
    m += what;
    m += " limit exceeded (";
    append_uint(m, value);
    m += unit;
    m += "; maximum is ";
    append_uint(m, limit);
    m += ")";
    return Failure(std::move(m), FailureCode::Budget);
}

// The limit is inclusive: a count equal to max_cells passes. With no limit set, every count passes
// here.
Status Workbook::check_rect_cells(uint64_t cells) const {
    if (limits_.max_cells && cells > *limits_.max_cells)
        return fail(budget_failure("cell count", cells, "", *limits_.max_cells, limits_.in_run));
    return {};
}

Status Workbook::check_array_elements(uint64_t elements) const {
    // With the budget off, an array still holds at most types::kMaxArrayElements elements: that
    // cap refuses as the budget does, so a caller tells it from the process running out of memory.
    const uint64_t limit = limits_.max_array_elements.value_or(uint64_t(types::kMaxArrayElements));
    if (elements > limit) return fail(budget_failure("array element", elements, "", limit, limits_.in_run));
    return {};
}

// ---- Tile cache ----

void TileCache::move_sheet(const std::string& from, const std::string& to) {
    if (from == to) return;
    // Extracting the node renames the sheet's tiles without copying them. The destination is
    // erased even when the source has no tiles, so tiles cached earlier under the new key cannot
    // answer for the moved sheet, and the insert below cannot collide.
    auto node = sheets_.extract(from);
    sheets_.erase(to);
    if (node.empty()) return;
    node.key() = to;
    sheets_.insert(std::move(node));
}

// Removes whole tiles, not cells: a rectangle on rows 30 to 40 touches tile rows 0 and 1, so
// cached rows 1 to 64 go for the tile columns involved. The corners are inclusive and must be in
// order.
void TileCache::drop_rect(const std::string& key, uint32_t top, uint32_t left, uint32_t bottom, uint32_t right) {
    auto it = sheets_.find(key);
    if (it == sheets_.end()) return;
    uint32_t t0 = tile_of(top), t1 = tile_of(bottom), c0 = tile_of(left), c1 = tile_of(right);
    std::erase_if(it->second, [&](const auto& e) {
        return e.first.first >= t0 && e.first.first <= t1 && e.first.second >= c0 && e.first.second <= c1;
    });
}

const TileCache::TileMap* TileCache::tiles(const std::string& key) const {
    auto it = sheets_.find(key);
    return it == sheets_.end() ? nullptr : &it->second;
}

TileCache::TileMap* TileCache::find_tiles(const std::string& key) {
    auto it = sheets_.find(key);
    return it == sheets_.end() ? nullptr : &it->second;
}

namespace {

// Reads one tile from the store. Tile indexes are zero-based and sheet rows one-based, so tile row
// 2 covers rows 65 to 96. A tile with no stored cells yields nullopt, which read_rect caches as
// well, so a blank area is not scanned again on the next large read.
std::optional<CellTileValues> build_tile(const CellStore* cells, uint32_t tr, uint32_t tc) {
    if (!cells || cells->empty()) return std::nullopt;
    std::vector<std::pair<uint16_t, Variant>> found;
    uint32_t top = tr * kTileSide + 1, left = tc * kTileSide + 1;
    cells->visit_rect(top, left, top + kTileSide - 1, left + kTileSide - 1, [&](uint32_t r, uint32_t c, const CellContent& cell) {
        found.emplace_back(index_in_tile(r, c), cell.value);
        return true;
    });
    if (found.empty()) return std::nullopt;
    CellTileValues t;
    if (found.size() > kDenseAbove) {
        t.dense = true;
        // Slots that no stored cell fills stay default Variants, so a dense tile answers for all
        // its cells without a separate presence check.
        t.values.resize(kTileCells);
        for (auto& [i, v] : found) t.values[i] = std::move(v);
    } else {
        for (auto& [i, v] : found) t.entries.emplace(i, std::move(v));
    }
    return t;
}

// Returns a pointer into the tile, valid only until the tile is changed or evicted. Null means the
// cell has no value; a dense tile instead returns a pointer to an empty Variant for such a cell.
const Variant* tile_value(const CachedTile& t, uint16_t idx) {
    if (!t.values) return nullptr;
    if (t.values->dense) return &t.values->values[idx];
    auto it = t.values->entries.find(idx);
    return it == t.values->entries.end() ? nullptr : &it->second;
}

}  // namespace

// Reads straight from the store and leaves the cache alone. Reversed rows give an empty grid,
// while reversed columns give the right number of rows, each with no values. A missing sheet gives
// a grid of the full size filled with empty values.
Grid Workbook::read_rect_uncached(std::string_view name, uint32_t first_row, uint32_t first_col, uint32_t last_row,
                                  uint32_t last_col) const {
    Grid out;
    if (last_row < first_row) return out;
    size_t nrows = size_t(last_row) - first_row + 1;
    size_t ncols = last_col < first_col ? 0 : size_t(last_col) - first_col + 1;
    out.assign(nrows, std::vector<Variant>(ncols));
    const CellStore* cells = get_sheet_cells(name);
    if (!cells || ncols == 0) return out;
    cells->visit_rect(first_row, first_col, last_row, last_col, [&](uint32_t r, uint32_t c, const CellContent& cell) {
        out[r - first_row][c - first_col] = cell.value;
        return true;
    });
    return out;
}

// Small reads, reads over too many tiles and reads of a missing sheet go to read_rect_uncached.
// The others first make sure every tile of the span is cached, then copy the values out of the
// tiles. The cell budget is checked before either path allocates the grid.
Result<Grid> Workbook::read_rect(std::string_view name, uint32_t first_row, uint32_t first_col, uint32_t last_row,
                                 uint32_t last_col) {
    std::string key = sheet_key(name);
    uint64_t rows = last_row < first_row ? 0 : uint64_t(last_row) - first_row + 1;
    uint64_t cols = last_col < first_col ? 0 : uint64_t(last_col) - first_col + 1;
    KV_TRY(check_rect_cells(rows * cols));
    // Path choice as the cache defines it: degenerate spans count as one line.
    uint64_t prow = std::max<uint64_t>(rows, 1), pcol = std::max<uint64_t>(cols, 1);
    // The cache pays off from 1024 cells up, one full tile's worth: a 32 x 32 read uses it, a 31 x
    // 33 read (1023 cells) does not.
    if (rows == 0 || cols == 0 || prow * pcol < 1024) return read_rect_uncached(key, first_row, first_col, last_row, last_col);
    uint32_t t0 = tile_of(first_row), t1 = tile_of(last_row), c0 = tile_of(first_col), c1 = tile_of(last_col);
    // Counts tiles touched, not cells. Rows 1 to 100 by columns 1 to 20 are 2000 cells in tile
    // rows 0 to 3 and tile column 0, so the span is 4.
    uint64_t span = (uint64_t(t1) - t0 + 1) * (uint64_t(c1) - c0 + 1);
    if (span > kMaxTilesPerSheet) return read_rect_uncached(key, first_row, first_col, last_row, last_col);
    const CellStore* cells = get_sheet_cells(key);
    // A sheet that does not exist caches nothing: a sheet made later under its key must not
    // find tiles of it.
    if (!cells) return read_rect_uncached(key, first_row, first_col, last_row, last_col);

    TileCache::TileMap& tiles = tiles_.tiles_mut(key);
    auto in_span = [&](const std::pair<uint32_t, uint32_t>& p) {
        return p.first >= t0 && p.first <= t1 && p.second >= c0 && p.second <= c1;
    };
    // Fills in the tiles that are missing and keeps those already cached. This relies on every
    // writer of cell values having patched or dropped the affected tiles.
    for (uint32_t tr = t0;; ++tr) {
        for (uint32_t tc = c0;; ++tc) {
            std::pair<uint32_t, uint32_t> pos{tr, tc};
            if (!tiles.count(pos)) {
                tiles[pos] = CachedTile{build_tile(cells, tr, tc), tiles_.next_stamp()};
                // Tiles are added one at a time, so evicting one restores the limit. The span
                // holds at most 256 tiles and the map now holds 257, so at least one lies outside
                // it. Tiles inside the span must stay, because the copy below needs all of them.
                if (tiles.size() > kMaxTilesPerSheet) {
                    // Evict the least recently stamped tile outside the span being read.
                    auto victim = tiles.end();
                    for (auto it = tiles.begin(); it != tiles.end(); ++it)
                        if (!in_span(it->first) && (victim == tiles.end() || it->second.stamp < victim->second.stamp))
                            victim = it;
                    if (victim != tiles.end()) tiles.erase(victim);
                }
            }
            if (tc == c1) break;
        }
        if (tr == t1) break;
    }
    // All tiles of this read share one new stamp, so they count as equally recent when a later
    // read looks for a victim.
    uint64_t stamp = tiles_.next_stamp();
    for (auto& [pos, t] : tiles)
        if (in_span(pos)) t.stamp = stamp;

    Grid out(rows, std::vector<Variant>(cols));
    for (uint64_t i = 0; i < rows; ++i) {
        uint32_t r = first_row + static_cast<uint32_t>(i);
        std::vector<Variant>& line = out[i];
        // One tile lookup per run of the row inside a tile, not one per cell.
        for (uint64_t j = 0; j < cols;) {
            uint32_t tc = tile_of(first_col + static_cast<uint32_t>(j));
            auto it = tiles.find({tile_of(r), tc});
            if (it == tiles.end()) throw InternalFailure("large read populated its cell tiles");
            // The index in the row just past this tile's last column, capped at the row's end.
            // With first_col 5 and tile 0 it is 32 - 5 + 1 = 28, so j runs from 0 to 27 and covers
            // columns 5 to 32.
            uint64_t stop = std::min<uint64_t>(cols, (uint64_t(tc) + 1) * kTileSide - first_col + 1);
            for (; j < stop; ++j) {
                uint32_t c = first_col + static_cast<uint32_t>(j);
                // A null pointer leaves the default Variant already in the grid, which is how
                // empty cells come out.
                if (const Variant* v = tile_value(it->second, index_in_tile(r, c))) line[j] = *v;
            }
        }
    }
    return out;
}

// ---- Grid writes ----

namespace {

// The first cell of the grid (row-major) outside the sheet, if any.
std::optional<std::pair<uint64_t, uint64_t>> first_outside(uint32_t row, uint32_t col, const Grid& grid) {
    // Lines may differ in length, so each is checked by its own last column. Empty lines write
    // nothing and are skipped, even past the last row.
    for (size_t i = 0; i < grid.size(); ++i) {
        if (grid[i].empty()) continue;
        uint64_t r = uint64_t(row) + i;
        if (r < 1 || r > kMaxRows || col < 1) return std::pair{r, uint64_t(col)};
        uint64_t last = uint64_t(col) + grid[i].size() - 1;
        // Names the first bad column, not the last. Three values starting at kMaxCols - 1 report
        // kMaxCols + 1; a start already beyond the sheet reports itself.
        if (last > kMaxCols) return std::pair{r, std::max<uint64_t>(col, kMaxCols + 1)};
    }
    return std::nullopt;
}

}  // namespace

// Brings cached tiles into line with a grid that write_rect has just stored. Tiles that are not
// cached are left absent, since read_rect builds them from the store when needed. The caller
// passes the total number of values and the longest line.
void Workbook::write_through_tiles(const std::string& key, uint32_t row, uint32_t col, const Grid& grid, size_t total,
                                   size_t longest) {
    TileCache::TileMap* tiles = tiles_.find_tiles(key);
    if (!tiles || tiles->empty()) return;
    if (total > kWriteThroughMax) {
        // Drops by the bounding box of the grid, which may take in tiles that a short line never
        // reached. That costs a rebuild but cannot leave an old value behind. A total above the
        // limit also means the grid is not empty, so the subtractions cannot wrap.
        tiles_.drop_rect(key, row, col, static_cast<uint32_t>(row + grid.size() - 1), static_cast<uint32_t>(col + longest - 1));
        return;
    }
    for (size_t i = 0; i < grid.size(); ++i)
        for (size_t j = 0; j < grid[i].size(); ++j) {
            uint32_t r = row + static_cast<uint32_t>(i), c = col + static_cast<uint32_t>(j);
            auto it = tiles->find({tile_of(r), tile_of(c)});
            if (it == tiles->end()) continue;
            CachedTile& t = it->second;
            uint16_t idx = index_in_tile(r, c);
            const Variant& v = grid[i][j];
            // The tile was cached as blank. Only a non-empty value gives it contents; writing an
            // empty one leaves it blank.
            if (!t.values) {
                if (!v.is_empty()) {
                    t.values.emplace();
                    t.values->entries.emplace(idx, v);
                }
            } else if (t.values->dense) {
                // A dense tile stays dense however many of its values are emptied.
                t.values->values[idx] = v;
            } else if (v.is_empty()) {
                t.values->entries.erase(idx);
                // Losing its last entry returns the tile to the same blank state that build_tile
                // gives an area with no stored cells.
                if (t.values->entries.empty()) t.values.reset();
            } else {
                t.values->entries[idx] = v;
                // The write that takes the map to 129 entries converts the tile to the dense form,
                // moving the values across. Overwriting an existing entry does not change the
                // count.
                if (t.values->entries.size() > kDenseAbove) {
                    CellTileValues d;
                    d.dense = true;
                    d.values.resize(kTileCells);
                    for (auto& [k, val] : t.values->entries) d.values[k] = std::move(val);
                    t.values = std::move(d);
                }
            }
            t.stamp = tiles_.next_stamp();
        }
}

// Every check that can refuse the write comes before the first change, so a refusal leaves the
// sheet and the edit history as they were. After that the cells, change marks, tiles and
// recalculation state are updated together. Lines may have different lengths, and an empty value
// is written as an empty cell.
Status Workbook::write_rect(std::string_view name, uint32_t row, uint32_t col, const Grid& grid) {
    std::string key = sheet_key(name);
    if (auto out = first_outside(row, col, grid)) return fail(detail::bounds_message(out->first, out->second));
    size_t longest = 0, total = 0;
    for (const auto& r : grid) {
        longest = std::max(longest, r.size());
        total += r.size();
    }
    // The budget counts the bounding box: three lines of 10, 1 and 1 values count as 30 cells,
    // although 12 are written.
    KV_TRY(check_rect_cells(uint64_t(grid.size()) * longest));
    Sheet* s = sheet_mut(key);
    if (!s) return {};  // a missing sheet: nothing is written and nothing recorded
    // The sum assumes that every value lands on a new cell. Only when that could pass the sheet's
    // limit are the positions looked up one by one, so ordinary writes skip that cost.
    if (const CellStore& stored = s->content.cells; stored.size() + total > reader::kMaxSheetCells) {
        uint64_t added = 0;
        for (size_t i = 0; i < grid.size(); ++i)
            for (size_t j = 0; j < grid[i].size(); ++j)
                if (!stored.find(row + static_cast<uint32_t>(i), col + static_cast<uint32_t>(j))) ++added;
        KV_TRY(detail::check_sheet_cell_room(*this, key, stored.size(), added));
    }
    record_edit_history();

    // Row-major positions of exactly the values in the grid, used below for spills, the formula
    // check, change marks, metadata and dependents.
    std::vector<CellCoord> positions;
    positions.reserve(total);
    for (size_t i = 0; i < grid.size(); ++i)
        for (size_t j = 0; j < grid[i].size(); ++j)
            positions.push_back({row + static_cast<uint32_t>(i), col + static_cast<uint32_t>(j)});
    clear_spills_overlapping_changes(key, positions);

    SheetContent& c = s->content;
    // Decides how much must be recalculated. It is set when a written position holds a formula,
    // either in the cell store or in the calculation plan, and must be worked out before the loop
    // below overwrites the cells.
    bool touches_formula = false;
    for (size_t k = 0; k < total && !touches_formula; ++k) {
        const CellContent* cell = c.cells.find(positions[k].row, positions[k].col);
        if (cell && cell->has_formula()) touches_formula = true;
    }
    if (!touches_formula && c.plan)
        for (size_t k = 0; k < total && !touches_formula; ++k)
            if (c.plan->has_entry_at(positions[k].row, positions[k].col)) touches_formula = true;

    cell_index_stale = true;
    c.append_cursor.reset();
    for (size_t i = 0; i < grid.size(); ++i)
        for (size_t j = 0; j < grid[i].size(); ++j) {
            const uint32_t r = row + static_cast<uint32_t>(i), k = col + static_cast<uint32_t>(j);
            if (!grid[i][j].is_empty()) detail::take_line_style(*s, r, k);
            c.cells.set(r, k, CellContent(grid[i][j]));
        }
    for (const CellCoord& p : positions) c.changed.set(p.row, p.col, Present{});
    // A written cell's value replaces the one its value metadata described (a picture in it).
    if (!c.value_metadata.empty())
        for (const CellCoord& p : positions) c.value_metadata.erase(p);
    dirty_tracking_valid = true;
    formulas_stale = true;
    if (touches_formula) full_recalc_required = true;
    write_through_tiles(key, row, col, grid, total, longest);
    // Overwriting a formula discards the plan and dirty marks in favour of the full recalculation
    // requested above. Otherwise the plan stays and only the dependents of the written cells are
    // marked.
    if (touches_formula) {
        c.plan.reset();
        c.dirty.clear();
    } else {
        mark_formula_dependents(key, positions);
    }
    // With no values at all, the last column would be computed as col - 1, so the header update is
    // skipped.
    if (longest > 0)
        follow_table_headers(*this, key, row, col, row + static_cast<uint32_t>(grid.size() - 1),
                             col + static_cast<uint32_t>(longest - 1));
    return {};
}

// ---- Range assignment ----

Status Workbook::check_scalar_range(std::string_view key, const Rect& rect, const Variant& value) const {
    KV_TRY(check_sheet_not_protected(key, key));
    uint32_t rows32 = rect.last_row - rect.first_row + 1;
    uint32_t cols32 = rect.last_col - rect.first_col + 1;
    if (value.is_array()) {
        uint64_t want = uint64_t(rows32) * cols32;
        // Only the number of elements is compared, not the array's own dimensions: a 2 x 3 range
        // accepts any array of 6 values.
        if (value.as_array().size() != want) {
            std::string m = "Range.Value: array shape mismatch (";
            append_uint(m, value.as_array().size());
            m += " values for ";
            append_uint(m, rows32);
            m += "x";
            append_uint(m, cols32);
            m += " range)";
            return fail(std::move(m));
        }
    }
    if (!rect.empty()) {
        if (rect.first_row < 1 || rect.first_row > kMaxRows || rect.first_col < 1 || rect.first_col > kMaxCols)
            return fail(detail::bounds_message(rect.first_row, rect.first_col));
        if (rect.last_col > kMaxCols) return fail(detail::bounds_message(rect.first_row, kMaxCols + 1));
        if (rect.last_row > kMaxRows) return fail(detail::bounds_message(kMaxRows + 1, rect.first_col));
    }
    KV_TRY(check_rect_cells(rect.cells()));
    if (value.is_array()) KV_TRY(check_array_elements(value.as_array().size()));
    const Sheet* s = sheet(key);
    if (!s) return fail(detail::sheet_key_not_found(key));
    // Cells already stored are overwritten and need no new room. For a 100-cell range with 30
    // stored cells, only 70 are counted as added. The scan runs only if the plain sum could pass
    // the limit.
    if (const CellStore& stored = s->content.cells; !rect.empty() && stored.size() + rect.cells() > reader::kMaxSheetCells) {
        uint64_t present = 0;
        stored.visit_rect(rect.first_row, rect.first_col, rect.last_row, rect.last_col,
                          [&](uint32_t, uint32_t, const CellContent&) {
                              ++present;
                              return true;
                          });
        KV_TRY(detail::check_sheet_cell_room(*this, key, stored.size(), rect.cells() - present));
    }
    return {};
}

// Writes one value to every cell of the range, or the elements of an array in row-major order.
// Unlike write_rect it does not test for formulas: it drops the plan and all tiles of the sheet
// and asks for a full recalculation.
Status Workbook::set_scalar_range_on_sheet(std::string_view key_in, const Rect& rect, const Variant& value) {
    std::string key(key_in);
    KV_TRY(check_scalar_range(key, rect, value));
    record_edit_history();
    Sheet& s = *sheet_mut(key);
    std::vector<CellCoord> emptied;
    if (!rect.empty()) {
        // Spills anchored inside the rectangle, in row-major order (the spill map's order).
        std::vector<CellCoord> anchors;
        for (const auto& [a, sr] : s.content.spills)
            if (rect.contains(a.row, a.col)) anchors.push_back(a);
        for (const CellCoord& a : anchors) clear_spill_for_anchor(key, a.row, a.col, emptied);
    }
    SheetContent& c = s.content;
    c.plan.reset();
    c.dirty.clear();
    cell_index_stale = true;
    tiles_.drop_sheet(key);
    c.append_cursor.reset();
    // The work on the thread may have to stop (a run's deadline) between two rows: the rows
    // written stay written, and recorded as changes, as a failed macro leaves its writes.
    bool stopped = false;
    if (!rect.empty()) {
        const types::VariantList* items = value.is_array() ? &value.as_array() : nullptr;
        // The cost of one row as reported to the stop check. Adding 1 keeps it above zero for rows
        // narrower than a unit.
        const uint64_t row_units = rect.cols() / kCellsPerStopUnit + 1;
        size_t k = 0;
        for (uint32_t r = rect.first_row;; ++r) {
            for (uint32_t col = rect.first_col;; ++col) {
                // k advances with the cells, row by row; the size check in check_scalar_range is
                // what keeps it inside the array.
                const Variant& v = items ? (*items)[k++] : value;
                if (!v.is_empty()) detail::take_line_style(s, r, col);
                c.cells.set(r, col, CellContent(v));
                c.formulas.erase(r, col);
                c.changed.set(r, col, Present{});
                if (col == rect.last_col) break;
            }
            // Tested before the stop request, so a range whose last row is written is never
            // reported as stopped.
            if (r == rect.last_row) break;
            if (stop_requested(row_units)) {
                stopped = true;
                break;
            }
        }
    }
    // Cells emptied by clearing spills may lie outside the rectangle, so the loop above does not
    // mark them.
    for (const CellCoord& p : emptied) c.changed.set(p.row, p.col, Present{});
    if (!rect.empty()) erase_value_metadata_in(c, rect);
    full_recalc_required = true;
    formulas_stale = true;
    dirty_tracking_valid = true;
    if (!rect.empty()) follow_table_headers(*this, key, rect.first_row, rect.first_col, rect.last_row, rect.last_col);
    // Returned only after the metadata, recalculation flags and table headers are updated, because
    // the rows already written must be accounted for even when the work is cut short.
    if (stopped) return stop_status();
    return {};
}

Status Workbook::clear_notes_on_sheet(std::string_view key_in, const Rect& rect) {
    std::string key(key_in);
    KV_TRY(check_sheet_not_protected(key, key));
    if (!has_sheet(key)) return fail(detail::sheet_key_not_found(key));
    if (rect.empty()) return {};
    Sheet& s = *sheet_mut(key);
    const bool any = std::any_of(s.comment_cells.begin(), s.comment_cells.end(),
                                 [&](const CellCoord& p) { return rect.contains(p.row, p.col); });
    // With no note in the range, the call succeeds without adding to the edit history.
    if (!any) return {};
    record_edit_history();
    std::erase_if(sheet_mut(key)->comment_cells, [&](const CellCoord& p) { return rect.contains(p.row, p.col); });
    return {};
}

// A single cell gives its plain value and not a 1 x 1 array. Larger ranges give a row-major array
// in which cells that are not stored are empty. A missing sheet is not an error: it reads as empty
// in both cases.
Result<Variant> Workbook::read_range_ref_value(const RangeRef& range) const {
    if (range.areas.size() != 1)
        return fail("Range.Value: multi-area range has no single .Value \xE2\x80\x94 read through .Areas(n) instead");
    const Rect& r = range.areas.front();
    const Sheet* s = sheet(range.sheet);
    if (r.first_row == r.last_row && r.first_col == r.last_col) {
        if (!s) return Variant();
        return s->content.cells.value_copy(r.first_row, r.first_col);
    }
    uint64_t n = r.cells();
    KV_TRY(check_rect_cells(n));
    KV_TRY(check_array_elements(n));
    types::VariantList items(static_cast<size_t>(n));
    if (s && n > 0) {
        uint64_t cols = r.cols(), seen = 0;
        const bool read = s->content.cells.visit_rect(r.first_row, r.first_col, r.last_row, r.last_col,
                                                      [&](uint32_t row, uint32_t col, const CellContent& cell) {
                                                          // Counts stored cells visited, not cells of the
                                                          // range, and asks about stopping once per unit.
                                                          // Returning false ends the visit, and the partly
                                                          // filled array is discarded for the stop error.
                                                          if (++seen % kCellsPerStopUnit == 0 && stop_requested()) return false;
                                                          // Row-major index from the range's top left corner.
                                                          // In B2:D4, cell C3 goes to (3 - 2) * 3 + (3 - 2) =
                                                          // 4.
                                                          items[(row - r.first_row) * cols + (col - r.first_col)] = cell.value;
                                                          return true;
                                                      });
        if (!read) return fail(stop_status().error());
    }
    return Variant::array(std::move(items), r.rows(), r.cols());
}

// ---- Clearing ----

namespace {

template <class Map>
void erase_in_rect(Map& m, const Rect& r) {
    std::erase_if(m, [&](const auto& e) { return r.contains(e.first.row, e.first.col); });
}

}  // namespace

// Clears values and formulas, and with contents_only false also number formats, styles and notes.
// The sheet is recorded as edited and set for full recalculation even if the range holds nothing.
Status Workbook::clear_range_on_sheet(std::string_view key_in, const Rect& rect, bool contents_only) {
    std::string key(key_in);
    KV_TRY(check_sheet_not_protected(key, key));
    if (!has_sheet(key)) return fail(detail::sheet_key_not_found(key));
    record_edit_history();
    Sheet& s = *sheet_mut(key);
    SheetContent& c = s.content;
    std::vector<CellCoord> emptied;
    if (!rect.empty()) {
        std::vector<CellCoord> anchors;
        for (const auto& [a, sr] : c.spills)
            if (rect.contains(a.row, a.col)) anchors.push_back(a);
        for (const CellCoord& a : anchors) clear_spill_for_anchor(key, a.row, a.col, emptied);
    }
    c.plan.reset();
    c.dirty.clear();
    cell_index_stale = true;
    c.append_cursor.reset();
    if (!rect.empty()) {
        // Positions are gathered first, so neither store is changed while it is being visited.
        // Visiting formulas as well catches those with no stored cell; a position found in both is
        // listed twice, and the second pass over it repeats the same erasures.
        std::vector<CellCoord> stored;
        c.cells.visit_rect(rect.first_row, rect.first_col, rect.last_row, rect.last_col,
                           [&](uint32_t r, uint32_t col, const CellContent&) {
                               stored.push_back({r, col});
                               return true;
                           });
        c.formulas.visit_rect(rect.first_row, rect.first_col, rect.last_row, rect.last_col,
                              [&](uint32_t r, uint32_t col, const FormulaEntry&) {
                                  stored.push_back({r, col});
                                  return true;
                              });
        for (const CellCoord& p : stored) {
            c.cells.erase(p.row, p.col);
            c.formulas.erase(p.row, p.col);
            c.changed.set(p.row, p.col, Present{});
        }
    }
    for (const CellCoord& p : emptied) c.changed.set(p.row, p.col, Present{});
    // Clearing contents clears a value the metadata part describes too (a picture in the cell).
    if (!rect.empty()) erase_value_metadata_in(c, rect);
    // Without this, a later large read would still return the cleared values from cached tiles.
    tiles_.drop_sheet(key);
    full_recalc_required = true;
    formulas_stale = true;
    dirty_tracking_valid = true;
    if (!contents_only && !rect.empty()) {
        erase_in_rect(s.number_formats, rect);
        erase_in_rect(s.number_format_edits, rect);
        erase_in_rect(s.cell_style_edits, rect);
        erase_in_rect(s.style_copies, rect);
        std::erase_if(s.comment_cells, [&](const CellCoord& p) { return rect.contains(p.row, p.col); });
    }
    if (!rect.empty()) follow_table_headers(*this, key, rect.first_row, rect.first_col, rect.last_row, rect.last_col);
    return {};
}

}  // namespace korvane::model
