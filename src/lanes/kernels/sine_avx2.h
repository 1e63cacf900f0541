// Four sines (or cosines) at once that equal the library's std::sin (std::cos) bit for
// bit, or say they cannot vouch for a lane, which then takes the library's own: the AVX2
// form of sine_lanes_avx512.h, step for step the same operations, so both give the same
// value and the same verdict in every lane. Masks are registers of all-ones (true) or zero
// lanes. Include only where AVX2 and FMA are the target.
//
//   k = nearest(x * 64/pi),  r = x - k*pi/64 (double-double, |r| <= pi/128),
//   a = (k + q)*pi/64 with q = 0 for the sine and 32 for the cosine (cos x = sin(x + pi/2))
//   sin(a + r) = sin a + cos a * r + [sin a * (cos r - 1) + cos a * (sin r - r)]
//
// sin a and cos a come from the double-double table of sin(j*pi/64); the bracket is small
// enough for plain doubles. The sum is known to within 2^-60 of itself (see sure_lanes).
#pragma once

#include <immintrin.h>

#include "lanes/kernels/rounding_avx2.h"
#include "lanes/kernels/sine_steps.h"

namespace er::sine_lanes_avx2 {

using lane_rounding_avx2::magnitude;
using lane_rounding_avx2::splat;
using lane_rounding_avx2::splat_bits;
using lane_rounding_avx2::two_sum;

// As in the AVX-512 form: beyond this |x| (and for NaN, infinities, zeros and |x| below
// 2^-500) the library answers.
inline constexpr double kLargestArgument = 65536.0;
inline constexpr double kSmallestArgument = 0x1p-500;

// x reduced by pi/64: k, the table index k mod 128 (in the low bits), and r = x - k*pi/64
// in two parts. Lanes out of range compute on 1.0 instead and are never vouched for.
struct Reduced {
  __m256d k, r_hi, r_lo;
  __m256i index;
  __m256d in_range;
};

LANE_ROUNDING_AVX2_INLINE Reduced reduce(__m256d x) {
  const __m256d ax = magnitude(x);
  const __m256d in_range = _mm256_and_pd(_mm256_cmp_pd(ax, splat(kLargestArgument), _CMP_LT_OQ),
                                         _mm256_cmp_pd(ax, splat(kSmallestArgument), _CMP_GE_OQ));
  x = _mm256_blendv_pd(splat(1.0), x, in_range);

  // k by the 1.5 * 2^52 shift: k's low bits are the table index.
  constexpr double kShift = 6755399441055744.0;
  const __m256d shifted = _mm256_fmadd_pd(x, splat(64.0 / 3.141592653589793), splat(kShift));
  const __m256d k = _mm256_sub_pd(shifted, splat(kShift));

  // r = x - k*pi/64 in three parts: x - k*hi is exact (k*hi and x share a grid of 2^-58
  // and the difference is below 2^-5); r_hi rounds off k*mid, which r_lo takes back, with
  // k*lo far below r_hi's last bit.
  const __m256d t = _mm256_fnmadd_pd(k, splat(sine_steps::kStepHi), x);
  const __m256d r_hi = _mm256_fnmadd_pd(k, splat(sine_steps::kStepMid), t);
  const __m256d r_lo = _mm256_fnmadd_pd(
      k, splat(sine_steps::kStepLo), _mm256_fnmadd_pd(k, splat(sine_steps::kStepMid), _mm256_sub_pd(t, r_hi)));
  return {k, r_hi, r_lo, _mm256_castpd_si256(shifted), in_range};
}

// Table entry (index + offset) mod 128, as hi and lo.
struct Step {
  __m256d hi, lo;
};

template <int kOffset>
LANE_ROUNDING_AVX2_INLINE __m256i step_index(const Reduced& q) {
  return _mm256_and_si256(_mm256_add_epi64(q.index, _mm256_set1_epi64x(kOffset)), _mm256_set1_epi64x(127));
}

template <int kOffset>
LANE_ROUNDING_AVX2_INLINE Step table_step(const Reduced& q) {
  using sine_steps::kSineSteps;
  const __m256i index = step_index<kOffset>(q);
  return {_mm256_i64gather_pd(kSineSteps.hi, index, 8), _mm256_i64gather_pd(kSineSteps.lo, index, 8)};
}

// sin r - r and cos r - 1 from r_hi, with r^2 exact.
struct SmallTerms {
  __m256d sin_r_less_r, cos_r_less_1;
};

LANE_ROUNDING_AVX2_INLINE SmallTerms small_terms(const Reduced& q) {
  const __m256d r_hi = q.r_hi;
  const __m256d r2 = _mm256_mul_pd(r_hi, r_hi);
  const __m256d r2_err = _mm256_fmsub_pd(r_hi, r_hi, r2);
  __m256d ps = _mm256_fmadd_pd(r2, splat(1.0 / 362880), splat(-1.0 / 5040));
  ps = _mm256_fmadd_pd(r2, ps, splat(1.0 / 120));
  ps = _mm256_fmadd_pd(r2, ps, splat(-1.0 / 6));
  const __m256d sin_r_less_r = _mm256_mul_pd(_mm256_mul_pd(r_hi, r2), ps);
  __m256d pc = _mm256_fmadd_pd(r2, splat(1.0 / 40320), splat(-1.0 / 720));
  pc = _mm256_fmadd_pd(r2, pc, splat(1.0 / 24));
  const __m256d cos_r_rest = _mm256_fmsub_pd(_mm256_mul_pd(r2, r2), pc, _mm256_mul_pd(splat(0.5), r2_err));
  return {sin_r_less_r, _mm256_fmadd_pd(splat(-0.5), r2, cos_r_rest)};
}

// sin(a + r) for a = (k + offset)*pi/64, from sin a and cos a; `unsure` gets the lanes the
// library must answer.
template <int kStepOffset>
LANE_ROUNDING_AVX2_INLINE __m256d shifted_sine(const Reduced& q, const SmallTerms& small_r, const Step& sin_a,
                                               const Step& cos_a, __m256d& unsure) {
  const __m256d r_hi = q.r_hi;
  // sin a + cos a * r_hi exactly as a double-double, then every smaller term; r_lo's share
  // is sin a * (-r_hi * r_lo) + cos a * r_lo.
  const __m256d lead = _mm256_mul_pd(cos_a.hi, r_hi);
  const __m256d lead_err = _mm256_fmsub_pd(cos_a.hi, r_hi, lead);
  __m256d head, head_err;
  two_sum(sin_a.hi, lead, head, head_err);
  const __m256d lo_share = _mm256_mul_pd(q.r_lo, _mm256_fnmadd_pd(sin_a.hi, r_hi, cos_a.hi));
  const __m256d small =
      _mm256_add_pd(_mm256_fmadd_pd(sin_a.hi, small_r.cos_r_less_1, _mm256_mul_pd(cos_a.hi, small_r.sin_r_less_r)),
                    _mm256_fmadd_pd(cos_a.lo, r_hi, sin_a.lo));
  const __m256d tail = _mm256_add_pd(small, _mm256_add_pd(_mm256_add_pd(head_err, lead_err), lo_share));
  const __m256d value = _mm256_add_pd(head, tail);
  const __m256d rest = _mm256_sub_pd(tail, _mm256_sub_pd(value, head));

  const __m256d sure = lane_rounding_avx2::sure_lanes(value, rest);

  // Next to a zero of the result its value is r alone; only a lane far from the zero keeps
  // it. The sine's zero at x = 0 is exact (there r = x).
  const __m256d all = splat_bits(-1);
  const __m256d r_inexact = kStepOffset == 0 ? _mm256_cmp_pd(q.k, _mm256_setzero_pd(), _CMP_NEQ_OQ) : all;
  const __m256i on_zero = _mm256_cmpeq_epi64(
      _mm256_and_si256(step_index<kStepOffset>(q), _mm256_set1_epi64x(63)), _mm256_setzero_si256());
  const __m256d at_zero = _mm256_and_pd(r_inexact, _mm256_castsi256_pd(on_zero));
  const __m256d too_near = _mm256_and_pd(at_zero, _mm256_cmp_pd(magnitude(r_hi), splat(0x1p-28), _CMP_LT_OQ));

  unsure = _mm256_xor_pd(_mm256_andnot_pd(too_near, _mm256_and_pd(q.in_range, sure)), all);
  return value;
}

// sin(x + offset*pi/64) in every lane; `unsure` gets the lanes the library must answer.
template <int kStepOffset>
LANE_ROUNDING_AVX2_INLINE __m256d shifted_sine_or_unsure(__m256d x, __m256d& unsure) {
  const Reduced q = reduce(x);
  return shifted_sine<kStepOffset>(q, small_terms(q), table_step<kStepOffset>(q), table_step<kStepOffset + 32>(q),
                                   unsure);
}

LANE_ROUNDING_AVX2_INLINE __m256d sine_or_unsure(__m256d x, __m256d& unsure) {
  return shifted_sine_or_unsure<0>(x, unsure);
}

LANE_ROUNDING_AVX2_INLINE __m256d cosine_or_unsure(__m256d x, __m256d& unsure) {
  return shifted_sine_or_unsure<32>(x, unsure);
}

static_assert(sine_steps::half_turn_symmetric());

// Both of x with one reduction and one pair of table steps: the cosine's steps, 32 and 64
// on, are the sine's cos a and, by the table's half-turn symmetry, exactly -sin a.
LANE_ROUNDING_AVX2_INLINE void sine_cosine_or_unsure(__m256d x, __m256d& sine, __m256d& sine_unsure, __m256d& cosine,
                                                     __m256d& cosine_unsure) {
  const Reduced q = reduce(x);
  const SmallTerms small_r = small_terms(q);
  const Step sin_a = table_step<0>(q);
  const Step cos_a = table_step<32>(q);
  const __m256d sign = splat_bits(static_cast<long long>(0x8000000000000000ull));
  const Step minus_sin_a = {_mm256_xor_pd(sin_a.hi, sign), _mm256_xor_pd(sin_a.lo, sign)};
  sine = shifted_sine<0>(q, small_r, sin_a, cos_a, sine_unsure);
  cosine = shifted_sine<32>(q, small_r, cos_a, minus_sin_a, cosine_unsure);
}

}  // namespace er::sine_lanes_avx2
