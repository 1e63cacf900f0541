// Eight sines (or cosines) at once that equal the library's std::sin (std::cos) bit for
// bit, or say they cannot vouch for a lane, which then takes the library's own. Include
// only where AVX-512F is the target.
//
//   k = nearest(x * 64/pi),  r = x - k*pi/64 (double-double, |r| <= pi/128),
//   a = (k + q)*pi/64 with q = 0 for the sine and 32 for the cosine (cos x = sin(x + pi/2))
//   sin(a + r) = sin a + cos a * r + [sin a * (cos r - 1) + cos a * (sin r - r)]
//
// sin a and cos a come from the double-double table of sin(j*pi/64); the bracket is small
// enough for plain doubles. The sum is known to within 2^-60 of itself (see sure_lanes).
#pragma once

#include <immintrin.h>

#include "dsp/lane_rounding_avx512.h"
#include "dsp/sine_steps.h"

namespace er::sine_lanes {

using lane_rounding::splat;
using lane_rounding::two_sum;
// Beyond this |x| (and for NaN, infinities, zeros and |x| below 2^-500) the library answers.
inline constexpr double kLargestArgument = 65536.0;
inline constexpr double kSmallestArgument = 0x1p-500;

// sin(x + offset*pi/64) in every lane; `unsure` gets the lanes the library must answer.
template <int kStepOffset>
LANE_ROUNDING_INLINE __m512d shifted_sine_or_unsure(__m512d x, __mmask8& unsure) {
  using sine_steps::kSineSteps;
  const __m512d ax = _mm512_abs_pd(x);
  const __mmask8 in_range = _mm512_cmp_pd_mask(ax, splat(kLargestArgument), _CMP_LT_OQ) &
                            _mm512_cmp_pd_mask(ax, splat(kSmallestArgument), _CMP_GE_OQ);
  x = _mm512_mask_mov_pd(splat(1.0), in_range, x);

  // k by the 1.5 * 2^52 shift: k's low bits are the table index.
  constexpr double kShift = 6755399441055744.0;
  const __m512d shifted = _mm512_fmadd_pd(x, splat(64.0 / 3.141592653589793), splat(kShift));
  const __m512d k = _mm512_sub_pd(shifted, splat(kShift));
  const __m512i index = _mm512_castpd_si512(shifted);

  // r = x - k*pi/64 in three parts: x - k*hi is exact (k*hi and x share a grid of 2^-58
  // and the difference is below 2^-5); r_hi rounds off k*mid, which r_lo takes back, with
  // k*lo far below r_hi's last bit.
  const __m512d t = _mm512_fnmadd_pd(k, splat(sine_steps::kStepHi), x);
  const __m512d r_hi = _mm512_fnmadd_pd(k, splat(sine_steps::kStepMid), t);
  const __m512d r_lo = _mm512_fnmadd_pd(
      k, splat(sine_steps::kStepLo), _mm512_fnmadd_pd(k, splat(sine_steps::kStepMid), _mm512_sub_pd(t, r_hi)));

  const __m512i steps = _mm512_set1_epi64(127);
  const __m512i sin_index = _mm512_and_si512(_mm512_add_epi64(index, _mm512_set1_epi64(kStepOffset)), steps);
  const __m512i cos_index = _mm512_and_si512(_mm512_add_epi64(index, _mm512_set1_epi64(kStepOffset + 32)), steps);
  const __m512d sin_hi = _mm512_i64gather_pd(sin_index, kSineSteps.hi, 8);
  const __m512d sin_lo = _mm512_i64gather_pd(sin_index, kSineSteps.lo, 8);
  const __m512d cos_hi = _mm512_i64gather_pd(cos_index, kSineSteps.hi, 8);
  const __m512d cos_lo = _mm512_i64gather_pd(cos_index, kSineSteps.lo, 8);

  // sin r - r and cos r - 1 from r_hi, with r^2 exact.
  const __m512d r2 = _mm512_mul_pd(r_hi, r_hi);
  const __m512d r2_err = _mm512_fmsub_pd(r_hi, r_hi, r2);
  __m512d ps = _mm512_fmadd_pd(r2, splat(1.0 / 362880), splat(-1.0 / 5040));
  ps = _mm512_fmadd_pd(r2, ps, splat(1.0 / 120));
  ps = _mm512_fmadd_pd(r2, ps, splat(-1.0 / 6));
  const __m512d sin_r_less_r = _mm512_mul_pd(_mm512_mul_pd(r_hi, r2), ps);
  __m512d pc = _mm512_fmadd_pd(r2, splat(1.0 / 40320), splat(-1.0 / 720));
  pc = _mm512_fmadd_pd(r2, pc, splat(1.0 / 24));
  const __m512d cos_r_rest = _mm512_fmsub_pd(_mm512_mul_pd(r2, r2), pc, _mm512_mul_pd(splat(0.5), r2_err));
  const __m512d cos_r_less_1 = _mm512_fmadd_pd(splat(-0.5), r2, cos_r_rest);

  // sin a + cos a * r_hi exactly as a double-double, then every smaller term; r_lo's share
  // is sin a * (-r_hi * r_lo) + cos a * r_lo.
  const __m512d lead = _mm512_mul_pd(cos_hi, r_hi);
  const __m512d lead_err = _mm512_fmsub_pd(cos_hi, r_hi, lead);
  __m512d head, head_err;
  two_sum(sin_hi, lead, head, head_err);
  const __m512d lo_share = _mm512_mul_pd(r_lo, _mm512_fnmadd_pd(sin_hi, r_hi, cos_hi));
  const __m512d small = _mm512_add_pd(_mm512_fmadd_pd(sin_hi, cos_r_less_1, _mm512_mul_pd(cos_hi, sin_r_less_r)),
                                      _mm512_fmadd_pd(cos_lo, r_hi, sin_lo));
  const __m512d tail = _mm512_add_pd(small, _mm512_add_pd(_mm512_add_pd(head_err, lead_err), lo_share));
  const __m512d value = _mm512_add_pd(head, tail);
  const __m512d rest = _mm512_sub_pd(tail, _mm512_sub_pd(value, head));

  const __mmask8 sure = lane_rounding::sure_lanes(value, rest);

  // Next to a zero of the result its value is r alone; only a lane far from the zero keeps
  // it. The sine's zero at x = 0 is exact (there r = x).
  const __mmask8 r_inexact = kStepOffset == 0 ? _mm512_cmp_pd_mask(k, _mm512_setzero_pd(), _CMP_NEQ_OQ) : 0xff;
  const __mmask8 at_zero = r_inexact & static_cast<__mmask8>(~_mm512_test_epi64_mask(sin_index, _mm512_set1_epi64(63)));
  const __mmask8 too_near = at_zero & _mm512_cmp_pd_mask(_mm512_abs_pd(r_hi), splat(0x1p-28), _CMP_LT_OQ);

  unsure = static_cast<__mmask8>(~(in_range & sure & ~too_near));
  return value;
}

LANE_ROUNDING_INLINE __m512d sine_or_unsure(__m512d x, __mmask8& unsure) {
  return shifted_sine_or_unsure<0>(x, unsure);
}

LANE_ROUNDING_INLINE __m512d cosine_or_unsure(__m512d x, __mmask8& unsure) {
  return shifted_sine_or_unsure<32>(x, unsure);
}

}  // namespace er::sine_lanes
