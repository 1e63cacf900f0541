// The wavetable oscillator's block set-up, level choice and drift, shared by its plain code
// (osc_wave.cpp) and by the lane form compiled per instruction set (lanes/kernels/wave.cpp).
// Everything here but the coefficient table has internal linkage, so code compiled for a
// wider instruction set never stands in for another file's.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/osc_wave.h"
#include "dsp/wave_banks.h"
#include "maths/maths.h"

namespace er {

// The four-point cubic through s(i-1)..s(i+2) of a frame, as the coefficients of
//   value = ((c2 + c3 u) u + c1) u + c0,
//   c0 = s(i),  c1 = (s(i+1) - s(i-1)) / 2,  c2 = s(i-1) - 2.5 s(i) + 2 s(i+1) - s(i+2) / 2,
//   c3 = (s(i+2) - s(i-1)) / 2 + 1.5 (s(i) - s(i+1)).
// The samples are 16-bit integers, so every coefficient is a multiple of 1/2 below 2^18 in
// magnitude: the double arithmetic is exact, and so is a float holding the result.
struct WaveCubic {
  float c0, c1, c2, c3;
};

// The coefficients of every sample of every frame and level, in the layout of kWaveBanks;
// built on first use, by the first job that plays the oscillator.
const WaveCubic* wave_cubic_table();

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kSampleScale = 3.051850947599719e-05;  // 1 / 32767
constexpr double kSingleVoiceDetune = 1e-6;
constexpr double kMaxIncrement = 0.48;
constexpr int32_t kRenormalisePeriod = 64;

// Denominators of the level blend, log2(H_i / H_{i+1}).
struct LevelSpans {
  double log2_ratio[kWaveLevelCount - 1];
};

inline LevelSpans make_level_spans() {
  LevelSpans spans{};
  for (int i = 0; i + 1 < kWaveLevelCount; ++i) {
    spans.log2_ratio[i] = maths::log2(static_cast<double>(kWaveLevelHarmonics[i]) / kWaveLevelHarmonics[i + 1]);
  }
  return spans;
}

const LevelSpans kLevelSpans = make_level_spans();

// The centre member sits at pan angle pi/4 whatever the spread.
const double kCentreCos = maths::cos(kPi / 4.0);
const double kCentreSin = maths::sin(kPi / 4.0);

inline const WaveCubic* cubic_frame(int bank, int frame, int level) {
  return wave_cubic_table() + (wave_frame(bank, frame, level) - kWaveBanks);
}

// Everything a frame read needs that stays fixed for the whole call.
struct ReadSetup {
  const WaveCubic* lower_a;
  const WaveCubic* lower_b;  // null when only one level is read
  const WaveCubic* upper_a;  // read only when fraction > 0
  const WaveCubic* upper_b;
  double blend;
  double fraction;
};

inline bool is_finite(double x) { return std::isfinite(x); }

// Clamp that lets NaN through, so a broken rate still reaches the non-finite guard.
inline double clamp_increment(double inc) {
  if (inc < 0.0) return 0.0;
  if (inc > kMaxIncrement) return kMaxIncrement;
  return inc;
}

inline double fractional(double x) { return x - std::floor(x); }

inline double condition_frequency(float freq, double rate) {
  const double f = freq;
  if (!is_finite(f)) return 440.0;
  if (f < 0.0) return 0.0;
  return std::min(f, 0.48 * rate);
}

inline int condition_bank(float bank) {
  if (std::isnan(bank)) return 0;
  const double b = std::floor(static_cast<double>(bank) + 0.5);
  if (b < 0.0) return 0;
  if (b > kWaveBankCount - 1) return kWaveBankCount - 1;
  return static_cast<int>(b);
}

inline void condition_frames(float position, int& lower, int& upper, double& fraction) {
  const double pos = position;
  if (!is_finite(pos) || pos < 0.0) {
    lower = 0;
    upper = 1;
    fraction = 0.0;
    return;
  }
  if (pos > 1.0) {
    lower = 6;
    upper = 7;
    fraction = 1.0;
    return;
  }
  const double p = pos * 7.0;
  if (p < 7.0) {
    const double base = std::floor(p);
    lower = static_cast<int>(base);
    upper = lower + 1;
    fraction = p - base;
  } else {
    lower = 6;
    upper = 7;
    fraction = p - 6.0;
  }
}

inline double condition_warp(float warp) {
  const double w = warp;
  if (!is_finite(w)) return 0.0;
  if (w < -1.0) return -0.85;
  if (w > 1.0) return 0.85;
  return w * 0.85;
}

inline double condition_detune(float detune) {
  const double x = detune;
  if (!is_finite(x) || x < 0.0) return 0.0;
  return x > 1.0 ? 1.0 : x;
}

inline double condition_spread(float spread) {
  const double s = spread;
  if (!is_finite(s)) return 0.7;
  if (s < 0.0) return 0.0;
  return s > 1.0 ? 1.0 : s;
}

inline void renormalise_drift(WaveOscState& state) {
  for (WaveRotator& d : state.drift) {
    const double magnitude = maths::hypot(d.phasor_re, d.phasor_im);
    if (magnitude == 0.0) {
      d.phasor_re = 1.0;
      d.phasor_im = 0.0;
    } else {
      d.phasor_re /= magnitude;
      d.phasor_im /= magnitude;
    }
  }
}

// The counter one frame on; true when the drift is renormalised on this frame.
inline bool counter_wraps(WaveOscState& state) {
  // Kept within one period: only the multiples of 64 matter.
  const int32_t next = static_cast<int32_t>((static_cast<uint32_t>(state.counter) + 1u) % kRenormalisePeriod);
  state.counter = next;
  return next == 0;
}

inline void advance_counter(WaveOscState& state) {
  if (counter_wraps(state)) renormalise_drift(state);
}

// Levels (a, b) and their blend from the effective frequency.
inline void choose_levels(double fe, double rate, int& a, int& b, double& blend) {
  const double h = 0.42 * rate / fe;
  a = b = 0;
  blend = 0.0;
  if (fe <= 1.0 || h >= kWaveLevelHarmonics[0]) return;
  if (h <= 1.0) {
    a = b = kWaveLevelCount - 1;
    return;
  }
  for (int i = 0; i + 1 < kWaveLevelCount; ++i) {
    const double hi = kWaveLevelHarmonics[i];
    if (hi >= h && h >= kWaveLevelHarmonics[i + 1]) {
      a = i;
      b = i + 1;
      blend = maths::log2(hi / h) / kLevelSpans.log2_ratio[i];
      if (blend < 0.0) blend = 0.0;
      if (blend > 1.0) blend = 1.0;
      return;
    }
  }
}

inline double warped_phase(double phi, double e, double e_over_two_pi) {
  if (e == 0.0) return phi;
  return fractional(phi + e_over_two_pi * maths::sin(kTwoPi * phi));
}

inline ReadSetup make_read_setup(int bank, int lower, int upper, double fraction, int a, int b, double blend) {
  ReadSetup setup{};
  setup.lower_a = cubic_frame(bank, lower, a);
  setup.lower_b = a != b ? cubic_frame(bank, lower, b) : nullptr;
  setup.upper_a = cubic_frame(bank, upper, a);
  setup.upper_b = a != b ? cubic_frame(bank, upper, b) : nullptr;
  setup.blend = blend;
  setup.fraction = fraction;
  return setup;
}

// The pan angles depend on the spread alone; the centre member sits at pi/4.
inline void update_pan(WaveOscState& state, double spread) {
  if (state.pan_cached && state.pan_spread == spread) return;
  state.pan_cos[0] = kCentreCos;
  state.pan_sin[0] = kCentreSin;
  for (int i = 1; i < kWaveUnison; ++i) {
    const double theta = (spread * kWavePan[i] + 1.0) * kPi / 4.0;
    state.pan_cos[i] = maths::cos(theta);
    state.pan_sin[i] = maths::sin(theta);
  }
  state.pan_cached = true;
  state.pan_spread = spread;
}

using BlockSetup = WaveBlockSetup;
using UnisonSetup = WaveUnisonSetup;

inline BlockSetup make_block_setup(float bank, float position, float warp, float detune) {
  BlockSetup b{};
  b.bank = condition_bank(bank);
  b.lower = 0;
  b.upper = 1;
  condition_frames(position, b.lower, b.upper, b.fraction);
  b.e = condition_warp(warp);
  b.e_over_two_pi = b.e / kTwoPi;
  b.warp_factor = 1.0 + 2.4 * std::fabs(b.e) + 1.2 * (b.e * b.e);
  b.detune = condition_detune(detune);
  return b;
}

// The frame read set-up for the last frequency seen: it changes only with the frequency,
// and a block's frequency mostly holds.
struct LevelCache {
  bool valid = false;
  double f = 0.0;
  ReadSetup setup{};
};

// Inlined into the frame loops, which call it on every frame; the work on a change stays apart.
[[gnu::always_inline]] inline const ReadSetup& read_setup_for(LevelCache& cache, const BlockSetup& b, double f,
                                                              double rate) {
  if (!cache.valid || !(cache.f == f)) {
    int level_a = 0, level_b = 0;
    double blend = 0.0;
    choose_levels(f * b.warp_factor, rate, level_a, level_b, blend);
    cache.setup = make_read_setup(b.bank, b.lower, b.upper, b.fraction, level_a, level_b, blend);
    cache.f = f;
    cache.valid = true;
  }
  return cache.setup;
}

inline UnisonSetup make_unison_setup(double x) {
  UnisonSetup u{};
  u.d = std::min(1.0, 20.0 * x);
  const double side = 0.58 * u.d;
  const double centre = 1.0 / std::sqrt(1.0 + 4.0 * (side * side));
  const double detune_depth = 0.0195 * (x * x) + 0.0022 * x;
  for (int i = 0; i < kWaveUnison; ++i) {
    u.increment_base[i] = detune_depth * kWaveDetune[i] + 1.0;
    u.gain[i] = i == 0 ? centre : side * centre;
  }
  return u;
}

}  // namespace
}  // namespace er
