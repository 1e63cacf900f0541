// A note's start: the voice's values, memo cursors, phases and cleared states.
#include <cmath>
#include <cstring>

#include "base/random.h"
#include "engine/voice.h"
#include "values/value_apply.h"
#include "values/value_choices.h"
#include "values/value_table.h"

namespace er {

float voice_value_or_default(int id, float x) { return value_is_finite(x) ? x : kValueSpecs[id].def; }

namespace {

// Truncation of (x + 0.5) of a stored choice, with negatives as 0 and values above `max` as `max`.
inline int stored_choice(float x, int max) {
  if (std::isnan(x) || x < 0.0f) return 0;
  if (x > static_cast<float>(max)) return max;
  return static_cast<int>(x + 0.5f);
}


}  // namespace

void voice_start(Voice& voice, double rate, int note, int velocity, uint32_t order, uint32_t note_seed,
                 const float* values, const uint32_t* mask, const float* lock_values, bool glide) {
  const bool locks = mask && lock_values;
  for (int j = 0; j < kValueCount; ++j) {
    float x = values ? values[j] : kValueSpecs[j].def;
    if (locks && mask_test(mask, j)) x = lock_values[j];
    voice.values[j] = voice_value_or_default(j, x);
  }
  voice.values_written = true;
  const bool drum = stored_choice(voice.values[kMode], 1) == 1;
  const double tune = tune_semitones(voice.values[kTune]);

  voice.active = 1;
  voice.gate = 1;
  voice.note = voice_note_number(note);
  voice.order = order;
  const float v = static_cast<float>(velocity) / 127.0f;
  voice.velocity = v < 0.01f ? 0.01f : (v > 1.0f ? 1.0f : v);
  voice.target_pitch = static_cast<double>(note) + tune;
  if (!glide) voice.pitch = voice.target_pitch;
  // The values and the starting pitch decide a note's phases and frequencies: notes that share
  // them replay the same memo slots.
  uint64_t pitch_bits;
  std::memcpy(&pitch_bits, &voice.pitch, sizeof pitch_bits);
  const uint32_t pitch_bits_hash = static_cast<uint32_t>(pitch_bits ^ (pitch_bits >> 32));
  const MemoCursor memo = memo_cursor(voice.values, sizeof voice.values, pitch_bits_hash);
  voice.pitch_memo = memo;
  voice.morph.sine_memo = memo;
  voice.morph.sine_blocks = morph_sine_block_cursor(memo_hash(voice.values, sizeof voice.values, pitch_bits_hash));
  // The modulation also follows the velocity.
  voice.modulation_memo = modulation_memo_cursor(
      memo_hash(&voice.velocity, sizeof voice.velocity, memo_hash(voice.values, sizeof voice.values, pitch_bits_hash)));

  // Oscillator start phases come from local generators: the voice's own rng is untouched.
  const uint32_t s0 = note_seed != 0 ? note_seed : 0x9E3779B9u;
  uint32_t local = s0;
  voice.morph.phase[0] = 0.0;
  for (int i = 1; i < kMorphMaxUnison; ++i) voice.morph.phase[i] = rng_unit(local);
  clear(voice.morph.bank_left);
  clear(voice.morph.bank_right);
  voice.morph.lane_token = 0;  // its fields were written here, not by the lanes
  supersaw_start(voice.supersaw, note_seed);
  wave_osc_start(voice.wave, rate, note_seed);
  fm_osc_start(voice.fm, rate, note_seed);
  ladder_reset(voice.ladder[0]);
  ladder_reset(voice.ladder[1]);

  voice.sub_phase = 0.0;
  clear(voice.sub_residual);
  voice.noise_lp[0] = voice.noise_lp[1] = 0.0;
  voice.noise_hp[0] = voice.noise_hp[1] = 0.0;
  voice.hpf[0] = voice.hpf[1] = 0.0;
  svf_reset(voice.click_filter);
  svf_reset(voice.svf[0]);
  svf_reset(voice.svf[1]);

  voice.amp_env = Envelope{EnvelopeStage::Attack, 0.0};
  voice.filter_env = Envelope{EnvelopeStage::Attack, 0.0};
  voice.pitch_env = voice.mid_env = voice.body_env = voice.noise_env = voice.click_env = 1.0;
  voice.age = 0.0;
  voice.lfo_phase = 0.0;
  voice.lfo_hold = rng_bipolar(voice.rng);

  // A drum sine starts a quarter cycle in, so the hit begins at its peak.
  const bool osc_is_morph = stored_choice(voice.values[kOsc1Type], kOscTypeCount - 1) == kOscMorph;
  if (drum && osc_is_morph && value_to_real(kOsc1Shape, voice.values[kOsc1Shape]) < 0.2f) {
    voice.morph.phase[0] = 0.25;
  }
}

}  // namespace er
