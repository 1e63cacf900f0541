// Registers of logarithms at once: the quick logarithm of maths/log_core.h lane by lane,
// with exactly the scalar path's operations, so that its proven bound holds in every lane,
// and log1p over it, each value correctly rounded (maths::log1p's bits) or left to the
// scalar function. Written once over the exact-function vocabulary (exact.h).
//
//   x = 2^e m,  c = 1/m to 20 bits from a table of 256 buckets,  r = m c - 1 (exact)
//   log x = (e ln2_A + log(1/c)_hi) + (e ln2_B + log(1/c)_lo) + log1p(r)
//   log1p(r) = lead + rest  (r - r^2/2 and the series to r^8)
//
// within 2^-67 |log x| and the series' square term (maths::log_quick states the terms).
#pragma once

#include "lanes/kernels/exact.h"
#include "maths/log_core.h"

#if defined(LANES_HAVE_EXACT_FUNCTIONS)
namespace er::lanes::exact {
namespace {

// hi + lo within err of a logarithm, lane by lane (lo not normalised, as the scalar quick
// path leaves it).
struct LogLanes {
  Wide hi, lo, err;
};

// maths::reduce_log_quick lane by lane, for positive normal x: r = m c - 1 = r_hi + r_lo
// exactly, e, 2^-octave and c (for a low part's share) and the bucket's row of four doubles
// in the quick table. Other lanes compute on; their rows stay within the table.
struct LogReduction {
  Wide r_hi, r_lo, e, inverse_octave, c;
  WideIndex row;
};

LANE_INLINE LogReduction reduce_log(Wide x) {
  using namespace maths::log_tables;
  const WideIndex b = bits_of(x);
  const WideIndex centred = add(b, splat_index(1LL << 43));
  const WideIndex bucket = bits_and(shift_right<44>(centred), splat_index(kBuckets - 1));
  const WideIndex octave = shift_right<52>(centred);
  const WideIndex octave_bits = shift_left<52>(octave);
  const Wide m = doubles_of(add(sub(b, octave_bits), splat_index(1023LL << 52)));
  const Wide upper = choose(greater_equal(small_whole_number(bucket), splat(kFirstUpper)), splat(1.0), zeros());
  const Wide e = (small_whole_number(octave) - splat(1023.0)) + upper;
  const WideIndex row = shift_left<2>(bucket);
  const Wide c = gather(&kQuickBuckets[0].c, row);

  const Wide m_top = doubles_of(bits_and(bits_of(m), splat_index(~((1LL << 27) - 1))));
  const Wide a = m_top * c - splat(1.0);
  const Wide bb = (m - m_top) * c;
  const Wide r_hi = a + bb;
  return {r_hi, (a - r_hi) + bb, e, doubles_of(sub(splat_index(2046LL << 52), octave_bits)), c, row};
}

// maths::log1p_quick_series: log1p(r_hi + r_lo) = lead + rest within err.
struct SeriesLanes {
  Wide lead, rest, err;
};

LANE_INLINE SeriesLanes quick_series(Wide r_hi, Wide r_lo) {
  const Wide r2 = r_hi * r_hi;
  const Wide p = ((splat(1.0 / 3) - r_hi * splat(0.25)) + r2 * (splat(0.2) - r_hi * splat(1.0 / 6))) +
                 (r2 * r2) * (splat(1.0 / 7) - r_hi * splat(0.125));
  const Wide cubic = (r2 * r_hi) * p;
  Wide lead, lead_err;
  quick_two_sum(r_hi, splat(-0.5) * r2, lead, lead_err);
  return {lead, (lead_err + r_lo) + (cubic - r_lo * (r_hi - r2)), splat(0x1.2p-54) * r2};
}

// maths::log_quick's sum of the parts: e and the row of the bucket whose log(1/c) counts,
// the series of r.
LANE_INLINE LogLanes log_parts(Wide e, WideIndex row, Wide r_hi, Wide r_lo) {
  using namespace maths::log_tables;
  const double* buckets = &kQuickBuckets[0].c;
  const Wide entry_hi = gather(buckets + 1, row);
  const Wide entry_lo = gather(buckets + 2, row);
  const SeriesLanes s = quick_series(r_hi, r_lo);
  const Wide head = e * splat(kLn2A) + entry_hi;
  const Wide hi = head + s.lead;
  const Wide lo = ((head - hi) + s.lead) + (s.rest + (entry_lo + e * splat(kLn2B)));
  return {hi, lo, splat(0x1p-67) * abs(hi) + s.err};
}

// log x for positive normal x: maths::log_quick<false>.
LANE_INLINE LogLanes quick_log(Wide x) {
  const LogReduction q = reduce_log(x);
  return log_parts(q.e, q.row, q.r_hi, q.r_lo);
}

// log(x) in every lane; `unsure` gets the lanes whose value must come from maths::log. As the
// scalar quick path, for positive normal x below infinity (the other lanes compute on 1).
LANE_INLINE Wide log_or_unsure(Wide x, WideMask& unsure) {
  const WideMask quick = both(greater_equal(x, splat(0x1p-1022)), less(x, splat(__builtin_inf())));
  const LogLanes v = quick_log(choose(quick, x, splat(1.0)));
  Wide rounded;
  const WideMask sure = both(quick, ends_round_alike(v.hi, v.lo, v.err, rounded));
  unsure = other_lanes(sure);
  return rounded;
}

// log1p(x) in every lane; `unsure` gets the lanes whose value must come from maths::log1p.
// As the scalar quick path: near 0 the series on x itself (e = 0 and the first bucket, c = 1,
// whose log(1/c) is 0, make log_parts the series alone), from 2^-9 on the logarithm of
// 1 + x taken as an exact sum u_hi + u_lo.
LANE_INLINE Wide log1p_or_unsure(Wide x, WideMask& unsure) {
  const Wide ax = abs(x);
  // Below 2^-53 the result rounds to x (x^2/2 is under half a spacing of x).
  const WideMask tiny = less(ax, splat(0x1p-53));
  const WideMask near_zero = both(greater_equal(ax, splat(0x1p-53)), less_equal(ax, splat(0x1p-9)));
  const WideMask away =
      both(greater(ax, splat(0x1p-9)), both(greater(x, splat(-1.0)), less(x, splat(0x1p1021))));
  Wide u_hi, u_lo;
  two_sum(splat(1.0), x, u_hi, u_lo);
  const LogReduction q = reduce_log(u_hi);
  const Wide r_hi = choose(near_zero, x, q.r_hi);
  const Wide r_lo = choose(near_zero, zeros(), q.r_lo + (u_lo * q.inverse_octave) * q.c);
  const Wide e = choose(near_zero, zeros(), q.e);
  const WideIndex row = choose_index(near_zero, splat_index(0), q.row);
  const LogLanes v = log_parts(e, row, r_hi, r_lo);
  Wide rounded;
  const WideMask sure = both(either(near_zero, away), ends_round_alike(v.hi, v.lo, v.err, rounded));
  unsure = other_lanes(either(sure, tiny));
  return choose(tiny, x, rounded);
}

}  // namespace
}  // namespace er::lanes::exact
#endif
