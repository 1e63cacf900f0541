#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "maths/exp_core.h"
#include "maths/hypot_core.h"
#include "maths/log_core.h"
#include "maths/quick_values.h"
#include "maths/sine_core.h"
#include "maths/reference.h"

namespace er {
namespace {

using test::Reference;
using test::uniform;

// The quick paths' stated error bounds against a 200-bit evaluation: the verdict trusts
// them on nearly every call, so a bound that does not hold would let a wrong rounding
// through. The largest error seen, in units of the bound, must stay below 1.
TEST(QuickPathBounds, ExponentialStaysWithinItsBound) {
  Reference reference;
  std::mt19937_64 g(11);
  double worst = 0.0;
  for (int i = 0; i < 200000; ++i) {
    const double x = i % 3 ? uniform(g, -746, 710) : uniform(g, -0.01, 0.01);
    // With a low part too, as the power passes its y log x.
    const double x_lo = i % 2 ? 0.0 : x * uniform(g, -0x1p-52, 0x1p-52);
    const maths::ScaledValue v = maths::exp_quick(x, x_lo);
    mpfr_set_d(reference.x(), x, MPFR_RNDN);
    mpfr_add_d(reference.x(), reference.x(), x_lo, MPFR_RNDN);
    mpfr_exp(reference.out(), reference.x(), MPFR_RNDN);
    mpfr_mul_2si(reference.out(), reference.out(), -v.k, MPFR_RNDN);
    worst = std::max(worst, reference.distance_to(v.hi, v.lo, v.err));
  }
  EXPECT_LT(worst, 1.0);
  RecordProperty("worst", std::to_string(worst).c_str());
}

// Over every octave, near 1 on both sides (where the series alone answers and the bound is
// relative to a small result), in base two too, and with a low part as log1p passes 1 + x.
TEST(QuickPathBounds, LogarithmStaysWithinItsBound) {
  Reference reference;
  std::mt19937_64 g(12);
  double worst = 0.0;
  for (int i = 0; i < 200000; ++i) {
    const double x = i % 3 ? test::log_uniform(g, -1022, 1024) : 1.0 + uniform(g, -0.01, 0.01);
    if (x == 1.0 || !std::isfinite(x)) continue;
    const maths::LogValue v = maths::log_quick<false>(x, 0.0);
    worst = std::max(worst, reference.distance(mpfr_log, x, v.hi, v.lo, v.err));
    const maths::LogValue v2 = maths::log2_quick(x);
    worst = std::max(worst, reference.distance(mpfr_log2, x, v2.hi, v2.lo, v2.err));

    const double y = test::log_uniform(g, -8, 60);
    const double y_lo = y * uniform(g, -0x1p-53, 0x1p-53);
    const maths::LogValue w = maths::log_quick<true>(y, y_lo);
    mpfr_set_d(reference.x(), y, MPFR_RNDN);
    mpfr_add_d(reference.x(), reference.x(), y_lo, MPFR_RNDN);
    mpfr_log(reference.out(), reference.x(), MPFR_RNDN);
    worst = std::max(worst, reference.distance_to(w.hi, w.lo, w.err));

    const double r = i % 2 ? uniform(g, -0x1p-9, 0x1p-9) : std::ldexp(uniform(g, -1, 1), -9 - static_cast<int>(g() % 40));
    const maths::QuickSeries s = maths::log1p_quick_series(r, 0.0);
    worst = std::max(worst, reference.distance(mpfr_log1p, r, s.lead, s.rest, maths::kQuickSeriesBound * std::fabs(r) + s.err));
  }
  EXPECT_LT(worst, 1.0);
  RecordProperty("worst", std::to_string(worst).c_str());
}

// Across the reduction's range and next to the zeros, where the bound is relative to a
// small result: the doubles nearest multiples of pi/256, plus a little.
TEST(QuickPathBounds, SineAndCosineStayWithinTheirBounds) {
  Reference reference;
  std::mt19937_64 g(13);
  double worst = 0.0;
  for (int i = 0; i < 200000; ++i) {
    const double x = i % 3 == 0   ? uniform(g, -40, 40)
                     : i % 3 == 1 ? uniform(g, -5e5, 5e5)
                                  : std::round(uniform(g, -2e7, 2e7)) * (3.141592653589793 / 256) +
                                        uniform(g, -1e-9, 1e-9);
    if (!(std::fabs(x) < 0x1p19)) continue;
    const maths::SineReduction q = maths::reduce_sine_quick(x);
    const maths::SineValue s = maths::sine_quick(q, 0);
    const maths::SineValue c = maths::sine_quick(q, 128);
    worst = std::max(worst, reference.distance(mpfr_sin, x, s.hi, s.lo, s.err));
    worst = std::max(worst, reference.distance(mpfr_cos, x, c.hi, c.lo, c.err));
  }
  EXPECT_LT(worst, 1.0);
  RecordProperty("worst", std::to_string(worst).c_str());
}

// Magnitudes alike and far apart, over the quick range (the larger first).
TEST(QuickPathBounds, HypotStaysWithinItsBound) {
  Reference reference;
  std::mt19937_64 g(14);
  double worst = 0.0;
  for (int i = 0; i < 200000; ++i) {
    const double a = test::log_uniform(g, -499, 499);
    const double b = a * (i % 2 ? uniform(g, 0, 1) : test::log_uniform(g, -60, 0));
    if (!(b >= 0x1p-500)) continue;
    const maths::DoubleDouble v = maths::quick_root_of_squares(a, b);
    mpfr_set_d(reference.x(), a, MPFR_RNDN);
    mpfr_set_d(reference.out(), b, MPFR_RNDN);
    mpfr_hypot(reference.out(), reference.x(), reference.out(), MPFR_RNDN);
    worst = std::max(worst, reference.distance_to(v.hi, v.lo, maths::kQuickHypotBound * v.hi));
  }
  EXPECT_LT(worst, 1.0);
  RecordProperty("worst", std::to_string(worst).c_str());
}

// The functions composed from other quick paths, whose bounds carry those over: the
// tangent near its poles and zeros too, tanh over the series and the exponential's
// ranges, powers with the logarithm's error grown by |y|.
TEST(QuickPathBounds, ComposedFunctionsStayWithinTheirBounds) {
  Reference reference;
  std::mt19937_64 g(15);
  double worst = 0.0;
  const auto check = [&](const maths::quick::Value& v) {
    mpfr_mul_2si(reference.out(), reference.out(), -v.k, MPFR_RNDN);
    worst = std::max(worst, reference.distance_to(v.hi, v.lo, v.err));
  };
  for (int i = 0; i < 100000; ++i) {
    const double x = i % 2 ? uniform(g, -1e4, 1e4) : std::round(uniform(g, -1e4, 1e4)) * (3.141592653589793 / 2) +
                                                        uniform(g, -1e-6, 1e-6);
    mpfr_set_d(reference.x(), x, MPFR_RNDN);
    mpfr_tan(reference.out(), reference.x(), MPFR_RNDN);
    check(maths::quick::tan(x));

    const double a = i % 2 ? uniform(g, 0x1p-27, 22) : test::log_uniform(g, -27, 0);
    mpfr_set_d(reference.x(), a, MPFR_RNDN);
    mpfr_tanh(reference.out(), reference.x(), MPFR_RNDN);
    check(maths::quick::tanh(a));

    const double base = i % 3 == 0 ? 2.0 : test::log_uniform(g, -30, 30);
    const double y = i % 2 ? uniform(g, -20, 20) : uniform(g, -700, 700) / std::fabs(std::log(base));
    const maths::quick::Value p = maths::quick::pow(base, y);
    if (!(p.err < 1.0)) continue;
    mpfr_set_d(reference.x(), base, MPFR_RNDN);
    mpfr_set_d(reference.out(), y, MPFR_RNDN);
    mpfr_pow(reference.out(), reference.x(), reference.out(), MPFR_RNDN);
    check(p);
  }
  EXPECT_LT(worst, 1.0);
  RecordProperty("worst", std::to_string(worst).c_str());
}

}  // namespace
}  // namespace er
