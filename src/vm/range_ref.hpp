// Rectangles and range references of the interpreter: a Rect is 1-based and inclusive, its
// corners kept as given (a reversed rectangle covers no cell); a RangeRef is one sheet's list
// of areas. Plain values, compared field by field.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace korvane::vm {

struct Rect {
    uint32_t row1 = 0;
    uint32_t col1 = 0;
    uint32_t row2 = 0;
    uint32_t col2 = 0;
    bool operator==(const Rect&) const = default;
};

struct RangeRef {
    std::string sheet;  // sheet key
    std::vector<Rect> areas;
    bool operator==(const RangeRef&) const = default;
};

}  // namespace korvane::vm
