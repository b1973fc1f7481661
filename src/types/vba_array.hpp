// VBA arrays (any number of dimensions, per-dimension bounds, row-major elements) and spill
// rectangles.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "types/variant.hpp"

namespace korvane::types {

inline constexpr int64_t kMaxArrayElements = 10'000'000;

struct ArrayBound {
    int64_t lower = 0;
    int64_t upper = 0;
    // upper - lower + 1 (wrapping at 64 bits), or 0 when that is negative.
    int64_t len() const noexcept;
    bool operator==(const ArrayBound&) const = default;
    std::string debug() const;  // "ArrayBound { lower: L, upper: U }"
};

struct VbaArray {
    std::vector<ArrayBound> bounds;
    VariantList elements;

    // Elements all Empty; "array must have at least one dimension" / "Out of memory".
    static Result<VbaArray> new_zeroed(std::vector<ArrayBound> bounds);
    // One dimension, bounds 0 to n - 1.
    static VbaArray from_vec(VariantList values);
    // Row-major position of the subscripts, or "Subscript out of range".
    static Result<size_t> linear_index_for(std::span<const ArrayBound> bounds, std::span<const int64_t> subscripts);

    Result<size_t> linear_index(std::span<const int64_t> subscripts) const;
    // Bounds-checked against the element list as well as the bounds.
    Result<const Variant*> get(std::span<const int64_t> subscripts) const;
    Result<Variant*> get_mut(std::span<const int64_t> subscripts);
    // Dimensions are numbered from 1.
    Result<int64_t> lbound(size_t dimension) const;
    Result<int64_t> ubound(size_t dimension) const;

    bool operator==(const VbaArray& o) const;
    std::string debug() const;
};

struct SpillRect {
    uint64_t rows = 0;
    uint64_t cols = 0;
    uint32_t anchor_row = 0;
    uint32_t anchor_col = 0;

    static Result<SpillRect> make(uint32_t anchor_row, uint32_t anchor_col, uint64_t rows, uint64_t cols);
    bool operator==(const SpillRect&) const = default;
};

}  // namespace korvane::types
