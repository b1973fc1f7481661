// Small helpers private to the statement and module parsers.
#pragma once
#include <utility>

#include "base/result.hpp"

// Evaluates a Status-returning step and, on failure, returns its message from the enclosing
// parse function.
#define KV_TRY(expr)                                    \
    do {                                                \
        if (auto kv_status_ = (expr); !kv_status_)      \
            return fail(std::move(kv_status_.error())); \
    } while (0)
