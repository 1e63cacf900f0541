/*
 * Bounds a modulation call and passes it to the chosen set's kernel, with no plain loop to fall
 * back on.
 */
#include "lanes/modulation.h"

#include "lanes/table.h"

namespace er {

void modulate_lanes(ModulationLaneJob* jobs, int count, int frames, double rate) {
  if (count > kModulationLanes) count = kModulationLanes;
  if (frames > kModulationLaneMaxFrames) frames = kModulationLaneMaxFrames;
  if (frames < 0) frames = 0;
  // Holds even when no kernel runs; a negative frame count has become 0 by here.
  for (int j = 0; j < count; ++j) jobs[j].sounded = frames;
  if (count > 0 && frames > 0 && lane_table().modulation != nullptr) lane_table().modulation(jobs, count, frames, rate);
}

}  // namespace er
