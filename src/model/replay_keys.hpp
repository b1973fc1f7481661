// The keys by which the workbook's edit lists (Workbook::row_column_edits, Workbook::range_moves)
// name sheets, so that the save can replay the edits on what it carries of the loaded parts and
// follow cut cells from sheet to sheet. A loaded sheet is named by the key of the name it had
// in the package, whatever renames came since. A sheet the package did not have (added, or a
// copy written from the model) gets a key of its own the first time an edit names it, or when
// it is made as a copy of a sheet the edits name (Workbook::sheet_copies), "[added]<n>": it
// follows the sheet through renames, is never given to another sheet, and cannot meet a loaded
// sheet's key because sheet names cannot hold '[' or ']'. A copy written from its source's part
// (Sheet::copied_from) names no sheet (Workbook::kNoSourceSheetKey).
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::model {

class Workbook;
struct Sheet;

// The key the edit lists name the sheet by, as it stands: its loaded key, its added key, or
// Workbook::kNoSourceSheetKey for a sheet not from the package that no edit has named yet.
std::string recorded_sheet_key(const Sheet& sheet);

// The key an edit of the sheet `key` (its current key) is recorded under: as
// recorded_sheet_key, giving a sheet not from the package its added key first.
// Workbook::kNoSourceSheetKey when there is no such sheet.
std::string replay_sheet_key(Workbook& wb, std::string_view key);

// Whether a key of the edit lists names a sheet of the loaded package.
bool names_loaded_sheet(std::string_view recorded_key);

// The loaded sheet that the sheet recorded as `key` copies, through the copies written from
// the model (Workbook::sheet_copies, or the writer's list of them: anything with from_key and
// to_key), and those copies' indices in the order made: the copy holds that sheet's conditional
// format elements as its own, as they stood at the first copy. None when `key` names a loaded
// sheet or no copy of one.
struct CopiedLoadedSheet {
    std::string loaded_key;
    std::vector<size_t> copies;
};
template <class Copy>
std::optional<CopiedLoadedSheet> copied_loaded_sheet(std::span<const Copy> copies, std::string_view key) {
    CopiedLoadedSheet out;
    std::string at(key);
    size_t before = copies.size();
    while (!names_loaded_sheet(at)) {
        // The copy that made the sheet comes before every copy made of it.
        size_t i = before;
        while (i > 0 && copies[i - 1].to_key != at) --i;
        if (i == 0) return std::nullopt;
        before = i - 1;
        out.copies.insert(out.copies.begin(), before);
        at = copies[before].from_key;
    }
    if (out.copies.empty()) return std::nullopt;
    out.loaded_key = std::move(at);
    return out;
}

}  // namespace korvane::model
