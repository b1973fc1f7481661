// Result<T>: every operation returns its value or a message text that travels unchanged to
// the Python boundary. InternalFailure marks a broken invariant (a defect, never bad input).
#pragma once
#include <expected>
#include <stdexcept>
#include <string>
#include <utility>

namespace korvane {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

struct InternalFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace korvane
