#include "dsp/filter_svf.h"
#include "maths/maths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstring>
#include <vector>

namespace er {
namespace {

constexpr double kRate = 48000.0;
constexpr double kPi = 3.141592653589793;

SvfState prepared(double rate = kRate) {
  SvfState state;
  svf_prepare(state, rate);
  return state;
}

// A fixed, busy test signal in [-1, 1].
std::vector<float> test_signal(int length) {
  std::vector<float> x(length);
  unsigned s = 12345u;
  for (int n = 0; n < length; ++n) {
    s = s * 1664525u + 1013904223u;
    x[n] = static_cast<float>(0.6 * maths::sin(0.05 * n) + 0.4 * (static_cast<double>(s >> 8) / 8388608.0 - 1.0));
  }
  return x;
}

struct Setting {
  float cutoff, resonance, mode, drive;
};

std::vector<float> run(SvfState& state, const std::vector<float>& x, const Setting& s) {
  std::vector<float> y(x.size());
  for (size_t n = 0; n < x.size(); ++n) y[n] = svf_process(state, x[n], s.cutoff, s.resonance, s.mode, s.drive);
  return y;
}

std::vector<float> run_fresh(const std::vector<float>& x, const Setting& s) {
  SvfState state = prepared();
  return run(state, x, s);
}

// Steady-state gain of a sine of frequency f: the output is projected onto the test
// frequency over a whole number of cycles after the filter has settled.
double measured_gain(const Setting& s, double f, double amplitude = 0.5) {
  SvfState state = prepared();
  const int settle = 24000;
  const int span = 4800;  // 0.1 s: whole cycles for multiples of 10 Hz
  const double w = 2.0 * kPi * f / kRate;
  double re = 0.0, im = 0.0;
  for (int n = 0; n < settle + span; ++n) {
    const float y = svf_process(state, static_cast<float>(amplitude * maths::sin(w * n)), s.cutoff, s.resonance,
                                s.mode, s.drive);
    if (n >= settle) {
      re += y * maths::sin(w * n);
      im += y * maths::cos(w * n);
    }
  }
  return 2.0 * std::sqrt(re * re + im * im) / span / amplitude;
}

// Trapezoidal integrators make the digital response the analog prototype's at the
// prewarped frequency tan(pi f / rate) / tan(pi fc / rate).
double expected_gain(int mode, double resonance, double fc, double f) {
  const std::complex<double> s(0.0, maths::tan(kPi * f / kRate) / maths::tan(kPi * fc / kRate));
  const double k = 2.0 - 1.98 * resonance;
  const std::complex<double> d = s * s + k * s + 1.0;
  switch (mode) {
    case 0: return std::abs(1.0 / d);
    case 1: return std::abs(k * s / d);
    case 2: return std::abs(s * s / d);
    case 3: return std::abs((s * s + 1.0) / d);
    case 5: {  // two one-poles, then the 8 Hz DC blocker
      const std::complex<double> z1 = std::exp(std::complex<double>(0.0, -2.0 * kPi * f / kRate));
      const double c = 1.0 - 50.26548245743669 / kRate;
      return std::abs(1.0 / ((1.0 + s) * (1.0 + s)) * (1.0 - z1) / (1.0 - c * z1));
    }
    default: return std::abs(s * s / ((1.0 + s) * (1.0 + s)));
  }
}

// The filter step written out plainly, one family at a time, for exact comparison of the
// nonlinear paths (drive law, feedback bias) that no closed-form response covers.
struct PlainFilter {
  double s1 = 0, s2 = 0, last_hp = 0, last_bp = 0;
  double z1 = 0, z2 = 0, fb = 0, dc_x = 0, dc_y = 0;

  static double flushed(double v) { return std::fabs(v) < 1e-20 ? 0.0 : v; }
  static double slope(double a) { return std::fabs(a) < 1e-4 ? 1.0 - (a * a) / 3.0 : maths::tanh(std::fabs(a)) / std::fabs(a); }

