/*
 * Filters one sample at a time through a four-stage low-pass with saturated feedback, running four
 * ladder steps per input sample. A call turns the controls into coefficients, scales the input by
 * the drive gain, upsamples twice by two, steps the ladder on each of the four values and halves
 * the rate twice on the way back. Filter memory and the cutoff cache live in the caller's
 * LadderState, which needs a positive rate from ladder_prepare before processing.
 */
#include "dsp/filter_ladder.h"

#include <cmath>

namespace er {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr float kMaxFeedback = 4.4f;
// The two weights sum to 1, so a stage fed a constant settles at that same value.
constexpr float kZeroWeight = 0.7692308f;      // 1 / 1.3
constexpr float kPrevZeroWeight = 0.23076923f;  // 0.3 / 1.3

// NaN fails the comparison and passes through, which lets the finite check in ladder_process still
// see it.
float flush(float v) { return static_cast<double>(std::fabs(v)) < 1e-20 ? 0.0f : v; }

void update_coefficients(LadderState& state, float cutoff) {
  // NaN equals nothing, so a NaN cutoff is worked out afresh on each call, as 1000.
  if (cutoff == state.cached_cutoff) return;
  state.cached_cutoff = cutoff;
  double fc = std::isnan(cutoff) ? 1000.0 : (cutoff < 5.0f ? 5.0 : static_cast<double>(cutoff));
  // At a rate of 48000 the ceiling is 20400.
  const double max_fc = 0.425 * state.rate;
  if (fc > max_fc) fc = max_fc;
  const float x = static_cast<float>(kTwoPi * fc / (4.0 * state.rate));
  const float x2 = x * x;
  state.gcomp = ((0.9892f * x - 0.4324f * x2) + 0.1381f * x * x2) - 0.0202f * x2 * x2;
  state.kcomp = ((1.006f + 0.0536f * x) - 0.095f * x2) - 0.05f * x2 * x2;
}

float resonance_feedback(float resonance) {
  const float k = kMaxFeedback * resonance;
  if (std::isnan(k) || k < 0.0f) return 0.0f;
  return k > kMaxFeedback ? kMaxFeedback : k;
}

// NaN leaves the input unchanged, which a gain of 1 does exactly.
float drive_gain(float drive) {
  if (std::isnan(drive)) return 1.0f;
  if (drive < 0.0f) return 0.0f;
  if (drive <= 1.0f) return drive;
  // Drive 3 gives 2.0, and drive 4 gives 2.5, where the slope meets the cap.
  if (drive <= 4.0f) return 1.0f + 0.5f * (drive - 1.0f);
  return 2.5f;
}

bool selects_two_pole(float model) {
  // Models from 0.5 up to but not including 1.5 round to 1.
  const float m = std::floor(model + 0.5f);
  return m == 1.0f;  // NaN rounds to no match, the four-pole output
}

// Rational soft clip, exactly +-1 beyond |u| = 3 where the curve meets its limit.
float saturate(float u) {
  if (u > 3.0f) return 1.0f;
  if (u < -3.0f) return -1.0f;
  const float u2 = u * u;
  return u * (u2 + 27.0f) / (9.0f * u2 + 27.0f);
}

// The ladder's recursive state, held in locals for the four steps of one call.
struct LadderStages {
  float t1, y1, y2, y3, y4;
};

// One step of the ladder at four times the rate; returns the selected output unflushed.
inline float core(LadderStages& s, const LadderParams& p, float v) {
  const float g = p.g;
  // y4 is from the previous step. With k * kcomp = 4 this is 3v - 4 * y4, so the input share grows
  // with resonance.
  const float u = v - (s.y4 - 0.5f * v) * p.k * p.kcomp;
  const float t = saturate(u);
  const float s1 = s.y1 + (kZeroWeight * t + kPrevZeroWeight * s.t1 - s.y1) * g;
  const float s2 = s.y2 + (kZeroWeight * s1 + kPrevZeroWeight * s.y1 - s.y2) * g;
  const float s3 = s.y3 + (kZeroWeight * s2 + kPrevZeroWeight * s.y2 - s.y3) * g;
  const float s4 = s.y4 + (kZeroWeight * s3 + kPrevZeroWeight * s.y3 - s.y4) * g;
  // Stored only after s4 is known, because each stage also reads the previous step's value of the
  // stage before it.
  s.t1 = flush(t);
  s.y1 = flush(s1);
  s.y2 = flush(s2);
  s.y3 = flush(s3);
  s.y4 = flush(s4);
  return p.two_pole ? s2 : s4;
}

}  // namespace

void ladder_prepare(LadderState& state, double rate) {
  state.rate = rate;
  ladder_reset(state);
}

void ladder_reset(LadderState& state) {
  halfband_clear(state.up2);
  halfband_clear(state.down2);
  halfband_clear(state.up4);
  halfband_clear(state.down4);
  state.t1 = 0.0f;
  state.y1 = state.y2 = state.y3 = state.y4 = 0.0f;
  state.gcomp = 0.0f;
  state.kcomp = 0.0f;
  // Differs from any non-negative cutoff, so the next call with one recomputes the zeroed
  // coefficients.
  state.cached_cutoff = -1.0f;
  state.lane_token = 0;
}

LadderParams ladder_params(LadderState& state, float cutoff, float resonance, float drive, float model) {
  update_coefficients(state, cutoff);
  return LadderParams{state.gcomp, state.kcomp, resonance_feedback(resonance), drive_gain(drive),
                      selects_two_pole(model)};
}

float ladder_process(LadderState& state, float input, float cutoff, float resonance, float drive, float model) {
  const LadderParams step = ladder_params(state, cutoff, resonance, drive, model);
  // The record is about to change, so a lane form kept for it must no longer match.
  state.lane_token = 0;
  LadderStages stages{state.t1, state.y1, state.y2, state.y3, state.y4};

  float doubled[2];
  halfband_up(state.up2, input * step.input_gain, doubled[0], doubled[1]);
  float decimated[2];
  for (int j = 0; j < 2; ++j) {
    float quad[2];
    halfband_up(state.up4, doubled[j], quad[0], quad[1]);
    const float e1 = core(stages, step, quad[0]);
    const float e2 = core(stages, step, quad[1]);
    decimated[j] = halfband_down(state.down4, e1, e2);
  }
  const float out = halfband_down(state.down2, decimated[0], decimated[1]);

  state.t1 = stages.t1;
  state.y1 = stages.y1;
  state.y2 = stages.y2;
  state.y3 = stages.y3;
  state.y4 = stages.y4;
  // Without the reset, a NaN in y4 would return through the feedback on every later step.
  if (!std::isfinite(state.y4)) {
    ladder_reset(state);
    return 0.0f;
  }
  return out;
}

}  // namespace er
