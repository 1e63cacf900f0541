// The lane form of up to eight FM oscillators for one block, shared by the FM lane kernel
// (kernels/fm.cpp) and its moving of records in and out (kernels/fm_records.cpp).
#pragma once

#include <cstdint>

#include "dsp/halfband.h"
#include "lanes/fm.h"
#include "lanes/kernels/vocabulary.h"

namespace er::lanes::LANES_SET {

static_assert(kFmLanes == 8);
constexpr int kMaxFrames = kFmLaneMaxFrames;
constexpr int kTaps = kHalfbandLongTaps;
constexpr int kRingSize = 2 * kTaps;
constexpr int kDelaySize = kTaps + 1;

// Up to eight FM oscillators side by side for one block. Masks are -1 (true) or 0.
template <class F>
struct FmLanesOf {
  using Mask = MaskOf<F>;
  using Float = FloatOf<F>;
  F rate;
  F carrier_phase, mod_phase, mod_out1, mod_out2;
  F prev_freq, prev_ratio, prev_index, prev_feedback;
  Mask has_prev;
  Mask step_cached;
  F step_freq, step_mod_freq, step_feedback;
  F carrier_inc, mod_inc, guarded_feedback;
  // The block's conditioned parameters and the frequency clamp of each lane.
  F ratio, index, feedback, feedback_gain;
  F freq_lo, freq_hi;
  // The lanes running each frame: those with a job and that many frames.
  Mask running[kMaxFrames];
  Float freq[kMaxFrames];
  // The decimator's branch history as a straight line: the last 2M samples before the
  // block, then every sample pushed; the window after push q is ring[q + 1 .. q + 2M].
  Float ring[kRingSize + kMaxFrames];
  // The same widened, which the branch sums read: each sample is widened once, not once
  // for every window it is in. The kernel fills its first kRingSize from `ring`.
  F ring_wide[kRingSize + kMaxFrames];
  // Its delay branch: the M values still to be read, then every value pushed; push q reads
  // delay[q].
  Float delay[kTaps + kMaxFrames];
  Float out[kMaxFrames];
  int frames[kFmLanes];
  int count;
  int longest;
  uint32_t seed[kFmLanes];
  // A reset clears the decimator and its positions; from then on the positions count from
  // 0 at push restart_push.
  int restart_push[kFmLanes];
  int restart_pos[kFmLanes];
  int restart_delay_pos[kFmLanes];
};

using FmLanes = FmLanesOf<f64x8>;

// One block of every lane, gathered; its outputs and states stay in `s`.
void run_fm_lanes(FmLanes& s);

}  // namespace er::lanes::LANES_SET
