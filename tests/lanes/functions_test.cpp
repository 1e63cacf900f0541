#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "lanes/every_set.h"
#include "lanes/isa.h"
#include "lanes/kernels/sine_steps.h"
#include "lanes/table.h"
#include "maths/maths.h"

namespace er {
namespace {

enum Function { kSine, kCosine, kExp, kLog };
const char* const kNames[] = {"sine", "cosine", "exp", "log"};

// The lane functions of one instruction set, run over n arguments (n a multiple of 8).
using LaneRun = void (*)(LaneFunction f, const double* x, double* out, unsigned char* unsure, int n);

constexpr LaneFunction kApart[] = {LaneFunction::Sine, LaneFunction::Cosine, LaneFunction::Exp, LaneFunction::Log};
constexpr LaneFunction kTogether[] = {LaneFunction::SineOfBoth, LaneFunction::CosineOfBoth};

// The correctly rounded scalar functions, which a lane must equal wherever it vouches.
double scalar(Function f, double x) {
  switch (f) {
    case kSine: return maths::sin(x);
    case kCosine: return maths::cos(x);
    case kExp: return maths::exp(x);
    default: return maths::log(x);
  }
}

uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

struct Verdict {
  size_t sure = 0;
  int wrong = 0;
  double first_wrong = 0.0;
};

// Every lane the lane function vouches for must equal the scalar function's bit for bit.
Verdict judge(LaneRun run, Function f, std::vector<double> x) {
  while (x.size() % 8 != 0) x.push_back(1.0);
  std::vector<double> out(x.size());
  std::vector<unsigned char> unsure(x.size());
  run(kApart[f], x.data(), out.data(), unsure.data(), static_cast<int>(x.size()));
  Verdict v;
  for (size_t i = 0; i < x.size(); ++i) {
    if (unsure[i]) continue;
    ++v.sure;
    if (bits(out[i]) != bits(scalar(f, x[i])) && v.wrong++ == 0) v.first_wrong = x[i];
  }
  return v;
}

std::vector<double> uniform(std::mt19937_64& random, double lo, double hi, int n) {
  std::uniform_real_distribution<double> draw(lo, hi);
  std::vector<double> x(n);
  for (double& v : x) v = draw(random);
  return x;
}

// Each centre and its three neighbours on either side.
void add_around(std::vector<double>& x, double centre) {
  const double inf = std::numeric_limits<double>::infinity();
  double y = centre;
  for (int i = 0; i < 3; ++i) y = std::nextafter(y, -inf);
  for (int i = 0; i < 7; ++i, y = std::nextafter(y, inf)) x.push_back(y);
}

std::vector<double> special_arguments() {
  const double inf = std::numeric_limits<double>::infinity();
  return {0.0, -0.0, 0x1p-30, -0x1p-21, 0x1p-500, 0x1p-501, -0x1.8p-300, 1e-300,
          std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::quiet_NaN(), inf, -inf,
          65536.0, -65535.99, 699.99, -699.99, 700.0, -700.0, -745.2, 1e300,
          // Where the C library's sine is not the nearest double.
          -0x1.29c3012465c3cp-3, 0x1.e7cf6a3cdbd88p-3, 0x1.b507235bdf238p-3};
}

// The special arguments, every table step with its neighbours, and draws from a phase of
// one cycle to the largest argument taken, padded to a multiple of 8.
std::vector<double> mixed_arguments() {
  std::vector<double> x = special_arguments();
  for (int k = -3000; k <= 3000; ++k) add_around(x, k * (3.141592653589793 / 64));
  std::mt19937_64 random(11);
  for (const double top : {1e-6, 1.0, 7.0, 60000.0}) {
    const std::vector<double> more = uniform(random, -top, top, 50000);
    x.insert(x.end(), more.begin(), more.end());
  }
  while (x.size() % 8 != 0) x.push_back(1.0);
  return x;
}

// Every set that has the exact-or-unsure lane functions.
using LaneFunctions = test::EverySetWith<&LaneTable::exact_functions>;

TEST_P(LaneFunctions, VouchOnlyForCorrectlyRoundedResults) {
  struct Range {
    Function f;
    double lo, hi;
  };
  // From a phase of one cycle to the largest argument taken; exponents of decaying poles
  // and the whole range of normal results.
  const Range ranges[] = {
      {kSine, -1e-6, 1e-6},   {kSine, -0.1, 0.1},       {kSine, -1, 1},       {kSine, -20, 20},
      {kSine, -300, 300},     {kSine, -60000, 60000},   {kCosine, -1e-6, 1e-6}, {kCosine, -1, 1},
      {kCosine, -7, 7},       {kCosine, -60000, 60000}, {kExp, -1e-3, 1e-3},  {kExp, -3, 0},
      {kExp, -40, 40},        {kExp, -699, 699},
      // The soft curve's logarithms: its knee at 0.5 to the largest driven sample, and around 1.
      {kLog, 0.5, 13},        {kLog, 0.99, 1.01},       {kLog, 1e-300, 1e300},
  };
  std::mt19937_64 random(7);
  for (const Range& r : ranges) {
    // Drawn for every range, so that every set sees the same arguments.
    const std::vector<double> x = uniform(random, r.lo, r.hi, 100000);
    const Verdict v = judge(lane_table().exact_functions, r.f, x);
    EXPECT_EQ(v.wrong, 0) << kNames[r.f] << " on " << r.hi << ", first at " << v.first_wrong;
    // Nearly every lane is vouched for: the bound (2^-60) leaves at most a few in a hundred
    // near a midway point, or the lanes would gain little.
    EXPECT_GT(v.sure, 0.97 * x.size()) << kNames[r.f] << " on " << r.hi;
  }
}

TEST_P(LaneFunctions, HardArguments) {
  std::vector<double> trig = special_arguments();
  const double step = 3.141592653589793 / 64;
  for (int k = -3000; k <= 3000; ++k) {
    // Each table step, the peaks of +-1 and the zeros, with their neighbours.
    add_around(trig, k * step);
    add_around(trig, k * 3.141592653589793);
    add_around(trig, 1.5707963267948966 + k * 3.141592653589793);
  }
  std::vector<double> exp = special_arguments();
  for (int k = -64 * 1009; k <= 64 * 1009; k += 7) add_around(exp, k * (0.6931471805599453 / 64));
  // 1 and its neighbours, powers of two, the buckets' edges, subnormals and the largest double.
  std::vector<double> log = special_arguments();
  for (int k = -1074; k <= 1023; k += 3) add_around(log, std::ldexp(1.0, k));
  for (int i = 0; i < 512; ++i) add_around(log, 1.0 + i / 256.0 + 1.0 / 512);
  add_around(log, std::numeric_limits<double>::max());
  for (Function f : {kSine, kCosine, kExp, kLog}) {
    const Verdict v = judge(lane_table().exact_functions, f, f == kExp ? exp : f == kLog ? log : trig);
    EXPECT_EQ(v.wrong, 0) << kNames[f] << ", first at " << v.first_wrong;
    EXPECT_GT(v.sure, 0u) << kNames[f];
  }
}

// Where the sine for a float vouches for a lane, its value rounds to the float of the
// correctly rounded sine (maths::sin, the engine's), and to that of the C library's: the
// verdict holds for any sine within its margin. Its arguments: the ranges the FM carriers take, the hard trigonometric
// ones, some a little way from the sine's zeros, and arguments whose sine lies next to the
// midpoint between two floats.
TEST_P(LaneFunctions, SineForFloatVouchesOnlyForTheSinesFloat) {
  std::mt19937_64 random(5);
  std::vector<double> x;
  for (const double top : {0.1, 40.0}) {
    const std::vector<double> more = uniform(random, -top, top, 100000);
    x.insert(x.end(), more.begin(), more.end());
  }
  const size_t drawn = x.size();
  const std::vector<double> mixed = mixed_arguments();
  x.insert(x.end(), mixed.begin(), mixed.end());
  // A little way from the sine's zeros, where the value is r alone and r_hi's own error
  // counts in full: k*pi plus or minus 2^-27 to 2^-7.
  for (int k = -200; k <= 200; ++k) {
    for (int e = -27; e <= -7; ++e) {
      const double d = std::ldexp(1.0 + 0.37 * ((k + e) & 1), e);
      x.push_back(k * 3.141592653589793 + d);
      x.push_back(k * 3.141592653589793 - d);
    }
  }
  const size_t midpoints_from = x.size();
  std::uniform_real_distribution<float> draw(0x1p-20f, 1.0f);
  for (int i = 0; i < 20000; ++i) {
    const float f = draw(random);
    // The midpoint above f, and the doubles around its arcsine.
    const double midpoint = (static_cast<double>(f) + std::nextafter(f, 2.0f)) / 2;
    add_around(x, std::asin(i % 2 ? midpoint : -midpoint));
  }
  const size_t midpoints_to = x.size();
  while (x.size() % 8 != 0) x.push_back(1.0);
  const int n = static_cast<int>(x.size());
  std::vector<double> out(n);
  std::vector<unsigned char> unsure(n);
  lane_table().exact_functions(LaneFunction::SineForFloat, x.data(), out.data(), unsure.data(), n);
  size_t sure_drawn = 0, sure_near_midpoints = 0;
  for (int i = 0; i < n; ++i) {
    if (unsure[i]) continue;
    sure_drawn += static_cast<size_t>(i) < drawn;
    sure_near_midpoints += static_cast<size_t>(i) >= midpoints_from && static_cast<size_t>(i) < midpoints_to;
    const float lane = static_cast<float>(out[i]);
    ASSERT_EQ(bits(lane), bits(static_cast<float>(std::sin(x[i])))) << "at " << x[i];
    ASSERT_EQ(bits(lane), bits(static_cast<float>(maths::sin(x[i])))) << "at " << x[i];
    // The value itself within its stated bound (2^-50.4 of it) of the true sine, which lies
    // within 2^-53 of the correctly rounded one.
    const double correct = maths::sin(x[i]);
    ASSERT_LE(std::fabs(out[i] - correct), 0x1p-50 * std::fabs(correct)) << "at " << x[i];
  }
  // Nearly every lane away from a midpoint is vouched for, and next to one none is.
  EXPECT_GT(sure_drawn, 0.999 * drawn);
  EXPECT_EQ(sure_near_midpoints, 0u);
}

// The sine and cosine made together share one reduction and one pair of table steps; they
// must be the functions made apart, value and doubt, bit for bit.
TEST_P(LaneFunctions, SineAndCosineTogetherAreTheFunctionsApart) {
  const std::vector<double> x = mixed_arguments();
  const int n = static_cast<int>(x.size());
  for (int apart : {0, 1}) {
    std::vector<double> alone(n), together(n);
    std::vector<unsigned char> alone_unsure(n), together_unsure(n);
    lane_table().exact_functions(kApart[apart], x.data(), alone.data(), alone_unsure.data(), n);
    lane_table().exact_functions(kTogether[apart], x.data(), together.data(), together_unsure.data(), n);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(alone_unsure[i], together_unsure[i]) << kNames[apart] << " at " << x[i];
      ASSERT_EQ(bits(alone[i]), bits(together[i])) << kNames[apart] << " at " << x[i];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryInstructionSet, LaneFunctions, test::kEveryLaneIsa, test::lane_isa_test_name);

// The sets perform the same operations, so a kernel gives the same bytes on either: every
// lane's verdict alike, and the value of every lane vouched for (the others are the scalar
// functions' to give; out of range, a set's own power-of-two scaling may leave another
// value there).
TEST(LaneFunctionSets, AllGiveTheSameValuesAndVerdicts) {
  const LaneIsa saved = lane_isa();
  std::vector<std::pair<LaneIsa, LaneRun>> sets;
  for (LaneIsa isa : {LaneIsa::Avx512, LaneIsa::Avx2}) {
    if (!lane_isa_supported(isa)) continue;
    select_lane_isa(isa);
    if (lane_table().exact_functions != nullptr) sets.emplace_back(isa, lane_table().exact_functions);
  }
  select_lane_isa(saved);
  if (sets.size() < 2) GTEST_SKIP() << "fewer than two sets with lane functions on this processor";
  const std::vector<double> x = mixed_arguments();
  const int n = static_cast<int>(x.size());
  const LaneRun reference = sets[0].second;
  for (size_t k = 1; k < sets.size(); ++k) {
    const char* name = lane_isa_name(sets[k].first);
    for (LaneFunction f : {LaneFunction::Sine, LaneFunction::Cosine, LaneFunction::Exp, LaneFunction::SineOfBoth,
                           LaneFunction::CosineOfBoth, LaneFunction::SineForFloat, LaneFunction::Log}) {
      std::vector<double> want(n), got(n);
      std::vector<unsigned char> want_unsure(n), got_unsure(n);
      reference(f, x.data(), want.data(), want_unsure.data(), n);
      sets[k].second(f, x.data(), got.data(), got_unsure.data(), n);
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(want_unsure[i], got_unsure[i]) << name << ", function " << static_cast<int>(f) << " at " << x[i];
        if (want_unsure[i]) continue;
        ASSERT_EQ(bits(want[i]), bits(got[i])) << name << ", function " << static_cast<int>(f) << " at " << x[i];
      }
    }
  }
}

TEST(LaneFunctionTables, QuarterTurnsAreExact) {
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
