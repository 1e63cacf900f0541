// Wavetable oscillator: crossfades the eight frames of a bank, picks and blends
// band-limited levels by frequency, bends the read phase (warp) and, with detune,
// plays five drifting, detuned, panned unison members.
//
//   read phase   r = frac(phi + (e / 2pi) * sin(2pi phi))
//   level blend  h = 0.42 rate / fe,  blend = log2(H_a / h) / log2(H_a / H_b)
//   unison inc   ((0.0195 x^2 + 0.0022 x) * detune_i + 1 + q_i * 0.0012 d) * f / rate
//   unison out   L += cos(theta_i) v_i g_i sqrt2,  R += v_i g_i sin(theta_i) sqrt2,
//                theta_i = (s pan_i + 1) pi / 4
#pragma once

#include <cstdint>

#include "base/stereo.h"

namespace er {

inline constexpr int kWaveUnison = 5;

inline constexpr double kWaveDetune[kWaveUnison] = {0, -0.44, 0.44, -1.0, 1.0};
inline constexpr double kWavePan[kWaveUnison] = {0, -0.55, 0.55, 1.0, -1.0};
inline constexpr double kWaveDriftHz[kWaveUnison] = {0.13, 0.19, 0.27, 0.34, 0.43};

struct WaveRotator {
  double rotation_re = 1.0, rotation_im = 0.0;  // per-sample rotation
  double phasor_re = 1.0, phasor_im = 0.0;      // unit phasor
};

// What a block shares: every input but the frequency is the block's.
struct WaveBlockSetup {
  int bank;
  int lower, upper;
  double fraction;
  double e, e_over_two_pi;
  double warp_factor;  // fe = f * warp_factor
  double detune;
};

// The unison members' values that hold for the block.
struct WaveUnisonSetup {
  double d;
  double increment_base[kWaveUnison];  // detune_depth * kWaveDetune[i] + 1
  double gain[kWaveUnison];
};

// The faster block form's last block set-up and level choice, and what they were made from:
// pure functions of those, kept from block to block, as a held note asks the same again.
struct WaveSetupMemo {
  bool valid = false;
  uint32_t inputs[4] = {};  // bank, position, warp and detune, bit for bit
  WaveBlockSetup block{};
  WaveUnisonSetup unison{};
  bool levels_valid = false;
  double fe = 0.0, rate = 0.0;  // effective frequency and rate the levels were chosen for
  int level_a = 0, level_b = 0;
  double blend = 0.0;
};

struct WaveOscState {
  double rate = 0.0;
  uint32_t seed = 0;
  double phase[kWaveUnison] = {};
  WaveRotator drift[kWaveUnison];
  int32_t counter = 0;
  // cos and sin of every member's pan angle for the spread they were computed for.
  bool pan_cached = false;
  double pan_spread = 0.0;
  double pan_cos[kWaveUnison] = {};
  double pan_sin[kWaveUnison] = {};
  WaveSetupMemo memo;
};

// Phases, drift rotators and counter from `seed` and `rate`.
void wave_osc_seed(WaveOscState& state);

// Voice setup at note start: rate, seed (0 becomes 0x9E3779B9), counter 0, then seeds.
void wave_osc_start(WaveOscState& state, double rate, uint32_t note_seed);

// One output sample. bank 0..7 (4..7 play bank 3), position 0..1, warp -1..1, detune and spread 0..1.
Stereo wave_osc_process(WaveOscState& state, float freq, float bank, float position, float warp, float detune,
                        float spread);

// A faster form of wave_osc_block with its bits: a set of lane kernels provides it (lanes/table.h).
using WaveBlockForm = void (*)(WaveOscState& state, const double* freq, int frames, float bank, float position,
                               float warp, float detune, float spread, Stereo* out);

// `frames` samples of wave_osc_process with the frequency of each frame (rounded to float
// as there) and the block's other inputs, the same bits.
void wave_osc_block(WaveOscState& state, const double* freq, int frames, float bank, float position, float warp,
                    float detune, float spread, Stereo* out, WaveBlockForm faster = nullptr);

}  // namespace er
