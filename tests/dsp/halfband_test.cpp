#include "dsp/halfband.h"

#include <gtest/gtest.h>

#include <cmath>

namespace er {
namespace {

template <int M>
const double* taps() {
  return M == kHalfbandLongTaps ? kHalfbandLong : kHalfbandShort;
}

template <int M>
double dc_gain() {
  double sum = 0.0;
  for (int i = 0; i < M; ++i) sum += taps<M>()[i];
  return 0.5 + 2.0 * sum;
}

template <typename T>
class HalfbandTest : public ::testing::Test {};

template <int N>
struct Size {
  static constexpr int M = N;
};
using Sizes = ::testing::Types<Size<kHalfbandLongTaps>, Size<kHalfbandShortTaps>>;
TYPED_TEST_SUITE(HalfbandTest, Sizes);

TEST(HalfbandTaps, BothSizesHaveUnityGainAtDc) {
  EXPECT_NEAR(dc_gain<kHalfbandLongTaps>(), 1.0, 1e-5);
  EXPECT_NEAR(dc_gain<kHalfbandShortTaps>(), 1.0, 1e-5);
  EXPECT_NEAR(dc_gain<kHalfbandLongTaps>(), 0.99999415, 1e-8);
}

// The output settles once the branch window (2M samples) is full of ones, not before.
TYPED_TEST(HalfbandTest, DownsamplerSettlesToDcGainWhenItsWindowIsFull) {
  constexpr int M = TypeParam::M;
  HalfbandDown<M> down;
  const float settled = static_cast<float>(dc_gain<M>());
  for (int call = 1; call <= 4 * M; ++call) {
    const float y = halfband_down(down, 1.0f, 1.0f);
    if (call < 2 * M) {
      EXPECT_NE(y, settled) << "call " << call;
    } else {
      EXPECT_NEAR(y, settled, 1e-7) << "call " << call;
    }
  }
}

TYPED_TEST(HalfbandTest, DownsamplerCentreTapIsTheSecondSampleDelayedByM) {
  constexpr int M = TypeParam::M;
  HalfbandDown<M> down;
  for (int call = 1; call <= 3 * M; ++call) {
    EXPECT_EQ(halfband_down(down, 0.0f, 1.0f), call <= M ? 0.0f : 0.5f) << "call " << call;
  }
}

// A unit impulse in the branch walks through the symmetric taps h[M-1]..h[0], h[0]..h[M-1].
template <int M>
double mirrored_tap(int call) {
  const int i = call < M ? M - 1 - call : call - M;
  return taps<M>()[i];
}

TYPED_TEST(HalfbandTest, DownsamplerBranchImpulseResponseIsTheMirroredTaps) {
  constexpr int M = TypeParam::M;
  HalfbandDown<M> down;
  for (int call = 0; call < 3 * M; ++call) {
    const float y = halfband_down(down, call == 0 ? 1.0f : 0.0f, 0.0f);
    const float expected = call < 2 * M ? static_cast<float>(mirrored_tap<M>(call)) : 0.0f;
    EXPECT_EQ(y, expected) << "call " << call;
  }
}

TYPED_TEST(HalfbandTest, UpsamplerImpulseResponse) {
  constexpr int M = TypeParam::M;
  HalfbandUp<M> up;
  for (int call = 0; call < 3 * M; ++call) {
    float first = -1.0f, second = -1.0f;
    halfband_up(up, call == 0 ? 1.0f : 0.0f, first, second);
    const float expected_first = call < 2 * M ? static_cast<float>(2.0 * mirrored_tap<M>(call)) : 0.0f;
    EXPECT_EQ(first, expected_first) << "call " << call;
    EXPECT_EQ(second, call == M - 1 ? 1.0f : 0.0f) << "call " << call;
  }
}

// A slow sine through each stage reappears delayed: the upsampler's outputs lie M - 0.5
// and M - 1 base samples behind its input, the downsampler's output M - 0.5 behind the
// first sample of its pair (second sample half a base sample later).
double slow_sine(double t) { return std::sin(6.283185307179586 * 0.01 * t); }

TYPED_TEST(HalfbandTest, DelaysOfUpAndDownStages) {
  constexpr int M = TypeParam::M;
  // Passband error of both sizes is about 6e-6 here; half a sample of delay would be 0.03.
  const double tolerance = 2e-5;
  HalfbandUp<M> up;
  HalfbandDown<M> down;
  for (int n = 0; n < 400; ++n) {
    float first = 0.0f, second = 0.0f;
    halfband_up(up, static_cast<float>(slow_sine(n)), first, second);
    const float y = halfband_down(down, static_cast<float>(slow_sine(n)), static_cast<float>(slow_sine(n + 0.5)));
    if (n < 4 * M) continue;
    EXPECT_NEAR(first, slow_sine(n - (M - 0.5)), tolerance) << "n " << n;
    EXPECT_EQ(second, static_cast<float>(slow_sine(n - (M - 1)))) << "n " << n;
    EXPECT_NEAR(y, slow_sine(n - (M - 0.5)), tolerance) << "n " << n;
  }
}

TYPED_TEST(HalfbandTest, ClearForgetsTheHistory) {
  constexpr int M = TypeParam::M;
  HalfbandUp<M> up;
  HalfbandDown<M> down;
  float first, second;
  for (int n = 0; n < M + 3; ++n) {
    halfband_up(up, 1.0f, first, second);
    halfband_down(down, 1.0f, 1.0f);
  }
  halfband_clear(up);
  halfband_clear(down);
  halfband_up(up, 0.0f, first, second);
  EXPECT_EQ(first, 0.0f);
  EXPECT_EQ(second, 0.0f);
  EXPECT_EQ(halfband_down(down, 0.0f, 0.0f), 0.0f);
  EXPECT_EQ(up.pos, 1);
  EXPECT_EQ(down.delay_pos, 1);
}

}  // namespace
}  // namespace er
