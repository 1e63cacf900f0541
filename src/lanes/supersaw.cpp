#include "lanes/supersaw.h"

#include <algorithm>

#include "lanes/table.h"
#include "lanes/token.h"

namespace er {

void supersaw_block_lanes(const SupersawLaneJob* jobs, int count, const StepResidualTables& tables, double rate) {
  if (count <= 0) return;
  if (count > kSupersawLanes) count = kSupersawLanes;
  SupersawLaneJob lanes[kSupersawLanes];
  for (int j = 0; j < count; ++j) {
    lanes[j] = jobs[j];
    lanes[j].frames = std::clamp(jobs[j].frames, 0, kSupersawLaneMaxFrames);
  }
  if (lane_table().supersaw != nullptr) return lane_table().supersaw(lanes, count, tables, rate, new_lane_token());
  // No lanes on this set: the plain block of each voice, as the lanes' bits are defined.
  for (int j = 0; j < count; ++j) {
    const SupersawLaneJob& job = lanes[j];
    supersaw_block(*job.state, *job.setup, tables, rate, job.freq, job.frames, job.out);
  }
}

}  // namespace er
