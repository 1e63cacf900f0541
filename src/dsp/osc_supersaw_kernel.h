// The per-sample body of the supersaw, shared by its plain code and by the file compiled
// for AVX-512, which keeps the residual banks in registers for a whole block. Everything
// here has internal linkage.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/osc_supersaw.h"
#include "dsp/residual_banks.h"

// The vectors stay inside the functions that are inlined into one another.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace er {

// The block entry compiled for AVX-512 (osc_morph_avx512.cpp).
void supersaw_block_avx512(SupersawState& state, const SupersawSetup& setup, const StepResidualTables& tables,
                           double rate, const double* freq, int frames, Stereo* out);

namespace {

constexpr double kSupersawMaxIncrement = 0.48;

// The seven saws side by side in one vector of eight (the last lane idles at increment 0).
// Each lane does what one saw does alone; the jumps and the sums then go saw by saw, in
// order, as they must for the same bits.
using f64x8 = double __attribute__((vector_size(64)));
using i64x8 = int64_t __attribute__((vector_size(64)));

template <class Banks>
[[gnu::always_inline]] inline Stereo supersaw_sample(const SupersawSetup& setup, Banks& banks, f64x8& phase,
                                                     double rate, double freq) {
  banks.advance();

  f64x8 ratio, gain_left, gain_right;
  std::memcpy(&ratio, setup.ratio, sizeof ratio);
  std::memcpy(&gain_left, setup.gain_left, sizeof gain_left);
  std::memcpy(&gain_right, setup.gain_right, sizeof gain_right);

  // Below 0 the phase stays; above 0.48 it moves by exactly 0.48, the increment used below.
  const f64x8 raw = (ratio * freq) / rate;
  const f64x8 inc = raw > kSupersawMaxIncrement ? f64x8{} + kSupersawMaxIncrement : raw;
  const f64x8 moved = raw < 0.0 ? phase : phase + inc;
  const i64x8 wraps = moved >= 1.0;
  const f64x8 next = wraps ? moved - 1.0 : moved;

  for (int i = 0; i < kSupersawCount; ++i) {
    if (!wraps[i]) continue;
    double tau = 0.0;
    if (inc[i] > 0.0) tau = next[i] / inc[i] < 1.0 ? next[i] / inc[i] : 1.0;
    banks.add_step(-2.0 * gain_left[i], -2.0 * gain_right[i], tau);
  }
  phase = next;

  const f64x8 v = 2.0 * next - 1.0;
  const f64x8 part_left = gain_left * v;
  const f64x8 part_right = gain_right * v;
  double sum_left = 0.0;
  double sum_right = 0.0;
  for (int i = 0; i < kSupersawCount; ++i) {
    sum_left += part_left[i];
    sum_right += part_right[i];
  }

  double residual_left;
  double residual_right;
  banks.residual_values(residual_left, residual_right);
  const double left = residual_left + sum_left;
  const double right = residual_right + sum_right;
  if (!std::isfinite(left) || !std::isfinite(right)) {
    banks.clear_both();
    return {0.0f, 0.0f};
  }
  return {static_cast<float>(left), static_cast<float>(right)};
}

// The phases stay in one vector from sample to sample.
template <class Banks>
inline void supersaw_block(SupersawState& state, const SupersawSetup& setup, Banks& banks, double rate,
                           const double* freq, int frames, Stereo* out) {
  f64x8 phase;
  std::memcpy(&phase, state.phase, sizeof phase);
  for (int i = 0; i < frames; ++i) out[i] = supersaw_sample(setup, banks, phase, rate, freq[i]);
  std::memcpy(state.phase, &phase, sizeof phase);
}

}  // namespace
}  // namespace er
