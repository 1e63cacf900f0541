// The lane kernels one block at a time, on each instruction set the processor has: the
// figures to watch when a kernel changes, steadier than whole renders. Every iteration is
// one block of 32 frames for every job; inputs come from a few blocks made beforehand.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "lanes/fm.h"
#include "lanes/ladder.h"
#include "lanes/svf.h"
#include "lanes/isa.h"
#include "lanes/table.h"
#include "lanes/morph.h"
#include "lanes/noise_layer.h"
#include "lanes/output_stage.h"
#include "lanes/sub.h"
#include "lanes/supersaw.h"
#include "lanes/wave.h"
#include "dsp/osc_wave.h"
#include "dsp/osc_sub.h"
#include "dsp/step_residual.h"

namespace er {
namespace {

constexpr double kRate = 48000.0;
constexpr int kFrames = 32;
constexpr int kInputBlocks = 16;


// The set every benchmark returns to: the widest the processor has.
LaneIsa widest_isa() {
  for (LaneIsa isa : {LaneIsa::Avx512, LaneIsa::Avx2}) {
    if (lane_isa_supported(isa)) return isa;
  }
  return LaneIsa::Sse2;
}

// Selects the benchmark's instruction set; false (the benchmark skipped) when the processor lacks it.
bool use_isa(benchmark::State& state) {
  const auto isa = static_cast<LaneIsa>(state.range(0));
  if (!lane_isa_supported(isa)) {
    state.SkipWithError("the processor lacks this instruction set");
    return false;
  }
  select_lane_isa(isa);
  state.SetLabel(lane_isa_name(isa));
  return true;
}

const StepResidualTables& tables() {
  static const StepResidualTables t = [] {
    StepResidualTables built;
    build_step_residual_tables(built, kRate);
    return built;
  }();
  return t;
}

// Saws of different pitches, one row of blocks per job.
template <int Jobs>
struct SawInputs {
  float block[kInputBlocks][Jobs][kFrames];
  SawInputs() {
    double phase[Jobs] = {};
    for (int b = 0; b < kInputBlocks; ++b) {
      for (int j = 0; j < Jobs; ++j) {
        for (int f = 0; f < kFrames; ++f) {
          phase[j] += 0.004 + 0.0007 * j;
          if (phase[j] >= 1.0) phase[j] -= 1.0;
          block[b][j][f] = static_cast<float>(2.0 * phase[j] - 1.0);
        }
      }
    }
  }
};

void finish(benchmark::State& state, int jobs) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * jobs * kFrames);
  select_lane_isa(widest_isa());
}

// Eight voices in stereo through the low-pass state-variable filter: two groups of lanes.
void BM_SvfLanes(benchmark::State& state) {
  if (!use_isa(state)) return;
  constexpr int kJobs = kSvfLaneJobs;
  static const SawInputs<kJobs> inputs;
  SvfState records[kJobs];
  float out[kJobs][kFrames];
  for (SvfState& r : records) svf_prepare(r, kRate);
  int b = 0;
  for (auto _ : state) {
    SvfLaneJob jobs[kJobs];
    for (int j = 0; j < kJobs; ++j) jobs[j] = {&records[j], inputs.block[b][j], out[j], 2000.0f, 0.3f, 0.0f};
    svf_process_lanes(jobs, kJobs, kFrames);
    benchmark::DoNotOptimize(out);
    b = (b + 1) % kInputBlocks;
  }
  finish(state, kJobs);
}

// Voices through the four-pole ladder, 60 % resonance: eight in mono (one group of lanes),
// or eight in stereo (two groups side by side).
template <int kJobs>
void BM_LadderLanes(benchmark::State& state) {
  if (!use_isa(state)) return;
  static const SawInputs<kJobs> inputs;
  LadderState records[kJobs];
  float out[kJobs][kFrames];
  for (LadderState& r : records) ladder_prepare(r, kRate);
  int b = 0;
  for (auto _ : state) {
    LadderLaneJob jobs[kJobs];
    for (int j = 0; j < kJobs; ++j) jobs[j] = {&records[j], inputs.block[b][j], out[j], 1200.0f, 0.6f, 1.0f, 0.0f};
    ladder_process_lanes(jobs, kJobs, kFrames);
    benchmark::DoNotOptimize(out);
    b = (b + 1) % kInputBlocks;
  }
  finish(state, kJobs);
}

