// The sub oscillator's lanes: eight voices at a time, each lane with exactly the operations
// of sub_osc_block in the same order. With AVX-512 a block runs in passes (the phases and
// their jumps first, then each bank through the block in registers); otherwise, and when a
// block's jumps overflow the list, sample by sample, with AVX2 on each half of the lanes in
// vectors of four.
#include <cmath>

#include "dsp/osc_sub.h"
#include "dsp/osc_sub_kernel.h"
#include "dsp/step_residual.h"
#include "lanes/kernels/bank_lanes.h"
#include "lanes/kernels/set.h"
#include "lanes/kernels/transpose.h"
#include "lanes/sub.h"
#include "maths/maths.h"

namespace er::sub_lanes {

using namespace residual_lanes;
using lanes::f32x8;

static_assert(kSubLanes == kLanes && kSubLaneMaxFrames <= kLaneOutputFrames);

// Eight voices' sub oscillators in lane form: lane j of every vector belongs to job j. F is
// the vector of eight lanes, or (AVX2) of the four lanes of a half, whose lane j is job 4h + j.
template <class F>
struct SubLaneStateOf {
  BankLanesOf<F> banks;  // the left banks alone: the sub has one
  F phase, level;
  F frames;  // a lane is live on sample i while i < frames
  MaskOf<F> pulse, saw, tri;  // the sine everywhere else
  F freq[kSubLaneMaxFrames];
  F held_inc;  // the increment of every frame, when every lane's frequency holds
  bool held;
  int count;       // lanes in use
  int max_frames;  // samples to run
  int min_frames;  // samples on which every lane in use is live
};

using SubLaneState = SubLaneStateOf<f64x8>;

namespace {

template <class F>
LANE_INLINE F increment(const SubLaneStateOf<F>& s, int i, double rate, bool held) {
  return held ? s.held_inc : s.freq[i] / rate;
}

// x where it is below 1, else 1, as std::min(1.0, x) takes it (NaN gives 1).
template <class F>
LANE_INLINE F at_most_one(const F& x) {
  const F one = F{} + 1.0;
  return x < 1.0 ? x : one;
}

// The fall of a pulse from +1 to -1 as its phase passes 1/2, and how late in the sample.
template <class F>
struct FallOf {
  MaskOf<F> lanes;
  F tau;
};

template <class F>
LANE_INLINE FallOf<F> fall_of(const SubLaneStateOf<F>& s, const F& start, const F& phase, const F& inc,
                              const MaskOf<F>& live) {
  FallOf<F> f{live & s.pulse & (start < 0.5) & (phase >= 0.5), F{}};
  if (any_set(f.lanes)) f.tau = at_most_one((phase - 0.5) / inc);
  return f;
}

// A wrap past 1 in the lanes of `live`: the phase after it, and for the saws and pulses, the
// jump's lanes and how late in the sample it came.
template <class F>
struct SubWrapOf {
  MaskOf<F> jumps;
  F phase, tau;
};

template <class F>
LANE_INLINE SubWrapOf<F> wrap_of(const SubLaneStateOf<F>& s, const F& phase, const F& inc, const MaskOf<F>& live) {
  const F zero = {};
  const MaskOf<F> wraps = live & (phase >= 1.0);
  SubWrapOf<F> w{MaskOf<F>{}, phase, zero};
  if (any_set(wraps)) {
    w.phase = wraps ? phase - 1.0 : phase;
    w.jumps = wraps & (s.pulse | s.saw);
    if (any_set(w.jumps)) w.tau = inc > 0.0 ? at_most_one(w.phase / inc) : zero;
  }
  return w;
}

// The heights of a wrap's jump: +2 for a pulse, -2 for a saw.
template <class F>
LANE_INLINE F wrap_heights(const SubLaneStateOf<F>& s) {
  const F zero = {};
  return s.pulse ? zero + 2.0 : zero - 2.0;
}

// The sine of the lanes in `sines`, a call each: apart, so that the loops without sines keep
// their values in registers.
template <class F>
[[gnu::noinline]] F sines_of(const F& phase, const MaskOf<F>& sines) {
  F sine = {};
  for (int j = 0; j < static_cast<int>(sizeof(F) / sizeof(double)); ++j) {
    if (sines[j]) sine[j] = maths::sin(kSubTwoPi * phase[j]);
  }
  return sine;
}

// The waveform at `phase` before the residual, which the saws and pulses add to it. Sines:
// some lane in use is a sine.
template <bool Sines, class F>
LANE_INLINE F wave_value(const SubLaneStateOf<F>& s, const F& phase, const MaskOf<F>& live) {
  const F zero = {};
  const F pulse = phase < 0.5 ? zero + 1.0 : zero - 1.0;
  const F saw = 2.0 * phase - 1.0;
  const F tri = 1.0 - 4.0 * magnitude(phase - 0.5);
  const F sine = Sines ? sines_of(phase, live & ~(s.pulse | s.saw | s.tri)) : zero;
  return s.pulse ? pulse : (s.saw ? saw : (s.tri ? tri : sine));
}

template <class F>
LANE_INLINE F with_residual(const SubLaneStateOf<F>& s, const F& wave, const F& residual) {
  return s.pulse | s.saw ? wave + residual : wave;
}

// One sample of every lane in use, as sub_frame makes it; returns each lane's value times
// its level.
template <bool AllLive, bool Held, bool Sines, class F>
LANE_INLINE F run_sample(SubLaneStateOf<F>& s, const StepResidualTables& t, double rate, int i) {
  using Mask = MaskOf<F>;
  const F zero = {};
  const Mask live = AllLive ? zero == zero : static_cast<double>(i) < s.frames;
  advance<AllLive, true>(s.banks, t, live);
  const F inc = increment(s, i, rate, Held);
  const F start = s.phase;
  const F moved = start + inc;
  const FallOf<F> fall = fall_of(s, start, moved, inc, live);
  if (any_set(fall.lanes)) add_steps<true>(s.banks, t, s.count, fall.lanes, zero - 2.0, zero - 2.0, fall.tau);
  const SubWrapOf<F> wrap = wrap_of(s, moved, inc, live);
  if (any_set(wrap.jumps)) {
    const F height = wrap_heights(s);
    add_steps<true>(s.banks, t, s.count, wrap.jumps, height, height, wrap.tau);
  }
  s.phase = live ? wrap.phase : start;
  F residual, unused;
  residuals<true>(s.banks, residual, unused);
  return with_residual(s, wave_value<Sines>(s, wrap.phase, live), residual) * s.level;
}

template <bool Held, bool Sines, class F>
LANE_INLINE void run_samples(SubLaneStateOf<F>& s, const StepResidualTables& t, double rate, f32x8* out, int half) {
  const auto keep = [&](int i, const F& value) {
    if constexpr (sizeof(F) == sizeof(f64x8)) {
      out[i] = __builtin_convertvector(value, f32x8);
    } else {
      using f32x4 = float __attribute__((vector_size(16)));
      put_half(out[i], half, __builtin_convertvector(value, f32x4));
    }
  };
  int i = 0;
  for (; i < s.min_frames; ++i) keep(i, run_sample<true, Held, Sines>(s, t, rate, i));
  for (; i < s.max_frames; ++i) keep(i, run_sample<false, Held, Sines>(s, t, rate, i));
}

#if defined(__AVX2__) && !defined(__AVX512F__)
using SubHalfState = SubLaneStateOf<f64x4>;

void halve_state(const SubLaneState& s, SubHalfState& half, int h) {
  halve_banks(s.banks, half.banks, h, true);
  half.phase = half_of<f64x4>(s.phase, h);
  half.level = half_of<f64x4>(s.level, h);
  half.frames = half_of<f64x4>(s.frames, h);
  half.pulse = half_of<i64x4>(s.pulse, h);
  half.saw = half_of<i64x4>(s.saw, h);
  half.tri = half_of<i64x4>(s.tri, h);
  halve(s.freq, half.freq, s.held ? 1 : s.max_frames, h);
  half.held_inc = half_of<f64x4>(s.held_inc, h);
  half.held = s.held;
  const int in_half = s.count - 4 * h;
  half.count = in_half < 4 ? in_half : 4;
  half.max_frames = s.max_frames;
  half.min_frames = s.min_frames;
}

void unhalve_state(const SubHalfState& half, SubLaneState& s, int h) {
  unhalve_banks(half.banks, s.banks, h, true);
  put_half(s.phase, h, half.phase);
}
#endif

// The sample loop over every lane; with AVX2 over each half of the lanes in use in turn.
template <bool Held, bool Sines>
LANE_INLINE void run_lanes_as(SubLaneState& s, const StepResidualTables& t, double rate, f32x8* out) {
#if defined(__AVX2__) && !defined(__AVX512F__)
  for (int h = 0; 4 * h < s.count; ++h) {
    SubHalfState half;
    halve_state(s, half, h);
    run_samples<Held, Sines>(half, t, rate, out, h);
    unhalve_state(half, s, h);
  }
#else
  run_samples<Held, Sines>(s, t, rate, out, 0);
#endif
}

#if defined(__AVX512F__)
// The block in passes (see bank_pass): the phases never depend on the bank, so the phase pass
// lists the jumps in the order the sample loop adds them (by sample, the pulse's fall before
// the wrap, by lane), their steps are made together, and the bank runs through the block in
// registers. False (nothing changed) when the jumps overflow the list.
struct SubPassOutputs {
  f64x8 wave[kLaneOutputFrames];  // the waveform before the residual
  f64x8 residual[kLaneOutputFrames];
  f64x8 phase;
  BankLanes banks;
};

template <bool Held, bool Sines>
LANE_INLINE bool phase_pass(const SubLaneState& s, double rate, JumpList& list, SubPassOutputs& p) {
  f64x8 phase = s.phase;
  int n = 0;
  for (int i = 0; i < s.max_frames; ++i) {
    const i64x8 live = static_cast<double>(i) < s.frames;
    const f64x8 inc = increment(s, i, rate, Held);
    const f64x8 start = phase;
    const f64x8 moved = start + inc;
    const FallOf<f64x8> fall = fall_of(s, start, moved, inc, live);
    if (any_set(fall.lanes)) {
      if (n + kLanes > kMaxJumps) return false;
      n += list_jumps(list, n, i, 0, fall.lanes, fall.tau);
    }
    const SubWrapOf<f64x8> wrap = wrap_of(s, moved, inc, live);
    if (any_set(wrap.jumps)) {
      if (n + kLanes > kMaxJumps) return false;
      n += list_jumps(list, n, i, 1, wrap.jumps, wrap.tau);
    }
    phase = live ? wrap.phase : start;
    p.wave[i] = wave_value<Sines>(s, wrap.phase, live);
  }
  list.count = n;
  p.phase = phase;
  return true;
}

template <bool Held, bool Sines>
[[gnu::noinline]] bool run_in_passes(SubLaneState& s, const StepResidualTables& t, double rate, f32x8* out) {
  JumpList jumps;
  SubPassOutputs p;
  if (!phase_pass<Held, Sines>(s, rate, jumps, p)) return false;
  lanes::LANES_SET::step_contributions(t, jumps.tau, jumps.count, jumps.step);
  const f64x8 zero = {};
  const f64x8 height[2] = {zero - 2.0, wrap_heights(s)};
  const BlockFrames block{s.frames, s.min_frames, s.max_frames};
  bank_pass<false>(block, t, jumps, height, s.banks.left_re, s.banks.left_im, p.banks.left_re, p.banks.left_im,
                   p.residual);
  for (int i = 0; i < s.max_frames; ++i) {
    out[i] = __builtin_convertvector(with_residual(s, p.wave[i], p.residual[i]) * s.level, f32x8);
  }
  for (int k = 0; k < kPoles; ++k) {
    s.banks.left_re[k] = p.banks.left_re[k];
    s.banks.left_im[k] = p.banks.left_im[k];
  }
  s.phase = p.phase;
  return true;
}
#endif

template <bool Held, bool Sines>
LANE_INLINE void run_shapes(SubLaneState& s, const StepResidualTables& t, double rate, f32x8* out) {
#if defined(__AVX512F__)
  if (run_in_passes<Held, Sines>(s, t, rate, out)) return;
#endif
  run_lanes_as<Held, Sines>(s, t, rate, out);
}

template <bool Held>
LANE_INLINE void run_block(SubLaneState& s, const StepResidualTables& t, double rate, f32x8* out) {
  i64x8 in_use = {};
  for (int lane = 0; lane < s.count; ++lane) in_use[lane] = -1;
  if (any_set(in_use & ~(s.pulse | s.saw | s.tri))) {
    run_shapes<Held, true>(s, t, rate, out);
  } else {
    run_shapes<Held, false>(s, t, rate, out);
  }
}

LANE_INLINE i64x8 shape_mask(const SubLaneJob* jobs, int count, int shape) {
  i64x8 m = {};
  for (int lane = 0; lane < count; ++lane) m[lane] = jobs[lane].shape == shape ? -1 : 0;
  return m;
}

void gather(SubLaneState& s, const SubLaneJob* jobs, int count) {
  s.count = count;
  s.max_frames = 0;
  s.min_frames = kSubLaneMaxFrames;
  const StepResidualBank* banks[kLanes];
  const double* freq[kLanes];
  int frames[kLanes];
  bool held[kLanes];
  double phase[kLanes] = {}, level[kLanes] = {}, live_frames[kLanes] = {};
  for (int lane = 0; lane < count; ++lane) {
    const SubLaneJob& job = jobs[lane];
    banks[lane] = job.bank;
    freq[lane] = job.freq;
    frames[lane] = job.frames;
    held[lane] = job.freq_held;
    phase[lane] = *job.phase;
    level[lane] = job.level;
    live_frames[lane] = job.frames;
    s.max_frames = job.frames > s.max_frames ? job.frames : s.max_frames;
    s.min_frames = job.frames < s.min_frames ? job.frames : s.min_frames;
  }
  gather_bank_pairs(s.banks, banks, banks, count, true);
  const auto lanes = [](const double* v) { return f64x8{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]}; };
  s.phase = lanes(phase);
  s.level = lanes(level);
  s.frames = lanes(live_frames);
  s.pulse = shape_mask(jobs, count, kSubPulse);
  s.saw = shape_mask(jobs, count, kSubSaw);
  s.tri = shape_mask(jobs, count, kSubTri);
  s.held = gather_frequencies(s.freq, freq, frames, held, count, s.frames, s.max_frames, kSubLaneMaxFrames);
}

void scatter(const SubLaneState& s, const SubLaneJob* jobs, int count) {
  StepResidualBank* banks[kLanes];
  for (int lane = 0; lane < count; ++lane) {
    banks[lane] = jobs[lane].bank;
    *jobs[lane].phase = s.phase[lane];
  }
  scatter_bank_pairs(s.banks, banks, banks, count, true);
}

}  // namespace
}  // namespace er::sub_lanes

namespace er::lanes::LANES_SET {

void sub_process(const SubLaneJob* jobs, int count, const StepResidualTables& tables, double rate) {
  sub_lanes::SubLaneState s;
  sub_lanes::gather(s, jobs, count);
  f32x8 out[kSubLaneMaxFrames];
  // A held frequency gives every frame the same increment, so the block divides once.
  if (s.held) {
    s.held_inc = s.freq[0] / rate;
    sub_lanes::run_block<true>(s, tables, rate, out);
  } else {
    sub_lanes::run_block<false>(s, tables, rate, out);
  }
  float* rows[kSubLanes];
  int frames[kSubLanes];
  for (int lane = 0; lane < count; ++lane) {
    rows[lane] = jobs[lane].out;
    frames[lane] = jobs[lane].frames;
  }
  float_rows(out, rows, frames, count, s.max_frames);
  sub_lanes::scatter(s, jobs, count);
}

}  // namespace er::lanes::LANES_SET
