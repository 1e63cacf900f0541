// The noise layer of several voices at once, one voice per SIMD lane, for blocks where it is
// the last layer (no click follows it). Each lane performs exactly the operations of the
// voice's own block loop in the same order: two triangular draws per side from the voice's
// generator, the mode's one-pole filters, the flam gain and the decay. The results are bit
// for bit those of running the voices one by one.
#pragma once

#include <cstdint>

namespace er {

inline constexpr int kNoiseLayerLanes = 8;

struct NoiseLayerJob {
  // The block's values.
  bool stereo;
  bool decay_on;
  int mode;  // kNoiseLowpass, kNoiseHighpass, anything else band-pass
  double spread, g, level, factor;
  // The voice's running values, read and written back.
  uint32_t* rng;
  double* lp;  // left and right
  double* hp;
  double* env;
  // Each sounding frame's flam gain in, and the layer added to the frames.
  const double* flam;
  float* left;
  float* right;
  int frames;
};

// Runs up to kNoiseLayerLanes jobs; only where the chosen set has noise layer lanes (the
// engine asks the table's noise_layers_min_jobs).
void noise_layers_in_lanes(NoiseLayerJob* jobs, int count);

}  // namespace er
