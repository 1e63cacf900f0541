#include "dsp/osc_supersaw.h"

#include <cmath>

#include "engine/random.h"

namespace er {
namespace {

constexpr int kCentreSaw = 3;
constexpr double kPi = 3.141592653589793;
constexpr double kMaxIncrement = 0.48;

double clamp_unit(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

double detune_curve(double x) {
  double y = 0.0;
  for (double c : kSupersawDetuneCurve) y = y * x + c;
  return clamp_unit(y);
}

struct MixLevels {
  double centre;
  double side;
};

MixLevels mix_levels(double m) {
  if (m < 0.0) return {0.99785, 0.044372};
  if (m > 1.0) return {0.44419, 0.590832};
  return {-0.55366 * m + 0.99785, (-0.73764 * (m * m) + 1.2841 * m) + 0.044372};
}

void update_pan_cache(SupersawState& state, double s) {
  if (state.pan_cached && state.pan_spread == s) return;
  for (int i = 0; i < kSupersawCount; ++i) {
    const double theta = (s * kSupersawPan[i] + 1.0) * kPi / 4.0;
    state.pan_cos[i] = std::cos(theta);
    state.pan_sin[i] = std::sin(theta);
  }
  state.pan_spread = s;
  state.pan_cached = true;
}

}  // namespace

void supersaw_start(SupersawState& state, uint32_t note_seed) {
  uint32_t rng = note_seed ^ 0x5A5AA5A5u;
  if (rng == 0) rng = 0x9E3779B9u;
  state.phase[kCentreSaw] = 0.0;
  for (int i = 0; i < kSupersawCount; ++i) {
    if (i != kCentreSaw) state.phase[i] = rng_unit(rng);
  }
  clear(state.bank_left);
  clear(state.bank_right);
}

Stereo supersaw_process(SupersawState& state, const StepResidualTables& tables, double rate, double freq,
                        double detune, double mix, double spread) {
  const double y = detune_curve(clamp_unit(detune));
  const MixLevels levels = mix_levels(mix);
  const double centre_gain = 0.9 * levels.centre;
  const double side_gain = 0.9 * levels.side;
  update_pan_cache(state, clamp_unit(spread));

  advance_pair(state.bank_left, state.bank_right, tables);

  double sum_left = 0.0;
  double sum_right = 0.0;
  for (int i = 0; i < kSupersawCount; ++i) {
    const double g = (i == kCentreSaw) ? centre_gain : side_gain;
    const double gain_left = state.pan_cos[i] * g;
    const double gain_right = state.pan_sin[i] * g;

    double inc = ((y * kSupersawOffsets[i] + 1.0) * freq) / rate;
    double phase = state.phase[i];
    if (inc > kMaxIncrement) {
      inc = kMaxIncrement;
      phase += inc;
    } else if (!(inc < 0.0)) {
      phase += inc;
    }
    if (phase >= 1.0) {
      phase -= 1.0;
      double tau = 0.0;
      if (inc > 0.0) tau = phase / inc < 1.0 ? phase / inc : 1.0;
      add_step_pair(state.bank_left, state.bank_right, tables, -2.0 * gain_left, -2.0 * gain_right, tau);
    }
    state.phase[i] = phase;
    const double v = 2.0 * phase - 1.0;
    sum_left += gain_left * v;
    sum_right += gain_right * v;
  }

  const double left = residual(state.bank_left) + sum_left;
  const double right = residual(state.bank_right) + sum_right;
  if (!std::isfinite(left) || !std::isfinite(right)) {
    clear(state.bank_left);
    clear(state.bank_right);
    return {0.0f, 0.0f};
  }
  return {static_cast<float>(left), static_cast<float>(right)};
}

}  // namespace er
