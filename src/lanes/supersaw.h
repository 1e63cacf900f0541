// The supersaw of several voices run together, one voice per SIMD lane: every voice's seven
// phases, bank poles and in-order sums live in its own lane, so the per-sample work runs for
// all voices at once. Each lane performs exactly the operations of supersaw_step in the same
// order, so the results are bit for bit those of calling it sample by sample.
#pragma once

#include "dsp/osc_supersaw.h"
#include "dsp/step_residual.h"
#include "base/stereo.h"

namespace er {

inline constexpr int kSupersawLanes = 8;
inline constexpr int kSupersawLaneMaxFrames = 32;

// One voice's share: `frames` samples at freq[0..frames) with `setup` (made by
// supersaw_setup for this same state), written to out[0..frames).
struct SupersawLaneJob {
  SupersawState* state;
  const SupersawSetup* setup;
  const double* freq;
  int frames;
  Stereo* out;
  // Every frame's frequency is freq[0], bit for bit: the lanes read that one alone.
  bool freq_held = false;
};

// Runs up to kSupersawLanes jobs of at most kSupersawLaneMaxFrames frames each. A call may
// start from the lane form the last call on this thread left, for the records that call wrote
// back and nothing has changed since (see SupersawState::lane_token).
void supersaw_block_lanes(const SupersawLaneJob* jobs, int count, const StepResidualTables& tables, double rate);

}  // namespace er