// Eight saws of one member each, heard on the left only, at held frequencies.
void BM_MorphLanes(benchmark::State& state) {
  if (!use_isa(state)) return;
  constexpr int kJobs = kMorphLanes;
  MorphOscState records[kJobs];
  MorphOscSetup setups[kJobs];
  double freq[kJobs][kFrames];
  Stereo out[kJobs][kFrames];
  for (int j = 0; j < kJobs; ++j) {
    morph_osc_setup(setups[j], records[j], 2.0, 0.5, 1, 0.0, 0.0);
    for (double& f : freq[j]) f = 130.0 * std::pow(2.0, j / 4.0);
  }
  for (auto _ : state) {
    MorphLaneJob jobs[kJobs];
    for (int j = 0; j < kJobs; ++j) jobs[j] = {&records[j], &setups[j], freq[j], kFrames, out[j], true, true};
    morph_osc_block_lanes(jobs, kJobs, tables(), kRate);
    benchmark::DoNotOptimize(out);
  }
  finish(state, kJobs);
}

// Eight supersaws spread across the stereo field, at held frequencies.
void BM_SupersawLanes(benchmark::State& state) {
  if (!use_isa(state)) return;
  constexpr int kJobs = kSupersawLanes;
  SupersawState records[kJobs];
  SupersawSetup setups[kJobs];
  double freq[kJobs][kFrames];
  Stereo out[kJobs][kFrames];
  for (int j = 0; j < kJobs; ++j) {
    supersaw_start(records[j], 100u + j);
    supersaw_setup(setups[j], records[j], 0.5, 0.5, 1.0);
    for (double& f : freq[j]) f = 130.0 * std::pow(2.0, j / 4.0);
  }
  for (auto _ : state) {
    SupersawLaneJob jobs[kJobs];
    for (int j = 0; j < kJobs; ++j) jobs[j] = {&records[j], &setups[j], freq[j], kFrames, out[j], true};
    supersaw_block_lanes(jobs, kJobs, tables(), kRate);
    benchmark::DoNotOptimize(out);
  }
  finish(state, kJobs);
}

// Eight voices of the wavetable oscillator in five-member unison at held frequencies (the
// bench.py wave-detune voices; with range(1) the phase warped as well): each a block at a
// time (BM_WaveBlocks: the set's faster form, or the plain block where it has none), or all
// in one call of the lanes (BM_WaveLanes).
struct WaveVoices {
  static constexpr int kJobs = kWaveLanes;
  WaveOscState records[kJobs];
  double freq[kJobs][kFrames];
  Stereo out[kJobs][kFrames];
  float warp;

  explicit WaveVoices(const benchmark::State& state) : warp(state.range(1) != 0 ? 0.4f : 0.0f) {
    for (int j = 0; j < kJobs; ++j) {
      wave_osc_start(records[j], kRate, 100u + j);
      for (double& f : freq[j]) f = 130.0 * std::pow(2.0, j / 4.0);
    }
  }
};

void BM_WaveBlocks(benchmark::State& state) {
  if (!use_isa(state)) return;
  WaveVoices v(state);
  for (auto _ : state) {
    for (int j = 0; j < v.kJobs; ++j) {
      wave_osc_block(v.records[j], v.freq[j], kFrames, 1.0f, 0.4f, v.warp, 0.6f, 0.7f, v.out[j],
                     lane_table().wave_block);
    }
    benchmark::DoNotOptimize(v.out);
  }
  finish(state, v.kJobs);
}

void BM_WaveLanes(benchmark::State& state) {
  if (!use_isa(state)) return;
  WaveVoices v(state);
  for (auto _ : state) {
    WaveLaneJob jobs[v.kJobs];
    for (int j = 0; j < v.kJobs; ++j) {
      jobs[j] = {&v.records[j], v.freq[j], kFrames, 1.0f, 0.4f, v.warp, 0.6f, 0.7f, v.out[j]};
    }
    wave_osc_block_lanes(jobs, v.kJobs);
    benchmark::DoNotOptimize(v.out);
  }
  finish(state, v.kJobs);
}

// How a layer benchmark runs its voices: the second argument, the number of voices, the third
// 1 for the lanes and 0 for each voice's own block (with the set's faster form, if any).
struct LayerRun {
  int voices;
  bool lanes;
};

LayerRun layer_run(const benchmark::State& state) {
  return {static_cast<int>(state.range(1)), state.range(2) != 0};
}

