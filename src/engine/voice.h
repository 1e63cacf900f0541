// One of the engine's eight voices: its state record, note start and block render.
#pragma once

#include <cstdint>

#include "dsp/filter_ladder.h"
#include "dsp/filter_svf.h"
#include "dsp/osc_fm.h"
#include "dsp/osc_morph.h"
#include "dsp/osc_supersaw.h"
#include "dsp/osc_wave.h"
#include "dsp/step_residual.h"
#include "dsp/envelope.h"
#include "engine/modulation_memo.h"
#include "dsp/value_cache.h"
#include "values/value_scaling.h"

namespace er {

// The most frames one call renders, and the most voices one batch renders.
inline constexpr int kVoiceMaxFrames = 32;
inline constexpr int kVoiceMaxCount = 8;

struct Voice {
  uint8_t active = 0;  // sounding and rendered
  uint8_t gate = 0;    // key held
  int16_t note = 60;   // see voice_note_number
  uint32_t order = 0;  // stamp of the note start that last started or retriggered the voice
  float velocity = 1.0f;
  double pitch = 60.0;  // semitones, glides toward target_pitch
  double target_pitch = 60.0;
  Envelope amp_env;
  Envelope filter_env;
  double pitch_env = 0.0;
  double mid_env = 0.0;
  double body_env = 0.0;
  double noise_env = 0.0;
  double click_env = 0.0;
  double age = 0.0;  // seconds since the note start
  double lfo_phase = 0.0;
  double lfo_hold = 0.0;
  double sub_phase = 0.0;
  StepResidualBank sub_residual;
  uint32_t rng = 0;
  double noise_lp[2] = {0.0, 0.0};
  double noise_hp[2] = {0.0, 0.0};
  SvfState click_filter;
  MorphOscState morph;
  SvfState svf[2];
  double hpf[2] = {0.0, 0.0};
  float values[kValueCount] = {};
  // Set at the note start when nothing changes the values before the next one: the block
  // layout (stereo or not, filtered or not) then holds for the whole note.
  bool values_fixed = false;
  MemoCursor pitch_memo;  // where this note's frequencies go in the memo (changes no result)
  ModulationMemoCursor modulation_memo;  // where this note's blocks of modulation go (changes no result)
  SupersawState supersaw;
  WaveOscState wave;
  FmOscState fm;
  LadderState ladder[2];
  // Pure functions of values that rarely change between blocks, kept from the last block.
  bool reals_valid = false;
  // Set wherever `values` are written; until then the reals need no comparison with them.
  bool values_written = true;
  uint64_t reals_generation = 0;  // which conversion of the values `reals` holds
  float reals_of[kValueCount] = {};  // the values `reals` were converted from
  float reals[kValueCount] = {};     // value_to_real of each
  double fractions[kValueCount] = {};  // each real / 100, for the values in percent
  EnvelopeCoeffCache amp_coeffs;
  EnvelopeCoeffCache filter_coeffs;
  // The block's decay factors and one-pole coefficients: functions of `reals` and the rate
  // only, computed again when either changes.
  bool factors_valid = false;
  double factors_rate = 0.0;
  double g_noise = 0.0, g_hp = 0.0;
  double pitch_factor = 0.0, mid_factor = 0.0, body_factor = 1.0, noise_factor = 1.0, click_factor = 0.0;
  LastValueCache cutoff_ratio;
  LastValueCache osc_frequency;
  LastValueCache sub_frequency;
};

// The note number as the 16-bit `note` field holds it. Note starts and note ends both go
// through this, so a note end always finds the voice its start took, whatever the pitch.
inline int16_t voice_note_number(int note) {
  return static_cast<int16_t>(note < -32768 ? -32768 : (note > 32767 ? 32767 : note));
}

// The tune value in semitones from its stored form.
inline double tune_semitones(float stored) {
  if (stored != stored) return 0.0;
  if (stored < 0.0f) return -48.0;
  if (stored > 1.0f) return 48.0;
  return static_cast<double>(stored) * 96.0 - 48.0;
}

// Restarts `voice` as a new note. `values` (or the defaults when null), then the masked
// `lock_values`, become the voice's own values; `glide` keeps the pitch note_on put there.
void voice_start(Voice& voice, double rate, int note, int velocity, uint32_t order, uint32_t note_seed,
                 const float* values, const uint32_t* mask, const float* lock_values, bool glide);

// Adds the voice into left[0..frames) and right[0..frames), frames at most kVoiceMaxFrames.
// Returns false when the voice was inactive or ended during the block (its amplitude
// envelope became Idle).
bool voice_render(Voice& voice, const StepResidualTables& tables, double rate, float* left, float* right,
                  int frames);

// voice_render for each active voice of voices[0..count) in index order, count at most
// kVoiceMaxCount, with the filter work of different voices run side by side where that is
// faster; the same samples. Returns how many calls returned true.
int render_voices(Voice* voices, int count, const StepResidualTables& tables, double rate, float* left,
                  float* right, int frames);

// The value stored for id `id`: x when usable, otherwise the catalogue default.
float voice_value_or_default(int id, float x);

}  // namespace er
