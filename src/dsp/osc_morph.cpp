/*
 * Renders a morphing oscillator with one or more unison members, by the sample or by the block.
 * morph_osc_setup turns the controls into a setup and refreshes the member ratios and gains cached
 * in the state; rendering reads both, so it has to come first. A block is then routed by its setup
 * and by whether the banks are silent: a memoised single sine, a jumpless form, or the full banks.
 * Forms supplied by the caller take the place of the plain kernels.
 */
#include "dsp/osc_morph.h"

#include <algorithm>
#include <cmath>

#include "dsp/osc_morph_kernel.h"
#include "maths/maths.h"

namespace er {
namespace {

constexpr double kPi = 3.141592653589793;

// Unison sums are normalised by 1/sqrt(N) and brought back up by this (not exactly sqrt 2).
constexpr double kUnisonGainScale = 1.41421356;

// cos and sin of the centre angle pi/4 for a single member.
constexpr double kCentreCos = 0.7071067811865476;
constexpr double kCentreSin = 0.7071067811865475;

double condition_shape(double shape) {
  if (!(shape >= 0.0)) return 0.0;  // below 0, and NaN
  return shape >= 3.0 ? 3.0 : shape;
}

double condition_width(double width) {
  if (width < 0.05) return 0.05;
  if (width > 0.95) return 0.95;
  return width;
}

// The whole part of the shape picks the segment and the rest is the fraction. The last two values
// are the step weights, which cross over in segment 2: shape 2.25 gives fraction 0.25 and weights
// 0.75 and 0.25. Segment 3 starts at exactly 3.
ShapeMix mix_for(double shape) {
  if (shape < 1.0) return {0, shape, 0.0, 0.0};
  if (shape < 2.0) {
    const double f = shape - 1.0;
    return {1, f, f, 0.0};
  }
  if (shape < 3.0) {
    const double f = shape - 2.0;
    return {2, f, 1.0 - f, f};
  }
  return {3, 0.0, 0.0, 1.0};
}

// At least one member, because member_settings divides by the square root of the count.
int condition_unison(int unison) {
  if (unison < 1) return 1;
  return unison > kMorphMaxUnison ? kMorphMaxUnison : unison;
}

// False when the cache already held these settings and nothing changed.
bool member_settings(MorphOscMemberCache& cache, int n, double detune, double spread) {
  if (cache.valid && cache.unison == n && cache.detune == detune && cache.spread == spread) return false;
  // Four members get 0.5 * 1.41421356, about 0.707 each; a single one ends up at about 1.0 per
  // side after the centre factor.
  const double g = (1.0 / std::sqrt(static_cast<double>(n))) * kUnisonGainScale;
  const bool detuned = detune * 0.6 > 1e-6;
  for (int i = 0; i < n; ++i) {
    // Member 0 stays exactly at the played frequency. The table holds semitones, so an entry of 1
    // at detune 1 would give 2^0.05, about 1.035.
    cache.ratio[i] = (i >= 1 && detuned) ? maths::pow(2.0, detune * 0.6 * kMorphDetuneSemis[i] / 12.0) : 1.0;
    if (n == 1) {
      cache.gain_left[i] = kCentreCos * g;
      cache.gain_right[i] = kCentreSin * g;
    } else {
      // Maps a pan position of -1..1 to an angle of 0..pi/2, so the squares of both gains sum to g
      // * g wherever the member sits: -1 is fully left, 0 is equal on both sides.
      const double theta = (spread * kMorphPan[i] + 1.0) * kPi / 4.0;
      cache.gain_left[i] = maths::cos(theta) * g;
      cache.gain_right[i] = maths::sin(theta) * g;
    }
  }
  cache.valid = true;
  cache.unison = n;
  cache.detune = detune;
  cache.spread = spread;
  return true;
}

// 1.02 s of 32-frame blocks at 48000 Hz per region; a byte per frame of the job.
using MorphSineBlocks = BlockMemo<MorphSineBlock, 4, 1536, 1>;

// Every input of single_sine_block for this block.
MorphSineKey sine_block_key(const MorphOscState& state, const MorphOscSetup& setup, double rate, const double* freq,
                            int frames) {
  // Whatever else single_sine_block comes to depend on must be added here, or a block recorded
  // under other conditions would be replayed.
  MorphSineKey key;
  key.put(state.phase[0]);
  key.put(state.members.ratio[0]);
  key.put(state.members.gain_left[0]);
  key.put(state.members.gain_right[0]);
  key.put(setup.fraction);
  key.put(rate);
  // Separates a short block from a longer one whose last frequencies happen to equal the padding.
  key.put(static_cast<double>(frames));
  key.put_padded<kMorphSineBlockFrames>(freq, frames);
  return key;
}

void best_single_sine_block(MorphOscState& state, const MorphOscSetup& setup, double rate, const double* freq,
                            int frames, Stereo* out, const MorphBlockForms& forms) {
  // The key does not tell which form rendered a block, so a supplied form must give the same
  // results as single_sine_block.
  if (forms.single_sine != nullptr) return forms.single_sine(state, setup, rate, freq, frames, out);
  single_sine_block(state, setup, rate, freq, frames, out);
}

// single_sine_block through the memo of single-sine blocks.
void remembered_single_sine_block(MorphOscState& state, const MorphOscSetup& setup, double rate, const double* freq,
                                  int frames, Stereo* out, const MorphBlockForms& forms) {
  // Blocks too long for a record, or without one to use, are rendered directly.
  MorphSineBlock* record = frames <= kMorphSineBlockFrames ? block_memo_next(state.sine_blocks) : nullptr;
  if (record == nullptr) return best_single_sine_block(state, setup, rate, freq, frames, out, forms);
  block_memo_prefetch_next(state.sine_blocks);
  // Built before rendering, which moves phase[0], one of the key's inputs.
  const auto key = sine_block_key(state, setup, rate, freq, frames);
  if (same_block_key(record->key, key)) {
    // A hit has to leave the state as rendering would: the end phase is restored, and the inner
    // sine memo's position moves on by the calls the recorded block made.
    copy_block<kMorphSineBlockFrames>(record->out, frames, out);
    state.phase[0] = record->phase;
    state.sine_memo.next += record->memo_calls;
    return;
  }
  const uint32_t calls_before = state.sine_memo.next;
  best_single_sine_block(state, setup, rate, freq, frames, out, forms);
  record->key = key;
  copy_block<kMorphSineBlockFrames>(out, frames, record->out);
  record->phase = state.phase[0];
  record->memo_calls = state.sine_memo.next - calls_before;
}

}  // namespace

// Takes shape and width as given, without the limits morph_osc_setup applies; a negative shape
// would land in segment 0 with a negative fraction.
double morph_shape(double shape, double width, double phase) {
  return shape_value(mix_for(shape), width, phase);
}

void morph_osc_setup(MorphOscSetup& setup, MorphOscState& state, double shape, double width, int unison,
                     double detune, double spread) {
  const int n = condition_unison(unison);
  const ShapeMix mix = mix_for(condition_shape(shape));
  // The member cache is the only part of the state written here, so the token survives when those
  // settings are unchanged.
  if (member_settings(state.members, n, detune, spread)) state.lane_token = 0;
  setup.unison = n;
  setup.width = condition_width(width);
  setup.segment = mix.segment;
  setup.fraction = mix.fraction;
  // The pulse drops by 2 at its fall and rises by 2 at the wrap, where the saw drops by 2. At
  // shape 2.5 both weights are 0.5, so the fall is -1 and the two wrap steps cancel to 0.
  setup.fall_height = -2.0 * mix.pulse_weight;
  setup.wrap_height = -2.0 * mix.saw_weight + 2.0 * mix.pulse_weight;
  setup.has_pulse = mix.pulse_weight > 0.0;
}

Stereo morph_osc_step(MorphOscState& state, const MorphOscSetup& setup, const StepResidualTables& tables,
                      double rate, double freq) {
  state.lane_token = 0;
  MemoryBanks banks{state.bank_left, state.bank_right, tables};
  return morph_sample(state, setup, banks, rate, freq);
}

bool morph_osc_runs_without_banks(const MorphOscState& state, const MorphOscSetup& setup) {
  // A jumpless setup alone is not enough: the banks may still hold residuals from steps made under
  // an earlier setup, and these must play out first.
  return jumpless(setup) && banks_silent(state);
}

void morph_osc_block(MorphOscState& state, const MorphOscSetup& setup, const StepResidualTables& tables,
                     double rate, const double* freq, int frames, Stereo* out, bool left_only,
                     const MorphBlockForms& forms) {
  state.lane_token = 0;
  if (morph_osc_runs_without_banks(state, setup)) {
    if (single_sine(setup)) return remembered_single_sine_block(state, setup, rate, freq, frames, out, forms);
    if (setup.segment == 0 && forms.jumpless_sine != nullptr) {
      return forms.jumpless_sine(state, setup, rate, freq, frames, out);
    }
    SilentBanks banks;
    return morph_block(state, setup, banks, rate, freq, frames, out);
  }
  // Only this form receives left_only; the other paths ignore it.
  if (forms.banked != nullptr) return forms.banked(state, setup, tables, rate, freq, frames, out, left_only);
  MemoryBanks banks{state.bank_left, state.bank_right, tables};
  morph_block(state, setup, banks, rate, freq, frames, out);
}

BlockMemoCursor<MorphSineBlock> morph_sine_block_cursor(uint32_t hash) {
  return block_memo_cursor<MorphSineBlocks>(hash);
}

void prepare_morph_sine_blocks() { thread_memo<MorphSineBlocks>(); }

// Repeats the setup for each sample, but steady unison, detune and spread hit the member cache, so
// their powers and pan gains are not worked out again.
Stereo morph_osc_process(MorphOscState& state, const StepResidualTables& tables, double rate, double freq,
                         double shape, double width, int unison, double detune, double spread) {
  MorphOscSetup setup;
  morph_osc_setup(setup, state, shape, width, unison, detune, spread);
  return morph_osc_step(state, setup, tables, rate, freq);
}

}  // namespace er
