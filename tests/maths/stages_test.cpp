/*
 * Runs each maths function from each of its three starting stages and checks both the result and
 * the stage that produced it. A table of cases gives every function, double or float, one common
 * shape: a callable taking two doubles and a stage, a matching MPFR reference and a generator of
 * arguments. The test draws arguments from a case, computes the reference once, then calls the
 * function from every stage and reads the run counters before and after each call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "maths/exact.h"
#include "maths/maths.h"
#include "maths/reference.h"
#include "maths/stages.h"

namespace er {
namespace {

using maths::Stage;
using test::uniform;

// A zero of the wrong sign fails here, which == would let through.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One function as the stage tests call it: its form that starts at a given stage, the
// reference, and arguments in the range its quick path covers.
struct StagedCase {
  const char* name;
  // One-argument functions ignore the second double, so that a single signature serves the whole
  // table.
  std::function<double(double, double, Stage)> f;
  std::function<double(test::Reference&, double, double)> reference;
  // Returns x and y, advancing the generator it is handed.
  std::function<std::pair<double, double>(std::mt19937_64&)> arguments;
};

// The helpers capture by value because the closures they return are stored in the table and
// outlive this function's locals.
std::vector<StagedCase> staged_cases() {
  using namespace maths::detail;
  // The pointer type in the parameter selects the overload taking double and Stage when a name
  // such as sin_with is passed.
  const auto unary = [](double (*f)(double, Stage)) { return [f](double x, double, Stage s) { return f(x, s); }; };
  const auto binary = [](double (*f)(double, double, Stage)) {
    return [f](double x, double y, Stage s) { return f(x, y, s); };
  };
  const auto ref1 = [](test::MpfrUnary m) { return [m](test::Reference& r, double x, double) { return r.of(m, x); }; };
  const auto ref2 = [](test::MpfrBinary m) {
    return [m](test::Reference& r, double x, double y) { return r.of(m, x, y); };
  };
  // The 0.0 fills the unused second argument.
  const auto one = [](double lo, double hi) {
    return [lo, hi](std::mt19937_64& g) { return std::pair{uniform(g, lo, hi), 0.0}; };
  };
  // The float forms narrow their arguments first and widen the result afterwards. Widening a float
  // to double is exact, so comparing the doubles' bits still compares the float results.
  const auto fsin = [](double x, double, Stage s) { return double{sin_with(static_cast<float>(x), s)}; };
  const auto fcos = [](double x, double, Stage s) { return double{cos_with(static_cast<float>(x), s)}; };
  const auto flog = [](double x, double, Stage s) { return double{log_with(static_cast<float>(x), s)}; };
  const auto fpow = [](double x, double y, Stage s) {
    return double{pow_with(static_cast<float>(x), static_cast<float>(y), s)};
  };
  // Narrows x just as the float forms do, so that both sides evaluate the same float.
  const auto fref1 = [](test::MpfrUnary m) {
    return [m](test::Reference& r, double x, double) { return double{r.of_float(m, static_cast<float>(x))}; };
  };
  // The ranges keep results real and finite: tan stops at 1.5, short of its pole at pi/2, log1p
  // starts above -1, powers have positive bases, and exp ends at 700, below its overflow near
  // 709.78.
  return {
      {"sin", unary(sin_with), ref1(mpfr_sin), one(-40, 40)},
      {"cos", unary(cos_with), ref1(mpfr_cos), one(-40, 40)},
      {"tan", unary(tan_with), ref1(mpfr_tan), one(-1.5, 1.5)},
      {"tanh", unary(tanh_with), ref1(mpfr_tanh), one(-6, 6)},
      {"exp", unary(exp_with), ref1(mpfr_exp), one(-700, 700)},
      {"log", unary(log_with), ref1(mpfr_log), one(1e-3, 1e3)},
      {"log1p", unary(log1p_with), ref1(mpfr_log1p), one(-0.9, 10)},
      {"log2", unary(log2_with), ref1(mpfr_log2), one(1e-3, 1e3)},
      {"pow", binary(pow_with), ref2(mpfr_pow),
       [](std::mt19937_64& g) { return std::pair{uniform(g, 1e-3, 1e3), uniform(g, -3, 3)}; }},
      {"pow of 2", binary(pow_with), ref2(mpfr_pow),
       [](std::mt19937_64& g) { return std::pair{2.0, uniform(g, -20, 20)}; }},
      {"hypot", binary(hypot_with), ref2(mpfr_hypot),
       [](std::mt19937_64& g) { return std::pair{uniform(g, -2, 2), uniform(g, -2, 2)}; }},
      {"float sin", fsin, fref1(mpfr_sin), one(-10, 10)},
      {"float cos", fcos, fref1(mpfr_cos), one(-10, 10)},
      {"float log", flog, fref1(mpfr_log), one(1e-3, 1e3)},
      {"float pow", fpow,
       [](test::Reference& r, double x, double y) {
         return double{r.of_float(mpfr_pow, static_cast<float>(x), static_cast<float>(y))};
       },
       [](std::mt19937_64& g) { return std::pair{uniform(g, 1, 1e4), uniform(g, 0, 1)}; }},
  };
}

// Every stage, started on its own, gives the reference bits, and the counters show which
// stage answered: a call started at the accurate path goes past the quick one, one started
// at the exact evaluation runs it. Started at the quick path, nearly every call ends there.
TEST(Stages, EachStageGivesTheReferenceBitsAndIsTheOneThatRan) {
  test::Reference reference;
  // One generator runs through all the cases, so adding or reordering a case changes the arguments
  // of those after it.
  std::mt19937_64 g(17);
  for (const StagedCase& c : staged_cases()) {
    long long past_quick = 0;
    constexpr int kCalls = 3000;
    for (int i = 0; i < kCalls; ++i) {
      const auto [x, y] = c.arguments(g);
      const double want = c.reference(reference, x, y);
      for (Stage stage : {Stage::kQuick, Stage::kAccurate, Stage::kExact}) {
        // The counters keep running from call to call, so only the difference across a single call
        // tells what that call did.
        const long long accurate_before = maths::stages::accurate_runs();
        const long long exact_before = maths::exact::evaluations();
        const double got = c.f(x, y, stage);
        ASSERT_TRUE(same_bits(got, want)) << c.name << " from stage " << static_cast<int>(stage) << ": "
                                          << std::hexfloat << x << ", " << y << " gave " << got << ", want " << want;
        const long long accurate_runs = maths::stages::accurate_runs() - accurate_before;
        const long long exact_runs = maths::exact::evaluations() - exact_before;
        if (stage == Stage::kQuick) past_quick += accurate_runs;
        // Only the accurate count is fixed here; an exact evaluation may still follow when the
        // accurate path cannot decide the rounding.
        if (stage == Stage::kAccurate) {
          ASSERT_EQ(accurate_runs, 1) << c.name << ": " << x << ", " << y;
        }
        if (stage == Stage::kExact) {
          ASSERT_TRUE(accurate_runs == 0 && exact_runs == 1) << c.name << ": " << x << ", " << y;
        }
      }
    }
    // The limit is 3000 / 100 = 30, so at most 29 calls per function may go on to the accurate
    // path.
    EXPECT_LT(past_quick, kCalls / 100) << c.name;
  }
}

}  // namespace
}  // namespace er
