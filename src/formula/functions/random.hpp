// The pseudo-random sources of the formula engine: the per-thread xorshift generator behind
// RANDARRAY (seeded from the wall clock on a thread's first draw), and the stateless clock
// draw behind RAND and RANDBETWEEN (pseudo_rand, numeric_kernel.hpp). Neither is a
// cryptographic generator.
#pragma once
#include <cstdint>
#include <optional>

namespace korvane::formula::eval {

// The calling thread's generator state (RAND_STATE): 0 until the thread's first draw, never 0
// afterwards. Setting it fixes the sequence that follows (tests).
uint64_t rand_state() noexcept;
void set_rand_state(uint64_t state) noexcept;

// One draw in [0, 1): one xorshift step, then the new state's upper 53 bits times 2^-53.
double next_rand_f64() noexcept;

// Fixes the sub-second nanoseconds that the clock draw reads on this thread for the guard's
// lifetime (tests); guards nest, the innermost wins.
class ScopedRandClock {
public:
    explicit ScopedRandClock(uint64_t nanos) noexcept;
    ~ScopedRandClock();
    ScopedRandClock(const ScopedRandClock&) = delete;
    ScopedRandClock& operator=(const ScopedRandClock&) = delete;

private:
    std::optional<uint64_t> previous_;
};

}  // namespace korvane::formula::eval
