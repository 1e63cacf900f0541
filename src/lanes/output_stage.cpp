/*
 * Shapes a block in place: channels that are silent and at rest are only moved on, and the others
 * are gathered for one kernel call or the plain frame loop.
 */
#include "lanes/output_stage.h"

#include <cstdint>

#include "lanes/table.h"

namespace er {
namespace {

bool only_positive_zeros(const float* x, int count) {
  uint32_t bits = 0;
  for (int i = 0; i < count; ++i) bits |= __builtin_bit_cast(uint32_t, x[i]);
  return bits == 0;
}

void run_busy(const OutputStageJob* jobs, int count, int frames, float drive, float mode, float mix) {
  if (count == 0) return;
  if (lane_table().output_stage != nullptr) return lane_table().output_stage(jobs, count, frames, drive, mode, mix);
  for (int j = 0; j < count; ++j) {
    float* x = jobs[j].frames;
    for (int k = 0; k < frames; ++k) x[k] = output_stage_process(*jobs[j].channel, x[k], drive, mode, mix);
  }
}

}  // namespace

void output_stage_block(const OutputStageJob* jobs, int count, int frames, float drive, float mode, float mix) {
  if (count <= 0 || frames <= 0) return;
  if (count > kOutputStageJobs) count = kOutputStageJobs;
  if (frames > kOutputStageMaxFrames) frames = kOutputStageMaxFrames;
  // Silence into a channel at rest stays silence: its frames stay +0.
  OutputStageJob busy[kOutputStageJobs];
  int busy_count = 0;
  for (int j = 0; j < count; ++j) {
    if (only_positive_zeros(jobs[j].frames, frames) && output_stage_rests(*jobs[j].channel, drive, mode, mix)) {
      output_stage_rest(*jobs[j].channel, frames);
    } else {
      // Packed without gaps: when only the second channel is busy, it becomes busy[0] and
      // busy_count is 1.
      busy[busy_count++] = jobs[j];
    }
  }
  run_busy(busy, busy_count, frames, drive, mode, mix);
}

}  // namespace er
