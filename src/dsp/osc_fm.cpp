/*
 * Renders two-operator phase modulation one output sample per call. Each call conditions its four
 * parameters, runs two sub-samples at twice the rate, the first on values midway from the previous
 * call's, and decimates the two carrier values to one. The state record carries phases, modulator
 * history, previous parameters and cached increments between calls. fm_osc_start has to run first,
 * since the frequency limits and increments come from the rate it stores.
 */
#include "dsp/osc_fm.h"

#include <cmath>

#include "base/random.h"
#include "maths/maths.h"

namespace er {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kMaxIncrement = 0.45;
constexpr double kPhaseScale = 5.9604644775390625e-08;  // 2^-24

double clamp(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Keeps the feedback history out of the subnormal range, where arithmetic can be slow. NaN fails
// the comparison and passes through, so fm_osc_process still detects it.
double flush(double x) { return std::fabs(x) < 1e-20 ? 0.0 : x; }

// The parameters of one sub-sample at twice the rate.
struct FmSubSample {
  double freq;
  double mod_freq;
  double feedback_gain;
  double index;
};

// Feedback is tamed as the modulator approaches the oversampled Nyquist, where the
// self-modulated sine would otherwise fold back as noise.
double guarded_feedback(double feedback_gain, double mod_freq, double rate) {
  const double mag = std::fabs(mod_freq);
  if (!(mag > 0.18 * rate)) return feedback_gain;
  // At a rate of 48000 taming starts above 8640 Hz; 15840 Hz gives g = 1 - 7200 / 14400 = 0.5, and
  // the floor of 0.15 is reached at 20880 Hz.
  const double g = 1.0 - (mag - 0.18 * rate) / (0.3 * rate);
  if (g < 0.15) return feedback_gain * 0.15;
  if (g <= 1.0) return feedback_gain * g;
  return feedback_gain;
}

double wrap(double phase) { return phase - std::floor(phase); }

// One sub-sample: returns the carrier value and advances the operators.
double run_sub_sample(FmOscState& state, const FmSubSample& p) {
  // The rate is not compared here; fm_osc_start drops the cache when it changes.
  if (!(state.step_cached && state.step_freq == p.freq && state.step_mod_freq == p.mod_freq &&
        state.step_feedback == p.feedback_gain)) {
    const double double_rate = 2.0 * state.rate;
    state.carrier_inc = clamp(p.freq / double_rate, -kMaxIncrement, kMaxIncrement);
    state.mod_inc = clamp(p.mod_freq / double_rate, -kMaxIncrement, kMaxIncrement);
    state.guarded_feedback = guarded_feedback(p.feedback_gain, p.mod_freq, state.rate);
    state.step_cached = true;
    state.step_freq = p.freq;
    state.step_mod_freq = p.mod_freq;
    state.step_feedback = p.feedback_gain;
  }
  const double carrier_inc = state.carrier_inc;
  const double mod_inc = state.mod_inc;
  const double feedback_gain = state.guarded_feedback;

  const double m = maths::sin(kTwoPi * state.mod_phase + feedback_gain * 0.5 * (state.mod_out1 + state.mod_out2));
  const double c = maths::sin(kTwoPi * state.carrier_phase + p.index * m);

  // The older output has to be saved before mod_out1 is overwritten, as the feedback averages the
  // last two.
  state.mod_out2 = flush(state.mod_out1);
  state.mod_out1 = flush(m);
  state.carrier_phase = wrap(state.carrier_phase + carrier_inc);
  state.mod_phase = wrap(state.mod_phase + mod_inc);
  return c;
}

}  // namespace

void fm_osc_reset(FmOscState& state) {
  state.lane_token = 0;
  halfband_clear(state.decimator);
  state.mod_out1 = 0.0;
  state.mod_out2 = 0.0;
  state.has_prev = false;
  if (state.seed != 0) {
    const uint32_t s1 = xorshift32(state.seed);
    const uint32_t s2 = xorshift32(s1);
    // Dropping 8 of 32 bits leaves 24, so the scaled phase lies in [0, 1), and one seed gives the
    // same start phases at every reset.
    state.carrier_phase = static_cast<double>(s1 >> 8) * kPhaseScale;
    state.mod_phase = static_cast<double>(s2 >> 8) * kPhaseScale;
  } else {
    state.carrier_phase = 0.0;
    state.mod_phase = 0.0;
  }
}

void fm_osc_start(FmOscState& state, double rate, uint32_t note_seed) {
  // Compares with the old rate, so it must precede the store below.
  state.step_cached = state.step_cached && state.rate == rate;
  state.rate = rate;
  state.seed = note_seed;
  fm_osc_reset(state);
}

float fm_osc_process(FmOscState& state, float freq, float ratio, float index, float feedback) {
  state.lane_token = 0;
  const double rate = state.rate;
  const double f = std::isfinite(freq) ? clamp(freq, -0.49 * rate, 0.49 * rate) : 0.0;
  const double r = std::isfinite(ratio) ? clamp(ratio, 0.0625, 32.0) : 1.0;
  const double fm = r * f;
  const double i = std::isfinite(index) ? clamp(index, 0.0, 24.0) : 0.0;
  const double b = std::isfinite(feedback) ? clamp(feedback, 0.0, 1.0) : 0.0;
  const double feedback_gain = 3.0 * (b * b);

  FmSubSample first{f, fm, feedback_gain, i};
  if (state.has_prev) {
    const double half_freq = (state.prev_freq + f) / 2.0;
    const double half_feedback = (b + state.prev_feedback) / 2.0;
    // Going from 100 to 200 Hz, the first sub-sample runs at 150 and the second at 200.
    first.freq = half_freq;
    first.mod_freq = ((r + state.prev_ratio) / 2.0) * half_freq;
    // The control is averaged before squaring: from 0 to 1 the midpoint gain is 0.75, not 1.5.
    first.feedback_gain = 3.0 * (half_feedback * half_feedback);
    first.index = (state.prev_index + i) / 2.0;
  }
  const FmSubSample second{f, fm, feedback_gain, i};

  const double carrier_a = run_sub_sample(state, first);
  const double carrier_b = run_sub_sample(state, second);

  state.prev_freq = f;
  state.prev_ratio = r;
  state.prev_index = i;
  state.prev_feedback = b;
  state.has_prev = true;

  const float out =
      halfband_down(state.decimator, static_cast<float>(carrier_a), static_cast<float>(carrier_b));
  // Without a reset a NaN would circulate in the history. The prev_ values may stay, since
  // has_prev is now false.
  if (!std::isfinite(out) || !std::isfinite(state.mod_out1) || !std::isfinite(state.carrier_phase)) {
    fm_osc_reset(state);
    return 0.0f;
  }
  return out;
}

}  // namespace er
