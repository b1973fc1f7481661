// References across a run of sheets (Jan:Dec!B5, 3-D references) made into the one-sheet
// references they stand for, before a recalculation builds its dependency graph.
//
// Spreadsheet programs read such a reference only as an argument of the functions that take
// any number of references and read every cell of them alike (SUM, AVERAGE, COUNT, MAX, STDEV,
// ...): there it is the same as the one-sheet references of every sheet of the run, in tab
// order, written one after the other. So each such argument becomes that list of arguments,
// and the rest of the engine (names, coordinates, the dependency graph, evaluation) sees only
// plain prefixed references: a write to a cell of any sheet of the run reaches the formula.
// COUNTBLANK, which takes one range, adds up its count over each sheet; ISREF of a run is TRUE
// and SHEETS of a run the number of sheets it spans.
// Functions that read one reference argument as a list of cells (LARGE's array, RANK's
// reference, SUBTOTAL's and AGGREGATE's references, where hidden rows are left out of each
// sheet) take the run there as one argument holding its areas (ast::kSheetRunAreas).
// Anywhere else (an
// operator, a lookup, a plain =Jan:Dec!B5) the reference is the error #VALUE!, and a run whose
// first or last sheet the workbook lacks is #REF!.
#pragma once
#include <span>
#include <string>

#include "formula/ast.hpp"

namespace korvane::formula::workbook {

// Whether the tree holds a reference across a run of sheets.
bool holds_sheet_run(const ast::FormulaExpr& expr);

// Every reference across a run of sheets replaced as described above. `tab_keys` are the
// workbook's folded sheet keys in tab order; the references made name the sheets by them.
void expand_sheet_runs(ast::FormulaExpr& expr, std::span<const std::string> tab_keys);

}  // namespace korvane::formula::workbook
