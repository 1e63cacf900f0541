#include "lanes/morph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include "lanes/bank_lanes_support.h"
#include "lanes/every_set.h"
#include "dsp/osc_morph.h"

namespace er {
namespace {

constexpr double kRate = test::kLaneTestRate;
const StepResidualTables& tables() { return test::lane_test_tables(); }
using test::same_bits;

struct Patch {
  double shape, width;
  int unison;
  double detune, spread;
};

void expect_same_state(const MorphOscState& a, const MorphOscState& b, const std::string& where) {
  for (int m = 0; m < kMorphMaxUnison; ++m) ASSERT_TRUE(same_bits(a.phase[m], b.phase[m])) << where << " phase " << m;
  test::expect_same_banks(a.bank_left, a.bank_right, b.bank_left, b.bank_right, where);
}

// Runs `count` voices for `blocks` blocks both ways: sample by sample with morph_osc_step and
// together in lanes; every output and every final state must match bit for bit. Calls whose
// jobs are all left_only must match on the left, with the left output on both sides.
void compare_with_steps(const std::vector<Patch>& patches, std::mt19937& rng, int blocks,
                        bool inject_non_finite = false, bool left_only = false) {
  const int count = static_cast<int>(patches.size());
  std::vector<MorphOscState> lanes(count), steps(count);
  for (int j = 0; j < count; ++j) {
    for (int m = 0; m < kMorphMaxUnison; ++m) lanes[j].phase[m] = std::uniform_real_distribution<>(0, 1)(rng);
    steps[j] = lanes[j];
  }
  std::uniform_int_distribution<int> frame_count(0, kMorphLaneMaxFrames);
  std::uniform_real_distribution<double> pitch(20.0, 9000.0);
  for (int block = 0; block < blocks; ++block) {
    std::vector<MorphOscSetup> lane_setups(count), step_setups(count);
    std::vector<std::vector<double>> freq(count, std::vector<double>(kMorphLaneMaxFrames));
    std::vector<std::vector<Stereo>> out(count, std::vector<Stereo>(kMorphLaneMaxFrames));
    std::vector<MorphLaneJob> jobs(count);
    for (int j = 0; j < count; ++j) {
      const Patch& p = patches[j];
      morph_osc_setup(lane_setups[j], lanes[j], p.shape, p.width, p.unison, p.detune, p.spread);
      morph_osc_setup(step_setups[j], steps[j], p.shape, p.width, p.unison, p.detune, p.spread);
      const int frames = block == 0 && j == 0 ? kMorphLaneMaxFrames : frame_count(rng);
      // Held or gliding frequencies; a glide now and then goes past the clamp.
      const double f0 = pitch(rng);
      test::hold_or_glide(freq[j], f0, 0.01, frames, block, j == count - 1);
      if (block % 2 == 0) freq[j][7] += 30000.0;
      jobs[j] = MorphLaneJob{&lanes[j], &lane_setups[j], freq[j].data(), frames, out[j].data(), left_only,
                             test::frequency_holds(freq[j], frames)};
    }
    if (inject_non_finite && block == blocks / 2) {
      if (left_only) {
        lanes[0].bank_left.im[2] = steps[0].bank_left.im[2] = INFINITY;
      } else {
        lanes[0].bank_right.im[5] = steps[0].bank_right.im[5] = INFINITY;
      }
      lanes[0].lane_token = 0;  // written here, not by the lanes
    }
    morph_osc_block_lanes(jobs.data(), count, tables(), kRate);
    for (int j = 0; j < count; ++j) {
      for (int i = 0; i < jobs[j].frames; ++i) {
        const Stereo expected = morph_osc_step(steps[j], step_setups[j], tables(), kRate, freq[j][i]);
        const float right = left_only ? expected.left : expected.right;
        ASSERT_TRUE(same_bits(out[j][i].left, expected.left)) << "block " << block << " lane " << j << " frame " << i;
        ASSERT_TRUE(same_bits(out[j][i].right, right)) << "block " << block << " lane " << j << " frame " << i;
      }
      const std::string where = "block " + std::to_string(block) + " lane " + std::to_string(j);
      if (left_only) {
        for (int m = 0; m < kMorphMaxUnison; ++m) ASSERT_TRUE(same_bits(lanes[j].phase[m], steps[j].phase[m])) << where;
        test::expect_same_banks(lanes[j].bank_left, lanes[j].bank_left, steps[j].bank_left, steps[j].bank_left, where);
      } else {
        expect_same_state(lanes[j], steps[j], where);
      }
    }
  }
}

class MorphLanes : public test::EveryLaneIsa {};

TEST_P(MorphLanes, SameShapeInEveryLaneMatchesSampleBySample) {
  std::mt19937 rng(7);
  // Saws, saw-pulse blends (width falls and wraps), pure pulses, triangle-saw blends.
  for (const double shape : {2.0, 2.5, 3.0, 1.25, 2.0 + 1e-9}) {
    std::vector<Patch> patches;
    for (int j = 0; j < kMorphLanes; ++j) patches.push_back({shape, 0.1 + 0.1 * j, 1 + j % 7, 0.3 * (j % 4), 0.9});
    compare_with_steps(patches, rng, 40);
  }
  // One member in every lane, spread to both sides.
  compare_with_steps(std::vector<Patch>(kMorphLanes, Patch{2.0, 0.5, 1, 0.0, 0.8}), rng, 40);
}

TEST_P(MorphLanes, MixedShapesUnisonAndLaneCountsMatchSampleBySample) {
  std::mt19937 rng(11);
  const std::vector<Patch> all = {{0.0, 0.5, 1, 0.0, 0.0},  {0.6, 0.3, 3, 0.5, 1.0}, {1.0, 0.5, 2, 0.2, 0.4},
                                  {2.0, 0.5, 7, 1.0, 1.0},  {2.7, 0.02, 4, 0.0, 0.5}, {3.0, 0.97, 1, 0.0, 0.0},
                                  {-1.0, 0.5, 0, 0.1, 0.1}, {9.0, 0.5, 9, 0.6, 0.7}};
  for (int count = 1; count <= kMorphLanes; ++count) {
    compare_with_steps(std::vector<Patch>(all.begin(), all.begin() + count), rng, 12);
  }
}

TEST_P(MorphLanes, NonFiniteBanksAndWidthsAreSilencedPerLane) {
  std::mt19937 rng(3);
  std::vector<Patch> patches;
  for (int j = 0; j < kMorphLanes; ++j) patches.push_back({2.0 + 0.1 * j, 0.5, 2, 0.5, 0.5});
  compare_with_steps(patches, rng, 10, true);
  // Saws alone, whose blocks run in passes where the processor allows.
  compare_with_steps(std::vector<Patch>(kMorphLanes, Patch{2.0, 0.5, 2, 0.5, 0.5}), rng, 10, true);
  patches[3].width = NAN;
  patches[5].shape = 1.5;
  patches[5].width = NAN;
  compare_with_steps(patches, rng, 10);
}

// Voices heard on the left only: the right banks are never run, the left stays exact, and
// non-finite widths still silence their lanes.
TEST_P(MorphLanes, LeftOnlyCallsKeepTheLeftSampleBySample) {
  std::mt19937 rng(5);
  std::vector<Patch> patches;
  for (int j = 0; j < kMorphLanes; ++j) patches.push_back({2.0 + 0.12 * j, 0.2 + 0.08 * j, 1 + j % 3, 0.4, 0.0});
  compare_with_steps(patches, rng, 30, false, true);
  patches[2].width = NAN;
  compare_with_steps(std::vector<Patch>(patches.begin(), patches.begin() + 5), rng, 10, false, true);
  compare_with_steps(std::vector<Patch>(kMorphLanes, Patch{2.0, 0.5, 1, 0.0, 0.0}), rng, 10, true, true);
}

// A call starts from the lane form the last one left only while its records are the same and
// unchanged. Between calls a record is run by the plain block, has its members changed, is
// given back an older copy of itself, or the jobs come in another order, fewer at a time, on
// other records in between, or heard on the left only before both sides again. Each call must
// give what stepping the records as they then stand gives.
enum class Between { Nothing, Plain, Members, RestoreOlder, Swap, Fewer, OtherRecords, LeftOnly };

TEST_P(MorphLanes, StartFromTheLastCallOnlyForTheSameUnchangedRecords) {
  const Between schedule[] = {Between::Nothing,  Between::Nothing, Between::Plain,        Between::Nothing,
                              Between::Members,  Between::Nothing, Between::RestoreOlder, Between::Swap,
                              Between::Nothing,  Between::Fewer,   Between::Nothing,      Between::OtherRecords,
                              Between::Nothing,  Between::LeftOnly, Between::Nothing,     Between::Nothing};
  std::mt19937 rng(21);
  MorphOscState records[2][kMorphLanes];
  for (auto& set : records) {
    for (MorphOscState& r : set) {
      for (double& phase : r.phase) phase = std::uniform_real_distribution<>(0, 1)(rng);
    }
  }
  double detune[kMorphLanes];
  for (int j = 0; j < kMorphLanes; ++j) detune[j] = 0.1 * j;
  int order[kMorphLanes];
  for (int j = 0; j < kMorphLanes; ++j) order[j] = j;
  MorphOscState older = records[0][5];
  double freq[kMorphLaneMaxFrames];
  for (int i = 0; i < kMorphLaneMaxFrames; ++i) freq[i] = 700.0;

  const auto call = [&](MorphOscState* set, int count, bool left_only, const std::string& where) {
    MorphOscSetup setups[kMorphLanes];
    MorphOscState expected[kMorphLanes];
    Stereo out[kMorphLanes][kMorphLaneMaxFrames];
    MorphLaneJob jobs[kMorphLanes];
    for (int n = 0; n < count; ++n) {
      const int j = order[n];
      morph_osc_setup(setups[j], set[j], 2.0 + 0.1 * j, 0.5, 1 + j % 3, detune[j], 0.6);
      expected[j] = set[j];
      jobs[n] = MorphLaneJob{&set[j], &setups[j], freq, kMorphLaneMaxFrames, out[j], left_only, true};
    }
    morph_osc_block_lanes(jobs, count, tables(), kRate);
    for (int n = 0; n < count; ++n) {
      const int j = order[n];
      for (int i = 0; i < kMorphLaneMaxFrames; ++i) {
        const Stereo e = morph_osc_step(expected[j], setups[j], tables(), kRate, freq[i]);
        ASSERT_TRUE(same_bits(out[j][i].left, e.left)) << where << " record " << j << " frame " << i;
        if (left_only) continue;
        ASSERT_TRUE(same_bits(out[j][i].right, e.right)) << where << " record " << j << " frame " << i;
      }
      for (int m = 0; m < kMorphMaxUnison; ++m) ASSERT_TRUE(same_bits(set[j].phase[m], expected[j].phase[m])) << where;
      const StepResidualBank& right = left_only ? set[j].bank_right : expected[j].bank_right;
      test::expect_same_banks(set[j].bank_left, set[j].bank_right, expected[j].bank_left, right, where);
    }
  };

  for (int k = 0; k < static_cast<int>(std::size(schedule)); ++k) {
    const std::string where = "call " + std::to_string(k);
    int count = kMorphLanes;
    bool left_only = false;
    switch (schedule[k]) {
      case Between::Nothing: break;
      case Between::Plain: {
        MorphOscSetup setup;
        morph_osc_setup(setup, records[0][3], 2.3, 0.5, 1, detune[3], 0.6);
        Stereo out[5];
        morph_osc_block(records[0][3], setup, tables(), kRate, freq, 5, out);
        break;
      }
      case Between::Members: detune[4] = 0.9; break;
      case Between::RestoreOlder: records[0][5] = older; break;
      case Between::Swap: std::swap(order[1], order[6]); break;
      case Between::Fewer: count = kMorphLanes - 1; break;
      case Between::OtherRecords: call(records[1], kMorphLanes, false, where + " other records"); break;
      case Between::LeftOnly:
        // Left only after other records: the right banks this call leaves in lane form are theirs.
        call(records[1], kMorphLanes, false, where + " other records");
        call(records[0], kMorphLanes, true, where + " left only");
        break;
    }
    if (k == 2) older = records[0][5];
    call(records[0], count, left_only, where);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryIsa, MorphLanes, test::kEveryLaneIsa, test::lane_isa_test_name);

// A block of a shape without jumps runs without its banks while they are silent; switching to a
// saw and back (banks ringing) and back to a sine must still give the sample-by-sample bits.
TEST(MorphBlock, RunsWithoutSilentBanksExactlyAsSampleBySample) {
  MorphOscState block_state, step_state;
  block_state.phase[0] = step_state.phase[0] = 0.25;
  const double shapes[] = {0.0, 0.4, 1.0, 2.0, 0.0, 0.0, 1.0};
  for (int n = 0; n < 700; ++n) {
    const double shape = shapes[(n / 100) % 7];
    MorphOscSetup a, b;
    morph_osc_setup(a, block_state, shape, 0.5, 1 + n % 3, 0.2, 0.3);
    morph_osc_setup(b, step_state, shape, 0.5, 1 + n % 3, 0.2, 0.3);
    double freq[kMorphLaneMaxFrames];
    Stereo out[kMorphLaneMaxFrames];
    for (int i = 0; i < kMorphLaneMaxFrames; ++i) freq[i] = 300.0 + 5.0 * i + n;
    morph_osc_block(block_state, a, tables(), kRate, freq, kMorphLaneMaxFrames, out);
    for (int i = 0; i < kMorphLaneMaxFrames; ++i) {
      const Stereo expected = morph_osc_step(step_state, b, tables(), kRate, freq[i]);
      ASSERT_TRUE(same_bits(out[i].left, expected.left)) << n << " " << i;
      ASSERT_TRUE(same_bits(out[i].right, expected.right)) << n << " " << i;
    }
    expect_same_state(block_state, step_state, std::to_string(n));
  }
}

// A voice heard on the left only: its left output and left bank stay the sample-by-sample
// ones through saws, pulses and a silencing width, whatever the right bank does.
TEST(MorphBlock, LeftOnlyBlocksKeepTheLeftSampleBySample) {
  MorphOscState block_state, step_state;
  const double shapes[] = {2.0, 2.6, 3.0, 1.5};
  for (int n = 0; n < 400; ++n) {
    const double shape = shapes[(n / 100) % 4];
    const double width = n == 250 ? NAN : 0.3;
    MorphOscSetup a, b;
    morph_osc_setup(a, block_state, shape, width, 1 + n % 2, 0.2, 0.0);
    morph_osc_setup(b, step_state, shape, width, 1 + n % 2, 0.2, 0.0);
    double freq[kMorphLaneMaxFrames];
    Stereo out[kMorphLaneMaxFrames];
    for (int i = 0; i < kMorphLaneMaxFrames; ++i) freq[i] = 200.0 + 7.0 * i + 3 * n;
    morph_osc_block(block_state, a, tables(), kRate, freq, kMorphLaneMaxFrames, out, true);
    for (int i = 0; i < kMorphLaneMaxFrames; ++i) {
      const Stereo expected = morph_osc_step(step_state, b, tables(), kRate, freq[i]);
      ASSERT_TRUE(same_bits(out[i].left, expected.left)) << n << " " << i;
    }
    for (int m = 0; m < kMorphMaxUnison; ++m) ASSERT_TRUE(same_bits(block_state.phase[m], step_state.phase[m]));
    test::expect_same_banks(block_state.bank_left, block_state.bank_left, step_state.bank_left, step_state.bank_left,
                            std::to_string(n));
  }
}

}  // namespace
}  // namespace er
