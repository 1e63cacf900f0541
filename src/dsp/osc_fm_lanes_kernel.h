// The FM lane kernel, included once by each instruction-set file of the lane oscillator,
// which selects its target before including it. Only the record type and the entry points
// are shared between those files; every function here has internal linkage, so code
// compiled for a wider set never stands in for another file's.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/halfband.h"
#include "dsp/osc_fm_lanes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(FM_LANES_AVX512)
#include "dsp/sine_lanes_avx512.h"
#elif defined(FM_LANES_AVX2)
#include "dsp/sine_lanes_avx2.h"
#endif

// The lane vectors live only inside these files, between functions inlined into one
// another, so the note about their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace er::fm_lanes {

using f64x8 = double __attribute__((vector_size(64)));
using f32x8 = float __attribute__((vector_size(32)));
using i64x8 = int64_t __attribute__((vector_size(64)));

static_assert(kFmLanes == 8);
constexpr int kMaxFrames = kFmLaneMaxFrames;
constexpr int kTaps = kHalfbandLongTaps;
constexpr int kRingSize = 2 * kTaps;
constexpr int kDelaySize = kTaps + 1;

// Up to eight FM oscillators side by side for one block. Masks are -1 (true) or 0.
struct FmLanes {
  f64x8 rate;
  f64x8 carrier_phase, mod_phase, mod_out1, mod_out2;
  f64x8 prev_freq, prev_ratio, prev_index, prev_feedback;
  i64x8 has_prev;
  i64x8 step_cached;
  f64x8 step_freq, step_mod_freq, step_feedback;
  f64x8 carrier_inc, mod_inc, guarded_feedback;
  // The block's conditioned parameters and the frequency clamp of each lane.
  f64x8 ratio, index, feedback, feedback_gain;
  f64x8 freq_lo, freq_hi;
  // The lanes running each frame: those with a job and that many frames.
  i64x8 running[kMaxFrames];
  f32x8 freq[kMaxFrames];
  // The decimator's branch history as a straight line: the last 2M samples before the
  // block, then every sample pushed; the window after push q is ring[q + 1 .. q + 2M].
  f32x8 ring[kRingSize + kMaxFrames];
  // Its delay branch: the M values still to be read, then every value pushed; push q reads
  // delay[q].
  f32x8 delay[kTaps + kMaxFrames];
  f32x8 out[kMaxFrames];
  int frames[kFmLanes];
  int count;
  int longest;
  uint32_t seed[kFmLanes];
  // A reset clears the decimator and its positions; from then on the positions count from
  // 0 at push restart_push.
  int restart_push[kFmLanes];
  int restart_pos[kFmLanes];
  int restart_delay_pos[kFmLanes];
};

// The entry point of each instruction-set file.
void run_sse2(FmLanes& s);
void run_avx2(FmLanes& s);
void run_avx512(FmLanes& s);

// A lane whose result went non-finite after push `frame` starts again as fm_osc_reset
// leaves it, and gives 0 for that frame (rare, so it is out of line).
void reset_lane(FmLanes& s, int lane, int frame);

