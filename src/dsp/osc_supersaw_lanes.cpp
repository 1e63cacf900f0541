#include "dsp/osc_supersaw_lanes.h"

#include <algorithm>

#include "dsp/lane_isa.h"
#include "dsp/osc_supersaw_lanes_kernel.h"

namespace er {
namespace supersaw_lanes {

void run_sse2(SupersawLaneState& s, const StepResidualTables& tables, double rate, Stereo* const* out) {
  run_lanes(s, tables, rate, out);
}

}  // namespace supersaw_lanes

namespace {

using namespace supersaw_lanes;

void gather_lane(SupersawLaneState& s, const SupersawLaneJob& job, int lane) {
  const SupersawState& state = *job.state;
  const SupersawSetup& setup = *job.setup;
  gather_banks(s.banks, state.bank_left, state.bank_right, lane);
  for (int saw = 0; saw < kSupersawCount; ++saw) {
    s.phase[saw][lane] = state.phase[saw];
    s.ratio[saw][lane] = setup.ratio[saw];
    s.gain_left[saw][lane] = setup.gain_left[saw];
    s.gain_right[saw][lane] = setup.gain_right[saw];
  }
  s.frames[lane] = job.frames;
  for (int i = 0; i < job.frames; ++i) s.freq[i][lane] = job.freq[i];
}

void scatter_lane(const SupersawLaneState& s, const SupersawLaneJob& job, int lane) {
  SupersawState& state = *job.state;
  scatter_banks(s.banks, state.bank_left, state.bank_right, lane);
  for (int saw = 0; saw < kSupersawCount; ++saw) state.phase[saw] = s.phase[saw][lane];
}

void run_best(SupersawLaneState& s, const StepResidualTables& tables, double rate, Stereo* const* out) {
#if defined(__x86_64__)
  switch (lane_isa()) {
    case LaneIsa::Avx512: return run_avx512(s, tables, rate, out);
    case LaneIsa::Avx2: return run_avx2(s, tables, rate, out);
    default: break;
  }
#endif
  run_sse2(s, tables, rate, out);
}

}  // namespace

bool supersaw_lanes_pay_off() { return lane_isa() == LaneIsa::Avx512; }

void supersaw_block_lanes(const SupersawLaneJob* jobs, int count, const StepResidualTables& tables, double rate) {
  if (count <= 0) return;
  if (count > kSupersawLanes) count = kSupersawLanes;
  SupersawLaneState s{};
  SupersawLaneJob lanes[kSupersawLanes];
  Stereo* out[kSupersawLanes];
  s.count = count;
  s.min_frames = kSupersawLaneMaxFrames;
  for (int j = 0; j < count; ++j) {
    lanes[j] = jobs[j];
    lanes[j].frames = std::clamp(jobs[j].frames, 0, kSupersawLaneMaxFrames);
    out[j] = lanes[j].out;
    gather_lane(s, lanes[j], j);
    s.max_frames = std::max(s.max_frames, lanes[j].frames);
    s.min_frames = std::min(s.min_frames, lanes[j].frames);
  }
  run_best(s, tables, rate, out);
  for (int j = 0; j < count; ++j) scatter_lane(s, lanes[j], j);
}

}  // namespace er
