// A voice's frames into the block buffers: the gain's product, the test for a usable sample
// and the sum, eight frames at a time, then the rest frame by frame, as the voice's own
// loop does. Eight, not sixteen: the filters store their outputs eight frames at a time,
// and a load spanning two such stores waits for both to reach the cache.
#include "lanes/kernels/set.h"
#include "lanes/kernels/vocabulary.h"
#include "values/value_scaling.h"

namespace er::lanes::LANES_SET {
namespace {

LANE_INLINE f32x8 load_frames(const float* p) {
  f32x8 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

LANE_INLINE void add_usable(float* out, const float* in, const float* gain) {
  const f32x8 zero = {};
  const f32x8 x = load_frames(in) * load_frames(gain);
  const auto usable = (x > -1e20f) & (x < 1e20f);
  const f32x8 sum = load_frames(out) + (usable ? x : zero);
  __builtin_memcpy(out, &sum, sizeof sum);
}

}  // namespace

void mix_frames(const float* in_left, const float* in_right, const float* gain, int frames, float* __restrict left,
                float* __restrict right) {
  int i = 0;
  for (; i + 8 <= frames; i += 8) {
    add_usable(left + i, in_left + i, gain + i);
    add_usable(right + i, in_right + i, gain + i);
  }
  for (; i < frames; ++i) {
    left[i] += usable_sample_or_zero(in_left[i] * gain[i]);
    right[i] += usable_sample_or_zero(in_right[i] * gain[i]);
  }
}

}  // namespace er::lanes::LANES_SET
