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

#if !defined(LANES_SET)
#error "the lane kernels are compiled once per instruction set, with LANES_SET naming it"
#endif

#define LANE_INLINE [[gnu::always_inline]] inline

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

// The mask type of a comparison of F.
template <class F>
using MaskOf = decltype(F{} < F{});

// The sign bit cleared: |v| in one step, which matters on the feedback paths.
template <class F>
LANE_INLINE F magnitude(const F& v) {
  using I = MaskOf<F>;
  using Bits = std::remove_cvref_t<decltype(I{}[0])>;
  constexpr Bits kAllButSign = static_cast<Bits>(~std::make_unsigned_t<Bits>{} >> 1);
  return __builtin_bit_cast(F, __builtin_bit_cast(I, v) & kAllButSign);
}

// Magnitudes below 1e-20 to 0, as the plain blocks flush their states. For a float,
// |v| < 1e-20 exactly when |v| <= 1e-20f.
template <class F>
LANE_INLINE F flush(const F& v) {
  const F zero = {};
  if constexpr (sizeof(v[0]) == 4) {
    return magnitude(v) <= 1e-20f ? zero : v;
  } else {
    return magnitude(v) < 1e-20 ? zero : v;
  }
}

// a where m is set, else b, by bits: one step, where a selection may move the mask to a
// mask register and back.
template <class F, class I>
LANE_INLINE F choose_bits(const I& m, const F& a, const F& b) {
  return __builtin_bit_cast(F, (__builtin_bit_cast(I, a) & m) | (__builtin_bit_cast(I, b) & ~m));
}

// Whether any of eight lanes is set, by folding halves onto each other.
LANE_INLINE bool any_lane(const i64x8& m) {
  const i64x8 a = m | __builtin_shufflevector(m, m, 4, 5, 6, 7, 0, 1, 2, 3);
  const i64x8 b = a | __builtin_shufflevector(a, a, 2, 3, 0, 1, 6, 7, 4, 5);
  const i64x8 c = b | __builtin_shufflevector(b, b, 1, 0, 3, 2, 5, 4, 7, 6);
  return c[0] != 0;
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
