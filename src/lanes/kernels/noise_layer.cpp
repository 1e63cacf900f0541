// The noise layer and the click's draws of several voices in lanes: one voice per lane, each
// lane with exactly the operations of noise_layer_block in the same order. With AVX-512 the
// eight lanes run in one group; with AVX2 in two groups of four, side by side, so that one
// group's generators step while the other's wait.
#include <cstdint>

#include "base/random.h"
#include "dsp/noise_filter.h"
#include "lanes/kernels/bank_lanes.h"
#include "lanes/kernels/set.h"
#include "lanes/kernels/transpose.h"
#include "lanes/kernels/vocabulary.h"
#include "lanes/noise_layer.h"

namespace er::lanes::LANES_SET {
namespace {

static_assert(kNoiseLayerLanes == 8);
constexpr int kMaxFrames = 32;

using u32x8 = uint32_t __attribute__((vector_size(32)));
using u32x4 = uint32_t __attribute__((vector_size(16)));
using i32x4 = int32_t __attribute__((vector_size(16)));

// The vectors of a group of W lanes: doubles F with their masks M, the generators U with
// their masks I, and floats G.
template <int W>
struct GroupTypes;
template <>
struct GroupTypes<8> {
  using F = f64x8;
  using M = i64x8;
  using U = u32x8;
  using I = i32x8;
  using G = f32x8;
};
template <>
struct GroupTypes<4> {
  using F = f64x4;
  using M = i64x4;
  using U = u32x4;
  using I = i32x4;
  using G = f32x4;
};

constexpr int kGroupLanes = kRegisterDoubles == 8 ? 8 : 4;
constexpr int kGroups = kNoiseLayerLanes / kGroupLanes;
using Types = GroupTypes<kGroupLanes>;
using F = Types::F;
using M = Types::M;
using U = Types::U;
using I = Types::I;
using G = Types::G;

// One group's lanes: the generators, filter states and decays that run, and the block's values.
struct Group {
  U rng;
  F lp[2], hp[2], env, click_env, click_count;
  F spread, g, hp_g, level, factor, click_factor, frames;
  M noise, click, stereo, decay_on, lowpass, highpass, bandpass;
};

// The block's frames in column form, eight lanes a vector (a group reads its part).
struct Columns {
  f32x8 left[kMaxFrames], right[kMaxFrames], click[kMaxFrames];
  f64x8 flam[kMaxFrames];
};

template <class V, class W>
LANE_INLINE V part(const W& v, int group) {
  if constexpr (sizeof(V) == sizeof(W)) {
    return v;
  } else {
    return half_of<V>(v, group);
  }
}

template <class W, class V>
LANE_INLINE void put_part(W& v, int group, const V& x) {
  if constexpr (sizeof(V) == sizeof(W)) {
    v = x;
  } else {
    put_half(v, group, x);
  }
}

template <class V>
LANE_INLINE V xorshift_draw(V z) {
  z ^= z << 13;
  z ^= z >> 17;
  z ^= z << 5;
  return z;
}

LANE_INLINE U xorshift(U z) { return xorshift_draw(z); }

// The triangular draw of two successive generator states, as rng_noise makes it.
LANE_INLINE G triangular(const U& first, const U& second) {
  const G a = __builtin_convertvector(__builtin_bit_cast(I, first), G) * 4.656612873077392578125e-10f;
  const G b = __builtin_convertvector(__builtin_bit_cast(I, second), G) * 4.656612873077392578125e-10f;
  return (a + b) * 0.45f;
}

LANE_INLINE F widen_lanes(const G& x) { return widen(x); }
LANE_INLINE G narrow_lanes(const F& x) { return narrow(x); }
LANE_INLINE I narrow_mask(const M& m) { return __builtin_convertvector(m, I); }

// The one-pole low-pass step: returns y; the state becomes y + v, flushed.
LANE_INLINE F one_pole(F& s, const F& x, const F& g) {
  const F v = (x - s) * g;
  const F y = s + v;
  s = flush(y + v);
  return y;
}

// The mode's filter on one side, in the lanes of `run`: low-pass, high-pass (x less the
// low-pass of the high-pass state) or band-pass (the low-pass, less its low-pass at half g).
LANE_INLINE F noise_filter(Group& s, int side, const F& x, const M& run) {
  F lp = s.lp[side];
  F hp = s.hp[side];
  const F low = one_pole(lp, x, s.g);
  const F high = one_pole(hp, s.bandpass ? low : x, s.hp_g);
  s.lp[side] = run & ~s.highpass ? lp : s.lp[side];
  s.hp[side] = run & ~s.lowpass ? hp : s.hp[side];
  return s.lowpass ? low : (s.highpass ? x - high : low - high);
}

// Frame i of one group; false when none of its lanes sounds any more. Stereo: some lane
// draws for both sides; Click: some lane's click sounds.
template <bool Stereo, bool Click>
LANE_INLINE bool run_frame(Group& s, Columns& c, int i, int group) {
  const M on_frame = static_cast<double>(i) < s.frames;
  const M noise_live = s.noise & on_frame & (s.env > 0.00001);
  const M click_live = Click ? s.click & on_frame & (s.click_env > 0.00001) : M{};
  if (!any_set(noise_live | click_live)) return false;
  const I noise32 = narrow_mask(noise_live);
  const I stereo32 = narrow_mask(s.stereo);

  // The states after each draw: the noise layer uses the first two, or four when stereo;
  // the click the next two.
  const U z0 = s.rng;
  const U z1 = xorshift(z0);
  const U z2 = xorshift(z1);
  const G a = triangular(z1, z2);
  G second = a;
  U after_noise = noise32 ? z2 : z0;
  if constexpr (Stereo) {
    const U z3 = xorshift(z2);
    const U z4 = xorshift(z3);
    second = stereo32 ? triangular(z3, z4) : a;
    after_noise = noise32 & stereo32 ? z4 : after_noise;
  }
  U after = after_noise;
  if constexpr (Click) {
    const U k1 = xorshift(after_noise);
    const U k2 = xorshift(k1);
    const I click32 = narrow_mask(click_live);
    after = click32 ? k2 : after_noise;
    // Only a lane's first click_count inputs go back to its row, and those are its own.
    put_part(c.click[i], group, triangular(k1, k2) * narrow_lanes(s.click_env));
    s.click_env = click_live ? flush(s.click_env * s.click_factor) : s.click_env;
    s.click_count = click_live ? s.click_count + 1.0 : s.click_count;
  }
  s.rng = after;

  const F wa = widen_lanes(a);
  const F wc = widen_lanes(second);
  const F m = (wa + wc) * 0.5;
  const F d = s.spread * (wa - wc) * 0.5;
  const F out_l = noise_filter(s, 0, m + d, noise_live);
  F out_r = out_l;
  if constexpr (Stereo) {
    const F out_r_stereo = noise_filter(s, 1, m - d, noise_live & s.stereo);
    out_r = s.stereo ? out_r_stereo : out_l;
  }
  const F flam = part<F>(c.flam[i], group);
  F gain = flam * s.level;
  gain = s.decay_on ? gain * s.env : gain;
  s.env = noise_live & s.decay_on ? flush(s.env * s.factor) : s.env;

  const G gain32 = narrow_lanes(gain);
  const G add_l = narrow_lanes(out_l) * gain32;
  const G add_r = narrow_lanes(out_r) * gain32;
  const G left = part<G>(c.left[i], group);
  const G right = part<G>(c.right[i], group);
  put_part(c.left[i], group, noise32 ? left + add_l : left);
  put_part(c.right[i], group, noise32 ? right + add_r : right);
  return true;
}

// The first Used groups frame by frame side by side, until no lane of any group sounds.
template <bool Stereo, bool Click, int Used>
void run_groups(Group* groups, Columns& c, int frames) {
  Group s[Used];
  for (int q = 0; q < Used; ++q) s[q] = groups[q];
  for (int i = 0; i < frames; ++i) {
    bool any = false;
    for (int q = 0; q < Used; ++q) any |= run_frame<Stereo, Click>(s[q], c, i, q);
    if (!any) break;
  }
  for (int q = 0; q < Used; ++q) groups[q] = s[q];
}

// The groups with lanes in use; with AVX2 a call of four jobs or fewer runs one.
template <bool Stereo, bool Click>
void run_frames(Group* groups, Columns& c, int frames, int used) {
  if (used < kGroups) return run_groups<Stereo, Click, 1>(groups, c, frames);
  run_groups<Stereo, Click, kGroups>(groups, c, frames);
}

// Blocks whose lanes all run alike: every lane's noise layer sounds on every frame of the
// block, none clicks, and all share the mode's family and stereo or mono. Each lane then
// draws the same number of times on every frame, so the block's generator states are known
// ahead: a first pass makes them in chains of 32 draws side by side (each chain starting
// where the generator stands 32 draws on, made in one step), while the decay's levels are
// made beside them; the filter pass reads both. Frame by frame, the generator's steps would
// wait on one another.
//
// The passes leave out the flushes of the decay and of the filter states: a value that a
// flush would zero makes the block run frame by frame instead, from where it started, so
// the flushes are never on the feedback paths. (A state of exactly zero is taken for such a
// value too; with noise at the input, that does not come.)
constexpr int kChainDraws = kXorshiftChainDraws;
constexpr int kMaxChains = 4 * kMaxFrames / kChainDraws;

LANE_INLINE M below_flush(const F& v) { return magnitude(v) < 1e-20; }

// Each frame's decay level of a group (its factor 1 where it does not decay), and whether
// every lane in use sounds on every frame with no level a flush would zero.
struct DecayLevels {
  F env[kMaxFrames];
  F after;
  M broken;
};

// The generator states after draws 1..32 * Chains from `start`, in order, and the decay
// levels of the block beside them.
template <int Chains>
LANE_INLINE void draws_and_levels(const u32x8& start, u32x8* states, const Group* groups, int frames,
                                  DecayLevels (&levels)[kGroups]) {
  u32x8 z[4] = {start, xorshift_jumped<kXorshiftJump32>(start), xorshift_jumped<kXorshiftJump64>(start),
                xorshift_jumped<kXorshiftJump96>(start)};
  F level[kGroups], factor[kGroups];
  M broken[kGroups];
  for (int q = 0; q < kGroups; ++q) {
    level[q] = groups[q].env;
    factor[q] = groups[q].decay_on ? groups[q].factor : F{} + 1.0;
    broken[q] = M{};
  }
  for (int t = 0; t < kChainDraws; ++t) {
    for (int c = 0; c < Chains; ++c) {
      z[c] = xorshift_draw(z[c]);
      states[c * kChainDraws + t] = z[c];
    }
    if (t < frames) {
      for (int q = 0; q < kGroups; ++q) {
        levels[q].env[t] = level[q];
        broken[q] |= ~(level[q] > 0.00001);
        level[q] = level[q] * factor[q];
        broken[q] |= below_flush(level[q]);
      }
    }
  }
  for (int q = 0; q < kGroups; ++q) {
    levels[q].after = level[q];
    levels[q].broken = broken[q];
  }
}

void draws_and_levels(const u32x8& start, int draws, u32x8* states, const Group* groups, int frames,
                      DecayLevels (&levels)[kGroups]) {
  switch ((draws + kChainDraws - 1) / kChainDraws) {
    case 1: return draws_and_levels<1>(start, states, groups, frames, levels);
    case 2: return draws_and_levels<2>(start, states, groups, frames, levels);
    case 3: return draws_and_levels<3>(start, states, groups, frames, levels);
    default: return draws_and_levels<4>(start, states, groups, frames, levels);
  }
}

// The one-pole step with its state left unflushed; `broken` gathers the lanes a flush would
// have changed.
LANE_INLINE F one_pole_unflushed(F& s, const F& x, const F& g, M& broken) {
  const F v = (x - s) * g;
  const F y = s + v;
  s = y + v;
  broken |= below_flush(s);
  return y;
}

// The mode's filter on one side, every lane of the same family (Mode as noise_filter takes it).
template <int Mode>
LANE_INLINE F uniform_filter(Group& s, int side, const F& x, M& broken) {
  if constexpr (Mode == kNoiseLowpass) {
    return one_pole_unflushed(s.lp[side], x, s.g, broken);
  } else if constexpr (Mode == kNoiseHighpass) {
    return x - one_pole_unflushed(s.hp[side], x, s.g, broken);
  } else {
    const F low = one_pole_unflushed(s.lp[side], x, s.g, broken);
    return low - one_pole_unflushed(s.hp[side], low, s.hp_g, broken);
  }
}

template <class W>
LANE_INLINE U state_part(const W& v, int group) {
  if constexpr (sizeof(U) == sizeof(W)) {
    return v;
  } else {
    return half_of<U>(v, group);
  }
}

// What the filter pass adds to the frames, kept apart until the block is known to stand.
struct UniformAdds {
  f32x8 left[kMaxFrames], right[kMaxFrames];
};

template <int Mode, bool Stereo>
LANE_INLINE void uniform_frame(Group& s, const Columns& c, const u32x8* states, const F* env, int i, int group,
                               UniformAdds& adds, M& broken) {
  constexpr int kDraws = Stereo ? 4 : 2;
  const G a = triangular(state_part(states[kDraws * i], group), state_part(states[kDraws * i + 1], group));
  const G second =
      Stereo ? triangular(state_part(states[kDraws * i + 2], group), state_part(states[kDraws * i + 3], group)) : a;
  const F wa = widen(a);
  const F wc = widen(second);
  const F m = (wa + wc) * 0.5;
  const F d = s.spread * (wa - wc) * 0.5;
  const F out_l = uniform_filter<Mode>(s, 0, m + d, broken);
  const F out_r = Stereo ? uniform_filter<Mode>(s, 1, m - d, broken) : out_l;
  const F flam = part<F>(c.flam[i], group);
  F gain = flam * s.level;
  gain = s.decay_on ? gain * env[i] : gain;
  const G gain32 = narrow(gain);
  put_part(adds.left[i], group, narrow(out_l) * gain32);
  put_part(adds.right[i], group, narrow(out_r) * gain32);
}

// False when a flush would have changed a lane in use of the first Used groups.
template <int Mode, bool Stereo, int Used>
bool run_uniform_groups(Group* s, const Columns& c, const u32x8* states, const DecayLevels* levels, int frames,
                        const M* in_use, UniformAdds& adds) {
  M broken[Used] = {};
  for (int i = 0; i < frames; ++i) {
    for (int q = 0; q < Used; ++q) uniform_frame<Mode, Stereo>(s[q], c, states, levels[q].env, i, q, adds, broken[q]);
  }
  M any = {};
  for (int q = 0; q < Used; ++q) any |= broken[q] & in_use[q];
  return !any_set(any);
}

template <int Mode, bool Stereo>
bool run_uniform(Group* s, const Columns& c, const u32x8* states, const DecayLevels* levels, int frames,
                 const M* in_use, UniformAdds& adds) {
  if (!any_set(in_use[kGroups - 1])) {
    return run_uniform_groups<Mode, Stereo, 1>(s, c, states, levels, frames, in_use, adds);
  }
  return run_uniform_groups<Mode, Stereo, kGroups>(s, c, states, levels, frames, in_use, adds);
}

// The family of the lanes' modes when they all share one (kNoiseBandpass for every other
// mode), else -1.
int uniform_mode(const NoiseLayerJob* jobs, int count) {
  const auto family = [](int mode) { return mode == kNoiseLowpass || mode == kNoiseHighpass ? mode : kNoiseBandpass; };
  const int first = family(jobs[0].mode);
  for (int j = 1; j < count; ++j) {
    if (family(jobs[j].mode) != first) return -1;
  }
  return first;
}

template <bool Stereo>
bool run_uniform_mode(int mode, Group* s, const Columns& c, const u32x8* states, const DecayLevels* levels,
                      int frames, const M* in_use, UniformAdds& adds) {
  switch (mode) {
    case kNoiseLowpass: return run_uniform<kNoiseLowpass, Stereo>(s, c, states, levels, frames, in_use, adds);
    case kNoiseHighpass: return run_uniform<kNoiseHighpass, Stereo>(s, c, states, levels, frames, in_use, adds);
    default: return run_uniform<kNoiseBandpass, Stereo>(s, c, states, levels, frames, in_use, adds);
  }
}

// The block in these passes; false (nothing changed) when its lanes do not all run alike or
// a flush would have changed one.
bool run_alike(Group* groups, Columns& c, const NoiseLayerJob* jobs, int count, int frames) {
  if (frames <= 0) return false;
  for (int j = 0; j < count; ++j) {
    const NoiseLayerJob& job = jobs[j];
    if (!job.noise || job.click || job.frames != frames || job.stereo != jobs[0].stereo) return false;
  }
  const int mode = uniform_mode(jobs, count);
  if (mode < 0) return false;
  M in_use[kGroups];
  for (int q = 0; q < kGroups; ++q) {
    for (int j = 0; j < kGroupLanes; ++j) in_use[q][j] = q * kGroupLanes + j < count ? -1 : 0;
  }
  const bool stereo = jobs[0].stereo;
  const int draws = (stereo ? 4 : 2) * frames;
  u32x8 start = {};
  for (int q = 0; q < kGroups; ++q) put_part(start, q, groups[q].rng);
  u32x8 states[kMaxChains * kChainDraws];
  DecayLevels levels[kGroups];
  draws_and_levels(start, draws, states, groups, frames, levels);
  for (int q = 0; q < kGroups; ++q) {
    if (any_set(levels[q].broken & in_use[q])) return false;
  }
  Group s[kGroups];
  for (int q = 0; q < kGroups; ++q) s[q] = groups[q];
  UniformAdds adds;
  const bool stood = stereo ? run_uniform_mode<true>(mode, s, c, states, levels, frames, in_use, adds)
                            : run_uniform_mode<false>(mode, s, c, states, levels, frames, in_use, adds);
  if (!stood) return false;
  for (int q = 0; q < kGroups; ++q) {
    groups[q].lp[0] = s[q].lp[0];
    groups[q].lp[1] = s[q].lp[1];
    groups[q].hp[0] = s[q].hp[0];
    groups[q].hp[1] = s[q].hp[1];
    groups[q].env = levels[q].after;
    groups[q].rng = state_part(states[draws - 1], q);
  }
  for (int i = 0; i < frames; ++i) {
    c.left[i] += adds.left[i];
    c.right[i] += adds.right[i];
  }
  return true;
}

template <class V>
LANE_INLINE V lane_values(const NoiseLayerJob* jobs, int count, int first, double (*value)(const NoiseLayerJob&)) {
  V v = {};
  for (int j = 0; j < kGroupLanes; ++j) {
    if (first + j < count) v[j] = value(jobs[first + j]);
  }
  return v;
}

template <class V>
LANE_INLINE V lane_masks(const NoiseLayerJob* jobs, int count, int first, bool (*test)(const NoiseLayerJob&)) {
  V v = {};
  for (int j = 0; j < kGroupLanes; ++j) {
    if (first + j < count && test(jobs[first + j])) v[j] = -1;
  }
  return v;
}

void gather_group(Group& s, const NoiseLayerJob* jobs, int count, int first) {
  for (int j = 0; j < kGroupLanes; ++j) {
    // A zero generator state would become 0x9E3779B9 at its next draw.
    const uint32_t state = first + j < count ? *jobs[first + j].rng : 1u;
    s.rng[j] = state != 0 ? state : 0x9E3779B9u;
  }
  for (int side = 0; side < 2; ++side) {
    for (int j = 0; j < kGroupLanes; ++j) {
      s.lp[side][j] = first + j < count ? jobs[first + j].lp[side] : 0.0;
      s.hp[side][j] = first + j < count ? jobs[first + j].hp[side] : 0.0;
    }
  }
  s.env = lane_values<F>(jobs, count, first, [](const NoiseLayerJob& j) { return *j.env; });
  s.click_env = lane_values<F>(jobs, count, first, [](const NoiseLayerJob& j) { return *j.click_env; });
  s.click_count = F{};
  s.spread = lane_values<F>(jobs, count, first, [](const NoiseLayerJob& j) { return j.spread; });
  s.g = lane_values<F>(jobs, count, first, [](const NoiseLayerJob& j) { return j.g; });
  s.hp_g = lane_values<F>(jobs, count, first, [](const NoiseLayerJob& j) {
    return j.mode != kNoiseLowpass && j.mode != kNoiseHighpass ? 0.5 * j.g : j.g;
  });
  s.level = lane_values<F>(jobs, count, first, [](const NoiseLayerJob& j) { return j.level; });
  s.factor = lane_values<F>(jobs, count, first, [](const NoiseLayerJob& j) { return j.factor; });
  s.click_factor = lane_values<F>(jobs, count, first, [](const NoiseLayerJob& j) { return j.click_factor; });
  s.frames = lane_values<F>(jobs, count, first, [](const NoiseLayerJob& j) { return static_cast<double>(j.frames); });
  s.noise = lane_masks<M>(jobs, count, first, [](const NoiseLayerJob& j) { return j.noise; });
  s.click = lane_masks<M>(jobs, count, first, [](const NoiseLayerJob& j) { return j.click; });
  s.stereo = lane_masks<M>(jobs, count, first, [](const NoiseLayerJob& j) { return j.stereo; });
  s.decay_on = lane_masks<M>(jobs, count, first, [](const NoiseLayerJob& j) { return j.decay_on; });
  s.lowpass = lane_masks<M>(jobs, count, first, [](const NoiseLayerJob& j) { return j.mode == kNoiseLowpass; });
  s.highpass = lane_masks<M>(jobs, count, first, [](const NoiseLayerJob& j) { return j.mode == kNoiseHighpass; });
  s.bandpass = ~(s.lowpass | s.highpass);
}

void scatter_group(const Group& s, NoiseLayerJob* jobs, int count, int first) {
  for (int j = 0; j < kGroupLanes && first + j < count; ++j) {
    NoiseLayerJob& job = jobs[first + j];
    *job.rng = s.rng[j];
    for (int side = 0; side < 2; ++side) {
      job.lp[side] = s.lp[side][j];
      job.hp[side] = s.hp[side][j];
    }
    *job.env = s.env[j];
    *job.click_env = s.click_env[j];
    job.click_frames = static_cast<int>(s.click_count[j]);
  }
}

}  // namespace

void noise_layers(NoiseLayerJob* jobs, int count) {
  Group groups[kGroups];
  int longest = 0;
  bool stereo = false;
  bool click = false;
  float* left[8];
  float* right[8];
  float* click_input[8];
  const double* flam[8];
  int frames[8];
  for (int j = 0; j < count; ++j) {
    const NoiseLayerJob& job = jobs[j];
    longest = job.frames > longest ? job.frames : longest;
    stereo = stereo || (job.noise && job.stereo);
    click = click || job.click;
    left[j] = job.left;
    right[j] = job.right;
    click_input[j] = job.click_input;
    flam[j] = job.flam;
    frames[j] = job.frames;
  }
  for (int q = 0; q < kGroups; ++q) gather_group(groups[q], jobs, count, q * kGroupLanes);
  Columns c;
  float_columns(c.left, left, count, longest);
  float_columns(c.right, right, count, longest);
  residual_lanes::gather_frames(c.flam, flam, frames, count, longest, kMaxFrames);
  const int used = (count + kGroupLanes - 1) / kGroupLanes;
  if (run_alike(groups, c, jobs, count, longest)) {
    // Every lane ran alike.
  } else if (click) {
    if (stereo) {
      run_frames<true, true>(groups, c, longest, used);
    } else {
      run_frames<false, true>(groups, c, longest, used);
    }
  } else if (stereo) {
    run_frames<true, false>(groups, c, longest, used);
  } else {
    run_frames<false, false>(groups, c, longest, used);
  }
  for (int q = 0; q < kGroups; ++q) scatter_group(groups[q], jobs, count, q * kGroupLanes);
  float_rows(c.left, left, frames, count, longest);
  float_rows(c.right, right, frames, count, longest);
  if (click) {
    int click_frames[8];
    for (int j = 0; j < count; ++j) click_frames[j] = jobs[j].click_frames;
    float_rows(c.click, click_input, click_frames, count, longest);
  }
}

}  // namespace er::lanes::LANES_SET
