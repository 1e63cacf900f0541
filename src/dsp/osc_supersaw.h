// Seven saws at fixed relative detune positions (amount shaped by a polynomial curve),
// centre-versus-side level mix, spread across the stereo field; wraps band-limited
// through one step residual bank per channel.
//
//   inc_i = ((y(detune) * offset_i + 1) * freq) / rate,   theta_i = (spread * pan_i + 1) * pi/4
//   L = residual_L + sum_i cos(theta_i) g_i (2 phase_i - 1),  R likewise with sin(theta_i)
#pragma once

#include <cstdint>

#include "dsp/step_residual.h"
#include "base/stereo.h"

namespace er {

inline constexpr int kSupersawCount = 7;

inline constexpr double kSupersawOffsets[kSupersawCount] = {
    -0.11002313, -0.06288439, -0.01952356, 0.0, 0.01991221, 0.06216538, 0.10745242};
inline constexpr double kSupersawPan[kSupersawCount] = {-1.0, 2.0 / 3.0, -1.0 / 3.0, 0.0,
                                                        1.0 / 3.0, -2.0 / 3.0, 1.0};
// Highest power (11) first.
inline constexpr double kSupersawDetuneCurve[12] = {
    10028.7312891634, -50818.8652045924, 111363.4808729368, -138150.6761080548,
    106649.6679158292, -53046.9642751875, 17019.951858008,  -3425.0836591318,
    404.2703938388,    -24.1878824391,    0.6717417634,      0.0030115596};

struct SupersawState {
  // Saw 3 is the centre saw; the eighth entry pads the phases to one vector and stays 0.
  alignas(64) double phase[kSupersawCount + 1] = {};
  StepResidualBank bank_left;
  StepResidualBank bank_right;
  // cos and sin of each saw's pan angle for the conditioned spread `pan_spread`; the angle
  // depends on nothing else, so they are recomputed only when the spread changes.
  // A zero-filled state has pan_cached false.
  bool pan_cached = false;
  double pan_spread = 0.0;
  double pan_cos[kSupersawCount] = {};
  double pan_sin[kSupersawCount] = {};
  // Names the lane form that wrote the phases and banks back, while nothing else has changed
  // them since (see lanes/token.h). Every function here that changes them sets it to 0,
  // and so must any code that writes those fields.
  uint64_t lane_token = 0;
};

// Note start: centre phase 0, the six side phases from a local generator seeded from
// note_seed ^ 0x5A5AA5A5 (0x9E3779B9 when that is 0), both banks cleared.
void supersaw_start(SupersawState& state, uint32_t note_seed);

// What every sample derives from detune, mix and spread, for a run of samples with the
// same three: each saw's frequency ratio y * offset + 1 and its left and right gains
// (lane 7 is padding).
struct SupersawSetup {
  alignas(64) double ratio[8];
  alignas(64) double gain_left[8];
  alignas(64) double gain_right[8];
};

// Fills `setup` in place, as morph_osc_setup does.
void supersaw_setup(SupersawSetup& setup, SupersawState& state, double detune, double mix, double spread);

// One output sample with a setup of the same state.
Stereo supersaw_step(SupersawState& state, const SupersawSetup& setup, const StepResidualTables& tables,
                     double rate, double freq);

// A faster form of supersaw_block with its bits: a set of lane kernels provides it (lanes/table.h).
using SupersawBlockForm = void (*)(SupersawState& state, const SupersawSetup& setup, const StepResidualTables& tables,
                                   double rate, const double* freq, int frames, Stereo* out);

// `frames` output samples at the frequencies freq[0..frames): the same as that many calls
// of supersaw_step, with the banks held in registers where the processor allows.
void supersaw_block(SupersawState& state, const SupersawSetup& setup, const StepResidualTables& tables,
                    double rate, const double* freq, int frames, Stereo* out,
                    SupersawBlockForm faster = nullptr);

// One output sample. detune, mix and spread 0..1.
Stereo supersaw_process(SupersawState& state, const StepResidualTables& tables, double rate, double freq,
                        double detune, double mix, double spread);

}  // namespace er
