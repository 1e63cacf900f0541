#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "maths/exp_core.h"
#include "maths/log_core.h"
#include "maths/reference.h"
#include "maths/sine_core.h"

namespace er {
namespace {

using test::Reference;
using test::uniform;

// The fast paths' stated error bounds against the true values: a bound that does not hold
// would let a wrong rounding through unseen wherever the verdict trusts it. The ratio of
// the largest error seen to the bound must stay below 1 (it shows how tight they are).
TEST(FastPathBounds, ExponentialStaysWithinItsBound) {
  Reference reference;
  std::mt19937_64 g(1);
  double worst = 0.0;
  for (int i = 0; i < 100000; ++i) {
    const double x = i % 3 ? uniform(g, -746, 710) : uniform(g, -0.01, 0.01);
    const maths::ScaledValue v = maths::exp_core(x, 0.0);
    // exp(x) / 2^k against hi + lo, in units of err.
    mpfr_set_d(reference.x(), x, MPFR_RNDN);
    mpfr_exp(reference.out(), reference.x(), MPFR_RNDN);
    mpfr_mul_2si(reference.out(), reference.out(), -v.k, MPFR_RNDN);
    worst = std::max(worst, reference.distance_to(v.hi, v.lo, v.err));
  }
  EXPECT_LT(worst, 1.0);
}

TEST(FastPathBounds, LogarithmStaysWithinItsBound) {
  Reference reference;
  std::mt19937_64 g(2);
  double worst = 0.0;
  for (int i = 0; i < 100000; ++i) {
    double x = i % 3 ? test::log_uniform(g, -1074, 1024) : 1.0 + uniform(g, -0.01, 0.01);
    if (x == 1.0) continue;
    const maths::LogValue v = maths::log_core(x);
    worst = std::max(worst, reference.distance(mpfr_log, x, v.hi, v.lo, v.err));
    const double r = uniform(g, -0x1p-9, 0x1p-9);
    const maths::LogValue s = maths::log1p_small(r);
    worst = std::max(worst, reference.distance(mpfr_log1p, r, s.hi, s.lo, s.err));
  }
  EXPECT_LT(worst, 1.0);
}

TEST(FastPathBounds, SineAndCosineStayWithinTheirBounds) {
  Reference reference;
  std::mt19937_64 g(3);
  double worst = 0.0;
  for (int i = 0; i < 100000; ++i) {
    // Near the zeros too: the doubles nearest multiples of pi/256 plus a little.
    const double x = i % 2 ? uniform(g, -5e5, 5e5) : std::round(uniform(g, -2e7, 2e7)) * (3.141592653589793 / 256) +
                                                        uniform(g, -1e-9, 1e-9);
    const maths::SineReduction q = maths::reduce_sine(x);
    const maths::SineValue s = maths::sine_core(q, 0);
    const maths::SineValue c = maths::sine_core(q, 128);
    worst = std::max(worst, reference.distance(mpfr_sin, x, s.hi, s.lo, s.err));
    worst = std::max(worst, reference.distance(mpfr_cos, x, c.hi, c.lo, c.err));
  }
  EXPECT_LT(worst, 1.0);
}

}  // namespace
}  // namespace er
