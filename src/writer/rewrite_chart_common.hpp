// Pieces shared by the chart rewriters: the counted series element and its messages.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "xml/splice.hpp"

namespace korvane::writer {

// <c:ser ...> ... </c:ser>
const std::vector<reader::splice::CountedKind>& series_kinds();
// "chart series index {} is out of range"
std::string series_out_of_range(uint64_t k);
inline constexpr std::string_view kSeriesUnterminated = "chart series element is unterminated";

}  // namespace korvane::writer
