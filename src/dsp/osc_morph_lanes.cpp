#include "dsp/osc_morph_lanes.h"

#include <algorithm>

#include "dsp/lane_isa.h"
#include "dsp/osc_morph_lanes_kernel.h"

namespace er {
namespace morph_lanes {

void run_sse2(MorphLaneState& s, const StepResidualTables& tables, double rate, Stereo* const* out) {
  run_lanes(s, tables, rate, out);
}

}  // namespace morph_lanes

namespace {

using namespace morph_lanes;

void gather_lane(MorphLaneState& s, const MorphLaneJob& job, int lane) {
  const MorphOscState& state = *job.state;
  const MorphOscSetup& setup = *job.setup;
  gather_banks(s.banks, state.bank_left, state.bank_right, lane);
  for (int m = 0; m < kMorphMaxUnison; ++m) {
    s.phase[m][lane] = state.phase[m];
    s.ratio[m][lane] = state.members.ratio[m];
    s.gain_left[m][lane] = state.members.gain_left[m];
    s.gain_right[m][lane] = state.members.gain_right[m];
  }
  s.unison[lane] = setup.unison;
  s.width[lane] = setup.width;
  s.fraction[lane] = setup.fraction;
  s.fall_height[lane] = setup.fall_height;
  s.wrap_height[lane] = setup.wrap_height;
  s.has_pulse[lane] = setup.has_pulse ? -1 : 0;
  s.frames[lane] = job.frames;
  s.lane_segment[lane] = setup.segment;
  for (int i = 0; i < job.frames; ++i) s.freq[i][lane] = job.freq[i];
}

void scatter_lane(const MorphLaneState& s, const MorphLaneJob& job, int lane) {
  MorphOscState& state = *job.state;
  scatter_banks(s.banks, state.bank_left, state.bank_right, lane);
  for (int m = 0; m < kMorphMaxUnison; ++m) state.phase[m] = s.phase[m][lane];
}

void gather(MorphLaneState& s, const MorphLaneJob* jobs, int count) {
  s = MorphLaneState{};
  s.count = count;
  s.min_frames = kMorphLaneMaxFrames;
  for (int lane = 0; lane < count; ++lane) {
    const MorphLaneJob& job = jobs[lane];
    gather_lane(s, job, lane);
    s.max_unison = std::max(s.max_unison, job.setup->unison);
    s.max_frames = std::max(s.max_frames, job.frames);
    s.min_frames = std::min(s.min_frames, job.frames);
    s.any_fraction = s.any_fraction || job.setup->fraction != 0.0;
  }
  s.segment = jobs[0].setup->segment;
  for (int lane = 1; lane < count; ++lane) {
    if (jobs[lane].setup->segment != s.segment) s.segment = -1;
  }
}

void run_best(MorphLaneState& s, const StepResidualTables& tables, double rate, Stereo* const* out) {
#if defined(__x86_64__)
  switch (lane_isa()) {
    case LaneIsa::Avx512: return run_avx512(s, tables, rate, out);
    case LaneIsa::Avx2: return run_avx2(s, tables, rate, out);
    default: break;
  }
#endif
  run_sse2(s, tables, rate, out);
}

// Clamps what a caller might pass beyond the lane record's room.
MorphLaneJob bounded(MorphLaneJob job) {
  if (job.frames < 0) job.frames = 0;
  if (job.frames > kMorphLaneMaxFrames) job.frames = kMorphLaneMaxFrames;
  return job;
}

}  // namespace

bool morph_osc_lanes_pay_off() { return lane_isa() == LaneIsa::Avx512; }

void morph_osc_block_lanes(const MorphLaneJob* jobs, int count, const StepResidualTables& tables, double rate) {
  if (count <= 0) return;
  if (count > kMorphLanes) count = kMorphLanes;
  MorphLaneJob lanes[kMorphLanes];
  Stereo* out[kMorphLanes];
  for (int j = 0; j < count; ++j) {
    lanes[j] = bounded(jobs[j]);
    out[j] = lanes[j].out;
  }
  MorphLaneState s;
  gather(s, lanes, count);
  run_best(s, tables, rate, out);
  for (int j = 0; j < count; ++j) scatter_lane(s, lanes[j], j);
}

}  // namespace er
