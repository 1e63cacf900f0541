// The FM lane kernel compiled for AVX2 (taken at run time when the processor has it).
#if defined(__x86_64__)
#if defined(__clang__)
// clang has no GCC target pragma; its attribute region gives every function the same target.
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif
#define FM_LANES_AVX2
#include "dsp/osc_fm_lanes_kernel.h"

namespace er::fm_lanes {

void run_avx2(FmLanes& s) { run_lanes(s); }

}  // namespace er::fm_lanes
#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
