#include "dsp/osc_morph.h"

#include <cmath>

namespace er {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Unison sums are normalised by 1/sqrt(N) and brought back up by this (not exactly sqrt 2).
constexpr double kUnisonGainScale = 1.41421356;

// cos and sin of the centre angle pi/4 for a single member.
constexpr double kCentreCos = 0.7071067811865476;
constexpr double kCentreSin = 0.7071067811865475;

// Where a conditioned shape sits: segment i (0 sine-triangle, 1 triangle-saw, 2 saw-pulse,
// 3 pure pulse), fraction f inside it, and the weights that size the saw and pulse jumps.
struct ShapeMix {
  int segment;
  double fraction;
  double saw_weight;
  double pulse_weight;
};

double condition_shape(double shape) {
  if (!(shape >= 0.0)) return 0.0;  // below 0, and NaN
  return shape >= 3.0 ? 3.0 : shape;
}

double condition_width(double width) {
  if (width < 0.05) return 0.05;
  if (width > 0.95) return 0.95;
  return width;
}

ShapeMix mix_for(double shape) {
  if (shape < 1.0) return {0, shape, 0.0, 0.0};
  if (shape < 2.0) {
    const double f = shape - 1.0;
    return {1, f, f, 0.0};
  }
  if (shape < 3.0) {
    const double f = shape - 2.0;
    return {2, f, 1.0 - f, f};
  }
  return {3, 0.0, 0.0, 1.0};
}

inline double sine_wave(double phase) { return std::sin(kTwoPi * phase); }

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
inline double component(int index, double width, double phase) {
  switch (index) {
    case 0: return sine_wave(phase);
    case 1: return triangle_wave(phase, width);
    case 2: return saw_wave(phase);
    default: return pulse_wave(phase, width);
  }
}

inline double shape_value(const ShapeMix& mix, double width, double phase) {
  if (mix.segment == 3) return pulse_wave(phase, width);
  const double f = mix.fraction;
  double value = (1.0 - f) * component(mix.segment, width, phase);
  if (f != 0.0) value += f * component(mix.segment + 1, width, phase);
  return value;
}

int condition_unison(int unison) {
  if (unison < 1) return 1;
  return unison > kMorphMaxUnison ? kMorphMaxUnison : unison;
}

void member_settings(MorphOscMemberCache& cache, int n, double detune, double spread) {
  if (cache.valid && cache.unison == n && cache.detune == detune && cache.spread == spread) return;
  const double g = (1.0 / std::sqrt(static_cast<double>(n))) * kUnisonGainScale;
  const bool detuned = detune * 0.6 > 1e-6;
  for (int i = 0; i < n; ++i) {
    cache.ratio[i] = (i >= 1 && detuned) ? std::pow(2.0, detune * 0.6 * kMorphDetuneSemis[i] / 12.0) : 1.0;
    if (n == 1) {
      cache.gain_left[i] = kCentreCos * g;
      cache.gain_right[i] = kCentreSin * g;
    } else {
      const double theta = (spread * kMorphPan[i] + 1.0) * kPi / 4.0;
      cache.gain_left[i] = std::cos(theta) * g;
      cache.gain_right[i] = std::sin(theta) * g;
    }
  }
  cache.valid = true;
  cache.unison = n;
  cache.detune = detune;
  cache.spread = spread;
}

inline double member_increment(double freq, double rate) {
  const double inc = freq / rate;
  if (inc < 0.0) return 0.0;
  return inc > 0.48 ? 0.48 : inc;
}

}  // namespace

double morph_shape(double shape, double width, double phase) {
  return shape_value(mix_for(shape), width, phase);
}

MorphOscSetup morph_osc_setup(MorphOscState& state, double shape, double width, int unison, double detune,
                              double spread) {
  const int n = condition_unison(unison);
  const ShapeMix mix = mix_for(condition_shape(shape));
  member_settings(state.members, n, detune, spread);
  return MorphOscSetup{n,
                       condition_width(width),
                       mix.segment,
                       mix.fraction,
                       -2.0 * mix.pulse_weight,
                       -2.0 * mix.saw_weight + 2.0 * mix.pulse_weight,
                       mix.pulse_weight > 0.0};
}

Stereo morph_osc_step(MorphOscState& state, const MorphOscSetup& setup, const StepResidualTables& tables,
                      double rate, double freq) {
  const MorphOscMemberCache& members = state.members;
  const ShapeMix mix{setup.segment, setup.fraction, 0.0, 0.0};
  const double width = setup.width;

  advance_pair(state.bank_left, state.bank_right, tables);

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
      add_step_pair(state.bank_left, state.bank_right, tables, setup.fall_height * gain_left,
                    setup.fall_height * gain_right, tau);
    }
    if (phase >= 1.0) {
      double tau = 0.0;
      if (inc > 0.0) {
        tau = (phase - 1.0) / inc;
        if (tau > 1.0) tau = 1.0;
      }
      phase = phase - 1.0;
      if (setup.wrap_height != 0.0) {
        add_step_pair(state.bank_left, state.bank_right, tables, setup.wrap_height * gain_left,
                      setup.wrap_height * gain_right, tau);
      }
    }
    state.phase[i] = phase;

    const double value = shape_value(mix, width, phase);
    sum_left += gain_left * value;
    sum_right += gain_right * value;
  }

  double residual_left;
  double residual_right;
  const bool banks_finite = residual_pair(state.bank_left, state.bank_right, residual_left, residual_right);
  const double left = residual_left + sum_left;
  const double right = residual_right + sum_right;
  if (!std::isfinite(left) || !std::isfinite(right) || !banks_finite) {
    clear(state.bank_left);
    clear(state.bank_right);
    return Stereo{};
  }
  return Stereo{static_cast<float>(left), static_cast<float>(right)};
}

Stereo morph_osc_process(MorphOscState& state, const StepResidualTables& tables, double rate, double freq,
                         double shape, double width, int unison, double detune, double spread) {
  return morph_osc_step(state, morph_osc_setup(state, shape, width, unison, detune, spread), tables, rate, freq);
}

}  // namespace er
