// Two-operator phase modulation at twice the sample rate: a self-feedback modulator
// driving a sine carrier, decimated by the long half-band stage.
//
//   m = sin(2pi*mod_phase + B*0.5*(m[n-1] + m[n-2])),  c = sin(2pi*carrier_phase + I*m)
#pragma once

#include <cstdint>

#include "dsp/halfband.h"

namespace er {

struct FmOscState {
  double rate = 0.0;
  uint32_t seed = 0;
  double carrier_phase = 0.0;
  double mod_phase = 0.0;
  double mod_out1 = 0.0;
  double mod_out2 = 0.0;
  double prev_freq = 0.0, prev_ratio = 0.0, prev_index = 0.0, prev_feedback = 0.0;
  bool has_prev = false;
  HalfbandDownLong decimator;
  // Increments and guarded feedback of the last sub-sample parameters: with steady
  // parameters every sub-sample asks for the same ones.
  bool step_cached = false;
  double step_freq = 0.0, step_mod_freq = 0.0, step_feedback = 0.0;
  double carrier_inc = 0.0, mod_inc = 0.0, guarded_feedback = 0.0;
  // Names the lane form that wrote this record back, while nothing else has changed it since
  // (see lanes/token.h). Every function here sets it to 0, and so must any code that writes
  // the record's fields.
  uint64_t lane_token = 0;
};

// Clears the decimator, the modulator history and has_prev; start phases from `seed`.
void fm_osc_reset(FmOscState& state);

// Voice setup at note start: stores rate and seed (0 stays 0), then resets.
void fm_osc_start(FmOscState& state, double rate, uint32_t note_seed);

// One output sample. feedback 0..1 (the width fraction).
float fm_osc_process(FmOscState& state, float freq, float ratio, float index, float feedback);

}  // namespace er
