// The master saturation of a block, each channel's frames at once: the half-band sums of the
// block's frames side by side, the curve's antiderivative F(u) of every sub-sample a register
// at a time (u depends only on the upsampled input, and for the tape curve on its
// pre-emphasis), the difference quotients side by side too, and only the tape's filters and
// the DC blocker in time order. Every frame is bit for bit what output_stage_process gives it
// frame by frame.
#pragma once

#include "dsp/output_stage.h"

namespace er {

inline constexpr int kOutputStageMaxFrames = 32;
// Jobs of one call: a left and a right channel.
inline constexpr int kOutputStageJobs = 2;

// One channel's share of a call: its record and its frames, shaped in place.
struct OutputStageJob {
  OutputStageChannel* channel;
  float* frames;
};

// `frames` (at most kOutputStageMaxFrames) frames of each of `count` (at most
// kOutputStageJobs) jobs through output_stage_process with the same drive, mode and mix, in
// lanes where the set in use has them, else frame by frame. A channel at rest
// (output_stage_rests) given only +0 is only moved on (output_stage_rest).
void output_stage_block(const OutputStageJob* jobs, int count, int frames, float drive, float mode, float mix);

}  // namespace er
