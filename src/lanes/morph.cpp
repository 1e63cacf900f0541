#include "lanes/morph.h"

#include "lanes/table.h"
#include "lanes/token.h"

namespace er {
namespace {

// Clamps what a caller might pass beyond the lane record's room.
MorphLaneJob bounded(MorphLaneJob job) {
  if (job.frames < 0) job.frames = 0;
  if (job.frames > kMorphLaneMaxFrames) job.frames = kMorphLaneMaxFrames;
  return job;
}

}  // namespace

void morph_osc_block_lanes(const MorphLaneJob* jobs, int count, const StepResidualTables& tables, double rate) {
  if (count <= 0) return;
  if (count > kMorphLanes) count = kMorphLanes;
  MorphLaneJob lanes[kMorphLanes];
  for (int j = 0; j < count; ++j) lanes[j] = bounded(jobs[j]);
  if (lane_table().morph != nullptr) return lane_table().morph(lanes, count, tables, rate, new_lane_token());
  // No lanes on this set: the plain block of each voice, as the lanes' bits are defined.
  for (int j = 0; j < count; ++j) {
    const MorphLaneJob& job = lanes[j];
    morph_osc_block(*job.state, *job.setup, tables, rate, job.freq, job.frames, job.out, job.left_only);
  }
}

}  // namespace er
