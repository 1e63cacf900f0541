#include "lanes/fm.h"

#include <algorithm>

#include "lanes/table.h"
#include "lanes/token.h"

namespace er {

void fm_osc_process_lanes(const FmLaneJob* jobs, int count) {
  count = std::min(count, kFmLanes);
  if (count <= 0) return;
  if (lane_table().fm != nullptr) return lane_table().fm(jobs, count, new_lane_token());
  // No lanes on this set: the plain oscillator, frame by frame, as the lanes' bits are defined.
  for (int j = 0; j < count; ++j) {
    const FmLaneJob& job = jobs[j];
    for (int i = 0; i < job.frames; ++i) {
      const float y = fm_osc_process(*job.state, static_cast<float>(job.freq[i]), job.ratio, job.index, job.feedback);
      job.out[i].left = job.out[i].right = y;
    }
  }
}

}  // namespace er
