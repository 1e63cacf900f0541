// One voice's noise layer and click draws over a block. On every frame the voice draws from
// its generator in a fixed order: the noise layer's triangular draws (two per side, the right
// side's only when stereo), filtered by the mode's one-poles (noise_filter), scaled by the
// flam gain and the decay; then the click's draw, scaled by its decay. The click's inputs are
// kept for its band-pass, which the engine runs afterwards over the frames the click sounded.
#pragma once

#include <cstdint>

namespace er {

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

// The block, frame by frame. A block with no click runs its two sides' filters side by side,
// with the same bits.
void noise_layer_block(NoiseLayerJob& job);

}  // namespace er
