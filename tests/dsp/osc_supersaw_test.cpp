/*
 * Checks the seven-saw oscillator against values worked out independently in the tests: start
 * phases, detuned increments, per-saw gains, and the residual that smooths a wrap. The
 * single-sample tests set phases by hand, call supersaw_process once and read both the output and
 * the phases left behind. The output is built from the phases after they advance, plus a decaying
 * residual kept in a left and a right bank. The last suite runs whole blocks beside single steps
 * and demands equal bytes in output, phases and banks. The residual tables must be built for the
 * sample rate before any processing, which both fixtures do in SetUp.
 */
#include "dsp/osc_supersaw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "lanes/every_set.h"
#include "base/random.h"

namespace er {
namespace {

constexpr double kRate = 48000.0;
// Detune curve value at detune 0. It is small but not zero, so the side saws still drift slowly
// against the centre one: an offset of 0.10745242 gives a ratio of about 1.00032.
constexpr double kCurveAtZero = 0.0030115596;
constexpr double kPi = 3.141592653589793;

class SupersawTest : public ::testing::Test {
 protected:
  void SetUp() override { build_step_residual_tables(tables, kRate); }

  // Every saw at phase 0.5 contributes 0; `saw` at 0.75 contributes half its gain.
  void isolate_saw(int saw) {
    // A saw's plain value is 2 * phase - 1, so 0.5 gives 0 and 0.75 gives 0.5. This holds only
    // with empty banks and a frequency of 0, since the phases would otherwise move before they are
    // read.
    for (double& p : state.phase) p = 0.5;
    state.phase[saw] = 0.75;
  }

