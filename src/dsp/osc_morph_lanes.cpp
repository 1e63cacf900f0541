#include "dsp/osc_morph_lanes.h"

#include "lanes/isa.h"
#include "dsp/lane_token.h"
#include "dsp/osc_morph_lanes_kernel.h"

namespace er {
namespace morph_lanes {

void process_sse2(MorphLaneHold& hold, uint64_t token, const MorphLaneJob* jobs, int count,
                  const StepResidualTables& tables, double rate) {
  process_lanes(hold, token, jobs, count, tables, rate);
}

}  // namespace morph_lanes

namespace {

using namespace morph_lanes;

// The lane form of each thread's last call. Blocks of the same voices come one after
// another, so most calls start from it.
thread_local MorphLaneHold t_hold;

// Clamps what a caller might pass beyond the lane record's room.
MorphLaneJob bounded(MorphLaneJob job) {
  if (job.frames < 0) job.frames = 0;
  if (job.frames > kMorphLaneMaxFrames) job.frames = kMorphLaneMaxFrames;
  return job;
}

}  // namespace

bool morph_osc_lanes_pay_off() { return lane_isa() != LaneIsa::Sse2; }

void morph_osc_block_lanes(const MorphLaneJob* jobs, int count, const StepResidualTables& tables, double rate) {
  if (count <= 0) return;
  if (count > kMorphLanes) count = kMorphLanes;
  MorphLaneJob lanes[kMorphLanes];
  for (int j = 0; j < count; ++j) lanes[j] = bounded(jobs[j]);
  const uint64_t token = new_lane_token();
#if defined(__x86_64__)
  switch (lane_isa()) {
    case LaneIsa::Avx512: return process_avx512(t_hold, token, lanes, count, tables, rate);
    case LaneIsa::Avx2: return process_avx2(t_hold, token, lanes, count, tables, rate);
    default: break;
  }
#endif
  process_sse2(t_hold, token, lanes, count, tables, rate);
}

}  // namespace er
