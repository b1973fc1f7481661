// INDIRECT's reader of reference texts, shared with the range operator and SUBTOTAL, which
// take the reference it designates, and INDIRECT's R1C1 reader, shared with callers that read
// R1C1 cell texts.
#pragma once
#include <optional>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"
#include "types/a1.hpp"
#include "types/excel_error.hpp"

namespace korvane::formula::eval {

// One R1C1 cell text ("R2C3"): trimmed, ASCII upper-cased, R then row digits, C then column
// digits, each with an optional '+', at least 1 and within 32 bits; the relative form
// ("R[1]C1") is refused.
std::optional<types::CellCoord> parse_r1c1_piece(std::string_view text);
// One cell text, or two joined by the first ':', corners as written.
std::optional<types::RangeCoords> parse_r1c1_range(std::string_view text);

// What INDIRECT(ref_text, [a1]) designates: the cells to read (nullptr: the cells the formula
// is evaluated on), where the named sheet's rows sit in them (its row offset) and the
// rectangle in that sheet's own rows; or the error value INDIRECT answers (#REF! for a sheet
// the workbook lacks). A relative R1C1 text (R[-1]C) counts from the formula's cell of the
// current sheet context and is invalid where no cell is known. Failures: the messages of
// INDIRECT (a text that is no reference, a value that is no text) and of its arguments.
struct IndirectTarget {
    const CellSource* source = nullptr;
    uint32_t row_offset = 0;
    CellBlock block;
    std::optional<types::ExcelError> error;
};
Result<IndirectTarget> indirect_target(std::span<const ast::FormulaExpr> args, const CellSource& cells);

}  // namespace korvane::formula::eval
