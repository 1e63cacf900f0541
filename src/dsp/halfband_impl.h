// Template bodies of the half-band stages (included by halfband.h).
#pragma once

namespace er {

template <int M>
inline const double* halfband_coefficients() {
  static_assert(M == kHalfbandLongTaps || M == kHalfbandShortTaps);
  if constexpr (M == kHalfbandLongTaps) {
    return kHalfbandLong;
  } else {
    return kHalfbandShort;
  }
}

// Writes x twice into the doubled ring and returns the window start: w[j] = window[j],
// oldest first, newest at w[2M-1].
template <int M>
inline const float* halfband_push(float* ring, int& pos, float x) {
  constexpr int n = 2 * M;
  ring[pos] = x;
  ring[pos + n] = x;
  pos = (pos + 1 == n) ? 0 : pos + 1;
  return ring + pos;
}

// The products are independent of one another and computed first, where the compiler can
// pair them in vectors; the sum then adds them in index order.
template <int M>
inline double halfband_branch_sum(const float* w) {
  const double* h = halfband_coefficients<M>();
  double products[M];
  for (int i = 0; i < M; ++i) {
    products[i] = h[i] * (static_cast<double>(w[M - 1 - i]) + static_cast<double>(w[M + i]));
  }
  double sum = 0.0;
  for (int i = 0; i < M; ++i) sum += products[i];
  return sum;
}

template <int M>
inline void halfband_up(HalfbandUp<M>& stage, float x, float& first, float& second) {
  const float* w = halfband_push<M>(stage.ring, stage.pos, x);
  first = static_cast<float>(2.0 * halfband_branch_sum<M>(w));
  second = w[M];
}

template <int M>
inline float halfband_down(HalfbandDown<M>& stage, float first, float second) {
  const float* w = halfband_push<M>(stage.ring, stage.pos, first);
  stage.delay[stage.delay_pos] = second;
  stage.delay_pos = (stage.delay_pos == M) ? 0 : stage.delay_pos + 1;
  const double d = stage.delay[stage.delay_pos];
  return static_cast<float>(0.5 * d + halfband_branch_sum<M>(w));
}

}  // namespace er
