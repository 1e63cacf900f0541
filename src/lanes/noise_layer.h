// The noise layer and the click's draws of a voice's block, for several voices at once, one
// voice per SIMD lane. On every frame a voice draws from its generator in a fixed order:
// the noise layer's triangular draws (two per side, the right side's only when stereo),
// then the click's. Each lane performs exactly the operations of the voice's own block
// (noise_layer_block) in the same order: the draws, the mode's one-pole filters, the flam
// gain and the decays. The click's inputs are kept for its band-pass, which the engine runs
// afterwards over the frames the click sounded.
#pragma once

#include <cstdint>

namespace er {

inline constexpr int kNoiseLayerLanes = 8;

struct NoiseLayerJob {
  // The block's values: which of the two sound (their levels above the threshold), and theirs.
  bool noise;
  bool click;
  bool stereo;
  bool decay_on;
  int mode;  // kNoiseLowpass, kNoiseHighpass, anything else band-pass
  double spread, g, level, factor;
  double click_factor;
  // The voice's running values, read and written back.
  uint32_t* rng;
  double* lp;  // left and right
  double* hp;
  double* env;
  double* click_env;
  // Each sounding frame's flam gain in, and the noise layer added to the frames.
  const double* flam;
  float* left;
  float* right;
  int frames;
  // The click's input on each frame it sounded: it sounds on the block's first
  // click_frames frames (written), and never again in the note once it stops.
  float* click_input;
  int click_frames;
};

// One voice's block, frame by frame: what the lanes give.
void noise_layer_block(NoiseLayerJob& job);

// Runs up to kNoiseLayerLanes jobs in lanes where the chosen set has them (the engine asks
// the table's noise_layers_min_jobs), else one by one.
void noise_layers_in_lanes(NoiseLayerJob* jobs, int count);

}  // namespace er
