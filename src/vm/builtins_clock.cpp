// Built-in clock functions: Now, Date, Time and Timer, read from the system clock as UTC (no
// local time zone). Date is the whole-day serial of the current UTC date (1970-01-01 is serial
// 25569), Time the fraction of the UTC day, Now their sum from one reading of the clock, so
// that a call across midnight cannot pair one day's date with the next day's seconds. Timer is
// the seconds since the last UTC midnight, with the clock's fraction of a second (whole
// seconds when a test has set the clock). DoEvents is here too: it would hand the processor to
// other work for a moment; a run has no other work and no forms, so it gives 0 at once.
#include <atomic>
#include <chrono>

#include "vm/builtins.hpp"
#include "vm/builtins_internal.hpp"

namespace korvane::vm {
namespace {

constexpr uint64_t kSecondsPerDay = 86'400;
constexpr int64_t kSerialOf1970 = 25'569;

// Whole seconds since 1970-01-01 00:00 UTC; 0 when the clock reads earlier.
uint64_t system_unix_seconds() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return s > 0 ? static_cast<uint64_t>(s) : 0;
}

std::atomic<builtins::UnixClock> g_clock{nullptr};

uint64_t unix_seconds() {
    builtins::UnixClock c = g_clock.load(std::memory_order_relaxed);
    return c ? c() : system_unix_seconds();
}

}  // namespace

uint64_t unix_epoch_days() { return unix_seconds() / kSecondsPerDay; }
uint64_t unix_seconds_of_day() { return unix_seconds() % kSecondsPerDay; }

namespace builtins {

void set_unix_clock(UnixClock clock) { g_clock.store(clock, std::memory_order_relaxed); }

namespace {

using types::Variant;

Result<Variant> fn_now(Call&) {
    uint64_t s = unix_seconds();
    double day = static_cast<double>(static_cast<int64_t>(s / kSecondsPerDay) + kSerialOf1970);
    return Variant::date(day + static_cast<double>(s % kSecondsPerDay) / 86400.0);
}

Result<Variant> fn_date(Call&) {
    return Variant::date(static_cast<int64_t>(unix_epoch_days()) + kSerialOf1970);
}

Result<Variant> fn_time(Call&) { return Variant::date(static_cast<double>(unix_seconds_of_day()) / 86400.0); }

Result<Variant> fn_timer(Call&) {
    if (g_clock.load(std::memory_order_relaxed)) return Variant::float_(static_cast<double>(unix_seconds_of_day()));
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    if (micros <= 0) return Variant::float_(0.0);
    constexpr int64_t kMicrosPerDay = int64_t{86'400} * 1'000'000;
    return Variant::float_(static_cast<double>(micros % kMicrosPerDay) / 1e6);
}

Result<Variant> fn_doevents(Call&) { return Variant::typed_integer(0, kVbaInteger); }

constexpr Entry kEntries[] = {
    {"now", 0, "", fn_now},
    {"date", 0, "", fn_date},
    {"time", 0, "", fn_time},
    {"timer", 0, "", fn_timer},
    {"doevents", 0, "", fn_doevents},
};

}  // namespace

std::span<const Entry> clock_entries() { return kEntries; }

}  // namespace builtins
}  // namespace korvane::vm
