#include "lanes/ladder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "lanes/isa.h"
#include "lanes/every_set.h"
#include "base/random.h"

namespace er {
namespace {

struct LaneCase {
  float cutoff, resonance, drive, model;
};

// Lanes must give the bits of the plain filter, block after block, from records that
// have been run for different lengths (so their ring positions differ).
using LadderLanes = test::EverySetWith<&LaneTable::ladder>;

TEST_P(LadderLanes, MatchTheScalarFilterBitForBit) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const LaneCase cases[kLadderLaneJobs] = {
      {1200, 0.6f, 1.0f, 0}, {300, 1.0f, 4.0f, 1},   {15000, 0.0f, 2.5f, 0}, {5, 0.3f, 0.5f, 1},
      {800, 2.0f, -1.0f, 0}, {20000, 0.9f, 8.0f, 0.6f}, {60, 0.95f, 1.3f, 0},  {2500, 0.5f, nan, 0},
      {1300, 0.6f, 1.0f, 1}, {450, 0.99f, 3.0f, 0},  {9000, 0.2f, 1.0f, 1},  {40, 0.7f, 2.0f, 0},
      {700, 1.5f, 0.0f, 0},  {18000, 0.8f, 6.0f, 1},  {90, 0.9f, 1.1f, 0.3f}, {3500, 0.4f, 1.0f, 0}};
  // Up to eight jobs run as one group of lanes, more as two; a non-finite input sends a
  // group frame by frame, in the last lane of the last group and in the first group alone,
  // and an infinite one early in a full block of 32 frames, after which the lane stays
  // non-finite until the block ends.
  for (int count : {1, 3, 8, 9, 16}) {
    LadderState lanes[kLadderLaneJobs];
    LadderState plain[kLadderLaneJobs];
    uint32_t rng = 1234;
    for (int i = 0; i < kLadderLaneJobs; ++i) {
      ladder_prepare(lanes[i], 48000.0);
      for (int warm = 0; warm < 7 * i + 3; ++warm) ladder_process(lanes[i], rng_bipolar(rng), 1000, 0.5f, 1, 0);
      plain[i] = lanes[i];
    }
    for (int block = 0; block < 40; ++block) {
      const int frames = 1 + (block * 13) % 32;
      float input[kLadderLaneJobs][32];
      float output[kLadderLaneJobs][32];
      LadderLaneJob jobs[kLadderLaneJobs];
      for (int i = 0; i < count; ++i) {
        for (int f = 0; f < frames; ++f) input[i][f] = rng_bipolar(rng) * (block % 5 == 0 ? 8.0f : 0.7f);
        if (block == 17 && i == count - 1) input[i][frames / 2] = nan;
        if (block == 23 && i == 2) input[i][0] = nan;
        if (block == 27 && i == 0) input[i][3] = std::numeric_limits<float>::infinity();
        const LaneCase& c = cases[i];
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

// While a ladder rings down after its input stops, its last stage passes through the values
// the flush zeroes. The next step's feedback must see the flushed value: with an input of
// exact zeros, of tiny values and of tiny values of either sign, a lane whose last stage was
// just zeroed feeds back a difference the unflushed value would have got wrong. With two
// groups, the first keeps a loud input while the second rings down.
TEST_P(LadderLanes, FeedBackTheFlushedLastStageWhileRingingDown) {
  const float tails[] = {0.0f, 1e-22f, -3e-23f, 0.0f, 2e-21f, 0.0f, -1e-22f, 7e-24f};
  for (int count : {kLadderLanes, kLadderLaneJobs}) {
    LadderState lanes[kLadderLaneJobs];
    LadderState plain[kLadderLaneJobs];
    uint32_t rng = 31;
    for (int i = 0; i < count; ++i) {
      ladder_prepare(lanes[i], 48000.0);
      plain[i] = lanes[i];
    }
    const int first_ringing = count - kLadderLanes;
    int flushes = 0;
    for (int block = 0; block < 160; ++block) {
      const int frames = 32 - block % 3;
      float input[kLadderLaneJobs][32];
      float output[kLadderLaneJobs][32];
      LadderLaneJob jobs[kLadderLaneJobs];
      for (int i = 0; i < count; ++i) {
        const int t = i % kLadderLanes;
        for (int f = 0; f < frames; ++f) {
          const float tail = (t % 4 == 2 && f % 2 == 1) ? -tails[t] : tails[t];
          input[i][f] = block < 2 || i < first_ringing ? rng_bipolar(rng) : tail;
        }
        jobs[i] = {&lanes[i], input[i], output[i], 3000.0f + 2000.0f * t, 0.3f + 0.05f * t, 1.0f, (t % 3 == 1) * 1.0f};
      }
      ladder_process_lanes(jobs, count, frames);
      for (int i = 0; i < count; ++i) {
        const LadderLaneJob& j = jobs[i];
        for (int f = 0; f < frames; ++f) {
          const bool ringing = plain[i].y4 != 0.0f;
          const float expected = ladder_process(plain[i], input[i][f], j.cutoff, j.resonance, j.drive, j.model);
          flushes += ringing && plain[i].y4 == 0.0f;
          ASSERT_EQ(std::bit_cast<uint32_t>(expected), std::bit_cast<uint32_t>(output[i][f]))
              << "count " << count << " lane " << i << " block " << block << " frame " << f;
        }
      }
    }
    EXPECT_GT(flushes, 0) << "count " << count << ": no last stage was ever flushed";
  }
}

// What a record holds apart from where its rings happen to start: each window oldest
// first, each downsampler's delay values in the order they are read, and the stages.
template <int M>
void append_window(std::vector<uint32_t>& out, const float* ring, int pos) {
  for (int j = 0; j < 2 * M; ++j) out.push_back(std::bit_cast<uint32_t>(ring[pos + j]));
}

template <int M>
void append_delay(std::vector<uint32_t>& out, const HalfbandDown<M>& stage) {
  for (int j = 0; j < M; ++j) out.push_back(std::bit_cast<uint32_t>(stage.delay[(stage.delay_pos + 1 + j) % (M + 1)]));
}

std::vector<uint32_t> contents(const LadderState& r) {
  std::vector<uint32_t> out;
  append_window<kHalfbandLongTaps>(out, r.up2.ring, r.up2.pos);
  append_window<kHalfbandLongTaps>(out, r.down2.ring, r.down2.pos);
  append_delay(out, r.down2);
  append_window<kHalfbandShortTaps>(out, r.up4.ring, r.up4.pos);
  append_window<kHalfbandShortTaps>(out, r.down4.ring, r.down4.pos);
  append_delay(out, r.down4);
  for (float v : {r.t1, r.y1, r.y2, r.y3, r.y4, r.gcomp, r.kcomp, r.cached_cutoff}) {
    out.push_back(std::bit_cast<uint32_t>(v));
  }
  return out;
}

// The form a lane call leaves a record in, field for field: every ring's window in its first
// half, starting at 0, every delay ring about to write slot 0, which holds 0.
template <int M>
bool delay_from_zero(const HalfbandDown<M>& stage) {
  return stage.delay_pos == 0 && std::bit_cast<uint32_t>(stage.delay[0]) == 0;
}

bool left_by_lanes(const LadderState& r) {
  return r.up2.pos == 0 && r.down2.pos == 0 && delay_from_zero(r.down2) && r.up4.pos == 0 && r.down4.pos == 0 &&
         delay_from_zero(r.down4);
}

// The half of a ring a lane call leaves unwritten, set to a value no window may read.
template <int M>
void spoil_upper_half(float* ring) {
  for (int j = 2 * M; j < 4 * M; ++j) ring[j] = 1e30f;
}

void spoil_upper_halves(LadderState& r) {
  spoil_upper_half<kHalfbandLongTaps>(r.up2.ring);
  spoil_upper_half<kHalfbandLongTaps>(r.down2.ring);
  spoil_upper_half<kHalfbandShortTaps>(r.up4.ring);
  spoil_upper_half<kHalfbandShortTaps>(r.down4.ring);
}

constexpr float kUntouched = 1234.5f;

// The same contents with the rings starting elsewhere, as a record run by the plain filter
// for some other number of samples has them (the free delay slot gets a stray value).
template <int M>
void move_ring(float* ring, int& pos, int to) {
  float window[2 * M];
  for (int j = 0; j < 2 * M; ++j) window[j] = ring[pos + j];
  pos = to % (2 * M);
  for (int j = 0; j < 2 * M; ++j) ring[(pos + j) % (2 * M)] = ring[(pos + j) % (2 * M) + 2 * M] = window[j];
}

template <int M>
void move_delay(HalfbandDown<M>& stage, int to) {
  float values[M];
  for (int j = 0; j < M; ++j) values[j] = stage.delay[(stage.delay_pos + 1 + j) % (M + 1)];
  stage.delay_pos = to % (M + 1);
  stage.delay[stage.delay_pos] = 12345.0f;
  for (int j = 0; j < M; ++j) stage.delay[(stage.delay_pos + 1 + j) % (M + 1)] = values[j];
}

// An edit of the record from outside the filter's functions, so it clears the lane token.
void move_rings(LadderState& r, int to) {
  r.lane_token = 0;
  move_ring<kHalfbandLongTaps>(r.up2.ring, r.up2.pos, to);
  move_ring<kHalfbandLongTaps>(r.down2.ring, r.down2.pos, to + 11);
  move_delay(r.down2, to);
  move_ring<kHalfbandShortTaps>(r.up4.ring, r.up4.pos, to + 3);
  move_ring<kHalfbandShortTaps>(r.down4.ring, r.down4.pos, to);
  move_delay(r.down4, to + 1);
}

// Every number of lanes, rings and delays at every start position, blocks shorter and
// longer than eight frames, and each buffer filtered in place as the voices do: the
// outputs and the records' contents after every call are the plain filter's, the records
// are left in the one form that fixes every other field, and nothing past the block is written.
TEST_P(LadderLanes, LeaveRecordsAsThePlainFilterDoesFromAnyRingPosition) {
  for (int count = 1; count <= kLadderLaneJobs; ++count) {
    LadderState lanes[kLadderLaneJobs];
    LadderState plain[kLadderLaneJobs];
    uint32_t rng = 77 + count;
    for (int i = 0; i < count; ++i) {
      ladder_prepare(lanes[i], 44100.0);
      for (int warm = 0; warm < 5 * i + 2; ++warm) ladder_process(lanes[i], rng_bipolar(rng), 3000, 0.8f, 2, 0);
      plain[i] = lanes[i];
    }
    for (int block = 0; block < 36; ++block) {
      const int frames = 1 + (block * 5 + count) % 32;
      float buffer[kLadderLaneJobs][32];
      float input[kLadderLaneJobs][32];
      LadderLaneJob jobs[kLadderLaneJobs];
      for (int i = 0; i < count; ++i) {
        move_rings(lanes[i], 7 * block + i);
        for (int f = 0; f < frames; ++f) buffer[i][f] = input[i][f] = rng_bipolar(rng) * 1.5f;
        std::fill(buffer[i] + frames, buffer[i] + 32, kUntouched);
        jobs[i] = {&lanes[i], buffer[i], buffer[i], 400.0f + 900.0f * i, 0.7f, 1.0f + 0.4f * (i % 8), (i % 2) * 1.0f};
      }
      ladder_process_lanes(jobs, count, frames);
      for (int i = 0; i < count; ++i) {
        const LadderLaneJob& j = jobs[i];
        for (int f = 0; f < frames; ++f) {
          const float expected = ladder_process(plain[i], input[i][f], j.cutoff, j.resonance, j.drive, j.model);
          ASSERT_EQ(std::bit_cast<uint32_t>(expected), std::bit_cast<uint32_t>(buffer[i][f]))
              << "count " << count << " lane " << i << " block " << block << " frame " << f;
        }
        for (int f = frames; f < 32; ++f) ASSERT_EQ(buffer[i][f], kUntouched) << "written past the block";
        ASSERT_EQ(contents(lanes[i]), contents(plain[i])) << "count " << count << " lane " << i << " block " << block;
        ASSERT_TRUE(left_by_lanes(lanes[i])) << "count " << count << " lane " << i << " block " << block;
      }
    }
  }
}

// The plain filter carries on from a record a lane call left, whatever the half of each ring
// the call did not write holds, for longer than any ring, and lanes take it back again.
TEST_P(LadderLanes, PlainFilterCarriesOnFromARecordLeftByLanes) {
  constexpr int kCount = kLadderLaneJobs;
  LadderState lanes[kCount];
  LadderState plain[kCount];
  uint32_t rng = 4242;
  for (int i = 0; i < kCount; ++i) {
    ladder_prepare(lanes[i], 48000.0);
    for (int warm = 0; warm < 3 * i + 1; ++warm) ladder_process(lanes[i], rng_bipolar(rng), 2000, 0.6f, 1.5f, 0);
    plain[i] = lanes[i];
  }
  for (int round = 0; round < 4; ++round) {
    const int frames = 9 + 7 * round;
    float buffer[kCount][32];
    float input[kCount][32];
    LadderLaneJob jobs[kCount];
    for (int i = 0; i < kCount; ++i) {
      for (int f = 0; f < frames; ++f) buffer[i][f] = input[i][f] = rng_bipolar(rng);
      jobs[i] = {&lanes[i], buffer[i], buffer[i], 700.0f + 300.0f * i, 0.8f, 1.2f, (i % 2) * 1.0f};
    }
    ladder_process_lanes(jobs, kCount, frames);
    for (int i = 0; i < kCount; ++i) {
      const LadderLaneJob& j = jobs[i];
      for (int f = 0; f < frames; ++f) ladder_process(plain[i], input[i][f], j.cutoff, j.resonance, j.drive, j.model);
      spoil_upper_halves(lanes[i]);
      for (int f = 0; f < 4 * kHalfbandLongTaps + round; ++f) {
        const float x = rng_bipolar(rng);
        const float expected = ladder_process(plain[i], x, j.cutoff, j.resonance, j.drive, j.model);
        const float got = ladder_process(lanes[i], x, j.cutoff, j.resonance, j.drive, j.model);
        ASSERT_EQ(std::bit_cast<uint32_t>(expected), std::bit_cast<uint32_t>(got))
            << "round " << round << " lane " << i << " sample " << f;
      }
    }
  }
}

// A call starts from the lane form the last one left only while its records are the same
// and unchanged. Between calls the records are reset, run by the plain filter, given back an
// earlier copy (the one the last call left, and an older one), run in a different order or
// fewer at a time, and copied to other records that run on in turn with the originals.
enum class Between { Nothing, Reset, Plain, RestoreLast, RestoreOlder, Swap, Fewer, Copies };

TEST_P(LadderLanes, StartFromTheLastCallOnlyForTheSameUnchangedRecords) {
  constexpr int kCount = kLadderLaneJobs;
  const Between schedule[] = {Between::Nothing, Between::Nothing,     Between::Reset,        Between::Nothing,
                              Between::Plain,   Between::RestoreLast, Between::RestoreOlder, Between::Swap,
                              Between::Nothing, Between::Fewer,       Between::Nothing,      Between::Copies,
                              Between::Nothing, Between::Copies,      Between::Reset,        Between::Nothing};
  LadderState lanes[2][kCount];
  LadderState plain[2][kCount];
  uint32_t rng = 99;
  for (int i = 0; i < kCount; ++i) {
    ladder_prepare(lanes[0][i], 48000.0);
    for (int warm = 0; warm < 2 * i + 5; ++warm) ladder_process(lanes[0][i], rng_bipolar(rng), 1500, 0.7f, 1.2f, 0);
    plain[0][i] = lanes[0][i];
  }
  LadderState saved_lanes[2], saved_plain[2];  // record 5 after the last call, and after an older one
  int order[kCount];
  for (int i = 0; i < kCount; ++i) order[i] = i;
  int set = 0;
  const auto params = [](int i) { return LaneCase{600.0f + 700.0f * i, 0.85f, 1.1f + 0.2f * (i % 3), (i % 2) * 1.0f}; };
  for (int block = 0; block < static_cast<int>(std::size(schedule)); ++block) {
    int count = kCount;
    const Between change = schedule[block];
    LadderState* l = lanes[set];
    LadderState* p = plain[set];
    if (change == Between::Reset) {
      ladder_reset(l[3]);
      ladder_reset(p[3]);
    } else if (change == Between::Plain) {
      for (int f = 0; f < 5; ++f) {
        const float x = rng_bipolar(rng);
        const LaneCase c = params(4);
        ASSERT_EQ(std::bit_cast<uint32_t>(ladder_process(p[4], x, c.cutoff, c.resonance, c.drive, c.model)),
                  std::bit_cast<uint32_t>(ladder_process(l[4], x, c.cutoff, c.resonance, c.drive, c.model)));
      }
    } else if (change == Between::RestoreLast || change == Between::RestoreOlder) {
      const int k = change == Between::RestoreLast ? 0 : 1;
      l[5] = saved_lanes[k];
      p[5] = saved_plain[k];
    } else if (change == Between::Swap) {
      std::swap(order[1], order[6]);
    } else if (change == Between::Fewer) {
      count = 6;
    } else if (change == Between::Copies) {
      for (int i = 0; i < kCount; ++i) {
        lanes[1 - set][i] = l[i];
        plain[1 - set][i] = p[i];
      }
      set = 1 - set;
      l = lanes[set];
      p = plain[set];
    }
    const int frames = 8 + (block * 11) % 25;
    float buffer[kCount][32];
    float input[kCount][32];
    LadderLaneJob jobs[kCount];
    for (int k = 0; k < count; ++k) {
      const int i = order[k];
      for (int f = 0; f < frames; ++f) buffer[i][f] = input[i][f] = rng_bipolar(rng) * 1.3f;
      const LaneCase c = params(i);
      jobs[k] = {&l[i], buffer[i], buffer[i], c.cutoff, c.resonance, c.drive, c.model};
    }
    ladder_process_lanes(jobs, count, frames);
    for (int k = 0; k < count; ++k) {
      const int i = order[k];
      const LaneCase c = params(i);
      for (int f = 0; f < frames; ++f) {
        const float expected = ladder_process(p[i], input[i][f], c.cutoff, c.resonance, c.drive, c.model);
        ASSERT_EQ(std::bit_cast<uint32_t>(expected), std::bit_cast<uint32_t>(buffer[i][f]))
            << "block " << block << " record " << i << " frame " << f;
      }
    }
    if (block % 3 == 0) {
      saved_lanes[1] = saved_lanes[0];
      saved_plain[1] = saved_plain[0];
    }
    saved_lanes[0] = l[5];
    saved_plain[0] = p[5];
  }
}

INSTANTIATE_TEST_SUITE_P(EveryInstructionSet, LadderLanes, test::kEveryLaneIsa, test::lane_isa_test_name);

}  // namespace
}  // namespace er