  float state_variable(double x, double g, double res, int mode, double drive) {
    const double k = 2.0 - 1.98 * res;
    const double d = std::fmin(drive, 16.0);
    const double ga = drive > 0 ? g * slope(last_hp * d) : g;
    const double gb = drive > 0 ? g * slope(d * last_bp) : g;
    const double bp = ((x - s2) * ga + s1) / ((gb + k) * ga + 1);
    const double lp = gb * bp + s2;
    const double hp = (x - k * bp) - lp;
    s1 = flushed(2 * bp - s1);
    s2 = flushed(2 * lp - s2);
    last_hp = hp;
    last_bp = bp;
    const double outputs[] = {lp, k * bp, hp, x - k * bp};
    return static_cast<float>(outputs[mode]);
  }

  float ms20(double x, double g, double res, int mode, double drive) {
    const double big_d = drive > 16 ? 5.0 : 0.25 * drive + 1;
    const double t0 = drive > 16 ? 0.6043677771171635 : maths::tanh(0.14 * big_d);
    const double kk = std::fmin(1.98 * res, 1.98);
    const double big_g = g / (1 + g);
    const double u = x + (maths::tanh((kk * fb + 0.14) * big_d) - t0) / big_d;
    const double dz1 = (u - z1) * big_g;
    const double lp1 = z1 + dz1;
    z1 = flushed(lp1 + dz1);
    const double in2 = mode == 5 ? lp1 : u - lp1;
    const double dz2 = (in2 - z2) * big_g;
    const double lp2 = z2 + dz2;
    z2 = flushed(lp2 + dz2);
    fb = flushed(mode == 5 ? lp1 - lp2 : lp2);
    if (mode == 6) return static_cast<float>(in2 - lp2);
    const double y = flushed((1.0 - 50.26548245743669 / kRate) * dc_y + (lp2 - dc_x));
    dc_x = flushed(lp2);
    dc_y = y;
    return static_cast<float>(y);
  }
};

TEST(SvfFilter, DrivenAndResonantPathsFollowTheirFormulas) {
  std::vector<float> x = test_signal(400);
  for (float& v : x) v *= 3.0f;
  const Setting settings[] = {
      {1200.0f, 0.7f, 0.0f, 6.0f}, {1200.0f, 0.7f, 1.0f, 6.0f}, {1200.0f, 0.7f, 2.0f, 6.0f},
      {1200.0f, 0.7f, 3.0f, 6.0f}, {300.0f, 0.2f, 0.0f, 0.5f},  {1200.0f, 0.9f, 5.0f, 6.0f},
      {1200.0f, 0.9f, 6.0f, 3.0f}, {800.0f, 1.0f, 5.0f, 20.0f}, {5000.0f, 0.6f, 6.0f, 0.0f},
  };
  for (const Setting& s : settings) {
    const double g = maths::tan(kPi * s.cutoff / kRate);
    const int mode = static_cast<int>(s.mode);
    PlainFilter plain;
    const std::vector<float> got = run_fresh(x, s);
    for (size_t n = 0; n < x.size(); ++n) {
      const float expected = mode >= 5 ? plain.ms20(x[n], g, s.resonance, mode, s.drive)
                                       : plain.state_variable(x[n], g, s.resonance, mode, s.drive);
      ASSERT_EQ(got[n], expected) << "mode " << mode << " drive " << s.drive << " n " << n;
    }
  }
}

TEST(SvfFilter, LinearResponsesMatchThePrototype) {
  const double fc = 1000.0;
  for (int mode : {0, 1, 2, 3, 5, 6}) {
    for (float resonance : {0.0f, 0.5f, 1.0f}) {
      if (mode >= 5 && resonance != 0.0f) continue;  // resonance makes the MS20 family nonlinear
      for (double f : {250.0, 1000.0, 3000.0}) {
        const double expected = expected_gain(mode, resonance, fc, f);
        const double got = measured_gain({static_cast<float>(fc), resonance, static_cast<float>(mode), 0.0f}, f);
        EXPECT_NEAR(got, expected, 1e-6 + 1e-6 * expected)
            << "mode " << mode << " resonance " << resonance << " f " << f;
      }
    }
  }
}

// resonance 0 is critically damped (k = 2): a step never overshoots; resonance 1 (k = 0.02)
// rings nearly to twice the step.
TEST(SvfFilter, ResonanceSetsTheDamping) {
  for (float resonance : {0.0f, 1.0f}) {
    SvfState state = prepared();
    float peak = 0.0f;
    for (int n = 0; n < 4800; ++n) peak = std::fmax(peak, svf_process(state, 1.0f, 1000.0f, resonance, 0.0f, 0.0f));
    if (resonance == 0.0f) {
      EXPECT_LE(peak, 1.0f + 1e-6f);
    } else {
      EXPECT_GT(peak, 1.9f);
    }
  }
  // Out-of-range resonance is limited: below 0 (and NaN) as 0, above 1 as 1.
  const std::vector<float> x = test_signal(2000);
  EXPECT_EQ(run_fresh(x, {800.0f, -0.5f, 1.0f, 0.0f}), run_fresh(x, {800.0f, 0.0f, 1.0f, 0.0f}));
  EXPECT_EQ(run_fresh(x, {800.0f, NAN, 1.0f, 0.0f}), run_fresh(x, {800.0f, 0.0f, 1.0f, 0.0f}));
  EXPECT_EQ(run_fresh(x, {800.0f, 3.0f, 1.0f, 0.0f}), run_fresh(x, {800.0f, 1.0f, 1.0f, 0.0f}));
}

TEST(SvfFilter, CutoffIsConditionedBeforeTheCoefficient) {
  struct Case {
    double rate;
    float cutoff;
    double used;
  };
  const Case cases[] = {
      {48000.0, 2.0f, 5.0},       {48000.0, -INFINITY, 5.0},  {48000.0, 30000.0f, 23520.0},
      {48000.0, INFINITY, 23520.0}, {48000.0, NAN, 1000.0},   {1500.0, NAN, 735.0},
      {48000.0, 440.0f, 440.0},
  };
  for (const Case& c : cases) {
    SvfState state = prepared(c.rate);
    svf_process(state, 0.25f, c.cutoff, 0.3f, 0.0f, 0.0f);
    EXPECT_EQ(state.cached_cutoff, c.used) << c.cutoff << " at " << c.rate;
    EXPECT_NEAR(state.cached_g, maths::tan(kPi * c.used / c.rate), 1e-15 * maths::tan(kPi * c.used / c.rate));
  }
}

TEST(SvfFilter, CoefficientFollowsEveryCutoffChange) {
  SvfState state = prepared();
  const float cutoffs[] = {500.0f, 500.0f, 2000.0f, 500.0f, 2.0f, 5.0f};
  for (float fc : cutoffs) {
    svf_process(state, 0.1f, fc, 0.0f, 0.0f, 0.0f);
    const double used = fc < 5.0f ? 5.0 : fc;
    EXPECT_EQ(state.cached_cutoff, used);
    EXPECT_EQ(state.cached_g, maths::tan(kPi * used / kRate));
  }
}

TEST(SvfFilter, ModeIsRoundedAndClamped) {
  const std::vector<float> x = test_signal(1500);
  struct Case {
    float mode, acts_as;
  };
  const Case cases[] = {{2.4f, 2.0f}, {2.5f, 3.0f}, {9.0f, 6.0f}, {NAN, 0.0f}, {-3.0f, 0.0f}, {4.6f, 5.0f}, {0.49f, 0.0f}};
  for (const Case& c : cases) {
    EXPECT_EQ(run_fresh(x, {1200.0f, 0.6f, c.mode, 2.0f}), run_fresh(x, {1200.0f, 0.6f, c.acts_as, 2.0f}))
        << "mode " << c.mode;
  }
}

TEST(SvfFilter, DriveIsLimitedAndNonPositiveDriveIsLinear) {
  const std::vector<float> x = test_signal(3000);
  for (float mode : {0.0f, 2.0f, 5.0f, 6.0f}) {
    EXPECT_EQ(run_fresh(x, {900.0f, 0.7f, mode, 20.0f}), run_fresh(x, {900.0f, 0.7f, mode, 16.0f})) << mode;
    EXPECT_EQ(run_fresh(x, {900.0f, 0.7f, mode, -1.0f}), run_fresh(x, {900.0f, 0.7f, mode, 0.0f})) << mode;
    EXPECT_NE(run_fresh(x, {900.0f, 0.7f, mode, 8.0f}), run_fresh(x, {900.0f, 0.7f, mode, 0.0f})) << mode;
  }
  EXPECT_EQ(run_fresh(x, {900.0f, 0.7f, 0.0f, NAN}), run_fresh(x, {900.0f, 0.7f, 0.0f, 0.0f}));
}

// The tanh law only bends loud signals: a quiet one passes as through the linear filter,
// a loud one sees lower integrator gains and so less output above the cutoff.
TEST(SvfFilter, DriveBendsOnlyLoudSignals) {
  const Setting linear{1000.0f, 0.3f, 0.0f, 0.0f};
  const Setting driven{1000.0f, 0.3f, 0.0f, 8.0f};
  EXPECT_NEAR(measured_gain(driven, 2000.0, 1e-5), measured_gain(linear, 2000.0, 1e-5), 1e-4);
  EXPECT_LT(measured_gain(driven, 2000.0, 1.0), 0.8 * measured_gain(linear, 2000.0, 1.0));
}

// The state-variable family is odd-symmetric even when driven; the MS20 feedback bias
// deliberately is not.
TEST(SvfFilter, DrivenStateVariableIsSymmetricMs20IsNot) {
  std::vector<float> x = test_signal(3000);
  for (float& v : x) v *= 3.0f;
  std::vector<float> negated = x;
  for (float& v : negated) v = -v;
  for (float mode : {0.0f, 1.0f, 2.0f, 3.0f}) {
    const std::vector<float> a = run_fresh(x, {700.0f, 0.9f, mode, 8.0f});
    const std::vector<float> b = run_fresh(negated, {700.0f, 0.9f, mode, 8.0f});
    for (size_t n = 0; n < a.size(); ++n) ASSERT_EQ(a[n], -b[n]) << "mode " << mode << " n " << n;
  }
  const std::vector<float> a = run_fresh(x, {700.0f, 0.9f, 6.0f, 8.0f});
  const std::vector<float> b = run_fresh(negated, {700.0f, 0.9f, 6.0f, 8.0f});
  double asymmetry = 0.0;
  for (size_t n = 0; n < a.size(); ++n) asymmetry = std::fmax(asymmetry, std::fabs(a[n] + b[n]));
  EXPECT_GT(asymmetry, 1e-3);
}

// The bias is removed at rest, so silence in gives exact silence out. Above the drive
// range the bias is the stored constant tanh(0.7), which the library's tanh of 0.14 * 5
// misses by one unit in the last place: a residue far below audibility remains.
TEST(SvfFilter, Ms20FeedbackBiasCancelsAtRest) {
  for (float mode : {5.0f, 6.0f}) {
    for (float drive : {-1.0f, 0.0f, 3.0f, 16.0f, 20.0f}) {
      SvfState state = prepared();
      for (int n = 0; n < 2000; ++n) {
        const float y = svf_process(state, 0.0f, 1500.0f, 1.0f, mode, drive);
        if (drive > 16.0f) {
          ASSERT_LT(std::fabs(y), 1e-15f) << mode << " n " << n;
        } else {
          ASSERT_EQ(y, 0.0f) << mode << " " << drive << " n " << n;
        }
      }
    }
  }
}

TEST(SvfFilter, ConstantInputSettles) {
  struct Case {
    float mode, resonance, settles_to;
  };
  const Case cases[] = {{0.0f, 0.5f, 0.7f}, {2.0f, 0.5f, 0.0f}, {5.0f, 0.0f, 0.0f},
                        {5.0f, 0.8f, 0.0f}, {6.0f, 0.8f, 0.0f}};
  for (const Case& c : cases) {
    SvfState state = prepared();
    float y = 0.0f;
    for (int n = 0; n < 96000; ++n) y = svf_process(state, 0.7f, 2000.0f, c.resonance, c.mode, 4.0f);
    EXPECT_NEAR(y, c.settles_to, 1e-6) << "mode " << c.mode;
  }
}

TEST(SvfFilter, ResonantMs20RingsButStaysBounded) {
  EXPECT_GT(measured_gain({1000.0f, 1.0f, 5.0f, 0.0f}, 1000.0, 1e-3),
            2.0 * measured_gain({1000.0f, 0.0f, 5.0f, 0.0f}, 1000.0, 1e-3));
  SvfState state = prepared();
  const std::vector<float> x = test_signal(48000);
  for (float v : x) {
    const float y = svf_process(state, 4.0f * v, 3000.0f, 1.0f, 5.0f, 8.0f);
    ASSERT_TRUE(std::isfinite(y));
    ASSERT_LT(std::fabs(y), 50.0f);
  }
}

TEST(SvfFilter, SwitchingFamiliesStartsFromZeroAndWithinAFamilyKeepsStates) {
  const std::vector<float> x = test_signal(600);
  const std::vector<float> head(x.begin(), x.begin() + 300);
  const std::vector<float> tail(x.begin() + 300, x.end());

  // Every change of family (both ways, and back again) starts like a fresh filter.
  SvfState state = prepared();
  for (float mode : {5.0f, 0.0f, 6.0f, 3.0f, 5.0f}) {
    EXPECT_EQ(run(state, tail, {1000.0f, 0.5f, mode, 1.0f}), run_fresh(tail, {1000.0f, 0.5f, mode, 1.0f})) << mode;
  }

  // Low-pass and high-pass outputs come from the same integrators: a switch keeps them.
  SvfState switched = prepared();
  SvfState steady = prepared();
  run(switched, head, {1000.0f, 0.5f, 0.0f, 1.0f});
  run(steady, head, {1000.0f, 0.5f, 2.0f, 1.0f});
  EXPECT_EQ(run(switched, tail, {1000.0f, 0.5f, 2.0f, 1.0f}), run(steady, tail, {1000.0f, 0.5f, 2.0f, 1.0f}));
}

TEST(SvfFilter, NonFiniteStateResetsAndYieldsSilence) {
  for (float mode : {0.0f, 5.0f, 6.0f}) {
    SvfState state = prepared();
    run(state, test_signal(100), {1000.0f, 0.5f, mode, 2.0f});
    if (mode == 0.0f) {
      state.s1 = NAN;
    } else {
      state.ms_z2 = INFINITY;
    }
    EXPECT_EQ(svf_process(state, 0.5f, 1000.0f, 0.5f, mode, 2.0f), 0.0f) << mode;
    EXPECT_EQ(state.cached_cutoff, -1.0);
    EXPECT_FALSE(state.ms_active);
    EXPECT_EQ(state.s1, 0.0);
    EXPECT_EQ(state.ms_z2, 0.0);
    EXPECT_EQ(state.rate, kRate);
    // It carries on as a freshly reset filter.
    const std::vector<float> x = test_signal(50);
    EXPECT_EQ(run(state, x, {1000.0f, 0.5f, mode, 2.0f}), run_fresh(x, {1000.0f, 0.5f, mode, 2.0f}));
  }
  // A non-finite input to the state-variable family poisons its states: reset, 0 out.
  SvfState state = prepared();
  EXPECT_EQ(svf_process(state, NAN, 1000.0f, 0.5f, 1.0f, 0.0f), 0.0f);
  EXPECT_EQ(state.s1, 0.0);
  EXPECT_EQ(state.s2, 0.0);
}

TEST(SvfFilter, Ms20TakesNonFiniteInputAsSilence) {
  std::vector<float> x = test_signal(200);
  std::vector<float> poisoned = x;
  std::vector<float> zeroed = x;
  for (int n : {20, 21, 90}) {
    poisoned[n] = n == 21 ? INFINITY : NAN;
    zeroed[n] = 0.0f;
  }
  for (float mode : {5.0f, 6.0f}) {
    EXPECT_EQ(run_fresh(poisoned, {1000.0f, 0.5f, mode, 2.0f}), run_fresh(zeroed, {1000.0f, 0.5f, mode, 2.0f}));
  }
}

TEST(SvfFilter, DecayedStatesAreExactlyZeroAndResetKeepsRate) {
  for (float mode : {0.0f, 5.0f, 6.0f}) {
    SvfState state = prepared();
    svf_process(state, 1.0f, 3000.0f, 0.5f, mode, 2.0f);
    for (int n = 0; n < 96000; ++n) svf_process(state, 0.0f, 3000.0f, 0.5f, mode, 2.0f);
    EXPECT_EQ(state.s1, 0.0);
    EXPECT_EQ(state.s2, 0.0);
    EXPECT_EQ(state.ms_z1, 0.0);
    EXPECT_EQ(state.ms_z2, 0.0);
    EXPECT_EQ(state.ms_fb, 0.0);
    EXPECT_EQ(state.dc_x1, 0.0);
    EXPECT_EQ(state.dc_y1, 0.0);
  }
  SvfState state = prepared(44100.0);
  EXPECT_NEAR(state.dc_coef, 1.0 - 2.0 * kPi * 8.0 / 44100.0, 1e-15);
  svf_process(state, 1.0f, 3000.0f, 0.5f, 5.0f, 2.0f);
  svf_reset(state);
  EXPECT_EQ(state.rate, 44100.0);
  EXPECT_NEAR(state.dc_coef, 1.0 - 2.0 * kPi * 8.0 / 44100.0, 1e-15);
  EXPECT_EQ(state.cached_cutoff, -1.0);
  EXPECT_EQ(state.dc_y1, 0.0);
  EXPECT_FALSE(state.ms_active);
}

// Blocks of 32 through svf_process_block and, for a second record fed another signal, through
// svf_process_block_pair, against svf_process sample by sample on copies: every mode, with and
// without drive (the MS20 pair's below, inside and above its drive range too), a family switch
// between blocks, and huge or NaN inputs that drive the states non-finite and reset them in
// the middle of a block, one record alone or both at once.
TEST(SvfFilter, BlocksMatchSampleBySample) {
  const Setting settings[] = {{2000, 0.3f, 0, 0}, {800, 0.9f, 1, 0},   {5000, 0.1f, 2, 0},   {1200, 0.5f, 3, 0},
                              {3000, 0.7f, 5, 2}, {700, 1.0f, 6, 9},   {1500, 0.4f, 0, 3.5f}, {400, 0.2f, 1, NAN},
                              {9000, 0.6f, 4, 0}, {20, -1.0f, 0.4f, 0}, {60000, 2.0f, 2.6f, 0}, {1000, 0.5f, 5, 0},
                              {2500, 0.8f, 6, -3}, {600, 0.9f, 5, 20}, {1800, 0.3f, 6, NAN}};
  constexpr int kSettings = static_cast<int>(std::size(settings));
  constexpr int kBlocks = 2 * kSettings;
  std::vector<float> a = test_signal(32 * kBlocks);
  std::vector<float> b = test_signal(32 * kBlocks + 7);
  b.erase(b.begin(), b.begin() + 7);
  b[32 * 5 + 9] = 1e30f;  // overflows the integrators of the second record
  b[32 * 9 + 3] = NAN;
  a[32 * 12 + 20] = NAN;  // and, later, the first and the second on the same frame
  b[32 * 12 + 20] = NAN;
  for (const bool pair : {false, true}) {
    SvfState block_left = prepared(), block_right = prepared();
    SvfState step_left = prepared(), step_right = prepared();
    for (int blk = 0; blk < kBlocks; ++blk) {
      const Setting& s = settings[blk % kSettings];
      float out_left[32], out_right[32];
      const float* in_left = a.data() + 32 * blk;
      const float* in_right = b.data() + 32 * blk;
      const int frames = blk == 7 ? 13 : 32;
      if (pair) {
        svf_process_block_pair(block_left, block_right, in_left, in_right, out_left, out_right, frames, s.cutoff,
                               s.resonance, s.mode, s.drive);
      } else {
        svf_process_block(block_left, in_left, out_left, frames, s.cutoff, s.resonance, s.mode, s.drive);
        svf_process_block(block_right, in_right, out_right, frames, s.cutoff, s.resonance, s.mode, s.drive);
      }
      for (int i = 0; i < frames; ++i) {
        const float l = svf_process(step_left, in_left[i], s.cutoff, s.resonance, s.mode, s.drive);
        const float r = svf_process(step_right, in_right[i], s.cutoff, s.resonance, s.mode, s.drive);
        ASSERT_EQ(std::memcmp(&l, &out_left[i], sizeof l), 0) << pair << " block " << blk << " frame " << i;
        ASSERT_EQ(std::memcmp(&r, &out_right[i], sizeof r), 0) << pair << " block " << blk << " frame " << i;
      }
      for (const auto* st : {&block_left, &block_right}) {
        const SvfState& ref = st == &block_left ? step_left : step_right;
        ASSERT_EQ(std::memcmp(st, &ref, offsetof(SvfState, ms_active)), 0) << pair << " block " << blk;
        ASSERT_EQ(st->ms_active, ref.ms_active);
        ASSERT_EQ(st->cached_cutoff, ref.cached_cutoff);
        ASSERT_EQ(st->cached_g, ref.cached_g);
      }
    }
  }
}

// A signal that stops, so that the states of both records of a pair decay through the
// flush's bound, block after block: the pair against svf_process sample by sample, in every
// mode of the family, the right record a little behind the left.
TEST(SvfFilter, PairsDecayingThroughTheFlushMatchSampleBySample) {
  const std::vector<float> signal = test_signal(64);
  for (const float mode : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f}) {
    SvfState block_left = prepared(), block_right = prepared();
    SvfState step_left = prepared(), step_right = prepared();
    bool flushed = false;
    for (int blk = 0; blk < 48; ++blk) {
      float in_left[32], in_right[32], out_left[32], out_right[32];
      for (int i = 0; i < 32; ++i) {
        const int n = 32 * blk + i;
        in_left[i] = n < 64 ? signal[n] : 0.0f;
        in_right[i] = n < 64 + 40 ? signal[(n + 24) % 64] : 0.0f;
      }
      svf_process_block_pair(block_left, block_right, in_left, in_right, out_left, out_right, 32, 2500.0f, 0.6f,
                             mode, 0.0f);
      for (int i = 0; i < 32; ++i) {
        const float l = svf_process(step_left, in_left[i], 2500.0f, 0.6f, mode, 0.0f);
        const float r = svf_process(step_right, in_right[i], 2500.0f, 0.6f, mode, 0.0f);
        ASSERT_EQ(std::memcmp(&l, &out_left[i], sizeof l), 0) << mode << " block " << blk << " frame " << i;
        ASSERT_EQ(std::memcmp(&r, &out_right[i], sizeof r), 0) << mode << " block " << blk << " frame " << i;
      }
      for (const auto* st : {&block_left, &block_right}) {
        const SvfState& ref = st == &block_left ? step_left : step_right;
        ASSERT_EQ(std::memcmp(st, &ref, offsetof(SvfState, ms_active)), 0) << mode << " block " << blk;
      }
      flushed = flushed || (step_left.s1 == 0.0 && step_left.s2 == 0.0);
    }
    EXPECT_TRUE(flushed) << "the left states never reached the flush in mode " << mode;
  }
}

// A repeated call of svf_params gives what a first call would, and leaves the record as that
// call would, after the record was reset, run in the other family, or prepared at another rate
// and run there at the cutoff the earlier call settled.
TEST(SvfFilter, RepeatedParamsFollowEveryChangeToTheRecord) {
  enum class Between { Nothing, OtherFamily, Reset, OtherRate };
  const float cutoff = 30000.0f, resonance = 0.4f, mode = 1.0f;  // 23520 Hz at 48 kHz
  SvfState state = prepared();
  for (const Between change : {Between::Nothing, Between::Nothing, Between::OtherFamily, Between::Nothing,
                               Between::Reset, Between::OtherRate, Between::Nothing}) {
    if (change == Between::OtherFamily) svf_process(state, 0.5f, cutoff, resonance, 5.0f, 0.0f);
    if (change == Between::Reset) svf_reset(state);
    if (change == Between::OtherRate) {
      svf_prepare(state, 96000.0);
      svf_process(state, 0.25f, 23520.0f, resonance, mode, 0.0f);
    }
    SvfState first = state;
    first.params = SvfParamsMemo{};  // as if no call had been made
    first.params.mode_arg = -mode;
    const SvfParams want = svf_params(first, cutoff, resonance, mode);
    const SvfParams got = svf_params(state, cutoff, resonance, mode);
    EXPECT_EQ(std::memcmp(&got.g, &want.g, sizeof got.g), 0) << static_cast<int>(change);
    EXPECT_EQ(std::memcmp(&got.k, &want.k, sizeof got.k), 0) << static_cast<int>(change);
    EXPECT_EQ(got.mode, want.mode);
    EXPECT_EQ(std::memcmp(&state, &first, offsetof(SvfState, ms_active)), 0) << static_cast<int>(change);
    EXPECT_EQ(state.ms_active, first.ms_active) << static_cast<int>(change);
    EXPECT_EQ(state.cached_cutoff, first.cached_cutoff) << static_cast<int>(change);
  }
}

}  // namespace
}  // namespace er
