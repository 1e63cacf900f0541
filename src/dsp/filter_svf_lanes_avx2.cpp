// The state-variable lane kernel compiled for AVX2 (taken at run time when the processor
// has it). Its registers hold four doubles, so its frame loop runs each group as two halves.
#if defined(__x86_64__)
// Declarations only, outside the target region.
#include "dsp/filter_svf_lanes.h"

#if defined(__clang__)
// clang has no GCC target pragma; its attribute region gives every function the same target.
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif
#define SVF_LANES_HALVES
#include "dsp/filter_svf_lanes_kernel.h"

namespace er::svf_lanes {

void process_avx2(const SvfLaneJob* jobs, int count, int frames) { process_lanes(jobs, count, frames); }

}  // namespace er::svf_lanes
#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
