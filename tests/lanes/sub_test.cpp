#include "lanes/sub.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "dsp/osc_sub.h"
#include "lanes/bank_lanes_support.h"
#include "lanes/every_set.h"

namespace er {
namespace {

using test::kLaneTestRate;
using test::lane_test_tables;
using test::same_bits;

struct SubVoice {
  double phase = 0.0;
  StepResidualBank bank;
  std::vector<double> freq = std::vector<double>(kSubLaneMaxFrames);
  float out[kSubLaneMaxFrames] = {};
};

struct SubLaneCase {
  const char* name;
  int shapes[kSubLanes];
  double base_hz;  // lane j plays base_hz * (1 + j / 8), gliding on even blocks
  int count;
};

// Each lane's block against sub_osc_block of its voice alone, block after block.
void expect_lanes_match_alone(const SubLaneCase& test) {
  SubVoice lanes[kSubLanes], alone[kSubLanes];
  for (int block = 0; block < 12; ++block) {
    SubLaneJob jobs[kSubLanes];
    for (int j = 0; j < test.count; ++j) {
      const int frames = block % 3 == 2 ? (block * 5 + j * 7) % 33 : kSubLaneMaxFrames;
      test::hold_or_glide(lanes[j].freq, test.base_hz * (1.0 + j / 8.0), 0.002, frames, block, j == test.count - 1);
      alone[j].freq = lanes[j].freq;
      const bool held = test::frequency_holds(lanes[j].freq, frames);
      jobs[j] = {&lanes[j].phase, &lanes[j].bank, lanes[j].freq.data(), frames, test.shapes[j], 0.4 + 0.05 * j,
                 lanes[j].out, held};
      sub_osc_block(alone[j].phase, alone[j].bank, lane_test_tables(), alone[j].freq.data(), frames, kLaneTestRate,
                    test.shapes[j], 0.4 + 0.05 * j, alone[j].out);
    }
    sub_osc_block_lanes(jobs, test.count, lane_test_tables(), kLaneTestRate);
    for (int j = 0; j < test.count; ++j) {
      const std::string where = std::string(test.name) + ", block " + std::to_string(block) + ", lane " +
                                std::to_string(j);
      for (int i = 0; i < jobs[j].frames; ++i) {
        ASSERT_TRUE(same_bits(lanes[j].out[i], alone[j].out[i])) << where << ", frame " << i;
      }
      ASSERT_TRUE(same_bits(lanes[j].phase, alone[j].phase)) << where;
      test::expect_same_banks(lanes[j].bank, lanes[j].bank, alone[j].bank, alone[j].bank, where);
    }
  }
}

// The lanes where the set has them, else each voice's own block: saws and pulses at low and
// at high pitch (a fall and a wrap on nearly every frame, more jumps than a block's list
// holds), every shape side by side, fewer jobs than lanes, and a frequency that is not a
// number.
using SubLanes = test::EveryLaneIsa;

TEST_P(SubLanes, MatchEachVoiceAlone) {
  constexpr int kSaw = kSubSaw, kPulse = kSubPulse, kTri = kSubTri, kSine = kSubSine;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const SubLaneCase cases[] = {
      {"low saws", {kSaw, kSaw, kSaw, kSaw, kSaw, kSaw, kSaw, kSaw}, 55.0, kSubLanes},
      {"low pulses", {kPulse, kPulse, kPulse, kPulse, kPulse, kPulse, kPulse, kPulse}, 80.0, kSubLanes},
      {"pulses near half the rate", {kPulse, kPulse, kPulse, kPulse, kPulse, kPulse, kPulse, kPulse}, 20000.0,
       kSubLanes},
      {"every shape", {kSaw, kPulse, kTri, kSine, kSaw, 7, kPulse, kTri}, 300.0, kSubLanes},
      {"three saws and a sine", {kSaw, kSine, kSaw, kSaw}, 1500.0, 4},
      {"one pulse", {kPulse}, 3000.0, 1},
      {"no number", {kSaw, kPulse, kTri, kSine, kSaw, kPulse, kTri, kSine}, nan, kSubLanes},
  };
  for (const SubLaneCase& test : cases) expect_lanes_match_alone(test);
}

INSTANTIATE_TEST_SUITE_P(EveryInstructionSet, SubLanes, test::kEveryLaneIsa, test::lane_isa_test_name);

}  // namespace
}  // namespace er
