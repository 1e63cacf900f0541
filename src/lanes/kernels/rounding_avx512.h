// What the exact-or-unsure lane functions share: the double-double steps and the test of
// whether a lane's value is the double the library returns. Include only where AVX-512F is
// the target.
//
// A lane function forms value + rest, known to within 2^-60 of itself. The library's sine,
// cosine and exponential are accurate to well within 0.55 units in the last place, so
// where value + rest lies within 0.45 units of the double `value` the library returns that
// double too; a lane nearer the midway point between two doubles is left to the library.
#pragma once

#include <immintrin.h>

namespace er::lane_rounding {

#define LANE_ROUNDING_INLINE [[gnu::always_inline]] inline

// The share of a unit in the last place within which a lane's value is vouched for.
inline constexpr double kSureFraction = 0.45;
// How far value + rest may lie from the true result, relative to it.
inline constexpr double kRelativeError = 0x1p-60;

LANE_ROUNDING_INLINE __m512d splat(double x) { return _mm512_set1_pd(x); }

// (s, e) with s + e = a + b exactly.
LANE_ROUNDING_INLINE void two_sum(__m512d a, __m512d b, __m512d& s, __m512d& e) {
  s = _mm512_add_pd(a, b);
  const __m512d bb = _mm512_sub_pd(s, a);
  e = _mm512_add_pd(_mm512_sub_pd(a, _mm512_sub_pd(s, bb)), _mm512_sub_pd(b, bb));
}

// The lanes whose value is sure: |rest| plus the error bound within kSureFraction of the
// unit in the last place below |value| (half the unit above at a power of two). value must
// be a normal number.
LANE_ROUNDING_INLINE __mmask8 sure_lanes(__m512d value, __m512d rest) {
  const __m512d magnitude = _mm512_abs_pd(value);
  const __m512i below = _mm512_sub_epi64(_mm512_castpd_si512(magnitude), _mm512_set1_epi64(1));
  const __m512d ulp = _mm512_mul_pd(
      _mm512_castsi512_pd(_mm512_and_si512(below, _mm512_set1_epi64(0x7ff0000000000000))), splat(0x1p-52));
  const __m512d doubt = _mm512_fmadd_pd(magnitude, splat(kRelativeError), _mm512_abs_pd(rest));
  return _mm512_cmp_pd_mask(doubt, _mm512_mul_pd(ulp, splat(kSureFraction)), _CMP_LE_OQ);
}

}  // namespace er::lane_rounding
