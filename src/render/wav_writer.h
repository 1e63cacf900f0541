// RIFF/WAVE output: 44-byte header, IEEE float, 2 channels, 32 bits.
#pragma once

#include <cstdint>
#include <string>

namespace er {

// Writes `frames` stereo frames to `path`. A regular file (or a new one) is written
// to a temporary file beside it and renamed over it only when complete, so a failed
// write neither leaves a truncated file nor destroys an earlier one. Returns true
// when every byte was written.
bool write_wav(const std::string& path, double rate, int32_t frames, const float* left, const float* right);

// The 44 header bytes for `frames` frames at `rate` (rounded half away from zero).
void wav_header(unsigned char out[44], double rate, int32_t frames);

}  // namespace er
