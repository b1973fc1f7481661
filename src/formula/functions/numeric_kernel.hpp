// Numeric services shared by the mathematical and statistical worksheet-function families:
// special functions, distribution kernels and the helpers that several families read their
// arguments with. One copy of each; a family never keeps its own variant of a kernel.
#pragma once
#include <cmath>

namespace korvane::formula::functions {

// ---- Special functions ---------------------------------------------------------------------

// ln |Gamma(x)|, as accurate as the C library's (lgamma_r: no shared sign state between
// threads). lgamma(1) and lgamma(2) are exactly 0.
inline double lgamma(double x) {
    int sign = 0;
    return ::lgamma_r(x, &sign);
}

}  // namespace korvane::formula::functions
