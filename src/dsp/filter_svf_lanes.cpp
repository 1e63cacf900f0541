#include "dsp/filter_svf_lanes.h"

#include <cmath>

#include "dsp/lane_isa.h"

// This file holds the plain kernel, for processors without AVX2.
#include "dsp/filter_svf_lanes_kernel.h"

namespace er {
namespace {

using namespace svf_lanes;

// Without AVX the vectors are groups of registers, too many to hold across the moving in
// and out: the frame loop compiles better as a function of its own.
[[gnu::noinline]] void run_lanes_sse2(SvfLanes& s, const f64x8* input, f64x8* output, uint8_t* resets, int count,
                                      int frames) {
  run_lanes(s, input, output, resets, count, frames);
}

void process_lanes_sse2(const SvfLaneJob* jobs, int count, int frames) {
  SvfLanes s;
  gather(s, jobs, count);
  f64x8 input[kMaxFrames];
  f64x8 output[kMaxFrames];
  gather_inputs<true>(input, jobs, count, frames);
  uint8_t resets[kSvfLanes] = {};
#if !defined(__clang__)
  // Only the first `frames` inputs are set, and only those are read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  run_lanes_sse2(s, input, output, resets, count, frames);
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  scatter_outputs<true>(output, jobs, count, frames);
  scatter(s, jobs, resets, count);
}

}  // namespace

bool svf_lanes_apply(float mode, float drive) {
  // Drive bends the integrator gains through tanh, which only the plain filter computes.
  const bool no_drive = !(drive > 0.0f);
  const bool svf_family = std::isnan(mode) || std::floor(mode + 0.5) <= 4.0;
  return no_drive && svf_family;
}

void svf_process_lanes(const SvfLaneJob* jobs, int count, int frames) {
  if (count <= 0 || frames <= 0) return;
  if (count > kSvfLaneJobs) count = kSvfLaneJobs;
  if (frames > kMaxFrames) frames = kMaxFrames;
#if defined(__x86_64__)
  switch (lane_isa()) {
    case LaneIsa::Avx512: return svf_lanes::process_avx512(jobs, count, frames);
    case LaneIsa::Avx2: return svf_lanes::process_avx2(jobs, count, frames);
    default: break;
  }
#endif
  // Without AVX a group's vectors already fill the registers: one group at a time.
  for (int first = 0; first < count; first += kSvfLanes) {
    process_lanes_sse2(jobs + first, count - first < kSvfLanes ? count - first : kSvfLanes, frames);
  }
}

}  // namespace er
