// Rectangles and range references of the interpreter are the workbook model's: a Rect is
// 1-based and inclusive with its corners kept as given (a reversed rectangle covers no cell); a
// RangeRef is one sheet's list of areas.
#pragma once
#include "model/range_ref.hpp"

namespace korvane::vm {
using model::RangeRef;
using model::Rect;
}  // namespace korvane::vm
