// The exact-or-unsure lane functions over arrays, for their tests: each set's own sine,
// cosine, exponential and logarithm (and the sine wanted as a float), a register at a time.
#include "lanes/kernels/exp.h"
#include "lanes/kernels/log.h"
#include "lanes/kernels/set.h"
#include "lanes/kernels/sine.h"

#if defined(LANES_HAVE_EXACT_FUNCTIONS)
namespace er::lanes::LANES_SET {

void exact_functions(LaneFunction f, const double* x, double* out, unsigned char* unsure, int n) {
  using namespace exact;
  for (int i = 0; i < n; i += kWide) {
    Wide v;
    __builtin_memcpy(&v, x + i, sizeof v);
    Wide result;
    WideMask doubtful;
    if (f == LaneFunction::Sine) {
      result = sine_or_unsure(v, doubtful);
    } else if (f == LaneFunction::Cosine) {
      result = cosine_or_unsure(v, doubtful);
    } else if (f == LaneFunction::Exp) {
      result = exp_or_unsure(v, doubtful);
    } else if (f == LaneFunction::Log) {
      result = log_or_unsure(v, doubtful);
    } else if (f == LaneFunction::SineForFloat) {
      result = sine_for_float_or_unsure(v, doubtful);
    } else {
      Wide sine, cosine;
      WideMask sine_doubtful, cosine_doubtful;
      sine_cosine_or_unsure(v, sine, sine_doubtful, cosine, cosine_doubtful);
      result = f == LaneFunction::SineOfBoth ? sine : cosine;
      doubtful = f == LaneFunction::SineOfBoth ? sine_doubtful : cosine_doubtful;
    }
    __builtin_memcpy(out + i, &result, sizeof result);
    const unsigned bits = lane_bits(doubtful);
    for (int lane = 0; lane < kWide; ++lane) unsure[i + lane] = (bits >> lane) & 1;
  }
}

}  // namespace er::lanes::LANES_SET
#endif