namespace {

#define FM_LANE_INLINE [[gnu::always_inline]] inline

constexpr double kTwoPi = 6.283185307179586;
constexpr double kMaxIncrement = 0.45;

FM_LANE_INLINE f64x8 splat(double x) { return f64x8{x, x, x, x, x, x, x, x}; }

// Lane by lane m ? a : b for masks of -1 or 0, in plain bit operations: a vector ?: would
// test m != 0 first, which the base instruction set does element by element.
FM_LANE_INLINE f64x8 select(const i64x8& m, const f64x8& a, const f64x8& b) {
  return reinterpret_cast<f64x8>((reinterpret_cast<i64x8>(a) & m) | (reinterpret_cast<i64x8>(b) & ~m));
}

// Comparisons, -1 where true. The generic lowering of a comparison wider than the target's
// registers goes element by element, so the narrower sets compare register-sized parts.
template <typename Compare>
FM_LANE_INLINE i64x8 compare(const f64x8& a, const f64x8& b, Compare cmp) {
#if defined(FM_LANES_AVX512)
  return cmp(a, b);
#elif defined(FM_LANES_AVX2)
  const auto lo = cmp(__builtin_shufflevector(a, a, 0, 1, 2, 3), __builtin_shufflevector(b, b, 0, 1, 2, 3));
  const auto hi = cmp(__builtin_shufflevector(a, a, 4, 5, 6, 7), __builtin_shufflevector(b, b, 4, 5, 6, 7));
  return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
#else
  const auto q0 = cmp(__builtin_shufflevector(a, a, 0, 1), __builtin_shufflevector(b, b, 0, 1));
  const auto q1 = cmp(__builtin_shufflevector(a, a, 2, 3), __builtin_shufflevector(b, b, 2, 3));
  const auto q2 = cmp(__builtin_shufflevector(a, a, 4, 5), __builtin_shufflevector(b, b, 4, 5));
  const auto q3 = cmp(__builtin_shufflevector(a, a, 6, 7), __builtin_shufflevector(b, b, 6, 7));
  const auto lo = __builtin_shufflevector(q0, q1, 0, 1, 2, 3);
  const auto hi = __builtin_shufflevector(q2, q3, 0, 1, 2, 3);
  return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
#endif
}

FM_LANE_INLINE i64x8 less(const f64x8& a, const f64x8& b) {
  return compare(a, b, [](const auto& x, const auto& y) { return x < y; });
}
FM_LANE_INLINE i64x8 less_equal(const f64x8& a, const f64x8& b) {
  return compare(a, b, [](const auto& x, const auto& y) { return x <= y; });
}
FM_LANE_INLINE i64x8 equal(const f64x8& a, const f64x8& b) {
  return compare(a, b, [](const auto& x, const auto& y) { return x == y; });
}
// a > b is b < a, NaN included.
FM_LANE_INLINE i64x8 greater(const f64x8& a, const f64x8& b) { return less(b, a); }

FM_LANE_INLINE f64x8 widen(const f32x8& x) {
#if defined(FM_LANES_AVX512)
  return _mm512_cvtps_pd(reinterpret_cast<const __m256&>(x));
#else
  return __builtin_convertvector(x, f64x8);
#endif
}

FM_LANE_INLINE f32x8 narrow(const f64x8& x) {
#if defined(FM_LANES_AVX512)
  return _mm512_cvtpd_ps(reinterpret_cast<const __m512d&>(x));
#else
  return __builtin_convertvector(x, f32x8);
#endif
}

FM_LANE_INLINE f64x8 magnitude(const f64x8& x) {
  constexpr int64_t kNoSign = 0x7fffffffffffffff;
  return reinterpret_cast<f64x8>(reinterpret_cast<i64x8>(x) & kNoSign);
}

// NaN and infinities compare false.
FM_LANE_INLINE i64x8 finite(const f64x8& x) { return less_equal(magnitude(x), splat(1.7976931348623157e308)); }

// A float widened to double: finite exactly when the float is.
FM_LANE_INLINE i64x8 finite_as_float(const f64x8& x) { return less_equal(magnitude(x), splat(3.4028234663852886e38)); }

FM_LANE_INLINE f64x8 clamp(const f64x8& x, const f64x8& lo, const f64x8& hi) {
  return select(less(x, lo), lo, select(greater(x, hi), hi, x));
}

FM_LANE_INLINE f64x8 flush(const f64x8& x) { return select(less(magnitude(x), splat(1e-20)), splat(0.0), x); }

// floor, exactly: the nearest integer of |x| through 2^52, the sign put back, one taken off
// where that rounded up. |x| >= 2^52 (and NaN, infinities) is its own floor.
FM_LANE_INLINE f64x8 floor_lanes(const f64x8& x) {
#if defined(FM_LANES_AVX512)
  return _mm512_roundscale_pd(reinterpret_cast<const __m512d&>(x), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
#elif defined(FM_LANES_AVX2)
  using f64x4 = double __attribute__((vector_size(32)));
  const f64x4 lo = _mm256_floor_pd(__builtin_shufflevector(x, x, 0, 1, 2, 3));
  const f64x4 hi = _mm256_floor_pd(__builtin_shufflevector(x, x, 4, 5, 6, 7));
  return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
#else
  constexpr double kTwo52 = 4503599627370496.0;
  constexpr int64_t kSign = static_cast<int64_t>(0x8000000000000000ull);
  const f64x8 a = magnitude(x);
  const f64x8 rounded = (a + kTwo52) - kTwo52;
  const f64x8 signed_rounded =
      reinterpret_cast<f64x8>(reinterpret_cast<i64x8>(rounded) | (reinterpret_cast<i64x8>(x) & kSign));
  const f64x8 down = select(greater(signed_rounded, x), signed_rounded - 1.0, signed_rounded);
  return select(less(a, splat(kTwo52)), down, x);
#endif
}

FM_LANE_INLINE f64x8 wrap(const f64x8& phase) { return phase - floor_lanes(phase); }

// Mask reductions by halving, so every step is a register-wide operation.
FM_LANE_INLINE bool all_set(const i64x8& m) {
  const auto h = __builtin_shufflevector(m, m, 0, 1, 2, 3) & __builtin_shufflevector(m, m, 4, 5, 6, 7);
  const auto q = __builtin_shufflevector(h, h, 0, 1) & __builtin_shufflevector(h, h, 2, 3);
  return (q[0] & q[1]) != 0;
}

FM_LANE_INLINE bool any_set(const i64x8& m) {
  const auto h = __builtin_shufflevector(m, m, 0, 1, 2, 3) | __builtin_shufflevector(m, m, 4, 5, 6, 7);
  const auto q = __builtin_shufflevector(h, h, 0, 1) | __builtin_shufflevector(h, h, 2, 3);
  return (q[0] | q[1]) != 0;
}

// The parameters of one sub-sample at twice the rate, one per lane.
struct SubSample {
  f64x8 freq;
  f64x8 mod_freq;
  f64x8 feedback_gain;
  f64x8 index;
};

FM_LANE_INLINE f64x8 guarded_feedback(const f64x8& gain, const f64x8& mod_freq, const f64x8& rate) {
  const f64x8 mag = magnitude(mod_freq);
  const f64x8 g = 1.0 - (mag - 0.18 * rate) / (0.3 * rate);
  const f64x8 tamed = select(less(g, splat(0.15)), gain * 0.15, select(less_equal(g, splat(1.0)), gain * g, gain));
  return select(greater(mag, 0.18 * rate), tamed, gain);
}

// The increments and guarded feedback of a sub-sample, recomputed only in lanes whose
// cached ones were asked for other parameters (lanes outside `active` keep theirs).
FM_LANE_INLINE void refresh_steps(FmLanes& s, const SubSample& p, const i64x8& active) {
  const i64x8 hit = (s.step_cached & equal(s.step_freq, p.freq) & equal(s.step_mod_freq, p.mod_freq) &
                     equal(s.step_feedback, p.feedback_gain)) |
                    ~active;
  if (all_set(hit)) return;
  const f64x8 double_rate = 2.0 * s.rate;
  const f64x8 carrier_inc = clamp(p.freq / double_rate, splat(-kMaxIncrement), splat(kMaxIncrement));
  const f64x8 mod_inc = clamp(p.mod_freq / double_rate, splat(-kMaxIncrement), splat(kMaxIncrement));
  const f64x8 guarded = guarded_feedback(p.feedback_gain, p.mod_freq, s.rate);
  s.carrier_inc = select(hit, s.carrier_inc, carrier_inc);
  s.mod_inc = select(hit, s.mod_inc, mod_inc);
  s.guarded_feedback = select(hit, s.guarded_feedback, guarded);
  s.step_cached |= ~hit;
  s.step_freq = select(hit, s.step_freq, p.freq);
  s.step_mod_freq = select(hit, s.step_mod_freq, p.mod_freq);
  s.step_feedback = select(hit, s.step_feedback, p.feedback_gain);
}

FM_LANE_INLINE f64x8 modulator_argument(const FmLanes& s) {
  return kTwoPi * s.mod_phase + s.guarded_feedback * 0.5 * (s.mod_out1 + s.mod_out2);
}

FM_LANE_INLINE f64x8 carrier_argument(const FmLanes& s, const SubSample& p, const f64x8& m) {
  return kTwoPi * s.carrier_phase + p.index * m;
}

#if defined(FM_LANES_AVX512) || defined(FM_LANES_AVX2)
// The lane sine's values in the running lanes (0 in the others), and the running lanes it
// cannot vouch for, one bit per lane.
struct VouchedSines {
  f64x8 value;
  unsigned unsure;
};

#if defined(FM_LANES_AVX512)
FM_LANE_INLINE VouchedSines vouched_sines(const i64x8& running, const f64x8& arg) {
  const __m512i r = reinterpret_cast<const __m512i&>(running);
  const __mmask8 running_lanes = _mm512_test_epi64_mask(r, r);
  __mmask8 unsure;
  const __m512d v = sine_lanes::sine_or_unsure(reinterpret_cast<const __m512d&>(arg), unsure);
  return {reinterpret_cast<f64x8>(_mm512_maskz_mov_pd(running_lanes, v)),
          static_cast<unsigned>(unsure & running_lanes)};
}
#else
// Two registers of four lanes, as `compare` splits them.
FM_LANE_INLINE VouchedSines vouched_sines(const i64x8& running, const f64x8& arg) {
  const f64x8 r = reinterpret_cast<f64x8>(running);
  const __m256d running_lo = __builtin_shufflevector(r, r, 0, 1, 2, 3);
  const __m256d running_hi = __builtin_shufflevector(r, r, 4, 5, 6, 7);
  __m256d unsure_lo, unsure_hi;
  const __m256d lo = sine_lanes_avx2::sine_or_unsure(__builtin_shufflevector(arg, arg, 0, 1, 2, 3), unsure_lo);
  const __m256d hi = sine_lanes_avx2::sine_or_unsure(__builtin_shufflevector(arg, arg, 4, 5, 6, 7), unsure_hi);
  using f64x4 = double __attribute__((vector_size(32)));
  const f64x4 value_lo = _mm256_and_pd(lo, running_lo);
  const f64x4 value_hi = _mm256_and_pd(hi, running_hi);
  const int unsure = _mm256_movemask_pd(_mm256_and_pd(unsure_lo, running_lo)) |
                     _mm256_movemask_pd(_mm256_and_pd(unsure_hi, running_hi)) << 4;
  return {__builtin_shufflevector(value_lo, value_hi, 0, 1, 2, 3, 4, 5, 6, 7), static_cast<unsigned>(unsure)};
}
#endif

// The lanes the lane sine left to the library take its sine, one after another.
FM_LANE_INLINE void library_sines(unsigned lanes, const f64x8& arg, f64x8& out) {
  for (; lanes != 0; lanes &= lanes - 1) {
    const int lane = __builtin_ctz(lanes);
    out[lane] = std::sin(arg[lane]);
  }
}

// The sines of the lanes running frame f, vouched for by the lane sine or taken from the
// library lane by lane; a lane past its own frames gets 0.
FM_LANE_INLINE f64x8 sines(const FmLanes& s, int f, const f64x8& arg) {
  VouchedSines v = vouched_sines(s.running[f], arg);
  library_sines(v.unsure, arg, v.value);
  return v.value;
}

// Two independent sets: set a of frame fa, set b of frame fb >= fa.
FM_LANE_INLINE void sine_pairs(const FmLanes& s, int fa, const f64x8& arg_a, int fb, const f64x8& arg_b,
                               f64x8& out_a, f64x8& out_b) {
  const VouchedSines a = vouched_sines(s.running[fa], arg_a);
  const VouchedSines b = vouched_sines(s.running[fb], arg_b);
  out_a = a.value;
  out_b = b.value;
  // Set b first: the callers pass the next modulator there, which the chain waits on.
  library_sines(b.unsure, arg_b, out_b);
  library_sines(a.unsure, arg_a, out_a);
}
#else
// The sines stay the library's scalar sine, one lane after another; a lane past its own
// frames gets 0.
FM_LANE_INLINE f64x8 sines(const FmLanes& s, int f, const f64x8& arg) {
  f64x8 out = {};
  for (int lane = 0; lane < s.count; ++lane) {
    if (f < s.frames[lane]) out[lane] = std::sin(arg[lane]);
  }
  return out;
}

// Two independent sets interleaved lane by lane: set a of frame fa, set b of frame fb >= fa.
FM_LANE_INLINE void sine_pairs(const FmLanes& s, int fa, const f64x8& arg_a, int fb, const f64x8& arg_b,
                               f64x8& out_a, f64x8& out_b) {
  out_a = f64x8{};
  out_b = f64x8{};
  for (int lane = 0; lane < s.count; ++lane) {
    if (fb < s.frames[lane]) {
      out_a[lane] = std::sin(arg_a[lane]);
      out_b[lane] = std::sin(arg_b[lane]);
    } else if (fa < s.frames[lane]) {
      out_a[lane] = std::sin(arg_a[lane]);
    }
  }
}

#endif

// Shifts the modulator history and wraps both phases after a sub-sample.
FM_LANE_INLINE void advance(FmLanes& s, const f64x8& m, const i64x8& active) {
  s.mod_out2 = select(active, flush(s.mod_out1), s.mod_out2);
  s.mod_out1 = select(active, flush(m), s.mod_out1);
  s.carrier_phase = select(active, wrap(s.carrier_phase + s.carrier_inc), s.carrier_phase);
  s.mod_phase = select(active, wrap(s.mod_phase + s.mod_inc), s.mod_phase);
}

FM_LANE_INLINE f64x8 branch_sum(const f32x8* w) {
  const double* h = kHalfbandLong;
  f64x8 sum = {};
#pragma GCC unroll 16
  for (int i = 0; i < kTaps; ++i) sum += h[i] * (widen(w[kTaps - 1 - i]) + widen(w[kTaps + i]));
  return sum;
}

// One frame's conditioned parameters; the lanes running it are `active`.
struct Frame {
  i64x8 active;
  f64x8 freq;
  SubSample first;
  SubSample second;
};

// Conditions frame f's parameters (the state is only read).
FM_LANE_INLINE void begin_frame(const FmLanes& s, int f, Frame& fr) {
  fr.active = s.running[f];
  const f64x8 x = widen(s.freq[f]);
  fr.freq = select(finite_as_float(x), clamp(x, s.freq_lo, s.freq_hi), splat(0.0));
  const f64x8 mod_freq = s.ratio * fr.freq;
  fr.second = SubSample{fr.freq, mod_freq, s.feedback_gain, s.index};
  const f64x8 half_freq = (s.prev_freq + fr.freq) / 2.0;
  const f64x8 half_feedback = (s.feedback + s.prev_feedback) / 2.0;
  fr.first = SubSample{
      select(s.has_prev, half_freq, fr.freq),
      select(s.has_prev, ((s.ratio + s.prev_ratio) / 2.0) * half_freq, mod_freq),
      select(s.has_prev, 3.0 * (half_feedback * half_feedback), s.feedback_gain),
      select(s.has_prev, (s.prev_index + s.index) / 2.0, s.index),
  };
}

FM_LANE_INLINE void commit_parameters(FmLanes& s, const Frame& fr) {
  s.prev_freq = select(fr.active, fr.freq, s.prev_freq);
  s.prev_ratio = select(fr.active, s.ratio, s.prev_ratio);
  s.prev_index = select(fr.active, s.index, s.prev_index);
  s.prev_feedback = select(fr.active, s.feedback, s.prev_feedback);
  s.has_prev |= fr.active;
}

// The decimator's push of frame f; returns the running lanes whose result is not finite.
FM_LANE_INLINE i64x8 decimate(FmLanes& s, const Frame& fr, int f, const f64x8& c_a, const f64x8& c_b) {
  s.ring[kRingSize + f] = narrow(c_a);
  s.delay[kTaps + f] = narrow(c_b);
  s.out[f] = narrow(0.5 * widen(s.delay[f]) + branch_sum(s.ring + f + 1));
  const i64x8 finite_lanes = finite_as_float(widen(s.out[f])) & finite(s.mod_out1) & finite(s.carrier_phase);
  return ~finite_lanes & fr.active;
}

// The first modulator's argument of a frame begun ahead: its guarded feedback as the step
// cache will give it, the cache itself still untouched.
FM_LANE_INLINE f64x8 early_modulator_argument(const FmLanes& s, const SubSample& p, const i64x8& active) {
  const i64x8 hit = (s.step_cached & equal(s.step_freq, p.freq) & equal(s.step_mod_freq, p.mod_freq) &
                     equal(s.step_feedback, p.feedback_gain)) |
                    ~active;
  const f64x8 guarded =
      all_set(hit) ? s.guarded_feedback
                   : select(hit, s.guarded_feedback, guarded_feedback(p.feedback_gain, p.mod_freq, s.rate));
  return kTwoPi * s.mod_phase + guarded * 0.5 * (s.mod_out1 + s.mod_out2);
}

// Lanes that went non-finite in frame f restart, and the next frame, begun ahead on their
// old state, is begun again and their first modulator taken anew.
[[gnu::noinline]] void restart_lanes(FmLanes& s, const i64x8& broken, int f, Frame& next, f64x8& next_m_a) {
  for (int lane = 0; lane < s.count; ++lane) {
    if (broken[lane]) reset_lane(s, lane, f);
  }
  if (f + 1 >= s.longest) return;
  begin_frame(s, f + 1, next);
  const f64x8 arg = early_modulator_argument(s, next.first, next.active);
  for (int lane = 0; lane < s.count; ++lane) {
    if (broken[lane] && f + 1 < s.frames[lane]) next_m_a[lane] = std::sin(arg[lane]);
  }
}

// Frame by frame, the sines in dependency order: the first carrier beside the second
// modulator, then the second carrier beside the next frame's first modulator, which waits
// only on this frame's modulator.
FM_LANE_INLINE void run_lanes(FmLanes& s) {
  if (s.longest == 0) return;
  Frame frames[2];
  begin_frame(s, 0, frames[0]);
  refresh_steps(s, frames[0].first, frames[0].active);
  f64x8 m_a = sines(s, 0, modulator_argument(s));
  for (int f = 0; f < s.longest; ++f) {
    Frame& fr = frames[f & 1];
    Frame& next = frames[(f + 1) & 1];
    const f64x8 carrier_arg_a = carrier_argument(s, fr.first, m_a);
    advance(s, m_a, fr.active);
    refresh_steps(s, fr.second, fr.active);
    f64x8 c_a, m_b;
    sine_pairs(s, f, carrier_arg_a, f, modulator_argument(s), c_a, m_b);
    const f64x8 carrier_arg_b = carrier_argument(s, fr.second, m_b);
    advance(s, m_b, fr.active);
    commit_parameters(s, fr);

    const bool more = f + 1 < s.longest;
    f64x8 c_b, next_m_a = {};
    if (more) {
      begin_frame(s, f + 1, next);
      sine_pairs(s, f, carrier_arg_b, f + 1, early_modulator_argument(s, next.first, next.active), c_b, next_m_a);
    } else {
      c_b = sines(s, f, carrier_arg_b);
    }
    const i64x8 broken = decimate(s, fr, f, c_a, c_b);
    if (any_set(broken)) restart_lanes(s, broken, f, next, next_m_a);
    if (more) refresh_steps(s, next.first, next.active);
    m_a = next_m_a;
  }
}

}  // namespace
}  // namespace er::fm_lanes
