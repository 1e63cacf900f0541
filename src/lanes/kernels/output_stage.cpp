// The master saturation a block at a time (lanes/output_stage.h), with exactly
// output_stage_process's operations. Only the tape's pre-emphasis and the tape and DC
// filters after the curve depend on the sub-sample before; everything else of a block runs
// eight frames side by side, the first and the second sub-samples of the frames apart:
//   the upsampler's branch sums (a frame's sum reads only the input),
//   the curve's antiderivative F(u) of every sub-sample (a register at a time where the set
//   has the exact lane functions, else one by one),
//   the difference quotients (F(u) - F(u_prev)) / (u - u_prev), or the curve at the
//   midpoint where the step is too small (u_prev is the sub-sample before: a frame's first
//   follows the frame before's second),
//   the dry path and the mix, and the downsampler's branch sums.
// The two channels' in-order filters run side by side. A block in which anything is not
// finite goes again in time order from the state it started with, as the plain stage clears
// its memory at such a sub-sample.
#include <cmath>

#include "dsp/halfband.h"
#include "dsp/output_stage_kernel.h"
#include "lanes/kernels/exp.h"
#include "lanes/kernels/log.h"
#include "lanes/kernels/set.h"
#include "lanes/kernels/sine.h"
#include "lanes/kernels/tanh.h"
#include "lanes/kernels/vocabulary.h"
#include "lanes/output_stage.h"
#include "maths/maths.h"

