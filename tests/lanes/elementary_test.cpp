// The elementary functions over arrays must give the scalar functions' bits under every
// instruction set: the lanes a register vouches for are correctly rounded, the others the
// scalar function's own.
#include "lanes/elementary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "lanes/every_set.h"
#include "maths/maths.h"

namespace er {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kMin = std::numeric_limits<double>::min();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

enum Function { kExp, kLog1p, kTanh, kPow };
const char* const kNames[] = {"exp", "log1p", "tanh", "pow"};

double scalar(Function f, double x, double y) {
  switch (f) {
    case kExp: return maths::exp(x);
    case kLog1p: return maths::log1p(x);
    case kTanh: return maths::tanh(x);
    default: return maths::pow(x, y);
  }
}

void over_arrays(Function f, const std::vector<double>& x, const std::vector<double>& y, std::vector<double>& out) {
  const int n = static_cast<int>(x.size());
  switch (f) {
    case kExp: return exp_lanes(x.data(), out.data(), n);
    case kLog1p: return log1p_lanes(x.data(), out.data(), n);
    case kTanh: return tanh_lanes(x.data(), out.data(), n);
    default: return pow_lanes(x.data(), y.data(), out.data(), n);
  }
}

// The number of results that differ from the scalar function's, and the first such argument.
struct Mismatches {
  int count = 0;
  double x = 0.0, y = 0.0;
};

Mismatches compare(Function f, const std::vector<double>& x, const std::vector<double>& y) {
  std::vector<double> out(x.size());
  over_arrays(f, x, y, out);
  Mismatches m;
  for (size_t i = 0; i < x.size(); ++i) {
    const double yi = f == kPow ? y[i] : 0.0;
    if (!same_bits(out[i], scalar(f, x[i], yi)) && m.count++ == 0) {
      m.x = x[i];
      m.y = yi;
    }
  }
  return m;
}

double uniform(std::mt19937_64& g, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); }

// A magnitude spread evenly in its logarithm, of either sign.
double signed_log_uniform(std::mt19937_64& g, double log2_lo, double log2_hi) {
  return (g() & 1 ? -1.0 : 1.0) * std::exp2(uniform(g, log2_lo, log2_hi));
}

struct Range {
  Function f;
  const char* what;
  std::function<double(std::mt19937_64&)> x, y;
};

// The engine's arguments (decays and pitch exponents, drive curves, the output stage's soft
// clip, frequency ratios and curves) and well beyond, into the scalar functions' edges.
std::vector<Range> ranges() {
  const auto none = [](std::mt19937_64&) { return 0.0; };
  return {
      {kExp, "decays", [](auto& g) { return uniform(g, -20, 1); }, none},
      {kExp, "whole range", [](auto& g) { return uniform(g, -750, 715); }, none},
      {kExp, "small", [](auto& g) { return signed_log_uniform(g, -60, -3); }, none},
      {kExp, "edges of the quick range", [](auto& g) { return uniform(g, 700, 712) * (g() & 1 ? 1 : -1); }, none},
      {kLog1p, "from -1 up", [](auto& g) { return -1.0 + std::exp2(uniform(g, -53, 1)); }, none},
      {kLog1p, "small", [](auto& g) { return signed_log_uniform(g, -60, -6); }, none},
      {kLog1p, "around 2^-9", [](auto& g) { return signed_log_uniform(g, -9.2, -8.8); }, none},
      {kLog1p, "large", [](auto& g) { return std::exp2(uniform(g, 0, 1030)); }, none},
      {kTanh, "drive", [](auto& g) { return uniform(g, -8, 8); }, none},
      {kTanh, "small", [](auto& g) { return signed_log_uniform(g, -32, -2); }, none},
      {kTanh, "large", [](auto& g) { return uniform(g, -25, 25); }, none},
      {kPow, "two to a pitch", [](auto&) { return 2.0; }, [](auto& g) { return uniform(g, -10, 10); }},
      {kPow, "ratios to positions", [](auto& g) { return uniform(g, 1, 2000); }, [](auto& g) { return uniform(g, 0, 1); }},
      {kPow, "harmonics to a slope", [](auto& g) { return std::floor(uniform(g, 1, 128)); },
       [](auto& g) { return uniform(g, -3, 0); }},
      {kPow, "wide", [](auto& g) { return std::exp2(uniform(g, -1074, 1024)); }, [](auto& g) { return uniform(g, -3, 3); }},
      {kPow, "near 1 to large powers", [](auto& g) { return 1.0 + signed_log_uniform(g, -52, -10); },
       [](auto& g) { return signed_log_uniform(g, 0, 60); }},
      {kPow, "negative bases", [](auto& g) { return -uniform(g, 0.1, 10); },
       [](auto& g) { return std::floor(uniform(g, -40, 40)) + (g() & 1 ? 0.5 : 0.0); }},
  };
}

