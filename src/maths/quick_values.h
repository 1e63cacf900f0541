// The quick values of the functions composed from other quick paths (tangent, tanh,
// power), with their bounds as the verdicts see them: (hi + lo) 2^k within err 2^k. The
// functions use them; their bound tests read them.
#pragma once

namespace er::maths::quick {

struct Value {
  double hi, lo, err;
  int k;
};

// For 2^-27 <= |x| < 2^19.
Value tan(double x);
// tanh |x| for 2^-27 <= |x| < 22.
Value tanh(double x);
// x^y for a positive normal x other than 1 and a finite y; k = 0 and err = infinity when
// |y log x| >= 707, beyond the quick path.
Value pow(double x, double y);

}  // namespace er::maths::quick
