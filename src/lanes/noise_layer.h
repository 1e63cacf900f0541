// The noise layer and the click's draws of several voices at once, one voice per SIMD lane:
// each lane performs exactly the operations of the voice's own block (noise_layer_block) in
// the same order: the draws, the mode's one-pole filters, the flam gain and the decays.
#pragma once

#include "dsp/noise_layer.h"

namespace er {

inline constexpr int kNoiseLayerLanes = 8;

// Runs up to kNoiseLayerLanes jobs in lanes where the chosen set has them (the engine asks
// the table's noise_layers_min_jobs), else one by one.
void noise_layers_in_lanes(NoiseLayerJob* jobs, int count);

}  // namespace er
