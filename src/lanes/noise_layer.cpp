/*
 * Caps the job count, then runs the jobs through the set's kernel or one at a time through
 * noise_layer_block.
 */
#include "lanes/noise_layer.h"

#include "lanes/table.h"

namespace er {

void noise_layers_in_lanes(NoiseLayerJob* jobs, int count) {
  if (count > kNoiseLayerLanes) count = kNoiseLayerLanes;
  if (count <= 0) return;
  if (lane_table().noise_layers != nullptr) return lane_table().noise_layers(jobs, count);
  for (int k = 0; k < count; ++k) noise_layer_block(jobs[k]);
}

}  // namespace er
