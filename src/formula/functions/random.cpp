#include "formula/functions/random.hpp"

#include <chrono>

namespace korvane::formula::eval {

namespace {

thread_local uint64_t RAND_STATE = 0;

uint64_t clock_seed() noexcept {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns_total = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    if (ns_total < 0) return 0xDEADBEEFCAFE1234ULL;
    const uint64_t s = static_cast<uint64_t>(ns_total / 1'000'000'000);
    const uint64_t ns = static_cast<uint64_t>(ns_total % 1'000'000'000);
    const uint64_t c = (s * 0x5851F42D4C957F2DULL) ^ ns;
    constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ULL;
    return c == kGolden ? 1 : c ^ kGolden;
}

}  // namespace

uint64_t rand_state() noexcept { return RAND_STATE; }
void set_rand_state(uint64_t state) noexcept { RAND_STATE = state; }

double next_rand_f64() noexcept {
    uint64_t x = RAND_STATE;
    if (x == 0) x = clock_seed();
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    RAND_STATE = x;
    return static_cast<double>(x >> 11) * 0x1.0p-53;
}

}  // namespace korvane::formula::eval