// Sub saws an octave apart at held frequencies.
void BM_SubLayer(benchmark::State& state) {
  if (!use_isa(state)) return;
  const LayerRun run = layer_run(state);
  constexpr int kJobs = kSubLanes;
  double phase[kJobs] = {};
  StepResidualBank banks[kJobs];
  double freq[kJobs][kFrames];
  float out[kJobs][kFrames];
  for (int j = 0; j < kJobs; ++j) {
    for (double& f : freq[j]) f = 55.0 * std::pow(2.0, j / 4.0);
  }
  for (auto _ : state) {
    SubLaneJob jobs[kJobs];
    for (int j = 0; j < run.voices; ++j) jobs[j] = {phase + j, banks + j, freq[j], kFrames, kSubSaw, 0.4, out[j], true};
    if (run.lanes) {
      sub_osc_block_lanes(jobs, run.voices, tables(), kRate);
    } else {
      for (int j = 0; j < run.voices; ++j) {
        sub_osc_block(phase[j], banks[j], tables(), freq[j], kFrames, kRate, kSubSaw, 0.4, out[j],
                      lane_table().sub_block);
      }
    }
    benchmark::DoNotOptimize(out);
  }
  finish(state, run.voices);
}

// Stereo band-pass noise layers, decaying, and (fourth argument 1) their clicks' draws.
void BM_NoiseLayer(benchmark::State& state) {
  if (!use_isa(state)) return;
  const LayerRun run = layer_run(state);
  const bool click = state.range(3) != 0;
  constexpr int kJobs = kNoiseLayerLanes;
  uint32_t rng[kJobs];
  double lp[kJobs][2] = {}, hp[kJobs][2] = {}, env[kJobs], click_env[kJobs];
  double flam[kFrames];
  float left[kJobs][kFrames] = {}, right[kJobs][kFrames] = {}, click_input[kJobs][kFrames];
  for (double& f : flam) f = 1.0;
  for (int j = 0; j < kJobs; ++j) rng[j] = 1000u + 77u * j;
  for (auto _ : state) {
    NoiseLayerJob jobs[kJobs];
    for (int j = 0; j < run.voices; ++j) {
      // Restarted on every block, so neither decay dies away.
      env[j] = click_env[j] = 1.0;
      jobs[j] = {true, click, true, true, 1, 0.5, 0.2 + 0.01 * j, 0.4, 0.9995, 0.99, rng + j, lp[j], hp[j],
                 env + j, click_env + j, flam, left[j], right[j], kFrames, click_input[j], 0};
    }
    if (run.lanes) {
      noise_layers_in_lanes(jobs, run.voices);
    } else {
      for (int j = 0; j < run.voices; ++j) noise_layer_block(jobs[j]);
    }
    benchmark::DoNotOptimize(left);
    benchmark::DoNotOptimize(click_input);
  }
  finish(state, run.voices);
}

// Eight FM voices of the chords' pitches at ratio 2, index 3 and 30 % feedback, as the fm
// workload plays them: the modulators' feedback chains of sines side by side.
void BM_FmLanes(benchmark::State& state) {
  if (!use_isa(state)) return;
  constexpr int kJobs = kFmLanes;
  FmOscState records[kJobs];
  double freq[kJobs][kFrames];
  Stereo out[kJobs][kFrames];
  for (int j = 0; j < kJobs; ++j) {
    fm_osc_start(records[j], kRate, 1000u + j);
    for (double& f : freq[j]) f = 130.0 * std::pow(2.0, j / 4.0);
  }
  for (auto _ : state) {
    FmLaneJob jobs[kJobs];
    for (int j = 0; j < kJobs; ++j) jobs[j] = {&records[j], freq[j], 2.0f, 3.0f, 0.3f, kFrames, out[j]};
    fm_osc_process_lanes(jobs, kJobs);
    benchmark::DoNotOptimize(out);
  }
  finish(state, kJobs);
}

// The bank contributions of sixteen jumps at spread sub-sample times, as a block's wraps need
// them: the widest set's own where it has them, else the plain ones.
void BM_StepContributions(benchmark::State& state) {
  const auto contributions =
      lane_table().step_contributions != nullptr ? lane_table().step_contributions : &step_contributions;
  constexpr int kJumps = 16;
  double tau[kInputBlocks][kJumps];
  for (int b = 0; b < kInputBlocks; ++b) {
    for (int j = 0; j < kJumps; ++j) tau[b][j] = std::fmod(0.618033988749895 * (b * kJumps + j + 1), 1.0);
  }
  StepContribution out[kJumps];
  int b = 0;
  for (auto _ : state) {
    contributions(tables(), tau[b], kJumps, out);
    benchmark::DoNotOptimize(out);
    b = (b + 1) % kInputBlocks;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kJumps);
}

