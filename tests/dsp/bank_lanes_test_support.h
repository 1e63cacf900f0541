// What the lane oscillator tests share: bit comparisons and the residual tables at 48000 Hz.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dsp/step_residual.h"

namespace er::test {

inline constexpr double kLaneTestRate = 48000.0;

// The tables are built by the first call and kept in a function-local static, so later calls from
// any test in the program share one const copy instead of rebuilding it.
inline const StepResidualTables& lane_test_tables() {
  static const StepResidualTables t = [] {
    StepResidualTables built;
    build_step_residual_tables(built, kLaneTestRate);
    return built;
  }();
  return t;
}

// Comparing bytes is stricter than ==: 0.0 and -0.0 differ, while a NaN matches a NaN with the
// same payload.
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A failed ASSERT leaves only this function, so the calling test runs on; `where` tells which call
// failed.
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

}  // namespace er::test
