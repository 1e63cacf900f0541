/*
 * Runs a seven-saw oscillator whose jumps are band-limited through a left and a right residual
 * bank. A note begins with supersaw_start, which sets phases and clears the banks. supersaw_setup
 * then turns detune, mix and spread into per-saw ratios and gains, which supersaw_block reads
 * while it advances the state. The single-sample calls go through that same block code.
 */
#include "dsp/osc_supersaw.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/osc_supersaw_kernel.h"

#include "base/random.h"
#include "maths/maths.h"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace er {
namespace {

constexpr int kCentreSaw = 3;
constexpr double kPi = 3.141592653589793;

double clamp_unit(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

// Horner's scheme, so the table holds the highest power first; the result is clamped to 0..1.
double detune_curve(double x) {
  double y = 0.0;
  for (double c : kSupersawDetuneCurve) y = y * x + c;
  return clamp_unit(y);
}

struct MixLevels {
  double centre;
  double side;
};

// The end values equal the polynomials at 0 and 1: for m = 1 the centre is -0.55366 + 0.99785 =
// 0.44419.
MixLevels mix_levels(double m) {
  if (m < 0.0) return {0.99785, 0.044372};
  if (m > 1.0) return {0.44419, 0.590832};
  return {-0.55366 * m + 0.99785, (-0.73764 * (m * m) + 1.2841 * m) + 0.044372};
}

// Sine and cosine rerun only when the spread changes. Spread 0 puts each saw at pi/4, equal in
// both channels.
void update_pan_cache(SupersawState& state, double s) {
  if (state.pan_cached && state.pan_spread == s) return;
  for (int i = 0; i < kSupersawCount; ++i) {
    const double theta = (s * kSupersawPan[i] + 1.0) * kPi / 4.0;
    state.pan_cos[i] = maths::cos(theta);
    state.pan_sin[i] = maths::sin(theta);
  }
  state.pan_spread = s;
  state.pan_cached = true;
}

}  // namespace

void supersaw_start(SupersawState& state, uint32_t note_seed) {
  uint32_t rng = note_seed ^ 0x5A5AA5A5u;
  // A note_seed of 0x5A5AA5A5 cancels to 0 in the XOR, so a nonzero constant replaces it.
  if (rng == 0) rng = 0x9E3779B9u;
  state.lane_token = 0;
  state.phase[kCentreSaw] = 0.0;
  for (int i = 0; i < kSupersawCount; ++i) {
    if (i != kCentreSaw) state.phase[i] = rng_unit(rng);
  }
  clear(state.bank_left);
  clear(state.bank_right);
}

void supersaw_setup(SupersawSetup& setup, SupersawState& state, double detune, double mix, double spread) {
  const double y = detune_curve(clamp_unit(detune));
  const MixLevels levels = mix_levels(mix);
  const double centre_gain = 0.9 * levels.centre;
  const double side_gain = 0.9 * levels.side;
  // Must precede the loop, which reads pan_cos and pan_sin.
  update_pan_cache(state, clamp_unit(spread));
  setup = SupersawSetup{};
  for (int i = 0; i < kSupersawCount; ++i) {
    const double g = (i == kCentreSaw) ? centre_gain : side_gain;
    setup.ratio[i] = y * kSupersawOffsets[i] + 1.0;
    setup.gain_left[i] = state.pan_cos[i] * g;
    setup.gain_right[i] = state.pan_sin[i] * g;
  }
}

Stereo supersaw_step(SupersawState& state, const SupersawSetup& setup, const StepResidualTables& tables,
                     double rate, double freq) {
  Stereo out;
  supersaw_block(state, setup, tables, rate, &freq, 1, &out);
  return out;
}

void supersaw_block(SupersawState& state, const SupersawSetup& setup, const StepResidualTables& tables,
                    double rate, const double* freq, int frames, Stereo* out, SupersawBlockForm faster) {
  // Cleared before either path, since both change phases and banks that a lane copy could
  // otherwise still claim to match.
  state.lane_token = 0;
  if (faster != nullptr) return faster(state, setup, tables, rate, freq, frames, out);
  MemoryBanks banks{state.bank_left, state.bank_right, tables};
  supersaw_block<f64x2>(state, setup, banks, rate, freq, frames, out);
}

Stereo supersaw_process(SupersawState& state, const StepResidualTables& tables, double rate, double freq,
                        double detune, double mix, double spread) {
  SupersawSetup setup;
  supersaw_setup(setup, state, detune, mix, spread);
  return supersaw_step(state, setup, tables, rate, freq);
}

}  // namespace er
