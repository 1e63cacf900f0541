/*
 * Checks the wavetable oscillator against stored table samples and formulas written out again in
 * the tests. A call reads the table at the current phases, then advances them. Near-zero detune
 * plays member 0 alone, and larger detune plays five detuned, drifting, panned members. Warp bends
 * the read phase, position crossfades neighbouring frames, and frequency together with warp
 * selects the blend of table levels. The state also holds its seed and a call counter, which drive
 * recovery from non-finite output and the periodic repair of the drift phasors. The final test
 * holds block processing to the same bits as single calls.
 */
#include "dsp/osc_wave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "dsp/wave_banks.h"
#include "base/random.h"
#include "maths/maths.h"

namespace er {
namespace {

constexpr double kRate = 48000.0;
constexpr double kTwoPi = 6.283185307179586;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

WaveOscState started(uint32_t seed = 12345u) {
  WaveOscState st;
  // Starting fills the phases and drift phasors from the seed, and the drift rotations from the
  // rate, so it has to come before any processing.
  wave_osc_start(st, kRate, seed);
  return st;
}

// One single-voice sample at a chosen phase.
Stereo single_at(double phase, float freq, float bank, float position, float warp = 0.0f) {
  WaveOscState st = started();
  // The table is read before the phase advances, so this is the phase that is heard. With detune 0
  // the other members play no part.
  st.phase[0] = phase;
  return wave_osc_process(st, freq, bank, position, warp, 0.0f, 0.5f);
}

// Cycle phase of sample n, where the cubic passes exactly through the stored value.
double on_sample(int n) { return n / 256.0; }

// The mask makes the 256-sample cycle circular, so index -1 reads sample 255 and index 256 reads
// sample 0. Dividing by 32767 scales the stored integers to about -1 to 1.
double stored(int bank, int frame, int level, int n) { return wave_frame(bank, frame, level)[n & 255] / 32767.0; }

// Catmull-Rom in its textbook form, an independent check of the oscillator's cubic.
double catmull_rom(int bank, int frame, int level, double r) {
  // Phase in cycles becomes a position in samples. For r = 0.99951171875, t is 255.875, so i is
  // 255 and u is 0.875, and the four points are samples 254, 255, 0 and 1.
  const double t = r * 256.0;
  const int i = static_cast<int>(std::floor(t));
  const double u = t - i;
  const double a = stored(bank, frame, level, i - 1), b = stored(bank, frame, level, i);
  const double c = stored(bank, frame, level, i + 1), d = stored(bank, frame, level, i + 2);
  return 0.5 * (2 * b + (c - a) * u + (2 * a - 5 * b + 4 * c - d) * u * u + (3 * b - a - 3 * c + d) * u * u * u);
}

TEST(WaveOscSeed, ZeroNoteSeedUsesTheGoldenSeed) {
  // A xorshift generator stays at 0 once it is there, so seed 0 has to be swapped for a non-zero
  // one.
  const WaveOscState zero = started(0u);
  const WaveOscState golden = started(0x9E3779B9u);
  EXPECT_EQ(zero.seed, 0x9E3779B9u);
  for (int i = 0; i < kWaveUnison; ++i) {
    EXPECT_EQ(zero.phase[i], golden.phase[i]);
    EXPECT_EQ(zero.drift[i].phasor_im, golden.drift[i].phasor_im);
  }
}

TEST(WaveOscSeed, PhasesAndDriftComeFromTheXorshiftChain) {
  const uint32_t seed = 777u;
  const WaveOscState st = started(seed);
  uint32_t u = seed;
  for (int i = 0; i < kWaveUnison; ++i) {
    // Each member uses two successive draws, the first for its phase and the second for its drift
    // angle. The upper 24 bits scaled by 2^-24 give a fraction from 0 up to but not including 1.
    const uint32_t v = xorshift32(u);
    EXPECT_EQ(st.phase[i], (v >> 8) * 0x1p-24) << i;
    u = xorshift32(v);
    const double angle = kTwoPi * (u >> 8) * 0x1p-24;
    EXPECT_EQ(st.drift[i].phasor_re, maths::cos(angle)) << i;
    EXPECT_EQ(st.drift[i].phasor_im, maths::sin(angle)) << i;
    // The drift phasor is turned by this fixed angle once per sample, so the rotation depends on
    // the sample rate but not on the seed.
    EXPECT_EQ(st.drift[i].rotation_re, maths::cos(kTwoPi * kWaveDriftHz[i] / kRate)) << i;
    EXPECT_EQ(st.drift[i].rotation_im, maths::sin(kTwoPi * kWaveDriftHz[i] / kRate)) << i;
  }
  EXPECT_EQ(st.counter, 0);
}

TEST(WaveOscSeed, SeedOneStartsMemberZeroAtPhaseZero) {
  // Here member 0 takes the seed itself as its first value, and 1 >> 8 is 0. That is one draw
  // fewer than in the chain above, so member 1's phase comes from the second draw and not the
  // third.
  const WaveOscState st = started(1u);
  EXPECT_EQ(st.phase[0], 0.0);
  // The chain continues from the seed itself: member 1 draws xorshift(xorshift(1)).
  const uint32_t v1 = xorshift32(xorshift32(1u));
  EXPECT_EQ(st.phase[1], (v1 >> 8) * 0x1p-24);
}

TEST(WaveOscSeed, ReseedReproducesTheStartValues) {
  WaveOscState st = started(4242u);
  const WaveOscState fresh = st;
  // Full detune makes all five members run and drift, so the reseed has real movement to undo.
  for (int n = 0; n < 100; ++n) wave_osc_process(st, 300.0f, 1.0f, 0.4f, 0.2f, 1.0f, 0.5f);
  // Takes no seed argument, because the state remembers the one it was started with.
  wave_osc_seed(st);
  EXPECT_EQ(st.seed, 4242u);
  for (int i = 0; i < kWaveUnison; ++i) {
    EXPECT_EQ(st.phase[i], fresh.phase[i]);
    EXPECT_EQ(st.drift[i].phasor_re, fresh.drift[i].phasor_re);
  }
}

TEST(WaveOscSingle, DetuneZeroGivesTheStoredSampleOnBothSides) {
  const Stereo out = single_at(on_sample(64), 100.0f, 0.0f, 0.0f);
  EXPECT_EQ(out.left, out.right);
  // The factor is 1 / 32767, and 26754 is the stored sample 64 of frame 0. Exact equality shows
  // that the cubic adds nothing when the phase falls on a sample.
  EXPECT_EQ(out.left, static_cast<float>(26754 * 3.051850947599719e-05));
}

TEST(WaveOscSingle, CubicMatchesCatmullRomBetweenSamples) {
  // 0.5 + 1/512 lies halfway between samples 128 and 129, and 0.99951171875 needs points from both
  // ends of the cycle.
  for (double phase : {0.0, 0.1234, 0.5 + 1.0 / 512, 0.99951171875, 0.7777}) {
    SCOPED_TRACE(phase);
    // Eight frames span positions 0 to 1, so 3/7 lands on frame 3 with practically no crossfade.
    const Stereo out = single_at(phase, 100.0f, 0.0f, 3.0f / 7.0f);
    EXPECT_NEAR(out.left, catmull_rom(0, 3, 0, phase), 1e-6);
    EXPECT_EQ(out.left, out.right);
  }
}

TEST(WaveOscSingle, TinyDetuneStaysSingleVoice) {
  WaveOscState a = started(), b = started();
  for (int n = 0; n < 50; ++n) {
    const Stereo x = wave_osc_process(a, 440.0f, 0.0f, 0.3f, 0.0f, 0.0f, 0.5f);
    const Stereo y = wave_osc_process(b, 440.0f, 0.0f, 0.3f, 0.0f, 1e-6f, 0.5f);
    ASSERT_EQ(x.left, y.left);
    ASSERT_EQ(y.left, y.right);
  }
  // The drift phasors do not move while single.
  EXPECT_EQ(b.drift[2].phasor_im, started().drift[2].phasor_im);
  // The other members' phases stand still too, so they carry on from where they were once detune
  // rises.
  EXPECT_EQ(b.phase[1], started().phase[1]);
}

TEST(WaveOscSingle, PhaseAdvanceAndFrequencyConditioning) {
  struct Case {
    float freq;
    double inc;
  };
  // A non-finite frequency plays as 440 Hz, a negative one as 0, and the increment stops at 0.48
  // of a cycle per sample, which is 23040 Hz at this rate.
  const Case cases[] = {
      {440.0f, 440.0 / kRate}, {kInf, 440.0 / kRate}, {-kInf, 440.0 / kRate}, {kNaN, 440.0 / kRate},
      {-5.0f, 0.0},  // negative frequency holds the phase
      {30000.0f, 0.48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freq);
    WaveOscState st = started();
    // 0.3 plus the largest increment is 0.78, so no case wraps and the sum can be compared
    // exactly.
    st.phase[0] = 0.3;
    wave_osc_process(st, c.freq, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f);
    EXPECT_EQ(st.phase[0], 0.3 + c.inc);
  }
}

TEST(WaveOscSingle, PhaseWrapsIntoUnitRange) {
  WaveOscState st = started();
  // 480 Hz moves 0.01 per sample, so 0.999 goes to 1.009 and wraps to 0.009.
  st.phase[0] = 0.999;
  wave_osc_process(st, 480.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f);
  EXPECT_NEAR(st.phase[0], 0.009, 1e-12);
}

TEST(WaveOscBanks, BankValueSelection) {
  struct Case {
    float bank;
    int plays;
  };
  // The bank value is rounded to the nearest whole number and held within 0 to 3: 2.5 plays bank 3
  // and 2.49 plays bank 2. Infinity goes to the top bank and NaN to bank 0.
  const Case cases[] = {{5.0f, 3}, {7.0f, 3}, {kInf, 3}, {2.5f, 3}, {2.49f, 2}, {0.4f, 0}, {-3.0f, 0}, {kNaN, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bank);
    const Stereo out = single_at(on_sample(37), 100.0f, c.bank, 0.5f);
    const Stereo ref = single_at(on_sample(37), 100.0f, static_cast<float>(c.plays), 0.5f);
    EXPECT_EQ(out.left, ref.left);
  }
  // Makes sure that banks 2 and 3 differ at this sample; if they were equal, the comparisons above
  // could not tell one from the other.
  EXPECT_NE(single_at(on_sample(37), 100.0f, 3.0f, 0.5f).left, single_at(on_sample(37), 100.0f, 2.0f, 0.5f).left);
}

TEST(WaveOscFrames, PositionCrossfadesNeighbouringFrames) {
  struct Case {
    float position;
    int lower, upper;
    double fraction;
  };
  // Position times 7 splits into a lower frame and a fraction. The lower frame stops at 6 so that
  // there is an upper neighbour: position 1 plays frames 6 and 7 with fraction 1, which is frame 7
  // alone.
  const Case cases[] = {
      {0.0f, 0, 1, 0.0}, {1.0f, 6, 7, 1.0}, {2.0f, 6, 7, 1.0}, {-0.5f, 0, 1, 0.0}, {kNaN, 0, 1, 0.0},
      {0.5f, 3, 4, 0.5}, {2.0f / 7.0f, 2, 3, static_cast<double>(2.0f / 7.0f) * 7.0 - 2.0},
  };
  const int n = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    const double lo = stored(1, c.lower, 0, n), hi = stored(1, c.upper, 0, n);
    EXPECT_NEAR(single_at(on_sample(n), 100.0f, 1.0f, c.position).left, lo + (hi - lo) * c.fraction, 1e-6);
  }
}

TEST(WaveOscLevels, LevelChoiceFollowsFrequency) {
  // Position of h on a logarithmic scale between two level limits: 0 at ha and 1 at hb. For 1000
  // Hz, log2(31 / 20.16) / log2(31 / 15) is about 0.593, so level 3 has a little more weight than
  // level 2.
  const auto blend = [](double ha, double hb, double h) { return maths::log2(ha / h) / maths::log2(ha / hb); };
  struct Case {
    float freq;
    int a, b;
    double blend;
  };
  // h is 0.42 * rate / frequency, or 20160 / frequency here. As frequency rises h falls, and
  // higher-numbered levels are chosen.
  const Case cases[] = {
      {100.0f, 0, 0, 0.0},                         // h = 201.6
      {0.5f, 0, 0, 0.0},                           // fe below 1 Hz
      {1000.0f, 2, 3, blend(31, 15, 20.16)},       // h = 20.16
      {320.0f, 0, 1, 1.0},                         // h = 63 exactly: end of the first span
      {5000.0f, 5, 6, blend(5, 3, 4.032)},         // h = 4.032
      {30000.0f, 7, 7, 0.0},                       // limited to 0.48 rate: h = 0.875
  };
  const int n = 5;  // close to the saw's jump, where the levels differ most
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freq);
    const double va = stored(0, 3, c.a, n);
    const double vb = stored(0, 3, c.b, n);
    EXPECT_NEAR(single_at(on_sample(n), c.freq, 0.0f, 3.0f / 7.0f).left, va + (vb - va) * c.blend, 1e-6);
  }
}

