// The steps of a voice's modulation sources that need nothing of the voice: decays, the
// noise sources' flam gain, and pitch to oscillator frequency.
//
//   f = 440 * 2^((semitones - 69) / 12), held in [8, 0.48 * rate]
#pragma once

#include <algorithm>
#include <cmath>

#include "dsp/pure_memo.h"
#include "dsp/value_cache.h"
#include "maths/maths.h"

namespace er {

// exp(a / S) per sample for a time of `ms`, S in samples; exp(a) when S <= 1.
inline double decay_factor(double a, double ms, double rate) {
  const double s = ms * rate * 0.001;
  return s > 1.0 ? maths::exp(a / s) : maths::exp(a);
}

inline double flush_denormal(double x) { return std::fabs(x) < 1e-20 ? 0.0 : x; }

// Whether a flam time (s) is long enough to shape the noise; a shorter one leaves its gain at 1.
inline bool flam_heard(double flam) { return flam > 0.001; }

// Gain of the noise sources: two decaying hits `flam` seconds apart, then full level.
inline double flam_gain(double t, double flam) {
  if (!flam_heard(flam)) return 1.0;
  if (t < flam) return 0.12 + 0.88 * maths::exp(-4.0 * t / flam);
  if (t < 2.0 * flam) return 0.12 + 0.88 * maths::exp(-4.0 * (t - flam) / flam);
  return 1.0;
}

// Oscillator frequency for a pitch in semitones, held in [8, 0.48 * rate]; the power goes
// through the voice's memo when it has one.
inline double pitch_to_frequency(double semitones, double rate, MemoCursor* memo = nullptr) {
  const double y = (semitones - 69.0) / 12.0;
  const double f = 440.0 * (memo ? memo_pow2(*memo, y) : maths::pow(2.0, y));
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
    c.y = maths::pow(2.0, s / 12);
  }
  return c.y;
}

}  // namespace er
