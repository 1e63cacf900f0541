// The morphing oscillator of several voices run together, one voice per SIMD lane: every
// bank pole, phase and member sum of a voice lives in its own lane, so the per-sample work
// (bank decay, member steps, the in-order residual sums) runs for all voices at once.
// Each lane performs exactly the operations of morph_osc_step in the same order, so the
// results are bit for bit those of calling it sample by sample.
#pragma once

#include "dsp/osc_morph.h"
#include "dsp/step_residual.h"
#include "base/stereo.h"

namespace er {

inline constexpr int kMorphLanes = 8;
inline constexpr int kMorphLaneMaxFrames = 32;

// One voice's share: `frames` samples at freq[0..frames) with `setup` (made by
// morph_osc_setup for this same state), written to out[0..frames). A job whose right
// output is never heard, now or later in the same note, may set left_only: when every
// job of a call does, the right banks are left alone and the right output repeats the left.
struct MorphLaneJob {
  MorphOscState* state;
  const MorphOscSetup* setup;
  const double* freq;
  int frames;
  Stereo* out;
  bool left_only = false;
  // Every frame's frequency is freq[0], bit for bit: the lanes read that one alone.
  bool freq_held = false;
};

// Runs up to kMorphLanes jobs of at most kMorphLaneMaxFrames frames each. A call may start
// from the lane form the last call on this thread left, for the records that call wrote back
// and nothing has changed since (see MorphOscState::lane_token).
void morph_osc_block_lanes(const MorphLaneJob* jobs, int count, const StepResidualTables& tables, double rate);

}  // namespace er
