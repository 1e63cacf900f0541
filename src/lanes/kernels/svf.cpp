// The state-variable lanes: eight jobs at a time, one per lane of eight-double vectors, with
// exactly the operations of svf_process in the same order.
//
// Without AVX-512 there is no register of eight doubles: the compiler keeps such vectors in
// memory and compares them element by element. With AVX2 the frame loop therefore runs each
// group as two records of four lanes, which fit its registers; with two-double registers a
// group's vectors already fill them, and the frame loop is a function of its own.
#include <cstdint>

#include "dsp/filter_svf.h"
#include "lanes/kernels/set.h"
#include "lanes/svf.h"
#include "lanes/kernels/transpose.h"
#include "lanes/kernels/vocabulary.h"

namespace er::lanes::LANES_SET {
namespace {

static_assert(kSvfLanes == 8);
constexpr int kMaxFrames = kSvfLaneMaxFrames;
constexpr bool kHalves = kRegisterDoubles == 4;

// Whether a lane went non-finite during a call, and when.
constexpr uint8_t kResetEarlier = 1;
constexpr uint8_t kResetAtEnd = 2;

// s2 also keeps its unflushed value and whether the flush zeroed it: the next frame's
// x - s2 is then x - 0 or x - raw, chosen once both are known, so the flush's test runs
// beside the subtraction instead of before it. F holds a value per lane, I a mask.
template <class F, class I>
struct SvfLanesOf {
  F s1, s2, last_hp, last_bp;
  F g, k, denominator;  // denominator: (g + k) * g + 1, the same every frame without drive
  I mode_bp, mode_hp, mode_notch;
  F raw2;
  I flushed2;
};

using SvfLanes = SvfLanesOf<f64x8, i64x8>;
// Four lanes of a group.
using SvfHalf = SvfLanesOf<f64x4, i64x4>;

// v - v is 0 exactly for finite v and NaN for an infinity or a NaN, so the sum of the two
// states' differences is 0 only when both are finite, and a sum of such sums over frames
// is 0 only when they stayed finite on every frame. One comparison at the end: the compiler
// splits a comparison with the largest double, or two joined by &, element by element.
template <class F, class I>
LANE_INLINE F finiteness(const SvfLanesOf<F, I>& s) {
  return (s.s1 - s.s1) + (s.s2 - s.s2);
}

LANE_INLINE i64x8 not_finite(const f64x8& finiteness) { return finiteness != 0.0; }

// One frame of the state-variable family for every lane. A lane whose state went
// non-finite is reset by the caller and gives 0.
template <class F, class I>
LANE_INLINE F step(SvfLanesOf<F, I>& s, const F& x) {
  const F zero = {};
  const F difference = choose_bits(s.flushed2, x - zero, x - s.raw2);
  const F bp = (difference * s.g + s.s1) / s.denominator;
  const F s1 = 2.0 * bp - s.s1;
  const F lp = s.g * bp + s.s2;
  const F hp = (x - s.k * bp) - lp;
  const F s2 = 2.0 * lp - s.s2;
  s.s1 = flush(s1);
  s.flushed2 = magnitude(s2) < 1e-20;
  s.raw2 = s2;
  s.s2 = s.flushed2 ? zero : s2;
  s.last_hp = hp;
  s.last_bp = bp;
  const F kbp = s.k * bp;
  return s.mode_bp ? kbp : (s.mode_hp ? hp : (s.mode_notch ? x - kbp : lp));
}

// Whole-vector selections: a write into one lane would keep the state in memory, on the
// feedback path of every frame. Called only when some lane went bad.
[[gnu::noinline]] [[gnu::cold]] void reset_lanes(SvfLanes& s, const i64x8& bad, f64x8& y, uint8_t* resets, int count,
                                                 int f, int frames) {
  const f64x8 zero = {};
  s.s1 = bad ? zero : s.s1;
  s.s2 = bad ? zero : s.s2;
  s.last_hp = bad ? zero : s.last_hp;
  s.last_bp = bad ? zero : s.last_bp;
  s.raw2 = bad ? zero : s.raw2;
  s.flushed2 = bad ? i64x8{} : s.flushed2;
  y = bad ? zero : y;
  for (int lane = 0; lane < count; ++lane) {
    if (bad[lane]) resets[lane] = f == frames - 1 ? kResetAtEnd : kResetEarlier;
  }
}

// The frame loops work on a local copy of each group's values, so the feedback path stays
// in registers (the reset is given the record's address, and anything it can reach lives in
// memory). Only here, when some lane went bad, does the copy go to the record and back.
LANE_INLINE void reset_bad_lanes(SvfLanes& values, SvfLanes& record, const i64x8& bad, f64x8& y,
                                     uint8_t* resets, int count, int f, int frames) {
  if (!any_set(bad)) return;
  record = values;
  const i64x8 lanes = bad;
  f64x8 out = y;
  reset_lanes(record, lanes, out, resets, count, f, frames);
  values = record;
  y = out;
}

[[maybe_unused]] LANE_INLINE SvfHalf half_record(const SvfLanes& s, int h) {
  return SvfHalf{half_of<f64x4>(s.s1, h),          half_of<f64x4>(s.s2, h),
                 half_of<f64x4>(s.last_hp, h),     half_of<f64x4>(s.last_bp, h),
                 half_of<f64x4>(s.g, h),           half_of<f64x4>(s.k, h),
                 half_of<f64x4>(s.denominator, h), half_of<i64x4>(s.mode_bp, h),
                 half_of<i64x4>(s.mode_hp, h),     half_of<i64x4>(s.mode_notch, h),
                 half_of<f64x4>(s.raw2, h),        half_of<i64x4>(s.flushed2, h)};
}

// The state a frame changes; the coefficients and modes stay as they were.
[[maybe_unused]] LANE_INLINE void put_half_record(SvfLanes& s, int h, const SvfHalf& v) {
  put_half(s.s1, h, v.s1);
  put_half(s.s2, h, v.s2);
  put_half(s.last_hp, h, v.last_hp);
  put_half(s.last_bp, h, v.last_bp);
  put_half(s.raw2, h, v.raw2);
  put_half(s.flushed2, h, v.flushed2);
}

// The groups' halves frame by frame side by side, as run_untested runs whole groups.
template <int Groups>
LANE_INLINE bool run_halves_untested(SvfLanes* s, const f64x8* const* input, f64x8* const* output, int frames) {
  constexpr int kHalves = 2 * Groups;
  SvfHalf values[kHalves];
  for (int q = 0; q < kHalves; ++q) values[q] = half_record(s[q / 2], q % 2);
  f64x4 finite = {};
  for (int f = 0; f < frames; ++f) {
    for (int q = 0; q < kHalves; ++q) {
      put_half(output[q / 2][f], q % 2, step(values[q], half_of<f64x4>(input[q / 2][f], q % 2)));
      finite += finiteness(values[q]);
    }
  }
  const i64x4 bad = finite != 0.0;
  if ((bad[0] | bad[1] | bad[2] | bad[3]) != 0) return false;
  for (int q = 0; q < kHalves; ++q) put_half_record(s[q / 2], q % 2, values[q]);
  return true;
}

// A block first runs with no test on its frames: a test and branch on every frame cost
// more than the frame's own arithmetic beside the feedback path. Only when some lane went
// non-finite does the block run again, from the state it started with, frame by frame with
// the reset. False (nothing changed) in that case. Groups of lanes run frame by frame side
// by side: each group's feedback path waits on its previous frame, so the next group's
// frame runs while one waits.
template <int Groups>
LANE_INLINE bool run_untested(SvfLanes* s, const f64x8* const* input, f64x8* const* output, int frames) {
  if constexpr (kHalves) return run_halves_untested<Groups>(s, input, output, frames);
  SvfLanes values[Groups];
  for (int g = 0; g < Groups; ++g) values[g] = s[g];
  f64x8 finite = {};
  for (int f = 0; f < frames; ++f) {
    for (int g = 0; g < Groups; ++g) {
      output[g][f] = step(values[g], input[g][f]);
      finite += finiteness(values[g]);
    }
  }
  if (any_set(not_finite(finite))) return false;
  for (int g = 0; g < Groups; ++g) s[g] = values[g];
  return true;
}

LANE_INLINE void run_lanes(SvfLanes& s, const f64x8* input, f64x8* output, uint8_t* resets, int count,
                               int frames) {
  const f64x8* const inputs[1] = {input};
  f64x8* const outputs[1] = {output};
  if (run_untested<1>(&s, inputs, outputs, frames)) return;
  SvfLanes values = s;
  for (int f = 0; f < frames; ++f) {
    f64x8 y = step(values, input[f]);
    reset_bad_lanes(values, s, not_finite(finiteness(values)), y, resets, count, f, frames);
    output[f] = y;
  }
  s = values;
}

LANE_INLINE void run_two_groups(SvfLanes* s, const f64x8 (*input)[kMaxFrames], f64x8 (*output)[kMaxFrames],
                                    uint8_t (*resets)[kSvfLanes], const int* count, int frames) {
  const f64x8* const inputs[2] = {input[0], input[1]};
  f64x8* const outputs[2] = {output[0], output[1]};
  if (run_untested<2>(s, inputs, outputs, frames)) return;
  SvfLanes first = s[0];
  SvfLanes second = s[1];
  for (int f = 0; f < frames; ++f) {
    f64x8 y0 = step(first, input[0][f]);
    f64x8 y1 = step(second, input[1][f]);
    reset_bad_lanes(first, s[0], not_finite(finiteness(first)), y0, resets[0], count[0], f, frames);
    reset_bad_lanes(second, s[1], not_finite(finiteness(second)), y1, resets[1], count[1], f, frames);
    output[0][f] = y0;
    output[1][f] = y1;
  }
  s[0] = first;
  s[1] = second;
}

// Records to lane form and back. Every value goes into its vector in registers, never
// by a single-lane store into a vector in memory that a wide load then has to wait for.
// The frames of eight jobs are 8x8 blocks of floats, moved by transposing.

// A lane without a job runs on a cleared record with g 0 and k 2 (output 0).
const SvfState kSilent{};
const SvfParams kSilentParams{0.0, 2.0, 0};

template <typename Field>
LANE_INLINE f64x8 column(const SvfState* const* r, Field field) {
  return f64x8{r[0]->*field, r[1]->*field, r[2]->*field, r[3]->*field,
               r[4]->*field, r[5]->*field, r[6]->*field, r[7]->*field};
}

LANE_INLINE i64x8 mode_mask(const SvfParams* p, int mode) {
  auto lane = [&](int i) -> int64_t { return p[i].mode == mode ? -1 : 0; };
  return i64x8{lane(0), lane(1), lane(2), lane(3), lane(4), lane(5), lane(6), lane(7)};
}

// The coefficients come first: svf_params may switch a record's family, which clears the
// state-variable values read after it.
LANE_INLINE void gather(SvfLanes& s, const SvfLaneJob* jobs, int count) {
  SvfParams p[kSvfLanes];
  const SvfState* r[kSvfLanes];
  for (int lane = 0; lane < kSvfLanes; ++lane) {
    if (lane < count) {
      const SvfLaneJob& j = jobs[lane];
      p[lane] = svf_params(*j.state, j.cutoff, j.resonance, j.mode);
      r[lane] = j.state;
    } else {
      p[lane] = kSilentParams;
      r[lane] = &kSilent;
    }
  }
  s.g = f64x8{p[0].g, p[1].g, p[2].g, p[3].g, p[4].g, p[5].g, p[6].g, p[7].g};
  s.k = f64x8{p[0].k, p[1].k, p[2].k, p[3].k, p[4].k, p[5].k, p[6].k, p[7].k};
  s.denominator = (s.g + s.k) * s.g + 1.0;
  s.mode_bp = mode_mask(p, kSvfBandpass);
  s.mode_hp = mode_mask(p, kSvfHighpass);
  s.mode_notch = mode_mask(p, kSvfNotch);
  s.s1 = column(r, &SvfState::s1);
  s.s2 = column(r, &SvfState::s2);
  s.raw2 = s.s2;
  s.flushed2 = i64x8{};
  s.last_hp = column(r, &SvfState::last_hp);
  s.last_bp = column(r, &SvfState::last_bp);
}

// Frame f of every lane into input[f] and back; a block of fewer than eight frames goes
// sample by sample. Every input is read before any output is written, so a job may
// filter its buffer in place.
template <bool kQuarters>
LANE_INLINE void gather_inputs(f64x8* input, const SvfLaneJob* jobs, int count, int frames) {
  if (frames < 8) {
    for (int f = 0; f < frames; ++f) {
      input[f] = f64x8{};
      for (int lane = 0; lane < count; ++lane) input[f][lane] = jobs[lane].input[f];
    }
    return;
  }
  for (int block = 0; block < frames; block += 8) {
    const int at = block + 8 <= frames ? block : frames - 8;
    f32x8 m[kSvfLanes];
    for (int lane = 0; lane < kSvfLanes; ++lane) m[lane] = lane < count ? load8(jobs[lane].input + at) : f32x8{};
    transpose8<kQuarters>(m);
    for (int j = 0; j < 8; ++j) input[at + j] = __builtin_convertvector(m[j], f64x8);
  }
}

// A full group, the usual case, writes its lanes with no loop over them (Count 0: `count` lanes).
template <bool kQuarters, int Count>
LANE_INLINE void scatter_lane_outputs(const f64x8* output, const SvfLaneJob* jobs, int count, int frames) {
  if constexpr (Count > 0) count = Count;
  if (frames < 8) {
    for (int lane = 0; lane < count; ++lane) {
      for (int f = 0; f < frames; ++f) jobs[lane].output[f] = static_cast<float>(output[f][lane]);
    }
    return;
  }
  for (int block = 0; block < frames; block += 8) {
    const int at = block + 8 <= frames ? block : frames - 8;
    f32x8 m[kSvfLanes];
    for (int j = 0; j < 8; ++j) m[j] = __builtin_convertvector(output[at + j], f32x8);
    transpose8<kQuarters>(m);
    for (int lane = 0; lane < count; ++lane) store8(jobs[lane].output + at, m[lane]);
  }
}

template <bool kQuarters>
LANE_INLINE void scatter_outputs(const f64x8* output, const SvfLaneJob* jobs, int count, int frames) {
  if (count == kSvfLanes) return scatter_lane_outputs<kQuarters, kSvfLanes>(output, jobs, count, frames);
  scatter_lane_outputs<kQuarters, 0>(output, jobs, count, frames);
}

template <int Count>
LANE_INLINE void scatter_records(const SvfLanes& s, const SvfLaneJob* jobs, const uint8_t* resets, int count) {
  if constexpr (Count > 0) count = Count;
  for (int lane = 0; lane < count; ++lane) {
    SvfState& r = *jobs[lane].state;
    r.s1 = s.s1[lane];
    r.s2 = s.s2[lane];
    r.last_hp = s.last_hp[lane];
    r.last_bp = s.last_bp[lane];
    // A reset on the last frame leaves the record as svf_reset does; after an earlier one
    // the next frame recomputed the same coefficient, and only the other family's states
    // are left as the reset cleared them.
    if (resets[lane] == kResetAtEnd) {
      svf_reset(r);
    } else if (resets[lane] == kResetEarlier) {
      r.ms_z1 = r.ms_z2 = r.ms_fb = r.dc_x1 = r.dc_y1 = 0.0;
    }
  }
}

LANE_INLINE void scatter(const SvfLanes& s, const SvfLaneJob* jobs, const uint8_t* resets, int count) {
  if (count == kSvfLanes) return scatter_records<kSvfLanes>(s, jobs, resets, count);
  scatter_records<0>(s, jobs, resets, count);
}

// One or two groups of lanes, for the sets whose registers hold a group's vectors across
// the moving in and out.
[[maybe_unused]] LANE_INLINE void process_lanes(const SvfLaneJob* jobs, int count, int frames) {
  if (count <= kSvfLanes) {
    SvfLanes s;
    gather(s, jobs, count);
    f64x8 input[kMaxFrames];
    f64x8 output[kMaxFrames];
    gather_inputs<false>(input, jobs, count, frames);
    uint8_t resets[kSvfLanes] = {};
    run_lanes(s, input, output, resets, count, frames);
    scatter_outputs<false>(output, jobs, count, frames);
    scatter(s, jobs, resets, count);
    return;
  }
  SvfLanes s[2];
  const int counts[2] = {kSvfLanes, count - kSvfLanes};
  f64x8 input[2][kMaxFrames];
  f64x8 output[2][kMaxFrames];
  uint8_t resets[2][kSvfLanes] = {};
  for (int g = 0; g < 2; ++g) {
    gather(s[g], jobs + g * kSvfLanes, counts[g]);
    gather_inputs<false>(input[g], jobs + g * kSvfLanes, counts[g], frames);
  }
  run_two_groups(s, input, output, resets, counts, frames);
  for (int g = 0; g < 2; ++g) {
    scatter_outputs<false>(output[g], jobs + g * kSvfLanes, counts[g], frames);
    scatter(s[g], jobs + g * kSvfLanes, resets[g], counts[g]);
  }
}

// With two-double registers the vectors are groups of registers, too many to hold across
// the moving in and out: the frame loop compiles better as a function of its own, and a
// call runs one group at a time.
[[gnu::noinline]] void run_lanes_apart(SvfLanes& s, const f64x8* input, f64x8* output, uint8_t* resets, int count,
                                       int frames) {
  run_lanes(s, input, output, resets, count, frames);
}

[[maybe_unused]] void process_group_apart(const SvfLaneJob* jobs, int count, int frames) {
  SvfLanes s;
  gather(s, jobs, count);
  f64x8 input[kMaxFrames];
  f64x8 output[kMaxFrames];
  gather_inputs<true>(input, jobs, count, frames);
  uint8_t resets[kSvfLanes] = {};
#if !defined(__clang__)
  // Only the first `frames` inputs are set, and only those are read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  run_lanes_apart(s, input, output, resets, count, frames);
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  scatter_outputs<true>(output, jobs, count, frames);
  scatter(s, jobs, resets, count);
}

}  // namespace

void svf_process(const SvfLaneJob* jobs, int count, int frames) {
  if constexpr (kNarrowRegisters) {
    for (int first = 0; first < count; first += kSvfLanes) {
      process_group_apart(jobs + first, count - first < kSvfLanes ? count - first : kSvfLanes, frames);
    }
  } else {
    process_lanes(jobs, count, frames);
  }
}

}  // namespace er::lanes::LANES_SET
