// The logarithm's fast path, shared by log, log2, log1p and pow.
#pragma once

namespace er::maths {

// hi + lo within err of a natural logarithm.
struct LogValue {
  double hi, lo, err;
};

// log x for a positive, finite x (subnormals included), x != 1.
LogValue log_core(double x);

// log(x_hi + x_lo) for x_hi as log_core takes it and |x_lo| <= 2^-52 x_hi.
LogValue log_core(double x_hi, double x_lo);

// log1p(r) for |r| <= 2^-8.9, r != 0.
LogValue log1p_small(double r);

}  // namespace er::maths
