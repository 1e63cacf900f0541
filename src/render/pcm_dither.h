// Float samples to integer PCM: triangular dither of one step of the target, rounding to
// the nearest step, and clipping at full scale. The dither comes from fixed seeds, one
// generator per channel, so a job gives the same integers on every run.
#pragma once

#include <cstdint>

namespace er {

struct PcmDither {
  int bits = 24;
  uint32_t state[2] = {};  // left, right
  int64_t clipped = 0;     // samples beyond full scale so far
};

// A quantizer for `bits`-bit samples (16 or 24), at the start of its sequence.
void pcm_dither_start(PcmDither& dither, int bits);

// Interleaves `count` frames into `out` (2 * count values) as 32-bit integers that hold
// the sample in their top `bits` bits. Full scale 1.0 is 2^(bits-1) steps; a sample
// beyond it (or a result past the largest step) is held at the end of the range, and the
// samples beyond full scale are counted. NaN becomes 0.
void pcm_dither_frames(PcmDither& dither, const float* left, const float* right, int32_t count, int32_t* out);

}  // namespace er
