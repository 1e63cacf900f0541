#include "dsp/osc_supersaw.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/lane_isa.h"

#include "engine/random.h"

#pragma GCC diagnostic ignored "-Wpsabi"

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

SupersawSetup supersaw_setup(SupersawState& state, double detune, double mix, double spread) {
  const double y = detune_curve(clamp_unit(detune));
  const MixLevels levels = mix_levels(mix);
  const double centre_gain = 0.9 * levels.centre;
  const double side_gain = 0.9 * levels.side;
  update_pan_cache(state, clamp_unit(spread));
  SupersawSetup setup{};
  for (int i = 0; i < kSupersawCount; ++i) {
    const double g = (i == kCentreSaw) ? centre_gain : side_gain;
    setup.ratio[i] = y * kSupersawOffsets[i] + 1.0;
    setup.gain_left[i] = state.pan_cos[i] * g;
    setup.gain_right[i] = state.pan_sin[i] * g;
  }
  return setup;
}

namespace {

// The seven saws side by side in one vector of eight (the last lane idles at increment 0).
// Each lane does what one saw does alone; the jumps and the sums then go saw by saw, in
// order, as they must for the same bits.
using f64x8 = double __attribute__((vector_size(64)));
using i64x8 = int64_t __attribute__((vector_size(64)));

[[gnu::always_inline]] inline Stereo step_saws(SupersawState& state, const SupersawSetup& setup,
                                               const StepResidualTables& tables, double rate, double freq) {
  advance_pair(state.bank_left, state.bank_right, tables);

  f64x8 phase;
  std::memcpy(&phase, state.phase, sizeof phase);
  f64x8 ratio, gain_left, gain_right;
  std::memcpy(&ratio, setup.ratio, sizeof ratio);
  std::memcpy(&gain_left, setup.gain_left, sizeof gain_left);
  std::memcpy(&gain_right, setup.gain_right, sizeof gain_right);

  // Below 0 the phase stays; above 0.48 it moves by exactly 0.48, the increment used below.
  const f64x8 raw = (ratio * freq) / rate;
  const f64x8 inc = raw > kMaxIncrement ? f64x8{} + kMaxIncrement : raw;
  const f64x8 moved = raw < 0.0 ? phase : phase + inc;
  const i64x8 wraps = moved >= 1.0;
  const f64x8 next = wraps ? moved - 1.0 : moved;

  for (int i = 0; i < kSupersawCount; ++i) {
    if (!wraps[i]) continue;
    double tau = 0.0;
    if (inc[i] > 0.0) tau = next[i] / inc[i] < 1.0 ? next[i] / inc[i] : 1.0;
    add_step_pair(state.bank_left, state.bank_right, tables, -2.0 * gain_left[i], -2.0 * gain_right[i], tau);
  }
  std::memcpy(state.phase, &next, sizeof next);

  const f64x8 v = 2.0 * next - 1.0;
  const f64x8 part_left = gain_left * v;
  const f64x8 part_right = gain_right * v;
  double sum_left = 0.0;
  double sum_right = 0.0;
  for (int i = 0; i < kSupersawCount; ++i) {
    sum_left += part_left[i];
    sum_right += part_right[i];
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

#if defined(__x86_64__)
__attribute__((target("avx512f"))) Stereo step_saws_avx512(SupersawState& state, const SupersawSetup& setup,
                                                             const StepResidualTables& tables, double rate,
                                                             double freq) {
  return step_saws(state, setup, tables, rate, freq);
}

__attribute__((target("avx2"))) Stereo step_saws_avx2(SupersawState& state, const SupersawSetup& setup,
                                                        const StepResidualTables& tables, double rate, double freq) {
  return step_saws(state, setup, tables, rate, freq);
}
#endif

}  // namespace

Stereo supersaw_step(SupersawState& state, const SupersawSetup& setup, const StepResidualTables& tables,
                     double rate, double freq) {
#if defined(__x86_64__)
  switch (lane_isa()) {
    case LaneIsa::Avx512: return step_saws_avx512(state, setup, tables, rate, freq);
    case LaneIsa::Avx2: return step_saws_avx2(state, setup, tables, rate, freq);
    default: break;
  }
#endif
  return step_saws(state, setup, tables, rate, freq);
}

Stereo supersaw_process(SupersawState& state, const StepResidualTables& tables, double rate, double freq,
                        double detune, double mix, double spread) {
  return supersaw_step(state, supersaw_setup(state, detune, mix, spread), tables, rate, freq);
}

}  // namespace er
