/*
 * Checks the one-sample ladder filter at 48000 Hz against closed formulas and against itself.
 * Where a formula exists, a sine or a constant runs until the filter settles, and the measured
 * gain or the values left in the state are compared with it within a margin. Where two settings
 * must act alike, two runs from fresh states are compared for exact equality. The state has to be
 * prepared first and carries the filter's memory from sample to sample.
 */
#include "dsp/filter_ladder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <initializer_list>
#include <limits>
#include <vector>

namespace er {
namespace {

constexpr double kRate = 48000.0;
constexpr double kTwoPi = 6.283185307179586;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

LadderState prepared() {
  LadderState s;
  ladder_prepare(s, kRate);
  return s;
}

// The fields are all floats filled by position, so reordering them would still compile but change
// the cases below.
struct Settings {
  float cutoff = 1000.0f;
  float resonance = 0.0f;
  float drive = 1.0f;
  float model = 0.0f;
};

// A test signal that reaches the saturator's curved region.
float test_input(int n) { return 1.2f * static_cast<float>(std::sin(kTwoPi * 330.0 * n / kRate)); }

// Each call starts from a fresh state, so two results differ only through the settings or the
// gain. input_gain is applied ahead of the filter, which lets it stand in for drive.
std::vector<float> render(const Settings& p, int count, float input_gain = 1.0f) {
  LadderState s = prepared();
  std::vector<float> out;
  for (int n = 0; n < count; ++n) {
    out.push_back(ladder_process(s, test_input(n) * input_gain, p.cutoff, p.resonance, p.drive, p.model));
  }
  return out;
}

// Steady output for a constant input, after the filter and its half-band stages settle.
float settled(LadderState& s, float input, const Settings& p) {
  float y = 0.0f;
  for (int n = 0; n < 20000; ++n) y = ladder_process(s, input, p.cutoff, p.resonance, p.drive, p.model);
  return y;
}

// Small-signal gain at `freq`: a sine of amplitude 0.001, measured over whole cycles once settled.
double sine_gain(double freq, float cutoff, float model, float* gcomp) {
  LadderState s = prepared();
  std::complex<double> sum = 0.0;
  const int settle = 24000, count = 24000;
  for (int n = 0; n < settle + count; ++n) {
    const double phase = kTwoPi * freq * n / kRate;
    const float y = ladder_process(s, 0.001f * static_cast<float>(std::sin(phase)), cutoff, 0.0f, 1.0f, model);
    // Turning each sample back by its phase and summing leaves amplitude * count / 2, hence the
    // factor 2 / count below. The 24000 measured samples last half a second, so freq must be a
    // multiple of 2 Hz to give whole cycles: 200 Hz gives 100. Taking the magnitude ignores the
    // delay of the half-band stages.
    if (n >= settle) sum += static_cast<double>(y) * std::polar(1.0, -phase);
  }
  *gcomp = s.gcomp;
  return 2.0 * std::abs(sum) / count / 0.001;
}

// One stage at four times the rate: g (0.7692308 + 0.23076923 z^-1) / (1 - (1 - g) z^-1).
double stage_gain(double g, double freq) {
  // The two numerator weights add up to 1, so at 0 Hz the gain is g / g = 1.
  const std::complex<double> z1 = std::polar(1.0, -kTwoPi * freq / (4.0 * kRate));
  return std::abs(g * (0.7692308 + 0.23076923 * z1) / (1.0 - (1.0 - g) * z1));
}

TEST(LadderFilterTest, PrepareAndResetClearEverythingButRate) {
  LadderState s = prepared();
  EXPECT_EQ(s.rate, kRate);
  EXPECT_EQ(s.cached_cutoff, -1.0f);
  for (int n = 0; n < 100; ++n) ladder_process(s, test_input(n), 800.0f, 0.7f, 2.0f, 0.0f);
  ladder_reset(s);
  EXPECT_EQ(s.rate, kRate);
  EXPECT_EQ(s.cached_cutoff, -1.0f);
  EXPECT_EQ(s.gcomp, 0.0f);
  EXPECT_EQ(s.kcomp, 0.0f);
  EXPECT_EQ(s.t1, 0.0f);
  EXPECT_EQ(s.y1, 0.0f);
  EXPECT_EQ(s.y4, 0.0f);
  const Settings p{800.0f, 0.7f, 2.0f, 0.0f};
  // Stale half-band contents or coefficients, which the field checks above could miss, would show
  // here as a difference from a fresh run.
  std::vector<float> after;
  for (int n = 0; n < 200; ++n) after.push_back(ladder_process(s, test_input(n), 800.0f, 0.7f, 2.0f, 0.0f));
  EXPECT_EQ(after, render(p, 200));
}

TEST(LadderFilterTest, CutoffIsLimitedBeforeTheCoefficients) {
  struct Case {
    float cutoff, acts_as;
  };
  const Case cases[] = {{1.0f, 5.0f}, {-300.0f, 5.0f}, {30000.0f, 20400.0f}, {kNaN, 1000.0f}};
  for (const Case& c : cases) {
    LadderState a = prepared(), b = prepared();
    ladder_process(a, 0.1f, c.cutoff, 0.0f, 1.0f, 0.0f);
    ladder_process(b, 0.1f, c.acts_as, 0.0f, 1.0f, 0.0f);
    EXPECT_EQ(a.gcomp, b.gcomp) << c.cutoff;
    EXPECT_EQ(a.kcomp, b.kcomp) << c.cutoff;
    // NaN equals nothing, itself included, so EXPECT_EQ could not pass for it.
    if (!std::isnan(c.cutoff)) {
      EXPECT_EQ(a.cached_cutoff, c.cutoff);  // the argument, not the limit
    }
  }
  for (double fc : {5.0, 1000.0, 20400.0}) {
    LadderState s = prepared();
    ladder_process(s, 0.0f, static_cast<float>(fc), 0.0f, 1.0f, 0.0f);
    // The cutoff as an angle per step at four times the rate: 1000 Hz gives x = 0.0327, so gcomp
    // is about 0.0319 and kcomp about 1.0077.
    const double x = kTwoPi * fc / (4.0 * kRate);
    EXPECT_NEAR(s.gcomp, 0.9892 * x - 0.4324 * x * x + 0.1381 * x * x * x - 0.0202 * x * x * x * x, 1e-6) << fc;
    EXPECT_NEAR(s.kcomp, 1.006 + 0.0536 * x - 0.095 * x * x - 0.05 * x * x * x * x, 1e-6) << fc;
  }
}

TEST(LadderFilterTest, WithoutResonanceOutputsArePlainStageCascades) {
  // The half-band stages are flat to well within 1e-3 over this range.
  struct Case {
    float cutoff;
    double freq;
  };
  const Case cases[] = {{1000.0f, 200.0}, {1000.0f, 1000.0}, {1000.0f, 5000.0},
                        {5000.0f, 12000.0}, {20400.0f, 12000.0}, {20400.0f, 18000.0}};
  for (const Case& c : cases) {
    float g = 0.0f;
    const double four_pole = sine_gain(c.freq, c.cutoff, 0.0f, &g);
    const double two_pole = sine_gain(c.freq, c.cutoff, 1.0f, &g);
    // Taking gcomp from the filter limits this test to the stage structure. Gains in series
    // multiply, hence the fourth and second powers.
    const double stage = stage_gain(g, c.freq);
    EXPECT_NEAR(four_pole / std::pow(stage, 4), 1.0, 1e-3) << c.cutoff << " " << c.freq;
    EXPECT_NEAR(two_pole / std::pow(stage, 2), 1.0, 1e-3) << c.cutoff << " " << c.freq;
  }
  float g = 0.0f;
  const double at_cutoff = sine_gain(1000.0, 1000.0f, 0.0f, &g);  // about -12 dB at the corner
  EXPECT_GT(at_cutoff, 0.22);
  EXPECT_LT(at_cutoff, 0.27);
}

TEST(LadderFilterTest, ResonanceFeedbackSetsSteadyGain) {
  // Small constant input: the saturator is linear, every stage passes DC, so
  // u = v - (u - 0.5 v) k kcomp gives a gain of (1 + 0.5 k kcomp) / (1 + k kcomp).
  const float v = 0.001f;
  for (float resonance : {0.0f, 0.25f, 0.5f}) {
    LadderState s = prepared();
    const float y = settled(s, v, Settings{1000.0f, resonance, 1.0f, 0.0f});
    // kcomp is read only after settled has run, since processing sets it. At resonance 0.5, kk is
    // about 2.217 and the gain 2.108 / 3.217 = 0.655.
    const double kk = 4.4 * resonance * s.kcomp;
    EXPECT_NEAR(y / v, (1.0 + 0.5 * kk) / (1.0 + kk), 1e-3) << resonance;
  }
  struct Case {
    float resonance, acts_as;
  };
  const Case cases[] = {{-0.5f, 0.0f}, {kNaN, 0.0f}, {2.0f, 1.0f}};
  for (const Case& c : cases) {
    EXPECT_EQ(render(Settings{1500.0f, c.resonance, 1.0f, 0.0f}, 500),
              render(Settings{1500.0f, c.acts_as, 1.0f, 0.0f}, 500))
        << c.resonance;
  }
}

TEST(LadderFilterTest, SaturatorLimitsBeyondThree) {
  struct Case {
    float input;
    float t;
    float margin;
  };
  // The curve x (27 + x^2) / (27 + 9 x^2) reaches 1 at x = 3, as 3 * 36 / 108. The margin for 2.9
  // is smaller than its distance from 1, about 1e-5, so a limit that set in too early would fail.
  const Case cases[] = {
      {10.0f, 1.0f, 0.0f},
      {-10.0f, -1.0f, 0.0f},
      {3.5f, 1.0f, 0.0f},
      {2.9f, 0.99999026f, 2e-6f},  // just inside the curve, short of 1
      {2.0f, 2.0f * 31.0f / 63.0f, 1e-4f},
      {-1.0f, -28.0f / 36.0f, 1e-4f},
  };
  for (const Case& c : cases) {
    LadderState s = prepared();
    settled(s, c.input, Settings{});
    EXPECT_NEAR(s.t1, c.t, c.margin) << c.input;
    EXPECT_NEAR(s.y4, c.t, 1e-4) << c.input;
  }
}

TEST(LadderFilterTest, DriveScalesInput) {
  struct Case {
    float drive, gain;
  };
  // Above 1 only half of the excess counts, up to a drive of 4: 2 gives 1 + 0.5 * 1 = 1.5, while 4
  // and 8 both give 1 + 0.5 * 3 = 2.5.
  const Case cases[] = {
      {1.0f, 1.0f},  {4.0f, 2.5f},  {8.0f, 2.5f},  {2.0f, 1.5f},
      {0.5f, 0.5f},  {-1.0f, 0.0f}, {kNaN, 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render(Settings{2000.0f, 0.3f, c.drive, 0.0f}, 400),
              render(Settings{2000.0f, 0.3f, 1.0f, 0.0f}, 400, c.gain))
        << c.drive;
  }
}

TEST(LadderFilterTest, ModelRoundsToFourOrTwoPoleOutput) {
  const std::vector<float> four = render(Settings{1200.0f, 0.4f, 1.0f, 0.0f}, 400);
  const std::vector<float> two = render(Settings{1200.0f, 0.4f, 1.0f, 1.0f}, 400);
  // Without this difference the comparisons below would pass even if model were ignored.
  EXPECT_NE(four, two);
  EXPECT_EQ(render(Settings{1200.0f, 0.4f, 1.0f, 0.4f}, 400), four);
  EXPECT_EQ(render(Settings{1200.0f, 0.4f, 1.0f, kNaN}, 400), four);
  EXPECT_EQ(render(Settings{1200.0f, 0.4f, 1.0f, 0.6f}, 400), two);

}

TEST(LadderFilterTest, NonFiniteStageResetsAndGivesZero) {
  LadderState s = prepared();
  for (int n = 0; n < 50; ++n) ladder_process(s, test_input(n), 900.0f, 0.5f, 1.0f, 0.0f);
  EXPECT_EQ(ladder_process(s, kNaN, 900.0f, 0.5f, 1.0f, 0.0f), 0.0f);
  EXPECT_EQ(s.y4, 0.0f);
  EXPECT_EQ(s.cached_cutoff, -1.0f);
  EXPECT_EQ(s.rate, kRate);
  // A NaN left in a half-band ring would spoil later samples and fail this comparison, as NaN
  // never compares equal.
  std::vector<float> after;
  for (int n = 0; n < 200; ++n) after.push_back(ladder_process(s, test_input(n), 900.0f, 0.5f, 1.0f, 0.0f));
  EXPECT_EQ(after, render(Settings{900.0f, 0.5f, 1.0f, 0.0f}, 200));
}

TEST(LadderFilterTest, DecayedStagesBecomeExactZero) {
  LadderState s = prepared();
  ladder_process(s, 0.5f, 1000.0f, 0.3f, 1.0f, 0.0f);
  float y = 1.0f;
  for (int n = 0; n < 20000; ++n) {
    y = ladder_process(s, 0.0f, 1000.0f, 0.3f, 1.0f, 0.0f);
    for (float v : {s.t1, s.y1, s.y2, s.y3, s.y4}) {
      // Values under 1e-20 have to become exactly 0, so a decaying stage never creeps into
      // subnormal floats, which are slow on many processors.
      ASSERT_TRUE(v == 0.0f || std::fabs(v) >= 1e-20f) << n << " " << v;
    }
  }
  EXPECT_EQ(y, 0.0f);
  for (float v : {s.t1, s.y1, s.y2, s.y3, s.y4}) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace er
