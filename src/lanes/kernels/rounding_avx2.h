// The AVX2 form of lane_rounding_avx512.h: the same double-double steps and the same test
// of whether a lane's value is the double the library returns, four lanes per register,
// with masks as registers of all-ones (true) or zero lanes. Include only where AVX2 and
// FMA are the target; FMA serves only the exact products of the error-free steps.
#pragma once

#include <immintrin.h>

namespace er::lane_rounding_avx2 {

#define LANE_ROUNDING_AVX2_INLINE [[gnu::always_inline]] inline

// As in the AVX-512 form, so that both vouch for the same lanes.
inline constexpr double kSureFraction = 0.45;
inline constexpr double kRelativeError = 0x1p-60;

LANE_ROUNDING_AVX2_INLINE __m256d splat(double x) { return _mm256_set1_pd(x); }

LANE_ROUNDING_AVX2_INLINE __m256d splat_bits(long long bits) { return _mm256_castsi256_pd(_mm256_set1_epi64x(bits)); }

LANE_ROUNDING_AVX2_INLINE __m256d magnitude(__m256d x) { return _mm256_and_pd(x, splat_bits(0x7fffffffffffffff)); }

// (s, e) with s + e = a + b exactly.
LANE_ROUNDING_AVX2_INLINE void two_sum(__m256d a, __m256d b, __m256d& s, __m256d& e) {
  s = _mm256_add_pd(a, b);
  const __m256d bb = _mm256_sub_pd(s, a);
  e = _mm256_add_pd(_mm256_sub_pd(a, _mm256_sub_pd(s, bb)), _mm256_sub_pd(b, bb));
}

// The lanes whose value is sure: |rest| plus the error bound within kSureFraction of the
// unit in the last place below |value| (half the unit above at a power of two). value must
// be a normal number.
LANE_ROUNDING_AVX2_INLINE __m256d sure_lanes(__m256d value, __m256d rest) {
  const __m256d size = magnitude(value);
  const __m256i below = _mm256_sub_epi64(_mm256_castpd_si256(size), _mm256_set1_epi64x(1));
  const __m256d ulp = _mm256_mul_pd(
      _mm256_castsi256_pd(_mm256_and_si256(below, _mm256_set1_epi64x(0x7ff0000000000000))), splat(0x1p-52));
  const __m256d doubt = _mm256_fmadd_pd(size, splat(kRelativeError), magnitude(rest));
  return _mm256_cmp_pd(doubt, _mm256_mul_pd(ulp, splat(kSureFraction)), _CMP_LE_OQ);
}

}  // namespace er::lane_rounding_avx2
