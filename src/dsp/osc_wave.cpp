#include "dsp/osc_wave.h"

#include <algorithm>
#include <cmath>

#include "dsp/wave_banks.h"
#include "base/random.h"
#include "maths/maths.h"

namespace er {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kSampleScale = 3.051850947599719e-05;  // 1 / 32767
constexpr double kFraction24 = 5.9604644775390625e-08;  // 2^-24
constexpr uint32_t kDefaultSeed = 0x9E3779B9u;
constexpr double kSingleVoiceDetune = 1e-6;
constexpr double kMaxIncrement = 0.48;
constexpr int32_t kRenormalisePeriod = 64;

// Denominators of the level blend, log2(H_i / H_{i+1}).
struct LevelSpans {
  double log2_ratio[kWaveLevelCount - 1];
};

LevelSpans make_level_spans() {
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

// The four-point cubic through s(i-1)..s(i+2) of a frame, as the coefficients of
//   value = ((c2 + c3 u) u + c1) u + c0,
//   c0 = s(i),  c1 = (s(i+1) - s(i-1)) / 2,  c2 = s(i-1) - 2.5 s(i) + 2 s(i+1) - s(i+2) / 2,
//   c3 = (s(i+2) - s(i-1)) / 2 + 1.5 (s(i) - s(i+1)).
// The samples are 16-bit integers, so every coefficient is a multiple of 1/2 below 2^18 in
// magnitude: the double arithmetic is exact, and so is a float holding the result.
struct WaveCubic {
  float c0, c1, c2, c3;
};

struct WaveCubics {
  WaveCubic at[kWaveBankSamples];
};

WaveCubic cubic_at(const int16_t* s, int i) {
  const double sm = s[(i - 1) & (kWaveFrameSize - 1)];
  const double s0 = s[i];
  const double s1 = s[(i + 1) & (kWaveFrameSize - 1)];
  const double s2 = s[(i + 2) & (kWaveFrameSize - 1)];
  const double c2 = sm - 2.5 * s0 + 2.0 * s1 - 0.5 * s2;
  const double c3 = (s2 - sm) * 0.5 + (s0 - s1) * 1.5;
  return WaveCubic{static_cast<float>(s0), static_cast<float>((s1 - sm) * 0.5), static_cast<float>(c2),
                   static_cast<float>(c3)};
}

// Built on first use, by the first job that plays the oscillator.
const WaveCubics& wave_cubics() {
  static const WaveCubics* const cubics = [] {
    auto* table = new WaveCubics;
    for (int frame = 0; frame < kWaveBankSamples / kWaveFrameSize; ++frame) {
      const int16_t* s = kWaveBanks + frame * kWaveFrameSize;
      for (int i = 0; i < kWaveFrameSize; ++i) table->at[frame * kWaveFrameSize + i] = cubic_at(s, i);
    }
    return table;
  }();
  return *cubics;
}

const WaveCubic* cubic_frame(int bank, int frame, int level) {
  return wave_cubics().at + (wave_frame(bank, frame, level) - kWaveBanks);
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

bool is_finite(double x) { return std::isfinite(x); }

// Clamp that lets NaN through, so a broken rate still reaches the non-finite guard.
double clamp_increment(double inc) {
  if (inc < 0.0) return 0.0;
  if (inc > kMaxIncrement) return kMaxIncrement;
  return inc;
}

double fractional(double x) { return x - std::floor(x); }

double condition_frequency(float freq, double rate) {
  const double f = freq;
  if (!is_finite(f)) return 440.0;
  if (f < 0.0) return 0.0;
  return std::min(f, 0.48 * rate);
}

int condition_bank(float bank) {
  if (std::isnan(bank)) return 0;
  const double b = std::floor(static_cast<double>(bank) + 0.5);
  if (b < 0.0) return 0;
  if (b > kWaveBankCount - 1) return kWaveBankCount - 1;
  return static_cast<int>(b);
}

void condition_frames(float position, int& lower, int& upper, double& fraction) {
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

double condition_warp(float warp) {
  const double w = warp;
  if (!is_finite(w)) return 0.0;
  if (w < -1.0) return -0.85;
  if (w > 1.0) return 0.85;
  return w * 0.85;
}

double condition_detune(float detune) {
  const double x = detune;
  if (!is_finite(x) || x < 0.0) return 0.0;
  return x > 1.0 ? 1.0 : x;
}

double condition_spread(float spread) {
  const double s = spread;
  if (!is_finite(s)) return 0.7;
  if (s < 0.0) return 0.0;
  return s > 1.0 ? 1.0 : s;
}

void renormalise_drift(WaveOscState& state) {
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

void advance_counter(WaveOscState& state) {
  // Kept within one period: only the multiples of 64 matter.
  const int32_t next = static_cast<int32_t>((static_cast<uint32_t>(state.counter) + 1u) % kRenormalisePeriod);
  state.counter = next;
  if (next == 0) renormalise_drift(state);
}

// Levels (a, b) and their blend from the effective frequency.
void choose_levels(double fe, double rate, int& a, int& b, double& blend) {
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

// The cubic of sample i at u in [0, 1), scaled to -1..1.
[[gnu::always_inline]] inline double cubic(const WaveCubic* frame, int i, double u) {
  const WaveCubic& c = frame[i];
  const double value = ((static_cast<double>(c.c2) + static_cast<double>(c.c3) * u) * u + static_cast<double>(c.c1)) * u +
                       static_cast<double>(c.c0);
  return value * kSampleScale;
}

[[gnu::always_inline]] inline double read_frame(const WaveCubic* level_a, const WaveCubic* level_b, double blend, int i,
                                                double u) {
  double v = cubic(level_a, i, u);
  if (level_b) v += (cubic(level_b, i, u) - v) * blend;
  return v;
}

[[gnu::always_inline]] inline double wave_read(const ReadSetup& setup, double r) {
  const double t = r * kWaveFrameSize;
  // t lies in [0, 256]; NaN falls to index 0 and stays NaN through u for the guard.
  const int i = t < kWaveFrameSize ? static_cast<int>(t) : 0;
  const double u = t - std::floor(t);
  double v = read_frame(setup.lower_a, setup.lower_b, setup.blend, i, u);
  if (setup.fraction > 0.0) {
    const double w = read_frame(setup.upper_a, setup.upper_b, setup.blend, i, u);
    v += (w - v) * setup.fraction;
  }
  return v;
}

double warped_phase(double phi, double e, double e_over_two_pi) {
  if (e == 0.0) return phi;
  return fractional(phi + e_over_two_pi * maths::sin(kTwoPi * phi));
}

ReadSetup make_read_setup(int bank, int lower, int upper, double fraction, int a, int b, double blend) {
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
void update_pan(WaveOscState& state, double spread) {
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

Stereo fail_and_reseed(WaveOscState& state) {
  wave_osc_seed(state);
  return Stereo{};
}

// What a block of frames shares: every input but the frequency is the block's.
struct BlockSetup {
  int bank;
  int lower, upper;
  double fraction;
  double e, e_over_two_pi;
  double warp_factor;  // fe = f * warp_factor
  double detune;
};

BlockSetup make_block_setup(float bank, float position, float warp, float detune) {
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

// The unison members' values that hold for the block.
struct UnisonSetup {
  double d;
  double increment_base[kWaveUnison];  // detune_depth * kWaveDetune[i] + 1
  double gain[kWaveUnison];
};

UnisonSetup make_unison_setup(double x) {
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

// One frame of the single member.
[[gnu::always_inline]] inline Stereo single_frame(WaveOscState& state, const BlockSetup& b, const ReadSetup& setup,
                                                 double f) {
  const double inc = clamp_increment(f / state.rate);
  const double v = wave_read(setup, warped_phase(state.phase[0], b.e, b.e_over_two_pi));
  state.phase[0] = fractional(state.phase[0] + inc);
  if (!is_finite(v)) return fail_and_reseed(state);
  const float out = static_cast<float>(v);
  return Stereo{out, out};
}

// One frame of the five members. Each step runs over all members before the next, so the
// members' independent work overlaps; the sums still add the members in order.
[[gnu::always_inline]] inline Stereo unison_frame(WaveOscState& state, const BlockSetup& b, const UnisonSetup& u,
                                                 const ReadSetup& setup, double f) {
  double q[kWaveUnison];
  for (int i = 0; i < kWaveUnison; ++i) {
    WaveRotator& drift = state.drift[i];
    q[i] = drift.phasor_im;
    const double re = drift.phasor_re * drift.rotation_re - drift.phasor_im * drift.rotation_im;
    const double im = drift.phasor_re * drift.rotation_im + drift.phasor_im * drift.rotation_re;
    drift.phasor_re = re;
    drift.phasor_im = im;
  }
  double v[kWaveUnison];
  for (int i = 0; i < kWaveUnison; ++i) v[i] = wave_read(setup, warped_phase(state.phase[i], b.e, b.e_over_two_pi));
  for (int i = 0; i < kWaveUnison; ++i) {
    const double inc = clamp_increment(((u.increment_base[i] + q[i] * 0.0012 * u.d) * f) / state.rate);
    state.phase[i] = fractional(state.phase[i] + inc);
  }
  double left = 0.0, right = 0.0;
  for (int i = 0; i < kWaveUnison; ++i) {
    left += state.pan_cos[i] * v[i] * u.gain[i] * kSqrt2;
    right += v[i] * u.gain[i] * state.pan_sin[i] * kSqrt2;
  }
  if (!is_finite(left) || !is_finite(right)) return fail_and_reseed(state);
  return Stereo{static_cast<float>(left), static_cast<float>(right)};
}

}  // namespace

void wave_osc_seed(WaveOscState& state) {
  uint32_t u = state.seed;
  for (int i = 0; i < kWaveUnison; ++i) {
    uint32_t v;
    if (i == 0 && state.seed == 1u) {
      state.phase[0] = 0.0;
      v = u;
    } else {
      v = xorshift32(u);
      state.phase[i] = static_cast<double>(v >> 8) * kFraction24;
    }
    u = xorshift32(v);
    WaveRotator& d = state.drift[i];
    const double step = kTwoPi * kWaveDriftHz[i] / state.rate;
    d.rotation_re = maths::cos(step);
    d.rotation_im = maths::sin(step);
    const double angle = kTwoPi * static_cast<double>(u >> 8) * kFraction24;
    d.phasor_re = maths::cos(angle);
    d.phasor_im = maths::sin(angle);
  }
  state.counter = 0;
}

void wave_osc_start(WaveOscState& state, double rate, uint32_t note_seed) {
  state.rate = rate;
  state.seed = note_seed != 0u ? note_seed : kDefaultSeed;
  state.counter = 0;
  wave_osc_seed(state);
}

Stereo wave_osc_process(WaveOscState& state, float freq, float bank, float position, float warp, float detune,
                        float spread) {
  // A float widened to double and rounded back is the same float.
  const double frame_freq = freq;
  Stereo out;
  wave_osc_block(state, &frame_freq, 1, bank, position, warp, detune, spread, &out);
  return out;
}

void wave_osc_block(WaveOscState& state, const double* freq, int frames, float bank, float position, float warp,
                    float detune, float spread, Stereo* out) {
  const double rate = state.rate;
  const BlockSetup b = make_block_setup(bank, position, warp, detune);
  LevelCache levels;
  if (b.detune <= kSingleVoiceDetune) {
    for (int n = 0; n < frames; ++n) {
      const double f = condition_frequency(static_cast<float>(freq[n]), rate);
      advance_counter(state);
      out[n] = single_frame(state, b, read_setup_for(levels, b, f, rate), f);
    }
    return;
  }
  const UnisonSetup u = make_unison_setup(b.detune);
  update_pan(state, condition_spread(spread));
  for (int n = 0; n < frames; ++n) {
    const double f = condition_frequency(static_cast<float>(freq[n]), rate);
    advance_counter(state);
    out[n] = unison_frame(state, b, u, read_setup_for(levels, b, f, rate), f);
  }
}

}  // namespace er
