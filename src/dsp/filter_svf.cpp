/*
 * Runs a two-integrator filter in one of two families: modes 0 to 4 use the state-variable form, 5
 * and 6 the MS20 form. Arguments are first conditioned into a gain, a damping and a mode, then the
 * sample goes to the family's step, which updates the record. The block and pair calls condition
 * once and reuse the result, with a register-held path when the state-variable family has no
 * drive. A non-finite state resets the record, which also drops the cached gain and the active
 * family, so later steps must settle both again. svf_prepare has to run first, since it sets the
 * rate.
 */
#include "dsp/filter_svf.h"

#include <cmath>
#include <cstdint>

#include "dsp/filter_svf_pair.h"
#include "maths/maths.h"

namespace er {
namespace {

constexpr double kPi = 3.141592653589793;

// 1 - 2*pi*8/rate: the low-pass arrangement's DC blocker pole sits at 8 Hz.
constexpr double kDcBlockerRadians = 50.26548245743669;

// Bias tanh(0.14 * D) for the two clamped drive scales.
constexpr double kMs20BiasAtMinDrive = 0.13909244787845804;  // D = 1
constexpr double kMs20BiasAtMaxDrive = 0.6043677771171635;   // D = 5

// Keeps recursive states out of the denormal range.
inline double flush(double x) { return std::fabs(x) < 1e-20 ? 0.0 : x; }

// The same argument bit for bit, NaN included.
inline bool same_bits(float a, float b) { return __builtin_bit_cast(uint32_t, a) == __builtin_bit_cast(uint32_t, b); }

// Keeps the cutoff between 5 Hz and 0.49 of the rate, below the half-rate point where the tangent
// blows up. At 48000 Hz the limit is 23520, so 30000 becomes 23520; NaN becomes 1000.
double condition_cutoff(float cutoff, double rate) {
  double fc = cutoff;
  if (std::isnan(fc)) fc = 1000.0;
  if (fc < 5.0) return 5.0;
  const double limit = 0.49 * rate;
  return fc < limit ? fc : limit;
}

// tan() only when the conditioned cutoff moves.
double prewarped_gain(SvfState& state, double fc) {
  // The cache is keyed on cutoff alone, so a change of rate must go through svf_prepare, whose
  // reset stores -1 and forces a new tangent.
  if (fc != state.cached_cutoff) {
    state.cached_cutoff = fc;
    state.cached_g = maths::tan(kPi * fc / state.rate);
  }
  return state.cached_g;
}

int condition_mode(float mode) {
  if (std::isnan(mode)) return 0;
  double m = std::floor(mode + 0.5);
  if (m < 0.0) m = 0.0;
  if (m > 6.0) m = 6.0;
  return static_cast<int>(m);
}

// Entering a family starts it from silence; moving within a family keeps its states.
void switch_family(SvfState& state, int m) {
  // Only the family being entered is cleared. The one being left keeps stale values, which are
  // wiped when it is entered again.
  if (m <= 4 && state.ms_active) {
    state.ms_active = false;
    state.s1 = state.s2 = 0.0;
    state.last_hp = state.last_bp = 0.0;
  } else if (m >= 5 && !state.ms_active) {
    state.ms_active = true;
    state.ms_z1 = state.ms_z2 = state.ms_fb = 0.0;
    state.dc_x1 = state.dc_y1 = 0.0;
  }
}

// Maps resonance 0..1 linearly to damping 2.0..0.02, so 0.5 gives 1.01. The damping never reaches
// zero, which would leave the loop without loss.
double svf_damping(float resonance) {
  if (!(resonance >= 0.0f)) return 2.0;  // below 0 or NaN
  if (resonance > 1.0f) return 0.020000000000000018;
  return 2.0 - 1.98 * static_cast<double>(resonance);
}

// Slope tanh(|a|)/|a| of the tanh law through the origin; its series near 0.
double tanh_slope(double a) {
  // The series avoids 0/0 at the origin, where the slope tends to 1.
  const double m = std::fabs(a);
  if (m < 1e-4) return 1.0 - (a * a) / 3.0;
  return maths::tanh(m) / m;
}

float process_svf_family(SvfState& state, double x, double g, float resonance, int m, float drive) {
  const double k = svf_damping(resonance);
  double ga = g;
  double gb = g;
  if (drive > 0.0f) {
    const double d = drive < 16.0f ? static_cast<double>(drive) : 16.0;
    // The slopes come from the previous sample's high-pass and band-pass values, so the driven
    // equations stay linear in the current sample and need no iteration.
    ga = g * tanh_slope(state.last_hp * d);
    gb = g * tanh_slope(d * state.last_bp);
  }
  // Closed solution of bp = ga * hp + s1, lp = gb * bp + s2 and hp = x - k * bp - lp, so the
  // feedback has no one-sample delay. The integrators then advance as twice the output minus the
  // old state.
  const double bp = ((x - state.s2) * ga + state.s1) / ((gb + k) * ga + 1.0);
  const double s1 = 2.0 * bp - state.s1;
  const double lp = gb * bp + state.s2;
  const double hp = (x - k * bp) - lp;
  const double s2 = 2.0 * lp - state.s2;
  state.s1 = flush(s1);
  state.s2 = flush(s2);
  state.last_hp = hp;
  state.last_bp = bp;
  // flush lets NaN through because its comparison is false, so a bad input or an overflow is
  // caught here and costs one silent sample instead of staying in the loop.
  if (!std::isfinite(state.s1) || !std::isfinite(state.s2)) {
    svf_reset(state);
    return 0.0f;
  }
  switch (m) {
    // At the cutoff lp and hp cancel, leaving k * bp equal to the input; the scaling therefore
    // holds the peak at unity whatever the resonance.
    case kSvfBandpass: return static_cast<float>(k * bp);
    case kSvfHighpass: return static_cast<float>(hp);
    case kSvfNotch: return static_cast<float>(x - k * bp);
    default: return static_cast<float>(lp);
  }
}

// The MS20 pair's drive scale D and its bias tanh(0.14 D), settled once for a block.
struct Ms20Drive {
  double scale = 1.0;
  double bias = kMs20BiasAtMinDrive;
};

// Drive 0..16 maps to a scale of 1..5, so 8 gives 3. Outside that range the precomputed biases
// save the tanh.
Ms20Drive ms20_drive(float drive) {
  if (drive < 0.0f) return {1.0, kMs20BiasAtMinDrive};
  if (drive > 16.0f) return {5.0, kMs20BiasAtMaxDrive};
  const double scale = 0.25 * static_cast<double>(drive) + 1.0;
  return {scale, maths::tanh(0.14 * scale)};
}

// Two one-pole sections in series, with a saturated feedback value taken from the previous sample.
// The low-pass mode takes the low-pass of both sections, the other mode the high-pass of both.
float process_ms20_family(SvfState& state, double x, double g, float resonance, int m, const Ms20Drive& drive) {
  if (!std::isfinite(x)) x = 0.0;
  const double scale = drive.scale;
  const double bias = drive.bias;
  double kk = 1.98 * static_cast<double>(resonance);
  if (!(kk >= 0.0)) kk = 0.0;  // negative or NaN
  if (kk > 1.98) kk = 1.98;
  // Solves a one-pole section for the current sample: the output is the state plus dz, and the
  // next state is the state plus twice dz.
  const double gain = g / (1.0 + g);

  // The 0.14 offset makes the feedback saturation asymmetric; the bias removes it at rest.
  const double u = x + (maths::tanh((kk * state.ms_fb + 0.14) * scale) - bias) / scale;
  const double dz1 = (u - state.ms_z1) * gain;
  const double lp1 = state.ms_z1 + dz1;
  state.ms_z1 = flush(lp1 + dz1);

  if (m == kMs20Lowpass) {
    const double dz2 = (lp1 - state.ms_z2) * gain;
    const double lp2 = state.ms_z2 + dz2;
    state.ms_z2 = flush(lp2 + dz2);
    // Feeds back the second section's high-pass part, which is zero for a constant signal, so the
    // loop does not act on a steady level.
    state.ms_fb = flush(lp1 - lp2);
    if (!std::isfinite(state.ms_z1) || !std::isfinite(state.ms_z2) || !std::isfinite(lp2)) {
      svf_reset(state);
      return 0.0f;
    }
    // The DC blocker removes the offset that the asymmetric saturation can leave in the low-pass
    // output.
    const double y = flush(state.dc_coef * state.dc_y1 + (lp2 - state.dc_x1));
    state.dc_x1 = flush(lp2);
    state.dc_y1 = y;
    return static_cast<float>(y);
  }

  const double hp1 = u - lp1;
  const double dz2 = (hp1 - state.ms_z2) * gain;
  const double lp2 = state.ms_z2 + dz2;
  state.ms_z2 = flush(lp2 + dz2);
  // Here the second section works on the first one's high-pass, so its low-pass part is the
  // band-limited signal to feed back.
  state.ms_fb = flush(lp2);
  const double out = hp1 - lp2;
  if (!std::isfinite(state.ms_z1) || !std::isfinite(state.ms_z2) || !std::isfinite(out)) {
    svf_reset(state);
    return 0.0f;
  }
  return static_cast<float>(out);
}

}  // namespace

void svf_prepare(SvfState& state, double rate) {
  state.rate = rate;
  // At 48000 Hz this is about 0.99895. It depends only on the rate, so svf_reset leaves it alone.
  state.dc_coef = 1.0 - kDcBlockerRadians / rate;
  svf_reset(state);
}

void svf_reset(SvfState& state) {
  state.s1 = state.s2 = 0.0;
  state.last_hp = state.last_bp = 0.0;
  state.ms_z1 = state.ms_z2 = state.ms_fb = 0.0;
  state.dc_x1 = state.dc_y1 = 0.0;
  state.ms_active = false;
  // No conditioned cutoff is -1 at a normal rate, so the next call must recompute the gain. This
  // value also tells run_one and svf_params that a reset took place.
  state.cached_cutoff = -1.0;
  state.cached_g = 0.0;
}

SvfParams svf_params(SvfState& state, float cutoff, float resonance, float mode) {
  SvfParamsMemo& memo = state.params;
  // Matching arguments are not enough: a reset, or another call with a different cutoff or family,
  // changes the record behind the memo. The last two tests catch that, because cached_g is
  // returned as it stands. Comparing bits lets repeated NaN arguments hit too.
  if (same_bits(cutoff, memo.cutoff) && same_bits(resonance, memo.resonance) && same_bits(mode, memo.mode_arg) &&
      memo.rate == state.rate && state.cached_cutoff == memo.fc && state.ms_active == (memo.mode >= 5)) {
    return SvfParams{state.cached_g, memo.k, memo.mode};
  }
  const double fc = condition_cutoff(cutoff, state.rate);
  const double g = prewarped_gain(state, fc);
  const int m = condition_mode(mode);
  switch_family(state, m);
  const double k = svf_damping(resonance);
  memo = SvfParamsMemo{cutoff, resonance, mode, state.rate, fc, k, m};
  return SvfParams{g, k, m};
}

float svf_process(SvfState& state, float input, float cutoff, float resonance, float mode, float drive) {
  const double fc = condition_cutoff(cutoff, state.rate);
  const double g = prewarped_gain(state, fc);
  const int m = condition_mode(mode);
  switch_family(state, m);
  const double x = input;
  if (m <= 4) return process_svf_family(state, x, g, resonance, m, drive);
  return process_ms20_family(state, x, g, resonance, m, ms20_drive(drive));
}

namespace {

// A record's conditioned arguments for a block. The gain and the family are settled again
// only after a reset inside the filter (which forgets the cached cutoff), as the next
// svf_process call would settle them.
struct SvfBlockRun {
  double fc;
  int mode;
  float resonance;
  float drive;
  Ms20Drive ms20;  // the MS20 pair's, for its modes
};

inline float run_one(SvfState& state, const SvfBlockRun& run, float input) {
  // This must come before prewarped_gain, which restores the cached cutoff and would hide the
  // reset. After a reset ms_active is false, so an MS20 mode has to enter its family again.
  if (state.cached_cutoff != run.fc) switch_family(state, run.mode);
  const double g = prewarped_gain(state, run.fc);
  if (run.mode <= 4) return process_svf_family(state, input, g, run.resonance, run.mode, run.drive);
  return process_ms20_family(state, input, g, run.resonance, run.mode, run.ms20);
}

SvfBlockRun block_run(SvfState& state, float cutoff, float resonance, float mode, float drive) {
  SvfBlockRun run{condition_cutoff(cutoff, state.rate), condition_mode(mode), resonance, drive, {}};
  if (run.mode >= 5) run.ms20 = ms20_drive(drive);
  switch_family(state, run.mode);
  return run;
}

// The state-variable family without drive, its two integrators held in registers for the
// block: the same operations as process_svf_family with ga = gb = g.
struct PlainSvf {
  // The record's integrators are out of date while this object steps; store() must follow the last
  // step. Both references must outlive it.
  SvfState& state;
  const SvfBlockRun& run;
  double g, k, denominator;
  double s1, s2, last_hp, last_bp;

