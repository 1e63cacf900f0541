// The ladder lanes: eight records at a time, one per lane, each with exactly the
// operations of ladder_process in the same order. Where sixteen lanes fit a register
// (AVX-512), two groups share one chain; with AVX2 two groups' chains take their steps in turn.
#include <cstdint>
#include <utility>

#include "lanes/kernels/ladder.h"
#include "lanes/kernels/set.h"

namespace er::lanes::LANES_SET {
namespace {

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
}  // namespace

template <int G>
void run_ladder_lanes(LadderLanes* s, const f32x8 (*input)[kMaxFrames], f32x8 (*output)[kMaxFrames],
                      const int* count, int frames) {
  bool kept[G];
  run_stage_by_stage<G>(s, input, output, frames, kept);
  for (int g = 0; g < G; ++g) {
    if (!kept[g]) run_frame_by_frame(s[g], input[g], output[g], count[g], frames);
  }
}

template void run_ladder_lanes<1>(LadderLanes*, const f32x8 (*)[kMaxFrames], f32x8 (*)[kMaxFrames], const int*, int);
template void run_ladder_lanes<2>(LadderLanes*, const f32x8 (*)[kMaxFrames], f32x8 (*)[kMaxFrames], const int*, int);

}  // namespace er::lanes::LANES_SET
