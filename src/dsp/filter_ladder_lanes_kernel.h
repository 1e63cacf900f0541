// The ladder lane kernel, included once by each instruction-set file of the lane filter,
// which selects its target before including it. Only the record types are shared between
// those files; every function here has internal linkage, so code compiled for a wider set
// never stands in for another file's.
#pragma once

#include <cstdint>

#include "dsp/filter_ladder_lanes.h"
#include "dsp/halfband.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// The lane vectors live only inside these files, between functions inlined into one
// another, so the note about their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace er::ladder_lanes {

using f32x8 = float __attribute__((vector_size(32)));
using f64x8 = double __attribute__((vector_size(64)));
using i32x8 = int32_t __attribute__((vector_size(32)));

static_assert(kLadderLanes == 8);
constexpr int kMaxFrames = kLadderLaneMaxFrames;
constexpr int kLong = kHalfbandLongTaps;
constexpr int kShort = kHalfbandShortTaps;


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


// The entry point of each instruction-set file.
void run_sse2(LadderLanes& s, const f32x8* input, f32x8* output, int count, int frames);
void run_avx2(LadderLanes& s, const f32x8* input, f32x8* output, int count, int frames);
void run_avx512(LadderLanes& s, const f32x8* input, f32x8* output, int count, int frames);

namespace {

#define LANE_INLINE [[gnu::always_inline]] inline

// Float <-> double of eight lanes. The generic conversion splits into halves; with AVX-512
// one instruction does it (the same rounding either way).
LANE_INLINE f64x8 widen(const f32x8& x) {
#if defined(LADDER_LANES_AVX512)
  return _mm512_cvtps_pd(reinterpret_cast<const __m256&>(x));
#else
  return __builtin_convertvector(x, f64x8);
#endif
}

LANE_INLINE f32x8 narrow(const f64x8& x) {
#if defined(LADDER_LANES_AVX512)
  return _mm512_cvtpd_ps(reinterpret_cast<const __m512d&>(x));
#else
  return __builtin_convertvector(x, f32x8);
#endif
}

// The branch sum of a half-band stage over the window w[0..2M), oldest first, in the
// same order as the scalar stage: pairs widened and added, times h[i], accumulated from 0.
template <int M>
LANE_INLINE f64x8 branch_sum(const f32x8* w) {
  const double* h = M == kLong ? kHalfbandLong : kHalfbandShort;
  f64x8 sum = {};
#pragma GCC unroll 16
  for (int i = 0; i < M; ++i) sum += h[i] * (widen(w[M - 1 - i]) + widen(w[M + i]));
  return sum;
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

// The block stage by stage, the half-band sums apart from the ladder's feedback chain.
// Only the steps can go non-finite; then the ladder state is put back and false returned,
// and the block is run frame by frame, which resets the lane where it happens.
LANE_INLINE void upsample_frame(LadderLanes& s, const f32x8* input, int f, f32x8* quad) {
  f32x8 doubled[2];
  halfband_up_lanes(s.up2, f, input[f] * s.input_gain, doubled[0], doubled[1]);
  for (int j = 0; j < 2; ++j) {
    const int q = 2 * f + j;
    halfband_up_lanes(s.up4, q, doubled[j], quad[2 * q], quad[2 * q + 1]);
  }
}

LANE_INLINE void downsample_frame(LadderLanes& s, const f32x8* stepped, int f, f32x8* output) {
  f32x8 halved[2];
  for (int j = 0; j < 2; ++j) {
    const int q = 2 * f + j;
    halved[j] = halfband_down_lanes(s.down4, s.down4_delay, q, stepped[2 * q], stepped[2 * q + 1]);
  }
  output[f] = halfband_down_lanes(s.down2, s.down2_delay, f, halved[0], halved[1]);
}

LANE_INLINE bool run_stage_by_stage(LadderLanes& s, const f32x8* input, f32x8* output, int frames) {
  // The ladder steps of frame f wait on one another; the up-sampling of frame f + 2 and the
  // down-sampling of frame f - 1 do not wait on them, so the processor runs them meanwhile.
  f32x8 quad[4 * kMaxFrames];
  f32x8 stepped[4 * kMaxFrames];
  for (int f = 0; f < frames && f < 2; ++f) upsample_frame(s, input, f, quad);

  const f32x8 t1 = s.t1, y1 = s.y1, y2 = s.y2, y3 = s.y3, y4 = s.y4;
  i32x8 finite = {-1, -1, -1, -1, -1, -1, -1, -1};
  for (int f = 0; f < frames; ++f) {
    for (int m = 0; m < 4; ++m) stepped[4 * f + m] = core(s, quad[4 * f + m]);
    const f32x8 magnitude = s.y4 < 0.0f ? -s.y4 : s.y4;
    finite &= magnitude <= 3.4028234663852886e38f;
    if (f + 2 < frames) upsample_frame(s, input, f + 2, quad);
    if (f >= 1) downsample_frame(s, stepped, f - 1, output);
  }
  bool all_finite = true;
  for (int lane = 0; lane < kLadderLanes; ++lane) all_finite &= finite[lane] != 0;
  if (!all_finite) {
    s.t1 = t1;
    s.y1 = y1;
    s.y2 = y2;
    s.y3 = y3;
    s.y4 = y4;
    return false;
  }
  downsample_frame(s, stepped, frames - 1, output);
  return true;
}

// Frame by frame, as ladder_process runs. Inputs and outputs are lane vectors, so nothing
// stored during the loop can alias the state.
LANE_INLINE void run_frame_by_frame(LadderLanes& s, const f32x8* input, f32x8* output, int count, int frames) {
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

LANE_INLINE void run_lanes(LadderLanes& s, const f32x8* input, f32x8* output, int count, int frames) {
  if (!run_stage_by_stage(s, input, output, frames)) {
    run_frame_by_frame(s, input, output, count, frames);
  }
}


}  // namespace
}  // namespace er::ladder_lanes
