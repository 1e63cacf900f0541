// Constant wavetable data: [bank 0..3][frame 0..7][level 0..7][sample 0..255] of
// signed 16-bit samples (s / 32767), generated at build time from the frames' spectra.
#pragma once

#include <cstdint>

namespace er {

inline constexpr int kWaveBankCount = 4;
inline constexpr int kWaveFrameCount = 8;
inline constexpr int kWaveLevelCount = 8;
inline constexpr int kWaveFrameSize = 256;
inline constexpr int kWaveBankSamples = kWaveBankCount * kWaveFrameCount * kWaveLevelCount * kWaveFrameSize;

// Highest harmonic of each band-limited level.
inline constexpr int kWaveLevelHarmonics[kWaveLevelCount] = {127, 63, 31, 15, 7, 5, 3, 1};

extern const int16_t kWaveBanks[kWaveBankSamples];

inline const int16_t* wave_frame(int bank, int frame, int level) {
  return kWaveBanks + ((bank * kWaveFrameCount + frame) * kWaveLevelCount + level) * kWaveFrameSize;
}

}  // namespace er
