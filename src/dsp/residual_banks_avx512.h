// A left and a right step residual bank held in two AVX-512 registers each, for the block
// loops of the oscillators compiled for AVX-512 (foundation and doubleword/quadword). Include
// it only after selecting that target.
// Each pole sees the same IEEE operations in the same order as in the plain bank.
#pragma once

#include <immintrin.h>

#include "dsp/step_residual.h"

namespace er {
namespace {

// LeftOnly: only the left bank is heard, and only it is run and stored; the right bank in
// memory keeps what it held, and the right residual repeats the left.
template <bool LeftOnly = false>
struct RegisterBanks {
  __m512d left_re, left_im, right_re, right_im;
  const StepResidualTables& tables;
  __m512d decay_re, decay_im;

  RegisterBanks(const StepResidualBank& left, const StepResidualBank& right, const StepResidualTables& t)
      : left_re(_mm512_load_pd(left.re)),
        left_im(_mm512_load_pd(left.im)),
        right_re(LeftOnly ? _mm512_setzero_pd() : _mm512_load_pd(right.re)),
        right_im(LeftOnly ? _mm512_setzero_pd() : _mm512_load_pd(right.im)),
        tables(t),
        decay_re(_mm512_load_pd(t.decay_re)),
        decay_im(_mm512_load_pd(t.decay_im)) {}

  void store(StepResidualBank& left, StepResidualBank& right) const {
    _mm512_store_pd(left.re, left_re);
    _mm512_store_pd(left.im, left_im);
    if (LeftOnly) return;
    _mm512_store_pd(right.re, right_re);
    _mm512_store_pd(right.im, right_im);
  }

  // Both parts below 1e-20: the accumulator is stored as exactly zero.
  void advance_one(__m512d& re, __m512d& im) const {
    const __m512d tiny = _mm512_set1_pd(1e-20);
    const __m512d next_re = _mm512_sub_pd(_mm512_mul_pd(re, decay_re), _mm512_mul_pd(im, decay_im));
    const __m512d next_im = _mm512_add_pd(_mm512_mul_pd(re, decay_im), _mm512_mul_pd(im, decay_re));
    // The larger magnitude of the two parts (NaN when either is NaN) below the bound.
    const __mmask8 flush = _mm512_cmp_pd_mask(_mm512_range_pd(next_re, next_im, 0b1011), tiny, _CMP_LT_OQ);
    re = _mm512_maskz_mov_pd(static_cast<__mmask8>(~flush), next_re);
    im = _mm512_maskz_mov_pd(static_cast<__mmask8>(~flush), next_im);
  }

  void advance() {
    advance_one(left_re, left_im);
    if (!LeftOnly) advance_one(right_re, right_im);
  }

  void add_step(double height_left, double height_right, double tau) {
    alignas(64) double c_re[kStepResidualPoles];
    alignas(64) double c_im[kStepResidualPoles];
    step_contribution(tables, tau, c_re, c_im);
    const __m512d cr = _mm512_load_pd(c_re);
    const __m512d ci = _mm512_load_pd(c_im);
    const __m512d hl = _mm512_set1_pd(height_left);
    const __m512d hr = _mm512_set1_pd(height_right);
    left_re = _mm512_add_pd(left_re, _mm512_mul_pd(hl, cr));
    left_im = _mm512_add_pd(left_im, _mm512_mul_pd(hl, ci));
    if (LeftOnly) return;
    right_re = _mm512_add_pd(right_re, _mm512_mul_pd(hr, cr));
    right_im = _mm512_add_pd(right_im, _mm512_mul_pd(hr, ci));
  }

  // The real parts summed in index order, as the plain bank does.
  static double sum_in_order(__m512d re) {
    alignas(64) double parts[kStepResidualPoles];
    _mm512_store_pd(parts, re);
    double sum = 0.0;
    for (int k = 0; k < kStepResidualPoles; ++k) sum += parts[k];
    return sum;
  }

  void residual_values(double& residual_left, double& residual_right) const {
    residual_left = sum_in_order(left_re);
    residual_right = LeftOnly ? residual_left : sum_in_order(right_re);
  }

  bool residuals(double& residual_left, double& residual_right) const {
    residual_values(residual_left, residual_right);
    // x * 0 is 0 for every finite x and NaN otherwise.
    const __m512d zero = _mm512_setzero_pd();
    const __m512d acc = _mm512_add_pd(
        _mm512_add_pd(_mm512_mul_pd(left_re, zero), _mm512_mul_pd(left_im, zero)),
        _mm512_add_pd(_mm512_mul_pd(right_re, zero), _mm512_mul_pd(right_im, zero)));
    return _mm512_cmp_pd_mask(acc, acc, _CMP_UNORD_Q) == 0;
  }

  void clear_both() {
    left_re = left_im = right_re = right_im = _mm512_setzero_pd();
  }
};

}  // namespace
}  // namespace er