TEST(WaveOscWarp, WarpBendsThePhaseAndRaisesTheLevelFrequency) {
  // At 30 Hz even the fully warped effective frequency (3.907 f) stays on level 0.
  const double phase = 0.1;
  struct Case {
    float warp;
    double e;
  };
  // The depth e is 0.85 times the warp, with warp held within -1 to 1 and NaN taken as 0.
  const Case cases[] = {{0.5f, 0.425}, {-1.0f, -0.85}, {3.0f, 0.85}, {-3.0f, -0.85}, {kNaN, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warp);
    // The same bend as in the oscillator: a sine of the phase itself, which leaves phases 0 and
    // 0.5 where they are.
    double r = phase + c.e / kTwoPi * maths::sin(kTwoPi * phase);
    r -= std::floor(r);
    EXPECT_NEAR(single_at(phase, 30.0f, 0.0f, 0.0f, c.warp).left, catmull_rom(0, 0, 0, r), 1e-6);
  }
  // 1000 Hz with e = 0.85 chooses levels from 3907 Hz: h = 5.16, between levels 4 and 5.
  const double h = 0.42 * kRate / (1000.0 * (1 + 2.4 * 0.85 + 1.2 * (0.85 * 0.85)));
  // The limits of levels 4 and 5 are 7 and 5, so b is about 0.906, mostly level 5.
  const double b = maths::log2(7 / h) / maths::log2(7.0 / 5.0);
  // The sine is 1 at phase 0.25, so the bend is the full e / 2 pi, about 0.135.
  const double r = 0.25 + 0.85 / kTwoPi;
  const double expected = catmull_rom(0, 3, 4, r) + (catmull_rom(0, 3, 5, r) - catmull_rom(0, 3, 4, r)) * b;
  EXPECT_NEAR(single_at(0.25, 1000.0f, 0.0f, 3.0f / 7.0f, 1.0f).left, expected, 1e-6);
}

