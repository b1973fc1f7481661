/*
 * Counts nesting per thread: each Frame adds one when built and removes it when destroyed.
 */
#include "formula/eval/eval_depth.hpp"

namespace korvane::formula::eval::depth {

namespace {
thread_local uint32_t t_depth = 0;
}  // namespace

uint32_t current() noexcept { return t_depth; }

Frame::Frame() noexcept { ++t_depth; }

Frame::~Frame() { --t_depth; }

}  // namespace korvane::formula::eval::depth
