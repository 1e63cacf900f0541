// What the files of the voice share: the block's fixed values, one voice's frames between
// the stages of a block, and the stages each file provides. Only the voice's files include it.
//
//   voice_start.cpp       a note's start
//   voice_setup.cpp       the block's fixed values and its block-rate modulation
//   voice_modulation.cpp  the per-frame modulation, voice by voice or in lanes
//   voice_memo.cpp        the per-frame modulation replayed from the memo
//   voice_sources.cpp     oscillator and layers
//   voice_stages.cpp      the eight-voice stage pipeline: sources, filters, mix
#pragma once

#include <cstdint>

#include "dsp/step_residual.h"
#include "engine/voice.h"
#include "values/value_choices.h"

namespace er::voice_parts {

// How a block's main filter runs when many voices render together: ladders and the
// state-variable family without drive in lanes, the rest (MS20, driven SVF) one voice at a time.
enum class FilterRun { Off, Ladder, SvfLanes, Plain };

// Everything voice_render needs that is fixed for one block.
struct VoiceBlock {
  OscType osc_type;
  MorphOscSetup morph;
  SupersawSetup supersaw;
  double shape, width, detune, spread;
  int unison;
  float wave_bank, wave_position, wave_warp;
  float fm_ratio, fm_index, fm_feedback;
  double osc_level;
  bool osc_on;
  bool body_on;
  double body_factor;
  double sub_level, sub_oct;
  bool sub_on;
  int sub_shape;
  double noise_level, g_noise, noise_factor;
  bool noise_on, noise_decay_on;
  int noise_mode;
  double click_level, click_factor;
  float click_hz;
  FilterType filter_type;
  FilterRun filter_run;  // settled once per block: the lanes and the sources ask several times
  float cutoff, resonance, filter_drive, ladder_drive;
  bool hpf_on;
  double g_hp;
  EnvelopeCoeffs amp;
  bool two_stage_pitch;
  double penv_amt, penv_mid, pitch_factor, mid_factor;
  double lfo, lfo_pitch;
  double flam;
  double block_gain;
  double inv_rate;
  bool stereo;
  // A mono block through the main filter hears only its left signal (the right takes the
  // filtered left); with the note's values fixed, so does every later block of the note.
  bool right_unheard;
};

// Which voice, note, reals and rate a block's fixed values were set up for.
struct FixedFor {
  const Voice* voice = nullptr;
  uint32_t order = 0;
  uint64_t generation = 0;
  double rate = 0.0;
  bool values_fixed = false;

