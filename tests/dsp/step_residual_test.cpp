/*
 * Checks the correction that smooths a jump in a sampled signal, kept as a sum of decaying complex
 * exponentials, one per pole. Tables built for a sample rate hold the poles, their step
 * coefficients and the decay over one sample. add_step puts a jump of a given height, tau samples
 * old, into a bank; residual reads the correction for the current sample, and advance moves the
 * bank on by one. The tests cover the tables, then the lane kernels against the pole-by-pole form,
 * then the bank over time.
 */
#include "dsp/step_residual.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <iterator>
#include <random>

#include "lanes/every_set.h"
#include "lanes/isa.h"

namespace er {
namespace {

StepResidualTables tables_at(double rate) {
  StepResidualTables tables;
  build_step_residual_tables(tables, rate);
  return tables;
}

std::complex<double> pole(const StepResidualTables& t, int k) { return {t.pole_re[k], t.pole_im[k]}; }
std::complex<double> step(const StepResidualTables& t, int k) { return {t.step_re[k], t.step_im[k]}; }

// The moments below only hold if every digit of the prototype is right, so they also
// guard the constant table against transcription slips.
TEST(StepResidualTables, StepCoefficientsCancelTheJumpAndHaveZeroAreaAndFirstMoment) {
  const StepResidualTables t = tables_at(48000.0);
  double sum0 = 0.0, sum1 = 0.0, sum2 = 0.0;
  double scale1 = 0.0, scale2 = 0.0;
  for (int k = 0; k < kStepResidualPoles; ++k) {
    const std::complex<double> c = step(t, k);
    const std::complex<double> p = pole(t, k);
    // The correction at time t is the sum of the real parts of c * exp(p * t). Its value at 0 is
    // therefore the sum of c, its area is minus the sum of c / p, and its first moment is the sum
    // of c / p^2.
    sum0 += c.real();
    sum1 += (c / p).real();
    sum2 += (c / (p * p)).real();
    // The sums cancel between large terms, so their rounding error grows with the largest term,
    // and the limits are scaled by it.
    scale1 = std::fmax(scale1, std::fabs((c / p).real()));
    scale2 = std::fmax(scale2, std::fabs((c / (p * p)).real()));
  }
  EXPECT_NEAR(sum0, -1.0, 1e-12);
  EXPECT_LT(std::fabs(sum1), 1e-11 * scale1);
  EXPECT_LT(std::fabs(sum2), 1e-11 * scale2);
}

TEST(StepResidualTables, PolesScaleWithRateAndStepCoefficientsDoNot) {
  const StepResidualTables a = tables_at(44100.0);
  const StepResidualTables b = tables_at(96000.0);
  // Poles are stored in radians per sample, so multiplying by rate / two_pi gives Hz again. Entry
  // 1 is about -0.8973 at 44100 and -0.4122 at 96000.
  const double two_pi = 6.283185307179586;
  // Entry 1 is the fast real pole, -6297.997... Hz; entry 7 the highest complex one.
  EXPECT_NEAR(a.pole_re[1] * 44100.0 / two_pi, -6297.997056605768, 1e-9);
  EXPECT_NEAR(b.pole_im[7] * 96000.0 / two_pi, 20192.23851486371, 1e-9);
  for (int k = 0; k < kStepResidualPoles; ++k) {
    // The tolerance follows the size of the whole coefficient, because one part alone may be close
    // to zero.
    EXPECT_NEAR(a.step_re[k], b.step_re[k], 1e-12 * std::abs(step(a, k))) << k;
    EXPECT_NEAR(a.step_im[k], b.step_im[k], 1e-12 * std::abs(step(a, k))) << k;
  }
}

TEST(StepResidualTables, SameRateIsNotRebuiltAndInvalidRatesMean44100) {
  StepResidualTables t = tables_at(48000.0);
  EXPECT_EQ(t.rate, 48000.0);
  t.decay_re[3] = 123.0;  // a marker a rebuild would overwrite
  build_step_residual_tables(t, 48000.0);
  // The marker survives, so a call with the same rate returns without touching the tables.
  EXPECT_EQ(t.decay_re[3], 123.0);
  build_step_residual_tables(t, 44100.0);
  EXPECT_NE(t.decay_re[3], 123.0);

  const StepResidualTables reference = tables_at(44100.0);
  // A rate of 1 is positive but still refused. The stored rate is the 44100 actually used, not the
  // one asked for.
  for (double rate : {0.0, 1.0, -5.0, std::nan("")}) {
    const StepResidualTables u = tables_at(rate);
    EXPECT_EQ(u.rate, 44100.0) << rate;
    for (int k = 0; k < kStepResidualPoles; ++k) {
      EXPECT_EQ(u.pole_re[k], reference.pole_re[k]);
      EXPECT_EQ(u.decay_im[k], reference.decay_im[k]);
      EXPECT_EQ(u.step_re[k], reference.step_re[k]);
    }
  }
}

// Comparing bytes lets equal NaNs pass and tells the two zeros apart; == would do neither.
bool same_bits(std::complex<double> a, std::complex<double> b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every set whose lane kernels have step contributions of their own.
using LaneContributions = test::EverySetWith<&LaneTable::step_contributions>;

TEST_P(LaneContributions, AreThePoleByPoleFormBitForBit) {
  std::mt19937_64 rng(23);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double inf = std::numeric_limits<double>::infinity();
  const double odd[] = {0.0, -0.0, 1.0, 1e-300, 5e-324, 0.5, -1.0, 1e5, 1e300, -1e300, inf, -inf, std::nan("")};
  for (const double rate : {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
    const StepResidualTables t = tables_at(rate);
    for (int n = 0; n < 20000; ++n) {
      // The first 13 rounds take the odd values and the rest draw from [0, 1), the usual range of
      // tau.
      const double tau = n < static_cast<int>(std::size(odd)) ? odd[n] : unit(rng);
      double lanes_re[kStepResidualPoles], lanes_im[kStepResidualPoles];
      double poles_re[kStepResidualPoles], poles_im[kStepResidualPoles];
      StepContribution c;
      lane_table().step_contributions(t, &tau, 1, &c);
      std::copy(c.re, c.re + kStepResidualPoles, lanes_re);
      std::copy(c.im, c.im + kStepResidualPoles, lanes_im);
      for (int k = 0; k < kStepResidualPoles; ++k) step_contribution_pole(t, tau, k, poles_re, poles_im);
      for (int k = 0; k < kStepResidualPoles; ++k) {
        ASSERT_TRUE(same_bits({lanes_re[k], lanes_im[k]}, {poles_re[k], poles_im[k]}))
            << "rate " << rate << " pole " << k << " tau " << tau;
      }
    }
  }
  // Times in batches, across the batch size the lanes work in.
  for (const double rate : {22050.0, 48000.0}) {
    const StepResidualTables t = tables_at(rate);
    // 37 leaves a remainder for batches of 2, 4, 8 or 16, so the tail is tested along with the
    // full batches.
    double tau[37];
    StepContribution batch[37];
    for (int round = 0; round < 200; ++round) {
      // In the first round the odd values fill the first 13 places and share the batch with
      // ordinary times. A special case in one lane must not disturb its neighbours.
      for (int j = 0; j < 37; ++j) tau[j] = round == 0 && j < static_cast<int>(std::size(odd)) ? odd[j] : unit(rng);
      lane_table().step_contributions(t, tau, 37, batch);
      for (int j = 0; j < 37; ++j) {
        double poles_re[kStepResidualPoles], poles_im[kStepResidualPoles];
        for (int k = 0; k < kStepResidualPoles; ++k) step_contribution_pole(t, tau[j], k, poles_re, poles_im);
        for (int k = 0; k < kStepResidualPoles; ++k) {
          ASSERT_TRUE(same_bits({batch[j].re[k], batch[j].im[k]}, {poles_re[k], poles_im[k]}))
              << "rate " << rate << " pole " << k << " tau " << tau[j];
        }
      }
    }
  }
  // Poles whose exponents the library's special cases decide, lane by lane.
  StepResidualTables t = tables_at(48000.0);
  // With tau 1 the exponent is the pole itself. exp(709.5) is just below overflow, exp(-800)
  // underflows to zero, and infinities and NaN follow the library's rules for complex
  // exponentials.
  const double re[] = {-inf, std::nan(""), 709.5, -800.0, 0.0, 1e-310, -3.0, 700.5};
  const double im[] = {0.5, 1.0, inf, -0.0, std::nan(""), 1e-310, 1e6, -2.0};
  for (int shift = 0; shift < kStepResidualPoles; ++shift) {
    for (int k = 0; k < kStepResidualPoles; ++k) {
      // The two lists rotate at different speeds, so each value visits every lane and meets
      // different partners. With shift 1, pole 0 pairs NaN with -0.0.
      t.pole_re[k] = re[(k + shift) % kStepResidualPoles];
      t.pole_im[k] = im[(k + 3 * shift) % kStepResidualPoles];
    }
    StepContribution lanes;
    const double tau = 1.0;
    lane_table().step_contributions(t, &tau, 1, &lanes);
    double poles_re[kStepResidualPoles], poles_im[kStepResidualPoles];
    for (int k = 0; k < kStepResidualPoles; ++k) step_contribution_pole(t, 1.0, k, poles_re, poles_im);
    for (int k = 0; k < kStepResidualPoles; ++k) {
      EXPECT_TRUE(same_bits({lanes.re[k], lanes.im[k]}, {poles_re[k], poles_im[k]}))
          << "pole " << t.pole_re[k] << " " << t.pole_im[k];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryInstructionSet, LaneContributions, test::kEveryLaneIsa, test::lane_isa_test_name);

TEST(StepResidualBank, JumpAtTheSampleInstantIsCancelledThenDecaysToExactZero) {
  const StepResidualTables t = tables_at(48000.0);
  StepResidualBank bank;
  // The coefficients sum to -1, so a jump of -2 at the sample instant gives a correction of +2.
  add_step(bank, t, -2.0, 0.0);
  EXPECT_NEAR(residual(bank), 2.0, 1e-12);

  double early_peak = 0.0, late_peak = 0.0;
  for (int n = 1; n <= 96000; ++n) {
    advance(bank, t);
    const double r = std::fabs(residual(bank));
    // The correction oscillates and may be near zero at any one sample, so peaks over 20 samples
    // are compared.
    if (n >= 20 && n < 40) early_peak = std::fmax(early_peak, r);
    if (n >= 2000 && n < 2020) late_peak = std::fmax(late_peak, r);
  }
  EXPECT_LT(early_peak, 0.2);
  EXPECT_LT(late_peak, 1e-3);
  EXPECT_LT(late_peak, early_peak);
  // Two seconds on the flush has taken every accumulator to exactly zero.
  for (int k = 0; k < kStepResidualPoles; ++k) {
    EXPECT_EQ(bank.re[k], 0.0);
    EXPECT_EQ(bank.im[k], 0.0);
  }
}

// With zero area the corrections add no DC: summed over the whole decay they come to
// -height * (0.5 - tau), the half-sample offset of a step sampled tau after it happened,
// which averages to zero over tau (and is zero for a jump midway between samples).
TEST(StepResidualBank, LongRunSumOfCorrectionsHasNoOffsetBeyondTheSamplingPhase) {
  const StepResidualTables t = tables_at(48000.0);
  for (double tau : {0.0, 0.25, 0.5, 0.75, 1.0}) {
    StepResidualBank bank;
    add_step(bank, t, -2.0, tau);
    // The sum has to include the sample of the step itself, before any advance; at tau 0 that term
    // alone is 2.
    double sum = residual(bank);
    for (int n = 1; n < 4 * 48000; ++n) {
      advance(bank, t);
      sum += residual(bank);
    }
    // For example, tau 0.25 gives 2 * 0.25 = 0.5, tau 0.5 gives 0 and tau 1 gives -1.
    EXPECT_NEAR(sum, 2.0 * (0.5 - tau), 2e-3) << "tau " << tau;
  }
}

TEST(StepResidualBank, CorrectionNSamplesLaterFollowsTheClosedForm) {
  const StepResidualTables t = tables_at(44100.0);
  const double height = 1.5;
  const double tau = 0.3;
  StepResidualBank bank;
  add_step(bank, t, height, tau);
  for (int n = 0; n <= 64; ++n) {
    // The bank is read at n = 0 before it moves. Each advance then multiplies by exp(pole), so
    // after two the exponent is pole * 2.3, the same as in the closed form.
    if (n > 0) advance(bank, t);
    double expected = 0.0;
    for (int k = 0; k < kStepResidualPoles; ++k) {
      expected += (step(t, k) * std::exp(pole(t, k) * (tau + n))).real();
    }
    expected *= height;
    EXPECT_NEAR(residual(bank), expected, 1e-11) << "n " << n;
  }
}

TEST(StepResidualBank, PairAddsTheSameAsTwoSingleSteps) {
  const StepResidualTables t = tables_at(48000.0);
  StepResidualBank left_a, right_a, left_b, right_b;
  for (int n = 0; n < 5; ++n) {
    advance(left_a, t);
    advance(right_a, t);
    advance(left_b, t);
    advance(right_b, t);
    // Each round adds to banks that already hold decaying earlier steps, so adding is tested and
    // not just storing. Equality is exact, so the pair form must round the same way as two single
    // calls.
    const double tau = 0.2 * n;
    add_step_pair(left_a, right_a, t, -0.7, 0.4, tau);
    add_step(left_b, t, -0.7, tau);
    add_step(right_b, t, 0.4, tau);
  }
  for (int k = 0; k < kStepResidualPoles; ++k) {
    EXPECT_EQ(left_a.re[k], left_b.re[k]);
    EXPECT_EQ(left_a.im[k], left_b.im[k]);
    EXPECT_EQ(right_a.re[k], right_b.re[k]);
    EXPECT_EQ(right_a.im[k], right_b.im[k]);
  }
}

// A decay factor of exactly 1 leaves the parts unchanged, so only the flush rule acts.
TEST(StepResidualBank, AdvanceFlushesOnlyWhenBothPartsAreTiny) {
  StepResidualTables identity;
  for (int k = 0; k < kStepResidualPoles; ++k) identity.decay_re[k] = 1.0;

  struct Case {
    double re, im;
    bool flushed;
  };
  // Both magnitudes must be strictly below 1e-20: a part of exactly 1e-20 keeps the pair, and the
  // sign doesn't matter. The parts belong to one rotating value, so a tiny one may only be
  // crossing zero while the other still holds the signal.
  const Case cases[] = {
      {1e-21, 0.5, false}, {0.5, 1e-21, false}, {1e-21, 1e-21, true},
      {-1e-21, -9e-21, true}, {1e-20, 1e-21, false}, {0.0, 0.0, true},
  };
  for (const Case& c : cases) {
    StepResidualBank bank;
    bank.re[2] = c.re;
    bank.im[2] = c.im;
    advance(bank, identity);
    EXPECT_EQ(bank.re[2], c.flushed ? 0.0 : c.re) << c.re << ", " << c.im;
    EXPECT_EQ(bank.im[2], c.flushed ? 0.0 : c.im) << c.re << ", " << c.im;
  }
}

TEST(StepResidualBank, FinitenessCheckSeesEveryPartAndClearZeroes) {
  StepResidualBank bank;
  EXPECT_TRUE(bank_is_finite(bank));
  // The last imaginary and the first real part mark the two ends of the bank. The residual is made
  // of real parts, so a bad imaginary part would not show there until an advance mixed it in.
  bank.im[7] = INFINITY;
  EXPECT_FALSE(bank_is_finite(bank));
  // Restoring the zero makes the next check depend on the NaN alone.
  bank.im[7] = 0.0;
  bank.re[0] = NAN;
  EXPECT_FALSE(bank_is_finite(bank));
  // Clearing has to store zeros; scaling by zero would leave the NaN in place.
  clear(bank);
  EXPECT_TRUE(bank_is_finite(bank));
  EXPECT_EQ(residual(bank), 0.0);
}

}  // namespace
}  // namespace er
