#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/lane_isa.h"
#include "dsp/sine_steps.h"

namespace er::test {
void lane_sines_avx512(const double* x, double* out, unsigned char* unsure, int n);
}

namespace er {
namespace {

uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

struct Verdict {
  int sure = 0;
  int wrong = 0;
  double first_wrong = 0.0;
};

// Every lane the lane sine vouches for must equal std::sin bit for bit, sign included.
Verdict judge(std::vector<double> x) {
  while (x.size() % 8 != 0) x.push_back(1.0);
  std::vector<double> out(x.size());
  std::vector<unsigned char> unsure(x.size());
  test::lane_sines_avx512(x.data(), out.data(), unsure.data(), static_cast<int>(x.size()));
  Verdict v;
  for (size_t i = 0; i < x.size(); ++i) {
    if (unsure[i]) continue;
    ++v.sure;
    if (bits(out[i]) != bits(std::sin(x[i])) && v.wrong++ == 0) v.first_wrong = x[i];
  }
  return v;
}

class SineLanes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lane_isa_supported(LaneIsa::Avx512)) GTEST_SKIP() << "this processor lacks AVX-512";
  }
};

TEST_F(SineLanes, VouchesOnlyForTheLibrarysOwnSine) {
  // Magnitudes from the phase of one cycle to the largest argument taken.
  const double scales[] = {1e-6, 0.1, 1.0, 4.0, 20.0, 300.0, 60000.0};
  std::mt19937_64 random(7);
  for (double scale : scales) {
    std::uniform_real_distribution<double> draw(-scale, scale);
    std::vector<double> x(200000);
    for (double& v : x) v = draw(random);
    const Verdict v = judge(x);
    EXPECT_EQ(v.wrong, 0) << "scale " << scale << ", first at " << v.first_wrong;
    // Most lanes are vouched for, or the lane sine would gain nothing.
    EXPECT_GT(v.sure, 0.85 * x.size()) << "scale " << scale;
  }
}

TEST_F(SineLanes, HardArguments) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> x = {0.0, -0.0, 0x1p-30, -0x1p-21, 0x1p-20, -0x1p-20, 0x1.0000000000001p-20,
                           std::numeric_limits<double>::quiet_NaN(), inf, -inf, 65536.0, -65535.99, 1e300,
                           std::numeric_limits<double>::denorm_min(), 0x1p-501, 0x1p-500, -0x1.8p-300,
                           // Where the library's sine is not the nearest double.
                           -0x1.29c3012465c3cp-3, 0x1.e7cf6a3cdbd88p-3, 0x1.b507235bdf238p-3};
  const double step = 3.141592653589793 / 64;
  for (int k = -3000; k <= 3000; ++k) {
    // Each table step, the peaks of +-1 and the zeros of the sine, with their neighbours.
    for (double centre : {k * step, k * 3.141592653589793, 1.5707963267948966 + k * 3.141592653589793}) {
      double y = centre;
      for (int i = 0; i < 3; ++i) y = std::nextafter(y, -inf);
      for (int i = 0; i < 7; ++i, y = std::nextafter(y, inf)) x.push_back(y);
    }
  }
  const Verdict v = judge(x);
  EXPECT_EQ(v.wrong, 0) << "first at " << v.first_wrong;
  EXPECT_GT(v.sure, 0);
}

TEST(SineSteps, QuarterTurnsAreExact) {
  using sine_steps::kSineSteps;
  EXPECT_EQ(kSineSteps.hi[0], 0.0);
  EXPECT_EQ(kSineSteps.hi[32], 1.0);
  EXPECT_EQ(kSineSteps.hi[64], 0.0);
  EXPECT_EQ(kSineSteps.hi[96], -1.0);
  for (int j = 0; j < 64; ++j) {
    EXPECT_EQ(kSineSteps.hi[j], -kSineSteps.hi[j + 64]) << j;
    // sin^2 + cos^2 = 1 to double-double accuracy, far below the last bit of hi.
    const double s = kSineSteps.hi[j], c = kSineSteps.hi[(j + 32) % 128];
    const double sl = kSineSteps.lo[j], cl = kSineSteps.lo[(j + 32) % 128];
    const long double sum = (long double)s * s + (long double)c * c + 2.0L * (s * sl + c * cl);
    EXPECT_NEAR(static_cast<double>(sum - 1.0L), 0.0, 1e-18) << j;
  }
}

}  // namespace
}  // namespace er
