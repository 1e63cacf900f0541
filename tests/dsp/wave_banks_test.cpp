/*
 * These tests measure a constant table of 256-sample integer wave cycles, addressed by bank, frame
 * and level through wave_frame. Small helpers take a cycle's peak, its RMS and the strength of one
 * sine harmonic. With them the tests pin the memory layout, some exact samples, the symmetry, the
 * scaling and the harmonic content that each level may hold. Nothing is modified, so the tests do
 * not depend on each other's order.
 */
#include "dsp/wave_banks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace er {
namespace {

constexpr double kTwoPi = 6.283185307179586;

int peak(const int16_t* s) {
  int p = 0;
  for (int n = 0; n < kWaveFrameSize; ++n) p = std::max(p, std::abs(static_cast<int>(s[n])));
  return p;
}

double rms(const int16_t* s) {
  double sum = 0.0;
  for (int n = 0; n < kWaveFrameSize; ++n) sum += static_cast<double>(s[n]) * s[n];
  return std::sqrt(sum / kWaveFrameSize);
}

// Amplitude of sin(2pi k n / 256) in the stored cycle.
double sine_amplitude(const int16_t* s, int k) {
  double sum = 0.0;
  // The squares of a harmonic from 1 to 127 sum to 128 over the cycle, while products with other
  // harmonics sum to zero, so 2 / 256 times this sum is the amplitude. The remainder keeps the
  // angle within one turn, which keeps the sine accurate for large k * n.
  for (int n = 0; n < kWaveFrameSize; ++n) sum += s[n] * std::sin(kTwoPi * ((k * n) % kWaveFrameSize) / kWaveFrameSize);
  return 2.0 * sum / kWaveFrameSize;
}

// The check runs as a function of its own, so a failed ASSERT inside it leaves just that level,
// and the remaining levels are still tested.
template <typename Check>
void for_each_level(Check check) {
  for (int b = 0; b < kWaveBankCount; ++b)
    for (int f = 0; f < kWaveFrameCount; ++f)
      for (int m = 0; m < kWaveLevelCount; ++m) {
        SCOPED_TRACE(testing::Message() << "bank " << b << " frame " << f << " level " << m);
        check(b, f, m, wave_frame(b, f, m));
      }
}

TEST(WaveBanks, LayoutMatchesElementIndex) {
  // Written out, this is element 171 * 256 = 43776. The total below is 4 banks * 8 frames * 8
  // levels * 256 samples.
  EXPECT_EQ(wave_frame(2, 5, 3), kWaveBanks + ((2 * 8 + 5) * 8 + 3) * 256);
  EXPECT_EQ(kWaveBankSamples, 65536);
}

TEST(WaveBanks, KnownSampleValues) {
  const int16_t* sine = wave_frame(0, 0, 0);
  EXPECT_EQ(sine[1], 657);
  // A sine with RMS 1 / sqrt 3 has amplitude sqrt(2 / 3), and 32767 times that is 26754; sample 64
  // is its crest.
  EXPECT_EQ(sine[64], 26754);
  for (int m = 5; m < kWaveLevelCount; ++m) EXPECT_EQ(peak(wave_frame(0, 0, m)), 26757) << "level " << m;

  EXPECT_EQ(peak(wave_frame(0, 3, 0)), 31456);
  EXPECT_EQ(peak(wave_frame(0, 3, 5)), 31876);
  EXPECT_EQ(peak(wave_frame(2, 1, 5)), 32603);
}

TEST(WaveBanks, SawFallsFromPlusToMinusAcrossTheCycle) {
  const int16_t* saw = wave_frame(0, 3, 0);
  EXPECT_GT(saw[1], 25000);
  EXPECT_LT(saw[255], -25000);
  EXPECT_GT(saw[64], 0);
  EXPECT_LT(saw[192], 0);
}

TEST(WaveBanks, EveryCycleIsOddSymmetric) {
  for_each_level([](int, int, int, const int16_t* s) {
    // Samples 0 and 128 are their own mirror images, so odd symmetry forces them to zero.
    ASSERT_EQ(s[0], 0);
    ASSERT_EQ(s[128], 0);
    for (int n = 1; n < 128; ++n) ASSERT_EQ(s[256 - n], -s[n]) << "n " << n;
  });
}

TEST(WaveBanks, LevelsFollowTheScaleRules) {
  for (int b = 0; b < kWaveBankCount; ++b)
    for (int f = 0; f < kWaveFrameCount; ++f) {
      SCOPED_TRACE(testing::Message() << "bank " << b << " frame " << f);
      const int16_t* level0 = wave_frame(b, f, 0);
      // Level 0 has RMS 1/sqrt 3 unless that would take its peak above 0.96.
      const int p = peak(level0);
      EXPECT_LE(p, 31456);
      // A peak of 31456, which is 0.96 * 32767 rounded, means that the peak limit set the scale;
      // the RMS then falls short of its target and is not compared.
      if (p != 31456) {
        EXPECT_NEAR(rms(level0), 32767.0 / std::sqrt(3.0), 0.5);
      }
      for (int m = 0; m < kWaveLevelCount; ++m) EXPECT_LE(peak(wave_frame(b, f, m)), 32603) << "level " << m;
    }
}

TEST(WaveBanks, NoLevelHoldsHarmonicsAboveItsLimit) {
  for_each_level([](int, int, int m, const int16_t* s) {
    // Harmonic 128 is left out because its sine is zero at every sample and cannot be measured.
    // The 0.2 leaves room for the rounding of samples to integers.
    for (int k = kWaveLevelHarmonics[m] + 1; k < 128; ++k) ASSERT_NEAR(sine_amplitude(s, k), 0.0, 0.2) << "k " << k;
  });
}

TEST(WaveBanks, TopLevelIsAPureFirstHarmonic) {
  for (int b = 0; b < kWaveBankCount; ++b)
    for (int f = 0; f < kWaveFrameCount; ++f) {
      SCOPED_TRACE(testing::Message() << "bank " << b << " frame " << f);
      const int16_t* s = wave_frame(b, f, 7);
      // Every frame has a positive fundamental; its level holds nothing else.
      const double amplitude = s[64];
      EXPECT_GT(amplitude, 1000.0);
      for (int n = 0; n < kWaveFrameSize; ++n) {
        EXPECT_NEAR(s[n], amplitude * std::sin(kTwoPi * n / kWaveFrameSize), 1.0) << "n " << n;
      }
    }
}

// Level 5 is untapered and holds harmonics 1..5, so its measured ratios are the spectrum's.
TEST(WaveBanks, UntaperedLevelKeepsTheSpectrumRatios) {
  struct Case {
    int bank, frame;
    double ratio[5];  // c_1..c_5 relative to c_1
  };
  // Dividing by the first harmonic removes each level's own scale. A negative ratio is a harmonic
  // in opposite phase, which the signed amplitude also checks.
  const Case cases[] = {
      {0, 1, {1, 0.14 * std::pow(2.0, -2.4), -1.0 / 9, 0.14 * std::pow(4.0, -2.4), 1.0 / 25}},
      {0, 3, {1, 0.5, 1.0 / 3, 0.25, 0.2}},
      {2, 0, {1, 0.65, 0.35, 0.2, 0}},
      {2, 5, {1, 0.5436, 0.052 / 3, 0.2052, 0.052 / 5}},
      {3, 1, {1, 0.1593, 0.2902, 0.0130, 0.0193}},
      {3, 3, {1, -0.2479, -1.1069, -0.2630, -0.7827}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bank " << c.bank << " frame " << c.frame);
    const int16_t* s = wave_frame(c.bank, c.frame, 5);
    const double first = sine_amplitude(s, 1);
    for (int k = 1; k <= 5; ++k) EXPECT_NEAR(sine_amplitude(s, k) / first, c.ratio[k - 1], 2e-4) << "k " << k;
  }
}

TEST(WaveBanks, TaperSoftensLowerLevelsOnly) {
  // Saw harmonic 3 at level 3 (K = 15) is scaled by sinc(3 pi / 16) against harmonic 1's sinc(pi / 16).
  const int16_t* s = wave_frame(0, 3, 3);
  // kTwoPi / 32 is pi / 16. The expected ratio is about 0.3164, against 0.3333 for a saw without
  // the taper.
  const double sinc1 = std::sin(kTwoPi / 32) / (kTwoPi / 32);
  const double sinc3 = std::sin(3 * kTwoPi / 32) / (3 * kTwoPi / 32);
  EXPECT_NEAR(sine_amplitude(s, 3) / sine_amplitude(s, 1), (sinc3 / 3) / sinc1, 2e-4);
}

TEST(WaveBanks, ModulatedSinesStopAtHarmonic21) {
  for (int f = 0; f < kWaveFrameCount; ++f) {
    const int16_t* s = wave_frame(3, f, 0);
    for (int k = 22; k < 128; ++k) ASSERT_NEAR(sine_amplitude(s, k), 0.0, 0.2) << "frame " << f << " k " << k;
  }
}

}  // namespace
}  // namespace er
