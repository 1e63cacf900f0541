// The master saturation a block at a time must give output_stage_process's bits frame by
// frame and leave each channel as the frames leave it, under every set: in lanes, or frame
// by frame, and for a silent channel at rest by moving its rings on.
#include "lanes/output_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "base/random.h"
#include "lanes/every_set.h"

namespace er {
namespace {

using OutputStageBlocks = test::EveryLaneIsa;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

template <class T>
bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Every field, bit for bit (the record has padding, so not as one block of bytes).
::testing::AssertionResult same_channel(const OutputStageChannel& a, const OutputStageChannel& b) {
  const bool rings = same_bits(a.up.ring, b.up.ring) && a.up.pos == b.up.pos && same_bits(a.down.ring, b.down.ring) &&
                     same_bits(a.down.delay, b.down.delay) && a.down.pos == b.down.pos &&
                     a.down.delay_pos == b.down.delay_pos;
  const bool shaper = same_bits(a.prev_x, b.prev_x) && same_bits(a.prev_antiderivative, b.prev_antiderivative) &&
                      a.prev_mode == b.prev_mode && same_bits(a.prev_input, b.prev_input) &&
                      same_bits(a.prev_drive, b.prev_drive) && a.has_prev_drive == b.has_prev_drive;
  const bool filters = same_bits(a.tape_tone, b.tape_tone) && same_bits(a.tape_prev_shaped, b.tape_prev_shaped) &&
                       same_bits(a.tape_prev_out, b.tape_prev_out) && same_bits(a.dc_prev_in, b.dc_prev_in) &&
                       same_bits(a.dc_prev_out, b.dc_prev_out);
  if (rings && shaper && filters) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "rings " << rings << ", shaper " << shaper << ", filters " << filters;
}

// The kinds of block a stream cycles through.
enum class Input { Loud, Quiet, Steady, Silent, NegativeZeros, Tiny, NotFinite, Overflowing };
constexpr Input kInputs[] = {Input::Loud,          Input::Silent, Input::Silent,    Input::Silent,
                             Input::Quiet,         Input::Steady, Input::Tiny,      Input::NegativeZeros,
                             Input::Loud,          Input::Overflowing, Input::Silent, Input::NotFinite,
                             Input::Silent,        Input::Silent, Input::Silent};

float sample(Input kind, uint32_t& rng, int frame) {
  switch (kind) {
    case Input::Loud: return 1.5f * rng_bipolar(rng);
    case Input::Quiet: return 0.01f * rng_bipolar(rng);
    case Input::Steady: return 0.25f;  // steps below the quotient's least, after the first
    case Input::Silent: return 0.0f;
    case Input::NegativeZeros: return -0.0f;
    case Input::Tiny: return 1e-9f * rng_bipolar(rng);
    case Input::NotFinite: return frame % 3 == 0 ? kNaN : (frame % 3 == 1 ? kInf : 0.2f);
    // Alternating extremes: the upsampler's branch sum passes the largest float.
    default: return frame % 2 ? 3e38f : -3e38f;
  }
}

struct Setting {
  float mode;  // changes between blocks when negative: the block's number mod 7
  float mix;
};

// Every curve, a changing curve (past the last and NaN among them), and a dry share.
constexpr Setting kSettings[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {4, 0.35f}, {5, 0.0f}, {-1, 0.7f}};

float mode_of(const Setting& s, int block) {
  if (s.mode >= 0) return s.mode;
  const float modes[] = {0, 3, 5, 7.3f, kNaN, 1, 4};
  return modes[block % 7];
}

TEST_P(OutputStageBlocks, GiveTheFramesBitsAndStates) {
  int overflows = 0;
  for (const Setting& setting : kSettings) {
    for (int channels = 1; channels <= kOutputStageJobs; ++channels) {
      OutputStageChannel blocks[kOutputStageJobs], frames[kOutputStageJobs];
      for (int c = 0; c < channels; ++c) {
        output_stage_prepare(blocks[c], 48000.0);
        frames[c] = blocks[c];
      }
      uint32_t rng = 5 + channels;
      for (int block = 0; block < 60; ++block) {
        const int n = block % 5 == 4 ? kOutputStageMaxFrames : 1 + (block * 7) % kOutputStageMaxFrames;
        const Input kind = kInputs[block % std::size(kInputs)];
        // The drive changes now and then, and once runs into the largest float.
        const float drive = block == 41 ? 3.4e38f : 1.0f + static_cast<float>((block / 3) % 13);
        const float mode = mode_of(setting, block);
        float data[kOutputStageJobs][kOutputStageMaxFrames];
        float expected[kOutputStageJobs][kOutputStageMaxFrames];
        for (int c = 0; c < channels; ++c) {
          for (int k = 0; k < n; ++k) {
            // The right channel stays silent through some of the left's sounding blocks.
            data[c][k] = c == 1 && block % 4 == 1 ? 0.0f : sample(kind, rng, k);
            HalfbandUpLong probe = frames[c].up;
            float a, b;
            halfband_up(probe, std::isfinite(data[c][k]) ? data[c][k] : 0.0f, a, b);
            overflows += std::isfinite(a) ? 0 : 1;
            expected[c][k] = output_stage_process(frames[c], data[c][k], drive, mode, setting.mix);
          }
        }
        const OutputStageJob jobs[kOutputStageJobs] = {{&blocks[0], data[0]}, {&blocks[1], data[1]}};
        output_stage_block(jobs, channels, n, drive, mode, setting.mix);
        for (int c = 0; c < channels; ++c) {
          for (int k = 0; k < n; ++k) {
            ASSERT_TRUE(same_bits(data[c][k], expected[c][k]))
                << "mode " << mode << " mix " << setting.mix << " channel " << c << " of " << channels << " block "
                << block << " frame " << k << ": " << data[c][k] << " against " << expected[c][k];
          }
          ASSERT_TRUE(same_channel(blocks[c], frames[c])) << "mode " << mode << " channel " << c << " block " << block;
        }
      }
    }
  }
  // The blocks that overflow clear the shaper's memory somewhere in them.
  EXPECT_GT(overflows, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryInstructionSet, OutputStageBlocks, test::kEveryLaneIsa, test::lane_isa_test_name);

// A channel rests once its rings hold only +0 and the shaper stands still; silence then
// leaves it as it is, frame after frame, and any sound or other setting wakes it.
TEST(OutputStageRest, OnlyAtAFixedPointOfSilence) {
  OutputStageChannel ch;
  output_stage_prepare(ch, 48000.0);
  EXPECT_FALSE(output_stage_rests(ch, 7.0f, 0.0f, 1.0f)) << "the first frame sets the drive";
  for (int k = 0; k < 10; ++k) output_stage_process(ch, 0.5f, 7.0f, 0.0f, 1.0f);
  EXPECT_FALSE(output_stage_rests(ch, 7.0f, 0.0f, 1.0f)) << "sound in the rings";
  for (int k = 0; k < 80; ++k) output_stage_process(ch, 0.0f, 7.0f, 0.0f, 1.0f);
  EXPECT_TRUE(output_stage_rests(ch, 7.0f, 0.0f, 1.0f));
  EXPECT_FALSE(output_stage_rests(ch, 8.0f, 0.0f, 1.0f)) << "another drive";
  EXPECT_FALSE(output_stage_rests(ch, 7.0f, 3.0f, 1.0f)) << "another curve, whose F(0) differs";
  OutputStageChannel moved = ch;
  output_stage_rest(moved, 45);
  for (int k = 0; k < 45; ++k) EXPECT_TRUE(same_bits(output_stage_process(ch, 0.0f, 7.0f, 0.0f, 1.0f), 0.0f));
  EXPECT_TRUE(same_channel(moved, ch));
  // A sound the delay gives only some frames later is no rest, though the next frame is silent.
  OutputStageChannel delayed = ch;
  delayed.down.delay[(delayed.down.delay_pos + 5) % (kHalfbandLongTaps + 1)] = 0.25f;
  EXPECT_FALSE(output_stage_rests(delayed, 7.0f, 0.0f, 1.0f));
  // The DC blocker of the tube curve takes a while to come to rest after sound.
  for (int k = 0; k < 10; ++k) output_stage_process(ch, 0.5f, 7.0f, 4.0f, 1.0f);
  for (int k = 0; k < 80; ++k) output_stage_process(ch, 0.0f, 7.0f, 4.0f, 1.0f);
  EXPECT_FALSE(output_stage_rests(ch, 7.0f, 4.0f, 1.0f));
}

}  // namespace
}  // namespace er
