// How the reference functions read a range reference's extent: a whole-column reference ("A:C")
// stops at the last row holding a stored cell within its columns (at least its first row), as
// the evaluator reads it; every other reference is its corners.
#pragma once
#include <cstdint>

#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"

namespace korvane::formula::eval {

struct WrittenCorners {
    int64_t r1 = 0, c1 = 0, r2 = 0, c2 = 0;  // first corner, second corner, as written
};

// The corners as written, the lower one of a whole-column reference raised to its stored end.
inline WrittenCorners read_corners(const ast::FormulaExpr& range, const CellSource& cells) {
    WrittenCorners w{range.start.row, range.start.col, range.end.row, range.end.col};
    if (range.extent == ast::RefExtent::Columns) {
        const CellBlock b = CellBlock::spanning(range.start.row, range.start.col, range.end.row, range.end.col);
        const uint32_t last = cells.last_stored_row(b.top, b.bottom);
        const int64_t end = last > b.top ? last : b.top;
        if (w.r1 <= w.r2) w.r2 = end;
        else w.r1 = end;
    }
    return w;
}

// The rectangle of read_corners, corners in order.
inline CellBlock read_rectangle(const ast::FormulaExpr& range, const CellSource& cells) {
    const WrittenCorners w = read_corners(range, cells);
    return CellBlock::spanning(uint32_t(w.r1), uint32_t(w.c1), uint32_t(w.r2), uint32_t(w.c2));
}

}  // namespace korvane::formula::eval
