#include "lanes/noise_layer.h"

#include "lanes/table.h"

namespace er {

void noise_layers_in_lanes(NoiseLayerJob* jobs, int count) {
  if (count > kNoiseLayerLanes) count = kNoiseLayerLanes;
  if (count > 0 && lane_table().noise_layers != nullptr) lane_table().noise_layers(jobs, count);
}

}  // namespace er
