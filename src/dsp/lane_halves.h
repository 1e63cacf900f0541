// Half h of a vector of eight lanes (lanes 4h to 4h + 3), read from and written to its
// memory, for the kernels whose AVX2 forms run each half in a vector of four: without
// AVX-512 the vector of eight lives in memory anyway, and a half is one wide load or store.
#pragma once

namespace er::lane_halves {
namespace {

template <class W, class V>
[[gnu::always_inline]] inline W half_of(const V& v, int h) {
  static_assert(2 * sizeof(W) == sizeof(V));
  W w;
  __builtin_memcpy(&w, reinterpret_cast<const char*>(&v) + h * sizeof(W), sizeof w);
  return w;
}

template <class V, class W>
[[gnu::always_inline]] inline void put_half(V& v, int h, const W& w) {
  static_assert(2 * sizeof(W) == sizeof(V));
  __builtin_memcpy(reinterpret_cast<char*>(&v) + h * sizeof(W), &w, sizeof w);
}

}  // namespace
}  // namespace er::lane_halves
