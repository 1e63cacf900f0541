// The supersaw's lanes: eight voices at a time, each lane with exactly the operations of
// supersaw_step in the same order. With AVX2 the sample loop runs each half of the lanes in
// vectors of four.
#include "dsp/osc_supersaw.h"
#include "dsp/step_residual.h"
#include "lanes/kernels/bank_lanes.h"
#include "lanes/kernels/set.h"
#include "lanes/supersaw.h"
#include "lanes/token.h"

namespace er::supersaw_lanes {

using namespace residual_lanes;

static_assert(kSupersawLanes == kLanes);

// Eight voices' supersaws in lane form: lane j of every vector belongs to job j. F is the
// vector of eight lanes, or (AVX2) of the four lanes of a half.
template <class F>
struct SupersawLaneStateOf {
  BankLanesOf<F> banks;
  F phase[kSupersawCount];
  F ratio[kSupersawCount], gain_left[kSupersawCount], gain_right[kSupersawCount];
  F frames;  // a lane is live on sample i while i < frames
  F freq[kSupersawLaneMaxFrames];
  // Each saw's unbounded increment, when every lane's frequency holds for the block.
  F held_raw[kSupersawCount];
  bool held;
  int count;       // lanes in use
  int max_frames;  // samples to run
  int min_frames;  // samples on which every lane in use is live
};

using SupersawLaneState = SupersawLaneStateOf<f64x8>;

// The lane form a call kept for the next one: a call of eight jobs on the same records, each
// still carrying the token this form's write-back gave it, starts from its phases and banks
// instead of reading the records again.
struct alignas(64) SupersawLaneHold {
  SupersawLaneState lanes;
  KeptRecords<SupersawState, kSupersawLanes> kept;
};

namespace {

constexpr double kMaxIncrement = 0.48;

// Sample i of the lanes of `s`, which are half `half` of the eight (0 when F has all eight).
template <bool AllLive, bool Held, class F>
[[gnu::always_inline]] inline void run_sample(SupersawLaneStateOf<F>& s, const StepResidualTables& t, double rate,
                                              int i, int half, LaneOutputs& out) {
  using Mask = MaskOf<F>;
  const F zero = {};
  const Mask live = static_cast<double>(i) < s.frames;
  advance<AllLive>(s.banks, t, live);

  // With a held frequency only the first frame's is gathered.
  const F freq = Held ? s.freq[0] : s.freq[i];
  F sum_left = {};
  F sum_right = {};
  for (int saw = 0; saw < kSupersawCount; ++saw) {
    // Below 0 the phase stays; above 0.48 it moves by exactly 0.48, the increment used below.
    const F raw = Held ? s.held_raw[saw] : (s.ratio[saw] * freq) / rate;
    const F inc = raw > kMaxIncrement ? zero + kMaxIncrement : raw;
    const F start = s.phase[saw];
    const F moved = raw < 0.0 ? start : start + inc;
    const Mask wraps = live & (moved >= 1.0);
    const F next = wraps ? moved - 1.0 : moved;
    if (any_set(wraps)) {
      const F late = next / inc;
      const F bounded = late < 1.0 ? late : zero + 1.0;
      const F tau = inc > 0.0 ? bounded : zero;
      add_steps(s.banks, t, s.count, wraps, -2.0 * s.gain_left[saw], -2.0 * s.gain_right[saw], tau);
    }
    s.phase[saw] = AllLive ? next : (live ? next : start);
    const F v = 2.0 * next - 1.0;
    sum_left += s.gain_left[saw] * v;
    sum_right += s.gain_right[saw] * v;
  }

  F residual_left, residual_right;
  residuals(s.banks, residual_left, residual_right);
  const F left = residual_left + sum_left;
  const F right = residual_right + sum_right;
  const Mask bad = live & ~(finite_lanes(left) & finite_lanes(right));
  if (any_set(bad)) clear_lanes(s.banks, bad);

  if constexpr (sizeof(F) == sizeof(f64x8)) {
    keep_outputs(out, i, left, right, bad);
  } else {
    keep_outputs(out, i, half, left, right, bad);
  }
}

template <bool Held, class F>
[[gnu::always_inline]] inline void run_samples(SupersawLaneStateOf<F>& s, const StepResidualTables& t, double rate,
                                               int half, LaneOutputs& out) {
  int i = 0;
  for (; i < s.min_frames; ++i) run_sample<true, Held>(s, t, rate, i, half, out);
  for (; i < s.max_frames; ++i) run_sample<false, Held>(s, t, rate, i, half, out);
}

#if defined(__AVX2__) && !defined(__AVX512F__)
using SupersawHalfState = SupersawLaneStateOf<f64x4>;

// Half h of the lanes, with what its sample loop reads.
void halve_state(const SupersawLaneState& s, SupersawHalfState& half, int h) {
  halve_banks(s.banks, half.banks, h, false);
  halve(s.phase, half.phase, kSupersawCount, h);
  halve(s.ratio, half.ratio, kSupersawCount, h);
  halve(s.gain_left, half.gain_left, kSupersawCount, h);
  halve(s.gain_right, half.gain_right, kSupersawCount, h);
  halve(&s.frames, &half.frames, 1, h);
  halve(s.freq, half.freq, s.held ? 1 : s.max_frames, h);
  if (s.held) halve(s.held_raw, half.held_raw, kSupersawCount, h);
  half.held = s.held;
  const int in_half = s.count - 4 * h;
  half.count = in_half < 4 ? in_half : 4;
  half.max_frames = s.max_frames;
  half.min_frames = s.min_frames;
}

// What the sample loop changed, back into the eight lanes.
void unhalve_state(const SupersawHalfState& half, SupersawLaneState& s, int h) {
  unhalve_banks(half.banks, s.banks, h, false);
  unhalve(half.phase, s.phase, kSupersawCount, h);
}
#endif

// The sample loop over every lane; with AVX2 over each half of the lanes in use in turn.
template <bool Held>
[[gnu::always_inline]] inline void run_lanes_as(SupersawLaneState& s, const StepResidualTables& t, double rate,
                                                LaneOutputs& out) {
#if defined(__AVX2__) && !defined(__AVX512F__)
  for (int h = 0; 4 * h < s.count; ++h) {
    SupersawHalfState half;
    halve_state(s, half, h);
    run_samples<Held>(half, t, rate, h, out);
    unhalve_state(half, s, h);
  }
#else
  run_samples<Held>(s, t, rate, 0, out);
#endif
}

#if defined(__AVX512F__)
// The block in passes (see bank_pass), where the per-sample loop above keeps every bank in
// memory and stops at each wrap for its step. A block with more wraps than the list holds,
// or in which a lane goes non-finite, runs through the loop instead, from the state it
// started with.
using SawPassOutputs = PassOutputs<kSupersawCount>;

// Each saw's increment and whether its phase stays (a negative increment), for a sample.
struct SawSteps {
  f64x8 inc[kSupersawCount];
  i64x8 stays[kSupersawCount];
};

[[gnu::always_inline]] inline void saw_steps(const f64x8* raw, SawSteps& steps) {
  const f64x8 zero = {};
#pragma GCC unroll 7
  for (int saw = 0; saw < kSupersawCount; ++saw) {
    steps.inc[saw] = raw[saw] > kMaxIncrement ? zero + kMaxIncrement : raw[saw];
    steps.stays[saw] = raw[saw] < 0.0;
  }
}

// The saws of samples [from, to), as run_sample runs them. AllLive: every lane in use is live
// on these samples, and the phases of lanes not in use, which are never read, may move.
// Returns the new length of the list, or -1 when the wraps overflow it.
template <bool AllLive, bool Held>
[[gnu::always_inline]] inline int saw_samples(const SupersawLaneState& s, double rate, const SawSteps& held,
                                              const i64x8& in_use, int from, int to, f64x8* phase, JumpList& list,
                                              int n, SawPassOutputs& p) {
  const f64x8 zero = {};
  for (int i = from; i < to; ++i) {
    const i64x8 live = AllLive ? in_use : static_cast<double>(i) < s.frames;
    SawSteps each;
    if constexpr (!Held) {
      f64x8 raw[kSupersawCount];
      for (int saw = 0; saw < kSupersawCount; ++saw) raw[saw] = (s.ratio[saw] * s.freq[i]) / rate;
      saw_steps(raw, each);
    }
    const SawSteps& steps = Held ? held : each;
    f64x8 sum_left = {};
    f64x8 sum_right = {};
#pragma GCC unroll 7
    for (int saw = 0; saw < kSupersawCount; ++saw) {
      const f64x8 inc = steps.inc[saw];
      const f64x8 start = phase[saw];
      const f64x8 moved = steps.stays[saw] ? start : start + inc;
      const i64x8 wraps = live & (moved >= 1.0);
      const f64x8 next = wraps ? moved - 1.0 : moved;
      if (any_set(wraps)) {
        if (n + kLanes > kMaxJumps) return -1;
        const f64x8 late = next / inc;
        const f64x8 bounded = late < 1.0 ? late : zero + 1.0;
        const f64x8 tau = inc > 0.0 ? bounded : zero;
        n += list_jumps(list, n, i, saw, wraps, tau);
      }
      phase[saw] = AllLive ? next : (live ? next : start);
      const f64x8 v = 2.0 * next - 1.0;
      sum_left += s.gain_left[saw] * v;
      sum_right += s.gain_right[saw] * v;
    }
    p.sum_left[i] = sum_left;
    p.sum_right[i] = sum_right;
  }
  return n;
}

// The saws of every sample; false when the wraps overflow the list.
template <bool Held>
[[gnu::always_inline]] inline bool saw_pass(const SupersawLaneState& s, double rate, JumpList& list,
                                            SawPassOutputs& p) {
  f64x8 phase[kSupersawCount];
  for (int saw = 0; saw < kSupersawCount; ++saw) phase[saw] = s.phase[saw];
  SawSteps held;
  if constexpr (Held) saw_steps(s.held_raw, held);
  const f64x8 lanes = {0, 1, 2, 3, 4, 5, 6, 7};
  const i64x8 in_use = lanes < static_cast<double>(s.count);
  int n = saw_samples<true, Held>(s, rate, held, in_use, 0, s.min_frames, phase, list, 0, p);
  if (n >= 0) n = saw_samples<false, Held>(s, rate, held, in_use, s.min_frames, s.max_frames, phase, list, n, p);
  if (n < 0) return false;
  list.count = n;
  for (int saw = 0; saw < kSupersawCount; ++saw) p.phase[saw] = phase[saw];
  return true;
}

// The block in passes; false (nothing changed) when it must run through the loop.
template <bool Held>
[[gnu::noinline]] bool run_in_passes(SupersawLaneState& s, const StepResidualTables& t, double rate,
                                     LaneOutputs& out) {
  JumpList wraps;
  SawPassOutputs p;
  if (!saw_pass<Held>(s, rate, wraps, p)) return false;
  lanes::LANES_SET::step_contributions(t, wraps.tau, wraps.count, wraps.step);
  f64x8 height_left[kSupersawCount], height_right[kSupersawCount];
  for (int saw = 0; saw < kSupersawCount; ++saw) {
    height_left[saw] = -2.0 * s.gain_left[saw];
    height_right[saw] = -2.0 * s.gain_right[saw];
  }
  const BlockFrames block{s.frames, s.min_frames, s.max_frames};
  bank_pass<false>(block, t, wraps, height_left, s.banks.left_re, s.banks.left_im, p.banks.left_re, p.banks.left_im,
                   p.residual_left);
  bank_pass<false>(block, t, wraps, height_right, s.banks.right_re, s.banks.right_im, p.banks.right_re,
                   p.banks.right_im, p.residual_right);
  if (!keep_pass_outputs<false>(block, p.residual_left, p.sum_left, p.residual_right, p.sum_right, out)) return false;
  s.banks = p.banks;
  for (int saw = 0; saw < kSupersawCount; ++saw) s.phase[saw] = p.phase[saw];
  return true;
}
#endif

// A held frequency gives every frame the same increments, so the block divides once per saw.
[[gnu::always_inline]] inline void run_lanes(SupersawLaneState& s, const StepResidualTables& t, double rate,
                                             LaneOutputs& out) {
  if (!s.held) {
#if defined(__AVX512F__)
    if (run_in_passes<false>(s, t, rate, out)) return;
#endif
    run_lanes_as<false>(s, t, rate, out);
    return;
  }
  for (int saw = 0; saw < kSupersawCount; ++saw) s.held_raw[saw] = (s.ratio[saw] * s.freq[0]) / rate;
#if defined(__AVX512F__)
  if (run_in_passes<true>(s, t, rate, out)) return;
#endif
  run_lanes_as<true>(s, t, rate, out);
}

// The jobs' records into lane form, eight values of eight lanes at a time: the phases and banks.
void gather_records(SupersawLaneState& s, const SupersawLaneJob* jobs, int count) {
  const StepResidualBank* left[kLanes];
  const StepResidualBank* right[kLanes];
  const double* phase[kLanes] = {};
  for (int lane = 0; lane < count; ++lane) {
    const SupersawState& state = *jobs[lane].state;
    left[lane] = &state.bank_left;
    right[lane] = &state.bank_right;
    phase[lane] = state.phase;
  }
  gather_bank_pairs(s.banks, left, right, count);
  gather_columns(s.phase, phase, kSupersawCount);
}

// The jobs' set-ups, frame counts and frequencies into lane form.
void gather_settings(SupersawLaneState& s, const SupersawLaneJob* jobs, int count) {
  s.count = count;
  s.max_frames = 0;
  s.min_frames = kSupersawLaneMaxFrames;
  const double* rows[3][kLanes] = {};
  for (int lane = 0; lane < count; ++lane) {
    const SupersawSetup& setup = *jobs[lane].setup;
    rows[0][lane] = setup.ratio;
    rows[1][lane] = setup.gain_left;
    rows[2][lane] = setup.gain_right;
  }
  gather_columns(s.ratio, rows[0], kSupersawCount);
  gather_columns(s.gain_left, rows[1], kSupersawCount);
  gather_columns(s.gain_right, rows[2], kSupersawCount);
  const double* freq[kLanes];
  int frames[kLanes];
  bool freq_held[kLanes];
  s.frames = f64x8{};
  for (int lane = 0; lane < count; ++lane) {
    freq[lane] = jobs[lane].freq;
    frames[lane] = jobs[lane].frames;
    freq_held[lane] = jobs[lane].freq_held;
    s.frames[lane] = frames[lane];
    s.max_frames = frames[lane] > s.max_frames ? frames[lane] : s.max_frames;
    s.min_frames = frames[lane] < s.min_frames ? frames[lane] : s.min_frames;
  }
  // The frequencies of every frame; a lane's frames past its own end are never read.
  s.held =
      gather_frequencies(s.freq, freq, frames, freq_held, count, s.frames, s.max_frames, kSupersawLaneMaxFrames);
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

[[gnu::always_inline]] inline void process_lanes(SupersawLaneHold& hold, uint64_t token, const SupersawLaneJob* jobs,
                                                 int count, const StepResidualTables& tables, double rate) {
  SupersawLaneState& s = hold.lanes;
  static_assert(kSupersawLaneMaxFrames <= kLaneOutputFrames);
  gather_settings(s, jobs, count);
  if (!kept_for(hold.kept, jobs, count)) gather_records(s, jobs, count);
  LaneOutputs outputs;
  run_lanes(s, tables, rate, outputs);
  store_outputs(outputs, s.max_frames, jobs, count);
  scatter(s, jobs, count);
  keep_for(hold.kept, jobs, count, token);
}

// The lane form of each thread's last call. Blocks of the same voices come one after
// another, so most calls start from it.
thread_local SupersawLaneHold t_hold;

// The kernel sees the thread's hold through a reference, as the ladder lanes' does.
LANE_OPAQUE void process_held(SupersawLaneHold& hold, uint64_t token, const SupersawLaneJob* jobs, int count,
                              const StepResidualTables& tables, double rate) {
  process_lanes(hold, token, jobs, count, tables, rate);
}

}  // namespace
}  // namespace er::supersaw_lanes

namespace er::lanes::LANES_SET {

void supersaw_process(const SupersawLaneJob* jobs, int count, const StepResidualTables& tables, double rate,
                      uint64_t token) {
  supersaw_lanes::process_held(supersaw_lanes::t_hold, token, jobs, count, tables, rate);
}

}  // namespace er::lanes::LANES_SET
