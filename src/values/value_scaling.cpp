#include "values/value_scaling.h"

#include <algorithm>
#include <cmath>

#include "maths/maths.h"

namespace er {
namespace {

bool is_known_id(int id) { return id >= 0 && id < kValueCount; }

// floor(x + 0.5) with the addition in single precision; from 2^23 on every float is an
// integer already, so the sum is returned as it is.
float round_half_up(float x) {
  const float sum = x + 0.5f;
  if (!(std::fabs(sum) < 8388608.0f)) return sum;
  return std::floor(sum);
}

float clamp_to_range(float x, const ValueSpec& row) {
  float r = x;
  if (r < row.min) r = row.min;
  if (r > row.max) r = row.max;
  return r;
}

// The power and logarithm are the floats nearest their true values, so every platform lands
// on the same float.
float pow_single(float base, float exponent) { return maths::pow(base, exponent); }

float log_single(float x) { return maths::log(x); }

float position_to_real(const ValueSpec& row, float t) {
  switch (row.curve) {
    case ValueCurve::Exp: {
      const float ratio = row.max / row.min;
      return row.min * pow_single(ratio, t);
    }
    case ValueCurve::Gain: {
      const float s = 1.25f * t;
      return s * s;
    }
    case ValueCurve::Lin:
    case ValueCurve::Bi:
      break;
  }
  return (row.max - row.min) * t + row.min;
}

// May lie outside [0, 1]; the caller clamps.
float real_to_position(const ValueSpec& row, float y) {
  switch (row.curve) {
    case ValueCurve::Exp: {
      const float c = y < row.min ? row.min : std::min(row.max, y);
      return log_single(c / row.min) / log_single(row.max / row.min);
    }
    case ValueCurve::Gain:
      if (y < 0.0f) return 0.0f;
      return std::sqrt(y) / 1.25f;
    case ValueCurve::Lin:
    case ValueCurve::Bi:
      break;
  }
  return (y - row.min) / (row.max - row.min);
}

}  // namespace

float value_to_real(int id, float stored) {
  if (!is_known_id(id)) return 0.0f;
  const ValueSpec& row = kValueSpecs[id];
  const float x = std::isnan(stored) ? row.def : stored;
  if (row.kind != ValueKind::Cont) return round_half_up(clamp_to_range(x, row));
  const float t = x < 0.0f ? 0.0f : std::min(1.0f, x);
  return position_to_real(row, t);
}

float value_to_norm(int id, float real) {
  if (!is_known_id(id)) return 0.0f;
  const ValueSpec& row = kValueSpecs[id];
  if (std::isnan(real)) return row.def;
  if (row.kind != ValueKind::Cont) return clamp_to_range(round_half_up(real), row);
  const float t = real_to_position(row, real);
  if (t < 0.0f) return 0.0f;
  if (t > 1.0f) return 1.0f;
  return t;
}

void load_default_values(ValueArray& values) {
  for (int i = 0; i < kValueCount; ++i) values[i] = kValueSpecs[i].def;
}

}  // namespace er
