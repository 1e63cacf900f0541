// The sub oscillator of several voices run together, one voice per SIMD lane: every bank
// pole and phase of a voice lives in its own lane, so the per-sample work (the bank's decay
// and its in-order residual sum) runs for all voices at once. Each lane performs exactly
// the operations of sub_osc_block in the same order, so the results are bit for bit those
// of running the voices one by one.
#pragma once

#include "dsp/step_residual.h"

namespace er {

inline constexpr int kSubLanes = 8;
inline constexpr int kSubLaneMaxFrames = 32;

// One voice's share: `frames` frames at freq[0..frames) (already limited), each value
// times `level` rounded to float into out[0..frames).
struct SubLaneJob {
  double* phase;
  StepResidualBank* bank;
  const double* freq;
  int frames;
  int shape;
  double level;
  float* out;
  // Every frame's frequency is freq[0], bit for bit: the lanes read that one alone.
  bool freq_held = false;
};

// Runs up to kSubLanes jobs of at most kSubLaneMaxFrames frames each.
void sub_osc_block_lanes(const SubLaneJob* jobs, int count, const StepResidualTables& tables, double rate);

}  // namespace er
