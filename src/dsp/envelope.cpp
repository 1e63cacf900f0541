/*
 * Turns an envelope's times, curve and step length into per-step coefficients, which the inline
 * envelope_step in the header applies to the running stage and level. The cached form keeps its
 * last result in a record the caller owns, while the parameter form recomputes on each step that
 * is not idle.
 */
#include "dsp/envelope.h"

#include <algorithm>
#include <cmath>

#include "maths/maths.h"

namespace er {

EnvelopeCoeffs envelope_coeffs(double rate, double attack_ms, double decay_ms, double sustain,
                               double release_ms, double curve, int samples) {
  // The curve stretches decay and release (not the attack) by up to 2^±0.64.
  const double c = std::clamp(0.08 * curve, -0.64, 0.64);
  const double f = maths::pow(2.0, c);
  const double dt = rate > 1.0 ? samples / rate : samples / 44100.0;
  EnvelopeCoeffs k;
  // With 48 samples at 48000 Hz, dt is 0.001 s, so a 10 ms attack adds 0.1 per step.
  k.attack_step = dt / std::max(attack_ms * 0.001, 0.0005);
  // exp(-4.6) is about 0.01, so the gap to sustain shrinks to 1% over the stretched decay time.
  k.decay_factor = maths::exp(-4.6 * dt / std::max(decay_ms * 0.001 * f, 0.002));
  k.release_factor = maths::exp(-6.9 * dt / std::max(release_ms * 0.001 * f, 0.002));
  k.sustain = sustain;
  return k;
}

const EnvelopeCoeffs& cached_envelope_coeffs(EnvelopeCoeffCache& c, double rate, double attack_ms,
                                             double decay_ms, double sustain, double release_ms, double curve,
                                             int samples) {
  // A NaN parameter never equals itself, so it forces a recomputation on every call.
  if (!(c.valid && c.rate == rate && c.attack_ms == attack_ms && c.decay_ms == decay_ms && c.sustain == sustain &&
        c.release_ms == release_ms && c.curve == curve && c.samples == samples)) {
    c.coeffs = envelope_coeffs(rate, attack_ms, decay_ms, sustain, release_ms, curve, samples);
    c.valid = true;
    c.rate = rate;
    c.attack_ms = attack_ms;
    c.decay_ms = decay_ms;
    c.sustain = sustain;
    c.release_ms = release_ms;
    c.curve = curve;
    c.samples = samples;
  }
  return c.coeffs;
}

double envelope_step(Envelope& env, double rate, double attack_ms, double decay_ms, double sustain,
                     double release_ms, double curve, int samples) {
  if (env.stage == EnvelopeStage::Idle) return 0.0;
  return envelope_step(env, envelope_coeffs(rate, attack_ms, decay_ms, sustain, release_ms, curve, samples));
}

}  // namespace er
