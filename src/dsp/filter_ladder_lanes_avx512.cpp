// The ladder lane kernel compiled for AVX-512 (taken at run time when the processor has it).
#if defined(__x86_64__)
#if defined(__clang__)
// clang has no GCC target pragma; its attribute region gives every function the same target.
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC target("avx512f")
#endif
// The conversion intrinsics start from an undefined register, which this compiler reports
// as an uninitialised value.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#define LADDER_LANES_AVX512
#include "dsp/filter_ladder_lanes_kernel.h"

namespace er::ladder_lanes {

void process_avx512(LadderLaneHold& hold, uint64_t token, const LadderLaneJob* jobs, int count, int frames) {
  process_lanes(hold, token, jobs, count, frames);
}

}  // namespace er::ladder_lanes
#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
