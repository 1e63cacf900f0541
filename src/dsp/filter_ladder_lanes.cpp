#include "dsp/filter_ladder_lanes.h"

// This file holds the plain kernel, for processors without AVX2.
#define LADDER_LANES_SSE2
#include "dsp/filter_ladder_lanes_kernel.h"
#include "lanes/isa.h"
#include "dsp/lane_token.h"

namespace er {
namespace ladder_lanes {

void process_sse2(LadderLaneHold& hold, uint64_t token, const LadderLaneJob* jobs, int count, int frames) {
  process_lanes(hold, token, jobs, count, frames);
}

}  // namespace ladder_lanes

namespace {

// The lane form of each thread's last call. Blocks of the same voices come one after
// another, so most calls start from it.
thread_local ladder_lanes::LadderLaneHold t_hold;

}  // namespace

void ladder_process_lanes(const LadderLaneJob* jobs, int count, int frames) {
  if (count <= 0 || frames <= 0) return;
  if (count > kLadderLaneJobs) count = kLadderLaneJobs;
  if (frames > kLadderLaneMaxFrames) frames = kLadderLaneMaxFrames;
  const uint64_t token = new_lane_token();
#if defined(__x86_64__)
  switch (lane_isa()) {
    case LaneIsa::Avx512: return ladder_lanes::process_avx512(t_hold, token, jobs, count, frames);
    case LaneIsa::Avx2: return ladder_lanes::process_avx2(t_hold, token, jobs, count, frames);
    default: break;
  }
#endif
  ladder_lanes::process_sse2(t_hold, token, jobs, count, frames);
}

}  // namespace er
