#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "maths/exp_core.h"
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

}  // namespace
}  // namespace er
