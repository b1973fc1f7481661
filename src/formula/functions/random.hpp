// The per-thread pseudo-random generator behind RANDARRAY: a 64-bit xorshift (13, 7, 17)
// seeded from the wall clock on a thread's first draw. Not a cryptographic generator.
#pragma once
#include <cstdint>

namespace korvane::formula::eval {

// The calling thread's generator state (RAND_STATE): 0 until the thread's first draw, never 0
// afterwards. Setting it fixes the sequence that follows (tests).
uint64_t rand_state() noexcept;
void set_rand_state(uint64_t state) noexcept;

// One draw in [0, 1): one xorshift step, then the new state's upper 53 bits times 2^-53.
double next_rand_f64() noexcept;

}  // namespace korvane::formula::eval
