// The per-frame modulation of several voices at once, one voice per SIMD lane: each frame's
// amplitude envelope step, time and flam gain, pitch with its envelopes, oscillator frequency
// and gain. Each lane performs exactly the operations of a voice's own frame loop in the same
// order (a frame on which an envelope changes stage runs envelope_step itself), so the
// results are bit for bit those of modulating the voices one by one.
#pragma once

#include "dsp/envelope.h"
#include "dsp/pure_memo.h"
#include "dsp/value_cache.h"

namespace er {

inline constexpr int kModulationLanes = 8;
inline constexpr int kModulationLaneMaxFrames = 32;

struct ModulationLaneJob {
  // The block's values.
  EnvelopeCoeffs amp;
  double inv_rate, flam, penv_amt, penv_mid, pitch_factor, mid_factor, lfo, lfo_pitch, block_gain, base_pitch;
  bool two_stage_pitch;
  // The voice's running values, read and written back.
  Envelope* amp_env;
  double* age;
  double* pitch_env;
  double* mid_env;
  LastValueCache* osc_frequency;
  MemoCursor* pitch_memo;
  // Each sounding frame's values; pitch and flam_gain may be null when nobody reads them.
  double* pitch;
  double* freq;
  double* flam_gain;
  float* gain;
  // Out: the frames that sounded before the amplitude envelope ended the voice (all when it did not).
  int sounded;
  // Out: every sounded frame's frequency is the first one's, bit for bit.
  bool freq_held;
};

// Runs up to kModulationLanes jobs over `frames` (at most kModulationLaneMaxFrames) frames.
// Only where the chosen set has such lanes; the caller modulates voice by voice elsewhere.
void modulate_lanes(ModulationLaneJob* jobs, int count, int frames, double rate);

}  // namespace er
