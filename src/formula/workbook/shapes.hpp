// Private to the workbook operations: formulas that differ only in the rows of their relative
// references ("A1*2" in row 1, "A2*2" in row 2, "NORM.DIST(Data!A7)" and "NORM.DIST(Data!A9)"
// anywhere) parsed once.
//
// A text's shape key is the text with the digits of every relative row written after column
// letters replaced by a marker, and those rows listed in text order; texts with one key differ
// in nothing else. The first text of a key is parsed; the next ones take its tree with the
// relative rows set to their own. The parser keeps a reference's corners as written, so that is
// exactly the tree parsing the other text would give, provided the tree may be shared: every
// row the key replaced must be a relative row of a reference in the tree and the tree must
// hold no other (same count, same values in text order), no function or name whose own name
// holds a digit (a row of the text could be part of it), no whole-row range (its rows are
// written without letters), and every row set must lie on the sheet.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formula/ast.hpp"

namespace korvane::formula::workbook::detail {

// One parsed tree and the relative rows in it (those that follow the formula's own row).
class FormulaShape {
public:
    // Takes the tree parsed from a text.
    explicit FormulaShape(ast::FormulaExpr tree);

    // The tree with its relative rows set to `rows` (text order, as many as rows() holds).
    const ast::FormulaExpr& placed(std::span<const uint32_t> rows);
    // The relative rows of the tree, in text order, as parsed.
    const std::vector<uint32_t>& rows() const noexcept { return base_rows_; }
    // Whether the tree may stand for texts that differ in their relative rows (see above).
    bool shareable() const noexcept { return shareable_; }

    // The tree in another coordinate system (banded rows) made once by the caller from the
    // tree with its own rows; its relative rows are then set like the tree's own, each moved
    // by as many rows as the tree's.
    struct Moved {
        ast::FormulaExpr tree;
        std::vector<uint32_t*> rows_at;
        std::vector<uint32_t> base_rows;
    };
    // The moved tree set from placed(rows()), or nothing before set_moved (or when that
    // placement could not be moved: set_moved_failed).
    Moved* moved() noexcept { return moved_.get(); }
    bool tried_moving() const noexcept { return tried_moving_; }
    void set_moved(ast::FormulaExpr tree);
    void set_moved_failed() noexcept { tried_moving_ = true; }
    // The moved tree with its relative rows set for the placement `rows`; false when a row
    // would pass the 32-bit coordinate space (the caller then moves placed(rows) itself).
    bool place_moved(std::span<const uint32_t> rows);

private:
    ast::FormulaExpr tree_;
    std::vector<uint32_t*> rows_at_;
    std::vector<uint32_t> base_rows_;
    bool shareable_ = false;
    bool tried_moving_ = false;
    std::unique_ptr<Moved> moved_;
};

// Whether every row lies on the sheet (1 to the last row): a text whose rows do not may not
// take a shared tree.
bool rows_on_sheet(std::span<const uint32_t> rows) noexcept;

// The shape key of a text and the rows it replaced (in text order); false when the text cannot
// be keyed (too long for the parser).
bool shape_key(std::string_view text, std::string& key, std::vector<uint32_t>& rows);

}  // namespace korvane::formula::workbook::detail
