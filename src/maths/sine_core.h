// The sine's fast path, shared by sin, cos, tan, sin_cos and their float forms.
#pragma once

namespace er::maths {

// x = n*pi/256 + r_hi + r_lo (r to within err), index = n mod 512; for |x| < 2^19.
struct SineReduction {
  double r_hi, r_lo, err;
  int index;
};

SineReduction reduce_sine(double x);

// hi + lo within err of sin(x + offset*pi/256), offset 0 (sine) or 128 (cosine).
struct SineValue {
  double hi, lo, err;
};

SineValue sine_core(const SineReduction& q, int offset);

}  // namespace er::maths
