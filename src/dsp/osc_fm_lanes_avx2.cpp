// The FM lane kernel compiled for AVX2 with FMA (taken at run time when the processor has
// both), which runs the lanes as two halves of four (run_in_halves). FMA serves only the
// lane sine's exact products; no result is fused.
#if defined(__x86_64__)
// The double-double tables are worked out by the compiler; their helpers stay outside
// the target region.
#include "dsp/sine_steps.h"

#if defined(__clang__)
// clang has no GCC target pragma; its attribute region gives every function the same target.
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC target("avx2,fma")
#endif
#define FM_LANES_AVX2
#include "dsp/osc_fm_lanes_kernel.h"

namespace er::fm_lanes {

void run_avx2(FmLanes& s) { run_in_halves(s); }

}  // namespace er::fm_lanes
#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
