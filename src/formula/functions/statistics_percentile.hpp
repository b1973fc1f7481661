// The percentile shared by AGGREGATE, PERCENTOF's neighbours and the statistics family:
// linear interpolation between order statistics, inclusive or exclusive ranks; and the
// numeric orders the order statistics share.
#pragma once
#include <cstddef>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "types/variant.hpp"

namespace korvane::formula::eval {

// The k-th percentile of the values (consumed): "PERCENTILE: no numeric values or invalid k"
// for no values or a k that is not finite, "PERCENTILE: k is out of range" for a rank outside
// [1, n]. The rank is k(n + 1) when exclusive, else k(n - 1) + 1; whole results are Integers.
Result<types::Variant> percentile_value(std::vector<double> values, bool exclusive, double k);

// The values sorted ascending and stably; a NaN compares equal to every number, so it stays
// where the stable merge sort leaves it.
void sort_ascending(std::vector<double>& values);

// The element at 0-based position `index` of the ascending stable order (index < size). The
// values are reordered. Without NaN the element is selected in linear time; with one, the
// whole list is sorted as sort_ascending does.
double order_statistic(std::vector<double>& values, size_t index);

// The element at 0-based position `index` (< size) of the ascending order of values that hold
// no NaN, leaving them as they are. Near either end of a long list (LARGE and SMALL with a
// small k) a heap of the values beyond the position is kept in one pass; elsewhere a copy is
// selected in linear time.
double order_value(std::span<const double> values, size_t index);

}  // namespace korvane::formula::eval
