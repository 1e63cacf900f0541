/*
 * Passes noise layer jobs to the AVX-512 kernel and adds nothing without it, so finish_sources
 * asks noise_layer_lanes_pay_off before leaving a layer pending.
 */
#include "engine/noise_layer_lanes.h"

#include "lanes/isa.h"

namespace er {

// The kernel compiled for AVX-512 (noise_layer_lanes_avx512.cpp).
void noise_layers_avx512(NoiseLayerJob* jobs, int count);

bool noise_layer_lanes_pay_off() {
#if defined(__x86_64__)
  return lane_isa() == LaneIsa::Avx512;
#else
  return false;
#endif
}

void noise_layers_in_lanes(NoiseLayerJob* jobs, int count) {
  // Jobs past the limit are dropped, so noise_layers_together passes slices of kNoiseLayerLanes.
  if (count > kNoiseLayerLanes) count = kNoiseLayerLanes;
#if defined(__x86_64__)
  if (count > 0 && noise_layer_lanes_pay_off()) noise_layers_avx512(jobs, count);
#endif
}

}  // namespace er
