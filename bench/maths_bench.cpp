// Time per call of each correctly rounded function next to the C library's, on arguments
// like the engine's. Two loops each: "throughput" sums independent calls, "latency" feeds
// each result into the next argument, as the FM oscillator's feedback does.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "lanes/elementary.h"
#include "lanes/isa.h"
#include "maths/maths.h"

namespace {

// The generator starts from the same seed on every call, so equal bounds give equal arguments and
// both sides of a pair are timed on identical inputs. Values are uniform in size, not in exponent:
// over 1e-3 to 1e3 only about one in a thousand falls below 1. The tables in pow_of_point_37 and
// pow_of_two must hold at least as many entries as are made here.
std::vector<double> arguments(double lo, double hi) {
  std::mt19937_64 g(42);
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> xs(4096);
  for (double& x : xs) x = u(g);
  return xs;
}

// Both sides are called through a pointer, as a library call is.
void throughput(benchmark::State& state, double (*f)(double), double lo, double hi) {
  const std::vector<double> xs = arguments(lo, hi);
  for (auto _ : state) {
    double sum = 0.0;
    // Summing uses every result, and DoNotOptimize then keeps the sum alive, so the compiler can't
    // drop the calls.
    for (double x : xs) sum += f(x);
    benchmark::DoNotOptimize(sum);
  }
  // An item is one call, not one pass over the 4096 arguments.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(xs.size()));
}

// x_{n+1} = base_n + tiny * f(x_n): the next call waits for this one.
void latency(benchmark::State& state, double (*f)(double), double lo, double hi) {
  const std::vector<double> xs = arguments(lo, hi);
  for (auto _ : state) {
    double y = 0.0;
    // The added term makes each call depend on the last, yet rounds away for ordinary x: exp(5) is
    // about 148, and 1.48e-28 is far below the spacing of doubles near 1e-3. The arguments
    // therefore match those of throughput.
    for (double x : xs) y = f(x + 1e-30 * y);
    benchmark::DoNotOptimize(y);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(xs.size()));
}

double libm_sin(double x) { return std::sin(x); }
double libm_cos(double x) { return std::cos(x); }
double libm_tan(double x) { return std::tan(x); }
double libm_tanh(double x) { return std::tanh(x); }
double libm_exp(double x) { return std::exp(x); }
double libm_log(double x) { return std::log(x); }
double libm_log1p(double x) { return std::log1p(x); }
double libm_log2(double x) { return std::log2(x); }
double libm_pow2(double x) { return std::pow(2.0, x); }
double libm_pow(double x) { return std::pow(x, 0.37); }
double libm_hypot(double x) { return std::hypot(x, 0.75); }
double maths_sin(double x) { return er::maths::sin(x); }
double maths_cos(double x) { return er::maths::cos(x); }
double maths_tan(double x) { return er::maths::tan(x); }
double maths_tanh(double x) { return er::maths::tanh(x); }
double maths_exp(double x) { return er::maths::exp(x); }
double maths_log(double x) { return er::maths::log(x); }
double maths_log1p(double x) { return er::maths::log1p(x); }
double maths_log2(double x) { return er::maths::log2(x); }
double maths_pow2(double x) { return er::maths::pow(2.0, x); }
double maths_pow(double x) { return er::maths::pow(x, 0.37); }
double maths_hypot(double x) { return er::maths::hypot(x, 0.75); }
// The cast selects the float overload; the result widens to double only to fit the shared function
// pointer type.
double libm_sinf(double x) { return std::sin(static_cast<float>(x)); }
double maths_sinf(double x) { return er::maths::sin(static_cast<float>(x)); }
// The exponent is a float too, since a double one would promote the whole call to double.
double libm_powf(double x) { return std::pow(static_cast<float>(x), 0.37f); }
double maths_powf(double x) { return er::maths::pow(static_cast<float>(x), 0.37f); }

// PAIR(sin, ...) pastes the name into libm_sin and maths_sin and registers four benchmarks, both
// loops for each, over the same bounds.
#define PAIR(name, lo, hi)                                                          \
  BENCHMARK_CAPTURE(throughput, libm_##name, libm_##name, lo, hi);                \
  BENCHMARK_CAPTURE(throughput, maths_##name, maths_##name, lo, hi);              \
  BENCHMARK_CAPTURE(latency, libm_##name, libm_##name, lo, hi);                   \
  BENCHMARK_CAPTURE(latency, maths_##name, maths_##name, lo, hi)

PAIR(sin, -40.0, 40.0);
PAIR(cos, -40.0, 40.0);
// The upper bound stays below the pole at pi/2, about 1.571.
PAIR(tan, 0.0, 1.5);
PAIR(tanh, -6.0, 6.0);
PAIR(exp, -20.0, 5.0);
PAIR(log, 1e-3, 1e3);
PAIR(log1p, 1e-6, 2.0);
PAIR(log2, 1e-3, 1e3);
PAIR(pow2, -20.0, 20.0);
// The base must stay positive, as a negative one with exponent 0.37 gives NaN.
PAIR(pow, 1e-3, 1e3);
PAIR(hypot, -2.0, 2.0);
PAIR(sinf, 0.0, 1.6);
PAIR(powf, 1.0, 1000.0);

// The array forms (lanes/elementary.h) under one instruction set, per argument: eight at a
// time where the set has lanes for them.
using ArrayForm = void (*)(const double* x, double* out, int n);

void pow_of_point_37(const double* x, double* out, int n) {
  // Filled once, on the first call, then reused; n must not exceed its 4096 entries.
  static const std::vector<double> y(4096, 0.37);
  er::pow_lanes(x, y.data(), out, n);
}

void pow_of_two(const double* x, double* out, int n) {
  static const std::vector<double> two(4096, 2.0);
  er::pow_lanes(two.data(), x, out, n);
}

void arrays(benchmark::State& state, ArrayForm f, er::LaneIsa isa, double lo, double hi) {
  if (!er::lane_isa_supported(isa)) {
    state.SkipWithError("this processor lacks the instruction set");
    return;
  }
  // The selected set outlives this function, so it is put back after the loop for whatever runs
  // next.
  const er::LaneIsa saved = er::lane_isa();
  er::select_lane_isa(isa);
  const std::vector<double> xs = arguments(lo, hi);
  std::vector<double> out(xs.size());
  for (auto _ : state) {
    f(xs.data(), out.data(), static_cast<int>(xs.size()));
    benchmark::DoNotOptimize(out.data());
    // Makes the stores to out count as observed, so they are done on every pass.
    benchmark::ClobberMemory();
  }
  er::select_lane_isa(saved);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(xs.size()));
}

#define ARRAYS(name, form, lo, hi)                                                  \
  BENCHMARK_CAPTURE(arrays, name##_avx512, form, er::LaneIsa::Avx512, lo, hi);     \
  BENCHMARK_CAPTURE(arrays, name##_avx2, form, er::LaneIsa::Avx2, lo, hi);         \
  BENCHMARK_CAPTURE(arrays, name##_baseline, form, er::LaneIsa::Baseline, lo, hi)

// These bounds repeat those of the PAIR lines, so time per item compares directly with the single
// calls.
ARRAYS(exp, er::exp_lanes, -20.0, 5.0);
ARRAYS(log1p, er::log1p_lanes, 1e-6, 2.0);
ARRAYS(tanh, er::tanh_lanes, -6.0, 6.0);
ARRAYS(pow2, pow_of_two, -20.0, 20.0);
ARRAYS(pow, pow_of_point_37, 1e-3, 1e3);

}  // namespace

BENCHMARK_MAIN();
