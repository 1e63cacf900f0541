/*
 * Fills a caller's 44-byte buffer with the stereo header for float or integer samples. Both entry
 * points hand their format code and sample width to one routine, which derives the other fields
 * from rate and frame count, so no audio is needed first. Shifts place each number low byte first,
 * whatever the host's byte order.
 */
#include "render/wav_header.h"

#include <cmath>
#include <cstring>

namespace er {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kChannels = 2;

void put_u16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v & 0xffu);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void put_u32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v & 0xffu);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xffu);
  p[2] = static_cast<unsigned char>((v >> 16) & 0xffu);
  p[3] = static_cast<unsigned char>(v >> 24);
}

void put_tag(unsigned char* p, const char tag[4]) { std::memcpy(p, tag, 4); }

// Sizes in 32-bit arithmetic from the frame count, as the fields hold them.
void put_header(unsigned char* out, double rate, int32_t frames, uint16_t format, uint16_t bits) {
  const uint32_t n = static_cast<uint32_t>(frames);
  // Bytes per frame: 2 * (24 / 8) = 6 for 24-bit integers, 8 for floats.
  const uint32_t block_align = kChannels * (bits / 8u);
  const int32_t sample_rate = wav_sample_rate(rate);
  // Multiplied in 64 bits, since a saturated rate times 8 would overflow int32.
  const uint32_t byte_rate = static_cast<uint32_t>(static_cast<int64_t>(sample_rate) * block_align);
  put_tag(out + 0, "RIFF");
  // Counts what follows this field: 100 frames of 16 bits give 36 + 400 = 436.
  put_u32(out + 4, 36u + block_align * n);
  put_tag(out + 8, "WAVE");
  put_tag(out + 12, "fmt ");
  put_u32(out + 16, 16u);
  put_u16(out + 20, format);
  put_u16(out + 22, kChannels);
  put_u32(out + 24, static_cast<uint32_t>(sample_rate));
  put_u32(out + 28, byte_rate);
  put_u16(out + 32, static_cast<uint16_t>(block_align));
  put_u16(out + 34, bits);
  put_tag(out + 36, "data");
  put_u32(out + 40, block_align * n);
}

}  // namespace

// Saturated so that no conversion is undefined.
int32_t wav_sample_rate(double rate) {
  // NaN fails both comparisons below and would reach the cast.
  if (std::isnan(rate)) return 0;
  const double r = std::round(rate);
  if (r <= -2147483648.0) return INT32_MIN;
  if (r >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(r);
}

void wav_header(unsigned char out[kWavHeaderBytes], double rate, int32_t frames) {
  put_header(out, rate, frames, kFormatFloat, 32);
}

void wav_pcm_header(unsigned char out[kWavHeaderBytes], double rate, int32_t frames, int bits) {
  put_header(out, rate, frames, kFormatPcm, static_cast<uint16_t>(bits));
}

}  // namespace er
