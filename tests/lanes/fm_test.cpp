#include "lanes/fm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "lanes/isa.h"
#include "lanes/every_set.h"

namespace er {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kSentinel = 12345.0;

uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

uint32_t bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Every field bit for bit, the decimator's raw rings and positions included.
::testing::AssertionResult same_state(const FmOscState& a, const FmOscState& b) {
  std::ostringstream diff;
  auto field = [&](const char* name, double x, double y) {
    if (bits(x) != bits(y)) diff << name << ": " << x << " vs " << y << "; ";
  };
  field("rate", a.rate, b.rate);
  field("carrier_phase", a.carrier_phase, b.carrier_phase);
  field("mod_phase", a.mod_phase, b.mod_phase);
  field("mod_out1", a.mod_out1, b.mod_out1);
  field("mod_out2", a.mod_out2, b.mod_out2);
  field("prev_freq", a.prev_freq, b.prev_freq);
  field("prev_ratio", a.prev_ratio, b.prev_ratio);
  field("prev_index", a.prev_index, b.prev_index);
  field("prev_feedback", a.prev_feedback, b.prev_feedback);
  field("step_freq", a.step_freq, b.step_freq);
  field("step_mod_freq", a.step_mod_freq, b.step_mod_freq);
  field("step_feedback", a.step_feedback, b.step_feedback);
  field("carrier_inc", a.carrier_inc, b.carrier_inc);
  field("mod_inc", a.mod_inc, b.mod_inc);
  field("guarded_feedback", a.guarded_feedback, b.guarded_feedback);
  if (a.seed != b.seed) diff << "seed; ";
  if (a.has_prev != b.has_prev) diff << "has_prev; ";
  if (a.step_cached != b.step_cached) diff << "step_cached; ";
  const HalfbandDownLong& p = a.decimator;
  const HalfbandDownLong& q = b.decimator;
  if (p.pos != q.pos) diff << "pos " << p.pos << " vs " << q.pos << "; ";
  if (p.delay_pos != q.delay_pos) diff << "delay_pos " << p.delay_pos << " vs " << q.delay_pos << "; ";
  for (int j = 0; j < 4 * kHalfbandLongTaps; ++j) {
    if (bits(p.ring[j]) != bits(q.ring[j])) diff << "ring[" << j << "]; ";
  }
  for (int j = 0; j <= kHalfbandLongTaps; ++j) {
    if (bits(p.delay[j]) != bits(q.delay[j])) diff << "delay[" << j << "]; ";
  }
  if (diff.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << diff.str();
}

// One voice's block: its frequencies and parameters, run through the lanes and, on a copy of
// the state, through fm_osc_process frame by frame.
struct LaneBlock {
  std::vector<double> freq;
  float ratio = 1.0f, index = 0.0f, feedback = 0.0f;
};

struct Pair {
  FmOscState lanes;
  FmOscState plain;
};

// Runs one block of every voice both ways (voice k in lane k) and compares every output and
// the final states.
void run_and_compare(const std::vector<Pair*>& voices, const std::vector<LaneBlock>& blocks, const std::string& where) {
  const int count = static_cast<int>(voices.size());
  std::vector<std::vector<Stereo>> out(count);
  std::vector<FmLaneJob> jobs(count);
  for (int k = 0; k < count; ++k) {
    const LaneBlock& b = blocks[k];
    const int frames = static_cast<int>(b.freq.size());
    // One spare frame shows a write past the job's own frames.
    out[k].assign(frames + 1, Stereo{static_cast<float>(kSentinel), static_cast<float>(kSentinel)});
    jobs[k] = {&voices[k]->lanes, b.freq.data(), b.ratio, b.index, b.feedback, frames, out[k].data()};
  }
  fm_osc_process_lanes(jobs.data(), count);
  for (int k = 0; k < count; ++k) {
    const LaneBlock& b = blocks[k];
    const int frames = static_cast<int>(b.freq.size());
    for (int f = 0; f < frames; ++f) {
      const float expected = fm_osc_process(voices[k]->plain, static_cast<float>(b.freq[f]), b.ratio, b.index, b.feedback);
      ASSERT_EQ(bits(out[k][f].left), bits(expected))
          << where << " lane " << k << " frame " << f << ": " << out[k][f].left << " vs " << expected;
      ASSERT_EQ(bits(out[k][f].right), bits(expected)) << where << " lane " << k << " frame " << f;
    }
    ASSERT_EQ(out[k][frames].left, static_cast<float>(kSentinel)) << where << " lane " << k << " wrote past its end";
    ASSERT_TRUE(same_state(voices[k]->lanes, voices[k]->plain)) << where << " lane " << k;
  }
}

void run_and_compare(std::vector<Pair>& voices, const std::vector<LaneBlock>& blocks, const std::string& where) {
  std::vector<Pair*> lanes;
  for (Pair& p : voices) lanes.push_back(&p);
  run_and_compare(lanes, blocks, where);
}

// Parameter values, ordinary ones and those the conditioning clamps or replaces.
const float kRatios[] = {0.01f, 0.0625f, 0.5f, 1.0f, 2.0f, 3.5f, 16.0f, 40.0f, -2.0f, kNaN, kInf};
const float kIndices[] = {0.0f, 0.7f, 3.0f, 12.0f, 30.0f, -1.0f, kNaN, -kInf};
const float kFeedbacks[] = {0.0f, 0.3f, 0.5f, 0.95f, 1.0f, 1.5f, -0.2f, kNaN, kInf};
// Frequencies per frame: silence of both signs, beyond the clamp, overflowing a float, NaN.
const double kOddFreqs[] = {0.0, -0.0, 1e-30, -440.0, 23520.0, 30000.0, -1e6, 1e39, -1e39, std::nan("")};
const double kRates[] = {48000.0, 44100.0, 96000.0, 22050.0};

class Scenario {
 public:
  explicit Scenario(uint32_t seed) : rng_(seed) {}

  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  template <typename T, size_t N>
  T pick(const T (&table)[N]) {
    return table[uniform(0, static_cast<int>(N) - 1)];
  }

  // A started oscillator run for a while, so ring positions and caches differ between voices.
  Pair voice() {
    Pair p;
    fm_osc_start(p.lanes, pick(kRates), uniform(0, 3) == 0 ? 0u : static_cast<uint32_t>(rng_()));
    const int warm = uniform(0, 40);
    for (int n = 0; n < warm; ++n) fm_osc_process(p.lanes, static_cast<float>(real(20.0, 4000.0)), 2.0f, 3.0f, 0.3f);
    p.plain = p.lanes;
    return p;
  }

  enum Shape { Random = -1, Steady, Gliding, Jumping, WithOddValues };

  LaneBlock block(int frames, int shape = Random) {
    LaneBlock b;
    const bool odd = uniform(0, 2) == 0;
    b.ratio = odd ? pick(kRatios) : static_cast<float>(real(0.25, 16.0));
    b.index = odd ? pick(kIndices) : static_cast<float>(real(0.0, 12.0));
    b.feedback = odd ? pick(kFeedbacks) : static_cast<float>(real(0.05, 0.95));
    double f = real(20.0, 6000.0);
    if (shape == Random) shape = uniform(0, 3);
    for (int n = 0; n < frames; ++n) {
      if (shape == Gliding) f *= 1.0 + real(-0.02, 0.02);
      if (shape == Jumping) f = real(-100.0, 12000.0);
      b.freq.push_back(shape == WithOddValues && uniform(0, 3) == 0 ? pick(kOddFreqs) : f);
    }
    return b;
  }

 private:
  std::mt19937 rng_;
};

using FmLanes = test::EveryLaneIsa;

TEST_P(FmLanes, MatchTheScalarOscillatorOverRandomBlocks) {
  Scenario sc(20240611u);
  for (int trial = 0; trial < 150; ++trial) {
    std::vector<Pair> voices;
    const int count = sc.uniform(1, kFmLanes);
    for (int k = 0; k < count; ++k) voices.push_back(sc.voice());
    const int block_count = sc.uniform(1, 6);
    for (int blk = 0; blk < block_count; ++blk) {
      // Mostly full blocks; now and then voices ending early or not sounding at all.
      const bool ragged = sc.uniform(0, 2) == 0;
      const int full = sc.uniform(1, kFmLaneMaxFrames);
      std::vector<LaneBlock> blocks;
      for (int k = 0; k < count; ++k) blocks.push_back(sc.block(ragged ? sc.uniform(0, kFmLaneMaxFrames) : full));
      run_and_compare(voices, blocks, "trial " + std::to_string(trial) + " block " + std::to_string(blk));
    }
  }
}

TEST_P(FmLanes, BlocksLongerThanALaneBlockRunInPieces) {
  Scenario sc(77u);
  std::vector<Pair> voices;
  for (int k = 0; k < 5; ++k) voices.push_back(sc.voice());
  const int frames[] = {100, 33, 0, 64, 65};
  for (int blk = 0; blk < 3; ++blk) {
    std::vector<LaneBlock> blocks;
    for (int k = 0; k < 5; ++k) blocks.push_back(sc.block(frames[(k + blk) % 5]));
    run_and_compare(voices, blocks, "block " + std::to_string(blk));
  }
}

// States the oscillator does not reach by itself, among them ones whose result goes
// non-finite: such a lane starts again from its seed exactly where the scalar oscillator
// does (mid-block and on a block's last frame included), while its neighbours carry on.
struct OddState {
  const char* name;
  void (*apply)(FmOscState&);
};

// Delay slot read by the k-th next call: the value written M calls before it.
void poison_delay_read_at(FmOscState& s, int k, float value) {
  HalfbandDownLong& d = s.decimator;
  d.delay[(d.delay_pos + 1 + k) % (kHalfbandLongTaps + 1)] = value;
}

// The odd lane runs 1 frame, then blocks of 12: its 13th call is the last of a block.
constexpr int kOddLaneFrames[] = {1, 12, 12};

const OddState kOddStates[] = {
    {"delay read at frame 0 is inf", [](FmOscState& s) { poison_delay_read_at(s, 0, kInf); }},
    {"delay read at frame 5 is NaN", [](FmOscState& s) { poison_delay_read_at(s, 5, kNaN); }},
    {"delay read at the last frame is inf", [](FmOscState& s) { poison_delay_read_at(s, 12, kInf); }},
    {"ring full of infinities",
     [](FmOscState& s) {
       for (float& x : s.decimator.ring) x = kInf;
     }},
    {"modulator history NaN", [](FmOscState& s) { s.mod_out1 = std::nan(""); }},
    {"carrier phase infinite", [](FmOscState& s) { s.carrier_phase = kInf; }},
    {"rate 0 (never started)", [](FmOscState& s) { s.rate = 0.0; }},
    {"rate NaN", [](FmOscState& s) { s.rate = std::nan(""); }},
    // Finite but out of range: the wrap must floor exactly, the history must flush.
    {"phases far out of range",
     [](FmOscState& s) {
       s.carrier_phase = -2.7;
       s.mod_phase = 18014398509481982.0;  // 2^54 - 2: its floor is itself
     }},
    // From phase 0 the first modulator value is tiny as well and must be flushed.
    {"modulator history below the flush level",
     [](FmOscState& s) {
       s.mod_phase = 0.0;
       s.mod_out1 = 5e-21;
       s.mod_out2 = -3e-21;
     }},
};

TEST_P(FmLanes, MatchTheScalarOscillatorFromOddStates) {
  for (const OddState& odd : kOddStates) {
    Scenario sc(99u);
    std::vector<Pair> voices;
    for (int k = 0; k < 4; ++k) voices.push_back(sc.voice());
    odd.apply(voices[2].lanes);
    voices[2].plain = voices[2].lanes;
    for (int blk = 0; blk < 3; ++blk) {
      std::vector<LaneBlock> blocks;
      const int frames[] = {32, 9, kOddLaneFrames[blk], 32};
      // The odd lane glides, so a restart changes its next frame's first sub-sample.
      for (int k = 0; k < 4; ++k) blocks.push_back(sc.block(frames[k], k == 2 ? Scenario::Gliding : Scenario::Random));
      run_and_compare(voices, blocks, std::string(odd.name) + ", block " + std::to_string(blk));
    }
  }
}

TEST_P(FmLanes, MidBlockResetGivesZeroThenRestartsFromTheSeed) {
  // Checks the path above is really taken: the poisoned frame gives 0 and the lane then
  // sounds as a freshly reset oscillator would.
  Scenario sc(5u);
  Pair p = sc.voice();
  poison_delay_read_at(p.lanes, 11, kInf);
  std::vector<double> freq(32, 880.0);
  std::vector<Stereo> out(32);
  const FmLaneJob job{&p.lanes, freq.data(), 2.0f, 3.0f, 0.5f, 32, out.data()};
  fm_osc_process_lanes(&job, 1);
  EXPECT_EQ(bits(out[11].left), bits(0.0f));
  FmOscState fresh = p.plain;
  fm_osc_reset(fresh);
  for (int f = 12; f < 32; ++f) {
    ASSERT_EQ(bits(out[f].left), bits(fm_osc_process(fresh, 880.0f, 2.0f, 3.0f, 0.5f))) << "frame " << f;
  }
}

// Voices that keep their parameters from block to block run steady blocks, which skip the
// interpolation and the step cache's checks; what may happen to one lane meanwhile (block 2
// of 4, lane 1), among neighbours that stay steady.
struct SteadyCase {
  const char* name;
  void (*change)(int block, LaneBlock& b, Pair& p);
};

const SteadyCase kSteadyCases[] = {
    {"nothing changes", [](int, LaneBlock&, Pair&) {}},
    {"the lane ends early", [](int blk, LaneBlock& b, Pair&) {
       if (blk == 2) b.freq.resize(17);
     }},
    {"the lane sits a block out", [](int blk, LaneBlock& b, Pair&) {
       if (blk == 2) b.freq.clear();
     }},
    {"its index changes and stays", [](int blk, LaneBlock& b, Pair&) {
       if (blk >= 2) b.index += 1.5f;
     }},
    {"its index turns from 0 to -0", [](int blk, LaneBlock& b, Pair&) {
       b.index = blk >= 2 ? -0.0f : 0.0f;
     }},
    {"its frequency moves mid-block", [](int blk, LaneBlock& b, Pair&) {
       if (blk == 2) {
         for (size_t f = 20; f < b.freq.size(); ++f) b.freq[f] *= 1.5;
       }
     }},
    {"it restarts mid-block", [](int blk, LaneBlock&, Pair& p) {
       if (blk == 2) {
         poison_delay_read_at(p.lanes, 7, kInf);
         poison_delay_read_at(p.plain, 7, kInf);
         p.lanes.lane_token = 0;  // written here, not by the lanes
       }
     }},
    {"a new note starts on it", [](int blk, LaneBlock&, Pair& p) {
       if (blk == 2) {
         fm_osc_start(p.lanes, p.lanes.rate, 4321u);
         fm_osc_start(p.plain, p.plain.rate, 4321u);
       }
     }},
};

TEST_P(FmLanes, SteadyBlocksMatchTheScalarOscillator) {
  // Steady frequencies: ordinary, silence of both signs, clamped, NaN.
  const double freqs[] = {261.6, 0.0, -0.0, 30000.0, std::nan(""), 1e39, 3520.0, 97.9};
  for (const SteadyCase& c : kSteadyCases) {
    for (const int count : {8, 3}) {
      Scenario sc(31u);
      std::vector<Pair> voices;
      std::vector<LaneBlock> steady;
      for (int k = 0; k < count; ++k) {
        voices.push_back(sc.voice());
        LaneBlock b = sc.block(0);
        b.freq.assign(kFmLaneMaxFrames, freqs[k]);
        steady.push_back(b);
      }
      for (int blk = 0; blk < 4; ++blk) {
        std::vector<LaneBlock> blocks = steady;
        c.change(blk, blocks[1], voices[1]);
        run_and_compare(voices, blocks, std::string(c.name) + ", " + std::to_string(count) + " voices, block " +
                                            std::to_string(blk));
        steady[1].index = blocks[1].index;
      }
    }
  }
}

// A call of eight jobs on the records the last call wrote back starts from the lanes that
// call kept; whatever came between the two calls (before block 1 of 3) must make it read the
// records anew: other lanes or voices, fewer voices, a record the plain oscillator or other
// code wrote, or a block that left the lanes at different frames.
struct HoldCase {
  const char* name;
  // Changes what block 1 runs: lanes[k] is the voice in lane k, `spare` a voice not in them.
  void (*between)(std::vector<Pair*>& lanes, Pair& spare, std::vector<LaneBlock>& blocks);
};

const HoldCase kHoldCases[] = {
    {"the same voices again", [](std::vector<Pair*>&, Pair&, std::vector<LaneBlock>&) {}},
    {"two voices trade lanes", [](std::vector<Pair*>& v, Pair&, std::vector<LaneBlock>&) { std::swap(v[2], v[5]); }},
    {"another voice takes a lane", [](std::vector<Pair*>& v, Pair& spare, std::vector<LaneBlock>&) { v[3] = &spare; }},
    {"another voice's record is copied into a lane's", [](std::vector<Pair*>& v, Pair& spare,
                                                         std::vector<LaneBlock>&) { *v[7] = spare; }},
    {"a record runs a frame without the lanes", [](std::vector<Pair*>& v, Pair&, std::vector<LaneBlock>&) {
       fm_osc_process(v[6]->lanes, 300.0f, 2.0f, 3.0f, 0.3f);
       fm_osc_process(v[6]->plain, 300.0f, 2.0f, 3.0f, 0.3f);
     }},
    {"a record is written by other code", [](std::vector<Pair*>& v, Pair&, std::vector<LaneBlock>&) {
       v[0]->lanes.mod_out1 = v[0]->plain.mod_out1 = 0.25;
       v[0]->lanes.decimator.ring[7] = v[0]->plain.decimator.ring[7] = 0.5f;
       v[0]->lanes.lane_token = 0;  // written here, not by the lanes
     }},
    {"a new note starts on a voice", [](std::vector<Pair*>& v, Pair&, std::vector<LaneBlock>&) {
       fm_osc_start(v[1]->lanes, v[1]->lanes.rate, 99u);
       fm_osc_start(v[1]->plain, v[1]->plain.rate, 99u);
     }},
    {"a voice is missing", [](std::vector<Pair*>& v, Pair&, std::vector<LaneBlock>& b) {
       v.pop_back();
       b.pop_back();
     }},
    {"a voice ends early", [](std::vector<Pair*>&, Pair&, std::vector<LaneBlock>& b) { b[4].freq.resize(5); }},
    {"the block runs in pieces", [](std::vector<Pair*>&, Pair&, std::vector<LaneBlock>& b) {
       for (LaneBlock& x : b) x.freq.resize(2 * kFmLaneMaxFrames + 7, x.freq[0]);
     }},
};

TEST_P(FmLanes, AKeptLaneFormServesOnlyTheRecordsItWroteUnchanged) {
  for (const HoldCase& c : kHoldCases) {
    Scenario sc(404u);
    std::vector<Pair> voices;
    for (int k = 0; k < kFmLanes; ++k) voices.push_back(sc.voice());
    Pair spare = sc.voice();
    std::vector<Pair*> lanes;
    for (Pair& p : voices) lanes.push_back(&p);
    for (int blk = 0; blk < 3; ++blk) {
      std::vector<LaneBlock> blocks;
      for (size_t k = 0; k < lanes.size(); ++k) blocks.push_back(sc.block(kFmLaneMaxFrames - 3));
      if (blk == 1) c.between(lanes, spare, blocks);
      run_and_compare(lanes, blocks, std::string(c.name) + ", block " + std::to_string(blk));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryInstructionSet, FmLanes, test::kEveryLaneIsa, test::lane_isa_test_name);

}  // namespace
}  // namespace er
