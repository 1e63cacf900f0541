/*
 * Assigns notes to a fixed set of voices. note_on first prepares the engine, then either moves the
 * newest gated voice to the new note or picks a voice and starts it afresh; note_off drops gates
 * and sends envelopes to release. A counter stamps each note, and those stamps decide which voice
 * is newest and which one is stolen.
 */
#include "engine/engine.h"

#include <cmath>

#include "values/value_apply.h"
#include "values/value_table.h"

namespace er {
namespace {

double clamp_engine_rate(double rate) {
  // A rate out of range is replaced, not moved to the nearest bound: 500000 gives 44100.
  if (std::isnan(rate) || !(rate > 1000.0) || !(rate < 384000.0)) return 44100.0;
  return rate;
}

void reset_voice(Voice& v, int index, double rate, uint32_t seed_mix) {
  // The index term gives each voice its own random sequence. Voice 0 with a seed_mix of 0 starts
  // from 8.
  v.rng = (static_cast<uint32_t>(index + 1) * 0x9E3779B1u) ^ 0x9E3779B9u ^ seed_mix;
  svf_prepare(v.click_filter, rate);
  svf_prepare(v.svf[0], rate);
  svf_prepare(v.svf[1], rate);
  ladder_prepare(v.ladder[0], rate);
  ladder_prepare(v.ladder[1], rate);
  clear(v.sub_residual);
  v.noise_lp[0] = v.noise_lp[1] = 0.0;
  v.noise_hp[0] = v.noise_hp[1] = 0.0;
  v.hpf[0] = v.hpf[1] = 0.0;
  v.active = 0;
  v.gate = 0;
  v.note = 60;
  v.order = 0;
  v.velocity = 1.0f;
  v.pitch = 60.0;
  v.target_pitch = 60.0;
  v.amp_env = Envelope{};
  v.filter_env = Envelope{};
  v.pitch_env = v.mid_env = v.body_env = v.noise_env = v.click_env = 0.0;
  v.age = v.lfo_phase = v.lfo_hold = v.sub_phase = 0.0;
}

struct Polyphony {
  int count = kMaxVoices;
  bool mono = false;
};

// Null values, a non-finite setting or one above 8 give full polyphony. The rest rounds half up:
// 1.4 gives one mono voice, 1.5 gives two voices. The finite check must precede the cast to int,
// which is undefined for NaN.
Polyphony polyphony_of(const float* values) {
  Polyphony p;
  if (!values) return p;
  const float x = values[kPoly];
  if (!value_is_finite(x)) return p;
  if (x < 1.0f) return {1, true};
  if (x > 8.0f) return p;
  const int n = static_cast<int>(x + 0.5f);
  p.count = n < 1 ? 1 : (n > kMaxVoices ? kMaxVoices : n);
  p.mono = n < 2;
  return p;
}

float glide_velocity_threshold(const float* values) {
  if (!values) return 0.0f;
  const float x = values[kGlideVel];
  if (!value_is_finite(x) || x < 0.0f) return 0.0f;
  if (x > 1.0f) return 1.0f;
  // Scaling up and back can change the last bit of the float, so returning x instead could shift
  // which velocities pass at the threshold.
  return (x * 100.0f) * 0.01f;
}

// The active voice among the first `count` with the greatest order (the higher index on ties).
int most_recent_voice(const Engine& engine, int count) {
  // Stays -1 when no voice is active. The voice found may already have lost its gate, so note_on
  // checks that itself.
  int best = -1;
  for (int i = 0; i < count; ++i) {
    const Voice& v = engine.voices[i];
    if (v.active && (best < 0 || v.order >= engine.voices[best].order)) best = i;
  }
  return best;
}

// A free voice, else the oldest releasing voice, else the oldest voice.
int choose_voice(const Engine& engine, int count) {
  for (int i = 0; i < count; ++i) {
    if (!engine.voices[i].active) return i;
  }
  if (count == 1) return 0;
  int candidate = 0;
  for (int j = 1; j < count; ++j) {
    const Voice& v = engine.voices[j];
    const Voice& c = engine.voices[candidate];
    const bool v_rel = v.amp_env.stage == EnvelopeStage::Release;
    const bool c_rel = c.amp_env.stage == EnvelopeStage::Release;
    // A releasing voice beats one that is not, and between equals the lower order wins. With
    // orders 5 held, 7 releasing and 6 releasing, the candidate goes from 0 to 1 to 2. Drum voices
    // don't enter Release through note_off, so they rank with the held ones.
    if ((v_rel && !c_rel) || (v_rel == c_rel && v.order < c.order)) candidate = j;
  }
  return candidate;
}

// With values, every entry is rewritten and locked entries take the lock's value. With locks
// alone, only the masked entries change; with neither, the voice keeps what it had.
void retrigger_values(Voice& v, const float* values, const uint32_t* mask, const float* lock_values) {
  const bool locks = mask && lock_values;
  v.values_written = true;
  if (values) {
    for (int j = 0; j < kValueCount; ++j) {
      const float x = (locks && mask_test(mask, j)) ? lock_values[j] : values[j];
      v.values[j] = voice_value_or_default(j, x);
    }
  } else if (locks) {
    for (int j = 0; j < kValueCount; ++j) {
      if (mask_test(mask, j)) v.values[j] = voice_value_or_default(j, lock_values[j]);
    }
  }
}


}  // namespace

bool plays_mono(const float* values) { return polyphony_of(values).mono; }

void engine_prepare(Engine& engine, double rate) {
  const double r = clamp_engine_rate(rate);
  // The clamped rate is compared, so repeating the same bad rate doesn't reset the voices. Set
  // seed_mix before the first call: at an unchanged rate the voices' generators are not reseeded.
  if (engine.tag == kEngineTag && engine.rate == r) return;
  engine.tag = kEngineTag;
  engine.note_counter = 0;
  engine.rate = r;
  build_step_residual_tables(engine.residual_tables, r);
  output_stage_prepare(engine.output_stage[0], r);
  output_stage_prepare(engine.output_stage[1], r);
  for (int i = 0; i < kMaxVoices; ++i) reset_voice(engine.voices[i], i, r, engine.seed_mix);
}

void note_on(Engine& engine, double rate, int note, int velocity, int slide, const float* values,
             const uint32_t* mask, const float* lock_values) {
  // Runs before the velocity test, so even a note end at a new rate resets all voices.
  engine_prepare(engine, rate);
  if (velocity <= 0) {
    note_off(engine, note);
    return;
  }
  const Polyphony poly = polyphony_of(values);
  const float gv = glide_velocity_threshold(values);
  const float v = static_cast<float>(velocity) / 127.0f;
  const float vf = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
  // This gates both the legato path and the glide. With a threshold of 0.5, velocity 64 (0.504)
  // passes and 63 (0.496) does not.
  const bool velocity_passes = gv <= 0.0f || vf >= gv;

  engine.note_counter += 1;
  const uint32_t stamp = engine.note_counter;
  const int m = most_recent_voice(engine, poly.count);

  // Legato: the voice keeps its current pitch and its running envelopes, and only the target pitch
  // moves. If the velocity fails the threshold, even a mono note goes on to a fresh start below.
  if (m >= 0 && (slide != 0 || poly.mono) && engine.voices[m].gate && velocity_passes) {
    Voice& voice = engine.voices[m];
    retrigger_values(voice, values, mask, lock_values);
    // Read after retrigger_values so that the new note's tuning applies.
    const double tune = tune_semitones(voice.values[kTune]);
    voice.note = voice_note_number(note);
    voice.order = stamp;
    voice.gate = 1;
    // Velocity 1 would be 0.0079 and is raised to 0.01; the threshold test above used the value
    // without this floor.
    voice.velocity = v < 0.01f ? 0.01f : (v > 1.0f ? 1.0f : v);
    voice.target_pitch = static_cast<double>(note) + tune;
    if (voice.amp_env.stage == EnvelopeStage::Release) voice.amp_env.stage = EnvelopeStage::Sustain;
    return;
  }

  const int k = choose_voice(engine, poly.count);
  const uint32_t note_seed =
      (stamp * 0x85EBCA77u) ^ (static_cast<uint32_t>(k + 1) * 0x9E3779B1u) ^ 0x9E3779B9u ^ engine.seed_mix;
  bool glide = false;
  if (values && m >= 0 && static_cast<double>(values[kGlide]) > 0.00001 && velocity_passes) {
    // The pitch is copied before voice_start runs. The source needs no gate, so a note can glide
    // from a voice that is still releasing.
    engine.voices[k].pitch = engine.voices[m].pitch;
    glide = true;
  }
  voice_start(engine.voices[k], engine.rate, note, velocity, stamp, note_seed, values, mask, lock_values, glide);
  engine.voices[k].values_fixed = engine.values_fixed_per_note;
}

void note_off(Engine& engine, int note) {
  const int16_t n = voice_note_number(note);
  // Goes through all voices, not just the current polyphony count, so notes started under a higher
  // count still end.
  for (Voice& v : engine.voices) {
    if (!v.active || !v.gate || v.note != n) continue;
    const float mode = value_to_real(kMode, v.values[kMode]);
    // Cleared before the mode check, so a drum voice that plays on no longer matches later note
    // ends or legato starts.
    v.gate = 0;
    if (mode == 1.0f) continue;  // a drum voice plays on to the end of its decay
    if (v.amp_env.stage != EnvelopeStage::Idle) v.amp_env.stage = EnvelopeStage::Release;
    if (v.filter_env.stage != EnvelopeStage::Idle) v.filter_env.stage = EnvelopeStage::Release;
  }
}

}  // namespace er