using ElementaryLanes = test::EveryLaneIsa;

TEST_P(ElementaryLanes, RandomArgumentsGiveTheScalarFunctionsBits) {
  std::mt19937_64 g(5);
  for (const Range& r : ranges()) {
    // An odd count, so that the last step is a partial one.
    std::vector<double> x(20001), y(20001);
    for (size_t i = 0; i < x.size(); ++i) {
      x[i] = r.x(g);
      y[i] = r.y(g);
    }
    const Mismatches m = compare(r.f, x, y);
    EXPECT_EQ(m.count, 0) << kNames[r.f] << ", " << r.what << ": first at " << std::hexfloat << m.x << ", " << m.y;
  }
}

// Special values, the edges of every path and results known to be hard to round, each
// among ordinary arguments in a register.
TEST_P(ElementaryLanes, EdgesAndSpecialValuesGiveTheScalarFunctionsBits) {
  const std::vector<double> special = {0.0, -0.0, kInf, -kInf, kNaN, -kNaN, kTiny, -kTiny, kMin, -kMin, kMax, -kMax,
                                       1.0, -1.0, 2.0, 0.5, 3.0, -3.0, 10.0, 1e300, -1e300};
  std::vector<double> unary = special;
  for (double edge : {0x1p-54, 0x1p-53, 0x1p-27, 0x1p-9, 0x1.4p-10, 22.0, 707.0, 709.78, 709.79, 745.13, 745.14,
                      0x1p1021, 0x1.62e42fefa39efp+9, 0x1.74910d52d3051p+9, 0x1.30fc1931f09cap+4,
                      0x1.0000000000001p-53}) {
    // The edge and its three neighbours on either side, of both signs.
    double x = edge;
    for (int k = 0; k < 3; ++k) x = std::nextafter(x, 0.0);
    for (int k = 0; k < 7; ++k, x = std::nextafter(x, kInf)) unary.insert(unary.end(), {x, -x});
  }
  // log1p near -1 and tanh near its ends.
  for (double x : {-1.0 + 0x1p-53, -1.0 + 0x1p-52, -0.5, -0.75, 21.999999999999996}) unary.push_back(x);
  for (Function f : {kExp, kLog1p, kTanh}) {
    const Mismatches m = compare(f, unary, {});
    EXPECT_EQ(m.count, 0) << kNames[f] << ": first at " << std::hexfloat << m.x;
  }

  std::vector<double> x, y;
  const auto pair = [&](double a, double b) {
    x.push_back(a);
    y.push_back(b);
  };
  for (double a : special) {
    for (double b : special) pair(a, b);
  }
  // Exact results, and exact results midway between two doubles; the ends of the range.
  const double exact[][2] = {{134217727.0, 2.0}, {3.0, 34.0}, {-3.0, 35.0}, {0.5, 1074.0}, {0.5, 1075.0},
                             {2.0, -1075.0},     {9.0, 0.5},  {10.0, 22.0}, {10.0, 23.0}, {2.0, 1023.0},
                             {2.0, 1024.0},      {2.0, -1022.0}, {2.0, 0.5}, {4.0, 0.5},  {1.0000001, 7.0e9},
                             {0.99999, -7.0e7},  {2.0, 1019.9}, {2.0, -1019.9}, {0x1.fffffffffffffp-1, 1e19}};
  for (const auto& e : exact) pair(e[0], e[1]);
  const Mismatches m = compare(kPow, x, y);
  EXPECT_EQ(m.count, 0) << "pow: first at " << std::hexfloat << m.x << ", " << m.y;
}

// The result may be written over the arguments.
TEST_P(ElementaryLanes, ResultsMayReplaceTheArguments) {
  std::mt19937_64 g(9);
  std::vector<double> x(37), y(37);
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = uniform(g, -3, 3);
    y[i] = uniform(g, 0.1, 9);
  }
  std::vector<double> in_place = x;
  exp_lanes(in_place.data(), in_place.data(), static_cast<int>(x.size()));
  std::vector<double> powers = y;
  pow_lanes(powers.data(), x.data(), powers.data(), static_cast<int>(x.size()));
  for (size_t i = 0; i < x.size(); ++i) {
    EXPECT_TRUE(same_bits(in_place[i], maths::exp(x[i]))) << i;
    EXPECT_TRUE(same_bits(powers[i], maths::pow(y[i], x[i]))) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryInstructionSet, ElementaryLanes, test::kEveryLaneIsa, test::lane_isa_test_name);

}  // namespace
}  // namespace er
