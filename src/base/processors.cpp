/*
 * Counts the calling thread's affinity mask, falling back to hardware_concurrency, which may
 * return 0 and is therefore raised to 1.
 */
#include "base/processors.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace korvane {

unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace korvane
