#include "dsp/filter_ladder_lanes.h"

// This file holds the plain kernel, for processors without AVX2.
#define LADDER_LANES_SSE2
#include "dsp/filter_ladder_lanes_kernel.h"
#include "dsp/lane_isa.h"

namespace er {
namespace ladder_lanes {

void process_sse2(const LadderLaneJob* jobs, int count, int frames) { process_lanes(jobs, count, frames); }

}  // namespace ladder_lanes

void ladder_process_lanes(const LadderLaneJob* jobs, int count, int frames) {
  if (count <= 0 || frames <= 0) return;
  if (count > kLadderLaneJobs) count = kLadderLaneJobs;
  if (frames > kLadderLaneMaxFrames) frames = kLadderLaneMaxFrames;
#if defined(__x86_64__)
  switch (lane_isa()) {
    case LaneIsa::Avx512: return ladder_lanes::process_avx512(jobs, count, frames);
    case LaneIsa::Avx2: return ladder_lanes::process_avx2(jobs, count, frames);
    default: break;
  }
#endif
  ladder_lanes::process_sse2(jobs, count, frames);
}

}  // namespace er
