// A failure of the row-streaming core, with the Python exception class it maps to at the
// binding layer.
#pragma once
#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace korvane::stream {

// Value: an argument or a limit of the caller's refused it (ValueError); a writer's limits on
// rows, columns and pending bytes are the caller's own, not the process running out of memory.
enum class FailureKind : uint8_t { Value, OS, Interrupted, Timeout, Internal };

// `text` keeps the failure's code, so that an operating system's error number (an Io failure)
// reaches the OSError.
struct StreamFailure {
    FailureKind kind;
    Failure text;
};

}  // namespace korvane::stream
