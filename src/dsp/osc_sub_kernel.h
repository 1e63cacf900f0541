// The sub oscillator's frame, written once against a bank pair that runs its left bank only
// (the plain MemoryBank below, or the AVX-512 register banks); included by the plain file and
// by the AVX-512 file of the oscillators with residual banks, each compiling it for its own
// target, so it has internal linkage.
#pragma once

#include <algorithm>
#include <cmath>

#include "dsp/osc_sub.h"
#include "dsp/step_residual.h"
#include "maths/maths.h"

namespace er {

namespace {

constexpr double kSubTwoPi = 6.283185307179586;

template <class Bank>
inline double sub_frame(double& phase_state, Bank& bank, double freq, double rate, int shape) {
  const double inc = freq / rate;
  bank.advance();
  const double phase0 = phase_state;
  double phase = phase0 + inc;
  double value;
  double residual = 0.0, unused = 0.0;
  switch (shape) {
    case kSubPulse:
      if (phase0 < 0.5 && phase >= 0.5) bank.add_step(-2.0, -2.0, std::min(1.0, (phase - 0.5) / inc));
      if (phase >= 1.0) {
        phase -= 1.0;
        bank.add_step(2.0, 2.0, inc > 0.0 ? std::min(1.0, phase / inc) : 0.0);
      }
      bank.residual_values(residual, unused);
      value = (phase < 0.5 ? 1.0 : -1.0) + residual;
      break;
    case kSubSaw:
      if (phase >= 1.0) {
        phase -= 1.0;
        bank.add_step(-2.0, -2.0, inc > 0.0 ? std::min(1.0, phase / inc) : 0.0);
      }
      bank.residual_values(residual, unused);
      value = 2.0 * phase - 1.0 + residual;
      break;
    case kSubTri:
      if (phase >= 1.0) phase -= 1.0;
      value = 1.0 - 4.0 * std::fabs(phase - 0.5);
      break;
    default:
      if (phase >= 1.0) phase -= 1.0;
      value = maths::sin(kSubTwoPi * phase);
      break;
  }
  phase_state = phase;
  return value;
}

template <class Bank>
inline void sub_block(double& phase, Bank& bank, const double* freq, int frames, double rate, int shape,
                      double level, float* out) {
  for (int i = 0; i < frames; ++i) out[i] = static_cast<float>(sub_frame(phase, bank, freq[i], rate, shape) * level);
}

}  // namespace
}  // namespace er
