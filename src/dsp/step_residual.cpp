#include "dsp/step_residual.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>

#include "lanes/isa.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace er {
namespace {

struct PrototypeEntry {
  double pole_re, pole_im, residue_re, residue_im;
};

// Poles and step residues in hertz units (continuous-time values divided by 2pi).
// Entries 1 and 3..7: eleventh-order low-pass ending near 20 kHz; 0 and 2: slow poles
// that give the residual zero area and zero first moment. Complex entries stand for
// conjugate pairs, realised by taking real parts.
constexpr PrototypeEntry kStepResidualPrototype[kStepResidualPoles] = {
    {-19.99999999999999, 0.0, -0.13806045240640685, 0.0},
    {-6297.997056605768, 0.0, 10325.399897117604, 0.0},
    {-10.000000000000018, 17.32050807568877, -0.13756831963707938, 0.07999191657476068},
    {-5561.9825585455355, 7721.564144482811, -16453.622887215584, -7298.69713359616},
    {-3936.722737570645, 13650.19780181135, 7771.017375184153, 9555.136477869532},
    {-2348.139919172614, 17360.27161948123, -825.4284981496819, -6790.77302673455},
    {-1177.5927594532213, 19350.80475283612, -1529.6256419632844, 2560.172369638269},
    {-351.8363400542262, 20192.23851486371, 755.24579892029, -310.3432567202606},
};

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

void build_step_residual_tables(StepResidualTables& tables, double rate) {
  if (!(rate > 1.0)) rate = 44100.0;
  if (tables.rate == rate) return;
  tables.rate = rate;
  const double w = kTwoPi / rate;
  for (int k = 0; k < kStepResidualPoles; ++k) {
    const PrototypeEntry& e = kStepResidualPrototype[k];
    const std::complex<double> pole(e.pole_re * w, e.pole_im * w);
    const std::complex<double> residue_w(e.residue_re * w, e.residue_im * w);
    const std::complex<double> decay = std::exp(pole);
    const std::complex<double> step = residue_w / pole;
    tables.pole_re[k] = pole.real();
    tables.pole_im[k] = pole.imag();
    tables.decay_re[k] = decay.real();
    tables.decay_im[k] = decay.imag();
    tables.step_re[k] = step.real();
    tables.step_im[k] = step.imag();
  }
}

// The per-sample work in vectors of two, four or eight poles: each pole sees the same IEEE
// operations in the same order as in plain scalar code, whichever width runs.
#if defined(__x86_64__)
namespace {

// Both parts below 1e-20: the accumulator is stored as exactly zero.
inline void advance_sse2(StepResidualBank& bank, const StepResidualTables& tables) {
  const __m128d tiny = _mm_set1_pd(1e-20);
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
  for (int k = 0; k < kStepResidualPoles; k += 2) {
    const __m128d re = _mm_load_pd(bank.re + k);
    const __m128d im = _mm_load_pd(bank.im + k);
    const __m128d zr = _mm_load_pd(tables.decay_re + k);
    const __m128d zi = _mm_load_pd(tables.decay_im + k);
    const __m128d next_re = _mm_sub_pd(_mm_mul_pd(re, zr), _mm_mul_pd(im, zi));
    const __m128d next_im = _mm_add_pd(_mm_mul_pd(re, zi), _mm_mul_pd(im, zr));
    const __m128d flush = _mm_and_pd(_mm_cmplt_pd(_mm_and_pd(next_re, magnitude), tiny),
                                     _mm_cmplt_pd(_mm_and_pd(next_im, magnitude), tiny));
    _mm_store_pd(bank.re + k, _mm_andnot_pd(flush, next_re));
    _mm_store_pd(bank.im + k, _mm_andnot_pd(flush, next_im));
  }
}

// x * 0 is 0 for every finite x and NaN otherwise, so one NaN test covers every part.
inline bool finite_sse2(const StepResidualBank& bank) {
  const __m128d zero = _mm_setzero_pd();
  __m128d acc = zero;
  for (int k = 0; k < kStepResidualPoles; k += 2) {
    acc = _mm_add_pd(acc, _mm_add_pd(_mm_mul_pd(_mm_load_pd(bank.re + k), zero),
                                     _mm_mul_pd(_mm_load_pd(bank.im + k), zero)));
  }
  return _mm_movemask_pd(_mm_cmpunord_pd(acc, acc)) == 0;
}

__attribute__((target("avx2"))) inline void advance_avx2(StepResidualBank& bank, const StepResidualTables& tables) {
  const __m256d tiny = _mm256_set1_pd(1e-20);
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
  for (int k = 0; k < kStepResidualPoles; k += 4) {
    const __m256d re = _mm256_load_pd(bank.re + k);
    const __m256d im = _mm256_load_pd(bank.im + k);
    const __m256d zr = _mm256_load_pd(tables.decay_re + k);
    const __m256d zi = _mm256_load_pd(tables.decay_im + k);
    const __m256d next_re = _mm256_sub_pd(_mm256_mul_pd(re, zr), _mm256_mul_pd(im, zi));
    const __m256d next_im = _mm256_add_pd(_mm256_mul_pd(re, zi), _mm256_mul_pd(im, zr));
    const __m256d flush = _mm256_and_pd(_mm256_cmp_pd(_mm256_and_pd(next_re, magnitude), tiny, _CMP_LT_OQ),
                                        _mm256_cmp_pd(_mm256_and_pd(next_im, magnitude), tiny, _CMP_LT_OQ));
    _mm256_store_pd(bank.re + k, _mm256_andnot_pd(flush, next_re));
    _mm256_store_pd(bank.im + k, _mm256_andnot_pd(flush, next_im));
  }
}

__attribute__((target("avx2"))) inline bool finite_avx2(const StepResidualBank& bank) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d acc = _mm256_add_pd(
      _mm256_add_pd(_mm256_mul_pd(_mm256_load_pd(bank.re), zero), _mm256_mul_pd(_mm256_load_pd(bank.im), zero)),
      _mm256_add_pd(_mm256_mul_pd(_mm256_load_pd(bank.re + 4), zero),
                    _mm256_mul_pd(_mm256_load_pd(bank.im + 4), zero)));
  return _mm256_movemask_pd(_mm256_cmp_pd(acc, acc, _CMP_UNORD_Q)) == 0;
}

__attribute__((target("avx512f"))) inline void advance_avx512(StepResidualBank& bank,
                                                               const StepResidualTables& tables) {
  const __m512d tiny = _mm512_set1_pd(1e-20);
  const __m512d re = _mm512_load_pd(bank.re);
  const __m512d im = _mm512_load_pd(bank.im);
  const __m512d zr = _mm512_load_pd(tables.decay_re);
  const __m512d zi = _mm512_load_pd(tables.decay_im);
  const __m512d next_re = _mm512_sub_pd(_mm512_mul_pd(re, zr), _mm512_mul_pd(im, zi));
  const __m512d next_im = _mm512_add_pd(_mm512_mul_pd(re, zi), _mm512_mul_pd(im, zr));
  const __mmask8 flush = _mm512_cmp_pd_mask(_mm512_abs_pd(next_re), tiny, _CMP_LT_OQ) &
                         _mm512_cmp_pd_mask(_mm512_abs_pd(next_im), tiny, _CMP_LT_OQ);
  _mm512_store_pd(bank.re, _mm512_maskz_mov_pd(static_cast<__mmask8>(~flush), next_re));
  _mm512_store_pd(bank.im, _mm512_maskz_mov_pd(static_cast<__mmask8>(~flush), next_im));
}

__attribute__((target("avx512f"))) inline bool finite_avx512(const StepResidualBank& bank) {
  const __m512d zero = _mm512_setzero_pd();
  const __m512d acc = _mm512_add_pd(_mm512_mul_pd(_mm512_load_pd(bank.re), zero),
                                    _mm512_mul_pd(_mm512_load_pd(bank.im), zero));
  return _mm512_cmp_pd_mask(acc, acc, _CMP_UNORD_Q) == 0;
}

__attribute__((target("avx2"))) void advance_pair_avx2(StepResidualBank& left, StepResidualBank& right,
                                                        const StepResidualTables& tables) {
  advance_avx2(left, tables);
  advance_avx2(right, tables);
}

__attribute__((target("avx512f"))) void advance_pair_avx512(StepResidualBank& left, StepResidualBank& right,
                                                            const StepResidualTables& tables) {
  advance_avx512(left, tables);
  advance_avx512(right, tables);
}

__attribute__((target("avx2"))) bool finite_pair_avx2(const StepResidualBank& left, const StepResidualBank& right) {
  return finite_avx2(left) && finite_avx2(right);
}

__attribute__((target("avx512f"))) bool finite_pair_avx512(const StepResidualBank& left,
                                                           const StepResidualBank& right) {
  return finite_avx512(left) && finite_avx512(right);
}

}  // namespace

