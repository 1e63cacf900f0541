#include "maths/exact.h"

#include <mpfr.h>

namespace er::maths::exact {
namespace {

// A result format as MPFR sees it: precision and the exponent range (MPFR's exponents
// count a significand in [1/2, 1)) within which mpfr_subnormalize gives the format's
// subnormal numbers.
struct MpfrFormat {
  mpfr_prec_t bits;
  mpfr_exp_t emin, emax;
};

constexpr MpfrFormat kDouble{53, -1073, 1024};
constexpr MpfrFormat kFloat{24, -148, 128};

// One set of MPFR variables per thread, initialised on the thread's first exact
// evaluation and cleared when the thread ends, so that an evaluation allocates none of
// its own variables and threads never share one. MPFR's exponent range and caches are
// per thread too (Debian builds it thread-safe; a test checks). MPFR may still take
// working memory inside a call; that happens only on this rare path, never on the fast one.
struct Workspace {
  mpfr_t x, y, double_out, float_out;
  long long evaluations = 0;

  Workspace() {
    mpfr_init2(x, 53);
    mpfr_init2(y, 53);
    mpfr_init2(double_out, 53);
    mpfr_init2(float_out, 24);
  }
  ~Workspace() {
    mpfr_clears(x, y, double_out, float_out, static_cast<mpfr_ptr>(nullptr));
    mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
};

Workspace& workspace() {
  thread_local Workspace w;
  return w;
}

// Runs `compute` (which writes `out` with round to nearest and returns MPFR's ternary
// value) within the format's exponent range, then rounds once more into its subnormal
// numbers where the result lies there. The thread's previous range is restored.
template <class Compute>
double in_format(mpfr_ptr out, const MpfrFormat& format, Compute compute) {
  const mpfr_exp_t emin = mpfr_get_emin();
  const mpfr_exp_t emax = mpfr_get_emax();
  mpfr_set_emin(format.emin);
  mpfr_set_emax(format.emax);
  int ternary = compute(out);
  ternary = mpfr_check_range(out, ternary, MPFR_RNDN);
  mpfr_subnormalize(out, ternary, MPFR_RNDN);
  const double result = mpfr_get_d(out, MPFR_RNDN);
  mpfr_set_emin(emin);
  mpfr_set_emax(emax);
  return result;
}

using Unary = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
using Binary = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);

double unary(Unary f, double x, const MpfrFormat& format) {
  Workspace& w = workspace();
  ++w.evaluations;
  mpfr_set_d(w.x, x, MPFR_RNDN);  // exact: 53 bits hold any double or float
  mpfr_ptr out = format.bits == 53 ? w.double_out : w.float_out;
  return in_format(out, format, [&](mpfr_ptr o) { return f(o, w.x, MPFR_RNDN); });
}

double binary(Binary f, double x, double y, const MpfrFormat& format) {
  Workspace& w = workspace();
  ++w.evaluations;
  mpfr_set_d(w.x, x, MPFR_RNDN);
  mpfr_set_d(w.y, y, MPFR_RNDN);
  mpfr_ptr out = format.bits == 53 ? w.double_out : w.float_out;
  return in_format(out, format, [&](mpfr_ptr o) { return f(o, w.x, w.y, MPFR_RNDN); });
}

float to_float(double x) { return static_cast<float>(x); }  // exact: x is a float already

}  // namespace

double sin(double x) { return unary(mpfr_sin, x, kDouble); }
double cos(double x) { return unary(mpfr_cos, x, kDouble); }
double tan(double x) { return unary(mpfr_tan, x, kDouble); }
double tanh(double x) { return unary(mpfr_tanh, x, kDouble); }
double exp(double x) { return unary(mpfr_exp, x, kDouble); }
double log(double x) { return unary(mpfr_log, x, kDouble); }
double log1p(double x) { return unary(mpfr_log1p, x, kDouble); }
double log2(double x) { return unary(mpfr_log2, x, kDouble); }
double pow(double x, double y) { return binary(mpfr_pow, x, y, kDouble); }
double hypot(double x, double y) { return binary(mpfr_hypot, x, y, kDouble); }

float sin(float x) { return to_float(unary(mpfr_sin, x, kFloat)); }
float cos(float x) { return to_float(unary(mpfr_cos, x, kFloat)); }
float log(float x) { return to_float(unary(mpfr_log, x, kFloat)); }
float pow(float x, float y) { return to_float(binary(mpfr_pow, x, y, kFloat)); }

long long evaluations() { return workspace().evaluations; }

}  // namespace er::maths::exact