  bool matches(const Voice& v, double r) const {
    return voice == &v && order == v.order && generation == v.reals_generation && rate == r &&
           values_fixed == v.values_fixed;
  }
};

// One voice's block between the stages of its render: the signal entering the main filter,
// the gain of every frame, and how many frames sounded before the voice ended (if it did).
// The filter depends on nothing the sources compute later, so running the sources over the
// whole block first and the filter after gives the same samples as frame-by-frame work.
struct VoiceFrames {
  VoiceBlock block;
  FixedFor fixed;  // what the block's fixed values were last set up for
  float left[kVoiceMaxFrames];
  float right[kVoiceMaxFrames];
  float gain[kVoiceMaxFrames];
  int frames = 0;
  bool ended = false;
  // The modulation of each frame, and the oscillator's output once computed.
  double pitch[kVoiceMaxFrames];
  double freq[kVoiceMaxFrames];
  double flam[kVoiceMaxFrames];
  // Every sounding frame's frequency is the first one's, bit for bit, as a held pitch makes
  // them (false where nobody knows).
  bool freq_held = false;
  Stereo osc[kVoiceMaxFrames];
  bool osc_ready = false;
  // The oscillator's level of each sounding frame, once computed.
  float level[kVoiceMaxFrames];
  bool levels_ready = false;
  // The sources may run the main filter as they make the frames (the filter's feedback
  // path then overlaps their work), and did.
  bool filter_with_sources = false;
  bool filtered = false;
  // The noise layer and the click are left to run in lanes beside the other voices'
  // (noise_layers_together), and so is the sub layer (sub_layers_together), at sub_freq.
  bool noise_layer_pending = false;
  bool sub_pending = false;
  bool sub_freq_held = false;  // every sub_freq is the first's, bit for bit
  // The layers' own frames, written only by the blocks that have them: the sub layer's
  // frequencies and values, and the click's input on each frame it sounded.
  double sub_freq[kVoiceMaxFrames];
  float sub[kVoiceMaxFrames];
  float click_input[kVoiceMaxFrames];
};

// A block starts with nothing sounded, ended or computed.
inline void start_block(VoiceFrames& f) {
  f.frames = 0;
  f.ended = false;
  f.osc_ready = false;
  f.freq_held = false;
  f.filtered = false;
  f.levels_ready = false;
  f.noise_layer_pending = false;
  f.sub_pending = false;
}

inline bool noise_oscillator(const VoiceBlock& b) { return b.osc_type == kOscNoise; }
inline bool has_layers(const VoiceBlock& b) { return b.sub_on || b.noise_on || b.click_level > 0.00001; }

// The pitch envelopes' share of the pitch is the same on every frame of the block: their
// amounts are zero and their levels stay finite and of one sign (levels and factors in
// [0, 1]), so each frame's amount times level gives the same zero.
inline bool pitch_envelopes_silent(const Voice& v, const VoiceBlock& b) {
  const auto unit = [](double x) { return x >= 0.0 && x <= 1.0; };
  const bool amounts_zero = b.two_stage_pitch ? b.penv_amt == 0.0 && b.penv_mid == 0.0 : b.penv_amt == 0.0;
  return amounts_zero && unit(v.pitch_env) && unit(v.mid_env) && unit(b.pitch_factor) && unit(b.mid_factor);
}

inline double pitch_envelope_term(const VoiceBlock& b, double pitch_env, double mid_env) {
  return b.two_stage_pitch ? (b.penv_amt - b.penv_mid) * pitch_env + mid_env * b.penv_mid : b.penv_amt * pitch_env;
}

// The oscillator's level on this frame (the body decays with every frame it is applied).
inline float oscillator_level(double& body_env, const VoiceBlock& b) {
  if (!b.body_on) return static_cast<float>(b.osc_level);
  const float level = static_cast<float>(b.osc_level * body_env);
  body_env = flush_denormal(body_env * b.body_factor);
  return level;
}

inline float frame_level(const VoiceFrames& out, int i) {
  return out.block.body_on ? out.level[i] : static_cast<float>(out.block.osc_level);
}


inline bool uses_ladder(const VoiceBlock& b) {
  return b.filter_type == kFilterLadder || b.filter_type == kFilterDiode;
}

inline FilterRun filter_run(const VoiceBlock& b) { return b.filter_run; }

// The kind of frame loop a block takes.
struct ModulationKind {
  bool held, pitch_and_flam, body;
  bool flat_flam;  // no flam: flam_gain gives 1 on every frame
};


// voice_setup.cpp: the block's values, all of them, or after a block whose fixed values
// `fixed` says still stand.
void setup_block(Voice& v, double rate, int frames, VoiceBlock& b);
void setup_block_after(Voice& v, double rate, int frames, VoiceBlock& b, FixedFor& fixed);

// voice_modulation.cpp: the frame loop of a kind; the modulation of one voice, or of every
// rendered voice (in lanes when enough of them sound); the oscillator's level of each frame.
int run_modulation(Voice& v, const VoiceBlock& b, double rate, int frames, VoiceFrames& out, ModulationKind kind);
void modulate_sources(Voice& v, double rate, int frames, VoiceFrames& out);
void modulate_all(Voice* voices, VoiceFrames* frames, const bool* rendered, int count, double rate,
                  int block_frames);
void make_levels(Voice& v, VoiceFrames& out);

// voice_memo.cpp: the frame loop, or its record in the memo when the block's inputs match.
int modulate_frames(Voice& v, const VoiceBlock& b, double rate, int frames, VoiceFrames& out);

// voice_sources.cpp: oscillator and layers of the sounding frames (with `together`, the
// sub, the noise layer and the click may be left pending), the pending layers of every
// voice (the subs first), and both stages of one voice.
void finish_sources(Voice& v, const StepResidualTables& tables, double rate, int frames, VoiceFrames& out,
                    bool together = false);
void sub_layers_together(Voice* voices, VoiceFrames* frames, const bool* rendered, int count,
                         const StepResidualTables& tables, double rate);
void noise_layers_together(Voice* voices, VoiceFrames* frames, const bool* rendered, int count);
void render_sources(Voice& v, const StepResidualTables& tables, double rate, int frames, VoiceFrames& out);

}  // namespace er::voice_parts
