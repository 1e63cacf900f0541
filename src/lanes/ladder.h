// The ladder filter run for several records at once, one record per SIMD lane. Each
// lane performs exactly the operations of ladder_process in the same order, so the
// results are bit for bit those of calling ladder_process frame by frame.
#pragma once

#include <cstdint>

#include "dsp/filter_ladder.h"

namespace er {

inline constexpr int kLadderLanes = 8;
// Jobs of one call: two groups of lanes run side by side.
inline constexpr int kLadderLaneJobs = 2 * kLadderLanes;
inline constexpr int kLadderLaneMaxFrames = 32;

// One record's share of a call: `frames` samples of `input` filtered into `output`
// with the block's parameters.
struct LadderLaneJob {
  LadderState* state;
  const float* input;
  float* output;
  float cutoff;
  float resonance;
  float drive;
  float model;
};

// Runs up to kLadderLaneJobs jobs, each on a record of its own, over `frames` (at most
// kLadderLaneMaxFrames) frames each. A call may start from the lane form the last call on
// this thread left, for the records that call wrote back and nothing has changed since.
void ladder_process_lanes(const LadderLaneJob* jobs, int count, int frames);

}  // namespace er
