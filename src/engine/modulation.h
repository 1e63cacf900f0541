// A voice's modulation sources: LFO, glide, cutoff, pitch envelope, frequency, flam, decays.
#pragma once

#include <algorithm>
#include <cmath>

#include "base/random.h"
#include "dsp/modulation_steps.h"
#include "engine/voice.h"
#include "maths/maths.h"

namespace er {

inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kPi = 3.141592653589793;

enum LfoShape : int { kLfoSine = 0, kLfoTri = 1, kLfoSaw = 2, kLfoSquare = 3, kLfoSampleHold = 4 };

// Advances the LFO by a block and returns its value for the block. A wrap draws a new
// held value whatever the shape, so the voice's random sequence follows the LFO.
// `heard`: some amount is not zero. The amounts multiply the value, so without one any
// finite value gives the same sound, and a finite phase spares the sine.
inline double lfo_advance(Voice& v, double lfo_rate, int shape, int frames, double rate, bool heard) {
  const double x = lfo_rate * frames / rate + v.lfo_phase;
  const double phase = x - std::floor(x);
  if (phase < v.lfo_phase) v.lfo_hold = rng_bipolar(v.rng);
  v.lfo_phase = phase;
  switch (shape) {
    case kLfoSine:
      if (!heard && phase - phase == 0.0) return 0.0;
      return maths::sin(kTwoPi * phase);
    case kLfoTri: return 1.0 - 4.0 * std::fabs(phase - 0.5);
    case kLfoSaw: return 2.0 * phase - 1.0;
    case kLfoSquare: return phase < 0.5 ? 1.0 : -1.0;
    default: return v.lfo_hold;
  }
}

// pitch approaches target_pitch with the glide time as time constant.
inline void glide_advance(Voice& v, double glide_ms, int frames, double rate) {
  if (glide_ms > 0.0) {
    v.pitch = (v.pitch - v.target_pitch) * maths::exp(-frames / (glide_ms * rate * 0.001)) + v.target_pitch;
  } else {
    v.pitch = v.target_pitch;
  }
}

}  // namespace er
