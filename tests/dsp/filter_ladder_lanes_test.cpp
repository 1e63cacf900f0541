/*
 * Runs the ladder filter several records at a time and checks every output sample against the
 * one-sample filter. Each lane's record is warmed up, then copied, so both sides start from the
 * same state and any later difference comes from the processing. The states carry over from block
 * to block, so an error in a stored state can also surface in later blocks.
 */
#include "dsp/filter_ladder_lanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/lane_isa.h"
#include "dsp/lane_isa_test_base.h"
#include "engine/random.h"

namespace er {
namespace {

struct LaneCase {
  float cutoff, resonance, drive, model;
};

// Lanes must give the bits of the plain filter, block after block, from records that
// have been run for different lengths (so their ring positions differ).
using LadderLanes = test::EveryLaneIsa;

TEST_P(LadderLanes, MatchTheScalarFilterBitForBit) {
  const LaneCase cases[kLadderLanes] = {{1200, 0.6f, 1.0f, 0}, {300, 1.0f, 4.0f, 1}, {15000, 0.0f, 2.5f, 0},
                                        {5, 0.3f, 0.5f, 1},    {800, 2.0f, -1.0f, 0}, {20000, 0.9f, 8.0f, 0.6f},
                                        {60, 0.95f, 1.3f, 0},  {2500, 0.5f, std::numeric_limits<float>::quiet_NaN(), 0}};
  // Partly filled batches are covered as well as one that uses all eight cases.
  for (int count : {1, 3, 8}) {
    LadderState lanes[kLadderLanes];
    LadderState plain[kLadderLanes];
    uint32_t rng = 1234;
    for (int i = 0; i < kLadderLanes; ++i) {
      ladder_prepare(lanes[i], 48000.0);
      for (int warm = 0; warm < 7 * i + 3; ++warm) ladder_process(lanes[i], rng_bipolar(rng), 1000, 0.5f, 1, 0);
      plain[i] = lanes[i];
    }
    for (int block = 0; block < 40; ++block) {
      // Lengths run 1, 14, 27, 8 and so on; as 13 and 32 share no factor, the 40 blocks cover
      // every length from 1 to 32.
      const int frames = 1 + (block * 13) % 32;
      float input[kLadderLanes][32];
      float output[kLadderLanes][32];
      LadderLaneJob jobs[kLadderLanes];
      for (int i = 0; i < count; ++i) {
        for (int f = 0; f < frames; ++f) input[i][f] = rng_bipolar(rng) * (block % 5 == 0 ? 8.0f : 0.7f);
        // A single NaN goes into the last lane in use; the blocks after it check that both filters
        // carry on alike.
        if (block == 17 && i == count - 1) input[i][frames / 2] = std::numeric_limits<float>::quiet_NaN();
        const LaneCase& c = cases[i];
        // Cutoff moves with each block, up to 1.39 times its start, which takes the 20000 Hz lane
        // past half the sample rate.
        jobs[i] = {&lanes[i], input[i], output[i], c.cutoff * (1.0f + 0.01f * block), c.resonance, c.drive, c.model};
      }
      ladder_process_lanes(jobs, count, frames);
      for (int i = 0; i < count; ++i) {
        const LaneCase& c = cases[i];
        for (int f = 0; f < frames; ++f) {
          const float expected =
              ladder_process(plain[i], input[i][f], c.cutoff * (1.0f + 0.01f * block), c.resonance, c.drive, c.model);
          ASSERT_EQ(std::memcmp(&expected, &output[i][f], sizeof(float)), 0)
              << "count " << count << " lane " << i << " block " << block << " frame " << f << ": " << expected
              << " vs " << output[i][f];
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryInstructionSet, LadderLanes, test::kEveryLaneIsa);

}  // namespace
}  // namespace er
