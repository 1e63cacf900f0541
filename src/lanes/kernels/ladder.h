// The ladder lanes' form, shared by the filter's frame work (ladder.cpp) and the moving of
// records into and out of it (ladder_records.cpp): eight records at a time, one per lane,
// each with exactly the operations of ladder_process in the same order.
#pragma once

#include "dsp/halfband.h"
#include "lanes/ladder.h"
#include "lanes/kernels/vocabulary.h"

namespace er::lanes::LANES_SET {

static_assert(kLadderLanes == 8);
constexpr int kMaxFrames = kLadderLaneMaxFrames;
constexpr int kLong = kHalfbandLongTaps;
constexpr int kShort = kHalfbandShortTaps;


// Calls a held form's lines have room for before their history is moved back to the start.
constexpr int kCallsPerCarry = 4;

// A half-band stage's history as a straight line of samples from `at`: the last 2M before
// the call first, then every sample pushed during it; the window after push q is
// at[q + 1 .. q + 2M]. `wide` holds the same samples widened to double once, as every
// branch sum reads them (a sample takes part in 2M sums, and widening is exact). The next
// call's history starts where this call's pushes ended, while the lines have room for it.
template <int M, int Pushes>
struct LaneLine {
  static constexpr int kHistory = 2 * M;
  static constexpr int kSize = kHistory + kCallsPerCarry * Pushes;
  f32x8 line[kSize];
  f64x8 wide[kSize];
  int at;
  f32x8* lines() { return line + at; }
  const f32x8* lines() const { return line + at; }
  f64x8* wides() { return wide + at; }
};

// The delay branch of a downsampler from `at`: the last M values first, then every value
// pushed; the value read at push q is at[q] (pushed M calls before).
template <int M, int Pushes>
struct LaneDelay {
  static constexpr int kHistory = M;
  static constexpr int kSize = kHistory + kCallsPerCarry * Pushes;
  f32x8 line[kSize];
  int at;
  f32x8* lines() { return line + at; }
  const f32x8* lines() const { return line + at; }
};

struct LadderLanes {
  LaneLine<kLong, kMaxFrames> up2;
  LaneLine<kLong, kMaxFrames> down2;
  LaneDelay<kLong, kMaxFrames> down2_delay;
  LaneLine<kShort, 2 * kMaxFrames> up4;
  LaneLine<kShort, 2 * kMaxFrames> down4;
  LaneDelay<kShort, 2 * kMaxFrames> down4_delay;
  f32x8 t1, y1, y2, y3, y4;
  f32x8 g, kcomp, k, input_gain;
  i32x8 two_pole;
};

// G groups of lanes (one, or two side by side) for `frames` frames: each lane's outputs
// output[g][f] from its inputs input[g][f], its record's form in s[g] carried on; count[g]
// lanes of group g take part.
template <int G>
void run_ladder_lanes(LadderLanes* s, const f32x8 (*input)[kMaxFrames], f32x8 (*output)[kMaxFrames],
                      const int* count, int frames);

}  // namespace er::lanes::LANES_SET
