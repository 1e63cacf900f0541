// The lane sine compiled for AVX-512 for the sine test; the test calls it only when the
// processor has that instruction set.
#if defined(__x86_64__)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC target("avx512f")
// The gather intrinsic starts from an undefined register, which this compiler reports as a
// possibly uninitialised value.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "dsp/sine_lanes_avx512.h"

namespace er::test {

// Sines of x[0..n) (n a multiple of 8); unsure[i] is 1 where the library must answer.
void lane_sines_avx512(const double* x, double* out, unsigned char* unsure, int n) {
  for (int i = 0; i < n; i += 8) {
    __mmask8 doubtful;
    _mm512_storeu_pd(out + i, sine_lanes::sine_or_unsure(_mm512_loadu_pd(x + i), doubtful));
    for (int lane = 0; lane < 8; ++lane) unsure[i + lane] = (doubtful >> lane) & 1;
  }
}

}  // namespace er::test
#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
