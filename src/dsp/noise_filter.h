// The noise layer's filter: a one-pole low-pass, its high-pass complement, or the two in a
// row as a band-pass.
//
//   low-pass: v = (x - s) * g,  y = s + v,  s = y + v
#pragma once

#include "dsp/modulation_steps.h"

namespace er {

enum NoiseMode : int { kNoiseLowpass = 0, kNoiseBandpass = 1, kNoiseHighpass = 2 };

// One-pole low-pass step on state s: returns y; s becomes y + v (flushed).
inline double one_pole_lowpass(double& s, double x, double g) {
  const double v = (x - s) * g;
  const double y = s + v;
  s = flush_denormal(y + v);
  return y;
}

// The noise layer's filter on one side, with that side's low-pass and high-pass states.
inline double noise_filter(double& lp, double& hp, double x, int mode, double g) {
  switch (mode) {
    case kNoiseLowpass:
      return one_pole_lowpass(lp, x, g);
    case kNoiseHighpass:
      return x - one_pole_lowpass(hp, x, g);
    default: {
      const double y1 = one_pole_lowpass(lp, x, g);
      const double y2 = one_pole_lowpass(hp, y1, 0.5 * g);
      return y1 - y2;
    }
  }
}

}  // namespace er