  PlainSvf(SvfState& st, const SvfBlockRun& r)
      : state(st), run(r), s1(st.s1), s2(st.s2), last_hp(st.last_hp), last_bp(st.last_bp) {
    settle();
  }

  void settle() {
    g = prewarped_gain(state, run.fc);
    k = svf_damping(run.resonance);
    denominator = (g + k) * g + 1.0;
  }

  float step(double x) {
    const double y = svf_plain_step(x, g, k, denominator, s1, s2, last_hp, last_bp, run.mode, flush);
    if (!std::isfinite(s1) || !std::isfinite(s2)) {
      // The reset clears the record but not the copies held here, so these are zeroed by hand, and
      // settle() then refills the cached gain.
      svf_reset(state);
      s1 = s2 = last_hp = last_bp = 0.0;
      settle();
      return 0.0f;
    }
    return static_cast<float>(y);
  }

  void store() const {
    state.s1 = s1;
    state.s2 = s2;
    state.last_hp = last_hp;
    state.last_bp = last_bp;
  }
};

// Negated so that a NaN drive counts as no drive, matching the drive > 0 test in
// process_svf_family.
bool plain_svf(const SvfBlockRun& run) { return run.mode <= 4 && !(run.drive > 0.0f); }

}  // namespace

void svf_process_block(SvfState& state, const float* input, float* output, int frames, float cutoff,
                       float resonance, float mode, float drive) {
  if (frames <= 0) return;
  const SvfBlockRun run = block_run(state, cutoff, resonance, mode, drive);
  if (plain_svf(run)) {
    PlainSvf f(state, run);
    for (int i = 0; i < frames; ++i) output[i] = f.step(input[i]);
    f.store();
    return;
  }
  for (int i = 0; i < frames; ++i) output[i] = run_one(state, run, input[i]);
}

bool svf_pair_open(SvfPairRun& run, SvfState& left, SvfState& right, float cutoff, float resonance, float mode,
                   float drive) {
  const SvfBlockRun run_left = block_run(left, cutoff, resonance, mode, drive);
  const SvfBlockRun run_right = block_run(right, cutoff, resonance, mode, drive);
  // Both records get the same mode and drive, so the left one decides for both. On false, run is
  // left unfilled and the caller must filter the records another way.
  if (!plain_svf(run_left)) return false;
  const PlainSvf l(left, run_left);
  const PlainSvf r(right, run_right);
  run.state[0] = &left;
  run.state[1] = &right;
  // Kept per lane because the two records may have different rates and so different cutoff limits.
  run.cutoff[0] = run_left.fc;
  run.cutoff[1] = run_right.fc;
  run.resonance = resonance;
  run.mode = run_left.mode;
  run.g = SvfF64x2{l.g, r.g};
  run.k = SvfF64x2{l.k, r.k};
  run.denominator = SvfF64x2{l.denominator, r.denominator};
  run.s1 = SvfF64x2{l.s1, r.s1};
  run.s2 = SvfF64x2{l.s2, r.s2};
  run.last_hp = SvfF64x2{l.last_hp, r.last_hp};
  run.last_bp = SvfF64x2{l.last_bp, r.last_bp};
  return true;
}

// Valid only after svf_pair_open has returned true; until this runs, the records still hold the
// integrators from before the block.
void svf_pair_close(const SvfPairRun& run) {
  for (int j = 0; j < 2; ++j) {
    SvfState& state = *run.state[j];
    state.s1 = run.s1[j];
    state.s2 = run.s2[j];
    state.last_hp = run.last_hp[j];
    state.last_bp = run.last_bp[j];
  }
}

SvfLaneCoeffs svf_pair_reset_lane(SvfPairRun& run, int lane) {
  SvfState& state = *run.state[lane];
  svf_reset(state);
  // Drive is 0 because a pair is opened only for the undriven path. The run's own integrator lanes
  // are not touched here; only the record is cleared and its coefficients returned.
  const SvfBlockRun block{run.cutoff[lane], run.mode, run.resonance, 0.0f, {}};
  const PlainSvf settled(state, block);
  return {settled.g, settled.k, settled.denominator};
}

void svf_process_block_pair(SvfState& left, SvfState& right, const float* input_left, const float* input_right,
                            float* output_left, float* output_right, int frames, float cutoff, float resonance,
                            float mode, float drive) {
  if (frames <= 0) return;
  // The two records do not touch each other: side by side, their feedback paths overlap.
  SvfPairRun run;
  if (svf_pair_open(run, left, right, cutoff, resonance, mode, drive)) {
    svf_pair_filter(
        run, [&](int i) { return Stereo{input_left[i], input_right[i]}; }, output_left, output_right, frames);
    svf_pair_close(run);
    return;
  }
  // Settled again: the records are already in the mode's family, so nothing moves.
  const SvfBlockRun run_left = block_run(left, cutoff, resonance, mode, drive);
  const SvfBlockRun run_right = block_run(right, cutoff, resonance, mode, drive);
  for (int i = 0; i < frames; ++i) {
    output_left[i] = run_one(left, run_left, input_left[i]);
    output_right[i] = run_one(right, run_right, input_right[i]);
  }
}

}  // namespace er
