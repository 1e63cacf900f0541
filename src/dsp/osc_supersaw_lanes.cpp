#include "dsp/osc_supersaw_lanes.h"

#include <algorithm>

#include "dsp/lane_isa.h"
#include "dsp/osc_supersaw_lanes_kernel.h"

namespace er {
namespace supersaw_lanes {

void process_sse2(const SupersawLaneJob* jobs, int count, const StepResidualTables& tables, double rate) {
  process_lanes(jobs, count, tables, rate);
}

}  // namespace supersaw_lanes

bool supersaw_lanes_pay_off() { return lane_isa() == LaneIsa::Avx512; }

void supersaw_block_lanes(const SupersawLaneJob* jobs, int count, const StepResidualTables& tables, double rate) {
  if (count <= 0) return;
  if (count > kSupersawLanes) count = kSupersawLanes;
  SupersawLaneJob lanes[kSupersawLanes];
  for (int j = 0; j < count; ++j) {
    lanes[j] = jobs[j];
    lanes[j].frames = std::clamp(jobs[j].frames, 0, kSupersawLaneMaxFrames);
  }
#if defined(__x86_64__)
  switch (lane_isa()) {
    case LaneIsa::Avx512: return supersaw_lanes::process_avx512(lanes, count, tables, rate);
    case LaneIsa::Avx2: return supersaw_lanes::process_avx2(lanes, count, tables, rate);
    default: break;
  }
#endif
  supersaw_lanes::process_sse2(lanes, count, tables, rate);
}

}  // namespace er
