// The 44-byte RIFF/WAVE header of a stereo file: the plain 16-byte format chunk, then the
// data chunk's header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace er {

inline constexpr size_t kWavHeaderBytes = 44;

// The job's rate as the header states it: rounded half away from zero, saturated into
// int32, NaN as 0.
int32_t wav_sample_rate(double rate);

// The header of `frames` frames of 32-bit floats at `rate` (rounded half away from zero).
void wav_header(unsigned char out[kWavHeaderBytes], double rate, int32_t frames);

// The header of `frames` frames of `bits`-bit integers (16 or 24) at `rate`.
void wav_pcm_header(unsigned char out[kWavHeaderBytes], double rate, int32_t frames, int bits);

}  // namespace er
