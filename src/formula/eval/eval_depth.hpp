// Private to the evaluator: how deeply evaluate calls are nested on this thread.
//
// A parsed tree is at most 257 levels deep, so real formulas stay far below the evaluator's
// bound; the count only keeps a hand-built or rewritten tree from exhausting the native stack.
#pragma once
#include <cstdint>

namespace korvane::formula::eval::depth {

// Nested evaluate calls on this thread.
uint32_t current() noexcept;

// One level of nesting for its lifetime.
struct Frame {
    Frame() noexcept;
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
};

}  // namespace korvane::formula::eval::depth
