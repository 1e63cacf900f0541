// The pieces of the master saturation that its plain code and its lane form share: the
// curves' constants, the conditioning of the arguments and the recursive filters around the
// curve. Everything here has internal linkage, so code compiled for a wider instruction set
// never stands in for another file's.
#pragma once

#include <cmath>

#include "dsp/output_stage.h"
#include "maths/maths.h"

namespace er {
namespace {

constexpr double kShaperLn2 = 0.6931471805599453;
constexpr double kDcCornerOmega = 31.41592653589793;     // 2*pi*5 Hz
constexpr double kToneCornerOmega = 21991.14857512855;   // 2*pi*3500 Hz
constexpr double kAdaaMinStep = 1e-6;
constexpr double kTapeEmphasis = 0.85;
// F(x) of the soft curve beyond its knee: |x| - 0.25 log|x| - kSoftOffset.
constexpr double kSoftOffset = 0.5482867951399863;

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

inline double shaper_flush(double x) { return std::fabs(x) < 1e-20 ? 0.0 : x; }

// Modes outside 0..4 evaluate the Tape curve.
inline DriveMode curve_of(DriveMode mode) {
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

inline DriveMode sanitised_mode(float mode) {
  if (std::isnan(mode)) return DriveMode::Tanh;
  double m = std::floor(static_cast<double>(mode) + 0.5);
  if (m < 0.0) m = 0.0;
  if (m > 5.0) m = 5.0;
  return static_cast<DriveMode>(static_cast<int32_t>(m));
}

inline float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

inline double sanitised_mix(float mix) {
  if (!std::isfinite(mix)) return 0.0;
  const double m = mix;
  return m < 0.0 ? 0.0 : (m > 1.0 ? 1.0 : m);
}

// The drive of a frame's first sub-sample: halfway from the last frame's drive, which the
// channel then takes as `d`.
inline double first_sub_sample_drive(OutputStageChannel& ch, double d) {
  const double first = ch.has_prev_drive ? (ch.prev_drive + d) * 0.5 : d;
  ch.prev_drive = d;
  ch.has_prev_drive = true;
  return first;
}

// Pre-emphasis before the tape curve: a high shelf, s = x + 0.85 (x - lowpass(x)), with the
// low-pass state `tone`.
inline double tape_pre_emphasis(double& tone, double tone_coeff, double xin) {
  const double t = shaper_flush(tone + (xin - tone) * tone_coeff);
  tone = t;
  return xin + kTapeEmphasis * (xin - t);
}

// The exact inverse of the pre-emphasis, applied after the curve, with the states of the
// last curve output and result.
inline double tape_de_emphasis(double& prev_shaped, double& prev_out, double tone_coeff, double y) {
  const double c = 1.0 - tone_coeff;
  const double e = (y - c * prev_shaped + 1.85 * c * prev_out) / (kTapeEmphasis * c + 1.0);
  prev_shaped = shaper_flush(y);
  prev_out = shaper_flush(e);
  return e;
}

inline double dc_block(double& prev_in, double& prev_out, double coeff, double y) {
  const double z = coeff * prev_out + (y - prev_in);
  prev_in = shaper_flush(y);
  prev_out = shaper_flush(z);
  return z;
}

inline void clear_shaper_memory(OutputStageChannel& ch) {
  ch.prev_input = 0.0;
  ch.prev_x = 0.0;
  ch.prev_antiderivative = 0.0;
  ch.tape_tone = 0.0;
  ch.tape_prev_shaped = 0.0;
  ch.tape_prev_out = 0.0;
  ch.dc_prev_in = 0.0;
  ch.dc_prev_out = 0.0;
}

// A new curve needs the antiderivative of the previous point on that curve.
inline void enter_curve(OutputStageChannel& ch, DriveMode mode) {
  if (static_cast<int32_t>(mode) != ch.prev_mode) {
    ch.prev_antiderivative = shaper_antiderivative(ch.prev_x, mode);
    ch.prev_mode = static_cast<int32_t>(mode);
  }
}

// The rest of a sub-sample once u = s * drive and fu = F(u) are known (mode a curve of
// curve_of): the difference quotient, the tape and DC filters, the dry path and the mix.
// A result that is not finite clears the shaper's memory (`cleared`) and gives 0.
inline double shaper_finish(OutputStageChannel& ch, double xin, double u, double fu, DriveMode mode, double mix,
                            bool& cleared) {
  const bool tape = mode == DriveMode::Tape;
  double y;
  if (std::fabs(u - ch.prev_x) > kAdaaMinStep) {
    y = (fu - ch.prev_antiderivative) / (u - ch.prev_x);
  } else {
    y = shaper_function((ch.prev_x + u) * 0.5, mode);
  }
  ch.prev_x = u;
  ch.prev_antiderivative = fu;

  if (tape) y = tape_de_emphasis(ch.tape_prev_shaped, ch.tape_prev_out, ch.tone_coeff, y);
  if (mode == DriveMode::Tube || tape) y = dc_block(ch.dc_prev_in, ch.dc_prev_out, ch.dc_coeff, y);

  // The dry path gets the same half-sample delay as the difference quotient.
  const double dry = 0.5 * (ch.prev_input + xin);
  ch.prev_input = xin;

  cleared = !std::isfinite(y) || !std::isfinite(u);
  if (cleared) {
    clear_shaper_memory(ch);
    return 0.0;
  }
  return (y - dry) * mix + dry;
}

}  // namespace
}  // namespace er