TEST(WaveOscUnison, MembersAreDetunedDriftedAndPanned) {
  WaveOscState st = started(99u);
  const WaveOscState before = st;
  const float freq = 100.0f;  // level 0 only
  const double spread = 0.5;
  const Stereo out = wave_osc_process(st, freq, 0.0f, 0.0f, 0.0f, 1.0f, static_cast<float>(spread));

  // Keeps the summed power of one centre and four side members at 1: with side weight 0.58 the
  // root is of 2.3456, so gc is about 0.653.
  const double gc = 1.0 / std::sqrt(1.0 + 4.0 * 0.58 * 0.58);
  double left = 0.0, right = 0.0;
  for (int i = 0; i < kWaveUnison; ++i) {
    SCOPED_TRACE(i);
    const double q = before.drift[i].phasor_im;
    // At full detune the depth is 0.0195 + 0.0022 = 0.0217. Drift adds at most 0.12 percent, taken
    // from the phasor as it stood before this call turns it.
    const double ratio = 0.0217 * kWaveDetune[i] + 1.0 + q * 0.0012;
    // A member that wrapped ends below its starting phase; subtracting -1 adds the lost cycle
    // back.
    EXPECT_NEAR(st.phase[i] - before.phase[i] - (st.phase[i] < before.phase[i] ? -1.0 : 0.0), ratio * freq / kRate,
                1e-15);
    // The phasor turns by one rotation step per sample.
    const double angle = std::atan2(before.drift[i].phasor_im, before.drift[i].phasor_re) +
                         kTwoPi * kWaveDriftHz[i] / kRate;
    EXPECT_NEAR(st.drift[i].phasor_im, maths::sin(angle), 1e-12);

    const double v = catmull_rom(0, 0, 0, before.phase[i]);
    const double gain = i == 0 ? gc : 0.58 * gc;
    const double theta = (spread * kWavePan[i] + 1.0) * kTwoPi / 8.0;
    // The factor of root 2 cancels the 0.7071 of a centred pan, so a member in the middle keeps
    // its gain on both sides.
    left += maths::cos(theta) * v * gain * std::sqrt(2.0);
    right += maths::sin(theta) * v * gain * std::sqrt(2.0);
  }
  EXPECT_NEAR(out.left, left, 1e-6);
  EXPECT_NEAR(out.right, right, 1e-6);
}

