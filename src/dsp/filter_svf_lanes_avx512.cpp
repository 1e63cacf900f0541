// The state-variable lane kernel compiled for AVX-512 (taken at run time when the processor
// has it).
#if defined(__x86_64__)
// Declarations only, outside the target region.
#include "dsp/filter_svf_lanes.h"

#if defined(__clang__)
// clang has no GCC target pragma; its attribute region gives every function the same target.
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC target("avx512f")
#endif
#include "dsp/filter_svf_lanes_kernel.h"

namespace er::svf_lanes {

void process_avx512(const SvfLaneJob* jobs, int count, int frames) { process_lanes(jobs, count, frames); }

}  // namespace er::svf_lanes
#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
