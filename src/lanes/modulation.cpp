#include "lanes/modulation.h"

#include "lanes/table.h"

namespace er {

bool modulation_lanes_pay_off() { return lane_table().modulation_min_jobs < kLanesNever; }

int modulation_lanes_min_jobs() { return lane_table().modulation_min_jobs; }

void modulate_lanes(ModulationLaneJob* jobs, int count, int frames, double rate) {
  if (count > kModulationLanes) count = kModulationLanes;
  if (frames > kModulationLaneMaxFrames) frames = kModulationLaneMaxFrames;
  if (frames < 0) frames = 0;
  for (int j = 0; j < count; ++j) jobs[j].sounded = frames;
  if (count > 0 && frames > 0 && modulation_lanes_pay_off()) lane_table().modulation(jobs, count, frames, rate);
}

}  // namespace er