TEST(WaveOscUnison, LightDetuneScalesSideGainsAndSpread) {
  // x = 0.01: d = 0.2 and the side members are quieter; spread 0 centres everyone.
  WaveOscState st = started(5u);
  const WaveOscState before = st;
  const Stereo out = wave_osc_process(st, 100.0f, 0.0f, 0.0f, 0.0f, 0.01f, 0.0f);
  // Widened from the float, since that is the value the oscillator receives.
  const double x = static_cast<double>(0.01f);
  // Side weight grows with d = 20 * x, which has reached 1 by full detune. Here a is 0.116 and gc
  // about 0.974, so a side member plays at about 0.113.
  const double a = 0.58 * (20 * x);
  const double gc = 1.0 / std::sqrt(1.0 + 4.0 * a * a);
  double sum = 0.0;
  for (int i = 0; i < kWaveUnison; ++i) {
    sum += catmull_rom(0, 0, 0, before.phase[i]) * (i == 0 ? gc : a * gc);
    // Drift depth follows d as well as the detune.
    const double drift = before.drift[i].phasor_im * 0.0012 * (20 * x);
    // The detune depth is a square term plus a linear one: 0.00000195 + 0.000022, about 0.000024
    // at x = 0.01.
    const double ratio = (0.0195 * x * x + 0.0022 * x) * kWaveDetune[i] + 1.0 + drift;
    double advance = st.phase[i] - before.phase[i];
    if (advance < 0.0) advance += 1.0;
    EXPECT_NEAR(advance, ratio * 100.0 / kRate, 1e-15) << i;
  }
  EXPECT_NEAR(out.left, sum, 1e-6);
  EXPECT_NEAR(out.right, sum, 1e-6);
}

