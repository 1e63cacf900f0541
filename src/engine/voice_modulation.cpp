// The per-frame modulation of a block: each frame's gain, flam gain, pitch and oscillator
// frequency, voice by voice or eight voices in lanes.
#include "dsp/envelope.h"
#include "engine/modulation.h"
#include "engine/voice_parts.h"
#include "lanes/modulation.h"
#include "lanes/table.h"

namespace er::voice_parts {
namespace {

// Per-frame modulation, up to the frame where the amplitude envelope ends the voice:
// each frame's gain, flam gain, pitch and oscillator frequency. Returns the frames that sound.
// kPitchHeld: the pitch is the same finite value on every frame, so its frequency is looked
// up once (every later frame would hit the cache). kPitchAndFlam: someone reads the frames'
// pitch and flam gain (the layers or the NOISE oscillator). kBody: the oscillator sounds with
// a body decay, whose level is a chain of its own that runs here beside the envelopes'.
template <bool kPitchHeld, bool kPitchAndFlam, bool kBody>
int modulate_frames_as(Voice& v, const VoiceBlock& b, double rate, int frames, VoiceFrames& out) {
  // The running values live in locals for the loop: the frame arrays hold doubles too, so
  // through the voice they would go to memory and back on every frame.
  Envelope amp_env = v.amp_env;
  double age = v.age;
  double pitch_env = v.pitch_env;
  double mid_env = v.mid_env;
  LastValueCache osc_frequency = v.osc_frequency;
  double body_env = v.body_env;
  const double base_pitch = v.pitch;
  const double held_pitch = pitch_envelope_term(b, pitch_env, mid_env) + base_pitch + b.lfo * b.lfo_pitch;
  int sounded = frames;
  for (int i = 0; i < frames; ++i) {
    const double amp = envelope_step(amp_env, b.amp);
    if (amp_env.stage == EnvelopeStage::Idle) {
      v.active = 0;
      out.ended = true;
      sounded = i;
      break;
    }
    const double t = age;
    age += b.inv_rate;
    if (kPitchAndFlam) out.flam[i] = flam_gain(t, b.flam);
    if (!kPitchHeld) {
      out.pitch[i] = pitch_envelope_term(b, pitch_env, mid_env) + base_pitch + b.lfo * b.lfo_pitch;
      out.freq[i] = cached_frequency(osc_frequency, out.pitch[i], rate, &v.pitch_memo);
    }
    pitch_env = flush_denormal(pitch_env * b.pitch_factor);
    mid_env = flush_denormal(mid_env * b.mid_factor);
    out.gain[i] = static_cast<float>(amp * b.block_gain);
    if (kBody) out.level[i] = oscillator_level(body_env, b);
  }
  if (kPitchHeld && sounded > 0) {
    const double freq = cached_frequency(osc_frequency, held_pitch, rate, &v.pitch_memo);
    for (int i = 0; i < sounded; ++i) out.freq[i] = freq;
    out.freq_held = true;
    if (kPitchAndFlam) {
      for (int i = 0; i < sounded; ++i) out.pitch[i] = held_pitch;
    }
  }
  v.amp_env = amp_env;
  v.age = age;
  v.pitch_env = pitch_env;
  v.mid_env = mid_env;
  v.osc_frequency = osc_frequency;
  if (kBody) {
    v.body_env = body_env;
    out.levels_ready = true;
  }
  return sounded;
}

}  // namespace

template <bool kPitchHeld, bool kPitchAndFlam>
int run_modulation_as(Voice& v, const VoiceBlock& b, double rate, int frames, VoiceFrames& out, bool body) {
  return body ? modulate_frames_as<kPitchHeld, kPitchAndFlam, true>(v, b, rate, frames, out)
              : modulate_frames_as<kPitchHeld, kPitchAndFlam, false>(v, b, rate, frames, out);
}

int run_modulation(Voice& v, const VoiceBlock& b, double rate, int frames, VoiceFrames& out, ModulationKind kind) {
  if (kind.held) {
    return kind.pitch_and_flam ? run_modulation_as<true, true>(v, b, rate, frames, out, kind.body)
                               : run_modulation_as<true, false>(v, b, rate, frames, out, kind.body);
  }
  return kind.pitch_and_flam ? run_modulation_as<false, true>(v, b, rate, frames, out, kind.body)
                             : run_modulation_as<false, false>(v, b, rate, frames, out, kind.body);
}

// The oscillator's level of each sounding frame, unless the frame loop made them; without a
// body decay the level is one value (frame_level), and no frame needs its own.
void make_levels(Voice& v, VoiceFrames& out) {
  if (out.levels_ready || !out.block.body_on) return;
  double body_env = v.body_env;
  for (int i = 0; i < out.frames; ++i) out.level[i] = oscillator_level(body_env, out.block);
  v.body_env = body_env;
  out.levels_ready = true;
}

// Oscillator, sub, noise and click of every frame, up to the frame where the amplitude
// envelope ends the voice. Frames after that are zero. The modulation, the oscillator and
// the layers each keep state of their own, so each runs over the block in turn; only the
// NOISE oscillator draws from the generator the layers draw from, and then the draws of a
// frame must stay together.
void modulate_sources(Voice& v, double rate, int frames, VoiceFrames& out) {
  out.frames = modulate_frames(v, out.block, rate, frames, out);
}

// The modulation job of a voice's block: the block's values, the voice's running values and
// the frame arrays. Filled in place: a job built aside and copied would be read back in wider
// pieces than it was written, which the processor cannot forward from its stores.
void set_modulation_job(ModulationLaneJob& j, Voice& v, VoiceFrames& out) {
  const VoiceBlock& b = out.block;
  j.amp = b.amp;
  j.inv_rate = b.inv_rate;
  j.flam = b.flam;
  j.penv_amt = b.penv_amt;
  j.penv_mid = b.penv_mid;
  j.pitch_factor = b.pitch_factor;
  j.mid_factor = b.mid_factor;
  j.lfo = b.lfo;
  j.lfo_pitch = b.lfo_pitch;
  j.block_gain = b.block_gain;
  j.base_pitch = v.pitch;
  j.two_stage_pitch = b.two_stage_pitch;
  j.amp_env = &v.amp_env;
  j.age = &v.age;
  j.pitch_env = &v.pitch_env;
  j.mid_env = &v.mid_env;
  j.osc_frequency = &v.osc_frequency;
  j.pitch_memo = &v.pitch_memo;
  // Only the layers and the NOISE oscillator read a frame's pitch and flam gain.
  const bool pitch_and_flam = noise_oscillator(b) || has_layers(b);
  j.pitch = pitch_and_flam ? out.pitch : nullptr;
  j.freq = out.freq;
  j.flam_gain = pitch_and_flam ? out.flam : nullptr;
  j.gain = out.gain;
  j.sounded = 0;
  j.freq_held = false;
}

// The per-frame modulation of every rendered voice, in lanes when enough of them sound.
void modulate_all(Voice* voices, VoiceFrames* frames, const bool* rendered, int count, double rate,
                  int block_frames) {
  ModulationLaneJob jobs[kModulationLanes];
  int owners[kModulationLanes];
  int job_count = 0;
  for (int k = 0; k < count; ++k) {
    if (rendered[k]) owners[job_count++] = k;
  }
  if (job_count < lane_table().modulation_min_jobs) {
    for (int j = 0; j < job_count; ++j) modulate_sources(voices[owners[j]], rate, block_frames, frames[owners[j]]);
    return;
  }
  for (int j = 0; j < job_count; ++j) set_modulation_job(jobs[j], voices[owners[j]], frames[owners[j]]);
  modulate_lanes(jobs, job_count, block_frames, rate);
  // The lanes keep no records: eight voices at a time cost less than reading their records
  // back. Each note's next block keeps its place in the memo.
  for (int j = 0; j < job_count; ++j) block_memo_next(voices[owners[j]].modulation_memo);
  for (int j = 0; j < job_count; ++j) {
    Voice& v = voices[owners[j]];
    VoiceFrames& f = frames[owners[j]];
    f.frames = jobs[j].sounded;
    f.freq_held = jobs[j].freq_held;
    if (f.frames < block_frames) {
      v.active = 0;
      f.ended = true;
    }
  }
}

}  // namespace er::voice_parts
