// The elementary functions over arrays, a register at a time for the sets with the
// exact-function vocabulary: every lane the register vouches for is correctly rounded, the
// others take the scalar function, so out[i] is the scalar function's value bit for bit.
// Eight arguments an iteration (one register of eight, or two of four side by side).
#include "lanes/kernels/exp.h"
#include "lanes/kernels/log.h"
#include "lanes/kernels/pow.h"
#include "lanes/kernels/set.h"
#include "lanes/kernels/tanh.h"
#include "maths/maths.h"

#if defined(LANES_HAVE_EXACT_FUNCTIONS)
namespace er::lanes::LANES_SET {
namespace {

using namespace exact;

constexpr int kPerStep = 8;
static_assert(kPerStep % kWide == 0);

// One step: kPerStep arguments from x (and y) to out; the lanes the registers cannot vouch
// for take `scalar` on the arguments as read (so that out may be x itself).
template <class Lanes, class Scalar>
LANE_INLINE void run_step(const double* x, const double* y, double* out, Lanes lanes, Scalar scalar) {
  constexpr int kRegisters = kPerStep / kWide;
  Wide a[kRegisters], b[kRegisters], value[kRegisters];
  WideMask unsure[kRegisters];
  for (int r = 0; r < kRegisters; ++r) {
    a[r] = load(x + r * kWide);
    b[r] = y != nullptr ? load(y + r * kWide) : zeros();
  }
  for (int r = 0; r < kRegisters; ++r) value[r] = lanes(a[r], b[r], unsure[r]);
  for (int r = 0; r < kRegisters; ++r) store(out + r * kWide, value[r]);
  for (int r = 0; r < kRegisters; ++r) {
    for (unsigned l = lane_bits(unsure[r]); l != 0; l &= l - 1) {
      const int j = __builtin_ctz(l);
      out[r * kWide + j] = scalar(a[r][j], b[r][j]);
    }
  }
}

// `lanes(x, y, unsure)` over the arrays, kPerStep at a time; the last, partial step is
// filled with an argument every function takes on its quick path.
template <class Lanes, class Scalar>
LANE_INLINE void over_arrays(const double* x, const double* y, double* out, int n, Lanes lanes, Scalar scalar) {
  int i = 0;
  for (; i + kPerStep <= n; i += kPerStep) run_step(x + i, y != nullptr ? y + i : nullptr, out + i, lanes, scalar);
  if (i == n) return;
  const int count = n - i;
  double part_x[kPerStep], part_y[kPerStep], part_out[kPerStep];
  for (int j = 0; j < kPerStep; ++j) {
    part_x[j] = j < count ? x[i + j] : 0.5;
    part_y[j] = j < count && y != nullptr ? y[i + j] : 0.5;
  }
  run_step(part_x, y != nullptr ? part_y : nullptr, part_out, lanes, scalar);
  for (int j = 0; j < count; ++j) out[i + j] = part_out[j];
}

}  // namespace

void exp_array(const double* x, double* out, int n) {
  over_arrays(
      x, nullptr, out, n, [](Wide v, Wide, WideMask& unsure) { return exp_or_unsure(v, unsure); },
      [](double v, double) { return maths::exp(v); });
}

void log1p_array(const double* x, double* out, int n) {
  over_arrays(
      x, nullptr, out, n, [](Wide v, Wide, WideMask& unsure) { return log1p_or_unsure(v, unsure); },
      [](double v, double) { return maths::log1p(v); });
}

void tanh_array(const double* x, double* out, int n) {
  over_arrays(
      x, nullptr, out, n, [](Wide v, Wide, WideMask& unsure) { return tanh_or_unsure(v, unsure); },
      [](double v, double) { return maths::tanh(v); });
}

void pow_array(const double* x, const double* y, double* out, int n) {
  over_arrays(
      x, y, out, n, [](Wide a, Wide b, WideMask& unsure) { return pow_or_unsure(a, b, unsure); },
      [](double a, double b) { return maths::pow(a, b); });
}

}  // namespace er::lanes::LANES_SET
#endif
