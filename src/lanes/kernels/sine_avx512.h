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

#include "lanes/kernels/rounding_avx512.h"
#include "lanes/kernels/sine_steps.h"

namespace er::sine_lanes {

using lane_rounding::splat;
using lane_rounding::two_sum;
// Beyond this |x| (and for NaN, infinities, zeros and |x| below 2^-500) the library answers.
inline constexpr double kLargestArgument = 65536.0;
inline constexpr double kSmallestArgument = 0x1p-500;

// x reduced by pi/64: k, the table index k mod 128 (in the low bits), and r = x - k*pi/64
// in two parts. Lanes out of range compute on 1.0 instead and are never vouched for.
struct Reduced {
  __m512d k, r_hi, r_lo;
  __m512i index;
  __mmask8 in_range;
};

LANE_ROUNDING_INLINE Reduced reduce(__m512d x) {
  const __m512d ax = _mm512_abs_pd(x);
  const __mmask8 in_range = _mm512_cmp_pd_mask(ax, splat(kLargestArgument), _CMP_LT_OQ) &
                            _mm512_cmp_pd_mask(ax, splat(kSmallestArgument), _CMP_GE_OQ);
  x = _mm512_mask_mov_pd(splat(1.0), in_range, x);

  // k by the 1.5 * 2^52 shift: k's low bits are the table index.
  constexpr double kShift = 6755399441055744.0;
  const __m512d shifted = _mm512_fmadd_pd(x, splat(64.0 / 3.141592653589793), splat(kShift));
  const __m512d k = _mm512_sub_pd(shifted, splat(kShift));

  // r = x - k*pi/64 in three parts: x - k*hi is exact (k*hi and x share a grid of 2^-58
  // and the difference is below 2^-5); r_hi rounds off k*mid, which r_lo takes back, with
  // k*lo far below r_hi's last bit.
  const __m512d t = _mm512_fnmadd_pd(k, splat(sine_steps::kStepHi), x);
  const __m512d r_hi = _mm512_fnmadd_pd(k, splat(sine_steps::kStepMid), t);
  const __m512d r_lo = _mm512_fnmadd_pd(
      k, splat(sine_steps::kStepLo), _mm512_fnmadd_pd(k, splat(sine_steps::kStepMid), _mm512_sub_pd(t, r_hi)));
  return {k, r_hi, r_lo, _mm512_castpd_si512(shifted), in_range};
}

// Table entry (index + offset) mod 128, as hi and lo.
struct Step {
  __m512d hi, lo;
};

template <int kOffset>
LANE_ROUNDING_INLINE __m512i step_index(const Reduced& q) {
  return _mm512_and_si512(_mm512_add_epi64(q.index, _mm512_set1_epi64(kOffset)), _mm512_set1_epi64(127));
}

template <int kOffset>
LANE_ROUNDING_INLINE Step table_step(const Reduced& q) {
  using sine_steps::kSineSteps;
  const __m512i index = step_index<kOffset>(q);
  return {_mm512_i64gather_pd(index, kSineSteps.hi, 8), _mm512_i64gather_pd(index, kSineSteps.lo, 8)};
}

// sin r - r and cos r - 1 from r_hi, with r^2 exact.
struct SmallTerms {
  __m512d sin_r_less_r, cos_r_less_1;
};

LANE_ROUNDING_INLINE SmallTerms small_terms(const Reduced& q) {
  const __m512d r_hi = q.r_hi;
  const __m512d r2 = _mm512_mul_pd(r_hi, r_hi);
  const __m512d r2_err = _mm512_fmsub_pd(r_hi, r_hi, r2);
  __m512d ps = _mm512_fmadd_pd(r2, splat(1.0 / 362880), splat(-1.0 / 5040));
  ps = _mm512_fmadd_pd(r2, ps, splat(1.0 / 120));
  ps = _mm512_fmadd_pd(r2, ps, splat(-1.0 / 6));
  const __m512d sin_r_less_r = _mm512_mul_pd(_mm512_mul_pd(r_hi, r2), ps);
  __m512d pc = _mm512_fmadd_pd(r2, splat(1.0 / 40320), splat(-1.0 / 720));
  pc = _mm512_fmadd_pd(r2, pc, splat(1.0 / 24));
  const __m512d cos_r_rest = _mm512_fmsub_pd(_mm512_mul_pd(r2, r2), pc, _mm512_mul_pd(splat(0.5), r2_err));
  return {sin_r_less_r, _mm512_fmadd_pd(splat(-0.5), r2, cos_r_rest)};
}

// sin(a + r) for a = (k + offset)*pi/64, from sin a and cos a; `unsure` gets the lanes the
// library must answer.
template <int kStepOffset>
LANE_ROUNDING_INLINE __m512d shifted_sine(const Reduced& q, const SmallTerms& small_r, const Step& sin_a,
                                          const Step& cos_a, __mmask8& unsure) {
  const __m512d r_hi = q.r_hi;
  // sin a + cos a * r_hi exactly as a double-double, then every smaller term; r_lo's share
  // is sin a * (-r_hi * r_lo) + cos a * r_lo.
  const __m512d lead = _mm512_mul_pd(cos_a.hi, r_hi);
  const __m512d lead_err = _mm512_fmsub_pd(cos_a.hi, r_hi, lead);
  __m512d head, head_err;
  two_sum(sin_a.hi, lead, head, head_err);
  const __m512d lo_share = _mm512_mul_pd(q.r_lo, _mm512_fnmadd_pd(sin_a.hi, r_hi, cos_a.hi));
  const __m512d small =
      _mm512_add_pd(_mm512_fmadd_pd(sin_a.hi, small_r.cos_r_less_1, _mm512_mul_pd(cos_a.hi, small_r.sin_r_less_r)),
                    _mm512_fmadd_pd(cos_a.lo, r_hi, sin_a.lo));
  const __m512d tail = _mm512_add_pd(small, _mm512_add_pd(_mm512_add_pd(head_err, lead_err), lo_share));
  const __m512d value = _mm512_add_pd(head, tail);
  const __m512d rest = _mm512_sub_pd(tail, _mm512_sub_pd(value, head));

  const __mmask8 sure = lane_rounding::sure_lanes(value, rest);

  // Next to a zero of the result its value is r alone; only a lane far from the zero keeps
  // it. The sine's zero at x = 0 is exact (there r = x).
  const __mmask8 r_inexact = kStepOffset == 0 ? _mm512_cmp_pd_mask(q.k, _mm512_setzero_pd(), _CMP_NEQ_OQ) : 0xff;
  const __mmask8 at_zero =
      r_inexact & static_cast<__mmask8>(~_mm512_test_epi64_mask(step_index<kStepOffset>(q), _mm512_set1_epi64(63)));
  const __mmask8 too_near = at_zero & _mm512_cmp_pd_mask(_mm512_abs_pd(r_hi), splat(0x1p-28), _CMP_LT_OQ);

  unsure = static_cast<__mmask8>(~(q.in_range & sure & ~too_near));
  return value;
}

// sin(x + offset*pi/64) in every lane; `unsure` gets the lanes the library must answer.
template <int kStepOffset>
LANE_ROUNDING_INLINE __m512d shifted_sine_or_unsure(__m512d x, __mmask8& unsure) {
  const Reduced q = reduce(x);
  return shifted_sine<kStepOffset>(q, small_terms(q), table_step<kStepOffset>(q), table_step<kStepOffset + 32>(q),
                                   unsure);
}

LANE_ROUNDING_INLINE __m512d sine_or_unsure(__m512d x, __mmask8& unsure) {
  return shifted_sine_or_unsure<0>(x, unsure);
}

LANE_ROUNDING_INLINE __m512d cosine_or_unsure(__m512d x, __mmask8& unsure) {
  return shifted_sine_or_unsure<32>(x, unsure);
}

static_assert(sine_steps::half_turn_symmetric());

// Both of x with one reduction and one pair of table steps: the cosine's steps, 32 and 64
// on, are the sine's cos a and, by the table's half-turn symmetry, exactly -sin a.
LANE_ROUNDING_INLINE void sine_cosine_or_unsure(__m512d x, __m512d& sine, __mmask8& sine_unsure, __m512d& cosine,
                                                __mmask8& cosine_unsure) {
  const Reduced q = reduce(x);
  const SmallTerms small_r = small_terms(q);
  const Step sin_a = table_step<0>(q);
  const Step cos_a = table_step<32>(q);
  const __m512i sign = _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ull));
  const Step minus_sin_a = {_mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(sin_a.hi), sign)),
                            _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(sin_a.lo), sign))};
  sine = shifted_sine<0>(q, small_r, sin_a, cos_a, sine_unsure);
  cosine = shifted_sine<32>(q, small_r, cos_a, minus_sin_a, cosine_unsure);
}

}  // namespace er::sine_lanes
