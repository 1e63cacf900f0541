// The noise layer of several voices in lanes: one voice per lane, each lane with exactly the
// operations of the voice's own block loop in the same order.
#include <cstdint>

#include "dsp/noise_filter.h"
#include "lanes/kernels/set.h"
#include "lanes/noise_layer.h"
#include "lanes/kernels/vocabulary.h"

namespace er::lanes::LANES_SET {
namespace {

using u32x8 = uint32_t __attribute__((vector_size(32)));

LANE_INLINE u32x8 xorshift(u32x8 z) {
  z ^= z << 13;
  z ^= z >> 17;
  z ^= z << 5;
  return z;
}

// One triangular draw: two bipolar draws summed and scaled, the state advanced twice.
LANE_INLINE f32x8 triangular(u32x8& state) {
  const u32x8 first = xorshift(state);
  const u32x8 second = xorshift(first);
  state = second;
  const f32x8 a = __builtin_convertvector(__builtin_bit_cast(i32x8, first), f32x8) * 4.656612873077392578125e-10f;
  const f32x8 b = __builtin_convertvector(__builtin_bit_cast(i32x8, second), f32x8) * 4.656612873077392578125e-10f;
  return (a + b) * 0.45f;
}

// The one-pole low-pass step: returns y; the state becomes y + v, flushed.
LANE_INLINE f64x8 one_pole(f64x8& s, const f64x8& x, const f64x8& g) {
  const f64x8 v = (x - s) * g;
  const f64x8 y = s + v;
  s = flush(y + v);
  return y;
}

struct Lanes {
  u32x8 rng;
  f64x8 lp[2], hp[2], env;
  f64x8 spread, g, level, factor, frames;
  i64x8 stereo, decay_on, lowpass, highpass, bandpass;
  int longest;
};

void gather(Lanes& s, const NoiseLayerJob* jobs, int count) {
  s = Lanes{};
  s.longest = 0;
  for (int j = 0; j < count; ++j) {
    const NoiseLayerJob& job = jobs[j];
    // A zero generator state would become 0x9E3779B9 at its next draw.
    s.rng[j] = *job.rng != 0 ? *job.rng : 0x9E3779B9u;
    for (int side = 0; side < 2; ++side) {
      s.lp[side][j] = job.lp[side];
      s.hp[side][j] = job.hp[side];
    }
    s.env[j] = *job.env;
    s.spread[j] = job.spread;
    s.g[j] = job.g;
    s.level[j] = job.level;
    s.factor[j] = job.factor;
    s.frames[j] = job.frames;
    s.stereo[j] = job.stereo ? -1 : 0;
    s.decay_on[j] = job.decay_on ? -1 : 0;
    s.lowpass[j] = job.mode == kNoiseLowpass ? -1 : 0;
    s.highpass[j] = job.mode == kNoiseHighpass ? -1 : 0;
    s.bandpass[j] = job.mode != kNoiseLowpass && job.mode != kNoiseHighpass ? -1 : 0;
    s.longest = job.frames > s.longest ? job.frames : s.longest;
  }
}

void scatter(const Lanes& s, NoiseLayerJob* jobs, int count) {
  for (int j = 0; j < count; ++j) {
    NoiseLayerJob& job = jobs[j];
    *job.rng = s.rng[j];
    for (int side = 0; side < 2; ++side) {
      job.lp[side] = s.lp[side][j];
      job.hp[side] = s.hp[side][j];
    }
    *job.env = s.env[j];
  }
}

// The mode's filter on one side, in the lanes of `run`: low-pass, high-pass (x less the
// low-pass of the high-pass state) or band-pass (the low-pass, less its low-pass at half g).
LANE_INLINE f64x8 noise_filter(Lanes& s, int side, const f64x8& x, const i64x8& run) {
  f64x8 lp = s.lp[side];
  f64x8 hp = s.hp[side];
  const f64x8 low = one_pole(lp, x, s.g);
  const f64x8 hp_input = s.bandpass ? low : x;
  const f64x8 hp_g = s.bandpass ? 0.5 * s.g : s.g;
  const f64x8 high = one_pole(hp, hp_input, hp_g);
  s.lp[side] = run & ~s.highpass ? lp : s.lp[side];
  s.hp[side] = run & ~s.lowpass ? hp : s.hp[side];
  return s.lowpass ? low : (s.highpass ? x - high : low - high);
}

void run(Lanes& s, NoiseLayerJob* jobs, int count) {
  for (int i = 0; i < s.longest; ++i) {
    // A lane stops at its last frame, or for good once its decay is down to the threshold.
    const i64x8 live = (static_cast<double>(i) < s.frames) & (s.env > 0.00001);
    if (!any_set(live)) break;
    const i32x8 live32 = __builtin_convertvector(live, i32x8);
    const i32x8 stereo32 = __builtin_convertvector(s.stereo, i32x8);

    u32x8 state = s.rng;
    const f32x8 a = triangular(state);
    const u32x8 after_a = state;
    const f32x8 second = triangular(state);
    const f32x8 c = stereo32 ? second : a;
    const u32x8 after = stereo32 ? state : after_a;
    s.rng = live32 ? after : s.rng;

    const f64x8 wa = __builtin_convertvector(a, f64x8);
    const f64x8 wc = __builtin_convertvector(c, f64x8);
    const f64x8 m = (wa + wc) * 0.5;
    const f64x8 d = s.spread * (wa - wc) * 0.5;
    const f64x8 out_l = noise_filter(s, 0, m + d, live);
    const f64x8 out_r_stereo = noise_filter(s, 1, m - d, live & s.stereo);
    const f64x8 out_r = s.stereo ? out_r_stereo : out_l;

    f64x8 flam = {};
    for (int j = 0; j < count; ++j) {
      if (live[j]) flam[j] = jobs[j].flam[i];
    }
    f64x8 gain = flam * s.level;
    const i64x8 decays = live & s.decay_on;
    gain = s.decay_on ? gain * s.env : gain;
    s.env = decays ? flush(s.env * s.factor) : s.env;

    const f32x8 gain32 = __builtin_convertvector(gain, f32x8);
    const f32x8 add_l = __builtin_convertvector(out_l, f32x8) * gain32;
    const f32x8 add_r = __builtin_convertvector(out_r, f32x8) * gain32;
    for (int j = 0; j < count; ++j) {
      if (!live[j]) continue;
      jobs[j].left[i] += add_l[j];
      jobs[j].right[i] += add_r[j];
    }
  }
}

}  // namespace

void noise_layers(NoiseLayerJob* jobs, int count) {
  Lanes s;
  gather(s, jobs, count);
  run(s, jobs, count);
  scatter(s, jobs, count);
}

}  // namespace er::lanes::LANES_SET
