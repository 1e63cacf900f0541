// A block's fixed values, which follow from the voice's values, its note and the rate, and
// its block-rate modulation: LFO, glide, filter envelope, cutoff and gain.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/modulation.h"
#include "engine/voice_parts.h"
#include "lanes/svf.h"
#include "maths/maths.h"
#include "values/value_scaling.h"
#include "values/value_table.h"

namespace er::voice_parts {
namespace {

FilterRun filter_run_of(FilterType filter_type, float filter_drive) {
  if (filter_type == kFilterOff) return FilterRun::Off;
  if (filter_type == kFilterLadder || filter_type == kFilterDiode) return FilterRun::Ladder;
  if (filter_type <= kFilterSvfNotch && svf_lanes_apply(static_cast<float>(filter_type), filter_drive)) {
    return FilterRun::SvfLanes;
  }
  return FilterRun::Plain;
}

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
  const double g = maths::tan(kPi * f / rate);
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

  b.osc_type = static_cast<OscType>(choice_of(v, kOsc1Type));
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

  b.filter_type = static_cast<FilterType>(choice_of(v, kFltType));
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

}  // namespace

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

}  // namespace er::voice_parts
