// The FM lanes: up to eight FM oscillators side by side, each lane with exactly the
// operations of fm_osc_process in the same order. The sines are the correctly rounded
// maths::sin: with AVX2 or AVX-512 the lane sine gives them a vector at once wherever it can
// vouch for its rounding (for a carrier, which is only ever rounded to a float, for the
// float of it), and the rest are called lane by lane; without it every sine is called lane
// after lane, so that independent voices' sines overlap. With AVX2 the lanes run as two
// halves of four, frame by frame side by side.
#include <cmath>
#include <cstdint>

#include "dsp/osc_fm.h"
#include "lanes/kernels/fm.h"
#include "lanes/kernels/vocabulary.h"
#include "maths/maths.h"

#include "lanes/kernels/sine.h"

namespace er::lanes::LANES_SET {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kMaxIncrement = 0.45;

// The parameters of one sub-sample at twice the rate, one per lane.
template <class F>
struct SubSample {
  F freq;
  F mod_freq;
  F feedback_gain;
  F index;
};

template <class F>
LANE_INLINE F guarded_feedback(const F& gain, const F& mod_freq, const F& rate) {
  const F mag = magnitude(mod_freq);
  const F g = 1.0 - (mag - 0.18 * rate) / (0.3 * rate);
  const F tamed = select(less(g, splat<F>(0.15)), gain * 0.15, select(less_equal(g, splat<F>(1.0)), gain * g, gain));
  return select(greater(mag, 0.18 * rate), tamed, gain);
}

// The increments and guarded feedback of a sub-sample, recomputed only in lanes whose
// cached ones were asked for other parameters (lanes outside `active` keep theirs).
template <class F>
LANE_INLINE void refresh_steps(FmLanesOf<F>& s, const SubSample<F>& p, const MaskOf<F>& active) {
  const MaskOf<F> hit = (s.step_cached & equal(s.step_freq, p.freq) & equal(s.step_mod_freq, p.mod_freq) &
                         equal(s.step_feedback, p.feedback_gain)) |
                        ~active;
  if (all_set(hit)) return;
  const F double_rate = 2.0 * s.rate;
  const F carrier_inc = clamp(p.freq / double_rate, splat<F>(-kMaxIncrement), splat<F>(kMaxIncrement));
  const F mod_inc = clamp(p.mod_freq / double_rate, splat<F>(-kMaxIncrement), splat<F>(kMaxIncrement));
  const F guarded = guarded_feedback(p.feedback_gain, p.mod_freq, s.rate);
  s.carrier_inc = select(hit, s.carrier_inc, carrier_inc);
  s.mod_inc = select(hit, s.mod_inc, mod_inc);
  s.guarded_feedback = select(hit, s.guarded_feedback, guarded);
  s.step_cached |= ~hit;
  s.step_freq = select(hit, s.step_freq, p.freq);
  s.step_mod_freq = select(hit, s.step_mod_freq, p.mod_freq);
  s.step_feedback = select(hit, s.step_feedback, p.feedback_gain);
}

template <class F>
LANE_INLINE F modulator_argument(const FmLanesOf<F>& s) {
  return kTwoPi * s.mod_phase + s.guarded_feedback * 0.5 * (s.mod_out1 + s.mod_out2);
}

// From the carrier phase before the sub-sample's advance.
template <class F>
LANE_INLINE F carrier_argument(const F& carrier_phase, const SubSample<F>& p, const F& m) {
  return kTwoPi * carrier_phase + p.index * m;
}

// A register of modulator sines, its argument, and the lanes (one bit each) whose value was
// taken on trust: the lane sine could not vouch for it, and the scalar sine's word on it is
// asked one step later, off the feedback chain (see settle).
template <class F>
struct Modulator {
  F value;
  F arg;
  unsigned doubtful;
};

#if defined(LANES_HAVE_EXACT_FUNCTIONS)
// The lane sine's values in the running lanes (0 in the others), and the running lanes it
// cannot vouch for, one bit per lane.
template <class F>
struct VouchedSines {
  F value;
  unsigned unsure;
};

// What a sine is wanted for: a modulator's value feeds back as a double and must be the
// scalar sine's to the bit; a carrier's is only ever rounded to a float, so a lane whose
// float is sure needs no scalar sine even where the lane's double is not sure.
enum class SineUse { Modulator, Carrier };

// F is a register's worth of lanes: eight with AVX-512, a half of four with AVX2.
template <SineUse kUse, class F>
LANE_INLINE VouchedSines<F> vouched_sines(const MaskOf<F>& running, const F& arg) {
  static_assert(sizeof(F) == sizeof(exact::Wide));
  const exact::WideMask running_lanes = exact::mask_of(__builtin_bit_cast(exact::WideIndex, running));
  const exact::Wide x = __builtin_bit_cast(exact::Wide, arg);
  exact::WideMask unsure;
  const exact::Wide v =
      kUse == SineUse::Modulator ? exact::sine_or_unsure(x, unsure) : exact::sine_for_float_or_unsure(x, unsure);
  return {__builtin_bit_cast(F, exact::only(running_lanes, v)), exact::lane_bits(exact::both(unsure, running_lanes))};
}

// The lanes the lane sine left to the scalar sine take it, one after another.
template <class F>
LANE_INLINE void library_sines(unsigned lanes, const F& arg, F& out) {
  for (; lanes != 0; lanes &= lanes - 1) {
    const int lane = __builtin_ctz(lanes);
    out[lane] = maths::sin(arg[lane]);
  }
}

// The sines of the lanes running frame f, vouched for by the lane sine or taken from the
// scalar sine lane by lane; a lane past its own frames gets 0.
template <SineUse kUse, class F>
LANE_INLINE F sines(const FmLanesOf<F>& s, int f, const F& arg) {
  VouchedSines<F> v = vouched_sines<kUse>(s.running[f], arg);
  library_sines(v.unsure, arg, v.value);
  return v.value;
}

// A carrier of frame fa and a modulator of frame fb >= fa, independent of each other. The
// modulator's unsure lanes go on with the lane sine's value, to be settled later.
template <class F>
LANE_INLINE void carrier_and_modulator(const FmLanesOf<F>& s, int fa, const F& carrier_arg, int fb,
                                       const F& modulator_arg, F& carrier, Modulator<F>& modulator) {
  const VouchedSines<F> c = vouched_sines<SineUse::Carrier>(s.running[fa], carrier_arg);
  const VouchedSines<F> m = vouched_sines<SineUse::Modulator>(s.running[fb], modulator_arg);
  carrier = c.value;
  modulator = {m.value, modulator_arg, m.unsure};
  library_sines(c.unsure, carrier_arg, carrier);
}

// The scalar sines of the modulator's lanes taken on trust, asked while the next sines are
// under way; returns the lanes where it differs from the lane sine (rarely: the true value
// lay across the midway point from the lane's double), which take the scalar value.
template <class F>
LANE_INLINE unsigned settle(Modulator<F>& m) {
  unsigned differ = 0;
  for (unsigned lanes = m.doubtful; lanes != 0; lanes &= lanes - 1) {
    const int lane = __builtin_ctz(lanes);
    const double scalar = maths::sin(m.arg[lane]);
    if (__builtin_bit_cast(uint64_t, scalar) != __builtin_bit_cast(uint64_t, m.value[lane])) {
      m.value[lane] = scalar;
      differ |= 1u << lane;
    }
  }
  m.doubtful = 0;
  return differ;
}
#else
// The sines stay the scalar sine, one lane after another; a lane past its own
// frames gets 0.
enum class SineUse { Modulator, Carrier };

template <SineUse, class F>
LANE_INLINE F sines(const FmLanesOf<F>& s, int f, const F& arg) {
  F out = {};
  for (int lane = 0; lane < s.count; ++lane) {
    if (f < s.frames[lane]) out[lane] = maths::sin(arg[lane]);
  }
  return out;
}

// A carrier of frame fa and a modulator of frame fb >= fa, interleaved lane by lane; nothing
// is taken on trust.
template <class F>
LANE_INLINE void carrier_and_modulator(const FmLanesOf<F>& s, int fa, const F& carrier_arg, int fb,
                                       const F& modulator_arg, F& carrier, Modulator<F>& modulator) {
  carrier = F{};
  modulator = {F{}, modulator_arg, 0};
  for (int lane = 0; lane < s.count; ++lane) {
    if (fb < s.frames[lane]) {
      carrier[lane] = maths::sin(carrier_arg[lane]);
      modulator.value[lane] = maths::sin(modulator_arg[lane]);
    } else if (fa < s.frames[lane]) {
      carrier[lane] = maths::sin(carrier_arg[lane]);
    }
  }
}

template <class F>
LANE_INLINE unsigned settle(Modulator<F>&) {
  return 0;
}

#endif

// Shifts the modulator history and wraps both phases after a sub-sample.
template <class F>
LANE_INLINE void advance(FmLanesOf<F>& s, const F& m, const MaskOf<F>& active) {
  s.mod_out2 = select(active, flush(s.mod_out1), s.mod_out2);
  s.mod_out1 = select(active, flush(m), s.mod_out1);
  s.carrier_phase = select(active, wrap(s.carrier_phase + s.carrier_inc), s.carrier_phase);
  s.mod_phase = select(active, wrap(s.mod_phase + s.mod_inc), s.mod_phase);
}

template <class F>
LANE_INLINE F branch_sum(const F* w) {
  const double* h = kHalfbandLong;
  F sum = {};
#pragma GCC unroll 16
  for (int i = 0; i < kTaps; ++i) sum += h[i] * (w[kTaps - 1 - i] + w[kTaps + i]);
  return sum;
}

// One frame's conditioned parameters; the lanes running it are `active`.
template <class F>
struct Frame {
  MaskOf<F> active;
  F freq;
  SubSample<F> first;
  SubSample<F> second;
};

// Conditions frame f's parameters (the state is only read).
template <class F>
LANE_INLINE void begin_frame(const FmLanesOf<F>& s, int f, Frame<F>& fr) {
  fr.active = s.running[f];
  const F x = widen(s.freq[f]);
  fr.freq = select(finite_as_float(x), clamp(x, s.freq_lo, s.freq_hi), splat<F>(0.0));
  const F mod_freq = s.ratio * fr.freq;
  fr.second = SubSample<F>{fr.freq, mod_freq, s.feedback_gain, s.index};
  const F half_freq = (s.prev_freq + fr.freq) / 2.0;
  const F half_feedback = (s.feedback + s.prev_feedback) / 2.0;
  fr.first = SubSample<F>{
      select(s.has_prev, half_freq, fr.freq),
      select(s.has_prev, ((s.ratio + s.prev_ratio) / 2.0) * half_freq, mod_freq),
      select(s.has_prev, 3.0 * (half_feedback * half_feedback), s.feedback_gain),
      select(s.has_prev, (s.prev_index + s.index) / 2.0, s.index),
  };
}

template <class F>
LANE_INLINE void commit_parameters(FmLanesOf<F>& s, const Frame<F>& fr) {
  s.prev_freq = select(fr.active, fr.freq, s.prev_freq);
  s.prev_ratio = select(fr.active, s.ratio, s.prev_ratio);
  s.prev_index = select(fr.active, s.index, s.prev_index);
  s.prev_feedback = select(fr.active, s.feedback, s.prev_feedback);
  s.has_prev |= fr.active;
}

// The decimator's push of frame f; returns the running lanes whose result is not finite.
template <class F>
LANE_INLINE MaskOf<F> decimate(FmLanesOf<F>& s, const Frame<F>& fr, int f, const F& c_a, const F& c_b) {
  s.ring[kRingSize + f] = narrow(c_a);
  s.ring_wide[kRingSize + f] = widen(s.ring[kRingSize + f]);
  s.delay[kTaps + f] = narrow(c_b);
  s.out[f] = narrow(0.5 * widen(s.delay[f]) + branch_sum(s.ring_wide + f + 1));
  const MaskOf<F> finite_lanes = finite_as_float(widen(s.out[f])) & finite(s.mod_out1) & finite(s.carrier_phase);
  return ~finite_lanes & fr.active;
}

// The first modulator's argument of a frame begun ahead: its guarded feedback as the step
// cache will give it, the cache itself still untouched.
template <class F>
LANE_INLINE F early_modulator_argument(const FmLanesOf<F>& s, const SubSample<F>& p, const MaskOf<F>& active) {
  const MaskOf<F> hit = (s.step_cached & equal(s.step_freq, p.freq) & equal(s.step_mod_freq, p.mod_freq) &
                         equal(s.step_feedback, p.feedback_gain)) |
                        ~active;
  const F guarded =
      all_set(hit) ? s.guarded_feedback
                   : select(hit, s.guarded_feedback, guarded_feedback(p.feedback_gain, p.mod_freq, s.rate));
  return kTwoPi * s.mod_phase + guarded * 0.5 * (s.mod_out1 + s.mod_out2);
}

// A lane whose result went non-finite after push `frame` starts again as fm_osc_reset
// leaves it, and gives 0 for that frame (rare, so it is out of line).
template <class F>
[[gnu::noinline]] void reset_lane(FmLanesOf<F>& s, int lane, int frame) {
  FmOscState fresh;
  fresh.seed = s.seed[lane];
  fm_osc_reset(fresh);
  s.carrier_phase[lane] = fresh.carrier_phase;
  s.mod_phase[lane] = fresh.mod_phase;
  s.mod_out1[lane] = fresh.mod_out1;
  s.mod_out2[lane] = fresh.mod_out2;
  s.has_prev[lane] = fresh.has_prev ? -1 : 0;
  for (int j = frame + 1; j <= frame + kRingSize; ++j) {
    s.ring[j][lane] = 0.0f;
    s.ring_wide[j][lane] = 0.0;
  }
  for (int j = frame + 1; j <= frame + kTaps; ++j) s.delay[j][lane] = 0.0f;
  s.out[frame][lane] = 0.0f;
  s.restart_push[lane] = frame + 1;
  s.restart_pos[lane] = fresh.decimator.pos;
  s.restart_delay_pos[lane] = fresh.decimator.delay_pos;
}

// Lanes that went non-finite in frame f restart, and the next frame, begun ahead on their
// old state, is begun again and their first modulator taken anew.
template <class F>
[[gnu::noinline]] void restart_lanes(FmLanesOf<F>& s, const MaskOf<F>& broken, int f, Frame<F>& next,
                                     Modulator<F>& next_m_a) {
  for (int lane = 0; lane < s.count; ++lane) {
    if (broken[lane]) reset_lane(s, lane, f);
  }
  if (f + 1 >= s.longest) return;
  begin_frame(s, f + 1, next);
  const F arg = early_modulator_argument(s, next.first, next.active);
  for (int lane = 0; lane < s.count; ++lane) {
    if (broken[lane] && f + 1 < s.frames[lane]) {
      next_m_a.value[lane] = maths::sin(arg[lane]);
      next_m_a.doubtful &= ~(1u << lane);
    }
  }
}

// Frame by frame, the sines in dependency order: the first carrier beside the second
// modulator, then the second carrier beside the next frame's first modulator, which waits
// only on this frame's modulator. The loop keeps two frames (this one and the one begun
// ahead) and the next frame's first modulator, m_a.
template <class F>
LANE_INLINE Modulator<F> start_frames(FmLanesOf<F>& s, Frame<F>* frames) {
  for (int j = 0; j < kRingSize; ++j) s.ring_wide[j] = widen(s.ring[j]);
  begin_frame(s, 0, frames[0]);
  refresh_steps(s, frames[0].first, frames[0].active);
  const F arg = modulator_argument(s);
  return {sines<SineUse::Modulator>(s, 0, arg), arg, 0};
}

// Whether the block is steady: every running lane ended the last block with the parameters
// it has now, bit for bit, and keeps its frequency throughout. Then each sub-sample's
// parameters are frame 0's second ones ((p + p)/2 = p), the step cache refreshed for frame
// 0 holds for every sub-sample, and the frames need neither the first sub-sample's
// interpolation nor the cache's checks.
template <class F>
LANE_INLINE bool steady_block(const FmLanesOf<F>& s, const Frame<F>& first) {
  using Mask = MaskOf<F>;
  const auto same = [](const F& a, const F& b) { return __builtin_bit_cast(Mask, a) == __builtin_bit_cast(Mask, b); };
  Mask steady = s.has_prev & same(s.prev_freq, first.freq) & same(s.prev_ratio, s.ratio) &
                same(s.prev_index, s.index) & same(s.prev_feedback, s.feedback);
  const F freq = widen(s.freq[0]);
  for (int f = 1; f < s.longest; ++f) steady &= same(widen(s.freq[f]), freq) | ~s.running[f];
  return all_set(steady | ~first.active);
}

// A frame of a steady block: both frames hold frame 0's parameters throughout (a restart's
// begin_frame gives them again, bit for bit), so only the running lanes change.
template <class F>
LANE_INLINE void begin_steady_frame(const FmLanesOf<F>& s, int f, Frame<F>& fr) {
  fr.active = s.running[f];
}

// Frame f's second carrier beside the next frame's first modulator, or alone in the last
// frame (`more` false).
template <bool kSteady, class F>
LANE_INLINE void second_sines(const FmLanesOf<F>& s, const Frame<F>& fr, const Frame<F>& next, int f, bool more,
                              const F& carrier_phase, const Modulator<F>& m_b, F& c_b, Modulator<F>& next_m_a) {
  const F carrier_arg = carrier_argument(carrier_phase, fr.second, m_b.value);
  if (more) {
    const F next_arg = kSteady ? modulator_argument(s) : early_modulator_argument(s, next.first, next.active);
    carrier_and_modulator(s, f, carrier_arg, f + 1, next_arg, c_b, next_m_a);
  } else {
    c_b = sines<SineUse::Carrier>(s, f, carrier_arg);
  }
}

// A modulator taken on trust has been used twice when it is settled: in the carrier's
// argument and, through the history, in the next modulator's; where the scalar sine differs,
// the history takes its value and both sines are taken again.
// In a steady block (kSteady) the frames keep frame 0's parameters.
template <bool kSteady, class F>
LANE_INLINE void run_frame(FmLanesOf<F>& s, Frame<F>* frames, Modulator<F>& m_a, int f) {
  Frame<F>& fr = frames[f & 1];
  Frame<F>& next = frames[(f + 1) & 1];
  const F carrier_phase_a = s.carrier_phase;
  advance(s, m_a.value, fr.active);
  if (!kSteady) refresh_steps(s, fr.second, fr.active);
  F c_a;
  Modulator<F> m_b;
  carrier_and_modulator(s, f, carrier_argument(carrier_phase_a, fr.first, m_a.value), f, modulator_argument(s), c_a,
                        m_b);
  if (m_a.doubtful != 0 && settle(m_a) != 0) {
    s.mod_out1 = select(fr.active, flush(m_a.value), s.mod_out1);
    carrier_and_modulator(s, f, carrier_argument(carrier_phase_a, fr.first, m_a.value), f, modulator_argument(s),
                          c_a, m_b);
  }
  const F carrier_phase_b = s.carrier_phase;
  advance(s, m_b.value, fr.active);
  commit_parameters(s, fr);

  const bool more = f + 1 < s.longest;
  F c_b;
  Modulator<F> next_m_a = {};
  if (more) {
    if (kSteady) {
      begin_steady_frame(s, f + 1, next);
    } else {
      begin_frame(s, f + 1, next);
    }
  }
  second_sines<kSteady>(s, fr, next, f, more, carrier_phase_b, m_b, c_b, next_m_a);
  if (m_b.doubtful != 0 && settle(m_b) != 0) {
    s.mod_out1 = select(fr.active, flush(m_b.value), s.mod_out1);
    second_sines<kSteady>(s, fr, next, f, more, carrier_phase_b, m_b, c_b, next_m_a);
  }
  const MaskOf<F> broken = decimate(s, fr, f, c_a, c_b);
  if (any_set(broken)) restart_lanes(s, broken, f, next, next_m_a);
  if (more && !kSteady) refresh_steps(s, next.first, next.active);
  m_a = next_m_a;
}

// The block's frames, the steady way where the block is steady.
template <class F>
LANE_INLINE void run_frames(FmLanesOf<F>& s, Frame<F>* frames, Modulator<F>& m_a, bool steady, int f) {
  if (steady) {
    run_frame<true>(s, frames, m_a, f);
  } else {
    run_frame<false>(s, frames, m_a, f);
  }
}

// Frame 0 begun; in a steady block frames[1] starts as its copy.
template <class F>
LANE_INLINE bool begin_block(FmLanesOf<F>& s, Frame<F>* frames, Modulator<F>& m_a) {
  m_a = start_frames(s, frames);
  const bool steady = steady_block(s, frames[0]);
  if (steady) frames[1] = frames[0];
  return steady;
}

template <class F>
LANE_INLINE void run_lanes(FmLanesOf<F>& s) {
  if (s.longest == 0) return;
  Frame<F> frames[2];
  Modulator<F> m_a;
  if (begin_block(s, frames, m_a)) {
    for (int f = 0; f < s.longest; ++f) run_frame<true>(s, frames, m_a, f);
  } else {
    for (int f = 0; f < s.longest; ++f) run_frame<false>(s, frames, m_a, f);
  }
}

#if defined(__AVX2__) && !defined(__AVX512F__)
// With AVX2 the lanes run as two halves of four, frame by frame side by side: each half's
// chain of sines waits on its own previous one, so the other half's run while it waits.
using FmHalf = FmLanesOf<f64x4>;

#define FM_LANE_VECTORS(X)                                                                                     \
  X(rate) X(carrier_phase) X(mod_phase) X(mod_out1) X(mod_out2) X(prev_freq) X(prev_ratio) X(prev_index)  \
  X(prev_feedback) X(has_prev) X(step_cached) X(step_freq) X(step_mod_freq) X(step_feedback) X(carrier_inc) \
  X(mod_inc) X(guarded_feedback) X(ratio) X(index) X(feedback) X(feedback_gain) X(freq_lo) X(freq_hi)
#define FM_LANE_VALUES(X) X(frames) X(seed) X(restart_push) X(restart_pos) X(restart_delay_pos)

// Half h of the lanes: the half of every vector and the values of lanes 4h to 4h + 3.
void halve(const FmLanes& s, FmHalf& half, int h) {
#define FM_HALVE_VECTOR(x) half.x = half_of<decltype(half.x)>(s.x, h);
#define FM_HALVE_VALUES(x) for (int j = 0; j < 4; ++j) half.x[j] = s.x[4 * h + j];
  FM_LANE_VECTORS(FM_HALVE_VECTOR)
  FM_LANE_VALUES(FM_HALVE_VALUES)
#undef FM_HALVE_VECTOR
#undef FM_HALVE_VALUES
  for (int f = 0; f < s.longest; ++f) {
    half.running[f] = half_of<i64x4>(s.running[f], h);
    half.freq[f] = half_of<f32x4>(s.freq[f], h);
  }
  for (int j = 0; j < kRingSize + s.longest; ++j) half.ring[j] = half_of<f32x4>(s.ring[j], h);
  for (int j = 0; j < kTaps + s.longest; ++j) half.delay[j] = half_of<f32x4>(s.delay[j], h);
  const int in_half = s.count - 4 * h;
  half.count = in_half < 4 ? in_half : 4;
  half.longest = 0;
  for (int j = 0; j < half.count; ++j) half.longest = half.frames[j] > half.longest ? half.frames[j] : half.longest;
}

// A half's lanes back into the eight.
void unhalve(const FmHalf& half, FmLanes& s, int h) {
#define FM_UNHALVE_VECTOR(x) put_half(s.x, h, half.x);
#define FM_UNHALVE_VALUES(x) for (int j = 0; j < 4; ++j) s.x[4 * h + j] = half.x[j];
  FM_LANE_VECTORS(FM_UNHALVE_VECTOR)
  FM_LANE_VALUES(FM_UNHALVE_VALUES)
#undef FM_UNHALVE_VECTOR
#undef FM_UNHALVE_VALUES
  for (int j = 0; j < kRingSize + s.longest; ++j) put_half(s.ring[j], h, half.ring[j]);
  for (int j = 0; j < kTaps + s.longest; ++j) put_half(s.delay[j], h, half.delay[j]);
  for (int f = 0; f < s.longest; ++f) put_half(s.out[f], h, half.out[f]);
}

#undef FM_LANE_VECTORS
#undef FM_LANE_VALUES

void run_in_halves(FmLanes& s) {
  FmHalf halves[2];
  Frame<f64x4> frames[2][2];
  Modulator<f64x4> m_a[2];
  bool steady[2] = {};
  const int count = s.count > 4 ? 2 : 1;
  for (int h = 0; h < count; ++h) {
    halve(s, halves[h], h);
    if (halves[h].longest > 0) steady[h] = begin_block(halves[h], frames[h], m_a[h]);
  }
  for (int f = 0; f < s.longest; ++f) {
    for (int h = 0; h < count; ++h) {
      if (f < halves[h].longest) run_frames(halves[h], frames[h], m_a[h], steady[h], f);
    }
  }
  for (int h = 0; h < count; ++h) unhalve(halves[h], s, h);
}
#endif

}  // namespace

void run_fm_lanes(FmLanes& s) {
#if defined(__AVX2__) && !defined(__AVX512F__)
  run_in_halves(s);
#else
  run_lanes(s);
#endif
}

}  // namespace er::lanes::LANES_SET
