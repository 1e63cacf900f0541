// The per-frame modulation replayed from the memo: a block whose every input matches a
// recorded block of the note takes the record's frames, running values and ending.
#include <cmath>
#include <cstddef>

#include "engine/modulation.h"
#include "engine/voice_parts.h"

namespace er::voice_parts {
namespace {

// Every input of a block's frame loop: the voice's running values, the block's values, the
// rate, the block length and the loop's kind.
ModulationKey modulation_key(const Voice& v, const VoiceBlock& b, double rate, int frames, ModulationKind kind) {
  ModulationKey key;
  key.put(static_cast<double>(v.amp_env.stage));
  key.put(v.amp_env.level);
  key.put(b.amp.attack_step);
  key.put(b.amp.decay_factor);
  key.put(b.amp.release_factor);
  key.put(b.amp.sustain);
  key.put(v.age);
  key.put(v.pitch_env);
  key.put(v.mid_env);
  key.put(v.osc_frequency.valid ? 1.0 : 0.0);
  key.put(v.osc_frequency.x);
  key.put(v.osc_frequency.y);
  key.put(v.osc_frequency.extra);
  key.put(v.pitch);
  key.put(b.penv_amt);
  key.put(b.penv_mid);
  key.put(b.pitch_factor);
  key.put(b.mid_factor);
  key.put(b.lfo);
  key.put(b.lfo_pitch);
  key.put(b.inv_rate);
  key.put(b.flam);
  key.put(b.block_gain);
  key.put(b.two_stage_pitch ? 1.0 : 0.0);
  key.put(rate);
  key.put(static_cast<double>(frames));
  key.put(v.body_env);
  key.put(b.body_factor);
  key.put(b.osc_level);
  key.put((kind.body ? 4.0 : 0.0) + (kind.held ? 2.0 : 0.0) + (kind.pitch_and_flam ? 1.0 : 0.0));
  return key;
}

// The block's results as the frame loop left them, into the record.
void record_modulation(ModulationRecord& r, const ModulationKey& key, const Voice& v, const VoiceFrames& out,
                       int sounded, uint32_t memo_calls, ModulationKind kind) {
  r.key = key;
  r.sounded = sounded;
  r.memo_calls = memo_calls;
  r.amp_env = v.amp_env;
  r.age = v.age;
  r.pitch_env = v.pitch_env;
  r.mid_env = v.mid_env;
  r.osc_frequency = v.osc_frequency;
  r.body_env = v.body_env;
  constexpr int kFrames = kModulationMemoFrames;
  copy_block<kFrames>(out.gain, sounded, r.gain);
  if (kind.held) {
    r.held_freq = sounded > 0 ? out.freq[0] : 0.0;
    r.held_pitch = sounded > 0 && kind.pitch_and_flam ? out.pitch[0] : 0.0;
  } else {
    copy_block<kFrames>(out.freq, sounded, r.freq);
    if (kind.pitch_and_flam) copy_block<kFrames>(out.pitch, sounded, r.pitch);
  }
  if (kind.pitch_and_flam && !kind.flat_flam) copy_block<kFrames>(out.flam, sounded, r.flam);
  if (kind.body) copy_block<kFrames>(out.level, sounded, r.level);
}

// How far into a record a block of this kind reads: the arrays fewer blocks read come later.
size_t record_bytes_read(ModulationKind kind) {
  if (kind.pitch_and_flam && !kind.flat_flam) return sizeof(ModulationRecord);
  if (kind.held) return offsetof(ModulationRecord, freq);
  return kind.pitch_and_flam ? offsetof(ModulationRecord, flam) : offsetof(ModulationRecord, pitch);
}

// The recorded block in place of the frame loop: the same frames, running values and ending.
int replay_modulation(const ModulationRecord& r, Voice& v, int frames, VoiceFrames& out, ModulationKind kind) {
  const int sounded = r.sounded;
  constexpr int kFrames = kModulationMemoFrames;
  copy_block<kFrames>(r.gain, sounded, out.gain);
  out.freq_held = kind.held;
  if (kind.held) {
    fill_block<kFrames>(r.held_freq, sounded, out.freq);
    if (kind.pitch_and_flam) fill_block<kFrames>(r.held_pitch, sounded, out.pitch);
  } else {
    copy_block<kFrames>(r.freq, sounded, out.freq);
    if (kind.pitch_and_flam) copy_block<kFrames>(r.pitch, sounded, out.pitch);
  }
  if (kind.pitch_and_flam) {
    if (kind.flat_flam) {
      fill_block<kFrames>(1.0, sounded, out.flam);
    } else {
      copy_block<kFrames>(r.flam, sounded, out.flam);
    }
  }
  if (kind.body) {
    copy_block<kFrames>(r.level, sounded, out.level);
    v.body_env = r.body_env;
    out.levels_ready = true;
  }
  v.amp_env = r.amp_env;
  v.age = r.age;
  v.pitch_env = r.pitch_env;
  v.mid_env = r.mid_env;
  v.osc_frequency = r.osc_frequency;
  v.pitch_memo.next += r.memo_calls;
  if (sounded < frames) {
    v.active = 0;
    out.ended = true;
  }
  return sounded;
}

}  // namespace

int modulate_frames(Voice& v, const VoiceBlock& b, double rate, int frames, VoiceFrames& out) {
  const double held_pitch = pitch_envelope_term(b, v.pitch_env, v.mid_env) + v.pitch + b.lfo * b.lfo_pitch;
  // A NaN pitch misses the cache on every frame, so it is looked up on every frame.
  const ModulationKind kind{pitch_envelopes_silent(v, b) && std::isfinite(held_pitch),
                            noise_oscillator(b) || has_layers(b), b.osc_on && b.body_on, !flam_heard(b.flam)};
  ModulationRecord* record = frames <= kModulationMemoFrames ? block_memo_next(v.modulation_memo) : nullptr;
  if (record == nullptr) return run_modulation(v, b, rate, frames, out, kind);
  // The next block of the note is most likely of this block's kind.
  block_memo_prefetch_next(v.modulation_memo, record_bytes_read(kind));
  const ModulationKey key = modulation_key(v, b, rate, frames, kind);
  if (same_block_key(record->key, key)) return replay_modulation(*record, v, frames, out, kind);
  const uint32_t calls_before = v.pitch_memo.next;
  const int sounded = run_modulation(v, b, rate, frames, out, kind);
  record_modulation(*record, key, v, out, sounded, v.pitch_memo.next - calls_before, kind);
  return sounded;
}

}  // namespace er::voice_parts
