// The small vector vocabulary the lane kernels are written in, over the compiler's vector
// extensions: each kernel's source is compiled once per instruction set (one object per set,
// see the build), and these types and helpers then compile to that set's registers. A
// vector of eight doubles is one register with AVX-512, two with AVX2, four elsewhere; the
// kernels that run better on native widths ask kRegisterDoubles.
//
// Included only by the per-set sources: everything here has internal linkage.
#pragma once

#include <cstdint>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "lanes/isa.h"

// The lane vectors live only inside the per-set objects, between functions inlined into
// one another, so the note about their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
// The AVX-512 conversion and gather intrinsics start from an undefined register, which
// this compiler reports as a possibly uninitialised value.
#if defined(__AVX512F__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#if !defined(LANES_SET)
#error "the lane kernels are compiled once per instruction set, with LANES_SET naming it"
#endif

#define LANE_INLINE [[gnu::always_inline]] inline
// A function the compiler may neither inline nor fold into its callers' analysis, so what it
// is handed through a reference stays a reference (clang has no such attribute: there it is
// only kept out of line).
#if defined(__clang__)
#define LANE_OPAQUE [[gnu::noinline]]
#else
#define LANE_OPAQUE [[gnu::noipa]]
#endif

namespace er::lanes {

using f64x8 = double __attribute__((vector_size(64)));
using i64x8 = int64_t __attribute__((vector_size(64)));
using f64x4 = double __attribute__((vector_size(32)));
using i64x4 = int64_t __attribute__((vector_size(32)));
using f64x2 = double __attribute__((vector_size(16)));
using i64x2 = int64_t __attribute__((vector_size(16)));
using f32x16 = float __attribute__((vector_size(64)));
using f32x8 = float __attribute__((vector_size(32)));
using f32x4 = float __attribute__((vector_size(16)));
using i32x8 = int32_t __attribute__((vector_size(32)));

// The set this object is compiled for, and the doubles one of its registers holds.
#if defined(__AVX512F__)
inline constexpr LaneIsa kSetIsa = LaneIsa::Avx512;
inline constexpr int kRegisterDoubles = 8;
#elif defined(__AVX2__)
inline constexpr LaneIsa kSetIsa = LaneIsa::Avx2;
inline constexpr int kRegisterDoubles = 4;
#elif defined(__aarch64__)
inline constexpr LaneIsa kSetIsa = LaneIsa::Neon;
inline constexpr int kRegisterDoubles = 2;
#else
inline constexpr LaneIsa kSetIsa = LaneIsa::Sse2;
inline constexpr int kRegisterDoubles = 2;
#endif
// Without 256-bit registers a vector of eight floats is a register pair: the float
// transposes then go by quarters.
inline constexpr bool kNarrowRegisters = kRegisterDoubles < 4;

namespace {

// The mask type of a comparison of F (lanes of -1 where true, 0 where false), and the
// vector of floats of as many lanes.
template <class F>
using MaskOf = decltype(F{} < F{});
template <class F>
struct FloatsOf;
template <>
struct FloatsOf<f64x8> {
  using Type = f32x8;
};
template <>
struct FloatsOf<f64x4> {
  using Type = f32x4;
};
template <class F>
using FloatOf = typename FloatsOf<F>::Type;

// The sign bit cleared: |v| in one step, which matters on the feedback paths.
template <class F>
LANE_INLINE F magnitude(const F& v) {
  using I = MaskOf<F>;
  using Bits = std::remove_cvref_t<decltype(I{}[0])>;
  constexpr Bits kAllButSign = static_cast<Bits>(~std::make_unsigned_t<Bits>{} >> 1);
  return __builtin_bit_cast(F, __builtin_bit_cast(I, v) & kAllButSign);
}

// a where m is set, else b, by bits: one step, where a selection may move the mask to a
// mask register and back.
template <class F, class I>
LANE_INLINE F choose_bits(const I& m, const F& a, const F& b) {
  return __builtin_bit_cast(F, (__builtin_bit_cast(I, a) & m) | (__builtin_bit_cast(I, b) & ~m));
}

template <class F>
LANE_INLINE F splat(double x) {
  F v;
  for (int j = 0; j < static_cast<int>(sizeof(F) / sizeof(double)); ++j) v[j] = x;
  return v;
}

template <>
LANE_INLINE f64x8 splat<f64x8>(double x) {
  return f64x8{x, x, x, x, x, x, x, x};
}

template <>
LANE_INLINE f64x4 splat<f64x4>(double x) {
  return f64x4{x, x, x, x};
}

// Lane by lane m ? a : b for masks of -1 or 0, in plain bit operations: a vector ?: would
// test m != 0 first, which the base instruction set does element by element.
template <class F>
LANE_INLINE F select(const MaskOf<F>& m, const F& a, const F& b) {
  using Mask = MaskOf<F>;
  return reinterpret_cast<F>((reinterpret_cast<Mask>(a) & m) | (reinterpret_cast<Mask>(b) & ~m));
}

// Comparisons, -1 where true. The generic lowering of a comparison wider than the target's
// registers goes element by element, so the baseline compares register-sized parts of eight
// lanes; four lanes (the AVX2 halves) fill a register.
template <typename Compare>
LANE_INLINE i64x8 compare(const f64x8& a, const f64x8& b, Compare cmp) {
#if defined(__AVX512F__)
  return cmp(a, b);
#else
  const auto q0 = cmp(__builtin_shufflevector(a, a, 0, 1), __builtin_shufflevector(b, b, 0, 1));
  const auto q1 = cmp(__builtin_shufflevector(a, a, 2, 3), __builtin_shufflevector(b, b, 2, 3));
  const auto q2 = cmp(__builtin_shufflevector(a, a, 4, 5), __builtin_shufflevector(b, b, 4, 5));
  const auto q3 = cmp(__builtin_shufflevector(a, a, 6, 7), __builtin_shufflevector(b, b, 6, 7));
  const auto lo = __builtin_shufflevector(q0, q1, 0, 1, 2, 3);
  const auto hi = __builtin_shufflevector(q2, q3, 0, 1, 2, 3);
  return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
#endif
}

template <typename Compare>
LANE_INLINE i64x4 compare(const f64x4& a, const f64x4& b, Compare cmp) {
  return cmp(a, b);
}

template <class F>
LANE_INLINE MaskOf<F> less(const F& a, const F& b) {
  return compare(a, b, [](const auto& x, const auto& y) { return x < y; });
}
template <class F>
LANE_INLINE MaskOf<F> less_equal(const F& a, const F& b) {
  return compare(a, b, [](const auto& x, const auto& y) { return x <= y; });
}
template <class F>
LANE_INLINE MaskOf<F> equal(const F& a, const F& b) {
  return compare(a, b, [](const auto& x, const auto& y) { return x == y; });
}
// a > b is b < a, NaN included.
template <class F>
LANE_INLINE MaskOf<F> greater(const F& a, const F& b) {
  return less(b, a);
}

LANE_INLINE f64x4 widen(const f32x4& x) { return __builtin_convertvector(x, f64x4); }

LANE_INLINE f32x4 narrow(const f64x4& x) { return __builtin_convertvector(x, f32x4); }

// NaN and infinities compare false.
template <class F>
LANE_INLINE MaskOf<F> finite(const F& x) {
  return less_equal(magnitude(x), splat<F>(1.7976931348623157e308));
}

// A float widened to double: finite exactly when the float is.
template <class F>
LANE_INLINE MaskOf<F> finite_as_float(const F& x) {
  return less_equal(magnitude(x), splat<F>(3.4028234663852886e38));
}

template <class F>
LANE_INLINE F clamp(const F& x, const F& lo, const F& hi) {
  return select(less(x, lo), lo, select(greater(x, hi), hi, x));
}

// floor, exactly: the nearest integer of |x| through 2^52, the sign put back, one taken off
// where that rounded up. |x| >= 2^52 (and NaN, infinities) is its own floor.
LANE_INLINE f64x8 floor_lanes(const f64x8& x) {
#if defined(__AVX512F__)
  return _mm512_roundscale_pd(reinterpret_cast<const __m512d&>(x), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
#else
  constexpr double kTwo52 = 4503599627370496.0;
  constexpr int64_t kSign = static_cast<int64_t>(0x8000000000000000ull);
  const f64x8 a = magnitude(x);
  const f64x8 rounded = (a + kTwo52) - kTwo52;
  const f64x8 signed_rounded =
      reinterpret_cast<f64x8>(reinterpret_cast<i64x8>(rounded) | (reinterpret_cast<i64x8>(x) & kSign));
  const f64x8 down = select(greater(signed_rounded, x), signed_rounded - 1.0, signed_rounded);
  return select(less(a, splat<f64x8>(kTwo52)), down, x);
#endif
}

#if defined(__AVX2__)
LANE_INLINE f64x4 floor_lanes(const f64x4& x) { return _mm256_floor_pd(x); }
#endif

// floor of a register of two, the same way: the sets of two-double registers.
LANE_INLINE f64x2 floor_lanes(const f64x2& x) {
  constexpr double kTwo52 = 4503599627370496.0;
  constexpr int64_t kSign = static_cast<int64_t>(0x8000000000000000ull);
  const f64x2 a = magnitude(x);
  const f64x2 rounded = (a + kTwo52) - kTwo52;
  const f64x2 signed_rounded =
      reinterpret_cast<f64x2>(reinterpret_cast<i64x2>(rounded) | (reinterpret_cast<i64x2>(x) & kSign));
  const f64x2 down = select(signed_rounded > x, signed_rounded - 1.0, signed_rounded);
  return select(a < kTwo52, down, x);
}

template <class F>
LANE_INLINE F wrap(const F& phase) {
  return phase - floor_lanes(phase);
}

// Mask reductions by halving, so every step is a register-wide operation.
LANE_INLINE bool all_set(const i64x8& m) {
  const auto h = __builtin_shufflevector(m, m, 0, 1, 2, 3) & __builtin_shufflevector(m, m, 4, 5, 6, 7);
  const auto q = __builtin_shufflevector(h, h, 0, 1) & __builtin_shufflevector(h, h, 2, 3);
  return (q[0] & q[1]) != 0;
}

// With AVX-512 or AVX2 one test instruction answers.
LANE_INLINE bool any_set(const i64x8& m) {
#if defined(__AVX512F__)
  const __m512i v = reinterpret_cast<const __m512i&>(m);
  return _mm512_test_epi64_mask(v, v) != 0;
#elif defined(__AVX2__)
  const __m256i* halves = reinterpret_cast<const __m256i*>(&m);
  const __m256i v = _mm256_or_si256(halves[0], halves[1]);
  return !_mm256_testz_si256(v, v);
#else
  const auto h = __builtin_shufflevector(m, m, 0, 1, 2, 3) | __builtin_shufflevector(m, m, 4, 5, 6, 7);
  const auto q = __builtin_shufflevector(h, h, 0, 1) | __builtin_shufflevector(h, h, 2, 3);
  return (q[0] | q[1]) != 0;
#endif
}

LANE_INLINE bool any_set(const i64x2& m) { return (m[0] | m[1]) != 0; }

LANE_INLINE bool all_set(const i64x4& m) {
  const auto q = __builtin_shufflevector(m, m, 0, 1) & __builtin_shufflevector(m, m, 2, 3);
  return (q[0] & q[1]) != 0;
}

LANE_INLINE bool any_set(const i64x4& m) {
#if defined(__AVX2__)
  const __m256i v = reinterpret_cast<__m256i>(m);
  return !_mm256_testz_si256(v, v);
#else
  const auto q = __builtin_shufflevector(m, m, 0, 1) | __builtin_shufflevector(m, m, 2, 3);
  return (q[0] | q[1]) != 0;
#endif
}

// Magnitudes below 1e-20 to 0, as the plain blocks flush their states. For a float,
// |v| < 1e-20 exactly when |v| <= 1e-20f. With AVX-512 the comparison and the choice meet
// in a mask register; elsewhere the comparison goes by register-sized parts (less) and the
// choice by bits.
template <class F>
LANE_INLINE F flush(const F& v) {
  const F zero = {};
  if constexpr (sizeof(v[0]) == 4) {
    return magnitude(v) <= 1e-20f ? zero : v;
  } else if constexpr (kSetIsa == LaneIsa::Avx512) {
    return magnitude(v) < 1e-20 ? zero : v;
  } else {
    return select(less(magnitude(v), splat<F>(1e-20)), zero, v);
  }
}

// Both parts below 1e-20 in magnitude; NaN in either part is not below. With AVX-512 one
// instruction gives the larger magnitude (NaN when either is NaN) and one compare tests it.
template <class F>
LANE_INLINE MaskOf<F> both_tiny(const F& re, const F& im) {
#if defined(__AVX512F__)
  if constexpr (sizeof(F) == 64) {
    const __m512d larger =
        _mm512_range_pd(reinterpret_cast<const __m512d&>(re), reinterpret_cast<const __m512d&>(im), 0b1011);
    return reinterpret_cast<const F&>(larger) < 1e-20;
  }
#endif
  return (magnitude(re) < 1e-20) & (magnitude(im) < 1e-20);
}

// Float <-> double of eight lanes. The generic conversion splits into halves; with AVX-512
// one instruction does it (the same rounding either way).
LANE_INLINE f64x8 widen(const f32x8& x) {
#if defined(__AVX512F__)
  return _mm512_cvtps_pd(reinterpret_cast<const __m256&>(x));
#else
  return __builtin_convertvector(x, f64x8);
#endif
}

LANE_INLINE f32x8 narrow(const f64x8& x) {
#if defined(__AVX512F__)
  return _mm512_cvtpd_ps(reinterpret_cast<const __m512d&>(x));
#else
  return __builtin_convertvector(x, f32x8);
#endif
}

// Half h of a vector (lanes h*n/2 to h*n/2 + n/2 - 1), read from and written to its memory,
// for the kernels that run each half of eight lanes in a register of four: there the
// vector of eight lives in memory anyway, and a half is one wide load or store.
template <class W, class V>
LANE_INLINE W half_of(const V& v, int h) {
  static_assert(2 * sizeof(W) == sizeof(V));
  W w;
  __builtin_memcpy(&w, reinterpret_cast<const char*>(&v) + h * sizeof(W), sizeof w);
  return w;
}

template <class V, class W>
LANE_INLINE void put_half(V& v, int h, const W& w) {
  static_assert(2 * sizeof(W) == sizeof(V));
  __builtin_memcpy(reinterpret_cast<char*>(&v) + h * sizeof(W), &w, sizeof w);
}

}  // namespace
}  // namespace er::lanes