  StepResidualTables tables;
  SupersawState state;
};

TEST_F(SupersawTest, StartSeedsSidePhasesFromDerivedSeedInSawOrder) {
  struct Case {
    uint32_t note_seed;
    uint32_t generator_start;
  };
  // The note seed is XORed with a mask to start the generator. A note seed equal to the mask gives
  // 0, a value from which a xorshift generator cannot leave, so a fixed non-zero seed takes its
  // place.
  const Case cases[] = {
      {0u, 0x5A5AA5A5u},           // 0 ^ mask
      {0x5A5AA5A5u, 0x9E3779B9u},  // derived seed 0 is replaced
      {12345u, 12345u ^ 0x5A5AA5A5u},
  };
  for (const Case& c : cases) {
    SupersawState s;
    // Leftovers from an earlier note, which the start has to wipe.
    s.phase[3] = 0.7;
    s.bank_left.re[2] = 1.0;
    s.bank_right.im[5] = -3.0;
    supersaw_start(s, c.note_seed);

    uint32_t rng = c.generator_start;
    // Saw 3 is the centre: it starts at phase 0 and uses up no random draw, so saw 4 receives the
    // fourth draw and not the fifth.
    const int order[] = {0, 1, 2, 4, 5, 6};
    for (int saw : order) EXPECT_EQ(s.phase[saw], rng_unit(rng)) << "seed " << c.note_seed << " saw " << saw;
    EXPECT_EQ(s.phase[3], 0.0);
    for (int k = 0; k < kStepResidualPoles; ++k) {
      EXPECT_EQ(s.bank_left.re[k], 0.0);
      EXPECT_EQ(s.bank_right.im[k], 0.0);
    }
  }
}

TEST_F(SupersawTest, DetuneCurveSetsIncrements) {
  const double freq = 1000.0;
  struct Case {
    double detune;
    double y;
  };
  const Case cases[] = {
      {0.0, kCurveAtZero},  // never exactly in unison
      {-1.0, kCurveAtZero},
      {0.5, 0.09795515229112885},
      {2.0, 0.9999536935990276},  // acts as 1
  };
  for (const Case& c : cases) {
    // The phases of a fresh state are zero, so after one call the phase is the increment itself,
    // about 0.0208 at 1000 Hz.
    SupersawState s;
    supersaw_process(s, tables, kRate, freq, c.detune, 0.0, 0.0);
    for (int i = 0; i < kSupersawCount; ++i) {
      const double expected = ((c.y * kSupersawOffsets[i] + 1.0) * freq) / kRate;
      EXPECT_NEAR(s.phase[i], expected, 1e-15) << "detune " << c.detune << " saw " << i;
    }
  }
}

TEST_F(SupersawTest, MixAndSpreadSetPerSawGains) {
  // Mix fades the centre saw down from 0.99785 to 0.44419 in a straight line, while the side saws
  // follow a parabola from 0.044372 to 0.590832. Both are scaled by 0.9.
  const double centre0 = 0.9 * 0.99785, side0 = 0.9 * 0.044372;
  const double centre1 = 0.9 * 0.44419, side1 = 0.9 * 0.590832;
  const double centre_half = 0.9 * 0.72102, side_half = 0.9 * (-0.73764 * 0.25 + 1.2841 * 0.5 + 0.044372);
  const double c45 = 0.70710678;
  struct Case {
    double mix, spread;
    int saw;
    double left, right;  // channel gains of that saw
  };
  // The pan angle is (spread * pan + 1) * pi / 4, with cosine for left and sine for right. Saw 1
  // at full spread has pan 2/3, which gives 5 pi / 12. Mix and spread outside 0 to 1 act as the
  // nearest end.
  const Case cases[] = {
      {0.0, 0.0, 3, c45 * centre0, c45 * centre0},
      {0.0, 0.0, 0, c45 * side0, c45 * side0},  // spread 0: all centred
      {0.0, 0.0, 6, c45 * side0, c45 * side0},
      {-1.0, 0.0, 3, c45 * centre0, c45 * centre0},
      {1.0, 1.0, 0, side1, 0.0},  // hard left
      {1.0, 1.0, 6, 0.0, side1},  // hard right
      {1.0, 1.0, 3, c45 * centre1, c45 * centre1},
      {5.0, 1.0, 3, c45 * centre1, c45 * centre1},
      {1.0, 1.0, 1, std::cos(5 * kPi / 12) * side1, std::sin(5 * kPi / 12) * side1},
      {0.5, 3.0, 2, std::cos(kPi / 6) * side_half, std::sin(kPi / 6) * side_half},
      {0.5, 0.0, 3, c45 * centre_half, c45 * centre_half},
  };
  for (const Case& c : cases) {
    state = SupersawState{};
    isolate_saw(c.saw);
    const Stereo out = supersaw_process(state, tables, kRate, 0.0, 0.0, c.mix, c.spread);
    EXPECT_NEAR(out.left, 0.5 * c.left, 1e-6) << "mix " << c.mix << " spread " << c.spread << " saw " << c.saw;
    EXPECT_NEAR(out.right, 0.5 * c.right, 1e-6) << "mix " << c.mix << " spread " << c.spread << " saw " << c.saw;
  }
}

TEST_F(SupersawTest, IncrementIsLimitedAndNegativeFrequencyHolds) {
  // Saw 6 is the fastest: above 0.48 * rate / (1 + y * 0.10745242) it moves exactly 0.48.
  const double freq = 0.4799 * kRate;
  // 0.4799 times saw 6's ratio of about 1.00032 is 0.48006, just over the limit, while the centre
  // saw stays at 0.4799. One call therefore shows both a limited and an unlimited increment.
  supersaw_process(state, tables, kRate, freq, 0.0, 0.0, 0.0);
  EXPECT_EQ(state.phase[6], 0.48);
  EXPECT_EQ(state.phase[3], freq / kRate);
  EXPECT_LT(state.phase[5], 0.48);
  supersaw_process(state, tables, kRate, freq, 0.0, 0.0, 0.0);
  // 0.96 is still below 1, so no wrap disturbs the exact comparison.
  EXPECT_EQ(state.phase[6], 0.48 + 0.48);

  SupersawState held;
  for (int i = 0; i < kSupersawCount; ++i) held.phase[i] = 0.1 * i;
  supersaw_process(held, tables, kRate, -500.0, 1.0, 0.0, 0.0);
  for (int i = 0; i < kSupersawCount; ++i) EXPECT_EQ(held.phase[i], 0.1 * i);
}

TEST_F(SupersawTest, WrapAddsScaledStepAtItsSubSampleTime) {
  // Saw 0 is hard left at spread 1, so the right channel must see no jump from it.
  const double freq = 2000.0, mix = 0.3, spread = 1.0;
  const double inc0 = ((kCurveAtZero * kSupersawOffsets[0] + 1.0) * freq) / kRate;
  // The three starts put the wrap at the sample instant, three quarters of a sample before it, and
  // almost a whole sample before it.
  for (double start : {1.0 - inc0, 1.0 - 0.25 * inc0, 0.9999}) {
    SupersawState s;
    for (double& p : s.phase) p = 0.2;
    s.phase[0] = start;
    // Time since the wrap as a fraction of a sample: the overshoot past 1 divided by the
    // increment. A start of 1 - 0.25 * inc0 overshoots by 0.75 * inc0, so tau is 0.75.
    const double tau = std::fmin(1.0, ((start + inc0) - 1.0) / inc0);
    const Stereo out = supersaw_process(s, tables, kRate, freq, 0.0, mix, spread);

    const double side = 0.9 * (-0.73764 * (mix * mix) + 1.2841 * mix + 0.044372);
    const double centre = 0.9 * (-0.55366 * mix + 0.99785);
    double naive_left = 0.0, naive_right = 0.0;
    for (int i = 0; i < kSupersawCount; ++i) {
      const double g = i == 3 ? centre : side;
      const double theta = (spread * kSupersawPan[i] + 1.0) * kPi / 4.0;
      naive_left += std::cos(theta) * g * (2.0 * s.phase[i] - 1.0);
      naive_right += std::sin(theta) * g * (2.0 * s.phase[i] - 1.0);
    }
    StepResidualBank reference;
    // The saw falls from 1 to -1 at the wrap, a step of -2 times its gain. Hard left has a cosine
    // of 1, so no pan factor is needed.
    add_step(reference, tables, -2.0 * side, tau);
    EXPECT_NEAR(s.phase[0], start + inc0 - 1.0, 1e-15);
    EXPECT_NEAR(out.left, residual(reference) + naive_left, 1e-6) << "start " << start;
    EXPECT_NEAR(out.right, naive_right, 1e-6) << "start " << start;
  }
}

TEST_F(SupersawTest, WrapAtSampleInstantKeepsOutputContinuous) {
  // tau 0: the residual cancels the whole jump, so the output stays at the pre-wrap value.
  for (double& p : state.phase) p = 0.5;
  const double freq = 375.0;  // centre increment 2^-7, exact
  // One increment short of 1, so the sum is exactly 1 and the phase lands on exactly 0.
  state.phase[3] = 1.0 - 1.0 / 128.0;
  const Stereo out = supersaw_process(state, tables, kRate, freq, 0.0, 0.0, 0.0);
  ASSERT_EQ(state.phase[3], 0.0);
  const double g = 0.70710678 * 0.9 * 0.044372;
  double side_sum = 0.0;
  for (int i = 0; i < kSupersawCount; ++i) {
    if (i != 3) side_sum += g * (2.0 * state.phase[i] - 1.0);
  }
  const double centre_gain = 0.70710678 * 0.9 * 0.99785;
  // The plain centre value after the wrap is -1 and the residual adds 2, which leaves +1 times the
  // centre gain.
  EXPECT_NEAR(out.left - side_sum, centre_gain, 1e-6);
  EXPECT_NEAR(out.right - side_sum, centre_gain, 1e-6);
}

TEST_F(SupersawTest, NonFiniteResidualClearsBanksAndGivesSilence) {
  // Only the right bank is spoiled, yet both channels must fall silent and both banks must be
  // cleared.
  state.bank_right.re[4] = std::numeric_limits<double>::quiet_NaN();
  const Stereo out = supersaw_process(state, tables, kRate, 440.0, 0.2, 0.5, 0.5);
  EXPECT_EQ(out.left, 0.0f);
  EXPECT_EQ(out.right, 0.0f);
  EXPECT_TRUE(bank_is_finite(state.bank_right));
  EXPECT_EQ(residual(state.bank_right), 0.0);
  EXPECT_EQ(residual(state.bank_left), 0.0);
  const Stereo next = supersaw_process(state, tables, kRate, 440.0, 0.2, 0.5, 0.5);
  EXPECT_TRUE(std::isfinite(next.left) && std::isfinite(next.right));
}

TEST_F(SupersawTest, PanCacheMatchesFreshComputationWhenSpreadChanges) {
  SupersawState cached, fresh;
  supersaw_start(cached, 77u);
  supersaw_start(fresh, 77u);
  const double spreads[] = {0.3, 0.3, 0.7, 0.0, 0.7, 1.0, -0.2, 0.3};
  for (int n = 0; n < 400; ++n) {
    const double spread = spreads[(n / 3) % 8];
    // Forces the pan gains to be worked out again on this call, while the other state may reuse
    // its own.
    fresh.pan_cached = false;
    const Stereo a = supersaw_process(cached, tables, kRate, 3000.0, 0.6, 0.4, spread);
    const Stereo b = supersaw_process(fresh, tables, kRate, 3000.0, 0.6, 0.4, spread);
    ASSERT_EQ(a.left, b.left) << n;
    ASSERT_EQ(a.right, b.right) << n;
  }
}

// A block, whether its frequency holds or moves (even on its last frame only), gives the
// bits of stepping with the plain code, through wraps, the increment bound and negative
// frequencies, under every instruction set.
class SupersawBlocks : public test::EveryLaneIsa {
 protected:
  // This override replaces the base set-up, so it has to call it explicitly.
  void SetUp() override {
    test::EveryLaneIsa::SetUp();
    build_step_residual_tables(tables, kRate);
  }
  StepResidualTables tables;
};

TEST_P(SupersawBlocks, MatchSampleBySampleWhetherTheFrequencyHoldsOrMoves) {
  SupersawState blocked, stepped;
  supersaw_start(blocked, 91u);
  supersaw_start(stepped, 91u);
  const double bases[] = {220.0, 5000.0, 30000.0, -40.0, 1234.5};
  for (int n = 0; n < 120; ++n) {
    SupersawSetup a, b;
    supersaw_setup(a, blocked, 0.5, 0.5, 1.0);
    supersaw_setup(b, stepped, 0.5, 0.5, 1.0);
    double freq[32];
    Stereo out[32];
    const double base = bases[(n / 4) % 5];
    // Blocks run in groups of four per base frequency: gliding, held, gliding, then held except
    // for the last frame. 30000 Hz reaches the increment bound, as 0.625 is above 0.48.
    for (int i = 0; i < 32; ++i) freq[i] = n % 2 ? base : base * (1.0 + 0.002 * i);
    if (n % 4 == 3) freq[31] = base * 1.01;
    supersaw_block(blocked, a, tables, kRate, freq, 32, out, lane_table().supersaw_block);
    for (int i = 0; i < 32; ++i) {
      const Stereo want = supersaw_step(stepped, b, tables, kRate, freq[i]);
      // A byte comparison also tells 0.0 from -0.0, which an ordinary equality test would let
      // through.
      ASSERT_EQ(std::memcmp(&out[i], &want, sizeof want), 0) << n << " " << i;
    }
    ASSERT_EQ(std::memcmp(blocked.phase, stepped.phase, sizeof blocked.phase), 0) << n;
    ASSERT_EQ(std::memcmp(&blocked.bank_left, &stepped.bank_left, sizeof blocked.bank_left), 0) << n;
    ASSERT_EQ(std::memcmp(&blocked.bank_right, &stepped.bank_right, sizeof blocked.bank_right), 0) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryInstructionSet, SupersawBlocks, test::kEveryLaneIsa, test::lane_isa_test_name);

}  // namespace
}  // namespace er
