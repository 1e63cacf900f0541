#include "lanes/noise_layer.h"

#include "lanes/table.h"

namespace er {

bool noise_layer_lanes_pay_off() { return lane_table().noise_layers_pay_off; }

void noise_layers_in_lanes(NoiseLayerJob* jobs, int count) {
  if (count > kNoiseLayerLanes) count = kNoiseLayerLanes;
  if (count > 0 && noise_layer_lanes_pay_off()) lane_table().noise_layers(jobs, count);
}

}  // namespace er
