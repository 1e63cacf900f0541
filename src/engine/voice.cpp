#include "engine/voice.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "lanes/ladder.h"
#include "lanes/isa.h"
#include "dsp/filter_svf_pair.h"
#include "lanes/svf.h"
#include "lanes/table.h"
#include "lanes/fm.h"
#include "lanes/morph.h"
#include "lanes/supersaw.h"
#include "engine/layers.h"
#include "engine/modulation.h"
#include "lanes/modulation.h"
#include "lanes/noise_layer.h"
#include "base/random.h"
#include "values/value_apply.h"
#include "values/value_table.h"

namespace er {

enum OscType : int { kOscMorph = 0, kOscSupersaw = 1, kOscWave = 2, kOscFm = 3, kOscNoise = 4 };
enum FilterType : int { kFilterLadder = 6, kFilterDiode = 7, kFilterOff = 8 };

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
  const bool osc_is_morph = stored_choice(voice.values[kOsc1Type], kOscNoise) == kOscMorph;
  if (drum && osc_is_morph && value_to_real(kOsc1Shape, voice.values[kOsc1Shape]) < 0.2f) {
    voice.morph.phase[0] = 0.25;
  }
}

namespace {

// How a block's main filter runs when many voices render together: ladders and the
// state-variable family without drive in lanes, the rest (MS20, driven SVF) one voice at a time.
enum class FilterRun { Off, Ladder, SvfLanes, Plain };

FilterRun filter_run_of(int filter_type, float filter_drive) {
  if (filter_type == kFilterOff) return FilterRun::Off;
  if (filter_type == kFilterLadder || filter_type == kFilterDiode) return FilterRun::Ladder;
  if (filter_type <= kSvfNotch && svf_lanes_apply(static_cast<float>(filter_type), filter_drive)) {
    return FilterRun::SvfLanes;
  }
  return FilterRun::Plain;
}

// Everything voice_render needs that is fixed for one block.
struct VoiceBlock {
  int osc_type;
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
  int filter_type;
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

// value_to_real of every value of the voice, converted again only when a value changed
// (by a lock or a legato retrigger): the Exp curves cost a power each.
void refresh_reals(Voice& v) {
  if (v.reals_valid && !v.values_written) return;
  v.values_written = false;
  if (v.reals_valid && std::memcmp(v.reals_of, v.values, sizeof v.values) == 0) return;
  std::memcpy(v.reals_of, v.values, sizeof v.values);
  for (int id = 0; id < kValueCount; ++id) {
    v.reals[id] = value_to_real(id, v.values[id]);
    v.fractions[id] = static_cast<double>(v.reals[id]) / 100;
  }
  v.reals_valid = true;
  v.factors_valid = false;
  // Unique in this thread, so that a block set up from other reals never passes for these.
  thread_local uint64_t t_generation = 0;
  v.reals_generation = ++t_generation;
}

inline float real_float(const Voice& v, int id) { return v.reals[id]; }
inline double real_of(const Voice& v, int id) { return v.reals[id]; }
inline double fraction_of(const Voice& v, int id) { return v.fractions[id]; }
inline int choice_of(const Voice& v, int id) { return static_cast<int>(v.reals[id]); }
// Glide, noise decay, the high-pass and the body count as off at a stored 0.00001 or less.
inline bool switched_on(const Voice& v, int id) { return static_cast<double>(v.values[id]) > 0.00001; }

inline double one_pole_coefficient(double hz, double low, double rate) {
  const double f = std::clamp(hz, low, 0.45 * rate);
  const double g = std::tan(kPi * f / rate);
  return g / (1.0 + g);
}

bool block_is_stereo(const VoiceBlock& b) {
  if (b.osc_type == kOscSupersaw) return true;
  const bool noise_stereo = b.noise_level > 0.00001 && b.spread > 0.0001;
  if (b.osc_type == kOscWave) return b.detune > 0.0001 || noise_stereo;
  if (b.osc_type == kOscMorph && b.unison >= 2) return b.spread > 0.0001;
  return (b.noise_level > 0.00001 || b.osc_type == kOscNoise) && b.spread > 0.0001;
}

// The voice's block factors, computed again only when the reals or the rate changed: each
// costs an exponential or a tangent, and eight voices ask for them on every block. `b`
// holds the switches already set from the same reals.
void refresh_factors(Voice& v, const VoiceBlock& b, double rate) {
  if (v.factors_valid && v.factors_rate == rate) return;
  v.g_noise = one_pole_coefficient(real_of(v, kNoiseTone), 20.0, rate);
  v.g_hp = b.hpf_on ? one_pole_coefficient(real_of(v, kHpfHz), 10.0, rate) : 0.0;
  const double penv_curve = real_of(v, kPenvCurve);
  v.pitch_factor = decay_factor(-(1 - 0.5 * penv_curve) * 6.9, real_of(v, kPenvDec), rate);
  v.mid_factor = decay_factor(-4.6, std::max(0.35 * real_of(v, kAmpDec), 15.0), rate);
  v.body_factor = b.body_on ? decay_factor(-5.0, real_of(v, kBodyDec), rate) : 1.0;
  v.noise_factor = b.noise_decay_on ? decay_factor(-5.5, real_of(v, kNoiseDecay), rate) : 1.0;
  v.click_factor = decay_factor(-6.9, 8.0, rate);
  v.factors_valid = true;
  v.factors_rate = rate;
}

// The block's values that follow from the voice's reals, its note and the rate alone.
void setup_fixed(Voice& v, double rate, VoiceBlock& b) {
  const bool drum = real_of(v, kMode) == 1.0;

  b.osc_type = choice_of(v, kOsc1Type);
  b.shape = real_of(v, kOsc1Shape);
  b.width = fraction_of(v, kOsc1Width);
  b.detune = fraction_of(v, kOsc1Detune);
  b.spread = fraction_of(v, kOsc1Spread);
  b.unison = choice_of(v, kOsc1Unison);
  if (b.osc_type == kOscMorph) morph_osc_setup(b.morph, v.morph, b.shape, b.width, b.unison, b.detune, b.spread);
  if (b.osc_type == kOscSupersaw) supersaw_setup(b.supersaw, v.supersaw, b.detune, std::min(1.0, b.shape / 3), b.spread);
  const double shape_position = std::min(1.0, b.shape / 3);
  b.wave_bank = real_float(v, kOsc1Bank);
  b.wave_position = static_cast<float>(shape_position);
  b.wave_warp = static_cast<float>((b.width - 0.5) * 2);
  b.fm_ratio = real_float(v, kOsc1FmRatio);
  b.fm_index = real_float(v, kOsc1FmIndex);
  b.fm_feedback = static_cast<float>(b.width);
  b.osc_level = fraction_of(v, kOsc1Level);
  b.osc_on = b.osc_level > 0.00001;

  b.sub_level = fraction_of(v, kSubLevel);
  b.sub_on = b.sub_level > 0.00001;
  b.sub_oct = real_of(v, kSubOct);
  b.sub_shape = choice_of(v, kSubShape);

  b.noise_level = fraction_of(v, kNoiseLevel);
  b.noise_on = b.noise_level > 0.00001;
  b.noise_mode = choice_of(v, kNoiseMode);
  b.noise_decay_on = switched_on(v, kNoiseDecay);
  b.click_level = fraction_of(v, kClickLevel);
  b.click_hz = real_float(v, kClickHz);

  b.filter_type = choice_of(v, kFltType);
  b.resonance = static_cast<float>(fraction_of(v, kFltRes));
  const double filter_drive = real_of(v, kFltDrive);
  b.filter_drive = static_cast<float>(filter_drive);
  b.filter_run = filter_run_of(b.filter_type, b.filter_drive);
  b.ladder_drive = static_cast<float>(1 + 0.375 * filter_drive);
  b.hpf_on = switched_on(v, kHpfHz);

  const double amp_sus = drum ? 0.0 : fraction_of(v, kAmpSus);
  const double amp_dec = real_of(v, kAmpDec);
  b.amp = cached_envelope_coeffs(v.amp_coeffs, rate, real_of(v, kAmpAtk), amp_dec, amp_sus, real_of(v, kAmpRel),
                                 real_of(v, kAmpCurve), 1);

  const float penv_amt = real_float(v, kPenvAmt);
  const float penv_mid = real_float(v, kPenvMid);
  b.two_stage_pitch = penv_mid > 0.1f && penv_amt > penv_mid;
  b.penv_amt = penv_amt;
  b.penv_mid = penv_mid;
  b.lfo_pitch = real_of(v, kLfoPitch);
  b.flam = real_of(v, kFlamMs) * 0.001;

  b.body_on = drum && switched_on(v, kBodyDec);
  refresh_factors(v, b, rate);
  b.g_noise = v.g_noise;
  b.g_hp = v.g_hp;
  b.pitch_factor = v.pitch_factor;
  b.mid_factor = v.mid_factor;
  b.body_factor = v.body_factor;
  b.noise_factor = v.noise_factor;
  b.click_factor = v.click_factor;

  b.inv_rate = 1 / rate;
  b.stereo = block_is_stereo(b);
  b.right_unheard = v.values_fixed && !b.stereo && b.filter_type != kFilterOff;
}

// The block-rate modulation, in this order: LFO, glide, filter envelope, cutoff; then the gain.
void setup_modulation(Voice& v, double rate, int frames, VoiceBlock& b) {
  const double glide_ms = switched_on(v, kGlide) ? real_of(v, kGlide) : 0.0;
  const double vel_amt = fraction_of(v, kVelAmt);
  const double lfo_cutoff = real_of(v, kLfoCutoff);
  const double lfo_amp = fraction_of(v, kLfoAmp);
  // A zero amount times any finite value is a zero, which leaves the pitch, the cutoff's
  // power of 2 and the gain as they are; a pitch of -0 would be the one exception, and
  // a note's pitch is never -0.
  const bool lfo_heard = b.lfo_pitch != 0.0 || lfo_cutoff != 0.0 || lfo_amp != 0.0;
  b.lfo = lfo_advance(v, real_of(v, kLfoRate), choice_of(v, kLfoShape), frames, rate, lfo_heard);
  glide_advance(v, glide_ms, frames, rate);
  double fenv = 0.0;
  if (v.filter_env.stage != EnvelopeStage::Idle) {
    fenv = envelope_step(v.filter_env, cached_envelope_coeffs(v.filter_coeffs, rate, real_of(v, kFenvAtk),
                                                              real_of(v, kFenvDec), fraction_of(v, kFenvSus),
                                                              real_of(v, kFenvRel), 0.0, frames));
  }
  const double velocity = v.velocity;
  double s = lfo_cutoff * b.lfo + ((v.pitch - 60) * fraction_of(v, kFltKey) + fenv * real_of(v, kFltEnv));
  s = s + real_of(v, kVelCutoff) * velocity;
  const double cut = real_of(v, kFltCutoff) * cached_semitone_ratio(v.cutoff_ratio, s);
  b.cutoff = static_cast<float>(std::clamp(cut, 15.0, 0.48 * rate));
  b.block_gain = (1 - (1 - b.lfo) * lfo_amp * 0.5) * ((1 - vel_amt) + velocity * vel_amt);
}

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

void setup_block(Voice& v, double rate, int frames, VoiceBlock& b) {
  refresh_reals(v);
  setup_fixed(v, rate, b);
  setup_modulation(v, rate, frames, b);
}

// setup_block for a block whose previous block, when `fixed` says it was the same voice's
// same note with the same reals and rate, left its fixed values in `b`.
void setup_block_after(Voice& v, double rate, int frames, VoiceBlock& b, FixedFor& fixed) {
  refresh_reals(v);
  if (!fixed.matches(v, rate)) {
    setup_fixed(v, rate, b);
    fixed = FixedFor{&v, v.order, v.reals_generation, rate, v.values_fixed};
  }
  setup_modulation(v, rate, frames, b);
}

// One frame of the oscillators that run frame by frame (the OSC and SUPERSAW types run a
// block at a time, in render_sources).
inline Stereo run_oscillator(Voice& v, const VoiceBlock& b, double freq, double flam) {
  switch (b.osc_type) {
    case kOscWave:
      return wave_osc_process(v.wave, static_cast<float>(freq), b.wave_bank, b.wave_position, b.wave_warp,
                              static_cast<float>(b.detune), static_cast<float>(b.spread));
    case kOscFm: {
      const float y = fm_osc_process(v.fm, static_cast<float>(freq), b.fm_ratio, b.fm_index, b.fm_feedback);
      return {y, y};
    }
    default:
      return noise_osc(v.rng, b.stereo, static_cast<float>(b.spread), static_cast<float>(flam));
  }
}

inline float main_filter(Voice& v, const VoiceBlock& b, int side, float x) {
  switch (b.filter_type) {
    case kFilterLadder:
    case kFilterDiode:
      return ladder_process(v.ladder[side], x, b.cutoff, b.resonance, b.ladder_drive,
                            b.filter_type == kFilterDiode ? 1.0f : 0.0f);
    default: {
      const int mode = b.filter_type <= kSvfNotch ? b.filter_type : b.filter_type + 1;
      return svf_process(v.svf[side], x, b.cutoff, b.resonance, static_cast<float>(mode), b.filter_drive);
    }
  }
}

inline float high_pass(double& s, float input, double g) {
  const double x = input;
  const double vv = (x - s) * g;
  const double lp = s + vv;
  s = flush_denormal(lp + vv);
  return static_cast<float>(x - lp);
}

}  // namespace

namespace {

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
  // The noise layer is left to run in lanes beside the other voices' (noise_layers_together).
  bool noise_layer_pending = false;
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
}

inline bool noise_oscillator(const VoiceBlock& b) { return b.osc_type == kOscNoise || b.osc_type > kOscFm; }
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

// The kind of frame loop a block takes.
struct ModulationKind {
  bool held, pitch_and_flam, body;
  bool flat_flam;  // no flam: flam_gain gives 1 on every frame
};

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

// Every input of a block's frame loop: the voice's running values, the block's values, the
// rate, the block length and the loop's kind.
ModulationKey modulation_key(const Voice& v, const VoiceBlock& b, double rate, int frames, ModulationKind kind) {
  ModulationKey key{};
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

// The oscillator's level of each sounding frame, unless the frame loop made them; without a
// body decay the level is one value (frame_level), and no frame needs its own.
void make_levels(Voice& v, VoiceFrames& out) {
  if (out.levels_ready || !out.block.body_on) return;
  double body_env = v.body_env;
  for (int i = 0; i < out.frames; ++i) out.level[i] = oscillator_level(body_env, out.block);
  v.body_env = body_env;
  out.levels_ready = true;
}

inline float frame_level(const VoiceFrames& out, int i) {
  return out.block.body_on ? out.level[i] : static_cast<float>(out.block.osc_level);
}

inline float sub_layer_step(Voice& v, const VoiceBlock& b, const StepResidualTables& tables, double rate,
                            double pitch) {
  const double f = cached_frequency(v.sub_frequency, b.sub_oct + pitch, rate);
  return static_cast<float>(sub_osc_step(v, tables, f, rate, b.sub_shape) * b.sub_level);
}

// The sub layer of every sounding frame, added before the other layers. It draws nothing
// from the generator, so it runs in a loop of its own, which keeps its chain of phase and
// bank apart from the noise filters' chains.
void add_sub_layer(Voice& v, const VoiceBlock& b, const StepResidualTables& tables, double rate, VoiceFrames& out) {
  double freq[kVoiceMaxFrames];
  float sub[kVoiceMaxFrames];
  for (int i = 0; i < out.frames; ++i) freq[i] = cached_frequency(v.sub_frequency, b.sub_oct + out.pitch[i], rate);
  sub_osc_block(v.sub_phase, v.sub_residual, tables, freq, out.frames, rate, b.sub_shape, b.sub_level, sub,
                lane_table().sub_block);
  for (int i = 0; i < out.frames; ++i) {
    out.left[i] += sub[i];
    out.right[i] += sub[i];
  }
}

// Sub (unless WithSub is false), noise and click layers of one frame, added to L and R in
// that order.
template <bool WithSub = true>
inline void add_layers(Voice& v, const VoiceBlock& b, const StepResidualTables& tables, double rate, double pitch,
                       double flam, float& L, float& R) {
  if (WithSub && b.sub_on) {
    const float s = sub_layer_step(v, b, tables, rate, pitch);
    L += s;
    R += s;
  }

  if (b.noise_on && v.noise_env > 0.00001) {
    const float a = rng_noise(v.rng);
    const float c = b.stereo ? rng_noise(v.rng) : a;
    const double m = (static_cast<double>(a) + c) * 0.5;
    const double d = b.spread * (static_cast<double>(a) - c) * 0.5;
    const double out_l = noise_filter(v, 0, m + d, b.noise_mode, b.g_noise);
    const double out_r = b.stereo ? noise_filter(v, 1, m - d, b.noise_mode, b.g_noise) : out_l;
    double gain = flam * b.noise_level;
    if (b.noise_decay_on) {
      gain = gain * v.noise_env;
      v.noise_env = flush_denormal(v.noise_env * b.noise_factor);
    }
    L += static_cast<float>(out_l) * static_cast<float>(gain);
    R += static_cast<float>(out_r) * static_cast<float>(gain);
  }

  if (b.click_level > 0.00001 && v.click_env > 0.00001) {
    const float y = click_step(v, b.click_hz) * static_cast<float>(b.click_level);
    L += y;
    R += y;
    v.click_env = flush_denormal(v.click_env * b.click_factor);
  }
}

// The noise layer when no click follows it (the sub layer runs before it, apart): add_layers'
// operations frame by frame, with the generator, the filter states and the decay in locals
// for the block. The layer falls
// silent for good once its decay reaches the threshold, since the decay then stops.
void add_noise_layer_alone(Voice& v, const VoiceBlock& b, VoiceFrames& out) {
  NonzeroRng rng = rng_for_block(v.rng);
  double lp[2] = {v.noise_lp[0], v.noise_lp[1]};
  double hp[2] = {v.noise_hp[0], v.noise_hp[1]};
  double noise_env = v.noise_env;
  for (int i = 0; i < out.frames && noise_env > 0.00001; ++i) {
    const float a = rng_noise(rng);
    const float c = b.stereo ? rng_noise(rng) : a;
    const double m = (static_cast<double>(a) + c) * 0.5;
    const double d = b.spread * (static_cast<double>(a) - c) * 0.5;
    const double out_l = noise_filter(lp[0], hp[0], m + d, b.noise_mode, b.g_noise);
    const double out_r = b.stereo ? noise_filter(lp[1], hp[1], m - d, b.noise_mode, b.g_noise) : out_l;
    double gain = out.flam[i] * b.noise_level;
    if (b.noise_decay_on) {
      gain = gain * noise_env;
      noise_env = flush_denormal(noise_env * b.noise_factor);
    }
    out.left[i] += static_cast<float>(out_l) * static_cast<float>(gain);
    out.right[i] += static_cast<float>(out_r) * static_cast<float>(gain);
  }
  v.rng = rng.state;
  v.noise_lp[0] = lp[0];
  v.noise_lp[1] = lp[1];
  v.noise_hp[0] = hp[0];
  v.noise_hp[1] = hp[1];
  v.noise_env = noise_env;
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
  if (job_count < modulation_lanes_min_jobs() || !modulation_lanes_pay_off()) {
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

// The oscillator over the sounding frames: OSC, SUPERSAW and WAVE a block at a time, the
// others frame by frame.
void oscillate(Voice& v, const StepResidualTables& tables, double rate, VoiceFrames& out) {
  const VoiceBlock& b = out.block;
  const int n = out.frames;
  if (b.osc_type == kOscMorph) {
    morph_osc_block(v.morph, b.morph, tables, rate, out.freq, n, out.osc, b.right_unheard, lane_table().morph_block);
  } else if (b.osc_type == kOscSupersaw) {
    supersaw_block(v.supersaw, b.supersaw, tables, rate, out.freq, n, out.osc, lane_table().supersaw_block);
  } else if (b.osc_type == kOscWave) {
    wave_osc_block(v.wave, out.freq, n, b.wave_bank, b.wave_position, b.wave_warp, static_cast<float>(b.detune),
                   static_cast<float>(b.spread), out.osc);
  } else {
    // WAVE and FM take no flam gain; only the NOISE oscillator does, and it runs elsewhere.
    for (int i = 0; i < n; ++i) out.osc[i] = run_oscillator(v, b, out.freq[i], 1.0);
  }
}

inline bool uses_ladder(const VoiceBlock& b) {
  return b.filter_type == kFilterLadder || b.filter_type == kFilterDiode;
}

inline FilterRun filter_run(const VoiceBlock& b) { return b.filter_run; }

// The NOISE oscillator of a stereo block without layers through a plain state-variable
// pair, frame by frame; false when the filter is not of that kind.
bool noise_through_svf_pair(Voice& v, VoiceFrames& out) {
  const VoiceBlock& b = out.block;
  if (!out.filter_with_sources || !b.stereo || filter_run(b) != FilterRun::SvfLanes) return false;
  SvfPairRun run;
  if (!svf_pair_open(run, v.svf[0], v.svf[1], b.cutoff, b.resonance, static_cast<float>(b.filter_type), 0.0f)) {
    return false;
  }
  NonzeroRng rng = rng_for_block(v.rng);
  const float spread = static_cast<float>(b.spread);
  svf_pair_filter(
      run,
      [&](int i) {
        const Stereo o = noise_osc(rng, true, spread, static_cast<float>(out.flam[i]));
        const float level = frame_level(out, i);
        return Stereo{o.left * level, o.right * level};
      },
      out.left, out.right, out.frames);
  svf_pair_close(run);
  v.rng = rng.state;
  out.filtered = true;
  return true;
}

// With `together`, a noise layer that is the last layer may be left pending, for
// noise_layers_together.
void finish_sources(Voice& v, const StepResidualTables& tables, double rate, int frames, VoiceFrames& out,
                    bool together = false) {
  const VoiceBlock& b = out.block;
  const int n = out.frames;
  const bool layers = has_layers(b);
  if (b.osc_on) make_levels(v, out);
  if (noise_oscillator(b) && b.osc_on && !layers && noise_through_svf_pair(v, out)) {
    // Filtered as made.
  } else if (noise_oscillator(b) && b.osc_on && !layers) {
    // The generator and the body level stay in registers for the block.
    NonzeroRng rng = rng_for_block(v.rng);
    for (int i = 0; i < n; ++i) {
      const Stereo o = noise_osc(rng, b.stereo, static_cast<float>(b.spread), static_cast<float>(out.flam[i]));
      const float level = frame_level(out, i);
      out.left[i] = o.left * level;
      out.right[i] = o.right * level;
    }
    v.rng = rng.state;
  } else if (noise_oscillator(b)) {
    for (int i = 0; i < n; ++i) {
      float L = 0.0f;
      float R = 0.0f;
      if (b.osc_on) {
        const Stereo o = run_oscillator(v, b, out.freq[i], out.flam[i]);
        const float level = frame_level(out, i);
        L = o.left * level;
        R = o.right * level;
      }
      add_layers(v, b, tables, rate, out.pitch[i], out.flam[i], L, R);
      out.left[i] = L;
      out.right[i] = R;
    }
  } else {
    if (b.osc_on) {
      if (!out.osc_ready) oscillate(v, tables, rate, out);
      for (int i = 0; i < n; ++i) {
        const float level = frame_level(out, i);
        out.left[i] = out.osc[i].left * level;
        out.right[i] = out.osc[i].right * level;
      }
    } else {
      for (int i = 0; i < n; ++i) out.left[i] = out.right[i] = 0.0f;
    }
    if (layers) {
      if (b.sub_on) add_sub_layer(v, b, tables, rate, out);
      const bool click = b.click_level > 0.00001;
      if (b.noise_on && !click && together && noise_layer_lanes_pay_off()) {
        out.noise_layer_pending = true;
      } else if (b.noise_on && !click) {
        add_noise_layer_alone(v, b, out);
      } else if (b.noise_on || click) {
        for (int i = 0; i < n; ++i) {
          add_layers<false>(v, b, tables, rate, out.pitch[i], out.flam[i], out.left[i], out.right[i]);
        }
      }
    }
  }
  for (int i = n; i < frames; ++i) out.left[i] = out.right[i] = out.gain[i] = 0.0f;
}

NoiseLayerJob noise_layer_job(Voice& v, VoiceFrames& out) {
  const VoiceBlock& b = out.block;
  NoiseLayerJob j;
  j.stereo = b.stereo;
  j.decay_on = b.noise_decay_on;
  j.mode = b.noise_mode;
  j.spread = b.spread;
  j.g = b.g_noise;
  j.level = b.noise_level;
  j.factor = b.noise_factor;
  j.rng = &v.rng;
  j.lp = v.noise_lp;
  j.hp = v.noise_hp;
  j.env = &v.noise_env;
  j.flam = out.flam;
  j.left = out.left;
  j.right = out.right;
  j.frames = out.frames;
  return j;
}

// The pending noise layers: in lanes when several voices have one, else voice by voice.
void noise_layers_together(Voice* voices, VoiceFrames* frames, const bool* rendered, int count) {
  int pending[kVoiceMaxCount];
  int waiting = 0;
  for (int k = 0; k < count; ++k) {
    if (rendered[k] && frames[k].noise_layer_pending) pending[waiting++] = k;
  }
  if (waiting == 1) {
    add_noise_layer_alone(voices[pending[0]], frames[pending[0]].block, frames[pending[0]]);
    return;
  }
  NoiseLayerJob jobs[kVoiceMaxCount];
  for (int j = 0; j < waiting; ++j) jobs[j] = noise_layer_job(voices[pending[j]], frames[pending[j]]);
  for (int first = 0; first < waiting; first += kNoiseLayerLanes) {
    noise_layers_in_lanes(jobs + first, std::min(kNoiseLayerLanes, waiting - first));
  }
}

void render_sources(Voice& v, const StepResidualTables& tables, double rate, int frames, VoiceFrames& out) {
  modulate_sources(v, rate, frames, out);
  finish_sources(v, tables, rate, frames, out);
}

// The oscillators of one type of several voices a block at a time, one voice per lane:
// `wants` picks the voices' blocks, `make_job` makes each one's lane job and `run` runs
// them when at least `min_jobs` are found; those blocks' oscillator output is then ready.
template <class Job, int Lanes, class Wants, class MakeJob, class Run>
void oscillators_together(Voice* voices, VoiceFrames* frames, const bool* rendered, int count, int osc_type,
                          int min_jobs, Wants wants, MakeJob make_job, Run run) {
  const auto candidate = [&](int k) {
    const VoiceFrames& f = frames[k];
    return rendered[k] && f.block.osc_type == osc_type && f.block.osc_on && f.frames != 0;
  };
  // Most blocks have too few voices of a type for lanes; they cost only this count.
  int candidates = 0;
  for (int k = 0; k < count; ++k) candidates += candidate(k) ? 1 : 0;
  if (candidates < min_jobs) return;
  Job jobs[Lanes];
  VoiceFrames* owners[Lanes];
  int job_count = 0;
  for (int k = 0; k < count && job_count < Lanes; ++k) {
    VoiceFrames& f = frames[k];
    if (!candidate(k) || !wants(voices[k], f.block)) continue;
    owners[job_count] = &f;
    jobs[job_count++] = make_job(voices[k], f);
  }
  if (job_count < min_jobs) return;
  run(jobs, job_count);
  for (int j = 0; j < job_count; ++j) owners[j]->osc_ready = true;
}

// Eight lanes cost about what a few voices cost one by one.
constexpr int kFmLaneMinJobs = 2;
constexpr int kMorphLaneMinJobs = 4;
constexpr int kSupersawLaneMinJobs = 3;

// The oscillators that run in lanes. The FM modulator feeds back on itself through a sine,
// so one voice alone waits on every sine in turn, while voices side by side keep the
// processor busy. The OSC and SUPERSAW banks' decay and in-order residual sums run for all
// voices as one. Each voice's oscillator sees exactly its own operations.
void oscillators_in_lanes(Voice* voices, VoiceFrames* frames, const bool* rendered, int count,
                          const StepResidualTables& tables, double rate) {
  const auto every = [](const Voice&, const VoiceBlock&) { return true; };
  oscillators_together<FmLaneJob, kFmLanes>(
      voices, frames, rendered, count, kOscFm, kFmLaneMinJobs, every,
      [](Voice& v, VoiceFrames& f) {
        const VoiceBlock& b = f.block;
        return FmLaneJob{&v.fm, f.freq, b.fm_ratio, b.fm_index, b.fm_feedback, f.frames, f.osc};
      },
      [](FmLaneJob* jobs, int n) { fm_osc_process_lanes(jobs, n); });
  if (morph_osc_lanes_pay_off()) {
    // A block that runs without its banks is cheaper alone.
    oscillators_together<MorphLaneJob, kMorphLanes>(
        voices, frames, rendered, count, kOscMorph, kMorphLaneMinJobs,
        [](const Voice& v, const VoiceBlock& b) { return !morph_osc_runs_without_banks(v.morph, b.morph); },
        [](Voice& v, VoiceFrames& f) {
          return MorphLaneJob{&v.morph, &f.block.morph, f.freq, f.frames, f.osc, f.block.right_unheard, f.freq_held};
        },
        [&](MorphLaneJob* jobs, int n) { morph_osc_block_lanes(jobs, n, tables, rate); });
  }
  if (supersaw_lanes_pay_off()) {
    oscillators_together<SupersawLaneJob, kSupersawLanes>(
        voices, frames, rendered, count, kOscSupersaw, kSupersawLaneMinJobs, every,
        [](Voice& v, VoiceFrames& f) {
          return SupersawLaneJob{&v.supersaw, &f.block.supersaw, f.freq, f.frames, f.osc, f.freq_held};
        },
        [&](SupersawLaneJob* jobs, int n) { supersaw_block_lanes(jobs, n, tables, rate); });
  }
}

// The main filter over the sounded frames: the left record on the left signal; the right
// record on the right signal when the block is stereo, else the right takes the filtered left.
void filter_frames(Voice& v, VoiceFrames& f) {
  const VoiceBlock& b = f.block;
  if (b.filter_type == kFilterOff || f.filtered) return;
  if (!uses_ladder(b)) {
    const float mode = static_cast<float>(b.filter_type <= kSvfNotch ? b.filter_type : b.filter_type + 1);
    if (b.stereo) {
      svf_process_block_pair(v.svf[0], v.svf[1], f.left, f.right, f.left, f.right, f.frames, b.cutoff, b.resonance,
                             mode, b.filter_drive);
    } else {
      svf_process_block(v.svf[0], f.left, f.left, f.frames, b.cutoff, b.resonance, mode, b.filter_drive);
      for (int i = 0; i < f.frames; ++i) f.right[i] = f.left[i];
    }
    return;
  }
  for (int i = 0; i < f.frames; ++i) {
    f.left[i] = main_filter(v, b, 0, f.left[i]);
    f.right[i] = b.stereo ? main_filter(v, b, 1, f.right[i]) : f.left[i];
  }
}

// Gain and accumulation without the high-pass: the frames do not depend on one another, so
// the compiler runs several at once (the block buffers and the frame arrays never overlap).
void add_frames_from(const VoiceFrames& f, int first, float* __restrict left, float* __restrict right) {
  const float* __restrict in_left = f.left;
  const float* __restrict in_right = f.right;
  const float* __restrict gain = f.gain;
  for (int i = first; i < f.frames; ++i) {
    left[i] += usable_sample_or_zero(in_left[i] * gain[i]);
    right[i] += usable_sample_or_zero(in_right[i] * gain[i]);
  }
}

void add_frames(const VoiceFrames& f, float* __restrict left, float* __restrict right) {
  if (lane_table().mix_frames != nullptr) {
    return lane_table().mix_frames(f.left, f.right, f.gain, f.frames, left, right);
  }
  add_frames_from(f, 0, left, right);
}

// High-pass, gain and accumulation into the block buffers; false when the voice ended.
bool mix_frames(Voice& v, VoiceFrames& f, float* left, float* right) {
  const VoiceBlock& b = f.block;
  if (!b.hpf_on) {
    add_frames(f, left, right);
    return !f.ended;
  }
  // The high-pass states stay in registers for the block.
  double hpf_left = v.hpf[0];
  double hpf_right = v.hpf[1];
  for (int i = 0; i < f.frames; ++i) {
    float L = f.left[i];
    float R = f.right[i];
    if (b.hpf_on) {
      L = high_pass(hpf_left, L, b.g_hp);
      R = b.stereo ? high_pass(hpf_right, R, b.g_hp) : L;
    }
    left[i] += usable_sample_or_zero(L * f.gain[i]);
    right[i] += usable_sample_or_zero(R * f.gain[i]);
  }
  v.hpf[0] = hpf_left;
  v.hpf[1] = hpf_right;
  return !f.ended;
}

// The lane jobs of one filter kind: each voice's left record, and its right record when the
// block is stereo, with the frames its voice sounded.
struct LaneJobs {
  LadderLaneJob ladder[2 * kVoiceMaxCount];
  int ladder_frames[2 * kVoiceMaxCount];
  int ladder_count = 0;
  SvfLaneJob svf[2 * kVoiceMaxCount];
  int svf_frames[2 * kVoiceMaxCount];
  int svf_count = 0;

  void add(Voice& v, VoiceFrames& f, FilterRun run) {
    const VoiceBlock& b = f.block;
    const int sides = b.stereo ? 2 : 1;
    float* signal[2] = {f.left, f.right};
    for (int side = 0; side < sides; ++side) {
      if (run == FilterRun::Ladder) {
        const float model = b.filter_type == kFilterDiode ? 1.0f : 0.0f;
        ladder_frames[ladder_count] = f.frames;
        ladder[ladder_count++] = {&v.ladder[side], signal[side], signal[side], b.cutoff, b.resonance,
                                  b.ladder_drive, model};
      } else {
        svf_frames[svf_count] = f.frames;
        svf[svf_count++] = {&v.svf[side], signal[side], signal[side], b.cutoff, b.resonance,
                            static_cast<float>(b.filter_type)};
      }
    }
  }


  static bool same_run(const SvfLaneJob& a, int frames_a, const SvfLaneJob& b, int frames_b) {
    return frames_a == frames_b && a.cutoff == b.cutoff && a.resonance == b.resonance && a.mode == b.mode;
  }

  // The two records of a stereo voice run side by side.
  void run_plain_svf() {
    for (int k = 0; k < svf_count; ++k) {
      const SvfLaneJob& j = svf[k];
      if (k + 1 < svf_count && same_run(j, svf_frames[k], svf[k + 1], svf_frames[k + 1])) {
        const SvfLaneJob& r = svf[k + 1];
        svf_process_block_pair(*j.state, *r.state, j.input, r.input, j.output, r.output, svf_frames[k], j.cutoff,
                               j.resonance, j.mode, 0.0f);
        ++k;
      } else {
        svf_process_block(*j.state, j.input, j.output, svf_frames[k], j.cutoff, j.resonance, j.mode, 0.0f);
      }
    }
  }

  void run(int frames) {
    if (ladder_count == 1 && frames < lane_table().ladder_alone_min_frames) {
      for (int k = 0; k < ladder_count; ++k) {
        const LadderLaneJob& j = ladder[k];
        for (int i = 0; i < ladder_frames[k]; ++i) {
          j.output[i] = ladder_process(*j.state, j.input[i], j.cutoff, j.resonance, j.drive, j.model);
        }
      }
    } else {
      for (int first = 0; first < ladder_count; first += kLadderLaneJobs) {
        ladder_process_lanes(ladder + first, std::min(kLadderLaneJobs, ladder_count - first), frames);
      }
    }
    if (svf_count < lane_table().svf_min_jobs) {
      run_plain_svf();
    } else {
      for (int first = 0; first < svf_count; first += kSvfLaneJobs) {
        svf_process_lanes(svf + first, std::min(kSvfLaneJobs, svf_count - first), frames);
      }
    }
  }
};

// The main filter of every rendered voice. Lanes run the whole block; a voice that ended
// early had silence after its end, and its filter records are reset at its next note start.
void filter_all(Voice* voices, VoiceFrames* frames, const bool* rendered, int count, int n) {
  LaneJobs jobs;
  for (int k = 0; k < count; ++k) {
    if (!rendered[k] || frames[k].frames == 0 || frames[k].filtered) continue;
    const FilterRun run = filter_run(frames[k].block);
    if (run == FilterRun::Off) continue;
    if (run == FilterRun::Plain) {
      filter_frames(voices[k], frames[k]);
      continue;
    }
    jobs.add(voices[k], frames[k], run);
  }
  jobs.run(n);
  for (int k = 0; k < count; ++k) {
    VoiceFrames& f = frames[k];
    if (!rendered[k] || f.block.stereo) continue;
    const FilterRun run = filter_run(f.block);
    if (run != FilterRun::Ladder && run != FilterRun::SvfLanes) continue;
    for (int i = 0; i < f.frames; ++i) f.right[i] = f.left[i];
  }
}

// A record in the state-variable lanes runs with up to seven others for the cost of one,
// so the sources run their filter only when too few records come together for lanes.
void allow_filters_with_sources(VoiceFrames* frames, const bool* rendered, int count) {
  int svf_records = 0;
  for (int k = 0; k < count; ++k) {
    if (rendered[k] && filter_run(frames[k].block) == FilterRun::SvfLanes) svf_records += frames[k].block.stereo ? 2 : 1;
  }
  const bool allowed = svf_records < lane_table().svf_min_jobs;
  for (int k = 0; k < count; ++k) frames[k].filter_with_sources = allowed;
}

}  // namespace

bool voice_render(Voice& v, const StepResidualTables& tables, double rate, float* left, float* right,
                  int frames) {
  if (!v.active) return false;
  if (frames > kVoiceMaxFrames) frames = kVoiceMaxFrames;
  VoiceFrames f;
  f.filter_with_sources = true;
  setup_block(v, rate, frames, f.block);
  if (frames <= 0) return true;
  render_sources(v, tables, rate, frames, f);
  filter_frames(v, f);
  return mix_frames(v, f, left, right);
}

int render_voices(Voice* voices, int count, const StepResidualTables& tables, double rate, float* left,
                  float* right, int frames) {
  if (count > kVoiceMaxCount) count = kVoiceMaxCount;
  if (frames > kVoiceMaxFrames) frames = kVoiceMaxFrames;
  // The frames live from block to block: constructing them would clear their arrays on
  // every block, and everything a block reads is written by it first.
  thread_local VoiceFrames f[kVoiceMaxCount];
  bool rendered[kVoiceMaxCount] = {};
  int sounding = 0;
  for (int k = 0; k < count; ++k) {
    Voice& v = voices[k];
    if (!v.active) continue;
    start_block(f[k]);
    setup_block_after(v, rate, frames, f[k].block, f[k].fixed);
    if (frames <= 0) {
      ++sounding;
      continue;
    }
    rendered[k] = true;
  }
  allow_filters_with_sources(f, rendered, count);
  modulate_all(voices, f, rendered, count, rate, frames);
  oscillators_in_lanes(voices, f, rendered, count, tables, rate);
  for (int k = 0; k < count; ++k) {
    if (rendered[k]) finish_sources(voices[k], tables, rate, frames, f[k], true);
  }
  noise_layers_together(voices, f, rendered, count);
  filter_all(voices, f, rendered, count, frames);
  for (int k = 0; k < count; ++k) {
    if (rendered[k] && mix_frames(voices[k], f[k], left, right)) ++sounding;
  }
  return sounding;
}

}  // namespace er
