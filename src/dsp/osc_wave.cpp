/*
 * Renders the oscillator a block at a time by reading precomputed cubics out of a shared table.
 * wave_osc_start has to run first, because the frame code divides by the stored rate and a failed
 * frame reseeds from the stored seed. wave_osc_block then conditions the block's inputs once, and
 * for every frame conditions the frequency, steps the counter, refreshes the level choice if the
 * frequency moved and renders one voice or five. Phases and drift rotators live in the state and
 * carry over from block to block.
 */
#include "dsp/osc_wave.h"

#include <algorithm>
#include <cmath>

#include "dsp/osc_wave_kernel.h"
#include "dsp/wave_banks.h"
#include "base/random.h"
#include "maths/maths.h"

namespace er {
namespace {

constexpr double kFraction24 = 5.9604644775390625e-08;  // 2^-24
constexpr uint32_t kDefaultSeed = 0x9E3779B9u;

struct WaveCubics {
  WaveCubic at[kWaveBankSamples];
};

// `s` must point at the start of a frame, since neighbours wrap inside it through the mask, which
// needs a power-of-two frame size. With 256 samples, i = 255 reads 254, 255, 0 and 1, so the cycle
// joins without a jump.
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
  // A null level_b means one level covers this frequency, and the second lookup is skipped.
  if (level_b) v += (cubic(level_b, i, u) - v) * blend;
  return v;
}

[[gnu::always_inline]] inline double wave_read(const ReadSetup& setup, double r) {
  const double t = r * kWaveFrameSize;
  // t lies in [0, 256]; NaN falls to index 0 and stays NaN through u for the guard.
  const int i = t < kWaveFrameSize ? static_cast<int>(t) : 0;
  // Rounding can make r exactly 1.0. Then t is 256, the index above falls to 0 and u is 0, which
  // reads the same point as r = 0.
  const double u = t - std::floor(t);
  double v = read_frame(setup.lower_a, setup.lower_b, setup.blend, i, u);
  if (setup.fraction > 0.0) {
    const double w = read_frame(setup.upper_a, setup.upper_b, setup.blend, i, u);
    v += (w - v) * setup.fraction;
  }
  return v;
}
// Gives one silent frame and puts the phases and drift back to their note-start values, so a NaN
// does not stay in the phase.
Stereo fail_and_reseed(WaveOscState& state) {
  wave_osc_seed(state);
  return Stereo{};
}
// One frame of the single member.
[[gnu::always_inline]] inline Stereo single_frame(WaveOscState& state, const BlockSetup& b, const ReadSetup& setup,
                                                 double f) {
  const double inc = clamp_increment(f / state.rate);
  const double v = wave_read(setup, warped_phase(state.phase[0], b.e, b.e_over_two_pi));
  state.phase[0] = fractional(state.phase[0] + inc);
  // Checked after the phase has advanced. Reseeding earlier would let the bad increment overwrite
  // the fresh phase.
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
    // The value before rotation is used for this frame. Both products below need the old phasor,
    // hence the temporaries; rounding slowly changes its length, which advance_counter corrects
    // every 64 frames.
    q[i] = drift.phasor_im;
    const double re = drift.phasor_re * drift.rotation_re - drift.phasor_im * drift.rotation_im;
    const double im = drift.phasor_re * drift.rotation_im + drift.phasor_im * drift.rotation_re;
    drift.phasor_re = re;
    drift.phasor_im = im;
  }
  double v[kWaveUnison];
  for (int i = 0; i < kWaveUnison; ++i) v[i] = wave_read(setup, warped_phase(state.phase[i], b.e, b.e_over_two_pi));
  for (int i = 0; i < kWaveUnison; ++i) {
    // q stays within about -1..1, so drift moves a member's frequency by at most about 0.12
    // percent, reached when d is 1.
    const double inc = clamp_increment(((u.increment_base[i] + q[i] * 0.0012 * u.d) * f) / state.rate);
    state.phase[i] = fractional(state.phase[i] + inc);
  }
  double left = 0.0, right = 0.0;
  for (int i = 0; i < kWaveUnison; ++i) {
    // For the centre member cos(pi/4) * sqrt2 is 1, so it reaches both channels at its plain gain.
    left += state.pan_cos[i] * v[i] * u.gain[i] * kSqrt2;
    right += v[i] * u.gain[i] * state.pan_sin[i] * kSqrt2;
  }
  if (!is_finite(left) || !is_finite(right)) return fail_and_reseed(state);
  return Stereo{static_cast<float>(left), static_cast<float>(right)};
}

}  // namespace

// Built on first use, by the first job that plays the oscillator.
const WaveCubic* wave_cubic_table() {
  // The static's initialiser runs once even when threads race here, and the others wait for it.
  // The table is never freed, so the returned pointer stays valid.
  static const WaveCubics* const cubics = [] {
    auto* table = new WaveCubics;
    for (int frame = 0; frame < kWaveBankSamples / kWaveFrameSize; ++frame) {
      const int16_t* s = kWaveBanks + frame * kWaveFrameSize;
      for (int i = 0; i < kWaveFrameSize; ++i) table->at[frame * kWaveFrameSize + i] = cubic_at(s, i);
    }
    return table;
  }();
  return cubics->at;
}

// Needs rate and seed set. Each member takes two draws from one xorshift chain, the first for its
// phase and the second for its drift angle, so changing the order changes every later member.
void wave_osc_seed(WaveOscState& state) {
  uint32_t u = state.seed;
  for (int i = 0; i < kWaveUnison; ++i) {
    uint32_t v;
    // Seed 1 starts the centre member at phase 0 and uses up no draw for it, so all later draws
    // come one step earlier in the chain.
    if (i == 0 && state.seed == 1u) {
      state.phase[0] = 0.0;
      v = u;
    } else {
      v = xorshift32(u);
      // The top 24 bits scaled by 2^-24 lie in [0, 1): v = 0x80000000 gives 8388608 / 16777216 =
      // 0.5.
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
  // Xorshift maps 0 to 0, which would start all members at the same phase and drift angle.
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
                    float detune, float spread, Stereo* out, WaveBlockForm faster) {
  if (faster != nullptr) return faster(state, freq, frames, bank, position, warp, detune, spread, out);
  const double rate = state.rate;
  const BlockSetup b = make_block_setup(bank, position, warp, detune);
  LevelCache levels;
  // On this path only member 0's phase moves. The other phases and the drift angles stand still,
  // and continue from there once detune rises.
  if (b.detune <= kSingleVoiceDetune) {
    for (int n = 0; n < frames; ++n) {
      const double f = condition_frequency(static_cast<float>(freq[n]), rate);
      advance_counter(state);
      out[n] = single_frame(state, b, read_setup_for(levels, b, f, rate), f);
    }
    return;
  }
  const UnisonSetup u = make_unison_setup(b.detune);
  // Must precede the loop, as unison_frame reads the pan gains from the state.
  update_pan(state, condition_spread(spread));
  for (int n = 0; n < frames; ++n) {
    const double f = condition_frequency(static_cast<float>(freq[n]), rate);
    advance_counter(state);
    out[n] = unison_frame(state, b, u, read_setup_for(levels, b, f, rate), f);
  }
}

}  // namespace er
