// Eight exponentials at once that equal the library's std::exp bit for bit, or say they
// cannot vouch for a lane, which then takes std::exp itself. Include only where AVX-512F
// is the target.
//
//   k = nearest(x * 64/ln2),  r = x - k*ln2/64 (double-double, |r| <= ln2/128)
//   exp x = 2^floor(k/64) * 2^(j/64) * (1 + r + [exp r - 1 - r]),  j = k mod 64
//
// 2^(j/64) comes from a double-double table; the bracket, below 2^-16, is a plain double
// polynomial. value + rest is known to within 2^-60 of itself (see sure_lanes).
#pragma once

#include <immintrin.h>

#include "lanes/kernels/exp_steps.h"
#include "lanes/kernels/rounding_avx512.h"

namespace er::exp_lanes {

using lane_rounding::splat;

// Outside this |x| (and for NaN) the library answers; inside, every result is normal.
inline constexpr double kLargestArgument = 700.0;

// exp(x) in every lane; `unsure` gets the lanes whose value must come from std::exp.
LANE_ROUNDING_INLINE __m512d exp_or_unsure(__m512d x, __mmask8& unsure) {
  using exp_steps::kExpSteps;
  const __mmask8 in_range = _mm512_cmp_pd_mask(_mm512_abs_pd(x), splat(kLargestArgument), _CMP_LT_OQ);
  x = _mm512_maskz_mov_pd(in_range, x);

  constexpr double kShift = 6755399441055744.0;
  const __m512d shifted = _mm512_fmadd_pd(x, splat(64.0 / 0.6931471805599453), splat(kShift));
  const __m512d k = _mm512_sub_pd(shifted, splat(kShift));
  const __m512i index = _mm512_and_si512(_mm512_castpd_si512(shifted), _mm512_set1_epi64(63));
  const __m512d octave =
      _mm512_roundscale_pd(_mm512_mul_pd(k, splat(1.0 / 64)), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);

  // x - k*hi is exact (k*hi and x share a grid of 2^-60 and the difference is below 2^-7).
  const __m512d t = _mm512_fnmadd_pd(k, splat(exp_steps::kStepHi), x);
  const __m512d r_hi = _mm512_fnmadd_pd(k, splat(exp_steps::kStepMid), t);
  const __m512d r_lo = _mm512_fnmadd_pd(
      k, splat(exp_steps::kStepLo), _mm512_fnmadd_pd(k, splat(exp_steps::kStepMid), _mm512_sub_pd(t, r_hi)));

  const __m512d step_hi = _mm512_i64gather_pd(index, kExpSteps.hi, 8);
  const __m512d step_lo = _mm512_i64gather_pd(index, kExpSteps.lo, 8);

  // exp r - 1 - r from r_hi.
  __m512d p = _mm512_fmadd_pd(r_hi, splat(1.0 / 5040), splat(1.0 / 720));
  p = _mm512_fmadd_pd(r_hi, p, splat(1.0 / 120));
  p = _mm512_fmadd_pd(r_hi, p, splat(1.0 / 24));
  p = _mm512_fmadd_pd(r_hi, p, splat(1.0 / 6));
  p = _mm512_fmadd_pd(r_hi, p, splat(0.5));
  const __m512d bracket = _mm512_mul_pd(_mm512_mul_pd(r_hi, r_hi), p);

  // step * (1 + r_hi) exactly as a double-double, then the smaller terms.
  const __m512d lead = _mm512_mul_pd(step_hi, r_hi);
  const __m512d lead_err = _mm512_fmsub_pd(step_hi, r_hi, lead);
  __m512d head, head_err;
  lane_rounding::two_sum(step_hi, lead, head, head_err);
  const __m512d small = _mm512_add_pd(_mm512_fmadd_pd(step_hi, bracket, _mm512_mul_pd(step_hi, r_lo)),
                                      _mm512_fmadd_pd(step_lo, r_hi, step_lo));
  const __m512d tail = _mm512_add_pd(small, _mm512_add_pd(head_err, lead_err));
  const __m512d value = _mm512_add_pd(head, tail);
  const __m512d rest = _mm512_sub_pd(tail, _mm512_sub_pd(value, head));

  unsure = static_cast<__mmask8>(~(in_range & lane_rounding::sure_lanes(value, rest)));
  // The power of two is exact: every result in range is a normal number.
  return _mm512_scalef_pd(value, octave);
}

}  // namespace er::exp_lanes
