/*
 * Compares the float overloads of sin, cos, log and pow bit for bit with MPFR results rounded once
 * to float. The first test walks consecutive floats, the second draws random ones, both in narrow
 * bands and over the finite range, and the third passes true to the _with forms. The random tests
 * seed their generators with constants, so a failure repeats with the same arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "maths/maths.h"
#include "maths/reference.h"

namespace er {
namespace {

using test::Reference;

// Compares representations, not values, so 0.0f and -0.0f differ and two NaNs match only if their
// sign and payload do.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every float from 0.78125 for 2^18 steps, which holds the pan's centre angle pi/4, and
// every float of [1, 1 + 2^-6) for the logarithm.
TEST(FloatForms, EveryFloatOfASubrangeGivesTheReferenceBits) {
  Reference reference;
  float x = 0.78125f;
  // Floats in [0.5, 1) are 2^-24 apart, so 2^18 steps span 2^-6 and the walk ends just below
  // 0.796875, past pi/4 at about 0.785398.
  for (int i = 0; i < (1 << 18); ++i, x = std::nextafter(x, 2.0f)) {
    ASSERT_TRUE(same_bits(maths::sin(x), reference.of_float(mpfr_sin, x))) << std::hexfloat << x;
    ASSERT_TRUE(same_bits(maths::cos(x), reference.of_float(mpfr_cos, x))) << std::hexfloat << x;
  }
  for (float y = 1.0f; y < 1.015625f; y = std::nextafter(y, 2.0f)) {
    ASSERT_TRUE(same_bits(maths::log(y), reference.of_float(mpfr_log, y))) << std::hexfloat << y;
  }
}

TEST(FloatForms, RandomArgumentsGiveTheReferenceBits) {
  Reference reference;
  std::mt19937_64 g(5);
  // Draws bit patterns rather than values, so every finite exponent, the subnormal one included,
  // is about equally likely. Patterns of infinities and NaNs are drawn again.
  const auto any_float = [&] {
    float f;
    do {
      const auto bits = static_cast<std::uint32_t>(g());
      std::memcpy(&f, &bits, sizeof f);
    } while (!std::isfinite(f));
    return f;
  };
  for (int i = 0; i < 20000; ++i) {
    const auto angle = static_cast<float>(test::uniform(g, -10, 10));
    ASSERT_TRUE(same_bits(maths::sin(angle), reference.of_float(mpfr_sin, angle))) << std::hexfloat << angle;
    ASSERT_TRUE(same_bits(maths::cos(angle), reference.of_float(mpfr_cos, angle))) << std::hexfloat << angle;
    const float wide = any_float();
    ASSERT_TRUE(same_bits(maths::sin(wide), reference.of_float(mpfr_sin, wide))) << std::hexfloat << wide;
    // The sign is dropped because the logarithm of a negative number is NaN, which would test no
    // rounding.
    ASSERT_TRUE(same_bits(maths::log(std::fabs(wide)), reference.of_float(mpfr_log, std::fabs(wide))))
        << std::hexfloat << wide;
    // Value curves: a range ratio to a position in [0, 1]; then anything.
    const auto ratio = static_cast<float>(test::log_uniform(g, 0, 20));
    const auto t = static_cast<float>(test::uniform(g, 0, 1));
    ASSERT_TRUE(same_bits(maths::pow(ratio, t), reference.of_float(mpfr_pow, ratio, t))) << ratio << ", " << t;
    const float base = std::fabs(any_float());
    const auto exponent = static_cast<float>(test::uniform(g, -3, 3));
    ASSERT_TRUE(same_bits(maths::pow(base, exponent), reference.of_float(mpfr_pow, base, exponent)))
        << std::hexfloat << base << ", " << exponent;
  }
}

TEST(FloatForms, ForcedExactEvaluationGivesTheSameBits) {
  Reference reference;
  std::mt19937_64 g(11);
  for (int i = 0; i < 200; ++i) {
    // A positive x keeps log and fractional powers real.
    const auto x = static_cast<float>(test::uniform(g, 0.01, 10));
    const auto y = static_cast<float>(test::uniform(g, -4, 4));
    EXPECT_TRUE(same_bits(maths::detail::sin_with(x, true), reference.of_float(mpfr_sin, x)));
    EXPECT_TRUE(same_bits(maths::detail::cos_with(x, true), reference.of_float(mpfr_cos, x)));
    EXPECT_TRUE(same_bits(maths::detail::log_with(x, true), reference.of_float(mpfr_log, x)));
    EXPECT_TRUE(same_bits(maths::detail::pow_with(x, y, true), reference.of_float(mpfr_pow, x, y)));
  }
}

}  // namespace
}  // namespace er
