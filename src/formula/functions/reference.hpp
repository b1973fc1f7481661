// INDIRECT's R1C1 reader, shared with callers that read R1C1 cell texts.
#pragma once
#include <optional>
#include <string_view>

#include "types/a1.hpp"

namespace korvane::formula::eval {

// One R1C1 cell text ("R2C3"): trimmed, ASCII upper-cased, R then row digits, C then column
// digits, each with an optional '+', at least 1 and within 32 bits; the relative form
// ("R[1]C1") is refused.
std::optional<types::CellCoord> parse_r1c1_piece(std::string_view text);
// One cell text, or two joined by the first ':', corners as written.
std::optional<types::RangeCoords> parse_r1c1_range(std::string_view text);

}  // namespace korvane::formula::eval