void advance(StepResidualBank& bank, const StepResidualTables& tables) { advance_sse2(bank, tables); }

void advance_pair(StepResidualBank& left, StepResidualBank& right, const StepResidualTables& tables) {
  switch (lane_isa()) {
    case LaneIsa::Avx512: return advance_pair_avx512(left, right, tables);
    case LaneIsa::Avx2: return advance_pair_avx2(left, right, tables);
    default:
      advance_sse2(left, tables);
      advance_sse2(right, tables);
  }
}

bool bank_is_finite(const StepResidualBank& bank) { return finite_sse2(bank); }

namespace {

bool banks_are_finite(const StepResidualBank& left, const StepResidualBank& right) {
  switch (lane_isa()) {
    case LaneIsa::Avx512: return finite_pair_avx512(left, right);
    case LaneIsa::Avx2: return finite_pair_avx2(left, right);
    default: return finite_sse2(left) && finite_sse2(right);
  }
}

}  // namespace

#else

void advance(StepResidualBank& bank, const StepResidualTables& tables) {
  for (int k = 0; k < kStepResidualPoles; ++k) {
    const double re = bank.re[k] * tables.decay_re[k] - bank.im[k] * tables.decay_im[k];
    const double im = bank.re[k] * tables.decay_im[k] + bank.im[k] * tables.decay_re[k];
    const bool tiny = std::fabs(re) < 1e-20 && std::fabs(im) < 1e-20;
    bank.re[k] = tiny ? 0.0 : re;
    bank.im[k] = tiny ? 0.0 : im;
  }
}

