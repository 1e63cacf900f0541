#include "lanes/supersaw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lanes/bank_lanes_support.h"
#include "lanes/every_set.h"
#include "dsp/osc_supersaw.h"

namespace er {
namespace {

constexpr double kRate = test::kLaneTestRate;
const StepResidualTables& tables() { return test::lane_test_tables(); }
using test::same_bits;

struct Patch {
  double detune, mix, spread;
};

void expect_same_state(const SupersawState& a, const SupersawState& b, const std::string& where) {
  for (int i = 0; i < kSupersawCount; ++i) ASSERT_TRUE(same_bits(a.phase[i], b.phase[i])) << where << " saw " << i;
  test::expect_same_banks(a.bank_left, a.bank_right, b.bank_left, b.bank_right, where);
}

// Banks of about `scale` in magnitude, some parts zero, the first lane's far larger: with a
// scale near 1e-20 the flush of tiny parts comes due within a few blocks in most lanes.
void set_banks(SupersawState& state, int lane, double scale) {
  const double lane_scale = lane == 0 ? 1e-3 : scale;
  for (int k = 0; k < kStepResidualPoles; ++k) {
    const double re = lane_scale * (1.0 + 0.37 * k + 0.11 * lane) * (k % 2 ? -1.0 : 1.0);
    const double im = lane == 1 && k % 3 == 0 ? 0.0 : lane_scale * (0.6 + 0.21 * k) * ((k + lane) % 3 ? 1.0 : -1.0);
    state.bank_left.re[k] = re;
    state.bank_left.im[k] = im;
    state.bank_right.re[k] = 0.5 * im;
    state.bank_right.im[k] = 2.0 * re;
  }
}

// Runs the voices for `blocks` blocks sample by sample with supersaw_step and together in
// lanes; every output and every final state must match bit for bit. `odd_freq` puts a
// negative, a huge and a NaN frequency into some frames. Pitches from `bottom` to `top` Hz:
// low ones wrap a few times a block, high ones more often than a block's list of wraps
// holds. A `bank_scale` other than 0 starts the banks there (set_banks).
void compare_with_steps(const std::vector<Patch>& patches, unsigned seed, int blocks, bool odd_freq,
                        double top = 12000.0, double bottom = 30.0, double bank_scale = 0.0) {
  std::mt19937 rng(seed);
  const int count = static_cast<int>(patches.size());
  std::vector<SupersawState> lanes(count), steps(count);
  for (int j = 0; j < count; ++j) {
    supersaw_start(lanes[j], 1000u + j);
    if (bank_scale != 0.0) set_banks(lanes[j], j, bank_scale);
    steps[j] = lanes[j];
  }
  std::uniform_int_distribution<int> frame_count(0, kSupersawLaneMaxFrames);
  std::uniform_real_distribution<double> pitch(bottom, top);
  for (int block = 0; block < blocks; ++block) {
    std::vector<SupersawSetup> lane_setups(count), step_setups(count);
    std::vector<std::vector<double>> freq(count, std::vector<double>(kSupersawLaneMaxFrames));
    std::vector<std::vector<Stereo>> out(count, std::vector<Stereo>(kSupersawLaneMaxFrames));
    std::vector<SupersawLaneJob> jobs(count);
    for (int j = 0; j < count; ++j) {
      const Patch& p = patches[j];
      supersaw_setup(lane_setups[j], lanes[j], p.detune, p.mix, p.spread);
      supersaw_setup(step_setups[j], steps[j], p.detune, p.mix, p.spread);
      const int frames = block == 0 && j == 0 ? kSupersawLaneMaxFrames : frame_count(rng);
      const double f0 = pitch(rng);
      test::hold_or_glide(freq[j], f0, -0.005, frames, block, j == count - 1);
      if (odd_freq && block % 3 == 1) {
        freq[j][3] = -500.0;
        freq[j][11] = 40000.0;
        if (j == 2) freq[j][20] = NAN;
      }
      if (odd_freq && block % 3 == 2 && j == 1) std::fill(freq[j].begin(), freq[j].end(), NAN);
      jobs[j] = SupersawLaneJob{&lanes[j], &lane_setups[j], freq[j].data(), frames, out[j].data(),
                                test::frequency_holds(freq[j], frames)};
    }
    supersaw_block_lanes(jobs.data(), count, tables(), kRate);
    for (int j = 0; j < count; ++j) {
      for (int i = 0; i < jobs[j].frames; ++i) {
        const Stereo expected = supersaw_step(steps[j], step_setups[j], tables(), kRate, freq[j][i]);
        ASSERT_TRUE(same_bits(out[j][i].left, expected.left)) << "block " << block << " lane " << j << " frame " << i;
        ASSERT_TRUE(same_bits(out[j][i].right, expected.right)) << "block " << block << " lane " << j << " frame " << i;
      }
      expect_same_state(lanes[j], steps[j], "block " + std::to_string(block) + " lane " + std::to_string(j));
    }
  }
}

class SupersawLanes : public test::EveryLaneIsa {};

TEST_P(SupersawLanes, EveryLaneCountMatchesSampleBySample) {
  const std::vector<Patch> all = {{0.5, 0.5, 1.0}, {0.0, 0.0, 0.0}, {1.0, 1.0, 0.5}, {0.3, 0.2, 0.7},
                                  {-1.0, 2.0, 3.0}, {0.9, 0.8, 0.1}, {0.1, 0.33, 1.0}, {0.65, 0.5, 0.0}};
  for (int count = 1; count <= kSupersawLanes; ++count) {
    compare_with_steps(std::vector<Patch>(all.begin(), all.begin() + count), 5u + count, 16, false);
    compare_with_steps(std::vector<Patch>(all.begin(), all.begin() + count), 25u + count, 16, false, 1000.0);
  }
}

TEST_P(SupersawLanes, ClampedAndNonFiniteFrequenciesMatchSampleBySample) {
  const std::vector<Patch> patches(kSupersawLanes, Patch{0.5, 0.5, 1.0});
  compare_with_steps(patches, 9u, 12, true);
  compare_with_steps(patches, 19u, 12, true, 1000.0);
}

// Banks near the smallest parts kept, and slow or no wraps (a frequency of 0 never wraps):
// blocks in which the flush of tiny parts fires, in some lanes or none, must match too.
TEST_P(SupersawLanes, BanksFadingPastTheFlushMatchSampleBySample) {
  const std::vector<Patch> patches(kSupersawLanes, Patch{0.5, 0.5, 1.0});
  for (double scale : {2e-20, 1e-19, 1e-18}) {
    compare_with_steps(patches, 31u, 40, false, 60.0, 30.0, scale);
    compare_with_steps(patches, 37u, 40, false, 0.0, 0.0, scale);
  }
}

// A call starts from the lane form the last one left only while its records are the same and
// unchanged: between calls a record is run by the plain block, starts a note, or is given back
// an older copy of itself, or the jobs come in another order, fewer at a time, or on other
// records in between. Each call must give what stepping the records as they then stand gives.
TEST_P(SupersawLanes, StartFromTheLastCallOnlyForTheSameUnchangedRecords) {
  enum Between { kNothing, kPlain, kStart, kRestoreOlder, kSwap, kFewer, kOtherRecords };
  const Between schedule[] = {kNothing, kNothing, kPlain,   kNothing, kStart,        kNothing,
                              kRestoreOlder, kSwap, kNothing, kFewer, kNothing, kOtherRecords, kNothing};
  SupersawState records[2][kSupersawLanes];
  for (int set = 0; set < 2; ++set) {
    for (int j = 0; j < kSupersawLanes; ++j) supersaw_start(records[set][j], 77u + 8 * set + j);
  }
  int order[kSupersawLanes];
  for (int j = 0; j < kSupersawLanes; ++j) order[j] = j;
  SupersawState older = records[0][5];
  double freq[kSupersawLaneMaxFrames];
  std::fill(freq, freq + kSupersawLaneMaxFrames, 900.0);

  const auto call = [&](SupersawState* set, int count, const std::string& where) {
    SupersawSetup setups[kSupersawLanes];
    SupersawState expected[kSupersawLanes];
    Stereo out[kSupersawLanes][kSupersawLaneMaxFrames];
    SupersawLaneJob jobs[kSupersawLanes];
    for (int n = 0; n < count; ++n) {
      const int j = order[n];
      supersaw_setup(setups[j], set[j], 0.1 * j, 0.5, 0.8);
      expected[j] = set[j];
      jobs[n] = SupersawLaneJob{&set[j], &setups[j], freq, kSupersawLaneMaxFrames, out[j], true};
    }
    supersaw_block_lanes(jobs, count, tables(), kRate);
    for (int n = 0; n < count; ++n) {
      const int j = order[n];
      for (int i = 0; i < kSupersawLaneMaxFrames; ++i) {
        const Stereo e = supersaw_step(expected[j], setups[j], tables(), kRate, freq[i]);
        ASSERT_TRUE(same_bits(out[j][i].left, e.left)) << where << " record " << j << " frame " << i;
        ASSERT_TRUE(same_bits(out[j][i].right, e.right)) << where << " record " << j << " frame " << i;
      }
      expect_same_state(set[j], expected[j], where + " record " + std::to_string(j));
    }
  };

  for (int k = 0; k < static_cast<int>(std::size(schedule)); ++k) {
    const std::string where = "call " + std::to_string(k);
    int count = kSupersawLanes;
    switch (schedule[k]) {
      case kNothing: break;
      case kPlain: {
        SupersawSetup setup;
        supersaw_setup(setup, records[0][3], 0.3, 0.5, 0.8);
        Stereo out[5];
        supersaw_block(records[0][3], setup, tables(), kRate, freq, 5, out);
        break;
      }
      case kStart: supersaw_start(records[0][6], 12345u); break;
      case kRestoreOlder: records[0][5] = older; break;
      case kSwap: std::swap(order[1], order[6]); break;
      case kFewer: count = kSupersawLanes - 1; break;
      case kOtherRecords: call(records[1], kSupersawLanes, where + " other records"); break;
    }
    if (k == 2) older = records[0][5];
    call(records[0], count, where);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryIsa, SupersawLanes, test::kEveryLaneIsa, test::lane_isa_test_name);

}  // namespace
}  // namespace er
