#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

#include "maths/maths.h"

namespace er {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMin = std::numeric_limits<double>::min();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

// Equal as the C library's answers are compared: NaN with NaN, otherwise bit for bit
// (so the sign of a zero counts).
bool same_value(double a, double b) {
  if (a != a || b != b) return a != a && b != b;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

const std::vector<double> kSpecials = {0.0,   -0.0,  kInf,      -kInf, kNaN, -kNaN, kTiny, -kTiny,
                                       kMin,  -kMin, kMin / 3,  kMax,  -kMax, 1.0,  -1.0,  2.0,
                                       0.5,   -0.5,  0x1p-30,   -0x1p-30, 1e-300, 710.0, -746.0, 22.0};

// Every special argument (and its neighbourhood) gives what glibc gives there: at these
// arguments glibc's answers are exact or correctly rounded, so the two must agree.
TEST(SpecialValues, UnaryFunctionsAgreeWithTheCLibrary) {
  struct Case {
    const char* name;
    double (*ours)(double);
    double (*library)(double);
  };
  const Case cases[] = {
      {"sin", maths::sin, ::sin},     {"cos", maths::cos, ::cos},     {"tan", maths::tan, ::tan},
      {"tanh", maths::tanh, ::tanh},  {"exp", maths::exp, ::exp},     {"log", maths::log, ::log},
      {"log1p", maths::log1p, ::log1p}, {"log2", maths::log2, ::log2},
  };
  // Arguments whose results are special, exact or fixed by a threshold (others may differ:
  // glibc's log1p(2) is one unit in the last place off the true log 3).
  const std::vector<double> arguments = {0.0,    -0.0,    kInf,   -kInf,         kNaN,  -kNaN, kTiny,
                                         -kTiny, kMin,    -kMin,  kMin / 3,      kMax,  -kMax, 1.0,
                                         -1.0,   0x1p-30, -0x1p-30, 1e-300,      710.0, -746.0, 22.0,
                                         -22.0,  -1.0 - 0x1p-52, -745.2, 709.8};
  for (const Case& c : cases) {
    for (double x : arguments) {
      EXPECT_TRUE(same_value(c.ours(x), c.library(x)))
          << c.name << "(" << std::hexfloat << x << "): " << c.ours(x) << " vs " << c.library(x);
    }
  }
}

TEST(SpecialValues, PowAgreesWithTheCLibraryOnEveryPairOfSpecials) {
  std::vector<double> arguments = kSpecials;
  for (double y : {3.0, -3.0, 4.0, -4.0, 0.25, -0.25, 0x1p60, -0x1p60, 1075.0, -1075.0, 2000.0, -2000.0}) {
    arguments.push_back(y);
  }
  for (double x : arguments) {
    for (double y : arguments) {
      EXPECT_TRUE(same_value(maths::pow(x, y), ::pow(x, y)))
          << "pow(" << std::hexfloat << x << ", " << y << "): " << maths::pow(x, y) << " vs " << ::pow(x, y);
    }
  }
}

TEST(SpecialValues, HypotAgreesWithTheCLibraryOnEveryPairOfSpecials) {
  for (double x : kSpecials) {
    for (double y : kSpecials) {
      EXPECT_TRUE(same_value(maths::hypot(x, y), ::hypot(x, y)))
          << "hypot(" << std::hexfloat << x << ", " << y << "): " << maths::hypot(x, y) << " vs " << ::hypot(x, y);
    }
  }
}

TEST(SpecialValues, FloatFormsAgreeWithTheCLibrary) {
  constexpr float kInfF = std::numeric_limits<float>::infinity();
  const std::vector<float> arguments = {0.0f, -0.0f, kInfF, -kInfF, std::numeric_limits<float>::quiet_NaN(),
                                        std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
                                        std::numeric_limits<float>::max(), 1.0f, -1.0f, 2.0f, 0.5f, 0x1p-13f,
                                        -0x1p-13f, 100.0f, -3.0f, 1e-30f};
  const auto same = [](float a, float b) { return same_value(a, b); };
  for (float x : arguments) {
    EXPECT_TRUE(same(maths::sin(x), ::sinf(x))) << "sin(" << x << ")";
    EXPECT_TRUE(same(maths::cos(x), ::cosf(x))) << "cos(" << x << ")";
    EXPECT_TRUE(same(maths::log(x), ::logf(x))) << "log(" << x << ")";
    for (float y : arguments) {
      EXPECT_TRUE(same(maths::pow(x, y), ::powf(x, y))) << "pow(" << x << ", " << y << ")";
    }
  }
}

TEST(SpecialValues, ComplexExponentialAgreesWithTheCLibrary) {
  // Parts whose results are exact (or infinite, zero, NaN) whichever correct-enough library
  // computes them; the overflow steps of the real part among them.
  const std::vector<double> parts = {0.0, -0.0, kInf, -kInf, kNaN, kTiny, -kTiny, kMin / 2, 1e-310,
                                     -800.0, 1400.0, 2200.0, 3000.0};
  for (double re : parts) {
    for (double im : parts) {
      const std::complex<double> ours = maths::complex_exp(re, im);
      const std::complex<double> library = std::exp(std::complex<double>(re, im));
      EXPECT_TRUE(same_value(ours.real(), library.real()) && same_value(ours.imag(), library.imag()))
          << "exp(" << std::hexfloat << re << " + i " << im << "): " << ours << " vs " << library;
    }
  }
}

}  // namespace
}  // namespace er
