#include "lanes/wave.h"

#include <algorithm>

#include "lanes/table.h"

namespace er {

void wave_osc_block_lanes(const WaveLaneJob* jobs, int count) {
  count = std::min(count, kWaveLanes);
  if (count <= 0) return;
  WaveLaneJob lanes[kWaveLanes];
  for (int j = 0; j < count; ++j) {
    lanes[j] = jobs[j];
    lanes[j].frames = std::clamp(lanes[j].frames, 0, kWaveLaneMaxFrames);
  }
  if (lane_table().wave != nullptr) return lane_table().wave(lanes, count);
  // No lanes on this set: each voice's block, as the lanes' bits are defined.
  for (int j = 0; j < count; ++j) {
    const WaveLaneJob& job = lanes[j];
    wave_osc_block(*job.state, job.freq, job.frames, job.bank, job.position, job.warp, job.detune, job.spread,
                   job.out, lane_table().wave_block);
  }
}

}  // namespace er
