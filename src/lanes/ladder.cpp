#include "lanes/ladder.h"

#include "lanes/token.h"
#include "lanes/table.h"

namespace er {

void ladder_process_lanes(const LadderLaneJob* jobs, int count, int frames) {
  if (count <= 0 || frames <= 0) return;
  if (count > kLadderLaneJobs) count = kLadderLaneJobs;
  if (frames > kLadderLaneMaxFrames) frames = kLadderLaneMaxFrames;
  if (lane_table().ladder != nullptr) return lane_table().ladder(jobs, count, frames, new_lane_token());
  // No lanes on this set: the plain filter, frame by frame, as the lanes' bits are defined.
  for (int j = 0; j < count; ++j) {
    const LadderLaneJob& job = jobs[j];
    for (int i = 0; i < frames; ++i) {
      job.output[i] = ladder_process(*job.state, job.input[i], job.cutoff, job.resonance, job.drive, job.model);
    }
  }
}

}  // namespace er
