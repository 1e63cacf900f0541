// Sub oscillator: one member of sine, triangle, saw or pulse (width 1/2) at the frame's
// frequency, the saw and pulse band-limited by a step residual bank:
//
//   phase  p(n+1) = p(n) + f / rate, less 1 on a wrap
//   saw    2 p - 1 + residual, a jump of -2 at each wrap
//   pulse  +1 below 1/2, -1 above, + residual, jumps of -2 at 1/2 and +2 at the wrap
//   tri    1 - 4 |p - 1/2|        sine  sin(2 pi p)
//
// The bank advances on every frame, whatever the shape.
#pragma once

#include "dsp/step_residual.h"

namespace er {

enum SubShape : int { kSubSine = 0, kSubTri = 1, kSubSaw = 2, kSubPulse = 3 };

// One frame at `freq` (already limited): returns the value and advances phase and bank.
double sub_osc_step(double& phase, StepResidualBank& bank, const StepResidualTables& tables, double freq,
                    double rate, int shape);

// A faster form of sub_osc_block with its bits: a set of lane kernels provides it (lanes/table.h).
using SubBlockForm = void (*)(double& phase, StepResidualBank& bank, const StepResidualTables& tables,
                              const double* freq, int frames, double rate, int shape, double level, float* out);

// `frames` frames of sub_osc_step at freq[i], each value times `level` and rounded to float;
// the same bits.
void sub_osc_block(double& phase, StepResidualBank& bank, const StepResidualTables& tables, const double* freq,
                   int frames, double rate, int shape, double level, float* out,
                   SubBlockForm faster = nullptr);

}  // namespace er
