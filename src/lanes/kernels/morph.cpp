// The morphing oscillator's lanes: eight voices at a time, each lane with exactly the
// operations of morph_osc_step in the same order. With AVX2 the sample loop runs each half
// of the lanes in vectors of four.

#include <cmath>
#include <cstdint>

#include "dsp/osc_morph.h"
#include "dsp/osc_morph_kernel.h"
#include "dsp/step_residual.h"
#include "lanes/kernels/bank_lanes.h"
#include "lanes/kernels/set.h"
#include "lanes/morph.h"
#include "lanes/token.h"

namespace er::morph_lanes {

using namespace residual_lanes;

static_assert(kMorphLanes == kLanes);

// Eight voices' oscillators in lane form: lane j of every vector belongs to job j. F is the
// vector of eight lanes, or (AVX2) of the four lanes of a half, whose lane j is job 4h + j.
template <class F>
struct MorphLaneStateOf {
  BankLanesOf<F> banks;
  F phase[kMorphMaxUnison];
  F ratio[kMorphMaxUnison], gain_left[kMorphMaxUnison], gain_right[kMorphMaxUnison];
  F unison;  // member m runs in the lanes where m < unison
  F width, fraction, fall_height, wrap_height;
  MaskOf<F> has_pulse;
  F frames;  // a lane is live on sample i while i < frames
  F freq[kMorphLaneMaxFrames];
  // Each member's unbounded increment, when every lane's frequency holds for the block.
  F held_inc[kMorphMaxUnison];
  bool held;
  int count;        // lanes in use
  int max_unison;   // members to run
  int max_frames;   // samples to run
  int min_frames;   // samples on which every lane in use is live
  int segment;      // the shape segment of every lane, or -1 when they differ
  bool any_fraction;  // some lane mixes in the segment's second component
  bool left_only;     // every job is heard on the left only
  int lane_segment[kMorphLanes];
  MemoCursor* sine_memo[kMorphLanes];  // each job's state's
};

using MorphLaneState = MorphLaneStateOf<f64x8>;

// The lane form a call kept for the next one: a call of eight jobs on the same records, each
// still carrying the token this form's write-back gave it, starts from its phases, banks and
// members instead of reading the records again.
struct alignas(64) MorphLaneHold {
  MorphLaneState lanes;
  KeptRecords<MorphOscState, kMorphLanes> kept;
  bool left_only;  // the right banks were not read: only a left-only call may start from it
};

namespace {

#if defined(__AVX2__) && !defined(__AVX512F__)
[[maybe_unused]] LANE_INLINE f64x4 floor_lanes(const f64x4& x) {
  return _mm256_round_pd(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}
#endif

[[maybe_unused]] LANE_INLINE f64x8 floor_lanes(const f64x8& x) {
#if defined(__AVX512F__)
  const __m512d r = _mm512_roundscale_pd(reinterpret_cast<const __m512d&>(x), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  return reinterpret_cast<const f64x8&>(r);
#else
  f64x8 floored = x;
  for (int j = 0; j < kMorphLanes; ++j) floored[j] = std::floor(x[j]);
  return floored;
#endif
}

template <class F>
LANE_INLINE F triangle_lanes(const F& phase, const F& width) {
  const F x = phase + width / 2.0;
  const F u = x - floor_lanes(x);
  const F falling = 1.0 - 2.0 * (u - width) / (1.0 - width);
  const F rising = 2.0 * u / width - 1.0;
  return u >= width ? falling : rising;
}

// The sine only where a member runs: it is the one component that costs a call per lane.
template <class F>
LANE_INLINE F sine_lanes(const MorphLaneStateOf<F>& s, const F& phase, const MaskOf<F>& act) {
  F value = {};
  for (int j = 0; j < s.count; ++j) {
    if (act[j]) value[j] = sine_wave(phase[j], s.sine_memo[j]);
  }
  return value;
}

template <class F>
LANE_INLINE F component_lanes(const MorphLaneStateOf<F>& s, int index, const F& phase, const MaskOf<F>& act) {
  switch (index) {
    case 0: return sine_lanes(s, phase, act);
    case 1: return triangle_lanes(phase, s.width);
    case 2: return 2.0 * phase - 1.0;
    default: {
      const F one = F{} + 1.0;
      return phase < s.width ? one : -one;
    }
  }
}

// The waveform value of every running member; a component whose weight is 0 is not used.
template <class F>
LANE_INLINE F shape_lanes(const MorphLaneStateOf<F>& s, const F& phase, const MaskOf<F>& act) {
  if (s.segment == 3) return component_lanes(s, 3, phase, act);
  if (s.segment >= 0) {
    F value = (1.0 - s.fraction) * component_lanes(s, s.segment, phase, act);
    if (s.any_fraction) {
      const F second = component_lanes(s, s.segment + 1, phase, act);
      value = s.fraction != 0.0 ? value + s.fraction * second : value;
    }
    return value;
  }
  F value = {};
  for (int j = 0; j < s.count; ++j) {
    if (!act[j]) continue;
    const ShapeMix mix{s.lane_segment[j], s.fraction[j], 0.0, 0.0};
    value[j] = shape_value(mix, s.width[j], phase[j], s.sine_memo[j]);
  }
  return value;
}

// Member m's increment on a sample at `freq`, bounded to [0, 0.48].
template <bool Held, class F>
LANE_INLINE F member_increment(const MorphLaneStateOf<F>& s, int m, const F& freq, double rate) {
  const F zero = {};
  F inc = Held ? s.held_inc[m] : (freq * s.ratio[m]) / rate;
  inc = inc < 0.0 ? zero : inc;
  return inc > 0.48 ? zero + 0.48 : inc;
}

// A member's wrap on a sample that moved its phase to `phase`: the lanes that wrap (of
// `act`), the phase after it and when it happened, as a share of the sample before its end.
template <class F>
struct WrapOf {
  MaskOf<F> lanes;
  F phase, tau;
};

template <class F>
LANE_INLINE WrapOf<F> wrap_of(const F& phase, const F& inc, const MaskOf<F>& act) {
  const F zero = {};
  WrapOf<F> w{act & (phase >= 1.0), phase, zero};
  if (any_set(w.lanes)) {
    F late = (phase - 1.0) / inc;
    late = late > 1.0 ? zero + 1.0 : late;
    w.tau = inc > 0.0 ? late : zero;
    w.phase = w.lanes ? phase - 1.0 : phase;
  }
  return w;
}

// LeftOnly runs the left banks and sums alone and gives the left output on both sides.
// Half is the half of the eight lanes that F's lanes are (0 when F has all eight).
template <bool AllLive, bool LeftOnly, bool Held, class F>
LANE_INLINE void run_sample(MorphLaneStateOf<F>& s, const StepResidualTables& t, double rate, int i, int half,
                                  LaneOutputs& out) {
  using Mask = MaskOf<F>;
  const F zero = {};
  const Mask live = static_cast<double>(i) < s.frames;
  advance<AllLive, LeftOnly>(s.banks, t, live);

  // With a held frequency only the first frame's is gathered.
  const F freq = Held ? s.freq[0] : s.freq[i];
  F sum_left = {};
  F sum_right = {};
  Mask stepped = {};
  for (int m = 0; m < s.max_unison; ++m) {
    const Mask act = live & (static_cast<double>(m) < s.unison);
    const F inc = member_increment<Held>(s, m, freq, rate);
    const F start = s.phase[m];
    F phase = start + inc;

    // Only a member that started below the width can fall; a fall after a wrap in the
    // same sample goes uncorrected.
    const Mask falls = act & s.has_pulse & (start < s.width) & (phase >= s.width) & (inc > 0.0);
    if (any_set(falls)) {
      F tau = (phase - s.width) / inc;
      tau = tau < 0.0 ? zero : tau;
      tau = tau > 1.0 ? zero + 1.0 : tau;
      add_steps<LeftOnly>(s.banks, t, s.count, falls, s.fall_height * s.gain_left[m], s.fall_height * s.gain_right[m],
                          tau);
      stepped |= falls;
    }
    const WrapOf<F> wrap = wrap_of(phase, inc, act);
    phase = wrap.phase;
    if (any_set(wrap.lanes)) {
      const Mask jumps = wrap.lanes & (s.wrap_height != 0.0);
      if (any_set(jumps)) {
        add_steps<LeftOnly>(s.banks, t, s.count, jumps, s.wrap_height * s.gain_left[m], s.wrap_height * s.gain_right[m],
                            wrap.tau);
        stepped |= jumps;
      }
    }
    s.phase[m] = act ? phase : start;

    const F value = shape_lanes(s, phase, act);
    sum_left = act ? sum_left + s.gain_left[m] * value : sum_left;
    if constexpr (!LeftOnly) sum_right = act ? sum_right + s.gain_right[m] * value : sum_right;
  }

  F residual_left, residual_right;
  residuals<LeftOnly>(s.banks, residual_left, residual_right);
  const F left = residual_left + sum_left;
  const F right = LeftOnly ? left : residual_right + sum_right;

  // Decay keeps finite parts finite, so the banks can only go non-finite where a jump was added.
  // The right side's heights and gains are the left's within a rounding, far from overflow,
  // so it goes non-finite exactly where the left does: the left alone tells.
  Mask bad = ~(finite_lanes(left) & finite_lanes(right));
  if (any_set(stepped)) bad |= stepped & ~banks_finite<LeftOnly>(s.banks);
  bad &= live;
  if (any_set(bad)) clear_lanes<LeftOnly>(s.banks, bad);

  if constexpr (sizeof(F) == sizeof(f64x8)) {
    keep_outputs(out, i, left, right, bad);
  } else {
    keep_outputs(out, i, half, left, right, bad);
  }
}

template <bool LeftOnly, bool Held, class F>
LANE_INLINE void run_samples(MorphLaneStateOf<F>& s, const StepResidualTables& t, double rate, int half,
                                   LaneOutputs& out) {
  int i = 0;
  for (; i < s.min_frames; ++i) run_sample<true, LeftOnly, Held>(s, t, rate, i, half, out);
  for (; i < s.max_frames; ++i) run_sample<false, LeftOnly, Held>(s, t, rate, i, half, out);
}

#if defined(__AVX2__) && !defined(__AVX512F__)
using MorphHalfState = MorphLaneStateOf<f64x4>;

// Half h of the lanes, with what its sample loop reads.
void halve_state(const MorphLaneState& s, MorphHalfState& half, int h) {
  halve_banks(s.banks, half.banks, h, s.left_only);
  halve(s.phase, half.phase, kMorphMaxUnison, h);
  halve(s.ratio, half.ratio, kMorphMaxUnison, h);
  halve(s.gain_left, half.gain_left, kMorphMaxUnison, h);
  halve(s.gain_right, half.gain_right, kMorphMaxUnison, h);
  const f64x8 settings[] = {s.unison, s.width, s.fraction, s.fall_height, s.wrap_height, s.frames};
  f64x4* const halves[] = {&half.unison, &half.width, &half.fraction, &half.fall_height, &half.wrap_height,
                           &half.frames};
  for (int j = 0; j < 6; ++j) *halves[j] = half_of<f64x4>(settings[j], h);
  half.has_pulse = half_of<i64x4>(s.has_pulse, h);
  halve(s.freq, half.freq, s.held ? 1 : s.max_frames, h);
  if (s.held) halve(s.held_inc, half.held_inc, s.max_unison, h);
  half.held = s.held;
  const int in_half = s.count - 4 * h;
  half.count = in_half < 4 ? in_half : 4;
  half.max_unison = s.max_unison;
  half.max_frames = s.max_frames;
  half.min_frames = s.min_frames;
  half.segment = s.segment;
  half.any_fraction = s.any_fraction;
  half.left_only = s.left_only;
  for (int j = 0; j < half.count; ++j) {
    half.lane_segment[j] = s.lane_segment[4 * h + j];
    half.sine_memo[j] = s.sine_memo[4 * h + j];
  }
}

// What the sample loop changed, back into the eight lanes.
void unhalve_state(const MorphHalfState& half, MorphLaneState& s, int h) {
  unhalve_banks(half.banks, s.banks, h, s.left_only);
  unhalve(half.phase, s.phase, kMorphMaxUnison, h);
}
#endif

#if defined(__AVX512F__) || defined(__AVX2__)
// The block in passes (see bank_pass), where the per-sample loop above keeps every bank in
// memory and stops at each wrap for its step. They run a waveform that is a function of the
// phase alone, the same segment in every lane and no sine (whose calls go through each
// voice's memo), and members that never fall (no pulse). A block with more jumps than the
// list holds, or in which a lane goes non-finite, runs through the loop instead, from the
// state it started with. With AVX2 each half of the lanes runs its own passes.
template <class F>
using MemberPassOutputs = PassOutputs<kMorphMaxUnison, F>;

template <class F>
LANE_INLINE bool passes_fit(const MorphLaneStateOf<F>& s) {
  return s.segment >= 1 && !any_set(s.has_pulse);
}

// The members of every sample, as run_sample runs them; false when the jumps overflow the list.
// Lone: every lane has one member, whose phase then stays in a register.
template <bool LeftOnly, bool Held, bool Lone, class F>
LANE_INLINE bool member_pass(const MorphLaneStateOf<F>& s, double rate, JumpList& list,
                                    MemberPassOutputs<F>& p) {
  using Mask = MaskOf<F>;
  constexpr int kVectorLanes = sizeof(F) / sizeof(double);
  F phase[kMorphMaxUnison];
  for (int m = 0; m < kMorphMaxUnison; ++m) phase[m] = s.phase[m];
  const int members = Lone ? 1 : s.max_unison;
  int n = 0;
  for (int i = 0; i < s.max_frames; ++i) {
    const Mask live = static_cast<double>(i) < s.frames;
    const F freq = Held ? s.freq[0] : s.freq[i];
    F sum_left = {};
    F sum_right = {};
    for (int m = 0; m < members; ++m) {
      const Mask act = live & (static_cast<double>(m) < s.unison);
      const F inc = member_increment<Held>(s, m, freq, rate);
      const F start = phase[m];
      const WrapOf<F> wrap = wrap_of(start + inc, inc, act);
      const F moved = wrap.phase;
      if (any_set(wrap.lanes)) {
        const Mask jumps = wrap.lanes & (s.wrap_height != 0.0);
        if (any_set(jumps)) {
          if (n + kVectorLanes > kMaxJumps) return false;
          n += list_jumps(list, n, i, m, jumps, wrap.tau);
        }
      }
      phase[m] = act ? moved : start;
      const F value = shape_lanes(s, moved, act);
      sum_left = act ? sum_left + s.gain_left[m] * value : sum_left;
      if constexpr (!LeftOnly) sum_right = act ? sum_right + s.gain_right[m] * value : sum_right;
    }
    p.sum_left[i] = sum_left;
    p.sum_right[i] = sum_right;
  }
  list.count = n;
  for (int m = 0; m < kMorphMaxUnison; ++m) p.phase[m] = phase[m];
  return true;
}

// The block in passes (with AVX2, half Half's lanes); false (nothing changed) when it must run
// through the loop.
template <bool LeftOnly, bool Held, int Half = 0, class F>
[[gnu::noinline]] bool run_in_passes(MorphLaneStateOf<F>& s, const StepResidualTables& t, double rate,
                                     LaneOutputs& out) {
  JumpList jumps;
  MemberPassOutputs<F> p;
  const bool listed = s.max_unison == 1 ? member_pass<LeftOnly, Held, true>(s, rate, jumps, p)
                                         : member_pass<LeftOnly, Held, false>(s, rate, jumps, p);
  if (!listed) return false;
  lanes::LANES_SET::step_contributions(t, jumps.tau, jumps.count, jumps.step);
  F height_left[kMorphMaxUnison], height_right[kMorphMaxUnison];
  for (int m = 0; m < s.max_unison; ++m) {
    height_left[m] = s.wrap_height * s.gain_left[m];
    height_right[m] = s.wrap_height * s.gain_right[m];
  }
  const BlockFramesOf<F> block{s.frames, s.min_frames, s.max_frames};
  bool finite = bank_pass<true>(block, t, jumps, height_left, s.banks.left_re, s.banks.left_im, p.banks.left_re,
                                p.banks.left_im, p.residual_left);
  if constexpr (!LeftOnly) {
    finite &= bank_pass<true>(block, t, jumps, height_right, s.banks.right_re, s.banks.right_im, p.banks.right_re,
                              p.banks.right_im, p.residual_right);
  }
  finite &= keep_pass_outputs<LeftOnly, Half>(block, p.residual_left, p.sum_left, p.residual_right, p.sum_right, out);
  if (!finite) return false;
  for (int k = 0; k < kPoles; ++k) {
    s.banks.left_re[k] = p.banks.left_re[k];
    s.banks.left_im[k] = p.banks.left_im[k];
    if constexpr (LeftOnly) continue;
    s.banks.right_re[k] = p.banks.right_re[k];
    s.banks.right_im[k] = p.banks.right_im[k];
  }
  for (int m = 0; m < kMorphMaxUnison; ++m) s.phase[m] = p.phase[m];
  return true;
}
#endif

// The sample loop over every lane; with AVX2 over each half of the lanes in use in turn, each
// in passes where they fit it.
template <bool LeftOnly, bool Held>
LANE_INLINE void run_lanes_as(MorphLaneState& s, const StepResidualTables& t, double rate, LaneOutputs& out) {
#if defined(__AVX2__) && !defined(__AVX512F__)
  for (int h = 0; 4 * h < s.count; ++h) {
    MorphHalfState half;
    halve_state(s, half, h);
    const bool passed = passes_fit(half) && (h == 0 ? run_in_passes<LeftOnly, Held, 0>(half, t, rate, out)
                                                    : run_in_passes<LeftOnly, Held, 1>(half, t, rate, out));
    if (!passed) {
      run_samples<LeftOnly, Held>(half, t, rate, h, out);
    }
    unhalve_state(half, s, h);
  }
#else
  run_samples<LeftOnly, Held>(s, t, rate, 0, out);
#endif
}


// The block in passes where they fit it, else sample by sample.
template <bool LeftOnly, bool Held>
LANE_INLINE void run_block(MorphLaneState& s, const StepResidualTables& t, double rate, LaneOutputs& out) {
#if defined(__AVX512F__)
  if (passes_fit(s) && run_in_passes<LeftOnly, Held>(s, t, rate, out)) return;
#endif
  run_lanes_as<LeftOnly, Held>(s, t, rate, out);
}

// A held frequency gives every frame the same increments, so the block divides once per member.
template <bool LeftOnly>
LANE_INLINE void run_lanes(MorphLaneState& s, const StepResidualTables& t, double rate, LaneOutputs& out) {
  if (!s.held) {
    run_block<LeftOnly, false>(s, t, rate, out);
    return;
  }
  for (int m = 0; m < s.max_unison; ++m) s.held_inc[m] = (s.freq[0] * s.ratio[m]) / rate;
  run_block<LeftOnly, true>(s, t, rate, out);
}

// The jobs' records into lane form, eight values of eight lanes at a time: the phases, the
// banks (the left ones alone for a left-only call) and the members' ratios and gains.
void gather_records(MorphLaneState& s, const MorphLaneJob* jobs, int count) {
  const StepResidualBank* left[kLanes];
  const StepResidualBank* right[kLanes];
  const double* rows[4][kLanes] = {};
  for (int lane = 0; lane < count; ++lane) {
    const MorphOscState& state = *jobs[lane].state;
    left[lane] = &state.bank_left;
    right[lane] = &state.bank_right;
    rows[0][lane] = state.phase;
    rows[1][lane] = state.members.ratio;
    rows[2][lane] = state.members.gain_left;
    rows[3][lane] = state.members.gain_right;
  }
  gather_bank_pairs(s.banks, left, right, count, s.left_only);
  gather_columns(s.phase, rows[0], kMorphMaxUnison);
  gather_columns(s.ratio, rows[1], kMorphMaxUnison);
  gather_columns(s.gain_left, rows[2], kMorphMaxUnison);
  gather_columns(s.gain_right, rows[3], kMorphMaxUnison);
}

// The jobs' set-ups, frame counts and frequencies into lane form.
void gather_settings(MorphLaneState& s, const MorphLaneJob* jobs, int count) {
  s.count = count;
  s.max_unison = 0;
  s.max_frames = 0;
  s.min_frames = kMorphLaneMaxFrames;
  s.any_fraction = false;
  s.left_only = true;
  for (int lane = 0; lane < count; ++lane) s.left_only = s.left_only && jobs[lane].left_only;
  const double* freq[kLanes];
  int frames[kLanes];
  bool freq_held[kLanes];
  for (int lane = 0; lane < count; ++lane) {
    freq[lane] = jobs[lane].freq;
    frames[lane] = jobs[lane].frames;
    freq_held[lane] = jobs[lane].freq_held;
  }

  // Each vector is built from its eight lanes' values in registers: single-lane stores into a
  // vector in memory would stall the wide load that reads it back. Lanes past the jobs read a
  // cleared set-up and no frames.
  const MorphOscSetup silent{};
  const MorphOscSetup* setups[kLanes];
  double live_frames[kLanes];
  for (int lane = 0; lane < kLanes; ++lane) {
    setups[lane] = lane < count ? jobs[lane].setup : &silent;
    live_frames[lane] = lane < count ? jobs[lane].frames : 0;
  }
  const auto lanes = [&](f64x8& out, auto value) {
    out = f64x8{value(*setups[0]), value(*setups[1]), value(*setups[2]), value(*setups[3]),
                value(*setups[4]), value(*setups[5]), value(*setups[6]), value(*setups[7])};
  };
  const auto pulse = [&](int lane) { return setups[lane]->has_pulse ? int64_t{-1} : int64_t{0}; };
  lanes(s.unison, [](const MorphOscSetup& u) { return static_cast<double>(u.unison); });
  lanes(s.width, [](const MorphOscSetup& u) { return u.width; });
  lanes(s.fraction, [](const MorphOscSetup& u) { return u.fraction; });
  lanes(s.fall_height, [](const MorphOscSetup& u) { return u.fall_height; });
  lanes(s.wrap_height, [](const MorphOscSetup& u) { return u.wrap_height; });
  s.has_pulse = i64x8{pulse(0), pulse(1), pulse(2), pulse(3), pulse(4), pulse(5), pulse(6), pulse(7)};
  s.frames = f64x8{live_frames[0], live_frames[1], live_frames[2], live_frames[3],
                   live_frames[4], live_frames[5], live_frames[6], live_frames[7]};
  for (int lane = 0; lane < count; ++lane) {
    const MorphLaneJob& job = jobs[lane];
    const MorphOscSetup& setup = *job.setup;
    s.lane_segment[lane] = setup.segment;
    s.sine_memo[lane] = &job.state->sine_memo;
    s.max_unison = setup.unison > s.max_unison ? setup.unison : s.max_unison;
    s.max_frames = job.frames > s.max_frames ? job.frames : s.max_frames;
    s.min_frames = job.frames < s.min_frames ? job.frames : s.min_frames;
    s.any_fraction = s.any_fraction || setup.fraction != 0.0;
  }
  s.segment = jobs[0].setup->segment;
  for (int lane = 1; lane < count; ++lane) {
    if (jobs[lane].setup->segment != s.segment) s.segment = -1;
  }

  // The frequencies of every frame; a lane's frames past its own end are never read.
  s.held = gather_frequencies(s.freq, freq, frames, freq_held, count, s.frames, s.max_frames, kMorphLaneMaxFrames);
}

void scatter(const MorphLaneState& s, const MorphLaneJob* jobs, int count) {
  StepResidualBank* left[kLanes];
  StepResidualBank* right[kLanes];
  double* phase[kLanes];
  for (int lane = 0; lane < count; ++lane) {
    MorphOscState& state = *jobs[lane].state;
    left[lane] = &state.bank_left;
    right[lane] = &state.bank_right;
    phase[lane] = state.phase;
  }
  scatter_bank_pairs(s.banks, left, right, count, s.left_only);
  scatter_columns(s.phase, phase, count, kMorphMaxUnison);
}

// Whether the hold has the lane form of these jobs' records as they stand.
bool holds(const MorphLaneHold& hold, const MorphLaneJob* jobs, int count, bool left_only) {
  return !(hold.left_only && !left_only) && kept_for(hold.kept, jobs, count);
}

void keep(MorphLaneHold& hold, const MorphLaneJob* jobs, int count, uint64_t token) {
  keep_for(hold.kept, jobs, count, token);
  hold.left_only = hold.lanes.left_only;
}

LANE_INLINE void process_lanes(MorphLaneHold& hold, uint64_t token, const MorphLaneJob* jobs, int count,
                                     const StepResidualTables& tables, double rate) {
  MorphLaneState& s = hold.lanes;
  static_assert(kMorphLaneMaxFrames <= kLaneOutputFrames);
  gather_settings(s, jobs, count);
  if (!holds(hold, jobs, count, s.left_only)) gather_records(s, jobs, count);
  LaneOutputs outputs;
  if (s.left_only) {
    run_lanes<true>(s, tables, rate, outputs);
  } else {
    run_lanes<false>(s, tables, rate, outputs);
  }
  store_outputs(outputs, s.max_frames, jobs, count);
  scatter(s, jobs, count);
  keep(hold, jobs, count, token);
}

// The lane form of each thread's last call. Blocks of the same voices come one after
// another, so most calls start from it.
thread_local MorphLaneHold t_hold;

// The kernel sees the thread's hold through a reference, as the ladder lanes' does.
LANE_OPAQUE void process_held(MorphLaneHold& hold, uint64_t token, const MorphLaneJob* jobs, int count,
                              const StepResidualTables& tables, double rate) {
  process_lanes(hold, token, jobs, count, tables, rate);
}

}  // namespace
}  // namespace er::morph_lanes

namespace er::lanes::LANES_SET {

void morph_process(const MorphLaneJob* jobs, int count, const StepResidualTables& tables, double rate,
                   uint64_t token) {
  morph_lanes::process_held(morph_lanes::t_hold, token, jobs, count, tables, rate);
}

}  // namespace er::lanes::LANES_SET
