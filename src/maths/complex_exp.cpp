#include <cmath>
#include <limits>

#include "maths/maths.h"

namespace er::maths {

// The case analysis the C library documents for cexp: finite parts give e^re cos im and
// e^re sin im (an imaginary part at or below the smallest normal counts as its own sine,
// with cosine 1); a real part so large that e^re overflows alone is taken off in steps of
// t = 709 with e^t folded into the sine and cosine first, so that the product may stay
// finite; infinities and NaNs as the standard's annex on complex arithmetic has them.
std::complex<double> complex_exp(double re, double im) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const auto sine_cosine = [](double x, double& s, double& c) {
    if (std::fabs(x) > std::numeric_limits<double>::min()) {
      sin_cos(x, s, c);
    } else {
      s = x;
      c = 1.0;
    }
  };
  if (std::isfinite(re)) {
    if (!std::isfinite(im)) return {kNaN, kNaN};
    double s, c;
    sine_cosine(im, s, c);
    constexpr double kStep = 709.0;
    if (re > kStep) {
      const double e_step = exp(kStep);
      for (int i = 0; i < 2 && re > kStep; ++i) {
        re -= kStep;
        s *= e_step;
        c *= e_step;
      }
    }
    if (re > kStep) return {std::numeric_limits<double>::max() * c, std::numeric_limits<double>::max() * s};
    const double magnitude = exp(re);
    return {magnitude * c, magnitude * s};
  }
  if (std::isinf(re)) {
    if (std::isfinite(im)) {
      const double value = std::signbit(re) ? 0.0 : kInf;
      if (im == 0.0) return {value, im};
      double s, c;
      sine_cosine(im, s, c);
      return {std::copysign(value, c), std::copysign(value, s)};
    }
    if (!std::signbit(re)) return {kInf, im - im};
    return {0.0, std::copysign(0.0, im)};
  }
  // re is NaN
  if (im == 0.0) return {kNaN, im};
  return {kNaN, kNaN};
}

}  // namespace er::maths