TEST(WaveOscUnison, SpreadConditioning) {
  // Non-finite spread plays as 0.7 (the float 0.7f is only close to it); out of range is clamped.
  struct Case {
    float spread, acts_as;
    bool exact;
  };
  const Case cases[] = {{kNaN, 0.7f, false}, {kInf, 0.7f, false}, {-kInf, 0.7f, false},
                        {2.0f, 1.0f, true},  {-1.0f, 0.0f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spread);
    WaveOscState a = started(), b = started();
    for (int n = 0; n < 200; ++n) {
      const Stereo x = wave_osc_process(a, 330.0f, 2.0f, 0.6f, 0.1f, 0.8f, c.spread);
      const Stereo y = wave_osc_process(b, 330.0f, 2.0f, 0.6f, 0.1f, 0.8f, c.acts_as);
      // The clamped cases reach exactly the same value inside the oscillator, so they can be held
      // to equality; the others differ by the rounding of 0.7f.
      if (c.exact) {
        ASSERT_EQ(x.left, y.left);
        ASSERT_EQ(x.right, y.right);
      } else {
        ASSERT_NEAR(x.left, y.left, 1e-5);
        ASSERT_NEAR(x.right, y.right, 1e-5);
      }
    }
  }
  // Spread really moves the members: 0.3 sounds different from 0.7.
  WaveOscState a = started(), b = started();
  // Without this check, an oscillator that ignored spread would pass the comparisons above.
  float gap = 0.0f;
  for (int n = 0; n < 200; ++n) {
    gap = std::max(gap, std::fabs(wave_osc_process(a, 330.0f, 2.0f, 0.6f, 0.1f, 0.8f, kNaN).left -
                                  wave_osc_process(b, 330.0f, 2.0f, 0.6f, 0.1f, 0.8f, 0.3f).left));
  }
  EXPECT_GT(gap, 1e-3f);
}

