/*
 * Saturates one channel a frame at a time: the input is conditioned, split into two sub-samples by
 * a half-band filter, shaped twice, then merged into one output. The two shaper steps must run in
 * time order, because each leaves its point, antiderivative and filter states in the channel for
 * the next. Each curve and its antiderivative must stay a matching pair, since the difference
 * quotient uses one and its small-step fallback the other. Silent stretches can skip all this once
 * a trial frame on a copy shows that nothing would change.
 */
#include "dsp/output_stage.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/output_stage_kernel.h"
#include "maths/maths.h"

namespace er {
namespace {

// log(cosh s) without overflow.
double log_cosh(double s) {
  const double a = std::fabs(s);
  // From cosh s = e^a (1 + e^(-2a)) / 2. At s = 1000 the exponential vanishes and the result is
  // 1000 - ln 2, where cosh itself would overflow.
  return a + maths::log1p(maths::exp(-2.0 * a)) - kShaperLn2;
}

double offset_tanh(const OffsetTanh& c, double x) { return (maths::tanh(c.gain * x + c.bias) - c.tanh_bias) * c.scale; }

double offset_tanh_antiderivative(const OffsetTanh& c, double x) {
  // Integrating the tanh term divides log_cosh by gain; one_minus_tanh_bias serves as that 1/gain
  // (Tube: 1 / 1.41106 = 0.70869), so gain and bias cannot be changed independently.
  return (log_cosh(c.gain * x + c.bias) * c.one_minus_tanh_bias - c.tanh_bias * x) * c.scale;
}

template <class T>
bool same_bits(const T& a, const T& b) {
  // Unlike ==, this tells -0 from +0 and matches a NaN with its own bits.
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool only_positive_zeros(const float* x, int count) {
  uint32_t bits = 0;
  for (int i = 0; i < count; ++i) bits |= __builtin_bit_cast(uint32_t, x[i]);
  return bits == 0;
}

bool rings_hold_only_positive_zeros(const OutputStageChannel& ch) {
  return only_positive_zeros(ch.up.ring, std::size(ch.up.ring)) &&
         only_positive_zeros(ch.down.ring, std::size(ch.down.ring)) &&
         only_positive_zeros(ch.down.delay, std::size(ch.down.delay));
}

// Everything but the rings and their positions.
bool same_shaper_state(const OutputStageChannel& a, const OutputStageChannel& b) {
  // The rate and the two filter coefficients are left out because a frame only reads them.
  return same_bits(a.prev_x, b.prev_x) && same_bits(a.prev_antiderivative, b.prev_antiderivative) &&
         a.prev_mode == b.prev_mode && same_bits(a.prev_input, b.prev_input) &&
         same_bits(a.prev_drive, b.prev_drive) && a.has_prev_drive == b.has_prev_drive &&
         same_bits(a.tape_tone, b.tape_tone) && same_bits(a.tape_prev_shaped, b.tape_prev_shaped) &&
         same_bits(a.tape_prev_out, b.tape_prev_out) && same_bits(a.dc_prev_in, b.dc_prev_in) &&
         same_bits(a.dc_prev_out, b.dc_prev_out);
}

}  // namespace

double shaper_function(double x, DriveMode mode) {
  switch (curve_of(mode)) {
    case DriveMode::Tanh:
      return maths::tanh(x);
    case DriveMode::Soft:
      // The branches meet at the knee: (0.5 - 0.25) / 0.5 = 0.5. Beyond it the curve tends to ±1,
      // e.g. 0.875 at x = 2.
      return std::fabs(x) <= 0.5 ? x : (std::fabs(x) - 0.25) / x;
    case DriveMode::Hard:
      return x < -1.0 ? -1.0 : (x > 1.0 ? 1.0 : x);
    case DriveMode::Fold:
      return maths::sin(x);
    case DriveMode::Tube:
      return offset_tanh(kTubeCurve, x);
    default:
      return offset_tanh(kTapeCurve, x);
  }
}

double shaper_antiderivative(double x, DriveMode mode) {
  switch (curve_of(mode)) {
    case DriveMode::Tanh:
      return log_cosh(x);
    case DriveMode::Soft:
      if (std::fabs(x) <= 0.5) return x * x * 0.5;
      // The offset keeps F continuous at the knee: 0.5 + 0.1733 - 0.5483 = 0.125 = 0.5² / 2. A
      // jump there would appear as a spike in the difference quotient.
      return std::fabs(x) - 0.25 * maths::log(std::fabs(x)) - kSoftOffset;
    case DriveMode::Hard:
      return std::fabs(x) <= 1.0 ? x * x * 0.5 : std::fabs(x) - 0.5;
    case DriveMode::Fold:
      return -maths::cos(x);
    case DriveMode::Tube:
      return offset_tanh_antiderivative(kTubeCurve, x);
    default:
      return offset_tanh_antiderivative(kTapeCurve, x);
  }
}

void output_stage_prepare(OutputStageChannel& channel, double rate) {
  channel = OutputStageChannel{};
  channel.rate = rate;
  // The shaper runs twice per frame, hence 2 * rate; at 48000 Hz this gives about 0.99967.
  channel.dc_coeff = 1.0 - kDcCornerOmega / (2.0 * rate);
  channel.tone_coeff = 1.0 - maths::exp(-kToneCornerOmega / (2.0 * rate));
}

bool output_stage_rests(const OutputStageChannel& channel, float drive, float mode, float mix) {
  // The frame drops only the oldest sample of each ring; the rest must be +0 after it too.
  if (!rings_hold_only_positive_zeros(channel)) return false;
  OutputStageChannel next = channel;
  const float y = output_stage_process(next, 0.0f, drive, mode, mix);
  // A changed drive or curve fails here, since the trial frame rewrites prev_drive or prev_mode;
  // one real frame must take it in first.
  return same_bits(y, 0.0f) && rings_hold_only_positive_zeros(next) && same_shaper_state(next, channel);
}

void output_stage_rest(OutputStageChannel& channel, int frames) {
  constexpr int kWindow = 2 * kHalfbandLongTaps;
  // Needs frames >= 0, as % keeps a negative sign, and a sum that fits an int.
  channel.up.pos = (channel.up.pos + frames) % kWindow;
  channel.down.pos = (channel.down.pos + frames) % kWindow;
  channel.down.delay_pos = (channel.down.delay_pos + frames) % (kHalfbandLongTaps + 1);
}

double shaper_step(OutputStageChannel& ch, float x, double drive, DriveMode mode, double mix) {
  mode = curve_of(mode);
  const double xin = x;
  const double s = mode == DriveMode::Tape ? tape_pre_emphasis(ch.tape_tone, ch.tone_coeff, xin) : xin;
  const double u = s * drive;
  // Must come before shaper_finish, while prev_x is still the last point; otherwise the quotient
  // would subtract values of two different curves.
  enter_curve(ch, mode);
  bool cleared;
  return shaper_finish(ch, xin, u, shaper_antiderivative(u, mode), mode, mix, cleared);
}

float output_stage_process(OutputStageChannel& channel, float x, float drive, float mode, float mix) {
  const DriveMode m = sanitised_mode(mode);
  // A NaN or infinity must not enter the half-band rings, which clearing the shaper's memory does
  // not reset.
  x = finite_or_zero(x);
  const double d = finite_or_zero(drive);
  const double wet = sanitised_mix(mix);

  float a, b;
  halfband_up(channel.up, x, a, b);
  // Call once per frame, as it also stores d. Going from drive 2 to 4, the sub-samples use 3 and
  // 4.
  const double first_drive = first_sub_sample_drive(channel, d);
  const float ya = static_cast<float>(shaper_step(channel, a, first_drive, m, wet));
  const float yb = static_cast<float>(shaper_step(channel, b, d, m, wet));
  return halfband_down(channel.down, ya, yb);
}

}  // namespace er
