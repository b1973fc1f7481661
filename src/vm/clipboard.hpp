// The interpreter's clipboard: a snapshot of the values of the last copied range. It holds
// values only (no formulas, styles or merges) and has no cut mode; pastes read it and leave it
// in place until the next copy replaces it or CutCopyMode = False drops it.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "types/variant.hpp"
#include "vm/range_ref.hpp"

namespace korvane::vm {

struct ClipboardState {
    // The copied range's address text as the copy statement wrote it.
    std::string address;
    // The key of the sheet the values were read from.
    std::string sheet;
    // The first area's values row by row; filled only when exactly one area was copied.
    std::vector<std::vector<types::Variant>> values;
    // The copied areas in order; never empty.
    std::vector<Rect> areas;
    // Per area, its values in the layout of `values`.
    std::vector<std::vector<std::vector<types::Variant>>> area_values;
    // Source offsets of the copy statement; (0, 0) when there was none.
    std::pair<uint32_t, uint32_t> copy_position{0, 0};
    // Height and width of the first area.
    uint32_t rows = 0;
    uint32_t cols = 0;
};

}  // namespace korvane::vm
