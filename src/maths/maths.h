// The engine's elementary functions, each correctly rounded (round to nearest, ties to
// even) for every argument, so that they give the same bits on every processor, C library
// and instruction set. Special values (NaN, infinities, signed zeros, overflow, results
// below the normal range) come out as the C library documents them; errno and the
// floating-point exception flags are not part of the contract.
//
// Each function runs a fast path whose error has a proven bound and returns its value
// when that bound decides the rounding; in the rare cases it cannot, an exact evaluation
// (MPFR) answers. Both are thread-safe and the fast path allocates nothing.
#pragma once

#include <complex>

namespace er::maths {

double sin(double x);
double cos(double x);
double tan(double x);
// sin x and cos x with one argument reduction.
void sin_cos(double x, double& sine, double& cosine);
double tanh(double x);
double exp(double x);
double log(double x);
double log1p(double x);
double log2(double x);
double pow(double x, double y);
double hypot(double x, double y);

float sin(float x);
float cos(float x);
float log(float x);
float pow(float x, float y);

// e^re (cos im + i sin im) from the functions above, with the C library's handling of
// infinities, NaNs and an exponential that overflows on its own.
std::complex<double> complex_exp(double re, double im);

namespace detail {

// The same functions with a switch that sends every argument past its fast path to the
// exact evaluation, as if no bound could decide: lets tests cover that path.
double sin_with(double x, bool force_exact);
double cos_with(double x, bool force_exact);
double tan_with(double x, bool force_exact);
double tanh_with(double x, bool force_exact);
double exp_with(double x, bool force_exact);
double log_with(double x, bool force_exact);
double log1p_with(double x, bool force_exact);
double log2_with(double x, bool force_exact);
double pow_with(double x, double y, bool force_exact);
double hypot_with(double x, double y, bool force_exact);
float sin_with(float x, bool force_exact);
float cos_with(float x, bool force_exact);
float log_with(float x, bool force_exact);
float pow_with(float x, float y, bool force_exact);

}  // namespace detail

}  // namespace er::maths
