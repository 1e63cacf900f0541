// The vocabulary of the exact-or-unsure lane functions (sine.h, exp.h): a register of
// doubles, its mask, fused products, gathers and the double-double steps, for the sets
// that have fused multiply-add (AVX-512: eight lanes, masks in mask registers; AVX2: four
// lanes, masks as lanes of all ones or zeros). The functions are written once over these
// names; each set's object compiles them for its own registers.
//
// A lane function forms value + rest, known to within 2^-60 of itself (each function
// states why). Where every value within that bound of value + rest lies nearer the double
// `value` than its neighbours, `value` is the correctly rounded result, the very double the
// scalar functions of maths/ return; a lane nearer the midway point between two doubles is
// left to them. FMA serves the exact products of the error-free steps and the polynomials,
// whose error the same bound covers: no vouched lane differs from the scalar function.
#pragma once

#include "lanes/kernels/vocabulary.h"

#if defined(__AVX2__)
#define LANES_HAVE_EXACT_FUNCTIONS 1

namespace er::lanes::exact {
namespace {

#if defined(__AVX512F__)
using Wide = __m512d;
using WideIndex = __m512i;
using WideMask = __mmask8;
inline constexpr int kWide = 8;

LANE_INLINE Wide splat(double x) { return _mm512_set1_pd(x); }
LANE_INLINE WideIndex splat_index(long long x) { return _mm512_set1_epi64(x); }
LANE_INLINE Wide zeros() { return _mm512_setzero_pd(); }
LANE_INLINE Wide abs(Wide x) { return _mm512_abs_pd(x); }
LANE_INLINE Wide fmadd(Wide a, Wide b, Wide c) { return _mm512_fmadd_pd(a, b, c); }
LANE_INLINE Wide fmsub(Wide a, Wide b, Wide c) { return _mm512_fmsub_pd(a, b, c); }
LANE_INLINE Wide fnmadd(Wide a, Wide b, Wide c) { return _mm512_fnmadd_pd(a, b, c); }
LANE_INLINE WideMask less(Wide a, Wide b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
LANE_INLINE WideMask less_equal(Wide a, Wide b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
LANE_INLINE WideMask greater_equal(Wide a, Wide b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
LANE_INLINE WideMask not_equal(Wide a, Wide b) { return _mm512_cmp_pd_mask(a, b, _CMP_NEQ_OQ); }
LANE_INLINE WideMask all_lanes() { return 0xff; }
LANE_INLINE WideMask both(WideMask a, WideMask b) { return a & b; }
LANE_INLINE WideMask without(WideMask a, WideMask b) { return static_cast<WideMask>(a & ~b); }
LANE_INLINE WideMask other_lanes(WideMask a) { return static_cast<WideMask>(~a); }
// x rounded to the nearest float, as a double.
LANE_INLINE Wide float_rounded(Wide x) { return _mm512_cvtps_pd(_mm512_cvtpd_ps(x)); }
// a where m is set, else b; 0 where m is clear.
LANE_INLINE Wide choose(WideMask m, Wide a, Wide b) { return _mm512_mask_mov_pd(b, m, a); }
LANE_INLINE Wide only(WideMask m, Wide a) { return _mm512_maskz_mov_pd(m, a); }
LANE_INLINE WideIndex bits_of(Wide x) { return _mm512_castpd_si512(x); }
LANE_INLINE Wide doubles_of(WideIndex x) { return _mm512_castsi512_pd(x); }
LANE_INLINE WideIndex add(WideIndex a, WideIndex b) { return _mm512_add_epi64(a, b); }
LANE_INLINE WideIndex sub(WideIndex a, WideIndex b) { return _mm512_sub_epi64(a, b); }
LANE_INLINE WideIndex bits_and(WideIndex a, WideIndex b) { return _mm512_and_si512(a, b); }
LANE_INLINE WideIndex bits_xor(WideIndex a, WideIndex b) { return _mm512_xor_si512(a, b); }
// The lanes where a & b has no bit set.
LANE_INLINE WideMask none_in_common(WideIndex a, WideIndex b) {
  return static_cast<WideMask>(~_mm512_test_epi64_mask(a, b));
}
LANE_INLINE Wide gather(const double* table, WideIndex index) { return _mm512_i64gather_pd(index, table, 8); }
LANE_INLINE Wide floor(Wide x) { return _mm512_roundscale_pd(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
// x * 2^e for an integral e, exactly where the product is a normal number.
LANE_INLINE Wide times_power_of_two(Wide x, Wide e) { return _mm512_scalef_pd(x, e); }
// One bit per lane, lane j in bit j.
LANE_INLINE unsigned lane_bits(WideMask m) { return m; }
// The mask of lanes of all ones or zeros.
LANE_INLINE WideMask mask_of(WideIndex lanes) { return _mm512_test_epi64_mask(lanes, lanes); }
LANE_INLINE WideMask equal(Wide a, Wide b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
LANE_INLINE WideMask greater(Wide a, Wide b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
LANE_INLINE WideMask either(WideMask a, WideMask b) { return a | b; }
LANE_INLINE WideIndex choose_index(WideMask m, WideIndex a, WideIndex b) { return _mm512_mask_mov_epi64(b, m, a); }
LANE_INLINE Wide load(const double* from) { return _mm512_loadu_pd(from); }
LANE_INLINE void store(double* to, Wide x) { _mm512_storeu_pd(to, x); }
template <int kBits>
LANE_INLINE WideIndex shift_left(WideIndex x) { return _mm512_slli_epi64(x, kBits); }
// Zeros shifted in.
template <int kBits>
LANE_INLINE WideIndex shift_right(WideIndex x) { return _mm512_srli_epi64(x, kBits); }
#else
using Wide = __m256d;
using WideIndex = __m256i;
using WideMask = __m256d;
inline constexpr int kWide = 4;

LANE_INLINE Wide splat(double x) { return _mm256_set1_pd(x); }
LANE_INLINE WideIndex splat_index(long long x) { return _mm256_set1_epi64x(x); }
LANE_INLINE Wide zeros() { return _mm256_setzero_pd(); }
LANE_INLINE Wide abs(Wide x) { return _mm256_and_pd(x, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff))); }
LANE_INLINE Wide fmadd(Wide a, Wide b, Wide c) { return _mm256_fmadd_pd(a, b, c); }
LANE_INLINE Wide fmsub(Wide a, Wide b, Wide c) { return _mm256_fmsub_pd(a, b, c); }
LANE_INLINE Wide fnmadd(Wide a, Wide b, Wide c) { return _mm256_fnmadd_pd(a, b, c); }
LANE_INLINE WideMask less(Wide a, Wide b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
LANE_INLINE WideMask less_equal(Wide a, Wide b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
LANE_INLINE WideMask greater_equal(Wide a, Wide b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
LANE_INLINE WideMask not_equal(Wide a, Wide b) { return _mm256_cmp_pd(a, b, _CMP_NEQ_OQ); }
LANE_INLINE WideMask all_lanes() { return _mm256_castsi256_pd(_mm256_set1_epi64x(-1)); }
LANE_INLINE WideMask both(WideMask a, WideMask b) { return _mm256_and_pd(a, b); }
LANE_INLINE WideMask without(WideMask a, WideMask b) { return _mm256_andnot_pd(b, a); }
LANE_INLINE WideMask other_lanes(WideMask a) { return _mm256_xor_pd(a, all_lanes()); }
LANE_INLINE Wide float_rounded(Wide x) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(x)); }
LANE_INLINE Wide choose(WideMask m, Wide a, Wide b) { return _mm256_blendv_pd(b, a, m); }
LANE_INLINE Wide only(WideMask m, Wide a) { return _mm256_and_pd(a, m); }
LANE_INLINE WideIndex bits_of(Wide x) { return _mm256_castpd_si256(x); }
LANE_INLINE Wide doubles_of(WideIndex x) { return _mm256_castsi256_pd(x); }
LANE_INLINE WideIndex add(WideIndex a, WideIndex b) { return _mm256_add_epi64(a, b); }
LANE_INLINE WideIndex sub(WideIndex a, WideIndex b) { return _mm256_sub_epi64(a, b); }
LANE_INLINE WideIndex bits_and(WideIndex a, WideIndex b) { return _mm256_and_si256(a, b); }
LANE_INLINE WideIndex bits_xor(WideIndex a, WideIndex b) { return _mm256_xor_si256(a, b); }
LANE_INLINE WideMask none_in_common(WideIndex a, WideIndex b) {
  return _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(a, b), _mm256_setzero_si256()));
}
LANE_INLINE Wide gather(const double* table, WideIndex index) { return _mm256_i64gather_pd(table, index, 8); }
LANE_INLINE Wide floor(Wide x) { return _mm256_round_pd(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
// x * 2^e for an integral e, exactly where the product is a normal number and e is in
// [-1022, 1023].
LANE_INLINE Wide times_power_of_two(Wide x, Wide e) {
  const __m128i exponent = _mm256_cvtpd_epi32(e);
  const __m256i biased = _mm256_add_epi64(_mm256_cvtepi32_epi64(exponent), _mm256_set1_epi64x(1023));
  return _mm256_mul_pd(x, _mm256_castsi256_pd(_mm256_slli_epi64(biased, 52)));
}
LANE_INLINE unsigned lane_bits(WideMask m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
LANE_INLINE WideMask mask_of(WideIndex lanes) { return _mm256_castsi256_pd(lanes); }
LANE_INLINE WideMask equal(Wide a, Wide b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
LANE_INLINE WideMask greater(Wide a, Wide b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
LANE_INLINE WideMask either(WideMask a, WideMask b) { return _mm256_or_pd(a, b); }
LANE_INLINE WideIndex choose_index(WideMask m, WideIndex a, WideIndex b) {
  return _mm256_castpd_si256(_mm256_blendv_pd(_mm256_castsi256_pd(b), _mm256_castsi256_pd(a), m));
}
LANE_INLINE Wide load(const double* from) { return _mm256_loadu_pd(from); }
LANE_INLINE void store(double* to, Wide x) { _mm256_storeu_pd(to, x); }
template <int kBits>
LANE_INLINE WideIndex shift_left(WideIndex x) { return _mm256_slli_epi64(x, kBits); }
template <int kBits>
LANE_INLINE WideIndex shift_right(WideIndex x) { return _mm256_srli_epi64(x, kBits); }
#endif

// A whole number 0 <= v < 2^52 as a double, exactly: v's bits under those of 2^52.
LANE_INLINE Wide small_whole_number(WideIndex v) {
  return doubles_of(add(v, splat_index(0x4330000000000000))) - splat(0x1p52);
}

// |x| with y's sign.
LANE_INLINE Wide copy_sign(Wide x, Wide y) {
  const WideIndex sign = splat_index(static_cast<long long>(0x8000000000000000ull));
  return doubles_of(bits_xor(bits_and(bits_of(x), splat_index(0x7fffffffffffffff)), bits_and(bits_of(y), sign)));
}

// (s, e) with s + e = a + b exactly, given |a| >= |b| (or a = 0).
LANE_INLINE void quick_two_sum(Wide a, Wide b, Wide& s, Wide& e) {
  s = a + b;
  e = b - (s - a);
}

// Both ends of hi + lo +- err rounded, each in one rounding of lo +- err (maths'
// sum_rounds_alike): where they agree, `out` is the rounding of every value between.
LANE_INLINE WideMask ends_round_alike(Wide hi, Wide lo, Wide err, Wide& out) {
  out = hi + (lo + err);
  return equal(out, hi + (lo - err));
}

// The share of a unit in the last place within which a lane's value is vouched for, and
// how far value + rest may lie from the true result, relative to it. Just under one half:
// the doubt's own rounding (2^-53 of it) cannot carry a sum that passes to half the unit.
inline constexpr double kSureFraction = 0.5 - 0x1p-50;
inline constexpr double kRelativeError = 0x1p-60;

// (s, e) with s + e = a + b exactly.
LANE_INLINE void two_sum(Wide a, Wide b, Wide& s, Wide& e) {
  s = a + b;
  const Wide bb = s - a;
  e = (a - (s - bb)) + (b - bb);
}

// The lanes whose value is sure: |rest| plus the error bound within kSureFraction of the
// unit in the last place below |value| (half the unit above at a power of two). value must
// be a normal number.
LANE_INLINE WideMask sure_lanes(Wide value, Wide rest) {
  const Wide size = abs(value);
  const WideIndex below = sub(bits_of(size), splat_index(1));
  const Wide ulp = doubles_of(bits_and(below, splat_index(0x7ff0000000000000))) * splat(0x1p-52);
  const Wide doubt = fmadd(size, splat(kRelativeError), abs(rest));
  return less_equal(doubt, ulp * splat(kSureFraction));
}

// A result wanted only as a float: value + rest, known as above, is the float of every
// double within kFloatMargin of it (relative), which covers the correctly rounded double's
// distance from the true value (2^-53 of it) many times over, so that float(value) is the
// float of the scalar function's double even where that double is not value. Results below
// kSmallestFloatResult are left out (no float spacing of their own).
inline constexpr double kFloatMargin = 0x1p-40;
inline constexpr double kSmallestFloatResult = 0x1p-100;

// The lanes whose value rounds to the float every double near the true result rounds to:
// value + rest lies within half the float spacing below |float(value)| of float(value),
// kFloatMargin of it to spare (value - float(value) is exact, the two being that close).
LANE_INLINE WideMask float_sure_lanes(Wide value, Wide rest) {
  const Wide nearest = float_rounded(value);
  const Wide size = abs(nearest);
  const WideIndex below = sub(bits_of(size), splat_index(1));
  const Wide half_spacing = doubles_of(bits_and(below, splat_index(0x7ff0000000000000))) * splat(0x1p-24);
  const Wide doubt = fmadd(size, splat(kFloatMargin), abs((value - nearest) + rest));
  return both(less(doubt, half_spacing), greater_equal(size, splat(kSmallestFloatResult)));
}

}  // namespace
}  // namespace er::lanes::exact
#endif
