/*
 * Sets up and enforces the limits of one workbook read. The options become a budget, in which the
 * relative timeout is fixed as an absolute clock reading. From then on, check reports
 * cancellation, a passed deadline or a stop request, while charge counts work against its limit;
 * neither does the other's job, so code that needs both must call both. The XML helpers carry the
 * same budget into validation, as lowered limits and as a callback.
 */
#include "reader/budget.hpp"

#include "base/stop_signal.hpp"
#include "reader/budget_clock.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace korvane::reader {

std::optional<ReadClock::time_point> deadline_after_ms(ReadClock::time_point now, uint64_t timeout_ms) {
    using Dur = ReadClock::duration;
    using Rep = Dur::rep;
    // Whole seconds and the remaining milliseconds, in the clock's ticks, without overflow; a
    // deadline beyond the clock's range is no deadline at all.
    constexpr Rep kTicksPerSec = std::chrono::duration_cast<Dur>(std::chrono::seconds(1)).count();
    constexpr Rep kMax = std::numeric_limits<Rep>::max();
    // For 1500 ms this gives 1 second and 500 ms; on a clock with nanosecond ticks they become
    // 1,000,000,000 and 500,000,000 ticks.
    uint64_t secs = timeout_ms / 1000;
    uint64_t millis = timeout_ms % 1000;
    Rep base = now.time_since_epoch().count();
    if (base < 0) base = 0;  // steady clocks start at or after their epoch
    // Cannot overflow, because base is at least 0 here.
    Rep room = kMax - base;
    // Dividing the room, rather than multiplying the seconds, keeps the test itself from
    // overflowing. Once it passes, add is at most room, so room - add below is not negative.
    if (secs > static_cast<uint64_t>(room / kTicksPerSec)) return std::nullopt;
    Rep add = static_cast<Rep>(secs) * kTicksPerSec;
    Rep extra = std::chrono::duration_cast<Dur>(std::chrono::milliseconds(static_cast<Rep>(millis))).count();
    if (extra > room - add) return std::nullopt;
    return now + Dur(add + extra);
}

ReadBudget ReadBudget::from_options(const ReadOptions& options) {
    ReadBudget b;
    b.max_work_units = options.max_work_units;
    if (options.timeout_ms) {
        if (auto deadline = deadline_after_ms(ReadClock::now(), *options.timeout_ms)) b.deadline_ticks = clock_ticks(*deadline);
    }
    b.cancellation = options.cancellation;
    b.max_xml_elements = options.max_xml_elements;
    b.max_xml_attributes = options.max_xml_attributes;
    return b;
}

ReadBudget ReadBudget::default_guard() {
    ReadBudget b;
    b.max_work_units = kDefaultGuardWorkUnits;
    return b;
}

Status ReadBudget::check() const {
    // Relaxed order is enough because only the flag's own value matters here; no other data is
    // read on the strength of it.
    if (cancellation && cancellation->load(std::memory_order_relaxed)) return fail(FailureCode::ReaderCanceled, std::string(kReadCanceled));
    // Reaching the deadline counts as missing it, so a timeout of 0 ms fails at the first check.
    if (deadline_ticks && ReadClock::now() >= clock_time(*deadline_ticks)) return fail(FailureCode::ReaderTimeout, std::string(kReadTimeout));
    // A read made inside longer work (the read-back check of a save) stops with that work.
    if (stop_requested()) return stop_status();
    return {};
}

Status ReadBudget::charge(uint64_t units, std::string_view entry_name) {
    // Compares with the space left before adding, since the sum itself could wrap around.
    if (units > std::numeric_limits<uint64_t>::max() - work_used) return fail(FailureCode::ReaderBudget, std::string(kWorkOverflow));
    work_used += units;
    // Using exactly the limit is allowed: with a limit of 100, a count of 100 passes and 101
    // fails. The count stays raised after a failure, so later charges fail too.
    if (max_work_units && work_used > *max_work_units) {
        return fail(FailureCode::ReaderBudget, "READER_WORK_BUDGET: workbook read exceeded max_work_units at " + std::string(entry_name) + " (" +
                    std::to_string(work_used) + " > " + std::to_string(*max_work_units) + ")");
    }
    return {};
}

XmlLimits xml_limits_under(const ReadBudget* budget, XmlLimits part_limits) {
    if (budget == nullptr) return part_limits;
    // Taking the smaller value means that a read's options can tighten a part's limit but not
    // loosen it.
    if (budget->max_xml_elements) part_limits.max_elements = std::min(part_limits.max_elements, *budget->max_xml_elements);
    if (budget->max_xml_attributes)
        part_limits.max_attributes = std::min(part_limits.max_attributes, *budget->max_xml_attributes);
    return part_limits;
}

Status validate_xml_budget(std::string_view part_name, std::string_view text, XmlLimits limits,
                           const ReadBudget* budget) {
    if (budget == nullptr || !(budget->deadline_ticks || budget->cancellation))
        return validate_xml_budget(part_name, text, limits);
    // The lambda captures nothing and receives the budget through its pointer argument. The
    // const_cast only fits that void pointer; the lambda restores const before calling check.
    return validate_xml_budget(
        part_name, text, limits, [](void* p) -> Status { return static_cast<const ReadBudget*>(p)->check(); },
        const_cast<ReadBudget*>(budget));
}

}  // namespace korvane::reader
