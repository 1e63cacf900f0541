#include "dsp/output_stage.h"

#include <cmath>

#include "maths/maths.h"

namespace er {
namespace {

constexpr double kLn2 = 0.6931471805599453;
constexpr double kDcCornerOmega = 31.41592653589793;     // 2*pi*5 Hz
constexpr double kToneCornerOmega = 21991.14857512855;   // 2*pi*3500 Hz
constexpr double kAdaaMinStep = 1e-6;
constexpr double kTapeEmphasis = 0.85;

// Offset tanh curves: y = (tanh(gain*x + bias) - tanh(bias)) * scale, slope 1 at 0.
struct OffsetTanh {
  double gain;
  double bias;
  double tanh_bias;
  double one_minus_tanh_bias;
  double scale;
};
constexpr OffsetTanh kTubeCurve = {1.4110594001952546, 0.3, 0.2913126124515909, 0.7086873875484091,
                                   0.7744058180470133};
constexpr OffsetTanh kTapeCurve = {1.1615649061700708, 0.14, 0.13909244787946032, 0.8609075521205397,
                                   0.8778918707270902};

bool is_finite(double x) { return std::isfinite(x); }

double flush(double x) { return std::fabs(x) < 1e-20 ? 0.0 : x; }

// log(cosh s) without overflow.
double log_cosh(double s) {
  const double a = std::fabs(s);
  return a + maths::log1p(maths::exp(-2.0 * a)) - kLn2;
}

// Modes outside 0..4 evaluate the Tape curve.
DriveMode curve_of(DriveMode mode) {
  switch (mode) {
    case DriveMode::Tanh:
    case DriveMode::Soft:
    case DriveMode::Hard:
    case DriveMode::Fold:
    case DriveMode::Tube:
      return mode;
    default:
      return DriveMode::Tape;
  }
}

double offset_tanh(const OffsetTanh& c, double x) { return (maths::tanh(c.gain * x + c.bias) - c.tanh_bias) * c.scale; }

double offset_tanh_antiderivative(const OffsetTanh& c, double x) {
  return (log_cosh(c.gain * x + c.bias) * c.one_minus_tanh_bias - c.tanh_bias * x) * c.scale;
}

DriveMode sanitised_mode(float mode) {
  if (std::isnan(mode)) return DriveMode::Tanh;
  double m = std::floor(static_cast<double>(mode) + 0.5);
  if (m < 0.0) m = 0.0;
  if (m > 5.0) m = 5.0;
  return static_cast<DriveMode>(static_cast<int32_t>(m));
}

float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

double sanitised_mix(float mix) {
  if (!std::isfinite(mix)) return 0.0;
  const double m = mix;
  return m < 0.0 ? 0.0 : (m > 1.0 ? 1.0 : m);
}

// Pre-emphasis before the tape curve: a high shelf, s = x + 0.85 (x - lowpass(x)).
double tape_pre_emphasis(OutputStageChannel& ch, double xin) {
  const double t = flush(ch.tape_tone + (xin - ch.tape_tone) * ch.tone_coeff);
  ch.tape_tone = t;
  return xin + kTapeEmphasis * (xin - t);
}

// The exact inverse of the pre-emphasis, applied after the curve.
double tape_de_emphasis(OutputStageChannel& ch, double y) {
  const double c = 1.0 - ch.tone_coeff;
  const double e = (y - c * ch.tape_prev_shaped + 1.85 * c * ch.tape_prev_out) / (kTapeEmphasis * c + 1.0);
  ch.tape_prev_shaped = flush(y);
  ch.tape_prev_out = flush(e);
  return e;
}

double dc_block(OutputStageChannel& ch, double y) {
  const double z = ch.dc_coeff * ch.dc_prev_out + (y - ch.dc_prev_in);
  ch.dc_prev_in = flush(y);
  ch.dc_prev_out = flush(z);
  return z;
}

void clear_shaper_memory(OutputStageChannel& ch) {
  ch.prev_input = 0.0;
  ch.prev_x = 0.0;
  ch.prev_antiderivative = 0.0;
  ch.tape_tone = 0.0;
  ch.tape_prev_shaped = 0.0;
  ch.tape_prev_out = 0.0;
  ch.dc_prev_in = 0.0;
  ch.dc_prev_out = 0.0;
}

}  // namespace

double shaper_function(double x, DriveMode mode) {
  switch (curve_of(mode)) {
    case DriveMode::Tanh:
      return maths::tanh(x);
    case DriveMode::Soft:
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
      return std::fabs(x) - 0.25 * maths::log(std::fabs(x)) - 0.5482867951399863;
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
  channel.dc_coeff = 1.0 - kDcCornerOmega / (2.0 * rate);
  channel.tone_coeff = 1.0 - maths::exp(-kToneCornerOmega / (2.0 * rate));
}

double shaper_step(OutputStageChannel& ch, float x, double drive, DriveMode mode, double mix) {
  mode = curve_of(mode);
  const bool tape = mode == DriveMode::Tape;
  const double xin = x;
  const double s = tape ? tape_pre_emphasis(ch, xin) : xin;
  const double u = s * drive;

  // A new curve needs the antiderivative of the previous point on that curve.
  if (static_cast<int32_t>(mode) != ch.prev_mode) {
    ch.prev_antiderivative = shaper_antiderivative(ch.prev_x, mode);
    ch.prev_mode = static_cast<int32_t>(mode);
  }
  const double fu = shaper_antiderivative(u, mode);
  double y;
  if (std::fabs(u - ch.prev_x) > kAdaaMinStep) {
    y = (fu - ch.prev_antiderivative) / (u - ch.prev_x);
  } else {
    y = shaper_function((ch.prev_x + u) * 0.5, mode);
  }
  ch.prev_x = u;
  ch.prev_antiderivative = fu;

  if (tape) y = tape_de_emphasis(ch, y);
  if (mode == DriveMode::Tube || tape) y = dc_block(ch, y);

  // The dry path gets the same half-sample delay as the difference quotient.
  const double dry = 0.5 * (ch.prev_input + xin);
  ch.prev_input = xin;

  if (!is_finite(y) || !is_finite(u)) {
    clear_shaper_memory(ch);
    return 0.0;
  }
  return (y - dry) * mix + dry;
}

float output_stage_process(OutputStageChannel& channel, float x, float drive, float mode, float mix) {
  const DriveMode m = sanitised_mode(mode);
  x = finite_or_zero(x);
  const double d = finite_or_zero(drive);
  const double wet = sanitised_mix(mix);

  float a, b;
  halfband_up(channel.up, x, a, b);

  const double first_drive = channel.has_prev_drive ? (channel.prev_drive + d) * 0.5 : d;
  channel.prev_drive = d;
  channel.has_prev_drive = true;

  const float ya = static_cast<float>(shaper_step(channel, a, first_drive, m, wet));
  const float yb = static_cast<float>(shaper_step(channel, b, d, m, wet));
  return halfband_down(channel.down, ya, yb);
}

}  // namespace er
