// A left and a right step residual bank for each of eight voices, one voice per SIMD lane:
// pole k of every voice's bank sits in vector k. Included by the lane kernels of the
// oscillators with residual banks. Each lane sees the same IEEE operations in the same
// order as the plain bank pair.
#pragma once

#include <cstdint>

#include "base/stereo.h"
#include "dsp/step_residual.h"
#include "lanes/kernels/set.h"
#include "lanes/kernels/vocabulary.h"

namespace er::residual_lanes {

using lanes::any_set;
using lanes::both_tiny;
using lanes::half_of;
using lanes::put_half;

using f64x8 = double __attribute__((vector_size(64)));
using f32x8 = float __attribute__((vector_size(32)));
using i64x8 = int64_t __attribute__((vector_size(64)));
using f32x16 = float __attribute__((vector_size(64)));

inline constexpr int kLanes = 8;
inline constexpr int kPoles = kStepResidualPoles;

// F is the vector of eight lanes, or (AVX2, see LaneHalf) of four.
template <class F>
struct BankLanesOf {
  F left_re[kPoles], left_im[kPoles], right_re[kPoles], right_im[kPoles];
};
using BankLanes = BankLanesOf<f64x8>;

#if defined(__AVX2__) && !defined(__AVX512F__)
// Without AVX-512 there is no register of eight doubles: the compiler keeps such vectors in
// memory and compares and chooses them element by element, with a branch each. The AVX2
// kernels run their sample loops on each half of the lanes (lanes 4h to 4h + 3) in vectors
// of four instead.
using f64x4 = double __attribute__((vector_size(32)));
using i64x4 = int64_t __attribute__((vector_size(32)));
#endif

namespace {

template <class F>
using MaskOf = decltype(F{} < F{});

// The sign bit cleared: the same as fabs lane by lane.
template <class F>
LANE_INLINE F magnitude(const F& x) {
  return __builtin_bit_cast(F, __builtin_bit_cast(MaskOf<F>, x) & 0x7fffffffffffffff);
}

// x - x is 0 exactly for finite x, NaN for an infinity or a NaN.
template <class F>
LANE_INLINE MaskOf<F> finite_lanes(const F& x) {
  return (x - x) == 0.0;
}

// Every pole decays; both parts below 1e-20 store exactly zero. Lanes outside `live` keep theirs.
template <bool AllLive, class F>
LANE_INLINE void advance_one(F* re, F* im, const StepResidualTables& t, const MaskOf<F>& live) {
  const F zero = {};
#pragma GCC unroll 8
  for (int k = 0; k < kPoles; ++k) {
    const double zr = t.decay_re[k];
    const double zi = t.decay_im[k];
    F next_re = re[k] * zr - im[k] * zi;
    F next_im = re[k] * zi + im[k] * zr;
    const MaskOf<F> tiny = both_tiny(next_re, next_im);
    next_re = tiny ? zero : next_re;
    next_im = tiny ? zero : next_im;
    re[k] = AllLive ? next_re : (live ? next_re : re[k]);
    im[k] = AllLive ? next_im : (live ? next_im : im[k]);
  }
}

// LeftOnly: only the left banks are heard, and only they are run; the right banks keep
// whatever they held (the caller never reads them again).
template <bool AllLive, bool LeftOnly = false, class F>
LANE_INLINE void advance(BankLanesOf<F>& b, const StepResidualTables& t, const MaskOf<F>& live) {
  advance_one<AllLive>(b.left_re, b.left_im, t, live);
  if constexpr (!LeftOnly) advance_one<AllLive>(b.right_re, b.right_im, t, live);
}

// A jump in one lane, as add_step_pair adds it to a bank pair.
template <bool LeftOnly, class F>
void add_step_lane(BankLanesOf<F>& b, const StepResidualTables& t, int lane, double height_left, double height_right,
                   double tau) {
  alignas(64) double c_re[kPoles];
  alignas(64) double c_im[kPoles];
  lanes::LANES_SET::step_contribution(t, tau, c_re, c_im);
  for (int k = 0; k < kPoles; ++k) {
    b.left_re[k][lane] += height_left * c_re[k];
    b.left_im[k][lane] += height_left * c_im[k];
    if constexpr (LeftOnly) continue;
    b.right_re[k][lane] += height_right * c_re[k];
    b.right_im[k][lane] += height_right * c_im[k];
  }
}

// The jumps of the lanes in `lanes` (in use: below `count`), lane by lane.
template <bool LeftOnly = false, class F>
void add_steps(BankLanesOf<F>& b, const StepResidualTables& t, int count, const MaskOf<F>& lanes, const F& height_left,
               const F& height_right, const F& tau) {
  for (int j = 0; j < count; ++j) {
    if (lanes[j]) add_step_lane<LeftOnly>(b, t, j, height_left[j], height_right[j], tau[j]);
  }
}

// The real parts summed in index order, from 0 (LeftOnly: the right is the left's).
template <bool LeftOnly = false, class F>
LANE_INLINE void residuals(const BankLanesOf<F>& b, F& left, F& right) {
  left = F{};
  for (int k = 0; k < kPoles; ++k) left += b.left_re[k];
  if constexpr (LeftOnly) {
    right = left;
    return;
  }
  right = F{};
  for (int k = 0; k < kPoles; ++k) right += b.right_re[k];
}

// x * 0 is 0 for every finite x and NaN otherwise: a NaN sum marks a lane with a non-finite part.
template <bool LeftOnly = false, class F>
LANE_INLINE MaskOf<F> banks_finite(const BankLanesOf<F>& b) {
  F acc = {};
  for (int k = 0; k < kPoles; ++k) {
    acc += b.left_re[k] * 0.0 + b.left_im[k] * 0.0;
    if constexpr (LeftOnly) continue;
    acc += b.right_re[k] * 0.0 + b.right_im[k] * 0.0;
  }
  return acc == acc;
}

template <bool LeftOnly = false, class F>
LANE_INLINE void clear_lanes(BankLanesOf<F>& b, const MaskOf<F>& lanes) {
  const F zero = {};
  for (int k = 0; k < kPoles; ++k) {
    b.left_re[k] = lanes ? zero : b.left_re[k];
    b.left_im[k] = lanes ? zero : b.left_im[k];
    if constexpr (LeftOnly) continue;
    b.right_re[k] = lanes ? zero : b.right_re[k];
    b.right_im[k] = lanes ? zero : b.right_im[k];
  }
}

// Rows to columns: afterwards m[j][i] is the former m[i][j].
LANE_INLINE void transpose8(f64x8* m) {
  f64x8 t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = __builtin_shufflevector(m[i], m[i + 1], 0, 8, 2, 10, 4, 12, 6, 14);
    t[i + 1] = __builtin_shufflevector(m[i], m[i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    u[i + 1] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    u[i + 2] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
  for (int j = 0; j < 4; ++j) {
    m[j] = __builtin_shufflevector(u[j], u[4 + j], 0, 1, 2, 3, 8, 9, 10, 11);
    m[4 + j] = __builtin_shufflevector(u[j], u[4 + j], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// The first n (0..8) doubles at p, the rest of the vector zero; nothing past them is read.
LANE_INLINE f64x8 load_first(const double* p, int n) {
#if defined(__AVX512F__)
  const __m512d v = _mm512_maskz_loadu_pd(static_cast<__mmask8>((1u << n) - 1u), p);
  return reinterpret_cast<const f64x8&>(v);
#else
  f64x8 v = {};
  for (int j = 0; j < n; ++j) v[j] = p[j];
  return v;
#endif
}

LANE_INLINE void store_first(double* p, const f64x8& v, int n) {
#if defined(__AVX512F__)
  _mm512_mask_storeu_pd(p, static_cast<__mmask8>((1u << n) - 1u), reinterpret_cast<const __m512d&>(v));
#else
  for (int j = 0; j < n; ++j) p[j] = v[j];
#endif
}

// column[j][lane] = rows[lane][j] for j < n (8 at most; the other entries zero), lanes
// without a row (null) zero.
LANE_INLINE void gather_columns(f64x8* column, const double* const* rows, int n) {
  f64x8 m[kLanes];
  for (int lane = 0; lane < kLanes; ++lane) m[lane] = rows[lane] ? load_first(rows[lane], n) : f64x8{};
  transpose8(m);
  for (int j = 0; j < n; ++j) column[j] = m[j];
}

// rows[lane][j] = column[j][lane] for j < n, for the first `count` lanes (Count of them when
// it is not 0: a full group, the usual case, writes its lanes with no loop over them).
template <int Count>
LANE_INLINE void scatter_columns_of(const f64x8* column, double* const* rows, int count, int n) {
  if constexpr (Count > 0) count = Count;
  f64x8 m[kLanes] = {};
  for (int j = 0; j < n; ++j) m[j] = column[j];
  transpose8(m);
  for (int lane = 0; lane < count; ++lane) store_first(rows[lane], m[lane], n);
}

LANE_INLINE void scatter_columns(const f64x8* column, double* const* rows, int count, int n) {
  if (count == kLanes) return scatter_columns_of<kLanes>(column, rows, count, n);
  scatter_columns_of<0>(column, rows, count, n);
}

// The bank pairs of the first `count` lanes into lane form (the other lanes silent) and back;
// with left_only the right banks are neither read nor written.
LANE_INLINE void gather_bank_pairs(BankLanes& b, const StepResidualBank* const* left,
                                            const StepResidualBank* const* right, int count, bool left_only = false) {
  const double* rows[4][kLanes] = {};
  for (int lane = 0; lane < count; ++lane) {
    rows[0][lane] = left[lane]->re;
    rows[1][lane] = left[lane]->im;
    rows[2][lane] = right[lane]->re;
    rows[3][lane] = right[lane]->im;
  }
  gather_columns(b.left_re, rows[0], kPoles);
  gather_columns(b.left_im, rows[1], kPoles);
  if (left_only) return;
  gather_columns(b.right_re, rows[2], kPoles);
  gather_columns(b.right_im, rows[3], kPoles);
}

LANE_INLINE void scatter_bank_pairs(const BankLanes& b, StepResidualBank* const* left,
                                             StepResidualBank* const* right, int count, bool left_only = false) {
  double* rows[4][kLanes];
  for (int lane = 0; lane < count; ++lane) {
    rows[0][lane] = left[lane]->re;
    rows[1][lane] = left[lane]->im;
    rows[2][lane] = right[lane]->re;
    rows[3][lane] = right[lane]->im;
  }
  scatter_columns(b.left_re, rows[0], count, kPoles);
  scatter_columns(b.left_im, rows[1], count, kPoles);
  if (left_only) return;
  scatter_columns(b.right_re, rows[2], count, kPoles);
  scatter_columns(b.right_im, rows[3], count, kPoles);
}

// Per-frame values of the first `count` lanes, eight frames at a time: column[i][lane] =
// rows[lane][i] for i < frames[lane]. Nothing past a lane's own frames is read; columns
// up to max_frames (at most `capacity`) are written.
LANE_INLINE void gather_frames(f64x8* column, const double* const* rows, const int* frames, int count,
                                        int max_frames, int capacity) {
  for (int at = 0; at < max_frames; at += 8) {
    f64x8 m[kLanes];
    for (int lane = 0; lane < kLanes; ++lane) {
      const int n = lane < count ? frames[lane] - at : 0;
      m[lane] = n <= 0 ? f64x8{} : load_first(rows[lane] + at, n < 8 ? n : 8);
    }
    transpose8(m);
    for (int j = 0; j < 8 && at + j < capacity; ++j) column[at + j] = m[j];
  }
}

// Whether every lane's frequency in `column` is the same, bit for bit, on each of its own
// frames (a lane is live on frame i while i < frames): then a value computed from the first
// frame's is every frame's.
LANE_INLINE bool frequencies_held(const f64x8* column, const f64x8& frames, int max_frames) {
  const i64x8 first = __builtin_bit_cast(i64x8, column[0]);
  i64x8 moved = {};
  for (int i = 1; i < max_frames; ++i) {
    const i64x8 live = static_cast<double>(i) < frames;
    moved |= live & (__builtin_bit_cast(i64x8, column[i]) != first);
  }
  return !any_set(moved);
}

// The frequencies of every frame in column form, as gather_frames makes them; true when
// every lane's frequency holds for the block (frequencies_held). Where every job says its
// frequency holds, only the first frame's are read, into column[0].
LANE_INLINE bool gather_frequencies(f64x8* column, const double* const* rows, const int* frames,
                                             const bool* held, int count, const f64x8& live_frames, int max_frames,
                                             int capacity) {
  bool every_job_held = true;
  for (int lane = 0; lane < count; ++lane) every_job_held = every_job_held && held[lane];
  if (!every_job_held) {
    gather_frames(column, rows, frames, count, max_frames, capacity);
    return frequencies_held(column, live_frames, max_frames);
  }
  const auto first = [&](int lane) { return lane < count && frames[lane] > 0 ? rows[lane][0] : 0.0; };
  column[0] = f64x8{first(0), first(1), first(2), first(3), first(4), first(5), first(6), first(7)};
  return true;
}

// A block's outputs in lane form: pairs[i] holds, as its j-th 64-bit element, lane j's left
// and right output of sample i, which is a Stereo's layout. Kept by the sample loop and
// moved to the jobs' arrays at the end of the block, eight samples at a time by a
// transpose instead of sixteen single-lane stores per sample.
static_assert(sizeof(Stereo) == 2 * sizeof(float));
inline constexpr int kLaneOutputFrames = 32;

struct LaneOutputs {
  f64x8 pairs[kLaneOutputFrames];
};

// Sample i's outputs; a lane that went bad gives silence (+0, +0).
LANE_INLINE void keep_outputs(LaneOutputs& o, int i, const f64x8& left, const f64x8& right,
                                       const i64x8& bad) {
  const f32x8 l = __builtin_convertvector(left, f32x8);
  const f32x8 r = __builtin_convertvector(right, f32x8);
  const f32x16 pairs = __builtin_shufflevector(l, r, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  const f64x8 zero = {};
  o.pairs[i] = bad ? zero : __builtin_bit_cast(f64x8, pairs);
}

#if defined(__AVX2__) && !defined(__AVX512F__)
// Sample i's outputs of half h's lanes, into their half of the pairs.
LANE_INLINE void keep_outputs(LaneOutputs& o, int i, int h, const f64x4& left, const f64x4& right,
                                       const i64x4& bad) {
  using f32x4 = float __attribute__((vector_size(16)));
  const f32x4 l = __builtin_convertvector(left, f32x4);
  const f32x4 r = __builtin_convertvector(right, f32x4);
  const f32x8 pairs = __builtin_shufflevector(l, r, 0, 4, 1, 5, 2, 6, 3, 7);
  const f64x4 zero = {};
  const f64x4 kept = bad ? zero : __builtin_bit_cast(f64x4, pairs);
  __builtin_memcpy(reinterpret_cast<char*>(&o.pairs[i]) + h * sizeof kept, &kept, sizeof kept);
}


// Every vector of `from`, n of them, halved into `to` or put back from it.
LANE_INLINE void halve(const f64x8* from, f64x4* to, int n, int h) {
  for (int j = 0; j < n; ++j) to[j] = half_of<f64x4>(from[j], h);
}

LANE_INLINE void unhalve(const f64x4* from, f64x8* to, int n, int h) {
  for (int j = 0; j < n; ++j) put_half(to[j], h, from[j]);
}

LANE_INLINE void halve_banks(const BankLanes& from, BankLanesOf<f64x4>& to, int h, bool left_only) {
  halve(from.left_re, to.left_re, kPoles, h);
  halve(from.left_im, to.left_im, kPoles, h);
  if (left_only) return;
  halve(from.right_re, to.right_re, kPoles, h);
  halve(from.right_im, to.right_im, kPoles, h);
}

LANE_INLINE void unhalve_banks(const BankLanesOf<f64x4>& from, BankLanes& to, int h, bool left_only) {
  unhalve(from.left_re, to.left_re, kPoles, h);
  unhalve(from.left_im, to.left_im, kPoles, h);
  if (left_only) return;
  unhalve(from.right_re, to.right_re, kPoles, h);
  unhalve(from.right_im, to.right_im, kPoles, h);
}
#endif

// Samples [0, run) to jobs[lane].out[0, jobs[lane].frames) for the lanes in use; nothing past
// a lane's frames is written.
template <int Count, class Job>
LANE_INLINE void store_lane_outputs(const LaneOutputs& o, int run, const Job* jobs, int count) {
  if constexpr (Count > 0) count = Count;
  for (int at = 0; at < run; at += kLanes) {
    f64x8 m[kLanes];
    for (int k = 0; k < kLanes; ++k) m[k] = at + k < run ? o.pairs[at + k] : f64x8{};
    transpose8(m);
    for (int lane = 0; lane < count; ++lane) {
      Stereo* out = jobs[lane].out;
      const int n = jobs[lane].frames - at;
      if (n >= kLanes) {
        __builtin_memcpy(static_cast<void*>(out + at), &m[lane], sizeof m[lane]);
        continue;
      }
      for (int f = 0; f < n; ++f) {
        __builtin_memcpy(static_cast<void*>(out + at + f),
                         reinterpret_cast<const unsigned char*>(&m[lane]) + f * sizeof(Stereo), sizeof(Stereo));
      }
    }
  }
}

template <class Job>
LANE_INLINE void store_outputs(const LaneOutputs& o, int run, const Job* jobs, int count) {
  if (count == kLanes) return store_lane_outputs<kLanes>(o, run, jobs, count);
  store_lane_outputs<0>(o, run, jobs, count);
}

#if defined(__AVX512F__) || defined(__AVX2__)
// The passes of the oscillators' kernels. Their phases never depend on the banks, so a block
// can run its sources (saws or unison members) first and list their jumps in the order the
// per-sample loops add them (by sample, source and lane); then the steps of all jumps are
// made together; then each bank runs through the block in registers, adding the jumps on
// their samples. Every value is made by the same operations as in those loops. F is the
// vector of eight lanes, or (AVX2) of the four lanes of a half, whose lanes the list numbers
// from 0.
inline constexpr int kMaxJumps = 256;

struct JumpList {
  int count;
  int sample[kMaxJumps];
  int source[kMaxJumps];
  int lane[kMaxJumps];
  double tau[kMaxJumps];
  StepContribution step[kMaxJumps];
};

// What a block's passes make: each sample's sum of the sources and residual on each side,
// and the sources' phases and the banks after the block.
template <int Sources, class F = f64x8>
struct PassOutputs {
  F sum_left[kLaneOutputFrames], sum_right[kLaneOutputFrames];
  F residual_left[kLaneOutputFrames], residual_right[kLaneOutputFrames];
  F phase[Sources];
  BankLanesOf<F> banks;
};

// Which samples of a block each lane is live on: sample i while i < frames, and every lane
// in use below min_frames.
template <class F>
struct BlockFramesOf {
  F frames;
  int min_frames, max_frames;
};
using BlockFrames = BlockFramesOf<f64x8>;

#if defined(__AVX512F__)
// The jumping lanes' entries at n.., in lane order, with no branch per lane (which lanes
// jump is close to random); returns how many. The caller leaves room for kLanes past n.
LANE_INLINE int list_jumps(JumpList& list, int n, int sample, int source, const i64x8& jumps,
                                    const f64x8& tau) {
  using i32x16 = int32_t __attribute__((vector_size(64)));
  using i32x8 = int32_t __attribute__((vector_size(32)));
  const __m512i m = reinterpret_cast<const __m512i&>(jumps);
  const __mmask8 lanes = _mm512_test_epi64_mask(m, m);
  const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0);
  const i32x16 listed = reinterpret_cast<i32x16>(_mm512_maskz_compress_epi32(lanes, iota));
  const i32x8 listed_lanes = __builtin_shufflevector(listed, listed, 0, 1, 2, 3, 4, 5, 6, 7);
  const i32x8 samples = i32x8{} + sample;
  const i32x8 sources = i32x8{} + source;
  __builtin_memcpy(list.lane + n, &listed_lanes, sizeof listed_lanes);
  __builtin_memcpy(list.sample + n, &samples, sizeof samples);
  __builtin_memcpy(list.source + n, &sources, sizeof sources);
  _mm512_storeu_pd(list.tau + n, _mm512_maskz_compress_pd(lanes, reinterpret_cast<const __m512d&>(tau)));
  return __builtin_popcount(lanes);
}
#else
// The same for the four lanes of a half, one lane at a time (jumps are rare).
LANE_INLINE int list_jumps(JumpList& list, int n, int sample, int source, const i64x4& jumps,
                                    const f64x4& tau) {
  int listed = 0;
  for (int lane = 0; lane < 4; ++lane) {
    if (!jumps[lane]) continue;
    list.lane[n + listed] = lane;
    list.sample[n + listed] = sample;
    list.source[n + listed] = source;
    list.tau[n + listed] = tau[lane];
    ++listed;
  }
  return listed;
}
#endif

// Lane j of the vector holds j.
template <class M>
LANE_INLINE M lane_numbers() {
  M lanes = {};
  for (int j = 0; j < static_cast<int>(sizeof(M) / sizeof(lanes[0])); ++j) lanes[j] = j;
  return lanes;
}

// One bank through samples [from, to), adding the listed jumps from entry w on with heights
// `height` (per source). With CheckSteps, `broken` gathers the lanes that took a jump and
// then held a non-finite part, which the loops silence there. Returns the first entry not
// yet added.
template <bool AllLive, bool CheckSteps, class F>
LANE_INLINE int bank_samples(const BlockFramesOf<F>& block, const StepResidualTables& t, const JumpList& list,
                                      int w, const F* height, int from, int to, F* re, F* im, F* residual,
                                      MaskOf<F>& broken) {
  using Mask = MaskOf<F>;
  const Mask lanes = lane_numbers<Mask>();
  for (int i = from; i < to; ++i) {
    advance_one<AllLive>(re, im, t, static_cast<double>(i) < block.frames);
    if (w < list.count && list.sample[w] == i) {
      Mask stepped = {};
      for (; w < list.count && list.sample[w] == i; ++w) {
        const Mask lane = lanes == static_cast<int64_t>(list.lane[w]);
        const F h = height[list.source[w]];
        const StepContribution& c = list.step[w];
#pragma GCC unroll 8
        for (int k = 0; k < kPoles; ++k) {
          re[k] = lane ? re[k] + h * c.re[k] : re[k];
          im[k] = lane ? im[k] + h * c.im[k] : im[k];
        }
        stepped |= lane;
      }
      if constexpr (CheckSteps) {
        F acc = {};
#pragma GCC unroll 8
        for (int k = 0; k < kPoles; ++k) acc += re[k] * 0.0 + im[k] * 0.0;
        broken |= stepped & (acc != acc);
      }
    }
    F sum = {};
#pragma GCC unroll 8
    for (int k = 0; k < kPoles; ++k) sum += re[k];
    residual[i] = sum;
  }
  return w;
}

// One bank through the block in registers, from re_in/im_in to re_out/im_out, with each
// sample's residual. False (CheckSteps only) when a lane that took a jump went non-finite.
template <bool CheckSteps, class F>
LANE_INLINE bool bank_pass(const BlockFramesOf<F>& block, const StepResidualTables& t, const JumpList& list,
                                    const F* height, const F* re_in, const F* im_in, F* re_out, F* im_out,
                                    F* residual) {
  F re[kPoles], im[kPoles];
#pragma GCC unroll 8
  for (int k = 0; k < kPoles; ++k) {
    re[k] = re_in[k];
    im[k] = im_in[k];
  }
  MaskOf<F> broken = {};
  const int w =
      bank_samples<true, CheckSteps>(block, t, list, 0, height, 0, block.min_frames, re, im, residual, broken);
  bank_samples<false, CheckSteps>(block, t, list, w, height, block.min_frames, block.max_frames, re, im, residual,
                                  broken);
#pragma GCC unroll 8
  for (int k = 0; k < kPoles; ++k) {
    re_out[k] = re[k];
    im_out[k] = im[k];
  }
  return !any_set(broken);
}

// Each sample's outputs, residual + sum on each side (the left on both with LeftOnly), into
// `out` (with AVX2 into half Half's lanes); false when a live lane's output is not finite.
template <bool LeftOnly, int Half = 0, class F>
LANE_INLINE bool keep_pass_outputs(const BlockFramesOf<F>& block, const F* residual_left, const F* sum_left,
                                            const F* residual_right, const F* sum_right, LaneOutputs& out) {
  using Mask = MaskOf<F>;
  Mask bad = {};
  for (int i = 0; i < block.max_frames; ++i) {
    const Mask live = static_cast<double>(i) < block.frames;
    const F left = residual_left[i] + sum_left[i];
    const F right = LeftOnly ? left : residual_right[i] + sum_right[i];
    bad |= live & ~(finite_lanes(left) & finite_lanes(right));
    if constexpr (sizeof(F) == sizeof(f64x8)) {
      keep_outputs(out, i, left, right, Mask{});
    } else {
      keep_outputs(out, i, Half, left, right, Mask{});
    }
  }
  return !any_set(bad);
}
#endif

}  // namespace
}  // namespace er::residual_lanes
