// Linear-attack, exponential decay/release envelope with a curve that stretches the
// decay and release times by 2^(0.08 * curve).
//
//   attack:  level += dt / max(attack, 0.5 ms)
//   decay:   level = (level - sustain) * exp(-4.6 dt / max(T, 2 ms)) + sustain
//   release: level *= exp(-6.9 dt / max(T, 2 ms))
#pragma once

#include <cmath>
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


// One step with precomputed coefficients; returns the new level. Inline: the amplitude
// envelope takes one step per sample.
namespace envelope_detail {

inline double go_idle(Envelope& env) {
  env.stage = EnvelopeStage::Idle;
  env.level = 0.0;
  return 0.0;
}

}  // namespace envelope_detail

namespace envelope_detail {

// The Decay stage's step.
inline double decay_step(Envelope& env, const EnvelopeCoeffs& k) {
  env.level = (env.level - k.sustain) * k.decay_factor + k.sustain;
  if (std::fabs(env.level - k.sustain) < 0.0001) {
    env.level = k.sustain;
    if (k.sustain > 0.00001) {
      env.stage = EnvelopeStage::Sustain;
      return k.sustain;
    }
    return go_idle(env);
  }
  return std::fabs(env.level) < 1e-20 ? 0.0 : env.level;
}

}  // namespace envelope_detail

inline double envelope_step(Envelope& env, const EnvelopeCoeffs& k) {
  // Most steps of a sounding note are decay steps: tested first, before the stage switch.
  if (env.stage == EnvelopeStage::Decay) return envelope_detail::decay_step(env, k);
  switch (env.stage) {
    case EnvelopeStage::Idle:
      return 0.0;
    case EnvelopeStage::Attack:
      env.level = env.level + k.attack_step;
      if (env.level >= 1.0) {
        env.stage = EnvelopeStage::Decay;
        env.level = 1.0;
        return 1.0;
      }
      return env.level;
    case EnvelopeStage::Decay:
      return envelope_detail::decay_step(env, k);
    case EnvelopeStage::Sustain:
      if (k.sustain > 0.00001) {
        env.level = k.sustain;
        return env.level;
      }
      return envelope_detail::go_idle(env);
    case EnvelopeStage::Release: {
      const double next = env.level * k.release_factor;
      if (std::fabs(next) < 1e-20 || next < 0.00001) return envelope_detail::go_idle(env);
      env.level = next;
      return next;
    }
  }
  return 0.0;
}

// One step of `samples` samples; returns the level after it.
double envelope_step(Envelope& env, double rate, double attack_ms, double decay_ms, double sustain,
                     double release_ms, double curve, int samples);

}  // namespace er
