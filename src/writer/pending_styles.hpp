// Pending style resolution: turns the view's pending number formats, cell style edits, style
// copies and row and column style edits into stylesheet records and style indices, in four
// fixed steps. The view is only read; nothing pending is cleared.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "writer/style_maps.hpp"

namespace korvane::writer {

class SaveView;

// Sheets holding a non-empty map of number formats, cell style edits or style copies.
std::vector<std::string> pending_cell_style_sheets(const SaveView& view);
// Sheets holding a non-empty map of row or column style edits.
std::vector<std::string> pending_row_column_style_sheets(const SaveView& view);

// For every pending cell-style sheet: the base map's entry, else the sheet's loaded cell
// styles, else an empty map. A null base means the loaded styles.
SheetCellStyles clone_pending_cell_style_sheets(const SaveView& view, const SheetCellStyles* base);

struct ResolvedCellStyles {
    std::string stylesheet;
    SheetCellStyles cell_styles;
};
struct ResolvedRowColumnStyles {
    std::string stylesheet;
    SheetRowStyles row_styles;
    SheetColumnRanges column_ranges;
};

// Step 1: number formats. Nothing when no sheet has one.
std::optional<ResolvedCellStyles> resolve_pending_number_formats(const SaveView& view, std::string_view stylesheet);
// Step 2: cell style edits on the base cell styles (null: the loaded ones).
Result<std::optional<ResolvedCellStyles>> resolve_pending_style_attrs(const SaveView& view, std::string_view stylesheet,
                                                                      const SheetCellStyles* base);
// Step 3: style copies; every copy of a sheet reads the sheet's map as it was before the
// step, so copies do not chain.
std::optional<SheetCellStyles> resolve_pending_style_copies(const SaveView& view, const SheetCellStyles* base);
// Step 4: row and column style edits over the loaded row and column styles.
Result<std::optional<ResolvedRowColumnStyles>> resolve_pending_row_column_styles(const SaveView& view,
                                                                                 std::string_view stylesheet);

// The four steps in order, as a save runs them. `stylesheet` is the final text when a step
// changed it (else none); each map is present when a step produced it.
struct StyleResolution {
    std::optional<std::string> stylesheet;
    std::optional<SheetCellStyles> cell_styles;
    std::optional<SheetRowStyles> row_styles;
    std::optional<SheetColumnRanges> column_ranges;

    // One sheet's resolved maps, each null where no step produced one for that sheet.
    struct SheetMaps {
        const CellStyleMap* cell_styles = nullptr;
        const RowStyleMap* row_styles = nullptr;
        const ColumnRanges* column_ranges = nullptr;
    };
    SheetMaps for_sheet(std::string_view key) const {
        SheetMaps out;
        auto find = [&](const auto& maps, auto& slot) {
            if (!maps) return;
            if (auto it = maps->find(key); it != maps->end()) slot = &it->second;
        };
        find(cell_styles, out.cell_styles);
        find(row_styles, out.row_styles);
        find(column_ranges, out.column_ranges);
        return out;
    }
};
Result<StyleResolution> resolve_pending_styles(const SaveView& view, std::string_view starting_stylesheet);

}  // namespace korvane::writer
