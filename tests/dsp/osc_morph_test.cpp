#include "dsp/osc_morph.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "lanes/every_set.h"
#include "maths/maths.h"

namespace er {
namespace {

constexpr double kRate = 48000.0;
constexpr double kPi = 3.141592653589793;

// Gain of a single centred member: cos(pi/4) * (1/sqrt(1)) * 1.41421356.
constexpr double kSingleGainLeft = 0.7071067811865476 * 1.41421356;

const StepResidualTables& tables() {
  static const StepResidualTables t = [] {
    StepResidualTables built;
    build_step_residual_tables(built, kRate);
    return built;
  }();
  return t;
}

struct Params {
  double freq = 440.0, shape = 2.0, width = 0.5;
  int unison = 1;
  double detune = 0.0, spread = 0.0;
};

Stereo step(MorphOscState& s, const Params& p) {
  return morph_osc_process(s, tables(), kRate, p.freq, p.shape, p.width, p.unison, p.detune, p.spread);
}

MorphOscState spread_phases() {
  MorphOscState s;
  for (int i = 0; i < kMorphMaxUnison; ++i) s.phase[i] = 0.137 * i + 0.05;
  return s;
}

bool banks_are_zero(const MorphOscState& s) {
  for (int k = 0; k < kStepResidualPoles; ++k) {
    if (s.bank_left.re[k] != 0.0 || s.bank_left.im[k] != 0.0 || s.bank_right.re[k] != 0.0 ||
        s.bank_right.im[k] != 0.0) {
      return false;
    }
  }
  return true;
}

TEST(MorphShape, ComponentsAndBlends) {
  struct Case {
    double shape, width, phase, value;
  };
  const Case cases[] = {
      {0.0, 0.5, 0.25, 1.0},   {0.0, 0.5, 0.75, -1.0},   // sine
      {1.0, 0.5, 0.0, 0.0},    {1.0, 0.5, 0.25, 1.0},    {1.0, 0.5, 0.5, 0.0}, {1.0, 0.5, 0.75, -1.0},
      {1.0, 0.2, 0.0, 0.0},    {1.0, 0.2, 0.1, 1.0},     {1.0, 0.2, 0.6, -0.25}, {1.0, 0.2, 0.9, -1.0},  // skewed triangle
      {2.0, 0.5, 0.0, -1.0},   {2.0, 0.5, 0.75, 0.5},    // saw
      {3.0, 0.3, 0.29, 1.0},   {3.0, 0.3, 0.3, -1.0},    // pulse falls at the width
      {0.5, 0.5, 0.25, 1.0},   {0.5, 0.5, 0.125, 0.5 * maths::sin(kPi / 4.0) + 0.25},
      {1.5, 0.5, 0.75, 0.5 * -1.0 + 0.5 * 0.5},          // triangle-saw
      {2.25, 0.4, 0.5, 0.75 * 0.0 + 0.25 * -1.0},        // saw-pulse
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(morph_shape(c.shape, c.width, c.phase), c.value, 1e-15)
        << "shape " << c.shape << " width " << c.width << " phase " << c.phase;
  }
}

// A pure saw at 1000 Hz: the output is the naive saw times the centre gain plus the
// residual of one jump of -2 times that gain at every wrap.
TEST(MorphOsc, SingleSawIsNaiveSawPlusWrapCorrections) {
  MorphOscState s;
  StepResidualBank expected;
  const Params p{1000.0, 2.0, 0.5, 1, 0.0, 0.0};
  const double inc = 1000.0 / kRate;
  int wraps = 0;
  for (int n = 0; n < 2000; ++n) {
    const double before = s.phase[0];
    const Stereo out = step(s, p);
    const double after = s.phase[0];
    advance(expected, tables());
    if (after < before) {
      ++wraps;
      add_step(expected, tables(), -2.0 * kSingleGainLeft, std::fmin(1.0, after / inc));
    }
    ASSERT_NEAR(after, std::fmod(before + inc, 1.0), 1e-12);
    ASSERT_EQ(residual(s.bank_left), residual(expected)) << n;
    ASSERT_EQ(out.left, static_cast<float>(residual(expected) + kSingleGainLeft * (2.0 * after - 1.0))) << n;
    ASSERT_EQ(out.left, out.right) << n;
  }
  EXPECT_EQ(wraps, 41);
}

// At shape 2.5 the saw's fall and the pulse's rise cancel at the wrap; only the pulse's
// fall at the width (height -1) is corrected.
TEST(MorphOsc, HalfSawHalfPulseCorrectsOnlyTheWidthFall) {
  MorphOscState s;
  StepResidualBank expected;
  const double width = 0.3;
  const Params p{1300.0, 2.5, width, 1, 0.0, 0.0};
  const double inc = 1300.0 / kRate;
  int falls = 0;
  for (int n = 0; n < 2000; ++n) {
    const double before = s.phase[0];
    const Stereo out = step(s, p);
    const double after = s.phase[0];
    advance(expected, tables());
    if (before < width && before + inc >= width) {
      ++falls;
      add_step(expected, tables(), -1.0 * kSingleGainLeft, (before + inc - width) / inc);
    }
    const double naive = 0.5 * (2.0 * after - 1.0) + 0.5 * (after < width ? 1.0 : -1.0);
    ASSERT_EQ(residual(s.bank_left), residual(expected)) << n;
    ASSERT_EQ(out.left, static_cast<float>(residual(expected) + kSingleGainLeft * naive)) << n;
  }
  EXPECT_EQ(falls, 54);
}

TEST(MorphOsc, SineAndTriangleCarryNoCorrections) {
  for (double shape : {0.0, 0.4, 1.0}) {
    MorphOscState s = spread_phases();
    for (int n = 0; n < 3000; ++n) {
      const Stereo out = step(s, {2500.0, shape, 0.3, 5, 0.7, 0.8});
      ASSERT_TRUE(std::isfinite(out.left));
    }
    EXPECT_TRUE(banks_are_zero(s)) << shape;
  }
  // Shape 0 is a pure sine of the member's phase.
  MorphOscState s;
  for (int n = 0; n < 200; ++n) {
    const Stereo out = step(s, {700.0, 0.0, 0.5, 1, 0.0, 0.0});
    ASSERT_EQ(out.left, static_cast<float>(kSingleGainLeft * maths::sin(2.0 * kPi * s.phase[0])));
  }
}

// With all members frozen (frequency 0) at sine phase 0 except member i at a quarter
// cycle, the outputs are exactly member i's left and right gains.
TEST(MorphOsc, UnisonPanAndGain) {
  for (double spread : {0.0, 0.5, 1.0}) {
    for (int i = 0; i < kMorphMaxUnison; ++i) {
      MorphOscState s;
      s.phase[i] = 0.25;
      const Stereo out = step(s, {0.0, 0.0, 0.5, 7, 0.5, spread});
      const double g = (1.0 / std::sqrt(7.0)) * 1.41421356;
      const double theta = (spread * kMorphPan[i] + 1.0) * kPi / 4.0;
      EXPECT_EQ(out.left, static_cast<float>(maths::cos(theta) * g)) << spread << " " << i;
      EXPECT_EQ(out.right, static_cast<float>(maths::sin(theta) * g)) << spread << " " << i;
    }
  }
  // Full spread puts the outermost members hard left and hard right.
  MorphOscState s;
  s.phase[6] = 0.25;
  const Stereo out = step(s, {0.0, 0.0, 0.5, 7, 0.0, 1.0});
  EXPECT_NEAR(out.left, 0.0f, 1e-15);
  EXPECT_NEAR(out.right, 1.41421356 / std::sqrt(7.0), 1e-7);
}

TEST(MorphOsc, DetuneSpreadsMembersUpToSixTenthsOfASemitone) {
  const double freq = 1000.0;
  MorphOscState s;
  step(s, {freq, 0.0, 0.5, 7, 1.0, 0.5});
  for (int i = 0; i < kMorphMaxUnison; ++i) {
    const double expected = freq * maths::pow(2.0, 0.6 * kMorphDetuneSemis[i] / 12.0) / kRate;
    EXPECT_NEAR(s.phase[i], expected, 1e-15) << i;
  }
  EXPECT_NEAR(s.phase[6] / s.phase[0], maths::pow(2.0, 0.6 / 12.0), 1e-12);

  // detune * 0.6 must exceed 1e-6 before members move off the base frequency.
  for (double detune : {1e-6, 1.7e-6}) {
    MorphOscState t;
    step(t, {freq, 0.0, 0.5, 7, detune, 0.5});
    for (int i = 1; i < kMorphMaxUnison; ++i) {
      if (detune * 0.6 > 1e-6) {
        EXPECT_NE(t.phase[i], t.phase[0]) << i;
      } else {
        EXPECT_EQ(t.phase[i], t.phase[0]) << i;
      }
    }
  }
}

TEST(MorphOsc, IncrementIsClampedToZeroAndFortyEightHundredths) {
  const double starts[] = {0.0, 0.3, 0.6, 0.9, 0.1, 0.45, 0.75};
  for (double freq : {30000.0, 1e9, -500.0}) {
    MorphOscState s;
    for (int i = 0; i < kMorphMaxUnison; ++i) s.phase[i] = starts[i];
    step(s, {freq, 2.0, 0.5, 7, 1.0, 0.5});
    for (int i = 0; i < kMorphMaxUnison; ++i) {
      double expected = starts[i] + (freq > 0.0 ? 0.48 : 0.0);
      if (expected >= 1.0) expected -= 1.0;
      EXPECT_EQ(s.phase[i], expected) << freq << " member " << i;
    }
  }
}

TEST(MorphOsc, OutOfRangeArgumentsActAsTheirLimits) {
  struct Case {
    Params given, acts_as;
  };
  const Case cases[] = {
      {{900.0, 2.7, 0.5, 9, 0.4, 0.6}, {900.0, 2.7, 0.5, 7, 0.4, 0.6}},
      {{900.0, 2.7, 0.5, 0, 0.4, 0.6}, {900.0, 2.7, 0.5, 1, 0.4, 0.6}},
      {{900.0, 2.7, 0.5, -4, 0.4, 0.6}, {900.0, 2.7, 0.5, 1, 0.4, 0.6}},
      {{900.0, 3.0, 0.02, 3, 0.4, 0.6}, {900.0, 3.0, 0.05, 3, 0.4, 0.6}},
      {{900.0, 1.0, 0.99, 3, 0.4, 0.6}, {900.0, 1.0, 0.95, 3, 0.4, 0.6}},
      {{900.0, -1.0, 0.5, 3, 0.4, 0.6}, {900.0, 0.0, 0.5, 3, 0.4, 0.6}},
      {{900.0, 7.5, 0.3, 3, 0.4, 0.6}, {900.0, 3.0, 0.3, 3, 0.4, 0.6}},
  };
  for (const Case& c : cases) {
    MorphOscState a = spread_phases();
    MorphOscState b = spread_phases();
    for (int n = 0; n < 1500; ++n) {
      const Stereo x = step(a, c.given);
      const Stereo y = step(b, c.acts_as);
      ASSERT_EQ(x.left, y.left) << "unison " << c.given.unison << " n " << n;
      ASSERT_EQ(x.right, y.right) << "unison " << c.given.unison << " n " << n;
    }
    for (int i = 0; i < kMorphMaxUnison; ++i) EXPECT_EQ(a.phase[i], b.phase[i]);
  }
}

TEST(MorphOsc, UnusedMembersKeepTheirPhases) {
  MorphOscState s = spread_phases();
  for (int n = 0; n < 100; ++n) step(s, {500.0, 2.0, 0.5, 3, 0.5, 0.5});
  const MorphOscState fresh = spread_phases();
  for (int i = 3; i < kMorphMaxUnison; ++i) EXPECT_EQ(s.phase[i], fresh.phase[i]) << i;
  EXPECT_NE(s.phase[2], fresh.phase[2]);
}

// The member settings are kept between samples; whatever the arguments do from one
// sample to the next, the result must be the one a state without that memory gives.
TEST(MorphOsc, RememberedMemberSettingsNeverChangeAResult) {
  MorphOscState s = spread_phases();
  // Each argument changes on its own period, so every one of them is seen changing alone.
  for (int n = 0; n < 6000; ++n) {
    Params p;
    p.freq = 180.0 + 37.0 * n;
    p.shape = 0.37 * ((n / 32) % 9);
    p.width = 0.1 + 0.05 * ((n / 24) % 15);
    p.unison = 1 + (n / 96) % 7;
    p.detune = ((n / 64) % 5 == 0) ? 0.0 : 0.13 * ((n / 64) % 8);
    p.spread = 0.1 * ((n / 40) % 11);
    if (n % 7 == 3) p.detune += 1e-9;
    MorphOscState forgetful = s;
    forgetful.members = MorphOscMemberCache{};
    const Stereo a = step(s, p);
    const Stereo b = step(forgetful, p);
    ASSERT_EQ(a.left, b.left) << n;
    ASSERT_EQ(a.right, b.right) << n;
    for (int k = 0; k < kStepResidualPoles; ++k) {
      ASSERT_EQ(s.bank_left.re[k], forgetful.bank_left.re[k]) << n;
      ASSERT_EQ(s.bank_right.im[k], forgetful.bank_right.im[k]) << n;
    }
  }
}

TEST(MorphOsc, NonFiniteBankOrOutputClearsBothBanksAndKeepsPhases) {
  MorphOscState s = spread_phases();
  for (int n = 0; n < 50; ++n) step(s, {3000.0, 2.0, 0.5, 4, 0.5, 0.5});
  ASSERT_FALSE(banks_are_zero(s));
  s.bank_right.im[5] = INFINITY;
  const double phase_before = s.phase[0];
  const Stereo out = step(s, {3000.0, 2.0, 0.5, 4, 0.5, 0.5});
  EXPECT_EQ(out.left, 0.0f);
  EXPECT_EQ(out.right, 0.0f);
  EXPECT_TRUE(banks_are_zero(s));
  EXPECT_EQ(s.phase[0], phase_before + 3000.0 / kRate);

  // A NaN width reaches the triangle and makes the output NaN: silenced the same way.
  for (int n = 0; n < 50; ++n) step(s, {3000.0, 2.0, 0.5, 4, 0.5, 0.5});
  ASSERT_FALSE(banks_are_zero(s));
  const Stereo nan_out = step(s, {3000.0, 1.5, NAN, 4, 0.5, 0.5});
  EXPECT_EQ(nan_out.left, 0.0f);
  EXPECT_EQ(nan_out.right, 0.0f);
  EXPECT_TRUE(banks_are_zero(s));
  // It recovers at the next good sample.
  EXPECT_TRUE(std::isfinite(step(s, {3000.0, 2.0, 0.5, 4, 0.5, 0.5}).left));
}

// A jumpless block over silent banks runs without them (a single sine by its own loop); it
// must give every sample and phase that stepping gives, through wraps, clamped and NaN
// frequencies alike.
TEST(MorphOsc, JumplessBlocksMatchStepping) {
  const double freqs[] = {440.0, 23000.0, -5.0, 97.5, NAN, 1234.5};
  const Params setups[] = {
      {0.0, 0.0, 0.5, 1, 0.0, 0.0},  // single sine
      {0.0, -0.0, 0.5, 1, 0.0, 0.0},
      {0.0, 0.6, 0.3, 1, 0.0, 0.0},  // sine with some triangle
      {0.0, 0.0, 0.5, 3, 0.4, 0.9},  // sine unison
      {0.0, 1.0, 0.7, 2, 0.2, 0.5},  // triangle
  };
  for (const Params& p : setups) {
    SCOPED_TRACE(p.shape);
    MorphOscState stepped = spread_phases();
    stepped.phase[0] = 0.995;
    MorphOscState blocked = stepped;
    MorphOscSetup setup;
    morph_osc_setup(setup, blocked, p.shape, p.width, p.unison, p.detune, p.spread);
    ASSERT_TRUE(morph_osc_runs_without_banks(blocked, setup));
    for (const double f : freqs) {
      double freq[64];
      Stereo out[64];
      for (int i = 0; i < 64; ++i) freq[i] = f + 3.0 * i;
      morph_osc_block(blocked, setup, tables(), kRate, freq, 64, out, false, lane_table().morph_block);
      for (int i = 0; i < 64; ++i) {
        const Stereo want = step(stepped, {freq[i], p.shape, p.width, p.unison, p.detune, p.spread});
        ASSERT_EQ(std::signbit(out[i].left), std::signbit(want.left)) << f << " " << i;
        ASSERT_EQ(out[i].left, want.left) << f << " " << i;
        ASSERT_EQ(out[i].right, want.right) << f << " " << i;
      }
      if (std::isnan(f)) {
        // A NaN phase stays NaN; start the next frequency from real phases again.
        for (int m = 0; m < kMorphMaxUnison; ++m) stepped.phase[m] = blocked.phase[m] = 0.5;
        continue;
      }
      for (int m = 0; m < kMorphMaxUnison; ++m) ASSERT_EQ(blocked.phase[m], stepped.phase[m]) << f << " " << m;
    }
  }
}

// A block over live banks (saw and pulse jumps, unison, a frequency that glides through the
// increment bound) gives the bits of stepping with the plain code, under every instruction
// set; a left-only block gives the same left side.
using MorphBlocks = test::EveryLaneIsa;

TEST_P(MorphBlocks, MatchSteppingWithLiveBanks) {
  const Params setups[] = {
      {0.0, 2.0, 0.5, 1, 0.0, 0.0},  // saw
      {0.0, 3.0, 0.3, 1, 0.0, 0.0},  // pulse: falls and wraps
      {0.0, 2.4, 0.6, 3, 0.5, 0.8},  // saw into pulse, unison
      {0.0, 1.5, 0.4, 5, 0.3, 1.0},  // triangle into saw, unison
  };
  for (const bool left_only : {false, true}) {
    for (const Params& p : setups) {
      SCOPED_TRACE(testing::Message() << p.shape << (left_only ? " left only" : ""));
      MorphOscState stepped = spread_phases();
      MorphOscState blocked = stepped;
      MorphOscSetup setup;
      morph_osc_setup(setup, blocked, p.shape, p.width, p.unison, p.detune, p.spread);
      MorphOscSetup same;
      morph_osc_setup(same, stepped, p.shape, p.width, p.unison, p.detune, p.spread);
      int frame = 0;
      for (int block = 0; block < 40; ++block) {
        const int frames = 1 + (block * 13) % 32;
        double freq[32];
        Stereo out[32];
        for (int i = 0; i < frames; ++i, ++frame) freq[i] = 30.0 * maths::pow(1.012, frame % 600);
        morph_osc_block(blocked, setup, tables(), kRate, freq, frames, out, left_only, lane_table().morph_block);
        for (int i = 0; i < frames; ++i) {
          const Stereo want = morph_osc_step(stepped, same, tables(), kRate, freq[i]);
          ASSERT_EQ(std::bit_cast<uint32_t>(out[i].left), std::bit_cast<uint32_t>(want.left)) << block << " " << i;
          if (!left_only) {
            ASSERT_EQ(std::bit_cast<uint32_t>(out[i].right), std::bit_cast<uint32_t>(want.right)) << block << " " << i;
          }
        }
        for (int m = 0; m < p.unison; ++m) ASSERT_EQ(blocked.phase[m], stepped.phase[m]) << block << " " << m;
        for (int k = 0; k < kStepResidualPoles; ++k) {
          ASSERT_EQ(std::bit_cast<uint64_t>(blocked.bank_left.re[k]), std::bit_cast<uint64_t>(stepped.bank_left.re[k]));
          ASSERT_EQ(std::bit_cast<uint64_t>(blocked.bank_left.im[k]), std::bit_cast<uint64_t>(stepped.bank_left.im[k]));
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryInstructionSet, MorphBlocks, test::kEveryLaneIsa, test::lane_isa_test_name);

}  // namespace
}  // namespace er
