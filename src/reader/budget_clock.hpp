// The read budget's deadline on the monotonic clock: ReadBudget keeps it as a tick count (see
// reader/budget.hpp); these convert, for the budget itself and for tests that set a deadline.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "reader/budget.hpp"

namespace korvane::reader {

using ReadClock = std::chrono::steady_clock;
static_assert(std::is_signed_v<ReadClock::rep> && sizeof(ReadClock::rep) <= sizeof(int64_t));

inline int64_t clock_ticks(ReadClock::time_point t) { return static_cast<int64_t>(t.time_since_epoch().count()); }
inline ReadClock::time_point clock_time(int64_t ticks) {
    return ReadClock::time_point(ReadClock::duration(static_cast<ReadClock::rep>(ticks)));
}

// Deadline of now + timeout_ms, or none when the sum does not fit the clock.
std::optional<ReadClock::time_point> deadline_after_ms(ReadClock::time_point now, uint64_t timeout_ms);

}  // namespace korvane::reader
