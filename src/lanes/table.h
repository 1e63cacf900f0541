// The one dispatch table of the lane kernels: for each kernel the function of the chosen
// instruction set (null where that set has none and the plain block runs), and the rules for
// when a kernel pays off. One table per set, each in an object of its own compiled for that
// set; one of them is chosen at start and does not change while anything renders.
#pragma once

#include <cstdint>

#include "dsp/osc_morph.h"
#include "dsp/osc_sub.h"
#include "dsp/osc_supersaw.h"
#include "dsp/osc_wave.h"
#include "dsp/step_residual.h"
#include "lanes/isa.h"

namespace er {

struct FmLaneJob;
struct LadderLaneJob;
struct ModulationLaneJob;
struct MorphLaneJob;
struct NoiseLayerJob;
struct OutputStageJob;
struct SubLaneJob;
struct SupersawLaneJob;
struct SvfLaneJob;
struct WaveLaneJob;

// The exact-or-unsure lane functions: the sine, cosine and exponential, the sine and
// cosine of the form that makes both, the sine whose float alone is vouched for, and the
// natural logarithm.
enum class LaneFunction { Sine, Cosine, Exp, SineOfBoth, CosineOfBoth, SineForFloat, Log };

// A minimum job count no call reaches: the kernel never pays off.
inline constexpr int kLanesNever = 1 << 30;

struct LaneTable {
  LaneIsa isa;
  // Up to kSvfLaneJobs jobs of at most kSvfLaneMaxFrames frames; fewer records than
  // svf_min_jobs run through the plain filter instead.
  void (*svf)(const SvfLaneJob* jobs, int count, int frames) = nullptr;
  int svf_min_jobs = kLanesNever;
  // Up to kLadderLaneJobs jobs of at most kLadderLaneMaxFrames frames, under a token new to
  // the call. A lone record runs in lanes only for blocks of ladder_alone_min_frames or more.
  void (*ladder)(const LadderLaneJob* jobs, int count, int frames, uint64_t token) = nullptr;
  int ladder_alone_min_frames = kLanesNever;
  // Up to kFmLanes jobs, each over its own frames, under a token new to the call; the engine
  // gathers voices for it when fm_min_jobs or more of them come together.
  void (*fm)(const FmLaneJob* jobs, int count, uint64_t token) = nullptr;
  int fm_min_jobs = kLanesNever;
  // Up to kModulationLanes jobs of at most kModulationLaneMaxFrames frames, for calls of
  // modulation_min_jobs or more.
  void (*modulation)(ModulationLaneJob* jobs, int count, int frames, double rate) = nullptr;
  int modulation_min_jobs = kLanesNever;
  // Up to kNoiseLayerLanes jobs, for noise_layers_min_jobs or more.
  void (*noise_layers)(NoiseLayerJob* jobs, int count) = nullptr;
  int noise_layers_min_jobs = kLanesNever;
  // A voice's frames times their gains, each usable product added to the block buffers
  // (the frames and the buffers never overlap).
  void (*mix_frames)(const float* in_left, const float* in_right, const float* gain, int frames,
                     float* __restrict left, float* __restrict right) = nullptr;
  // Up to kMorphLanes (kSupersawLanes) jobs of at most kMorphLaneMaxFrames
  // (kSupersawLaneMaxFrames) frames, under a token new to the call, for morph_min_jobs
  // (supersaw_min_jobs) or more.
  void (*morph)(const MorphLaneJob* jobs, int count, const StepResidualTables& tables, double rate,
                uint64_t token) = nullptr;
  int morph_min_jobs = kLanesNever;
  void (*supersaw)(const SupersawLaneJob* jobs, int count, const StepResidualTables& tables, double rate,
                   uint64_t token) = nullptr;
  int supersaw_min_jobs = kLanesNever;
  // Up to kWaveLanes jobs of at most kWaveLaneMaxFrames frames, for wave_min_jobs or more.
  void (*wave)(const WaveLaneJob* jobs, int count) = nullptr;
  int wave_min_jobs = kLanesNever;
  // Up to kSubLanes jobs of at most kSubLaneMaxFrames frames, for sub_min_jobs or more.
  void (*sub)(const SubLaneJob* jobs, int count, const StepResidualTables& tables, double rate) = nullptr;
  int sub_min_jobs = kLanesNever;
  // The single-voice blocks' faster forms (the plain ones where null).
  MorphBlockForms morph_block = {};
  SupersawBlockForm supersaw_block = nullptr;
  SubBlockForm sub_block = nullptr;
  WaveBlockForm wave_block = nullptr;
  // step_contributions with this set's own exponentials and sines (the plain one where null).
  void (*step_contributions)(const StepResidualTables& tables, const double* tau, int count,
                             StepContribution* out) = nullptr;
  // The master saturation of a block for up to two channels of at most kOutputStageMaxFrames
  // frames (the plain frame loop where null).
  void (*output_stage)(const OutputStageJob* jobs, int count, int frames, float drive, float mode,
                       float mix) = nullptr;
  // This set's exact-or-unsure lane functions over x[0..n) (n a multiple of 8), for their
  // tests: out gets the values, unsure 1 where the library must answer (null without them).
  void (*exact_functions)(LaneFunction f, const double* x, double* out, unsigned char* unsure, int n) = nullptr;
  // The elementary functions over arrays, several at a time: out[i] = maths::exp(x[i]),
  // maths::log1p(x[i]), maths::tanh(x[i]) or maths::pow(x[i], y[i]) for i < n, bit for bit (out
  // may be x or y). Null where the set has no lane form: then the scalar functions
  // (lanes/elementary.h chooses).
  void (*exp)(const double* x, double* out, int n) = nullptr;
  void (*log1p)(const double* x, double* out, int n) = nullptr;
  void (*tanh)(const double* x, double* out, int n) = nullptr;
  void (*pow)(const double* x, const double* y, double* out, int n) = nullptr;
};

// The table in use: set at start, and by select_lane_isa.
extern const LaneTable* g_lane_table;
inline const LaneTable& lane_table() { return *g_lane_table; }

// Makes the table of `isa` the one in use (the set must be one this build has).
void use_lane_table(LaneIsa isa);

}  // namespace er

// Each set's table, the only name its object exports: everything else in it has local
// linkage, so no function compiled for a wider set can stand in for a narrower one's.
#define ER_LANE_TABLE_NAME(set) ER_LANE_TABLE_NAME_(set)
#define ER_LANE_TABLE_NAME_(set) er_lane_table_##set
