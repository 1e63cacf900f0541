#include "dsp/filter_ladder_lanes.h"

#include "dsp/filter_ladder_lanes_kernel.h"
#include "dsp/lane_isa.h"

namespace er {
namespace ladder_lanes {

void run_sse2(LadderLanes& s, const f32x8* input, f32x8* output, int count, int frames) {
  run_lanes(s, input, output, count, frames);
}

}  // namespace ladder_lanes

namespace {

using namespace ladder_lanes;

inline void set_lane(f32x8& v, int lane, float x) { v[lane] = x; }

// Ring position p, window oldest first: ring[p + j] for j = 0..2M-1.
template <int M, int Pushes>
void gather_line(LaneLine<M, Pushes>& dst, const float* ring, int pos, int lane) {
  for (int j = 0; j < 2 * M; ++j) set_lane(dst.line[j], lane, ring[pos + j]);
}

template <int M, int Pushes>
void scatter_line(const LaneLine<M, Pushes>& src, int pushes, float* ring, int& pos, int lane) {
  for (int j = 0; j < 2 * M; ++j) ring[j] = ring[j + 2 * M] = src.line[pushes + j][lane];
  pos = 0;
}

// The downsampler's delay ring holds M + 1 values; after a call the next write goes to
// delay_pos and the M values still to be read start at delay_pos + 1.
template <int M, int Pushes>
void gather_delay(LaneDelay<M, Pushes>& dst, const float* delay, int delay_pos, int lane) {
  for (int j = 0; j < M; ++j) set_lane(dst.line[j], lane, delay[(delay_pos + 1 + j) % (M + 1)]);
}

template <int M, int Pushes>
void scatter_delay(const LaneDelay<M, Pushes>& src, int pushes, float* delay, int& delay_pos, int lane) {
  delay[0] = 0.0f;
  for (int j = 0; j < M; ++j) delay[1 + j] = src.line[pushes + j][lane];
  delay_pos = 0;
}

void gather(LadderLanes& s, const LadderLaneJob* jobs, int count) {
  for (int lane = 0; lane < kLadderLanes; ++lane) {
    // Unused lanes run on silence from a cleared record.
    static const LadderState kSilent{};
    const LadderState& r = lane < count ? *jobs[lane].state : kSilent;
    gather_line(s.up2, r.up2.ring, r.up2.pos, lane);
    gather_line(s.down2, r.down2.ring, r.down2.pos, lane);
    gather_delay(s.down2_delay, r.down2.delay, r.down2.delay_pos, lane);
    gather_line(s.up4, r.up4.ring, r.up4.pos, lane);
    gather_line(s.down4, r.down4.ring, r.down4.pos, lane);
    gather_delay(s.down4_delay, r.down4.delay, r.down4.delay_pos, lane);
    set_lane(s.t1, lane, r.t1);
    set_lane(s.y1, lane, r.y1);
    set_lane(s.y2, lane, r.y2);
    set_lane(s.y3, lane, r.y3);
    set_lane(s.y4, lane, r.y4);
  }
}

void scatter(const LadderLanes& s, const LadderLaneJob* jobs, int count, int frames) {
  for (int lane = 0; lane < count; ++lane) {
    LadderState& r = *jobs[lane].state;
    scatter_line(s.up2, frames, r.up2.ring, r.up2.pos, lane);
    scatter_line(s.down2, frames, r.down2.ring, r.down2.pos, lane);
    scatter_delay(s.down2_delay, frames, r.down2.delay, r.down2.delay_pos, lane);
    scatter_line(s.up4, 2 * frames, r.up4.ring, r.up4.pos, lane);
    scatter_line(s.down4, 2 * frames, r.down4.ring, r.down4.pos, lane);
    scatter_delay(s.down4_delay, 2 * frames, r.down4.delay, r.down4.delay_pos, lane);
    r.t1 = s.t1[lane];
    r.y1 = s.y1[lane];
    r.y2 = s.y2[lane];
    r.y3 = s.y3[lane];
    r.y4 = s.y4[lane];
  }
}

void run_best(LadderLanes& s, const f32x8* input, f32x8* output, int count, int frames) {
#if defined(__x86_64__)
  switch (lane_isa()) {
    case LaneIsa::Avx512: return run_avx512(s, input, output, count, frames);
    case LaneIsa::Avx2: return run_avx2(s, input, output, count, frames);
    default: break;
  }
#endif
  run_sse2(s, input, output, count, frames);
}

}  // namespace

void ladder_process_lanes(const LadderLaneJob* jobs, int count, int frames) {
  if (count <= 0 || frames <= 0) return;
  if (count > kLadderLanes) count = kLadderLanes;
  if (frames > kMaxFrames) frames = kMaxFrames;
  LadderLanes s;
  gather(s, jobs, count);
  for (int lane = 0; lane < kLadderLanes; ++lane) {
    LadderParams p{0.0f, 0.0f, 0.0f, 0.0f, false};
    if (lane < count) {
      const LadderLaneJob& j = jobs[lane];
      p = ladder_params(*j.state, j.cutoff, j.resonance, j.drive, j.model);
    }
    s.g[lane] = p.g;
    s.kcomp[lane] = p.kcomp;
    s.k[lane] = p.k;
    s.input_gain[lane] = p.input_gain;
    s.two_pole[lane] = p.two_pole ? -1 : 0;
  }
  f32x8 input[kMaxFrames];
  f32x8 output[kMaxFrames];
  for (int f = 0; f < frames; ++f) {
    input[f] = f32x8{};
    for (int lane = 0; lane < count; ++lane) input[f][lane] = jobs[lane].input[f];
  }
  run_best(s, input, output, count, frames);
  for (int lane = 0; lane < count; ++lane) {
    for (int f = 0; f < frames; ++f) jobs[lane].output[f] = output[f][lane];
  }
  scatter(s, jobs, count, frames);
}

}  // namespace er
