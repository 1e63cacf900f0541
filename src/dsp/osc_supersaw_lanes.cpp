#include "dsp/osc_supersaw_lanes.h"

#include <algorithm>

#include "lanes/isa.h"
#include "dsp/lane_token.h"
#include "dsp/osc_supersaw_lanes_kernel.h"

namespace er {
namespace supersaw_lanes {

void process_sse2(SupersawLaneHold& hold, uint64_t token, const SupersawLaneJob* jobs, int count,
                  const StepResidualTables& tables, double rate) {
  process_lanes(hold, token, jobs, count, tables, rate);
}

}  // namespace supersaw_lanes

namespace {

// The lane form of each thread's last call. Blocks of the same voices come one after
// another, so most calls start from it.
thread_local supersaw_lanes::SupersawLaneHold t_hold;

}  // namespace

bool supersaw_lanes_pay_off() { return lane_isa() != LaneIsa::Sse2; }

void supersaw_block_lanes(const SupersawLaneJob* jobs, int count, const StepResidualTables& tables, double rate) {
  if (count <= 0) return;
  if (count > kSupersawLanes) count = kSupersawLanes;
  SupersawLaneJob lanes[kSupersawLanes];
  for (int j = 0; j < count; ++j) {
    lanes[j] = jobs[j];
    lanes[j].frames = std::clamp(jobs[j].frames, 0, kSupersawLaneMaxFrames);
  }
  const uint64_t token = new_lane_token();
#if defined(__x86_64__)
  switch (lane_isa()) {
    case LaneIsa::Avx512: return supersaw_lanes::process_avx512(t_hold, token, lanes, count, tables, rate);
    case LaneIsa::Avx2: return supersaw_lanes::process_avx2(t_hold, token, lanes, count, tables, rate);
    default: break;
  }
#endif
  supersaw_lanes::process_sse2(t_hold, token, lanes, count, tables, rate);
}

}  // namespace er
