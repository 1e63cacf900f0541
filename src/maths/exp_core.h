// The exponential's fast path, shared by exp, pow, tanh and the complex exponential:
// exp(x_hi + x_lo) = (hi + lo) * 2^k to within err * 2^k.
#pragma once

namespace er::maths {

// A value (hi + lo) * 2^k whose true counterpart lies within err * 2^k of it.
struct ScaledValue {
  double hi, lo, err;
  int k;
};

// |x_hi| <= 746 and |x_lo| <= 2^-40 |x_hi|; then 0.99 < hi < 2.01.
ScaledValue exp_core(double x_hi, double x_lo);

}  // namespace er::maths
