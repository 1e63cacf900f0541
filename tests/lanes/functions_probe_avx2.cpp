// The lane sine and cosine compiled for AVX2 with FMA for their test; the test calls it only
// when the processor has those instruction sets.
#if defined(__x86_64__)
// The double-double tables are worked out by the compiler; their helpers stay outside
// the target region.
#include "lanes/kernels/sine_steps.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC target("avx2,fma")
#endif
#include "lanes/kernels/sine_avx2.h"

namespace er::test {

// f(x[0..n)) (n a multiple of 4) with f the sine (0) or cosine (1), or the sine (3) or
// cosine (4) of the function that makes both; unsure[i] is 1 where the library must answer.
void lane_functions_avx2(int f, const double* x, double* out, unsigned char* unsure, int n) {
  for (int i = 0; i < n; i += 4) {
    const __m256d v = _mm256_loadu_pd(x + i);
    __m256d result, doubtful;
    if (f == 0) {
      result = sine_lanes_avx2::sine_or_unsure(v, doubtful);
    } else if (f == 1) {
      result = sine_lanes_avx2::cosine_or_unsure(v, doubtful);
    } else {
      __m256d sine, cosine, sine_doubtful, cosine_doubtful;
      sine_lanes_avx2::sine_cosine_or_unsure(v, sine, sine_doubtful, cosine, cosine_doubtful);
      result = f == 3 ? sine : cosine;
      doubtful = f == 3 ? sine_doubtful : cosine_doubtful;
    }
    _mm256_storeu_pd(out + i, result);
    const int bits = _mm256_movemask_pd(doubtful);
    for (int lane = 0; lane < 4; ++lane) unsure[i + lane] = (bits >> lane) & 1;
  }
}

}  // namespace er::test
#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
