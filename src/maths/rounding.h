// The rounding verdict shared by every function: a fast path gives hi + lo (hi the double
// nearest hi + lo) and a bound err on |true value - (hi + lo)|; when that interval holds no
// point midway between two neighbours of the result format, its rounding to nearest is
// known, and the function returns it. Otherwise the caller asks the exact evaluation.
#pragma once

#include <cmath>
#include <cstdint>

#include "maths/double_double.h"

namespace er::maths {

// A binary format: significant bits and the exponent of its smallest normal number.
struct Format {
  int bits;
  int min_exponent;
};

inline constexpr Format kBinary64{53, -1022};
inline constexpr Format kBinary32{24, -126};

// Just under one half: the test's own roundings (of |lo| + err, and of d in the scaled and
// float forms, each below 2^-53 relative; the product with the spacing is exact) shrink a
// sum by less than 2^-51 of it, so a sum that passes is below half the spacing for sure.
inline constexpr double kUnderHalf = 0.5 - 0x1p-50;

inline constexpr std::uint64_t kExponentBits = 0x7ff0000000000000ull;
inline constexpr std::uint64_t kSignBit = 0x8000000000000000ull;

// Exponent e of a normal, non-zero x with 2^e <= |x| < 2^(e+1).
inline int exponent_of(double x) { return static_cast<int>((bits_of(x) & kExponentBits) >> 52) - 1023; }

// Whether hi is the double nearest every value within err of hi + lo; hi must be normal,
// above the smallest normal, with hi = RN(hi + lo). The spacing that counts is the one on
// lo's side of hi: below a power of two it is half the spacing above.
inline bool rounds_to_hi(double hi, double lo, double err) {
  const std::uint64_t magnitude = bits_of(hi) & ~kSignBit;
  const std::uint64_t inward = (bits_of(hi) ^ bits_of(lo)) >> 63;
  const double spacing = double_of((magnitude - inward) & kExponentBits) * 0x1p-52;
  return std::fabs(lo) + err <= spacing * kUnderHalf;
}

// The quick paths' verdict, cheaper than rounds_to_hi: both ends of the interval round to
// hi, so by the rounding's monotony every value between does. hi must be normal with its
// neighbours, hi = RN(hi + lo). The ends are computed with one rounding each, of lo +- err,
// which moves them by at most 2^-53 (|lo| + err), below 2^-105 |hi| + 2^-53 err: every quick
// path's stated bound exceeds the sum of its terms by more than that.
inline bool ends_round_to_hi(double hi, double lo, double err) { return hi + (lo + err) == hi + (lo - err); }

// The same verdict on a sum hi + lo that is not normalised (|lo| below a few spacings of
// hi, hi normal with its neighbours): true when both ends round alike, then `out` is the
// rounding of every value between. The ends move by at most 2^-53 (|lo| + err) in their
// roundings, which the caller's bound must leave room for.
inline bool sum_rounds_alike(double hi, double lo, double err, double& out) {
  out = hi + (lo + err);
  return out == hi + (lo - err);
}

// (hi + lo) * 2^k, known to within err * 2^k, rounded to nearest in `format`, the range
// below its normal numbers and its overflow included: the rounding happens at hi's scale
// on the grid the result has there, then the scaling is exact. hi must be normal with
// 2^-960 <= |hi| < 2^960, and |k| <= 2000. Returns false when the bound cannot decide. The result
// of a binary32 rounding is returned as the double equal to it (2^128 or more for an
// overflow, which the conversion to float turns into infinity).
inline bool round_scaled(double hi, double lo, double err, int k, Format format, double& out) {
  const int e = exponent_of(hi);
  int grid_exponent = e - format.bits + 1;
  bool uniform = false;
  if (e + k < format.min_exponent) {
    grid_exponent = format.min_exponent - format.bits + 1 - k;
    uniform = true;
    // Far below the smallest step every value rounds to zero; a grid 8 times hi keeps the
    // arithmetic in range and gives the same verdict.
    if (grid_exponent > e + 3) grid_exponent = e + 3;
  }
  const double grid = power_of_two(grid_exponent);
  // c: hi to the nearest multiple of the grid, ties to even (hi itself on a 53-bit grid).
  double c = hi;
  if (grid_exponent > e - 52) {
    const double t = std::fabs(hi) * power_of_two(-grid_exponent);  // exact, below 2^52
    c = std::copysign(((t + 0x1p52) - 0x1p52) * grid, hi);
  }
  double d = (hi - c) + lo;  // hi - c is exact (Sterbenz, or c = 0)
  // hi exactly midway, and lo on the side away from c: the neighbour is nearer.
  if (std::fabs(d) > 0.5 * grid) {
    const double step = std::copysign(grid, d);
    c += step;
    d -= step;  // exact (Sterbenz)
  }
  double below = grid;
  const bool inward = c != 0.0 && ((bits_of(c) ^ bits_of(d)) & kSignBit) != 0;
  if (!uniform && inward && (bits_of(c) << 12) == 0 && exponent_of(c) == e) below = 0.5 * grid;
  if (!(std::fabs(d) + err <= below * kUnderHalf)) return false;
  if (c == 0.0) {
    out = std::copysign(0.0, hi);
    return true;
  }
  const int k1 = k / 2;
  out = (c * power_of_two(k1)) * power_of_two(k - k1);
  return true;
}

// The common case of round_scaled for binary64 results in the normal range, else the
// general one.
inline bool round_scaled_double(double hi, double lo, double err, int k, double& out) {
  if (k >= -1020 && k <= 1020) {
    if (!rounds_to_hi(hi, lo, err)) return false;
    out = hi * power_of_two(k);
    return true;
  }
  return round_scaled(hi, lo, err, k, kBinary64, out);
}

// hi + lo (within err) rounded to the nearest float, for values in the float's normal
// range: hi's own rounding to float is the candidate, the test the same as rounds_to_hi's
// on the float's spacing. A candidate that hi + lo lies beyond (hi exactly midway) fails.
inline bool round_to_float(double hi, double lo, double err, float& out) {
  const float f = static_cast<float>(hi);
  const double d = (hi - static_cast<double>(f)) + lo;  // hi - f is exact
  const std::uint64_t magnitude = bits_of(static_cast<double>(f)) & ~kSignBit;
  const std::uint64_t inward = (bits_of(static_cast<double>(f)) ^ bits_of(d)) >> 63;
  // The spacing of floats on d's side of f: a double's spacing there times 2^29.
  const double spacing = double_of((magnitude - (inward << 29)) & kExponentBits) * 0x1p-23;
  if (!(std::fabs(d) + err <= spacing * kUnderHalf) || !(std::fabs(f) >= 0x1p-125f)) return false;
  out = f;
  return true;
}

}  // namespace er::maths
