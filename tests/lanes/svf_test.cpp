#include "lanes/svf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "lanes/isa.h"
#include "lanes/every_set.h"
#include "base/random.h"

namespace er {
namespace {

using SvfLanes = test::EverySetWith<&LaneTable::svf>;

struct LaneCase {
  float cutoff, resonance, mode;
};

constexpr float kUntouched = 1234.5f;

// Lanes give the bits of the plain filter block after block, through family switches
// (a record that ran as MS20 before) and a lane that goes non-finite, for every number of
// lanes, with each buffer filtered in place as the voices do.
TEST_P(SvfLanes, MatchTheScalarFilterBitForBit) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const LaneCase cases[kSvfLaneJobs] = {
      {2000, 0.3f, 0},  {150, 1.0f, 1},    {12000, 0.0f, 2}, {3, 0.7f, 3},    {30000, 2.0f, 4}, {nan, -1.0f, nan},
      {800, 0.95f, 2.4f}, {60, 0.5f, -3},  {5000, 0.2f, 1},  {90, 0.8f, 0},   {440, 0.6f, 3},   {20000, 0.1f, 2},
      {700, 0.99f, 1},  {1200, 0.45f, 0},  {9, 0.3f, 4},     {2500, 0.75f, 2}};
  // Up to eight jobs run as one group of lanes, more as two groups side by side.
  for (int count = 1; count <= kSvfLaneJobs; ++count) {
    SvfState lanes[kSvfLaneJobs];
    SvfState plain[kSvfLaneJobs];
    uint32_t rng = 99;
    for (int i = 0; i < kSvfLaneJobs; ++i) {
      svf_prepare(lanes[i], 48000.0);
      // Lane 2 leaves state-variable values behind when it turns MS20; the switch back clears them.
      for (int warm = 0; warm < 5 * i + 1; ++warm) {
        svf_process(lanes[i], rng_bipolar(rng), 900, 0.4f, i == 2 && warm >= 5 ? 5 : 0, 0);
      }
      plain[i] = lanes[i];
    }
    for (int block = 0; block < 30; ++block) {
      const int frames = 1 + (block * 11) % 32;
      float input[kSvfLaneJobs][32];
      float output[kSvfLaneJobs][32];
      SvfLaneJob jobs[kSvfLaneJobs];
      for (int i = 0; i < count; ++i) {
        for (int f = 0; f < frames; ++f) input[i][f] = rng_bipolar(rng);
        if (block == 9 && (i == 0 || i == 9)) input[i][frames - 1] = std::numeric_limits<float>::infinity();
        if (block == 13 && i == count - 1) input[i][0] = nan;
        const LaneCase& c = cases[i];
        std::memcpy(output[i], input[i], sizeof(float) * frames);
        std::fill(output[i] + frames, output[i] + 32, kUntouched);
        jobs[i] = {&lanes[i], output[i], output[i], c.cutoff * (1.0f + 0.02f * (block % 4)), c.resonance, c.mode};
      }
      svf_process_lanes(jobs, count, frames);
      for (int i = 0; i < count; ++i) {
        const LaneCase& c = cases[i];
        for (int f = 0; f < frames; ++f) {
          const float expected =
              svf_process(plain[i], input[i][f], c.cutoff * (1.0f + 0.02f * (block % 4)), c.resonance, c.mode, 0.0f);
          ASSERT_EQ(std::memcmp(&expected, &output[i][f], sizeof(float)), 0)
              << "count " << count << " lane " << i << " block " << block << " frame " << f;
        }
        for (int f = frames; f < 32; ++f) ASSERT_EQ(output[i][f], kUntouched) << "written past the block";
        for (double SvfState::*field : {&SvfState::s1, &SvfState::s2, &SvfState::last_hp, &SvfState::last_bp}) {
          EXPECT_EQ(std::memcmp(&(lanes[i].*field), &(plain[i].*field), sizeof(double)), 0)
              << "count " << count << " lane " << i << " block " << block;
        }
        EXPECT_EQ(lanes[i].cached_cutoff, plain[i].cached_cutoff);
      }
    }
  }
}

TEST(SvfLanesApply, OnlyTheStateVariableFamilyWithoutDrive) {
  EXPECT_TRUE(svf_lanes_apply(0, 0));
  EXPECT_TRUE(svf_lanes_apply(3, -1));
  EXPECT_TRUE(svf_lanes_apply(4.4f, std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(svf_lanes_apply(4.5f, 0));
  EXPECT_FALSE(svf_lanes_apply(5, 0));
  EXPECT_FALSE(svf_lanes_apply(0, 0.5f));
}

INSTANTIATE_TEST_SUITE_P(EveryInstructionSet, SvfLanes, test::kEveryLaneIsa, test::lane_isa_test_name);

}  // namespace
}  // namespace er
