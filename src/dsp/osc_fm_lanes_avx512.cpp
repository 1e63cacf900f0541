// The FM lane kernel compiled for AVX-512 (taken at run time when the processor has it).
#if defined(__x86_64__)
// The double-double tables are worked out by the compiler; their helpers stay outside
// the target region.
#include "dsp/sine_steps.h"

#if defined(__clang__)
// clang has no GCC target pragma; its attribute region gives every function the same target.
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC target("avx512f")
#endif
// The conversion intrinsics start from an undefined register, which this compiler reports
// as a possibly uninitialised value.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define FM_LANES_AVX512
#include "dsp/osc_fm_lanes_kernel.h"

namespace er::fm_lanes {

void run_avx512(FmLanes& s) { run_lanes(s); }

}  // namespace er::fm_lanes
#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
