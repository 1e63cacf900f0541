// A voice's own sound layers: the NOISE oscillator, the sub oscillator, the filtered
// noise layer and the click burst. Random draws come from the voice's generator in
// a fixed order per frame: NOISE oscillator, noise layer, click.
#pragma once

#include <cmath>

#include "dsp/filter_svf.h"
#include "dsp/noise_filter.h"
#include "dsp/osc_sub.h"
#include "dsp/step_residual.h"
#include "base/stereo.h"
#include "engine/modulation.h"
#include "base/random.h"
#include "engine/voice.h"

namespace er {

// NOISE oscillator, single precision: one draw per channel when stereo, else one in all,
// from the voice's generator `rng`.
template <class Rng>
inline Stereo noise_osc(Rng& rng, bool stereo, float spread, float flam) {
  const float a = rng_noise(rng);
  const float b = stereo ? rng_noise(rng) : a;
  const float m = (a + b) * 0.5f;
  const float d = (a - b) * 0.5f * spread;
  return {(m + d) * flam, (m - d) * flam};
}

// Sub oscillator value at the frame's frequency `freq` (already limited), band-limited
// by the voice's sub residual bank for the saw and pulse shapes.
inline double sub_osc_step(Voice& v, const StepResidualTables& tables, double freq, double rate, int shape) {
  return sub_osc_step(v.sub_phase, v.sub_residual, tables, freq, rate, shape);
}

// The noise layer's filter on one side of the voice (index 0 left, 1 right).
inline double noise_filter(Voice& v, int side, double x, int mode, double g) {
  return noise_filter(v.noise_lp[side], v.noise_hp[side], x, mode, g);
}

// The click's band-pass: its resonance and the filter's mode.
inline constexpr float kClickResonance = 0.35f;
inline constexpr float kClickMode = static_cast<float>(kSvfBandpass);

// Click burst: band-passed noise scaled by the click envelope.
inline float click_step(Voice& v, float click_hz) {
  const float x = rng_noise(v.rng) * static_cast<float>(v.click_env);
  return svf_process(v.click_filter, x, click_hz, kClickResonance, kClickMode, 0.0f);
}

}  // namespace er
