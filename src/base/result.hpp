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

// The one pair of propagation helpers. KV_TRY(expr) evaluates a Result or Status and, on
// failure, returns its message from the enclosing function. KV_ASSIGN(var, expr) evaluates a
// Result and binds `var` by reference to the value it holds (the Result itself lives on in a
// hidden local), or returns its message.
#define KV_TRY(...)                                                 \
    do {                                                            \
        if (auto kv_try_status_ = (__VA_ARGS__); !kv_try_status_)   \
            return ::korvane::fail(std::move(kv_try_status_.error())); \
    } while (0)
#define KV_CAT_IMPL_(a, b) a##b
#define KV_CAT_(a, b) KV_CAT_IMPL_(a, b)
#define KV_ASSIGN(var, ...)                                               \
    auto KV_CAT_(var, _kv_result_) = (__VA_ARGS__);                       \
    if (!KV_CAT_(var, _kv_result_))                                       \
        return ::korvane::fail(std::move(KV_CAT_(var, _kv_result_).error())); \
    auto& var = *KV_CAT_(var, _kv_result_)
