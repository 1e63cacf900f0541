// A register of sines (or cosines) at once, each correctly rounded and so equal to
// maths::sin (maths::cos) bit for bit, or say they cannot vouch for a lane, which then
// takes the scalar function. Written once over the exact-function vocabulary (exact.h).
//
//   k = nearest(x * 64/pi),  r = x - k*pi/64 (double-double, |r| <= pi/128),
//   a = (k + q)*pi/64 with q = 0 for the sine and 32 for the cosine (cos x = sin(x + pi/2))
//   sin(a + r) = sin a + cos a * r + [sin a * (cos r - 1) + cos a * (sin r - r)]
//
// sin a and cos a come from the double-double table of sin(j*pi/64); the bracket is small
// enough for plain doubles. The sum is known to within 2^-60 of itself (see sure_lanes):
// with S = sin a, |r| <= pi/128 < 2^-5.3, and |value| >= sin(pi/128) > 2^-5.4 wherever
// S != 0 (so |S| <= 2 |value|), the errors relative to the value are
//   S (cos r - 1): its last rounding, 2^-53 r^2/2 times |S|/|value|  < 2^-63.7
//   C (sin r - r): four roundings of |r^3/6| < 2^-18.6, over |value| < 2^-64.3
//   the tail's three additions, each 2^-53 of |tail| < 2^-11.7 |value|  < 2^-63
//   the series beyond r^9 and r^8, r_lo's shares beyond the first, the reduction's
//   parts (k*lo and past it) and the table (2^-104)                      < 2^-70
// in all below 2^-62. Where S = 0 the value is r (1 + O(r^2)), r exact to 2^-100 of
// itself from 2^-28 on (nearer, too_near leaves it to the scalar sine). A sine wanted only
// as a float is vouched for by the float it rounds to (float_sure_lanes).
#pragma once

#include "lanes/kernels/exact.h"
#include "lanes/kernels/sine_steps.h"

