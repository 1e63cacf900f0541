#include "values/value_scaling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace er {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Case {
  int id;
  float in;
  float want;  // compared exactly
};

TEST(ValueToReal, ExactResults) {
  const Case cases[] = {
      {59, 0.5f, 0.0f},  {-1, 0.5f, 0.0f},  {1000, 3.0f, 0.0f},
      // Bi and Lin: straight line between min and max.
      {kPan, 0.5f, 0.0f}, {kPan, 0.0f, -100.0f}, {kPan, 1.0f, 100.0f}, {kOsc1Width, 0.5f, 50.0f},
      // Gain ignores the row's range.
      {kLevel, 0.8f, 1.0f}, {kLevel, 1.0f, 1.5625f}, {kLevel, 5.0f, 1.5625f}, {kLevel, -2.0f, 0.0f},
      // Cont positions clamp into [0, 1], infinities included.
      {kFltCutoff, 0.0f, 20.0f}, {kFltCutoff, 1.0f, 20000.0f}, {kFltCutoff, 7.0f, 20000.0f},
      {kFltCutoff, -kInf, 20.0f}, {kFltCutoff, kInf, 20000.0f}, {kOsc1Detune, -0.5f, 0.0f},
      // Integer kinds clamp first, then round halves up.
      {kFltType, 3.4f, 3.0f}, {kFltType, 3.5f, 4.0f}, {kFltType, 9.0f, 8.0f}, {kFltType, -1.0f, 0.0f},
      {kFltType, kInf, 8.0f}, {kSubOct, -2.5f, -2.0f}, {kSubOct, -12.5f, -12.0f}, {kSubOct, 2.5f, 3.0f},
      {kSubOct, -30.0f, -24.0f}, {kPoly, 0.0f, 1.0f},
      // The half is added in single precision: 0.49999997 + 0.5 rounds to 1.
      {kOsc1Bank, 0.49999997f, 1.0f},
      // NaN reads as the default.
      {kPoly, kNaN, 8.0f}, {kSubOct, kNaN, -12.0f}, {kPan, kNaN, 0.0f}, {kLevel, kNaN, 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_to_real(c.id, c.in), c.want) << "id " << c.id << " stored " << c.in;
  }
}

// Reference floats of the single-precision steps (quotient, rounded power, product; or
// difference, product, sum). Carrying any step in double lands on a neighbouring float.
TEST(ValueToReal, SinglePrecisionSteps) {
  const Case cases[] = {
      {kNoiseTone, 0.75f, 0x1.227948p+12f},   // 4647.58, the report's def_real
      {kNoiseTone, 0.25f, 0x1.35d6b4p+8f},
      {kFltCutoff, 0.02f, 0x1.6f68cp+4f},
      {kFltCutoff, 0.5f, 0x1.3c3a4ep+9f},     // 632.456
      {kOsc1FmRatio, 0.3333f, 0x1.ffedd4p-1f},  // 0.999861, not 1
      {kChokeMs, 0.411f, 0x1.3f7d54p+2f},
      {kPan, 0.33f, -34.0f},
      {kFltEnv, 0.11f, -0x1.2b852p+6f},
      {kOsc1Width, 0.13f, 0x1.0b3334p+4f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_to_real(c.id, c.in), c.want) << "id " << c.id << " stored " << c.in;
  }
}

TEST(ValueToNorm, ExactResults) {
  const Case cases[] = {
      {59, 1.0f, 0.0f}, {-1, 1.0f, 0.0f},
      {kFltCutoff, 20000.0f, 1.0f}, {kFltCutoff, 20.0f, 0.0f}, {kFltCutoff, 10.0f, 0.0f},
      {kFltCutoff, -5.0f, 0.0f}, {kFltCutoff, kInf, 1.0f},
      {kLevel, 1.0f, 0.8f}, {kLevel, -1.0f, 0.0f}, {kLevel, 4.0f, 1.0f}, {kLevel, 1.5625f, 1.0f},
      {kPan, 0.0f, 0.5f}, {kPan, -100.0f, 0.0f}, {kPan, 250.0f, 1.0f}, {kPan, -kInf, 0.0f},
      // Integer kinds round first, then clamp.
      {kPoly, 0.0f, 1.0f}, {kPoly, 8.4f, 8.0f}, {kPoly, 100.0f, 8.0f},
      {kSubOct, -12.5f, -12.0f}, {kSubOct, -12.6f, -13.0f}, {kSubOct, kInf, 24.0f},
      {kOsc1Bank, 0.49999997f, 1.0f},
      // NaN gives the default untouched.
      {kFltCutoff, kNaN, 0.85f}, {kPoly, kNaN, 8.0f}, {kOsc1FmRatio, kNaN, 0.3333f},
      // Single-precision logarithms and quotients, as in ValueToReal.
      {kFltCutoff, 1000.0f, 0x1.21f522p-1f},  // logf(50) / logf(1000), about 0.566
      {kFltCutoff, 691.4f, 0x1.069accp-1f},
      {kNoiseTone, 94.6f, 0x1.fb17aep-6f},
      {kPan, -29.3f, 0x1.69fbe6p-2f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_to_norm(c.id, c.in), c.want) << "id " << c.id << " real " << c.in;
  }
  EXPECT_NEAR(value_to_norm(kFltCutoff, 632.456f), 0.5f, 1e-6f);
}

// value_to_norm inverts value_to_real up to rounding, for every Cont row over its range.
TEST(ValueToNorm, InvertsValueToReal) {
  for (const ValueSpec& row : kValueSpecs) {
    if (row.kind != ValueKind::Cont) continue;
    for (float t = 0.0f; t <= 1.0f; t += 0.125f) {
      EXPECT_NEAR(value_to_norm(row.id, value_to_real(row.id, t)), t, 2e-6f) << row.key << " t " << t;
    }
  }
}

TEST(LoadDefaultValues, EveryEntryBecomesItsRowsDefault) {
  ValueArray values;
  values.fill(kNaN);
  load_default_values(values);
  for (int i = 0; i < kValueCount; ++i) EXPECT_EQ(values[i], kValueSpecs[i].def) << kValueSpecs[i].key;
  EXPECT_EQ(values[kFltCutoff], 0.85f);
  EXPECT_EQ(values[kSubOct], -12.0f);
}

// A sample is kept exactly when its double value lies strictly between -1e20 and 1e20.
TEST(UsableSample, KeepsWhatTheDoubleBoundsKeep) {
  const float below = std::nextafter(1e20f, 0.0f);
  const float samples[] = {0.0f, -0.0f, 1.0f, below, -below, 1e20f, -1e20f, kInf, -kInf, kNaN,
                           std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min()};
  for (float x : samples) {
    const bool usable = value_is_finite(static_cast<double>(x));
    const float got = usable_sample_or_zero(x);
    if (usable) {
      EXPECT_EQ(std::signbit(got), std::signbit(x)) << x;
      EXPECT_EQ(got, x) << x;
    } else {
      EXPECT_EQ(got, 0.0f) << x;
      EXPECT_FALSE(std::signbit(got)) << x;
    }
  }
  EXPECT_EQ(usable_sample_or_zero(below), below);
  EXPECT_EQ(usable_sample_or_zero(1e20f), 0.0f);
}

}  // namespace
}  // namespace er
