// Options of one workbook read: work-unit limit, time limit, cancellation flag, the
// external-link policy and lower XML limits.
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
    // Lower limits on the XML elements and on the XML attributes of every part read (none: each
    // part's own limits, xml/limits.hpp); a value above a part's own limit changes
    // nothing.
    std::optional<uint64_t> max_xml_elements = std::nullopt;
    std::optional<uint64_t> max_xml_attributes = std::nullopt;

    // "max_work_units must be greater than zero", else "read timeout_ms must be greater than
    // zero", else the same for max_xml_elements and max_xml_attributes, else success.
    Status validate() const;
};

}  // namespace korvane::reader