void advance_pair(StepResidualBank& left, StepResidualBank& right, const StepResidualTables& tables) {
  advance(left, tables);
  advance(right, tables);
}

bool bank_is_finite(const StepResidualBank& bank) {
  for (int k = 0; k < kStepResidualPoles; ++k) {
    if (!std::isfinite(bank.re[k]) || !std::isfinite(bank.im[k])) return false;
  }
  return true;
}

namespace {

bool banks_are_finite(const StepResidualBank& left, const StepResidualBank& right) {
  return bank_is_finite(left) && bank_is_finite(right);
}

}  // namespace

#endif

bool residual_pair(const StepResidualBank& left, const StepResidualBank& right, double& residual_left,
                   double& residual_right) {
  residual_left = residual(left);
  residual_right = residual(right);
  return banks_are_finite(left, right);
}

std::complex<double> complex_exp(double re, double im) {
  // Outside the finite, non-overflowing range the library's own special cases decide.
  if (!std::isfinite(re) || !std::isfinite(im) || re > 709.0) return std::exp(std::complex<double>(re, im));
  // e^re (cos im, sin im), the product the library forms, without its classification of the
  // argument; an imaginary part at or below the smallest normal counts as its own sine.
  double sine = im;
  double cosine = 1.0;
  if (std::fabs(im) > std::numeric_limits<double>::min()) library_sin_cos(im, sine, cosine);
  const double magnitude = std::exp(re);
  return {magnitude * cosine, magnitude * sine};
}

void library_sin_cos(double x, double& sine, double& cosine) {
  sine = std::sin(x);
  cosine = std::cos(x);
}

void step_contribution_pole(const StepResidualTables& tables, double tau, int k, double* c_re, double* c_im) {
  const std::complex<double> e = complex_exp(tables.pole_re[k] * tau, tables.pole_im[k] * tau);
  c_re[k] = e.real() * tables.step_re[k] - e.imag() * tables.step_im[k];
  c_im[k] = e.real() * tables.step_im[k] + e.imag() * tables.step_re[k];
}

void step_contribution(const StepResidualTables& tables, double tau, double* c_re, double* c_im) {
#if defined(__x86_64__)
  if (lane_isa() == LaneIsa::Avx512) return step_contribution_avx512(tables, tau, c_re, c_im);
#endif
  for (int k = 0; k < kStepResidualPoles; ++k) step_contribution_pole(tables, tau, k, c_re, c_im);
}

void step_contributions(const StepResidualTables& tables, const double* tau, int count, StepContribution* out) {
#if defined(__x86_64__)
  if (lane_isa() == LaneIsa::Avx512) return step_contributions_avx512(tables, tau, count, out);
#endif
  for (int j = 0; j < count; ++j) {
    for (int k = 0; k < kStepResidualPoles; ++k) step_contribution_pole(tables, tau[j], k, out[j].re, out[j].im);
  }
}

void add_step(StepResidualBank& bank, const StepResidualTables& tables, double height, double tau) {
  double c_re[kStepResidualPoles];
  double c_im[kStepResidualPoles];
  step_contribution(tables, tau, c_re, c_im);
  for (int k = 0; k < kStepResidualPoles; ++k) {
    bank.re[k] += height * c_re[k];
    bank.im[k] += height * c_im[k];
  }
}

void add_step_pair(StepResidualBank& left, StepResidualBank& right, const StepResidualTables& tables,
                   double height_left, double height_right, double tau) {
  double c_re[kStepResidualPoles];
  double c_im[kStepResidualPoles];
  step_contribution(tables, tau, c_re, c_im);
  for (int k = 0; k < kStepResidualPoles; ++k) {
    left.re[k] += height_left * c_re[k];
    left.im[k] += height_left * c_im[k];
    right.re[k] += height_right * c_re[k];
    right.im[k] += height_right * c_im[k];
  }
}

double residual(const StepResidualBank& bank) {
  double sum = 0.0;
  for (int k = 0; k < kStepResidualPoles; ++k) sum += bank.re[k];
  return sum;
}

void clear(StepResidualBank& bank) { bank = StepResidualBank{}; }

}  // namespace er
