#include "dsp/noise_layer.h"

#include <cstdint>

#include "base/random.h"
#include "dsp/modulation_steps.h"
#include "dsp/noise_filter.h"

namespace er {

namespace {

// A block with no click goes first as a run of its own, its two sides' filters side by side
// in a pair of doubles with their flushes off the feedback paths: a state a flush would
// change sends the block to the frame loop below, from where it started.
using Pair = double __attribute__((vector_size(16)));
using PairBits = int64_t __attribute__((vector_size(16)));

constexpr int kRunFrames = 32;

inline Pair magnitude(Pair v) { return __builtin_bit_cast(Pair, __builtin_bit_cast(PairBits, v) & 0x7fffffffffffffff); }

// How far a flush would move v: 0 where it leaves v, more where it zeroes a magnitude below
// 1e-20, NaN where v is not finite.
inline Pair flush_distance(Pair v) {
  const Pair zero = {};
  const PairBits tiny = magnitude(v) < 1e-20;
  const Pair flushed = __builtin_bit_cast(Pair, (__builtin_bit_cast(PairBits, v) & ~tiny) | (__builtin_bit_cast(PairBits, zero) & tiny));
  return magnitude(flushed - v);
}

inline Pair one_pole_unflushed(Pair& s, Pair x, Pair g, Pair& moved) {
  const Pair v = (x - s) * g;
  const Pair y = s + v;
  s = y + v;
  moved += flush_distance(s);
  return y;
}

// noise_filter on both sides at once, Mode its family.
template <int Mode>
inline Pair noise_filter_pair(Pair& lp, Pair& hp, Pair x, Pair g, Pair half_g, Pair& moved) {
  if constexpr (Mode == kNoiseLowpass) {
    return one_pole_unflushed(lp, x, g, moved);
  } else if constexpr (Mode == kNoiseHighpass) {
    return x - one_pole_unflushed(hp, x, g, moved);
  } else {
    const Pair y1 = one_pole_unflushed(lp, x, g, moved);
    return y1 - one_pole_unflushed(hp, y1, half_g, moved);
  }
}

// False, with nothing changed, when a flush would have changed a filter state.
template <int Mode, bool Stereo>
bool noise_layer_run(NoiseLayerJob& j) {
  NonzeroRng rng = rng_for_block(*j.rng);
  const Pair g = {j.g, j.g};
  const Pair half_g = {0.5 * j.g, 0.5 * j.g};
  Pair lp = {j.lp[0], j.lp[1]};
  Pair hp = {j.hp[0], j.hp[1]};
  double env = *j.env;
  Pair moved = {};
  float add_left[kRunFrames], add_right[kRunFrames];
  int i = 0;
  for (; i < j.frames && env > 0.00001; ++i) {
    const float a = rng_noise(rng);
    const float c = Stereo ? rng_noise(rng) : a;
    const double m = (static_cast<double>(a) + c) * 0.5;
    const double d = j.spread * (static_cast<double>(a) - c) * 0.5;
    const Pair out = noise_filter_pair<Mode>(lp, hp, Pair{m + d, m - d}, g, half_g, moved);
    double gain = j.flam[i] * j.level;
    if (j.decay_on) {
      gain = gain * env;
      env = flush_denormal(env * j.factor);
    }
    add_left[i] = static_cast<float>(out[0]) * static_cast<float>(gain);
    add_right[i] = static_cast<float>(Stereo ? out[1] : out[0]) * static_cast<float>(gain);
  }
  // A mono layer's right side runs on the side, unheard, and does not count.
  if (moved[0] != 0.0 || (Stereo && moved[1] != 0.0)) return false;
  for (int k = 0; k < i; ++k) {
    j.left[k] += add_left[k];
    j.right[k] += add_right[k];
  }
  *j.rng = rng.state;
  const int sides = Stereo ? 2 : 1;
  for (int side = 0; side < sides; ++side) {
    if (Mode != kNoiseHighpass) j.lp[side] = lp[side];
    if (Mode != kNoiseLowpass) j.hp[side] = hp[side];
  }
  *j.env = env;
  j.click_frames = 0;
  return true;
}

template <bool Stereo>
bool noise_layer_run(NoiseLayerJob& j) {
  switch (j.mode) {
    case kNoiseLowpass: return noise_layer_run<kNoiseLowpass, Stereo>(j);
    case kNoiseHighpass: return noise_layer_run<kNoiseHighpass, Stereo>(j);
    default: return noise_layer_run<kNoiseBandpass, Stereo>(j);
  }
}

}  // namespace

// The generator, the filter states and the decays stay in locals for the block. Each layer
// falls silent for good once its decay reaches the threshold, since the decay then stops.
void noise_layer_block(NoiseLayerJob& j) {
  if (j.noise && !j.click && j.frames <= kRunFrames) {
    if (j.stereo ? noise_layer_run<true>(j) : noise_layer_run<false>(j)) return;
  }
  NonzeroRng rng = rng_for_block(*j.rng);
  double lp[2] = {j.lp[0], j.lp[1]};
  double hp[2] = {j.hp[0], j.hp[1]};
  double env = *j.env;
  double click_env = *j.click_env;
  int click_frames = 0;
  for (int i = 0; i < j.frames; ++i) {
    if (j.noise && env > 0.00001) {
      const float a = rng_noise(rng);
      const float c = j.stereo ? rng_noise(rng) : a;
      const double m = (static_cast<double>(a) + c) * 0.5;
      const double d = j.spread * (static_cast<double>(a) - c) * 0.5;
      const double out_l = noise_filter(lp[0], hp[0], m + d, j.mode, j.g);
      const double out_r = j.stereo ? noise_filter(lp[1], hp[1], m - d, j.mode, j.g) : out_l;
      double gain = j.flam[i] * j.level;
      if (j.decay_on) {
        gain = gain * env;
        env = flush_denormal(env * j.factor);
      }
      j.left[i] += static_cast<float>(out_l) * static_cast<float>(gain);
      j.right[i] += static_cast<float>(out_r) * static_cast<float>(gain);
    }
    if (j.click && click_env > 0.00001) {
      j.click_input[click_frames++] = rng_noise(rng) * static_cast<float>(click_env);
      click_env = flush_denormal(click_env * j.click_factor);
    }
  }
  *j.rng = rng.state;
  j.lp[0] = lp[0];
  j.lp[1] = lp[1];
  j.hp[0] = hp[0];
  j.hp[1] = hp[1];
  *j.env = env;
  *j.click_env = click_env;
  j.click_frames = click_frames;
}

}  // namespace er
