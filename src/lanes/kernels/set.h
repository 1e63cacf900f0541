// The entry points of one instruction set's lane kernels, in that set's namespace (the
// build compiles every source here once per set, with LANES_SET naming it). Only the set's
// table, kernels/table.cpp, leaves its object.
#pragma once

#include <cstdint>

#include "dsp/osc_morph.h"
#include "dsp/osc_sub.h"
#include "dsp/osc_supersaw.h"
#include "dsp/osc_wave.h"
#include "dsp/step_residual.h"
#include "lanes/fm.h"
#include "lanes/ladder.h"
#include "lanes/modulation.h"
#include "lanes/morph.h"
#include "lanes/noise_layer.h"
#include "lanes/output_stage.h"
#include "lanes/sub.h"
#include "lanes/supersaw.h"
#include "lanes/svf.h"
#include "lanes/wave.h"
#include "lanes/table.h"

namespace er::lanes::LANES_SET {

void svf_process(const SvfLaneJob* jobs, int count, int frames);
// `token` is new to this call.
void ladder_process(const LadderLaneJob* jobs, int count, int frames, uint64_t token);
// `token` is new to this call.
void fm_process(const FmLaneJob* jobs, int count, uint64_t token);
void modulate(ModulationLaneJob* jobs, int count, int frames, double rate);
void noise_layers(NoiseLayerJob* jobs, int count);
void mix_frames(const float* in_left, const float* in_right, const float* gain, int frames, float* __restrict left,
                float* __restrict right);
void morph_process(const MorphLaneJob* jobs, int count, const StepResidualTables& tables, double rate,
                   uint64_t token);
// What dsp's step_contribution(s) give, compiled for this set.
void step_contribution(const StepResidualTables& tables, double tau, double* c_re, double* c_im);
void step_contributions(const StepResidualTables& tables, const double* tau, int count, StepContribution* out);

void sub_process(const SubLaneJob* jobs, int count, const StepResidualTables& tables, double rate);
void supersaw_process(const SupersawLaneJob* jobs, int count, const StepResidualTables& tables, double rate,
                      uint64_t token);


// The oscillators' blocks over register banks (for sets of four doubles a register or more)
// and the morphing oscillator's sines over silent banks (AVX-512).
void morph_banked_block(MorphOscState& state, const MorphOscSetup& setup, const StepResidualTables& tables,
                        double rate, const double* freq, int frames, Stereo* out, bool left_only);
void supersaw_banked_block(SupersawState& state, const SupersawSetup& setup, const StepResidualTables& tables,
                           double rate, const double* freq, int frames, Stereo* out);
void sub_banked_block(double& phase, StepResidualBank& bank, const StepResidualTables& tables, const double* freq,
                      int frames, double rate, int shape, double level, float* out);
void lane_single_sine_block(MorphOscState& state, const MorphOscSetup& setup, double rate, const double* freq,
                            int frames, Stereo* out);
void lane_jumpless_sine_block(MorphOscState& state, const MorphOscSetup& setup, double rate, const double* freq,
                              int frames, Stereo* out);
// The master saturation of a block (lanes/output_stage.h).
void output_stage_block(const OutputStageJob* jobs, int count, int frames, float drive, float mode, float mix);
// The wavetable oscillator's block with its frame reads a register of frames at a time, and
// several voices' blocks with their chains side by side.
void wave_block(WaveOscState& state, const double* freq, int frames, float bank, float position, float warp,
                float detune, float spread, Stereo* out);
void wave_process(const WaveLaneJob* jobs, int count);
void exact_functions(LaneFunction f, const double* x, double* out, unsigned char* unsure, int n);
// The elementary functions over arrays (see LaneTable): out[i] = maths::exp(x[i]) and so on.
void exp_array(const double* x, double* out, int n);
void log1p_array(const double* x, double* out, int n);
void tanh_array(const double* x, double* out, int n);
void pow_array(const double* x, const double* y, double* out, int n);

}  // namespace er::lanes::LANES_SET
