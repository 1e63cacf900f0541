// The wavetable oscillator of several voices at once: their members' drift and phase chains
// run side by side (one voice's chains wait on themselves from frame to frame), then each
// voice's frame reads a register of frames at a time. Every output bit and every state field
// equals wave_osc_block's for each voice.
#pragma once

#include "dsp/osc_wave.h"
#include "base/stereo.h"

namespace er {

inline constexpr int kWaveLanes = 8;
inline constexpr int kWaveLaneMaxFrames = 32;

// One voice's share: wave_osc_block over freq[0..frames) with the block's other inputs,
// written to out[0..frames).
struct WaveLaneJob {
  WaveOscState* state;
  const double* freq;
  int frames;
  float bank, position, warp, detune, spread;
  Stereo* out;
};

// Runs up to kWaveLanes jobs of at most kWaveLaneMaxFrames frames each.
void wave_osc_block_lanes(const WaveLaneJob* jobs, int count);

}  // namespace er
