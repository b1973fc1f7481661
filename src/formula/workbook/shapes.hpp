// Private to the workbook operations: formulas that differ only in the rows of their relative
// references ("A1*2" in row 1, "A2*2" in row 2, ...) parsed once.
//
// A text's shape key is the text with every relative row written after column letters replaced
// by its distance from the formula's own row; texts with one key differ in nothing else. The
// first text of a key is parsed; the next ones take its tree with those rows moved. A tree is
// only shared when moving its rows is exactly what parsing the other text would give: every
// row the key replaced must be a relative row of a reference in the tree and the tree must
// hold no other (same count, same values in text order), no function or name whose own
// name holds a digit (a row of the text could be part of it), no whole-row range (its rows
// are written without letters) and no moved row may leave the sheet.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formula/ast.hpp"

namespace korvane::formula::workbook::detail {

// One parsed tree and the relative rows in it that follow the formula's own row.
class FormulaShape {
public:
    // Takes the tree parsed from a text of the formula at `base_row`.
    FormulaShape(ast::FormulaExpr tree, uint32_t base_row);

    uint32_t base_row() const noexcept { return base_row_; }
    // The tree with its relative rows moved by `delta` rows from the base placement.
    const ast::FormulaExpr& placed(int64_t delta);
    // Whether every relative row stays on the sheet when moved by `delta`.
    bool fits(int64_t delta) const noexcept;
    // The relative rows of the tree, in text order, as parsed.
    const std::vector<uint32_t>& rows() const noexcept { return base_rows_; }
    // Whether the tree may stand for texts that differ in their relative rows (see above).
    bool shareable() const noexcept { return shareable_; }

    // The tree in another coordinate system (banded rows) made once by the caller from the
    // base placement; its relative rows are then moved like the tree's own.
    struct Moved {
        ast::FormulaExpr tree;
        std::vector<uint32_t*> rows_at;
        std::vector<uint32_t> base_rows;
    };
    // The moved tree set from placed(0), or nothing before set_moved (or when the base
    // placement could not be moved: set_moved_failed).
    Moved* moved() noexcept { return moved_.get(); }
    bool tried_moving() const noexcept { return tried_moving_; }
    void set_moved(ast::FormulaExpr tree);
    void set_moved_failed() noexcept { tried_moving_ = true; }
    // The moved tree with its relative rows shifted by `delta`; false when a row would pass
    // the 32-bit coordinate space (the caller then moves placed(delta) itself).
    bool place_moved(int64_t delta);

private:
    ast::FormulaExpr tree_;
    uint32_t base_row_;
    std::vector<uint32_t*> rows_at_;
    std::vector<uint32_t> base_rows_;
    int64_t placed_delta_ = 0;
    bool shareable_ = false;
    bool tried_moving_ = false;
    std::unique_ptr<Moved> moved_;
};

// The shape key of a text in the formula cell of row `row`, and the rows it replaced (in text
// order); false when the text cannot be keyed (too long for the parser).
bool shape_key(std::string_view text, uint32_t row, std::string& key, std::vector<uint32_t>& rows);

}  // namespace korvane::formula::workbook::detail