// One stereo block of the master saturation with drive 6 (drive_amt 0.42), per curve (the
// second argument, 0 TANH to 5 TAPE), on saws of two pitches.
void BM_OutputStage(benchmark::State& state) {
  if (!use_isa(state)) return;
  static const SawInputs<2> inputs;
  OutputStageChannel channels[2];
  for (OutputStageChannel& c : channels) output_stage_prepare(c, kRate);
  float frames[2][kFrames];
  const float mode = static_cast<float>(state.range(1));
  int b = 0;
  for (auto _ : state) {
    for (int j = 0; j < 2; ++j) {
      for (int f = 0; f < kFrames; ++f) frames[j][f] = 0.5f * inputs.block[b][j][f];
    }
    const OutputStageJob jobs[2] = {{&channels[0], frames[0]}, {&channels[1], frames[1]}};
    output_stage_block(jobs, 2, kFrames, 6.0f, mode, 1.0f);
    benchmark::DoNotOptimize(frames);
    b = (b + 1) % kInputBlocks;
  }
  finish(state, 2);
}

// The same through the plain stage, frame by frame.
void BM_OutputStagePlain(benchmark::State& state) {
  static const SawInputs<2> inputs;
  OutputStageChannel channels[2];
  for (OutputStageChannel& c : channels) output_stage_prepare(c, kRate);
  float frames[2][kFrames];
  const float mode = static_cast<float>(state.range(0));
  int b = 0;
  for (auto _ : state) {
    for (int j = 0; j < 2; ++j) {
      for (int f = 0; f < kFrames; ++f) {
        frames[j][f] = output_stage_process(channels[j], 0.5f * inputs.block[b][j][f], 6.0f, mode, 1.0f);
      }
    }
    benchmark::DoNotOptimize(frames);
    b = (b + 1) % kInputBlocks;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * kFrames);
}

constexpr int kIsas[] = {static_cast<int>(LaneIsa::Avx512), static_cast<int>(LaneIsa::Avx2),
                         static_cast<int>(LaneIsa::Sse2)};

void every_isa(benchmark::internal::Benchmark* b) {
  for (int isa : kIsas) b->Arg(isa);
}

BENCHMARK(BM_SvfLanes)->Apply(every_isa);
BENCHMARK(BM_LadderLanes<kLadderLanes>)->Name("BM_LadderLanes")->Apply(every_isa);
BENCHMARK(BM_LadderLanes<kLadderLaneJobs>)->Name("BM_LadderLanesStereo")->Apply(every_isa);
BENCHMARK(BM_MorphLanes)->Apply(every_isa);
BENCHMARK(BM_SupersawLanes)->Apply(every_isa);
BENCHMARK(BM_FmLanes)->Apply(every_isa);
BENCHMARK(BM_WaveBlocks)->ArgsProduct({{kIsas[0], kIsas[1], kIsas[2]}, {0, 1}});
BENCHMARK(BM_WaveLanes)->ArgsProduct({{kIsas[0], kIsas[1], kIsas[2]}, {0, 1}});

// Eight voices in lanes and one by one; two and four in lanes, for the lanes' pay-off rules.
void layer_runs(benchmark::internal::Benchmark* b, bool clicks) {
  for (int isa : kIsas) {
    for (int click = 0; click <= (clicks ? 1 : 0); ++click) {
      b->Args({isa, 8, 1, click})->Args({isa, 8, 0, click})->Args({isa, 4, 1, click})->Args({isa, 2, 1, click});
    }
  }
}

BENCHMARK(BM_SubLayer)->Apply([](benchmark::internal::Benchmark* b) { layer_runs(b, false); });
BENCHMARK(BM_NoiseLayer)->Apply([](benchmark::internal::Benchmark* b) { layer_runs(b, true); });
BENCHMARK(BM_StepContributions);
BENCHMARK(BM_OutputStage)->ArgsProduct({{kIsas[0], kIsas[1], kIsas[2]}, {0, 1, 2, 3, 4, 5}});
BENCHMARK(BM_OutputStagePlain)->DenseRange(0, 5);

}  // namespace
}  // namespace er

BENCHMARK_MAIN();