TEST(WaveOscDrift, PhasorsAreRenormalisedEvery64Calls) {
  WaveOscState st = started();
  // A length of 5, so renormalising gives 0.6 and 0.8. The zero phasor below has no direction to
  // keep and is reset to 1 and 0.
  st.drift[0].phasor_re = 3.0;
  st.drift[0].phasor_im = 4.0;
  st.drift[1].phasor_re = 0.0;
  st.drift[1].phasor_im = 0.0;
  // Detune 0 keeps the phasors from turning, so a change can come only from the renormalisation.
  // The call counter runs in single-voice play as well.
  for (int n = 0; n < 63; ++n) wave_osc_process(st, 440.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f);
  EXPECT_EQ(st.drift[0].phasor_re, 3.0);
  wave_osc_process(st, 440.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f);
  EXPECT_DOUBLE_EQ(st.drift[0].phasor_re, 0.6);
  EXPECT_DOUBLE_EQ(st.drift[0].phasor_im, 0.8);
  EXPECT_EQ(st.drift[1].phasor_re, 1.0);
  EXPECT_EQ(st.drift[1].phasor_im, 0.0);
  // The next renormalisation comes 64 calls later.
  st.drift[0].phasor_re = 2.0;
  for (int n = 0; n < 63; ++n) wave_osc_process(st, 440.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f);
  EXPECT_EQ(st.drift[0].phasor_re, 2.0);
  wave_osc_process(st, 440.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f);
  // The pair is now 2 and 0.8 with length about 2.154, so the real part becomes about 0.93.
  EXPECT_LT(st.drift[0].phasor_re, 1.0);
}

TEST(WaveOscGuard, NonFiniteOutputReseedsAndGivesSilence) {
  // Covers the single-voice and the unison paths.
  for (float detune : {0.0f, 1.0f}) {
    SCOPED_TRACE(detune);
    WaveOscState st = started(31337u);
    // Taken before any processing, so it holds the phases that a reseed must bring back.
    const WaveOscState fresh = st;
    for (int n = 0; n < 10; ++n) wave_osc_process(st, 440.0f, 0.0f, 0.2f, 0.0f, detune, 0.5f);
    st.phase[0] = std::numeric_limits<double>::quiet_NaN();
    const Stereo out = wave_osc_process(st, 440.0f, 0.0f, 0.2f, 0.0f, detune, 0.5f);
    EXPECT_EQ(out.left, 0.0f);
    EXPECT_EQ(out.right, 0.0f);
    for (int i = 0; i < kWaveUnison; ++i) EXPECT_EQ(st.phase[i], fresh.phase[i]);
    // The failing call does not count itself, so the next renormalisation is a full 64 calls away.
    EXPECT_EQ(st.counter, 0);
    EXPECT_TRUE(std::isfinite(wave_osc_process(st, 440.0f, 0.0f, 0.2f, 0.0f, detune, 0.5f).left));
  }
}

TEST(WaveOscGuard, OutputIsDeterministicAndBounded) {
  WaveOscState a = started(2024u), b = started(2024u);
  for (int n = 0; n < 2000; ++n) {
    const float freq = 50.0f + n * 10.0f;
    const Stereo x = wave_osc_process(a, freq, n % 4, (n % 100) / 99.0f, 0.9f, (n % 7) / 6.0f, 0.8f);
    const Stereo y = wave_osc_process(b, freq, n % 4, (n % 100) / 99.0f, 0.9f, (n % 7) / 6.0f, 0.8f);
    ASSERT_EQ(x.left, y.left);
    ASSERT_EQ(x.right, y.right);
    // With all five members at full scale on one side, the gains sum to 0.653 * 3.32 * 1.414,
    // about 3.07. The bound sits slightly above that.
    ASSERT_LT(std::fabs(x.left), 3.2f);
    ASSERT_LT(std::fabs(x.right), 3.2f);
  }
}

