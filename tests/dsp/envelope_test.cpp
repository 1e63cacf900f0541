/*
 * Drives single envelopes through their stages at 48 kHz and checks the level returned and the
 * stage left behind after each step. Most tests place an envelope directly in the stage under
 * study, then call the stepping helper until a sample count or a stage change. The envelope
 * carries all progress between calls, while times, sustain and curve are passed anew each time, so
 * a test can change them midway.
 */
#include "dsp/envelope.h"

#include <gtest/gtest.h>

#include <cmath>

namespace er {
namespace {

constexpr double kRate = 48000.0;

double step(Envelope& env, double attack, double decay, double sustain, double release, double curve = 0.0,
            int samples = 1) {
  return envelope_step(env, kRate, attack, decay, sustain, release, curve, samples);
}

TEST(Envelope, MinimumAttackRisesByOneTwentyFourthAndDecaysOnTheTwentyFifthStep) {
  // 0.5 ms is 24 samples at 48 kHz. The shorter times must give the same 24 steps, which shows
  // that the attack time has a floor.
  for (double attack_ms : {0.5, 0.0, 0.1}) {
    Envelope env{EnvelopeStage::Attack, 0.0};
    for (int i = 1; i <= 24; ++i) {
      const double level = step(env, attack_ms, 100, 0.5, 100);
      EXPECT_NEAR(level, i / 24.0, 1e-12) << attack_ms;
      // 24 additions of 1/24 stay just below 1 in double precision.
      EXPECT_EQ(env.stage, EnvelopeStage::Attack) << "step " << i;
    }
    EXPECT_EQ(step(env, attack_ms, 100, 0.5, 100), 1.0);
    EXPECT_EQ(env.stage, EnvelopeStage::Decay);
  }
}

TEST(Envelope, DecayWithoutSustainEndsIdle) {
  Envelope env{EnvelopeStage::Decay, 1.0};
  int steps = 0;
  // The cap ends the loop if the decay never leaves its stage, so the test fails below instead of
  // hanging.
  while (env.stage == EnvelopeStage::Decay && steps < 100000) {
    step(env, 1, 10, 0.0, 10);
    ++steps;
  }
  EXPECT_EQ(env.stage, EnvelopeStage::Idle);
  EXPECT_EQ(env.level, 0.0);
  // 10 ms closes all but e^-4.6 of the gap; 1e-4 is reached after about 2 time constants.
  EXPECT_GT(steps, 480);
  EXPECT_LT(steps, 1000);
}

TEST(Envelope, DecayReachesSustainAndSustainFollowsItsValue) {
  Envelope env{EnvelopeStage::Decay, 1.0};
  while (env.stage == EnvelopeStage::Decay) step(env, 1, 5, 0.6, 10);
  EXPECT_EQ(env.stage, EnvelopeStage::Sustain);
  EXPECT_EQ(env.level, 0.6);
  EXPECT_EQ(step(env, 1, 5, 0.3, 10), 0.3);
  // A sustain this close to zero counts as silence: the level snaps to 0 and the envelope goes
  // idle, though no release was asked for.
  EXPECT_EQ(step(env, 1, 5, 0.00001, 10), 0.0);
  EXPECT_EQ(env.stage, EnvelopeStage::Idle);
}

TEST(Envelope, ReleaseFallsSixtyDecibelsInItsTime) {
  Envelope env{EnvelopeStage::Release, 1.0};
  double level = 0.0;
  // 4800 samples are the full 100 ms release, and e^-6.9 is about 0.001, or -60 dB.
  for (int i = 0; i < 4800; ++i) level = step(env, 1, 10, 0.5, 100);
  EXPECT_NEAR(level, std::exp(-6.9), 1e-9);
  int more = 0;
  while (env.stage == EnvelopeStage::Release) {
    level = step(env, 1, 10, 0.5, 100);
    ++more;
  }
  EXPECT_EQ(level, 0.0);
  EXPECT_EQ(env.level, 0.0);
  // From e^-6.9 down to 1e-5 takes about two thirds of another release time.
  EXPECT_NEAR(more, 4800 * (std::log(std::exp(-6.9) / 1e-5) / 6.9), 1.0);
}

TEST(Envelope, CurveStretchesDecayAndReleaseUpToItsLimit) {
  auto samples_to_idle = [](double curve) {
    Envelope env{EnvelopeStage::Release, 1.0};
    int n = 0;
    while (env.stage != EnvelopeStage::Idle) {
      step(env, 1, 10, 0.5, 50, curve);
      ++n;
    }
    return n;
  };
  const int plain = samples_to_idle(0);
  // Curve 8 makes the release about 1.56 times as long (2^0.64); the checks below show that larger
  // magnitudes of either sign act as 8 or -8.
  EXPECT_NEAR(samples_to_idle(8) / static_cast<double>(plain), std::pow(2.0, 0.64), 1e-3);
  EXPECT_EQ(samples_to_idle(20), samples_to_idle(8));
  EXPECT_EQ(samples_to_idle(-30), samples_to_idle(-8));
}

TEST(Envelope, OneLongStepMatchesManyShortOnes) {
  Envelope one{EnvelopeStage::Decay, 1.0};
  Envelope many{EnvelopeStage::Decay, 1.0};
  // One call covering 32 samples must land where 32 calls of one sample do, within rounding.
  step(one, 1, 200, 0.25, 10, 3.0, 32);
  for (int i = 0; i < 32; ++i) step(many, 1, 200, 0.25, 10, 3.0, 1);
  EXPECT_NEAR(one.level, many.level, 1e-12);

  one = Envelope{EnvelopeStage::Release, 0.7};
  many = one;
  step(one, 1, 200, 0.25, 300, -2.0, 17);
  for (int i = 0; i < 17; ++i) step(many, 1, 200, 0.25, 300, -2.0, 1);
  EXPECT_NEAR(one.level, many.level, 1e-12);
}

TEST(Envelope, IdleReturnsZeroWhateverTheParameters) {
  Envelope env;
  EXPECT_EQ(step(env, 0, 0, 1, 0, 99, 1000), 0.0);
  EXPECT_EQ(env.stage, EnvelopeStage::Idle);
}

TEST(Envelope, PrecomputedCoefficientsGiveTheSameBits) {
  for (EnvelopeStage stage : {EnvelopeStage::Attack, EnvelopeStage::Decay, EnvelopeStage::Release}) {
    Envelope a{stage, 0.5};
    Envelope b{stage, 0.5};
    const EnvelopeCoeffs k = envelope_coeffs(kRate, 3, 40, 0.2, 70, 1.5, 1);
    // From 0.5, a 3 ms attack (144 samples for the full rise) peaks after about 72 steps, so one
    // coefficient set must also serve the decay that follows.
    for (int i = 0; i < 500; ++i) {
      EXPECT_EQ(envelope_step(a, k), step(b, 3, 40, 0.2, 70, 1.5));
      EXPECT_EQ(a.stage, b.stage);
    }
  }
}

}  // namespace
}  // namespace er
