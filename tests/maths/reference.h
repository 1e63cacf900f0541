// Reference values for the maths tests: MPFR at 200 bits, then one rounding to the
// nearest double or float (subnormals included) by MPFR's own conversion. It shares no
// code with the library's exact evaluation.
#pragma once

#include <mpfr.h>

#include <random>

namespace er::test {

using MpfrUnary = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
using MpfrBinary = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);

class Reference {
 public:
  Reference() { mpfr_inits2(200, x_, y_, out_, static_cast<mpfr_ptr>(nullptr)); }
  ~Reference() { mpfr_clears(x_, y_, out_, static_cast<mpfr_ptr>(nullptr)); }
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  double of(MpfrUnary f, double x) {
    mpfr_set_d(x_, x, MPFR_RNDN);
    f(out_, x_, MPFR_RNDN);
    return mpfr_get_d(out_, MPFR_RNDN);
  }
  double of(MpfrBinary f, double x, double y) {
    mpfr_set_d(x_, x, MPFR_RNDN);
    mpfr_set_d(y_, y, MPFR_RNDN);
    f(out_, x_, y_, MPFR_RNDN);
    return mpfr_get_d(out_, MPFR_RNDN);
  }
  float of_float(MpfrUnary f, float x) {
    mpfr_set_flt(x_, x, MPFR_RNDN);
    f(out_, x_, MPFR_RNDN);
    return mpfr_get_flt(out_, MPFR_RNDN);
  }
  float of_float(MpfrBinary f, float x, float y) {
    mpfr_set_flt(x_, x, MPFR_RNDN);
    mpfr_set_flt(y_, y, MPFR_RNDN);
    f(out_, x_, y_, MPFR_RNDN);
    return mpfr_get_flt(out_, MPFR_RNDN);
  }
  // |hi + lo - f(x)| relative to `scale`: how far a fast path's double-double lies from
  // the true value.
  double distance(MpfrUnary f, double x, double hi, double lo, double scale) {
    mpfr_set_d(x_, x, MPFR_RNDN);
    f(out_, x_, MPFR_RNDN);
    return distance_to(hi, lo, scale);
  }
  double distance_to(double hi, double lo, double scale) {
    mpfr_sub_d(out_, out_, hi, MPFR_RNDN);
    mpfr_sub_d(out_, out_, lo, MPFR_RNDN);
    mpfr_abs(out_, out_, MPFR_RNDN);
    mpfr_div_d(out_, out_, scale, MPFR_RNDN);
    return mpfr_get_d(out_, MPFR_RNDU);
  }
  mpfr_ptr out() { return out_; }
  mpfr_ptr x() { return x_; }

 private:
  mpfr_t x_, y_, out_;
};

// Arguments spread evenly, or evenly in the logarithm of their magnitude.
inline double uniform(std::mt19937_64& g, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(g);
}

inline double log_uniform(std::mt19937_64& g, double log2_lo, double log2_hi) {
  return std::exp2(uniform(g, log2_lo, log2_hi));
}

}  // namespace er::test
