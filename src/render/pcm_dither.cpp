#include "render/pcm_dither.h"

#include <cmath>

#include "base/random.h"

namespace er {
namespace {

// Any fixed nonzero seeds; the two channels' dither must not be the same sequence.
constexpr uint32_t kDitherSeeds[2] = {0x2545F491u, 0x6C8E9CF5u};

// One sample: x in full-scale units plus a triangular value in (-1, 1) steps, the
// difference of two uniform draws taken in that order, rounded half up and clipped.
int32_t dithered_step(float x, double scale, double low, double high, uint32_t& state, int64_t& clipped) {
  if (x > 1.0f || x < -1.0f) ++clipped;
  const double first = rng_fraction(state);
  const double second = rng_fraction(state);
  double v = static_cast<double>(x) * scale + (first - second);
  if (std::isnan(v)) v = 0.0;
  v = std::floor(v + 0.5);
  if (v > high) v = high;
  if (v < low) v = low;
  return static_cast<int32_t>(v);
}

}  // namespace

void pcm_dither_start(PcmDither& dither, int bits) {
  dither.bits = bits;
  dither.state[0] = kDitherSeeds[0];
  dither.state[1] = kDitherSeeds[1];
  dither.clipped = 0;
}

void pcm_dither_frames(PcmDither& dither, const float* left, const float* right, int32_t count, int32_t* out) {
  const double scale = std::ldexp(1.0, dither.bits - 1);
  const double low = -scale;
  const double high = scale - 1.0;
  // The top bits of an int32, as the library's integer writes take a sample.
  const int32_t shift = int32_t{1} << (32 - dither.bits);
  for (int32_t k = 0; k < count; ++k) {
    out[2 * k] = dithered_step(left[k], scale, low, high, dither.state[0], dither.clipped) * shift;
    out[2 * k + 1] = dithered_step(right[k], scale, low, high, dither.state[1], dither.clipped) * shift;
  }
}

}  // namespace er
