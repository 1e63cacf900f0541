// sin(j*pi/64) for j = 0..127 as unevaluated sums hi + lo (double-double), worked out by
// the compiler: a Taylor series in double-double arithmetic on |theta| <= pi/4, then the
// quarter-turn symmetries. The lane sine reads it as sin(a) and, 32 steps on, cos(a).
#pragma once

#include "maths/double_double.h"

namespace er::sine_steps {

using maths::add;
using maths::divide;
using maths::DoubleDouble;
using maths::multiply;

// pi/64: the double nearest pi and the double nearest the rest, each divided by 64.
inline constexpr double kStepHi = 3.141592653589793116 / 64;
inline constexpr double kStepMid = 1.2246467991473532e-16 / 64;
inline constexpr double kStepLo = -2.9947698097183397e-33 / 64;

// Taylor series from `first` (theta^0 or theta^1), terms to theta^39, far below lo's last bit.
constexpr DoubleDouble series(DoubleDouble theta, DoubleDouble first, int first_power) {
  const DoubleDouble theta2 = multiply(theta, theta);
  DoubleDouble sum = first;
  DoubleDouble term = first;
  for (int k = first_power + 2; k < 40; k += 2) {
    term = divide(multiply(term, theta2), -static_cast<double>((k - 1) * k));
    sum = add(sum, term);
  }
  return sum;
}

constexpr DoubleDouble step_angle(int m) { return multiply({static_cast<double>(m), 0.0}, {kStepHi, kStepMid}); }
constexpr DoubleDouble sin_small(int m) { return series(step_angle(m), step_angle(m), 1); }
constexpr DoubleDouble cos_small(int m) { return series(step_angle(m), {1.0, 0.0}, 0); }

// sin(m*pi/64) and cos(m*pi/64) for m = 0..32, from angles of at most pi/4.
constexpr DoubleDouble sin_quarter(int m) { return m <= 16 ? sin_small(m) : cos_small(32 - m); }
constexpr DoubleDouble cos_quarter(int m) { return m <= 16 ? cos_small(m) : sin_small(32 - m); }

constexpr DoubleDouble sin_step(int j) {
  const int quarter = j / 32;
  const int m = j % 32;
  DoubleDouble v = (quarter & 1) ? cos_quarter(m) : sin_quarter(m);
  if (m == 0 && (quarter & 1) == 0) v = {0.0, 0.0};
  if (quarter >= 2) v = {-v.hi, -v.lo};
  return v;
}

struct SineSteps {
  double hi[128];
  double lo[128];
};

constexpr SineSteps make_sine_steps() {
  SineSteps t{};
  for (int j = 0; j < 128; ++j) {
    const DoubleDouble v = sin_step(j);
    t.hi[j] = v.hi;
    t.lo[j] = v.lo;
  }
  return t;
}

inline constexpr SineSteps kSineSteps = make_sine_steps();

// Whether entry j + 64 is entry j with both signs flipped, bit for bit: the lane cosine
// takes -sin a from the sine's own step.
constexpr bool half_turn_symmetric() {
  constexpr unsigned long long kSign = 0x8000000000000000ull;
  for (int j = 0; j < 64; ++j) {
    if (__builtin_bit_cast(unsigned long long, kSineSteps.hi[j + 64]) !=
            (__builtin_bit_cast(unsigned long long, kSineSteps.hi[j]) ^ kSign) ||
        __builtin_bit_cast(unsigned long long, kSineSteps.lo[j + 64]) !=
            (__builtin_bit_cast(unsigned long long, kSineSteps.lo[j]) ^ kSign)) {
      return false;
    }
  }
  return true;
}

}  // namespace er::sine_steps
