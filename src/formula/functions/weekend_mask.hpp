// The weekend argument of the working-day functions (NETWORKDAYS.INTL, WORKDAY.INTL).
#pragma once
#include <array>

#include "base/result.hpp"
#include "types/variant.hpp"

namespace korvane::formula::functions {

// Seven flags, Monday first; true marks a weekend day.
using WeekendMask = std::array<bool, 7>;

// Saturday and Sunday.
inline constexpr WeekendMask kDefaultWeekend{false, false, false, false, false, true, true};

// A text of seven '0'/'1' characters ('1' a weekend day, Monday first) or a weekend code
// (1-7: two days, 11-17: one day). The messages name NETWORKDAYS.INTL for every caller.
Result<WeekendMask> parse_weekend_mask(const types::Variant& value);

// Monday-first weekday index of a day serial (serial 2 is a Monday, serial 1 a Sunday).
inline int weekday_monday_first(int64_t serial) noexcept {
    const int64_t r = serial % 7;
    return static_cast<int>(((r < 0 ? r + 7 : r) + 5) % 7);
}

}  // namespace korvane::formula::functions
