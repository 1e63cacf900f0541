/*
 * Exercises a two-operator FM oscillator through its output samples and the fields of its state.
 * One process call runs two sub-samples at twice the base rate: a modulator that feeds back on
 * itself bends a sine carrier, and the carrier pair goes through a halfband decimator to give one
 * output. Expected values come either from the sine formulas worked by hand or from a second
 * render that must match exactly. Hand-worked cases start from seed 0, because it puts both phases
 * at 0.
 */
#include "dsp/osc_fm.h"
#include "maths/maths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace er {
namespace {

constexpr double kRate = 48000.0;
constexpr double kTwoPi = 6.283185307179586;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

FmOscState started(uint32_t seed) {
  FmOscState s;
  fm_osc_start(s, kRate, seed);
  return s;
}

// The state is taken by value, so rendering leaves the caller's copy where it was and the same
// state can be rendered or inspected again.
std::vector<float> render(FmOscState s, float freq, float ratio, float index, float feedback, int count) {
  std::vector<float> out;
  for (int n = 0; n < count; ++n) out.push_back(fm_osc_process(s, freq, ratio, index, feedback));
  return out;
}

TEST(FmOscTest, StartStoresRateAndSeedAndSetsPhases) {
  const FmOscState zero = started(0u);
  EXPECT_EQ(zero.rate, kRate);
  EXPECT_EQ(zero.seed, 0u);  // 0 is not replaced
  EXPECT_EQ(zero.carrier_phase, 0.0);
  EXPECT_EQ(zero.mod_phase, 0.0);

  // Bare xorshift: 1 -> 0x42021 -> 0x4080601; phases from the top 24 bits.
  const FmOscState one = started(1u);
  // The stored seed stays 1 although two generator steps were drawn from it, which lets a later
  // reset reproduce these phases. Dropping the low 8 bits gives the numerators: 0x42021 becomes
  // 0x420 and 0x4080601 becomes 0x40806.
  EXPECT_EQ(one.seed, 1u);
  EXPECT_EQ(one.carrier_phase, 0x420 / 16777216.0);
  EXPECT_EQ(one.mod_phase, 0x40806 / 16777216.0);
}

TEST(FmOscTest, ResetClearsHistoryAndDecimatorButKeepsSeed) {
  FmOscState s = started(99u);
  const FmOscState fresh = s;
  for (int n = 0; n < 50; ++n) fm_osc_process(s, 700.0f, 2.0f, 5.0f, 0.6f);
  fm_osc_reset(s);
  EXPECT_EQ(s.seed, 99u);
  EXPECT_FALSE(s.has_prev);
  EXPECT_EQ(s.mod_out1, 0.0);
  EXPECT_EQ(s.mod_out2, 0.0);
  EXPECT_EQ(s.carrier_phase, fresh.carrier_phase);
  EXPECT_EQ(s.mod_phase, fresh.mod_phase);
  // Forty calls outlast the decimator's 32-call window, so a sample left over from before the
  // reset would show up as a difference.
  EXPECT_EQ(render(s, 700.0f, 2.0f, 5.0f, 0.6f, 40), render(fresh, 700.0f, 2.0f, 5.0f, 0.6f, 40));
}

TEST(FmOscTest, IndexZeroGivesSineDelayedByDecimator) {
  // Whatever the ratio and feedback, the carrier is a plain sine; the long decimator
  // places each output 15.5 base samples behind its inputs.
  const double freq = 1000.0;
  const std::vector<float> out = render(started(0u), 1000.0f, 3.0f, 0.0f, 0.9f, 400);
  // Output before n = 32 is skipped because the decimator window is still filling.
  for (int n = 32; n < 400; ++n) {
    EXPECT_NEAR(out[n], maths::sin(kTwoPi * freq * (n - 15.5) / kRate), 1e-5) << n;
  }
}

// From phase 0 with constant parameters the modulator gives 0, then sin(2pi*im), then
// sin(2pi*2*im + B*0.5*sin(2pi*im)): the third sub-sample is the first to see feedback.
TEST(FmOscTest, FeedbackGainAndNyquistGuard) {
  const double b_full = 3.0;
  struct Case {
    float freq, ratio, feedback;
    // Multiplies the mean of the last two modulator outputs, in radians. Feedback enters squared:
    // 0.5 gives 3 * 0.25 = 0.75. Above 8640 Hz of modulator frequency, sign ignored, it fades:
    // 20000 Hz leaves 1 - 11360 / 14400 = 0.211 of it, and the fade stops at 0.15.
    double effective_gain;
  };
  const Case cases[] = {
      {1000.0f, 1.0f, 0.5f, 0.75},
      {1000.0f, 1.0f, 2.0f, b_full},  // above 1 acts as 1
      {1000.0f, 1.0f, -0.5f, 0.0},
      {1000.0f, 1.0f, kNaN, 0.0},
      {8640.0f, 1.0f, 1.0f, b_full},  // exactly 0.18 * rate: full feedback
      {10000.0f, 2.0f, 1.0f, b_full * (1.0 - (20000.0 - 8640.0) / 14400.0)},
      {-10000.0f, 2.0f, 1.0f, b_full * (1.0 - (20000.0 - 8640.0) / 14400.0)},
      {10440.0f, 2.0f, 1.0f, b_full * 0.15},  // 20880 Hz
      {10500.0f, 2.0f, 1.0f, b_full * 0.15},  // g = 0.1417
      {11000.0f, 2.0f, 1.0f, b_full * 0.15},
  };
  for (const Case& c : cases) {
    FmOscState s = started(0u);
    const double im = (static_cast<double>(c.ratio) * c.freq) / (2.0 * kRate);
    const double second = maths::sin(kTwoPi * im);
    fm_osc_process(s, c.freq, c.ratio, 1.0f, c.feedback);
    // After a call mod_out1 holds the newer sub-sample and mod_out2 the older one, so the third
    // sub-sample is read from mod_out2 after the second call.
    EXPECT_EQ(s.mod_out2, 0.0);
    EXPECT_NEAR(s.mod_out1, second, 1e-15);

    fm_osc_process(s, c.freq, c.ratio, 1.0f, c.feedback);
    // Wraps the phase into 0..1 as the oscillator does. At -20000 Hz two steps make -0.4167, which
    // becomes 0.5833.
    const double two_steps = (im + im) - std::floor(im + im);
    const double third = maths::sin(kTwoPi * two_steps + c.effective_gain * 0.5 * second);
    EXPECT_NEAR(s.mod_out2, third, 1e-12) << "freq " << c.freq << " feedback " << c.feedback;
  }
}

TEST(FmOscTest, OutOfRangeParametersActAsTheirLimits) {
  struct Case {
    const char* what;
    float freq, ratio, index, feedback;
    float same_freq, same_ratio, same_index, same_feedback;
  };
  const Case cases[] = {
      {"ratio 0.01", 400.0f, 0.01f, 3.0f, 0.5f, 400.0f, 0.0625f, 3.0f, 0.5f},
      {"ratio NaN", 400.0f, kNaN, 3.0f, 0.5f, 400.0f, 1.0f, 3.0f, 0.5f},
      {"ratio 100", 400.0f, 100.0f, 3.0f, 0.5f, 400.0f, 32.0f, 3.0f, 0.5f},
      {"index 30", 400.0f, 2.0f, 30.0f, 0.5f, 400.0f, 2.0f, 24.0f, 0.5f},
      {"index NaN", 400.0f, 2.0f, kNaN, 0.5f, 400.0f, 2.0f, 0.0f, 0.5f},
      {"freq 30000", 30000.0f, 0.5f, 1.0f, 0.5f, 23520.0f, 0.5f, 1.0f, 0.5f},
      {"freq -30000", -30000.0f, 0.5f, 1.0f, 0.5f, -23520.0f, 0.5f, 1.0f, 0.5f},
      {"freq inf", kInf, 2.0f, 3.0f, 0.5f, 0.0f, 2.0f, 3.0f, 0.5f},
  };
  for (const Case& c : cases) {
    // Exact comparison also rules out NaN output, since NaN never equals itself.
    EXPECT_EQ(render(started(5u), c.freq, c.ratio, c.index, c.feedback, 64),
              render(started(5u), c.same_freq, c.same_ratio, c.same_index, c.same_feedback, 64))
        << c.what;
  }
  FmOscState s = started(5u);
  fm_osc_process(s, 400.0f, 0.01f, 30.0f, 3.0f);
  // The limited values are what gets remembered, so the next call's halfway blend starts from
  // values within range.
  EXPECT_EQ(s.prev_ratio, 0.0625);
  EXPECT_EQ(s.prev_index, 24.0);
  EXPECT_EQ(s.prev_feedback, 1.0);
}

TEST(FmOscTest, FirstSubSampleUsesHalfwayParametersExceptAfterReset) {
  FmOscState s = started(0u);
  fm_osc_process(s, 1000.0f, 1.0f, 0.0f, 0.0f);
  // First call: no previous parameters, both sub-samples advance by 1000 / 96000.
  const double i1 = 1000.0 / 96000.0;
  EXPECT_DOUBLE_EQ(s.carrier_phase, i1 + i1);
  EXPECT_DOUBLE_EQ(s.mod_phase, i1 + i1);

  fm_osc_process(s, 3000.0f, 3.0f, 0.0f, 0.0f);
  // Halfway: carrier 2000 Hz, modulator ((3 + 1) / 2) * 2000 Hz; then 3000 and 9000 Hz.
  EXPECT_NEAR(s.carrier_phase, 2 * i1 + 2000.0 / 96000.0 + 3000.0 / 96000.0, 1e-15);
  // Ratio and frequency are averaged separately and then multiplied, 2 * 2000 = 4000 Hz. Averaging
  // the two modulator frequencies, 1000 and 9000, would give 5000 instead.
  EXPECT_NEAR(s.mod_phase, 2 * i1 + 4000.0 / 96000.0 + 9000.0 / 96000.0, 1e-15);
  EXPECT_EQ(s.prev_freq, 3000.0);
  EXPECT_EQ(s.prev_ratio, 3.0);

  fm_osc_reset(s);
  fm_osc_process(s, 3000.0f, 3.0f, 0.0f, 0.0f);
  EXPECT_NEAR(s.carrier_phase, 2 * (3000.0 / 96000.0), 1e-15);
  EXPECT_NEAR(s.mod_phase, 2 * (9000.0 / 96000.0), 1e-15);
}

// Feedback is averaged before squaring: 0.5 squared times 3 is 0.75, whereas blending the finished
// gains 0 and 3 would give 1.5.
TEST(FmOscTest, FirstSubSampleBlendsIndexAndFeedback) {
  // Call 1 with index 0 and feedback 0, call 2 with index 4 and feedback 1: the first
  // sub-sample of call 2 runs with index 2 and B = 3 * 0.5^2.
  FmOscState s = started(0u);
  fm_osc_process(s, 1000.0f, 1.0f, 0.0f, 0.0f);
  const float out = fm_osc_process(s, 1000.0f, 1.0f, 4.0f, 1.0f);
  const double inc = 1000.0 / 96000.0;
  const double m1 = maths::sin(kTwoPi * inc);
  const double m2 = maths::sin(kTwoPi * (inc + inc) + 0.75 * 0.5 * m1);
  EXPECT_NEAR(s.mod_out2, m2, 1e-12);
  // So far only that sub-sample reaches the decimator through a non-zero tap: the newest.
  const double c2 = static_cast<float>(maths::sin(kTwoPi * (inc + inc) + 2.0 * m2));
  // The first call's opening carrier sample was sin(0) = 0, and the second sample of a pair
  // reaches only the centre tap, 16 calls later. That leaves c2 times the outermost tap.
  EXPECT_NEAR(out, kHalfbandLong[15] * c2, 1e-12);
}

TEST(FmOscTest, IncrementsAreLimitedAndPhasesWrap) {
  FmOscState fast = started(0u);
  fm_osc_process(fast, 2000.0f, 32.0f, 1.0f, 0.0f);  // modulator 64000 Hz: 0.45 per sub-sample
  // Unlimited, the step would be 64000 / 96000 = 0.667. Two limited steps give 0.9, and running
  // backwards -0.9 wraps to 0.1.
  EXPECT_EQ(fast.mod_phase, 0.9);
  FmOscState backwards = started(0u);
  fm_osc_process(backwards, -2000.0f, 32.0f, 1.0f, 0.0f);
  EXPECT_NEAR(backwards.mod_phase, 0.1, 1e-15);

  FmOscState s = started(0u);
  for (int n = 0; n < 500; ++n) {
    // Alternating signs push the phases across both ends of the range, and the halfway blend mixes
    // the two directions.
    fm_osc_process(s, n % 2 ? 20000.0f : -15000.0f, 1.7f, 4.0f, 0.8f);
    ASSERT_GE(s.carrier_phase, 0.0);
    ASSERT_LT(s.carrier_phase, 1.0);
    ASSERT_GE(s.mod_phase, 0.0);
    ASSERT_LT(s.mod_phase, 1.0);
  }
}

TEST(FmOscTest, TinyModulatorHistoryIsStoredAsZero) {
  FmOscState s = started(0u);
  fm_osc_process(s, 1e-22f, 1.0f, 1.0f, 0.5f);  // modulator output about 6.5e-27
  EXPECT_EQ(s.mod_out1, 0.0);
  EXPECT_EQ(s.mod_out2, 0.0);
  // Only the stored outputs are flushed to zero; the phase keeps its tiny advance.
  EXPECT_GT(s.mod_phase, 0.0);
}

TEST(FmOscTest, NonFiniteStateResetsAndGivesZero) {
  for (int which = 0; which < 2; ++which) {
    FmOscState s = started(1234u);
    const FmOscState fresh = s;
    for (int n = 0; n < 20; ++n) fm_osc_process(s, 500.0f, 1.5f, 2.0f, 0.3f);
    if (which == 0) s.mod_out1 = std::numeric_limits<double>::quiet_NaN();
    if (which == 1) s.carrier_phase = std::numeric_limits<double>::infinity();
    // One bad value, in the modulator history or the carrier phase, costs a single zero sample.
    // That call ends in the reset state without advancing it, so the next render matches a fresh
    // start from the same seed.
    EXPECT_EQ(fm_osc_process(s, 500.0f, 1.5f, 2.0f, 0.3f), 0.0f) << which;
    EXPECT_FALSE(s.has_prev);
    EXPECT_EQ(s.carrier_phase, fresh.carrier_phase);
    EXPECT_EQ(s.mod_out1, 0.0);
    EXPECT_EQ(render(s, 500.0f, 1.5f, 2.0f, 0.3f, 40), render(fresh, 500.0f, 1.5f, 2.0f, 0.3f, 40));
  }
}

}  // namespace
}  // namespace er
