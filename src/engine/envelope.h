// Linear-attack, exponential decay/release envelope with a curve that stretches the
// decay and release times by 2^(0.08 * curve).
//
//   attack:  level += dt / max(attack, 0.5 ms)
//   decay:   level = (level - sustain) * exp(-4.6 dt / max(T, 2 ms)) + sustain
//   release: level *= exp(-6.9 dt / max(T, 2 ms))
#pragma once

#include <cstdint>

namespace er {

enum class EnvelopeStage : uint8_t { Idle = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };

struct Envelope {
  EnvelopeStage stage = EnvelopeStage::Idle;
  double level = 0.0;
};

// Everything a step needs that depends only on the parameters and the step length,
// so a caller that steps many times with the same parameters computes it once.
struct EnvelopeCoeffs {
  double attack_step = 0.0;   // level added per step in Attack
  double decay_factor = 0.0;  // gap to sustain multiplied per step in Decay
  double release_factor = 0.0;
  double sustain = 0.0;
};

EnvelopeCoeffs envelope_coeffs(double rate, double attack_ms, double decay_ms, double sustain,
                               double release_ms, double curve, int samples);

// The coefficients of the last parameters asked for: values rarely change between blocks,
// so the exponentials and the curve's power of 2 are computed again only when they do.
struct EnvelopeCoeffCache {
  bool valid = false;
  double rate = 0.0, attack_ms = 0.0, decay_ms = 0.0, sustain = 0.0, release_ms = 0.0, curve = 0.0;
  int samples = 0;
  EnvelopeCoeffs coeffs;
};

const EnvelopeCoeffs& cached_envelope_coeffs(EnvelopeCoeffCache& cache, double rate, double attack_ms,
                                             double decay_ms, double sustain, double release_ms, double curve,
                                             int samples);

// One step with precomputed coefficients; returns the new level.
double envelope_step(Envelope& env, const EnvelopeCoeffs& coeffs);

// One step of `samples` samples; returns the level after it.
double envelope_step(Envelope& env, double rate, double attack_ms, double decay_ms, double sustain,
                     double release_ms, double curve, int samples);

}  // namespace er
