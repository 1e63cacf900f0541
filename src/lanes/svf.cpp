#include "lanes/svf.h"

#include <cmath>

#include "lanes/table.h"

namespace er {

bool svf_lanes_apply(float mode, float drive) {
  // Drive bends the integrator gains through tanh, which only the plain filter computes.
  const bool no_drive = !(drive > 0.0f);
  const bool svf_family = std::isnan(mode) || std::floor(mode + 0.5) <= 4.0;
  return no_drive && svf_family;
}

void svf_process_lanes(const SvfLaneJob* jobs, int count, int frames) {
  if (count <= 0 || frames <= 0) return;
  if (count > kSvfLaneJobs) count = kSvfLaneJobs;
  if (frames > kSvfLaneMaxFrames) frames = kSvfLaneMaxFrames;
  if (lane_table().svf != nullptr) return lane_table().svf(jobs, count, frames);
  // No lanes on this set: the plain filter, block by block, as the lanes' bits are defined.
  for (int j = 0; j < count; ++j) {
    const SvfLaneJob& job = jobs[j];
    svf_process_block(*job.state, job.input, job.output, frames, job.cutoff, job.resonance, job.mode, 0.0f);
  }
}

}  // namespace er
