// The exact evaluations behind the fast paths: each returns the correctly rounded value
// (round to nearest, ties to even) of its function at its argument, subnormal results and
// overflow included, for finite arguments whose special values the caller has handled.
// They are slow (a microsecond or more) and run only when a fast path cannot decide.
#pragma once

namespace er::maths::exact {

// Marked cold: the fast paths keep them out of their way.
#define ER_MATHS_EXACT [[gnu::cold]]

ER_MATHS_EXACT double sin(double x);
ER_MATHS_EXACT double cos(double x);
ER_MATHS_EXACT double tan(double x);
ER_MATHS_EXACT double tanh(double x);
ER_MATHS_EXACT double exp(double x);
ER_MATHS_EXACT double log(double x);
ER_MATHS_EXACT double log1p(double x);
ER_MATHS_EXACT double log2(double x);
ER_MATHS_EXACT double pow(double x, double y);
ER_MATHS_EXACT double hypot(double x, double y);

ER_MATHS_EXACT float sin(float x);
ER_MATHS_EXACT float cos(float x);
ER_MATHS_EXACT float log(float x);
ER_MATHS_EXACT float pow(float x, float y);

// How many exact evaluations this thread has run: lets tests see that a path was taken.
long long evaluations();

}  // namespace er::maths::exact