// A block gives the bits of calling wave_osc_process frame by frame, and leaves the same
// state: one member and five, with and without warp and frame crossfade, a held frequency,
// a glide across level boundaries, a NaN frequency, and a member going non-finite mid-block.
TEST(WaveOscBlock, MatchesFrameByFrameBitForBit) {
  struct Case {
    const char* what;
    float bank, position, warp, detune, spread;
    double start_hz, end_hz;
    int bad_frame;  // the frame before which member 0's phase turns NaN, or -1
  };
  const Case cases[] = {
      {"single, held", 0, 0.0f, 0.0f, 0.0f, 0.5f, 261.6, 261.6, -1},
      {"single, warp, glide", 2, 0.55f, -0.6f, 1e-7f, 0.5f, 40.0, 9000.0, -1},
      {"unison, crossfade, held", 1, 0.3f, 0.0f, 0.6f, 0.7f, 130.8, 130.8, -1},
      {"unison, warp, glide", 3, 0.9f, 0.8f, 0.04f, 1.0f, 9000.0, 55.0, -1},
      {"unison, last frame", 1, 1.0f, 0.0f, 1.0f, 0.0f, 300.0, 300.0, -1},
      {"unison, NaN frequency", 0, 0.2f, 0.3f, 0.5f, 0.5f, std::nan(""), std::nan(""), -1},
      {"single, goes bad", 0, 0.4f, 0.0f, 0.0f, 0.5f, 440.0, 440.0, 7},
      {"unison, goes bad", 2, 0.4f, 0.2f, 0.8f, 0.5f, 440.0, 880.0, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaveOscState block = started(99u), frames = started(99u);
    for (int b = 0; b < 12; ++b) {
      constexpr int kFrames = 27;
      double freq[kFrames];
      for (int n = 0; n < kFrames; ++n) {
        // Runs from 0 towards 1 over all 324 frames, so the glide continues across block borders.
        // Equal end frequencies give a ratio of 1 and hold the pitch.
        const double t = (b * kFrames + n) / (12.0 * kFrames);
        freq[n] = c.start_hz * maths::pow(c.end_hz / c.start_hz, t);
      }
      Stereo out[kFrames];
      // Only the fourth block is spoiled, which leaves normal blocks before it and recovery after
      // it.
      const bool bad = b == 3 && c.bad_frame >= 0;
      if (bad) {
        // The block is split at the bad frame so that the NaN can be written between two calls;
        // with bad_frame 7 they render 7 and 20 frames.
        wave_osc_block(block, freq, c.bad_frame, c.bank, c.position, c.warp, c.detune, c.spread, out);
        block.phase[0] = std::numeric_limits<double>::quiet_NaN();
        wave_osc_block(block, freq + c.bad_frame, kFrames - c.bad_frame, c.bank, c.position, c.warp, c.detune,
                       c.spread, out + c.bad_frame);
      } else {
        wave_osc_block(block, freq, kFrames, c.bank, c.position, c.warp, c.detune, c.spread, out);
      }
      for (int n = 0; n < kFrames; ++n) {
        if (bad && n == c.bad_frame) frames.phase[0] = std::numeric_limits<double>::quiet_NaN();
        // The single call takes a float, so the block has to narrow its double frequencies in the
        // same way for the bits to agree.
        const Stereo expected = wave_osc_process(frames, static_cast<float>(freq[n]), c.bank, c.position, c.warp,
                                                 c.detune, c.spread);
        ASSERT_EQ(std::bit_cast<uint32_t>(out[n].left), std::bit_cast<uint32_t>(expected.left)) << "block " << b << " frame " << n;
        ASSERT_EQ(std::bit_cast<uint32_t>(out[n].right), std::bit_cast<uint32_t>(expected.right)) << "block " << b << " frame " << n;
      }
      for (int i = 0; i < kWaveUnison; ++i) {
        ASSERT_EQ(std::bit_cast<uint64_t>(block.phase[i]), std::bit_cast<uint64_t>(frames.phase[i])) << "member " << i;
        ASSERT_EQ(block.drift[i].phasor_re, frames.drift[i].phasor_re) << "member " << i;
        ASSERT_EQ(block.drift[i].phasor_im, frames.drift[i].phasor_im) << "member " << i;
      }
      // 27 does not divide 64, so renormalisation falls inside blocks. A counter that had slipped
      // would shift the later ones.
      ASSERT_EQ(block.counter, frames.counter);
    }
  }
}

}  // namespace
}  // namespace er
