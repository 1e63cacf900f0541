#include "lanes/sub.h"

#include <algorithm>

#include "dsp/osc_sub.h"
#include "lanes/table.h"

namespace er {

void sub_osc_block_lanes(const SubLaneJob* jobs, int count, const StepResidualTables& tables, double rate) {
  if (count <= 0) return;
  if (count > kSubLanes) count = kSubLanes;
  SubLaneJob lanes[kSubLanes];
  for (int j = 0; j < count; ++j) {
    lanes[j] = jobs[j];
    lanes[j].frames = std::clamp(jobs[j].frames, 0, kSubLaneMaxFrames);
  }
  if (lane_table().sub != nullptr) return lane_table().sub(lanes, count, tables, rate);
  // No lanes on this set: the block of each voice, as the lanes' bits are defined.
  for (int j = 0; j < count; ++j) {
    const SubLaneJob& job = lanes[j];
    sub_osc_block(*job.phase, *job.bank, tables, job.freq, job.frames, rate, job.shape, job.level, job.out,
                  lane_table().sub_block);
  }
}

}  // namespace er
