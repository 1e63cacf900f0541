#include "dsp/filter_svf_lanes.h"

#include <cmath>
#include <cstdint>

#include "dsp/lane_isa.h"

// The lane vectors live only inside this file, between functions inlined into one
// another, so the note about their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace er {
namespace {

#define LANE_INLINE [[gnu::always_inline]] inline

using f64x8 = double __attribute__((vector_size(64)));
using i64x8 = int64_t __attribute__((vector_size(64)));

static_assert(kSvfLanes == 8);
constexpr int kMaxFrames = kSvfLaneMaxFrames;

// Whether a lane went non-finite during a call, and when.
constexpr uint8_t kResetEarlier = 1;
constexpr uint8_t kResetAtEnd = 2;

struct SvfLanes {
  f64x8 s1, s2, last_hp, last_bp;
  f64x8 g, k, denominator;  // denominator: (g + k) * g + 1, the same every frame without drive
  i64x8 mode_bp, mode_hp, mode_notch;
};

LANE_INLINE f64x8 flush(const f64x8& v) {
  const f64x8 zero = {};
  const f64x8 magnitude = v < zero ? -v : v;
  return magnitude < 1e-20 ? zero : v;
}

LANE_INLINE i64x8 finite(const f64x8& v) {
  const f64x8 magnitude = v < 0.0 ? -v : v;
  return magnitude <= 1.7976931348623157e308;
}

// One frame of the state-variable family for every lane; `bad` marks lanes whose state
// went non-finite (they are reset by the caller and give 0).
LANE_INLINE f64x8 step(SvfLanes& s, const f64x8& x, i64x8& bad) {
  const f64x8 bp = ((x - s.s2) * s.g + s.s1) / s.denominator;
  const f64x8 s1 = 2.0 * bp - s.s1;
  const f64x8 lp = s.g * bp + s.s2;
  const f64x8 hp = (x - s.k * bp) - lp;
  const f64x8 s2 = 2.0 * lp - s.s2;
  s.s1 = flush(s1);
  s.s2 = flush(s2);
  s.last_hp = hp;
  s.last_bp = bp;
  bad = ~(finite(s.s1) & finite(s.s2));
  const f64x8 kbp = s.k * bp;
  return s.mode_bp ? kbp : (s.mode_hp ? hp : (s.mode_notch ? x - kbp : lp));
}

LANE_INLINE void run_lanes(SvfLanes& s, const f64x8* input, f64x8* output, uint8_t* resets, int count,
                           int frames) {
  for (int f = 0; f < frames; ++f) {
    i64x8 bad;
    f64x8 y = step(s, input[f], bad);
    for (int lane = 0; lane < count; ++lane) {
      if (!bad[lane]) continue;
      s.s1[lane] = s.s2[lane] = s.last_hp[lane] = s.last_bp[lane] = 0.0;
      y[lane] = 0.0;
      resets[lane] = f == frames - 1 ? kResetAtEnd : kResetEarlier;
    }
    output[f] = y;
  }
}

#if defined(__x86_64__)
__attribute__((target("avx512f"))) void run_lanes_avx512(SvfLanes& s, const f64x8* input, f64x8* output,
                                                          uint8_t* resets, int count, int frames) {
  run_lanes(s, input, output, resets, count, frames);
}

__attribute__((target("avx2"))) void run_lanes_avx2(SvfLanes& s, const f64x8* input, f64x8* output,
                                                     uint8_t* resets, int count, int frames) {
  run_lanes(s, input, output, resets, count, frames);
}
#endif

void run_lanes_sse2(SvfLanes& s, const f64x8* input, f64x8* output, uint8_t* resets, int count, int frames) {
  run_lanes(s, input, output, resets, count, frames);
}

void run_lanes_best(SvfLanes& s, const f64x8* input, f64x8* output, uint8_t* resets, int count, int frames) {
#if defined(__x86_64__)
  switch (lane_isa()) {
    case LaneIsa::Avx512: return run_lanes_avx512(s, input, output, resets, count, frames);
    case LaneIsa::Avx2: return run_lanes_avx2(s, input, output, resets, count, frames);
    default: break;
  }
#endif
  run_lanes_sse2(s, input, output, resets, count, frames);
}

}  // namespace

bool svf_lanes_apply(float mode, float drive) {
  // Drive bends the integrator gains through tanh, which only the plain filter computes.
  const bool no_drive = !(drive > 0.0f);
  const bool svf_family = std::isnan(mode) || std::floor(mode + 0.5) <= 4.0;
  return no_drive && svf_family;
}

void svf_process_lanes(const SvfLaneJob* jobs, int count, int frames) {
  if (count <= 0 || frames <= 0) return;
  if (count > kSvfLanes) count = kSvfLanes;
  if (frames > kMaxFrames) frames = kMaxFrames;

  SvfLanes s{};
  for (int lane = 0; lane < kSvfLanes; ++lane) {
    SvfParams p{0.0, 2.0, 0};
    if (lane < count) {
      const SvfLaneJob& j = jobs[lane];
      p = svf_params(*j.state, j.cutoff, j.resonance, j.mode);
      s.s1[lane] = j.state->s1;
      s.s2[lane] = j.state->s2;
      s.last_hp[lane] = j.state->last_hp;
      s.last_bp[lane] = j.state->last_bp;
    }
    s.g[lane] = p.g;
    s.k[lane] = p.k;
    s.denominator[lane] = (p.g + p.k) * p.g + 1.0;
    s.mode_bp[lane] = p.mode == kSvfBandpass ? -1 : 0;
    s.mode_hp[lane] = p.mode == kSvfHighpass ? -1 : 0;
    s.mode_notch[lane] = p.mode == kSvfNotch ? -1 : 0;
  }

  f64x8 input[kMaxFrames];
  f64x8 output[kMaxFrames];
  for (int f = 0; f < frames; ++f) {
    input[f] = f64x8{};
    for (int lane = 0; lane < count; ++lane) input[f][lane] = jobs[lane].input[f];
  }
  uint8_t resets[kSvfLanes] = {};
  run_lanes_best(s, input, output, resets, count, frames);

  for (int lane = 0; lane < count; ++lane) {
    const SvfLaneJob& j = jobs[lane];
    for (int f = 0; f < frames; ++f) j.output[f] = static_cast<float>(output[f][lane]);
    SvfState& r = *j.state;
    r.s1 = s.s1[lane];
    r.s2 = s.s2[lane];
    r.last_hp = s.last_hp[lane];
    r.last_bp = s.last_bp[lane];
    // A reset on the last frame leaves the record as svf_reset does; after an earlier one
    // the next frame recomputed the same coefficient, and only the other family's states
    // are left as the reset cleared them.
    if (resets[lane] == kResetAtEnd) {
      svf_reset(r);
    } else if (resets[lane] == kResetEarlier) {
      r.ms_z1 = r.ms_z2 = r.ms_fb = r.dc_x1 = r.dc_y1 = 0.0;
    }
  }
}

}  // namespace er
