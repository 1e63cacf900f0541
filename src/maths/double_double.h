// Unevaluated sums hi + lo of two doubles (double-double) and the error-free steps they
// are built from. Every step uses plain IEEE additions and multiplications in round to
// nearest, so it gives the same bits on every processor; the exact product splits its
// operands (Veltkamp) instead of needing a fused multiply-add. The same functions build
// the constant tables at compile time and run in the functions' fast paths.
//
// The exact steps are exact only while nothing overflows or falls below the normal range:
// the callers keep their operands near 1 (|a| < 2^995 for the split, products above 2^-969).
#pragma once

#include <bit>
#include <cstdint>

namespace er::maths {

struct DoubleDouble {
  double hi;
  double lo;
};

// s + e = a + b exactly, given |a| >= |b| (or a = 0).
constexpr DoubleDouble quick_two_sum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// s + e = a + b exactly.
constexpr DoubleDouble two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// a = hi + lo with hi on 26 significant bits and lo on 27, so that each partial product
// of two split numbers is exact.
constexpr DoubleDouble split(double a) {
  const double t = 134217729.0 * a;  // 2^27 + 1
  const double hi = t - (t - a);
  return {hi, a - hi};
}

// p + e = a * b exactly, given p = RN(a * b) and the split halves of a and b.
constexpr DoubleDouble two_product_of_splits(double p, DoubleDouble x, DoubleDouble y) {
  return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

constexpr DoubleDouble two_product(double a, double b) {
  return two_product_of_splits(a * b, split(a), split(b));
}

// a * a exactly.
constexpr DoubleDouble two_square(double a) {
  const DoubleDouble x = split(a);
  const double p = a * a;
  return {p, ((x.hi * x.hi - p) + 2.0 * (x.hi * x.lo)) + x.lo * x.lo};
}

// a * b exactly where b already has at most 26 significant bits (a table constant or a
// small integer): only a needs splitting.
constexpr DoubleDouble two_product_short(double a, double b) {
  const DoubleDouble x = split(a);
  const double p = a * b;
  return {p, (x.hi * b - p) + x.lo * b};
}

// Double-double arithmetic with about 104 correct bits, for the tables built at compile
// time and the few places that need a full double-double result.
constexpr DoubleDouble add(DoubleDouble a, DoubleDouble b) {
  DoubleDouble s = two_sum(a.hi, b.hi);
  const DoubleDouble t = two_sum(a.lo, b.lo);
  s = quick_two_sum(s.hi, s.lo + t.hi);
  return quick_two_sum(s.hi, s.lo + t.lo);
}

constexpr DoubleDouble negate(DoubleDouble a) { return {-a.hi, -a.lo}; }

constexpr DoubleDouble multiply(DoubleDouble a, DoubleDouble b) {
  const DoubleDouble p = two_product(a.hi, b.hi);
  return quick_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

constexpr DoubleDouble divide(DoubleDouble a, double b) {
  const double q = a.hi / b;
  const DoubleDouble p = two_product(q, b);
  return quick_two_sum(q, (((a.hi - p.hi) - p.lo) + a.lo) / b);
}

constexpr DoubleDouble divide(DoubleDouble a, DoubleDouble b) {
  const double q = a.hi / b.hi;
  const DoubleDouble r = add(a, negate(multiply({q, 0.0}, b)));
  const double q2 = r.hi / b.hi;
  const DoubleDouble r2 = add(r, negate(multiply({q2, 0.0}, b)));
  return add(quick_two_sum(q, q2), {r2.hi / b.hi, 0.0});
}

// The bits of a double and back.
constexpr std::uint64_t bits_of(double x) { return std::bit_cast<std::uint64_t>(x); }
constexpr double double_of(std::uint64_t b) { return std::bit_cast<double>(b); }

// 2^e for -1022 <= e <= 1023, exactly.
constexpr double power_of_two(int e) { return double_of(static_cast<std::uint64_t>(e + 1023) << 52); }

}  // namespace er::maths
