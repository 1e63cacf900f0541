#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "maths/exact.h"
#include "maths/maths.h"
#include "maths/reference.h"

namespace er {
namespace {

using test::log_uniform;
using test::Reference;
using test::uniform;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One function on one range of arguments: the library's value must equal the reference
// bit for bit.
struct UnaryCase {
  const char* name;
  double (*f)(double);
  double (*forced)(double, bool);
  test::MpfrUnary reference;
  std::function<double(std::mt19937_64&)> argument;
};

double signed_log_uniform(std::mt19937_64& g, double lo, double hi) {
  return (g() & 1 ? -1.0 : 1.0) * log_uniform(g, lo, hi);
}

// The ranges the engine uses (phases times 2 pi with modulation on top, pan angles, filter
// cutoffs over the rate, decays, drive curves, pitch exponents) and well beyond.
std::vector<UnaryCase> unary_cases() {
  using namespace maths;
  const auto s = [](double (*f)(double)) { return f; };
  return {
      {"sin, phases and FM", s(maths::sin), detail::sin_with, mpfr_sin, [](auto& g) { return uniform(g, -40, 40); }},
      {"sin, wide", s(maths::sin), detail::sin_with, mpfr_sin, [](auto& g) { return uniform(g, -5e5, 5e5); }},
      {"sin, small", s(maths::sin), detail::sin_with, mpfr_sin, [](auto& g) { return signed_log_uniform(g, -30, -1); }},
      {"sin, beyond the reduction", s(maths::sin), detail::sin_with, mpfr_sin,
       [](auto& g) { return signed_log_uniform(g, 19, 40); }},
      {"cos, phases", s(maths::cos), detail::cos_with, mpfr_cos, [](auto& g) { return uniform(g, -40, 40); }},
      {"cos, wide", s(maths::cos), detail::cos_with, mpfr_cos, [](auto& g) { return uniform(g, -5e5, 5e5); }},
      {"cos, small", s(maths::cos), detail::cos_with, mpfr_cos, [](auto& g) { return signed_log_uniform(g, -30, -1); }},
      {"tan, cutoffs", s(maths::tan), detail::tan_with, mpfr_tan, [](auto& g) { return uniform(g, 0, 1.5707963); }},
      {"tan, wide", s(maths::tan), detail::tan_with, mpfr_tan, [](auto& g) { return uniform(g, -1e4, 1e4); }},
      {"tan, small", s(maths::tan), detail::tan_with, mpfr_tan, [](auto& g) { return signed_log_uniform(g, -30, -1); }},
      {"tanh, drive", s(maths::tanh), detail::tanh_with, mpfr_tanh, [](auto& g) { return uniform(g, -8, 8); }},
      {"tanh, small", s(maths::tanh), detail::tanh_with, mpfr_tanh,
       [](auto& g) { return signed_log_uniform(g, -30, -2); }},
      {"tanh, large", s(maths::tanh), detail::tanh_with, mpfr_tanh, [](auto& g) { return uniform(g, -25, 25); }},
      {"exp, decays", s(maths::exp), detail::exp_with, mpfr_exp, [](auto& g) { return uniform(g, -20, 1); }},
      {"exp, whole range", s(maths::exp), detail::exp_with, mpfr_exp, [](auto& g) { return uniform(g, -746, 710); }},
      {"exp, subnormal results", s(maths::exp), detail::exp_with, mpfr_exp,
       [](auto& g) { return uniform(g, -745.2, -708); }},
      {"exp, overflow edge", s(maths::exp), detail::exp_with, mpfr_exp, [](auto& g) { return uniform(g, 709, 709.8); }},
      {"exp, small", s(maths::exp), detail::exp_with, mpfr_exp, [](auto& g) { return signed_log_uniform(g, -60, -3); }},
      {"log, whole range", s(maths::log), detail::log_with, mpfr_log,
       [](auto& g) { return log_uniform(g, -1074, 1024); }},
      {"log, near 1", s(maths::log), detail::log_with, mpfr_log,
       [](auto& g) { return 1.0 + signed_log_uniform(g, -52, -1); }},
      {"log2, whole range", s(maths::log2), detail::log2_with, mpfr_log2,
       [](auto& g) { return log_uniform(g, -1074, 1024); }},
      {"log2, ratios", s(maths::log2), detail::log2_with, mpfr_log2, [](auto& g) { return uniform(g, 0.01, 100); }},
      {"log2, near 1", s(maths::log2), detail::log2_with, mpfr_log2,
       [](auto& g) { return 1.0 + signed_log_uniform(g, -52, -1); }},
      {"log1p, small", s(maths::log1p), detail::log1p_with, mpfr_log1p,
       [](auto& g) { return signed_log_uniform(g, -60, -1); }},
      {"log1p, from -1 up", s(maths::log1p), detail::log1p_with, mpfr_log1p,
       [](auto& g) { return -1.0 + log_uniform(g, -53, 0); }},
      {"log1p, large", s(maths::log1p), detail::log1p_with, mpfr_log1p,
       [](auto& g) { return log_uniform(g, 0, 1000); }},
  };
}

TEST(CorrectRounding, RandomArgumentsGiveTheReferenceBits) {
  Reference reference;
  std::mt19937_64 g(20240611);
  for (const UnaryCase& c : unary_cases()) {
    for (int i = 0; i < 4000; ++i) {
      const double x = c.argument(g);
      const double want = reference.of(c.reference, x);
      const double got = c.f(x);
      ASSERT_TRUE(same_bits(got, want)) << c.name << ": x = " << std::hexfloat << x << " gave " << got << ", want "
                                        << want;
    }
  }
}

TEST(CorrectRounding, ForcedExactEvaluationGivesTheSameBits) {
  Reference reference;
  std::mt19937_64 g(7);
  for (const UnaryCase& c : unary_cases()) {
    for (int i = 0; i < 100; ++i) {
      const double x = c.argument(g);
      const long long before = maths::exact::evaluations();
      const double got = c.forced(x, true);
      const bool ran_exact = maths::exact::evaluations() > before;
      ASSERT_TRUE(same_bits(got, reference.of(c.reference, x))) << c.name << ": x = " << std::hexfloat << x;
      // Arguments the function answers before its fast path (tiny ones) never get there.
      if (std::fabs(x) > 1e-6 && std::fabs(x) < 20) {
        ASSERT_TRUE(ran_exact) << c.name << ": x = " << x;
      }
    }
  }
}

struct BinaryCase {
  const char* name;
  double (*f)(double, double);
  double (*forced)(double, double, bool);
  test::MpfrBinary reference;
  std::function<std::pair<double, double>(std::mt19937_64&)> arguments;
};

std::vector<BinaryCase> binary_cases() {
  using namespace maths;
  const auto d = [](double (*f)(double, double)) { return f; };
  return {
      {"pow, two to a pitch", d(maths::pow), detail::pow_with, mpfr_pow,
       [](auto& g) { return std::pair{2.0, uniform(g, -20, 20)}; }},
      {"pow, two, whole range", d(maths::pow), detail::pow_with, mpfr_pow,
       [](auto& g) { return std::pair{2.0, uniform(g, -1080, 1030)}; }},
      {"pow, harmonics to a slope", d(maths::pow), detail::pow_with, mpfr_pow,
       [](auto& g) { return std::pair{std::floor(uniform(g, 1, 128)), uniform(g, -3, 0)}; }},
      {"pow, moderate", d(maths::pow), detail::pow_with, mpfr_pow,
       [](auto& g) { return std::pair{log_uniform(g, -20, 20), uniform(g, -30, 30)}; }},
      {"pow, wide", d(maths::pow), detail::pow_with, mpfr_pow,
       [](auto& g) { return std::pair{log_uniform(g, -1074, 1024), uniform(g, -1.2, 1.2)}; }},
      {"pow, near 1 to large powers", d(maths::pow), detail::pow_with, mpfr_pow,
       [](auto& g) { return std::pair{1.0 + signed_log_uniform(g, -40, -5), signed_log_uniform(g, 5, 45)}; }},
      {"pow, negative bases, integer powers", d(maths::pow), detail::pow_with, mpfr_pow,
       [](auto& g) { return std::pair{-uniform(g, 0.1, 30), std::floor(uniform(g, -60, 60))}; }},
      {"hypot, phasors", d(maths::hypot), detail::hypot_with, mpfr_hypot,
       [](auto& g) { return std::pair{uniform(g, -2, 2), uniform(g, -2, 2)}; }},
      {"hypot, wide", d(maths::hypot), detail::hypot_with, mpfr_hypot,
       [](auto& g) { return std::pair{signed_log_uniform(g, -1074, 1024), signed_log_uniform(g, -1074, 1024)}; }},
      {"hypot, close magnitudes", d(maths::hypot), detail::hypot_with, mpfr_hypot,
       [](auto& g) {
         const double a = log_uniform(g, -1074, 1024);
         return std::pair{a, a * uniform(g, 1e-8, 1)};
       }},
  };
}

TEST(CorrectRounding, RandomArgumentPairsGiveTheReferenceBits) {
  Reference reference;
  std::mt19937_64 g(99);
  for (const BinaryCase& c : binary_cases()) {
    for (int i = 0; i < 4000; ++i) {
      const auto [x, y] = c.arguments(g);
      const double want = reference.of(c.reference, x, y);
      ASSERT_TRUE(same_bits(c.f(x, y), want))
          << c.name << ": " << std::hexfloat << x << ", " << y << " gave " << c.f(x, y) << ", want " << want;
      if (i < 50) {
        ASSERT_TRUE(same_bits(c.forced(x, y, true), want)) << c.name << " (exact): " << x << ", " << y;
      }
    }
  }
}

// Arguments whose rounding a short approximation gets wrong: values just off a point
// midway between two doubles, and results exactly at one (ties go to the even neighbour).
TEST(CorrectRounding, HardCasesGiveTheReferenceBits) {
  Reference reference;
  struct Unary {
    const char* name;
    double (*f)(double);
    test::MpfrUnary reference;
    double x;
  };
  const Unary unary[] = {
      // e^(2^-53) = 1 + 2^-53 + 2^-107 + ...: just above the midpoint 1 + 2^-53.
      {"exp", maths::exp, mpfr_exp, 0x1p-53},
      // e^(-2^-54) = 1 - 2^-54 + 2^-109 - ...: just above the midpoint 1 - 2^-54.
      {"exp", maths::exp, mpfr_exp, -0x1p-54},
      {"exp", maths::exp, mpfr_exp, -0x1.74910d52d3051p+9},  // the smallest subnormal's neighbourhood
      {"exp", maths::exp, mpfr_exp, 0x1.62e42fefa39efp+9},   // just below overflow
      // log1p(2^-53 (1 + 2^-52)) = x - x^2/2: a hair below x.
      {"log1p", maths::log1p, mpfr_log1p, 0x1.0000000000001p-53},
      {"log", maths::log, mpfr_log, 0x1.0000000000001p+0},
      {"log", maths::log, mpfr_log, 0x1.fffffffffffffp-1},
      {"log2", maths::log2, mpfr_log2, 0x1p-1074},
      {"log2", maths::log2, mpfr_log2, 0x1.0000000000001p+0},
      {"tanh", maths::tanh, mpfr_tanh, 0x1p-27},
      {"tanh", maths::tanh, mpfr_tanh, 0x1.30fc1931f09cap+4},  // where 1 - tanh passes 2^-54
      {"sin", maths::sin, mpfr_sin, 0x1p-26},
      {"cos", maths::cos, mpfr_cos, 0x1p-27},
      {"tan", maths::tan, mpfr_tan, 0x1.921fb54442d18p+0},  // the double nearest pi/2
  };
  for (const Unary& c : unary) {
    EXPECT_TRUE(same_bits(c.f(c.x), reference.of(c.reference, c.x))) << c.name << "(" << std::hexfloat << c.x << ")";
  }

  // The doubles nearest multiples of pi (and of pi/2 for the cosine): sines of a few
  // 2^-53 of the argument, where the reduction's own error is what counts.
  for (int k = 1; k < 100000; k += 7) {
    const double x = k * 3.141592653589793;
    EXPECT_TRUE(same_bits(maths::sin(x), reference.of(mpfr_sin, x))) << "sin(" << std::hexfloat << x << ")";
    const double y = (k + 0.5) * 3.141592653589793;
    EXPECT_TRUE(same_bits(maths::cos(y), reference.of(mpfr_cos, y))) << "cos(" << std::hexfloat << y << ")";
  }

  // tanh across its quick path's seams: the switch from the series to the exponential at
  // 2|x| = 0x1.4p-9, and 2|x| = 53 ln2, beyond which the exponential's scale passes 2^53 and
  // e^(2|x|) - 1 rounds (results a few spacings below one, where u / (u + 2) must see the
  // same u on top and below).
  for (const double seam : {0x1.4p-10, 0x1.25e4f7b2737fap+4}) {
    for (int i = -1500; i <= 1500; ++i) {
      const double x = seam * (1.0 + i * 0x1p-12);
      EXPECT_TRUE(same_bits(maths::tanh(x), reference.of(mpfr_tanh, x))) << "tanh(" << std::hexfloat << x << ")";
    }
  }

  // Exact results midway between two doubles: an odd 54-bit integer.
  struct Binary {
    const char* name;
    double (*f)(double, double);
    test::MpfrBinary reference;
    double x, y;
  };
  const Binary binary[] = {
      {"pow", maths::pow, mpfr_pow, 134217727.0, 2.0},  // (2^27 - 1)^2 = 2^54 - 2^28 + 1
      {"pow", maths::pow, mpfr_pow, 3.0, 34.0},         // 3^34, between 2^53 and 2^54
      {"pow", maths::pow, mpfr_pow, -3.0, 35.0},
      {"pow", maths::pow, mpfr_pow, 0.5, 1074.0},       // the smallest subnormal exactly
      {"pow", maths::pow, mpfr_pow, 0.5, 1075.0},       // half of it: ties to zero
      {"pow", maths::pow, mpfr_pow, 2.0, -1075.0},
      // Powers of two by their own reduction: y's ends (a subnormal y, where s ln2 is
      // subnormal too, and either side of the quick range's 1020), exact powers, and y
      // midway between two multiples of 1/128.
      {"pow", maths::pow, mpfr_pow, 2.0, 0x1p-1074},
      {"pow", maths::pow, mpfr_pow, 2.0, -0x1p-60},
      {"pow", maths::pow, mpfr_pow, 2.0, 0x1.fdfffffffffffp+9},
      {"pow", maths::pow, mpfr_pow, 2.0, -1020.0},
      {"pow", maths::pow, mpfr_pow, 2.0, -1019.0},
      {"pow", maths::pow, mpfr_pow, 2.0, 1023.0},
      {"pow", maths::pow, mpfr_pow, 2.0, 3.0 / 256},
      {"pow", maths::pow, mpfr_pow, 2.0, -1021.0 / 256},
      {"pow", maths::pow, mpfr_pow, 9.0, 0.5},          // exact: 3
      {"pow", maths::pow, mpfr_pow, 10.0, 22.0},        // exact
      {"pow", maths::pow, mpfr_pow, 10.0, 23.0},        // 10^23 is not a double
      // n = 2^26, m = n + 1: legs 2n + 1 and 2mn, hypotenuse m^2 + n^2 = 2^53 + 2^27 + 1.
      {"hypot", maths::hypot, mpfr_hypot, 134217729.0, 9007199388958720.0},
      {"hypot", maths::hypot, mpfr_hypot, 3.0, 4.0},
      {"hypot", maths::hypot, mpfr_hypot, 0x1p-1074, 0x1p-1074},
      {"hypot", maths::hypot, mpfr_hypot, 0x1.fffffffffffffp+1023, 0x1.fffffffffffffp+1023},
  };
  for (const Binary& c : binary) {
    EXPECT_TRUE(same_bits(c.f(c.x, c.y), reference.of(c.reference, c.x, c.y)))
        << c.name << "(" << std::hexfloat << c.x << ", " << c.y << ") = " << c.f(c.x, c.y);
  }
}

TEST(CorrectRounding, SineAndCosineTogetherMatchEachAlone) {
  std::mt19937_64 g(3);
  for (int i = 0; i < 20000; ++i) {
    const double x = i % 2 ? uniform(g, -40, 40) : signed_log_uniform(g, -40, 25);
    double s, c;
    maths::sin_cos(x, s, c);
    ASSERT_TRUE(same_bits(s, maths::sin(x)) && same_bits(c, maths::cos(x))) << std::hexfloat << x;
  }
}

}  // namespace
}  // namespace er
