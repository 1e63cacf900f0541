// A test that runs once under every vector instruction set the lane kernels can use, and
// skips the sets this processor lacks.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "lanes/isa.h"
#include "lanes/table.h"

namespace er::test {

class EveryLaneIsa : public ::testing::TestWithParam<LaneIsa> {
 protected:
  void SetUp() override {
    if (!lane_isa_supported(GetParam())) GTEST_SKIP() << "this processor lacks the instruction set";
    saved_ = lane_isa();
    select_lane_isa(GetParam());
  }
  void TearDown() override { select_lane_isa(saved_); }

 private:
  LaneIsa saved_ = LaneIsa::Baseline;
};

// Every set whose table has the kernel `Kernel`; the others (the baseline) are skipped.
template <auto Kernel>
class EverySetWith : public EveryLaneIsa {
 protected:
  void SetUp() override {
    EveryLaneIsa::SetUp();
    if (IsSkipped()) return;
    if (lane_table().*Kernel == nullptr) GTEST_SKIP() << "this set has no such lane kernel";
  }
};

inline const auto kEveryLaneIsa =
    ::testing::Values(LaneIsa::Baseline, LaneIsa::Sse2, LaneIsa::Avx2, LaneIsa::Avx512, LaneIsa::Neon);

// The set's word as the test's name.
inline std::string lane_isa_test_name(const ::testing::TestParamInfo<LaneIsa>& info) {
  return lane_isa_name(info.param);
}

}  // namespace er::test
