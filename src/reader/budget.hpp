// The budget one read runs under: work units (charged only by the ZIP guard), a deadline on
// the monotonic clock, the shared cancellation flag and the read's lower XML limits.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "reader/read_options.hpp"
#include "xml/limits.hpp"

namespace korvane::reader {

inline constexpr std::string_view kReadCanceled = "READER_CANCELED: workbook read was canceled";
inline constexpr std::string_view kReadTimeout = "READER_TIMEOUT: workbook read exceeded its deadline";
inline constexpr std::string_view kWorkOverflow = "READER_WORK_BUDGET: work counter overflowed";

// Work-unit limit of the budget that validate_zip_archive and read_raw_zip_entry_if_present
// build for themselves.
inline constexpr uint64_t kDefaultGuardWorkUnits = 2147483648ULL;

struct ReadBudget {
    std::optional<uint64_t> max_work_units;
    // The deadline as a reading of the monotonic clock (std::chrono::steady_clock ticks since
    // its epoch). A count rather than a time point, so that this header, which the reader's
    // public header and with it most of the code base includes, needs no <chrono>;
    // reader/budget_clock.hpp converts.
    std::optional<int64_t> deadline_ticks;
    CancelFlag cancellation;
    uint64_t work_used = 0;
    // Copied from the options; xml_limits_under applies them.
    std::optional<uint64_t> max_xml_elements;
    std::optional<uint64_t> max_xml_attributes;

    // Copies the limit and the flag share; the deadline is now + timeout_ms. A deadline that
    // would overflow the clock's range is treated as none.
    static ReadBudget from_options(const ReadOptions& options);
    // 2,147,483,648 work units, no deadline, no flag.
    static ReadBudget default_guard();

    // Cancellation first, then the deadline.
    Status check() const;
    // Adds units to work_used: "READER_WORK_BUDGET: work counter overflowed" on a 64-bit
    // overflow (work_used unchanged), else stores the new count and, when a limit is set and
    // the count is above it, "READER_WORK_BUDGET: workbook read exceeded max_work_units at
    // {entry} ({count} > {limit})".
    Status charge(uint64_t units, std::string_view entry_name);
};

// The part's limits, lowered to the read budget's own limits where it has lower ones.
XmlLimits xml_limits_under(const ReadBudget* budget, XmlLimits part_limits = {});

// validate_xml_budget with the budget checked every kXmlCheckInterval events when it has a
// deadline or a cancellation flag: its failure ends the validation.
Status validate_xml_budget(std::string_view part_name, std::string_view text, XmlLimits limits,
                           const ReadBudget* budget);

}  // namespace korvane::reader
