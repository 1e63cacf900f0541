// The lane sine, cosine and exponential compiled for AVX-512 for their test; the test calls it only when the
// processor has that instruction set.
#if defined(__x86_64__)
// The double-double tables are worked out by the compiler; their helpers stay outside
// the target region.
#include "lanes/kernels/exp_steps.h"
#include "lanes/kernels/sine_steps.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC target("avx512f")
// The gather intrinsic starts from an undefined register, which this compiler reports as a
// possibly uninitialised value.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include "lanes/kernels/exp_avx512.h"
#include "lanes/kernels/sine_avx512.h"

namespace er::test {

// f(x[0..n)) (n a multiple of 8) with f the sine (0), cosine (1) or exponential (2), or the
// sine (3) or cosine (4) of the function that makes both; unsure[i] is 1 where the library
// must answer.
void lane_functions_avx512(int f, const double* x, double* out, unsigned char* unsure, int n) {
  for (int i = 0; i < n; i += 8) {
    __mmask8 doubtful;
    const __m512d v = _mm512_loadu_pd(x + i);
    __m512d result;
    if (f == 0) {
      result = sine_lanes::sine_or_unsure(v, doubtful);
    } else if (f == 1) {
      result = sine_lanes::cosine_or_unsure(v, doubtful);
    } else if (f == 2) {
      result = exp_lanes::exp_or_unsure(v, doubtful);
    } else {
      __m512d sine, cosine;
      __mmask8 sine_doubtful, cosine_doubtful;
      sine_lanes::sine_cosine_or_unsure(v, sine, sine_doubtful, cosine, cosine_doubtful);
      result = f == 3 ? sine : cosine;
      doubtful = f == 3 ? sine_doubtful : cosine_doubtful;
    }
    _mm512_storeu_pd(out + i, result);
    for (int lane = 0; lane < 8; ++lane) unsure[i + lane] = (doubtful >> lane) & 1;
  }
}

}  // namespace er::test
#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