namespace er::lanes::LANES_SET {
namespace {

constexpr int kTaps = kHalfbandLongTaps;
constexpr int kWindow = 2 * kTaps;
constexpr int kMaxFrames = kOutputStageMaxFrames;
constexpr int kGroup = 8;  // frames of one vector
static_assert(kMaxFrames % kGroup == 0);

LANE_INLINE f64x8 load_doubles(const double* p) {
  f64x8 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

LANE_INLINE void store_doubles(double* p, const f64x8& v) { __builtin_memcpy(p, &v, sizeof v); }

LANE_INLINE void store_floats(float* p, const f32x8& v) { __builtin_memcpy(p, &v, sizeof v); }

// The lanes k .. k + 7 that are below `count`.
LANE_INLINE MaskOf<f64x8> lanes_below(int k, int count) {
  const f64x8 index = {0, 1, 2, 3, 4, 5, 6, 7};
  return less(index + static_cast<double>(k), splat<f64x8>(static_cast<double>(count)));
}

// ---- The half-band stages ----

// A stage's history as a line of samples, and the same widened to double (exact): the
// window before the call first, then the samples pushed in it, then room for a last group's
// reads. The window after push k is line[k + 1 .. k + kWindow].
struct StageLine {
  float line[kWindow + kMaxFrames];
  double wide[kWindow + kMaxFrames + kGroup];

  void fill(const float* window, const float* pushed, int frames) {
    for (int j = 0; j < kWindow; ++j) line[j] = window[j];
    for (int k = 0; k < frames; ++k) line[kWindow + k] = pushed[k];
    for (int j = 0; j < kWindow + frames; ++j) wide[j] = line[j];
    for (int j = kWindow + frames; j < kWindow + kMaxFrames + kGroup; ++j) wide[j] = 0.0;
  }
};

// The ring as `frames` pushes leave it. A push writes both copies of its slot, so the ring
// is its window from the position on, twice: ring[i] = window[(i - pos) mod kWindow].
template <class Stage>
void store_pushes(Stage& stage, const StageLine& w, int frames) {
  float twice[2 * kWindow];
  __builtin_memcpy(twice, w.line + frames, sizeof(float) * kWindow);
  __builtin_memcpy(twice + kWindow, w.line + frames, sizeof(float) * kWindow);
  const int pos = (stage.pos + frames) % kWindow;
  __builtin_memcpy(stage.ring, twice + (kWindow - pos), sizeof(float) * kWindow);
  __builtin_memcpy(stage.ring + kWindow, stage.ring, sizeof(float) * kWindow);
  stage.pos = pos;
}

// The branch sums of the windows starting at w, w + 1, ..., w + 7: halfband_branch_sum's
// products, then their sum in index order, frame by frame in the lanes.
LANE_INLINE f64x8 branch_sums(const double* w) {
  f64x8 products[kTaps];
  for (int i = 0; i < kTaps; ++i) {
    products[i] = kHalfbandLong[i] * (load_doubles(w + kTaps - 1 - i) + load_doubles(w + kTaps + i));
  }
  f64x8 sum = splat<f64x8>(0.0);
  for (int i = 0; i < kTaps; ++i) sum += products[i];
  return sum;
}

// halfband_up of every frame, widened: the first sub-sample float(2 S), the second the
// window's middle.
void upsample(HalfbandUpLong& stage, const float* x, int frames, double* first, double* second) {
  StageLine w;
  w.fill(stage.ring + stage.pos, x, frames);
  store_pushes(stage, w, frames);
  for (int k = 0; k < frames; k += kGroup) {
    store_doubles(first + k, widen(narrow(2.0 * branch_sums(w.wide + k + 1))));
    store_doubles(second + k, load_doubles(w.wide + k + 1 + kTaps));
  }
}

// halfband_down of every frame: 0.5 times the second sub-sample of kTaps frames before, plus
// the branch sum of the first sub-samples' window.
void downsample(HalfbandDownLong& stage, const float* first, const float* second, int frames, float* out) {
  constexpr int kDelaySlots = kTaps + 1;
  StageLine w;
  w.fill(stage.ring + stage.pos, first, frames);
  store_pushes(stage, w, frames);
  // The delay's values in the order written, the last kTaps before the call first: the
  // value read at push k is delayed[k], written kTaps pushes before.
  float delayed[kTaps + kMaxFrames];
  for (int j = 0; j < kTaps; ++j) delayed[j] = stage.delay[(stage.delay_pos + 1 + j) % kDelaySlots];
  for (int k = 0; k < frames; ++k) delayed[kTaps + k] = second[k];
  double delayed_wide[kTaps + kMaxFrames + kGroup];
  for (int j = 0; j < kTaps + frames; ++j) delayed_wide[j] = delayed[j];
  for (int j = kTaps + frames; j < kTaps + kMaxFrames + kGroup; ++j) delayed_wide[j] = 0.0;
  float sums[kMaxFrames];
  for (int k = 0; k < frames; k += kGroup) {
    store_floats(sums + k, narrow(0.5 * load_doubles(delayed_wide + k) + branch_sums(w.wide + k + 1)));
  }
  for (int k = 0; k < frames; ++k) out[k] = sums[k];
  // The delay holds the last kDelaySlots values written, the newest before the new position.
  const int delay_pos = (stage.delay_pos + frames) % kDelaySlots;
  for (int j = 0; j < kDelaySlots; ++j) {
    stage.delay[(delay_pos + kDelaySlots - 1 - j) % kDelaySlots] = delayed[kTaps + frames - 1 - j];
  }
  stage.delay_pos = delay_pos;
}

// ---- The curves a register at a time ----

// One kind of sub-sample of a channel's block: the frames' first ones, or their second ones.
// The lines x, u and f hold a value before the block's first: x[k + 1], u[k + 1] and
// f[k + 1] are frame k's input, argument and F(u). The second sub-samples' x[0], u[0] and
// f[0] are the channel's last sub-sample's, so that the sub-sample before frame k's first
// is second.x[k], and the one before its second first.x[k + 1].
struct Phase {
  double x[1 + kMaxFrames + kGroup];
  double u[1 + kMaxFrames + kGroup];
  double f[1 + kMaxFrames + kGroup];
  double drive[kMaxFrames];
  double tone[kMaxFrames];  // the tape's low-pass state after each one
  double y[kMaxFrames];     // the curve's output, then after the tape and DC filters
  float out[kMaxFrames];
};

struct ChannelBlock {
  int frames;
  Phase first, second;
};

#if defined(LANES_HAVE_EXACT_FUNCTIONS)
// The curves over the exact-function vocabulary, whose names (greater, choose, ...) stay
// within this namespace: the blocks' own vectors below use the lane vocabulary's.
namespace curves {
using namespace exact;

// `lanes`' values, those of its unsure lanes from `scalar`.
template <class Lanes>
LANE_INLINE Wide vouched(Wide x, Lanes lanes, double (*scalar)(double)) {
  WideMask unsure;
  Wide v = lanes(x, unsure);
  const unsigned bits = lane_bits(unsure);
  if (bits != 0) [[unlikely]] {
    double args[kWide], values[kWide];
    store(args, x);
    store(values, v);
    for (unsigned l = bits; l != 0; l &= l - 1) values[__builtin_ctz(l)] = scalar(args[__builtin_ctz(l)]);
    v = load(values);
  }
  return v;
}

LANE_INLINE Wide tanh_lanes(Wide x) {
  return vouched(x, [](Wide v, WideMask& u) { return tanh_or_unsure(v, u); }, maths::tanh);
}

// log(cosh s) = |s| + log1p(exp(-2|s|)) - ln2, as the plain curve forms it.
LANE_INLINE Wide log_cosh_lanes(Wide s) {
  const Wide a = abs(s);
  const Wide e = vouched(splat(-2.0) * a, [](Wide v, WideMask& u) { return exp_or_unsure(v, u); }, maths::exp);
  const Wide l = vouched(e, [](Wide v, WideMask& u) { return log1p_or_unsure(v, u); }, maths::log1p);
  return (a + l) - splat(kShaperLn2);
}

LANE_INLINE Wide offset_tanh_lanes(const OffsetTanh& c, Wide x) {
  return (tanh_lanes(splat(c.gain) * x + splat(c.bias)) - splat(c.tanh_bias)) * splat(c.scale);
}

LANE_INLINE Wide offset_tanh_antiderivative_lanes(const OffsetTanh& c, Wide x) {
  const Wide s = splat(c.gain) * x + splat(c.bias);
  return (log_cosh_lanes(s) * splat(c.one_minus_tanh_bias) - splat(c.tanh_bias) * x) * splat(c.scale);
}

// The soft curve's F: x^2/2 within the knee, |x| - 0.25 log|x| - offset beyond (the
// logarithm only where a lane is beyond it).
LANE_INLINE Wide soft_antiderivative_lanes(Wide x) {
  const Wide a = abs(x);
  const WideMask inside = less_equal(a, splat(0.5));
  const Wide square = x * x * splat(0.5);
  if (lane_bits(inside) == lane_bits(all_lanes())) return square;
  const Wide log_a =
      vouched(choose(inside, splat(1.0), a), [](Wide v, WideMask& u) { return log_or_unsure(v, u); }, maths::log);
  return choose(inside, square, (a - splat(0.25) * log_a) - splat(kSoftOffset));
}

// shaper_antiderivative of the curve, lane by lane.
template <DriveMode kMode>
LANE_INLINE Wide antiderivative_lanes(Wide x) {
  if constexpr (kMode == DriveMode::Tanh) {
    return log_cosh_lanes(x);
  } else if constexpr (kMode == DriveMode::Soft) {
    return soft_antiderivative_lanes(x);
  } else if constexpr (kMode == DriveMode::Hard) {
    const Wide a = abs(x);
    return choose(less_equal(a, splat(1.0)), x * x * splat(0.5), a - splat(0.5));
  } else if constexpr (kMode == DriveMode::Fold) {
    return -vouched(x, [](Wide v, WideMask& u) { return cosine_or_unsure(v, u); }, maths::cos);
  } else if constexpr (kMode == DriveMode::Tube) {
    return offset_tanh_antiderivative_lanes(kTubeCurve, x);
  } else {
    return offset_tanh_antiderivative_lanes(kTapeCurve, x);
  }
}

// shaper_function of the curve, lane by lane.
template <DriveMode kMode>
LANE_INLINE Wide curve_lanes(Wide x) {
  if constexpr (kMode == DriveMode::Tanh) {
    return tanh_lanes(x);
  } else if constexpr (kMode == DriveMode::Soft) {
    const Wide a = abs(x);
    return choose(less_equal(a, splat(0.5)), x, (a - splat(0.25)) / x);
  } else if constexpr (kMode == DriveMode::Hard) {
    return choose(less(x, splat(-1.0)), splat(-1.0), choose(greater(x, splat(1.0)), splat(1.0), x));
  } else if constexpr (kMode == DriveMode::Fold) {
    return vouched(x, [](Wide v, WideMask& u) { return sine_or_unsure(v, u); }, maths::sin);
  } else if constexpr (kMode == DriveMode::Tube) {
    return offset_tanh_lanes(kTubeCurve, x);
  } else {
    return offset_tanh_lanes(kTapeCurve, x);
  }
}

}  // namespace curves

// F(u) of frames' sub-samples of one kind.
template <DriveMode kMode>
void antiderivatives(Phase& p, int frames) {
  for (int k = 0; k < frames; k += exact::kWide) {
    exact::store(p.f + 1 + k, curves::antiderivative_lanes<kMode>(exact::load(p.u + 1 + k)));
  }
}

// The curve at eight midpoints (those where `far` is clear are wanted).
template <DriveMode kMode>
LANE_INLINE f64x8 curve_at_midpoints(const f64x8& mid, const MaskOf<f64x8>&) {
  double at[kGroup], out[kGroup];
  store_doubles(at, mid);
  for (int j = 0; j < kGroup; j += exact::kWide) {
    exact::store(out + j, curves::curve_lanes<kMode>(exact::load(at + j)));
  }
  return load_doubles(out);
}
#else
template <DriveMode kMode>
void antiderivatives(Phase& p, int frames) {
  for (int k = 0; k < frames; ++k) p.f[1 + k] = shaper_antiderivative(p.u[1 + k], kMode);
}

template <DriveMode kMode>
LANE_INLINE f64x8 curve_at_midpoints(const f64x8& mid, const MaskOf<f64x8>& far) {
  f64x8 out = {};
  for (int j = 0; j < kGroup; ++j) {
    if (!far[j]) out[j] = shaper_function(mid[j], kMode);
  }
  return out;
}
#endif

// ---- A block of both channels ----

// The difference quotients of one kind of sub-sample, or the curve at the midpoint where the
// step is too small: shaper_finish's first part, eight frames at a time. `before` holds the
// sub-samples before, at the same index.
template <DriveMode kMode>
void quotients(Phase& p, const double* u_before, const double* f_before, int frames) {
  for (int k = 0; k < frames; k += kGroup) {
    const f64x8 u_prev = load_doubles(u_before + k);
    const f64x8 u = load_doubles(p.u + 1 + k);
    const f64x8 step = u - u_prev;
    const f64x8 quotient = (load_doubles(p.f + 1 + k) - load_doubles(f_before + k)) / step;
    // NaN steps take the midpoint too, as in the plain stage.
    const MaskOf<f64x8> far = greater(magnitude(step), splat<f64x8>(kAdaaMinStep)) | ~lanes_below(k, frames);
    if (all_set(far)) {
      store_doubles(p.y + k, quotient);
    } else {
      store_doubles(p.y + k, select(far, quotient, curve_at_midpoints<kMode>((u_prev + u) * 0.5, far)));
    }
  }
}

// The channel's shaper state as the block's in-order filters carry it.
struct FilterState {
  double tone, tape_prev_shaped, tape_prev_out, dc_prev_in, dc_prev_out;
  double tone_coeff, dc_coeff;
};

FilterState filter_state_of(const OutputStageChannel& ch) {
  return {ch.tape_tone, ch.tape_prev_shaped, ch.tape_prev_out, ch.dc_prev_in, ch.dc_prev_out, ch.tone_coeff,
          ch.dc_coeff};
}

// The tape's pre-emphasis before the curve, each channel's in time order, side by side: the
// arguments u = s * drive and the low-pass state after each sub-sample.
template <int kChannels>
void tape_arguments(ChannelBlock* b, FilterState* state) {
  const auto one = [](Phase& p, int k, FilterState& f) {
    p.u[1 + k] = tape_pre_emphasis(f.tone, f.tone_coeff, p.x[1 + k]) * p.drive[k];
    p.tone[k] = f.tone;
  };
  for (int k = 0; k < b[0].frames; ++k) {
    for (int c = 0; c < kChannels; ++c) one(b[c].first, k, state[c]);
    for (int c = 0; c < kChannels; ++c) one(b[c].second, k, state[c]);
  }
}

// The tape and DC filters after the curve, each channel's in time order, side by side.
template <DriveMode kMode, int kChannels>
void filters_after_curve(ChannelBlock* b, FilterState* state) {
  if constexpr (kMode != DriveMode::Tape && kMode != DriveMode::Tube) return;
  const auto one = [](Phase& p, int k, FilterState& f) {
    double y = p.y[k];
    if constexpr (kMode == DriveMode::Tape) y = tape_de_emphasis(f.tape_prev_shaped, f.tape_prev_out, f.tone_coeff, y);
    p.y[k] = dc_block(f.dc_prev_in, f.dc_prev_out, f.dc_coeff, y);
  };
  for (int k = 0; k < b[0].frames; ++k) {
    for (int c = 0; c < kChannels; ++c) one(b[c].first, k, state[c]);
    for (int c = 0; c < kChannels; ++c) one(b[c].second, k, state[c]);
  }
}

// The dry path and the mix of one kind of sub-sample, eight frames at a time; `bad` gets
// the lanes where a result or an argument is not finite.
void mix_with_dry(Phase& p, const double* x_before, int frames, double mix, MaskOf<f64x8>& bad) {
  for (int k = 0; k < frames; k += kGroup) {
    const f64x8 y = load_doubles(p.y + k);
    const f64x8 x = load_doubles(p.x + 1 + k);
    const f64x8 dry = 0.5 * (load_doubles(x_before + k) + x);
    float out[kGroup];
    store_floats(out, narrow((y - dry) * mix + dry));
    for (int j = 0; j < kGroup && k + j < frames; ++j) p.out[k + j] = out[j];
    bad |= ~(finite(y) & finite(load_doubles(p.u + 1 + k))) & lanes_below(k, frames);
  }
}

// The sub-samples in time order as shaper_finish takes them, for a block in which something
// was not finite. A result that is not finite clears the shaper's memory, the tape's
// pre-emphasis state with it: the tape curve's later sub-samples then take shaper_step,
// which forms their arguments again from the cleared state.
void shape_in_order(OutputStageChannel& ch, DriveMode mode, double mix, ChannelBlock& b) {
  const bool tape = mode == DriveMode::Tape;
  bool cleared = false;
  const auto one = [&](Phase& p, int k) {
    if (cleared && tape) {
      p.out[k] = static_cast<float>(shaper_step(ch, static_cast<float>(p.x[1 + k]), p.drive[k], mode, mix));
      return;
    }
    if (tape) ch.tape_tone = p.tone[k];
    bool now;
    p.out[k] = static_cast<float>(shaper_finish(ch, p.x[1 + k], p.u[1 + k], p.f[1 + k], mode, mix, now));
    cleared = cleared || now;
  };
  for (int k = 0; k < b.frames; ++k) {
    one(b.first, k);
    one(b.second, k);
  }
}

// The block's end state of a channel whose sub-samples all came out finite.
void keep_block_state(OutputStageChannel& ch, const ChannelBlock& b, const FilterState& f, DriveMode mode) {
  ch.prev_input = b.second.x[b.frames];
  ch.prev_x = b.second.u[b.frames];
  ch.prev_antiderivative = b.second.f[b.frames];
  if (mode == DriveMode::Tape) ch.tape_tone = f.tone;
  ch.tape_prev_shaped = f.tape_prev_shaped;
  ch.tape_prev_out = f.tape_prev_out;
  ch.dc_prev_in = f.dc_prev_in;
  ch.dc_prev_out = f.dc_prev_out;
}

// The upsampled input of a channel's frames, each sub-sample's drive and (but for the
// tape curve) argument, and the antiderivative of the point before the block.
void start_channel(const OutputStageJob& job, int frames, double drive, DriveMode mode, ChannelBlock& b) {
  OutputStageChannel& ch = *job.channel;
  float in[kMaxFrames];
  for (int k = 0; k < frames; ++k) in[k] = finite_or_zero(job.frames[k]);
  b.frames = frames;
  upsample(ch.up, in, frames, b.first.x + 1, b.second.x + 1);
  // A last register's spare lanes take an argument every curve's quick path takes.
  for (Phase* p : {&b.first, &b.second}) {
    for (int k = frames; k < kMaxFrames + kGroup; ++k) p->x[1 + k] = p->u[1 + k] = p->f[1 + k] = 0.5;
  }
  // Only the block's first frame can start from another drive.
  b.first.drive[0] = first_sub_sample_drive(ch, drive);
  const double steady = frames > 1 ? first_sub_sample_drive(ch, drive) : drive;
  for (int k = 1; k < frames; ++k) b.first.drive[k] = steady;
  for (int k = 0; k < frames; ++k) b.second.drive[k] = drive;
  enter_curve(ch, mode);
  b.second.x[0] = ch.prev_input;
  b.second.u[0] = ch.prev_x;
  b.second.f[0] = ch.prev_antiderivative;
  if (mode != DriveMode::Tape) {
    for (Phase* p : {&b.first, &b.second}) {
      for (int k = 0; k < frames; ++k) p->u[1 + k] = p->x[1 + k] * p->drive[k];
    }
  }
}

template <DriveMode kMode, int kChannels>
void stage_block(const OutputStageJob* jobs, int frames, double drive, double mix) {
  ChannelBlock b[kChannels];
  FilterState state[kChannels];
  for (int c = 0; c < kChannels; ++c) {
    start_channel(jobs[c], frames, drive, kMode, b[c]);
    state[c] = filter_state_of(*jobs[c].channel);
  }
  if constexpr (kMode == DriveMode::Tape) tape_arguments<kChannels>(b, state);
  for (int c = 0; c < kChannels; ++c) {
    antiderivatives<kMode>(b[c].first, frames);
    antiderivatives<kMode>(b[c].second, frames);
    quotients<kMode>(b[c].first, b[c].second.u, b[c].second.f, frames);
    quotients<kMode>(b[c].second, b[c].first.u + 1, b[c].first.f + 1, frames);
  }
  filters_after_curve<kMode, kChannels>(b, state);
  for (int c = 0; c < kChannels; ++c) {
    OutputStageChannel& ch = *jobs[c].channel;
    MaskOf<f64x8> bad = {};
    mix_with_dry(b[c].first, b[c].second.x, frames, mix, bad);
    mix_with_dry(b[c].second, b[c].first.x + 1, frames, mix, bad);
    if (any_set(bad)) {
      shape_in_order(ch, kMode, mix, b[c]);
    } else {
      keep_block_state(ch, b[c], state[c], kMode);
    }
    downsample(ch.down, b[c].first.out, b[c].second.out, frames, jobs[c].frames);
  }
}

template <DriveMode kMode>
void stage_block_of(const OutputStageJob* jobs, int count, int frames, double drive, double mix) {
  if (count == 2) return stage_block<kMode, 2>(jobs, frames, drive, mix);
  for (int j = 0; j < count; ++j) stage_block<kMode, 1>(jobs + j, frames, drive, mix);
}

}  // namespace

void output_stage_block(const OutputStageJob* jobs, int count, int frames, float drive, float mode, float mix) {
  const double d = finite_or_zero(drive);
  const double wet = sanitised_mix(mix);
  switch (curve_of(sanitised_mode(mode))) {
    case DriveMode::Tanh:
      return stage_block_of<DriveMode::Tanh>(jobs, count, frames, d, wet);
    case DriveMode::Soft:
      return stage_block_of<DriveMode::Soft>(jobs, count, frames, d, wet);
    case DriveMode::Hard:
      return stage_block_of<DriveMode::Hard>(jobs, count, frames, d, wet);
    case DriveMode::Fold:
      return stage_block_of<DriveMode::Fold>(jobs, count, frames, d, wet);
    case DriveMode::Tube:
      return stage_block_of<DriveMode::Tube>(jobs, count, frames, d, wet);
    default:
      return stage_block_of<DriveMode::Tape>(jobs, count, frames, d, wet);
  }
}

}  // namespace er::lanes::LANES_SET