#if defined(LANES_HAVE_EXACT_FUNCTIONS)
namespace er::lanes::exact {
namespace {

// Beyond this |x| (and for NaN, infinities, zeros and |x| below 2^-500) the scalar sine answers.
inline constexpr double kLargestArgument = 65536.0;
inline constexpr double kSmallestArgument = 0x1p-500;

// x reduced by pi/64: k, the table index k mod 128 (in the low bits), and r = x - k*pi/64
// in two parts. Lanes out of range are never vouched for. With AVX2 they compute on 1.0
// instead, which keeps the gathers' indices inside the table; with AVX-512, whose table
// reads take any index, they compute on x itself, sparing every lane a selection on the
// path to the value (a register's sine 43 to 36 cycles at a time here, 76 to 60 of latency).
struct Reduced {
  Wide k, r_hi, r_lo;
  WideIndex index;
  WideMask in_range;
};

LANE_INLINE Reduced reduce(Wide x) {
  const Wide ax = abs(x);
  const WideMask in_range = both(less(ax, splat(kLargestArgument)), greater_equal(ax, splat(kSmallestArgument)));
#if !defined(__AVX512F__)
  x = choose(in_range, x, splat(1.0));
#endif

  // k by the 1.5 * 2^52 shift: k's low bits are the table index.
  constexpr double kShift = 6755399441055744.0;
  const Wide shifted = fmadd(x, splat(64.0 / 3.141592653589793), splat(kShift));
  const Wide k = shifted - splat(kShift);

  // r = x - k*pi/64 in three parts: x - k*hi is exact (k*hi and x share a grid of 2^-58
  // and the difference is below 2^-5); r_hi rounds off k*mid, which r_lo takes back, with
  // k*lo far below r_hi's last bit.
  const Wide t = fnmadd(k, splat(sine_steps::kStepHi), x);
  const Wide r_hi = fnmadd(k, splat(sine_steps::kStepMid), t);
  const Wide r_lo = fnmadd(k, splat(sine_steps::kStepLo), fnmadd(k, splat(sine_steps::kStepMid), t - r_hi));
  return {k, r_hi, r_lo, bits_of(shifted), in_range};
}

// Table entry (index + offset) mod 128, as hi and lo.
struct Step {
  Wide hi, lo;
};

template <int kOffset>
LANE_INLINE WideIndex step_index(const Reduced& q) {
  return bits_and(add(q.index, splat_index(kOffset)), splat_index(127));
}

// sin a and cos a: table entries (index + offset) and 32 further on.
struct Steps {
  Step sin_a, cos_a;
};

#if defined(__AVX512F__)
// The table's first two quarters, sin(i*pi/64) and cos(i*pi/64) = entry i + 32 for
// i = 0..31, four registers each: every entry is one of them, or one with both signs
// flipped (the half-turn symmetry), so two permutes across a pair of registers and a blend
// read an entry where a gather would cost several times as long.
struct QuarterSteps {
  alignas(64) double sin_hi[32];
  alignas(64) double sin_lo[32];
  alignas(64) double cos_hi[32];
  alignas(64) double cos_lo[32];
};

constexpr QuarterSteps make_quarter_steps() {
  using sine_steps::kSineSteps;
  QuarterSteps t{};
  for (int i = 0; i < 32; ++i) {
    t.sin_hi[i] = kSineSteps.hi[i];
    t.sin_lo[i] = kSineSteps.lo[i];
    t.cos_hi[i] = kSineSteps.hi[i + 32];
    t.cos_lo[i] = kSineSteps.lo[i + 32];
  }
  return t;
}

inline constexpr QuarterSteps kQuarterSteps = make_quarter_steps();
static_assert(sine_steps::half_turn_symmetric());

// Entry (i mod 32) of a quarter: i's bits 0-3 pick within a pair of registers, bit 4
// (`upper`) the pair.
LANE_INLINE Wide quarter_entry(const double* quarter, WideIndex i, WideMask upper) {
  const Wide low = _mm512_permutex2var_pd(load(quarter), i, load(quarter + 8));
  const Wide high = _mm512_permutex2var_pd(load(quarter + 16), i, load(quarter + 24));
  return choose(upper, high, low);
}

LANE_INLINE WideMask bit_set(WideIndex x, long long bit) { return _mm512_test_epi64_mask(x, splat_index(bit)); }

// x with its sign flipped in the lanes of m.
LANE_INLINE Wide negated(WideMask m, Wide x) {
  const WideIndex sign = splat_index(static_cast<long long>(0x8000000000000000ull));
  return doubles_of(_mm512_mask_xor_epi64(bits_of(x), m, bits_of(x), sign));
}

// Entry j = 32q + i is sin_i, cos_i, -sin_i or -cos_i for q = 0, 1, 2, 3, and entry j + 32
// the next of them.
template <int kOffset>
LANE_INLINE Steps table_steps(const Reduced& q) {
  const WideIndex j = add(q.index, splat_index(kOffset));
  const WideMask upper = bit_set(j, 16);
  const WideMask odd_quarter = bit_set(j, 32);
  const WideMask sin_negative = bit_set(j, 64);
  const WideMask cos_negative = bit_set(add(j, splat_index(32)), 64);
  const Step s = {quarter_entry(kQuarterSteps.sin_hi, j, upper), quarter_entry(kQuarterSteps.sin_lo, j, upper)};
  const Step c = {quarter_entry(kQuarterSteps.cos_hi, j, upper), quarter_entry(kQuarterSteps.cos_lo, j, upper)};
  return {{negated(sin_negative, choose(odd_quarter, c.hi, s.hi)), negated(sin_negative, choose(odd_quarter, c.lo, s.lo))},
          {negated(cos_negative, choose(odd_quarter, s.hi, c.hi)), negated(cos_negative, choose(odd_quarter, s.lo, c.lo))}};
}
#else
template <int kOffset>
LANE_INLINE Step table_step(const Reduced& q) {
  using sine_steps::kSineSteps;
  const WideIndex index = step_index<kOffset>(q);
  return {gather(kSineSteps.hi, index), gather(kSineSteps.lo, index)};
}

template <int kOffset>
LANE_INLINE Steps table_steps(const Reduced& q) {
  return {table_step<kOffset>(q), table_step<kOffset + 32>(q)};
}
#endif

// sin r - r and cos r - 1 from r_hi, with r^2 exact.
struct SmallTerms {
  Wide sin_r_less_r, cos_r_less_1;
};

LANE_INLINE SmallTerms small_terms(const Reduced& q) {
  const Wide r_hi = q.r_hi;
  const Wide r2 = r_hi * r_hi;
  const Wide r2_err = fmsub(r_hi, r_hi, r2);
  Wide ps = fmadd(r2, splat(1.0 / 362880), splat(-1.0 / 5040));
  ps = fmadd(r2, ps, splat(1.0 / 120));
  ps = fmadd(r2, ps, splat(-1.0 / 6));
  const Wide sin_r_less_r = (r_hi * r2) * ps;
  Wide pc = fmadd(r2, splat(1.0 / 40320), splat(-1.0 / 720));
  pc = fmadd(r2, pc, splat(1.0 / 24));
  const Wide cos_r_rest = fmsub(r2 * r2, pc, splat(0.5) * r2_err);
  return {sin_r_less_r, fmadd(splat(-0.5), r2, cos_r_rest)};
}

// sin(a + r) as value + rest, and the lanes where that means something: in range, and not
// next to a zero of the result.
struct SineParts {
  Wide value, rest;
  WideMask meaningful;
};

// The lanes in range and not next to a zero of the result: there its value is r alone, and
// only a lane far from the zero keeps it. The sine's zero at x = 0 is exact (there r = x).
template <int kStepOffset>
LANE_INLINE WideMask meaningful_lanes(const Reduced& q) {
  const WideMask r_inexact = kStepOffset == 0 ? not_equal(q.k, zeros()) : all_lanes();
  const WideMask at_zero = both(r_inexact, none_in_common(step_index<kStepOffset>(q), splat_index(63)));
  const WideMask too_near = both(at_zero, less(abs(q.r_hi), splat(0x1p-28)));
  return without(q.in_range, too_near);
}

// sin(a + r) for a = (k + offset)*pi/64, from sin a and cos a.
template <int kStepOffset>
LANE_INLINE SineParts sine_parts(const Reduced& q, const SmallTerms& small_r, const Step& sin_a, const Step& cos_a) {
  const Wide r_hi = q.r_hi;
  // sin a + cos a * r_hi exactly as a double-double, then every smaller term; r_lo's share
  // is sin a * (-r_hi * r_lo) + cos a * r_lo.
  const Wide lead = cos_a.hi * r_hi;
  const Wide lead_err = fmsub(cos_a.hi, r_hi, lead);
  Wide head, head_err;
  two_sum(sin_a.hi, lead, head, head_err);
  const Wide lo_share = q.r_lo * fnmadd(sin_a.hi, r_hi, cos_a.hi);
  const Wide small = fmadd(sin_a.hi, small_r.cos_r_less_1, cos_a.hi * small_r.sin_r_less_r) +
                     fmadd(cos_a.lo, r_hi, sin_a.lo);
  const Wide tail = small + ((head_err + lead_err) + lo_share);
  const Wide value = head + tail;
  const Wide rest = tail - (value - head);
  return {value, rest, meaningful_lanes<kStepOffset>(q)};
}

// The same with the verdict: `unsure` gets the lanes the scalar function must answer.
template <int kStepOffset>
LANE_INLINE Wide shifted_sine(const Reduced& q, const SmallTerms& small_r, const Step& sin_a, const Step& cos_a,
                              WideMask& unsure) {
  const SineParts p = sine_parts<kStepOffset>(q, small_r, sin_a, cos_a);
  unsure = other_lanes(both(p.meaningful, sure_lanes(p.value, p.rest)));
  return p.value;
}

// sin(x + offset*pi/64) in every lane; `unsure` gets the lanes the scalar function must answer.
template <int kStepOffset>
LANE_INLINE Wide shifted_sine_or_unsure(Wide x, WideMask& unsure) {
  const Reduced q = reduce(x);
  const Steps a = table_steps<kStepOffset>(q);
  return shifted_sine<kStepOffset>(q, small_terms(q), a.sin_a, a.cos_a, unsure);
}

LANE_INLINE Wide sine_or_unsure(Wide x, WideMask& unsure) { return shifted_sine_or_unsure<0>(x, unsure); }

// sin x where only the float nearest it counts: outside `unsure`, float(value) is the float
// of maths::sin's double, which may still differ from value. The float verdict's margin is
// 2^-40 of the value, so the double-double steps are not needed: r_hi alone, the table's
// high parts alone and plain roundings put value within 2^-49 of sin x (relative), which
// float_sure_lanes takes as exact. With S, C the table's sin a and cos a, |S| <= 2 |value|
// and |C r| < 2^-5.3 < 1.1 |value| wherever S != 0 (as above), the errors relative to value:
//   S and C without their low parts: 2^-53 |S|, 2^-53 |C r|                < 2^-51.9
//   r_hi for r (its rounding and r_lo, k*lo < 2^-93.7) times |C|           < 2^-52.8
//   S + C r_hi in one rounding, the bracket's (2^-53 of < 2^-10.6 |value|),
//   the last sum, and the bracket's own errors as above                    < 2^-51.9
// in all below 2^-50.4. Where S = 0, value is r_hi (1 + O(r^2)) with C = +-1 exact, r_hi
// within 2^-53 + 2^-65 of r from |r| >= 2^-28 on (nearer, too_near leaves it to the scalar
// sine) and r = x exactly where k = 0: below 2^-51.
LANE_INLINE Wide sine_for_float_or_unsure(Wide x, WideMask& unsure) {
  const Reduced q = reduce(x);
  const Steps a = table_steps<0>(q);
  const SmallTerms small_r = small_terms(q);
  const Wide head = fmadd(a.cos_a.hi, q.r_hi, a.sin_a.hi);
  const Wide bracket = fmadd(a.sin_a.hi, small_r.cos_r_less_1, a.cos_a.hi * small_r.sin_r_less_r);
  const Wide value = head + bracket;
  unsure = other_lanes(both(meaningful_lanes<0>(q), float_sure_lanes(value, zeros())));
  return value;
}

LANE_INLINE Wide cosine_or_unsure(Wide x, WideMask& unsure) { return shifted_sine_or_unsure<32>(x, unsure); }

static_assert(sine_steps::half_turn_symmetric());

// Both of x with one reduction and one pair of table steps: the cosine's steps, 32 and 64
// on, are the sine's cos a and, by the table's half-turn symmetry, exactly -sin a.
LANE_INLINE void sine_cosine_or_unsure(Wide x, Wide& sine, WideMask& sine_unsure, Wide& cosine,
                                       WideMask& cosine_unsure) {
  const Reduced q = reduce(x);
  const SmallTerms small_r = small_terms(q);
  const Steps a = table_steps<0>(q);
  const Step sin_a = a.sin_a;
  const Step cos_a = a.cos_a;
  const WideIndex sign = splat_index(static_cast<long long>(0x8000000000000000ull));
  const Step minus_sin_a = {doubles_of(bits_xor(bits_of(sin_a.hi), sign)), doubles_of(bits_xor(bits_of(sin_a.lo), sign))};
  sine = shifted_sine<0>(q, small_r, sin_a, cos_a, sine_unsure);
  cosine = shifted_sine<32>(q, small_r, cos_a, minus_sin_a, cosine_unsure);
}

}  // namespace
}  // namespace er::lanes::exact
#endif
