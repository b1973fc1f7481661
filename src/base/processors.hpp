// How many processors this process may run on, for the work that spreads over threads (block
// compression, the check of a streamed part): its affinity mask, which a container or taskset
// may hold below the machine's count.
#pragma once

namespace korvane {

// The processors of the process's affinity mask (the machine's count when the mask cannot be
// read), at least 1.
unsigned usable_processors();

}  // namespace korvane
