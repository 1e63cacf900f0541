#include "lanes/output_stage.h"

#include "lanes/table.h"

namespace er {

void output_stage_block(const OutputStageJob* jobs, int count, int frames, float drive, float mode, float mix) {
  if (count <= 0 || frames <= 0) return;
  if (count > kOutputStageJobs) count = kOutputStageJobs;
  if (frames > kOutputStageMaxFrames) frames = kOutputStageMaxFrames;
  if (lane_table().output_stage != nullptr) return lane_table().output_stage(jobs, count, frames, drive, mode, mix);
  for (int j = 0; j < count; ++j) {
    float* x = jobs[j].frames;
    for (int k = 0; k < frames; ++k) x[k] = output_stage_process(*jobs[j].channel, x[k], drive, mode, mix);
  }
}

}  // namespace er
