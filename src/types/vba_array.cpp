#include "types/vba_array.hpp"

#include <algorithm>

#include "base/numtext.hpp"
#include "base/stop_signal.hpp"

namespace korvane::types {

namespace {
constexpr const char* kOutOfRange = "Subscript out of range";
// VBA's error 9, the number a macro's Err.Number shows for it.
std::unexpected<Failure> out_of_range() { return fail(FailureCode::Vba, kOutOfRange, 9); }
}

int64_t ArrayBound::len() const noexcept {
    int64_t n = wrap_add(wrap_sub(upper, lower), 1);
    return n < 0 ? 0 : n;
}

std::string ArrayBound::debug() const {
    std::string s = "ArrayBound { lower: ";
    append_int(s, lower);
    s += ", upper: ";
    append_int(s, upper);
    s += " }";
    return s;
}

Result<VbaArray> VbaArray::new_zeroed(std::vector<ArrayBound> bounds) {
    if (bounds.empty()) return fail("array must have at least one dimension");
    int64_t product = 1;
    for (const auto& b : bounds) {
        // The exact length, not the wrapping one: a dimension whose length passes 64 bits
        // would otherwise wrap to an empty array whose bounds still admit subscripts.
        const __int128 exact = b.upper < b.lower ? 0 : static_cast<__int128>(b.upper) - b.lower + 1;
        if (exact > kMaxArrayElements) return fail("Out of memory");
        auto p = checked_mul(product, static_cast<int64_t>(exact));
        if (!p || *p > kMaxArrayElements) return fail("Out of memory");
        product = *p;
    }
    VbaArray a;
    a.bounds = std::move(bounds);
    // Made a block at a time: a run whose deadline passes while a large array is made stops
    // between two blocks (base/stop_signal.hpp).
    constexpr size_t kBlock = size_t(1) << 16;
    const size_t n = static_cast<size_t>(product);
    a.elements.reserve(n);
    while (a.elements.size() < n) {
        a.elements.resize(std::min(n, a.elements.size() + kBlock));
        if (a.elements.size() < n && stop_requested(kBlock / kCellsPerStopUnit)) return fail(stop_status().error());
    }
    return a;
}

VbaArray VbaArray::from_vec(VariantList values) {
    VbaArray a;
    a.bounds.push_back(ArrayBound{0, static_cast<int64_t>(values.size()) - 1});
    a.elements = std::move(values);
    return a;
}

Result<size_t> VbaArray::linear_index_for(std::span<const ArrayBound> bounds, std::span<const int64_t> subscripts) {
    if (subscripts.size() != bounds.size()) return out_of_range();
    // Valid subscripts keep every partial position below the element count, which is at most
    // the product of lengths; computing in unsigned 64 bits cannot overflow for arrays that
    // exist, and the caller checks the result against its element list.
    uint64_t pos = 0;
    for (size_t i = 0; i < bounds.size(); ++i) {
        const auto& b = bounds[i];
        const int64_t s = subscripts[i];
        if (s < b.lower || s > b.upper) return out_of_range();
        pos = pos * static_cast<uint64_t>(b.len()) + (static_cast<uint64_t>(s) - static_cast<uint64_t>(b.lower));
    }
    return static_cast<size_t>(pos);
}

Result<size_t> VbaArray::linear_index(std::span<const int64_t> subscripts) const {
    auto pos = linear_index_for(bounds, subscripts);
    if (!pos) return pos;
    // Bounds and elements can disagree only through a defect elsewhere; never index past the
    // element list.
    if (*pos >= elements.size()) return out_of_range();
    return pos;
}

Result<const Variant*> VbaArray::get(std::span<const int64_t> subscripts) const {
    auto pos = linear_index(subscripts);
    if (!pos) return fail(pos.error());
    return &elements[*pos];
}

Result<Variant*> VbaArray::get_mut(std::span<const int64_t> subscripts) {
    auto pos = linear_index(subscripts);
    if (!pos) return fail(pos.error());
    return &elements[*pos];
}

Result<int64_t> VbaArray::lbound(size_t dimension) const {
    if (dimension == 0 || dimension > bounds.size()) return out_of_range();
    return bounds[dimension - 1].lower;
}

Result<int64_t> VbaArray::ubound(size_t dimension) const {
    if (dimension == 0 || dimension > bounds.size()) return out_of_range();
    return bounds[dimension - 1].upper;
}

bool VbaArray::operator==(const VbaArray& o) const {
    return Variant::vba_array(*this).eq(Variant::vba_array(o));
}

std::string VbaArray::debug() const {
    std::string s = Variant::vba_array(*this).debug();
    // Strip the enclosing "VbaArray(" ... ")" of the Variant form.
    return s.substr(9, s.size() - 10);
}

Result<SpillRect> SpillRect::make(uint32_t anchor_row, uint32_t anchor_col, uint64_t rows, uint64_t cols) {
    if (anchor_row == 0 || anchor_col == 0) return fail("worksheet coordinates are 1-based");
    if (rows != 0 && cols != 0) {
        constexpr uint64_t kMax = 4'294'967'295ull;
        // anchor + n - 1 > kMax  <=>  n - 1 > kMax - anchor (no overflow on either side).
        if (rows - 1 > kMax - anchor_row || cols - 1 > kMax - anchor_col)
            return fail("spill rectangle exceeds worksheet coordinate bounds");
    }
    SpillRect r;
    r.rows = rows;
    r.cols = cols;
    r.anchor_row = anchor_row;
    r.anchor_col = anchor_col;
    return r;
}

}  // namespace korvane::types
