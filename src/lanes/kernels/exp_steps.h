// 2^(j/64) for j = 0..63 as unevaluated sums hi + lo (double-double), worked out by the
// compiler from the Taylor series of exp(j*ln2/64) in double-double arithmetic.
#pragma once

#include "lanes/kernels/sine_steps.h"

namespace er::exp_steps {

using sine_steps::DoubleDouble;

// ln2/64: the double nearest ln2, the double nearest the rest and the one after, each / 64.
inline constexpr double kStepHi = 0x1.62e42fefa39efp-1 / 64;
inline constexpr double kStepMid = 0x1.abc9e3b39803fp-56 / 64;
inline constexpr double kStepLo = 0x1.7b57a079a1934p-111 / 64;

constexpr DoubleDouble exp_series(DoubleDouble theta) {
  DoubleDouble sum = {1.0, 0.0};
  DoubleDouble term = {1.0, 0.0};
  for (int k = 1; k < 40; ++k) {
    term = sine_steps::divide(sine_steps::multiply(term, theta), static_cast<double>(k));
    sum = sine_steps::add(sum, term);
  }
  return sum;
}

struct ExpSteps {
  double hi[64];
  double lo[64];
};

constexpr ExpSteps make_exp_steps() {
  ExpSteps t{};
  for (int j = 0; j < 64; ++j) {
    const DoubleDouble v = exp_series(sine_steps::multiply({static_cast<double>(j), 0.0}, {kStepHi, kStepMid}));
    t.hi[j] = v.hi;
    t.lo[j] = v.lo;
  }
  return t;
}

inline constexpr ExpSteps kExpSteps = make_exp_steps();

}  // namespace er::exp_steps
