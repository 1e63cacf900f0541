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

namespace {

constexpr double kSupersawMaxIncrement = 0.48;

// The seven saws side by side in one vector of eight (the last lane idles at increment 0).
// Each lane does what one saw does alone; the jumps and the sums then go saw by saw, in
// order, as they must for the same bits. V is the vector of eight with AVX-512; where the
// registers hold four doubles (AVX2) or two (the baseline) it is as wide as they are, two or
// four of them side by side: a vector wider than the registers is compared element by
// element, with a branch each.
using f64x8 = double __attribute__((vector_size(64)));
using i64x8 = int64_t __attribute__((vector_size(64)));
using f64x4 = double __attribute__((vector_size(32)));
using f64x2 = double __attribute__((vector_size(16)));

template <class V, class Banks>
[[gnu::always_inline]] inline Stereo supersaw_sample(const SupersawSetup& setup, Banks& banks, V* phase,
                                                     double rate, double freq) {
  using Mask = decltype(V{} < V{});
  constexpr int kWidth = sizeof(V) / sizeof(double);
  constexpr int kParts = 8 / kWidth;
  banks.advance();

  V inc[kParts], next[kParts], part_left[kParts], part_right[kParts];
  Mask wraps[kParts];
  for (int p = 0; p < kParts; ++p) {
    V ratio, gain_left, gain_right;
    std::memcpy(&ratio, setup.ratio + p * kWidth, sizeof ratio);
    std::memcpy(&gain_left, setup.gain_left + p * kWidth, sizeof gain_left);
    std::memcpy(&gain_right, setup.gain_right + p * kWidth, sizeof gain_right);

    // Below 0 the phase stays; above 0.48 it moves by exactly 0.48, the increment used below.
    const V raw = (ratio * freq) / rate;
    inc[p] = raw > kSupersawMaxIncrement ? V{} + kSupersawMaxIncrement : raw;
    const V moved = raw < 0.0 ? phase[p] : phase[p] + inc[p];
    wraps[p] = moved >= 1.0;
    next[p] = wraps[p] ? moved - 1.0 : moved;
    const V v = 2.0 * next[p] - 1.0;
    part_left[p] = gain_left * v;
    part_right[p] = gain_right * v;
  }

  for (int i = 0; i < kSupersawCount; ++i) {
    const int p = i / kWidth;
    const int j = i % kWidth;
    if (!wraps[p][j]) continue;
    double tau = 0.0;
    if (inc[p][j] > 0.0) tau = next[p][j] / inc[p][j] < 1.0 ? next[p][j] / inc[p][j] : 1.0;
    banks.add_step(-2.0 * setup.gain_left[i], -2.0 * setup.gain_right[i], tau);
  }
  for (int p = 0; p < kParts; ++p) phase[p] = next[p];

  double sum_left = 0.0;
  double sum_right = 0.0;
  for (int i = 0; i < kSupersawCount; ++i) {
    sum_left += part_left[i / kWidth][i % kWidth];
    sum_right += part_right[i / kWidth][i % kWidth];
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

// The phases stay in registers from sample to sample.
template <class V = f64x8, class Banks>
inline void supersaw_block(SupersawState& state, const SupersawSetup& setup, Banks& banks, double rate,
                           const double* freq, int frames, Stereo* out) {
  constexpr int kParts = sizeof(f64x8) / sizeof(V);
  V phase[kParts];
  std::memcpy(phase, state.phase, sizeof phase);
  for (int i = 0; i < frames; ++i) out[i] = supersaw_sample(setup, banks, phase, rate, freq[i]);
  std::memcpy(state.phase, phase, sizeof phase);
}

}  // namespace
}  // namespace er
