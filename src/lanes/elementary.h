// The elementary functions over arrays, several arguments at a time where the instruction set
// in use has lane forms of them (AVX-512, AVX2), one by one elsewhere: out[i] is exactly what
// maths::exp(x[i]) (log1p, tanh, pow(x[i], y[i])) returns, bit for bit, on every set. out may
// be x (or y) itself. For the engine's per-sample exponentials and powers and the output
// stage's tanh, log1p and exp when they are gathered into arrays.
#pragma once

namespace er {

void exp_lanes(const double* x, double* out, int n);
void log1p_lanes(const double* x, double* out, int n);
void tanh_lanes(const double* x, double* out, int n);
void pow_lanes(const double* x, const double* y, double* out, int n);

}  // namespace er
