// A voice's modulation sources: LFO, glide, cutoff, pitch envelope, frequency, flam, decays.
#pragma once

#include <algorithm>
#include <cmath>

#include "dsp/pure_memo.h"
#include "engine/random.h"
#include "engine/value_cache.h"
#include "engine/voice.h"

namespace er {

inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kPi = 3.141592653589793;

enum LfoShape : int { kLfoSine = 0, kLfoTri = 1, kLfoSaw = 2, kLfoSquare = 3, kLfoSampleHold = 4 };

// Advances the LFO by a block and returns its value for the block. A wrap draws a new
// held value whatever the shape, so the voice's random sequence follows the LFO.
// `heard`: some amount is not zero. The amounts multiply the value, so without one any
// finite value gives the same sound, and a finite phase spares the sine.
inline double lfo_advance(Voice& v, double lfo_rate, int shape, int frames, double rate, bool heard) {
  const double x = lfo_rate * frames / rate + v.lfo_phase;
  const double phase = x - std::floor(x);
  if (phase < v.lfo_phase) v.lfo_hold = rng_bipolar(v.rng);
  v.lfo_phase = phase;
  switch (shape) {
    case kLfoSine:
      if (!heard && phase - phase == 0.0) return 0.0;
      return std::sin(kTwoPi * phase);
    case kLfoTri: return 1.0 - 4.0 * std::fabs(phase - 0.5);
    case kLfoSaw: return 2.0 * phase - 1.0;
    case kLfoSquare: return phase < 0.5 ? 1.0 : -1.0;
    default: return v.lfo_hold;
  }
}

// pitch approaches target_pitch with the glide time as time constant.
inline void glide_advance(Voice& v, double glide_ms, int frames, double rate) {
  if (glide_ms > 0.0) {
    v.pitch = (v.pitch - v.target_pitch) * std::exp(-frames / (glide_ms * rate * 0.001)) + v.target_pitch;
  } else {
    v.pitch = v.target_pitch;
  }
}

// exp(a / S) per sample for a time of `ms`, S in samples; exp(a) when S <= 1.
inline double decay_factor(double a, double ms, double rate) {
  const double s = ms * rate * 0.001;
  return s > 1.0 ? std::exp(a / s) : std::exp(a);
}

inline double flush_denormal(double x) { return std::fabs(x) < 1e-20 ? 0.0 : x; }

// Whether a flam time (s) is long enough to shape the noise; a shorter one leaves its gain at 1.
inline bool flam_heard(double flam) { return flam > 0.001; }

// Gain of the noise sources: two decaying hits `flam` seconds apart, then full level.
inline double flam_gain(double t, double flam) {
  if (!flam_heard(flam)) return 1.0;
  if (t < flam) return 0.12 + 0.88 * std::exp(-4.0 * t / flam);
  if (t < 2.0 * flam) return 0.12 + 0.88 * std::exp(-4.0 * (t - flam) / flam);
  return 1.0;
}

// Oscillator frequency for a pitch in semitones, held in [8, 0.48 * rate]; the power goes
// through the voice's memo when it has one.
inline double pitch_to_frequency(double semitones, double rate, MemoCursor* memo = nullptr) {
  const double y = (semitones - 69.0) / 12.0;
  const double f = 440.0 * (memo ? memo_pow2(*memo, y) : std::pow(2.0, y));
  if (f < 8.0) return 8.0;
  return std::min(f, 0.48 * rate);
}

// pitch_to_frequency through a cache keyed by pitch and rate.
inline double cached_frequency(LastValueCache& c, double semitones, double rate, MemoCursor* memo = nullptr) {
  if (!(c.valid && c.x == semitones && c.extra == rate)) {
    c.valid = true;
    c.x = semitones;
    c.extra = rate;
    c.y = pitch_to_frequency(semitones, rate, memo);
  }
  return c.y;
}

// 2^(s / 12) through a cache keyed by s.
inline double cached_semitone_ratio(LastValueCache& c, double s) {
  if (!(c.valid && c.x == s)) {
    c.valid = true;
    c.x = s;
    c.y = std::pow(2.0, s / 12);
  }
  return c.y;
}

}  // namespace er
