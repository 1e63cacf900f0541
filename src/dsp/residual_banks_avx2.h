// A left and a right step residual bank held in AVX2 registers, two of four poles each, for
// the block loops of the oscillators compiled for AVX2. Include it only after selecting that
// target. Each pole sees the same IEEE operations in the same order as in the plain bank.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "dsp/step_residual.h"

namespace er {
namespace {

// LeftOnly: only the left bank is heard, and only it is run and stored; the right bank in
// memory keeps what it held, and the right residual repeats the left. The decays are read
// from the tables each sample: kept in registers too, they would crowd out the sample's own.
template <bool LeftOnly = false>
struct Avx2RegisterBanks {
  static constexpr int kHalves = kStepResidualPoles / 4;
  __m256d left_re[kHalves], left_im[kHalves], right_re[kHalves], right_im[kHalves];
  const StepResidualTables& tables;

  Avx2RegisterBanks(const StepResidualBank& left, const StepResidualBank& right, const StepResidualTables& t)
      : tables(t) {
    for (int h = 0; h < kHalves; ++h) {
      left_re[h] = _mm256_load_pd(left.re + 4 * h);
      left_im[h] = _mm256_load_pd(left.im + 4 * h);
      right_re[h] = LeftOnly ? _mm256_setzero_pd() : _mm256_load_pd(right.re + 4 * h);
      right_im[h] = LeftOnly ? _mm256_setzero_pd() : _mm256_load_pd(right.im + 4 * h);
    }
  }

  void store(StepResidualBank& left, StepResidualBank& right) const {
    for (int h = 0; h < kHalves; ++h) {
      _mm256_store_pd(left.re + 4 * h, left_re[h]);
      _mm256_store_pd(left.im + 4 * h, left_im[h]);
      if (LeftOnly) continue;
      _mm256_store_pd(right.re + 4 * h, right_re[h]);
      _mm256_store_pd(right.im + 4 * h, right_im[h]);
    }
  }

  // Both parts below 1e-20: the accumulator is stored as exactly zero.
  void advance_one(__m256d& re, __m256d& im, int h) const {
    const __m256d tiny = _mm256_set1_pd(1e-20);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    const __m256d zr = _mm256_load_pd(tables.decay_re + 4 * h);
    const __m256d zi = _mm256_load_pd(tables.decay_im + 4 * h);
    const __m256d next_re = _mm256_sub_pd(_mm256_mul_pd(re, zr), _mm256_mul_pd(im, zi));
    const __m256d next_im = _mm256_add_pd(_mm256_mul_pd(re, zi), _mm256_mul_pd(im, zr));
    const __m256d flush = _mm256_and_pd(_mm256_cmp_pd(_mm256_and_pd(next_re, magnitude), tiny, _CMP_LT_OQ),
                                        _mm256_cmp_pd(_mm256_and_pd(next_im, magnitude), tiny, _CMP_LT_OQ));
    re = _mm256_andnot_pd(flush, next_re);
    im = _mm256_andnot_pd(flush, next_im);
  }

  void advance() {
    for (int h = 0; h < kHalves; ++h) {
      advance_one(left_re[h], left_im[h], h);
      if (!LeftOnly) advance_one(right_re[h], right_im[h], h);
    }
  }

  void add_step(double height_left, double height_right, double tau) {
    alignas(32) double c_re[kStepResidualPoles];
    alignas(32) double c_im[kStepResidualPoles];
    step_contribution(tables, tau, c_re, c_im);
    const __m256d hl = _mm256_set1_pd(height_left);
    const __m256d hr = _mm256_set1_pd(height_right);
    for (int h = 0; h < kHalves; ++h) {
      const __m256d cr = _mm256_load_pd(c_re + 4 * h);
      const __m256d ci = _mm256_load_pd(c_im + 4 * h);
      left_re[h] = _mm256_add_pd(left_re[h], _mm256_mul_pd(hl, cr));
      left_im[h] = _mm256_add_pd(left_im[h], _mm256_mul_pd(hl, ci));
      if (LeftOnly) continue;
      right_re[h] = _mm256_add_pd(right_re[h], _mm256_mul_pd(hr, cr));
      right_im[h] = _mm256_add_pd(right_im[h], _mm256_mul_pd(hr, ci));
    }
  }

  // The real parts summed in index order, from 0, as the plain bank does.
  static double sum_in_order(const __m256d* re) {
    alignas(32) double parts[kStepResidualPoles];
    for (int h = 0; h < kHalves; ++h) _mm256_store_pd(parts + 4 * h, re[h]);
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
    const __m256d zero = _mm256_setzero_pd();
    __m256d acc = zero;
    for (int h = 0; h < kHalves; ++h) {
      acc = _mm256_add_pd(acc, _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(left_re[h], zero), _mm256_mul_pd(left_im[h], zero)),
                                             _mm256_add_pd(_mm256_mul_pd(right_re[h], zero), _mm256_mul_pd(right_im[h], zero))));
    }
    return _mm256_movemask_pd(_mm256_cmp_pd(acc, acc, _CMP_UNORD_Q)) == 0;
  }

  void clear_both() {
    for (int h = 0; h < kHalves; ++h) left_re[h] = left_im[h] = right_re[h] = right_im[h] = _mm256_setzero_pd();
  }
};

}  // namespace
}  // namespace er
