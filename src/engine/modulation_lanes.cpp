/*
 * Runs the AVX-512 modulation kernel over at most kModulationLanes jobs; without AVX-512 no frame
 * values are written, so modulate_all asks modulation_lanes_pay_off first.
 */
#include "engine/modulation_lanes.h"

#include "lanes/isa.h"

namespace er {

// The kernel compiled for AVX-512 (modulation_lanes_avx512.cpp).
void modulate_lanes_avx512(ModulationLaneJob* jobs, int count, int frames, double rate);

bool modulation_lanes_pay_off() {
#if defined(__x86_64__)
  return lane_isa() == LaneIsa::Avx512;
#else
  return false;
#endif
}

void modulate_lanes(ModulationLaneJob* jobs, int count, int frames, double rate) {
  if (count > kModulationLanes) count = kModulationLanes;
  if (frames > kModulationLaneMaxFrames) frames = kModulationLaneMaxFrames;
  if (frames < 0) frames = 0;
  // Set before the kernel, which lowers it only where an envelope ends: idle on frame 5 leaves 5
  // frames to write.
  for (int j = 0; j < count; ++j) jobs[j].sounded = frames;
#if defined(__x86_64__)
  if (count > 0 && frames > 0 && modulation_lanes_pay_off()) modulate_lanes_avx512(jobs, count, frames, rate);
#endif
}

}  // namespace er
