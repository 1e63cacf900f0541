// The engine's elementary functions, each correctly rounded (round to nearest, ties to
// even) for every argument, so that they give the same bits on every processor, C library
// and instruction set. Special values (NaN, infinities, signed zeros, overflow, results
// below the normal range) come out as the C library documents them; errno and the
// floating-point exception flags are not part of the contract.
//
// Each function runs up to three stages (see stages.h): a quick path in mostly plain double
// arithmetic whose error has a proven bound, returning its value when that bound decides
// the rounding (all but a few calls in ten thousand); the accurate double-double path, with
// its own bound, for those; and for the rare cases neither can decide, an exact evaluation
// (MPFR). All are thread-safe and the first two allocate nothing.
#pragma once

#include <complex>

#include "maths/stages.h"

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

// The float forms return the float nearest the true value. That is not the double result
// rounded to float: a correctly rounded double can land exactly on the point midway between
// two floats when the true value lies just off it, and the second rounding then breaks
// the tie to even, where the true value would have gone to the other neighbour.
float sin(float x);
float cos(float x);
float log(float x);
float pow(float x, float y);

// e^re (cos im + i sin im) from the functions above, with the C library's handling of
// infinities, NaNs and an exponential that overflows on its own.
std::complex<double> complex_exp(double re, double im);

namespace detail {

// The same functions started at a given stage, as if the stages before it could not
// decide: lets tests cover every stage. The form with a switch starts at the exact
// evaluation when it is set.
double sin_with(double x, Stage first);
double cos_with(double x, Stage first);
double tan_with(double x, Stage first);
double tanh_with(double x, Stage first);
double exp_with(double x, Stage first);
double log_with(double x, Stage first);
double log1p_with(double x, Stage first);
double log2_with(double x, Stage first);
double pow_with(double x, double y, Stage first);
double hypot_with(double x, double y, Stage first);
float sin_with(float x, Stage first);
float cos_with(float x, Stage first);
float log_with(float x, Stage first);
float pow_with(float x, float y, Stage first);

constexpr Stage start_at(bool force_exact) { return force_exact ? Stage::kExact : Stage::kQuick; }
inline double sin_with(double x, bool force_exact) { return sin_with(x, start_at(force_exact)); }
inline double cos_with(double x, bool force_exact) { return cos_with(x, start_at(force_exact)); }
inline double tan_with(double x, bool force_exact) { return tan_with(x, start_at(force_exact)); }
inline double tanh_with(double x, bool force_exact) { return tanh_with(x, start_at(force_exact)); }
inline double exp_with(double x, bool force_exact) { return exp_with(x, start_at(force_exact)); }
inline double log_with(double x, bool force_exact) { return log_with(x, start_at(force_exact)); }
inline double log1p_with(double x, bool force_exact) { return log1p_with(x, start_at(force_exact)); }
inline double log2_with(double x, bool force_exact) { return log2_with(x, start_at(force_exact)); }
inline double pow_with(double x, double y, bool force_exact) { return pow_with(x, y, start_at(force_exact)); }
inline double hypot_with(double x, double y, bool force_exact) { return hypot_with(x, y, start_at(force_exact)); }
inline float sin_with(float x, bool force_exact) { return sin_with(x, start_at(force_exact)); }
inline float cos_with(float x, bool force_exact) { return cos_with(x, start_at(force_exact)); }
inline float log_with(float x, bool force_exact) { return log_with(x, start_at(force_exact)); }
inline float pow_with(float x, float y, bool force_exact) { return pow_with(x, y, start_at(force_exact)); }

}  // namespace detail

}  // namespace er::maths
