// What the lane oscillator tests share: bit comparisons and the residual tables at 48000 Hz.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dsp/step_residual.h"

namespace er::test {

inline constexpr double kLaneTestRate = 48000.0;

inline const StepResidualTables& lane_test_tables() {
  static const StepResidualTables t = [] {
    StepResidualTables built;
    build_step_residual_tables(built, kLaneTestRate);
    return built;
  }();
  return t;
}

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline void expect_same_banks(const StepResidualBank& left_a, const StepResidualBank& right_a,
                              const StepResidualBank& left_b, const StepResidualBank& right_b,
                              const std::string& where) {
  for (int k = 0; k < kStepResidualPoles; ++k) {
    ASSERT_TRUE(same_bits(left_a.re[k], left_b.re[k])) << where << " pole " << k;
    ASSERT_TRUE(same_bits(left_a.im[k], left_b.im[k])) << where << " pole " << k;
    ASSERT_TRUE(same_bits(right_a.re[k], right_b.re[k])) << where << " pole " << k;
    ASSERT_TRUE(same_bits(right_a.im[k], right_b.im[k])) << where << " pole " << k;
  }
}

// Odd blocks hold each lane's frequency on all of its frames (past its end it may move), and
// now and then the last lane moves on its last frame only; even blocks glide by `slope`.
// Whether freq[0, frames) is one value, bit for bit: a job may then say its frequency holds.
inline bool frequency_holds(const std::vector<double>& freq, int frames) {
  for (int i = 1; i < frames; ++i) {
    if (!same_bits(freq[i], freq[0])) return false;
  }
  return true;
}

inline void hold_or_glide(std::vector<double>& freq, double f0, double slope, int frames, int block, bool last_lane) {
  const bool held = block % 2 == 1;
  for (int i = 0; i < static_cast<int>(freq.size()); ++i) freq[i] = held ? f0 : f0 * (1.0 + slope * i);
  if (held && frames < static_cast<int>(freq.size())) freq[frames] = 2.0 * f0;
  if (held && block % 4 == 3 && last_lane && frames > 1) freq[frames - 1] = f0 * 1.001;
}

}  // namespace er::test
