// The percentile shared by AGGREGATE, PERCENTOF's neighbours and the statistics family:
// linear interpolation between order statistics, inclusive or exclusive ranks.
#pragma once
#include <vector>

#include "base/result.hpp"
#include "types/variant.hpp"

namespace korvane::formula::eval {

// The k-th percentile of the values (consumed): "PERCENTILE: no numeric values or invalid k"
// for no values or a k that is not finite, "PERCENTILE: k is out of range" for a rank outside
// [1, n]. The rank is k(n + 1) when exclusive, else k(n - 1) + 1; whole results are Integers.
Result<types::Variant> percentile_value(std::vector<double> values, bool exclusive, double k);

}  // namespace korvane::formula::eval
