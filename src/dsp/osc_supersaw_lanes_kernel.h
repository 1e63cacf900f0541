// The supersaw's lane kernel, included once by each instruction-set file of the lane
// oscillator, which selects its target before including it. Only the record type is shared
// between those files; every function here has internal linkage.
#pragma once

#include "dsp/osc_supersaw.h"
#include "dsp/osc_supersaw_lanes.h"
#include "dsp/residual_bank_lanes.h"
#include "dsp/step_residual.h"

namespace er::supersaw_lanes {

using namespace residual_lanes;

static_assert(kSupersawLanes == kLanes);

// Eight voices' supersaws in lane form: lane j of every vector belongs to job j.
struct SupersawLaneState {
  BankLanes banks;
  f64x8 phase[kSupersawCount];
  f64x8 ratio[kSupersawCount], gain_left[kSupersawCount], gain_right[kSupersawCount];
  f64x8 frames;  // a lane is live on sample i while i < frames
  f64x8 freq[kSupersawLaneMaxFrames];
  // Each saw's unbounded increment, when every lane's frequency holds for the block.
  f64x8 held_raw[kSupersawCount];
  bool held;
  int count;       // lanes in use
  int max_frames;  // samples to run
  int min_frames;  // samples on which every lane in use is live
};

// The entry point of each instruction-set file.
// The entry point of each instruction-set file: a whole call of supersaw_block_lanes with
// count in 1..8 and every job's frames in 0..kSupersawLaneMaxFrames.
void process_sse2(const SupersawLaneJob* jobs, int count, const StepResidualTables& tables, double rate);
void process_avx2(const SupersawLaneJob* jobs, int count, const StepResidualTables& tables, double rate);
void process_avx512(const SupersawLaneJob* jobs, int count, const StepResidualTables& tables, double rate);

namespace {

constexpr double kMaxIncrement = 0.48;

template <bool AllLive, bool Held>
[[gnu::always_inline]] inline void run_sample(SupersawLaneState& s, const StepResidualTables& t, double rate, int i,
                                              LaneOutputs& out) {
  const f64x8 zero = {};
  const i64x8 live = static_cast<double>(i) < s.frames;
  advance<AllLive>(s.banks, t, live);

  const f64x8 freq = s.freq[i];
  f64x8 sum_left = {};
  f64x8 sum_right = {};
  for (int saw = 0; saw < kSupersawCount; ++saw) {
    // Below 0 the phase stays; above 0.48 it moves by exactly 0.48, the increment used below.
    const f64x8 raw = Held ? s.held_raw[saw] : (s.ratio[saw] * freq) / rate;
    const f64x8 inc = raw > kMaxIncrement ? zero + kMaxIncrement : raw;
    const f64x8 start = s.phase[saw];
    const f64x8 moved = raw < 0.0 ? start : start + inc;
    const i64x8 wraps = live & (moved >= 1.0);
    const f64x8 next = wraps ? moved - 1.0 : moved;
    if (any_lane(wraps)) {
      const f64x8 late = next / inc;
      const f64x8 bounded = late < 1.0 ? late : zero + 1.0;
      const f64x8 tau = inc > 0.0 ? bounded : zero;
      add_steps(s.banks, t, s.count, wraps, -2.0 * s.gain_left[saw], -2.0 * s.gain_right[saw], tau);
    }
    s.phase[saw] = AllLive ? next : (live ? next : start);
    const f64x8 v = 2.0 * next - 1.0;
    sum_left += s.gain_left[saw] * v;
    sum_right += s.gain_right[saw] * v;
  }

  f64x8 residual_left, residual_right;
  residuals(s.banks, residual_left, residual_right);
  const f64x8 left = residual_left + sum_left;
  const f64x8 right = residual_right + sum_right;
  const i64x8 bad = live & ~(finite_lanes(left) & finite_lanes(right));
  if (any_lane(bad)) clear_lanes(s.banks, bad);

  keep_outputs(out, i, left, right, bad);
}

template <bool Held>
[[gnu::always_inline]] inline void run_lanes_as(SupersawLaneState& s, const StepResidualTables& t, double rate,
                                                LaneOutputs& out) {
  int i = 0;
  for (; i < s.min_frames; ++i) run_sample<true, Held>(s, t, rate, i, out);
  for (; i < s.max_frames; ++i) run_sample<false, Held>(s, t, rate, i, out);
}

// A held frequency gives every frame the same increments, so the block divides once per saw.
[[gnu::always_inline]] inline void run_lanes(SupersawLaneState& s, const StepResidualTables& t, double rate,
                                             LaneOutputs& out) {
  if (!s.held) {
    run_lanes_as<false>(s, t, rate, out);
    return;
  }
  for (int saw = 0; saw < kSupersawCount; ++saw) s.held_raw[saw] = (s.ratio[saw] * s.freq[0]) / rate;
  run_lanes_as<true>(s, t, rate, out);
}

// The jobs' states and settings into lane form, eight values of eight lanes at a time.
void gather(SupersawLaneState& s, const SupersawLaneJob* jobs, int count) {
  s.count = count;
  s.max_frames = 0;
  s.min_frames = kSupersawLaneMaxFrames;
  const StepResidualBank* left[kLanes];
  const StepResidualBank* right[kLanes];
  const double* rows[4][kLanes] = {};
  for (int lane = 0; lane < count; ++lane) {
    const SupersawState& state = *jobs[lane].state;
    const SupersawSetup& setup = *jobs[lane].setup;
    left[lane] = &state.bank_left;
    right[lane] = &state.bank_right;
    rows[0][lane] = state.phase;
    rows[1][lane] = setup.ratio;
    rows[2][lane] = setup.gain_left;
    rows[3][lane] = setup.gain_right;
  }
  gather_bank_pairs(s.banks, left, right, count);
  gather_columns(s.phase, rows[0], kSupersawCount);
  gather_columns(s.ratio, rows[1], kSupersawCount);
  gather_columns(s.gain_left, rows[2], kSupersawCount);
  gather_columns(s.gain_right, rows[3], kSupersawCount);
  const double* freq[kLanes];
  int frames[kLanes];
  s.frames = f64x8{};
  for (int lane = 0; lane < count; ++lane) {
    freq[lane] = jobs[lane].freq;
    frames[lane] = jobs[lane].frames;
    s.frames[lane] = frames[lane];
    s.max_frames = frames[lane] > s.max_frames ? frames[lane] : s.max_frames;
    s.min_frames = frames[lane] < s.min_frames ? frames[lane] : s.min_frames;
  }
  // The frequencies of every frame; a lane's frames past its own end are never read.
  gather_frames(s.freq, freq, frames, count, s.max_frames, kSupersawLaneMaxFrames);
  s.held = frequencies_held(s.freq, s.frames, s.max_frames);
}

void scatter(const SupersawLaneState& s, const SupersawLaneJob* jobs, int count) {
  StepResidualBank* left[kLanes];
  StepResidualBank* right[kLanes];
  double* phase[kLanes];
  for (int lane = 0; lane < count; ++lane) {
    SupersawState& state = *jobs[lane].state;
    left[lane] = &state.bank_left;
    right[lane] = &state.bank_right;
    phase[lane] = state.phase;
  }
  scatter_bank_pairs(s.banks, left, right, count);
  scatter_columns(s.phase, phase, count, kSupersawCount);
}

[[gnu::always_inline]] inline void process_lanes(const SupersawLaneJob* jobs, int count,
                                                 const StepResidualTables& tables, double rate) {
  SupersawLaneState s;
  static_assert(kSupersawLaneMaxFrames <= kLaneOutputFrames);
  gather(s, jobs, count);
  LaneOutputs outputs;
  run_lanes(s, tables, rate, outputs);
  store_outputs(outputs, s.max_frames, jobs, count);
  scatter(s, jobs, count);
}

}  // namespace
}  // namespace er::supersaw_lanes
