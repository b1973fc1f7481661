// A failure of the row-streaming core, with the Python exception class it maps to at the
// binding layer.
#pragma once
#include <cstdint>
#include <string>

namespace korvane::stream {

enum class FailureKind : uint8_t { Value, Memory, OS, Interrupted, Timeout, Internal };

struct StreamFailure {
    FailureKind kind;
    std::string text;
};

}  // namespace korvane::stream
