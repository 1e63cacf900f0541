#include "dsp/osc_sub.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "lanes/every_set.h"

namespace er {
namespace {

constexpr double kRate = 48000.0;

// Every shape, a frequency that glides from silence past a wrap per frame's worth, blocks of
// every length: the block gives the bits of sub_osc_step frame by frame, and leaves the same
// phase and bank, under every instruction set.
using SubOscBlock = test::EveryLaneIsa;

TEST_P(SubOscBlock, MatchesFrameByFrameBitForBit) {
  StepResidualTables tables;
  build_step_residual_tables(tables, kRate);
  for (int shape : {kSubSine, kSubTri, kSubSaw, kSubPulse}) {
    SCOPED_TRACE(shape);
    double block_phase = 0.3, frame_phase = 0.3;
    StepResidualBank block_bank, frame_bank;
    int frame = 0;
    for (int block = 0; block < 60; ++block) {
      const int frames = 1 + (block * 11) % 32;
      double freq[32];
      for (int i = 0; i < frames; ++i, ++frame) freq[i] = frame < 40 ? 0.0 : 20.0 * std::pow(1.01, frame % 700);
      float out[32];
      sub_osc_block(block_phase, block_bank, tables, freq, frames, kRate, shape, 0.7, out, lane_table().sub_block);
      for (int i = 0; i < frames; ++i) {
        const float expected =
            static_cast<float>(sub_osc_step(frame_phase, frame_bank, tables, freq[i], kRate, shape) * 0.7);
        ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(expected)) << "block " << block << " frame " << i;
      }
      ASSERT_EQ(std::bit_cast<uint64_t>(block_phase), std::bit_cast<uint64_t>(frame_phase)) << "block " << block;
      for (int k = 0; k < kStepResidualPoles; ++k) {
        ASSERT_EQ(std::bit_cast<uint64_t>(block_bank.re[k]), std::bit_cast<uint64_t>(frame_bank.re[k])) << "pole " << k;
        ASSERT_EQ(std::bit_cast<uint64_t>(block_bank.im[k]), std::bit_cast<uint64_t>(frame_bank.im[k])) << "pole " << k;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryInstructionSet, SubOscBlock, test::kEveryLaneIsa, test::lane_isa_test_name);

}  // namespace
}  // namespace er
