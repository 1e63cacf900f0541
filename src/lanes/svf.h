// The state-variable family of the SVF filter (modes 0 to 4, no drive) run for several
// records at once, one record per SIMD lane, with exactly the operations of svf_process
// in the same order: the results are bit for bit those of calling it frame by frame.
#pragma once

#include "dsp/filter_svf.h"

namespace er {

inline constexpr int kSvfLanes = 8;
// Jobs of one call: two groups of lanes run side by side.
inline constexpr int kSvfLaneJobs = 2 * kSvfLanes;
inline constexpr int kSvfLaneMaxFrames = 32;

struct SvfLaneJob {
  SvfState* state;
  const float* input;
  float* output;
  float cutoff;
  float resonance;
  float mode;
};

// Whether a call with these arguments can run in lanes: the state-variable family without drive.
bool svf_lanes_apply(float mode, float drive);

// Runs up to kSvfLaneJobs jobs over `frames` (at most kSvfLaneMaxFrames) frames each.
void svf_process_lanes(const SvfLaneJob* jobs, int count, int frames);

}  // namespace er
