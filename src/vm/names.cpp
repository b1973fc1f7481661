// Edit distance and closest-name suggestion.
#include "vm/names.hpp"

#include <algorithm>
#include <vector>

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace korvane::vm {
namespace {

// Decodes to code points so that an accented letter counts as one edit, not one per byte;
// utf8::next moves i forward, and the byte count is enough room.
std::vector<char32_t> scalars(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) out.push_back(utf8::next(s, i));
    return out;
}

}  // namespace

// Keeps two rows of the edit table: prev[j] is the distance from the first i - 1 code points of a
// to the first j of b. "cat" to "cart" gives 1.
size_t levenshtein(std::string_view a, std::string_view b) {
    std::vector<char32_t> x = scalars(a), y = scalars(b);
    std::vector<size_t> prev(y.size() + 1), cur(y.size() + 1);
    for (size_t j = 0; j <= y.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= x.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= y.size(); ++j) {
            size_t sub = prev[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
        }
        std::swap(prev, cur);
    }
    // The last swap left the finished row in prev; with a empty, this is the length of b.
    return prev[y.size()];
}

std::optional<std::string> closest_match(std::string_view name, std::span<const std::string> candidates) {
    std::string lower = unicode::to_lower(name);
    size_t len = utf8::count(lower);
    // Length 5 allows 2 edits, 6 allows 3, 9 allows 4.
    size_t threshold = len > 5 ? len / 2 : 2;
    std::optional<size_t> best;
    size_t best_distance = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        size_t d = levenshtein(lower, unicode::to_lower(candidates[i]));
        if (d > threshold) continue;
        // Strictly less, so the earliest candidate wins a tie.
        if (!best || d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    if (!best) return std::nullopt;
    // Case is ignored only for comparing; the candidate's own spelling is returned.
    return candidates[*best];
}

}  // namespace korvane::vm
