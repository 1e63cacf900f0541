// The ladder lanes: eight records at a time, one per lane, each with exactly the
// operations of ladder_process in the same order. Where sixteen lanes fit a register
// (AVX-512), two groups share one chain; with AVX2 two groups' chains take their steps in turn.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "dsp/halfband.h"
#include "lanes/kernels/set.h"
#include "lanes/ladder.h"
#include "lanes/kernels/transpose.h"
#include "lanes/kernels/vocabulary.h"

namespace er::lanes::LANES_SET {
namespace {

static_assert(kLadderLanes == 8);
constexpr int kMaxFrames = kLadderLaneMaxFrames;
constexpr int kLong = kHalfbandLongTaps;
constexpr int kShort = kHalfbandShortTaps;


// Calls a held form's lines have room for before their history is moved back to the start.
constexpr int kCallsPerCarry = 4;

// A half-band stage's history as a straight line of samples from `at`: the last 2M before
// the call first, then every sample pushed during it; the window after push q is
// at[q + 1 .. q + 2M]. `wide` holds the same samples widened to double once, as every
// branch sum reads them (a sample takes part in 2M sums, and widening is exact). The next
// call's history starts where this call's pushes ended, while the lines have room for it.
template <int M, int Pushes>
struct LaneLine {
  static constexpr int kHistory = 2 * M;
  static constexpr int kSize = kHistory + kCallsPerCarry * Pushes;
  f32x8 line[kSize];
  f64x8 wide[kSize];
  int at;
  f32x8* lines() { return line + at; }
  const f32x8* lines() const { return line + at; }
  f64x8* wides() { return wide + at; }
};

// The delay branch of a downsampler from `at`: the last M values first, then every value
// pushed; the value read at push q is at[q] (pushed M calls before).
template <int M, int Pushes>
struct LaneDelay {
  static constexpr int kHistory = M;
  static constexpr int kSize = kHistory + kCallsPerCarry * Pushes;
  f32x8 line[kSize];
  int at;
  f32x8* lines() { return line + at; }
  const f32x8* lines() const { return line + at; }
};

struct LadderLanes {
  LaneLine<kLong, kMaxFrames> up2;
  LaneLine<kLong, kMaxFrames> down2;
  LaneDelay<kLong, kMaxFrames> down2_delay;
  LaneLine<kShort, 2 * kMaxFrames> up4;
  LaneLine<kShort, 2 * kMaxFrames> down4;
  LaneDelay<kShort, 2 * kMaxFrames> down4_delay;
  f32x8 t1, y1, y2, y3, y4;
  f32x8 g, kcomp, k, input_gain;
  i32x8 two_pole;
};

// The lane form each group of a call left, kept for the next call: a group whose lanes
// take the same records, each still carrying the token its write-back gave it, starts from
// this form instead of reading the records again.
struct alignas(64) LadderLaneHold {
  LadderLanes lanes[2];
  const LadderState* records[2][kLadderLanes];
  uint64_t token[2];
  int count[2];   // lanes in use; 0 when the group holds nothing
  int frames[2];  // frames of the call that left it, where its history now starts
};

// The branch sum of a half-band stage over the window w[0..2M), oldest first, in the
// same order as the scalar stage: pairs widened and added, times h[i], accumulated from 0.
template <int M>
LANE_INLINE f64x8 branch_sum(const f64x8* w) {
  const double* h = M == kLong ? kHalfbandLong : kHalfbandShort;
  f64x8 sum = {};
#pragma GCC unroll 16
  for (int i = 0; i < M; ++i) sum += h[i] * (w[M - 1 - i] + w[M + i]);
  return sum;
}

template <int M, int Pushes>
LANE_INLINE void push(LaneLine<M, Pushes>& h, int q, const f32x8& x) {
  h.lines()[2 * M + q] = x;
  h.wides()[2 * M + q] = widen(x);
}

// The wide copy of the history a call starts from.
template <int M, int Pushes>
LANE_INLINE void widen_history(LaneLine<M, Pushes>& h) {
  for (int j = 0; j < 2 * M; ++j) h.wides()[j] = widen(h.lines()[j]);
}

// The feedback chain below works on vectors of one group's eight lanes or of two groups'
// sixteen: two groups in one vector run their steps side by side with no more instructions
// waiting on the chain than one group has.

// The limit for |u| > 3 is chosen while the division runs, so only one selection waits on it.
template <class V>
LANE_INLINE V saturate(const V& u) {
  const V u2 = u * u;
  const V rational = u * (u2 + 27.0f) / (9.0f * u2 + 27.0f);
  const V one = V{} + 1.0f;
  const V limit = u > 3.0f ? one : -one;
  return ((u > 3.0f) | (u < -3.0f)) ? limit : rational;
}

// The ladder's stage values and coefficients as the steps use them. The stage-by-stage
// loop keeps a copy of its own in locals: the lanes record's vectors have the type of the
// arrays the loop stores into, so through the record every step would go to memory and back.
// The last stage also keeps its unflushed value and whether the flush zeroed it. The next
// step's feedback difference is taken from the unflushed value, raw - v/2, so neither the
// flush's test nor a selection waits on the chain; beside it the step checks that this is
// the difference the flushed value gives, 0 - v/2 where the flush zeroed it, and `guessed`
// loses every lane where it is not (the block then goes again frame by frame).
template <class V>
struct CoreState {
  V t1, y1, y2, y3, y4;
  V g, kcomp, k;
  MaskOf<V> two_pole;
  V raw4;
  MaskOf<V> flushed4;
  MaskOf<V> guessed;
};

// G groups' lane vectors side by side in one vector, and group g's lanes back out of it.
template <int G, class V>
LANE_INLINE auto join(const V (&parts)[G]) {
  static_assert(G == 1 || G == 2);
  if constexpr (G == 1) {
    return parts[0];
  } else {
    return __builtin_shufflevector(parts[0], parts[1], 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  }
}

template <class W>
LANE_INLINE auto group_part(const W& w, int g) {
  if constexpr (sizeof(W) == sizeof(f32x8)) {
    return w;
  } else {
    return g == 0 ? __builtin_shufflevector(w, w, 0, 1, 2, 3, 4, 5, 6, 7)
                  : __builtin_shufflevector(w, w, 8, 9, 10, 11, 12, 13, 14, 15);
  }
}

template <int G>
using ChainVector = decltype(join<G>(std::declval<const f32x8 (&)[G]>()));

template <int G>
inline CoreState<ChainVector<G>> core_state(const LadderLanes* s) {
  const auto each = [&](auto field) {
    f32x8 parts[G];
    for (int g = 0; g < G; ++g) parts[g] = s[g].*field;
    return join<G>(parts);
  };
  i32x8 two_pole[G];
  for (int g = 0; g < G; ++g) two_pole[g] = s[g].two_pole;
  using V = ChainVector<G>;
  return CoreState<V>{each(&LadderLanes::t1), each(&LadderLanes::y1), each(&LadderLanes::y2),
                      each(&LadderLanes::y3), each(&LadderLanes::y4), each(&LadderLanes::g),
                      each(&LadderLanes::kcomp), each(&LadderLanes::k), join<G>(two_pole),
                      each(&LadderLanes::y4), MaskOf<V>{}, ~MaskOf<V>{}};
}

template <class V>
inline void store_stages(LadderLanes& s, const CoreState<V>& c, int g) {
  s.t1 = group_part(c.t1, g);
  s.y1 = group_part(c.y1, g);
  s.y2 = group_part(c.y2, g);
  s.y3 = group_part(c.y3, g);
  s.y4 = group_part(c.y4, g);
}

// The feedback difference y4 - v/2 and the last stage's update: the record's lane vectors
// hold y4 itself; the loop's local state takes raw - v/2 and checks it against 0 - v/2
// where the flush zeroed y4 (the bits must agree, the sign of a zero included). Without
// 256-bit registers the block waits on the processor's throughput, not on the chain: there
// the flushed value itself is the cheapest.
LANE_INLINE f32x8 feedback_difference(const LadderLanes& s, const f32x8& half) { return s.y4 - half; }

template <class V>
LANE_INLINE V feedback_difference(CoreState<V>& s, const V& half) {
  if constexpr (kNarrowRegisters) return s.y4 - half;
  using Bits = MaskOf<V>;
  const V zero = {};
  const V difference = s.raw4 - half;
  const Bits flushed_differs = __builtin_bit_cast(Bits, zero - half) != __builtin_bit_cast(Bits, difference);
  s.guessed &= ~(s.flushed4 & flushed_differs);
  return difference;
}

LANE_INLINE void set_last_stage(LadderLanes& s, const f32x8& s4) { s.y4 = flush(s4); }

template <class V>
LANE_INLINE void set_last_stage(CoreState<V>& s, const V& s4) {
  const V zero = {};
  s.flushed4 = magnitude(s4) <= 1e-20f;
  s.raw4 = s4;
  s.y4 = s.flushed4 ? zero : s4;
}

template <class State, class V>
LANE_INLINE V core(State& s, const V& v) {
  const V u = v - feedback_difference(s, 0.5f * v) * s.k * s.kcomp;
  const V t = saturate(u);
  const V s1 = s.y1 + (0.7692308f * t + 0.23076923f * s.t1 - s.y1) * s.g;
  const V s2 = s.y2 + (0.7692308f * s1 + 0.23076923f * s.y1 - s.y2) * s.g;
  const V s3 = s.y3 + (0.7692308f * s2 + 0.23076923f * s.y2 - s.y3) * s.g;
  const V s4 = s.y4 + (0.7692308f * s3 + 0.23076923f * s.y3 - s.y4) * s.g;
  s.t1 = flush(t);
  s.y1 = flush(s1);
  s.y2 = flush(s2);
  s.y3 = flush(s3);
  set_last_stage(s, s4);
  return s.two_pole ? s2 : s4;
}

template <int M, int Pushes>
LANE_INLINE void halfband_up_lanes(LaneLine<M, Pushes>& h, int q, const f32x8& x, f32x8& first, f32x8& second) {
  push(h, q, x);
  first = narrow(2.0 * branch_sum<M>(h.wides() + q + 1));
  second = h.lines()[q + 1 + M];
}

template <int M, int Pushes>
LANE_INLINE f32x8 halfband_down_lanes(LaneLine<M, Pushes>& h, LaneDelay<M, Pushes>& d, int q, const f32x8& first,
                                       const f32x8& second) {
  push(h, q, first);
  d.lines()[M + q] = second;
  return narrow(0.5 * widen(d.lines()[q]) + branch_sum<M>(h.wides() + q + 1));
}

// A lane whose last stage went non-finite starts again from a cleared record, exactly as
// ladder_reset leaves it; its coefficients are recomputed to the same values by the next call.
void reset_lane(LadderLanes& s, int lane, int f) {
  for (int j = f + 1; j <= f + 2 * kLong; ++j) {
    s.up2.lines()[j][lane] = 0.0f;
    s.down2.lines()[j][lane] = 0.0f;
    s.up2.wides()[j][lane] = 0.0;
    s.down2.wides()[j][lane] = 0.0;
  }
  for (int j = f + 1; j <= f + kLong; ++j) s.down2_delay.lines()[j][lane] = 0.0f;
  const int q = 2 * f + 1;
  for (int j = q + 1; j <= q + 2 * kShort; ++j) {
    s.up4.lines()[j][lane] = 0.0f;
    s.down4.lines()[j][lane] = 0.0f;
    s.up4.wides()[j][lane] = 0.0;
    s.down4.wides()[j][lane] = 0.0;
  }
  for (int j = q + 1; j <= q + kShort; ++j) s.down4_delay.lines()[j][lane] = 0.0f;
  s.t1[lane] = s.y1[lane] = s.y2[lane] = s.y3[lane] = s.y4[lane] = 0.0f;
}

// The block stage by stage, the half-band sums apart from the ladder's feedback chain.
// Only the steps can go non-finite, and only they take a difference from an unflushed value;
// where a lane went non-finite or that difference was not the flushed value's, the ladder
// state is put back and false returned, and the block is run frame by frame, which resets
// a lane where it goes non-finite.
LANE_INLINE void upsample_frame(LadderLanes& s, const f32x8* input, int f, f32x8* quad) {
  f32x8 doubled[2];
  halfband_up_lanes(s.up2, f, input[f] * s.input_gain, doubled[0], doubled[1]);
  for (int j = 0; j < 2; ++j) {
    const int q = 2 * f + j;
    halfband_up_lanes(s.up4, q, doubled[j], quad[2 * q], quad[2 * q + 1]);
  }
}

LANE_INLINE void downsample_frame(LadderLanes& s, const f32x8* stepped, int f, f32x8* output) {
  f32x8 halved[2];
  for (int j = 0; j < 2; ++j) {
    const int q = 2 * f + j;
    halved[j] = halfband_down_lanes(s.down4, s.down4_delay, q, stepped[2 * q], stepped[2 * q + 1]);
  }
  output[f] = halfband_down_lanes(s.down2, s.down2_delay, f, halved[0], halved[1]);
}

// The groups one feedback chain carries: where sixteen lanes fit a register, two groups
// run their steps side by side in it with no more instructions waiting on the chain than
// one group has; elsewhere each group has a chain of its own, and two chains take their
// steps in turn, each step running while the other's waits.
template <int G>
inline constexpr int kGroupsPerChain = kRegisterDoubles == 8 ? G : 1;

// G groups of lanes side by side: their feedback chains run together, and the half-band work
// of each group goes between the steps. Returns, for each group, whether its lanes all stayed
// finite and took the flushed values' differences.
template <int G>
LANE_INLINE void run_stage_by_stage(LadderLanes* s, const f32x8 (*input)[kMaxFrames], f32x8 (*output)[kMaxFrames],
                                    int frames, bool* kept) {
  // The ladder steps of frame f wait on one another; the up-sampling of frame f + 2 and the
  // down-sampling of frame f - 1 do not wait on them, so the processor runs them meanwhile.
  constexpr int kPer = kGroupsPerChain<G>;
  constexpr int kChains = G / kPer;
  using V = ChainVector<kPer>;
  f32x8 quad[G][4 * kMaxFrames];
  f32x8 stepped[G][4 * kMaxFrames];
  for (int g = 0; g < G; ++g) {
    for (int f = 0; f < frames && f < 2; ++f) upsample_frame(s[g], input[g], f, quad[g]);
  }
  CoreState<V> c[kChains];
  for (int k = 0; k < kChains; ++k) c[k] = core_state<kPer>(s + k * kPer);
  const auto step = [&](int q) {
    for (int k = 0; k < kChains; ++k) {
      f32x8 in[kPer];
      for (int g = 0; g < kPer; ++g) in[g] = quad[k * kPer + g][q];
      const V out = core(c[k], join<kPer>(in));
      for (int g = 0; g < kPer; ++g) stepped[k * kPer + g][q] = group_part(out, g);
    }
  };
  for (int f = 0; f < frames; ++f) {
    // The other work goes between the steps: the processor retires in order, so work
    // queued behind all four steps would wait for the last of them.
    const bool ahead = f + 2 < frames;
    const bool behind = f >= 1;
    step(4 * f);
    f32x8 doubled[G][2];
    if (ahead) {
      for (int g = 0; g < G; ++g) {
        halfband_up_lanes(s[g].up2, f + 2, input[g][f + 2] * s[g].input_gain, doubled[g][0], doubled[g][1]);
      }
    }
    step(4 * f + 1);
    if (ahead) {
      for (int g = 0; g < G; ++g) {
        for (int j = 0; j < 2; ++j) {
          const int q = 2 * (f + 2) + j;
          halfband_up_lanes(s[g].up4, q, doubled[g][j], quad[g][2 * q], quad[g][2 * q + 1]);
        }
      }
    }
    step(4 * f + 2);
    f32x8 halved[G][2];
    if (behind) {
      for (int g = 0; g < G; ++g) {
        for (int j = 0; j < 2; ++j) {
          const int q = 2 * (f - 1) + j;
          halved[g][j] =
              halfband_down_lanes(s[g].down4, s[g].down4_delay, q, stepped[g][2 * q], stepped[g][2 * q + 1]);
        }
      }
    }
    step(4 * f + 3);
    if (behind) {
      for (int g = 0; g < G; ++g) {
        output[g][f - 1] = halfband_down_lanes(s[g].down2, s[g].down2_delay, f - 1, halved[g][0], halved[g][1]);
      }
    }
  }
  // A last stage that goes non-finite stays so for the rest of the block (NaN gives NaN, and
  // an infinite y4 meets its own negation in y4 + (... - y4) * g), so the block's last
  // value tells for every frame; `guessed` only ever loses lanes.
  MaskOf<V> sound[kChains];
  for (int k = 0; k < kChains; ++k) sound[k] = (magnitude(c[k].y4) <= 3.4028234663852886e38f) & c[k].guessed;
  for (int g = 0; g < G; ++g) {
    const int k = g / kPer;
    const int part = g % kPer;
    kept[g] = true;
    for (int lane = 0; lane < kLadderLanes; ++lane) kept[g] &= sound[k][part * kLadderLanes + lane] != 0;
    // A group with a lane that went non-finite or took a wrong difference goes again frame
    // by frame from the stage values it started with.
    if (!kept[g]) continue;
    store_stages(s[g], c[k], part);
    downsample_frame(s[g], stepped[g], frames - 1, output[g]);
  }
}

// Frame by frame, as ladder_process runs. Inputs and outputs are lane vectors, so nothing
// stored during the loop can alias the state.
LANE_INLINE void run_frame_by_frame(LadderLanes& s, const f32x8* input, f32x8* output, int count, int frames) {
  for (int f = 0; f < frames; ++f) {
    const f32x8 x = input[f] * s.input_gain;
    f32x8 a[2];
    halfband_up_lanes(s.up2, f, x, a[0], a[1]);
    f32x8 c[2];
    for (int j = 0; j < 2; ++j) {
      f32x8 b1, b2;
      const int q = 2 * f + j;
      halfband_up_lanes(s.up4, q, a[j], b1, b2);
      const f32x8 e1 = core(s, b1);
      const f32x8 e2 = core(s, b2);
      c[j] = halfband_down_lanes(s.down4, s.down4_delay, q, e1, e2);
    }
    f32x8 out = halfband_down_lanes(s.down2, s.down2_delay, f, c[0], c[1]);

    const f32x8 magnitude = s.y4 < 0.0f ? -s.y4 : s.y4;
    const i32x8 finite = magnitude <= 3.4028234663852886e38f;
    for (int lane = 0; lane < count; ++lane) {
      if (!finite[lane]) {
        reset_lane(s, lane, f);
        out[lane] = 0.0f;
      }
    }
    output[f] = out;
  }
}

template <int G>
LANE_INLINE void run_lanes(LadderLanes* s, const f32x8 (*input)[kMaxFrames], f32x8 (*output)[kMaxFrames],
                           const int* count, int frames) {
  bool kept[G];
  run_stage_by_stage<G>(s, input, output, frames, kept);
  for (int g = 0; g < G; ++g) {
    if (!kept[g]) run_frame_by_frame(s[g], input[g], output[g], count[g], frames);
  }
}

// Records to lane form and back. A record's window, delay values and stage values are
// runs of consecutive floats, so eight records' runs, taken eight floats at a time, are
// 8x8 blocks whose transposes are the lane vectors; nothing goes through single-lane
// inserts, whose narrow stores would stall the wide loads that read them back. Copies and
// bit casts are the compiler's built-ins: library inline functions would be compiled here
// for this file's instruction set and could stand in for another file's.

// Five floats in lanes 0..4, from two overlapping four-float loads; lanes 5..7 are never used.
LANE_INLINE f32x8 load5(const float* p) {
  f32x4 lo, hi;
  __builtin_memcpy(&lo, p, sizeof lo);
  __builtin_memcpy(&hi, p + 1, sizeof hi);
  return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 7, 7, 7, 7);
}

LANE_INLINE void store5(float* p, const f32x8& v) {
  const f32x4 lo = __builtin_shufflevector(v, v, 0, 1, 2, 3);
  const f32x4 hi = __builtin_shufflevector(v, v, 1, 2, 3, 4);
  __builtin_memcpy(p, &lo, sizeof lo);
  __builtin_memcpy(p + 1, &hi, sizeof hi);
}

// Without 256-bit registers the eight-float vectors are register pairs, transposed by quarters.
LANE_INLINE void transpose8(f32x8* m) { lanes::transpose8<kNarrowRegisters>(m); }

// column[j][lane] = rows[lane][j] for j in [0, L). A length that is no multiple of eight
// ends with a block overlapping the one before it; five floats are one block of five.
template <int L>
LANE_INLINE void gather_columns(f32x8* column, const float* const* rows) {
  static_assert(L == 5 || L >= 8);
  if constexpr (L == 5) {
    f32x8 m[kLadderLanes];
    for (int lane = 0; lane < kLadderLanes; ++lane) m[lane] = load5(rows[lane]);
    transpose8(m);
    for (int j = 0; j < L; ++j) column[j] = m[j];
  } else {
    for (int block = 0; block < L; block += 8) {
      const int at = block + 8 <= L ? block : L - 8;
      f32x8 m[kLadderLanes];
      for (int lane = 0; lane < kLadderLanes; ++lane) m[lane] = load8(rows[lane] + at);
      transpose8(m);
      for (int j = 0; j < 8; ++j) column[at + j] = m[j];
    }
  }
}

// The way back for the first `count` lanes: rows[lane][j] = column[j][lane] for j in [0, L).
template <int L>
LANE_INLINE void scatter_columns(const f32x8* column, float* const* rows, int count) {
  static_assert(L == 5 || L >= 8);
  if constexpr (L == 5) {
    f32x8 m[kLadderLanes] = {};
    for (int j = 0; j < L; ++j) m[j] = column[j];
    transpose8(m);
#pragma GCC unroll 8
    for (int lane = 0; lane < count; ++lane) store5(rows[lane], m[lane]);
  } else {
    for (int block = 0; block < L; block += 8) {
      const int at = block + 8 <= L ? block : L - 8;
      f32x8 m[kLadderLanes];
      for (int j = 0; j < 8; ++j) m[j] = column[at + j];
      transpose8(m);
#pragma GCC unroll 8
      for (int lane = 0; lane < count; ++lane) store8(rows[lane] + at, m[lane]);
    }
  }
}

// Lanes without a record read this: a cleared record's window, delay and stages are zeros.
alignas(32) inline constexpr float kSilence[2 * kLong] = {};

// The stage values t1, y1..y4 are consecutive floats of the record.
static_assert(offsetof(LadderState, y1) == offsetof(LadderState, t1) + 1 * sizeof(float) &&
              offsetof(LadderState, y2) == offsetof(LadderState, t1) + 2 * sizeof(float) &&
              offsetof(LadderState, y3) == offsetof(LadderState, t1) + 3 * sizeof(float) &&
              offsetof(LadderState, y4) == offsetof(LadderState, t1) + 4 * sizeof(float));
constexpr int kStageValues = 5;

inline float* stage_values(LadderState& r) {
  return reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(&r) + offsetof(LadderState, t1));
}

// The M values a downsampler's delay ring still has to give, oldest first: after a call
// the next write goes to delay_pos and they start at delay_pos + 1. A ring this kernel
// wrote back has delay_pos 0 and needs no copy; one run by the plain filter is unrolled
// into `spare`.
template <int M>
const float* delay_values(const HalfbandDown<M>& stage, float* spare) {
  if (stage.delay_pos == 0) return stage.delay + 1;
  for (int j = 0; j < M; ++j) spare[j] = stage.delay[(stage.delay_pos + 1 + j) % (M + 1)];
  return spare;
}

void gather(LadderLanes& s, const LadderLaneJob* jobs, int count) {
  const float* up2[kLadderLanes];
  const float* down2[kLadderLanes];
  const float* down2_delay[kLadderLanes];
  const float* up4[kLadderLanes];
  const float* down4[kLadderLanes];
  const float* down4_delay[kLadderLanes];
  const float* stages[kLadderLanes];
  float spare_long[kLadderLanes][kLong];
  float spare_short[kLadderLanes][kShort];
  for (int lane = 0; lane < kLadderLanes; ++lane) {
    if (lane < count) {
      LadderState& r = *jobs[lane].state;
      up2[lane] = r.up2.ring + r.up2.pos;
      down2[lane] = r.down2.ring + r.down2.pos;
      down2_delay[lane] = delay_values(r.down2, spare_long[lane]);
      up4[lane] = r.up4.ring + r.up4.pos;
      down4[lane] = r.down4.ring + r.down4.pos;
      down4_delay[lane] = delay_values(r.down4, spare_short[lane]);
      stages[lane] = stage_values(r);
    } else {
      up2[lane] = down2[lane] = down2_delay[lane] = kSilence;
      up4[lane] = down4[lane] = down4_delay[lane] = stages[lane] = kSilence;
    }
  }
  s.up2.at = s.down2.at = s.down2_delay.at = s.up4.at = s.down4.at = s.down4_delay.at = 0;
  gather_columns<2 * kLong>(s.up2.line, up2);
  gather_columns<2 * kLong>(s.down2.line, down2);
  gather_columns<kLong>(s.down2_delay.line, down2_delay);
  gather_columns<2 * kShort>(s.up4.line, up4);
  gather_columns<2 * kShort>(s.down4.line, down4);
  gather_columns<kShort>(s.down4_delay.line, down4_delay);
  widen_history(s.up2);
  widen_history(s.down2);
  widen_history(s.up4);
  widen_history(s.down4);
  f32x8 values[kStageValues];
  gather_columns<kStageValues>(values, stages);
  s.t1 = values[0];
  s.y1 = values[1];
  s.y2 = values[2];
  s.y3 = values[3];
  s.y4 = values[4];
}

// Each record gets the window after the call's last push as a ring from position 0, and its
// delay values as a ring with delay_pos 0 (slot 0 is written next). The window's second
// copy is not written: from position 0 every push writes a slot of the upper half before
// any window reads it.
template <int Count>
LANE_INLINE void scatter_records(const LadderLanes& s, const LadderLaneJob* jobs, int count, int frames) {
  if constexpr (Count > 0) count = Count;
  float* up2[kLadderLanes];
  float* down2[kLadderLanes];
  float* down2_delay[kLadderLanes];
  float* up4[kLadderLanes];
  float* down4[kLadderLanes];
  float* down4_delay[kLadderLanes];
  float* stages[kLadderLanes];
  for (int lane = 0; lane < count; ++lane) {
    LadderState& r = *jobs[lane].state;
    up2[lane] = r.up2.ring;
    down2[lane] = r.down2.ring;
    down2_delay[lane] = r.down2.delay + 1;
    up4[lane] = r.up4.ring;
    down4[lane] = r.down4.ring;
    down4_delay[lane] = r.down4.delay + 1;
    stages[lane] = stage_values(r);
    r.up2.pos = r.down2.pos = r.up4.pos = r.down4.pos = 0;
    r.down2.delay[0] = r.down4.delay[0] = 0.0f;
    r.down2.delay_pos = r.down4.delay_pos = 0;
  }
  scatter_columns<2 * kLong>(s.up2.lines() + frames, up2, count);
  scatter_columns<2 * kLong>(s.down2.lines() + frames, down2, count);
  scatter_columns<kLong>(s.down2_delay.lines() + frames, down2_delay, count);
  scatter_columns<2 * kShort>(s.up4.lines() + 2 * frames, up4, count);
  scatter_columns<2 * kShort>(s.down4.lines() + 2 * frames, down4, count);
  scatter_columns<kShort>(s.down4_delay.lines() + 2 * frames, down4_delay, count);
  const f32x8 values[kStageValues] = {s.t1, s.y1, s.y2, s.y3, s.y4};
  scatter_columns<kStageValues>(values, stages, count);
}

// A full group, the usual case, writes its lanes with no loop over them.
void scatter(const LadderLanes& s, const LadderLaneJob* jobs, int count, int frames) {
  if (count == kLadderLanes) return scatter_records<kLadderLanes>(s, jobs, count, frames);
  scatter_records<0>(s, jobs, count, frames);
}

// Whether group h of the hold has the lane form of these jobs' records as they stand.
bool holds(const LadderLaneHold& hold, int h, const LadderLaneJob* jobs, int count) {
  if (hold.count[h] != count) return false;
  for (int lane = 0; lane < count; ++lane) {
    const LadderState* r = jobs[lane].state;
    if (r != hold.records[h][lane] || r->lane_token != hold.token[h]) return false;
  }
  return true;
}

void keep(LadderLaneHold& hold, int h, const LadderLaneJob* jobs, int count, int frames, uint64_t token) {
  hold.count[h] = count;
  hold.frames[h] = frames;
  hold.token[h] = token;
  for (int lane = 0; lane < count; ++lane) {
    hold.records[h][lane] = jobs[lane].state;
    jobs[lane].state->lane_token = token;
  }
}

// A held form's history, which ends where its last call's pushes did: the window after the
// last push and the delay values still to give. The next call starts there while the lines
// have room for a call after it; otherwise the history moves to the start of its lines.
// Where eight doubles are more than one register, the wide values go as the eight floats'
// worth of bytes a register moves at once: the compiler's copy of them went through
// narrower moves and the stack.
template <class Line>
LANE_INLINE bool start_after(Line& h, int pushes, int most) {
  const int from = h.at + pushes;
  h.at = from + Line::kHistory + most <= Line::kSize ? from : 0;
  return h.at == 0;
}

template <int M, int Pushes>
LANE_INLINE void carry_history(LaneLine<M, Pushes>& h, int pushes) {
  const int from = h.at + pushes;
  if (!start_after(h, pushes, Pushes)) return;
  for (int j = 0; j < 2 * M; ++j) h.line[j] = h.line[from + j];
  if constexpr (kRegisterDoubles == 8) {
    for (int j = 0; j < 2 * M; ++j) h.wide[j] = h.wide[from + j];
  } else {
    constexpr int kParts = sizeof(f64x8) / sizeof(f32x8);
    f32x8 part;
    for (int j = 0; j < 2 * M * kParts; ++j) {
      __builtin_memcpy(&part, reinterpret_cast<const char*>(h.wide + from) + j * sizeof part, sizeof part);
      __builtin_memcpy(reinterpret_cast<char*>(h.wide) + j * sizeof part, &part, sizeof part);
    }
  }
}

template <int M, int Pushes>
LANE_INLINE void carry_history(LaneDelay<M, Pushes>& d, int pushes) {
  const int from = d.at + pushes;
  if (!start_after(d, pushes, Pushes)) return;
  for (int j = 0; j < M; ++j) d.line[j] = d.line[from + j];
}

void carry_history(LadderLanes& s, int frames) {
  carry_history(s.up2, frames);
  carry_history(s.down2, frames);
  carry_history(s.down2_delay, frames);
  carry_history(s.up4, 2 * frames);
  carry_history(s.down4, 2 * frames);
  carry_history(s.down4_delay, 2 * frames);
}

// The block's parameters, one row of five per lane (the two-pole flag as a lane mask).
void set_params(LadderLanes& s, const LadderLaneJob* jobs, int count) {
  f32x8 m[kLadderLanes] = {};
  for (int lane = 0; lane < count; ++lane) {
    const LadderLaneJob& j = jobs[lane];
    const LadderParams p = ladder_params(*j.state, j.cutoff, j.resonance, j.drive, j.model);
    const float two_pole = __builtin_bit_cast(float, p.two_pole ? int32_t{-1} : int32_t{0});
    m[lane] = f32x8{p.g, p.kcomp, p.k, p.input_gain, two_pole, 0.0f, 0.0f, 0.0f};
  }
  transpose8(m);
  s.g = m[0];
  s.kcomp = m[1];
  s.k = m[2];
  s.input_gain = m[3];
  s.two_pole = __builtin_bit_cast(i32x8, m[4]);
}

// Frame f of every lane into input[f] and back; a block of fewer than eight frames goes
// sample by sample. The inputs are all read before any output is written, so a job may
// filter its buffer in place.
void gather_inputs(f32x8* input, const LadderLaneJob* jobs, int count, int frames) {
  if (frames < 8) {
    for (int f = 0; f < frames; ++f) {
      input[f] = f32x8{};
      for (int lane = 0; lane < count; ++lane) input[f][lane] = jobs[lane].input[f];
    }
    return;
  }
  for (int block = 0; block < frames; block += 8) {
    const int at = block + 8 <= frames ? block : frames - 8;
    f32x8 m[kLadderLanes];
    for (int lane = 0; lane < kLadderLanes; ++lane) m[lane] = lane < count ? load8(jobs[lane].input + at) : f32x8{};
    transpose8(m);
    for (int j = 0; j < 8; ++j) input[at + j] = m[j];
  }
}

template <int Count>
LANE_INLINE void scatter_lane_outputs(const f32x8* output, const LadderLaneJob* jobs, int count, int frames) {
  if constexpr (Count > 0) count = Count;
  if (frames < 8) {
    for (int lane = 0; lane < count; ++lane) {
      for (int f = 0; f < frames; ++f) jobs[lane].output[f] = output[f][lane];
    }
    return;
  }
  for (int block = 0; block < frames; block += 8) {
    const int at = block + 8 <= frames ? block : frames - 8;
    f32x8 m[kLadderLanes];
    for (int j = 0; j < 8; ++j) m[j] = output[at + j];
    transpose8(m);
#pragma GCC unroll 8
    for (int lane = 0; lane < count; ++lane) store8(jobs[lane].output + at, m[lane]);
  }
}

void scatter_outputs(const f32x8* output, const LadderLaneJob* jobs, int count, int frames) {
  if (count == kLadderLanes) return scatter_lane_outputs<kLadderLanes>(output, jobs, count, frames);
  scatter_lane_outputs<0>(output, jobs, count, frames);
}

// Up to kLadderLanes jobs run as one group, more as two groups side by side; the groups
// use the hold's forms from `first`.
template <int G>
LANE_INLINE void process_groups(LadderLaneHold& hold, int first, uint64_t token, const LadderLaneJob* jobs,
                                int count, int frames) {
  LadderLanes* s = hold.lanes + first;
  int counts[G];
  f32x8 input[G][kMaxFrames];
  f32x8 output[G][kMaxFrames];
  for (int g = 0; g < G; ++g) {
    const LadderLaneJob* group = jobs + g * kLadderLanes;
    counts[g] = g + 1 < G ? kLadderLanes : count - g * kLadderLanes;
    if (holds(hold, first + g, group, counts[g])) {
      carry_history(s[g], hold.frames[first + g]);
    } else {
      gather(s[g], group, counts[g]);
    }
    set_params(s[g], group, counts[g]);
    gather_inputs(input[g], group, counts[g], frames);
  }
  run_lanes<G>(s, input, output, counts, frames);
  for (int g = 0; g < G; ++g) {
    const LadderLaneJob* group = jobs + g * kLadderLanes;
    scatter_outputs(output[g], group, counts[g], frames);
    scatter(s[g], group, counts[g], frames);
    keep(hold, first + g, group, counts[g], frames, token);
  }
}

// Two groups run side by side where a group's vectors are registers; with narrower
// registers two groups' vectors spill, and the groups run one after the other.
LANE_INLINE void process_lanes(LadderLaneHold& hold, uint64_t token, const LadderLaneJob* jobs, int count,
                               int frames) {
  if constexpr (!kNarrowRegisters) {
    if (count > kLadderLanes) return process_groups<2>(hold, 0, token, jobs, count, frames);
  }
  for (int first = 0; first < count; first += kLadderLanes) {
    process_groups<1>(hold, first / kLadderLanes, token, jobs + first,
                      count - first < kLadderLanes ? count - first : kLadderLanes, frames);
  }
}

// The lane form of each thread's last call. Blocks of the same voices come one after
// another, so most calls start from it.
thread_local LadderLaneHold t_hold;

// The kernel sees the thread's hold only through a reference, kept apart from every
// interprocedural pass: with the thread-local address folded in, the kernel keeps that
// address in a register the feedback chain needs (the kernel grew by 3.7 KB of moves and
// W1 ran 2 % slower).
LANE_OPAQUE void process_held(LadderLaneHold& hold, uint64_t token, const LadderLaneJob* jobs, int count,
                              int frames) {
  process_lanes(hold, token, jobs, count, frames);
}

}  // namespace

void ladder_process(const LadderLaneJob* jobs, int count, int frames, uint64_t token) {
  process_held(t_hold, token, jobs, count, frames);
}

}  // namespace er::lanes::LANES_SET
