#include "dsp/filter_ladder_lanes.h"

#include "dsp/lane_isa.h"

#include <cstdint>
#include <cstring>

// The lane vectors live only inside this file, between functions inlined into one
// another, so the note about their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace er {
namespace {

#define LANE_INLINE [[gnu::always_inline]] inline

using f32x8 = float __attribute__((vector_size(32)));
using f64x8 = double __attribute__((vector_size(64)));
using i32x8 = int32_t __attribute__((vector_size(32)));

static_assert(kLadderLanes == 8);
constexpr int kMaxFrames = kLadderLaneMaxFrames;
constexpr int kLong = kHalfbandLongTaps;
constexpr int kShort = kHalfbandShortTaps;

LANE_INLINE f64x8 widen(const f32x8& x) { return __builtin_convertvector(x, f64x8); }
LANE_INLINE f32x8 narrow(const f64x8& x) { return __builtin_convertvector(x, f32x8); }

// The branch sum of a half-band stage over the window w[0..2M), oldest first, in the
// same order as the scalar stage: pairs widened and added, times h[i], accumulated from 0.
template <int M>
LANE_INLINE f64x8 branch_sum(const f32x8* w) {
  const double* h = halfband_coefficients<M>();
  f64x8 sum = {};
#pragma GCC unroll 16
  for (int i = 0; i < M; ++i) sum += h[i] * (widen(w[M - 1 - i]) + widen(w[M + i]));
  return sum;
}

// A half-band stage's history as a straight line of samples: the last 2M before the call
// first, then every sample pushed during it; the window after push q is line[q + 1 .. q + 2M].
template <int M, int Pushes>
struct LaneLine {
  f32x8 line[2 * M + Pushes];
};

// The delay branch of a downsampler: the last M values first, then every value pushed; the
// value read at push q is line[q] (pushed M calls before).
template <int M, int Pushes>
struct LaneDelay {
  f32x8 line[M + Pushes];
};

struct LadderLanes {
  LaneLine<kLong, kMaxFrames> up2;
  LaneLine<kLong, kMaxFrames> down2;
  LaneDelay<kLong, kMaxFrames> down2_delay;
  LaneLine<kShort, 2 * kMaxFrames> up4;
  LaneLine<kShort, 2 * kMaxFrames> down4;
  LaneDelay<kShort, 2 * kMaxFrames> down4_delay;
  f32x8 t1, y1, y2, y3, y4;
  f32x8 g, kcomp, k, input_gain;
  i32x8 two_pole;
};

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

LANE_INLINE f32x8 flush(const f32x8& v) {
  const f32x8 zero = {};
  const f32x8 magnitude = v < zero ? -v : v;
  // For a float, |v| < 1e-20 exactly when |v| <= 1e-20f.
  return magnitude <= 1e-20f ? zero : v;
}

LANE_INLINE f32x8 saturate(const f32x8& u) {
  const f32x8 u2 = u * u;
  const f32x8 rational = u * (u2 + 27.0f) / (9.0f * u2 + 27.0f);
  const f32x8 one = {1, 1, 1, 1, 1, 1, 1, 1};
  return u > 3.0f ? one : (u < -3.0f ? -one : rational);
}

LANE_INLINE f32x8 core(LadderLanes& s, const f32x8& v) {
  const f32x8 u = v - (s.y4 - 0.5f * v) * s.k * s.kcomp;
  const f32x8 t = saturate(u);
  const f32x8 s1 = s.y1 + (0.7692308f * t + 0.23076923f * s.t1 - s.y1) * s.g;
  const f32x8 s2 = s.y2 + (0.7692308f * s1 + 0.23076923f * s.y1 - s.y2) * s.g;
  const f32x8 s3 = s.y3 + (0.7692308f * s2 + 0.23076923f * s.y2 - s.y3) * s.g;
  const f32x8 s4 = s.y4 + (0.7692308f * s3 + 0.23076923f * s.y3 - s.y4) * s.g;
  s.t1 = flush(t);
  s.y1 = flush(s1);
  s.y2 = flush(s2);
  s.y3 = flush(s3);
  s.y4 = flush(s4);
  return s.two_pole ? s2 : s4;
}

template <int M, int Pushes>
LANE_INLINE void halfband_up_lanes(LaneLine<M, Pushes>& h, int q, const f32x8& x, f32x8& first, f32x8& second) {
  h.line[2 * M + q] = x;
  const f32x8* w = h.line + q + 1;
  first = narrow(2.0 * branch_sum<M>(w));
  second = w[M];
}

template <int M, int Pushes>
LANE_INLINE f32x8 halfband_down_lanes(LaneLine<M, Pushes>& h, LaneDelay<M, Pushes>& d, int q, const f32x8& first,
                                       const f32x8& second) {
  h.line[2 * M + q] = first;
  d.line[M + q] = second;
  return narrow(0.5 * widen(d.line[q]) + branch_sum<M>(h.line + q + 1));
}

// A lane whose last stage went non-finite starts again from a cleared record, exactly as
// ladder_reset leaves it; its coefficients are recomputed to the same values by the next call.
void reset_lane(LadderLanes& s, int lane, int f) {
  for (int j = f + 1; j <= f + 2 * kLong; ++j) {
    s.up2.line[j][lane] = 0.0f;
    s.down2.line[j][lane] = 0.0f;
  }
  for (int j = f + 1; j <= f + kLong; ++j) s.down2_delay.line[j][lane] = 0.0f;
  const int q = 2 * f + 1;
  for (int j = q + 1; j <= q + 2 * kShort; ++j) {
    s.up4.line[j][lane] = 0.0f;
    s.down4.line[j][lane] = 0.0f;
  }
  for (int j = q + 1; j <= q + kShort; ++j) s.down4_delay.line[j][lane] = 0.0f;
  s.t1[lane] = s.y1[lane] = s.y2[lane] = s.y3[lane] = s.y4[lane] = 0.0f;
}

// Inputs and outputs are lane vectors, so nothing stored during the loop can alias the state.
LANE_INLINE void run_lanes(LadderLanes& s, const f32x8* input, f32x8* output, int count, int frames) {
  for (int f = 0; f < frames; ++f) {
    const f32x8 x = input[f] * s.input_gain;
    f32x8 a[2];
    halfband_up_lanes(s.up2, f, x, a[0], a[1]);
    f32x8 c[2];
    for (int j = 0; j < 2; ++j) {
      f32x8 b1, b2;
      const int q = 2 * f + j;
      halfband_up_lanes(s.up4, q, a[j], b1, b2);
      const f32x8 e1 = core(s, b1);
      const f32x8 e2 = core(s, b2);
      c[j] = halfband_down_lanes(s.down4, s.down4_delay, q, e1, e2);
    }
    f32x8 out = halfband_down_lanes(s.down2, s.down2_delay, f, c[0], c[1]);

    const f32x8 magnitude = s.y4 < 0.0f ? -s.y4 : s.y4;
    const i32x8 finite = magnitude <= 3.4028234663852886e38f;
    for (int lane = 0; lane < count; ++lane) {
      if (!finite[lane]) {
        reset_lane(s, lane, f);
        out[lane] = 0.0f;
      }
    }
    output[f] = out;
  }
}

#if defined(__x86_64__)
__attribute__((target("avx512f"))) void run_lanes_avx512(LadderLanes& s, const f32x8* input, f32x8* output,
                                                          int count, int frames) {
  run_lanes(s, input, output, count, frames);
}

__attribute__((target("avx2"))) void run_lanes_avx2(LadderLanes& s, const f32x8* input, f32x8* output, int count,
                                                     int frames) {
  run_lanes(s, input, output, count, frames);
}
#endif

void run_lanes_sse2(LadderLanes& s, const f32x8* input, f32x8* output, int count, int frames) {
  run_lanes(s, input, output, count, frames);
}

void run_lanes_best(LadderLanes& s, const f32x8* input, f32x8* output, int count, int frames) {
#if defined(__x86_64__)
  switch (lane_isa()) {
    case LaneIsa::Avx512: return run_lanes_avx512(s, input, output, count, frames);
    case LaneIsa::Avx2: return run_lanes_avx2(s, input, output, count, frames);
    default: break;
  }
#endif
  run_lanes_sse2(s, input, output, count, frames);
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
  run_lanes_best(s, input, output, count, frames);
  for (int lane = 0; lane < count; ++lane) {
    for (int f = 0; f < frames; ++f) jobs[lane].output[f] = output[f][lane];
  }
  scatter(s, jobs, count, frames);
}

}  // namespace er
