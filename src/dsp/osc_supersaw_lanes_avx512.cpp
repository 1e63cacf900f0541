// The supersaw's lane kernel compiled for AVX-512 (taken at run time when the processor has it).
#if defined(__x86_64__)
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "dsp/osc_supersaw.h"
#include "dsp/osc_supersaw_lanes.h"
#include "dsp/step_residual.h"

#if defined(__clang__)
// clang has no GCC target pragma; its attribute region gives every function the same target.
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq"))), apply_to = function)
#else
#pragma GCC target("avx512f,avx512dq")
#endif
#define RESIDUAL_LANES_AVX512
#include "dsp/osc_supersaw_lanes_kernel.h"

namespace er::supersaw_lanes {

void process_avx512(SupersawLaneHold& hold, uint64_t token, const SupersawLaneJob* jobs, int count,
                    const StepResidualTables& tables, double rate) {
  process_lanes(hold, token, jobs, count, tables, rate);
}

}  // namespace er::supersaw_lanes
#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
