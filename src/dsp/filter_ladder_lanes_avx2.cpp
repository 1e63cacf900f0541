// The ladder lane kernel compiled for AVX2 (taken at run time when the processor has it).
#if defined(__x86_64__)
#if defined(__clang__)
// clang has no GCC target pragma; its attribute region gives every function the same target.
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif
#include "dsp/filter_ladder_lanes_kernel.h"

namespace er::ladder_lanes {

void process_avx2(LadderLaneHold& hold, uint64_t token, const LadderLaneJob* jobs, int count, int frames) {
  process_lanes(hold, token, jobs, count, frames);
}

}  // namespace er::ladder_lanes
#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
