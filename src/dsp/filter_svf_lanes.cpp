#include "dsp/filter_svf_lanes.h"

#include <cmath>
#include <cstdint>

#include "dsp/float_lane_transpose.h"
#include "dsp/lane_isa.h"

// The lane vectors live only inside this file, between functions inlined into one
// another, so the note about their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace er {
namespace {

#define LANE_INLINE [[gnu::always_inline]] inline

using f64x8 = double __attribute__((vector_size(64)));
using i64x8 = int64_t __attribute__((vector_size(64)));
using f32x8 = float __attribute__((vector_size(32)));
using f32x4 = float __attribute__((vector_size(16)));

static_assert(kSvfLanes == 8);
constexpr int kMaxFrames = kSvfLaneMaxFrames;

// Whether a lane went non-finite during a call, and when.
constexpr uint8_t kResetEarlier = 1;
constexpr uint8_t kResetAtEnd = 2;

// s2 also keeps its unflushed value and whether the flush zeroed it: the next frame's
// x - s2 is then x - 0 or x - raw, chosen once both are known, so the flush's test runs
// beside the subtraction instead of before it.
struct SvfLanes {
  f64x8 s1, s2, last_hp, last_bp;
  f64x8 g, k, denominator;  // denominator: (g + k) * g + 1, the same every frame without drive
  i64x8 mode_bp, mode_hp, mode_notch;
  f64x8 raw2;
  i64x8 flushed2;
};

// The sign bit cleared: |v| in one step, which matters on the feedback path.
LANE_INLINE f64x8 magnitude(const f64x8& v) {
  return __builtin_bit_cast(f64x8, __builtin_bit_cast(i64x8, v) & 0x7fffffffffffffff);
}

LANE_INLINE f64x8 flush(const f64x8& v) {
  const f64x8 zero = {};
  return magnitude(v) < 1e-20 ? zero : v;
}

// v - v is 0 exactly for finite v and NaN for an infinity or a NaN, so the sum of the two
// states' differences is 0 only when both are finite, and a sum of such sums over frames
// is 0 only when they stayed finite on every frame. One comparison at the end: the compiler
// splits a comparison with the largest double, or two joined by &, element by element.
LANE_INLINE f64x8 finiteness(const SvfLanes& s) { return (s.s1 - s.s1) + (s.s2 - s.s2); }

LANE_INLINE i64x8 not_finite(const f64x8& finiteness) { return finiteness != 0.0; }

// a where m is set, else b, by bits. The frame's first choice waits on the flag the frame
// before set; as a selection the compiler would move that flag to a mask register and back
// on the feedback path, where the bits cost one step.
LANE_INLINE f64x8 choose_bits(const i64x8& m, const f64x8& a, const f64x8& b) {
  return __builtin_bit_cast(f64x8, (__builtin_bit_cast(i64x8, a) & m) | (__builtin_bit_cast(i64x8, b) & ~m));
}

// One frame of the state-variable family for every lane. A lane whose state went
// non-finite is reset by the caller and gives 0.
LANE_INLINE f64x8 step(SvfLanes& s, const f64x8& x) {
  const f64x8 zero = {};
  const f64x8 difference = choose_bits(s.flushed2, x - zero, x - s.raw2);
  const f64x8 bp = (difference * s.g + s.s1) / s.denominator;
  const f64x8 s1 = 2.0 * bp - s.s1;
  const f64x8 lp = s.g * bp + s.s2;
  const f64x8 hp = (x - s.k * bp) - lp;
  const f64x8 s2 = 2.0 * lp - s.s2;
  s.s1 = flush(s1);
  s.flushed2 = magnitude(s2) < 1e-20;
  s.raw2 = s2;
  s.s2 = s.flushed2 ? zero : s2;
  s.last_hp = hp;
  s.last_bp = bp;
  const f64x8 kbp = s.k * bp;
  return s.mode_bp ? kbp : (s.mode_hp ? hp : (s.mode_notch ? x - kbp : lp));
}

LANE_INLINE bool any_lane(const i64x8& m) {
  const i64x8 a = m | __builtin_shufflevector(m, m, 4, 5, 6, 7, 0, 1, 2, 3);
  const i64x8 b = a | __builtin_shufflevector(a, a, 2, 3, 0, 1, 6, 7, 4, 5);
  const i64x8 c = b | __builtin_shufflevector(b, b, 1, 0, 3, 2, 5, 4, 7, 6);
  return c[0] != 0;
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
LANE_INLINE void reset_bad_lanes(SvfLanes& values, SvfLanes& record, const i64x8& bad, f64x8& y, uint8_t* resets,
                                 int count, int f, int frames) {
  if (!any_lane(bad)) return;
  record = values;
  const i64x8 lanes = bad;
  f64x8 out = y;
  reset_lanes(record, lanes, out, resets, count, f, frames);
  values = record;
  y = out;
}

// A block first runs with no test on its frames: a test and branch on every frame cost
// more than the frame's own arithmetic beside the feedback path. Only when some lane went
// non-finite does the block run again, from the state it started with, frame by frame with
// the reset. False (nothing changed) in that case.
LANE_INLINE bool run_lanes_untested(SvfLanes& s, const f64x8* input, f64x8* output, int frames) {
  SvfLanes values = s;
  f64x8 finite = {};
  for (int f = 0; f < frames; ++f) {
    output[f] = step(values, input[f]);
    finite += finiteness(values);
  }
  if (any_lane(not_finite(finite))) return false;
  s = values;
  return true;
}

LANE_INLINE void run_lanes(SvfLanes& s, const f64x8* input, f64x8* output, uint8_t* resets, int count,
                           int frames) {
  if (run_lanes_untested(s, input, output, frames)) return;
  SvfLanes values = s;
  for (int f = 0; f < frames; ++f) {
    f64x8 y = step(values, input[f]);
    reset_bad_lanes(values, s, not_finite(finiteness(values)), y, resets, count, f, frames);
    output[f] = y;
  }
  s = values;
}

// Two groups of lanes frame by frame side by side: each group's feedback path waits on its
// previous frame, so the second group's frame runs while the first one's waits.
LANE_INLINE bool run_two_groups_untested(SvfLanes* s, const f64x8 (*input)[kMaxFrames],
                                         f64x8 (*output)[kMaxFrames], int frames) {
  SvfLanes first = s[0];
  SvfLanes second = s[1];
  f64x8 finite = {};
  for (int f = 0; f < frames; ++f) {
    output[0][f] = step(first, input[0][f]);
    output[1][f] = step(second, input[1][f]);
    finite += finiteness(first) + finiteness(second);
  }
  if (any_lane(not_finite(finite))) return false;
  s[0] = first;
  s[1] = second;
  return true;
}

LANE_INLINE void run_two_groups(SvfLanes* s, const f64x8 (*input)[kMaxFrames], f64x8 (*output)[kMaxFrames],
                                uint8_t (*resets)[kSvfLanes], const int* count, int frames) {
  if (run_two_groups_untested(s, input, output, frames)) return;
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

using float_lanes::load8;
using float_lanes::store8;
using float_lanes::transpose8;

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

template <bool kQuarters>
LANE_INLINE void process_lanes(const SvfLaneJob* jobs, int count, int frames) {
  if (count <= kSvfLanes) {
    SvfLanes s;
    gather(s, jobs, count);
    f64x8 input[kMaxFrames];
    f64x8 output[kMaxFrames];
    gather_inputs<kQuarters>(input, jobs, count, frames);
    uint8_t resets[kSvfLanes] = {};
    run_lanes(s, input, output, resets, count, frames);
    scatter_outputs<kQuarters>(output, jobs, count, frames);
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
    gather_inputs<kQuarters>(input[g], jobs + g * kSvfLanes, counts[g], frames);
  }
  run_two_groups(s, input, output, resets, counts, frames);
  for (int g = 0; g < 2; ++g) {
    scatter_outputs<kQuarters>(output[g], jobs + g * kSvfLanes, counts[g], frames);
    scatter(s[g], jobs + g * kSvfLanes, resets[g], counts[g]);
  }
}

#if defined(__x86_64__)
__attribute__((target("avx512f"))) void process_lanes_avx512(const SvfLaneJob* jobs, int count, int frames) {
  process_lanes<false>(jobs, count, frames);
}

__attribute__((target("avx2"))) void process_lanes_avx2(const SvfLaneJob* jobs, int count, int frames) {
  process_lanes<false>(jobs, count, frames);
}
#endif

// Without AVX the vectors are groups of registers, too many to hold across the moving in
// and out: the frame loop compiles better as a function of its own.
[[gnu::noinline]] void run_lanes_sse2(SvfLanes& s, const f64x8* input, f64x8* output, uint8_t* resets, int count,
                                      int frames) {
  run_lanes(s, input, output, resets, count, frames);
}

void process_lanes_sse2(const SvfLaneJob* jobs, int count, int frames) {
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
  run_lanes_sse2(s, input, output, resets, count, frames);
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  scatter_outputs<true>(output, jobs, count, frames);
  scatter(s, jobs, resets, count);
}

}  // namespace

bool svf_lanes_apply(float mode, float drive) {
  // Drive bends the integrator gains through tanh, which only the plain filter computes.
  const bool no_drive = !(drive > 0.0f);
  const bool svf_family = std::isnan(mode) || std::floor(mode + 0.5) <= 4.0;
  return no_drive && svf_family;
}

void svf_process_lanes(const SvfLaneJob* jobs, int count, int frames) {
  if (count <= 0 || frames <= 0) return;
  if (count > kSvfLaneJobs) count = kSvfLaneJobs;
  if (frames > kMaxFrames) frames = kMaxFrames;
#if defined(__x86_64__)
  switch (lane_isa()) {
    case LaneIsa::Avx512: return process_lanes_avx512(jobs, count, frames);
    case LaneIsa::Avx2: return process_lanes_avx2(jobs, count, frames);
    default: break;
  }
#endif
  // Without AVX a group's vectors already fill the registers: one group at a time.
  for (int first = 0; first < count; first += kSvfLanes) {
    process_lanes_sse2(jobs + first, count - first < kSvfLanes ? count - first : kSvfLanes, frames);
  }
}

}  // namespace er
