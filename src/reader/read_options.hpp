// Options of one workbook read: work-unit limit, time limit, cancellation flag and the
// external-link policy.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/result.hpp"

namespace korvane::reader {

// The shared cancellation flag. The Python ReadCancellation object, a stream reader and every
// read that runs under it each hold a share; readers only load it (relaxed).
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline CancelFlag make_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

enum class ExternalLinkPolicy : uint8_t { Preserve = 0, Reject = 1, Drop = 2 };

struct ReadOptions {
    std::optional<uint64_t> max_work_units;  // none: no limit
    std::optional<uint64_t> timeout_ms;      // none: no deadline
    CancelFlag cancellation;                 // null: no flag
    ExternalLinkPolicy external_links = ExternalLinkPolicy::Preserve;

    // "max_work_units must be greater than zero", else "read timeout_ms must be greater than
    // zero", else success.
    Status validate() const;
};

}  // namespace korvane::reader
