// Name suggestions for a missing worksheet or workbook: the edit distance and the closest
// candidate within a threshold.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane::vm {

// Insertions, deletions and substitutions over Unicode scalar values; case matters.
size_t levenshtein(std::string_view a, std::string_view b);

// The candidate (in its own letter case) nearest to the name after lower-casing both, within
// L / 2 edits for names of more than 5 characters and 2 otherwise; the earlier wins a tie.
std::optional<std::string> closest_match(std::string_view name, std::span<const std::string> candidates);

}  // namespace korvane::vm
