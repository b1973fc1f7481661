// FixtureView (see fixture_view.hpp).
#include "writer/fixture_view.hpp"

#include <algorithm>

namespace korvane::writer {

// Holds sheets in memory by key and answers a writer's questions about them. add_sheet registers
// an origin, whose display name falls back to the key, and hands back an empty Sheet for the
// caller to fill; adding a key again replaces its Sheet and ends earlier references to it. Once
// cells are filled, finish must run so that they are ordered and unique before they are read. The
// const readers look the sheet up through find and answer an unknown key with null, false, zero,
// an empty span or no visits. Origins live in their own map, so one can exist without a sheet.
FixtureView::Sheet& FixtureView::add_sheet(const std::string& key, SheetOrigin origin) {
    if (!origin.display_name) origin.display_name = key;
    keys_.push_back(key);
    origins_[key] = std::move(origin);
    auto& slot = sheets_[key];
    slot = std::make_unique<Sheet>();
    return *slot;
}

FixtureView::Sheet* FixtureView::sheet(std::string_view key) {
    auto it = sheets_.find(key);
    return it == sheets_.end() ? nullptr : it->second.get();
}

// Touches only origins_, so origin and origin_keys know the key while find returns null for it. An
// origin already stored under the key is overwritten.
void FixtureView::add_removed_origin(const std::string& key, SheetOrigin origin) { origins_[key] = std::move(origin); }

void FixtureView::finish() {
    for (auto& [key, sheet] : sheets_) {
        auto& cells = sheet->cells;
        // The sort must be stable: cells with equal keys stay in the order they were added, which
        // lets the pass below keep the latest one.
        std::stable_sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        size_t out = 0;
        // Compacts in place, with out as the number of cells kept. Keys 5, 5, 7 go like this: the
        // first 5 stays, the second overwrites it, and 7 moves from slot 2 to slot 1, leaving out
        // at 2. The last branch only advances, which avoids moving a cell onto itself.
        for (size_t i = 0; i < cells.size(); ++i) {
            if (out > 0 && cells[out - 1].first == cells[i].first) cells[out - 1] = std::move(cells[i]);
            else if (out != i) cells[out++] = std::move(cells[i]);
            else ++out;
        }
        // Cuts off the leftover slots, whose contents were moved forward or replaced.
        cells.resize(out);
    }
}

const FixtureView::Sheet* FixtureView::find(std::string_view key) const {
    auto it = sheets_.find(key);
    return it == sheets_.end() ? nullptr : it->second.get();
}

// Includes origins added without a sheet, in the order of the origins_ container and not the order
// of adding.
std::vector<std::string> FixtureView::origin_keys() const {
    std::vector<std::string> out;
    for (const auto& [k, o] : origins_) out.push_back(k);
    return out;
}

const SheetOrigin* FixtureView::origin(std::string_view key) const {
    auto it = origins_.find(key);
    return it == origins_.end() ? nullptr : &it->second;
}

// Rests on the sheet's flag and not on the vector, so a sheet can report true and still have a
// cell count of zero.
bool FixtureView::has_cells(std::string_view key) const {
    const Sheet* s = find(key);
    return s && s->has_cells;
}

// Uses the same flag test as visit_cells, so the count equals the number of visits.
size_t FixtureView::cell_count(std::string_view key) const {
    const Sheet* s = find(key);
    return s && s->has_cells ? s->cells.size() : 0;
}

void FixtureView::visit_cells(std::string_view key, CellVisitor visit) const {
    const Sheet* s = find(key);
    if (!s || !s->has_cells) return;
    // The key packs two 32-bit numbers, the first in the high half: 0x0000000200000005 is visited
    // as 2, 5. After finish the visits therefore run by the first number, then by the second.
    for (const auto& [k, c] : s->cells) visit(uint32_t(k >> 32), uint32_t(k), c);
}

// The span borrows the sheet's own storage and must not be used after that list changes or the
// sheet is replaced. An empty span does not tell an unknown sheet from one with nothing hidden.
std::span<const Interval> FixtureView::hidden_rows(std::string_view key) const {
    const Sheet* s = find(key);
    return s ? std::span<const Interval>(s->hidden_rows) : std::span<const Interval>();
}

std::span<const Interval> FixtureView::hidden_columns(std::string_view key) const {
    const Sheet* s = find(key);
    return s ? std::span<const Interval>(s->hidden_columns) : std::span<const Interval>();
}

void FixtureView::visit_row_heights(std::string_view key, RowHeightVisitor visit) const {
    if (const Sheet* s = find(key))
        for (const auto& [r, h] : s->row_heights) visit(r, h);
}

std::span<const ColumnWidth> FixtureView::column_widths(std::string_view key) const {
    const Sheet* s = find(key);
    return s ? std::span<const ColumnWidth>(s->column_widths) : std::span<const ColumnWidth>();
}

std::span<const reader::CellRect> FixtureView::merges(std::string_view key) const {
    const Sheet* s = find(key);
    return s ? std::span<const reader::CellRect>(s->merges) : std::span<const reader::CellRect>();
}

const reader::AutoFilterDef* FixtureView::autofilter(std::string_view key) const {
    const Sheet* s = find(key);
    return s && s->autofilter ? &*s->autofilter : nullptr;
}

// Read independently of the filter, so it can be true while autofilter returns null.
bool FixtureView::autofilter_edited(std::string_view key) const {
    const Sheet* s = find(key);
    return s && s->autofilter_edited;
}

// Null means that no list is set; a list that is set but empty still gives a non-null pointer.
const std::vector<reader::DataValidationRule>* FixtureView::validations(std::string_view key) const {
    const Sheet* s = find(key);
    return s && s->validations ? &*s->validations : nullptr;
}

bool FixtureView::validations_edited(std::string_view key) const {
    const Sheet* s = find(key);
    return s && s->validations_edited;
}

void FixtureView::visit_cell_styles(std::string_view key, CellStyleVisitor visit) const {
    if (const Sheet* s = find(key))
        for (const auto& [rc, style] : s->cell_styles) visit(rc.first, rc.second, style);
}

void FixtureView::visit_row_styles(std::string_view key, IndexStyleVisitor visit) const {
    if (const Sheet* s = find(key))
        for (const auto& [r, style] : s->row_styles) visit(r, style);
}

const reader::SheetOutline* FixtureView::outline(std::string_view key) const {
    const Sheet* s = find(key);
    // An empty outline is reported as null too, so a caller holding a pointer has something to
    // write.
    return s && !s->outline.empty() ? &s->outline : nullptr;
}

std::span<const ColumnStyleRange> FixtureView::column_styles(std::string_view key) const {
    const Sheet* s = find(key);
    return s ? std::span<const ColumnStyleRange>(s->column_styles) : std::span<const ColumnStyleRange>();
}

// The pending counts and visits do not look at has_cells, so edits are reported even for a sheet
// whose cells are not.
size_t FixtureView::pending_number_format_count(std::string_view key) const {
    const Sheet* s = find(key);
    return s ? s->number_formats.size() : 0;
}

void FixtureView::visit_pending_number_formats(std::string_view key, NumberFormatVisitor visit) const {
    if (const Sheet* s = find(key))
        for (const auto& [rc, code] : s->number_formats) visit(rc.first, rc.second, code);
}

size_t FixtureView::pending_cell_edit_count(std::string_view key) const {
    const Sheet* s = find(key);
    return s ? s->cell_edits.size() : 0;
}

void FixtureView::visit_pending_cell_edits(std::string_view key, CellEditVisitor visit) const {
    if (const Sheet* s = find(key))
        for (const auto& [rc, e] : s->cell_edits) visit(rc.first, rc.second, e);
}

size_t FixtureView::pending_style_copy_count(std::string_view key) const {
    const Sheet* s = find(key);
    return s ? s->style_copies.size() : 0;
}

void FixtureView::visit_pending_style_copies(std::string_view key, StyleCopyVisitor visit) const {
    // The entry's key pair is passed before its value pair: {4, 1} mapped to {2, 0} is visited as
    // 4, 1, 2, 0.
    if (const Sheet* s = find(key))
        for (const auto& [t, src] : s->style_copies) visit(t.first, t.second, src.first, src.second);
}

size_t FixtureView::pending_row_edit_count(std::string_view key) const {
    const Sheet* s = find(key);
    return s ? s->row_edits.size() : 0;
}

void FixtureView::visit_pending_row_edits(std::string_view key, IndexEditVisitor visit) const {
    if (const Sheet* s = find(key))
        for (const auto& [r, e] : s->row_edits) visit(r, e);
}

size_t FixtureView::pending_column_edit_count(std::string_view key) const {
    const Sheet* s = find(key);
    return s ? s->column_edits.size() : 0;
}

// Each entry carries a single index, unlike the cell edits, which are keyed by a pair.
void FixtureView::visit_pending_column_edits(std::string_view key, IndexEditVisitor visit) const {
    if (const Sheet* s = find(key))
        for (const auto& [c, e] : s->column_edits) visit(c, e);
}

}  // namespace korvane::writer
