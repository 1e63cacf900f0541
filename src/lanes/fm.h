// The FM oscillator run for several voices at once, one voice per SIMD lane. Each lane
// performs exactly the operations of fm_osc_process in the same order. The sines are the
// library's std::sin: with AVX2 or AVX-512 the lane sine gives them a vector at once
// wherever it can vouch for the very bits std::sin returns (for the carriers, for the float
// those bits round to), and the rest are called lane by lane; without it every sine is
// called lane after lane, so that independent voices' sines overlap.
// Every output bit and every state field equals calling fm_osc_process frame by frame.
//
//   per sub-sample at 2R:  m = sin(2pi*mod_phase + B*0.5*(m[n-1] + m[n-2]))
//                          c = sin(2pi*carrier_phase + I*m)
//   per frame:             y = float(0.5*cB[n-16] + sum_i h[i]*(cA[n-15-i] + cA[n-16+i]))
#pragma once

#include "dsp/osc_fm.h"
#include "base/stereo.h"

namespace er {

inline constexpr int kFmLanes = 8;
inline constexpr int kFmLaneMaxFrames = 32;

// One voice's share of a call: `frames` calls of fm_osc_process with the frequency of each
// frame (float(freq[i]), as the voice passes it) and the block's ratio, index and feedback;
// frame i's value goes to out[i].left and out[i].right. Every job has its own state.
struct FmLaneJob {
  FmOscState* state;
  const double* freq;
  float ratio;
  float index;
  float feedback;
  int frames;
  Stereo* out;
};

// Runs up to kFmLanes jobs (extra ones are ignored), each over exactly its own frames.
// Blocks longer than kFmLaneMaxFrames are run in pieces of that length.
void fm_osc_process_lanes(const FmLaneJob* jobs, int count);

}  // namespace er
