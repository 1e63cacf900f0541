// The exact evaluations behind the fast paths: each returns the correctly rounded value
// (round to nearest, ties to even) of its function at its argument, subnormal results and
// overflow included, for finite arguments whose special values the caller has handled.
// They are slow (a microsecond or more) and run only when a fast path cannot decide.
#pragma once

namespace er::maths::exact {

double sin(double x);
double cos(double x);
double tan(double x);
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

// How many exact evaluations this thread has run: lets tests see that a path was taken.
long long evaluations();

}  // namespace er::maths::exact
