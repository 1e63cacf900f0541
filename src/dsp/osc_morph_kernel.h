// The per-sample body of the morphing oscillator, shared by its plain code and by the
// file compiled for AVX-512, which keeps the residual banks in registers for a whole block.
// Everything here has internal linkage, so code compiled for a wider instruction set never
// stands in for another file's.
#pragma once

#include <cmath>

#include "dsp/osc_morph.h"
#include "dsp/pure_memo.h"
#include "dsp/residual_banks.h"
#include "dsp/step_residual.h"
#include "maths/maths.h"

namespace er {

namespace {

constexpr double kMorphTwoPi = 6.283185307179586;

// Where a conditioned shape sits: segment i (0 sine-triangle, 1 triangle-saw, 2 saw-pulse,
// 3 pure pulse), fraction f inside it, and the weights that size the saw and pulse jumps.
struct ShapeMix {
  int segment;
  double fraction;
  double saw_weight;
  double pulse_weight;
};

// Through the voice's memo when it has one: its notes replay the same phases.
inline double sine_wave(double phase, MemoCursor* memo) {
  const double x = kMorphTwoPi * phase;
  return memo ? memo_sin(*memo, x) : maths::sin(x);
}

// Rises from 0 at phase 0 to the peak at u = width; symmetric at width 0.5.
inline double triangle_wave(double phase, double width) {
  const double x = phase + width / 2.0;
  const double u = x - std::floor(x);
  if (u >= width) return 1.0 - 2.0 * (u - width) / (1.0 - width);
  return 2.0 * u / width - 1.0;
}

inline double saw_wave(double phase) { return 2.0 * phase - 1.0; }

inline double pulse_wave(double phase, double width) { return phase < width ? 1.0 : -1.0; }

// A component whose weight is 0 is not evaluated at all.
inline double component(int index, double width, double phase, MemoCursor* memo) {
  switch (index) {
    case 0: return sine_wave(phase, memo);
    case 1: return triangle_wave(phase, width);
    case 2: return saw_wave(phase);
    default: return pulse_wave(phase, width);
  }
}

inline double shape_value(const ShapeMix& mix, double width, double phase, MemoCursor* memo = nullptr) {
  if (mix.segment == 3) return pulse_wave(phase, width);
  const double f = mix.fraction;
  double value = (1.0 - f) * component(mix.segment, width, phase, memo);
  if (f != 0.0) value += f * component(mix.segment + 1, width, phase, memo);
  return value;
}

inline double member_increment(double freq, double rate) {
  const double inc = freq / rate;
  if (inc < 0.0) return 0.0;
  return inc > 0.48 ? 0.48 : inc;
}


// One sample: advance the banks, move the phases and add each jump, sum the members.
template <class Banks>
inline Stereo morph_sample(MorphOscState& state, const MorphOscSetup& setup, Banks& banks, double rate,
                           double freq) {
  const MorphOscMemberCache& members = state.members;
  const ShapeMix mix{setup.segment, setup.fraction, 0.0, 0.0};
  const double width = setup.width;

  banks.advance();

  double sum_left = 0.0;
  double sum_right = 0.0;
  for (int i = 0; i < setup.unison; ++i) {
    const double inc = member_increment(freq * members.ratio[i], rate);
    const double gain_left = members.gain_left[i];
    const double gain_right = members.gain_right[i];
    const double start = state.phase[i];
    double phase = start + inc;

    // Only a member that started below the width can fall; a fall after a wrap in the
    // same sample goes uncorrected.
    if (setup.has_pulse && start < width && phase >= width && inc > 0.0) {
      double tau = (phase - width) / inc;
      if (tau < 0.0) tau = 0.0;
      if (tau > 1.0) tau = 1.0;
      banks.add_step(setup.fall_height * gain_left, setup.fall_height * gain_right, tau);
    }
    if (phase >= 1.0) {
      double tau = 0.0;
      if (inc > 0.0) {
        tau = (phase - 1.0) / inc;
        if (tau > 1.0) tau = 1.0;
      }
      phase = phase - 1.0;
      if (setup.wrap_height != 0.0) {
        banks.add_step(setup.wrap_height * gain_left, setup.wrap_height * gain_right, tau);
      }
    }
    state.phase[i] = phase;

    const double value = shape_value(mix, width, phase, &state.sine_memo);
    sum_left += gain_left * value;
    sum_right += gain_right * value;
  }

  double residual_left;
  double residual_right;
  const bool banks_finite = banks.residuals(residual_left, residual_right);
  const double left = residual_left + sum_left;
  const double right = residual_right + sum_right;
  if (!std::isfinite(left) || !std::isfinite(right) || !banks_finite) {
    banks.clear_both();
    return Stereo{};
  }
  return Stereo{static_cast<float>(left), static_cast<float>(right)};
}

// No member can jump with this setup (no saw or pulse weight).
inline bool jumpless(const MorphOscSetup& setup) { return !setup.has_pulse && setup.wrap_height == 0.0; }

// Silent banks stay silent while nothing jumps: their decay keeps them exactly zero and their
// residual adds +0, so each output is the member sum itself (which is never -0).
inline bool banks_silent(const MorphOscState& state) {
  for (int k = 0; k < kStepResidualPoles; ++k) {
    if (state.bank_left.re[k] != 0.0 || state.bank_left.im[k] != 0.0) return false;
    if (state.bank_right.re[k] != 0.0 || state.bank_right.im[k] != 0.0) return false;
  }
  return true;
}

// The banks of a jumpless setup with silent banks, left out of every sample.
struct SilentBanks {
  void advance() {}
  void add_step(double, double, double) {}
  bool residuals(double& residual_left, double& residual_right) const {
    residual_left = 0.0;
    residual_right = 0.0;
    return true;
  }
  void clear_both() {}
};

// A pure sine of one member (the sine segment, no triangle in it): no member can jump.
inline bool single_sine(const MorphOscSetup& setup) {
  return setup.unison == 1 && setup.segment == 0 && setup.fraction == 0.0;
}

// A jumpless member's phase one sample on, wrapped into [0, 1).
inline double moved_phase(double phase, double inc) {
  phase = phase + inc;
  if (phase >= 1.0) phase = phase - 1.0;
  return phase;
}

// What a single sine's block reads of its member and setup.
struct SingleSine {
  double ratio;
  double gain_left;
  double gain_right;
  double weight;
};

inline SingleSine single_sine_of(const MorphOscState& state, const MorphOscSetup& setup) {
  return {state.members.ratio[0], state.members.gain_left[0], state.members.gain_right[0], 1.0 - setup.fraction};
}

// One frame of a single sine from its sine value.
inline Stereo single_sine_output(const SingleSine& s, double sine) {
  const double value = s.weight * sine;
  const double left = 0.0 + s.gain_left * value;
  const double right = 0.0 + s.gain_right * value;
  return std::isfinite(left) && std::isfinite(right) ? Stereo{static_cast<float>(left), static_cast<float>(right)}
                                                     : Stereo{};
}

// morph_sample of a single sine over silent banks, a block at a time: the member's phase
// and the memo cursor stay in registers, and the sums and residuals of 0 reduce to one
// addition of 0 (which turns a -0 into +0, as the sum would).
inline void single_sine_block(MorphOscState& state, const MorphOscSetup& setup, double rate, const double* freq,
                              int frames, Stereo* out) {
  const SingleSine s = single_sine_of(state, setup);
  double phase = state.phase[0];
  MemoCursor memo = state.sine_memo;
  for (int i = 0; i < frames; ++i) {
    phase = moved_phase(phase, member_increment(freq[i] * s.ratio, rate));
    out[i] = single_sine_output(s, sine_wave(phase, &memo));
  }
  state.phase[0] = phase;
  state.sine_memo = memo;
}

template <class Banks>
inline void morph_block(MorphOscState& state, const MorphOscSetup& setup, Banks& banks, double rate,
                        const double* freq, int frames, Stereo* out) {
  for (int i = 0; i < frames; ++i) out[i] = morph_sample(state, setup, banks, rate, freq[i]);
}

}  // namespace
}  // namespace er
