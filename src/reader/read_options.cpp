#include "reader/read_options.hpp"

namespace korvane::reader {

Status ReadOptions::validate() const {
    if (max_work_units && *max_work_units == 0) return fail("max_work_units must be greater than zero");
    if (timeout_ms && *timeout_ms == 0) return fail("read timeout_ms must be greater than zero");
    return {};
}

}  // namespace korvane::reader
