// The interpreter's clipboard: a snapshot of the last copied or cut range, taken when the copy
// runs. It holds each stored cell of the copied areas (its value and formula) and each cell's
// format, so that a paste writes what a spreadsheet program writes: formulas with their
// relative references moved by the distance from source to destination, constants, and
// formats, or only the part a PasteSpecial kind asks for. Pastes read it and leave it in
// place until the next copy replaces it or CutCopyMode = False drops it; the paste of a cut
// moves the cells and drops it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/workbook.hpp"
#include "types/variant.hpp"
#include "vm/range_ref.hpp"

namespace korvane::vm {

// One stored cell of a copied area, at its offset from the area's first cell.
struct ClipboardCell {
    uint32_t row = 0, col = 0;
    types::CellContent content;
    // The cell's value-metadata index when its value is a picture placed in the cell.
    std::optional<uint32_t> picture;
};

// The format of one cell of a copied area, at its offset from the area's first cell: the
// style it was loaded with, its number format, and the edits made to it since.
struct ClipboardFormat {
    uint32_t row = 0, col = 0;
    std::optional<uint32_t> source_style;
    std::optional<std::string> number_format;
    std::optional<std::string> number_format_edit;
    std::optional<model::StyleAttrEdit> style_edit;
    // A pending copy of another cell's style on the same sheet (the style's source cell).
    std::optional<types::CellCoord> style_copy;
};

// What a paste writes (PasteSpecial's Paste:= kinds that korvane carries out).
enum class PasteWhat : uint8_t {
    All,                       // Paste, xlPasteAll: formulas, constants and formats
    Values,                    // xlPasteValues: the values the cells show, no formulas or formats
    Formulas,                  // xlPasteFormulas: formulas and constants, no formats
    Formats,                   // xlPasteFormats: formats only
    ValuesAndNumberFormats,    // xlPasteValuesAndNumberFormats
    FormulasAndNumberFormats,  // xlPasteFormulasAndNumberFormats
};

struct PasteOptions {
    PasteWhat what = PasteWhat::All;
    bool transpose = false;
    // SkipBlanks:=True: an empty source cell leaves the destination cell as it is.
    bool skip_blanks = false;
};

// A sheet's Sort object as a recorded macro fills it (SortFields.Add, SetRange, Header) before
// it calls Apply; the fields stay until SortFields.Clear.
struct SheetSortField {
    uint32_t column = 0;
    bool descending = false;
};
struct SheetSortState {
    std::vector<SheetSortField> fields;
    std::optional<std::pair<std::string, Rect>> range;  // sheet key and rectangle of SetRange
    bool header = false;
    bool guess_header = false;  // Header = xlGuess: decided when Apply runs
};

struct ClipboardState {
    // The copied range's address text as the copy statement wrote it.
    std::string address;
    // The key of the sheet the cells were read from.
    std::string sheet;
    // The copied areas in order; never empty.
    std::vector<Rect> areas;
    // Per area, its stored cells in row-major order (cells never stored are empty).
    std::vector<std::vector<ClipboardCell>> area_cells;
    // Per area, the cells that have a format of their own, in row-major order.
    std::vector<std::vector<ClipboardFormat>> area_formats;
    // Source offsets of the copy statement; (0, 0) when there was none.
    std::pair<uint32_t, uint32_t> copy_position{0, 0};
    // Height and width of the first area.
    uint32_t rows = 0;
    uint32_t cols = 0;
    // Range.Cut: the paste moves the cells instead of copying them.
    bool cut = false;
};

}  // namespace korvane::vm
