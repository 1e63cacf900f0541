// Shape-morphing oscillator: sine -> triangle -> saw -> pulse, with up to seven
// detuned unison members spread across the stereo field. Saw and pulse jumps are
// band-limited through one step residual bank per channel.
//
//   out_ch = residual_ch + sum_i g_ch,i * shape(phase_i)
//   g_L,i = cos(theta_i) * g,  g_R,i = sin(theta_i) * g,  g = (1/sqrt(N)) * 1.41421356,
//   theta_i = (spread * pan_i + 1) * pi/4,  f_i = f * 2^(detune * 0.6 * semis_i / 12)
#pragma once

#include "dsp/block_memo.h"
#include "dsp/pure_memo.h"
#include "dsp/step_residual.h"
#include "base/stereo.h"

namespace er {

inline constexpr int kMorphMaxUnison = 7;

inline constexpr double kMorphDetuneSemis[kMorphMaxUnison] = {0, -0.35, 0.35, -0.7, 0.7, -1.0, 1.0};
inline constexpr double kMorphPan[kMorphMaxUnison] = {0, -0.5, 0.5, -0.85, 0.85, -1.0, 1.0};

// Per-member frequency ratios and pan gains for the last (unison, detune, spread): they
// are pure functions of those three, which stay fixed for a whole block, so the pow,
// sin and cos they need run only when one of them changes. A zeroed record is invalid.
struct MorphOscMemberCache {
  bool valid = false;
  int unison = 0;
  double detune = 0.0;
  double spread = 0.0;
  double ratio[kMorphMaxUnison] = {};
  double gain_left[kMorphMaxUnison] = {};
  double gain_right[kMorphMaxUnison] = {};
};

// A block of a single sine (see dsp/block_memo.h): every input (the phase, the member's
// ratio and gains, the sine's weight, the rate and each frame's frequency) and the results.
inline constexpr int kMorphSineBlockFrames = 32;
using MorphSineKey = BlockKey<7 + kMorphSineBlockFrames>;  // seven values, then each frame's frequency
struct MorphSineBlock {
  MorphSineKey key;
  Stereo out[kMorphSineBlockFrames];
  double phase;
  uint32_t memo_calls;  // the sine memo's calls during the block
};

struct MorphOscState {
  double phase[kMorphMaxUnison] = {};
  StepResidualBank bank_left;
  StepResidualBank bank_right;
  MorphOscMemberCache members;
  MemoCursor sine_memo;  // where this note's sines go in the memo (changes no result)
  BlockMemoCursor<MorphSineBlock> sine_blocks;  // where this note's blocks of a single sine go (changes no result)
  // Names the lane form that wrote the phases and banks back, while nothing else has changed
  // them or the members since (see lanes/token.h). Every function here that changes them
  // sets it to 0, and so must any code that writes those fields.
  uint64_t lane_token = 0;
};

// A cursor at the first single-sine block of a note whose values and pitch hash to `hash`.
BlockMemoCursor<MorphSineBlock> morph_sine_block_cursor(uint32_t hash);

// Makes this thread's records of single-sine blocks now, so that a render's block loop
// allocates nothing.
void prepare_morph_sine_blocks();

// What every sample derives from shape, width, unison, detune and spread, for a run of
// samples with the same five: the conditioned values, where the shape sits (segment i,
// fraction f), the jump heights before the member gains, and the member cache refreshed.
struct MorphOscSetup {
  int unison;
  double width;
  int segment;
  double fraction;
  double fall_height;  // the pulse falls by 2b at the width
  double wrap_height;  // at the wrap the saw falls by 2a while the pulse rises by 2b
  bool has_pulse;
};

// Fills `setup` in place (a setup returned and copied would be read back in wider pieces
// than it was written, which stalls the copy).
void morph_osc_setup(MorphOscSetup& setup, MorphOscState& state, double shape, double width, int unison,
                     double detune, double spread);

// One output sample with a setup of the same state.
Stereo morph_osc_step(MorphOscState& state, const MorphOscSetup& setup, const StepResidualTables& tables,
                      double rate, double freq);

// Faster forms of parts of morph_osc_block, each giving the plain part's bits: a set of lane
// kernels provides them (lanes/table.h); a null one runs the plain part.
struct MorphBlockForms {
  // The block over live banks.
  void (*banked)(MorphOscState& state, const MorphOscSetup& setup, const StepResidualTables& tables, double rate,
                 const double* freq, int frames, Stereo* out, bool left_only) = nullptr;
  // A single sine over silent banks.
  void (*single_sine)(MorphOscState& state, const MorphOscSetup& setup, double rate, const double* freq, int frames,
                      Stereo* out) = nullptr;
  // The sine-triangle segment over silent banks.
  void (*jumpless_sine)(MorphOscState& state, const MorphOscSetup& setup, double rate, const double* freq,
                        int frames, Stereo* out) = nullptr;
};

// `frames` output samples at the frequencies freq[0..frames) with one setup: the same as
// that many calls of morph_osc_step, with the banks held in registers where the processor allows.
// left_only, for a voice whose right output is never heard now or later in the note: the right
// bank may be left alone, and the right output is then not the right signal.
void morph_osc_block(MorphOscState& state, const MorphOscSetup& setup, const StepResidualTables& tables,
                     double rate, const double* freq, int frames, Stereo* out, bool left_only = false,
                     const MorphBlockForms& forms = {});

// True when no member can jump with `setup` and both banks are silent: the block then runs
// without the banks (they stay silent), which is the cheapest way to run it.
bool morph_osc_runs_without_banks(const MorphOscState& state, const MorphOscSetup& setup);

// One output sample. shape 0 sine, 1 triangle, 2 saw, 3 pulse (fractions morph);
// width 0.05..0.95; detune and spread 0..1.
Stereo morph_osc_process(MorphOscState& state, const StepResidualTables& tables, double rate, double freq,
                         double shape, double width, int unison, double detune, double spread);

// The naive waveform value at phase `phase` for a conditioned shape and width.
double morph_shape(double shape, double width, double phase);

}  // namespace er
