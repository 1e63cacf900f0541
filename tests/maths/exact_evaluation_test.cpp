#include <gtest/gtest.h>
#include <mpfr.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "maths/exact.h"
#include "maths/maths.h"
#include "maths/reference.h"

namespace er {
namespace {

TEST(ExactEvaluation, MpfrKeepsItsStatePerThread) { EXPECT_TRUE(mpfr_buildopt_tls_p()); }

// The exact evaluation's results below the normal range and at overflow, where it rounds
// once more into the format's subnormals.
TEST(ExactEvaluation, RoundsIntoSubnormalsAndOverflows) {
  test::Reference reference;
  for (double x : {-745.13321910194110842, -744.5, -740.0, -720.0, -708.5, 709.78, 709.79}) {
    const double got = maths::exact::exp(x);
    const double want = reference.of(mpfr_exp, x);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << std::hexfloat << x << ": " << got << " vs " << want;
  }
  EXPECT_EQ(maths::exact::pow(2.0, -1075.0), 0.0);
  EXPECT_EQ(maths::exact::pow(2.0, -1074.0), 0x1p-1074);
  EXPECT_EQ(maths::exact::pow(2.0, 1024.0), std::numeric_limits<double>::infinity());
  EXPECT_EQ(maths::exact::pow(2.0f, -149.5f), 0x1p-149f);
  EXPECT_EQ(maths::exact::pow(2.0f, 128.0f), std::numeric_limits<float>::infinity());
}

// Renders run on several threads: exact evaluations on all of them at once give the same
// bits as on one, and leave the thread's exponent range as they found it.
TEST(ExactEvaluation, ThreadsEvaluateAtOnce) {
  std::vector<double> xs(2000);
  std::mt19937_64 g(1);
  for (double& x : xs) x = test::uniform(g, -30, 30);
  std::vector<double> alone(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) alone[i] = maths::detail::sin_with(xs[i], true);

  std::vector<std::vector<double>> results(6, std::vector<double>(xs.size()));
  std::vector<std::thread> threads;
  for (auto& out : results) {
    threads.emplace_back([&xs, &out] {
      for (std::size_t i = 0; i < xs.size(); ++i) out[i] = maths::detail::sin_with(xs[i], true);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& out : results) EXPECT_EQ(std::memcmp(out.data(), alone.data(), xs.size() * sizeof(double)), 0);

  const mpfr_exp_t emin = mpfr_get_emin();
  const mpfr_exp_t emax = mpfr_get_emax();
  maths::detail::exp_with(-740.0, true);
  EXPECT_EQ(mpfr_get_emin(), emin);
  EXPECT_EQ(mpfr_get_emax(), emax);
}

}  // namespace
}  // namespace er
